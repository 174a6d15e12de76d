#pragma once

#include "model/model.hpp"

// Orientation of three points in the plane without rounding error (internal to the face mesher).
namespace quorlin::kernel::mesher {

// The sign of (b - a) x (c - a) as exact arithmetic gives it: 1 when c lies to the left of the
// line from a to b, -1 to its right, 0 on it. Plain floating point decides whenever its error
// bound allows; the rare near-collinear rest is summed exactly. Coordinates must be finite.
int exact_orientation(const model::Vec2& a, const model::Vec2& b, const model::Vec2& c);

}  // namespace quorlin::kernel::mesher
