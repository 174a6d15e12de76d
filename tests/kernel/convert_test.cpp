/*
 * Tests the conversion of shells, faces, curves and surfaces from STEP records into the kernel's
 * own form. A test writes records through a builder, or as raw text where entity names matter,
 * parses the text into a table and converts an entity by its id. In the result a face's wires
 * refer to edges by index, and edges refer to vertices by index. The helpers at the top walk those
 * indices to check that wires close, which way they turn and where corners lie. Later tests cover
 * faces that cannot be read, are listed again or are already held by the caller.
 */
#include "kernel/convert.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kernel/shapes.hpp"
#include "kernel/step_table.hpp"
#include "step/parse.hpp"
#include "support/step_builder.hpp"

namespace quorlin::kernel {
namespace {

using test::EdgeSet;
using test::Id;
using test::P3;
using test::StepBuilder;

using Table = test::StepTable;

// An edge is stored once with its own start and end; a use that runs backward swaps the two.
// Comparing corners through these two helpers, not through the edge's fields, keeps the direction
// of the use in account.
std::uint32_t use_start(const ConvertedShell& shell, const EdgeUse& use) {
    const ShellEdge& edge = shell.edges[use.edge];
    return use.forward ? edge.start : edge.end;
}
std::uint32_t use_end(const ConvertedShell& shell, const EdgeUse& use) {
    const ShellEdge& edge = shell.edges[use.edge];
    return use.forward ? edge.end : edge.start;
}

// Every wire of every face is a closed chain of uses.
void expect_closed_wires(const ConvertedShell& shell) {
    for (const ShellFace& face : shell.faces) {
        for (const Wire& wire : face.wires) {
            for (std::size_t k = 0; k < wire.uses.size(); ++k) {
                // The modulo joins the last use back to the first. A wire of one closed edge is
                // compared with itself, so its start must equal its end, and a wire without uses,
                // as a vertex loop gives, passes with nothing to compare.
                const EdgeUse& next = wire.uses[(k + 1) % wire.uses.size()];
                EXPECT_EQ(use_end(shell, wire.uses[k]), use_start(shell, next));
            }
        }
    }
}

// Twice the signed area of the wire's corners seen along the normal.
double signed_area(const ConvertedShell& shell, const Wire& wire, const Vec3& normal) {
    double area = 0.0;
    for (std::size_t k = 0; k < wire.uses.size(); ++k) {
        const Vec3& a = shell.vertices[use_start(shell, wire.uses[k])];
        const Vec3& b = shell.vertices[use_end(shell, wire.uses[k])];
        // Each cross product a x b is twice the area of the triangle from the origin to that side,
        // and the parts outside the loop cancel in the sum. A unit square gives 2 when it runs
        // counter-clockwise about the normal and -2 the other way. Curved edges count as their
        // chords.
        area += model::dot(model::cross(a, b), normal);
    }
    return area;
}

void expect_near(const Vec3& a, const Vec3& b, double tolerance = 1e-9) {
    EXPECT_NEAR(a[0], b[0], tolerance);
    EXPECT_NEAR(a[1], b[1], tolerance);
    EXPECT_NEAR(a[2], b[2], tolerance);
}

TEST(ConvertShell, BoxSharesEveryEdgeBetweenTwoFacesRunningOppositeWays) {
    StepBuilder step;
    EdgeSet edges(step);
    const Id shell = step.shell(test::box_faces(edges, {0, -5, 0}, {10, 5, 2.5}));
    // The table parses the text as it stands at this moment, so the records a test needs must be
    // added before this line.
    const Table table(step.text());
    auto converted = table.convert(shell);
    ASSERT_TRUE(converted) << converted.error();
    // Corners and sides named by several faces must come out once: a box has 8 vertices, 12 edges
    // and 6 faces, although its faces list 24 edge uses.
    ASSERT_EQ(converted->vertices.size(), 8u);
    ASSERT_EQ(converted->edges.size(), 12u);
    ASSERT_EQ(converted->faces.size(), 6u);
    // Counts how often each edge is used along and against its own direction. One of each is what
    // makes neighbouring faces of a closed shell agree on which side is outside.
    std::vector<int> forward(12, 0), backward(12, 0);
    for (const ShellFace& face : converted->faces) {
        EXPECT_EQ(face.surface.kind(), SurfaceKind::Plane);
        EXPECT_TRUE(face.same_sense);
        ASSERT_EQ(face.wires.size(), 1u);
        EXPECT_TRUE(face.wires[0].outer);
        ASSERT_EQ(face.wires[0].uses.size(), 4u);
        for (const EdgeUse& use : face.wires[0].uses)
            ++(use.forward ? forward : backward)[use.edge];
        // Counter-clockwise around the surface's own normal.
        const auto& plane = std::get<PlaneGeometry>(face.surface.data().geometry);
        EXPECT_GT(signed_area(*converted, face.wires[0], plane.frame.z), 0.0);
    }
    for (int e = 0; e < 12; ++e) {
        EXPECT_EQ(forward[e], 1) << e;
        EXPECT_EQ(backward[e], 1) << e;
        const ShellEdge& edge = converted->edges[e];
        // Edges are stored with a rising parameter, whatever direction the file gave; the start
        // vertex belongs to t0 and the end vertex to t1.
        EXPECT_LT(edge.t0, edge.t1);
        expect_near(edge.curve.point(edge.t0), converted->vertices[edge.start]);
        expect_near(edge.curve.point(edge.t1), converted->vertices[edge.end]);
    }
    expect_closed_wires(*converted);
}

// One square face written in several ways that all describe the same face.
struct OrientationCase {
    const char* name;
    bool loop_clockwise;     // the edges listed clockwise around +z
    bool bound_orientation;  // FACE_BOUND's flag
    bool edge_sense;         // EDGE_CURVE's same_sense (the line runs the other way when false)
    bool oriented_face;      // listed through ORIENTED_FACE(.F.) and a face with .F.
};

class ConvertOrientation : public testing::TestWithParam<OrientationCase> {};

TEST_P(ConvertOrientation, WiresFollowTheFileWithReversedBoundsFoldedInAndChainUp) {
    const OrientationCase& c = GetParam();
    StepBuilder step;
    const std::vector<P3> corners = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::vector<Id> vertices;
    for (const P3& p : corners) vertices.push_back(step.vertex(p));
    std::vector<Id> uses;
    for (int k = 0; k < 4; ++k) {
        // Edge k joins corner k to corner k + 1; its line may run the other way.
        const int a = k, b = (k + 1) % 4;
        // With edge_sense false the line is drawn from corner b to corner a, while the edge still
        // goes from a to b. The edge's flag then tells the converter to run the line backward.
        const Id line =
            c.edge_sense ? step.line(corners[a], corners[b]) : step.line(corners[b], corners[a]);
        const Id edge = step.edge(vertices[a], vertices[b], line, c.edge_sense);
        // For the clockwise case each edge is used backward here, and the list is reversed
        // afterwards. Both steps are needed: turning the uses without reversing their order would
        // leave neighbours that do not meet.
        uses.push_back(step.oriented(edge, !c.loop_clockwise));
    }
    if (c.loop_clockwise) std::reverse(uses.begin(), uses.end());
    const Id plane = step.plane({0, 0, 0}, {0, 0, 1}, {1, 0, 0});
    const Id bound = step.bound(step.loop(uses), true, c.bound_orientation);
    Id face = step.face({bound}, plane, !c.oriented_face);
    // The inner face is written with its sense false and then wrapped in an ORIENTED_FACE that is
    // false too. The two reversals cancel, which is why the result is expected to have
    // `same_sense` true in each case.
    if (c.oriented_face) face = step.add("ORIENTED_FACE('',*,#" + std::to_string(face) + ",.F.)");
    const Id shell = step.shell({face}, false);

    const Table table(step.text());
    auto converted = table.convert(shell);
    ASSERT_TRUE(converted) << converted.error();
    ASSERT_EQ(converted->faces.size(), 1u);
    const ShellFace& result = converted->faces[0];
    EXPECT_TRUE(result.same_sense);
    expect_closed_wires(*converted);
    // The loop as the face sees it: counter-clockwise unless the file reverses it once.
    const bool counter_clockwise = c.loop_clockwise == !c.bound_orientation;
    const double area = signed_area(*converted, result.wires[0], {0, 0, 1});
    // Twice the area of the unit square, with its sign. The `clockwise_loop` row has an unreversed
    // bound and gives -2; the `reversed_bound` row lists the same loop, is turned once by the
    // bound's flag and gives +2.
    EXPECT_NEAR(area, counter_clockwise ? 2.0 : -2.0, 1e-9);
    for (const ShellEdge& edge : converted->edges) {
        expect_near(edge.curve.point(edge.t0), converted->vertices[edge.start]);
        expect_near(edge.curve.point(edge.t1), converted->vertices[edge.end]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertOrientation,
    testing::Values(OrientationCase{"plain", false, true, true, false},
                    OrientationCase{"clockwise_loop", true, true, true, false},
                    OrientationCase{"reversed_bound", true, false, true, false},
                    OrientationCase{"lines_against_edges", false, true, false, false},
                    OrientationCase{"oriented_face", false, true, true, true},
                    OrientationCase{"everything_reversed", true, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertShell, EdgeCurveAgainstItsCircleTakesTheArcFromItsEndToItsStart) {
    StepBuilder step;
    const Id circle = step.add("CIRCLE('',#" + std::to_string(step.axis({0, 0, 0})) + ",2.)");
    const Id a = step.vertex({2, 0, 0}), b = step.vertex({0, 2, 0});
    // From (2, 0) to (0, 2) against the circle's sense: three quarters, through (0, -2).
    const Id arc = step.edge(a, b, circle, false);
    const Id chord = step.edge(b, a, step.line({0, 2, 0}, {2, 0, 0}));
    const Id loop = step.loop({step.oriented(arc, true), step.oriented(chord, true)});
    // The plane's normal points down because the arc runs clockwise when seen from +z, which makes
    // the loop counter-clockwise about that normal.
    const Id face =
        step.face({step.bound(loop)}, step.plane({0, 0, 0}, {0, 0, -1}, {1, 0, 0}), true);
    const Id shell = step.shell({face}, false);
    const Table table(step.text());
    auto converted = table.convert(shell);
    ASSERT_TRUE(converted) << converted.error();
    const ShellEdge& edge = converted->edges[0];
    // The converted edge follows the circle's own sense, so it starts at the file's end vertex:
    // from (0, 2) at pi / 2 to (2, 0) at 2 pi, a length of 1.5 pi.
    EXPECT_NEAR(edge.t1 - edge.t0, 1.5 * PI, 1e-9);
    expect_near(converted->vertices[edge.start], {0, 2, 0});
    expect_near(converted->vertices[edge.end], {2, 0, 0});
    // The middle parameter is 5 pi / 4, the point (-1.414, -1.414). The short quarter between the
    // same two vertices would have its middle at (1.414, 1.414), so this tells the two arcs apart.
    expect_near(edge.curve.point(0.5 * (edge.t0 + edge.t1)),
                {-2 / std::sqrt(2.0), -2 / std::sqrt(2.0), 0}, 1e-9);
    // The file uses the edge forward, but the stored edge had its ends exchanged, so the use has
    // to become a backward one for the wire to keep its direction.
    EXPECT_FALSE(converted->faces[0].wires[0].uses[0].forward);
    expect_closed_wires(*converted);
}

TEST(ConvertShell, ClosedEdgeOnACircleRunsAFullTurn) {
    StepBuilder step;
    const Id circle = step.add("CIRCLE('',#" + std::to_string(step.axis({0, 0, 0})) + ",3.)");
    const Id v = step.vertex({0, 3, 0});
    // The same vertex at both ends leaves the arc's length open: it could be nothing or a full
    // turn. A closed edge is read as the full turn.
    const Id edge = step.edge(v, v, circle);
    const Id face = step.face({step.bound(step.loop({step.oriented(edge, true)}))},
                              step.plane({0, 0, 0}, {0, 0, 1}, {1, 0, 0}));
    const Id shell = step.shell({face}, false);
    const Table table(step.text());
    auto converted = table.convert(shell);
    ASSERT_TRUE(converted) << converted.error();
    const ShellEdge& e = converted->edges[0];
    // The vertex (0, 3) sits at angle pi / 2 on the circle, so the range begins there and not at
    // 0, and ends 2 pi later at the same vertex.
    EXPECT_NEAR(e.t0, PI / 2, 1e-12);
    EXPECT_NEAR(e.t1, PI / 2 + TWO_PI, 1e-12);
    EXPECT_EQ(e.start, e.end);
}

// A cylinder face bounded by two circles and a seam used both ways, the seam's two pcurves
// listed u = 0 first: the use going up after the bottom circle (which ends at u = 2 pi) must
// take the pcurve at u = 2 pi.
TEST(ConvertShell, SeamUsesTakeThePcurveThatMeetsTheirNeighbours) {
    StepBuilder step;
    const double h = 5.0;
    const Id surface = step.cylinder({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0);
    // Writes a straight line in the surface's (u, v) plane from a start point, a direction and the
    // length of the direction vector, which sets how fast the line's parameter runs.
    const auto line_2d = [&](double u, double v, double du, double dv, double magnitude) {
        const Id d =
            step.add("DIRECTION('',(" + test::step_real(du) + "," + test::step_real(dv) + "))");
        const Id vec =
            step.add("VECTOR('',#" + std::to_string(d) + "," + test::step_real(magnitude) + ")");
        return step.add("LINE('',#" + std::to_string(step.point_2d(u, v)) + ",#" +
                        std::to_string(vec) + ")");
    };
    const auto pcurve = [&](Id curve_2d) {
        const Id rep = step.add("DEFINITIONAL_REPRESENTATION('',(#" + std::to_string(curve_2d) +
                                "),#" + std::to_string(step.context()) + ")");
        return step.add("PCURVE('',#" + std::to_string(surface) + ",#" + std::to_string(rep) + ")");
    };
    const Id bottom_v = step.vertex({1, 0, 0}), top_v = step.vertex({1, 0, h});
    // On a cylinder of radius 1 a circle at height z is the line v = z in (u, v). Its direction
    // (1, 0) with length 1 makes u equal to the circle's angle, so both curves share one
    // parameter.
    const auto circle_edge = [&](double z, Id v) {
        const Id circle = step.add("CIRCLE('',#" + std::to_string(step.axis({0, 0, z})) + ",1.)");
        const Id curve = step.add("SURFACE_CURVE('',#" + std::to_string(circle) + ",(#" +
                                  std::to_string(pcurve(line_2d(0, z, 1, 0, 1))) + "),.CURVE_3D.)");
        return step.edge(v, v, curve);
    };
    const Id bottom = circle_edge(0, bottom_v), top = circle_edge(h, top_v);
    const Id seam_line = step.line({1, 0, 0}, {1, 0, h});
    // Both pcurves belong to the same 3D line, since u = 0 and u = 2 pi are the same place on the
    // cylinder. The edge alone cannot tell which one a use needs; the neighbouring uses in the
    // loop decide.
    const Id seam_curve =
        step.add("SEAM_CURVE('',#" + std::to_string(seam_line) + ",(#" +
                 std::to_string(pcurve(line_2d(0, 0, 0, 1, h))) + ",#" +
                 std::to_string(pcurve(line_2d(TWO_PI, 0, 0, 1, h))) + "),.CURVE_3D.)");
    const Id seam = step.edge(bottom_v, top_v, seam_curve);
    // In (u, v) this loop is a rectangle: along the bottom to u = 2 pi, up the seam there, back
    // along the top to u = 0 and down the seam on that side.
    const Id loop = step.loop({step.oriented(bottom, true), step.oriented(seam, true),
                               step.oriented(top, false), step.oriented(seam, false)});
    const Id face = step.face({step.bound(loop)}, surface);
    const Id shell = step.shell({face}, false);
    const Table table(step.text());
    auto converted = table.convert(shell);
    ASSERT_TRUE(converted) << converted.error();
    // The seam is one edge with two uses, so four uses refer to three edges.
    ASSERT_EQ(converted->edges.size(), 3u);
    const Wire& wire = converted->faces[0].wires[0];
    ASSERT_EQ(wire.uses.size(), 4u);
    for (const EdgeUse& use : wire.uses) ASSERT_TRUE(use.pcurve.has_value());
    const ShellEdge& seam_edge = converted->edges[wire.uses[1].edge];
    // The upward use gets the second listed pcurve and the downward use the first. Taking them in
    // listed order would put a jump of 2 pi in u between the bottom circle and the seam.
    EXPECT_NEAR(wire.uses[1].pcurve->point(seam_edge.t0)[0], TWO_PI, 1e-12);
    EXPECT_NEAR(wire.uses[3].pcurve->point(seam_edge.t0)[0], 0.0, 1e-12);
    // Each pcurve follows its edge over the edge's own parameter.
    for (const EdgeUse& use : wire.uses) {
        const ShellEdge& edge = converted->edges[use.edge];
        // Start, middle and end are compared on the surface and on the 3D curve. A pcurve with the
        // right path but another speed or direction would fail, because both are evaluated at the
        // same t.
        for (double t : {edge.t0, 0.5 * (edge.t0 + edge.t1), edge.t1}) {
            const Vec3 uv = use.pcurve->point(t);
            expect_near(converted->faces[0].surface.point(uv[0], uv[1]), edge.curve.point(t), 1e-9);
        }
    }
    expect_closed_wires(*converted);
}

TEST(ConvertShell, PolyLoopsShareTheirSidesAndVertexLoopsKeepTheirVertex) {
    StepBuilder step;
    const std::vector<P3> corners = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::vector<Id> points;
    for (const P3& p : corners) points.push_back(step.point(p));
    // A POLY_LOOP names its corner points and has no edges of its own, so the converter has to
    // make an edge for each side and find it again when another face names the same two points.
    const auto poly_face = [&](int a, int b, int c) {
        const Id loop =
            step.add("POLY_LOOP(''," + test::step_refs({points[a], points[b], points[c]}) + ")");
        return step.add("FACE_SURFACE('',(#" + std::to_string(step.bound(loop)) + "),#" +
                        std::to_string(step.plane({0, 0, 0}, {0, 0, 1}, {1, 0, 0})) + ",.T.)");
    };
    const Id apex = step.vertex({0, 0, 5});
    const Id vertex_face =
        step.face({step.bound(step.add("VERTEX_LOOP('',#" + std::to_string(apex) + ")"))},
                  step.plane({0, 0, 0}, {0, 0, 1}, {1, 0, 0}));
    // The four triangles are the sides of a tetrahedron on points 0 to 3, and the fifth face has a
    // single vertex as its boundary.
    const Id shell = step.shell({poly_face(0, 2, 1), poly_face(0, 1, 3), poly_face(1, 2, 3),
                                 poly_face(0, 3, 2), vertex_face});
    const Table table(step.text());
    auto converted = table.convert(shell);
    ASSERT_TRUE(converted) << converted.error();
    // Four tetrahedron corners and the apex of the vertex loop make 5 vertices. The triangles list
    // 4 * 3 = 12 sides, each shared by two of them, which leaves 6 edges.
    EXPECT_EQ(converted->vertices.size(), 5u);
    EXPECT_EQ(converted->edges.size(), 6u);
    ASSERT_EQ(converted->faces.size(), 5u);
    expect_closed_wires(*converted);
    // A vertex loop becomes a wire without uses that carries the vertex index instead, so code
    // that walks `uses` must allow for an empty list.
    const Wire& point_wire = converted->faces[4].wires[0];
    EXPECT_TRUE(point_wire.uses.empty());
    ASSERT_TRUE(point_wire.vertex.has_value());
    expect_near(converted->vertices[*point_wire.vertex], {0, 0, 5});
}

// Two triangles in one shell: a POLY_LOOP on points #1, #2, #3 at z = 0, and a second one at
// z = 5 whose corners are named from 2^63 up, #(2^63 + 1) and on, either CARTESIAN_POINTs of a
// POLY_LOOP too or VERTEX_POINTs of an EDGE_LOOP. Every name is a vertex of its own, where the
// file puts it.
class HighEntityNames : public testing::TestWithParam<bool> {};

TEST_P(HighEntityNames, KeepTheirOwnVertices) {
    const bool vertex_points = GetParam();
    // Names start at 2^63 + 1, beyond the range of a signed 64-bit integer. If the top bit were
    // dropped, the first of them would turn into #1 and fall on a corner of the other triangle.
    const auto name = [](int k) { return fmt::format("#{}", (std::uint64_t{1} << 63) + k); };
    std::string data =
        "#1=CARTESIAN_POINT('',(0.,0.,0.));\n#2=CARTESIAN_POINT('',(1.,0.,0.));\n"
        "#3=CARTESIAN_POINT('',(0.,1.,0.));\n#4=POLY_LOOP('',(#1,#2,#3));\n"
        "#5=FACE_OUTER_BOUND('',#4,.T.);\n#6=CARTESIAN_POINT('',(0.,0.,0.));\n"
        "#7=DIRECTION('',(0.,0.,1.));\n#8=DIRECTION('',(1.,0.,0.));\n"
        "#9=AXIS2_PLACEMENT_3D('',#6,#7,#8);\n#10=PLANE('',#9);\n"
        "#11=FACE_SURFACE('',(#5),#10,.T.);\n"
        "#12=CARTESIAN_POINT('',(0.,0.,5.));\n#13=AXIS2_PLACEMENT_3D('',#12,#7,#8);\n"
        "#14=PLANE('',#13);\n";
    const std::vector<P3> corners = {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}};
    // Points #21 to #23 hold the upper triangle's corners under ordinary names; the vertex points
    // and the lines of the EDGE_LOOP variant refer to them.
    for (int k = 1; k <= 3; ++k) {
        const P3& p = corners[k - 1];
        data += fmt::format("#{}=CARTESIAN_POINT('',({},{},{}));\n", 20 + k, test::step_real(p[0]),
                            test::step_real(p[1]), test::step_real(p[2]));
    }
    if (vertex_points) {
        for (int k = 1; k <= 3; ++k)
            data += fmt::format("{}=VERTEX_POINT('',#{});\n", name(k), 20 + k);
        for (int k = 1; k <= 3; ++k) {
            // Steps round the triangle with numbers that start at 1: 1 to 2, 2 to 3 and 3 back to
            // 1.
            const int next = k % 3 + 1;
            const P3 &a = corners[k - 1], &b = corners[next - 1];
            // Each side takes a block of five ids from 30 + 10 k: for k = 1 these are direction
            // #40, vector #41, line #42, edge curve #43 and oriented edge #44. That is why the
            // loop below lists #44, #54 and #64.
            data += fmt::format(
                "#{0}=DIRECTION('',({1},{2},0.));\n#{3}=VECTOR('',#{0},1.);\n"
                "#{4}=LINE('',#{5},#{3});\n#{6}=EDGE_CURVE('',{7},{8},#{4},.T.);\n"
                "#{9}=ORIENTED_EDGE('',*,*,#{6},.T.);\n",
                30 + 10 * k, test::step_real(b[0] - a[0]), test::step_real(b[1] - a[1]),
                31 + 10 * k, 32 + 10 * k, 20 + k, 33 + 10 * k, name(k), name(next), 34 + 10 * k);
        }
        data += "#70=EDGE_LOOP('',(#44,#54,#64));\n";
    } else {
        for (int k = 1; k <= 3; ++k)
            data += fmt::format(
                "{}=CARTESIAN_POINT('',({},{},{}));\n", name(k), test::step_real(corners[k - 1][0]),
                test::step_real(corners[k - 1][1]), test::step_real(corners[k - 1][2]));
        data += fmt::format("#70=POLY_LOOP('',({},{},{}));\n", name(1), name(2), name(3));
    }
    data +=
        "#71=FACE_OUTER_BOUND('',#70,.T.);\n#72=FACE_SURFACE('',(#71),#14,.T.);\n"
        "#73=OPEN_SHELL('',(#11,#72));\n";
    const std::string text =
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
        "FILE_NAME('t.stp','',(''),(''),'','','');\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\n"
        "ENDSEC;\nDATA;\n" +
        data + "ENDSEC;\nEND-ISO-10303-21;\n";
    const Table table(text);
    auto converted = table.convert(73);
    ASSERT_TRUE(converted) << converted.error();
    ASSERT_EQ(converted->faces.size(), 2u);
    EXPECT_TRUE(converted->unread_faces.empty());
    // Two triangles with no shared corner need six vertices. Fewer would mean that a high name had
    // been merged with another one.
    ASSERT_EQ(converted->vertices.size(), 6u);
    expect_closed_wires(*converted);
    for (std::size_t f = 0; f < 2; ++f) {
        const Wire& wire = converted->faces[f].wires.at(0);
        ASSERT_EQ(wire.uses.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            const Vec3& corner = converted->vertices[use_start(*converted, wire.uses[k])];
            // The first face is the triangle at z = 0, with corners (0, 0), (1, 0) and (0, 1) for
            // k = 0, 1 and 2; the second has the same corners at z = 5. A mix-up between them
            // therefore shows in z.
            const P3 expected =
                f == 0 ? P3{k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0, 0.0} : corners[k];
            expect_near(corner, {expected[0], expected[1], expected[2]});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HighEntityNames, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "vertex_points" : "poly_loop_points");
});

TEST(ConvertShell, AnglesInDegreesAreReadAsRadians) {
    StepBuilder step;
    const Id cone =
        step.add("CONICAL_SURFACE('',#" + std::to_string(step.axis({0, 0, 0})) + ",1.,30.)");
    const Id arc = step.add(
        "TRIMMED_CURVE('',#" +
        std::to_string(step.add("CIRCLE('',#" + std::to_string(step.axis({0, 0, 0})) + ",2.)")) +
        ",(PARAMETER_VALUE(90.)),(PARAMETER_VALUE(180.)),.T.,.PARAMETER.)");
    const Table table(step.text());
    // The factor that turns the file's angle unit into radians. It must reach both the cone's
    // half-angle and the trim parameters on the circle, since on a circle a parameter is an angle.
    const ConversionUnits degrees{PI / 180};
    auto surface = convert_surface(table.table(), cone, degrees);
    ASSERT_TRUE(surface) << surface.error();
    // 30 degrees is pi / 6, so the stored tangent is about 0.577.
    EXPECT_NEAR(std::get<ConeGeometry>(surface->data().geometry).tan_angle, std::tan(PI / 6),
                1e-12);
    auto curve = convert_curve(table.table(), arc, degrees);
    ASSERT_TRUE(curve) << curve.error();
    // The trims 90 and 180 become pi / 2 and pi.
    EXPECT_NEAR(curve->range().lo, PI / 2, 1e-12);
    EXPECT_NEAR(curve->range().hi, PI, 1e-12);
    // In radians the same numbers make a cone the kernel refuses.
    EXPECT_FALSE(convert_surface(table.table(), cone));
}

TEST(ConvertShell, HyperbolaEdgeKeepsItsOwnParameter) {
    StepBuilder step;
    const Id hyperbola =
        step.add("HYPERBOLA('',#" + std::to_string(step.axis({0, 0, 0})) + ",2.,1.)");
    // The hyperbola with half-axes 2 and 1 in its usual form (2 cosh t, sinh t). The end vertices
    // are taken from it at t = -0.5 and t = 1, so the right range of the converted edge is known
    // in advance.
    const auto at = [](double t) { return Vec3{2 * std::cosh(t), std::sinh(t), 0}; };
    const Vec3 p0 = at(-0.5), p1 = at(1.0);
    const Id a = step.vertex({p0[0], p0[1], p0[2]}), b = step.vertex({p1[0], p1[1], p1[2]});
    const Id arc = step.edge(a, b, hyperbola);
    const Id chord = step.edge(b, a, step.line({p1[0], p1[1], p1[2]}, {p0[0], p0[1], p0[2]}));
    const Id face =
        step.face({step.bound(step.loop({step.oriented(arc, true), step.oriented(chord, true)}))},
                  step.plane({0, 0, 0}, {0, 0, 1}, {1, 0, 0}));
    const Id shell = step.shell({face}, false);
    const Table table(step.text());
    auto converted = table.convert(shell);
    ASSERT_TRUE(converted) << converted.error();
    const ShellEdge& edge = converted->edges[0];
    // The file gives just the vertex positions; the converter has to find the parameters by
    // projecting them on the curve. A range shifted to start at 0 or scaled to length 1 would fail
    // here.
    EXPECT_NEAR(edge.t0, -0.5, 1e-9);
    EXPECT_NEAR(edge.t1, 1.0, 1e-9);
    // Points between the ends show that the curve is evaluated by the same formula, not by another
    // one that merely passes through both vertices.
    for (double t : {-0.5, -0.123, 0.4, 0.77, 1.0}) expect_near(edge.curve.point(t), at(t), 1e-7);
}

// Control points of a wavy curve or patch, and weights that are not all alike.
std::vector<Id> wavy_points(StepBuilder& step, std::size_t count, std::size_t row = 0) {
    std::vector<Id> points;
    for (std::size_t k = 0; k < count; ++k) {
        const double x = static_cast<double>(k), y = static_cast<double>(row);
        // Height and depth follow different waves, so the points have no symmetry that could hide
        // a wrong knot, and `row` shifts the pattern to make each row of a surface differ.
        points.push_back(step.point({x, y + 0.5 * std::sin(1.3 * x), std::cos(0.7 * x + y)}));
    }
    return points;
}

std::string weights_list(std::size_t count, std::size_t row = 0) {
    std::string out = "(";
    // The weights cycle through 1, 1.25 and 1.5, and `row` moves the starting place: row 0 begins
    // with 1, row 1 with 1.25. Equal weights would cancel and let a converter that ignores them
    // pass.
    for (std::size_t k = 0; k < count; ++k)
        out += (k ? "," : "") + test::step_real(1.0 + 0.25 * static_cast<double>((k + row) % 3));
    return out + ")";
}

// A B-spline form that implies its knots, and the same curve written with the knots the
// standard gives that form.
struct ImpliedCurveCase {
    const char* name;
    const char* form;  // UNIFORM_CURVE, QUASI_UNIFORM_CURVE or BEZIER_CURVE
    int degree;
    std::size_t count;
    bool rational;
    const char* multiplicities;
    const char* knots;
};

class ImpliedCurveKnots : public testing::TestWithParam<ImpliedCurveCase> {};

TEST_P(ImpliedCurveKnots, MatchTheCurveWrittenWithItsKnots) {
    const ImpliedCurveCase& c = GetParam();
    StepBuilder step;
    const std::string points = test::step_refs(wavy_points(step, c.count));
    // Degree, control points and flags are shared by both records, so a difference between the two
    // curves can come from the knots alone.
    const std::string core = fmt::format("{},{},.UNSPECIFIED.,.F.,.F.", c.degree, points);
    const std::string knots =
        fmt::format("B_SPLINE_CURVE_WITH_KNOTS({},{},.UNSPECIFIED.)", c.multiplicities, c.knots);
    Id implied = 0, written = 0;
    if (c.rational) {
        // A rational curve is written as one instance made of several partial records. The knot
        // record is the exchangeable part: the implying form has an empty parameter list, the
        // other form gives multiplicities and knots.
        const auto complex = [&](const std::string& knot_record) {
            return fmt::format(
                "(BOUNDED_CURVE() B_SPLINE_CURVE({}) {} CURVE() GEOMETRIC_REPRESENTATION_ITEM() "
                "RATIONAL_B_SPLINE_CURVE({}) REPRESENTATION_ITEM(''))",
                core, knot_record, weights_list(c.count));
        };
        implied = step.add(complex(std::string(c.form) + "()"));
        written = step.add(complex(knots));
    } else {
        implied = step.add(fmt::format("{}('',{})", c.form, core));
        written = step.add(fmt::format("B_SPLINE_CURVE_WITH_KNOTS('',{},{},{},.UNSPECIFIED.)", core,
                                       c.multiplicities, c.knots));
    }
    const Table table(step.text());
    // Checked before converting, so that a record the table could not take is reported with its
    // own reason and not as a failed conversion.
    ASSERT_TRUE(table.table().refusals.empty()) << table.table().refusals.front();
    auto a = convert_curve(table.table(), implied);
    ASSERT_TRUE(a) << a.error();
    auto b = convert_curve(table.table(), written);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(a->kind(), c.rational ? CurveKind::Nurbs : CurveKind::BSpline);
    // The ranges must be equal exactly, since the implied knots are small whole numbers. Knots
    // scaled to 0..1 would draw the same curve but at other parameters.
    ASSERT_EQ(a->range().lo, b->range().lo);
    ASSERT_EQ(a->range().hi, b->range().hi);
    // The ranges in these rows are whole numbers up to 4, so with 23 steps no sample between the
    // ends falls on a knot, while both ends are included.
    constexpr int SAMPLES = 23;
    for (int k = 0; k <= SAMPLES; ++k) {
        const double t = a->range().lo + a->range().length() * k / SAMPLES;
        expect_near(a->point(t), b->point(t), 1e-12);
    }
}

// The multiplicities add up to count + degree + 1. Seven points of degree 3 need 11 knots: the
// uniform form starts at -3 so that its usable range is 0 to 4, and the quasi-uniform form repeats
// the end knots, 4 + 1 + 1 + 1 + 4. Seven points of degree 2 in Bezier form make three pieces,
// with multiplicities 3, 2, 2, 3.
INSTANTIATE_TEST_SUITE_P(
    Forms, ImpliedCurveKnots,
    testing::Values(
        ImpliedCurveCase{"uniform", "UNIFORM_CURVE", 3, 7, false, "(1,1,1,1,1,1,1,1,1,1,1)",
                         "(-3.,-2.,-1.,0.,1.,2.,3.,4.,5.,6.,7.)"},
        ImpliedCurveCase{"uniform_rational", "UNIFORM_CURVE", 2, 5, true, "(1,1,1,1,1,1,1,1)",
                         "(-2.,-1.,0.,1.,2.,3.,4.,5.)"},
        ImpliedCurveCase{"quasi_uniform", "QUASI_UNIFORM_CURVE", 3, 7, false, "(4,1,1,1,4)",
                         "(0.,1.,2.,3.,4.)"},
        ImpliedCurveCase{"quasi_uniform_rational", "QUASI_UNIFORM_CURVE", 2, 5, true, "(3,1,1,3)",
                         "(0.,1.,2.,3.)"},
        ImpliedCurveCase{"bezier", "BEZIER_CURVE", 3, 4, false, "(4,4)", "(0.,1.)"},
        ImpliedCurveCase{"bezier_rational", "BEZIER_CURVE", 2, 3, true, "(3,3)", "(0.,1.)"},
        ImpliedCurveCase{"piecewise_bezier", "BEZIER_CURVE", 2, 7, false, "(3,2,2,3)",
                         "(0.,1.,2.,3.)"},
        ImpliedCurveCase{"piecewise_bezier_rational", "BEZIER_CURVE", 3, 7, true, "(4,3,4)",
                         "(0.,1.,2.)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same for surfaces, with different degrees and counts in u and v.
struct ImpliedSurfaceCase {
    const char* name;
    const char* form;  // UNIFORM_SURFACE, QUASI_UNIFORM_SURFACE or BEZIER_SURFACE
    int degree_u;
    int degree_v;
    std::size_t count_u;
    std::size_t count_v;
    bool rational;
    const char* multiplicities_u;
    const char* knots_u;
    const char* multiplicities_v;
    const char* knots_v;
};

class ImpliedSurfaceKnots : public testing::TestWithParam<ImpliedSurfaceCase> {};

TEST_P(ImpliedSurfaceKnots, MatchTheSurfaceWrittenWithItsKnots) {
    const ImpliedSurfaceCase& c = GetParam();
    StepBuilder step;
    std::string rows = "(", weights = "(";
    // The outer list runs along u and each inner list along v. Passing i as the row makes points
    // and weights change from row to row, so a net read with its directions exchanged does not
    // match.
    for (std::size_t i = 0; i < c.count_u; ++i) {
        rows += (i ? "," : "") + test::step_refs(wavy_points(step, c.count_v, i));
        weights += (i ? "," : "") + weights_list(c.count_v, i);
    }
    rows += ")";
    weights += ")";
    const std::string core =
        fmt::format("{},{},{},.UNSPECIFIED.,.F.,.F.,.F.", c.degree_u, c.degree_v, rows);
    // The record lists both multiplicity lists first and then both knot lists, not u complete and
    // then v.
    const std::string knot_params = fmt::format("{},{},{},{},.UNSPECIFIED.", c.multiplicities_u,
                                                c.multiplicities_v, c.knots_u, c.knots_v);
    Id implied = 0, written = 0;
    if (c.rational) {
        const auto complex = [&](const std::string& knot_record) {
            return fmt::format(
                "(BOUNDED_SURFACE() B_SPLINE_SURFACE({}) {} GEOMETRIC_REPRESENTATION_ITEM() "
                "RATIONAL_B_SPLINE_SURFACE({}) REPRESENTATION_ITEM('') SURFACE())",
                core, knot_record, weights);
        };
        implied = step.add(complex(std::string(c.form) + "()"));
        written = step.add(complex("B_SPLINE_SURFACE_WITH_KNOTS(" + knot_params + ")"));
    } else {
        implied = step.add(fmt::format("{}('',{})", c.form, core));
        written = step.add(fmt::format("B_SPLINE_SURFACE_WITH_KNOTS('',{},{})", core, knot_params));
    }
    const Table table(step.text());
    ASSERT_TRUE(table.table().refusals.empty()) << table.table().refusals.front();
    auto a = convert_surface(table.table(), implied);
    ASSERT_TRUE(a) << a.error();
    auto b = convert_surface(table.table(), written);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(a->kind(), c.rational ? SurfaceKind::Nurbs : SurfaceKind::BSpline);
    const ParameterRange ra = a->range(), rb = b->range();
    // Both directions are compared exactly and separately, because knots taken from the other
    // direction could still give a surface of plausible shape.
    ASSERT_TRUE(ra.u.lo == rb.u.lo && ra.u.hi == rb.u.hi && ra.v.lo == rb.v.lo &&
                ra.v.hi == rb.v.hi);
    constexpr int SAMPLES = 9;
    for (int i = 0; i <= SAMPLES; ++i) {
        for (int j = 0; j <= SAMPLES; ++j) {
            const double u = ra.u.lo + ra.u.length() * i / SAMPLES;
            const double v = ra.v.lo + ra.v.length() * j / SAMPLES;
            expect_near(a->point(u, v), b->point(u, v), 1e-12);
        }
    }
}

// Each direction follows the rule for its own degree and count. In the first row u has degree 2
// and 4 points, so 7 knots from -2, while v has degree 1 and 3 points, so 5 knots from -1.
INSTANTIATE_TEST_SUITE_P(
    Forms, ImpliedSurfaceKnots,
    testing::Values(
        ImpliedSurfaceCase{"uniform", "UNIFORM_SURFACE", 2, 1, 4, 3, false, "(1,1,1,1,1,1,1)",
                           "(-2.,-1.,0.,1.,2.,3.,4.)", "(1,1,1,1,1)", "(-1.,0.,1.,2.,3.)"},
        ImpliedSurfaceCase{"uniform_rational", "UNIFORM_SURFACE", 1, 3, 3, 5, true, "(1,1,1,1,1)",
                           "(-1.,0.,1.,2.,3.)", "(1,1,1,1,1,1,1,1,1)",
                           "(-3.,-2.,-1.,0.,1.,2.,3.,4.,5.)"},
        ImpliedSurfaceCase{"quasi_uniform", "QUASI_UNIFORM_SURFACE", 3, 2, 5, 4, false, "(4,1,4)",
                           "(0.,1.,2.)", "(3,1,3)", "(0.,1.,2.)"},
        ImpliedSurfaceCase{"quasi_uniform_rational", "QUASI_UNIFORM_SURFACE", 2, 1, 6, 3, true,
                           "(3,1,1,1,3)", "(0.,1.,2.,3.,4.)", "(2,1,2)", "(0.,1.,2.)"},
        ImpliedSurfaceCase{"bezier", "BEZIER_SURFACE", 3, 2, 4, 3, false, "(4,4)", "(0.,1.)",
                           "(3,3)", "(0.,1.)"},
        ImpliedSurfaceCase{"bezier_rational", "BEZIER_SURFACE", 2, 2, 3, 3, true, "(3,3)",
                           "(0.,1.)", "(3,3)", "(0.,1.)"},
        ImpliedSurfaceCase{"piecewise_bezier", "BEZIER_SURFACE", 2, 3, 5, 7, false, "(3,2,3)",
                           "(0.,1.,2.)", "(4,3,4)", "(0.,1.,2.)"},
        ImpliedSurfaceCase{"piecewise_bezier_rational", "BEZIER_SURFACE", 1, 2, 3, 7, true,
                           "(2,1,2)", "(0.,1.,2.)", "(3,2,2,3)", "(0.,1.,2.,3.)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts of control points that leave a form's knots undefined.
TEST(ImpliedKnots, CountsTheFormCannotTakeAreRefusedWithTheEntityNamed) {
    struct Row {
        const char* record;  // POINTS stands for the control points
        const char* error;   // after "#id (kind): "
    };
    // Bezier pieces of degree 2 join at shared points, so the count must be 1 plus a multiple of
    // 2; 4 is not. The surface row is valid in u, with 2 points of degree 1, so the message must
    // blame v.
    const std::vector<Row> rows = {
        {"BEZIER_CURVE('',2,POINTS4,.UNSPECIFIED.,.F.,.F.)",
         "b-spline curve has 4 control points, which do not make Bezier pieces of degree 2"},
        {"QUASI_UNIFORM_CURVE('',3,POINTS3,.UNSPECIFIED.,.F.,.F.)",
         "b-spline curve has 3 control points, fewer than degree + 1"},
        {"BEZIER_SURFACE('',1,2,(POINTS4,POINTS4),.UNSPECIFIED.,.F.,.F.,.F.)",
         "b-spline surface v has 4 control points, which do not make Bezier pieces of degree 2"},
    };
    for (const Row& row : rows) {
        StepBuilder step;
        std::string record = row.record;
        // Replaces each POINTS and the digit after it, seven characters in all, with a list of
        // that many new point references. The digit sits at offset 6, so a row can ask for at most
        // 9 points.
        for (std::size_t at; (at = record.find("POINTS")) != std::string::npos;) {
            const std::size_t count = static_cast<std::size_t>(record[at + 6] - '0');
            record.replace(at, 7, test::step_refs(wavy_points(step, count)));
        }
        const Id id = step.add(record);
        const Table table(step.text());
        const bool surface = record.find("SURFACE") != std::string::npos;
        // Curves and surfaces come back in different result types; the generic lambda turns either
        // into text so that one comparison serves both. An unexpected success becomes "converted"
        // and fails with a readable difference.
        const auto error = [](const auto& converted) {
            return converted ? std::string("converted") : converted.error();
        };
        // The message names the entity's id and the general B-spline kind, even when the record
        // used the Bezier or quasi-uniform form.
        EXPECT_EQ(surface ? error(convert_surface(table.table(), id))
                          : error(convert_curve(table.table(), id)),
                  fmt::format("#{} ({}): {}", id, surface ? "B_SPLINE_SURFACE" : "B_SPLINE_CURVE",
                              row.error));
    }
}

// A surface record that cannot be converted, and a piece of text that the reason must contain so
// that it points at the true cause.
struct RefusedCase {
    const char* name;
    const char* surface;   // a record for the face's surface
    const char* expected;  // part of the error
};

class ConvertRefusal : public testing::TestWithParam<RefusedCase> {};

// The face sits third in a box's list: the box keeps its six faces and the unread one is named
// in its place; alone in a shell it is named the same way, and the shell is still read.
TEST_P(ConvertRefusal, NamesTheFaceAndTheEntityAndKeepsTheOtherFaces) {
    StepBuilder step;
    EdgeSet edges(step);
    std::vector<Id> faces = test::box_faces(edges, {0, 0, 0}, {1, 1, 1});
    std::string record = GetParam().surface;
    // `AX` marks the place of the placement reference, which is known only after the builder has
    // made one; the offset row has no such mark and stays as written.
    const auto at = record.find("AX");
    if (at != std::string::npos) record.replace(at, 2, "#" + std::to_string(step.axis({0, 0, 0})));
    const Id surface = step.add(record);
    // Out and back along one side of the box is a closed loop of edges that can be read, so the
    // surface is the only thing wrong with this face.
    const Id loop =
        step.loop({edges.oriented({0, 0, 0}, {1, 0, 0}), edges.oriented({1, 0, 0}, {0, 0, 0})});
    const Id bad = step.face({step.bound(loop)}, surface);
    faces.insert(faces.begin() + 2, bad);
    const Id shell = step.shell(faces);
    const Id alone = step.shell({bad});
    const Table table(step.text());

    auto converted = table.convert(shell);
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ(converted->faces.size(), 6u);
    ASSERT_EQ(converted->unread_faces.size(), 1u);
    const UnreadFace& unread = converted->unread_faces[0];
    // Positions count from 0 in the shell's list as the file gives it, so the third entry is 2
    // even though the face is missing from `faces`.
    EXPECT_EQ(unread.position, 2u);
    // No surface kind is reported, because the surface itself is what could not be read.
    EXPECT_FALSE(unread.surface);
    EXPECT_NE(unread.reason.find(GetParam().expected), std::string::npos) << unread.reason;
    expect_closed_wires(*converted);

    auto lone = table.convert(alone);
    ASSERT_TRUE(lone) << lone.error();
    // A shell whose single face is unreadable still converts: the result has no faces, and the
    // caller has to look at `unread_faces` to learn why.
    EXPECT_TRUE(lone->faces.empty());
    ASSERT_EQ(lone->unread_faces.size(), 1u);
    EXPECT_EQ(lone->unread_faces[0].position, 0u);
    EXPECT_EQ(lone->unread_faces[0].reason, unread.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertRefusal,
    testing::Values(
        RefusedCase{"untyped_surface", "OFFSET_SURFACE('',#1,1.,.F.)", "(OFFSET_SURFACE)"},
        RefusedCase{"curve_as_surface", "CIRCLE('',AX,1.)", "(CIRCLE) is not a surface"},
        RefusedCase{"flat_cone", "CONICAL_SURFACE('',AX,1.,0.)", "semi-angle"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertShell, FaceWithAnUnreadableCurveIsNamedWithItsSurfaceKind) {
    StepBuilder step;
    EdgeSet edges(step);
    std::vector<Id> faces = test::box_faces(edges, {0, 0, 0}, {1, 1, 1});
    const Id a = step.vertex({0, 0, 5}), b = step.vertex({1, 0, 5});
    const Id straight = step.edge(a, b, step.line({0, 0, 5}, {1, 0, 5}));
    // The offset curve's record is what the converter has no reading for; the plane and the other
    // edge of this face are ordinary.
    const Id offset = step.add("OFFSET_CURVE_3D('',#1,1.,.F.,#2)");
    const Id bent = step.edge(b, a, offset);
    const Id bad = step.face(
        {step.bound(step.loop({step.oriented(straight, true), step.oriented(bent, true)}))},
        step.plane({0, 0, 5}, {0, 0, 1}, {1, 0, 0}));
    faces.push_back(bad);
    const Id shell = step.shell(faces);
    const Table table(step.text());
    auto read = table.convert(shell);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->faces.size(), 6u);
    ASSERT_EQ(read->unread_faces.size(), 1u);
    // The bad face was added after the six box faces, which hold positions 0 to 5.
    EXPECT_EQ(read->unread_faces[0].position, 6u);
    // The plane was read before the edge failed, so its kind can be given with the refusal.
    EXPECT_EQ(read->unread_faces[0].surface, SurfaceKind::Plane);
    // The reason runs from the outside in: first the edge that needed the curve, then the curve's
    // own id and type.
    EXPECT_EQ(read->unread_faces[0].reason,
              fmt::format("edge #{}: #{} (OFFSET_CURVE_3D) is not a curve this kernel reads", bent,
                          offset));
}

TEST(ConvertShell, FaceListedByAnythingButAReferenceIsRefused) {
    StepBuilder step;
    // The `$` is STEP's mark for an unset value, so the list has one entry but no face to follow.
    const Id shell = step.add("CLOSED_SHELL('',($))");
    const Table table(step.text());
    auto converted = table.convert(shell);
    ASSERT_TRUE(converted) << converted.error();
    ASSERT_EQ(converted->unread_faces.size(), 1u);
    // The text counts faces from 1, for a reader, unlike the `position` field, which starts at 0.
    EXPECT_EQ(converted->unread_faces[0].reason, "face 1 of the shell is not a reference");
}

// A box whose first face is listed three times, once through an ORIENTED_FACE: the face is
// read once, in its first place, and the shell says so once.
TEST(ConvertShell, FaceListedAgainInTheShellIsReadOnceWithAWarning) {
    StepBuilder step;
    EdgeSet edges(step);
    std::vector<Id> faces = test::box_faces(edges, {0, 0, 0}, {1, 1, 1});
    const Id again = step.add(fmt::format("ORIENTED_FACE('',*,#{},.F.)", faces[0]));
    // With the face repeated in third place and its turned form at the end, the shell lists faces
    // 0, 1, 0, 2, 3, 4, 5 and 0 again.
    faces.insert(faces.begin() + 2, faces[0]);
    faces.push_back(again);
    const Id shell = step.shell(faces);
    const Table table(step.text());
    auto converted = table.convert(shell);
    ASSERT_TRUE(converted) << converted.error();
    ASSERT_EQ(converted->faces.size(), 6u);
    EXPECT_TRUE(converted->unread_faces.empty());
    std::vector<std::uint32_t> positions;
    for (const ShellFace& face : converted->faces) positions.push_back(face.position);
    // Positions 2 and 7 are the repeats and drop out. The others keep their place in the file's
    // list and are not renumbered, so a position still leads back to the listing.
    EXPECT_EQ(positions, (std::vector<std::uint32_t>{0, 1, 3, 4, 5, 6}));
    EXPECT_EQ(converted->faces[0].entity, faces[0]);
    // The whole list is compared: one warning with the total count, not one for each repeat. The
    // listing through the ORIENTED_FACE counts as the same face.
    EXPECT_EQ(converted->warnings,
              (std::vector<std::string>{fmt::format(
                  "shell #{}: face #{} is listed 3 times; it is read once", shell, faces[0])}));
    expect_closed_wires(*converted);
}

struct LoopUsesCase {
    const char* name;
    // The loop as indices into the square's sides (0..3), negative for the reverse of side -k-1,
    // and what the wire keeps of it.
    std::vector<int> listed;
    // Uses the same coding as `listed`: -1 is the reverse of side 0 and -2 the reverse of side 1.
    // The shift by one is needed because 0 has no negative.
    std::vector<int> kept;
    std::vector<std::pair<int, int>> overused;  // (side, times)
};

class LoopUses : public testing::TestWithParam<LoopUsesCase> {};

// The sides of a unit square, used as a loop lists them: only an edge used more than twice is
// cut down, to its first use.
TEST_P(LoopUses, AnEdgeUsedMoreThanTwiceIsReadOnce) {
    const LoopUsesCase& row = GetParam();
    StepBuilder step;
    const std::vector<P3> corners{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::vector<Id> vertices;
    for (const P3& c : corners) vertices.push_back(step.vertex(c));
    std::vector<Id> sides;
    for (int k = 0; k < 4; ++k)
        sides.push_back(step.edge(vertices[k], vertices[(k + 1) % 4],
                                  step.line(corners[k], corners[(k + 1) % 4])));
    std::vector<Id> listed;
    // Decodes the sign: -1 gives side 0 with the orientation false, and 0 gives side 0 with the
    // orientation true.
    for (int side : row.listed)
        listed.push_back(step.oriented(sides[side < 0 ? -side - 1 : side], side >= 0));
    const Id loop = step.loop(listed);
    const Id face = step.face({step.bound(loop)}, step.plane({0, 0, 0}, {0, 0, 1}, {1, 0, 0}));
    const Id shell = step.shell({face}, false);
    const Table table(step.text());
    auto converted = table.convert(shell);
    ASSERT_TRUE(converted) << converted.error();
    ASSERT_EQ(converted->faces.size(), 1u);
    const Wire& wire = converted->faces[0].wires[0];
    ASSERT_EQ(wire.uses.size(), row.kept.size());
    for (std::size_t k = 0; k < row.kept.size(); ++k) {
        const int side = row.kept[k] < 0 ? -row.kept[k] - 1 : row.kept[k];
        const ShellEdge& edge = converted->edges[wire.uses[k].edge];
        // Side k was written from corner k along its own line, so the start corner identifies
        // which side the kept use refers to, whatever its direction.
        expect_near(converted->vertices[edge.start], corners[side]);
        EXPECT_EQ(wire.uses[k].forward, row.kept[k] >= 0) << k;
    }
    std::vector<std::string> warnings;
    // The warnings must come in the order of this list, which in the two-sided row is side 3
    // before side 2, the order in which the loop first uses them.
    for (const auto& [side, times] : row.overused)
        warnings.push_back(fmt::format("loop #{}: edge #{} is used {} times; it is read once", loop,
                                       sides[side], times));
    EXPECT_EQ(converted->warnings, warnings);
}

// Two uses of one edge stay, as a seam needs them. Uses in both directions count together: in
// `both_ways_again` side 0 occurs forward, backward and forward, three times, and its first use
// remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoopUses,
    testing::Values(
        LoopUsesCase{"square", {0, 1, 2, 3}, {0, 1, 2, 3}, {}},
        LoopUsesCase{"there_and_back", {0, -1}, {0, -1}, {}},
        LoopUsesCase{"one_side_three_times", {0, 1, 1, 2, 1, 3}, {0, 1, 2, 3}, {{1, 3}}},
        LoopUsesCase{"both_ways_again", {0, -1, 0, 1, 2, 3}, {0, 1, 2, 3}, {{0, 3}}},
        LoopUsesCase{"two_sides_over", {3, 2, 3, 2, 3, 2, 0}, {3, 2, 0}, {{3, 3}, {2, 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A face the caller holds already is not converted again: its listing comes back with its place
// and its sense in this shell, and a shell of held faces alone is not a failure.
TEST(ConvertShell, FacesTheCallerHoldsAreNotConvertedAgain) {
    StepBuilder step;
    EdgeSet edges(step);
    const std::vector<Id> faces = test::box_faces(edges, {0, 0, 0}, {1, 1, 1});
    // Face 2 is listed through a reversing wrapper, while `held` is asked about the face inside
    // it. The caller can therefore recognise a face by its own id, however a shell lists it.
    const Id turned = step.add(fmt::format("ORIENTED_FACE('',*,#{},.F.)", faces[2]));
    const Id mixed = step.shell({faces[0], faces[1], turned, faces[3], faces[4], faces[5]});
    const Id held_only = step.shell({faces[0], faces[2]});
    const Table table(step.text());
    // The predicate stands for the caller's store of converted faces; returning true makes the
    // converter record the listing and leave the face's geometry alone.
    const auto held = [&](step::EntityId face) { return face == faces[0] || face == faces[2]; };

    auto converted = table.convert(mixed, {}, held);
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ(converted->faces.size(), 4u);
    ASSERT_EQ(converted->held_faces.size(), 2u);
    EXPECT_EQ(converted->held_faces[0].position, 0u);
    EXPECT_EQ(converted->held_faces[0].entity, faces[0]);
    EXPECT_TRUE(converted->held_faces[0].same_sense);
    EXPECT_EQ(converted->held_faces[1].position, 2u);
    EXPECT_EQ(converted->held_faces[1].entity, faces[2]);
    // The sense comes from the wrapper, so it belongs to this listing and may differ from the
    // sense the same face has in another shell.
    EXPECT_FALSE(converted->held_faces[1].same_sense);
    // Only the edges the faces read here use: the one between the two held faces is not.
    EXPECT_EQ(converted->edges.size(), 11u);

    auto only_held = table.convert(held_only, {}, held);
    ASSERT_TRUE(only_held) << only_held.error();
    // Without faces to read there are no edges either; the two held listings are the whole result.
    EXPECT_TRUE(only_held->faces.empty());
    EXPECT_TRUE(only_held->edges.empty());
    EXPECT_EQ(only_held->held_faces.size(), 2u);
}

}  // namespace
}  // namespace quorlin::kernel
