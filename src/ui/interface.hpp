#pragma once

#include <vector>

#include "ui/about.hpp"
#include "ui/pass.hpp"

// One interface pass without the window and the painter: what the frame runs between the
// toolkit's new frame and its render, and what tests and benchmarks drive headless.
namespace quorlin::ui {

struct InterfaceState {
    bool settings_open = false;  // the popup under "Réglages"
    bool about_open = false;
    bool escape_pressed = false;  // seen by the input adapter since the last pass
    AboutState about;
    Repaints repaints;
};

// The palette of the view's background, the panels and the About window; the commands are
// appended in drawing order. Returns the area left for the 3D view.
Rect interface_pass(InterfaceState& state, Theme& theme, const UiView& view,
                    std::vector<UiCommand>& commands);

}  // namespace quorlin::ui
