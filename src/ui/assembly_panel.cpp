/*
 * Draws the assembly panel from the view held in the pass and turns clicks into commands appended
 * to pass.commands; the view itself is not changed here. assembly_panel lays out the header, a
 * scrolling child for the tree and the footer, and calls tree_row for each root. tree_row walks
 * down the unfolded nodes and has one_row draw them one by one. A node is known by its number,
 * which indexes the names, child lists and face counts and is looked up in the folded and hidden
 * sets.
 */
#include "ui/assembly_panel.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ui/format.hpp"
#include "ui/widgets.hpp"

namespace quorlin::ui {

namespace {

// Only 1 is singular, so 0 would give "pièces"; hidden_count_text answers 0 by itself, and the
// panel shows the node count only when there are nodes.
std::string plural(std::uint64_t count, const char* word) {
    return count == 1 ? std::string(word) : std::string(word) + "s";
}

void band(ImVec2 min, float width, Rgba colour) {
    ImGui::GetWindowDrawList()->AddRectFilled(min, ImVec2(min.x + width, min.y + 1),
                                              packed(colour));
}

// A click-sensing box laid over a row without taking room of its own. Boxes are registered
// before the row, so the row does not take their clicks.
bool box_clicked(const ImRect& box, const char* identity, bool& hovered) {
    // ItemAdd refuses a box that is clipped away, and hovered is already false by then, so the
    // caller can read it either way. With ButtonBehavior's default flags the click counts on
    // release over the box, unlike the row's, which counts on the press.
    const ImGuiID id = ImGui::GetID(identity);
    hovered = false;
    if (!ImGui::ItemAdd(box, id)) return false;
    bool held = false;
    const bool clicked = ImGui::ButtonBehavior(box, id, &hovered, &held);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return clicked;
}

// An open ring with a slash through it for hidden, a ring with a filled pupil for shown.
void paint_eye(ImDrawList* draw, ImVec2 centre, ImU32 colour, bool hidden) {
    draw->AddCircle(centre, 4.5f, colour, 20, 1.2f);
    if (hidden) {
        draw->AddLine(ImVec2(centre.x - 5.5f, centre.y + 5.5f),
                      ImVec2(centre.x + 5.5f, centre.y - 5.5f), colour, 1.2f);
    } else {
        draw->AddCircleFilled(centre, 1.8f, colour, 12);
    }
}

// One row: highlight, chevron, eye, right marker and name; clicks become commands.
void one_row(Pass& pass, std::uint64_t n, std::uint64_t depth) {
    const UiPalette& palette = pass.palette;
    const UiView& view = pass.view;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImRect row(start, ImVec2(start.x + width, start.y + TREE_ROW_HEIGHT));
    // The room is taken before the visibility test, so rows out of view still count in the scroll
    // height and the rows below keep their places.
    ImGui::ItemSize(row.GetSize());
    // SetScrollHereY centres the item just laid out, so this comes after ItemSize; it also comes
    // before the return below, since the row sought is often out of view. The new scroll position
    // shows in the next pass, hence the repaint.
    if (view.scroll_to == n) {
        ImGui::SetScrollHereY(0.5f);
        QUORLIN_REQUEST_REPAINT(pass.repaints);
    }
    if (!ImGui::IsRectVisible(row.Min, row.Max)) return;

    const float left = row.Min.x, right = row.Max.x;
    const float centre_y = (row.Min.y + row.Max.y) * 0.5f;
    const float indent = TREE_INDENT * float(depth);
    const bool parent = n < view.children.size() && !view.children[n].empty();
    const bool folded = view.collapsed.count(n) > 0;
    const bool selected = view.selection == n;
    const bool directly_hidden = view.hidden.count(n) > 0;
    // A row can count as hidden without its own entry in the hidden set. Both cases grey and
    // strike out the name, but only a direct entry gets the "masquée" chip.
    const bool hidden = directly_hidden || is_node_hidden(view.nodes, view.hidden, n);

    // The boxes have the same three names in each row; the node number keeps their identities
    // apart.
    ImGui::PushID(static_cast<int>(n));
    // At depth 2 the indent is 40, so the chevron is centred 62 from the left edge and the name
    // starts at 76.
    const ImVec2 chevron_centre(left + 22 + indent, centre_y);
    const ImRect chevron_box(chevron_centre.x - 8, centre_y - 8, chevron_centre.x + 8,
                             centre_y + 8);
    bool chevron_hovered = false;
    // A node without children registers no chevron box, so a press in that place falls to the row.
    if (parent && box_clicked(chevron_box, "chev", chevron_hovered))
        pass.commands.push_back(command::Collapse{n});
    const ImVec2 eye_centre(right - 18, centre_y);
    const ImRect eye_box(eye_centre.x - 10, centre_y - 10, eye_centre.x + 10, centre_y + 10);
    bool eye_hovered = false;
    if (box_clicked(eye_box, "eye", eye_hovered)) pass.commands.push_back(command::Toggle{n});

    // Select on the press, so that a double click gives Select and then Isolate in one pass.
    const ImGuiID row_id = ImGui::GetID("row");
    bool row_hovered = false, held = false;
    const bool pressed =
        ImGui::ItemAdd(row, row_id) &&
        ImGui::ButtonBehavior(row, row_id, &row_hovered, &held, ImGuiButtonFlags_PressedOnClick);
    if (pressed) {
        // A press on the selected row clears the selection instead of setting it again.
        pass.commands.push_back(
            command::Select{selected ? std::nullopt : std::optional<std::uint64_t>(n)});
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
            pass.commands.push_back(command::Isolate{n});
    }
    ImGui::PopID();

    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Tested on the rectangle rather than with row_hovered, which is false while the pointer is
    // over the chevron or the eye; the highlight would otherwise go out there.
    const bool highlighted =
        ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(row.Min, row.Max);
    // Fill first, then the accent bar, then symbols and text: the draw list paints in the order of
    // the calls.
    if (selected || highlighted)
        draw->AddRectFilled(ImVec2(left + 8, row.Min.y), ImVec2(right - 8, row.Max.y),
                            packed(selected ? palette.selection_fill : palette.hover_fill), 4.0f);
    if (selected)
        draw->AddRectFilled(ImVec2(left + 8, row.Min.y), ImVec2(left + 10, row.Max.y),
                            packed(palette.accent), 1.0f);
    if (parent) chevron(draw, palette, chevron_box.Min, chevron_box.Max, !folded);

    const Rgba eye_colour = eye_hovered ? palette.text
                            : hidden    ? palette.text_faint
                                        : palette.text_muted;
    paint_eye(draw, eye_centre, packed(eye_colour), hidden);

    // The eye's box starts at right - 28, which leaves 6 between it and the marker.
    const float marker_right = right - 34;
    std::optional<float> marker_left;
    if (directly_hidden) {
        const ImVec2 t = text_size(Family::Mono, 10, "masquée");
        const ImVec2 chip_min(marker_right - t.x - 12, centre_y - 9);
        const ImVec2 chip_max(marker_right, chip_min.y + t.y + 4);
        draw->AddRectFilled(chip_min, chip_max, packed(palette.track), 4.0f);
        outline(draw, chip_min, chip_max, packed(palette.border), 4.0f);
        paint_text(draw, Family::Mono, 10,
                   ImVec2(chip_min.x + 6, (chip_min.y + chip_max.y - t.y) * 0.5f),
                   packed(palette.text_muted), "masquée");
        marker_left = chip_min.x;
    } else if (n < view.node_faces.size() && view.node_faces[n] > 0) {
        const std::string count = group_digits(view.node_faces[n]);
        const ImVec2 t = text_size(Family::Mono, 11, count);
        paint_text(draw, Family::Mono, 11, ImVec2(marker_right - t.x, centre_y - t.y * 0.5f),
                   packed(palette.text_muted), count);
        marker_left = marker_right - t.x;
    }

    const float name_left = left + 36 + indent;
    const float name_right = marker_left ? *marker_left - 6 : marker_right;
    const Family family = parent ? Family::Bold : Family::Sans;
    const std::string_view full_name =
        n < view.nodes.size() ? std::string_view(view.nodes[n].name) : std::string_view();
    // Deep rows in a narrow panel can leave no room: at depth 10 in a row 260 wide without a
    // marker, the name would have 226 - 236 = -10. The text is then fitted to 16 instead.
    const std::string name =
        fit_text(family, 13, full_name, std::max(name_right - name_left, 16.0f));
    const ImVec2 t = text_size(family, 13, name);
    const Rgba name_colour = hidden     ? palette.text_faint
                             : selected ? palette.accent_text
                                        : palette.text;
    paint_text(draw, family, 13, ImVec2(name_left, centre_y - t.y * 0.5f), packed(name_colour),
               name);
    // Runs only as far as the fitted name; rounding puts the line on a whole coordinate.
    if (hidden)
        horizontal_hairline(draw, name_left, name_left + t.x, std::round(centre_y),
                            packed(name_colour));
}

}  // namespace

std::string node_count_text(std::uint64_t nodes) {
    return group_digits(nodes) + " " + plural(nodes, "pièce");
}

// The noun and the participle must agree, so both take their "s" from the same count.
std::string hidden_count_text(std::uint64_t hidden) {
    if (hidden == 0) return "Tout est affiché";
    return group_digits(hidden) + " " + plural(hidden, "pièce") + " masquée" +
           (hidden == 1 ? "" : "s");
}

void tree_row(Pass& pass, std::uint64_t node, std::uint64_t depth) {
    const UiView& view = pass.view;
    // Depth first with a stack of our own: a very deep tree must not exhaust the thread's.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pending{{node, depth}};
    // Should a child list lead back to an ancestor, the walk would never empty its stack; the
    // budget ends it after one row more than there are nodes. Each call has its own budget, so
    // each root starts afresh.
    std::size_t budget = view.nodes.size() + 1;  // every node is drawn at most once
    while (!pending.empty() && budget-- > 0) {
        // Copied out before the pop, which destroys the entry.
        const auto [n, d] = pending.back();
        pending.pop_back();
        one_row(pass, n, d);
        // The row itself is already drawn: folding leaves out only what lies below it. A number
        // beyond the child lists is treated as having no children.
        if (view.collapsed.count(n) > 0 || n >= view.children.size()) continue;
        const auto& children = view.children[n];
        // Pushed last to first, so that the first child is popped first: children 4, 7, 9 go in as
        // 9, 7, 4, and everything under 4 is drawn before 7.
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.emplace_back(*child, d + 1);
    }
}

void assembly_panel(Pass& pass, ImVec2 min, ImVec2 max) {
    const UiPalette& palette = pass.palette;
    const UiView& view = pass.view;
    const float width = max.x - min.x;
    // The panel places its parts by coordinates, so no spacing may slip in between. Both ways out
    // must pop it, the early return for an empty tree included.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));

    ImGui::SetCursorScreenPos(min);
    take_area(ImVec2(width, PANEL_HEADER_HEIGHT));
    Row header(min.x + 14, max.x - 14, min.y + PANEL_HEADER_HEIGHT * 0.5f, 8);
    header.from_left(section_title_size("Assemblage"));
    section_title(palette, "Assemblage");
    if (!view.nodes.empty()) {
        const std::string count = node_count_text(view.nodes.size());
        header.from_right(text_size(Family::Mono, 11, count));
        label(Family::Mono, 11, palette.text_muted, count);
    }
    band(ImVec2(min.x, min.y + PANEL_HEADER_HEIGHT - 1), width, palette.line);

    const float below_header = max.y - min.y - PANEL_HEADER_HEIGHT;
    ImGui::SetCursorScreenPos(ImVec2(min.x, min.y + PANEL_HEADER_HEIGHT));
    if (view.nodes.empty()) {
        empty_state(palette, "Aucun assemblage",
                    "L'arbre se remplit avec la structure produit lue dans le fichier.",
                    std::max(below_header - 1, 0.0f));
        ImGui::PopStyleVar();
        return;
    }

    // A panel 500 high leaves 500 - 40 - 38 = 422. A short one leaves 0, and the child is then
    // skipped, because BeginChild reads a height of 0 as all the room that is left.
    const float tree_height = std::max(below_header - ASSEMBLY_FOOTER_HEIGHT, 0.0f);
    if (tree_height > 0.0f) {
        ImGui::BeginChild("##tree", ImVec2(width, tree_height), false);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, TREE_ROW_GAP));
        // With the row gap added after it, this makes a margin of 6 above the first row; the one
        // after the loop does the same below the last.
        ImGui::Dummy(ImVec2(0, 6 - TREE_ROW_GAP));
        for (const auto root : view.roots) tree_row(pass, root, 0);
        ImGui::Dummy(ImVec2(0, 6 - TREE_ROW_GAP));
        ImGui::PopStyleVar();
        ImGui::EndChild();
    }

    // Held to the bottom edge, but not above the panel's top when the panel is shorter than the
    // footer.
    const ImVec2 footer(min.x, std::max(max.y - ASSEMBLY_FOOTER_HEIGHT, min.y));
    ImGui::SetCursorScreenPos(footer);
    take_area(ImVec2(width, ASSEMBLY_FOOTER_HEIGHT));
    band(footer, width, palette.line);
    Row row(min.x + 14, max.x - 14, footer.y + ASSEMBLY_FOOTER_HEIGHT * 0.5f, 8);
    // Counts the entries of the hidden set, so a node hidden without its own entry is not
    // included.
    const std::string hidden = hidden_count_text(view.hidden.size());
    row.from_left(text_size(Family::Sans, 12, hidden));
    label(Family::Sans, 12, palette.text_secondary, hidden);
    if (!view.hidden.empty()) {
        row.from_right(button_size("Tout afficher"));
        if (button(palette, "Tout afficher", ButtonStyle::Secondary).clicked)
            pass.commands.push_back(command::ShowAll{});
    }
    ImGui::PopStyleVar();
}

}  // namespace quorlin::ui
