/*
 * Draws the side panel for the selected part and the loaded file, as a stack of cards under a
 * fixed header. details_panel() draws the header and opens a child area in which details_cards()
 * picks the cards; card() adds margins and a closing line around a body that lays out the content.
 * The drawing code reads the view and palette from the Pass, and a pressed button appends a
 * command to pass.commands. The helpers that prepare texts, cells, colours and bar widths draw
 * nothing themselves.
 */
#include "ui/details_panel.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/options.hpp"
#include "ui/assembly_panel.hpp"
#include "ui/format.hpp"
#include "ui/widgets.hpp"

namespace quorlin::ui {

namespace {

constexpr float CARD_MARGIN = 16.0f;
constexpr double DEGREES_PER_RADIAN = 57.29577951308232;

// Space between two items beyond the layout's own spacing.
void add_space(float amount) {
    // The amount comes on top of the item spacing: between two items of a card, whose spacing is
    // 8, add_space(4) leaves 12.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + amount);
}

// The per-node lists may be shorter than the tree, or empty; a node past the end of one counts as
// 0.
std::uint64_t count_at(std::span<const std::uint64_t> list, std::uint64_t node) {
    return node < list.size() ? list[node] : 0;
}

// 1 / tolerance cut toward zero, kept inside the u64 range.
std::uint64_t inverse_whole(double tolerance) {
    const double inverse = 1.0 / tolerance;
    // Written as a negated >= so that NaN lands here too, along with negative tolerances and those
    // above 1.
    if (!(inverse >= 1.0)) return 0;
    // The literal rounds to 2^64 as a double, so what passes this test is below 2^64 and the cast
    // is defined. A tolerance of 0 gives infinity and returns the largest u64; 0.0003 goes on and
    // gives 3333.
    if (inverse >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(inverse);
}

void line_block(float width, Rgba colour) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const auto area = take_area(ImVec2(width, 1));
    if (area.visible)
        ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + width, at.y + 1),
                                                  packed(colour));
}

// A card: 16 of margin on every side, nothing drawn around it, then the line under it.
template <class Body>
void card(float panel_width, const UiPalette& palette, Body&& body) {
    const float content = std::max(panel_width - 2 * CARD_MARGIN, 16.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    ImGui::Indent(CARD_MARGIN);
    // This item is 8 high and the item spacing of 8 pushed above follows it, which makes up the 16
    // of the top margin.
    ImGui::Dummy(ImVec2(content, CARD_MARGIN - 8));
    body(content);
    ImGui::Dummy(ImVec2(content, CARD_MARGIN - 8));
    // Indent and spacing are undone before the line is drawn, so that it starts at the panel's
    // left edge and spans its full width.
    ImGui::Unindent(CARD_MARGIN);
    ImGui::PopStyleVar();
    line_block(panel_width, palette.line);
}

// A label on the left and a text at the row's right end, centred on one line.
void split_row(float width, Family left_family, float left_size, Rgba left_colour,
               std::string_view left_text, Family right_family, float right_size, Rgba right_colour,
               std::string_view right_text) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 l = text_size(left_family, left_size, left_text);
    const ImVec2 r = text_size(right_family, right_size, right_text);
    const float height = std::max(l.y, r.y);
    Row row(start.x, start.x + width, start.y + height * 0.5f, 8);
    row.from_right(r);
    label(right_family, right_size, right_colour, right_text);
    row.from_left(l);
    label(left_family, left_size, left_colour, left_text);
    // Row has moved the cursor; going back and taking the whole row as one item makes the next
    // item begin under it, whichever text is taller.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, height));
}

void name_row(const UiPalette& palette, std::string_view name, bool hidden, float width) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 badge = pill_size("masquée", false);
    // The badge and a gap of 8 come out of the name's room: with 288 available and a badge 60
    // wide, the name gets 220.
    const float name_width = hidden ? std::max(width - badge.x - 8, 16.0f) : width;
    const Response shown = label(Family::Mono, 14, palette.text, name, name_width);
    if (!hidden) return;
    // The badge is drawn back up on the name's line, so the cursor position under the name is kept
    // here and restored at the end for the next item.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    const float centre_y = (shown.min.y + shown.max.y) * 0.5f;
    ImGui::SetCursorScreenPos(ImVec2(start.x + width - badge.x, centre_y - badge.y * 0.5f));
    pill("masquée", palette.text_secondary, palette.track, false);
    ImGui::SetCursorScreenPos(after);
}

void stats_grid(const UiPalette& palette, const std::array<StatCell, 4>& cells, float width) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // Must mirror the drawing loop below: a title, a gap of 2, a value in Mono 14. The column
    // positions and the block's height come from these sizes.
    const auto cell_size = [](const StatCell& cell) {
        const ImVec2 title = section_title_size(cell.label);
        const ImVec2 value = text_size(Family::Mono, 14, cell.value);
        return ImVec2(std::max(title.x, value.x), title.y + 2 + value.y);
    };
    std::array<ImVec2, 4> sizes{};
    for (std::size_t i = 0; i < 4; ++i) sizes[i] = cell_size(cells[i]);
    // Columns at least 12 apart; the second starts half-way when there is room.
    const float first_column = std::max(sizes[0].x, sizes[2].x);
    // At a width of 288 the second column starts at 144, but a first column 140 wide pushes it to
    // 152.
    const float second_x = std::max(first_column + 12, width * 0.5f);
    const float first_row = std::max(sizes[0].y, sizes[1].y);
    const float second_y = first_row + 14;
    ImGui::PushID("stats");
    for (std::size_t i = 0; i < 4; ++i) {
        // Cells 0 and 1 form the top row, 2 and 3 the bottom one, which is why the first column
        // was measured over cells 0 and 2.
        const ImVec2 at(start.x + (i % 2 == 0 ? 0.0f : second_x),
                        start.y + (i < 2 ? 0.0f : second_y));
        ImGui::SetCursorScreenPos(at);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 2));
        ImGui::BeginGroup();  // the cell's lines start at its own left edge
        section_title(palette, cells[i].label);
        label(Family::Mono, 14, cells[i].colour, cells[i].value);
        ImGui::EndGroup();
        ImGui::PopStyleVar();
    }
    ImGui::PopID();
    // The cells were placed by absolute position; one item of the full size now stands for the
    // block, so what follows starts below it.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, second_y + std::max(sizes[2].y, sizes[3].y)));
}

void colour_row(const UiPalette& palette, const model::Colour& colour) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const std::string text = colour_text(colour);
    const ImVec2 title = section_title_size("Couleur");
    const ImVec2 value = text_size(Family::Mono, 12, text);
    const float height = std::max({title.y, 14.0f, value.y});
    Row row(start.x, start.x + 10000, start.y + height * 0.5f, 8);
    row.from_left(title);
    section_title(palette, "Couleur");
    row.from_left(ImVec2(14, 14));
    const auto swatch = take_area(ImVec2(14, 14));
    if (swatch.visible) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(swatch.min, swatch.max, packed(swatch_colour(colour)), 3.0f);
        outline(draw, swatch.min, swatch.max, packed(palette.border), 3.0f);
    }
    row.from_left(value);
    label(Family::Mono, 12, palette.text_secondary, text);
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(1, height));
}

void part_actions(Pass& pass, std::uint64_t n, bool hidden) {
    const UiPalette& palette = pass.palette;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // The same Toggle command serves both captions: it carries the node, not the wanted state.
    const std::string_view first = hidden ? "Afficher" : "Masquer";
    const float height = button_size(first).y;
    Row row(start.x, start.x + 10000, start.y + height * 0.5f, 8);
    row.from_left(button_size(first));
    // Clicks queue commands and leave the view as it is, so the rest of this pass still draws the
    // old state.
    if (button(palette, first, ButtonStyle::Accent).clicked)
        pass.commands.push_back(command::Toggle{n});
    row.from_left(button_size("Isoler"));
    if (button(palette, "Isoler", ButtonStyle::Secondary).clicked)
        pass.commands.push_back(command::Isolate{n});
    if (!pass.view.hidden.empty()) {
        row.from_left(button_size("Tout afficher"));
        if (button(palette, "Tout afficher", ButtonStyle::Secondary).clicked)
            pass.commands.push_back(command::ShowAll{});
    }
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(1, height));
}

// n must be a valid index into view.nodes, which is read here without a check; details_cards()
// tests the selection first.
void part_card(Pass& pass, std::uint64_t n, float width) {
    const UiPalette& palette = pass.palette;
    const UiView& view = pass.view;
    const bool hidden = is_node_hidden(view.nodes, view.hidden, n);
    name_row(palette, view.nodes[n].name, hidden, width);
    if (view.nodes[n].parent)
        label(Family::Sans, 12, palette.text_muted, ancestor_path(view.nodes, n), width);
    add_space(4);
    stats_grid(palette, part_stat_cells(view, n, palette), width);
    // The colour list may be shorter than the tree, and a node in it may have no colour; either
    // way the row is left out.
    if (n < view.node_colour.size() && view.node_colour[n]) {
        add_space(4);
        colour_row(palette, *view.node_colour[n]);
    }
    add_space(4);
    part_actions(pass, n, hidden);
}

void file_card(Pass& pass) {
    const UiPalette& palette = pass.palette;
    section_title(palette, "Lecture");
    add_space(2);
    for (const auto& row : file_card_rows(pass.view, palette))
        key_value_row(palette, row.key, row.value, row.colour);
}

void timings_card(Pass& pass, double total, float width) {
    const UiPalette& palette = pass.palette;
    split_row(width, Family::Bold, 10, palette.text_muted, upper_case("Première lecture"),
              Family::Mono, 11, palette.text_muted, format_duration(total));
    add_space(4);
    ImGui::PushID("stages");
    int index = 0;
    for (const auto& stage : pass.view.model.stages) {
        // Identities come from the position, not the label: "parse" and "transfer" share one label
        // in stage_label().
        ImGui::PushID(index++);
        const double seconds = std::chrono::duration<double>(stage.duration).count();
        split_row(width, Family::Sans, 12, palette.text_secondary, stage_label(stage.stage),
                  Family::Mono, 12, palette.text_secondary, format_duration(seconds));
        const auto bar = take_area(ImVec2(width, 4));
        if (bar.visible) {
            ImDrawList* draw = ImGui::GetWindowDrawList();
            draw->AddRectFilled(bar.min, bar.max, packed(palette.track), 2.0f);
            draw->AddRectFilled(
                bar.min, ImVec2(bar.min.x + timing_bar_width(width, seconds, total), bar.max.y),
                packed(palette.accent), 2.0f);
        }
        add_space(4);
        ImGui::PopID();
    }
    ImGui::PopID();
}

}  // namespace

std::string ancestor_path(std::span<const model::TreeNode> nodes, std::uint64_t node) {
    std::vector<std::string_view> names;
    if (node >= nodes.size()) return {};
    auto parent = nodes[node].parent;
    // Stops at a root, at a parent index outside the tree, or once more names than nodes have been
    // collected, which ends the walk if parent links form a loop.
    while (parent && *parent < nodes.size() && names.size() <= nodes.size()) {
        names.push_back(nodes[*parent].name);
        parent = nodes[*parent].parent;
    }
    std::string path;
    // Names were collected from the parent upwards, so they are joined backwards: for C under B
    // under A the list is B, A and the result "A › B".
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!path.empty()) path += " › ";
        path += *name;
    }
    return path;
}

std::array<StatCell, 4> part_stat_cells(const UiView& view, std::uint64_t node,
                                        const UiPalette& palette) {
    const bool hidden = is_node_hidden(view.nodes, view.hidden, node);
    return {{
        view.brep ? StatCell{"Faces", group_digits(count_at(view.node_faces, node)), palette.text}
                  : StatCell{"Faces", "—", palette.text_muted},
        {"Triangles", group_digits(count_at(view.node_triangles, node)), palette.text},
        {"Solides", group_digits(count_at(view.node_solids, node)), palette.text},
        hidden ? StatCell{"État", "masquée", palette.text_muted}
               : StatCell{"État", "affichée", palette.success},
    }};
}

Rgba swatch_colour(const model::Colour& colour) {
    const auto channel = [](double value) {
        // NaN is replaced first because clamp would pass it through and converting it to an
        // integer is undefined. A channel of 0.5 gives 0.7297, then 186.08, hence 186.
        const double clamped = std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 1.0);
        const double scaled = std::round(std::pow(clamped, 1.0 / 2.2) * 255.0);
        return static_cast<std::uint8_t>(std::min(scaled, 255.0));
    };
    return {channel(colour[0]), channel(colour[1]), channel(colour[2]), 255};
}

std::string colour_text(const model::Colour& colour) {
    return format_decimal(colour[0], 3) + " " + format_decimal(colour[1], 3) + " " +
           format_decimal(colour[2], 3);
}

std::string file_size_text(std::uint64_t bytes) {
    // The unit is chosen before rounding: 1048575 bytes reads "1024 ko", one byte more reads "1,0
    // Mo".
    if (bytes < 1048576) return format_decimal(double(bytes) / 1024.0, 0) + " ko";
    return format_decimal(double(bytes) / 1048576.0, 1) + " Mo";
}

std::vector<KeyValue> file_card_rows(const UiView& view, const UiPalette& palette) {
    const auto& stats = view.model.stats;
    std::vector<KeyValue> rows;
    rows.push_back({"Format", view.model.format, std::nullopt});
    if (view.brep) {
        const bool builtin = view.engine == model::Engine::Natif;
        rows.push_back({"Noyau",
                        builtin ? std::string(model::BUILTIN_ENGINE_WORD) + " (interne)"
                                : std::string("OpenCASCADE"),
                        std::nullopt});
    } else {
        rows.push_back({"Géométrie", "maillage seul", palette.warning});
    }
    if (view.file_bytes > 0) rows.push_back({"Fichier", file_size_text(view.file_bytes), {}});
    const std::string time = format_duration(view.load_seconds);
    rows.push_back(view.from_cache ? KeyValue{"Cache", "réutilisé — " + time, palette.success}
                                   : KeyValue{"Cache", "écrit — " + time, palette.warning});
    rows.push_back(
        {"Tolérance",
         "1/" + group_digits(inverse_whole(view.load_options.relative_tolerance)) + " du modèle",
         {}});
    // The angle is held in radians: 0.5236 is shown as 30°.
    rows.push_back({"Angle d'arête",
                    format_decimal(view.load_options.edge_angle * DEGREES_PER_RADIAN, 0) + "° — " +
                        group_digits(stats.smooth_edges) + " lissées",
                    {}});
    if (stats.unmeshed_faces > 0)
        rows.push_back({"Faces manquantes", group_digits(stats.unmeshed_faces), palette.danger});
    return rows;
}

double stages_total_seconds(std::span<const model::StageTiming> stages) {
    double total = 0.0;
    for (const auto& stage : stages) total += std::chrono::duration<double>(stage.duration).count();
    return total;
}

float timing_bar_width(float block_width, double seconds, double total) {
    // In a block of 288, a stage of 0.5 s out of 2 s gets 72. A total of 0 is not divided by: the
    // share is 0 and the minimum of 2 remains.
    const double share = total > 0.0 ? seconds / total : 0.0;
    return std::max(float(block_width * share), 2.0f);
}

void details_cards(Pass& pass) {
    const UiPalette& palette = pass.palette;
    const UiView& view = pass.view;
    const float width = ImGui::GetContentRegionAvail().x;
    // An index outside the current tree is treated as no selection.
    if (view.selection && *view.selection < view.nodes.size()) {
        const auto n = *view.selection;
        card(width, palette, [&](float content) { part_card(pass, n, content); });
    } else {
        empty_state(palette, "Aucune pièce",
                    "Choisissez une ligne de l'arbre pour voir ses faces, ses triangles et sa "
                    "couleur.",
                    180);
    }
    if (view.model_name.empty()) return;
    card(width, palette, [&](float) { file_card(pass); });
    const double total = stages_total_seconds(view.model.stages);
    // The timings are shown for a fresh read alone, and a total of 0 would leave the bars without
    // a scale.
    if (!view.from_cache && !view.model.stages.empty() && total > 0.0)
        card(width, palette, [&](float content) { timings_card(pass, total, content); });
}

void details_panel(Pass& pass, ImVec2 min, ImVec2 max) {
    const UiPalette& palette = pass.palette;
    const float width = max.x - min.x;
    // Zero spacing stacks the cards and their lines without gaps; card() sets its own spacing of 8
    // inside.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::SetCursorScreenPos(min);
    take_area(ImVec2(width, PANEL_HEADER_HEIGHT));
    Row header(min.x + 16, max.x - 16, min.y + PANEL_HEADER_HEIGHT * 0.5f, 8);
    header.from_left(section_title_size("Pièce sélectionnée"));
    section_title(palette, "Pièce sélectionnée");
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x, min.y + PANEL_HEADER_HEIGHT - 1),
                                              ImVec2(max.x, min.y + PANEL_HEADER_HEIGHT),
                                              packed(palette.line));
    ImGui::SetCursorScreenPos(ImVec2(min.x, min.y + PANEL_HEADER_HEIGHT));
    const float height = max.y - min.y - PANEL_HEADER_HEIGHT;
    // BeginChild does not take a size of 0 or less literally but derives one from the space
    // available, so a panel no taller than its header gets no child at all.
    if (height > 0.0f) {
        ImGui::BeginChild("##cards", ImVec2(width, height), false);
        details_cards(pass);
        ImGui::EndChild();
    }
    ImGui::PopStyleVar();
}

}  // namespace quorlin::ui
