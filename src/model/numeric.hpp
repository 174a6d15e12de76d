#pragma once

#include <cmath>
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

}  // namespace quorlin
