#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/pass.hpp"

// The side panel under "Pièce sélectionnée": the part card of the selection (or an empty
// state), the file card and, after a fresh load, the timing card.
namespace quorlin::ui {

void details_panel(Pass& pass, ImVec2 min, ImVec2 max);
void details_cards(Pass& pass);

// The ancestors' names from the root down to the parent, joined by " › "; empty for a root.
std::string ancestor_path(std::span<const model::TreeNode> nodes, std::uint64_t node);

struct StatCell {
    std::string_view label;
    std::string value;
    Rgba colour;
};

// Faces, Triangles, Solides, État, in reading order.
std::array<StatCell, 4> part_stat_cells(const UiView& view, std::uint64_t node,
                                        const UiPalette& palette);

// The swatch's 8-bit colour: each channel clamped to 0..1, raised to 1/2.2, times 255, rounded.
Rgba swatch_colour(const model::Colour& colour);

// The three channels as stored, three decimals each: "0,720 0,720 0,740".
std::string colour_text(const model::Colour& colour);

struct KeyValue {
    std::string key;
    std::string value;
    std::optional<Rgba> colour;  // none: the row's default
};

// The file card's lines, in order, only those that apply.
std::vector<KeyValue> file_card_rows(const UiView& view, const UiPalette& palette);

// "512 ko" below 1 MiB (no decimals), else "1,5 Mo".
std::string file_size_text(std::uint64_t bytes);

// The stages' total in seconds.
double stages_total_seconds(std::span<const model::StageTiming> stages);

// The width of a timing bar for a stage that took `seconds` of `total`, at least 2 points.
float timing_bar_width(float block_width, double seconds, double total);

}  // namespace quorlin::ui
