/*
 * Tests the building of curves, surfaces and placements: bad input must be refused, often with an
 * exact message, and accepted input must evaluate correctly up to the ends of its range. Several
 * groups are tables of rows, where a row alters a valid fixture through a small function and one
 * parameterised body builds the result and compares it. B-spline periodicity and the crease at a
 * seam are checked with the input's closed flag both on and off. Rows depend on the sizes of the
 * shared fixtures, so a change to those can alter the expected messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "kernel/bspline_basis.hpp"
#include "kernel/curve.hpp"
#include "kernel/fixtures.hpp"
#include "kernel/shapes.hpp"
#include "kernel/surface.hpp"

// Data from files is checked when a curve or surface is built: every bad row gives a message.
namespace quorlin::kernel::test {
namespace {

// One way to break a valid surface: `spoil` edits a fresh copy of the input, and the error must
// equal `message` in full, including its counts and indices.
struct BadSurface {
    const char* name;
    std::function<void(BSplineSurfaceInput&)> spoil;
    const char* message;
};

class BadBSplineSurfaces : public testing::TestWithParam<BadSurface> {};

TEST_P(BadBSplineSurfaces, AreRefusedWithAMessage) {
    BSplineSurfaceInput in = bump_input();
    // Explicit unit weights for the 16 control points give the weight rows something to spoil and
    // do not change the shape.
    in.weights.assign(in.control.size(), 1.0);
    GetParam().spoil(in);
    const auto s = Surface::bspline(in);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadBSplineSurfaces,
    testing::Values(
        BadSurface{"degree 0", [](auto& in) { in.degree_u = 0; },
                   "b-spline surface u degree 0 is outside 1..25"},
        BadSurface{"degree 26", [](auto& in) { in.degree_v = 26; },
                   "b-spline surface v degree 26 is outside 1..25"},
        BadSurface{"grid size", [](auto& in) { in.count_v = 5; },
                   "b-spline surface has 16 control points for a grid of 4 by 5"},
        BadSurface{"grid overflow",
                   [](auto& in) {
                       // 2^62 by 4 is 2^64 points, which wraps to 0 in a 64-bit size_t; the
                       // message has to show the counts as given.
                       in.count_u = std::size_t{1} << 62;
                       in.count_v = 4;
                   },
                   "b-spline surface has 16 control points for a grid of 4611686018427387904 by 4"},
        BadSurface{"multiplicity sum",
                   [](auto& in) {
                       // Each multiplicity is allowed by itself, but 3 + 2 + 3 = 8, while 4
                       // control points of degree 2 need 4 + 2 + 1 = 7.
                       in.multiplicities_u = {3, 2, 3};
                   },
                   "b-spline surface u knot multiplicities add up to 8 where 7 are needed"},
        BadSurface{"multiplicity too high",
                   [](auto& in) {
                       // The sum 4 + 1 + 2 = 7 is right, so the limit of degree + 1 = 3 per knot
                       // is what catches this row.
                       in.multiplicities_u = {4, 1, 2};
                   },
                   "b-spline surface u knot multiplicity 4 is outside 1..degree + 1"},
        BadSurface{"multiplicity zero",
                   [](auto& in) {
                       // The sum is wrong here too, 4 where 8 are needed, yet the single knot is
                       // what gets reported.
                       in.multiplicities_v = {0, 4};
                   },
                   "b-spline surface v knot multiplicity 0 is outside 1..degree + 1"},
        BadSurface{"knot count", [](auto& in) { in.knots_v.push_back(2.0); },
                   "b-spline surface v has 3 knots and 2 multiplicities"},
        BadSurface{"decreasing knots",
                   [](auto& in) {
                       in.knots_u = {0.0, 1.5, 1.0};
                   },
                   "b-spline surface u knots decrease at knot 2"},
        BadSurface{"knot not finite", [](auto& in) { in.knots_u[1] = std::nan(""); },
                   "b-spline surface u knot 1 is not finite"},
        BadSurface{"knots spanning more than a real",
                   [](auto& in) {
                       // Each knot is finite, but the length 2e308 exceeds the largest double,
                       // about 1.8e308, and becomes infinite.
                       in.knots_u = {-1e308, 0.0, 1e308};
                   },
                   "b-spline surface u knots span a range whose length is not finite"},
        BadSurface{"empty range",
                   [](auto& in) {
                       // Equal knots do not decrease, so they pass the order check and leave a
                       // range of length zero.
                       in.knots_v = {1.0, 1.0};
                   },
                   "b-spline surface v has an empty parameter range at 1.000000"},
        BadSurface{"point not finite", [](auto& in) { in.control[5][2] = INFINITY; },
                   "b-spline control point 5 is not finite"},
        BadSurface{"zero weight", [](auto& in) { in.weights[3] = 0.0; },
                   "b-spline weight 3 is not a positive number"},
        BadSurface{"weight not a number", [](auto& in) { in.weights[0] = std::nan(""); },
                   "b-spline weight 0 is not a positive number"},
        BadSurface{"weight count", [](auto& in) { in.weights.pop_back(); },
                   "b-spline has 15 weights for 16 control points"}),
    [](const testing::TestParamInfo<BadSurface>& info) {
        // GoogleTest accepts letters, digits and underscores in these names, while the row names
        // have spaces; the index is used instead, so `row3` is the grid overflow.
        return "row" + std::to_string(info.index);
    });

TEST(BSplineCurveConstruction, RefusesBadDataAndAcceptsTheHighestDegree) {
    BSplineCurveInput in;
    in.degree = 2;
    in.control = {{0, 0, 0}, {1, 1, 0}};
    in.multiplicities = {2, 2};
    in.knots = {0, 1};
    EXPECT_EQ(Curve::bspline(in).error(),
              "b-spline curve has 2 control points, fewer than degree + 1");
    // Degree 1 fits the two control points and the multiplicities, 2 + 2 = 2 + 1 + 1, leaving the
    // knot range as the sole fault.
    in.degree = 1;
    in.knots = {-1e308, 1e308};
    EXPECT_EQ(Curve::bspline(in).error(),
              "b-spline curve knots span a range whose length is not finite");
    in.degree = 2;
    in.knots = {0, 1};
    // A Bezier of degree 25 evaluates like its Bernstein form says.
    in.degree = 25;
    in.control.clear();
    for (int i = 0; i <= 25; ++i) in.control.push_back({double(i), std::sin(i), 0.0});
    // Full multiplicity at both ends makes one Bezier piece: 26 + 26 = 52 = 26 control points + 25
    // + 1.
    in.multiplicities = {26, 26};
    const auto curve = Curve::bspline(in);
    ASSERT_TRUE(curve.ok()) << curve.error();
    for (double t : {0.1, 0.5, 0.77}) {
        Vec3 expected{0, 0, 0};
        double binomial = 1.0;  // 25 choose i
        for (int i = 0; i <= 25; ++i) {
            const double b = binomial * std::pow(t, i) * std::pow(1 - t, 25 - i);
            for (int c = 0; c < 3; ++c) expected[c] += b * in.control[i][c];
            // Steps the binomial without factorials: 1 * 25 / 1 = 25, then 25 * 24 / 2 = 300. The
            // products stay small enough to be exact in a double.
            binomial = binomial * (25 - i) / (i + 1);
        }
        EXPECT_LT(model::distance(curve->point(t), expected), 1e-12);
    }
    // Control points and multiplicities are raised along with the degree, 27 + 27 = 27 + 26 + 1,
    // so the degree limit is what refuses the curve.
    in.degree = 26;
    in.control.push_back({26, 0, 0});
    in.multiplicities = {27, 27};
    EXPECT_EQ(Curve::bspline(in).error(), "b-spline curve degree 26 is outside 1..25");
}

// Whatever the parameter, not a number included, the span found keeps its degree + 1 control
// points inside the net.
TEST(BSplineSpans, NeverLeaveTheNet) {
    const std::vector<double> knots{0, 0, 0, 1, 1, 2, 3, 3, 3};  // degree 2, 6 control points
    for (double t : {std::nan(""), -double(INFINITY), double(INFINITY), -1e308, -1.0, 0.0, 0.5, 1.0,
                     2.5, 3.0, 4.0, 1e308}) {
        const std::size_t span = basis::find_span(knots, 2, 6, t);
        // Span s uses control points s - 2 to s, so with six of them it must lie in 2..5.
        EXPECT_GE(span, 2u) << t;
        EXPECT_LE(span, 5u) << t;
    }
    EXPECT_EQ(basis::find_span(knots, 2, 6, 0.5), 2u);
    // At a repeated knot the span after its last copy is taken: knots[4] = 1 and knots[5] = 2 give
    // 4. The end of the range, 3.0, stays in the last non-empty span, 5.
    EXPECT_EQ(basis::find_span(knots, 2, 6, 1.0), 4u);
    EXPECT_EQ(basis::find_span(knots, 2, 6, 3.0), 5u);
}

// The net with u and v swapped: point (i, j) becomes point (j, i).
BSplineSurfaceInput swapped(const BSplineSurfaceInput& in) {
    BSplineSurfaceInput out = in;
    std::swap(out.degree_u, out.degree_v);
    std::swap(out.count_u, out.count_v);
    std::swap(out.multiplicities_u, out.multiplicities_v);
    std::swap(out.knots_u, out.knots_v);
    std::swap(out.closed_u, out.closed_v);
    for (std::size_t i = 0; i < in.count_u; ++i) {
        for (std::size_t j = 0; j < in.count_v; ++j) {
            // Points are stored with the second index running fastest, and the second count of the
            // swapped net is `in.count_u`. In a 9 by 2 net, point (8, 0) moves from index 16 to
            // index 8.
            out.control[j * in.count_u + i] = in.control[i * in.count_v + j];
            // Weights are optional; an empty list stays empty.
            if (!in.weights.empty())
                out.weights[j * in.count_u + i] = in.weights[i * in.count_v + j];
        }
    }
    return out;
}

// Changes to the cylinder of `nurbs_cylinder_input(1, 1)`, whose turn runs along u over
// [0, 1], control point (i, j) at 2 i + j: its last row round the turn is points 16 and 17.
struct PeriodCase {
    const char* name;
    std::function<void(BSplineSurfaceInput&)> change;
    bool closed;  // round the turn
};

// GoogleTest finds this by overload and prints the row's name instead of the raw bytes of the
// struct.
void PrintTo(const PeriodCase& c, std::ostream* os) {
    *os << c.name;
}

class BSplinePeriods : public testing::TestWithParam<std::tuple<PeriodCase, bool>> {};

// Round the turn, in u or (the net swapped) in v, the surface is periodic when its ends meet:
// flagged, by its boundary curves; unflagged, by its end rows of poles. Across the turn it
// never is, flagged or not.
TEST_P(BSplinePeriods, FollowEndsThatMeet) {
    const auto& [c, turn_along_u] = GetParam();
    BSplineSurfaceInput in = nurbs_cylinder_input(1.0, 1.0);
    c.change(in);
    // The change is made before the swap, so rows can be written for a turn along u and still be
    // tested along v.
    if (!turn_along_u) in = swapped(in);
    const auto s = Surface::bspline(in);
    ASSERT_TRUE(s.ok()) << s.error();
    const std::optional<double> turn = turn_along_u ? s->period_u() : s->period_v();
    const std::optional<double> across = turn_along_u ? s->period_v() : s->period_u();
    EXPECT_EQ(turn, c.closed ? std::optional<double>(1.0) : std::nullopt);
    // Across the turn the ends are the cylinder's two rims, which do not meet, so even a set flag
    // gives no period.
    EXPECT_EQ(across, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BSplinePeriods,
    testing::Combine(
        testing::Values(
            PeriodCase{"flagged", [](auto&) {}, true},
            PeriodCase{"flagged_across_too", [](auto& in) { in.closed_v = true; }, true},
            PeriodCase{"flagged_ends_apart", [](auto& in) { in.control[16][1] = 0.5; }, false},
            PeriodCase{"unflagged", [](auto& in) { in.closed_u = false; }, true},
            PeriodCase{"unflagged_ends_apart",
                       [](auto& in) {
                           in.closed_u = false;
                           in.control[16][1] = 0.5;
                       },
                       false},
            // The closure tolerance is 1e-7 of the net's largest side, here 2e-7.
            PeriodCase{"unflagged_ends_within_rounding",
                       [](auto& in) {
                           // The ends now differ by 1e-7 in one coordinate per point, inside the
                           // tolerance.
                           in.closed_u = false;
                           in.control[16][0] += 1e-7;
                           in.control[17][1] -= 1e-7;
                       },
                       true},
            PeriodCase{"unflagged_ends_beyond_rounding",
                       [](auto& in) {
                           in.closed_u = false;
                           in.control[17][0] += 1e-6;
                       },
                       false},
            // The same poles with other weights: the same line, reached at other parameters.
            PeriodCase{"unflagged_end_weights_out_of_ratio",
                       [](auto& in) {
                           in.closed_u = false;
                           // One weight of the end row changes alone, so the ratio within that row
                           // no longer matches the start row.
                           in.weights[17] = 2.0;
                       },
                       false},
            PeriodCase{"unflagged_end_weights_in_ratio",
                       [](auto& in) {
                           in.closed_u = false;
                           // A factor common to the whole row cancels in the rational division, so
                           // the boundary line keeps its parameters.
                           in.weights[16] = in.weights[17] = 3.0;
                       },
                       true},
            // Uniform knots: the end rows are not the surface's boundary curves.
            PeriodCase{"unflagged_knots_past_the_end_rows",
                       [](auto& in) {
                           in.closed_u = false;
                           // Twelve single knots are what 9 control points of degree 2 need, 9 + 2
                           // + 1. The range then runs from knot 2 to knot 9, and the surface does
                           // not start or end on its end rows.
                           in.multiplicities_u.assign(12, 1);
                           in.knots_u = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
                       },
                       false},
            // Both end rows one point: a surface pinched there, with no seam.
            PeriodCase{"unflagged_ends_one_point",
                       [](auto& in) {
                           in.closed_u = false;
                           for (std::size_t k : {0, 1, 16, 17}) in.control[k] = {0.0, 0.0, 0.5};
                       },
                       false}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<PeriodCase, bool>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_in_u" : "_in_v");
    });

TEST(PeriodicBSplines, RepeatBeyondTheRange) {
    const Surface s = Surface::bspline(nurbs_cylinder_input(1.0, 1.0)).value();
    // With period 1, the parameter 1.3 wraps to 0.3 and -0.2 wraps to 0.8.
    EXPECT_LT(model::distance(s.point(1.3, 0.4), s.point(0.3, 0.4)), 1e-12);
    EXPECT_LT(model::distance(s.point(-0.2, 0.4), s.point(0.8, 0.4)), 1e-12);
}

// A tube creased at its seam: its ends meet, so it is periodic flagged or not; on the seam each
// end of the range keeps its own side's derivatives, and only parameters beyond the range wrap.
class CreasedSeam : public testing::TestWithParam<bool> {};

TEST_P(CreasedSeam, KeepsEachEndsSide) {
    BSplineSurfaceInput in = creased_tube_input();
    in.closed_u = GetParam();
    const Surface s = Surface::bspline(in).value();
    ASSERT_EQ(s.period_u(), 4.0);
    const double v = 0.5;
    // 0.5 and 3.5 lie on the sides next to the seam, where the normal is constant, so they serve
    // as references for the two ends.
    const Vec3 first_side = s.normal(0.5, v), last_side = s.normal(3.5, v);
    EXPECT_LT(std::abs(model::dot(first_side, last_side)), 1e-12);  // a right-angled crease
    EXPECT_LT(model::distance(s.normal(0.0, v), first_side), 1e-12);
    EXPECT_LT(model::distance(s.normal(4.0, v), last_side), 1e-12);
    // The derivatives (1, 1, 0) and (-1, 1, 0) show the right angle: their dot product is -1 + 1 =
    // 0. If 4.0 were wrapped to 0.0, both ends would return the second one.
    EXPECT_LT(model::distance(s.derivatives(4.0, v).du, Vec3{1, 1, 0}), 1e-12);
    EXPECT_LT(model::distance(s.derivatives(0.0, v).du, Vec3{-1, 1, 0}), 1e-12);
    EXPECT_LT(model::distance(s.point(4.0, v), s.point(0.0, v)), 1e-12);
    // Beyond the range the parameter wraps: just past the end is just past the start.
    EXPECT_LT(model::distance(s.normal(4.25, v), first_side), 1e-12);
    EXPECT_LT(model::distance(s.normal(-0.25, v), last_side), 1e-12);
    EXPECT_LT(model::distance(s.point(-0.25, v), s.point(3.75, v)), 1e-12);
    // The grid evaluates the seam as single points do.
    const double us[] = {0.0, 4.0};
    const double vs[] = {v};
    Vec3 points[2], normals[2];
    // Both parameters give the same point but different normals, so a grid that folded 4.0 onto
    // 0.0 would fail on the second normal.
    s.evaluate_grid(us, vs, points, normals);
    EXPECT_LT(model::distance(normals[0], first_side), 1e-12);
    EXPECT_LT(model::distance(normals[1], last_side), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Flags, CreasedSeam, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "flagged" : "unflagged";
                         });

TEST(ElementaryConstruction, RefusesBadNumbers) {
    const Placement f = tilted_frame();
    EXPECT_FALSE(Surface::cylinder(f, 0.0).ok());
    EXPECT_FALSE(Surface::sphere(f, -1.0).ok());
    EXPECT_FALSE(Surface::sphere(f, INFINITY).ok());
    EXPECT_FALSE(Surface::torus(f, 1.0, std::nan("")).ok());
    // The half-angle must lie strictly between 0 and a right angle. A zero radius is accepted
    // below: it puts the frame's origin at the apex.
    EXPECT_FALSE(Surface::cone(f, 1.0, 0.0).ok());
    EXPECT_FALSE(Surface::cone(f, 1.0, PI / 2).ok());
    EXPECT_FALSE(Surface::cone(f, -1.0, 0.3).ok());
    EXPECT_TRUE(Surface::cone(f, 0.0, 0.3).ok());
    const Curve line = Curve::line({0, 0, 0}, {1, 0, 0}).value();
    EXPECT_FALSE(Surface::extrusion(line, {0, 0, 0}).ok());
    EXPECT_FALSE(Surface::revolution(line, {0, 0, 0}, {0, 0, 0}).ok());
    EXPECT_FALSE(Curve::line({0, 0, 0}, {0, 0, 0}).ok());
    EXPECT_FALSE(Curve::circle(f, 0.0).ok());
    EXPECT_FALSE(Curve::ellipse(f, 1.0, -1.0).ok());
    EXPECT_FALSE(Curve::polyline({{0, 0, 0}}).ok());
    EXPECT_FALSE(Curve::polyline({{0, 0, 0}, {1, std::nan(""), 0}}).ok());
}

struct FrameCase {
    const char* name;
    Vec3 location;
    // Absent values select the defaults: z for the axis, and x for the reference, or y when the
    // axis lies along x.
    std::optional<Vec3> axis, ref;
    Vec3 x, y, z;
};

class Frames : public testing::TestWithParam<FrameCase> {};

// The axis is normalised to z; the reference loses its part along z and becomes x; y is z cross x.
// For axis (0, 0, 3) and reference (1, 0, 1) that removes (0, 0, 1) and leaves x = (1, 0, 0).
TEST_P(Frames, FollowTheAxisTwoRules) {
    const auto& c = GetParam();
    const auto f = Placement::make(c.location, c.axis, c.ref);
    ASSERT_TRUE(f.ok()) << f.error();
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(f->x[k], c.x[k], 1e-15) << "x";
        EXPECT_NEAR(f->y[k], c.y[k], 1e-15) << "y";
        EXPECT_NEAR(f->z[k], c.z[k], 1e-15) << "z";
    }
    EXPECT_EQ(f->origin, c.location);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Frames,
    testing::Values(
        FrameCase{
            "defaults", {1, 2, 3}, std::nullopt, std::nullopt, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        FrameCase{"axis along x, no ref",
                  {0, 0, 0},
                  Vec3{2, 0, 0},
                  std::nullopt,
                  {0, 1, 0},
                  {0, 0, 1},
                  {1, 0, 0}},
        FrameCase{"axis along -x, no ref",
                  {0, 0, 0},
                  Vec3{-1, 0, 0},
                  std::nullopt,
                  {0, 1, 0},
                  {0, 0, -1},
                  {-1, 0, 0}},
        FrameCase{"ref projected square to the axis",
                  {0, 0, 0},
                  Vec3{0, 0, 3},
                  Vec3{1, 0, 1},
                  {1, 0, 0},
                  {0, 1, 0},
                  {0, 0, 1}},
        FrameCase{"axis along y, ref along z",
                  {0, 0, 0},
                  Vec3{0, 1, 0},
                  Vec3{0, 0, 5},
                  {0, 0, 1},
                  {1, 0, 0},
                  {0, 1, 0}}),
    [](const testing::TestParamInfo<FrameCase>& info) {
        return "row" + std::to_string(info.index);
    });

TEST(Frames, RefuseDegenerateData) {
    EXPECT_EQ(Placement::make({0, 0, 0}, Vec3{0, 0, 0}).error(),
              "placement axis is zero or not finite");
    // An opposite direction counts as parallel as well: projecting out the axis leaves nothing to
    // normalise.
    EXPECT_EQ(Placement::make({0, 0, 0}, Vec3{0, 0, 1}, Vec3{0, 0, -2}).error(),
              "placement reference direction is parallel to its axis");
    EXPECT_FALSE(Placement::make({std::nan(""), 0, 0}).ok());
    EXPECT_FALSE(Placement::make_2d({0, 0}, Vec2{0, 0}).ok());
    // (0, 3) normalises to x = (0, 1, 0), and y is x turned a quarter counter-clockwise, (-1, 0,
    // 0).
    const auto flat = Placement::make_2d({1, 2}, Vec2{0, 3});
    ASSERT_TRUE(flat.ok());
    EXPECT_EQ(flat->x, (Vec3{0, 1, 0}));
    EXPECT_EQ(flat->y, (Vec3{-1, 0, 0}));
}

}  // namespace
}  // namespace quorlin::kernel::test
