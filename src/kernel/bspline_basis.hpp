#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

// B-spline basis functions on fixed-size scratch: evaluation allocates nothing.
namespace quorlin::kernel::basis {

// The highest degree a B-spline may have; larger degrees are refused when built.
inline constexpr int MAX_DEGREE = 25;

using Values = std::array<double, MAX_DEGREE + 1>;

// The span k with knots[k] <= t < knots[k + 1] among the spans that carry the curve,
// degree <= k < count; t at or past the last knot of the range falls in the last span, t before
// the first (or not a number) in the first. `knots` is the full non-decreasing knot vector
// (count + degree + 1). Whatever t is, the span's degree + 1 control points lie in the net.
inline std::size_t find_span(std::span<const double> knots, int degree, std::size_t count,
                             double t) {
    const std::size_t p = static_cast<std::size_t>(degree);
    if (std::isnan(t)) t = knots[p];
    if (t >= knots[count]) {
        std::size_t k = count - 1;
        while (k > p && knots[k] == knots[count]) --k;
        return k;
    }
    if (t <= knots[p]) {
        std::size_t k = p;
        while (k + 1 < count && knots[k + 1] == knots[p]) ++k;
        return k;
    }
    const auto first = knots.begin() + static_cast<std::ptrdiff_t>(p);
    const auto last = knots.begin() + static_cast<std::ptrdiff_t>(count);
    return static_cast<std::size_t>(std::upper_bound(first, last, t) - knots.begin()) - 1;
}

// The degree + 1 basis functions that do not vanish on `span` at t, and their first
// derivatives when `derivatives` is given.
inline void evaluate(std::span<const double> knots, int degree, std::size_t span, double t,
                     Values& values, Values* derivatives) {
    // Only entries 1..degree are written and read: no zero fill on this hot path.
    Values left, right;
    values[0] = 1.0;
    Values lower;  // the degree - 1 functions, kept for the derivatives
    for (int j = 1; j <= degree; ++j) {
        if (j == degree && derivatives) std::copy_n(values.begin(), degree, lower.begin());
        left[j] = t - knots[span + 1 - j];
        right[j] = knots[span + j] - t;
        double saved = 0.0;
        for (int r = 0; r < j; ++r) {
            const double denominator = right[r + 1] + left[j - r];
            const double temp = denominator != 0.0 ? values[r] / denominator : 0.0;
            values[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        values[j] = saved;
    }
    if (!derivatives) return;
    Values& d = *derivatives;
    if (degree == 0) {
        d[0] = 0.0;
        return;
    }
    for (int r = 0; r <= degree; ++r) {
        double sum = 0.0;
        if (r > 0) {
            const double denominator = knots[span + r] - knots[span + r - degree];
            if (denominator != 0.0) sum += lower[r - 1] / denominator;
        }
        if (r < degree) {
            const double denominator = knots[span + r + 1] - knots[span + r + 1 - degree];
            if (denominator != 0.0) sum -= lower[r] / denominator;
        }
        d[r] = degree * sum;
    }
}

}  // namespace quorlin::kernel::basis
