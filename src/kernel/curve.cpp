/*
 * Builds, evaluates, searches and samples parametric curves whose per-kind geometry sits in one
 * shared, immutable record. The factories check their input first, so the evaluation code can rely
 * on it, for example on a polyline having at least two points. Evaluation picks the formula by
 * visiting the geometry, and curves on a surface or trimmed curves pass the parameter on to the
 * curve they hold. The nearest-point search and the discretisation are built on top of that
 * evaluation together with range, period and breakpoints, so a new kind of curve has to answer all
 * of these consistently.
 */
#include "kernel/curve.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "kernel/bspline.hpp"
#include "kernel/lattice.hpp"
#include "kernel/shapes.hpp"
#include "kernel/surface.hpp"
#include "model/geometry.hpp"
#include "model/overloaded.hpp"

namespace quorlin::kernel {

using namespace model::vector_ops;
using model::Overloaded;
using model::segment_distance;

// The friend through which this file reaches Curve's private constructor. It has to stay outside
// the unnamed namespace: a struct in there would be a different type from the one the header
// befriends.
struct CurveFactory {
    static Curve make(CurveData data) {
        return Curve(std::make_shared<const CurveData>(std::move(data)));
    }
};

namespace {

// The angle of (a, b) in [0, 2 pi), or moved nearest `start` by whole turns.
double angle_of(double a, double b, std::optional<double> start) {
    // At (0, 0) every angle is equally good, so the caller's start is kept rather than jumping to
    // 0.
    double t = (a == 0.0 && b == 0.0) ? start.value_or(0.0) : std::atan2(b, a);
    if (start) return nearest_representative(t, *start, TWO_PI);
    // atan2 answers in [-pi, pi]; for (0, -1) it gives -pi/2, which becomes 3 pi/2 here.
    if (t < 0.0) t += TWO_PI;
    return t;
}

CurveDerivatives line_derivatives(const LineGeometry& g, double t) {
    return {g.point + g.vector * t, g.vector};
}

// Shared by circles and ellipses: a circle passes its radius as both a and b.
CurveDerivatives conic_derivatives(const Placement& f, double a, double b, double t) {
    const double c = std::cos(t), s = std::sin(t);
    return {f.origin + f.x * (a * c) + f.y * (b * s), f.x * (-a * s) + f.y * (b * c)};
}

// The derivative is the whole step of the segment, as each segment spans one unit of t. At an
// inner corner it is that of the segment that starts there.
CurveDerivatives polyline_derivatives(const PolylineGeometry& g, double t) {
    const std::size_t last = g.points.size() - 1;
    // NaN is caught first because clamp would let it through, and converting it to an index is
    // undefined. Parameters outside the range give the nearer end point.
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, static_cast<double>(last));
    // The cap at last - 1 keeps the end on the final segment: with three points and t = 2, i is 1
    // and the fraction 1, which gives points[2] without reading past the array.
    const std::size_t i = std::min(static_cast<std::size_t>(t), last - 1);
    const Vec3 step = g.points[i + 1] - g.points[i];
    return {g.points[i] + step * (t - static_cast<double>(i)), step};
}

}  // namespace

const char* curve_kind_name(CurveKind kind) {
    switch (kind) {
        case CurveKind::Line:
            return "line";
        case CurveKind::Circle:
            return "circle";
        case CurveKind::Ellipse:
            return "ellipse";
        case CurveKind::Polyline:
            return "polyline";
        case CurveKind::BSpline:
            return "b-spline";
        case CurveKind::Nurbs:
            return "nurbs";
        case CurveKind::OnSurface:
            return "surface curve";
        case CurveKind::Trimmed:
            return "trimmed";
    }
    // Reached only by a value that is none of the enumerators; the switch has no default.
    return "curve";
}

Result<Curve> Curve::line(const Vec3& point, const Vec3& vector) {
    if (!finite(point) || !finite(vector)) return make_error("line is not finite");
    // Tests the squared length, the same quantity nearest() divides by, so a vector so short that
    // its square underflows to zero is refused too.
    if (model::dot(vector, vector) == 0.0) return make_error("line has a zero vector");
    return CurveFactory::make({LineGeometry{point, vector}});
}

Result<Curve> Curve::circle(const Placement& frame, double radius) {
    // Written as a negated comparison so that NaN is refused along with zero and negative radii.
    if (!(radius > 0.0) || !std::isfinite(radius))
        return make_error("circle radius is not a positive number");
    return CurveFactory::make({CircleGeometry{frame, radius}});
}

Result<Curve> Curve::ellipse(const Placement& frame, double semi_axis_1, double semi_axis_2) {
    if (!(semi_axis_1 > 0.0) || !(semi_axis_2 > 0.0) || !std::isfinite(semi_axis_1) ||
        !std::isfinite(semi_axis_2))
        return make_error("ellipse semi-axis is not a positive number");
    return CurveFactory::make({EllipseGeometry{frame, semi_axis_1, semi_axis_2}});
}

Result<Curve> Curve::polyline(std::vector<Vec3> points) {
    // One point would leave no segment, and the index last - 1 in polyline_derivatives would wrap
    // around below zero.
    if (points.size() < 2) return make_error("polyline has fewer than two points");
    for (const Vec3& p : points) {
        if (!finite(p)) return make_error("polyline point is not finite");
    }
    return CurveFactory::make({PolylineGeometry{std::move(points)}});
}

Result<Curve> Curve::bspline(BSplineCurveInput input) {
    // All checks of the spline's data are left to make_curve, whose message is passed on
    // unchanged.
    auto geometry = bspline::make_curve(std::move(input));
    if (!geometry) return make_error(geometry.error());
    return CurveFactory::make({std::move(*geometry)});
}

Result<Curve> Curve::on_surface(Curve uv_curve, Surface surface) {
    return CurveFactory::make({OnSurfaceGeometry{std::move(uv_curve), std::move(surface)}});
}

// The result keeps the basis curve's parametrisation: t0 and t1 are stored as given, not shifted
// to start at 0. The copy of this curve shares its geometry.
Result<Curve> Curve::trimmed(double t0, double t1) const {
    if (!std::isfinite(t0) || !std::isfinite(t1) || !(t0 < t1))
        return make_error("trimmed curve needs finite parameters t0 < t1");
    // Two finite ends can still be infinitely far apart, as -1e308 and 1e308 are; range() promises
    // a finite length.
    if (!std::isfinite(t1 - t0))
        return make_error("trimmed curve's parameter range has a length that is not finite");
    const Interval whole = range();
    // Rounding allowance, relative for large parameters: 1e-9 up to |t| = 1, 1e-6 at |t| = 1000.
    const double slack = 1e-9 * std::max({1.0, std::abs(t0), std::abs(t1)});
    // On a periodic basis only the length counts, so an arc may run across the seam, as from 3
    // pi/2 to 5 pi/2 on a circle. A trimmed curve reports no period, so trimming it again is held
    // to its own window.
    if (const auto p = period()) {
        if (t1 - t0 > *p + slack) return make_error("trimmed curve runs more than one period");
    } else if (t0 < whole.lo - slack || t1 > whole.hi + slack) {
        return make_error("trimmed curve leaves its basis curve's parameter range");
    }
    return CurveFactory::make({TrimmedGeometry{*this, t0, t1}});
}

CurveKind Curve::kind() const {
    return std::visit(Overloaded{
                          [](const LineGeometry&) { return CurveKind::Line; },
                          [](const CircleGeometry&) { return CurveKind::Circle; },
                          [](const EllipseGeometry&) { return CurveKind::Ellipse; },
                          [](const PolylineGeometry&) { return CurveKind::Polyline; },
                          [](const BSplineCurveGeometry& g) {
                              // Rational and polynomial splines share one geometry record; only
                              // this flag tells them apart.
                              return g.rational ? CurveKind::Nurbs : CurveKind::BSpline;
                          },
                          [](const OnSurfaceGeometry&) { return CurveKind::OnSurface; },
                          [](const TrimmedGeometry&) { return CurveKind::Trimmed; },
                      },
                      data_->geometry);
}

// A trimmed curve does not enforce its window here: t goes to the basis as it is, so a parameter
// outside [t0, t1] gives a point of the untrimmed curve.
CurveDerivatives Curve::derivatives(double t) const {
    return std::visit(
        Overloaded{
            [&](const LineGeometry& g) { return line_derivatives(g, t); },
            [&](const CircleGeometry& g) {
                return conic_derivatives(g.frame, g.radius, g.radius, t);
            },
            [&](const EllipseGeometry& g) {
                return conic_derivatives(g.frame, g.semi_axis_1, g.semi_axis_2, t);
            },
            [&](const PolylineGeometry& g) { return polyline_derivatives(g, t); },
            [&](const BSplineCurveGeometry& g) { return bspline::curve_derivatives(g, t); },
            [&](const OnSurfaceGeometry& g) {
                const CurveDerivatives q = g.uv_curve.derivatives(t);
                const SurfaceDerivatives s = g.surface.derivatives(q.point[0], q.point[1]);
                // Chain rule: the surface's partial derivatives weighted by the rates of u and v
                // along the parameter curve.
                return CurveDerivatives{s.point, s.du * q.d1[0] + s.dv * q.d1[1]};
            },
            [&](const TrimmedGeometry& g) { return g.basis.derivatives(t); },
        },
        data_->geometry);
}

// Splines and surface curves have their own branches so that no derivatives are computed just to
// be dropped; the other kinds take the point from derivatives().
Vec3 Curve::point(double t) const {
    return std::visit(Overloaded{
                          [&](const BSplineCurveGeometry& g) { return bspline::curve_point(g, t); },
                          [&](const OnSurfaceGeometry& g) {
                              const Vec3 q = g.uv_curve.point(t);
                              return g.surface.point(q[0], q[1]);
                          },
                          [&](const auto&) { return derivatives(t).point; },
                      },
                      data_->geometry);
}

Interval Curve::range() const {
    return std::visit(Overloaded{
                          [](const LineGeometry&) { return Interval{}; },
                          [](const CircleGeometry&) {
                              return Interval{0.0, TWO_PI};
                          },
                          [](const EllipseGeometry&) {
                              return Interval{0.0, TWO_PI};
                          },
                          [](const PolylineGeometry& g) {
                              return Interval{0.0, static_cast<double>(g.points.size() - 1)};
                          },
                          [](const BSplineCurveGeometry& g) {
                              // The domain is bounded by inner knots, not by the first and last of
                              // the list: for degree 3 with four control points and knots 0 0 0 0
                              // 1 1 1 1 these are knots[3] = 0 and knots[4] = 1.
                              return Interval{g.knots[g.degree], g.knots[g.control.size()]};
                          },
                          [](const OnSurfaceGeometry& g) { return g.uv_curve.range(); },
                          [](const TrimmedGeometry& g) {
                              return Interval{g.t0, g.t1};
                          },
                      },
                      data_->geometry);
}

// A trimmed curve has no period even when its basis has one, since leaving its window does not
// lead back into it.
std::optional<double> Curve::period() const {
    return std::visit(Overloaded{
                          [](const CircleGeometry&) -> std::optional<double> { return TWO_PI; },
                          [](const EllipseGeometry&) -> std::optional<double> { return TWO_PI; },
                          [](const BSplineCurveGeometry& g) -> std::optional<double> {
                              if (!g.periodic) return std::nullopt;
                              return g.knots[g.control.size()] - g.knots[g.degree];
                          },
                          [](const OnSurfaceGeometry& g) { return g.uv_curve.period(); },
                          [](const auto&) -> std::optional<double> { return std::nullopt; },
                      },
                      data_->geometry);
}

// Circles and ellipses break at multiples of pi/2, so the interval from 1 to 4 gives pi/2 and pi;
// polylines break at whole numbers, their corners. A trimmed curve uses the interval asked for,
// not its own window. Each list is limited to CAP entries, which discretise() relies on to detect
// too many.
std::vector<double> Curve::breakpoints(double t0, double t1) const {
    constexpr std::size_t CAP = MAX_POLYLINE_POINTS;
    return std::visit(
        Overloaded{
            [&](const CircleGeometry&) { return detail::lattice_inside(t0, t1, 0.0, PI / 2, CAP); },
            [&](const EllipseGeometry&) {
                return detail::lattice_inside(t0, t1, 0.0, PI / 2, CAP);
            },
            [&](const PolylineGeometry&) { return detail::lattice_inside(t0, t1, 0.0, 1.0, CAP); },
            [&](const BSplineCurveGeometry& g) {
                return detail::knots_inside(g.knots, g.degree, g.control.size(), g.periodic, t0, t1,
                                            CAP);
            },
            [&](const OnSurfaceGeometry& g) { return g.uv_curve.breakpoints(t0, t1); },
            [&](const TrimmedGeometry& g) { return g.basis.breakpoints(t0, t1); },
            [&](const LineGeometry&) { return std::vector<double>{}; },
        },
        data_->geometry);
}

namespace {

// Newton steps on |C(t) - p|^2 from t, kept inside the range (or wrapped into the period).
CurveHit refine_on_curve(const Curve& curve, const Vec3& p, double t, int limit) {
    // Uses first derivatives only: the step is -C'.(C - p) / |C'|^2, the Newton step without its
    // curvature term. A step is taken only if it brings the curve closer, so the result is never
    // farther from p than the starting point.
    const Interval range = curve.range();
    const std::optional<double> period = curve.period();
    // With a period, t may run past either end, so that the search can cross the seam; otherwise
    // it stops at the ends of the range.
    const auto keep = [&](double s) { return period ? s : range.clamp(s); };
    t = keep(t);
    CurveDerivatives d = curve.derivatives(t);
    double dist = model::distance(d.point, p);
    const double tolerance = exact_tolerance(p);
    for (int iteration = 0; iteration < limit && dist > tolerance; ++iteration) {
        const double g = model::dot(d.d1, d.point - p);
        const double h = model::dot(d.d1, d.d1);
        // A vanishing derivative gives no direction to move in, and NaN ends the loop here as
        // well.
        if (!(h > 0.0)) break;
        double step = -g / h;
        bool improved = false;
        // A full step can overshoot on a strongly bent curve, so it is halved until the distance
        // drops, down to 1/128 of its length.
        for (int halving = 0; halving < 8; ++halving, step *= 0.5) {
            const double next = keep(t + step);
            // The step is below the resolution of t or points out of the range from its end;
            // shorter ones would not move either.
            if (next == t) break;
            const CurveDerivatives e = curve.derivatives(next);
            const double next_dist = model::distance(e.point, p);
            if (next_dist < dist) {
                t = next;
                d = e;
                dist = next_dist;
                improved = true;
                break;
            }
        }
        if (!improved) break;
    }
    return {t, dist};
}

// Gives the search a start near the global minimum, since the refinement only goes downhill from
// where it begins.
double nearest_sample(const Curve& curve, const Vec3& p) {
    Interval range = curve.range();
    // An unbounded range cannot be sampled, so the start is 0 or the end closest to it.
    if (!range.bounded()) return range.clamp(0.0);
    std::vector<double> cuts = curve.breakpoints(range.lo, range.hi);
    cuts.insert(cuts.begin(), range.lo);
    cuts.push_back(range.hi);
    constexpr std::size_t MAX_SAMPLES = 256;
    const std::size_t pieces = cuts.size() - 1;
    // Few pieces are sampled more densely: four pieces get 8 samples each, while 100 pieces get
    // one each.
    const std::size_t per_piece = std::clamp<std::size_t>(64 / pieces, 1, 8);
    // Caps the work on long curves by skipping pieces: 1000 pieces with one sample each give a
    // stride of 3, so 334 are looked at.
    const std::size_t stride = std::max<std::size_t>(1, pieces * per_piece / MAX_SAMPLES);
    double best_t = range.lo;
    double best = model::distance2(curve.point(range.lo), p);
    for (std::size_t i = 0; i < pieces; i += stride) {
        for (std::size_t k = 1; k <= per_piece; ++k) {
            const double t = cuts[i] + (cuts[i + 1] - cuts[i]) * static_cast<double>(k) / per_piece;
            const double d = model::distance2(curve.point(t), p);
            if (d < best) {
                best = d;
                best_t = t;
            }
        }
    }
    return best_t;
}

}  // namespace

// Lines, circles and polylines are solved directly and ignore the iteration limit. Everything else
// goes through the refinement, including a trimmed line or circle, whose window the direct forms
// would not respect.
std::optional<CurveHit> Curve::nearest(const Vec3& p, std::optional<double> start,
                                       int iteration_limit) const {
    if (!finite(p) || (start && !std::isfinite(*start))) return std::nullopt;
    const auto hit = [&](double t) { return CurveHit{t, model::distance(point(t), p)}; };
    if (const auto* line = std::get_if<LineGeometry>(&data_->geometry)) {
        // Projection onto the line in units of its vector: with the origin as point, vector (2, 0,
        // 0) and p = (3, 1, 0), t is 6/4 = 1.5 and the distance 1.
        return hit(model::dot(p - line->point, line->vector) /
                   model::dot(line->vector, line->vector));
    }
    if (const auto* circle = std::get_if<CircleGeometry>(&data_->geometry)) {
        // The height above the circle's plane, q[2], does not affect which angle is nearest and is
        // left out; hit() still measures the full distance.
        const Vec3 q = circle->frame.local(p);
        return hit(angle_of(q[0], q[1], start));
    }
    if (const auto* polyline = std::get_if<PolylineGeometry>(&data_->geometry)) {
        // Tries each segment, so the minimum is global and no start is needed. On a tie the
        // smaller parameter stays.
        CurveHit best{0.0, model::distance(polyline->points[0], p)};
        for (std::size_t i = 0; i + 1 < polyline->points.size(); ++i) {
            const Vec3& a = polyline->points[i];
            const Vec3 ab = polyline->points[i + 1] - a;
            const double len2 = model::dot(ab, ab);
            // A repeated point makes a segment of zero length, which would divide by zero; its
            // start point stands for it.
            const double s = len2 > 0.0 ? std::clamp(model::dot(p - a, ab) / len2, 0.0, 1.0) : 0.0;
            const double d = model::distance(a + ab * s, p);
            if (d < best.distance) best = {static_cast<double>(i) + s, d};
        }
        return best;
    }
    double t = start ? *start : nearest_sample(*this, p);
    CurveHit result = refine_on_curve(*this, p, t, iteration_limit);
    if (!std::isfinite(result.distance)) return std::nullopt;
    // Moves t by whole periods to the turn nearest the start, so a caller following a curve point
    // by point sees no jump at the seam. The distance stays the same.
    if (const auto per = period(); per && start)
        result.t = nearest_representative(result.t, *start, *per);
    return result;
}

namespace {

// Recursive bisection of one parameter interval, writing into the caller's polyline. Once overflow
// is set, the remaining calls return at once and the polyline is incomplete, so the caller has to
// discard it.
struct Adaptive {
    const Curve& curve;
    double tolerance;
    CurvePolyline& out;
    bool overflow = false;

    // Appends the points after `a` up to and including `b`.
    void refine(double a, const Vec3& pa, double b, const Vec3& pb, int depth) {
        if (overflow) return;
        const double mid = 0.5 * (a + b);
        const Vec3 pm = curve.point(mid);
        bool split = false;
        // Splitting ends at depth 48 or when no double lies strictly between a and b; the chord is
        // then accepted whatever its deviation.
        if (depth < 48 && mid > a && mid < b) {
            // The quarter points catch an S-shaped piece whose middle happens to lie on the chord.
            split = segment_distance(pm, pa, pb) > tolerance ||
                    segment_distance(curve.point(a + 0.25 * (b - a)), pa, pb) > tolerance ||
                    segment_distance(curve.point(a + 0.75 * (b - a)), pa, pb) > tolerance;
        }
        if (split) {
            // The left half has to come first, as points are appended in the order the recursion
            // reaches them and parameters must increase.
            refine(a, pa, mid, pm, depth + 1);
            refine(mid, pm, b, pb, depth + 1);
            return;
        }
        if (out.points.size() >= Curve::MAX_POLYLINE_POINTS) {
            overflow = true;
            return;
        }
        out.params.push_back(b);
        out.points.push_back(pb);
    }
};

}  // namespace

Result<CurvePolyline> Curve::discretise(double t0, double t1, double tolerance) const {
    if (!std::isfinite(t0) || !std::isfinite(t1) || !(t0 < t1) || !std::isfinite(t1 - t0))
        return make_error("discretisation needs finite parameters t0 < t1 a finite length apart");
    if (!(tolerance > 0.0)) return make_error("discretisation tolerance is not a positive number");
    const auto too_many = [] {
        return make_error("curve needs more than " + std::to_string(MAX_POLYLINE_POINTS) +
                          " points at this tolerance");
    };
    CurvePolyline out;
    const auto uniform = [&](double step) -> Result<CurvePolyline> {
        const double pieces = std::ceil((t1 - t0) / step);
        // Compared as a double before the conversion, which is undefined for values that do not
        // fit. The strict comparison leaves room for the extra point, as n pieces have n + 1
        // points.
        if (!(pieces < static_cast<double>(MAX_POLYLINE_POINTS))) return too_many();
        const std::size_t n = std::max<std::size_t>(1, static_cast<std::size_t>(pieces));
        for (std::size_t k = 0; k <= n; ++k) {
            // The last parameter is t1 itself, not a rounded product, so neighbouring intervals
            // share exactly the same end.
            const double t = k == n ? t1 : t0 + (t1 - t0) * static_cast<double>(k) / n;
            out.params.push_back(t);
            out.points.push_back(point(t));
        }
        return std::move(out);
    };
    // A step as long as the interval gives a single piece: the two ends are enough for a straight
    // line.
    if (std::holds_alternative<LineGeometry>(data_->geometry)) return uniform(t1 - t0);
    if (const auto* circle = std::get_if<CircleGeometry>(&data_->geometry)) {
        double step = PI / 2;
        if (tolerance < circle->radius)
            step = std::min(step, 2.0 * std::acos(1.0 - tolerance / circle->radius));
        return uniform(step);
    }
    std::vector<double> cuts = breakpoints(t0, t1);
    // The list was collected with this same cap, so a full one may have been cut short and cannot
    // be used.
    if (cuts.size() >= MAX_POLYLINE_POINTS) return too_many();
    cuts.insert(cuts.begin(), t0);
    cuts.push_back(t1);
    // The start point goes in first because refine() appends only what comes after its left end.
    out.params.push_back(t0);
    out.points.push_back(point(t0));
    // Between corners the curve is its own chord, so the cuts suffice at any tolerance: from 0.5
    // to 2.5 the parameters are 0.5, 1, 2 and 2.5.
    if (std::holds_alternative<PolylineGeometry>(data_->geometry)) {
        for (std::size_t i = 1; i < cuts.size(); ++i) {
            out.params.push_back(cuts[i]);
            out.points.push_back(point(cuts[i]));
        }
        return out;
    }
    Adaptive adaptive{*this, tolerance, out};
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        // Two halves at least, so that a piece whose middle lies on its chord is still looked at.
        const double mid = 0.5 * (cuts[i] + cuts[i + 1]);
        // A copy, not a reference: refine() appends to the same vector, which may reallocate it.
        const Vec3 pa = out.points.back();
        const Vec3 pm = point(mid);
        adaptive.refine(cuts[i], pa, mid, pm, 0);
        adaptive.refine(mid, pm, cuts[i + 1], point(cuts[i + 1]), 0);
        if (adaptive.overflow) return too_many();
    }
    return out;
}

}  // namespace quorlin::kernel
