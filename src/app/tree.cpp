/*
 * Turns the flat lists of nodes, solids and colour groups into child lists, totals per branch and
 * a colour per node, and answers which nodes a hidden set covers. A node's parent index is the
 * source of the structure; the child lists and roots derived from it have the form isolate_hidden
 * takes. That function returns only the tops of hidden branches, which is enough because is_hidden
 * also searches a node's ancestors.
 */
#include "app/tree.hpp"

#include <algorithm>
#include <numeric>
#include <variant>

namespace quorlin::app {

namespace {

struct NoColourYet {};
struct MixedColours {};
using NodeColour = std::variant<NoColourYet, model::Colour, MixedColours>;

// Exact comparison: a NaN component never matches.
bool same_colour(const model::Colour& a, const model::Colour& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// The state moves one way: no colour, one colour, mixed. Red, red, blue ends mixed, and a further
// red changes nothing because neither branch matches MixedColours.
void merge_colour(NodeColour& state, const model::Colour& colour) {
    if (std::holds_alternative<NoColourYet>(state)) {
        state = colour;
    } else if (auto* one = std::get_if<model::Colour>(&state); one && !same_colour(*one, colour)) {
        state = MixedColours{};
    }
}

void merge_child(NodeColour& parent, const NodeColour& child) {
    // A child without any colour must not disturb what its parent already holds.
    if (std::holds_alternative<NoColourYet>(child)) return;
    if (std::holds_alternative<NoColourYet>(parent)) {
        parent = child;
    } else if (auto* one = std::get_if<model::Colour>(&parent)) {
        // Null here means the child is mixed, since the colourless case returned above.
        const auto* theirs = std::get_if<model::Colour>(&child);
        if (!theirs || !same_colour(*one, *theirs)) parent = MixedColours{};
    }
}

}  // namespace

TreeStats build_tree_stats(const std::vector<model::TreeNode>& nodes,
                           const std::vector<model::Solid>& solids,
                           const std::vector<model::ColourGroup>& groups) {
    const std::size_t count = nodes.size();
    TreeStats stats;
    stats.children.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto parent = nodes[i].parent;
        // A parent index outside the list counts as no parent, so the node becomes a root and
        // stays reachable.
        if (parent && *parent < count) {
            stats.children[*parent].push_back(i);
        } else {
            stats.roots.push_back(i);
        }
    }

    stats.node_faces.assign(count, 0);
    stats.node_triangles.assign(count, 0);
    stats.node_solids.assign(count, 0);
    std::vector<NodeColour> colours(count);
    for (const auto& solid : solids) {
        // Solids without a valid node enter no total.
        if (!solid.node || *solid.node >= count) continue;
        const auto k = *solid.node;
        stats.node_faces[k] += solid.faces;
        stats.node_triangles[k] += solid.triangles;
        stats.node_solids[k] += 1;
        for (auto group : solid.groups)
            if (group < groups.size()) merge_colour(colours[k], groups[group].colour);
    }

    // Deepest first, so each node's totals are complete before they pass to its parent.
    std::vector<std::uint64_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
        return nodes[a].depth > nodes[b].depth;
    });
    // Own triangle counts 5, 3 and 2 down a chain become 10, 5 and 2: the deepest passes 2 up,
    // then the middle passes 5. This relies on a parent's depth being smaller than its child's.
    for (auto g : order) {
        const auto parent = nodes[g].parent;
        if (!parent || *parent >= count) continue;
        const auto p = *parent;
        stats.node_faces[p] += stats.node_faces[g];
        stats.node_triangles[p] += stats.node_triangles[g];
        stats.node_solids[p] += stats.node_solids[g];
        merge_child(colours[p], colours[g]);
    }

    stats.node_colour.reserve(count);
    for (const auto& colour : colours) {
        const auto* one = std::get_if<model::Colour>(&colour);
        // No colour and mixed colours both become nullopt here.
        stats.node_colour.push_back(one ? std::optional<model::Colour>(*one) : std::nullopt);
    }
    return stats;
}

bool is_hidden(const std::vector<model::TreeNode>& nodes, const NodeSet& hidden,
               std::uint64_t node) {
    if (hidden.empty()) return false;
    // The depth bound stops a parent cycle in a damaged tree.
    for (std::size_t steps = 0; steps <= nodes.size(); ++steps) {
        // Tested before the range check, so an index beyond the nodes still counts as hidden if
        // the set lists it.
        if (hidden.count(node)) return true;
        if (node >= nodes.size() || !nodes[node].parent) return false;
        node = *nodes[node].parent;
    }
    return false;
}

// Collects the nodes to keep, then walks down from the roots and hides the first node on each path
// that is not kept. With root 0 over 1 and 2, and 1 over 3 and 4, isolating 3 keeps 0, 1 and 3 and
// hides 2 and 4.
NodeSet isolate_hidden(const std::vector<model::TreeNode>& nodes,
                       const std::vector<std::vector<std::uint64_t>>& children,
                       const std::vector<std::uint64_t>& roots, std::uint64_t node) {
    NodeSet keep{node};
    auto current = node;
    for (std::size_t steps = 0; steps <= nodes.size(); ++steps) {
        if (current >= nodes.size() || !nodes[current].parent) break;
        current = *nodes[current].parent;
        keep.insert(current);
    }
    std::vector<std::uint64_t> stack{node};
    while (!stack.empty()) {
        const auto next = stack.back();
        stack.pop_back();
        keep.insert(next);
        if (next < children.size())
            stack.insert(stack.end(), children[next].begin(), children[next].end());
    }

    NodeSet hidden;
    stack.assign(roots.begin(), roots.end());
    while (!stack.empty()) {
        const auto next = stack.back();
        stack.pop_back();
        if (!keep.count(next)) {
            // Its children are not visited: is_hidden finds them through this ancestor.
            hidden.insert(next);
        } else if (next < children.size()) {
            stack.insert(stack.end(), children[next].begin(), children[next].end());
        }
    }
    return hidden;
}

}  // namespace quorlin::app
