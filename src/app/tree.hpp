#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "model/model.hpp"

namespace quorlin::app {

using NodeSet = std::set<std::uint64_t>;

// The assembly tree as the interface reads it: per-node child lists and totals over each node
// and its descendants.
struct TreeStats {
    std::vector<std::vector<std::uint64_t>> children;
    std::vector<std::uint64_t> roots;
    std::vector<std::uint64_t> node_faces;
    std::vector<std::uint64_t> node_triangles;
    std::vector<std::uint64_t> node_solids;
    // One colour when every group below the node has it; none for no group or mixed colours.
    std::vector<std::optional<model::Colour>> node_colour;
};

TreeStats build_tree_stats(const std::vector<model::TreeNode>& nodes,
                           const std::vector<model::Solid>& solids,
                           const std::vector<model::ColourGroup>& groups);

// A node is hidden when it or one of its ancestors is in `hidden`.
bool is_hidden(const std::vector<model::TreeNode>& nodes, const NodeSet& hidden,
               std::uint64_t node);

// The hidden set that shows only `node`'s branch: the highest nodes outside the node, its
// ancestors and its subtree.
NodeSet isolate_hidden(const std::vector<model::TreeNode>& nodes,
                       const std::vector<std::vector<std::uint64_t>>& children,
                       const std::vector<std::uint64_t>& roots, std::uint64_t node);

}  // namespace quorlin::app
