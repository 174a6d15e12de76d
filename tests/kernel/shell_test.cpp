#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/shell.hpp"
#include "kernel/shell_fixtures.hpp"

namespace quorlin::kernel::test {
namespace {

using namespace model::vector_ops;

constexpr double TOLERANCE = 1e-3;

// One edge of a shell of its own: its curve, its interval and its two vertices.
struct EdgeCase {
    std::string name;
    double radius;  // 0: a straight edge
    double t0, t1;
    Vec3 start, end;
};

void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.name;
}

ConvertedShell shell_of(const EdgeCase& c) {
    ShellBuilder s;
    const std::uint32_t a = s.vertex(c.start);
    const std::uint32_t b = c.start == c.end ? a : s.vertex(c.end);
    Curve curve = c.radius > 0.0 ? Curve::circle(frame_at({0, 0, 0}), c.radius).value()
                                 : Curve::line(c.start, c.end - c.start).value();
    s.edge(std::move(curve), c.t0, c.t1, a, b);
    return s.shell;
}

class EdgePolylines : public ::testing::TestWithParam<EdgeCase> {};

// Neighbouring faces share these points, so each must start and end on the edge's own
// vertices, and every chord must stay within the tolerance of the curve it stands for.
TEST_P(EdgePolylines, EndOnTheVerticesAndStayWithinTheTolerance) {
    const EdgeCase& c = GetParam();
    const ConvertedShell shell = shell_of(c);
    const auto polylines = edge_polylines(shell, TOLERANCE);
    ASSERT_EQ(polylines.size(), 1u);
    const std::vector<Vec3>& points = polylines[0];
    ASSERT_GE(points.size(), 2u);
    EXPECT_EQ(points.front(), c.start);
    EXPECT_EQ(points.back(), c.end);
    if (!(c.t0 < c.t1)) {
        EXPECT_EQ(points.size(), 2u);
    }
    if (c.radius <= 0.0 || !(c.t0 < c.t1)) return;
    double turned = 0.0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Vec3 middle = (points[i] + points[i + 1]) * 0.5;
        EXPECT_LE(c.radius - model::length(middle), TOLERANCE * 1.01) << "chord " << i;
        // The points run the way the interval does: counter-clockwise round the z axis.
        const double step = std::atan2(model::cross(points[i], points[i + 1])[2],
                                       model::dot(points[i], points[i + 1]));
        EXPECT_GT(step, 0.0) << "chord " << i;
        turned += step;
    }
    EXPECT_NEAR(turned, c.t1 - c.t0, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EdgePolylines,
    ::testing::Values(
        EdgeCase{"QuarterArc", 10.0, 0.0, M_PI / 2, {10, 0, 0}, {0, 10, 0}},
        EdgeCase{"FullTurnOnOneVertex", 10.0, 0.0, 2 * M_PI, {10, 0, 0}, {10, 0, 0}},
        // The file's vertices lie a little off the circle; the polyline still ends on them.
        EdgeCase{"VerticesOffTheCurve", 5.0, 0.0, M_PI, {5.0004, 0, 0}, {-5, 0.0003, 0}},
        EdgeCase{"StraightEdge", 0.0, 0.0, 1.0, {0, 0, 0}, {3, 4, 0}},
        // An empty interval gives the chord between the vertices rather than nothing.
        EdgeCase{"EmptyInterval", 10.0, 1.0, 1.0, {1, 2, 3}, {1, 2, 3.5}}),
    [](const auto& info) { return info.param.name; });

TEST(MeshShell, OnePolylinePerEdgeAndOneEntryPerFace) {
    const ConvertedShell shell = cylinder_shell(10.0, 20.0);
    const MeshedShell meshed = mesh_shell(shell, {0.01});
    ASSERT_EQ(meshed.faces.size(), shell.faces.size());
    ASSERT_EQ(meshed.edges.size(), shell.edges.size());
    // The shell's edges are cut once, the same way every time, faces or not.
    EXPECT_EQ(meshed.edges, edge_polylines(shell, 0.01));
    EXPECT_EQ(mesh_shell(shell, {0.01}).edges, meshed.edges);
}

TEST(MeshShell, EmptyShellGivesNothing) {
    const MeshedShell meshed = mesh_shell(ConvertedShell{}, {0.01});
    EXPECT_TRUE(meshed.faces.empty());
    EXPECT_TRUE(meshed.edges.empty());
}

}  // namespace
}  // namespace quorlin::kernel::test
