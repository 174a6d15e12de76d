#pragma once

#include <cmath>
#include <limits>
#include <optional>

#include "model/geometry.hpp"
#include "model/result.hpp"

// Placements and parameter intervals: the small value types every curve and surface is built on.
namespace quorlin::kernel {

using model::Vec2;
using model::Vec3;

inline constexpr double PI = 3.14159265358979323846;
inline constexpr double TWO_PI = 2.0 * PI;
inline constexpr double UNBOUNDED = std::numeric_limits<double>::infinity();

// A closed parameter interval; an end is +-UNBOUNDED when the parameter has no limit there.
struct Interval {
    double lo = -UNBOUNDED;
    double hi = UNBOUNDED;

    bool bounded() const { return std::isfinite(lo) && std::isfinite(hi); }
    double length() const { return hi - lo; }
    double clamp(double t) const { return t < lo ? lo : (t > hi ? hi : t); }
    friend bool operator==(const Interval&, const Interval&) = default;
};

// A right-handed frame: origin and three orthonormal axes, as an axis-2 placement gives them.
struct Placement {
    Vec3 origin{0.0, 0.0, 0.0};
    Vec3 x{1.0, 0.0, 0.0};
    Vec3 y{0.0, 1.0, 0.0};
    Vec3 z{0.0, 0.0, 1.0};

    // The frame of an axis-2 placement in 3D: z along `axis` (default +z), x the part of
    // `ref_direction` square to z (default +x, or +y when z runs along x), y = z x x. Fails on
    // values that are not finite, a zero axis, or a reference direction parallel to the axis.
    static Result<Placement> make(const Vec3& location, std::optional<Vec3> axis = std::nullopt,
                                  std::optional<Vec3> ref_direction = std::nullopt);

    // The frame of an axis-2 placement in a plane (z = 0): x along `ref_direction` (default +x).
    static Result<Placement> make_2d(const Vec2& location,
                                     std::optional<Vec2> ref_direction = std::nullopt);

    // World point of local coordinates (a, b, c).
    Vec3 at(double a, double b, double c) const {
        using namespace model::vector_ops;
        return origin + x * a + y * b + z * c;
    }
    // Local coordinates of a world point.
    Vec3 local(const Vec3& p) const {
        using namespace model::vector_ops;
        const Vec3 d = p - origin;
        return {model::dot(d, x), model::dot(d, y), model::dot(d, z)};
    }
};

// True when every component is finite.
inline bool finite(const Vec3& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}
inline bool finite(const Vec2& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]);
}

// `value` moved by whole periods to lie nearest `target`; halves round away from zero.
inline double nearest_representative(double value, double target, double period) {
    return value + period * std::round((target - value) / period);
}

}  // namespace quorlin::kernel
