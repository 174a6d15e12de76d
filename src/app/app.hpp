#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "app/camera.hpp"
#include "app/downscaler.hpp"
#include "app/environment.hpp"
#include "app/installation.hpp"
#include "app/loader_thread.hpp"
#include "app/pick.hpp"
#include "app/settings.hpp"
#include "app/silhouette.hpp"
#include "app/tree.hpp"
#include "app/window.hpp"
#include "loader/worker_road.hpp"
#include "model/options.hpp"
#include "model/result.hpp"
#include "platform/env.hpp"
#include "scene/scene.hpp"
#include "ui/ui.hpp"

namespace quorlin::app {

using RenderMode = ui::RenderMode;

// "gouraud", "gouraud and edges", "edges", "edges and hidden edges", "sketch".
const char* render_mode_log_name(RenderMode mode);

// A settings value as a render mode: above 4 acts as 4.
RenderMode render_mode_from(std::uint64_t value);

// What a render mode draws on a background setting (0 dark, any other light).
struct RenderLook {
    bool faces_drawn = true;
    bool flat = false;  // faces as occluders in the background colour
    bool edges_shown = true;
    scene::Rgba background{1.0};
    scene::Rgba edge_colour{1.0};
};

RenderLook render_look(RenderMode mode, std::uint64_t background_setting);

// The background of a settings value: 0 dark, any other value light.
scene::Rgba background_for(std::uint64_t setting);

// The base colour that, lit by ambient alone and encoded with the power 0.4545, comes out in
// the background colour.
scene::Rgba flat_base_colour(const scene::Rgba& background);

// One face object and the colour of its group, kept to restore the lit look.
struct FaceInstance {
    scene::ObjectId object;
    model::Colour colour{};
};

// The scene objects of one solid.
struct SolidObjects {
    std::optional<std::uint64_t> node;
    std::optional<std::size_t> edge_instance;
    std::size_t faces_begin = 0;
    std::size_t faces_end = 0;
};

// One line or letter of the axis triad, kept so it can be put back after the scene is cleared.
struct TriadPiece {
    std::vector<std::vector<glm::dvec3>> strokes;
    scene::Rgba colour{1.0};
    glm::dmat4 transform{1.0};
    scene::ObjectId object;
};

using Clock = std::chrono::steady_clock;

// How the event loop waits after an event.
struct LoopControl {
    bool exit = false;
    bool redraw_requested = false;
    std::optional<Clock::time_point> wait_until;  // none: until the next event
};

// The GPU side: the scene layer, the reduced-resolution renderer and what start-up learnt.
struct SceneHandles {
    std::unique_ptr<scene::Scene> scene;
    std::optional<Downscaler> downscaler;
    std::uint32_t msaa = platform::DEFAULT_SAMPLES;
    std::string gpu_label;
    std::array<std::uint32_t, 2> scene_size{0, 0};  // the render size last given to the scene
};

// The 3D area and the camera's bookkeeping beside the scene's own camera.
struct ViewState {
    ui::ViewportPx viewport{0, 0, 1, 1};
    glm::dvec3 pivot{0.0};
    double view_size = 2.0;
    double fov = FOV;
    double near = ClipDistances{}.near;
    double far = ClipDistances{}.far;
    model::Box model_box;  // what is shown
};

// The load in progress and what the last one left to say.
struct LoadingState {
    std::optional<PendingLoad> pending;
    std::optional<loader::IdleWorker> idle_worker;  // started ahead for the next OCCT read
    std::optional<std::string> status;
    bool file_dialogs_ready = false;
    // Set when a loader thread could not be started: the program stops with it.
    std::optional<std::string> stop_reason;
};

// The installed model's scalar record, the options it was loaded with and its tree with
// per-node totals.
struct InstalledModel {
    ui::ModelSummary model;
    model::LoadOptions options;
    std::string model_name;  // empty: no model is installed
    std::optional<std::filesystem::path> path;
    double load_seconds = 0.0;
    std::uint64_t file_bytes = 0;
    bool from_cache = false;
    std::vector<model::TreeNode> nodes;
    TreeStats tree;
    std::vector<char32_t> name_characters;
};

// What the user hid, folded and picked in the tree and the view.
struct PartChoices {
    NodeSet hidden;
    std::uint64_t hidden_changes = 0;  // bumped on every edit of `hidden`
    NodeSet collapsed;
    std::optional<std::uint64_t> selection;
    std::optional<std::uint64_t> scroll_to;
};

// The pointer and the drag it drives.
struct DragState {
    std::optional<glm::dvec2> cursor;
    std::optional<glm::dvec2> press;
    std::optional<glm::dvec2> drag_last;
    bool orbiting = false;
    bool panning = false;
    bool dragged = false;
    std::optional<Clock::time_point> deadline;  // the view counts as moving until then

    bool moving(Clock::time_point now) const;
};

// Every scene object of the shown geometry (the cube's or the model's) and the data drawn
// from it: pick records and silhouettes.
struct SceneObjects {
    std::vector<SolidObjects> solid_objects;
    std::vector<FaceInstance> face_instances;
    std::vector<scene::ObjectId> edge_instances;
    // One per solid; shared with the thread that builds the silhouette meshes from them.
    std::shared_ptr<const std::vector<PickRecord>> pick_records =
        std::make_shared<const std::vector<PickRecord>>();
    SilhouetteMeshes silhouettes;  // one mesh per solid, once an edge mode first needs them
    std::optional<scene::ObjectId> silhouette_instance;
    std::optional<SilhouetteKey> silhouette_key;  // none: never computed
    scene::Rgba edge_colour = scene::EDGE_COLOUR;
    std::vector<TriadPiece> triad;
    // The silhouette update's scratch, kept so a moving view allocates nothing per frame.
    std::vector<glm::dvec3> silhouette_points;
    std::vector<std::array<float, 3>> silhouette_ends;
};

// Frame flags and the smoothed frame time.
struct FrameState {
    double frame_ms = 0.0;
    bool needs_redraw = false;
    bool ui_repaint = false;
    bool reduced = false;
    bool quit = false;
};

// The size one frame renders at, and whether it entered or left the reduced state.
struct RenderSize {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    bool reduced_changed = false;
};

// The viewer's state: one per window, used on the main thread only.
struct App {
    // Builds everything in start-up order. The error is the message the program stops with.
    static Result<std::unique_ptr<App>> create(Window window, bool file_dialogs_ready,
                                               const std::vector<std::string>& arguments);
    ~App();

    // Declared first so it is destroyed last: the GL objects below need its context.
    Window window;
    SceneHandles gpu;
    std::optional<ui::UiState> ui_state;
    Settings settings;
    // Read once at start-up: the viewer's own variables, and the options of every load.
    ViewerEnvironment environment;
    model::LoadOptions load_options;
    RenderMode render_mode = RenderMode::GouraudEdges;
    ViewState view;
    LoadingState loading;
    InstalledModel installed;
    PartChoices parts;
    DragState drag;
    SceneObjects objects;
    FrameState frame;

    // Loading (the "step-loader" thread and the dialog).
    void open_path(const std::filesystem::path& path);
    // Starts the OCCT worker that waits for the next load; without one, a load starts its own.
    // Called on this thread, which lives as long as the viewer: the system ends a worker with
    // the thread that started it.
    void start_idle_worker();
    void open_dialog();

    // One frame.
    void redraw();
    void execute(const ui::UiCommand& command);
    ui::UiView build_view() const;
    // Uploads what the loader thread prepared; nothing heavier is left for this thread.
    void install_model(PreparedModel prepared);
    // Prepares the model here first.
    void install_model(model::Model model);

    // Camera, lights, triad and title.
    void fit_view();
    void set_projection(bool orthographic);
    void apply_camera(const glm::dmat4& matrix);
    void update_camera();
    void update_title();

    // Scene objects and render modes.
    void clear_scene();
    // One instance, drawn from both sides in one pass when `both_sides` is set.
    void add_face_instance(const scene::FaceArrays& arrays, const model::Colour& colour,
                           bool both_sides);
    // The index of the new edge instance, or none (and nothing added) without a segment.
    std::optional<std::size_t> add_edge_instance(const scene::EdgeArrays& arrays);
    void apply_render_mode();
    // Once per frame; recomputes only when the camera, mode or hidden set changed.
    void update_silhouettes();

    // The 3D view as a PNG picture beside the model; failures go to the log and `status`.
    void save_view();

    // Window events.
    void handle_window_event(const ui::WindowEvent& event, LoopControl& loop);
    // Decides exit, the next redraw and how long the loop may sleep.
    void schedule(LoopControl& loop, bool repaint, bool exit_wanted);
    ui::EventAnswer forward_to_ui(const ui::WindowEvent& event);
    bool on_key(const ui::event::Key& key);
    void on_mouse_button(bool pressed, int button);
    void on_cursor_moved(double x, double y);
    void on_wheel(double notches);

private:
    explicit App(Window window) : window(std::move(window)) {}
    Result<void> set_up_gpu();
    void poll_load();
    void add_triad();
    void add_start_up_cube();
    RenderSize choose_render_size();
    void isolate(std::uint64_t node);
    // A click at a point in window pixels selects the part under it, or clears the selection.
    void pick_at(const glm::dvec2& point);
};

// Runs the event loop until the viewer quits. The error is the message the program stops with.
Result<void> run_event_loop(App& app);

}  // namespace quorlin::app
