#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "model/model.hpp"

struct GLFWwindow;
struct ImGuiContext;

// The interface's boundary with the viewer: it reads a UiView every frame and hands back
// UiCommands; it owns nothing of the application.
namespace quorlin::ui {

namespace command {
struct Open {};
struct Quit {};
struct Fit {};
struct ResetView {};
struct Capture {};
struct Aspect {
    std::uint64_t mode = 0;
};
struct Projection {
    std::uint64_t kind = 0;  // 0 perspective, otherwise orthographic
};
struct Background {
    std::uint64_t value = 0;  // 0 dark, 1 light
};
struct PanelSide {
    std::uint64_t side = 0;  // 0 left, 1 right
};
struct Toggle {
    std::uint64_t node = 0;
};
struct Collapse {
    std::uint64_t node = 0;
};
struct Select {
    std::optional<std::uint64_t> node;
};
struct Isolate {
    std::uint64_t node = 0;
};
struct ShowAll {};
}  // namespace command

using UiCommand =
    std::variant<command::Open, command::Quit, command::Fit, command::ResetView, command::Capture,
                 command::Aspect, command::Projection, command::Background, command::PanelSide,
                 command::Toggle, command::Collapse, command::Select, command::Isolate,
                 command::ShowAll>;

// "Open", "Aspect(2)", "Select(Some(3))", "Select(None)".
std::string debug_text(const UiCommand& command);

// The scalar part of an installed model.
struct ModelSummary {
    std::optional<double> exact_volume;
    std::vector<model::StageTiming> stages;
    model::Duration total_time{};
    const char* format = "";
    model::LoadStats stats;
};

using NodeSet = std::set<std::uint64_t>;

// What the interface reads of the application, rebuilt by the frame loop every frame.
struct UiView {
    std::optional<std::uint64_t> selection;
    std::optional<std::uint64_t> scroll_to;
    std::string model_name;
    const ModelSummary* model = nullptr;
    const std::vector<model::TreeNode>* nodes = nullptr;
    const std::vector<std::vector<std::uint64_t>>* children = nullptr;
    const std::vector<std::uint64_t>* roots = nullptr;
    const std::vector<std::uint64_t>* node_faces = nullptr;
    const std::vector<std::uint64_t>* node_triangles = nullptr;
    const std::vector<std::optional<model::Colour>>* node_colour = nullptr;
    const std::vector<std::uint64_t>* node_solids = nullptr;
    const NodeSet* hidden = nullptr;
    const NodeSet* collapsed = nullptr;
    std::array<const char*, 5> render_mode_labels{};
    std::array<const char*, 2> projection_labels{};
    std::string gpu_label;
    std::string engine;
    std::optional<std::string> path;
    std::optional<std::string> loading_name;
    std::optional<std::string> status;
    double load_seconds = 0.0;
    std::uint64_t file_bytes = 0;
    std::uint64_t render_mode = 0;
    std::uint64_t projection = 0;
    std::uint64_t background = 0;
    std::uint64_t panel_side = 0;
    double frame_ms = 0.0;
    double tolerance = 0.0;
    double edge_angle_deg = 0.0;
    bool moving = false;
    std::array<std::uint32_t, 2> moving_size{};
    std::uint32_t msaa = 4;
    bool from_cache = false;
    bool brep = true;
};

// Window events as the window shell delivers them (GLFW codes), one variant each.
namespace event {
struct Resized {
    int width = 0;
    int height = 0;
};
struct CloseRequested {};
struct FileDropped {
    std::filesystem::path path;
};
struct Key {
    int key = 0;  // GLFW key token: a physical (US-layout) position
    int scancode = 0;
    int action = 0;
    int mods = 0;
};
struct Char {
    unsigned int codepoint = 0;
};
struct CursorMoved {
    double x = 0.0;  // physical pixels
    double y = 0.0;
};
struct Wheel {
    double x = 0.0;  // lines
    double y = 0.0;
};
struct MouseButton {
    int button = 0;
    int action = 0;
    int mods = 0;
};
struct CursorEntered {
    bool entered = false;
};
struct Focused {
    bool focused = false;
};
struct ScaleChanged {
    float x = 1.0f;
    float y = 1.0f;
};
struct RedrawRequested {};
}  // namespace event

using WindowEvent =
    std::variant<event::Resized, event::CloseRequested, event::FileDropped, event::Key, event::Char,
                 event::CursorMoved, event::Wheel, event::MouseButton, event::CursorEntered,
                 event::Focused, event::ScaleChanged, event::RedrawRequested>;

// The event's debug form, for the trace line.
std::string debug_text(const WindowEvent& event);

// Rectangle in points: min x, min y, max x, max y.
struct Rect {
    float min_x = 0.0f;
    float min_y = 0.0f;
    float max_x = 0.0f;
    float max_y = 0.0f;
    static Rect nothing();
    bool empty() const { return !(min_x < max_x) || !(min_y < max_y); }
};

// The 3D area in physical pixels.
struct ViewportPx {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    friend bool operator==(const ViewportPx&, const ViewportPx&) = default;
};

// The rectangle in points converted to pixels at `pixels_per_point`, cut to the surface and
// at least 1 x 1.
ViewportPx viewport_px(const Rect& rect, float pixels_per_point, std::uint32_t width,
                       std::uint32_t height);

struct EventAnswer {
    bool consumed = false;
    bool repaint = false;
};

// The interface's own state: the GUI context with its GLFW input adapter and OpenGL painter.
// Owned by the application, used on the main thread with the window's context current.
class UiState {
public:
    UiState(const UiState&) = delete;
    UiState& operator=(const UiState&) = delete;
    UiState(UiState&& other) noexcept;
    UiState& operator=(UiState&&) = delete;
    ~UiState();

    std::optional<unsigned int> logo_texture;
    bool hide_about_box = false;
    bool settings_open = false;
    bool about_open = false;
    bool pending_output = false;  // the last pass's draw data waits for ui_paint
    Rect viewport_rect = Rect::nothing();
    bool repaint_now = false;

    // Asks for another frame at once; the place is shown by the QUORLIN_TRACE line.
    void request_repaint(const char* file, int line);

private:
    friend UiState ui_new(GLFWwindow* window, bool hide_about_on_startup);
    friend std::vector<UiCommand> ui_run(UiState& state, GLFWwindow* window, const UiView& view);
    friend ViewportPx ui_viewport_px(const UiState& state, std::uint32_t width,
                                     std::uint32_t height);
    friend void ui_paint(UiState& state, std::uint32_t width, std::uint32_t height);
    friend EventAnswer ui_on_window_event(UiState& state, GLFWwindow* window,
                                          const WindowEvent& event);
    UiState() = default;
    ImGuiContext* context_ = nullptr;
    float pixels_per_point_ = 1.0f;
    std::vector<std::pair<const char*, int>> repaint_causes_;
};

// Builds the GUI context, the input adapter and the painter for the window (whose OpenGL
// context must be current).
UiState ui_new(GLFWwindow* window, bool hide_about_on_startup);

// Gives the event to the input adapter: (consumed, repaint). A redraw request is never passed
// on and answers (false, false).
EventAnswer ui_on_window_event(UiState& state, GLFWwindow* window, const WindowEvent& event);

// One interface pass; returns the commands in the order the pass produced them.
std::vector<UiCommand> ui_run(UiState& state, GLFWwindow* window, const UiView& view);

// The 3D area of the last pass in physical pixels.
ViewportPx ui_viewport_px(const UiState& state, std::uint32_t width, std::uint32_t height);

// Draws the last pass over what the window framebuffer holds; nothing when it was painted
// already.
void ui_paint(UiState& state, std::uint32_t width, std::uint32_t height);

}  // namespace quorlin::ui
