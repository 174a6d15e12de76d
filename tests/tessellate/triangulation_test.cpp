#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <utility>

#include "tessellate/fixtures.hpp"
#include "tessellate/inside.hpp"
#include "tessellate/triangulation.hpp"

namespace quorlin::tessellate {
namespace {

TEST(Triangulation, NumbersVerticesInInsertionOrderAndReturnsExistingOnes) {
    Triangulation t;
    EXPECT_EQ(t.insert({0, 0}), 0u);
    EXPECT_EQ(t.insert({1, 0}), 1u);
    EXPECT_EQ(t.insert({0, 1}), 2u);
    EXPECT_EQ(t.insert({1, 0}), 1u);  // same position: same vertex
    EXPECT_EQ(t.insert({0.25, 0.25}), 3u);
    EXPECT_EQ(t.insert({NAN, 0}), std::nullopt);
    EXPECT_EQ(t.insert({0, INFINITY}), std::nullopt);
    EXPECT_EQ(t.vertex_count(), 4u);
    EXPECT_EQ(t.position(3), (Vec2{0.25, 0.25}));
}

TEST(Triangulation, FewerThanThreeSpanningPointsHaveNoFaces) {
    Triangulation t;
    t.insert({0, 0});
    t.insert({1, 1});
    t.insert({2, 2});
    const FaceTable table = t.faces();
    EXPECT_TRUE(table.faces.empty());
    EXPECT_TRUE(table.hull.empty());
    EXPECT_TRUE(inside_faces(table).empty());
}

TEST(Triangulation, ConstraintsBetweenCollinearPointsAreAcceptedBeforeTheyLeaveTheLine) {
    Triangulation t;
    const auto a = *t.insert({0, 0}), b = *t.insert({1, 1}), c = *t.insert({3, 3});
    EXPECT_TRUE(t.constrain(a, b));
    EXPECT_TRUE(t.constrain(b, c));
    EXPECT_TRUE(t.can_constrain(c, a));
    const auto d = *t.insert({3, 0});
    EXPECT_TRUE(t.constrain(c, d));
    EXPECT_TRUE(t.constrain(d, a));
    EXPECT_FALSE(t.faces().faces.empty());
}

// A cylinder's circle projects onto a line: the points wait there, in any order along it, for
// the first point off it, and go in along the line then, so that no insertion scans the whole
// line. Numbers and repeats come out as if every point had gone in at once.
TEST(Triangulation, LongRunsOnOneLineWaitForThePointOffIt) {
    constexpr int N = 100000;
    Triangulation t;
    for (int k = 0; k < N; ++k) {
        // Going out from the middle, alternately to either side.
        const double x = k % 2 ? N / 2 + k / 2 + 1 : N / 2 - k / 2;
        ASSERT_EQ(t.insert({x, 2 * x}), static_cast<std::uint32_t>(k));
    }
    EXPECT_EQ(t.insert({N / 2, N}), 0u);  // the first point again
    EXPECT_TRUE(t.faces().faces.empty());
    const auto apex = t.insert({0, 1e6});
    ASSERT_EQ(apex, static_cast<std::uint32_t>(N));
    // Each point with its neighbours along the line, the two ends with the point off it.
    for (int k = 0; k + 2 < N; ++k) EXPECT_TRUE(t.constrain(k, k + 2));
    EXPECT_TRUE(t.constrain(0, 1));
    EXPECT_TRUE(t.constrain(N - 2, *apex));
    EXPECT_TRUE(t.constrain(*apex, N - 1));
    EXPECT_EQ(t.vertex_count(), static_cast<std::size_t>(N + 1));
    EXPECT_EQ(t.position(3), (Vec2{N / 2 + 2, N + 4}));
    // A fan from the point off the line, every side on the line and to the ends constrained:
    // one closed polygon, all inside.
    const FaceTable table = t.faces();
    ASSERT_EQ(table.faces.size(), static_cast<std::size_t>(N - 1));
    for (const TriangleFace& face : table.faces) {
        for (int k = 0; k < 3; ++k) {
            const bool on_line = face.vertices[k] == *apex;
            EXPECT_EQ(face.constrained[k], on_line || face.neighbours[k] == NO_FACE);
        }
    }
    const std::vector<bool> inside = inside_faces(table);
    EXPECT_EQ(std::count(inside.begin(), inside.end(), true), N - 1);
    // Inserted one by one into a line, the points would have scanned N^2 / 2 edges.
    EXPECT_LT(t.line_scans(), 64u * 64u);
}

// The constraint edges of the face table, each as its two vertices, the smaller first.
std::set<std::pair<std::uint32_t, std::uint32_t>> constraint_edges(const FaceTable& table) {
    std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (const TriangleFace& face : table.faces) {
        for (int k = 0; k < 3; ++k) {
            if (!face.constrained[k]) continue;
            const std::uint32_t a = face.vertices[(k + 1) % 3], b = face.vertices[(k + 2) % 3];
            edges.emplace(std::min(a, b), std::max(a, b));
        }
    }
    return edges;
}

// Past 64 points on one line the next ones wait for a point off it. A constraint between two
// that went in goes in at once, along the line; one with an end still waiting is refused until
// the point off the line has brought that end in.
TEST(Triangulation, AVertexWaitingOnItsLineTakesNoConstraintUntilThePointOffIt) {
    Triangulation t;
    for (std::uint32_t k = 0; k < 64; ++k) ASSERT_EQ(t.insert({2.0 * k, 0}), k);
    // Waiting, each between two that went in: 64 at x = 1, 65 at x = 3, ...
    for (std::uint32_t k = 0; k < 63; ++k) ASSERT_EQ(t.insert({2.0 * k + 1, 0}), 64 + k);
    EXPECT_TRUE(t.constrain(0, 1));  // over the waiting 64
    EXPECT_FALSE(t.can_constrain(65, 2));
    EXPECT_FALSE(t.constrain(65, 2));
    ASSERT_EQ(t.insert({0, 10}), 127u);
    EXPECT_TRUE(t.constrain(65, 2));
    using Edge = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(constraint_edges(t.faces()), (std::set<Edge>{{0, 64}, {1, 64}, {2, 65}}));
}

// 200 points on the line x = 0, y from 0 to 199, in the order of each case.
struct LineOrder {
    const char* name;
    std::function<std::uint32_t(std::uint32_t)> y;  // of the k-th point
};

class PointsOnOneLine : public testing::TestWithParam<LineOrder> {};

// Inserted at once, the points wait for a point off their line in the numbers they were given:
// the first numbers may be points still waiting. A point off the line then brings them all in.
TEST_P(PointsOnOneLine, InsertedAtOnceThenAPointOffTheLine) {
    constexpr std::uint32_t N = 200;
    std::vector<Vec2> points;
    for (std::uint32_t k = 0; k < N; ++k) points.push_back({0, double(GetParam().y(k))});
    Triangulation t;
    const auto numbers = t.insert_all(points);
    for (std::uint32_t k = 0; k < N; ++k) ASSERT_EQ(numbers[k], k);
    EXPECT_EQ(t.insert({1, 0.5}), N);
    ASSERT_EQ(t.vertex_count(), N + 1);
    for (std::uint32_t k = 0; k < N; ++k) EXPECT_EQ(t.position(k), points[k]);
    EXPECT_EQ(t.position(N), (Vec2{1, 0.5}));
    // A fan from the point off the line over the N - 1 pieces of the line, every vertex in it.
    const FaceTable table = t.faces();
    ASSERT_EQ(table.faces.size(), N - 1);
    std::vector<bool> used(N + 1, false);
    double area = 0.0;
    for (const TriangleFace& face : table.faces) {
        for (std::uint32_t v : face.vertices) used[v] = true;
        const Vec2 &a = t.position(face.vertices[0]), &b = t.position(face.vertices[1]),
                   &c = t.position(face.vertices[2]);
        const double twice = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        EXPECT_GT(twice, 0.0) << "ccw";
        area += 0.5 * twice;
    }
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
    EXPECT_DOUBLE_EQ(area, 0.5 * (N - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, PointsOnOneLine,
    testing::Values(LineOrder{"top_down", [](std::uint32_t k) { return 199 - k; }},
                    LineOrder{"bottom_up", [](std::uint32_t k) { return k; }},
                    LineOrder{"shuffled", [](std::uint32_t k) { return k * 77 % 200; }}),
    [](const testing::TestParamInfo<LineOrder>& info) { return info.param.name; });

TEST(Triangulation, ConstraintsThatCrossAreRefusedOnesThroughVerticesAreNot) {
    Triangulation t;
    const auto a = *t.insert({0, 0}), b = *t.insert({4, 4}), c = *t.insert({4, 0}),
               d = *t.insert({0, 4});
    t.insert({2, 2});
    const auto e = *t.insert({6, 2});
    // a-b runs through m: allowed (it is split there).
    EXPECT_TRUE(t.can_constrain(a, b));
    EXPECT_TRUE(t.constrain(a, b));
    // c-d meets a-b at m, which is a vertex: allowed.
    EXPECT_TRUE(t.can_constrain(c, d));
    EXPECT_TRUE(t.constrain(c, e));
    // d-e crosses the half m-b of a-b at (3, 3), between vertices.
    EXPECT_FALSE(t.can_constrain(d, e));
    // Same vertex twice is no segment.
    EXPECT_FALSE(t.can_constrain(a, a));
    Triangulation u;
    const auto p = *u.insert({0, 0}), q = *u.insert({4, 4}), r = *u.insert({4, 0}),
               s = *u.insert({0, 4});
    ASSERT_TRUE(u.constrain(p, q));
    EXPECT_FALSE(u.can_constrain(r, s));  // crosses p-q between vertices
    EXPECT_FALSE(u.constrain(r, s));
    // Nothing was added: the only constraint edges are the two halves... of p-q.
    int constrained = 0;
    for (const auto& f : u.faces().faces) {
        for (bool flag : f.constrained) constrained += flag;
    }
    EXPECT_EQ(constrained, 2);  // p-q seen from both of its faces
}

TEST(Triangulation, FaceTableIsConsistent) {
    Triangulation t;
    // Points in general position: no three on a line.
    for (int k = 0; k < 12; ++k)
        t.insert(
            {std::fmod(k * 0.618034, 1.0) * 3, std::fmod(k * 0.414214, 1.0) * 2 + 0.01 * k * k});
    ASSERT_TRUE(t.constrain(0, 11));
    const FaceTable table = t.faces();
    ASSERT_FALSE(table.faces.empty());
    for (std::uint32_t f = 0; f < table.faces.size(); ++f) {
        const auto& face = table.faces[f];
        const Vec2 &a = t.position(face.vertices[0]), &b = t.position(face.vertices[1]),
                   &c = t.position(face.vertices[2]);
        EXPECT_GT((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]), 0.0) << "ccw";
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t n = face.neighbours[k];
            if (n == NO_FACE) continue;
            // The neighbour points back across the same edge with the same flag.
            const auto& back = table.faces[n];
            int found = -1;
            for (int j = 0; j < 3; ++j) {
                if (back.neighbours[j] == f) found = j;
            }
            ASSERT_GE(found, 0);
            EXPECT_EQ(back.constrained[found], face.constrained[k]);
        }
    }
    // Each hull edge names a face that has an outside neighbour.
    for (const HullEdge& edge : table.hull) {
        const auto& n = table.faces[edge.face].neighbours;
        EXPECT_TRUE(n[0] == NO_FACE || n[1] == NO_FACE || n[2] == NO_FACE);
    }
}

// Each loop's points inserted, then its sides constrained in order, loop by loop as the mesher
// does; answers how many sides were constrained.
std::size_t constrain_loops(Triangulation& t, const std::vector<test::Loop>& loops) {
    std::size_t constrained = 0;
    for (const test::Loop& loop : loops) {
        std::vector<std::uint32_t> vertices;
        for (const auto& p : loop) vertices.push_back(*t.insert({p[0], p[1]}));
        for (std::size_t k = 0; k < vertices.size(); ++k)
            constrained += t.constrain(vertices[k], vertices[(k + 1) % vertices.size()]);
    }
    return constrained;
}

// A plate of side 100 with 50 by 50 square holes.
std::vector<test::Loop> plate_with_holes() {
    std::vector<test::Loop> loops{test::square_loop(100, 1)};
    for (int i = 0; i < 50; ++i) {
        for (int j = 0; j < 50; ++j)
            loops.push_back(test::square_loop(1, 1, 2.0 * i + 0.5, 2.0 * j + 0.5));
    }
    return loops;
}

// Ordinary loops cost the walks a few steps per point, well inside the face's budget.
TEST(TriangulationWalks, OrdinaryLoopsTakeAFewStepsPerPoint) {
    const std::vector<std::pair<const char*, std::vector<test::Loop>>> cases{
        {"comb", {test::comb_loop(2000, test::Spine::Bar)}},
        {"circle", {test::circle_loop(0, 0, 10, 4000)}},
        {"square", {test::square_loop(10, 1000)}},
        {"holes", plate_with_holes()},
    };
    for (const auto& [name, loops] : cases) {
        std::size_t points = 0;
        for (const auto& loop : loops) points += loop.size();
        Triangulation t;
        t.limit_walks(256 * points);
        EXPECT_EQ(constrain_loops(t, loops), points) << name;
        EXPECT_LE(t.walk_steps(), 16 * points) << name;
        EXPECT_FALSE(t.walks_spent()) << name;
    }
}

// On a comb whose first side runs through every tooth, each tooth's walk crosses a fan as wide
// as the comb before it meets that side: unbounded, the walks take hundreds of steps per point
// (a number growing with the points); bounded, they stop at their budget and say so.
TEST(TriangulationWalks, CombCrossedByItsFirstSideStopsAtTheBudget) {
    const test::Loop comb = test::comb_loop(2000, test::Spine::CrossingFirst);
    Triangulation unbounded;
    constrain_loops(unbounded, {comb});
    EXPECT_GT(unbounded.walk_steps(), 256 * comb.size());
    EXPECT_FALSE(unbounded.walks_spent());

    const std::uint64_t budget = 64 * comb.size();
    Triangulation bounded;
    bounded.limit_walks(budget);
    const std::size_t constrained = constrain_loops(bounded, {comb});
    EXPECT_EQ(bounded.walk_steps(), budget);
    EXPECT_TRUE(bounded.walks_spent());
    EXPECT_LT(constrained, comb.size());
}

// The loop's points inserted at once, then its sides constrained in order, as the mesher does;
// answers how many sides were constrained.
std::size_t constrain_loop_at_once(Triangulation& t, const test::Loop& loop) {
    std::vector<Vec2> points;
    for (const auto& p : loop) points.push_back({p[0], p[1]});
    const auto vertices = t.insert_all(points);
    std::size_t constrained = 0;
    for (std::size_t k = 0; k < vertices.size(); ++k)
        constrained += t.constrain(*vertices[k], *vertices[(k + 1) % vertices.size()]);
    return constrained;
}

struct FlowerCase {
    const char* name;
    int petals;
    bool two_circles;
};

class Flowers : public testing::TestWithParam<FlowerCase> {};

// A loop going back to its centre between thin petals makes the centre a vertex of two sides per
// petal, its fan as wide as the flower. Every side from or to it costs the walks a few steps, not
// a turn round the centre: those would grow with the square of the petals. With the tips on two
// circles the sides from the centre cross faces to reach the tips on the outer one.
TEST_P(Flowers, SidesAtTheCentreCostAFewStepsEach) {
    const auto& c = GetParam();
    const test::Loop flower = test::petal_loop(c.petals, c.two_circles);
    Triangulation t;
    EXPECT_EQ(constrain_loop_at_once(t, flower), flower.size());
    EXPECT_LE(t.walk_steps(), 16 * flower.size());
    const FaceTable table = t.faces();
    const std::vector<bool> inside = inside_faces(table);
    double area = 0.0;
    for (std::size_t f = 0; f < table.faces.size(); ++f) {
        if (!inside[f]) continue;
        const auto& v = table.faces[f].vertices;
        const Vec2 &a = t.position(v[0]), &b = t.position(v[1]), &d = t.position(v[2]);
        area += 0.5 * ((b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]));
    }
    const double expected = test::petal_area(c.petals, c.two_circles);
    EXPECT_NEAR(area, expected, 1e-9 * expected);
}

INSTANTIATE_TEST_SUITE_P(Petals, Flowers,
                         testing::Values(FlowerCase{"one_circle_2000", 2000, false},
                                         FlowerCase{"one_circle_20000", 20000, false},
                                         FlowerCase{"two_circles_2000", 2000, true},
                                         FlowerCase{"two_circles_20000", 20000, true}),
                         [](const testing::TestParamInfo<FlowerCase>& info) {
                             return info.param.name;
                         });

// Diameters of a wheel run through its hub, a vertex whose fan is as wide as the wheel: the
// library goes round that fan for each of them, and so do the walks, which stop at their budget
// instead of taking a number of steps growing with the square of the spokes.
TEST(TriangulationWalks, SegmentsThroughTheHubOfAWheelStopAtTheBudget) {
    constexpr std::uint32_t SPOKES = 2000;
    std::vector<Vec2> points{{0, 0}};
    for (std::uint32_t k = 0; k < SPOKES; ++k) {
        const double a = test::PI * k / SPOKES;
        points.push_back({100 * std::cos(a), 100 * std::sin(a)});
    }
    for (std::uint32_t k = 0; k < SPOKES; ++k) {
        const Vec2 p = points[1 + k];
        points.push_back({-p[0], -p[1]});
    }
    Triangulation t;
    t.insert_all(points);
    const std::uint64_t budget = 64 * SPOKES;
    t.limit_walks(budget);
    std::uint32_t constrained = 0;
    for (std::uint32_t k = 1; k <= SPOKES; ++k) constrained += t.constrain(k, k + SPOKES);
    EXPECT_TRUE(t.walks_spent());
    EXPECT_EQ(t.walk_steps(), budget);
    EXPECT_LT(constrained, SPOKES / 8);
}

// A hand-built strip of faces: 0 | 1 || 2 | 3 || 4, where || is a constraint edge, reached
// from outside through face 0 only.
FaceTable strip() {
    FaceTable table;
    for (std::uint32_t f = 0; f < 5; ++f) {
        TriangleFace face;
        face.vertices = {f, f + 1, f + 2};
        face.neighbours = {f == 0 ? NO_FACE : f - 1, f == 4 ? NO_FACE : f + 1, NO_FACE};
        table.faces.push_back(face);
    }
    table.faces[1].constrained[1] = table.faces[2].constrained[0] = true;
    table.faces[3].constrained[1] = table.faces[4].constrained[0] = true;
    table.hull = {{0, false}};
    return table;
}

TEST(InsideFaces, OddCrossingCountsAreInside) {
    const auto inside = inside_faces(strip());
    EXPECT_EQ(inside, (std::vector<bool>{false, false, true, true, false}));
}

TEST(InsideFaces, ConstrainedHullEdgesSeedOneAndTheSmallerCountWins) {
    FaceTable table = strip();
    table.hull = {{0, true}, {4, false}};
    // From face 4 (count 0) face 3 is 1 and face 2 is 1; from face 0 (count 1) face 1 is 1.
    EXPECT_EQ(inside_faces(table), (std::vector<bool>{true, true, true, true, false}));
    // A face seen twice keeps the smaller value: face 4 counts 0, so 3 and 2 count 1, 1 and 0
    // count 2.
    table.hull = {{4, true}, {4, false}};
    EXPECT_EQ(inside_faces(table), (std::vector<bool>{false, false, true, true, false}));
}

TEST(InsideFaces, FacesTheFillNeverReachesAreInside) {
    FaceTable table = strip();
    table.faces[2].neighbours[1] = table.faces[3].neighbours[0] = NO_FACE;
    EXPECT_EQ(inside_faces(table), (std::vector<bool>{false, false, true, true, true}));
}

TEST(InsideFaces, SquareWithAHoleInATriangulation) {
    Triangulation t;
    const Vec2 outer[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const Vec2 hole[] = {{4, 4}, {4, 6}, {6, 6}, {6, 4}};
    std::vector<std::uint32_t> o, h;
    for (const auto& p : outer) o.push_back(*t.insert(p));
    for (const auto& p : hole) h.push_back(*t.insert(p));
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(t.constrain(o[k], o[(k + 1) % 4]));
        ASSERT_TRUE(t.constrain(h[k], h[(k + 1) % 4]));
    }
    t.insert({-5, 5});  // a point outside makes faces outside the square
    const FaceTable table = t.faces();
    const auto inside = inside_faces(table);
    double area = 0.0;
    for (std::size_t f = 0; f < table.faces.size(); ++f) {
        if (!inside[f]) continue;
        const auto& v = table.faces[f].vertices;
        const Vec2 &a = t.position(v[0]), &b = t.position(v[1]), &c = t.position(v[2]);
        area += 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
    }
    EXPECT_DOUBLE_EQ(area, 100.0 - 4.0);
}

}  // namespace
}  // namespace quorlin::tessellate
