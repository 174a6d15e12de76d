#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kernel/fixtures.hpp"
#include "kernel/surface.hpp"

namespace quorlin::kernel::test {
namespace {

using namespace model::vector_ops;

class SurfaceKinds : public testing::TestWithParam<SurfaceCase> {};

TEST_P(SurfaceKinds, KindRangeAndPeriods) {
    const auto& c = GetParam();
    const Surface s = c.make();
    EXPECT_STREQ(s.kind_name(), c.kind);
    EXPECT_EQ(s.range().u, c.range_u);
    EXPECT_EQ(s.range().v, c.range_v);
    EXPECT_EQ(s.period_u(), c.period_u);
    EXPECT_EQ(s.period_v(), c.period_v);
}

TEST_P(SurfaceKinds, EvaluatesItsClosedForm) {
    const auto& c = GetParam();
    const Surface s = c.make();
    for (const Vec2& uv : c.samples) {
        const Vec3 expected = c.closed_form(uv[0], uv[1]);
        EXPECT_LT(model::distance(s.point(uv[0], uv[1]), expected), 1e-12 * c.size)
            << "at " << uv[0] << ", " << uv[1];
        EXPECT_LT(model::distance(s.derivatives(uv[0], uv[1]).point, expected), 1e-12 * c.size);
    }
}

TEST_P(SurfaceKinds, DerivativesMatchFiniteDifferencesAndNormalIsSquareToThem) {
    const auto& c = GetParam();
    const Surface s = c.make();
    constexpr double h = 1e-6;
    for (const Vec2& uv : c.samples) {
        const auto [u, v] = uv;
        const SurfaceDerivatives d = s.derivatives(u, v);
        const Vec3 du = (c.closed_form(u + h, v) - c.closed_form(u - h, v)) / (2 * h);
        const Vec3 dv = (c.closed_form(u, v + h) - c.closed_form(u, v - h)) / (2 * h);
        EXPECT_LT(model::distance(d.du, du), 1e-6 * c.size) << "du at " << u << ", " << v;
        EXPECT_LT(model::distance(d.dv, dv), 1e-6 * c.size) << "dv at " << u << ", " << v;
        const Vec3 n = s.normal(u, v);
        EXPECT_NEAR(model::length(n), 1.0, 1e-12);
        EXPECT_NEAR(model::dot(n, model::normalised(d.du)), 0.0, 1e-9);
        EXPECT_NEAR(model::dot(n, model::normalised(d.dv)), 0.0, 1e-9);
        EXPECT_GT(model::dot(n, model::cross(d.du, d.dv)), 0.0);
    }
}

TEST_P(SurfaceKinds, SearchesRecoverParametersOnAndNearTheSurface) {
    const auto& c = GetParam();
    const Surface s = c.make();
    const auto same_parameters = [&](Vec2 found, Vec2 expected) {
        for (int k = 0; k < 2; ++k) {
            const auto period = k == 0 ? c.period_u : c.period_v;
            if (period) found[k] = nearest_representative(found[k], expected[k], *period);
            EXPECT_NEAR(found[k], expected[k], 1e-7) << "parameter " << k;
        }
    };
    for (const Vec2& uv : c.samples) {
        SCOPED_TRACE(testing::Message() << "at " << uv[0] << ", " << uv[1]);
        const Vec3 p = s.point(uv[0], uv[1]);
        // On the surface: exact without a start and from a start nearby.
        for (const std::optional<Vec2> start :
             {std::optional<Vec2>{}, std::optional<Vec2>{uv + Vec2{0.03, -0.03}}}) {
            const auto exact = s.exact_search(p, start, 30);
            ASSERT_TRUE(exact.has_value());
            same_parameters(*exact, uv);
            EXPECT_LE(model::distance(s.point((*exact)[0], (*exact)[1]), p), exact_tolerance(p));
        }
        // Off the surface along the normal: the exact search fails, the nearest comes back.
        const Vec3 off = p + s.normal(uv[0], uv[1]) * (1e-3 * c.size);
        EXPECT_FALSE(s.exact_search(off, std::nullopt, 30).has_value());
        const auto nearest = s.nearest_search(off, uv + Vec2{0.02, 0.02}, 30);
        ASSERT_TRUE(nearest.has_value());
        same_parameters(*nearest, uv);
        const auto hit = s.search(off, std::nullopt, 30);
        ASSERT_TRUE(hit.has_value());
        same_parameters(hit->uv, uv);
        EXPECT_NEAR(hit->distance, 1e-3 * c.size, 1e-9 * c.size);
    }
}

class PeriodicSurfaceKinds : public testing::TestWithParam<SurfaceCase> {};

TEST_P(PeriodicSurfaceKinds, SearchAcrossTheSeamStaysNearItsStart) {
    const auto& c = GetParam();
    const Surface s = c.make();
    const double period = *c.period_u;
    const double v = c.samples[0][1];
    // Just past the seam, searched from just before it: u keeps growing past the period.
    const Vec3 p = s.point(c.range_u.lo + 0.01 * period, v);
    const auto found = s.nearest_search(p, Vec2{c.range_u.hi - 0.01 * period, v}, 30);
    ASSERT_TRUE(found.has_value());
    EXPECT_NEAR((*found)[0], c.range_u.hi + 0.01 * period, 1e-7);
    EXPECT_NEAR((*found)[1], v, 1e-7);
    // Without a start the answer lies in the range.
    const auto plain = s.exact_search(p, std::nullopt, 30);
    ASSERT_TRUE(plain.has_value());
    EXPECT_NEAR((*plain)[0], c.range_u.lo + 0.01 * period, 1e-7);
}

// The largest distance, over a fine grid of iso-lines, between the surface and the chords
// joining neighbouring division values.
double chord_error(const Surface& s, const ParameterDivision& d, const UvBox& box, bool along_u) {
    const std::vector<double>& cuts = along_u ? d.u : d.v;
    const double lo = along_u ? box.v0 : box.u0, hi = along_u ? box.v1 : box.u1;
    constexpr int LINES = 41, STEPS = 16;
    const auto at = [&](double t, double w) { return along_u ? s.point(t, w) : s.point(w, t); };
    double worst = 0.0;
    for (int l = 0; l < LINES; ++l) {
        const double w = lo + (hi - lo) * l / (LINES - 1);
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            const Vec3 a = at(cuts[i], w), b = at(cuts[i + 1], w);
            const Vec3 ab = b - a;
            for (int k = 1; k < STEPS; ++k) {
                const Vec3 q = at(cuts[i] + (cuts[i + 1] - cuts[i]) * k / STEPS, w);
                const double len2 = model::dot(ab, ab);
                const double t =
                    len2 > 0 ? std::clamp(model::dot(q - a, ab) / len2, 0.0, 1.0) : 0.0;
                worst = std::max(worst, model::distance(q, a + ab * t));
            }
        }
    }
    return worst;
}

TEST_P(SurfaceKinds, DivisionHoldsItsTolerance) {
    const auto& c = GetParam();
    const Surface s = c.make();
    const UvBox& box = c.division_box;
    for (double relative : {1e-2, 1e-3}) {
        const double tolerance = relative * c.size;
        const auto d = s.divide(box, tolerance);
        ASSERT_TRUE(d.ok()) << d.error();
        ASSERT_GE(d->u.size(), 2u);
        ASSERT_GE(d->v.size(), 2u);
        EXPECT_EQ(d->u.front(), box.u0);
        EXPECT_EQ(d->u.back(), box.u1);
        EXPECT_EQ(d->v.front(), box.v0);
        EXPECT_EQ(d->v.back(), box.v1);
        EXPECT_TRUE(std::is_sorted(d->u.begin(), d->u.end(), std::less_equal<>{}) &&
                    std::adjacent_find(d->u.begin(), d->u.end()) == d->u.end());
        EXPECT_TRUE(std::adjacent_find(d->v.begin(), d->v.end()) == d->v.end() &&
                    std::is_sorted(d->v.begin(), d->v.end()));
        EXPECT_LE(chord_error(s, *d, box, true), tolerance)
            << "along u, " << d->u.size() << " values";
        EXPECT_LE(chord_error(s, *d, box, false), tolerance)
            << "along v, " << d->v.size() << " values";
    }
}

TEST_P(SurfaceKinds, DivisionRefusesTolerancesBelowTheFloor) {
    const Surface s = GetParam().make();
    for (double tolerance : {9.9e-7, 0.0, -1.0, std::nan("")}) {
        const auto d = s.divide(GetParam().division_box, tolerance);
        ASSERT_FALSE(d.ok());
        EXPECT_EQ(d.error(), "parameter division needs a tolerance of at least 1e-6");
    }
    EXPECT_TRUE(s.divide(GetParam().division_box, 1e-6).ok() ||
                s.divide(GetParam().division_box, 1e-6).error().find("more than") !=
                    std::string::npos);
}

TEST_P(SurfaceKinds, GridEvaluationMatchesPointwise) {
    const auto& c = GetParam();
    const Surface s = c.make();
    const std::vector<double> us{c.division_box.u0, 0.5 * (c.division_box.u0 + c.division_box.u1),
                                 c.division_box.u1};
    const std::vector<double> vs{c.division_box.v0,
                                 0.3 * c.division_box.v0 + 0.7 * c.division_box.v1};
    std::vector<Vec3> points(6), normals(6);
    s.evaluate_grid(us, vs, points, normals);
    for (std::size_t i = 0; i < us.size(); ++i) {
        for (std::size_t j = 0; j < vs.size(); ++j) {
            EXPECT_LT(model::distance(points[i * 2 + j], s.point(us[i], vs[j])), 1e-12 * c.size);
            EXPECT_LT(model::distance(normals[i * 2 + j], s.normal(us[i], vs[j])), 1e-9);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, SurfaceKinds, testing::ValuesIn(surface_cases()),
                         [](const testing::TestParamInfo<SurfaceCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

std::vector<SurfaceCase> periodic_cases() {
    auto cases = surface_cases();
    std::erase_if(cases, [](const SurfaceCase& c) { return !c.period_u; });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPeriodicKind, PeriodicSurfaceKinds,
                         testing::ValuesIn(periodic_cases()),
                         [](const testing::TestParamInfo<SurfaceCase>& info) {
                             return info.param.name;
                         });

TEST(SphereSearch, PolesAndPointsNearThem) {
    const Surface s = Surface::sphere(tilted_frame(), 3.0).value();
    for (double v : {PI / 2, PI / 2 - 1e-7, -PI / 2 + 1e-9, -PI / 2}) {
        SCOPED_TRACE(v);
        const Vec3 p = s.point(1.0, v);
        const auto found = s.exact_search(p, Vec2{2.5, 0.0}, 30);
        ASSERT_TRUE(found.has_value());
        EXPECT_NEAR((*found)[1], v, 1e-9);
        EXPECT_LE(model::distance(s.point((*found)[0], (*found)[1]), p), exact_tolerance(p));
        // The normal at and next to the pole points along the axis.
        EXPECT_NEAR(std::abs(model::dot(s.normal((*found)[0], (*found)[1]), tilted_frame().z)), 1.0,
                    1e-6);
    }
    // Exactly at a pole the longitude is free: the start's is kept.
    const auto pole = s.exact_search(s.point(0.0, PI / 2), Vec2{2.5, 1.0}, 30);
    ASSERT_TRUE(pole.has_value());
    EXPECT_DOUBLE_EQ((*pole)[0], 2.5);
}

// A spindle torus (tube radius 3 about a circle of radius 1): where R + r cos v < 0 the surface
// lies across the axis from its own u.
TEST(TorusSearch, SpindleTorusPointsAcrossTheAxisAreFound) {
    const Surface s = Surface::torus(tilted_frame(), 1.0, 3.0).value();
    for (const Vec2 uv : {Vec2{0.3, 2.5}, Vec2{4.0, -2.2}, Vec2{1.0, 0.4}, Vec2{5.5, PI}}) {
        SCOPED_TRACE(uv[1]);
        const Vec3 p = s.point(uv[0], uv[1]);
        for (const auto start : {std::optional<Vec2>(), std::optional<Vec2>(uv)}) {
            const auto found = s.exact_search(p, start, 30);
            ASSERT_TRUE(found.has_value());
            EXPECT_LE(model::distance(s.point((*found)[0], (*found)[1]), p), exact_tolerance(p));
        }
    }
}

TEST(BSplineSearch, PoleOfACollapsedRowAndAPointBeyondTheEdge) {
    // A B-spline cap whose first u row collapses to one point: the normal there is the limit.
    BSplineSurfaceInput in;
    in.degree_u = 1;
    in.degree_v = 1;
    in.count_u = 2;
    in.count_v = 2;
    in.multiplicities_u = {2, 2};
    in.knots_u = {0.0, 1.0};
    in.multiplicities_v = {2, 2};
    in.knots_v = {0.0, 1.0};
    in.control = {{0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {1, 1, 0}};
    const Surface s = Surface::bspline(in).value();
    const Vec3 n = s.normal(0.0, 0.5);
    EXPECT_NEAR(model::length(n), 1.0, 1e-12);
    const Vec3 inside = s.normal(1e-3, 0.5);
    EXPECT_GT(model::dot(n, inside), 0.999);
    // Beyond the patch's edge the nearest point lies on the edge.
    const auto hit = s.search({2.0, 0.5, -0.5}, std::nullopt, 30);
    ASSERT_TRUE(hit.has_value());
    EXPECT_DOUBLE_EQ(hit->uv[0], 1.0);
    EXPECT_NEAR(hit->uv[1], 0.5, 1e-9);
}

// Half a sphere of radius 2 as one rational bicubic span: u a half turn about z, v a half circle
// from pole to pole, both with the weights 1, 1/3, 1/3, 1. Each pole is a collapsed row in v.
BSplineSurfaceInput half_sphere_input() {
    BSplineSurfaceInput in;
    in.degree_u = in.degree_v = 3;
    in.count_u = in.count_v = 4;
    in.multiplicities_u = in.multiplicities_v = {4, 4};
    in.knots_u = in.knots_v = {0.0, 1.0};
    const double turn[4][2] = {{1, 0}, {1, 2}, {-1, 2}, {-1, 0}};
    const double meridian[4][2] = {{0, -1}, {2, -1}, {2, 1}, {0, 1}};  // (radius, height)
    const double weight[4] = {1.0, 1.0 / 3, 1.0 / 3, 1.0};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const double rho = 2.0 * meridian[j][0];
            in.control.push_back({rho * turn[i][0], rho * turn[i][1], 2.0 * meridian[j][1]});
            in.weights.push_back(weight[i] * weight[j]);
        }
    }
    return in;
}

struct PinchCase {
    std::string name;
    std::function<Surface()> make;
    Vec2 pinch;   // parameters at the pole or apex
    Vec2 target;  // a point near it, a half turn away
};

void PrintTo(const PinchCase& c, std::ostream* os) {
    *os << c.name;
}

class SearchFromAPinch : public testing::TestWithParam<PinchCase> {};

// Newton steps cannot turn round a pole or an apex; a search starting there (the loop point
// before, or the coarse sample nearest) must still reach a point on the far side of it.
TEST_P(SearchFromAPinch, TurnsRoundToThePointsSide) {
    const Surface s = GetParam().make();
    const Vec2& t = GetParam().target;
    const Vec3 p = s.point(t[0], t[1]);
    for (const auto start : {std::optional<Vec2>(GetParam().pinch), std::optional<Vec2>()}) {
        const auto found = s.exact_search(p, start, 30);
        ASSERT_TRUE(found.has_value()) << (start ? "from the pinch" : "without a start");
        EXPECT_LE(model::distance(s.point((*found)[0], (*found)[1]), p), exact_tolerance(p));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SearchFromAPinch,
    testing::Values(PinchCase{"bspline_pole_at_the_top",
                              [] { return Surface::bspline(half_sphere_input()).value(); },
                              Vec2{0.0, 1.0}, Vec2{1.0, 0.98}},
                    PinchCase{"bspline_pole_at_the_bottom",
                              [] { return Surface::bspline(half_sphere_input()).value(); },
                              Vec2{0.0, 0.0}, Vec2{0.97, 0.01}},
                    PinchCase{"revolution_apex_on_the_axis",
                              [] {
                                  const Curve line = Curve::line({0, 0, 3}, {1, 0, -1}).value();
                                  return Surface::revolution(line, {0, 0, 0}, {0, 0, 1}).value();
                              },
                              Vec2{0.2, 0.0}, Vec2{0.2 + PI, 0.05}}),
    [](const testing::TestParamInfo<PinchCase>& info) { return info.param.name; });

TEST(SweptSurfaces, UnboundedProfilesAndPolesOnTheAxis) {
    // A line swept along a vector and a line turned about an axis: no range to sample, the
    // search starts from the profile's own nearest point.
    const Curve line = Curve::line({1, 0, 0}, {0, 1, 1}).value();
    const Surface swept = Surface::extrusion(line, {0, 0, 2}).value();
    const Surface turned = Surface::revolution(line, {0, 0, 0}, {0, 0, 1}).value();
    for (const Surface* s : {&swept, &turned}) {
        const Vec3 p = s->point(1.3, -0.7);
        const auto hit = s->search(p, std::nullopt, 30);
        ASSERT_TRUE(hit.has_value()) << s->kind_name();
        EXPECT_LT(hit->distance, exact_tolerance(p)) << s->kind_name();
    }
    // A half circle from pole to pole turned about the axis through its centre: a sphere whose
    // poles are where the profile meets the axis. The normal there is the axis.
    const Placement profile = Placement::make({0, 0, 0}, Vec3{0, -1, 0}, Vec3{0, 0, -1}).value();
    const Curve half = Curve::circle(profile, 2.0).value().trimmed(0.0, PI).value();
    const Surface sphere = Surface::revolution(half, {0, 0, 0}, {0, 0, 1}).value();
    EXPECT_LT(model::distance(sphere.point(0.7, 0.0), Vec3{0, 0, -2}), 1e-12);
    EXPECT_NEAR(std::abs(sphere.normal(0.7, 0.0)[2]), 1.0, 1e-6);
    EXPECT_NEAR(std::abs(sphere.normal(0.7, PI)[2]), 1.0, 1e-6);
    EXPECT_NEAR(model::length(sphere.normal(2.0, 1.0)), 1.0, 1e-12);
}

TEST(SurfaceSearch, RefusesPointsAndStartsThatAreNotFinite) {
    const Surface s = Surface::bspline(bump_input()).value();
    EXPECT_FALSE(s.search({std::nan(""), 0, 0}, std::nullopt, 30).has_value());
    EXPECT_FALSE(s.search({0, 0, 0}, Vec2{INFINITY, 0.0}, 30).has_value());
    EXPECT_FALSE(
        Surface::plane(tilted_frame()).value().exact_search({0, 0, INFINITY}, std::nullopt, 30));
}

TEST(SurfaceDivision, CutsAStraightDirectionToTheCurvedOnesSteps) {
    // A cylinder's lines need no cut for the tolerance, but steps as long on the surface as
    // the turns' chords keep a mesh on the division from reaching across the curvature.
    const Surface cylinder = Surface::cylinder(tilted_frame(), 5.0).value();
    const auto d = cylinder.divide({0.0, 1.2, 0.0, 4.0}, 0.03);
    ASSERT_TRUE(d.ok());
    ASSERT_GT(d->u.size(), 2u);
    const double chord = model::distance(cylinder.point(d->u[0], 0), cylinder.point(d->u[1], 0));
    ASSERT_GT(d->v.size(), 2u);
    for (std::size_t j = 0; j + 1 < d->v.size(); ++j)
        EXPECT_LE(d->v[j + 1] - d->v[j], chord * (1 + 1e-9));
    // A plane has no curved direction: its box's corners are enough.
    const auto flat = Surface::plane(tilted_frame()).value().divide({0.0, 1.2, 0.0, 40.0}, 0.03);
    ASSERT_TRUE(flat.ok());
    EXPECT_EQ(flat->u, (std::vector<double>{0.0, 1.2}));
    EXPECT_EQ(flat->v, (std::vector<double>{0.0, 40.0}));
}

TEST(SurfaceDivision, RefusesBadBoxesAndRunawayCounts) {
    const Surface cylinder = Surface::cylinder(tilted_frame(), 1000.0).value();
    EXPECT_FALSE(cylinder.divide({1.0, 0.0, 0.0, 1.0}, 0.1).ok());
    EXPECT_FALSE(cylinder.divide({0.0, INFINITY, 0.0, 1.0}, 0.1).ok());
    // Finite ends whose distance is not.
    EXPECT_FALSE(
        Surface::plane(tilted_frame()).value().divide({0.0, 1.0, -1e308, 1e308}, 0.1).ok());
    const auto runaway = cylinder.divide({0.0, 1e9, 0.0, 1.0}, 1e-6);
    ASSERT_FALSE(runaway.ok());
    EXPECT_EQ(runaway.error(), "parameter division needs more than 65536 values in one direction");
    // A box of zero width in u gives its one value.
    const auto thin = cylinder.divide({1.0, 1.0, 0.0, 1.0}, 0.1);
    ASSERT_TRUE(thin.ok());
    EXPECT_EQ(thin->u, std::vector<double>{1.0});
}

}  // namespace
}  // namespace quorlin::kernel::test
