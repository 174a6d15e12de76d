#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "gpu/objects.hpp"
#include "model/model.hpp"
#include "ui/buttons.hpp"
#include "ui/interface.hpp"
#include "ui/pass.hpp"
#include "ui/theme.hpp"
#include "ui/view.hpp"

struct GLFWwindow;
struct ImGuiContext;

// The interface's boundary with the viewer: it reads a UiView every frame and hands back
// UiCommands; it owns nothing of the application.
namespace quorlin::ui {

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

// The interface's own state: the GUI context with its GLFW input adapter and OpenGL painter,
// the fonts, the open windows and the 3D area of the last pass. Owned by the application, used
// on the main thread with the window's context current.
class UiState {
public:
    UiState(const UiState&) = delete;
    UiState& operator=(const UiState&) = delete;
    UiState(UiState&& other) noexcept;
    UiState& operator=(UiState&&) = delete;
    ~UiState();

    // The toolbar's and the About window's flags, the About window's logo and check box.
    InterfaceState interface;
    bool pending_output = false;  // the last pass's draw data waits for ui_paint
    Rect viewport_rect = Rect::nothing();
    bool repaint_now = false;

private:
    friend UiState ui_new(GLFWwindow* window, bool hide_about_on_startup,
                          std::function<void(bool)> store_hide_about);
    friend std::vector<UiCommand> ui_run(UiState& state, GLFWwindow* window, const UiView& view,
                                         bool trace_repaints);
    friend ViewportPx ui_viewport_px(const UiState& state, std::uint32_t width,
                                     std::uint32_t height);
    friend void ui_paint(UiState& state, std::uint32_t width, std::uint32_t height);
    friend EventAnswer ui_on_window_event(UiState& state, GLFWwindow* window,
                                          const WindowEvent& event);
    UiState() = default;
    bool over_interface(float x, float y) const;
    ImGuiContext* context_ = nullptr;
    std::unique_ptr<Theme> theme_;
    float pixels_per_point_ = 1.0f;
    std::vector<Rect> window_rects_;  // the interface's windows in the last pass, in points
    std::vector<std::uint32_t> window_layout_;  // sizes of the last pass, to see them settle
    // Mouse button changes on their way to the toolkit.
    ButtonQueue buttons_;
    bool escape_held_ = false;            // the Escape press that closed the popup is still down
    std::shared_ptr<gpu::Texture> logo_;  // the About window's picture, once uploaded
};

// Builds the GUI context, the input adapter and the painter for the window (whose OpenGL
// context must be current).
// `store_hide_about` rewrites the settings file when the About window's check box changes.
UiState ui_new(GLFWwindow* window, bool hide_about_on_startup,
               std::function<void(bool)> store_hide_about);

// Gives the event to the input adapter: (consumed, repaint). A redraw request is never passed
// on and answers (false, false).
EventAnswer ui_on_window_event(UiState& state, GLFWwindow* window, const WindowEvent& event);

// One interface pass; returns the commands in the order the pass produced them.
// `trace_repaints` (QUORLIN_TRACE) logs where each repaint request of the pass came from.
std::vector<UiCommand> ui_run(UiState& state, GLFWwindow* window, const UiView& view,
                              bool trace_repaints);

// The 3D area of the last pass in physical pixels.
ViewportPx ui_viewport_px(const UiState& state, std::uint32_t width, std::uint32_t height);

// Draws the last pass over what the window framebuffer holds; nothing when it was painted
// already.
void ui_paint(UiState& state, std::uint32_t width, std::uint32_t height);

}  // namespace quorlin::ui
