#pragma once

#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "ui/pass.hpp"
#include "ui/widgets.hpp"

// The four fixed panels around the 3D view, the two bars' contents, the toolbar with its
// settings popup and the selectors floating over the view.
namespace quorlin::ui {

inline constexpr float TOP_BAR_HEIGHT = 52.0f;
inline constexpr float STATUS_BAR_HEIGHT = 28.0f;
inline constexpr float ASSEMBLY_PANEL_WIDTH = 300.0f;
inline constexpr float DETAILS_PANEL_WIDTH = 320.0f;
inline constexpr const char* VERSION = QUORLIN_VERSION;  // "0.16.0", from the build

// The flags the toolbar toggles, and whether Escape was pressed since the last pass.
struct PanelFlags {
    bool& settings_open;
    bool& about_open;
    bool escape_pressed = false;
};

// Draws the panels and returns the area left for the 3D view, in points.
Rect layout_panels(Pass& pass, PanelFlags& flags);

// The assembly panel's side: left for PanelSide::Left, right for any other value.
bool assembly_on_left(PanelSide side);

// The area the four panels leave on a display of that size (empty when they overlap).
Rect central_rect(ImVec2 display, PanelSide side);

// The settings popup's top-left corner under the "Réglages" button's rectangle.
ImVec2 settings_popup_position(ImVec2 button_min, ImVec2 button_max);

struct PillLook {
    std::string text;
    Rgba text_colour;
    Rgba fill;
    bool dot = false;
};

// The file state of the top bar: a title ("bold" 13) or the plain label "Aucun fichier", with
// the pill that follows it.
struct FileState {
    std::string title;
    Rgba title_colour;
    bool plain_label = false;
    std::optional<PillLook> pill;
};
FileState file_state(const UiView& view, const UiPalette& palette);

// What of the file state the top bar shows in `room` points: the whole title with its pill when
// both fit, else the whole title alone, else the title cut with "…"; an empty title when not even
// "…" fits.
struct FileStateFit {
    std::string title;
    bool pill = false;
};
FileStateFit fit_file_state(const FileState& state, float room);

// The left part of the status bar.
struct StatusText {
    std::string text;
    Rgba colour;
    bool path = false;  // a path too long for the bar keeps its end
};
StatusText status_text(const UiView& view, const UiPalette& palette);

// The frame statistics in the order they are added, from the right edge inwards.
std::vector<std::string> frame_stats_items(const UiView& view);

}  // namespace quorlin::ui
