/*
 * Tests how 3D boundary points become (u, v) loops, in rising order of scope: the sample grid that
 * helps a search, the projection of one point, of one loop, and of a whole boundary. Passing
 * std::nullopt as the grid leaves a search without samples, as for planes and cylinders.
 * project_boundary is checked for what loops need together: a shared period, orientation by
 * nesting, a box and a net area.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tessellate/fixtures.hpp"
#include "tessellate/projection.hpp"

namespace quorlin::tessellate::test {
namespace {

using namespace model::vector_ops;
using kernel::Placement;
using kernel::Surface;

kernel::Surface cylinder(double r) {
    return Surface::cylinder(Placement::make({0, 0, 0}).value(), r).value();
}

// A plane and a cylinder have no end in at least one direction, so no grid can be spread over
// them; a sphere is bounded in both.
TEST(SampleGrid, OnlyForBoundedRangesAndLaidOutUOuter) {
    EXPECT_FALSE(SampleGrid::build(xy_plane()).has_value());
    EXPECT_FALSE(SampleGrid::build(cylinder(1.0)).has_value());
    const Surface sphere = Surface::sphere(Placement::make({0, 0, 0}).value(), 2.0).value();
    const auto grid = SampleGrid::build(sphere);
    ASSERT_TRUE(grid.has_value());
    // 48 samples in u times 48 in v make 2304.
    ASSERT_EQ(grid->samples.size(), 2304u);
    EXPECT_EQ(grid->u_start, 0.0);
    EXPECT_EQ(grid->u_end, 2 * PI);
    EXPECT_EQ(grid->v_start, -PI / 2);
    // v runs fastest, so index 5 * 48 + 7 is step 5 in u and step 7 in v. Both ends of a range are
    // sampled, which leaves 47 steps between 48 samples.
    const Sample& s = grid->samples[5 * 48 + 7];
    EXPECT_EQ(s.uv[0], 0.0 + (2 * PI - 0.0) * 5 / 47);
    EXPECT_EQ(s.uv[1], -PI / 2 + (PI / 2 - -PI / 2) * 7 / 47);
    EXPECT_LT(model::distance(s.point, sphere.point(s.uv[0], s.uv[1])), 1e-12);
}

TEST(ProjectPoint, WithAndWithoutAGrid) {
    // The plane is z = 0, so the height 7 drops out and (3, 4) remains.
    const auto plane_uv = project_point(xy_plane(), std::nullopt, {3, 4, 7});
    ASSERT_TRUE(plane_uv.has_value());
    EXPECT_EQ(*plane_uv, (Vec2{3, 4}));
    const Surface sphere = Surface::sphere(Placement::make({0, 0, 0}).value(), 2.0).value();
    const auto grid = SampleGrid::build(sphere);
    // Scaling from the sphere's centre moves the point outwards along its normal, from radius 2 to
    // 2.2, so its nearest surface point keeps the parameters (1.0, 0.5).
    const Vec3 p = sphere.point(1.0, 0.5) * 1.1;  // off the surface: the nearest point
    const auto uv = project_point(sphere, grid, p);
    ASSERT_TRUE(uv.has_value());
    EXPECT_NEAR((*uv)[0], 1.0, 1e-9);
    EXPECT_NEAR((*uv)[1], 0.5, 1e-9);
}

// Around a cylinder of radius 1 and height 2, cut along its seam, starting at angle 0 and
// running the top circle clockwise: the loop lands on u in [-2 pi, 0]. A hole around angle pi
// projects first into [0, 2 pi] and must be moved a period back to sit inside it.
TEST(ProjectBoundary, HoleOnAPeriodicSurfaceIsMovedIntoTheBoundaryAroundIt) {
    const Surface surface = cylinder(1.0);
    const int n = 64;
    Loop outer;
    // The four sides in (u, v): along the top to u = -2 pi, down the seam, back along the bottom
    // to u = 0, and up the seam again. Both seam sides are the same line in space, so only the
    // order of the points tells them apart.
    for (int k = 0; k < n; ++k) outer.push_back(surface.point(-2 * PI * k / n, 2.0));
    for (int k = 0; k < 8; ++k) outer.push_back(surface.point(-2 * PI, 2.0 - 2.0 * k / 8));
    for (int k = 0; k < n; ++k) outer.push_back(surface.point(-2 * PI + 2 * PI * k / n, 0.0));
    for (int k = 0; k < 8; ++k) outer.push_back(surface.point(0.0, 2.0 * k / 8));
    Loop hole;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * PI * k / n;
        // A circle of radius 0.3 in (u, v) about (pi, 1), counter-clockwise; moved back a period
        // its centre is at u = -pi.
        hole.push_back(surface.point(PI + 0.3 * std::cos(a), 1.0 + 0.3 * std::sin(a)));
    }
    const auto boundary =
        project_boundary(surface, std::nullopt, 1e-3, 1e-3, std::vector<Loop>{outer, hole});
    ASSERT_TRUE(boundary) << static_cast<int>(boundary.error());
    ASSERT_EQ(boundary->loops.size(), 2u);
    EXPECT_NEAR(boundary->box.u0, -2 * PI, 1e-9);
    EXPECT_NEAR(boundary->box.u1, 0.0, 1e-9);
    EXPECT_LT(signed_area(boundary->loops[1]), 0.0);
    // The radius is 1, so (u, v) area equals surface area: 2 pi times 2 for the outer loop, less
    // pi * 0.3 * 0.3 for the hole. The tolerance covers the hole being a polygon of 64 sides.
    EXPECT_NEAR(boundary->area, 4 * PI - PI * 0.09, 0.01);
}

TEST(ProjectLoop, TooFewOrCollapsingPointsGiveNothing) {
    const Surface plane = xy_plane();
    EXPECT_FALSE(project_loop(plane, std::nullopt, 0.01, Loop{{0, 0, 0}, {1, 0, 0}}));
    // Dropping the repeats and the closing copy of the first point leaves two distinct points, too
    // few for a loop.
    const Loop collapsing{{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {0, 0, 0}};
    EXPECT_FALSE(project_loop(plane, std::nullopt, 0.01, collapsing));
    // Points off the surface by more than wtol are not projected at all.
    EXPECT_FALSE(project_loop(plane, std::nullopt, 0.01, square_loop(10, 3, 0, 0, 1.0)));
}

TEST(ProjectLoop, OnAPlaneByTheSearchesAloneKeepingTheGivenPoints) {
    const Loop loop = square_loop(10, 2, 1, 2, 0.004);  // within wtol of z = 0
    const auto projected = project_loop(xy_plane(), std::nullopt, 0.01, loop);
    ASSERT_TRUE(projected.has_value());
    ASSERT_EQ(projected->size(), loop.size());
    for (std::size_t i = 0; i < loop.size(); ++i) {
        EXPECT_EQ((*projected)[i].point, loop[i]);  // the given point, not S(u, v)
        // On this plane u is x and v is y, so the parameters must match exactly although the
        // points stand 0.004 above it.
        EXPECT_EQ((*projected)[i].uv, (Vec2{loop[i][0], loop[i][1]}));
    }
}

TEST(ProjectLoop, ACircleAroundACylinderRunsOnPastTheSeam) {
    const Surface s = cylinder(3.0);
    const Loop loop = circle_loop(0, 0, 3.0, 36, 1.0, false, 2.0);
    const auto projected = project_loop(s, std::nullopt, 0.01, loop);
    ASSERT_TRUE(projected.has_value());
    ASSERT_EQ(projected->size(), 36u);
    for (std::size_t i = 0; i < 36; ++i) {
        EXPECT_NEAR((*projected)[i].uv[0], 1.0 + 2 * PI * i / 36, 1e-9) << i;
        EXPECT_NEAR((*projected)[i].uv[1], 2.0, 1e-12);
    }
    // The last point is at 1 + 2 pi * 35 / 36, about 7.11, beyond 2 pi: u is carried on from the
    // previous point instead of wrapping to 0.
    EXPECT_GT(projected->back().uv[0], 2 * PI);
}

TEST(ProjectLoop, UnprojectablePointsAreLeftOutAndTheWalkStartsAtTheFirstGoodOne) {
    Loop loop = square_loop(10, 3);
    loop[0][2] = 5.0;  // off the plane: the walk starts at point 1, point 0 ends it
    loop[5][2] = 5.0;
    const auto projected = project_loop(xy_plane(), std::nullopt, 0.01, loop);
    ASSERT_TRUE(projected.has_value());
    // Of 12 points, 0 and 5 are lifted beyond the tolerance and 10 remain, from point 1 to point
    // 11.
    ASSERT_EQ(projected->size(), loop.size() - 2);
    EXPECT_EQ(projected->front().point, loop[1]);
    EXPECT_EQ(projected->back().point, loop.back());
    for (const auto& e : *projected) EXPECT_EQ(e.point[2], 0.0);
}

TEST(ProjectLoop, ARepeatedFirstPointAtTheEndIsDropped) {
    Loop loop = square_loop(10, 1);
    loop.push_back(loop.front());
    const auto projected = project_loop(xy_plane(), std::nullopt, 0.01, loop);
    ASSERT_TRUE(projected.has_value());
    EXPECT_EQ(projected->size(), 4u);
    // So is a point repeated within 1e-6 of the loop's size.
    loop.insert(loop.begin() + 2, loop[1] + Vec3{5e-6, 0, 0});
    // For a loop 10 across that share is 1e-5, and the inserted point is only 5e-6 from its
    // neighbour, so the four corners are left again.
    EXPECT_EQ(project_loop(xy_plane(), std::nullopt, 0.01, loop)->size(), 4u);
}

struct NestingCase {
    const char* name;
    std::vector<Loop> loops;
    std::vector<bool> counter_clockwise;  // per projected loop, after orientation
};

class Nesting : public testing::TestWithParam<NestingCase> {};

TEST_P(Nesting, OuterLoopsRunCounterClockwiseHolesClockwise) {
    const auto& c = GetParam();
    const auto boundary = project_boundary(xy_plane(), std::nullopt, 0.01, 0.01, c.loops);
    ASSERT_TRUE(boundary.ok());
    ASSERT_EQ(boundary->loops.size(), c.counter_clockwise.size());
    double total = 0.0;
    for (std::size_t i = 0; i < c.counter_clockwise.size(); ++i) {
        const double area = signed_area(boundary->loops[i]);
        EXPECT_EQ(area > 0, c.counter_clockwise[i]) << "loop " << i;
        total += area;
    }
    // Holes count negative, so the sum is the net area: the hole in a hole gives 100 - 36 + 3 =
    // 67, the innermost loop being a 12-sided polygon of radius 1.
    EXPECT_DOUBLE_EQ(boundary->area, total);
}

// Input orientations are mixed on purpose, since nesting depth alone decides the result: even
// depth runs counter-clockwise, odd depth clockwise.
INSTANTIATE_TEST_SUITE_P(
    Rows, Nesting,
    testing::Values(NestingCase{"outer clockwise, hole counter-clockwise",
                                {reversed(square_loop(10, 2)), circle_loop(5, 5, 2, 16)},
                                {true, false}},
                    NestingCase{"hole in a hole",
                                {square_loop(10, 2), square_loop(6, 2, 2, 2),
                                 circle_loop(5, 5, 1, 12, 0, true)},
                                {true, false, true}},
                    NestingCase{"two loops side by side",
                                {reversed(square_loop(2, 1)), square_loop(2, 1, 5, 0)},
                                {true, true}}),
    [](const testing::TestParamInfo<NestingCase>& info) {
        // GoogleTest allows no spaces or commas in a test name, so the row's index is used instead
        // of its text.
        return "row" + std::to_string(info.index);
    });

TEST(ProjectBoundary, BoxAndTheTwoFailures) {
    const Surface plane = xy_plane();
    const auto square = project_boundary(plane, std::nullopt, 0.01, 0.01,
                                         std::vector<Loop>{square_loop(10, 2, 1, 2)});
    ASSERT_TRUE(square.ok());
    EXPECT_EQ(square->box.u0, 1.0);
    EXPECT_EQ(square->box.u1, 11.0);
    EXPECT_EQ(square->box.v0, 2.0);
    EXPECT_EQ(square->box.v1, 12.0);
    EXPECT_DOUBLE_EQ(square->area, 100.0);
    // Loops that project onto one line enclose nothing.
    const Loop line{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}};
    const auto flat = project_boundary(plane, std::nullopt, 0.01, 0.01, std::vector<Loop>{line});
    ASSERT_FALSE(flat.ok());
    EXPECT_EQ(flat.error(), ProjectionFailure::NoArea);
    // Loops that do not project at all.
    const auto away = project_boundary(plane, std::nullopt, 0.01, 0.01,
                                       std::vector<Loop>{square_loop(10, 2, 0, 0, 3.0), Loop{}});
    ASSERT_FALSE(away.ok());
    // One loop is 3 above the plane and the other is empty, so none is left to measure; that is
    // reported apart from NoArea.
    EXPECT_EQ(away.error(), ProjectionFailure::NoLoop);
}

}  // namespace
}  // namespace quorlin::tessellate::test
