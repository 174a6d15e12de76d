#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "kernel/bspline.hpp"
#include "kernel/shapes.hpp"
#include "kernel/surface.hpp"
#include "kernel/surface_eval.hpp"

namespace quorlin::kernel {

using namespace model::vector_ops;
using detail::Overloaded;

namespace {

// The angle of (a, b): in [0, 2 pi) without a start, else the turn nearest the start. Where
// (a, b) is within rounding of the origin, compared with `scale`, the angle is undefined: the
// start's (or 0) is kept, so a loop through a pole does not swing round.
double angle_of(double a, double b, std::optional<double> start, double scale) {
    const bool undefined = !(std::hypot(a, b) > 1e-12 * scale);
    double t = undefined ? start.value_or(0.0) : std::atan2(b, a);
    if (start) return nearest_representative(t, *start, TWO_PI);
    if (t < 0.0) t += TWO_PI;
    if (t >= TWO_PI) t = 0.0;
    return t;
}

std::optional<double> start_u(std::optional<Vec2> start) {
    if (!start) return std::nullopt;
    return (*start)[0];
}
std::optional<double> start_v(std::optional<Vec2> start) {
    if (!start) return std::nullopt;
    return (*start)[1];
}

// Exact answers for the elementary surfaces: the foot of the perpendicular from p.
std::optional<Vec2> closed_form(const SurfaceData& data, const Vec3& p, std::optional<Vec2> start) {
    return std::visit(
        Overloaded{
            [&](const PlaneGeometry& g) -> std::optional<Vec2> {
                const Vec3 l = g.frame.local(p);
                return Vec2{l[0], l[1]};
            },
            [&](const CylinderGeometry& g) -> std::optional<Vec2> {
                const Vec3 l = g.frame.local(p);
                return Vec2{angle_of(l[0], l[1], start_u(start), g.radius + std::abs(l[2])), l[2]};
            },
            [&](const SphereGeometry& g) -> std::optional<Vec2> {
                const Vec3 l = g.frame.local(p);
                const double rho = std::hypot(l[0], l[1]);
                const double v = (rho == 0.0 && l[2] == 0.0) ? start_v(start).value_or(0.0)
                                                             : std::atan2(l[2], rho);
                return Vec2{angle_of(l[0], l[1], start_u(start), g.radius + std::abs(l[2])), v};
            },
            [](const auto&) -> std::optional<Vec2> { return std::nullopt; },
        },
        data.geometry);
}

// The cone has two nappes: the nearest generator lies on the point's side of the axis or on
// the opposite one.
Vec2 cone_closed_form(const ConeGeometry& g, const Surface& surface, const Vec3& p,
                      std::optional<Vec2> start) {
    const Vec3 l = g.frame.local(p);
    const double rho = std::hypot(l[0], l[1]);
    const double t = g.tan_angle;
    const double scale = 1.0 / (1.0 + t * t);
    const double u = angle_of(l[0], l[1], start_u(start), g.radius + std::abs(l[2]));
    const Vec2 same{u, ((rho - g.radius) * t + l[2]) * scale};
    double opposite_u = u + PI;
    if (start) {
        opposite_u = nearest_representative(opposite_u, (*start)[0], TWO_PI);
    } else if (opposite_u >= TWO_PI) {
        opposite_u -= TWO_PI;
    }
    const Vec2 opposite{opposite_u, ((-rho - g.radius) * t + l[2]) * scale};
    const double d_same = model::distance2(surface.point(same[0], same[1]), p);
    const double d_opposite = model::distance2(surface.point(opposite[0], opposite[1]), p);
    return d_opposite < d_same ? opposite : same;
}

// The tube's circle through p lies in p's half-plane, or, on a torus whose tube is wider than
// its major radius (a spindle torus, whose inner part crosses the axis), in the opposite one.
Vec2 torus_closed_form(const TorusGeometry& g, const Surface& surface, const Vec3& p,
                       std::optional<Vec2> start) {
    const Vec3 l = g.frame.local(p);
    const double rho = std::hypot(l[0], l[1]);
    const double u = angle_of(l[0], l[1], start_u(start), g.major_radius + std::abs(l[2]));
    const Vec2 same{u, angle_of(rho - g.major_radius, l[2], start_v(start), g.minor_radius)};
    if (!(g.minor_radius > g.major_radius)) return same;
    double opposite_u = u + PI;
    if (start) {
        opposite_u = nearest_representative(opposite_u, (*start)[0], TWO_PI);
    } else if (opposite_u >= TWO_PI) {
        opposite_u -= TWO_PI;
    }
    const Vec2 opposite{opposite_u,
                        angle_of(-rho - g.major_radius, l[2], start_v(start), g.minor_radius)};
    const double d_same = model::distance2(surface.point(same[0], same[1]), p);
    const double d_opposite = model::distance2(surface.point(opposite[0], opposite[1]), p);
    return d_opposite < d_same ? opposite : same;
}

// A start for the surfaces without exact answers: the best of a coarse set of samples.
class CoarseStart {
public:
    CoarseStart(const Surface& surface, const Vec3& p) : surface_(surface), p_(p) {}

    Vec2 operator()(const ExtrusionGeometry& g) {
        // For each u the best v is exact: the foot on the line through curve(u) along V.
        const double vv = model::dot(g.vector, g.vector);
        for (double u : curve_samples(g.curve)) {
            const double v = model::dot(p_ - g.curve.point(u), g.vector) / vv;
            consider({u, v});
        }
        return best_;
    }

    Vec2 operator()(const RevolutionGeometry& g) {
        // For each v the best u is exact: the turn that brings curve(v) into p's half-plane.
        const auto across = [&](const Vec3& w) { return w - g.axis * model::dot(w, g.axis); };
        const Vec3 q = across(p_ - g.location);
        for (double v : curve_samples(g.curve)) {
            const Vec3 w = across(g.curve.point(v) - g.location);
            const double u = std::atan2(model::dot(g.axis, model::cross(w, q)), model::dot(w, q));
            consider({u < 0.0 ? u + TWO_PI : u, v});
        }
        return best_;
    }

    Vec2 operator()(const BSplineSurfaceGeometry& g) {
        const auto samples = [](const std::vector<double>& knots, int degree, std::size_t count) {
            const Interval r{knots[degree], knots[count]};
            const std::size_t spans = count - static_cast<std::size_t>(degree);
            const std::size_t n = std::clamp<std::size_t>(2 * spans + 1, 9, 33);
            std::vector<double> out(n);
            for (std::size_t k = 0; k < n; ++k) out[k] = r.lo + r.length() * k / (n - 1);
            return out;
        };
        const std::vector<double> us = samples(g.knots_u, g.degree_u, g.count_u);
        const std::vector<double> vs = samples(g.knots_v, g.degree_v, g.count_v);
        std::vector<Vec3> points(us.size() * vs.size());
        bspline::surface_grid(g, us, vs, points, {}, {});
        for (std::size_t i = 0; i < us.size(); ++i) {
            for (std::size_t j = 0; j < vs.size(); ++j) {
                const double d = model::distance2(points[i * vs.size() + j], p_);
                if (d < best_distance_) {
                    best_distance_ = d;
                    best_ = {us[i], vs[j]};
                }
            }
        }
        return best_;
    }

    template <class G>
    Vec2 operator()(const G&) {
        return best_;
    }

private:
    std::vector<double> curve_samples(const Curve& curve) {
        const Interval r = curve.range();
        if (!r.bounded()) {
            const auto hit = curve.nearest(p_);
            return {hit ? hit->t : r.clamp(0.0)};
        }
        std::vector<double> cuts = curve.breakpoints(r.lo, r.hi);
        cuts.insert(cuts.begin(), r.lo);
        cuts.push_back(r.hi);
        const std::size_t pieces = cuts.size() - 1;
        const std::size_t per_piece = std::clamp<std::size_t>(64 / pieces, 2, 8);
        const std::size_t stride = std::max<std::size_t>(1, pieces * per_piece / 256);
        std::vector<double> out{r.lo};
        for (std::size_t i = 0; i < pieces; i += stride) {
            for (std::size_t k = 1; k <= per_piece; ++k)
                out.push_back(cuts[i] +
                              (cuts[i + 1] - cuts[i]) * static_cast<double>(k) / per_piece);
        }
        return out;
    }

    void consider(const Vec2& uv) {
        const double d = model::distance2(surface_.point(uv[0], uv[1]), p_);
        if (d < best_distance_) {
            best_distance_ = d;
            best_ = uv;
        }
    }

    const Surface& surface_;
    Vec3 p_;
    Vec2 best_{0.0, 0.0};
    double best_distance_ = std::numeric_limits<double>::infinity();
};

// The parameter distance a direction spans: its period, else its range when bounded.
std::optional<double> direction_span(const Interval& range, std::optional<double> period) {
    if (period) return *period;
    if (range.bounded()) return range.length();
    return std::nullopt;
}

// At a pole or an apex one parameter moves the point nowhere, so Newton steps can never turn
// round it: a search starting there (the last point of a loop that reached the pole, or the
// coarse sample nearest a point close to it) would stay on the wrong side. The start moves a
// little way off the pinch, to the turn whose points there lie nearest p.
Vec2 off_the_pinch(const Surface& surface, const ParameterRange& range, const Vec3& p, Vec2 uv,
                   const SurfaceDerivatives& d) {
    const Interval ranges[2] = {range.u, range.v};
    const std::optional<double> spans[2] = {direction_span(range.u, surface.period_u()),
                                            direction_span(range.v, surface.period_v())};
    // An unbounded direction is measured over a unit of its parameter.
    const double across[2] = {spans[0].value_or(1.0), spans[1].value_or(1.0)};
    const double reach[2] = {model::length(d.du) * across[0], model::length(d.dv) * across[1]};
    constexpr double PINCHED = 1e-6;
    int k = -1;
    if (spans[0] && reach[0] <= PINCHED * reach[1]) k = 0;
    if (spans[1] && reach[1] <= PINCHED * reach[0]) k = 1;
    if (k < 0) return uv;
    const int e = 1 - k;
    const double step = 1e-3 * across[e];
    Vec2 best = uv;
    best[e] += !ranges[e].bounded() || uv[e] + step <= ranges[e].hi ? step : -step;
    const double start = ranges[k].bounded() ? ranges[k].lo : uv[k];
    constexpr int TURNS = 32;
    double best_distance = std::numeric_limits<double>::infinity();
    Vec2 q = best;
    for (int i = 0; i <= TURNS; ++i) {
        q[k] = start + *spans[k] * i / TURNS;
        const double distance = model::distance2(surface.point(q[0], q[1]), p);
        if (distance < best_distance) {
            best_distance = distance;
            best[k] = q[k];
        }
    }
    return best;
}

struct Iterate {
    Vec2 uv;
    SurfaceDerivatives d;
    double f;  // squared distance to the point
};

// Damped Gauss-Newton steps on |S(u, v) - p|^2 until the point is hit or the steps run out.
template <class Keep>
Iterate newton_steps(const Surface& surface, const Vec3& p, Iterate at, int limit,
                     const Keep& keep) {
    const double tolerance = exact_tolerance(p);
    double damping = 0.0;
    for (int iteration = 0; iteration < limit && !(at.f <= tolerance * tolerance); ++iteration) {
        const SurfaceDerivatives& d = at.d;
        const Vec3 r = d.point - p;
        const double a = model::dot(d.du, d.du), b = model::dot(d.du, d.dv);
        const double c = model::dot(d.dv, d.dv);
        const double gu = model::dot(d.du, r), gv = model::dot(d.dv, r);
        const double ridge = 1e-30 + 1e-12 * (a + c);
        const double a2 = a * (1.0 + damping) + ridge, c2 = c * (1.0 + damping) + ridge;
        const double det = a2 * c2 - b * b;
        if (!(det > 0.0) || !std::isfinite(det)) break;
        const Vec2 step{(-gu * c2 + gv * b) / det, (-gv * a2 + gu * b) / det};
        const Vec2 next = keep({at.uv[0] + step[0], at.uv[1] + step[1]});
        if (next == at.uv) break;
        const SurfaceDerivatives e = surface.derivatives(next[0], next[1]);
        const double g = model::distance2(e.point, p);
        if (g < at.f) {
            at = {next, e, g};
            damping = damping < 1e-6 ? 0.0 : damping * 0.25;
        } else {
            damping = damping == 0.0 ? 1e-3 : damping * 10.0;
            if (damping > 1e8) break;
        }
    }
    return at;
}

// Newton steps from uv. Periodic parameters run free (evaluation folds them); bounded ones stay
// inside their range. A start on a pinch is moved off it first; steps that end stuck on one (a
// bounded parameter clamped onto an edge the surface leaves at zero speed) start once more off
// it, and the nearer answer wins.
SurfaceHit refine(const Surface& surface, const Vec3& p, Vec2 uv, int limit) {
    const ParameterRange range = surface.range();
    const bool free_u = surface.period_u().has_value();
    const bool free_v = surface.period_v().has_value();
    const auto keep = [&](Vec2 q) {
        if (!free_u) q[0] = range.u.clamp(q[0]);
        if (!free_v) q[1] = range.v.clamp(q[1]);
        return q;
    };
    const auto at = [&](const Vec2& q) {
        const SurfaceDerivatives d = surface.derivatives(q[0], q[1]);
        return Iterate{q, d, model::distance2(d.point, p)};
    };
    const auto moved_off = [&](const Iterate& it) -> std::optional<Iterate> {
        const Vec2 off = keep(off_the_pinch(surface, range, p, it.uv, it.d));
        if (off == it.uv) return std::nullopt;
        return at(off);
    };
    const double tolerance = exact_tolerance(p);
    Iterate start = at(keep(uv));
    if (const auto off = moved_off(start)) start = *off;
    Iterate best = newton_steps(surface, p, start, limit, keep);
    if (!(best.f <= tolerance * tolerance)) {
        if (const auto off = moved_off(best)) {
            const Iterate again = newton_steps(surface, p, *off, limit, keep);
            if (again.f < best.f) best = again;
        }
    }
    return {best.uv, std::sqrt(best.f)};
}

}  // namespace

std::optional<SurfaceHit> Surface::search(const Vec3& p, std::optional<Vec2> start,
                                          int iteration_limit) const {
    if (!finite(p) || (start && !finite(*start))) return std::nullopt;
    const auto finish = [&](Vec2 uv) -> std::optional<SurfaceHit> {
        const double distance = model::distance(point(uv[0], uv[1]), p);
        if (!std::isfinite(distance)) return std::nullopt;
        return SurfaceHit{uv, distance};
    };
    if (const auto* cone = std::get_if<ConeGeometry>(&data_->geometry))
        return finish(cone_closed_form(*cone, *this, p, start));
    if (const auto* torus = std::get_if<TorusGeometry>(&data_->geometry))
        return finish(torus_closed_form(*torus, *this, p, start));
    if (const auto uv = closed_form(*data_, p, start)) return finish(*uv);

    const Vec2 from = start ? *start : std::visit(CoarseStart(*this, p), data_->geometry);
    const SurfaceHit hit = refine(*this, p, from, iteration_limit);
    Vec2 uv = hit.uv;
    const ParameterRange r = range();
    const std::optional<double> periods[2] = {period_u(), period_v()};
    const Interval ranges[2] = {r.u, r.v};
    for (int k = 0; k < 2; ++k) {
        if (!periods[k]) continue;
        uv[k] = start ? nearest_representative(uv[k], (*start)[k], *periods[k])
                      : bspline::fold(uv[k], ranges[k], true);
    }
    if (!finite(uv) || !std::isfinite(hit.distance)) return std::nullopt;
    return SurfaceHit{uv, hit.distance};
}

}  // namespace quorlin::kernel
