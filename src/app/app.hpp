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
#include <glm/vec3.hpp>

#include "app/camera.hpp"
#include "app/downscaler.hpp"
#include "app/loader_thread.hpp"
#include "app/pick.hpp"
#include "app/settings.hpp"
#include "app/silhouette.hpp"
#include "app/tree.hpp"
#include "app/window.hpp"
#include "loader/worker_road.hpp"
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

// The viewer's state: one per window, used on the main thread only.
struct App {
    // Builds everything in start-up order; a failure stops the program with its message.
    static std::unique_ptr<App> create(Window window, bool file_dialogs_ready,
                                       const std::vector<std::string>& arguments);
    ~App();

    // Declared first so it is destroyed last: the GL objects below need its context.
    Window window;
    std::unique_ptr<scene::Scene> scene;
    std::optional<Downscaler> downscaler;
    std::optional<ui::UiState> ui_state;
    std::uint32_t msaa = 4;
    std::string gpu_label;
    bool file_dialogs_ready = false;

    ui::ViewportPx viewport{0, 0, 1, 1};
    glm::dvec3 pivot{0.0};
    double view_size = 2.0;
    double fov = FOV;
    double near = 0.01;
    double far = 1000.0;
    model::Box model_box;

    ui::ModelSummary model;
    std::string model_name;
    std::optional<std::filesystem::path> path;
    double load_seconds = 0.0;
    std::uint64_t file_bytes = 0;
    bool from_cache = false;
    std::vector<model::TreeNode> nodes;
    TreeStats tree;
    std::vector<SolidObjects> solid_objects;
    std::vector<FaceInstance> face_instances;
    std::vector<PickRecord> pick_records;
    std::vector<scene::ObjectId> edge_instances;
    std::vector<SilhouetteMesh> silhouette_meshes;
    std::optional<scene::ObjectId> silhouette_instance;
    std::optional<SilhouetteKey> silhouette_key;  // none: never computed
    scene::Rgba edge_colour{0.05, 0.05, 0.07, 1.0};
    std::vector<TriadPiece> triad;
    NodeSet hidden;
    std::uint64_t hidden_changes = 0;  // bumped on every edit of `hidden`
    NodeSet collapsed;
    std::optional<std::uint64_t> selection;
    std::optional<std::uint64_t> scroll_to;
    std::optional<PendingLoad> pending;
    std::optional<loader::IdleWorker> idle_worker;  // started ahead for the next OCCT read
    std::optional<std::string> status;
    Settings settings;
    RenderMode render_mode = RenderMode::GouraudEdges;

    std::optional<glm::dvec2> cursor;
    std::optional<glm::dvec2> press;
    std::optional<glm::dvec2> drag_last;
    bool orbiting = false;
    bool panning = false;
    bool dragged = false;
    std::optional<Clock::time_point> deadline;
    double frame_ms = 0.0;
    bool needs_redraw = false;
    bool ui_repaint = false;
    bool reduced = false;
    bool quit = false;
    std::array<std::uint32_t, 2> scene_size{0, 0};

    // Loading (the "step-loader" thread and the dialog).
    void open_path(const std::filesystem::path& path);
    void open_dialog();

    // One frame.
    void redraw();
    void execute(const ui::UiCommand& command);
    ui::UiView build_view() const;
    void install_model(model::Model model);

    // Camera, lights, triad and title.
    void fit_view();
    void set_projection(bool orthographic);
    void apply_camera(const glm::dmat4& matrix);
    void update_camera();
    void update_title();

    // Scene objects and render modes.
    void clear_scene();
    void add_face_instance(const model::Mesh& mesh, const model::Colour& colour, bool both_sides);
    std::optional<std::size_t> add_edge_instance(std::vector<model::Polyline> polylines);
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
    App(Window window) : window(std::move(window)) {}
    void poll_load();
    void add_triad();
    void add_start_up_cube();
    void choose_render_size(std::uint32_t& width, std::uint32_t& height, bool& reduced_changed);
    void isolate(std::uint64_t node);
    // A click at a point in window pixels selects the part under it, or clears the selection.
    void pick_at(const glm::dvec2& point);
};

// Runs the event loop until the viewer quits.
void run_event_loop(App& app);

}  // namespace quorlin::app
