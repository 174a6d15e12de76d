/*
 * Sets up the viewer, turns interface commands into state changes and draws frames. App::create
 * reads the settings and environment, builds the scene, downscaler and interface, then shows a
 * coloured cube until a model replaces it. In redraw, build_view gathers the state for the
 * interface, execute applies the commands that come back, and the scene is then drawn off-screen,
 * copied to the window and covered by the interface. The frame and drag state decide whether a
 * view in motion is drawn at a reduced size.
 */
#include "app/app.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

#include "app/environment.hpp"
#include "gpu/context.hpp"
#include "loader/formats.hpp"
#include "loader/options.hpp"
#include "model/text.hpp"
#include "platform/log.hpp"

namespace quorlin::app {

namespace {

constexpr const char* LOG_TARGET = "quorlin";

// Five labels for the five values that render_mode_from lets through; a new mode needs an entry
// here, one in render_mode_log_name and a higher clamp.
constexpr std::array<std::string_view, 5> RENDER_MODE_LABELS{
    "Gouraud", "Gouraud + arêtes", "Arêtes", "Arêtes + arêtes cachées", "Croquis"};
constexpr std::array<std::string_view, 2> PROJECTION_LABELS{"Perspective", "Orthogonale"};

// The corners run around the face in order, since the border is drawn by joining them and
// returning to the first.
struct CubeFace {
    std::array<model::Vec3, 4> corners;
    model::Colour colour;
};

// A unit cube centred on the origin. Corners run counter-clockwise seen from outside, so the
// normal of each face points outwards: the first face goes up y and then along x, which gives -z.
constexpr std::array<CubeFace, 6> CUBE_FACES{{
    {{{{-0.5, -0.5, -0.5}, {-0.5, 0.5, -0.5}, {0.5, 0.5, -0.5}, {0.5, -0.5, -0.5}}},
     {0.85, 0.25, 0.25}},
    {{{{-0.5, -0.5, 0.5}, {0.5, -0.5, 0.5}, {0.5, 0.5, 0.5}, {-0.5, 0.5, 0.5}}},
     {0.25, 0.75, 0.35}},
    {{{{-0.5, -0.5, -0.5}, {0.5, -0.5, -0.5}, {0.5, -0.5, 0.5}, {-0.5, -0.5, 0.5}}},
     {0.25, 0.45, 0.85}},
    {{{{0.5, 0.5, -0.5}, {-0.5, 0.5, -0.5}, {-0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}}}, {0.9, 0.8, 0.25}},
    {{{{-0.5, -0.5, -0.5}, {-0.5, -0.5, 0.5}, {-0.5, 0.5, 0.5}, {-0.5, 0.5, -0.5}}},
     {0.25, 0.8, 0.85}},
    {{{{0.5, -0.5, -0.5}, {0.5, 0.5, -0.5}, {0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}}}, {0.8, 0.35, 0.8}},
}};

using Strokes = std::vector<std::vector<glm::dvec3>>;

// The line has unit length from the origin; the letter is drawn in the xy plane, in a unit square
// centred on its own origin.
struct TriadAxis {
    scene::Rgba colour;
    Strokes line;
    Strokes letter;
};

// An inner list is one continuous stroke: X takes two strokes, Y three that meet in the middle,
// and Z a single one through four points.
std::array<TriadAxis, 3> triad_axes() {
    return {{
        {{0.793, 0.047, 0.047, 1.0},
         {{{0, 0, 0}, {1, 0, 0}}},
         {{{-0.5, -0.5, 0}, {0.5, 0.5, 0}}, {{-0.5, 0.5, 0}, {0.5, -0.5, 0}}}},
        {{0.099, 0.699, 0.099, 1.0},
         {{{0, 0, 0}, {0, 1, 0}}},
         {{{-0.5, 0.5, 0}, {0, 0, 0}}, {{0.5, 0.5, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, -0.5, 0}}}},
        {{0.133, 0.268, 0.893, 1.0},
         {{{0, 0, 0}, {0, 0, 1}}},
         {{{-0.5, 0.5, 0}, {0.5, 0.5, 0}, {-0.5, -0.5, 0}, {0.5, -0.5, 0}}}},
    }};
}

// A minimised window can report a size of zero; at least one pixel each way keeps the render
// targets and the aspect ratio valid.
std::array<std::uint32_t, 2> framebuffer_size(GLFWwindow* window) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    return {std::uint32_t(std::max(width, 1)), std::uint32_t(std::max(height, 1))};
}

// An index past the end gives "?", so a log line can be written for a node the installed model
// lacks.
std::string node_name(const std::vector<model::TreeNode>& nodes, std::uint64_t node) {
    return node < nodes.size() ? nodes[node].name : "?";
}

}  // namespace

// Indexes the names without a check, so the mode must be one of 0 to 4; render_mode_from ensures
// that for stored numbers.
const char* render_mode_log_name(RenderMode mode) {
    constexpr std::array<const char*, 5> NAMES{"gouraud", "gouraud and edges", "edges",
                                               "edges and hidden edges", "sketch"};
    return NAMES[static_cast<std::size_t>(mode)];
}

// Settings hold the mode as a plain number. Anything too large becomes the last mode, so a stored
// 9 reads as 4, the sketch.
RenderMode render_mode_from(std::uint64_t value) {
    return static_cast<RenderMode>(std::min<std::uint64_t>(value, 4));
}

// A deadline still ahead counts as motion even when neither orbiting nor panning is under way.
bool DragState::moving(Clock::time_point now) const {
    return orbiting || panning || (deadline && *deadline > now);
}

// Returns an error if the graphics setup fails or if opening the file named on the command line
// leaves a stop reason. In both cases the half-built App is destroyed with its unique_ptr.
Result<std::unique_ptr<App>> App::create(Window window, bool file_dialogs_ready,
                                         const std::vector<std::string>& arguments) {
    std::unique_ptr<App> app(new App(std::move(window)));
    app->loading.file_dialogs_ready = file_dialogs_ready;
    // Settings, environment and sample count are read before set_up_gpu, which uses all three for
    // the background, the downscaler and the scene.
    app->settings = load_settings();
    app->environment = viewer_environment();
    app->load_options = loader::options_from_environment();
    app->gpu.msaa = msaa_from_environment();
    if (auto ready = app->set_up_gpu(); !ready) return Error{ready.error()};

    app->render_mode = render_mode_from(app->settings.aspect);
    const auto adapter = gpu::adapter_info();
    log::info(LOG_TARGET, "rendering on {} [{}] via {}, driver {} {}", adapter.name,
              gpu::device_type_text(adapter.device_type), adapter.backend, adapter.vendor,
              adapter.driver);
    if (adapter.device_type == gpu::DeviceType::Cpu)
        log::warn(LOG_TARGET,
                  "no hardware adapter was available, so this is running on a software "
                  "rasteriser");
    app->gpu.gpu_label = adapter.name + " (" + adapter.backend + ")";

    app->add_triad();
    app->update_camera();
    app->clear_scene();
    app->add_start_up_cube();
    // Follows the cube, which has just filled view.model_box with its own bounds.
    app->fit_view();
    app->apply_render_mode();
    app->update_title();
    log::info(LOG_TARGET, "ready: press O to open a STEP file, or drop one on the window");
    app->start_idle_worker();
    // The first argument is the program's own name, so a file to open is the second; further ones
    // are ignored.
    if (arguments.size() > 1) {
        app->open_path(std::filesystem::path(arguments[1]));
        if (app->loading.stop_reason) return make_error(*app->loading.stop_reason);
    }
    return app;
}

// Camera and lights, the scene, the reduced-resolution renderer and the interface.
Result<void> App::set_up_gpu() {
    // The camera comes first because the lights are made from its matrix.
    scene::Camera camera;
    camera.matrix = scene::look_at_placement({3, 3, 3}, {-3, -3, -3}, {0, 1, 0});
    camera.projection =
        projection_for(scene::ProjectionKind::Perspective, view.view_size, {view.near, view.far});
    const auto lights = make_lights(camera.matrix, 2.0);

    const auto [width, height] = framebuffer_size(window.get());
    scene::SceneDescription description;
    description.camera = camera;
    description.lights.assign(lights.begin(), lights.end());
    description.background = background_for(settings.background);
    description.depth_test = true;
    description.samples = int(gpu.msaa);
    description.width = width;
    description.height = height;
    auto made = scene::Scene::create(description);
    if (!made) return make_error("Failed to create device: " + made.error());
    gpu.scene = std::move(*made);
    gpu.scene_size = {width, height};

    auto downscaler = Downscaler::create(environment.drag_scale_set);
    if (!downscaler) return make_error("Failed to create device: " + downscaler.error());
    gpu.downscaler.emplace(std::move(*downscaler));
    // The About window's check box writes the file itself; the viewer's copy stays as it is.
    ui_state.emplace(ui::ui_new(window.get(), settings.hide_about_on_startup, [](bool hide) {
        // The file is read again and written back with one flag changed, so its other settings are
        // kept.
        Settings file = load_settings();
        file.hide_about_on_startup = hide;
        save_settings(file);
    }));
    return {};
}

App::~App() = default;

// Appends six pieces to objects.triad, the line and then the letter of X, Y and Z in turn.
void App::add_triad() {
    for (auto& axis : triad_axes()) {
        for (auto* strokes : {&axis.line, &axis.letter}) {
            TriadPiece piece;
            // The strokes move into the piece first and are passed to the scene from there, so the
            // piece still holds them afterwards.
            piece.strokes = std::move(*strokes);
            piece.colour = axis.colour;
            piece.object = gpu.scene->add_edges(piece.strokes, piece.colour);
            objects.triad.push_back(std::move(piece));
        }
    }
}

// Each face becomes a mesh of its own with four corners, which lets it carry its own colour and
// shares no vertices across the cube's edges. The model box is emptied first and grown by every
// corner, ending at -0.5 to 0.5 on each axis.
void App::add_start_up_cube() {
    std::vector<model::Polyline> borders;
    view.model_box = model::Box{};
    for (const auto& face : CUBE_FACES) {
        model::Mesh mesh;
        model::Quad quad;
        for (std::uint32_t i = 0; i < 4; ++i) {
            mesh.positions.push_back(face.corners[i]);
            // The mesh starts empty for each face, so corner i is also position i.
            quad[i].position = i;
            view.model_box.grow(face.corners[i]);
        }
        mesh.quads.push_back(quad);
        add_face_instance(scene::face_arrays(mesh), face.colour, true);
        model::Polyline border;
        border.points.assign(face.corners.begin(), face.corners.end());
        // Repeating the first corner closes the outline: five points make four segments.
        // Neighbouring faces both draw the edge they share.
        border.points.push_back(face.corners[0]);
        borders.push_back(std::move(border));
    }
    add_edge_instance(scene::edge_arrays(borders));
}

// Collects what one pass of the interface needs from the installed model, the part states, the
// settings and the last frame. It changes nothing; changes come back as commands for execute.
ui::UiView App::build_view() const {
    const auto& tree = installed.tree;
    ui::UiView ui_view(installed.model, parts.hidden, parts.collapsed);
    ui_view.selection = parts.selection;
    ui_view.scroll_to = parts.scroll_to;
    ui_view.model_name = installed.model_name;
    ui_view.nodes = installed.nodes;
    ui_view.children = tree.children;
    ui_view.roots = tree.roots;
    ui_view.node_faces = tree.node_faces;
    ui_view.node_triangles = tree.node_triangles;
    ui_view.node_colour = tree.node_colour;
    ui_view.node_solids = tree.node_solids;
    ui_view.name_characters = installed.name_characters;
    ui_view.render_mode_labels = RENDER_MODE_LABELS;
    ui_view.projection_labels = PROJECTION_LABELS;
    ui_view.gpu_label = gpu.gpu_label;
    ui_view.load_options = installed.options;
    if (installed.path) ui_view.path = lossy_utf8(installed.path->string());
    if (loading.pending) ui_view.loading_name = loading.pending->display_name();
    ui_view.status = loading.status;
    ui_view.load_seconds = installed.load_seconds;
    ui_view.file_bytes = installed.file_bytes;
    // Goes through the same clamp as the drawn mode, so a stored number out of range is shown as
    // the mode really in use.
    ui_view.render_mode = render_mode_from(settings.aspect);
    ui_view.projection =
        settings.projection != 0 ? ui::Projection::Orthographic : ui::Projection::Perspective;
    ui_view.background = static_cast<ui::Background>(settings.background);
    ui_view.panel_side = static_cast<ui::PanelSide>(settings.panel_side);
    ui_view.frame_ms = frame.frame_ms;
    ui_view.moving = frame.reduced;
    if (frame.reduced)
        ui_view.moving_size = gpu.downscaler->drag_size(view.viewport.width, view.viewport.height);
    ui_view.msaa = gpu.msaa;
    ui_view.from_cache = installed.from_cache;
    // Exact geometry unless the format table says the file holds meshes only; the file card
    // names the engine on the road the format took, which the STEP option alone does not tell.
    const auto format = installed.path ? loader::format_of(*installed.path) : std::nullopt;
    // Without a path, as with the start-up cube, there is no format and the geometry counts as
    // exact.
    ui_view.brep = !format || loader::has_exact_geometry(*format);
    if (format) {
        ui_view.engine = loader::geometry_engine(*format, installed.options.engine)
                             .value_or(installed.options.engine);
    }
    return ui_view;
}

// Runs the one branch that matches the command's type. Choices that belong to the settings are
// saved at once. Visibility, background and aspect changes end in apply_render_mode, while panel,
// collapse and selection changes only ask for a redraw.
void App::execute(const ui::UiCommand& command) {
    using namespace ui::command;
    if (const auto* c = std::get_if<Aspect>(&command)) {
        settings.aspect = static_cast<std::uint64_t>(c->mode);
        render_mode = render_mode_from(settings.aspect);
        save_viewer_settings(settings);
        log::info(LOG_TARGET, "aspect: {}", render_mode_log_name(render_mode));
        apply_render_mode();
    } else if (const auto* c = std::get_if<Projection>(&command)) {
        set_projection(c->kind != ui::Projection::Perspective);
    } else if (const auto* c = std::get_if<Background>(&command)) {
        settings.background = static_cast<std::uint64_t>(c->value);
        save_viewer_settings(settings);
        apply_render_mode();
    } else if (const auto* c = std::get_if<PanelSide>(&command)) {
        settings.panel_side = static_cast<std::uint64_t>(c->side);
        save_viewer_settings(settings);
        frame.needs_redraw = true;
    } else if (const auto* c = std::get_if<Toggle>(&command)) {
        // erase returns 1 if the node was hidden, which shows it again; if it returns 0, the node
        // was visible and is inserted. So shown is the state after the click.
        const bool shown = parts.hidden.erase(c->node) > 0;
        if (!shown) parts.hidden.insert(c->node);
        // Every edit of parts.hidden here and in isolate raises this counter, so a change can be
        // noticed without comparing sets. ShowAll raises it even when nothing was hidden.
        ++parts.hidden_changes;
        log::info(LOG_TARGET, "{} {}", node_name(installed.nodes, c->node),
                  shown ? "affiche" : "masque");
        apply_render_mode();
    } else if (const auto* c = std::get_if<Collapse>(&command)) {
        if (parts.collapsed.erase(c->node) == 0) parts.collapsed.insert(c->node);
        frame.needs_redraw = true;
    } else if (const auto* c = std::get_if<Select>(&command)) {
        parts.selection = c->node;
        frame.needs_redraw = true;
    } else if (const auto* c = std::get_if<Isolate>(&command)) {
        isolate(c->node);
    } else if (std::holds_alternative<ShowAll>(command)) {
        parts.hidden.clear();
        ++parts.hidden_changes;
        apply_render_mode();
    } else if (std::holds_alternative<Open>(command)) {
        open_dialog();
    } else if (std::holds_alternative<Quit>(command)) {
        frame.quit = true;
    } else if (std::holds_alternative<Fit>(command) || std::holds_alternative<ResetView>(command)) {
        fit_view();
    } else if (std::holds_alternative<Capture>(command)) {
        save_view();
    }
}

// Replaces the whole hidden set, so parts hidden by hand before are not remembered, and makes the
// isolated node the selection.
void App::isolate(std::uint64_t node) {
    parts.hidden =
        isolate_hidden(installed.nodes, installed.tree.children, installed.tree.roots, node);
    ++parts.hidden_changes;
    parts.selection = node;
    apply_render_mode();
}

// Picks the size for this frame and switches between the still and the reduced state. The drag
// level is chosen only on entering the reduced state, so the increases redraw makes during a
// movement last until the view is still. reduced_changed is set only on the frame that switches.
RenderSize App::choose_render_size() {
    const auto& area = view.viewport;
    RenderSize size{area.width, area.height, false};
    Downscaler& downscaler = *gpu.downscaler;
    if (drag.moving(Clock::now()) || environment.drag_always) {
        if (!frame.reduced) {
            downscaler.choose_drag_level(area.width, area.height, environment.drag_scale,
                                         environment.drag_pixel_budget);
            const auto reduced = downscaler.drag_size(area.width, area.height);
            if (reduced[0] != area.width || reduced[1] != area.height)
                log::debug(LOG_TARGET, "moving: drawing {}x{} instead of {}x{}", reduced[0],
                           reduced[1], area.width, area.height);
            frame.reduced = true;
            size.reduced_changed = true;
        }
        // Asked again on every moving frame, because redraw may have raised the level or the
        // viewport may have changed since the last one.
        const auto reduced = downscaler.drag_size(area.width, area.height);
        size.width = reduced[0];
        size.height = reduced[1];
    } else if (frame.reduced) {
        downscaler.set_level(0);
        log::debug(LOG_TARGET, "still: back to {}x{}", area.width, area.height);
        frame.reduced = false;
        size.reduced_changed = true;
    }
    return size;
}

// The order matters: a finished load is picked up before the interface is built, commands run
// before the scene is drawn, and the viewport is settled before the render size is chosen from it.
void App::redraw() {
    poll_load();
    const auto frame_start = Clock::now();
    const auto [surface_width, surface_height] = framebuffer_size(window.get());

    const auto commands = ui::ui_run(*ui_state, window.get(), build_view(), load_options.trace);
    frame.ui_repaint = ui_state->repaint_now;
    // A scroll request serves one pass only; left in place, it would be handed to the interface
    // again on every frame.
    parts.scroll_to.reset();
    for (const auto& command : commands) {
        if (load_options.trace) log::info(LOG_TARGET, "command {}", ui::debug_text(command));
        execute(command);
    }

    const auto area = ui::ui_viewport_px(*ui_state, surface_width, surface_height);
    if (area != view.viewport) {
        view.viewport = area;
        update_camera();
    }

    const RenderSize size = choose_render_size();
    scene::Scene& scene = *gpu.scene;
    if (gpu.scene_size[0] != size.width || gpu.scene_size[1] != size.height) {
        scene.set_render_size(size.width, size.height);
        gpu.scene_size = {size.width, size.height};
    }
    // A moving view is drawn single-sampled; the still frame gets its samples back.
    scene.set_samples(frame.reduced ? 1 : int(gpu.msaa));

    update_silhouettes();

    // Always off-screen, at full size too, so entering the reduced state only resizes it.
    Downscaler& downscaler = *gpu.downscaler;
    // If the target or the drawing fails, nothing is copied or swapped, so the window is not given
    // a half-drawn frame. The timing and state updates below still run.
    if (auto target = downscaler.target(size.width, size.height); !target) {
        log::warn(LOG_TARGET, "cannot draw the view: {}", target.error());
    } else if (auto drawn = scene.render(*target); !drawn) {
        log::warn(LOG_TARGET, "cannot draw the view: {}", drawn.error());
    } else {
        const gpu::DrawTarget surface{0, surface_width, surface_height};
        const auto& clear = scene.background();
        const auto& area_drawn = view.viewport;
        downscaler.blit(surface, area_drawn.x, area_drawn.y, area_drawn.width, area_drawn.height,
                        {clear.r, clear.g, clear.b, clear.a});
        // Painted after the copy so that the interface lies on top of the view.
        ui::ui_paint(*ui_state, surface_width, surface_height);
        glfwSwapBuffers(window.get());
    }

    const double t = std::chrono::duration<double, std::milli>(Clock::now() - frame_start).count();
    // A running average that gives the newest frame a tenth of the weight: an average of 10 ms
    // followed by a 30 ms frame becomes 12 ms. Zero means nothing has been measured yet, so the
    // first time is taken as it is.
    frame.frame_ms = frame.frame_ms == 0.0 ? t : 0.9 * frame.frame_ms + 0.1 * t;
    // Judged by this frame's own time, not the average, so one reduced frame over 22 ms raises the
    // level by one for the next. It stops at 3 and leaves a fixed scale alone.
    if (frame.reduced && !downscaler.fixed() && t > 22.0 && downscaler.level() < 3)
        downscaler.set_level(downscaler.level() + 1);
    // Comes after the time was taken, so a wait here counts neither in the average nor towards
    // raising the level.
    if (size.reduced_changed) gpu::finish();
    // A deadline equal to the current time is over here as it is in DragState::moving.
    if (drag.deadline && *drag.deadline <= Clock::now()) drag.deadline.reset();
    frame.needs_redraw = false;
}

}  // namespace quorlin::app
