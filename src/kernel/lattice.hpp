#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

// Regular cuts inside parameter intervals (internal to the kernel).
namespace quorlin::kernel::detail {

// The values origin + k step strictly inside (lo, hi), increasing. Stops after cap + 1 values,
// and after cap + 2 candidates, so an absurd interval costs no more than a long list.
inline std::vector<double> lattice_inside(double lo, double hi, double origin, double step,
                                          std::size_t cap) {
    std::vector<double> out;
    const double first = std::floor((lo - origin) / step);
    const double count = std::ceil((hi - origin) / step) - first;
    if (!std::isfinite(first) || !std::isfinite(count)) return out;
    for (std::size_t i = 0; i <= cap + 1 && static_cast<double>(i) <= count; ++i) {
        const double t = origin + (first + static_cast<double>(i)) * step;
        if (t > lo && t < hi && (out.empty() || t > out.back())) out.push_back(t);
        if (out.size() > cap) break;
    }
    return out;
}

// The knots of one period [knots[first], knots[last]] repeated every period, strictly inside
// (lo, hi) (one period only when not periodic), increasing; at most cap + 1 values.
inline std::vector<double> knots_inside(std::span<const double> knots, std::size_t first,
                                        std::size_t last, bool periodic, double lo, double hi,
                                        std::size_t cap) {
    const double start = knots[first];
    const double period = knots[last] - start;
    std::vector<double> out;
    double shift = 0.0, shifts = 0.0;
    if (periodic) {
        shift = std::floor((lo - start) / period);
        shifts = std::floor((hi - start) / period) - shift;
        if (!std::isfinite(shift) || !std::isfinite(shifts)) return out;
    }
    for (std::size_t s = 0; static_cast<double>(s) <= shifts && s <= cap + 1; ++s) {
        for (std::size_t i = first; i <= last; ++i) {
            const double t = knots[i] + (shift + static_cast<double>(s)) * period;
            if (t > lo && t < hi && (out.empty() || t > out.back())) out.push_back(t);
            if (out.size() > cap) return out;
        }
    }
    return out;
}

}  // namespace quorlin::kernel::detail
