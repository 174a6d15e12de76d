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
    const bool settings_were_open = state.settings_open;
    const bool about_was_open = state.about_open;
    PanelFlags flags{state.settings_open, state.about_open, state.escape_pressed};
    const Rect central = layout_panels(pass, flags);
    about_window(state.about, palette, state.repaints, state.about_open);
    state.escape_pressed = false;
    // A panel closed by this pass (Escape, a click elsewhere, its close button) was still drawn
    // in it; without another pass it would stay on screen until the next event.
    if ((settings_were_open && !state.settings_open) || (about_was_open && !state.about_open))
        QUORLIN_REQUEST_REPAINT(state.repaints);
    if (ImGui::IsAnyItemActive()) QUORLIN_REQUEST_REPAINT(state.repaints);
    // The commands change what the next pass shows.
    if (!commands.empty()) QUORLIN_REQUEST_REPAINT(state.repaints);
    return central;
}

}  // namespace quorlin::ui
