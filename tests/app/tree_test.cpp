#include <gtest/gtest.h>

#include <cmath>

#include "app/tree.hpp"

namespace quorlin::app {
namespace {

using model::Colour;
using model::ColourGroup;
using model::Solid;
using model::TreeNode;

constexpr Colour RED{1, 0, 0};
constexpr Colour BLUE{0, 0, 1};

ColourGroup group(Colour colour) {
    ColourGroup g;
    g.colour = colour;
    return g;
}

Solid solid(std::optional<std::uint64_t> node, std::vector<std::uint64_t> groups,
            std::uint64_t faces, std::uint64_t triangles) {
    Solid s;
    s.node = node;
    s.groups = std::move(groups);
    s.faces = faces;
    s.triangles = triangles;
    return s;
}

// 0 assembly
//   1 sub
//     2 part A  (red, red)
//     3 part B  (blue)
//   4 part C    (no solid)
// 5 other root  (red)
// 6 orphan whose parent names no node (a root)
std::vector<TreeNode> sample_tree() {
    return {{std::nullopt, "assembly", 0}, {0, "sub", 1},    {1, "A", 2}, {1, "B", 2}, {0, "C", 1},
            {std::nullopt, "other", 0},    {42, "orphan", 0}};
}

TEST(TreeStats, ChildrenRootsTotalsAndColours) {
    const auto nodes = sample_tree();
    const std::vector<ColourGroup> groups{group(RED), group(RED), group(BLUE), group(RED)};
    const std::vector<Solid> solids{
        solid(2, {0}, 4, 10),
        solid(2, {1, 99}, 2, 6),  // a group index that names no group is skipped
        solid(3, {2}, 1, 2),
        solid(5, {3}, 6, 12),
        solid(std::nullopt, {0}, 100, 100),  // no node: feeds no total
    };
    const auto stats = build_tree_stats(nodes, solids, groups);

    EXPECT_EQ(stats.roots, (std::vector<std::uint64_t>{0, 5, 6}));
    EXPECT_EQ(stats.children[0], (std::vector<std::uint64_t>{1, 4}));
    EXPECT_EQ(stats.children[1], (std::vector<std::uint64_t>{2, 3}));
    EXPECT_TRUE(stats.children[6].empty());

    EXPECT_EQ(stats.node_faces, (std::vector<std::uint64_t>{7, 7, 6, 1, 0, 6, 0}));
    EXPECT_EQ(stats.node_triangles, (std::vector<std::uint64_t>{18, 18, 16, 2, 0, 12, 0}));
    EXPECT_EQ(stats.node_solids, (std::vector<std::uint64_t>{3, 3, 2, 1, 0, 1, 0}));

    EXPECT_EQ(stats.node_colour[2], RED);  // two red solids: one colour
    EXPECT_EQ(stats.node_colour[3], BLUE);
    EXPECT_FALSE(stats.node_colour[1]);  // red and blue: mixed
    EXPECT_FALSE(stats.node_colour[0]);  // a mixed child makes the parent mixed
    EXPECT_FALSE(stats.node_colour[4]);  // nothing below
    EXPECT_EQ(stats.node_colour[5], RED);
}

TEST(TreeStats, ANodeWithoutSolidsLeavesItsParentsColour) {
    const std::vector<TreeNode> nodes{{std::nullopt, "root", 0}, {0, "a", 1}, {0, "empty", 1}};
    const auto stats = build_tree_stats(nodes, {solid(1, {0}, 1, 1)}, {group(BLUE)});
    EXPECT_EQ(stats.node_colour[0], BLUE);
    EXPECT_FALSE(stats.node_colour[2]);
}

TEST(TreeStats, NanColourNeverMatches) {
    const Colour nan{std::nan(""), 0, 0};
    const std::vector<TreeNode> nodes{{std::nullopt, "root", 0}};
    const auto stats = build_tree_stats(nodes, {solid(0, {0, 1}, 1, 1)}, {group(nan), group(nan)});
    EXPECT_FALSE(stats.node_colour[0]);
}

TEST(TreeStats, EmptyTreeHasNoNodesAndSolidsFeedNothing) {
    const auto stats = build_tree_stats({}, {solid(std::nullopt, {0}, 3, 3)}, {group(RED)});
    EXPECT_TRUE(stats.roots.empty());
    EXPECT_TRUE(stats.children.empty());
    EXPECT_TRUE(stats.node_faces.empty());
    EXPECT_TRUE(stats.node_colour.empty());
}

TEST(IsHidden, FollowsParentsAndStopsAtUnknownIndices) {
    const auto nodes = sample_tree();
    EXPECT_FALSE(is_hidden(nodes, {}, 2));
    EXPECT_TRUE(is_hidden(nodes, {1}, 2));
    EXPECT_TRUE(is_hidden(nodes, {0}, 3));
    EXPECT_FALSE(is_hidden(nodes, {1}, 4));
    EXPECT_FALSE(is_hidden(nodes, {0}, 6));  // its parent index 42 names no node
    EXPECT_TRUE(is_hidden(nodes, {42}, 6));
}

TEST(IsHidden, DamagedTreesAndIndicesOutsideTheTree) {
    // 0 is its own parent; 1 and 2 are each other's parent.
    const std::vector<TreeNode> damaged{{0, "self", 0}, {2, "a", 1}, {1, "b", 1}};
    struct Case {
        NodeSet hidden;
        std::uint64_t node;
        bool expected;
    };
    const Case cases[] = {
        {{5}, 0, false},  // a cycle ends the walk
        {{5}, 1, false}, {{2}, 1, true},
        {{9}, 9, true},   // an index outside the tree is hidden when it is itself in the set
        {{0}, 9, false},  // and has no parent to follow
        {{}, 9, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_hidden(damaged, c.hidden, c.node), c.expected) << "node " << c.node;
}

TEST(IsolateHidden, HidesOnlyTheHighestNodesOutsideTheBranch) {
    const auto nodes = sample_tree();
    const auto stats = build_tree_stats(nodes, {}, {});
    // Leaf A: its sibling B, its parent's sibling C and the other roots.
    EXPECT_EQ(isolate_hidden(nodes, stats.children, stats.roots, 2), (NodeSet{3, 4, 5, 6}));
    // A subtree root keeps its whole subtree.
    EXPECT_EQ(isolate_hidden(nodes, stats.children, stats.roots, 1), (NodeSet{4, 5, 6}));
    // An index that names no node keeps nothing of the tree: every root is hidden.
    EXPECT_EQ(isolate_hidden(nodes, stats.children, stats.roots, 99), (NodeSet{0, 5, 6}));
}

}  // namespace
}  // namespace quorlin::app
