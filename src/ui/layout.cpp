/*
 * Lays out one pass of the window: top bar, status bar, assembly panel and details panel around a
 * central area for the 3D view, with two selectors floating over it. layout_panels() derives the
 * rectangles from the display size and runs each panel through panel(), which opens a window and
 * hands its corners to the body. The bars fill from the right first, and the file name or status
 * text takes what remains. Clicks end up as commands in the Pass or as changes to PanelFlags,
 * while file_state(), status_text() and frame_stats_items() choose the wording without drawing.
 */
#include "ui/layout.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "ui/assembly_panel.hpp"
#include "ui/details_panel.hpp"
#include "ui/format.hpp"
#include "ui/settings_menu.hpp"

namespace quorlin::ui {

namespace {

// NoBringToFrontOnFocus keeps the window order as it is when a panel is clicked, and
// NoSavedSettings because position and size are set again in each pass.
constexpr ImGuiWindowFlags PANEL_FLAGS =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing |
    ImGuiWindowFlags_NoScrollWithMouse;

// Names the side of a panel that faces the central area and carries its line.
enum class InnerEdge { Top, Bottom, Left, Right };

// A fixed panel: no rounding, no stroke; the toolkit's separator line along its inner edge.
template <class Body>
void panel(const char* identity, const Rect& rect, Rgba fill, Rgba edge_colour, InnerEdge edge,
           Body&& body) {
    ImGui::SetNextWindowPos(ImVec2(rect.min_x, rect.min_y));
    // A display smaller than the bars and side panels together gives rectangles of negative size;
    // the floor of 1 keeps the window's size positive.
    ImGui::SetNextWindowSize(
        ImVec2(std::max(rect.max_x - rect.min_x, 1.0f), std::max(rect.max_y - rect.min_y, 1.0f)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(packed(fill)));
    ImGui::Begin(identity, nullptr, PANEL_FLAGS);
    // Begin() has used the styles by now. They are popped before the body runs so that windows it
    // opens, such as the settings popup or a tooltip, do not inherit them.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    // The body comes first so that the edge line is painted over whatever the body put into this
    // window's draw list. The line lies inside the panel, on its outermost point.
    body(min, max);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 colour = packed(edge_colour);
    switch (edge) {
        case InnerEdge::Top:
            draw->AddRectFilled(min, ImVec2(max.x, min.y + 1), colour);
            break;
        case InnerEdge::Bottom:
            draw->AddRectFilled(ImVec2(min.x, max.y - 1), max, colour);
            break;
        case InnerEdge::Left:
            draw->AddRectFilled(min, ImVec2(min.x + 1, max.y), colour);
            break;
        case InnerEdge::Right:
            draw->AddRectFilled(ImVec2(max.x - 1, min.y), max, colour);
            break;
    }
    ImGui::End();
}

void monogram(const UiPalette& palette) {
    const auto area = take_area(ImVec2(24, 24));
    if (!area.visible) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(area.min, area.max, packed(palette.accent), 4.0f);
    const ImVec2 t = text_size(Family::Mono, 11, "QL");
    // Half the sum of the edges minus the text's size gives the corner that centres the text in
    // the square.
    paint_text(
        draw, Family::Mono, 11,
        ImVec2((area.min.x + area.max.x - t.x) * 0.5f, (area.min.y + area.max.y - t.y) * 0.5f),
        packed(palette.on_accent), "QL");
}

// Draws the settings window under its button and then decides whether it stays open. `button` is
// the response of the button drawn in this pass: it places the window and is exempt from the test
// for clicks elsewhere.
void settings_popup(Pass& pass, PanelFlags& flags, const Response& button) {
    const UiPalette& palette = pass.palette;
    ImGui::SetNextWindowPos(settings_popup_position(button.min, button.max));
    // A height of 0 leaves that axis to the content; the width is fixed.
    ImGui::SetNextWindowSize(ImVec2(SETTINGS_POPUP_WIDTH, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 16));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg,
                          ImGui::ColorConvertU32ToFloat4(packed(palette.background)));
    ImGui::PushStyleColor(ImGuiCol_Border, ImGui::ColorConvertU32ToFloat4(packed(palette.border)));
    // A window rather than a toolkit popup: an open popup would take the mouse everywhere.
    ImGui::Begin("##settings", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::BringWindowToDisplayFront(window);  // the foreground layer, above every window
    // A window that sizes itself to its content is measured in its first pass and shown in the
    // next, so one more pass has to be requested.
    if (ImGui::IsWindowAppearing()) QUORLIN_REQUEST_REPAINT(pass.repaints);
    settings_menu(pass, SETTINGS_POPUP_WIDTH);
    // Taken after settings_menu() has run and used below to tell a click inside the window from
    // one elsewhere.
    const ImRect popup = window->Rect();
    ImGui::End();

    const ImGuiIO& io = ImGui::GetIO();
    const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left) ||
                         ImGui::IsMouseClicked(ImGuiMouseButton_Right) ||
                         ImGui::IsMouseClicked(ImGuiMouseButton_Middle);
    // Without a valid mouse position the toolkit reports a huge negative one; the window's origin
    // stands in for it.
    const ImVec2 pointer = ImGui::IsMousePosValid(&io.MousePos) ? io.MousePos : ImVec2(0, 0);
    // A press on the button itself is left out because toolbar() already toggles the flag for it;
    // closing here as well would work against that toggle.
    if (clicked && !popup.Contains(pointer) && !button.contains(pointer))
        flags.settings_open = false;
    if (flags.escape_pressed) flags.settings_open = false;
}

// Places the buttons from the right edge inwards, so the code order is the reverse of the reading
// order: "Réglages" ends up rightmost and "Ouvrir" leftmost. Returns the edge where the free part
// of the row ends, which top_bar() uses as the limit for the file name.
float toolbar(Pass& pass, PanelFlags& flags, Row& row) {
    const UiPalette& palette = pass.palette;
    row.from_right(button_size("Réglages"));
    const Response settings = button(palette, "Réglages", ButtonStyle::Quiet);
    if (settings.clicked) flags.settings_open = !flags.settings_open;
    row.from_right(button_size("À propos"));
    if (button(palette, "À propos", ButtonStyle::Quiet).clicked)
        flags.about_open = !flags.about_open;
    // Runs after the toggle, so a click on the button shows its effect in this same pass. The
    // popup is a window of its own, and its End() returns to the bar, where the row goes on.
    if (flags.settings_open) settings_popup(pass, flags, settings);
    row.from_right(VERTICAL_SEPARATOR_SIZE);
    vertical_separator(palette);
    row.from_right(button_size("Capture"));
    if (button(palette, "Capture", ButtonStyle::Secondary).clicked)
        pass.commands.push_back(command::Capture{});
    row.from_right(button_size("Cadrer"));
    if (button(palette, "Cadrer", ButtonStyle::Secondary).clicked)
        pass.commands.push_back(command::Fit{});
    row.from_right(button_size("Ouvrir"));
    if (button(palette, "Ouvrir", ButtonStyle::Primary).clicked)
        pass.commands.push_back(command::Open{});
    return row.right();
}

// While a cut text is hovered, the whole of it in a tooltip wrapped to the window's width, over
// the text or under it, whichever side has the room.
void whole_text_on_hover(const Response& shown, Family family, float size, Rgba colour,
                         std::string_view text) {
    if (!shown.hovered) return;
    constexpr float MARGIN = 6.0f;  // the inner margin of menus and popups
    constexpr float EDGE = 16.0f;   // kept free at the window's sides, as the bars do
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The width left for the text once the free edge and inner margin are taken off both sides:
    // 1236 on a display 1280 wide.
    const float wrap = std::max(display.x - 2 * (EDGE + MARGIN), 16.0f);
    const float width = std::min(text_size(family, size, text).x, wrap) + 2 * MARGIN;
    // Starts one margin to the left of the shown text so that both texts line up, then moves left
    // if the tooltip would pass the right edge. The inner max keeps clamp's upper bound from
    // falling below its lower one.
    const float x =
        std::clamp(shown.min.x - MARGIN, 0.0f, std::max(display.x - EDGE - width, 0.0f));
    // Text in the lower half of the window gets its tooltip above. The pivot of 1 then makes the
    // given position the tooltip's bottom edge, so its height need not be known.
    const bool above = shown.min.y > display.y * 0.5f;
    ImGui::SetNextWindowPos(ImVec2(x, above ? shown.min.y - 4 : shown.max.y + 4), ImGuiCond_Always,
                            ImVec2(0, above ? 1.0f : 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(MARGIN, MARGIN));
    ImGui::BeginTooltip();
    label(family, size, colour, text, wrap);
    ImGui::EndTooltip();
    ImGui::PopStyleVar();
}

void top_bar(Pass& pass, PanelFlags& flags, ImVec2 min, ImVec2 max) {
    const UiPalette& palette = pass.palette;
    const float centre_y = (min.y + max.y) * 0.5f;
    // The toolbar first: the file name gets the room it leaves.
    Row tools(min.x + 16, max.x - 16, centre_y, 8);
    const float tools_left = toolbar(pass, flags, tools);

    // In a window too narrow for everything, what does not fit before the toolbar is left out.
    Row row(min.x + 16, tools_left - 10, centre_y, 10);
    // Asks the row at each call, so every test sees the room left by the items already placed. An
    // item that is too wide is skipped, and a narrower one after it may still appear.
    const auto fits = [&](ImVec2 size) { return size.x <= row.room_left(); };
    if (fits(ImVec2(24, 24))) {
        row.from_left(ImVec2(24, 24));
        monogram(palette);
    }
    if (const ImVec2 size = text_size(Family::Bold, 14, "Quorlin"); fits(size)) {
        row.from_left(size);
        label(Family::Bold, 14, palette.text, "Quorlin");
    }
    if (const ImVec2 size = chip_size(VERSION); fits(size)) {
        row.from_left(size);
        chip(palette, VERSION);
    }
    if (fits(VERTICAL_SEPARATOR_SIZE)) {
        row.from_left(VERTICAL_SEPARATOR_SIZE);
        vertical_separator(palette);
    }

    const FileState state = file_state(pass.view, palette);
    const FileStateFit shown = fit_file_state(state, row.room_left());
    // An empty title means that not even the ellipsis had room.
    if (shown.title.empty()) return;
    // A title that differs from the full one was shortened, and then the tooltip offers the whole
    // text.
    const bool cut = shown.title != state.title;
    if (state.plain_label) {
        row.from_left(text_label_size(shown.title, 13));
        const Response title = text_label(palette, shown.title, 13);
        if (cut) whole_text_on_hover(title, Family::Sans, 13, palette.text_secondary, state.title);
        return;
    }
    row.from_left(text_size(Family::Bold, 13, shown.title));
    const Response title = label(Family::Bold, 13, state.title_colour, shown.title);
    if (cut) whole_text_on_hover(title, Family::Bold, 13, state.title_colour, state.title);
    if (state.pill && shown.pill) {
        row.from_left(pill_size(state.pill->text, state.pill->dot));
        pill(state.pill->text, state.pill->text_colour, state.pill->fill, state.pill->dot);
    }
}

// Items go from the right edge inwards, so the first of frame_stats_items() is the rightmost. A
// separator precedes each one but the first.
float frame_stats(Pass& pass, Row& row) {
    const UiPalette& palette = pass.palette;
    const auto items = frame_stats_items(pass.view);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            row.from_right(VERTICAL_SEPARATOR_SIZE);
            vertical_separator(palette);
        }
        row.from_right(text_size(Family::Mono, 11, items[i]));
        label(Family::Mono, 11, palette.text_muted, items[i]);
    }
    return row.right();
}

void status_bar(Pass& pass, ImVec2 min, ImVec2 max) {
    const float centre_y = (min.y + max.y) * 0.5f;
    Row row(min.x + 16, max.x - 16, centre_y, 14);
    // The figures are placed first because the text on the left is cut to whatever they leave
    // free.
    frame_stats(pass, row);
    const StatusText left = status_text(pass.view, pass.palette);
    const float room = std::max(row.free_width() - 14, 16.0f);
    // A path loses its beginning, so that the file name at its end stays readable; other texts
    // lose their end.
    const std::string text = left.path ? fit_text_end(Family::Mono, 11, left.text, room)
                                       : fit_text(Family::Mono, 11, left.text, room);
    row.from_left(text_size(Family::Mono, 11, text));
    const Response shown = label(Family::Mono, 11, left.colour, text);
    if (text != left.text) whole_text_on_hover(shown, Family::Mono, 11, left.colour, left.text);
}

// A selector in its frame: inner margin 4, rounded 6, filled and outlined.
std::optional<std::size_t> framed_selector(const UiPalette& palette,
                                           std::span<const std::string_view> labels,
                                           std::size_t current, float max_width) {
    const float inner_width = std::max(max_width - 8, 1.0f);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // Measured with the same inner width that segmented() gets below, so the frame matches the
    // segments even when they wrap onto several lines.
    const ImVec2 inner = segmented_size(labels, inner_width);
    // Whole points: the area's window is as wide as its content cut to whole points, and would
    // clip a fractional frame's right outline.
    const auto frame = take_area(ImVec2(std::ceil(inner.x + 8), std::ceil(inner.y + 8)));
    if (frame.visible) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(frame.min, frame.max, packed(palette.background), 6.0f);
        outline(draw, frame.min, frame.max, packed(palette.border), 6.0f);
    }
    // The frame is painted before the segments, which go over it at an offset of 4. The cursor
    // position under the frame is kept and restored so that the next selector starts below it.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(start.x + 4, start.y + 4));
    const auto clicked = segmented(palette, labels, current, inner_width);
    ImGui::SetCursorScreenPos(after);
    return clicked;
}

void view_overlays(Pass& pass, const Rect& central) {
    ImGui::SetNextWindowPos(ImVec2(central.min_x + 16, central.min_y + 16));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    // A window border, even undrawn, clips a pixel off every side: the frames' outlines with it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##overlays", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing);
    // Removes the border size alone. The item spacing stays pushed until after End(), since it
    // sets the gap between the two selectors.
    ImGui::PopStyleVar();
    if (ImGui::IsWindowAppearing()) QUORLIN_REQUEST_REPAINT(pass.repaints);
    const UiView& view = pass.view;
    // A 3D area too narrow for a selector's row puts its segments on more lines.
    const float room = central.max_x - central.min_x - 32;
    ImGui::PushID("render mode");
    // The clicked index is cast straight to the enum, so the labels must be in the order of the
    // RenderMode values; the projection selector below relies on the same rule.
    if (auto i = framed_selector(pass.palette, view.render_mode_labels,
                                 std::size_t(view.render_mode), room))
        pass.commands.push_back(command::Aspect{static_cast<RenderMode>(*i)});
    ImGui::PopID();
    ImGui::PushID("projection");
    if (auto i = framed_selector(pass.palette, view.projection_labels, std::size_t(view.projection),
                                 room))
        pass.commands.push_back(command::Projection{static_cast<Projection>(*i)});
    ImGui::PopID();
    ImGui::End();
    ImGui::PopStyleVar();
}

}  // namespace

bool assembly_on_left(PanelSide side) {
    return side == PanelSide::Left;
}

// The bars take the full width and the side panels the height between them. The result is not
// clamped: on a very small display a maximum can fall below its minimum, which panel() makes up
// for in its sizes.
Rect central_rect(ImVec2 display, PanelSide side) {
    const float left = assembly_on_left(side) ? ASSEMBLY_PANEL_WIDTH : DETAILS_PANEL_WIDTH;
    const float right = assembly_on_left(side) ? DETAILS_PANEL_WIDTH : ASSEMBLY_PANEL_WIDTH;
    return {left, TOP_BAR_HEIGHT, display.x - right, display.y - STATUS_BAR_HEIGHT};
}

ImVec2 settings_popup_position(ImVec2 button_min, ImVec2 button_max) {
    // Aligns the popup's right edge with the button's and drops it 8 below; the floor of 8 stops
    // it from leaving the window on the left.
    return ImVec2(std::max(button_max.x - SETTINGS_POPUP_WIDTH, 8.0f), button_max.y + 8);
}

// Picks the first state that applies. A load in progress hides the name of the model already open,
// and an error shows up here only when there is neither a load nor a model; status_text() puts the
// error first instead.
FileState file_state(const UiView& view, const UiPalette& palette) {
    FileState state;
    if (view.loading_name) {
        state.title = *view.loading_name;
        state.title_colour = palette.text;
        state.pill = PillLook{"lecture en cours", palette.warning, palette.warning_fill, true};
    } else if (!view.model_name.empty()) {
        state.title = view.model_name;
        state.title_colour = palette.text;
        const std::string time = format_duration(view.load_seconds);
        state.pill =
            view.from_cache
                ? PillLook{"cache — lu en " + time, palette.success, palette.success_fill, true}
                : PillLook{"lu en " + time, palette.text_secondary, palette.track, false};
    } else if (view.status) {
        state.title = "Fichier non lu";
        state.title_colour = palette.danger;
    } else {
        state.title = "Aucun fichier";
        state.title_colour = palette.text_secondary;
        state.plain_label = true;
    }
    return state;
}

FileStateFit fit_file_state(const FileState& state, float room) {
    const Family family = state.plain_label ? Family::Sans : Family::Bold;
    const float title = text_size(family, 13, state.title).x;
    // The 10 is the gap that top_bar()'s row puts before the pill.
    const float pill = state.pill ? pill_size(state.pill->text, state.pill->dot).x + 10 : 0.0f;
    // The pill goes first, then the title is shortened. With a title of 200 and a pill of 90, a
    // room of 300 holds both, 250 the title alone, and 150 a cut title.
    if (title + pill <= room) return {state.title, state.pill.has_value()};
    if (title <= room) return {state.title, false};
    if (text_size(family, 13, ELLIPSIS).x > room) return {};
    return {fit_text(family, 13, state.title, room), false};
}

StatusText status_text(const UiView& view, const UiPalette& palette) {
    if (view.status) return {*view.status, palette.danger};
    if (view.loading_name) return {"Lecture de " + *view.loading_name + "…", palette.text_muted};
    // The third value marks the text as a path, which makes status_bar() cut it from the start.
    if (view.path) return {*view.path, palette.text_muted, true};
    return {"Aucun fichier — appuyez sur O", palette.text_muted};
}

std::vector<std::string> frame_stats_items(const UiView& view) {
    std::vector<std::string> items{view.gpu_label};
    if (view.moving)
        items.push_back(
            fmt::format("{} × {} en mouvement", view.moving_size[0], view.moving_size[1]));
    items.push_back(fmt::format("MSAA {}×", view.msaa));
    // Without a model there is nothing to count, so the list ends with the graphics items.
    if (view.model_name.empty()) return items;
    const auto& stats = view.model.stats;
    items.push_back(fmt::format("{:.1f} ms/image", view.frame_ms));
    // French keeps the singular for 0 as well as for 1.
    items.push_back(group_digits(stats.colours) + (stats.colours < 2 ? " couleur" : " couleurs"));
    items.push_back(group_digits(stats.triangles) + " triangles");
    items.push_back(view.brep ? group_digits(stats.faces) + " faces"
                              : std::string(view.model.format) + " — maillage");
    return items;
}

Rect layout_panels(Pass& pass, PanelFlags& flags) {
    const UiPalette& palette = pass.palette;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const Rect central = central_rect(display, pass.view.panel_side);
    const bool left = assembly_on_left(pass.view.panel_side);

    panel("##top bar", {0, 0, display.x, TOP_BAR_HEIGHT}, palette.background, palette.line,
          InnerEdge::Bottom, [&](ImVec2 min, ImVec2 max) { top_bar(pass, flags, min, max); });
    panel("##status bar", {0, display.y - STATUS_BAR_HEIGHT, display.x, display.y},
          palette.background_alt, palette.line, InnerEdge::Top,
          [&](ImVec2 min, ImVec2 max) { status_bar(pass, min, max); });
    // The two side panels sit on opposite sides and share the central area's top and bottom.
    // Whichever side a panel is on, its line goes on the edge that faces the centre.
    const Rect assembly =
        left ? Rect{0, central.min_y, ASSEMBLY_PANEL_WIDTH, central.max_y}
             : Rect{display.x - ASSEMBLY_PANEL_WIDTH, central.min_y, display.x, central.max_y};
    panel("##assembly", assembly, palette.background, palette.line,
          left ? InnerEdge::Right : InnerEdge::Left,
          [&](ImVec2 min, ImVec2 max) { assembly_panel(pass, min, max); });
    const Rect details =
        left ? Rect{display.x - DETAILS_PANEL_WIDTH, central.min_y, display.x, central.max_y}
             : Rect{0, central.min_y, DETAILS_PANEL_WIDTH, central.max_y};
    panel("##details", details, palette.background, palette.line,
          left ? InnerEdge::Left : InnerEdge::Right,
          [&](ImVec2 min, ImVec2 max) { details_panel(pass, min, max); });

    // Commands are appended in the order things are drawn, so those of the selectors come after
    // those of the panels.
    view_overlays(pass, central);
    return central;
}

}  // namespace quorlin::ui
