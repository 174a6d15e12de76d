/*
 * Checks curves of eight kinds against independent formulas, then the refusals and limits of
 * discretising and trimming. A table of cases pairs a function that builds each curve with a
 * closed form of the same curve, sample parameters and a size that scales the tolerances. Three
 * parameterised tests run over that table: evaluation with first derivatives, nearest-point
 * search, and the chord error of a discretisation. The B-spline cases take their closed form from
 * a direct sum of basis functions, fed the same input as the curve under test. The plain tests at
 * the end build their own curves and probe reversed, infinite and overflowing intervals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>

#include "kernel/curve.hpp"
#include "kernel/fixtures.hpp"
#include "kernel/surface.hpp"

namespace quorlin::kernel::test {
namespace {

using namespace model::vector_ops;

// The curve point of B-spline input data by the recursion (rational when weighted).
Vec3 reference_curve_point(const BSplineCurveInput& in, double t) {
    // The input holds distinct knots with their multiplicities, while the recursion indexes a flat
    // list: {4, 1, 1, 4} over {0, 0.3, 0.6, 1} stands for 0, 0, 0, 0, 0.3, 0.6, 1, 1, 1, 1.
    const auto knots = written_out(in.multiplicities, in.knots);
    double sum[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < in.control.size(); ++i) {
        const double w = in.weights.empty() ? 1.0 : in.weights[i];
        const double b = cox_de_boor(knots, i, in.degree, t) * w;
        for (int c = 0; c < 3; ++c) sum[c] += b * in.control[i][c];
        // The fourth sum gathers the weighted basis values and becomes the divisor below. Without
        // weights it is 1 up to rounding inside the knot range, so one formula serves both the
        // plain and the rational case.
        sum[3] += b;
    }
    return {sum[0] / sum[3], sum[1] / sum[3], sum[2] / sum[3]};
}

BSplineCurveInput wave_input() {
    BSplineCurveInput in;
    in.degree = 3;
    in.control = {{0, 0, 0}, {1, 2, 0}, {2, -1, 1}, {3, 3, 0}, {4, 0, -1}, {5, 1, 0}};
    // The multiplicities must add up to control points + degree + 1, here 4 + 1 + 1 + 4 = 6 + 3 +
    // 1. End knots repeated degree + 1 times make the curve start and end on its outer control
    // points.
    in.multiplicities = {4, 1, 1, 4};
    in.knots = {0.0, 0.3, 0.6, 1.0};
    return in;
}

// A full circle of radius 2 as four rational quadratic arcs, flagged closed.
BSplineCurveInput circle_input() {
    BSplineCurveInput in;
    in.degree = 2;
    const double xy[9][2] = {{1, 0},   {1, 1},  {0, 1},  {-1, 1}, {-1, 0},
                             {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
    for (int i = 0; i < 9; ++i) {
        in.control.push_back({2 * xy[i][0], 2 * xy[i][1], 0.0});
        // Odd entries are the corners of the square around the circle and weigh cos 45°, the half
        // angle of a quarter arc; even entries lie on the circle with weight 1. Equal weights
        // would give parabolic arcs instead of circular ones.
        in.weights.push_back(i % 2 == 1 ? std::sqrt(0.5) : 1.0);
    }
    // Sums to 12 = 9 control points + degree 2 + 1. Each inner knot is doubled, so the curve
    // passes through the control point where two quarter arcs join.
    in.multiplicities = {3, 2, 2, 2, 3};
    in.knots = {0.0, 0.25, 0.5, 0.75, 1.0};
    in.closed = true;
    return in;
}

// One row of the table. Samples must lie inside the range with room for the small steps the tests
// take around them, and away from corners, since the derivative check differences the closed form
// on both sides. An empty period means the curve must report none; size multiplies the length
// tolerances, so large and small curves are held to the same relative accuracy.
struct CurveCase {
    std::string name;
    const char* kind;
    std::function<Curve()> make;
    std::function<Vec3(double)> closed_form;
    std::vector<double> samples;
    Interval range;
    std::optional<double> period;
    Interval discretised;  // a bounded interval to discretise
    double size;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const CurveCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<CurveCase> curve_cases() {
    const Placement f = tilted_frame();
    // Everything is captured by value, because the returned function is stored in a case and
    // outlives the locals of this function.
    const auto on_circle = [f](double r1, double r2) {
        return [f, r1, r2](double t) {
            return f.origin + f.x * (r1 * std::cos(t)) + f.y * (r2 * std::sin(t));
        };
    };
    const std::vector<double> angles{0.2, 1.6, 3.3, 5.9};
    std::vector<CurveCase> cases;
    // The direction is not of unit length and the closed form uses it as given, so the case also
    // pins that a step of 1 in t moves by the whole direction vector.
    cases.push_back({"line",
                     "line",
                     [] {
                         return Curve::line({1, 2, 3}, {0.5, -1, 2}).value();
                     },
                     [](double t) {
                         return Vec3{1 + 0.5 * t, 2 - t, 3 + 2 * t};
                     },
                     {-3.0, 0.0, 2.5},
                     Interval{},
                     std::nullopt,
                     {-1.0, 4.0},
                     5.0});
    cases.push_back({"circle",
                     "circle",
                     [f] { return Curve::circle(f, 2.0).value(); },
                     on_circle(2.0, 2.0),
                     angles,
                     Interval{0, TWO_PI},
                     TWO_PI,
                     {0.0, TWO_PI},
                     4.0});
    cases.push_back({"ellipse",
                     "ellipse",
                     [f] { return Curve::ellipse(f, 3.0, 1.5).value(); },
                     on_circle(3.0, 1.5),
                     angles,
                     Interval{0, TWO_PI},
                     TWO_PI,
                     {0.5, 6.0},
                     6.0});
    // Each segment takes one unit of parameter whatever its length, so four points give the range
    // 0 to 3, and t = 1.25 is a quarter along the second segment: (1, 0.5, 0). The samples avoid 1
    // and 2, where the tangent jumps.
    cases.push_back(
        {"polyline",
         "polyline",
         [] {
             return Curve::polyline({{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {3, 2, 1}}).value();
         },
         [](double t) {
             if (t <= 1) return Vec3{t, 0, 0};
             if (t <= 2) return Vec3{1, 2 * (t - 1), 0};
             return Vec3{1 + 2 * (t - 2), 2, t - 2};
         },
         {0.5, 1.25, 2.5},
         Interval{0, 3},
         std::nullopt,
         {0.25, 2.75},
         3.0});
    cases.push_back({"b-spline",
                     "b-spline",
                     [] { return Curve::bspline(wave_input()).value(); },
                     [](double t) { return reference_curve_point(wave_input(), t); },
                     {0.1, 0.35, 0.5, 0.9},
                     Interval{0, 1},
                     std::nullopt,
                     {0.0, 1.0},
                     5.0});
    cases.push_back({"nurbs",
                     "nurbs",
                     [] { return Curve::bspline(circle_input()).value(); },
                     [](double t) { return reference_curve_point(circle_input(), t); },
                     {0.1, 0.3, 0.6, 0.95},
                     Interval{0, 1},
                     1.0,
                     {0.0, 1.0},
                     4.0});
    // The line (t, t / 2) of a cylinder's parameter plane is a helix.
    cases.push_back({"surface curve",
                     "surface curve",
                     [f] {
                         return Curve::on_surface(Curve::line({0, 0, 0}, {1, 0.5, 0}).value(),
                                                  Surface::cylinder(f, 2.0).value())
                             .value();
                     },
                     [f](double t) {
                         return f.origin + (f.x * std::cos(t) + f.y * std::sin(t)) * 2.0 +
                                f.z * (0.5 * t);
                     },
                     {0.3, 2.0, 7.0},
                     Interval{},
                     std::nullopt,
                     {0.0, 9.0},
                     4.0});
    // Trimming keeps the parameter of the circle, so t still means the angle and the range is 1 to
    // 2, not 0 to 1. The piece no longer reports a period.
    cases.push_back({"trimmed",
                     "trimmed",
                     [f] { return Curve::circle(f, 2.0).value().trimmed(1.0, 2.0).value(); },
                     on_circle(2.0, 2.0),
                     {1.2, 1.8},
                     Interval{1.0, 2.0},
                     std::nullopt,
                     {1.0, 2.0},
                     4.0});
    return cases;
}

class CurveKinds : public testing::TestWithParam<CurveCase> {};

TEST_P(CurveKinds, EvaluatesItsClosedFormWithItsRangeAndPeriod) {
    const auto& c = GetParam();
    const Curve curve = c.make();
    EXPECT_STREQ(curve.kind_name(), c.kind);
    EXPECT_EQ(curve.range(), c.range);
    EXPECT_EQ(curve.period(), c.period);
    constexpr double h = 1e-6;
    for (double t : c.samples) {
        EXPECT_LT(model::distance(curve.point(t), c.closed_form(t)), 1e-12 * c.size) << t;
        // Central difference of the closed form: its truncation error shrinks with h squared and
        // rounding adds roughly 1e-10 relative, both well below the 1e-6 allowed.
        const Vec3 d = (c.closed_form(t + h) - c.closed_form(t - h)) / (2 * h);
        EXPECT_LT(model::distance(curve.derivatives(t).d1, d), 1e-6 * c.size) << t;
    }
}

TEST_P(CurveKinds, NearestRecoversTheParameter) {
    const auto& c = GetParam();
    const Curve curve = c.make();
    for (double t : c.samples) {
        const Vec3 p = curve.point(t);
        for (const std::optional<double> start :
             {std::optional<double>{}, std::optional<double>{t + 0.02}}) {
            if (!start && c.name == "surface curve") continue;  // an unbounded helix has no start
            const auto hit = curve.nearest(p, start);
            ASSERT_TRUE(hit.has_value());
            double found = hit->t;
            // On a periodic curve t and t plus whole periods name the same point, so the answer is
            // moved to the representative near t before the two are compared.
            if (c.period) found = nearest_representative(found, t, *c.period);
            EXPECT_NEAR(found, t, 1e-7) << "from " << (start ? *start : -1.0);
            EXPECT_LT(hit->distance, 1e-9 * c.size);
        }
        // Off the curve, square to its tangent: the foot is the same point.
        const Vec3 tangent = model::normalised(curve.derivatives(t).d1);
        // The cross product with a fixed vector is square to the tangent as long as the two are
        // not parallel. The offset of 1e-3 of the size is small beside the bends of these curves,
        // which keeps the foot at t.
        Vec3 side = model::cross(tangent, Vec3{0.3, -0.5, 0.8});
        side = model::normalised(side) * (1e-3 * c.size);
        const auto off = curve.nearest(p + side, t + 0.01);
        ASSERT_TRUE(off.has_value());
        double found = off->t;
        if (c.period) found = nearest_representative(found, t, *c.period);
        EXPECT_NEAR(found, t, 1e-6);
        EXPECT_NEAR(off->distance, 1e-3 * c.size, 1e-9 * c.size);
    }
}

TEST_P(CurveKinds, DiscretisationHoldsItsTolerance) {
    const auto& c = GetParam();
    const Curve curve = c.make();
    const auto [t0, t1] = c.discretised;
    for (double relative : {1e-2, 1e-4}) {
        const double tolerance = relative * c.size;
        const auto line = curve.discretise(t0, t1, tolerance);
        ASSERT_TRUE(line.ok()) << line.error();
        ASSERT_GE(line->params.size(), 2u);
        ASSERT_EQ(line->params.size(), line->points.size());
        EXPECT_EQ(line->params.front(), t0);
        EXPECT_EQ(line->params.back(), t1);
        // Searches for a neighbouring pair where the first is not less than the second; finding
        // none proves the parameters strictly increase.
        EXPECT_TRUE(std::adjacent_find(line->params.begin(), line->params.end(),
                                       std::greater_equal<>{}) == line->params.end());
        double worst = 0.0;
        for (std::size_t i = 0; i + 1 < line->params.size(); ++i) {
            EXPECT_EQ(line->points[i], curve.point(line->params[i]));
            const Vec3 a = line->points[i], ab = line->points[i + 1] - a;
            // Measures 31 points of the curve between each two parameters against their chord. The
            // projection is clamped to 0..1, so the distance is to the segment and not to the
            // endless line through it.
            for (int k = 1; k < 32; ++k) {
                const Vec3 q =
                    curve.point(line->params[i] + (line->params[i + 1] - line->params[i]) * k / 32);
                const double s = std::clamp(model::dot(q - a, ab) / model::dot(ab, ab), 0.0, 1.0);
                worst = std::max(worst, model::distance(q, a + ab * s));
            }
        }
        EXPECT_LE(worst, tolerance) << line->params.size() << " points";
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, so "b-spline" becomes
// "b_spline" and "surface curve" becomes "surface_curve". The results must stay distinct.
INSTANTIATE_TEST_SUITE_P(EveryKind, CurveKinds, testing::ValuesIn(curve_cases()),
                         [](const testing::TestParamInfo<CurveCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST(CurveDiscretisation, RefusesBadIntervalsTolerancesAndRunawayCounts) {
    const Curve circle = Curve::circle(tilted_frame(), 1.0).value();
    EXPECT_FALSE(circle.discretise(1.0, 1.0, 0.1).ok());
    EXPECT_FALSE(circle.discretise(2.0, 1.0, 0.1).ok());
    EXPECT_FALSE(circle.discretise(0.0, INFINITY, 0.1).ok());
    // Both ends are finite, but their difference of 2e308 overflows a double to infinity.
    EXPECT_FALSE(Curve::line({0, 0, 0}, {1, 0, 0}).value().discretise(-1e308, 1e308, 0.1).ok());
    EXPECT_FALSE(circle.discretise(0.0, 1.0, 0.0).ok());
    EXPECT_FALSE(circle.discretise(0.0, 1.0, std::nan("")).ok());
    // On a unit circle a chord error of 1e-9 allows steps of about 9e-5, so this interval would
    // need some 1e13 points. The limit in the message is 2 to the power 20.
    const auto runaway = circle.discretise(0.0, 1e9, 1e-9);
    ASSERT_FALSE(runaway.ok());
    EXPECT_EQ(runaway.error(), "curve needs more than 1048576 points at this tolerance");
    // A whole circle at a loose tolerance still gets four quarter arcs.
    EXPECT_EQ(circle.discretise(0.0, TWO_PI, 10.0)->points.size(), 5u);
    // Absurd parameters give an answer or a message, never a hang.
    const Curve wave = Curve::bspline(wave_input()).value();
    EXPECT_TRUE(wave.discretise(-1e300, 1e300, 1e-3).ok());
    // Near 1e17 neighbouring doubles are 16 apart, so adding a quarter turn leaves the value
    // unchanged; the count must stay bounded all the same.
    EXPECT_LE(Curve::ellipse(tilted_frame(), 2, 1).value().breakpoints(1e17, 1e300).size(),
              Curve::MAX_POLYLINE_POINTS + 1);
}

TEST(CurveTrim, RangeChecks) {
    const Curve circle = Curve::circle(tilted_frame(), 1.0).value();
    EXPECT_TRUE(circle.trimmed(5.0, 8.0).ok());  // across the seam of a periodic curve
    // A length of 7 exceeds one period of about 6.283, whereas 5 to 8 above spans only 3 and may
    // cross the seam.
    EXPECT_FALSE(circle.trimmed(0.0, 7.0).ok());
    EXPECT_FALSE(circle.trimmed(2.0, 1.0).ok());
    const Curve wave = Curve::bspline(wave_input()).value();
    EXPECT_TRUE(wave.trimmed(0.2, 0.7).ok());
    EXPECT_FALSE(wave.trimmed(-0.5, 0.7).ok());
    // Each end finite, their distance not: no length to sample the range by.
    const auto line = Curve::line({0, 0, 0}, {1, 0, 0}).value();
    EXPECT_TRUE(line.trimmed(-1e300, 1e300).ok());
    EXPECT_EQ(line.trimmed(-1e308, 1e308).error(),
              "trimmed curve's parameter range has a length that is not finite");
}

}  // namespace
}  // namespace quorlin::kernel::test
