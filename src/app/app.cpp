#include "app/app.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "app/environment.hpp"
#include "app/file_dialog.hpp"
#include "gpu/context.hpp"
#include "loader/formats.hpp"
#include "loader/load.hpp"
#include "loader/options.hpp"
#include "model/text.hpp"
#include "platform/log.hpp"

namespace quorlin::app {

namespace {

constexpr const char* LOG_TARGET = "quorlin";
constexpr scene::Rgba DARK_BACKGROUND{0.15, 0.15, 0.18, 1.0};
constexpr scene::Rgba LIGHT_BACKGROUND{0.93, 0.92, 0.89, 1.0};
constexpr scene::Rgba NEW_EDGE_COLOUR{0.05, 0.05, 0.07, 1.0};

constexpr std::array<std::string_view, 5> RENDER_MODE_LABELS{
    "Gouraud", "Gouraud + arêtes", "Arêtes", "Arêtes + arêtes cachées", "Croquis"};
constexpr std::array<std::string_view, 2> PROJECTION_LABELS{"Perspective", "Orthogonale"};

scene::Rgba background_for(std::uint64_t setting) {
    return setting == 0 ? DARK_BACKGROUND : LIGHT_BACKGROUND;
}

struct CubeFace {
    std::array<model::Vec3, 4> corners;
    model::Colour colour;
};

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

struct TriadAxis {
    scene::Rgba colour;
    Strokes line;
    Strokes letter;
};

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

std::array<std::uint32_t, 2> framebuffer_size(GLFWwindow* window) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    return {std::uint32_t(std::max(width, 1)), std::uint32_t(std::max(height, 1))};
}

// Exact geometry: STEP, BREP, FCStd and IGES, and anything the format table does not know.
bool is_brep_path(const std::optional<std::filesystem::path>& path) {
    if (!path) return true;
    const auto format = loader::format_of(*path);
    if (!format) return true;
    switch (*format) {
        case loader::FileFormat::Stl:
        case loader::FileFormat::Obj:
        case loader::FileFormat::ThreeDxml:
            return false;
        default:
            return true;
    }
}

std::string node_name(const std::vector<model::TreeNode>& nodes, std::uint64_t node) {
    return node < nodes.size() ? nodes[node].name : "?";
}

}  // namespace

const char* render_mode_log_name(RenderMode mode) {
    constexpr std::array<const char*, 5> NAMES{"gouraud", "gouraud and edges", "edges",
                                               "edges and hidden edges", "sketch"};
    return NAMES[static_cast<std::size_t>(mode)];
}

RenderMode render_mode_from(std::uint64_t value) {
    return static_cast<RenderMode>(std::min<std::uint64_t>(value, 4));
}

RenderLook render_look(RenderMode mode, std::uint64_t background_setting) {
    constexpr scene::Rgba INK{0.011, 0.011, 0.015, 1.0};
    const bool dark = background_setting == 0;
    RenderLook look;
    look.background = background_for(background_setting);
    switch (mode) {
        case RenderMode::Gouraud:
            look.edges_shown = false;
            look.edge_colour = dark ? NEW_EDGE_COLOUR : INK;
            break;
        case RenderMode::GouraudEdges:
            look.edge_colour = dark ? NEW_EDGE_COLOUR : INK;
            break;
        case RenderMode::Edges:
            look.flat = true;
            look.edge_colour = dark ? scene::Rgba{0.85, 0.87, 0.92, 1.0} : INK;
            break;
        case RenderMode::HiddenEdges:
            look.faces_drawn = false;
            look.edge_colour = dark ? scene::Rgba{0.85, 0.87, 0.92, 1.0} : INK;
            break;
        case RenderMode::Sketch:
            look.flat = true;
            look.background = LIGHT_BACKGROUND;
            look.edge_colour = INK;
            break;
    }
    return look;
}

scene::Rgba flat_base_colour(const scene::Rgba& background) {
    return {std::pow(background.r, 2.2), std::pow(background.g, 2.2), std::pow(background.b, 2.2),
            1.0};
}

std::unique_ptr<App> App::create(Window window, bool file_dialogs_ready,
                                 const std::vector<std::string>& arguments) {
    std::unique_ptr<App> app(new App(std::move(window)));
    app->file_dialogs_ready = file_dialogs_ready;
    app->settings = load_settings();
    app->msaa = msaa_from_environment();

    scene::Camera camera;
    camera.matrix = scene::look_at_placement({3, 3, 3}, {-3, -3, -3}, {0, 1, 0});
    camera.projection = scene::perspective_projection(FOV, 0.01, 1000.0);
    const auto lights = make_lights(camera.matrix, 2.0);

    const auto [width, height] = framebuffer_size(app->window.get());
    scene::SceneDescription description;
    description.camera = camera;
    description.lights.assign(lights.begin(), lights.end());
    description.background = background_for(app->settings.background);
    description.depth_test = true;
    description.samples = int(app->msaa);
    description.width = width;
    description.height = height;
    auto scene = scene::Scene::create(description);
    if (!scene) stop_program("Failed to create device: " + scene.error());
    app->scene = std::move(*scene);
    app->scene_size = {width, height};

    auto downscaler = Downscaler::create(drag_scale_set());
    if (!downscaler) stop_program("Failed to create device: " + downscaler.error());
    app->downscaler.emplace(std::move(*downscaler));
    // The About window's check box writes the file itself; the viewer's copy stays as it is.
    app->ui_state.emplace(
        ui::ui_new(app->window.get(), app->settings.hide_about_on_startup, [](bool hide) {
            Settings file = load_settings();
            file.hide_about_on_startup = hide;
            save_settings(file);
        }));

    app->render_mode = render_mode_from(app->settings.aspect);
    const auto adapter = gpu::adapter_info();
    log::info(LOG_TARGET, "rendering on {} [{}] via {}, driver {} {}", adapter.name,
              gpu::device_type_text(adapter.device_type), adapter.backend, adapter.vendor,
              adapter.driver);
    if (adapter.device_type == gpu::DeviceType::Cpu)
        log::warn(LOG_TARGET,
                  "no hardware adapter was available, so this is running on a software "
                  "rasteriser");
    app->gpu_label = adapter.name + " (" + adapter.backend + ")";

    app->add_triad();
    app->update_camera();
    app->clear_scene();
    app->add_start_up_cube();
    app->fit_view();
    app->apply_render_mode();
    app->update_title();
    log::info(LOG_TARGET, "ready: press O to open a STEP file, or drop one on the window");
    if (arguments.size() > 1) app->open_path(std::filesystem::path(arguments[1]));
    return app;
}

App::~App() = default;

void App::add_triad() {
    for (auto& axis : triad_axes()) {
        for (auto* strokes : {&axis.line, &axis.letter}) {
            TriadPiece piece;
            piece.strokes = std::move(*strokes);
            piece.colour = axis.colour;
            piece.object = scene->add_edges(piece.strokes, piece.colour);
            triad.push_back(std::move(piece));
        }
    }
}

void App::add_start_up_cube() {
    std::vector<model::Polyline> borders;
    model_box = model::Box{};
    for (const auto& face : CUBE_FACES) {
        model::Mesh mesh;
        model::Quad quad;
        for (std::uint32_t i = 0; i < 4; ++i) {
            mesh.positions.push_back(face.corners[i]);
            quad[i].position = i;
            model_box.grow(face.corners[i]);
        }
        mesh.quads.push_back(quad);
        add_face_instance(mesh, face.colour, true);
        model::Polyline border;
        border.points.assign(face.corners.begin(), face.corners.end());
        border.points.push_back(face.corners[0]);
        borders.push_back(std::move(border));
    }
    add_edge_instance(std::move(borders));
}

void App::open_path(const std::filesystem::path& path_to_open) {
    log::info(LOG_TARGET, "reading {}", lossy_utf8(path_to_open.string()));
    auto started = start_loader_thread(
        path_to_open, [](const std::filesystem::path& p, platform::CancelToken& cancel) {
            return loader::load(p, loader::options_from_environment(), &cancel);
        });
    if (!started) stop_program("cannot start the loader thread: " + started.error());
    // A load still pending is abandoned: its OCCT worker, if it has one, is ended; its thread
    // drops whatever it still sends.
    pending.reset();
    pending.emplace(std::move(*started));
    status.reset();
    update_title();
}

void App::open_dialog() {
    if (pending) {
        log::info(LOG_TARGET, "a file is already being read");
        return;
    }
    if (!file_dialogs_ready) return;
    if (auto chosen = platform::show_open_dialog(open_dialog_filters())) open_path(*chosen);
}

void App::poll_load() {
    if (!pending) return;
    auto outcome = pending->poll();
    if (std::holds_alternative<PendingLoad::NothingYet>(outcome)) return;
    const std::string display_name = pending->display_name();
    pending.reset();
    auto& result = std::get<model::LoadResult>(outcome);
    if (!result) {
        log::error(LOG_TARGET, "{}", result.error());
        status = display_name + " : " + result.error();
        needs_redraw = true;
        update_title();
        return;
    }
    status.reset();
    install_model(std::move(result).value());
}

void App::install_model(model::Model loaded) {
    clear_scene();
    for (const auto& solid : loaded.solids) {
        SolidObjects objects;
        objects.node = solid.node;
        objects.faces_begin = face_instances.size();
        for (auto group : solid.groups) {
            if (group >= loaded.groups.size()) continue;
            add_face_instance(loaded.groups[group].mesh, loaded.groups[group].colour,
                              !solid.closed);
        }
        const auto end = std::min<std::uint64_t>(solid.edges_end, loaded.edges.size());
        const auto begin = std::min<std::uint64_t>(solid.edges_begin, end);
        objects.edge_instance = add_edge_instance(
            std::vector<model::Polyline>(loaded.edges.begin() + std::ptrdiff_t(begin),
                                         loaded.edges.begin() + std::ptrdiff_t(end)));
        silhouette_meshes.push_back(solid_silhouette_mesh(solid.groups, loaded.groups));
        objects.faces_end = face_instances.size();
        solid_objects.push_back(objects);
    }

    nodes = std::move(loaded.tree);
    selection.reset();
    collapsed.clear();
    tree = build_tree_stats(nodes, loaded.solids, loaded.groups);
    pick_records = solid_pick_boxes(loaded.solids, loaded.groups);

    model_box = model::Box{loaded.bbox_min, loaded.bbox_max};
    model_name = loaded.name;
    std::error_code error;
    const auto size = std::filesystem::file_size(loaded.path, error);
    file_bytes = error ? 0 : size;
    path = loaded.path;
    load_seconds = std::chrono::duration<double>(loaded.total_time).count();
    from_cache = loaded.stats.from_cache;
    model = ui::ModelSummary{loaded.exact_volume, std::move(loaded.stages), loaded.total_time,
                             loaded.format, loaded.stats};

    const auto& stats = model.stats;
    log::info(LOG_TARGET,
              "{}: {} shells, {} faces, {} triangles in {:.2f}s ({} fast, {} retrimmed, {} "
              "unmeshed)",
              model_name, stats.shells, stats.faces, stats.triangles, load_seconds,
              stats.fast_path_faces, stats.retrimmed_faces, stats.unmeshed_faces);
    fit_view();
    apply_render_mode();
    update_title();
}

ui::UiView App::build_view() const {
    ui::UiView view(model, hidden, collapsed);
    view.selection = selection;
    view.scroll_to = scroll_to;
    view.model_name = model_name;
    view.nodes = nodes;
    view.children = tree.children;
    view.roots = tree.roots;
    view.node_faces = tree.node_faces;
    view.node_triangles = tree.node_triangles;
    view.node_colour = tree.node_colour;
    view.node_solids = tree.node_solids;
    view.render_mode_labels = RENDER_MODE_LABELS;
    view.projection_labels = PROJECTION_LABELS;
    view.gpu_label = gpu_label;
    view.engine = loader::engine_name();
    if (path) view.path = lossy_utf8(path->string());
    if (pending) view.loading_name = pending->display_name();
    view.status = status;
    view.load_seconds = load_seconds;
    view.file_bytes = file_bytes;
    view.render_mode = render_mode_from(settings.aspect);
    view.projection =
        settings.projection != 0 ? ui::Projection::Orthographic : ui::Projection::Perspective;
    view.background = static_cast<ui::Background>(settings.background);
    view.panel_side = static_cast<ui::PanelSide>(settings.panel_side);
    view.frame_ms = frame_ms;
    view.tolerance = loader::relative_tolerance();
    view.edge_angle_deg = loader::edge_angle() * 57.29577951308232;
    view.moving = reduced;
    if (reduced) view.moving_size = downscaler->drag_size(viewport.width, viewport.height);
    view.msaa = msaa;
    view.from_cache = from_cache;
    view.brep = is_brep_path(path);
    return view;
}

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
        needs_redraw = true;
    } else if (const auto* c = std::get_if<Toggle>(&command)) {
        const bool shown = hidden.erase(c->node) > 0;
        if (!shown) hidden.insert(c->node);
        ++hidden_changes;
        log::info(LOG_TARGET, "{} {}", node_name(nodes, c->node), shown ? "affiche" : "masque");
        apply_render_mode();
    } else if (const auto* c = std::get_if<Collapse>(&command)) {
        if (collapsed.erase(c->node) == 0) collapsed.insert(c->node);
        needs_redraw = true;
    } else if (const auto* c = std::get_if<Select>(&command)) {
        selection = c->node;
        needs_redraw = true;
    } else if (const auto* c = std::get_if<Isolate>(&command)) {
        isolate(c->node);
    } else if (std::holds_alternative<ShowAll>(command)) {
        hidden.clear();
        ++hidden_changes;
        apply_render_mode();
    } else if (std::holds_alternative<Open>(command)) {
        open_dialog();
    } else if (std::holds_alternative<Quit>(command)) {
        quit = true;
    } else if (std::holds_alternative<Fit>(command) || std::holds_alternative<ResetView>(command)) {
        fit_view();
    } else if (std::holds_alternative<Capture>(command)) {
        save_view();
    }
}

void App::isolate(std::uint64_t node) {
    hidden = isolate_hidden(nodes, tree.children, tree.roots, node);
    ++hidden_changes;
    selection = node;
    apply_render_mode();
}

void App::choose_render_size(std::uint32_t& width, std::uint32_t& height, bool& reduced_changed) {
    width = viewport.width;
    height = viewport.height;
    const bool moving = orbiting || panning || (deadline && *deadline > Clock::now());
    const bool stay_reduced = moving || drag_always();
    if (stay_reduced) {
        if (!reduced) {
            downscaler->choose_drag_level(viewport.width, viewport.height);
            const auto size = downscaler->drag_size(viewport.width, viewport.height);
            if (size[0] != viewport.width || size[1] != viewport.height)
                log::debug(LOG_TARGET, "moving: drawing {}x{} instead of {}x{}", size[0], size[1],
                           viewport.width, viewport.height);
            reduced = true;
            reduced_changed = true;
        }
        const auto size = downscaler->drag_size(viewport.width, viewport.height);
        width = size[0];
        height = size[1];
    } else if (reduced) {
        downscaler->set_level(0);
        log::debug(LOG_TARGET, "still: back to {}x{}", viewport.width, viewport.height);
        reduced = false;
        reduced_changed = true;
    }
}

void App::redraw() {
    poll_load();
    const auto frame_start = Clock::now();
    const auto [surface_width, surface_height] = framebuffer_size(window.get());

    const auto commands = ui::ui_run(*ui_state, window.get(), build_view());
    ui_repaint = ui_state->repaint_now;
    scroll_to.reset();
    for (const auto& command : commands) {
        if (trace_enabled()) log::info(LOG_TARGET, "command {}", ui::debug_text(command));
        execute(command);
    }

    const auto area = ui::ui_viewport_px(*ui_state, surface_width, surface_height);
    if (area != viewport) {
        viewport = area;
        update_camera();
    }

    std::uint32_t render_width = 0, render_height = 0;
    bool reduced_changed = false;
    choose_render_size(render_width, render_height, reduced_changed);
    if (scene_size[0] != render_width || scene_size[1] != render_height) {
        scene->set_render_size(render_width, render_height);
        scene_size = {render_width, render_height};
    }

    update_silhouettes();

    // Always off-screen, at full size too, so entering the reduced state only resizes it.
    if (auto target = downscaler->target(render_width, render_height); !target) {
        log::warn(LOG_TARGET, "cannot draw the view: {}", target.error());
    } else if (auto drawn = scene->render(*target); !drawn) {
        log::warn(LOG_TARGET, "cannot draw the view: {}", drawn.error());
    } else {
        const gpu::DrawTarget surface{0, surface_width, surface_height};
        const auto& clear = scene->background();
        downscaler->blit(surface, viewport.x, viewport.y, viewport.width, viewport.height,
                         {clear.r, clear.g, clear.b, clear.a});
        ui::ui_paint(*ui_state, surface_width, surface_height);
        glfwSwapBuffers(window.get());
    }

    const double t = std::chrono::duration<double, std::milli>(Clock::now() - frame_start).count();
    frame_ms = frame_ms == 0.0 ? t : 0.9 * frame_ms + 0.1 * t;
    if (reduced && !downscaler->fixed() && t > 22.0 && downscaler->level() < 3)
        downscaler->set_level(downscaler->level() + 1);
    if (reduced_changed) gpu::finish();
    if (deadline && *deadline <= Clock::now()) deadline.reset();
    needs_redraw = false;
}

void App::fit_view() {
    if (model_box.empty()) return;
    const auto fitted = fit_box(model_box);
    pivot = fitted.pivot;
    view_size = fitted.view_size;
    apply_camera(fitted.camera);
}

void App::set_projection(bool orthographic) {
    auto camera = scene->camera();
    camera.kind =
        orthographic ? scene::ProjectionKind::Orthographic : scene::ProjectionKind::Perspective;
    scene->set_camera(camera);
    apply_camera(camera.matrix);
    settings.projection = orthographic ? 1 : 0;
    save_viewer_settings(settings);
    log::info(LOG_TARGET, "projection: {}", orthographic ? "orthographic" : "perspective");
}

void App::apply_camera(const glm::dmat4& matrix) {
    const auto clip = near_far(model_box, glm::dvec3(matrix[3]));
    near = clip.near;
    far = clip.far;
    auto camera = scene->camera();
    camera.matrix = matrix;
    camera.projection = projection_for(camera.kind, view_size, clip);
    needs_redraw = true;
    const double scale = std::max(model_box.largest_side(), 1.0);
    const auto lights = make_lights(matrix, scale);
    scene->set_camera(camera);
    scene->set_lights(lights);
    update_camera();
}

void App::update_camera() {
    if (triad.size() < 6) return;
    const double aspect =
        viewport.height == 0 ? 1.0 : double(viewport.width) / double(viewport.height);
    const auto& camera = scene->camera();
    const auto transforms =
        triad_transforms(camera.matrix, camera.kind, view_size, {near, far}, aspect);
    for (std::size_t i = 0; i < 6; ++i) {
        triad[i].transform = transforms[i];
        scene->set_transform(triad[i].object, transforms[i]);
    }
    needs_redraw = true;
}

void App::update_title() {
    const std::string* pending_name = pending ? &pending->display_name() : nullptr;
    glfwSetWindowTitle(window.get(), window_title(pending_name, model_name).c_str());
}

void App::clear_scene() {
    needs_redraw = true;
    scene->clear();
    for (auto& piece : triad)
        piece.object = scene->add_edges(piece.strokes, piece.colour, piece.transform);
    face_instances.clear();
    edge_instances.clear();
    silhouette_meshes.clear();
    silhouette_instance.reset();
    silhouette_key.reset();
    solid_objects.clear();
    nodes.clear();
    tree = TreeStats{};
    hidden.clear();
    ++hidden_changes;
}

void App::add_face_instance(const model::Mesh& mesh, const model::Colour& colour, bool both_sides) {
    // The scene's default material is the lit look of every model face.
    const scene::Material material{.base_colour = {colour[0], colour[1], colour[2], 1.0}};
    face_instances.push_back({scene->add_faces(mesh, material), colour});
    // An open surface is drawn from both sides by a mirrored twin, both culled.
    if (both_sides)
        face_instances.push_back({scene->add_faces(scene::reversed_mesh(mesh), material), colour});
}

std::optional<std::size_t> App::add_edge_instance(std::vector<model::Polyline> polylines) {
    if (polylines.empty()) return std::nullopt;
    edge_instances.push_back(scene->add_edges(polylines, NEW_EDGE_COLOUR));
    return edge_instances.size() - 1;
}

void App::apply_render_mode() {
    needs_redraw = true;
    const auto look = render_look(render_mode, settings.background);
    if (look.background != scene->background()) scene->set_background(look.background);

    for (const auto& instance : face_instances) {
        auto material = scene->material(instance.object);
        if (!material) continue;
        if (look.flat) {
            material->base_colour = flat_base_colour(look.background);
            material->ambient_share = 1.0;
        } else {
            material->base_colour = {instance.colour[0], instance.colour[1], instance.colour[2],
                                     1.0};
            material->ambient_share = 0.05;
        }
        scene->set_material(instance.object, *material);
    }

    edge_colour = look.edge_colour;
    for (auto object : edge_instances) scene->set_edge_colour(object, edge_colour);
    if (silhouette_instance) scene->set_edge_colour(*silhouette_instance, edge_colour);

    needs_redraw = true;
    for (const auto& objects : solid_objects) {
        const bool visible = !objects.node || !is_hidden(nodes, hidden, *objects.node);
        for (auto i = objects.faces_begin; i < objects.faces_end; ++i)
            scene->set_visible(face_instances[i].object, look.faces_drawn && visible);
        if (objects.edge_instance)
            scene->set_visible(edge_instances[*objects.edge_instance], look.edges_shown && visible);
    }
}

}  // namespace quorlin::app
