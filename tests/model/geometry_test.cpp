/*
 * Checks the geometry helpers against small values worked out by hand: splitting faces into
 * triangles, growing and measuring boxes, vector arithmetic, and the sentence that reports an
 * oversized model. Every test builds its own input and shares no state with the others. Expected
 * values are compared exactly, so a change that merely rounds differently fails here too.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "model/geometry.hpp"

namespace quorlin::model {
namespace {

// The position index serves as the corner's identity; the other two fields stay empty because the
// walk under test only has to pass corners on.
MeshCorner at(std::uint32_t position) {
    return MeshCorner{{}, {}, position};
}

TEST(ForEachTriangle, FansQuadsAndPolygonsFromTheirFirstCorner) {
    Mesh mesh;
    mesh.triangles.push_back({at(0), at(1), at(2)});
    mesh.quads.push_back({at(3), at(4), at(5), at(6)});
    mesh.polygons.push_back({at(7), at(8), at(9), at(10), at(11)});
    mesh.polygons.push_back({at(12), at(13)});  // too few corners: nothing
    std::vector<std::array<std::uint32_t, 3>> seen;
    for_each_triangle(mesh, [&](const MeshCorner& a, const MeshCorner& b, const MeshCorner& c) {
        seen.push_back({a.position, b.position, c.position});
    });
    // The order counts too: triangles, then quads, then polygons. A face of n corners gives n - 2
    // triangles, so 1 + 2 + 3 = 6, which triangle_count must match.
    const std::vector<std::array<std::uint32_t, 3>> expected{{0, 1, 2}, {3, 4, 5},  {3, 5, 6},
                                                             {7, 8, 9}, {7, 9, 10}, {7, 10, 11}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(triangle_count(mesh), expected.size());
}

TEST(Box, IgnoresNotANumberAndIsEmptyUntilEveryAxisHasOne) {
    Box box;
    EXPECT_TRUE(box.empty());
    EXPECT_EQ(box.largest_side(), 0.0);
    // Each axis grows on its own: y = 1.0 counts although x is no number, and returns below as the
    // largest y.
    box.grow(Vec3{std::nan(""), 1.0, 2.0});
    EXPECT_TRUE(box.empty());  // x has no number yet
    box.grow(Vec3{0.0, -1.0, 2.0});
    box.grow(Vec3{3.0, std::nan(""), 2.5});
    EXPECT_FALSE(box.empty());
    EXPECT_EQ(box.min, (Vec3{0.0, -1.0, 2.0}));
    EXPECT_EQ(box.max, (Vec3{3.0, 1.0, 2.5}));
    EXPECT_EQ(box.largest_side(), 3.0);
}

TEST(Box, AnEmptyBoxAddsNothingToAnother) {
    Box box;
    box.grow(Vec3{1, 2, 3});
    box.grow(Box{});
    EXPECT_EQ(box.min, (Vec3{1, 2, 3}));
    EXPECT_EQ(box.max, (Vec3{1, 2, 3}));
    Box other;
    other.grow(Vec3{-1, 5, 3});
    box.grow(other);
    EXPECT_EQ(box.min, (Vec3{-1, 2, 3}));
    EXPECT_EQ(box.max, (Vec3{1, 5, 3}));
    // The sides are 2, 3 and 0 here, hence 4 + 9 under the root.
    EXPECT_EQ(box.diagonal(), std::sqrt(4.0 + 9.0));
    EXPECT_EQ(Box{}.diagonal(), 0.0);
}

TEST(Box, LargestSideSkipsSidesThatAreNotNumbers) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Box box;
        double largest;
    };
    // The bounds are filled in directly, not through grow, which drops values that are not
    // numbers.
    const Case cases[] = {
        {{{0, -5, 0}, {10, 5, 2.5}}, 10.0},
        {{{inf, 0, 0}, {inf, 2, 1}}, 2.0},  // inf - inf is no number
        {{{std::nan(""), 0, 0}, {3, 100, 8.25}}, 100.0},
        {{{0, 0, 0}, {inf, 1, 1}}, inf},  // infinite, for callers to refuse
        {{{1, 1, 1}, {0, 0, 0}}, 0.0},    // inverted: nothing above 0
    };
    for (const Case& c : cases) EXPECT_EQ(c.box.largest_side(), c.largest);
}

TEST(Vectors, CrossAndNormalised) {
    EXPECT_EQ(cross(Vec3{1, 0, 0}, Vec3{0, 1, 0}), (Vec3{0, 0, 1}));
    // A zero vector has no direction and comes back unchanged, where dividing by its length would
    // give 0 / 0.
    EXPECT_EQ(normalised(Vec3{0, 0, 0}), (Vec3{0, 0, 0}));
    EXPECT_EQ(normalised(Vec3{0, 3, 4}), (Vec3{0, 0.6, 0.8}));
    EXPECT_EQ(distance2(Vec3{1, 1, 1}, Vec3{2, 3, 1}), 5.0);
}

struct TooLargeCase {
    PlacedCopies copies;
    const char* message;
};

// The message names what did not fit, and a count that stopped at the largest value is said to
// be more than that.
TEST(TooLargeMessage, NamesWhatDidNotFit) {
    constexpr std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();
    // A count of 0 is left out of the sentence, but when all are 0 it still says 0 triangles.
    const TooLargeCase rows[] = {
        {{12, 0, 0}, "the model is too large to build here (12 triangles)"},
        {{12, 24, 0},
         "the model is too large to build here (12 triangles and 24 feature-edge points)"},
        {{0, MOST, 0},
         "the model is too large to build here (more than 18446744073709551615 feature-edge "
         "points)"},
        {{MOST, 0, 0},
         "the model is too large to build here (more than 18446744073709551615 triangles)"},
        {{0, 0, 7}, "the model is too large to build here (7 face meshes without triangles)"},
        {{0, 0, 0}, "the model is too large to build here (0 triangles)"},
    };
    for (const TooLargeCase& row : rows) EXPECT_EQ(too_large_message(row.copies), row.message);
}

}  // namespace
}  // namespace quorlin::model
