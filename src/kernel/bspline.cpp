#include "kernel/bspline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "kernel/bspline_basis.hpp"

namespace quorlin::kernel::bspline {

using namespace model::vector_ops;

namespace {

Result<std::vector<Vec4>> homogeneous(const std::vector<Vec3>& control,
                                      const std::vector<double>& weights) {
    if (!weights.empty() && weights.size() != control.size())
        return make_error("b-spline has " + std::to_string(weights.size()) + " weights for " +
                          std::to_string(control.size()) + " control points");
    std::vector<Vec4> out;
    out.reserve(control.size());
    for (std::size_t i = 0; i < control.size(); ++i) {
        const Vec3& p = control[i];
        if (!finite(p))
            return make_error("b-spline control point " + std::to_string(i) + " is not finite");
        const double w = weights.empty() ? 1.0 : weights[i];
        if (!(w > 0.0) || !std::isfinite(w))
            return make_error("b-spline weight " + std::to_string(i) + " is not a positive number");
        out.push_back({p[0] * w, p[1] * w, p[2] * w, w});
    }
    return out;
}

// How far apart two ends may be and still count as meeting: a little above the rounding of
// coordinates written with limited digits.
double closure_tolerance(const std::vector<Vec3>& control) {
    return 1e-7 * std::max(1.0, model::box_of(control).largest_side());
}

// Whether a direction's knots make the surface start on its first row of poles and end on its
// last: the knots at either end of the range repeat degree times.
bool interpolates_end_rows(const std::vector<double>& knots, int degree, std::size_t count) {
    const auto d = static_cast<std::size_t>(degree);
    return knots[1] == knots[d] && knots[count] == knots[count + d - 1];
}

// Whether the first and last rows of poles across direction u (or v) describe one curve: poles
// pairwise within `tolerance`, weights in one ratio. Such a row is then the boundary curve at
// both ends of the range (given knots that interpolate them), so the two curves meet everywhere,
// not only where a few samples look. A row that is all one point is a pole, not a seam.
bool end_rows_coincide(const BSplineSurfaceInput& in, bool along_u, double tolerance) {
    const std::size_t rows = along_u ? in.count_u : in.count_v;
    const std::size_t length = along_u ? in.count_v : in.count_u;
    const auto at = [&](std::size_t row, std::size_t k) {
        return along_u ? row * in.count_v + k : k * in.count_v + row;
    };
    const std::size_t last = rows - 1;
    const auto weight = [&](std::size_t index) {
        return in.weights.empty() ? 1.0 : in.weights[index];
    };
    // w(last, k) / w(0, k) = w(last, 0) / w(0, 0), without dividing.
    const double last_start = weight(at(last, 0)), first_start = weight(at(0, 0));
    double extent = 0.0;
    for (std::size_t k = 0; k < length; ++k) {
        const Vec3& first = in.control[at(0, k)];
        if (!(model::distance(first, in.control[at(last, k)]) <= tolerance)) return false;
        const double a = weight(at(last, k)) * first_start;
        const double b = weight(at(0, k)) * last_start;
        if (!(std::abs(a - b) <= 1e-9 * a)) return false;
        extent = std::max(extent, model::distance(first, in.control[at(0, 0)]));
    }
    return extent > tolerance;
}

Result<void> check_degree_and_count(int degree, std::size_t count, const std::string& where) {
    if (degree < 1 || degree > basis::MAX_DEGREE)
        return make_error(where + " degree " + std::to_string(degree) + " is outside 1.." +
                          std::to_string(basis::MAX_DEGREE));
    if (count < static_cast<std::size_t>(degree) + 1)
        return make_error(where + " has " + std::to_string(count) +
                          " control points, fewer than degree + 1");
    return {};
}

}  // namespace

Result<KnotList> implied_knots(ImpliedKnots form, int degree, std::size_t count, const char* what) {
    const std::string where = std::string("b-spline ") + what;
    if (auto checked = check_degree_and_count(degree, count, where); !checked)
        return make_error(checked.error());
    const auto d = static_cast<std::size_t>(degree);
    KnotList out;
    const auto add = [&](std::size_t multiplicity, double knot) {
        out.multiplicities.push_back(static_cast<int>(multiplicity));
        out.knots.push_back(knot);
    };
    switch (form) {
        case ImpliedKnots::Uniform:
            for (std::size_t k = 0; k <= count + d; ++k)
                add(1, static_cast<double>(k) - static_cast<double>(d));
            break;
        case ImpliedKnots::QuasiUniform: {
            const std::size_t last = count - d;
            for (std::size_t k = 0; k <= last; ++k)
                add(k == 0 || k == last ? d + 1 : 1, static_cast<double>(k));
            break;
        }
        case ImpliedKnots::PiecewiseBezier: {
            if ((count - 1) % d != 0)
                return make_error(where + " has " + std::to_string(count) +
                                  " control points, which do not make Bezier pieces of degree " +
                                  std::to_string(degree));
            const std::size_t last = (count - 1) / d;
            for (std::size_t k = 0; k <= last; ++k)
                add(k == 0 || k == last ? d + 1 : d, static_cast<double>(k));
            break;
        }
    }
    return out;
}

Result<std::vector<double>> expand_knots(int degree, std::size_t count,
                                         std::span<const int> multiplicities,
                                         std::span<const double> knots, const char* what) {
    const std::string where = std::string("b-spline ") + what;
    if (auto checked = check_degree_and_count(degree, count, where); !checked)
        return make_error(checked.error());
    if (multiplicities.size() != knots.size() || knots.empty())
        return make_error(where + " has " + std::to_string(knots.size()) + " knots and " +
                          std::to_string(multiplicities.size()) + " multiplicities");
    std::uint64_t total = 0;
    for (int m : multiplicities) {
        if (m < 1 || m > degree + 1)
            return make_error(where + " knot multiplicity " + std::to_string(m) +
                              " is outside 1..degree + 1");
        total += static_cast<std::uint64_t>(m);
    }
    const std::uint64_t needed = static_cast<std::uint64_t>(count) + degree + 1;
    if (total != needed)
        return make_error(where + " knot multiplicities add up to " + std::to_string(total) +
                          " where " + std::to_string(needed) + " are needed");
    for (std::size_t i = 0; i < knots.size(); ++i) {
        if (!std::isfinite(knots[i]))
            return make_error(where + " knot " + std::to_string(i) + " is not finite");
        if (i > 0 && knots[i] < knots[i - 1])
            return make_error(where + " knots decrease at knot " + std::to_string(i));
    }
    // Evaluation subtracts knots from one another and from parameters between them.
    if (!std::isfinite(knots.back() - knots.front()))
        return make_error(where + " knots span a range whose length is not finite");
    std::vector<double> expanded;
    expanded.reserve(needed);
    for (std::size_t i = 0; i < knots.size(); ++i)
        expanded.insert(expanded.end(), multiplicities[i], knots[i]);
    if (!(expanded[degree] < expanded[count]))
        return make_error(where + " has an empty parameter range at " +
                          std::to_string(expanded[degree]));
    return expanded;
}

double fold(double t, const Interval& range, bool periodic) {
    if (periodic) {
        const double length = range.length();
        if (t < range.lo || t >= range.hi) {
            t = range.lo + std::fmod(t - range.lo, length);
            if (t < range.lo) t += length;
            if (t >= range.hi) t = range.lo;
        }
        return t;
    }
    return range.clamp(t);
}

namespace {

template <bool WANT_D1>
void curve_eval(const BSplineCurveGeometry& c, double t, Vec3& point, Vec3* d1) {
    const std::size_t count = c.control.size();
    const Interval range{c.knots[c.degree], c.knots[count]};
    t = fold(t, range, c.periodic);
    const std::size_t span = basis::find_span(c.knots, c.degree, count, t);
    basis::Values n, dn;  // only the first degree + 1 entries are set
    basis::evaluate(c.knots, c.degree, span, t, n, WANT_D1 ? &dn : nullptr);
    Vec4 a{}, da{};
    const std::size_t first = span - c.degree;
    for (int r = 0; r <= c.degree; ++r) {
        const Vec4& p = c.control[first + r];
        for (int k = 0; k < 4; ++k) {
            a[k] += n[r] * p[k];
            if constexpr (WANT_D1) da[k] += dn[r] * p[k];
        }
    }
    point = {a[0] / a[3], a[1] / a[3], a[2] / a[3]};
    if constexpr (WANT_D1) {
        const Vec3 dp{da[0], da[1], da[2]};
        *d1 = (dp - point * da[3]) / a[3];
    }
}

}  // namespace

Result<BSplineCurveGeometry> make_curve(BSplineCurveInput input) {
    auto knots = expand_knots(input.degree, input.control.size(), input.multiplicities, input.knots,
                              "curve");
    if (!knots) return make_error(knots.error());
    auto control = homogeneous(input.control, input.weights);
    if (!control) return make_error(control.error());
    BSplineCurveGeometry c;
    c.degree = input.degree;
    c.control = std::move(*control);
    c.knots = std::move(*knots);
    c.rational = !input.weights.empty();
    if (input.closed) {
        const Interval range{c.knots[c.degree], c.knots[c.control.size()]};
        const double gap = model::distance(curve_point(c, range.lo), curve_point(c, range.hi));
        c.periodic = gap <= closure_tolerance(input.control);
    }
    return c;
}

CurveDerivatives curve_derivatives(const BSplineCurveGeometry& curve, double t) {
    CurveDerivatives out;
    curve_eval<true>(curve, t, out.point, &out.d1);
    return out;
}

Vec3 curve_point(const BSplineCurveGeometry& curve, double t) {
    Vec3 p;
    curve_eval<false>(curve, t, p, nullptr);
    return p;
}

namespace {

// Basis functions of one parameter of one direction.
struct DirectionBasis {
    std::size_t first = 0;  // index of the first control row/column that counts
    basis::Values n;        // only the first degree + 1 entries are set
    basis::Values dn;
};

// A periodic direction wraps only parameters outside its range: both ends stay where they are,
// so that a point on the seam is evaluated on the side it was given for. Where the surface is
// not smooth across its seam, the derivatives there differ between its two ends.
double seam_side_fold(double t, const Interval& range, bool periodic) {
    if (periodic && t >= range.lo && t <= range.hi) return t;
    return fold(t, range, periodic);
}

template <bool WANT_D1>
DirectionBasis direction_basis(std::span<const double> knots, int degree, std::size_t count,
                               bool periodic, double t) {
    const Interval range{knots[degree], knots[count]};
    t = seam_side_fold(t, range, periodic);
    DirectionBasis b;
    const std::size_t span = basis::find_span(knots, degree, count, t);
    basis::evaluate(knots, degree, span, t, b.n, WANT_D1 ? &b.dn : nullptr);
    b.first = span - degree;
    return b;
}

template <bool WANT_D1>
void combine(const BSplineSurfaceGeometry& s, const DirectionBasis& bu, const DirectionBasis& bv,
             Vec3& point, Vec3* du, Vec3* dv) {
    Vec4 a{}, au{}, av{};
    for (int r = 0; r <= s.degree_u; ++r) {
        const Vec4* row = s.control.data() + (bu.first + r) * s.count_v + bv.first;
        Vec4 sum{}, sum_v{};
        for (int q = 0; q <= s.degree_v; ++q) {
            const Vec4& p = row[q];
            for (int k = 0; k < 4; ++k) {
                sum[k] += bv.n[q] * p[k];
                if constexpr (WANT_D1) sum_v[k] += bv.dn[q] * p[k];
            }
        }
        for (int k = 0; k < 4; ++k) {
            a[k] += bu.n[r] * sum[k];
            if constexpr (WANT_D1) {
                au[k] += bu.dn[r] * sum[k];
                av[k] += bu.n[r] * sum_v[k];
            }
        }
    }
    point = {a[0] / a[3], a[1] / a[3], a[2] / a[3]};
    if constexpr (WANT_D1) {
        *du = (Vec3{au[0], au[1], au[2]} - point * au[3]) / a[3];
        *dv = (Vec3{av[0], av[1], av[2]} - point * av[3]) / a[3];
    }
}

template <bool WANT_D1>
void surface_eval(const BSplineSurfaceGeometry& s, double u, double v, Vec3& point, Vec3* du,
                  Vec3* dv) {
    const auto bu = direction_basis<WANT_D1>(s.knots_u, s.degree_u, s.count_u, s.periodic_u, u);
    const auto bv = direction_basis<WANT_D1>(s.knots_v, s.degree_v, s.count_v, s.periodic_v, v);
    combine<WANT_D1>(s, bu, bv, point, du, dv);
}

}  // namespace

Result<BSplineSurfaceGeometry> make_surface(BSplineSurfaceInput input) {
    if (input.count_u == 0 || input.count_v == 0 ||
        input.count_u > input.control.size() / input.count_v ||
        input.count_u * input.count_v != input.control.size())
        return make_error("b-spline surface has " + std::to_string(input.control.size()) +
                          " control points for a grid of " + std::to_string(input.count_u) +
                          " by " + std::to_string(input.count_v));
    auto knots_u = expand_knots(input.degree_u, input.count_u, input.multiplicities_u,
                                input.knots_u, "surface u");
    if (!knots_u) return make_error(knots_u.error());
    auto knots_v = expand_knots(input.degree_v, input.count_v, input.multiplicities_v,
                                input.knots_v, "surface v");
    if (!knots_v) return make_error(knots_v.error());
    auto control = homogeneous(input.control, input.weights);
    if (!control) return make_error(control.error());
    BSplineSurfaceGeometry s;
    s.degree_u = input.degree_u;
    s.degree_v = input.degree_v;
    s.count_u = input.count_u;
    s.count_v = input.count_v;
    s.control = std::move(*control);
    s.knots_u = std::move(*knots_u);
    s.knots_v = std::move(*knots_v);
    s.rational = !input.weights.empty();
    const double tolerance = closure_tolerance(input.control);
    constexpr int SAMPLES = 9;
    const auto closes = [&](bool along_u) {
        const Interval run = along_u ? s.range_u() : s.range_v();
        const Interval across = along_u ? s.range_v() : s.range_u();
        for (int k = 0; k < SAMPLES; ++k) {
            const double w = across.lo + across.length() * k / (SAMPLES - 1);
            const Vec3 a = along_u ? surface_point(s, run.lo, w) : surface_point(s, w, run.lo);
            const Vec3 b = along_u ? surface_point(s, run.hi, w) : surface_point(s, w, run.hi);
            if (!(model::distance(a, b) <= tolerance)) return false;
        }
        return true;
    };
    // A flagged direction is taken at its word when its boundary curves meet. Files also leave
    // closed surfaces unflagged; their end rows then say it, and are a stricter test than
    // samples of the boundary curves.
    const auto closed = [&](bool along_u) {
        if (along_u ? input.closed_u : input.closed_v) return closes(along_u);
        const bool interpolated = along_u ? interpolates_end_rows(s.knots_u, s.degree_u, s.count_u)
                                          : interpolates_end_rows(s.knots_v, s.degree_v, s.count_v);
        return interpolated && end_rows_coincide(input, along_u, tolerance);
    };
    s.periodic_u = closed(true);
    s.periodic_v = closed(false);
    return s;
}

SurfaceDerivatives surface_derivatives(const BSplineSurfaceGeometry& surface, double u, double v) {
    SurfaceDerivatives out;
    surface_eval<true>(surface, u, v, out.point, &out.du, &out.dv);
    return out;
}

Vec3 surface_point(const BSplineSurfaceGeometry& surface, double u, double v) {
    Vec3 p;
    surface_eval<false>(surface, u, v, p, nullptr, nullptr);
    return p;
}

void surface_grid(const BSplineSurfaceGeometry& s, std::span<const double> u,
                  std::span<const double> v, std::span<Vec3> points, std::span<Vec3> du,
                  std::span<Vec3> dv) {
    const bool d1 = !du.empty();
    std::vector<DirectionBasis> bv;
    bv.reserve(v.size());
    for (double t : v) {
        bv.push_back(
            d1 ? direction_basis<true>(s.knots_v, s.degree_v, s.count_v, s.periodic_v, t)
               : direction_basis<false>(s.knots_v, s.degree_v, s.count_v, s.periodic_v, t));
    }
    for (std::size_t i = 0; i < u.size(); ++i) {
        const auto bu =
            d1 ? direction_basis<true>(s.knots_u, s.degree_u, s.count_u, s.periodic_u, u[i])
               : direction_basis<false>(s.knots_u, s.degree_u, s.count_u, s.periodic_u, u[i]);
        for (std::size_t j = 0; j < v.size(); ++j) {
            const std::size_t k = i * v.size() + j;
            if (d1) {
                combine<true>(s, bu, bv[j], points[k], &du[k], &dv[k]);
            } else {
                combine<false>(s, bu, bv[j], points[k], nullptr, nullptr);
            }
        }
    }
}

}  // namespace quorlin::kernel::bspline
