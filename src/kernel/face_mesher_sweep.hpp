#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/model.hpp"

// The clean-rings test by a sweep across the plane (internal to the face mesher).
namespace quorlin::kernel::mesher {

// The verdict of rings_are_clean (face_mesher_domain.hpp) reached by one sweep of a vertical line
// across the rings, in O(n log n) for n points however the segments lie: neighbours along the
// line are tested for meeting (Shamos and Hoey), and the segment below each ring's first point
// tells which ring it lies in. Decided with exact orientations; the grid test's floating-point
// one can differ only for points within a rounding error of a segment. False for points that
// are not finite.
bool rings_clean_by_sweep(std::span<const model::Vec2> points,
                          std::span<const std::vector<std::uint32_t>> rings);

}  // namespace quorlin::kernel::mesher
