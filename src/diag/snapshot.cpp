/*
 * Renders the model off screen from a fixed list of views, measures how much of each frame it
 * covers and writes the pictures as PNG files. run_snapshots calls render_snapshot twice per view,
 * culled and unculled, and that call places the camera, builds the scene, optionally times it,
 * draws, reads the pixels back and saves them. Errors travel on two levels: the outer Result stops
 * the whole run, while the Coverage inside it can fail for one view and let the next go on. The
 * settings are passed in ready-made, and a GPU context lasts for a single render.
 */
#include "diag/snapshot.hpp"

#include <fmt/core.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <system_error>

#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "gpu/context.hpp"
#include "gpu/target.hpp"
#include "model/geometry.hpp"
#include "platform/env.hpp"
#include "platform/log.hpp"
#include "scene/scene.hpp"
#include "scene/vertices.hpp"
#include "snapshot/png.hpp"

namespace quorlin::diag {

namespace {

using scene::to_glm;

constexpr const char* LOG_TARGET = "quorlin::snapshot";

// Floor for the camera extent and the box radius, so that a model shrunk to a point still leaves
// the eye apart from the target and the clip distances above zero.
constexpr double SMALLEST_LENGTH = 1e-9;
constexpr glm::dvec3 UNIFORM_LIGHT_COLOUR{0.35, 0.35, 0.45};

constexpr const char* NO_ADAPTER = "Failed to find an appropriate adapter";
constexpr const char* NO_DEVICE = "Failed to create device";
constexpr const char* CAMERA_NOT_PLACED = "the camera could not be placed";

std::string_view trim(std::string_view text) {
    constexpr std::string_view BLANKS = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(BLANKS);
    // An all-blank piece has to leave here, because substr throws when it is given npos as its
    // start.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(BLANKS);
    return text.substr(first, last - first + 1);
}

// Calls `piece` with every trimmed piece between separators, empty ones included.
template <class Piece>
void for_each_piece(std::string_view text, std::string_view separators, Piece piece) {
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find_first_of(separators, start);
        piece(trim(text.substr(start, end == std::string_view::npos ? end : end - start)));
        if (end == std::string_view::npos) return;
        // This may step to the very end of the text, where substr still gives an empty view. A
        // trailing separator therefore yields one last empty piece: "1,2," gives "1", "2" and "".
        start = end + 1;
    }
}

bool is_finite(const glm::dmat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r])) return false;
    return true;
}

std::optional<glm::dmat4> inverse_of(const glm::dmat4& m) {
    const double determinant = glm::determinant(m);
    // A NaN or infinite determinant fails the first test. The result is checked as well, since a
    // determinant that is tiny but not zero can still blow entries up to infinity.
    if (!std::isfinite(determinant) || determinant == 0.0) return std::nullopt;
    const glm::dmat4 inverse = glm::inverse(m);
    if (!is_finite(inverse)) return std::nullopt;
    return inverse;
}

// The clip distances always come from the model's box, even when the camera is zoomed.
void fit_clip_distances(const model::Model& model, SnapshotCamera& camera) {
    const glm::dvec3 low = to_glm(model.bbox_min);
    const glm::dvec3 high = to_glm(model.bbox_max);
    const glm::dvec3 centre = (low + high) * 0.5;
    // The radius is half the box's diagonal. std::fmax returns the other operand when one is NaN,
    // so a NaN length falls back to the floor.
    const double radius = std::fmax(glm::length(high - centre), SMALLEST_LENGTH);
    const double distance = glm::length(centre - camera.eye);
    camera.far = std::fmax(distance + 1.5 * radius, 0.1 * radius);
    // p is the distance to the front of the model with a margin of half a radius, kept above a
    // ten-thousandth of far for an eye close to or inside the model.
    const double p = std::fmax(distance - 1.5 * radius, camera.far * 1e-4);
    const double denominator = 2.0 * camera.far - p;
    // Chosen so that 1/p lies midway between 1/near and 1/far, which puts near between p/2 and p.
    // Radius 10 seen from 40 away gives far 55, p 25 and near 55 * 25 / 85, about 16.2.
    camera.near = denominator > 0.0 ? camera.far * p / denominator : p / 2.0;
}

std::optional<std::array<double, 4>> zoom_of(std::string_view text) {
    const auto reals = parse_reals(text);
    // parse_reals drops what it cannot read, so the count is the test here. Anything but four
    // numbers leaves the zoom unset, and place_camera then frames the model's box.
    if (reals.size() != 4) return std::nullopt;
    return std::array<double, 4>{reals[0], reals[1], reals[2], reals[3]};
}

std::optional<glm::dvec3> direction_of(std::string_view text) {
    const auto reals = parse_reals(text);
    if (reals.size() != 3) return std::nullopt;
    const glm::dvec3 direction(reals[0], reals[1], reals[2]);
    const double squared = glm::dot(direction, direction);
    // Rejects a vector no longer than 1e-6, which has no dependable direction, and the negated
    // form rejects NaN too. "0,3,4" has a squared length of 25 and comes out as (0, 0.6, 0.8).
    if (!(squared > 1e-12)) return std::nullopt;
    return direction / std::sqrt(squared);
}

std::optional<PictureSize> size_of(std::string_view text) {
    const auto numbers = parse_snapshot_size(text);
    // "1920x1080" gives two numbers and is taken; "1920" alone gives one and leaves the size
    // unset, so the caller's width and height apply.
    if (numbers.size() != 2) return std::nullopt;
    return PictureSize{numbers[0], numbers[1]};
}

// A failure that stops the whole run.
Result<Coverage> fatal_failure(std::string message) {
    return make_error(std::move(message));
}

// A failure of this one view.
Result<Coverage> view_failure(std::string message) {
    // The explicit Coverage makes the error the value of a successful outer Result. Returned bare,
    // it would become the outer error and end the run as fatal_failure does.
    return Coverage(make_error(std::move(message)));
}

scene::SceneDescription describe_scene(const SnapshotCamera& camera, PictureSize size,
                                       int samples) {
    scene::SceneDescription description;
    description.camera.matrix = camera.placement;
    // The scene applies the picture's aspect ratio itself.
    description.camera.projection =
        scene::perspective_projection(scene::FIELD_OF_VIEW, camera.near, camera.far);
    description.camera.kind = scene::ProjectionKind::Perspective;
    // The point light sits at the eye, so the sides turned to the camera are lit in whatever view
    // is drawn. The second light is placed beyond the target, one extent along the line of sight.
    description.lights = {
        scene::Light{camera.eye, glm::dvec3(1.0), scene::LightKind::Point},
        scene::Light{camera.target - camera.extent * camera.direction, UNIFORM_LIGHT_COLOUR,
                     scene::LightKind::Uniform},
    };
    // frame_coverage compares pixels with BACKGROUND_BYTES, so this colour and those bytes have to
    // be changed together.
    description.background = scene::DARK_BACKGROUND;
    description.depth_test = true;
    description.samples = samples;
    description.width = size.width;
    description.height = size.height;
    return description;
}

scene::Material group_material(const model::ColourGroup& group, bool cull_back_faces) {
    // The scene's default material is the viewer's lit look of a model face.
    return {.base_colour = {group.colour[0], group.colour[1], group.colour[2], 1.0},
            .cull_back_faces = cull_back_faces};
}

// Adds one object per group, a reversed copy after each open one, then the edge overlay.
void add_model_objects(scene::Scene& scene, const model::Model& model, bool cull_back_faces,
                       bool edges) {
    const std::vector<bool> open = open_groups(model);
    for (std::size_t i = 0; i < model.groups.size(); ++i) {
        const model::ColourGroup& group = model.groups[i];
        const scene::Material material = group_material(group, cull_back_faces);
        scene.add_faces(group.mesh, material);
        // Culling would hide an open group seen from behind; the reversed copy faces the other way
        // and fills that side in.
        if (open[i]) scene.add_faces(scene::reversed_mesh(group.mesh), material);
    }
    if (edges && !model.edges.empty()) scene.add_edges(model.edges, scene::EDGE_COLOUR);
}

void print_line(std::FILE* out, const std::string& line) {
    // The length is given, so the text is written whole without relying on a terminator, and the
    // flush keeps lines in order with what goes to the other stream.
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

Result<void> run_bench(scene::Scene& scene, PictureSize size, std::uint32_t frames,
                       const model::Model& model, std::FILE* out) {
    auto texture = gpu::TextureTarget::create(size.width, size.height);
    if (!texture) return Error{texture.error()};
    const gpu::DrawTarget target = texture->draw_target();
    // One frame is drawn before the clock starts, so that first-use costs stay out of the average.
    // The finish calls on both sides keep that frame's work out of the timing and the last frame's
    // work in it.
    if (auto drawn = scene.render(target); !drawn) return drawn;
    gpu::finish();
    const auto start = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < frames; ++i) {
        if (auto drawn = scene.render(target); !drawn) return drawn;
    }
    gpu::finish();
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    // frames must not be zero; render_and_write calls this only for a count above zero. 100 frames
    // in 250 ms give 2.5 ms per frame, printed as 400 fps.
    const double ms = elapsed.count() / frames;

    const gpu::AdapterInfo adapter = gpu::adapter_info();
    print_line(out, fmt::format("  gpu       {} ({}, {})\n", adapter.name, adapter.backend,
                                gpu::device_type_text(adapter.device_type)));
    print_line(out, fmt::format("  bench     {:>6.2f} ms/frame ({:>5.0f} fps) at {}x{}, {} "
                                "triangles, {} instances\n",
                                ms, 1000.0 / std::fmax(ms, 1e-9), size.width, size.height,
                                model.stats.triangles, scene.object_count()));
    return {};
}

Result<Coverage> render_and_write(const model::Model& model, SnapshotView view, PictureSize size,
                                  bool cull_back_faces, const std::filesystem::path& output,
                                  std::FILE* out, const SnapshotSettings& settings) {
    // Declared first so that everything drawn in it goes before it.
    auto context = gpu::HeadlessContext::create();
    if (!context) {
        log::debug(LOG_TARGET, "no headless OpenGL context: {}", context.error());
        return fatal_failure(NO_ADAPTER);
    }

    // The device comes before the camera: a GPU that cannot draw stops the run even when this
    // view's camera could not be placed.
    auto camera = place_camera(model, view, settings);
    // When the camera failed, a default one stands in just so that the scene can be created and a
    // device failure can show. The camera's own error is returned before anything is drawn.
    auto scene = scene::Scene::create(
        describe_scene(camera ? *camera : SnapshotCamera{}, size, settings.samples));
    if (!scene) {
        log::debug(LOG_TARGET, "no scene on this GPU: {}", scene.error());
        return fatal_failure(NO_DEVICE);
    }
    if (!camera) return view_failure(camera.error());
    add_model_objects(**scene, model, cull_back_faces, settings.edges);

    // The timing uses a texture of its own, released when run_bench returns, and its lines come
    // out before the view's coverage line.
    if (settings.bench_frames > 0) {
        if (auto timed = run_bench(**scene, size, settings.bench_frames, model, out); !timed)
            return view_failure(timed.error());
    }

    // A size beyond the GPU fails here, as a message, before anything is drawn.
    auto picture = gpu::TextureTarget::create(size.width, size.height);
    if (!picture) return view_failure(picture.error());
    if (auto drawn = (*scene)->render(picture->draw_target()); !drawn)
        return view_failure(drawn.error());
    auto pixels = picture->read_rgba();
    if (!pixels) return fatal_failure(pixels.error());

    const double coverage = frame_coverage(*pixels);
    if (auto written = snapshot::write_png(output, size.width, size.height, *pixels); !written)
        return view_failure(written.error());
    return Coverage(coverage);
}

void write_error_line(std::FILE* out, std::FILE* err, const std::string& line) {
    // What went to `out` before stays before this line when both reach one terminal.
    std::fflush(out);
    print_line(err, line);
}

}  // namespace

std::string_view view_name(SnapshotView view) {
    switch (view) {
        case SnapshotView::Standard:
            return "standard";
        case SnapshotView::Below:
            return "below";
        case SnapshotView::Front:
            return "front";
        case SnapshotView::Left:
            return "left";
    }
    // Reached for a value outside the enumerators. view_direction falls back to the standard view
    // as well, so the name and the picture still agree.
    return "standard";
}

// The camera's up axis is y, so the negative y of Below looks at the model from underneath.
// place_camera uses the length too: it scales the distance of the eye.
glm::dvec3 view_direction(SnapshotView view) {
    switch (view) {
        case SnapshotView::Standard:
            return {0.7, 0.5, 0.7};
        case SnapshotView::Below:
            return {0.7, -0.6, 0.7};
        case SnapshotView::Front:
            return {0.0, 0.0, 1.0};
        case SnapshotView::Left:
            return {-1.0, 0.0, 0.0};
    }
    return {0.7, 0.5, 0.7};
}

std::vector<double> parse_reals(std::string_view text) {
    std::vector<double> reals;
    for_each_piece(text, ",", [&](std::string_view piece) {
        // Unreadable pieces vanish without leaving a gap: "1,abc,3" gives {1, 3}. Callers
        // therefore have to check how many numbers came back.
        if (auto real = platform::parse_real(piece)) reals.push_back(*real);
    });
    return reals;
}

std::vector<std::uint32_t> parse_snapshot_size(std::string_view text) {
    std::vector<std::uint32_t> numbers;
    for_each_piece(text, "xX,", [&](std::string_view piece) {
        if (auto number = parse_count(piece)) numbers.push_back(*number);
    });
    return numbers;
}

std::optional<std::uint32_t> parse_count(std::string_view text) {
    return platform::parse_unsigned(text);
}

double frame_coverage(std::span<const std::uint8_t> rgba) {
    // Integer division ignores trailing bytes that do not fill a pixel, and the zero test guards
    // the division at the end.
    const std::size_t pixels = rgba.size() / 4;
    if (pixels == 0) return 0.0;
    std::size_t covered = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = rgba.data() + i * 4;
        // The bytes are promoted to int, so a darker pixel gives a negative difference instead of
        // wrapping. (42, 42, 50) differs by 12 and is still background; (43, 42, 50) differs by 13
        // and counts. Alpha is not looked at.
        const int distance = std::abs(p[0] - BACKGROUND_BYTES[0]) +
                             std::abs(p[1] - BACKGROUND_BYTES[1]) +
                             std::abs(p[2] - BACKGROUND_BYTES[2]);
        if (distance > BACKGROUND_SLACK) ++covered;
    }
    return static_cast<double>(covered) / static_cast<double>(pixels);
}

PictureSize rounded_size(PictureSize asked) {
    // The default width of 1200 gives 18 blocks, so 1152 pixels and rows of 4608 bytes. A width
    // below 64 would give 0 blocks and is raised to one.
    const std::uint32_t blocks = std::max<std::uint32_t>(asked.width / 64, 1);
    return {blocks * 64, std::max<std::uint32_t>(asked.height, 1)};
}

SnapshotSettings snapshot_settings_from_environment() {
    SnapshotSettings settings;
    if (auto text = platform::env_text("QUORLIN_SNAPSHOT_SIZE")) settings.size = size_of(*text);
    if (auto text = platform::env_text("QUORLIN_ZOOM")) settings.zoom = zoom_of(*text);
    if (auto text = platform::env_text("QUORLIN_VIEW_DIR"))
        settings.view_direction = direction_of(*text);
    settings.samples = static_cast<int>(platform::multisample_from_environment().count);
    // An unset variable compares unequal to "0", so the edges stay on unless they are switched off
    // explicitly.
    settings.edges = platform::env_text("QUORLIN_SNAPSHOT_EDGES") != "0";
    // Text that is not a count gives 0, which means no timing run.
    if (auto text = platform::env_text("QUORLIN_BENCH"))
        settings.bench_frames = parse_count(*text).value_or(0);
    return settings;
}

Result<SnapshotCamera> place_camera(const model::Model& model, SnapshotView view,
                                    const SnapshotSettings& settings) {
    SnapshotCamera camera;
    if (settings.zoom) {
        const auto& zoom = *settings.zoom;
        camera.target = {zoom[0], zoom[1], zoom[2]};
        // The fourth zoom number is half the extent, so with a unit direction the eye ends up four
        // times that number from the target: 5 gives extent 10 and distance 20.
        camera.extent = 2.0 * zoom[3];
    } else {
        const model::Box box{model.bbox_min, model.bbox_max};
        camera.target = to_glm(box.centre());
        camera.extent = std::max(box.largest_side(), SMALLEST_LENGTH);
    }
    camera.direction = settings.view_direction.value_or(view_direction(view));
    // Built-in directions are not normalised, so the distance varies by view: with extent 100,
    // Front stands 200 away and Standard, whose direction is about 1.109 long, about 222.
    camera.eye = camera.target + 2.0 * camera.extent * camera.direction;
    // lookAtRH needs an up vector that is not parallel to the line of sight. Looking almost
    // straight along y, z takes over; without that the matrix would degenerate and the view would
    // be lost.
    camera.up = std::abs(camera.direction.y) > 0.99 ? glm::dvec3(0, 0, 1) : glm::dvec3(0, 1, 0);

    // lookAtRH maps world to camera, while the scene wants the camera's place in the world, hence
    // the inverse. A zoom number of 0 puts the eye on the target, the matrix fills with NaN, and
    // the view fails here.
    const auto placement = inverse_of(glm::lookAtRH(camera.eye, camera.target, camera.up));
    if (!placement) return make_error(CAMERA_NOT_PLACED);
    camera.placement = *placement;
    // Has to come after the eye is set, since the clip distances are measured from it.
    fit_clip_distances(model, camera);
    return camera;
}

std::vector<bool> open_groups(const model::Model& model) {
    std::vector<bool> open(model.groups.size(), false);
    for (const model::Solid& solid : model.solids) {
        for (std::uint64_t group : solid.groups) {
            // Plain assignment lets later solids overwrite earlier ones: a group listed by an open
            // solid and then by a closed one ends up false. Indices past the groups are skipped,
            // and a group that no solid lists stays false.
            if (group < open.size()) open[group] = !solid.closed;
        }
    }
    return open;
}

Result<Coverage> render_snapshot(const model::Model& model, SnapshotView view, std::uint32_t width,
                                 std::uint32_t height, bool cull_back_faces,
                                 const std::filesystem::path& output,
                                 const SnapshotSettings& settings, std::FILE* out) {
    const PictureSize size = rounded_size(settings.size.value_or(PictureSize{width, height}));
    try {
        // When an allocation fails in there, its locals are unwound before the handler runs, the
        // GPU context last, so the next view starts afresh.
        return render_and_write(model, view, size, cull_back_faces, output, out, settings);
    } catch (const std::bad_alloc&) {
        // A large QUORLIN_SNAPSHOT_SIZE can fit the GPU and still not fit memory.
        return view_failure(
            fmt::format("not enough memory for a {}x{} snapshot", size.width, size.height));
    }
}

Result<void> create_snapshot_folder(const std::string& folder) {
    std::error_code error;
    // The error_code overload reports a file system failure through error instead of throwing, and
    // a folder that already exists is no error.
    std::filesystem::create_directories(std::filesystem::path(folder), error);
    if (error) return make_error(fmt::format("cannot create {}: {}", folder, error.message()));
    return {};
}

Result<void> run_snapshots(const model::Model& model, const std::string& folder,
                           const SnapshotSettings& settings, std::FILE* out, std::FILE* err) {
    const std::filesystem::path directory(folder);
    print_line(out,
               "\nsnapshots (coverage of the frame, culled as the viewer draws it\n"
               "and unculled; a gap between the two means faces with reversed normals,\n"
               "which the viewer would not draw at all):\n");
    for (SnapshotView view : SNAPSHOT_VIEWS) {
        const std::string name(view_name(view));
        const std::filesystem::path culled_path = directory / (name + ".png");
        const std::filesystem::path unculled_path = directory / (name + "-unculled.png");
        const auto culled = render_snapshot(model, view, SNAPSHOT_WIDTH, SNAPSHOT_HEIGHT, true,
                                            culled_path, settings, out);
        // Only the outer error ends the run. A view failure passes this test, so the unculled
        // picture is still tried.
        if (!culled) return make_error(culled.error());
        const auto unculled = render_snapshot(model, view, SNAPSHOT_WIDTH, SNAPSHOT_HEIGHT, false,
                                              unculled_path, settings, out);
        if (!unculled) return make_error(unculled.error());

        if (culled->ok() && unculled->ok()) {
            const double c = culled->value();
            const double u = unculled->value();
            // The shares are fractions until here: 0.30 culled and 0.345 unculled print as 30.00%,
            // 34.50% and a gap of +4.50%.
            print_line(out, fmt::format("  {:<9} culled {:>5.2f}%   unculled {:>5.2f}%   gap "
                                        "{:>+6.2f}%   {}\n",
                                        name, c * 100.0, u * 100.0, (u - c) * 100.0,
                                        culled_path.string()));
        } else {
            // One line per view even when both renders failed; the culled message is then the one
            // shown.
            const std::string& message = culled->ok() ? unculled->error() : culled->error();
            write_error_line(out, err, fmt::format("  {}: {}\n", name, message));
        }
    }
    return {};
}

}  // namespace quorlin::diag
