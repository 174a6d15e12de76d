/*
 * Lays out the popup's rows from top to bottom in the current ImGui window and turns clicks into
 * commands. The highlighted choices are read from the pass's view and a click only appends to its
 * command list, so a highlight moves once the view itself has changed. Labels and enum values are
 * tied by position alone: an index is cast to the enum and back.
 */
#include "ui/settings_menu.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "ui/widgets.hpp"

namespace quorlin::ui {

namespace {

// Entry i must name the Background of value i; reordering either one alone would send the wrong
// choice.
constexpr std::array<std::string_view, 2> BACKGROUND_LABELS{"Sombre", "Clair"};
constexpr std::array<std::string_view, 2> SIDE_LABELS{"À gauche", "À droite"};

// The separator of the popup: its width is fixed, since the auto-sized popup knows its own only
// from the second pass on.
void line_across(const UiPalette& palette, float width) {
    const auto area = take_area(ImVec2(width, 1));
    if (area.visible)
        ImGui::GetWindowDrawList()->AddRectFilled(area.min, area.max, packed(palette.line));
}

}  // namespace

void settings_menu_title(const UiPalette& palette, float width) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 title = text_size(Family::Bold, 13, "Réglages");
    const ImVec2 note = text_size(Family::Mono, 11, "retenus entre deux sessions");
    // The taller text sets the row's height, so both can share one centre line.
    const float height = std::max(title.y, note.y);
    Row row(start.x, start.x + width, start.y + height * 0.5f, 8);
    row.from_left(title);
    label(Family::Bold, 13, palette.text, "Réglages");
    row.from_right(note);
    label(Family::Mono, 11, palette.text_muted, "retenus entre deux sessions");
    // Back to the start, then one item of the full row size: the next widget lands below the row
    // wherever the labels left the cursor.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, height));
}

void settings_menu(Pass& pass, float popup_width) {
    const UiPalette& palette = pass.palette;
    const UiView& view = pass.view;
    // A popup of 300 points gives a title row and lines of 268.
    const float width = popup_width - 32.0f;
    // Holds for every row below and must be popped on each way out.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));

    settings_menu_title(palette, width);
    line_across(palette, width);

    section_title(palette, "Fond");
    ImGui::PushID("background");
    if (auto clicked = segmented(palette, BACKGROUND_LABELS, std::size_t(view.background)))
        pass.commands.push_back(command::Background{static_cast<Background>(*clicked)});
    ImGui::PopID();

    section_title(palette, "Panneau d'assemblage");
    ImGui::PushID("side");
    if (auto clicked = segmented(palette, SIDE_LABELS, std::size_t(view.panel_side)))
        pass.commands.push_back(command::PanelSide{static_cast<PanelSide>(*clicked)});
    ImGui::PopID();

    section_title(palette, "Aspect au démarrage");
    for (std::size_t i = 0; i < view.render_mode_labels.size(); ++i) {
        // With a render mode of value 2 the third button is accented; a value past the labels
        // accents none.
        const auto style =
            i == std::size_t(view.render_mode) ? ButtonStyle::Accent : ButtonStyle::Quiet;
        // The index keeps the buttons' ids apart even if two labels are equal.
        ImGui::PushID(static_cast<int>(i));
        if (button(palette, view.render_mode_labels[i], style).clicked)
            pass.commands.push_back(command::Aspect{static_cast<RenderMode>(i)});
        ImGui::PopID();
    }

    line_across(palette, width);
    if (button(palette, "Vue par défaut", ButtonStyle::Secondary).clicked)
        pass.commands.push_back(command::ResetView{});
    if (button(palette, "Quitter", ButtonStyle::Danger).clicked)
        pass.commands.push_back(command::Quit{});

    ImGui::PopStyleVar();
}

}  // namespace quorlin::ui
