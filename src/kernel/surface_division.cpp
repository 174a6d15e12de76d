#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kernel/lattice.hpp"
#include "kernel/shapes.hpp"
#include "kernel/surface.hpp"
#include "kernel/surface_eval.hpp"
#include "model/geometry.hpp"

namespace quorlin::kernel {

using namespace model::vector_ops;
using detail::Overloaded;
using model::segment_distance;

namespace {

Error too_many_values() {
    return make_error("parameter division needs more than " +
                      std::to_string(Surface::MAX_DIVISION_VALUES) + " values in one direction");
}

// lo, hi and evenly spaced values between them, no step longer than `step`.
Result<std::vector<double>> uniform(double lo, double hi, double step) {
    if (hi == lo) return std::vector<double>{lo};
    const double pieces = std::ceil((hi - lo) / step);
    if (!(pieces < static_cast<double>(Surface::MAX_DIVISION_VALUES))) return too_many_values();
    const std::size_t n = std::max<std::size_t>(1, static_cast<std::size_t>(pieces));
    std::vector<double> out(n + 1);
    for (std::size_t k = 0; k < n; ++k) out[k] = lo + (hi - lo) * static_cast<double>(k) / n;
    out[n] = hi;
    return out;
}

// The angle step whose chord on a circle of `radius` stays within `tolerance`, at most a
// quarter turn: the sagitta r (1 - cos(step / 2)) written without cancellation.
double arc_step(double radius, double tolerance) {
    constexpr double QUARTER = PI / 2;
    if (!(radius > tolerance)) return QUARTER;
    return std::min(QUARTER, 4.0 * std::asin(std::sqrt(tolerance / (2.0 * radius))));
}

// Largest and smallest cosine over [a, b].
double max_cos(double a, double b) {
    if (std::floor(b / TWO_PI) >= std::ceil(a / TWO_PI)) return 1.0;
    return std::max(std::cos(a), std::cos(b));
}
double min_cos(double a, double b) {
    return -max_cos(a - PI, b - PI);
}

std::vector<double> ends(double lo, double hi) {
    if (lo == hi) return {lo};
    return {lo, hi};
}

// Subdivision of one direction by sampling: an interval is halved while, along any of the
// sampled iso-lines across it, the surface at its quarter points leaves the chord by more than
// the tolerance. Knots and other bends start as cuts, so that every piece is smooth.
class AdaptiveDirection {
public:
    AdaptiveDirection(const Surface& surface, bool along_u, std::vector<double> across,
                      double tolerance)
        : surface_(surface), along_u_(along_u), across_(std::move(across)), tolerance_(tolerance) {}

    Result<std::vector<double>> run(double lo, double hi, std::vector<double> cuts) {
        if (lo == hi) return std::vector<double>{lo};
        if (cuts.size() >= Surface::MAX_DIVISION_VALUES) return too_many_values();
        cuts.insert(cuts.begin(), lo);
        cuts.push_back(hi);
        out_ = {lo};
        std::vector<Vec3> a = line(lo);
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            std::vector<Vec3> b = line(cuts[i + 1]);
            refine(cuts[i], a, cuts[i + 1], b, 0);
            if (overflow_) return too_many_values();
            a = std::move(b);
        }
        return std::move(out_);
    }

private:
    Vec3 at(double t, double w) const {
        return along_u_ ? surface_.point(t, w) : surface_.point(w, t);
    }
    std::vector<Vec3> line(double t) const {
        std::vector<Vec3> points(across_.size());
        for (std::size_t k = 0; k < across_.size(); ++k) points[k] = at(t, across_[k]);
        return points;
    }

    bool within(double a, const std::vector<Vec3>& pa, double b, const std::vector<Vec3>& pb,
                const std::vector<Vec3>& pm) const {
        // Samples can miss the worst point between them: keep a fifth of the tolerance spare.
        const double limit = 0.8 * tolerance_;
        for (std::size_t k = 0; k < across_.size(); ++k) {
            if (!(segment_distance(pm[k], pa[k], pb[k]) <= limit)) return false;
            for (double f : {0.25, 0.75}) {
                const Vec3 q = at(a + f * (b - a), across_[k]);
                if (!(segment_distance(q, pa[k], pb[k]) <= limit)) return false;
            }
        }
        return true;
    }

    void refine(double a, const std::vector<Vec3>& pa, double b, const std::vector<Vec3>& pb,
                int depth) {
        if (overflow_) return;
        const double mid = 0.5 * (a + b);
        if (depth < 40 && mid > a && mid < b) {
            std::vector<Vec3> pm = line(mid);
            if (!within(a, pa, b, pb, pm)) {
                refine(a, pa, mid, pm, depth + 1);
                refine(mid, pm, b, pb, depth + 1);
                return;
            }
        }
        if (out_.size() >= Surface::MAX_DIVISION_VALUES) {
            overflow_ = true;
            return;
        }
        out_.push_back(b);
    }

    const Surface& surface_;
    bool along_u_;
    std::vector<double> across_;
    double tolerance_;
    std::vector<double> out_;
    bool overflow_ = false;
};

// Iso-lines to sample across a direction: its ends, its cuts and the midpoints between them,
// and at least eight evenly spaced lines; thinned to at most 65.
std::vector<double> across_samples(double lo, double hi, const std::vector<double>& cuts) {
    std::vector<double> all{lo};
    const auto add_piece = [&](double a, double b) {
        all.push_back(0.5 * (a + b));
        all.push_back(b);
    };
    double previous = lo;
    for (double c : cuts) {
        add_piece(previous, c);
        previous = c;
    }
    add_piece(previous, hi);
    for (int k = 1; k < 8; ++k) all.push_back(lo + (hi - lo) * k / 8.0);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    constexpr std::size_t MAX_LINES = 65;
    if (all.size() <= MAX_LINES) return all;
    std::vector<double> thinned;
    const double stride = static_cast<double>(all.size() - 1) / (MAX_LINES - 1);
    for (std::size_t k = 0; k < MAX_LINES; ++k)
        thinned.push_back(all[static_cast<std::size_t>(std::round(k * stride))]);
    return thinned;
}

Result<ParameterDivision> adaptive(const Surface& surface, const UvBox& box, double tolerance,
                                   std::vector<double> cuts_u, std::vector<double> cuts_v) {
    AdaptiveDirection along_u(surface, true, across_samples(box.v0, box.v1, cuts_v), tolerance);
    auto u = along_u.run(box.u0, box.u1, cuts_u);
    if (!u) return make_error(u.error());
    AdaptiveDirection along_v(surface, false, across_samples(box.u0, box.u1, cuts_u), tolerance);
    auto v = along_v.run(box.v0, box.v1, cuts_v);
    if (!v) return make_error(v.error());
    return ParameterDivision{std::move(*u), std::move(*v)};
}

Result<ParameterDivision> pair(Result<std::vector<double>> u, Result<std::vector<double>> v) {
    if (!u) return make_error(u.error());
    if (!v) return make_error(v.error());
    return ParameterDivision{std::move(*u), std::move(*v)};
}

// The longest chord between neighbouring values of one direction, over a few iso-lines.
double longest_step(const Surface& surface, const std::vector<double>& values, bool along_u,
                    double across_lo, double across_hi) {
    double longest = 0.0;
    for (int k = 0; k <= 4; ++k) {
        const double w = across_lo + (across_hi - across_lo) * k / 4.0;
        for (std::size_t i = 0; i + 1 < values.size(); ++i) {
            const Vec3 a = along_u ? surface.point(values[i], w) : surface.point(w, values[i]);
            const Vec3 b =
                along_u ? surface.point(values[i + 1], w) : surface.point(w, values[i + 1]);
            longest = std::max(longest, model::distance(a, b));
        }
    }
    return longest;
}

// Splits every step of `values` evenly until none is longer on the surface than `length`.
Result<std::vector<double>> shorten_steps(const Surface& surface, const std::vector<double>& values,
                                          bool along_u, double across_lo, double across_hi,
                                          double length) {
    std::vector<double> out{values.front()};
    for (std::size_t i = 0; i + 1 < values.size(); ++i) {
        const double step =
            longest_step(surface, {values[i], values[i + 1]}, along_u, across_lo, across_hi);
        const double pieces = std::ceil(step / length);
        if (!(pieces < static_cast<double>(Surface::MAX_DIVISION_VALUES)) ||
            out.size() + static_cast<std::size_t>(pieces) > Surface::MAX_DIVISION_VALUES)
            return too_many_values();
        const std::size_t n = std::max<std::size_t>(1, static_cast<std::size_t>(pieces));
        for (std::size_t k = 1; k < n; ++k)
            out.push_back(values[i] + (values[i + 1] - values[i]) * static_cast<double>(k) / n);
        out.push_back(values[i + 1]);
    }
    return out;
}

// A direction that the tolerance leaves in a few long steps (the straight lines of a cylinder,
// a cone or an extrusion) is cut to steps no longer on the surface than the other direction's:
// a mesh built on the division then has points inside the face, and its triangles do not reach
// across the other direction's curvature. Refining only adds values, so the tolerance still
// holds.
Result<ParameterDivision> balance(const Surface& surface, const UvBox& box, ParameterDivision d) {
    if (d.u.size() < 2 || d.v.size() < 2) return d;
    const double step_u = longest_step(surface, d.u, true, box.v0, box.v1);
    const double step_v = longest_step(surface, d.v, false, box.u0, box.u1);
    if (d.u.size() > 2 && step_v > 2.0 * step_u && step_u > 0.0) {
        auto v = shorten_steps(surface, d.v, false, box.u0, box.u1, step_u);
        if (!v) return make_error(v.error());
        d.v = std::move(*v);
    } else if (d.v.size() > 2 && step_u > 2.0 * step_v && step_v > 0.0) {
        auto u = shorten_steps(surface, d.u, true, box.v0, box.v1, step_v);
        if (!u) return make_error(u.error());
        d.u = std::move(*u);
    }
    return d;
}

}  // namespace

Result<ParameterDivision> Surface::divide(const UvBox& box, double tolerance) const {
    if (!(tolerance >= MIN_DIVISION_TOLERANCE))
        return make_error("parameter division needs a tolerance of at least 1e-6");
    if (!std::isfinite(box.u1 - box.u0) || !std::isfinite(box.v1 - box.v0) || box.u0 > box.u1 ||
        box.v0 > box.v1)
        return make_error("parameter division needs a finite box with lower <= upper bounds");
    const double u0 = box.u0, u1 = box.u1, v0 = box.v0, v1 = box.v1;
    auto division = std::visit(
        Overloaded{
            [&](const PlaneGeometry&) -> Result<ParameterDivision> {
                return ParameterDivision{ends(u0, u1), ends(v0, v1)};
            },
            [&](const CylinderGeometry& g) {
                return pair(uniform(u0, u1, arc_step(g.radius, tolerance)), ends(v0, v1));
            },
            [&](const ConeGeometry& g) {
                const double rho = std::max(std::abs(g.radius + v0 * g.tan_angle),
                                            std::abs(g.radius + v1 * g.tan_angle));
                return pair(uniform(u0, u1, arc_step(rho, tolerance)), ends(v0, v1));
            },
            [&](const SphereGeometry& g) {
                const double widest =
                    std::max(std::abs(max_cos(v0, v1)), std::abs(min_cos(v0, v1)));
                return pair(uniform(u0, u1, arc_step(g.radius * widest, tolerance)),
                            uniform(v0, v1, arc_step(g.radius, tolerance)));
            },
            [&](const TorusGeometry& g) {
                const double rho =
                    std::max(std::abs(g.major_radius + g.minor_radius * max_cos(v0, v1)),
                             std::abs(g.major_radius + g.minor_radius * min_cos(v0, v1)));
                return pair(uniform(u0, u1, arc_step(rho, tolerance)),
                            uniform(v0, v1, arc_step(g.minor_radius, tolerance)));
            },
            [&](const ExtrusionGeometry& g) {
                return adaptive(*this, box, tolerance, g.curve.breakpoints(u0, u1), {});
            },
            [&](const RevolutionGeometry& g) {
                return adaptive(*this, box, tolerance,
                                detail::lattice_inside(u0, u1, 0.0, PI / 2, MAX_DIVISION_VALUES),
                                g.curve.breakpoints(v0, v1));
            },
            [&](const BSplineSurfaceGeometry& g) {
                return adaptive(*this, box, tolerance,
                                detail::knots_inside(g.knots_u, g.degree_u, g.count_u, g.periodic_u,
                                                     u0, u1, MAX_DIVISION_VALUES),
                                detail::knots_inside(g.knots_v, g.degree_v, g.count_v, g.periodic_v,
                                                     v0, v1, MAX_DIVISION_VALUES));
            },
        },
        data_->geometry);
    if (!division) return division;
    return balance(*this, box, std::move(*division));
}

}  // namespace quorlin::kernel
