/*
 * Builds right-handed orthonormal frames from a location and optional directions, in space or in
 * the plane z = 0. Input is checked step by step, and the first failed check returns its error
 * instead of a frame.
 */
#include "kernel/placement.hpp"

namespace quorlin::kernel {

using namespace model::vector_ops;

Result<Placement> Placement::make(const Vec3& location, std::optional<Vec3> axis,
                                  std::optional<Vec3> ref_direction) {
    if (!finite(location)) return make_error("placement location is not finite");
    const Vec3 z = model::normalised(axis.value_or(Vec3{0.0, 0.0, 1.0}));
    if (!finite(z) || model::dot(z, z) == 0.0)
        return make_error("placement axis is zero or not finite");
    Vec3 v;
    if (ref_direction) {
        if (!finite(*ref_direction))
            return make_error("placement reference direction is not finite");
        v = model::normalised(*ref_direction);
        // For unit vectors this length is the sine of their angle, so opposite directions fail
        // too.
        if (model::length(model::cross(v, z)) <= 1e-12)
            return make_error("placement reference direction is parallel to its axis");
    } else {
        const bool along_x = z[1] == 0.0 && z[2] == 0.0;
        v = along_x ? Vec3{0.0, 1.0, 0.0} : Vec3{1.0, 0.0, 0.0};
    }
    // Taking away v's part along z leaves x square to it: z = (0, 0, 1) and v = (0.6, 0, 0.8)
    // leave (0.6, 0, 0), hence x = (1, 0, 0) and y = (0, 1, 0).
    const Vec3 x = model::normalised(v - z * model::dot(v, z));
    return Placement{location, x, model::cross(z, x), z};
}

Result<Placement> Placement::make_2d(const Vec2& location, std::optional<Vec2> ref_direction) {
    if (!finite(location)) return make_error("placement location is not finite");
    const Vec2 r = ref_direction.value_or(Vec2{1.0, 0.0});
    const double len = std::hypot(r[0], r[1]);
    if (!std::isfinite(len) || len == 0.0)
        return make_error("placement reference direction is zero or not finite");
    // A direction (3, 4) has length 5, giving x = (0.6, 0.8, 0) and y, its quarter turn, (-0.8,
    // 0.6, 0).
    const Vec3 x{r[0] / len, r[1] / len, 0.0};
    return Placement{{location[0], location[1], 0.0}, x, {-x[1], x[0], 0.0}, {0.0, 0.0, 1.0}};
}

}  // namespace quorlin::kernel
