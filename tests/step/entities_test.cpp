/*
 * Feeds short pieces of STEP data through the parser into an entity table and checks what the
 * table holds. Instances are looked up by id and type; references are kept as ids, and list
 * parameters sit in pools shared by the whole table, from which ids_of, reals_of and integers_of
 * cut a slice. An instance that breaks a rule becomes one refusal line while the others stay.
 * Further tests build one table in two ways and require equal results, down to the order in the
 * pools, and the last ones check how a solid marks its shells.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "step/entities.hpp"
#include "step/fixtures.hpp"

using namespace quorlin::step;
using quorlin::test::parse_ok;
using quorlin::test::step_file;

namespace {

// The table refers into the exchange, so the member order matters: the table is destroyed first.
// Handing the pair out through a unique_ptr keeps the exchange at one address once the table is
// built.
struct Parsed {
    Exchange exchange;
    EntityTable table;
};

// The table of the first data section of a file holding the given lines; kept beside its
// exchange structure, which the table refers to.
std::unique_ptr<Parsed> table_of(const std::string& data) {
    auto parsed = std::make_unique<Parsed>();
    parsed->exchange = parse_ok(step_file(data));
    // Must follow the assignment above: replacing the exchange later would leave the table
    // referring to the old contents.
    parsed->table = build_entity_table(parsed->exchange.sections().at(0));
    return parsed;
}

// Copies a slice of a pool into a vector, because std::span has no operator== to compare it with
// the expected values.
template <class T>
std::vector<T> pool(std::span<const T> values) {
    return std::vector<T>(values.begin(), values.end());
}

}  // namespace

TEST(EntityTable, PointsDirectionsAndPlacements) {
    // The coordinate 2 in #1 has no decimal point and still counts as a number. #2 gives only two
    // coordinates, and $ marks a parameter left out.
    const auto p = table_of(
        "#1=CARTESIAN_POINT('',(1.,2,-3.));\n#2=CARTESIAN_POINT('',(4.,5.));\n"
        "#3=DIRECTION('',(0.,0.,1.));\n#4=VECTOR('',#3,2.5);\n#5=AXIS1_PLACEMENT('',#1,$);\n"
        "#6=AXIS2_PLACEMENT_2D('',#2,$);\n#7=AXIS2_PLACEMENT_3D('',#1,#3,$);\n");
    const EntityTable& t = p->table;
    ASSERT_NE(t.get<CartesianPoint>(1), nullptr);
    EXPECT_EQ(t.get<CartesianPoint>(1)->coordinates, (std::array<double, 3>{1, 2, -3}));
    EXPECT_EQ(t.get<CartesianPoint>(2)->dimension, 2);
    EXPECT_EQ(t.get<Direction>(3)->ratios[2], 1.0);
    EXPECT_EQ(t.get<Vector>(4)->orientation, 3u);
    EXPECT_EQ(t.get<Vector>(4)->magnitude, 2.5);
    // A parameter written as $ is stored as id 0, which stands for no entity.
    EXPECT_EQ(t.get<Axis1Placement>(5)->axis, 0u);
    EXPECT_EQ(t.get<Axis2Placement2d>(6)->location, 2u);
    const auto* frame = t.get<Axis2Placement3d>(7);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->location, 1u);
    EXPECT_EQ(frame->axis, 3u);
    EXPECT_EQ(frame->ref_direction, 0u);
    EXPECT_EQ(t.get<Direction>(1), nullptr);  // a point is not a direction
    EXPECT_TRUE(t.refusals.empty());
}

TEST(EntityTable, CurvesAndSurfaces) {
    // Ids such as #1, #4, #7 and #99 are used here but defined nowhere in this data. No refusal is
    // expected, because a reference is stored without looking for its target.
    const auto p = table_of(
        "#10=LINE('',#1,#4);\n#11=CIRCLE('',#7,POSITIVE_LENGTH_MEASURE(5.));\n"
        "#12=ELLIPSE('',#7,3.,2.);\n#13=HYPERBOLA('',#7,0.83,0.83);\n#14=PARABOLA('',#7,1.);\n"
        "#15=POLYLINE('',(#1,#2,#1));\n"
        "#16=TRIMMED_CURVE('',#11,(#1,PARAMETER_VALUE(0.)),(PARAMETER_VALUE(1.5)),.T.,.PARAMETER.);"
        "\n"
        "#17=SURFACE_CURVE('',#10,(#18,#20),.CURVE_3D.);\n#18=PCURVE('',#20,#19);\n"
        "#19=DEFINITIONAL_REPRESENTATION('',(#10),#99);\n#20=PLANE('',#7);\n"
        "#21=SEAM_CURVE('',#10,(#18,#18),.PCURVE_S1.);\n"
        "#22=CYLINDRICAL_SURFACE('',#7,2.);\n#23=CONICAL_SURFACE('',#7,0.,45.);\n"
        "#24=SPHERICAL_SURFACE('',#7,1.);\n#25=TOROIDAL_SURFACE('',#7,5.,1.);\n"
        "#26=SURFACE_OF_LINEAR_EXTRUSION('',#10,#4);\n#27=SURFACE_OF_REVOLUTION('',#10,#5);\n");
    const EntityTable& t = p->table;
    // The message is built only when the check fails, and then the list is not empty, so front()
    // is valid.
    EXPECT_TRUE(t.refusals.empty()) << t.refusals.front();
    EXPECT_EQ(t.get<Line>(10)->dir, 4u);
    // The number is taken out of its POSITIVE_LENGTH_MEASURE wrapper.
    EXPECT_EQ(t.get<Circle>(11)->radius, 5.0);
    EXPECT_EQ(t.get<Ellipse>(12)->semi_axis_2, 2.0);
    EXPECT_EQ(t.get<Hyperbola>(13)->semi_imag_axis, 0.83);
    EXPECT_EQ(t.get<Parabola>(14)->focal_dist, 1.0);
    // The polyline itself keeps only a range into the id pool. Order and repeats survive, so a
    // closed polyline still names #1 at both ends.
    EXPECT_EQ(pool(t.ids_of(t.get<Polyline>(15)->points)), (std::vector<EntityId>{1, 2, 1}));
    const auto* trimmed = t.get<TrimmedCurve>(16);
    // A trim can give a point, a parameter or both. trim_1 has both, and has_parameter tells its
    // 0. from a parameter not given; trim_2 has no point, so its id is 0.
    EXPECT_EQ(trimmed->trim_1.point, 1u);
    EXPECT_TRUE(trimmed->trim_1.has_parameter);
    EXPECT_EQ(trimmed->trim_2.point, 0u);
    EXPECT_EQ(trimmed->trim_2.parameter, 1.5);
    EXPECT_EQ(trimmed->master_representation, TrimmingPreference::Parameter);
    const auto* surface_curve = t.get<SurfaceCurve>(17);
    // SURFACE_CURVE and SEAM_CURVE share one type and are told apart by this flag.
    EXPECT_FALSE(surface_curve->seam);
    EXPECT_EQ(pool(t.ids_of(surface_curve->associated_geometry)), (std::vector<EntityId>{18, 20}));
    EXPECT_TRUE(t.get<SurfaceCurve>(21)->seam);
    EXPECT_EQ(t.get<SurfaceCurve>(21)->master_representation,
              PreferredSurfaceCurveRepresentation::PcurveS1);
    EXPECT_EQ(t.get<Pcurve>(18)->reference_to_curve, 19u);
    EXPECT_EQ(t.get<DefinitionalRepresentation>(19)->context_of_items, 99u);
    EXPECT_EQ(t.get<Plane>(20)->position, 7u);
    // The angle is kept as written, with no unit conversion. This cone has radius 0 and is
    // accepted, whereas a CIRCLE of radius 0 is refused.
    EXPECT_EQ(t.get<ConicalSurface>(23)->semi_angle, 45.0);
    EXPECT_EQ(t.get<ToroidalSurface>(25)->minor_radius, 1.0);
    EXPECT_EQ(t.get<SurfaceOfLinearExtrusion>(26)->extrusion_axis, 4u);
    EXPECT_EQ(t.get<SurfaceOfRevolution>(27)->axis_position, 5u);
}

TEST(EntityTable, BSplinesSimpleAndRationalComplex) {
    // Multiplicities must add up to control points + degree + 1. For #30 that is 3 + 1 + 3 = 4 + 2
    // + 1, for #31 it is 3 + 3 = 3 + 2 + 1. Surfaces meet the rule in u and v separately: #32 has
    // 2 + 2 = 2 + 1 + 1 in u and 3 + 3 = 3 + 2 + 1 in v. A changed degree or list here must keep
    // these sums.
    const auto p = table_of(
        "#30=B_SPLINE_CURVE_WITH_KNOTS('',2,(#1,#2,#3,#4),.UNSPECIFIED.,.F.,.U.,(3,1,3),"
        "(0.,0.5,1.),.QUASI_UNIFORM_KNOTS.);\n"
        "#31=(BOUNDED_CURVE() B_SPLINE_CURVE(2,(#1,#2,#3),.CIRCULAR_ARC.,.F.,.F.)\n"
        "  B_SPLINE_CURVE_WITH_KNOTS((3,3),(0.,1.),.PIECEWISE_BEZIER_KNOTS.) CURVE()\n"
        "  GEOMETRIC_REPRESENTATION_ITEM() RATIONAL_B_SPLINE_CURVE((1.,0.707,1.))\n"
        "  REPRESENTATION_ITEM(''));\n"
        "#32=B_SPLINE_SURFACE_WITH_KNOTS('',1,2,((#1,#2,#3),(#4,#5,#6)),.UNSPECIFIED.,.F.,.T.,.F.,"
        "(2,2),(3,3),(0.,1.),(0.,2.),.UNSPECIFIED.);\n"
        "#33=(BOUNDED_SURFACE() B_SPLINE_SURFACE(1,1,((#1,#2),(#3,#4)),.PLANE_SURF.,.F.,.F.,.F.)\n"
        "  B_SPLINE_SURFACE_WITH_KNOTS((2,2),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.)\n"
        "  GEOMETRIC_REPRESENTATION_ITEM() RATIONAL_B_SPLINE_SURFACE(((1.,2.),(3.,4.)))\n"
        "  REPRESENTATION_ITEM('') SURFACE());\n");
    const EntityTable& t = p->table;
    ASSERT_TRUE(t.refusals.empty()) << t.refusals.front();
    const auto* curve = t.get<BSplineCurve>(30);
    EXPECT_EQ(curve->degree, 2u);
    EXPECT_EQ(pool(t.ids_of(curve->control_points)), (std::vector<EntityId>{1, 2, 3, 4}));
    EXPECT_EQ(pool(t.integers_of(curve->multiplicities)), (std::vector<std::int64_t>{3, 1, 3}));
    EXPECT_EQ(pool(t.reals_of(curve->knots)), (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(curve->self_intersect, Logical::Unknown);
    EXPECT_EQ(curve->knot_spec, KnotType::QuasiUniformKnots);
    // An empty weight list is how a non-rational curve is told from a rational one.
    EXPECT_TRUE(t.reals_of(curve->weights).empty());
    // A complex instance spreads its parameters over several partial records; they are gathered
    // into the same type that a simple instance gives.
    const auto* rational = t.get<BSplineCurve>(31);
    ASSERT_NE(rational, nullptr);
    EXPECT_EQ(rational->form, BSplineCurveForm::CircularArc);
    EXPECT_EQ(pool(t.reals_of(rational->weights)), (std::vector<double>{1, 0.707, 1}));
    const auto* surface = t.get<BSplineSurface>(32);
    EXPECT_EQ(surface->u_count, 2u);
    EXPECT_EQ(surface->v_count, 3u);
    // The rows are laid end to end with v running fastest: the point at u = 1, v = 2 sits at 1 *
    // v_count + 2 = 5, which is #6.
    EXPECT_EQ(pool(t.ids_of(surface->control_points)), (std::vector<EntityId>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(surface->v_closed, Logical::True);
    EXPECT_EQ(pool(t.reals_of(surface->v_knots)), (std::vector<double>{0, 2}));
    const auto* rational_surface = t.get<BSplineSurface>(33);
    ASSERT_NE(rational_surface, nullptr);
    EXPECT_EQ(rational_surface->form, BSplineSurfaceForm::PlaneSurf);
    // Weights are flattened in the same order as the control points, so one index serves both.
    EXPECT_EQ(pool(t.reals_of(rational_surface->weights)), (std::vector<double>{1, 2, 3, 4}));
}

TEST(EntityTable, TopologyDownFromTheShell) {
    // #45 names #46 before its definition, and the stars in #42 and #50 stand where a value is
    // derived. Neither is a reason to refuse.
    const auto p = table_of(
        "#40=VERTEX_POINT('',#1);\n#41=EDGE_CURVE('',#40,#40,#10,.F.);\n"
        "#42=ORIENTED_EDGE('',*,*,#41,.F.);\n#43=EDGE_LOOP('',(#42));\n"
        "#44=FACE_OUTER_BOUND('',#43,.T.);\n#45=FACE_BOUND('',#46,.F.);\n"
        "#46=VERTEX_LOOP('',#40);\n#47=POLY_LOOP('',(#1,#2,#3));\n"
        "#48=ADVANCED_FACE('',(#44,#45),#20,.F.);\n#49=FACE_SURFACE('',(#44),#20,.T.);\n"
        "#50=ORIENTED_FACE('',*,#48,.F.);\n#51=CLOSED_SHELL('',(#48,#50,FACE_REF(#49),#49));\n"
        "#52=OPEN_SHELL('',());\n");
    const EntityTable& t = p->table;
    ASSERT_TRUE(t.refusals.empty()) << t.refusals.front();
    EXPECT_FALSE(t.get<EdgeCurve>(41)->same_sense);
    EXPECT_FALSE(t.get<OrientedEdge>(42)->orientation);
    EXPECT_EQ(t.get<OrientedEdge>(42)->edge_element, 41u);
    EXPECT_EQ(pool(t.ids_of(t.get<EdgeLoop>(43)->edge_list)), (std::vector<EntityId>{42}));
    // FACE_OUTER_BOUND and FACE_BOUND become one type that differs in outer, just as ADVANCED_FACE
    // and FACE_SURFACE below differ in advanced.
    EXPECT_TRUE(t.get<FaceBound>(44)->outer);
    EXPECT_FALSE(t.get<FaceBound>(45)->outer);
    EXPECT_EQ(t.get<VertexLoop>(46)->loop_vertex, 40u);
    EXPECT_EQ(t.ids_of(t.get<PolyLoop>(47)->polygon).size(), 3u);
    EXPECT_TRUE(t.get<Face>(48)->advanced);
    EXPECT_FALSE(t.get<Face>(48)->same_sense);
    EXPECT_FALSE(t.get<Face>(49)->advanced);
    EXPECT_EQ(t.get<OrientedFace>(50)->face_element, 48u);
    // Face parameters in file order; one that is not a plain reference stands as 0.
    ASSERT_EQ(t.shells.size(), 2u);
    EXPECT_TRUE(t.shells[0].closed);
    // FACE_REF(#49) is the third entry. It becomes 0 instead of dropping out, so the entries after
    // it keep their positions.
    EXPECT_EQ(pool(t.ids_of(t.shells[0].faces)), (std::vector<EntityId>{48, 50, 0, 49}));
    EXPECT_FALSE(t.shells[1].closed);
    // A shell with an empty face list is kept, not refused.
    EXPECT_TRUE(t.ids_of(t.shells[1].faces).empty());
}

TEST(EntityTable, RefusalsOneLineEachAndTheRestKept) {
    struct Row {
        const char* data;
        const char* refusal;
    };
    // Each row makes #1 fail, and the expected text is matched whole. A simple instance is
    // reported under its own keyword, but a complex spline under B_SPLINE_CURVE or
    // B_SPLINE_SURFACE, even where that part is absent, as in (BEZIER_CURVE() CURVE()). Parameter
    // counts include the name: CIRCLE('',#2) has 2 of its 3. In the row on knot sums, 2 + 1 = 3
    // falls short of 2 + 1 + 1 = 4.
    const std::vector<Row> rows = {
        {"#1=CIRCLE('',#2);", "entity #1 (CIRCLE) refused: has 2 parameters where CIRCLE has 3"},
        {"#1=CIRCLE('',#2,'r');", "entity #1 (CIRCLE) refused: radius is not a number"},
        {"#1=CIRCLE('',#2,0.);", "entity #1 (CIRCLE) refused: radius is not positive"},
        {"#1=LINE('',3,#2);", "entity #1 (LINE) refused: pnt is not an entity reference"},
        {"#1=CARTESIAN_POINT('',(1.,2.,3.,4.));",
         "entity #1 (CARTESIAN_POINT) refused: coordinates is not a list of 1 to 3 numbers"},
        {"#1=DIRECTION('',(1.));",
         "entity #1 (DIRECTION) refused: direction_ratios is not a list of 2 or 3 numbers"},
        {"#1=EDGE_CURVE('',#2,#3,#4,.U.);",
         "entity #1 (EDGE_CURVE) refused: same_sense is not .T. or .F."},
        {"#1=EDGE_LOOP('',#2);", "entity #1 (EDGE_LOOP) refused: edge_list is not a list"},
        {"#1=EDGE_LOOP('',(#2,3));",
         "entity #1 (EDGE_LOOP) refused: edge_list is not an entity reference"},
        {"#1=B_SPLINE_CURVE_WITH_KNOTS('',0,(#1,#2),.UNSPECIFIED.,.F.,.F.,(1,1),(0.,1.),."
         "UNSPECIFIED.);",
         "entity #1 (B_SPLINE_CURVE_WITH_KNOTS) refused: degree is not an integer from 1 to 25"},
        {"#1=B_SPLINE_CURVE_WITH_KNOTS('',1,(#1,#2),.UNSPECIFIED.,.F.,.F.,(2,1),(0.,1.),."
         "UNSPECIFIED.);",
         "entity #1 (B_SPLINE_CURVE_WITH_KNOTS) refused: knot multiplicities add up to 3, not 2 "
         "control points + degree 1 + 1"},
        {"#1=B_SPLINE_CURVE_WITH_KNOTS('',1,(#1,#2),.UNSPECIFIED.,.F.,.F.,(2,2),(0.,1.,2.),."
         "UNSPECIFIED.);",
         "entity #1 (B_SPLINE_CURVE_WITH_KNOTS) refused: 3 knots against 2 multiplicities"},
        {"#1=B_SPLINE_CURVE_WITH_KNOTS('',1,(#1,#2),.UNSPECIFIED.,.F.,.F.,(2,2),(1.,0.),."
         "UNSPECIFIED.);",
         "entity #1 (B_SPLINE_CURVE_WITH_KNOTS) refused: the knots decrease"},
        {"#1=B_SPLINE_SURFACE_WITH_KNOTS('',1,1,((#1,#2),(#3)),.UNSPECIFIED.,.F.,.F.,.F.,(2,2),(2,"
         "2),"
         "(0.,1.),(0.,1.),.UNSPECIFIED.);",
         "entity #1 (B_SPLINE_SURFACE_WITH_KNOTS) refused: control_points_list is not a list of "
         "rows "
         "of one length"},
        {"#1=(B_SPLINE_CURVE(1,(#1,#2),.UNSPECIFIED.,.F.,.F.) "
         "B_SPLINE_CURVE_WITH_KNOTS((2,2),(0.,1.),"
         ".UNSPECIFIED.) RATIONAL_B_SPLINE_CURVE((1.,-1.)));",
         "entity #1 (B_SPLINE_CURVE) refused: a weight is not positive"},
        {"#1=(BOUNDED_CURVE() B_SPLINE_CURVE(1,(#1,#2),.UNSPECIFIED.,.F.,.F.) CURVE());",
         "entity #1 (B_SPLINE_CURVE) refused: 0 of B_SPLINE_CURVE_WITH_KNOTS, UNIFORM_CURVE, "
         "QUASI_UNIFORM_CURVE and BEZIER_CURVE are present where one is needed"},
        {"#1=(BEZIER_CURVE() B_SPLINE_CURVE(1,(#1,#2),.UNSPECIFIED.,.F.,.F.) "
         "QUASI_UNIFORM_CURVE());",
         "entity #1 (B_SPLINE_CURVE) refused: 2 of B_SPLINE_CURVE_WITH_KNOTS, UNIFORM_CURVE, "
         "QUASI_UNIFORM_CURVE and BEZIER_CURVE are present where one is needed"},
        {"#1=(BEZIER_CURVE() CURVE());",
         "entity #1 (B_SPLINE_CURVE) refused: B_SPLINE_CURVE is not present"},
        {"#1=(B_SPLINE_CURVE(1,(#1,#2),.UNSPECIFIED.,.F.,.F.) QUASI_UNIFORM_CURVE(0.));",
         "entity #1 (B_SPLINE_CURVE) refused: QUASI_UNIFORM_CURVE has parameters where it takes "
         "none"},
        {"#1=UNIFORM_SURFACE('',1,1,((#1,#2)),.UNSPECIFIED.,.F.,.F.,.F.);",
         "entity #1 (UNIFORM_SURFACE) refused: fewer than 2 control points in u"},
        {"#1=(B_SPLINE_SURFACE(1,1,((#1,#2),(#3,#4)),.UNSPECIFIED.,.F.,.F.,.F.) "
         "BEZIER_SURFACE() RATIONAL_B_SPLINE_SURFACE(((1.,1.),(1.,0.))));",
         "entity #1 (B_SPLINE_SURFACE) refused: a weight is not positive"},
        {"#1=(B_SPLINE_SURFACE(1,1,((#1,#2),(#3,#4)),.UNSPECIFIED.,.F.,.F.,.F.) "
         "B_SPLINE_SURFACE_WITH_KNOTS("
         "(2,2),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.) "
         "RATIONAL_B_SPLINE_SURFACE(((1.,1.,1.),(1.,1.,1.))));",
         "entity #1 (B_SPLINE_SURFACE) refused: weights_data is 2 by 3, the control points 2 by 2"},
        {"#1=(CIRCLE('',#2,1.) OTHER());",
         "entity #1 (CIRCLE) refused: a complex instance of this kind is not held"},
    };
    for (const Row& row : rows) {
        // The valid PLANE after the failing line shows that building goes on. It has no list
        // parameter, so it adds nothing to the pools checked below.
        const auto p = table_of(std::string(row.data) + "\n#9=PLANE('',#7);\n");
        // Has to be fatal, because refusals[0] is read next.
        ASSERT_EQ(p->table.refusals.size(), 1u) << row.data;
        EXPECT_EQ(p->table.refusals[0], row.refusal);
        // A refused id is still known to the lookup, as Refused and not as None.
        EXPECT_EQ(p->table.find(1).kind, EntityKind::Refused);
        EXPECT_NE(p->table.get<Plane>(9), nullptr);
        // Values read before the fault was met must not stay in the pools. In
        // EDGE_LOOP('',(#2,3)), for example, the valid #2 comes before the bad entry.
        EXPECT_TRUE(p->table.ids.empty() && p->table.reals.empty())
            << "pools rolled back: " << row.data;
    }
}

TEST(EntityTable, LookupDenseSparseUntypedAndTwice) {
    // 18446744073709551615 is 2^64 - 1, the largest 64-bit id, so the lookup cannot be an array as
    // long as the largest id. The last line gives the name #3 a second time.
    const auto p = table_of(
        "#3=PLANE('',#7);\n#18446744073709551615=PLANE('',#8);\n#5=PRODUCT('p','p','',(#6));\n"
        "#6=(NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) LENGTH_UNIT());\n#3=CIRCLE('',#7,1.);\n");
    const EntityTable& t = p->table;
    // The first instance keeps the name; the later circle is refused and does not replace it.
    EXPECT_EQ(t.get<Plane>(3)->position, 7u);
    EXPECT_EQ(t.get<Plane>(18446744073709551615u)->position, 8u);
    // Untyped means the instance is there but the table has no type for it, unlike None below for
    // a name that is not given at all.
    EXPECT_EQ(t.find(5).kind, EntityKind::Untyped);
    EXPECT_EQ(t.untyped_name(5), "PRODUCT");
    // For a complex instance this is the keyword of its first part.
    EXPECT_EQ(t.untyped_name(6), "NAMED_UNIT");
    EXPECT_EQ(t.find(4).kind, EntityKind::None);
    ASSERT_EQ(t.refusals.size(), 1u);
    EXPECT_EQ(t.refusals[0], "entity #3 (CIRCLE) refused: the name #3 is given twice");
}

namespace {

// Every list, pool, refusal and lookup entry the same.
void expect_same_tables(const EntityTable& a, const EntityTable& b, const Section& section) {
    // One line per kind, so that a difference names its list.
    EXPECT_TRUE(a.points == b.points) << "points";
    EXPECT_TRUE(a.directions == b.directions) << "directions";
    EXPECT_TRUE(a.vectors == b.vectors) << "vectors";
    EXPECT_TRUE(a.axis1_placements == b.axis1_placements) << "axis1_placements";
    EXPECT_TRUE(a.axis2_placements_2d == b.axis2_placements_2d) << "axis2_placements_2d";
    EXPECT_TRUE(a.axis2_placements_3d == b.axis2_placements_3d) << "axis2_placements_3d";
    EXPECT_TRUE(a.lines == b.lines) << "lines";
    EXPECT_TRUE(a.circles == b.circles) << "circles";
    EXPECT_TRUE(a.ellipses == b.ellipses) << "ellipses";
    EXPECT_TRUE(a.hyperbolas == b.hyperbolas) << "hyperbolas";
    EXPECT_TRUE(a.parabolas == b.parabolas) << "parabolas";
    EXPECT_TRUE(a.polylines == b.polylines) << "polylines";
    EXPECT_TRUE(a.b_spline_curves == b.b_spline_curves) << "b_spline_curves";
    EXPECT_TRUE(a.surface_curves == b.surface_curves) << "surface_curves";
    EXPECT_TRUE(a.pcurves == b.pcurves) << "pcurves";
    EXPECT_TRUE(a.definitional_representations == b.definitional_representations)
        << "definitional_representations";
    EXPECT_TRUE(a.trimmed_curves == b.trimmed_curves) << "trimmed_curves";
    EXPECT_TRUE(a.planes == b.planes) << "planes";
    EXPECT_TRUE(a.cylindrical_surfaces == b.cylindrical_surfaces) << "cylindrical_surfaces";
    EXPECT_TRUE(a.conical_surfaces == b.conical_surfaces) << "conical_surfaces";
    EXPECT_TRUE(a.spherical_surfaces == b.spherical_surfaces) << "spherical_surfaces";
    EXPECT_TRUE(a.toroidal_surfaces == b.toroidal_surfaces) << "toroidal_surfaces";
    EXPECT_TRUE(a.linear_extrusions == b.linear_extrusions) << "linear_extrusions";
    EXPECT_TRUE(a.revolutions == b.revolutions) << "revolutions";
    EXPECT_TRUE(a.b_spline_surfaces == b.b_spline_surfaces) << "b_spline_surfaces";
    EXPECT_TRUE(a.vertex_points == b.vertex_points) << "vertex_points";
    EXPECT_TRUE(a.edge_curves == b.edge_curves) << "edge_curves";
    EXPECT_TRUE(a.oriented_edges == b.oriented_edges) << "oriented_edges";
    EXPECT_TRUE(a.edge_loops == b.edge_loops) << "edge_loops";
    EXPECT_TRUE(a.vertex_loops == b.vertex_loops) << "vertex_loops";
    EXPECT_TRUE(a.poly_loops == b.poly_loops) << "poly_loops";
    EXPECT_TRUE(a.face_bounds == b.face_bounds) << "face_bounds";
    EXPECT_TRUE(a.faces == b.faces) << "faces";
    EXPECT_TRUE(a.oriented_faces == b.oriented_faces) << "oriented_faces";
    EXPECT_TRUE(a.shells == b.shells) << "shells";
    // Typed objects keep ranges into these pools, so the pools are compared whole: pieces joined
    // in another order would shift the ranges even if each slice read the same.
    EXPECT_EQ(a.ids, b.ids);
    EXPECT_EQ(a.reals, b.reals);
    EXPECT_EQ(a.integers, b.integers);
    // The order of the messages counts too, not just which ones there are.
    EXPECT_EQ(a.refusals, b.refusals);
    // Goes through the instances of the section and not through a span of ids, since ids can be
    // sparse. Kind and index together say which list an id leads to and where in it.
    for (std::size_t i = 0; i < section.size(); ++i) {
        const auto ea = a.find(section.id(i));
        const auto eb = b.find(section.id(i));
        ASSERT_TRUE(ea.kind == eb.kind && ea.index == eb.index) << "#" << section.id(i);
    }
}

// Enough instances for the table to be typed in pieces: every few kinds, refusals and untyped
// ones among them; `twice` gives one name to two instances.
std::string many_instances(bool twice) {
    std::string data;
    // i takes the values 1, 8, 15 and so on up to 69994. That makes 10000 rounds of seven
    // instances, normally named i to i + 6, so 70000 in total.
    for (int i = 1; i <= 70000; i += 7) {
        data += fmt::format("#{}=CARTESIAN_POINT('',({}.,2.,3.));\n", i, i);
        data += fmt::format(
            "#{}=B_SPLINE_CURVE_WITH_KNOTS('',1,(#{},#{}),.UNSPECIFIED.,.F.,.F.,(2,2),(0.,1.),."
            "UNSPECIFIED.);\n",
            i + 1, i, i);
        data += fmt::format("#{}=EDGE_LOOP('',(#{},#{}));\n", i + 2, i + 1, i + 1);
        // i is a multiple of 5 in one round out of five (15, 50, 85 and so on), so 2000 circles
        // get the radius -1 and are refused.
        data += fmt::format("#{}=CIRCLE('',#{},{});\n", i + 3, i, i % 5 == 0 ? "-1." : "2.");
        data += fmt::format("#{}=PRODUCT('p','p','',());\n", i + 4);
        // With twice, shell #35006 lists #3, an edge loop from the first round, where #35007 would
        // stand. That is only a different reference and adds no refusal.
        data += fmt::format("#{}=CLOSED_SHELL('',(#{},#{}));\n", i + 5, i + 2,
                            twice && i == 35001 ? 3 : i + 6);
        // With twice, the surface of the round at 49001 takes the name #8 instead of #49007. #8
        // already belongs to the point of the second round, some 49000 instances earlier, so the
        // surface is the one refused.
        data += fmt::format(
            "#{}=(B_SPLINE_SURFACE(1,1,((#{},#{}),(#{},#{})),.UNSPECIFIED.,.F.,.F.,.F.) "
            "B_SPLINE_SURFACE_WITH_KNOTS((2,2),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.) "
            "RATIONAL_B_SPLINE_SURFACE(((1.,2.),(3.,4.))));\n",
            twice && i == 49001 ? 8 : i + 6, i, i, i, i);
    }
    return data;
}

}  // namespace

TEST(EntityTable, TypedInPiecesAsInOrder) {
    for (bool twice : {false, true}) {
        const Exchange exchange = parse_ok(step_file(many_instances(twice)));
        const Section& section = exchange.sections().at(0);
        // The call with 1 gives the reference result, which the call with 4 has to reproduce
        // exactly.
        const EntityTable in_order = build_entity_table(section, 1);
        const EntityTable in_pieces = build_entity_table(section, 4);
        EXPECT_EQ(in_order.shells.size(), 10000u);
        // 2000 circles with a negative radius, plus one refusal for the name given twice.
        EXPECT_EQ(in_order.refusals.size(), twice ? 2001u : 2000u);
        expect_same_tables(in_order, in_pieces, section);
    }
}

TEST(EntityTable, CorpusFilesHoldEveryInstanceTheyType) {
    SKIP_WITHOUT_STEP_CORPUS();
    for (const char* file :
         {"thor_Art2BodyA.step", "charybdis_CMini_v1_v11.step", "pyocc_11752.stp"}) {
        auto text = read_step_text(quorlin::test::STEP_CORPUS / file);
        ASSERT_TRUE(text.ok());
        const Exchange exchange = parse_ok(std::string(text->view()));
        const Section& section = exchange.sections().at(0);
        const EntityTable in_order = build_entity_table(section, 1);
        // No refusal is tolerated in these files, so a check in the builder that is too strict for
        // one of them shows up here.
        EXPECT_TRUE(in_order.refusals.empty()) << file;
        EXPECT_FALSE(in_order.shells.empty()) << file;
        expect_same_tables(in_order, build_entity_table(section, 8), section);
    }
}

// A solid's voids: a shell it names as a void, directly or through an ORIENTED_CLOSED_SHELL,
// learns its solid and orientation; its outer shell named again among them bounds the solid,
// not a cavity, and stays its outer shell with a warning.
struct VoidRow {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* name;
    // Pasted as it stands into BREP_WITH_VOIDS as its list of voids, so the brackets belong to it.
    const char* voids;
    EntityId void_of_inner;  // the solid, or 0 when the inner shell is no void
    // False when the inner shell is named through a listing that turns it, as #3 does with .F.
    bool inner_orientation;
    bool outer_named_again;
};

// Found by gtest through argument-dependent lookup, so it must stay in the namespace of VoidRow.
// Failures then show the row's name instead of its raw bytes.
void PrintTo(const VoidRow& row, std::ostream* os) {
    *os << row.name;
}

class SolidVoids : public testing::TestWithParam<VoidRow> {};

TEST_P(SolidVoids, MarkTheirShellsButNeverTheOuterOne) {
    const VoidRow& row = GetParam();
    // #1 is the outer shell and #2 the inner one. #3 lists #2 turned and #4 lists #1 turned, so a
    // row can name either shell directly or through a turned listing.
    const auto p = table_of(fmt::format(
        "#1=CLOSED_SHELL('',(#9));\n#2=CLOSED_SHELL('',(#9));\n"
        "#3=ORIENTED_CLOSED_SHELL('',*,#2,.F.);\n#4=ORIENTED_CLOSED_SHELL('',*,#1,.F.);\n"
        "#10=BREP_WITH_VOIDS('',#1,{});\n",
        row.voids));
    const EntityTable& t = p->table;
    ASSERT_TRUE(t.refusals.empty()) << t.refusals.front();
    const Shell& outer = *t.get<Shell>(1);
    const Shell& inner = *t.get<Shell>(2);
    // These two hold for each row: even when #4 names the outer shell with .F., it gets no void
    // mark and its orientation stays true.
    EXPECT_EQ(outer.void_of, 0u);
    EXPECT_TRUE(outer.orientation);
    // In the last row the outer shell comes first in the list and #2 after it. #2 must still be
    // marked, so the warning must not end the walk through the voids.
    EXPECT_EQ(inner.void_of, row.void_of_inner);
    EXPECT_EQ(inner.orientation, row.inner_orientation);
    // Naming the outer shell again gives a warning and no refusal. The whole list is compared, so
    // a repeated or extra warning would fail as well.
    const std::vector<std::string> warnings =
        row.outer_named_again ? std::vector<std::string>{"solid #10: its outer shell #1 is also "
                                                         "named as a void; kept as its outer shell"}
                              : std::vector<std::string>{};
    EXPECT_EQ(t.warnings, warnings);
}

INSTANTIATE_TEST_SUITE_P(Rows, SolidVoids,
                         testing::Values(VoidRow{"shell_named_directly", "(#2)", 10, true, false},
                                         VoidRow{"shell_turned_by_its_listing", "(#3)", 10, false,
                                                 false},
                                         VoidRow{"outer_shell_named_again", "(#1)", 0, true, true},
                                         VoidRow{"outer_shell_turned_and_named_again_beside_a_void",
                                                 "(#4,#2)", 10, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });
