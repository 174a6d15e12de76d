#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "kernel/fixtures.hpp"
#include "support/log_capture.hpp"
#include "tessellate/fixtures.hpp"
#include "tessellate/projection.hpp"
#include "tessellate/tessellate.hpp"

namespace quorlin::tessellate::test {
namespace {

using namespace model::vector_ops;
using kernel::Curve;
using kernel::Placement;
using kernel::Surface;

const Placement& origin() {
    static const Placement frame = Placement::make({0, 0, 0}).value();
    return frame;
}

// The boundary of the parameter rectangle [u0, u1] x [v0, v1], counter-clockwise in (u, v),
// `per_side` points per side.
Loop patch_loop(const Surface& s, double u0, double u1, double v0, double v1, int per_side) {
    Loop loop;
    const double corners[5][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}, {u0, v0}};
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < per_side; ++k) {
            const double f = static_cast<double>(k) / per_side;
            loop.push_back(s.point(corners[c][0] + (corners[c + 1][0] - corners[c][0]) * f,
                                   corners[c][1] + (corners[c + 1][1] - corners[c][1]) * f));
        }
    }
    return loop;
}

// The area of a parameter rectangle on the surface, by the midpoint rule on |du x dv|.
double patch_area(const Surface& s, double u0, double u1, double v0, double v1) {
    constexpr int N = 300;
    double sum = 0.0;
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) {
            const auto d =
                s.derivatives(u0 + (u1 - u0) * (i + 0.5) / N, v0 + (v1 - v0) * (j + 0.5) / N);
            sum += model::length(model::cross(d.du, d.dv));
        }
    }
    return sum * (u1 - u0) * (v1 - v0) / (N * N);
}

double mesh_area(const model::Mesh& m) {
    double area = 0.0;
    for (const auto& t : m.triangles) {
        const Vec3& a = m.positions[t[0].position];
        area += 0.5 * model::length(model::cross(m.positions[t[1].position] - a,
                                                 m.positions[t[2].position] - a));
    }
    return area;
}

// What every mesh of tessellate_face must be: parallel lists indexed alike, every vertex used,
// boundary vertices exactly given points and the others on the surface with its normal,
// triangles facing their normals and never degenerate in (u, v).
void expect_sound(const model::Mesh& m, const Surface& s, const std::vector<Loop>& loops,
                  std::optional<double> chord_limit = std::nullopt) {
    ASSERT_FALSE(m.triangles.empty());
    ASSERT_EQ(m.positions.size(), m.uvs.size());
    ASSERT_EQ(m.positions.size(), m.normals.size());
    EXPECT_TRUE(m.quads.empty() && m.polygons.empty());
    std::vector<bool> used(m.positions.size());
    for (const auto& t : m.triangles) {
        for (const auto& c : t) {
            ASSERT_LT(c.position, m.positions.size());
            EXPECT_EQ(c.uv, model::OptIndex(c.position));
            EXPECT_EQ(c.normal, model::OptIndex(c.position));
            used[c.position] = true;
        }
        const Vec3 &a = m.positions[t[0].position], &b = m.positions[t[1].position],
                   &c = m.positions[t[2].position];
        const Vec3 normals =
            m.normals[t[0].position] + m.normals[t[1].position] + m.normals[t[2].position];
        EXPECT_GE(model::dot(model::cross(b - a, c - a), normals), 0.0);
        const Vec2 &p = m.uvs[t[0].position], &q = m.uvs[t[1].position], &r = m.uvs[t[2].position];
        EXPECT_GE(std::abs((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0])), 1e-14);
        if (chord_limit) {
            // The triangle's middle lies near the surface's middle of the same corners.
            const Vec2 uv = (p + q + r) * (1.0 / 3.0);
            EXPECT_LE(model::distance((a + b + c) / 3.0, s.point(uv[0], uv[1])), *chord_limit);
        }
    }
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << "unused vertices";
    std::set<Vec3> given;
    for (const auto& loop : loops) given.insert(loop.begin(), loop.end());
    for (std::size_t i = 0; i < m.positions.size(); ++i) {
        const Vec2& uv = m.uvs[i];
        if (!given.count(m.positions[i])) {
            EXPECT_LT(model::distance(m.positions[i], s.point(uv[0], uv[1])), 1e-12) << i;
        }
        EXPECT_LT(model::distance(m.normals[i], s.normal(uv[0], uv[1])), 1e-12) << i;
    }
}

// The kernel tests' bump, flattened so that its middle stays within the escape distance of
// its boundary.
kernel::BSplineSurfaceInput mild_bump() {
    kernel::BSplineSurfaceInput in = kernel::test::bump_input();
    for (auto& p : in.control) p[2] *= 0.1;
    return in;
}

struct FaceCase {
    std::string name;
    std::function<Surface()> make;
    double u0, u1, v0, v1;  // the parameter rectangle bounded by the face's loop
    int per_side;
    double tolerance;
};

void PrintTo(const FaceCase& c, std::ostream* os) {
    *os << c.name;
}

class FaceKinds : public testing::TestWithParam<FaceCase> {};

TEST_P(FaceKinds, MeshesAParameterRectangleOfEverySurfaceKind) {
    const auto& c = GetParam();
    const Surface s = c.make();
    const std::vector<Loop> loops{patch_loop(s, c.u0, c.u1, c.v0, c.v1, c.per_side)};
    const auto mesh = tessellate_face(s, loops, c.tolerance, DEFAULT_GRID_FLOOR);
    ASSERT_TRUE(mesh.ok()) << failure_text(mesh.error());
    // Within twice the interior grid's step: max(t, size x floor).
    const double size = model::box_of(loops[0]).largest_side();
    expect_sound(*mesh, s, loops, 2.0 * std::max(c.tolerance, size * DEFAULT_GRID_FLOOR));
    const double expected = patch_area(s, c.u0, c.u1, c.v0, c.v1);
    EXPECT_NEAR(mesh_area(*mesh), expected, 0.02 * expected);
    // Every given point is a vertex of the mesh.
    std::set<Vec3> positions(mesh->positions.begin(), mesh->positions.end());
    for (const Vec3& p : loops[0]) EXPECT_TRUE(positions.count(p));
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, FaceKinds,
    testing::Values(
        FaceCase{"plane", [] { return xy_plane(); }, -2, 3, 1, 4, 6, 0.001},
        FaceCase{"cylinder across the seam", [] { return Surface::cylinder(origin(), 5).value(); },
                 -0.6, 0.6, 0, 4, 12, 0.001},
        FaceCase{"cylinder band with its seam",
                 [] { return Surface::cylinder(origin(), 2).value(); }, 0, 2 * PI, 0, 3, 24, 0.001},
        FaceCase{"cone", [] { return Surface::cone(origin(), 2, 0.4).value(); }, 1, 3, 0, 2, 10,
                 0.001},
        FaceCase{"sphere", [] { return Surface::sphere(origin(), 4).value(); }, 0.9, 1.3, -0.1, 0.3,
                 12, 0.001},
        FaceCase{"torus", [] { return Surface::torus(origin(), 5, 1).value(); }, 0.2, 1.5, -1, 2.5,
                 12, 0.001},
        FaceCase{"extrusion",
                 [] {
                     return Surface::extrusion(Curve::ellipse(origin(), 3, 1.5).value(),
                                               {0.5, 0, 2})
                         .value();
                 },
                 0.3, 2.8, -1, 1, 10, 0.001},
        FaceCase{"revolution",
                 [] {
                     const Placement profile =
                         Placement::make({4, 0, 0}, kernel::Vec3{0, -1, 0}, kernel::Vec3{1, 0, 0})
                             .value();
                     return Surface::revolution(Curve::circle(profile, 1).value(), {0, 0, 0},
                                                {0, 0, 1})
                         .value();
                 },
                 0.5, 2, 1, 4, 12, 0.001},
        FaceCase{"b-spline", [] { return Surface::bspline(mild_bump()).value(); }, 0, 1, 0, 1, 10,
                 0.0005},
        FaceCase{"nurbs across the seam",
                 [] { return Surface::bspline(kernel::test::nurbs_cylinder_input(2, 3)).value(); },
                 -0.2, 0.15, 0.1, 0.9, 10, 0.001}),
    [](const testing::TestParamInfo<FaceCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST(PlanarSquare, SideTenKeepsExactlyItsBoundaryPoints) {
    const Loop square = square_loop(10, 5);
    const std::vector<Loop> loops{square};
    const auto mesh = tessellate_face(xy_plane(), loops, 0.001, DEFAULT_GRID_FLOOR);
    ASSERT_TRUE(mesh.ok()) << failure_text(mesh.error());
    expect_sound(*mesh, xy_plane(), loops);
    EXPECT_DOUBLE_EQ(mesh_area(*mesh), 100.0);
    // A plane needs no interior points: the mesh's vertices are exactly the given points.
    EXPECT_EQ(std::set<Vec3>(mesh->positions.begin(), mesh->positions.end()),
              std::set<Vec3>(square.begin(), square.end()));
    EXPECT_EQ(mesh->positions.size(), square.size());
    for (const Vec3& n : mesh->normals) EXPECT_EQ(n, (Vec3{0, 0, 1}));
}

TEST(PlanarSquare, AHoleKeepsNoTrianglesAndNoPointsInside) {
    const Loop hole = circle_loop(5, 5, 3, 48);
    const std::vector<Loop> loops{hole, square_loop(10, 5)};  // any order, any orientation
    const auto mesh = tessellate_face(xy_plane(), loops, 0.001, DEFAULT_GRID_FLOOR);
    ASSERT_TRUE(mesh.ok()) << failure_text(mesh.error());
    expect_sound(*mesh, xy_plane(), loops);
    const double hole_area = 0.5 * 48 * 9 * std::sin(2 * PI / 48);
    EXPECT_NEAR(mesh_area(*mesh), 100.0 - hole_area, 1e-9);
    for (const auto& t : mesh->triangles) {
        Vec3 centroid{0, 0, 0};
        for (const auto& c : t) centroid += mesh->positions[c.position] / 3.0;
        EXPECT_GT(std::hypot(centroid[0] - 5, centroid[1] - 5), 2.9);
    }
}

TEST(CurvedFace, GridPointsKeepTheirClearanceFromTheBoundary) {
    const Surface cylinder = Surface::cylinder(origin(), 5).value();
    const std::vector<Loop> loops{patch_loop(cylinder, -0.6, 0.6, 0, 4, 12)};
    const auto mesh = tessellate_face(cylinder, loops, 0.001, DEFAULT_GRID_FLOOR);
    ASSERT_TRUE(mesh.ok()) << failure_text(mesh.error());
    // The projected box (u runs on past the seam) and the division the tessellator makes there,
    // with tolerance min(t, size x floor), size being the loop's box.
    kernel::UvBox box{INFINITY, -INFINITY, INFINITY, -INFINITY};
    for (const Vec2& uv : mesh->uvs) {
        box = {std::min(box.u0, uv[0]), std::max(box.u1, uv[0]), std::min(box.v0, uv[1]),
               std::max(box.v1, uv[1])};
    }
    EXPECT_NEAR(box.u0, 2 * PI - 0.6, 1e-12);
    EXPECT_NEAR(box.u1, 2 * PI + 0.6, 1e-12);
    const double size = model::box_of(loops[0]).largest_side();
    const auto grid = cylinder.divide(box, std::min(0.001, size * DEFAULT_GRID_FLOOR));
    ASSERT_TRUE(grid.ok());
    ASSERT_GT(grid->v.size(), 2u);  // the straight direction is divided too
    const auto gap = [](const std::vector<double>& v) {
        double g = INFINITY;
        for (std::size_t i = 0; i + 1 < v.size(); ++i) g = std::min(g, v[i + 1] - v[i]);
        return g;
    };
    const double clearance = 0.35 * std::min(gap(grid->u), gap(grid->v));
    std::set<Vec3> given(loops[0].begin(), loops[0].end());
    std::size_t interior = 0;
    for (std::size_t i = 0; i < mesh->positions.size(); ++i) {
        if (given.count(mesh->positions[i])) continue;
        ++interior;
        const Vec2& uv = mesh->uvs[i];
        EXPECT_GT(std::min({uv[0] - box.u0, box.u1 - uv[0], uv[1] - box.v0, box.v1 - uv[1]}),
                  clearance);
        EXPECT_TRUE(std::count(grid->u.begin(), grid->u.end(), uv[0]) == 1 &&
                    std::count(grid->v.begin(), grid->v.end(), uv[1]) == 1);
    }
    EXPECT_GT(interior, 0u);
}

// n points of the circle at v round a surface whose u turns about an axis, u from `start`,
// increasing unless `backwards`.
Loop turn_loop(const Surface& s, double v, int n, double start, bool backwards) {
    Loop loop;
    for (int k = 0; k < n; ++k)
        loop.push_back(s.point(start + (backwards ? -1.0 : 1.0) * 2 * PI * k / n, v));
    return loop;
}

struct BandCase {
    std::string name;
    std::function<Surface()> make;
    double v0, v1;          // the band's two circles
    bool second_backwards;  // how the circle at v1 runs (the one at v0 runs forwards)
    double start1;          // where the circle at v1 starts, in u
};

void PrintTo(const BandCase& c, std::ostream* os) {
    *os << c.name;
}

class Bands : public testing::TestWithParam<BandCase> {};

// Two circles round a period, with no seam between them: the face is the band they bound,
// whichever way each runs and wherever each starts.
TEST_P(Bands, BetweenTwoCirclesIsMeshedWhole) {
    const auto& c = GetParam();
    const Surface s = c.make();
    const std::vector<Loop> loops{turn_loop(s, c.v0, 96, 0.3, false),
                                  turn_loop(s, c.v1, 80, c.start1, c.second_backwards)};
    const auto mesh = tessellate_face(s, loops, 0.001, DEFAULT_GRID_FLOOR);
    ASSERT_TRUE(mesh.ok()) << failure_text(mesh.error());
    expect_sound(*mesh, s, loops);
    const double expected = patch_area(s, 0, 2 * PI, c.v0, c.v1);
    EXPECT_NEAR(mesh_area(*mesh), expected, 0.005 * expected);
    std::set<Vec3> positions(mesh->positions.begin(), mesh->positions.end());
    for (const Loop& loop : loops) {
        for (const Vec3& p : loop) EXPECT_TRUE(positions.count(p));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Bands,
    testing::Values(
        BandCase{"cylinder_circles_run_opposite_ways",
                 [] { return Surface::cylinder(origin(), 2).value(); }, 0, 3, true, 1.0},
        BandCase{"cylinder_circles_run_the_same_way",
                 [] { return Surface::cylinder(origin(), 2).value(); }, 0, 3, false, 4.0},
        BandCase{"torus_outer_band", [] { return Surface::torus(origin(), 5, 1).value(); }, -0.8,
                 0.8, true, 2.0},
        BandCase{"cone_frustum", [] { return Surface::cone(origin(), 2, 0.4).value(); }, 0.5, 2.5,
                 false, 0.0}),
    [](const testing::TestParamInfo<BandCase>& info) { return info.param.name; });

// The interior holds the meshing tolerance, not only the floor's share of the face (here 15
// times coarser): the middle of every triangle lies within twice the tolerance of the surface.
// The boundary is as fine as an edge polyline at that tolerance.
TEST(CurvedFace, InteriorHoldsTheToleranceNotOnlyTheFloor) {
    const Surface torus = Surface::torus(origin(), 5, 1).value();
    const std::vector<Loop> loops{patch_loop(torus, 0.2, 1.5, -1, 2.5, 48)};
    const double size = model::box_of(loops[0]).largest_side();
    const double tolerance = 0.002;
    ASSERT_GT(size * DEFAULT_GRID_FLOOR, 10 * tolerance);
    const auto mesh = tessellate_face(torus, loops, tolerance, DEFAULT_GRID_FLOOR);
    ASSERT_TRUE(mesh.ok()) << failure_text(mesh.error());
    expect_sound(*mesh, torus, loops, 2 * tolerance);
}

// A face whose edge strays off its surface by three thousandths of its size (an edge modelled
// to a looser tolerance than the face) keeps that edge: its points are the mesh's rim there.
TEST(Projection, BoundaryPointsSlightlyOffTheSurfaceStayOnTheBoundary) {
    Loop loop = square_loop(10, 6);
    for (int k = 1; k < 6; ++k) loop[k][2] = 0.03;
    const std::vector<Loop> loops{loop};
    const auto mesh = tessellate_face(xy_plane(), loops, 0.001, DEFAULT_GRID_FLOOR);
    ASSERT_TRUE(mesh.ok()) << failure_text(mesh.error());
    std::set<Vec3> positions(mesh->positions.begin(), mesh->positions.end());
    for (const Vec3& p : loop) EXPECT_TRUE(positions.count(p));
}

// A boundary standing 0.3 above its plane, beyond what a face of 10 lets stray: within the
// uncertainty a file declares for its lengths it is on the surface and stays the mesh's rim;
// beyond a smaller one it does not project.
TEST(Projection, BoundaryWithinTheDeclaredUncertaintyIsOnTheSurface) {
    Loop loop = square_loop(10, 6);
    for (Vec3& p : loop) p[2] = 0.3;
    const std::vector<Loop> loops{loop};
    const auto beyond = tessellate_face(xy_plane(), loops, 0.001, DEFAULT_GRID_FLOOR, 0.2);
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error(), FaceFailure::NoProjection);
    const auto mesh = tessellate_face(xy_plane(), loops, 0.001, DEFAULT_GRID_FLOOR, 0.4);
    ASSERT_TRUE(mesh.ok()) << failure_text(mesh.error());
    std::set<Vec3> positions(mesh->positions.begin(), mesh->positions.end());
    for (const Vec3& p : loop) EXPECT_TRUE(positions.count(p));
}

// A boundary lifted off its surface along z, with the length uncertainty a file declares.
struct DeclaredCase {
    const char* name;
    std::function<Surface()> surface;
    std::function<Loop(const Surface&)> loop;
    std::optional<double> uncertainty;
    std::optional<FaceFailure> failure;  // none: meshed
};

void PrintTo(const DeclaredCase& c, std::ostream* os) {
    *os << c.name;
}

class DeclaredUncertainty : public testing::TestWithParam<DeclaredCase> {};

// The declared uncertainty puts a boundary on its surface up to a twentieth of the face's size,
// however much more the file declares; the face is then meshed on its surface inside that
// boundary, which stays its rim.
TEST_P(DeclaredUncertainty, HoldsUpToATwentiethOfTheFace) {
    const DeclaredCase& c = GetParam();
    const Surface surface = c.surface();
    const std::vector<Loop> loops{c.loop(surface)};
    const auto mesh =
        tessellate_face(surface, loops, 1e-4, DEFAULT_GRID_FLOOR, c.uncertainty.value_or(0.0));
    if (c.failure) {
        ASSERT_FALSE(mesh.ok());
        EXPECT_EQ(mesh.error(), *c.failure);
        return;
    }
    ASSERT_TRUE(mesh.ok()) << failure_text(mesh.error());
    expect_sound(*mesh, surface, loops);
    std::set<Vec3> positions(mesh->positions.begin(), mesh->positions.end());
    for (const Vec3& p : loops[0]) EXPECT_TRUE(positions.count(p));
}

Loop lifted(Loop loop, double lift) {
    for (Vec3& p : loop) p[2] += lift;
    return loop;
}

std::vector<DeclaredCase> declared_cases() {
    const auto bump = [] { return Surface::bspline(kernel::test::bump_input()).value(); };
    const auto lifted_bump = [](const Surface& s) {
        return lifted(patch_loop(s, 0, 1, 0, 1, 16), 0.03);
    };
    const auto square_at = [](double z) {
        return [z](const Surface&) { return square_loop(10, 6, 0, 0, z); };
    };
    return {
        {"plane_within_a_twentieth", xy_plane, square_at(0.45), 10.0, std::nullopt},
        {"plane_beyond_a_twentieth", xy_plane, square_at(0.6), 10.0, FaceFailure::NoProjection},
        {"bspline_within_the_uncertainty", bump, lifted_bump, 0.04, std::nullopt},
        {"bspline_without_an_uncertainty", bump, lifted_bump, std::nullopt,
         FaceFailure::NoProjection},
        // A unit square whose middle line is the axis of a cylinder of radius 5: projected, its
        // corners would span half the cylinder, 5 beyond the square.
        {"unit_square_on_the_axis_of_a_wide_cylinder",
         [] {
             const auto axis = Placement::make({0, 0.5, 1}, Vec3{1, 0, 0}, Vec3{0, 0, 1});
             return Surface::cylinder(axis.value(), 5).value();
         },
         [](const Surface&) { return square_loop(1, 4, 0, 0, 1); }, 10.0,
         FaceFailure::NoProjection},
    };
}

INSTANTIATE_TEST_SUITE_P(Faces, DeclaredUncertainty, testing::ValuesIn(declared_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A dome rising four tenths of its width above its flat boundary is a face like any other.
TEST(Escape, ADomeRisingAboveItsBoundaryIsMeshed) {
    kernel::BSplineSurfaceInput in;
    in.degree_u = in.degree_v = 2;
    in.count_u = in.count_v = 3;
    in.multiplicities_u = in.multiplicities_v = {3, 3};
    in.knots_u = in.knots_v = {0.0, 1.0};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            in.control.push_back({5.0 * i, 5.0 * j, i == 1 && j == 1 ? 16.0 : 0.0});
    }
    const Surface dome = Surface::bspline(in).value();
    const std::vector<Loop> loops{patch_loop(dome, 0, 1, 0, 1, 8)};
    const auto mesh = tessellate_face(dome, loops, 0.001, DEFAULT_GRID_FLOOR);
    ASSERT_TRUE(mesh.ok()) << failure_text(mesh.error());
    expect_sound(*mesh, dome, loops);
    EXPECT_NEAR(model::box_of(mesh->positions).max[2], 4.0, 0.01);
}

TEST(GridFloor, AFinerFloorGivesMorePointsButNeverBeyondTheLimit) {
    // A whole cylinder band, radius 10 and height 20, cut open along its seam, meshed with a
    // tolerance coarser than every floor's share of it: the floor sets the grid.
    const Surface cylinder = Surface::cylinder(origin(), 10).value();
    const std::vector<Loop> loops{patch_loop(cylinder, 0, 2 * PI, 0, 20, 40)};
    const auto count = [&](double tolerance, double floor) {
        const auto mesh = tessellate_face(cylinder, loops, tolerance, floor);
        EXPECT_TRUE(mesh.ok()) << failure_text(mesh.error());
        return mesh.ok() ? mesh->positions.size() : 0;
    };
    const std::size_t boundary = loops[0].size();
    const std::size_t coarse = count(1.0, DEFAULT_GRID_FLOOR), fine = count(1.0, 0.001);
    const std::size_t finest = count(1.0, 1e-4);
    EXPECT_GT(fine, coarse);
    EXPECT_GT(finest, fine);
    EXPECT_LE(finest, 8192 + boundary);  // the step doubled until the grid fits
    // A step below what the division accepts starts at its floor, and a last division too
    // large to take is thinned.
    EXPECT_LE(count(1e-9, 1e-12), 16 * 8192 + boundary);
}

TEST(CrossingSegments, AreLeftUnconstrainedAndTheCentroidRuleDecides) {
    // The segment from (0, 10) to (5, -2) crosses the first side of the square.
    const Loop loop{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {5, -2, 0}};
    quorlin::test::LogCapture log("quorlin=debug");
    const auto mesh =
        tessellate_face(xy_plane(), std::vector<Loop>{loop}, 0.001, DEFAULT_GRID_FLOOR);
    ASSERT_TRUE(mesh.ok()) << failure_text(mesh.error());
    EXPECT_EQ(log.count_ending("1 boundary segments could not be constrained"), 1u);
    EXPECT_EQ(log.count_ending("1 boundary segments unconstrained; testing against the polygon"),
              1u);
    // Kept: the triangles whose centroid has a winding number, here the square's left part
    // outside the crossing and the lobe below y = 0.
    for (const auto& t : mesh->triangles) {
        Vec2 centroid{0, 0};
        for (const auto& c : t) centroid = centroid + mesh->uvs[c.position] * (1.0 / 3.0);
        EXPECT_TRUE(centroid[1] < 0 || centroid[0] > (10 - centroid[1]) * 5 / 12);
    }
}

// Combs of 3000 teeth on a side that runs through every tooth. Walked first, that side makes each
// tooth's walk cross a fan as wide as the comb, and the walks spend their budget; walked last,
// it stays unconstrained and every centroid would be tested against every tooth, more than the
// budget of those tests. Either way the face is given up, with a line saying which budget ran
// out. The same comb on a bar beneath its teeth is meshed.
TEST(TangledBoundary, CombCrossedByOneOfItsSidesIsGivenUp) {
    const std::pair<Spine, const char*> cases[] = {
        {Spine::CrossingFirst, "boundary walks spent their budget"},
        {Spine::CrossingLast, "centroid tests would pass their budget"},
    };
    for (const auto& [spine, line] : cases) {
        quorlin::test::LogCapture log("quorlin=debug");
        const auto mesh = tessellate_face(xy_plane(), std::vector<Loop>{comb_loop(3000, spine)},
                                          0.01, DEFAULT_GRID_FLOOR);
        ASSERT_FALSE(mesh.ok()) << line;
        EXPECT_EQ(mesh.error(), FaceFailure::Tangled) << line;
        EXPECT_EQ(log.count_ending(line), 1u) << line;
    }
    quorlin::test::LogCapture log("quorlin=debug");
    const auto plain = tessellate_face(xy_plane(), std::vector<Loop>{comb_loop(3000, Spine::Bar)},
                                       0.01, DEFAULT_GRID_FLOOR);
    ASSERT_TRUE(plain.ok()) << failure_text(plain.error());
    EXPECT_FALSE(plain->triangles.empty());
    EXPECT_EQ(log.count_ending("their budget"), 0u);
}

TEST(CollinearBoundary, EndsWithNoArea) {
    const Loop line{{0, 0, 0}, {2, 1, 0}, {4, 2, 0}, {6, 3, 0}};
    const auto mesh =
        tessellate_face(xy_plane(), std::vector<Loop>{line}, 0.001, DEFAULT_GRID_FLOOR);
    ASSERT_FALSE(mesh.ok());
    EXPECT_EQ(mesh.error(), FaceFailure::NoArea);
}

// 20 boundary points (5 per side of a square of side 10), `off` of them lifted far from the
// plane: they neither project nor have mesh nearby.
std::vector<Loop> square_with_lifted_points(int off) {
    Loop loop = square_loop(10, 5);
    for (int k = 0; k < off; ++k) loop[1 + 4 * k][2] = 100.0;
    return {loop};
}

TEST(Coverage, FourOfTwentyUncoveredPassesFiveFails) {
    {
        quorlin::test::LogCapture log("quorlin=debug");
        const auto mesh =
            tessellate_face(xy_plane(), square_with_lifted_points(4), 0.001, DEFAULT_GRID_FLOOR);
        ASSERT_TRUE(mesh.ok()) << failure_text(mesh.error());
        EXPECT_EQ(log.count_ending("boundary points have no mesh nearby"), 0u);
    }
    quorlin::test::LogCapture log("quorlin=debug");
    const auto mesh =
        tessellate_face(xy_plane(), square_with_lifted_points(5), 0.001, DEFAULT_GRID_FLOOR);
    ASSERT_FALSE(mesh.ok());
    EXPECT_EQ(mesh.error(), FaceFailure::PartialCover);
    EXPECT_EQ(log.count_ending("5 of 20 boundary points have no mesh nearby"), 1u);
}

struct FailureCase {
    std::string name;
    std::function<Surface()> make;
    std::vector<Loop> loops;
    FaceFailure expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// A bilinear-edged patch whose inner control points rise far above its flat boundary.
Surface tent() {
    kernel::BSplineSurfaceInput in;
    in.degree_u = in.degree_v = 2;
    in.count_u = in.count_v = 3;
    in.multiplicities_u = in.multiplicities_v = {3, 3};
    in.knots_u = in.knots_v = {0.0, 1.0};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            in.control.push_back({5.0 * i, 5.0 * j, i == 1 && j == 1 ? 40.0 : 0.0});
    }
    return Surface::bspline(in).value();
}

class Failures : public testing::TestWithParam<FailureCase> {};

TEST_P(Failures, EveryKindIsReached) {
    const auto& c = GetParam();
    const auto mesh = tessellate_face(c.make(), c.loops, 0.001, DEFAULT_GRID_FLOOR);
    ASSERT_FALSE(mesh.ok());
    EXPECT_EQ(mesh.error(), c.expected) << failure_text(mesh.error());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Failures,
    testing::Values(FailureCase{"boundary off the surface",
                                [] { return xy_plane(); },
                                {square_loop(10, 3, 0, 0, 50.0)},
                                FaceFailure::NoProjection},
                    FailureCase{
                        "no loop at all", [] { return xy_plane(); }, {}, FaceFailure::NoProjection},
                    FailureCase{"collinear boundary",
                                [] { return xy_plane(); },
                                {Loop{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}}},
                                FaceFailure::NoArea},
                    FailureCase{"triangle too small for any face",
                                [] { return xy_plane(); },
                                {Loop{{0, 0, 0}, {1e-7, 0, 0}, {0, 1e-7, 0}}},
                                FaceFailure::NoTriangles},
                    FailureCase{"surface bulging out of the boundary's box",
                                [] { return tent(); },
                                {Loop{{0, 0, 0},
                                      {5, 0, 0},
                                      {10, 0, 0},
                                      {10, 5, 0},
                                      {10, 10, 0},
                                      {5, 10, 0},
                                      {0, 10, 0},
                                      {0, 5, 0}}},
                                FaceFailure::Escaped},
                    FailureCase{"five of twenty points uncovered", [] { return xy_plane(); },
                                square_with_lifted_points(5), FaceFailure::PartialCover}),
    [](const testing::TestParamInfo<FailureCase>& info) {
        return "row" + std::to_string(info.index);
    });

struct BadInput {
    const char* name;
    std::vector<Loop> loops;
    double tolerance;
};

class BadInputs : public testing::TestWithParam<BadInput> {};

// Whatever the loops hold, the answer is a mesh or a failure, never a crash or a hang, and a
// mesh holds only finite numbers.
TEST_P(BadInputs, GiveAMeshOrAFailure) {
    const auto& c = GetParam();
    for (const Surface& s : {xy_plane(), Surface::sphere(origin(), 3).value(),
                             Surface::bspline(kernel::test::bump_input()).value()}) {
        const auto mesh = tessellate_face(s, c.loops, c.tolerance, DEFAULT_GRID_FLOOR);
        if (!mesh.ok()) continue;
        for (const Vec3& p : mesh->positions) EXPECT_TRUE(kernel::finite(p)) << s.kind_name();
        for (const Vec3& n : mesh->normals) EXPECT_TRUE(kernel::finite(n)) << s.kind_name();
    }
}

Loop with_point(Loop loop, std::size_t at, const Vec3& p) {
    loop[at] = p;
    return loop;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadInputs,
    testing::Values(
        BadInput{
            "a point that is not a number", {with_point(square_loop(1, 4), 3, {NAN, 0, 0})}, 0.001},
        BadInput{"an infinite point", {with_point(square_loop(1, 4), 3, {0, INFINITY, 0})}, 0.001},
        BadInput{"huge coordinates", {square_loop(1e300, 3)}, 0.001},
        BadInput{"all points the same", {Loop(12, Vec3{0.5, 0.5, 0})}, 0.001},
        BadInput{"empty loops", {Loop{}, Loop{}}, 0.001},
        BadInput{"tolerance not a number", {square_loop(1, 4)}, NAN},
        BadInput{"negative tolerance", {square_loop(1, 4)}, -1.0},
        BadInput{"infinite tolerance", {square_loop(1, 4)}, INFINITY},
        BadInput{"zero tolerance on a tiny face", {square_loop(1e-9, 4)}, 0.0}),
    [](const testing::TestParamInfo<BadInput>& info) {
        return "row" + std::to_string(info.index);
    });

TEST(Concurrency, FacesMeshTheSameOnManyThreads) {
    const Surface s = Surface::bspline(kernel::test::nurbs_cylinder_input(2, 3)).value();
    const std::vector<Loop> loops{patch_loop(s, -0.2, 0.15, 0.1, 0.9, 10)};
    const auto reference = tessellate_face(s, loops, 0.0005, DEFAULT_GRID_FLOOR);
    ASSERT_TRUE(reference.ok()) << failure_text(reference.error());
    std::vector<std::thread> threads;
    std::vector<int> same(8, 0);
    for (int k = 0; k < 8; ++k) {
        threads.emplace_back([&, k] {
            const auto mesh = tessellate_face(s, loops, 0.0005, DEFAULT_GRID_FLOOR);
            same[k] = mesh.ok() && mesh->positions == reference->positions &&
                      mesh->triangles == reference->triangles;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(same.begin(), same.end(), 1), 8);
}

// Meshes the face where the address space may grow by `room` bytes only, and ends the process:
// with 0 when the face got a mesh, 1 when not.
[[noreturn]] void tessellate_with_room(const Surface& surface, const std::vector<Loop>& loops,
                                       std::size_t room) {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    const auto limit = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + room);
    const rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
    std::exit(tessellate_face(surface, loops, 0.01, 0.005) ? 0 : 1);
}

// A star of 20 000 corners, its sides each crossing much of the face's height. Filed in every
// band of heights they cross for the winding numbers, they took some 40 MB; the index keeps to
// a few entries per side, and the face is meshed where memory may grow by 24 MiB only.
TEST(TessellateFace, StarIsMeshedWithinMemoryInProportionToItsSides) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    Loop star;
    for (int k = 0; k < 20000; ++k) {
        const double angle = 2 * PI * k / 20000, r = k % 2 ? 10.0 : 100.0;
        star.push_back({r * std::cos(angle), r * std::sin(angle), 0});
    }
    EXPECT_EXIT(tessellate_with_room(xy_plane(), {star}, std::size_t{24} << 20),
                testing::ExitedWithCode(0), "");
}

// A loop going back to its centre between 5000 thin petals is a face like any other, though its
// centre is a vertex of 10 000 of its sides; so with every other petal's tips nearer the centre.
TEST(TessellateFace, FlowerOfThinPetalsIsMeshed) {
    for (const bool two_circles : {false, true}) {
        const std::vector<Loop> loops{petal_loop(5000, two_circles)};
        const auto mesh = tessellate_face(xy_plane(), loops, 0.01, DEFAULT_GRID_FLOOR);
        ASSERT_TRUE(mesh.ok()) << failure_text(mesh.error());
        expect_sound(*mesh, xy_plane(), loops);
        const double expected = petal_area(5000, two_circles);
        EXPECT_NEAR(mesh_area(*mesh), expected, 1e-9 * expected);
    }
}

}  // namespace
}  // namespace quorlin::tessellate::test
