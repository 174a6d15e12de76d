#pragma once

#include <cstdint>
#include <string>

#include <imgui.h>

#include "ui/pass.hpp"

// The assembly tree: a header with the node count, rows that fold, select, hide and isolate,
// and a footer with the hidden count and "Tout afficher".
namespace quorlin::ui {

inline constexpr float PANEL_HEADER_HEIGHT = 40.0f;
inline constexpr float ASSEMBLY_FOOTER_HEIGHT = 38.0f;
inline constexpr float TREE_ROW_HEIGHT = 30.0f;
inline constexpr float TREE_ROW_GAP = 1.0f;
inline constexpr float TREE_INDENT = 20.0f;

void assembly_panel(Pass& pass, ImVec2 min, ImVec2 max);

// Draws node `node` at display depth `depth` and, unless folded, its children.
void tree_row(Pass& pass, std::uint64_t node, std::uint64_t depth);

// "1 pièce", "2 pièces", "1 234 pièces".
std::string node_count_text(std::uint64_t nodes);

// "Tout est affiché", "1 pièce masquée", "3 pièces masquées".
std::string hidden_count_text(std::uint64_t hidden);

}  // namespace quorlin::ui
