#include "ui/ui.hpp"

#include <epoxy/gl.h>
// GLFW after epoxy, so it does not pull in a GL header of its own.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/env.hpp"
#include "platform/log.hpp"

namespace quorlin::ui {

namespace {

template <class... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// Halves away from zero, negatives and NaN to 0, saturating at the top.
std::uint32_t nearest_non_negative(double value) {
    if (!(value > 0.0)) return 0;
    const double rounded = std::round(value);
    if (rounded >= double(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

float content_scale(GLFWwindow* window) {
    float x = 1.0f, y = 1.0f;
    glfwGetWindowContentScale(window, &x, &y);
    return x > 0.0f && std::isfinite(x) ? x : 1.0f;
}

// ImGui works in points: the display is the framebuffer over the content scale, and the
// backend's cursor (in window coordinates) is brought to points as well.
void apply_points_scale(GLFWwindow* window, float scale) {
    ImGuiIO& io = ImGui::GetIO();
    int fb_width = 0, fb_height = 0, win_width = 0, win_height = 0;
    glfwGetFramebufferSize(window, &fb_width, &fb_height);
    glfwGetWindowSize(window, &win_width, &win_height);
    io.DisplaySize = ImVec2(float(fb_width) / scale, float(fb_height) / scale);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    if (win_width > 0 && win_height > 0 && ImGui::IsMousePosValid(&io.MousePos)) {
        io.MousePos.x *= float(fb_width) / float(win_width) / scale;
        io.MousePos.y *= float(fb_height) / float(win_height) / scale;
    }
}

}  // namespace

std::string debug_text(const UiCommand& command) {
    return std::visit(
        Overloaded{
            [](const command::Open&) { return std::string("Open"); },
            [](const command::Quit&) { return std::string("Quit"); },
            [](const command::Fit&) { return std::string("Fit"); },
            [](const command::ResetView&) { return std::string("ResetView"); },
            [](const command::Capture&) { return std::string("Capture"); },
            [](const command::Aspect& c) { return fmt::format("Aspect({})", c.mode); },
            [](const command::Projection& c) { return fmt::format("Projection({})", c.kind); },
            [](const command::Background& c) { return fmt::format("Background({})", c.value); },
            [](const command::PanelSide& c) { return fmt::format("PanelSide({})", c.side); },
            [](const command::Toggle& c) { return fmt::format("Toggle({})", c.node); },
            [](const command::Collapse& c) { return fmt::format("Collapse({})", c.node); },
            [](const command::Select& c) {
                return c.node ? fmt::format("Select(Some({}))", *c.node)
                              : std::string("Select(None)");
            },
            [](const command::Isolate& c) { return fmt::format("Isolate({})", c.node); },
            [](const command::ShowAll&) { return std::string("ShowAll"); },
        },
        command);
}

std::string debug_text(const WindowEvent& event) {
    return std::visit(
        Overloaded{
            [](const event::Resized& e) {
                return fmt::format("Resized({}x{})", e.width, e.height);
            },
            [](const event::CloseRequested&) { return std::string("CloseRequested"); },
            [](const event::FileDropped& e) {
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

Rect Rect::nothing() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {inf, inf, -inf, -inf};
}

ViewportPx viewport_px(const Rect& rect, float pixels_per_point, std::uint32_t width,
                       std::uint32_t height) {
    if (rect.empty()) return {0, 0, std::max(width, 1u), std::max(height, 1u)};
    // Products in 32-bit reals, like the rectangle itself: a double product can fall just
    // below a half that the float product reaches.
    const float p = pixels_per_point;
    const auto right = std::min(width, nearest_non_negative(p * rect.max_x));
    const auto bottom = std::min(height, nearest_non_negative(p * rect.max_y));
    const auto x0 = nearest_non_negative(p * rect.min_x);
    const auto y0 = nearest_non_negative(p * rect.min_y);
    ViewportPx result;
    result.width = std::max(right > x0 ? right - x0 : 0u, 1u);
    result.height = std::max(bottom > y0 ? bottom - y0 : 0u, 1u);
    result.x = std::min(x0, width > 0 ? width - 1 : 0u);
    result.y = std::min(y0, height > 0 ? height - 1 : 0u);
    return result;
}

UiState::UiState(UiState&& other) noexcept
    : logo_texture(other.logo_texture),
      hide_about_box(other.hide_about_box),
      settings_open(other.settings_open),
      about_open(other.about_open),
      pending_output(other.pending_output),
      viewport_rect(other.viewport_rect),
      repaint_now(other.repaint_now),
      context_(std::exchange(other.context_, nullptr)),
      pixels_per_point_(other.pixels_per_point_),
      repaint_causes_(std::move(other.repaint_causes_)) {}

UiState::~UiState() {
    if (context_ == nullptr) return;
    ImGui::SetCurrentContext(context_);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(context_);
}

void UiState::request_repaint(const char* file, int line) {
    repaint_causes_.emplace_back(file, line);
}

UiState ui_new(GLFWwindow* window, bool hide_about_on_startup) {
    IMGUI_CHECKVERSION();
    UiState state;
    state.context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(state.context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no imgui.ini in the working folder
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();

    // Fonts are baked at the content scale and drawn at 1/scale, so text stays sharp.
    const float scale = content_scale(window);
    ImFontConfig font;
    font.SizePixels = 13.0f * scale;
    io.Fonts->AddFontDefault(&font);
    io.FontGlobalScale = 1.0f / scale;
    state.pixels_per_point_ = scale;

    ImGui_ImplGlfw_InitForOpenGL(window, false);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    state.hide_about_box = hide_about_on_startup;
    state.about_open = !hide_about_on_startup;
    return state;
}

EventAnswer ui_on_window_event(UiState& state, GLFWwindow* window, const WindowEvent& event) {
    ImGui::SetCurrentContext(state.context_);
    const ImGuiIO& io = ImGui::GetIO();
    return std::visit(
        Overloaded{
            [](const event::RedrawRequested&) {
                return EventAnswer{false, false};
            },
            [&](const event::Key& e) {
                ImGui_ImplGlfw_KeyCallback(window, e.key, e.scancode, e.action, e.mods);
                return EventAnswer{io.WantCaptureKeyboard, true};
            },
            [&](const event::Char& e) {
                ImGui_ImplGlfw_CharCallback(window, e.codepoint);
                return EventAnswer{io.WantCaptureKeyboard, true};
            },
            [&](const event::MouseButton& e) {
                ImGui_ImplGlfw_MouseButtonCallback(window, e.button, e.action, e.mods);
                return EventAnswer{io.WantCaptureMouse, true};
            },
            [&](const event::Wheel& e) {
                ImGui_ImplGlfw_ScrollCallback(window, e.x, e.y);
                return EventAnswer{io.WantCaptureMouse, true};
            },
            // The adapter reads the cursor position itself at the start of each pass.
            [&](const event::CursorMoved&) {
                return EventAnswer{io.WantCaptureMouse, true};
            },
            [&](const event::CursorEntered& e) {
                ImGui_ImplGlfw_CursorEnterCallback(window, e.entered ? 1 : 0);
                return EventAnswer{false, true};
            },
            [&](const event::Focused& e) {
                ImGui_ImplGlfw_WindowFocusCallback(window, e.focused ? 1 : 0);
                return EventAnswer{false, true};
            },
            [](const event::Resized&) {
                return EventAnswer{false, true};
            },
            [](const event::ScaleChanged&) {
                return EventAnswer{false, true};
            },
            [](const auto&) {
                return EventAnswer{false, false};
            },
        },
        event);
}

std::vector<UiCommand> ui_run(UiState& state, GLFWwindow* window, const UiView& view) {
    ImGui::SetCurrentContext(state.context_);
    state.repaint_causes_.clear();
    const float scale = content_scale(window);
    state.pixels_per_point_ = scale;

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    apply_points_scale(window, scale);
    ImGui::NewFrame();

    std::vector<UiCommand> commands;
    // No panel is laid out yet: the whole window is the 3D area.
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    state.viewport_rect = {0.0f, 0.0f, display.x, display.y};
    if (ImGui::IsAnyItemActive()) state.request_repaint(__FILE__, __LINE__);

    state.repaint_now = !state.repaint_causes_.empty();
    if (state.repaint_now && platform::env_text("QUORLIN_TRACE")) {
        for (const auto& [file, line] : state.repaint_causes_)
            log::info("quorlin::ui", "repaint asked by {}:{}", file, line);
    }

    ImGui::Render();
    state.pending_output = true;
    return commands;
}

ViewportPx ui_viewport_px(const UiState& state, std::uint32_t width, std::uint32_t height) {
    return viewport_px(state.viewport_rect, state.pixels_per_point_, width, height);
}

void ui_paint(UiState& state, std::uint32_t width, std::uint32_t height) {
    if (!state.pending_output) return;
    state.pending_output = false;
    ImGui::SetCurrentContext(state.context_);
    ImDrawData* draw_data = ImGui::GetDrawData();
    if (draw_data == nullptr) return;
    // Drawn over the 3D picture already in the window framebuffer: load, never clear.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    ImGui_ImplOpenGL3_RenderDrawData(draw_data);
}

}  // namespace quorlin::ui
