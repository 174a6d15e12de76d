#pragma once

#include "kernel/shapes.hpp"
#include "model/overloaded.hpp"

// Evaluation pieces shared by the surface source files (internal to the kernel).
namespace quorlin::kernel::detail {

using model::Overloaded;

// The radial unit vector cos(a) x + sin(a) y of a frame and its derivative along a.
struct Radial {
    Vec3 e;
    Vec3 t;
};
inline Radial radial(const Placement& f, double cos_a, double sin_a) {
    using namespace model::vector_ops;
    return {f.x * cos_a + f.y * sin_a, f.y * cos_a - f.x * sin_a};
}

// `w` turned by the angle whose cosine and sine are given about the unit `axis`.
inline Vec3 rotate(const Vec3& w, const Vec3& axis, double c, double s) {
    using namespace model::vector_ops;
    return w * c + axis * (model::dot(w, axis) * (1.0 - c)) + model::cross(axis, w) * s;
}

}  // namespace quorlin::kernel::detail
