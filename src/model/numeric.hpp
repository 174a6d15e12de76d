#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace quorlin {

// The one real -> integer conversion for outside data: NaN gives 0, values out of range clamp
// to the integer type's limits, everything else truncates toward zero.
template <class Int>
constexpr Int saturating_cast(double value) {
    static_assert(std::is_integral_v<Int>);
    if (std::isnan(value)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
    if (value <= lo) return std::numeric_limits<Int>::min();
    if (value >= hi) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

// Counts that may overflow (places of places, triangles times places) stop at the largest value.
constexpr std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

constexpr std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max()
                                                  : product;
}

// Whether a count stopped at the largest value, so that it says "at least" rather than "exactly".
constexpr bool saturated(std::uint64_t count) {
    return count == std::numeric_limits<std::uint64_t>::max();
}

}  // namespace quorlin
