#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/buttons.hpp"
#include "ui/interface.hpp"
#include "ui/theme.hpp"
#include "ui/view.hpp"

// The interface without a window or a painter: a toolkit context with the real fonts, driven by
// setting the pointer and the buttons between passes.
namespace quorlin::ui::test {

class HeadlessUi {
public:
    explicit HeadlessUi(ImVec2 display = ImVec2(1280, 800)) {
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = display;
        io.DeltaTime = 1.0f / 60.0f;
        install_fonts(context_, theme_, 1.0f);
        apply_spacing(context_);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~HeadlessUi() { ImGui::DestroyContext(context_); }
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    // One pass; its commands. With `buttons`, the buttons come from them as in the viewer's
    // frame, not from button_down and button_up.
    std::vector<UiCommand> pass(const UiView& view, ButtonQueue* buttons = nullptr) {
        ImGui::SetCurrentContext(context_);
        state.repaints.clear();
        if (buttons) buttons->feed(ImGui::GetIO());
        ImGui::NewFrame();
        if (buttons) buttons->count_clicks(ImGui::GetIO());
        std::vector<UiCommand> commands;
        central = interface_pass(state, theme_, view, commands);
        ImGui::Render();
        return commands;
    }

    // Two passes, so that sizes and scroll bars settle.
    std::vector<UiCommand> settle(const UiView& view) {
        auto commands = pass(view);
        auto more = pass(view);
        commands.insert(commands.end(), more.begin(), more.end());
        return commands;
    }

    // One pass `seconds` after the last, so the next press is no double click.
    void idle(const UiView& view, float seconds = 1.0f) {
        ImGui::SetCurrentContext(context_);
        ImGui::GetIO().DeltaTime = seconds;
        pass(view);
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    }

    void move_to(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }
    void button_down(int button = 0) { ImGui::GetIO().MouseDown[button] = true; }
    void button_up(int button = 0) { ImGui::GetIO().MouseDown[button] = false; }

    // Moves there, presses and releases, one pass each: the commands of the three passes.
    std::vector<UiCommand> click(const UiView& view, float x, float y, int button = 0) {
        move_to(x, y);
        auto commands = pass(view);
        button_down(button);
        auto more = pass(view);
        commands.insert(commands.end(), more.begin(), more.end());
        button_up(button);
        more = pass(view);
        commands.insert(commands.end(), more.begin(), more.end());
        return commands;
    }

    // The fonts built again for a model's characters and the texts shown with them, between
    // passes as the frame does it; true when the atlas was rebuilt.
    bool update_fonts(std::span<const char32_t> name_characters,
                      std::span<const std::string_view> texts = {}) {
        ImGui::SetCurrentContext(context_);
        const bool rebuilt = ui::update_fonts(context_, theme_, name_characters, texts);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        return rebuilt;
    }
    const Theme& theme() const { return theme_; }

    // A shown window by its name.
    const ImGuiWindow* window(const char* name) const {
        const ImGuiWindow* found = ImGui::FindWindowByName(name);
        return found && found->Active ? found : nullptr;
    }

    InterfaceState state;
    Rect central;

private:
    ImGuiContext* context_ = nullptr;
    Theme theme_;
};

}  // namespace quorlin::ui::test
