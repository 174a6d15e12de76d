#include "ui/interface.hpp"

#include <imgui.h>

#include "ui/layout.hpp"

namespace quorlin::ui {

Rect interface_pass(InterfaceState& state, Theme& theme, const UiView& view,
                    std::vector<UiCommand>& commands) {
    const UiPalette& palette = palette_for(view.background);
    // Every pass, so a background change shows from the pass after its command ran.
    apply_palette(ImGui::GetCurrentContext(), theme, palette);
    Pass pass{palette, view, commands, state.repaints};
    PanelFlags flags{state.settings_open, state.about_open, state.escape_pressed};
    const Rect central = layout_panels(pass, flags);
    about_window(state.about, palette, state.repaints, state.about_open);
    state.escape_pressed = false;
    if (ImGui::IsAnyItemActive()) QUORLIN_REQUEST_REPAINT(state.repaints);
    // The commands change what the next pass shows.
    if (!commands.empty()) QUORLIN_REQUEST_REPAINT(state.repaints);
    return central;
}

}  // namespace quorlin::ui
