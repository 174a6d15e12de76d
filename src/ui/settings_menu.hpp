#pragma once

#include "ui/pass.hpp"

// The content of the popup under "Réglages": background, side of the assembly panel, render
// mode at start-up, default view and quit. Each choice appends a command, also when it is the
// current one; the popup itself (frame, place, closing) belongs to the toolbar.
namespace quorlin::ui {

inline constexpr float SETTINGS_POPUP_WIDTH = 300.0f;

void settings_menu(Pass& pass, float popup_width);

// "Réglages" on the left, "retenus entre deux sessions" at the row's right end.
void settings_menu_title(const UiPalette& palette, float width);

}  // namespace quorlin::ui
