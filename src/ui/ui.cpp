/*
 * Joins the toolkit to the GLFW window and OpenGL: window events become toolkit input, and each
 * pass becomes commands and a picture drawn over the 3D view. ui_new builds the toolkit context
 * that the later calls make current. Between passes ui_on_window_event forwards input and answers
 * whether the interface keeps the event, testing the pointer against the window rectangles ui_run
 * recorded last. ui_run must come before ui_paint, which draws each pass at most once. Positions
 * exist in window coordinates, framebuffer pixels and points; pixels_per_point_ converts between
 * the last two.
 */
#include "ui/ui.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "gpu/objects.hpp"
#include "gpu/target.hpp"
#include "model/overloaded.hpp"
#include "platform/log.hpp"
#include "platform/url.hpp"

namespace quorlin::ui {

using model::Overloaded;

namespace {

// Halves away from zero, negatives and NaN to 0, saturating at the top.
std::uint32_t nearest_non_negative(double value) {
    // The comparison is negated so that NaN, which compares false with everything, returns 0 too;
    // `value <= 0.0` would let it through to the cast.
    if (!(value > 0.0)) return 0;
    const double rounded = std::round(value);
    // Checked before the cast, because converting a double outside the 32-bit range is undefined.
    // 2.5 gives 3, and 5e9 gives 4294967295.
    if (rounded >= double(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

// The horizontal scale serves both axes. Zero, negative, NaN and infinite values become 1, since
// callers divide by the result.
float content_scale(GLFWwindow* window) {
    float x = 1.0f, y = 1.0f;
    glfwGetWindowContentScale(window, &x, &y);
    return x > 0.0f && std::isfinite(x) ? x : 1.0f;
}

// ImGui works in points: the display is the framebuffer over the content scale, and the
// backend's cursor (in window coordinates) is brought to points as well.
void apply_points_scale(GLFWwindow* window, float scale) {
    // Runs after the GLFW backend's NewFrame, which writes a display size in window units that
    // this replaces, and before ImGui::NewFrame, which reads it. A 3000x2000 framebuffer at scale
    // 2 becomes 1500x1000 points.
    ImGuiIO& io = ImGui::GetIO();
    int fb_width = 0, fb_height = 0, win_width = 0, win_height = 0;
    glfwGetFramebufferSize(window, &fb_width, &fb_height);
    glfwGetWindowSize(window, &win_width, &win_height);
    io.DisplaySize = ImVec2(float(fb_width) / scale, float(fb_height) / scale);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    // A minimised window can report a size of zero, which must not become a divisor. An invalid
    // position is the toolkit's mark for "no pointer" and has to stay unscaled.
    if (win_width > 0 && win_height > 0 && ImGui::IsMousePosValid(&io.MousePos)) {
        io.MousePos.x *= float(fb_width) / float(win_width) / scale;
        io.MousePos.y *= float(fb_height) / float(win_height) / scale;
    }
}

constexpr const char* LOG_TARGET = "quorlin::ui";

// Window coordinates and framebuffer pixels differ on some platforms: with a window 800 wide over
// a framebuffer 1600 wide, x = 100 becomes 200. When the window has no size, the raw position is
// returned.
std::pair<double, double> cursor_in_pixels(GLFWwindow* window) {
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    int fb_width = 0, fb_height = 0, win_width = 0, win_height = 0;
    glfwGetFramebufferSize(window, &fb_width, &fb_height);
    glfwGetWindowSize(window, &win_width, &win_height);
    if (win_width > 0 && win_height > 0) {
        x *= double(fb_width) / win_width;
        y *= double(fb_height) / win_height;
    }
    return {x, y};
}

// The interface's top-level windows shown in the last pass; child windows lie inside them.
std::vector<Rect> interface_windows() {
    // The toolkit's list also keeps windows from earlier passes, so Active picks those of the
    // current one; call this after the pass is built. The rectangles are in points, as
    // over_interface expects.
    std::vector<Rect> rects;
    for (const ImGuiWindow* window : GImGui->Windows) {
        // Tooltips take no input: the pointer over one is over what lies under it.
        if (!window->Active || window->Hidden ||
            (window->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip)))
            continue;
        rects.push_back({window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x,
                         window->Pos.y + window->Size.y});
    }
    return rects;
}

// Every shown window's size, content size and scroll bar: the toolkit sizes windows and shows
// scroll bars from the previous pass's content, so a change asks for one more pass.
std::vector<std::uint32_t> window_layout() {
    std::vector<std::uint32_t> layout;
    for (const ImGuiWindow* window : GImGui->Windows) {
        if (!window->Active) continue;
        // The content laid out in this pass, which the next one sizes the window from: a
        // tooltip whose text changed keeps its old size for one pass.
        const ImVec2 laid_out(window->DC.CursorMaxPos.x - window->DC.CursorStartPos.x,
                              window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y);
        // Eight values per window, starting with its ID, so a window that appears, leaves or
        // changes place also alters the list. Floats are compared by their bits: the test is
        // exact, and a NaN equals itself instead of asking for passes without end. The last value
        // packs two flags: a scroll bar on a hidden window gives 3.
        layout.insert(
            layout.end(),
            {window->ID, std::bit_cast<std::uint32_t>(window->Size.x),
             std::bit_cast<std::uint32_t>(window->Size.y),
             std::bit_cast<std::uint32_t>(window->ContentSize.x),
             std::bit_cast<std::uint32_t>(window->ContentSize.y),
             std::bit_cast<std::uint32_t>(laid_out.x), std::bit_cast<std::uint32_t>(laid_out.y),
             std::uint32_t(window->ScrollbarY) | std::uint32_t(window->Hidden) << 1});
    }
    return layout;
}

}  // namespace

// There is no catch-all here, so a new kind of event does not compile until it has a text.
std::string debug_text(const WindowEvent& event) {
    return std::visit(
        Overloaded{
            [](const event::Resized& e) {
                return fmt::format("Resized({}x{})", e.width, e.height);
            },
            [](const event::CloseRequested&) { return std::string("CloseRequested"); },
            [](const event::FileDropped& e) {
                // The debug format quotes the path and escapes control characters, which keeps the
                // text on one line.
                return fmt::format("DroppedFile({:?})", e.path.string());
            },
            [](const event::Key& e) {
                return fmt::format(
                    "KeyboardInput {{ key: {}, scancode: {}, action: {}, mods: {} }}", e.key,
                    e.scancode, e.action, e.mods);
            },
            [](const event::Char& e) {
                return fmt::format("ReceivedCharacter(U+{:04X})", e.codepoint);
            },
            [](const event::CursorMoved& e) {
                return fmt::format("CursorMoved {{ x: {}, y: {} }}", e.x, e.y);
            },
            [](const event::Wheel& e) {
                return fmt::format("MouseWheel {{ lines: ({}, {}) }}", e.x, e.y);
            },
            [](const event::MouseButton& e) {
                return fmt::format("MouseInput {{ button: {}, action: {}, mods: {} }}", e.button,
                                   e.action, e.mods);
            },
            [](const event::CursorEntered& e) {
                return std::string(e.entered ? "CursorEntered" : "CursorLeft");
            },
            [](const event::Focused& e) { return fmt::format("Focused({})", e.focused); },
            [](const event::ScaleChanged& e) {
                return fmt::format("ScaleFactorChanged({}, {})", e.x, e.y);
            },
            [](const event::RedrawRequested&) { return std::string("RedrawRequested"); },
        },
        event);
}

ViewportPx viewport_px(const Rect& rect, float pixels_per_point, std::uint32_t width,
                       std::uint32_t height) {
    // Without a rectangle the 3D view takes the whole framebuffer, at least 1x1 even when that is
    // empty.
    if (rect.empty()) return {0, 0, std::max(width, 1u), std::max(height, 1u)};
    // Products in 32-bit reals, like the rectangle itself: a double product can fall just
    // below a half that the float product reaches.
    const float p = pixels_per_point;
    // Edges are rounded, not the size, so areas sharing an edge meet on the same pixel. At 1.5
    // pixels per point and a width of 1000, a rectangle from 201 to 801 starts at 301.5, rounded
    // to 302, and ends at 1202, cut to 1000: 698 pixels wide.
    const auto right = std::min(width, nearest_non_negative(p * rect.max_x));
    const auto bottom = std::min(height, nearest_non_negative(p * rect.max_y));
    const auto x0 = nearest_non_negative(p * rect.min_x);
    const auto y0 = nearest_non_negative(p * rect.min_y);
    ViewportPx result;
    // The comparison comes first because an unsigned subtraction would wrap. A rectangle wholly
    // past the right edge, with x0 = 1200 and right = 1000, yields width 1 at x = 999, so the
    // result stays inside any framebuffer that is not empty.
    result.width = std::max(right > x0 ? right - x0 : 0u, 1u);
    result.height = std::max(bottom > y0 ? bottom - y0 : 0u, 1u);
    result.x = std::min(x0, width > 0 ? width - 1 : 0u);
    result.y = std::min(y0, height > 0 ? height - 1 : 0u);
    return result;
}

// Taking the context leaves null behind, which tells the other object's destructor to do nothing.
// The theme is held by pointer, so its address, which install_fonts gave to the context, survives
// the move.
UiState::UiState(UiState&& other) noexcept
    : interface(std::move(other.interface)),
      pending_output(other.pending_output),
      viewport_rect(other.viewport_rect),
      repaint_now(other.repaint_now),
      context_(std::exchange(other.context_, nullptr)),
      theme_(std::move(other.theme_)),
      pixels_per_point_(other.pixels_per_point_),
      window_rects_(std::move(other.window_rects_)),
      window_layout_(std::move(other.window_layout_)),
      buttons_(std::move(other.buttons_)),
      escape_held_(other.escape_held_),
      logo_(std::move(other.logo_)) {}

// The backends keep their data in the context, so they shut down before it is destroyed, and the
// OpenGL one needs the window's GL context current. Members are destroyed after this body, so the
// font bytes in theme_ outlive the atlas reading them.
UiState::~UiState() {
    if (context_ == nullptr) return;
    ImGui::SetCurrentContext(context_);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(context_);
}

// Takes points, and knows only the windows of the last pass; before the first pass it answers
// false.
bool UiState::over_interface(float x, float y) const {
    for (const auto& rect : window_rects_)
        if (rect.contains(x, y)) return true;
    return false;
}

// The window's OpenGL context must be current, as the painter backend is set up here.
UiState ui_new(GLFWwindow* window, bool hide_about_on_startup,
               std::function<void(bool)> store_hide_about) {
    IMGUI_CHECKVERSION();
    UiState state;
    state.context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(state.context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no imgui.ini in the working folder
    io.LogFilename = nullptr;

    const float scale = content_scale(window);
    state.pixels_per_point_ = scale;
    state.theme_ = std::make_unique<Theme>();
    install_fonts(state.context_, *state.theme_, scale);
    apply_spacing(state.context_);

    // False keeps the backend from installing its own GLFW callbacks; ui_on_window_event passes
    // the events on by hand.
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    state.interface.about.hide_about_box = hide_about_on_startup;
    // The logo's texture lives as long as the state; the painter samples it by name.
    state.logo_ = std::make_shared<gpu::Texture>();
    // The callback holds its own shared pointer rather than a reference to `state`, which may move
    // when it is returned. A failed upload answers nullopt.
    state.interface.about.upload_texture =
        [logo = state.logo_](const Picture& picture) -> std::optional<std::uintptr_t> {
        *logo = gpu::upload_rgba_texture(std::uint32_t(picture.width),
                                         std::uint32_t(picture.height), picture.rgba.data());
        if (!*logo) return std::nullopt;
        return logo->get();
    };
    state.interface.about.store_hide_about = std::move(store_hide_about);
    state.interface.about_open = !hide_about_on_startup;
    return state;
}

EventAnswer ui_on_window_event(UiState& state, GLFWwindow* window, const WindowEvent& event) {
    ImGui::SetCurrentContext(state.context_);
    const ImGuiIO& io = ImGui::GetIO();
    // While an item is held, such as a slider being dragged, the pointer belongs to the interface
    // even outside its windows.
    const bool item_active = ImGui::IsAnyItemActive();
    // Mouse answers come from where the pointer is now, not from where the last pass saw it:
    // a move and a click can arrive between two passes.
    const auto over_interface_at = [&](double x, double y) {
        return item_active || state.over_interface(float(x / state.pixels_per_point_),
                                                   float(y / state.pixels_per_point_));
    };
    const auto pointer_over_interface = [&] {
        const auto [x, y] = cursor_in_pixels(window);
        return over_interface_at(x, y);
    };
    return std::visit(
        Overloaded{
            [](const event::RedrawRequested&) {
                return EventAnswer{false, false};
            },
            [&](const event::Key& e) {
                ImGui_ImplGlfw_KeyCallback(window, e.key, e.scancode, e.action, e.mods);
                // Escape closes the settings popup instead of reaching the viewer; its key
                // repeats while it is held stay with the interface too.
                if (e.key == GLFW_KEY_ESCAPE) {
                    // escape_pressed is left for the next pass to act on. escape_held_ is needed
                    // because the popup may be closed by the time the first repeat arrives, when
                    // settings_open no longer tells whose key it is.
                    if (e.action == GLFW_PRESS && state.interface.settings_open) {
                        state.interface.escape_pressed = true;
                        state.escape_held_ = true;
                        return EventAnswer{true, true};
                    }
                    if (e.action == GLFW_REPEAT && state.escape_held_)
                        return EventAnswer{true, false};
                    if (e.action == GLFW_RELEASE) state.escape_held_ = false;
                }
                // ImGui::NewFrame works this flag out, so it reflects the last pass, not the key
                // just forwarded.
                return EventAnswer{io.WantCaptureKeyboard, true};
            },
            [&](const event::Char& e) {
                ImGui_ImplGlfw_CharCallback(window, e.codepoint);
                return EventAnswer{io.WantCaptureKeyboard, true};
            },
            [&](const event::MouseButton& e) {
                if (e.action == GLFW_PRESS || e.action == GLFW_RELEASE) {
                    const auto [x, y] = cursor_in_pixels(window);
                    const float p = state.pixels_per_point_;
                    // Stamped with its own time and position in points, because the pointer may
                    // have moved on before the next pass.
                    state.buttons_.push(e.button, e.action == GLFW_PRESS, glfwGetTime(),
                                        ImVec2(float(x) / p, float(y) / p));
                }
                return EventAnswer{pointer_over_interface(), true};
            },
            [&](const event::Wheel& e) {
                ImGui_ImplGlfw_ScrollCallback(window, e.x, e.y);
                return EventAnswer{pointer_over_interface(), true};
            },
            // The adapter reads the cursor position itself at the start of each pass.
            [&](const event::CursorMoved& e) {
                return EventAnswer{over_interface_at(e.x, e.y), true};
            },
            [&](const event::CursorEntered& e) {
                ImGui_ImplGlfw_CursorEnterCallback(window, e.entered ? 1 : 0);
                return EventAnswer{false, true};
            },
            [&](const event::Focused& e) {
                ImGui_ImplGlfw_WindowFocusCallback(window, e.focused ? 1 : 0);
                // Releases made elsewhere never arrive.
                if (!e.focused) state.buttons_.forget_held();
                return EventAnswer{false, true};
            },
            [](const event::Resized&) {
                return EventAnswer{false, true};
            },
            [](const event::ScaleChanged&) {
                return EventAnswer{false, true};
            },
            [](const auto&) {
                // Takes the kinds without a case above, CloseRequested and FileDropped. A new kind
                // of event lands here silently.
                return EventAnswer{false, false};
            },
        },
        event);
}

std::vector<UiCommand> ui_run(UiState& state, GLFWwindow* window, const UiView& view,
                              bool trace_repaints) {
    ImGui::SetCurrentContext(state.context_);
    state.interface.repaints.clear();
    const float scale = content_scale(window);
    state.pixels_per_point_ = scale;

    ImGui_ImplOpenGL3_NewFrame();
    // Between the painter's set-up and the pass: the atlas may change only outside a pass.
    const std::array<std::string_view, 4> texts{
        view.model_name, view.path ? std::string_view(*view.path) : std::string_view(),
        view.loading_name ? std::string_view(*view.loading_name) : std::string_view(),
        view.status ? std::string_view(*view.status) : std::string_view()};
    // A rebuilt atlas moves its glyphs, so the old texture must be replaced before anything is
    // drawn with the new coordinates. Absent texts are passed as empty views.
    if (update_fonts(state.context_, *state.theme_, view.name_characters, texts)) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplGlfw_NewFrame();
    apply_points_scale(window, scale);
    // Input has to be in place before NewFrame reads it. Clicks are counted after, because
    // NewFrame computes click counts itself and would overwrite earlier ones.
    state.buttons_.feed(ImGui::GetIO());
    ImGui::NewFrame();
    state.buttons_.count_clicks(ImGui::GetIO());

    std::vector<UiCommand> commands;
    state.viewport_rect = interface_pass(state.interface, *state.theme_, view, commands);
    // Button events still waiting need another pass, even if no further window event arrives to
    // cause one.
    if (!state.buttons_.empty()) QUORLIN_REQUEST_REPAINT(state.interface.repaints);
    ImGui::Render();
    state.window_rects_ = interface_windows();
    auto layout = window_layout();
    // The first pass differs from the empty list and so asks for a second; the requests stop once
    // two passes in a row give the same layout.
    if (layout != state.window_layout_) {
        state.window_layout_ = std::move(layout);
        QUORLIN_REQUEST_REPAINT(state.interface.repaints);
    }

    // Read only after the two requests above, so that they count as well.
    state.repaint_now = state.interface.repaints.any();
    if (state.repaint_now && trace_repaints) {
        for (const auto& [file, line] : state.interface.repaints.causes())
            log::info(LOG_TARGET, "repaint asked by {}:{}", file, line);
    }
    // The platform's part of the pass: a link clicked in the About window.
    if (auto link = std::exchange(state.interface.about.link_to_open, std::nullopt))
        platform::open_url(*link);

    state.pending_output = true;
    return commands;
}

// Uses the rectangle and scale of the last ui_run, so call it after the pass whose picture is
// being drawn.
ViewportPx ui_viewport_px(const UiState& state, std::uint32_t width, std::uint32_t height) {
    return viewport_px(state.viewport_rect, state.pixels_per_point_, width, height);
}

void ui_paint(UiState& state, std::uint32_t width, std::uint32_t height) {
    if (!state.pending_output) return;
    state.pending_output = false;
    ImGui::SetCurrentContext(state.context_);
    // Null until the context has rendered a pass; the data stays valid only until the next
    // NewFrame, so painting must come before another ui_run.
    ImDrawData* draw_data = ImGui::GetDrawData();
    if (draw_data == nullptr) return;
    // Drawn over the 3D picture already in the window framebuffer: load, never clear.
    gpu::bind_window_framebuffer(width, height);
    ImGui_ImplOpenGL3_RenderDrawData(draw_data);
}

}  // namespace quorlin::ui
