#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/model.hpp"

// Ear clipping of a polygon with holes in the plane (internal to the face mesher).
namespace quorlin::kernel::mesher {

using Corner3 = std::array<std::uint32_t, 3>;

// How holes find the node they join the outer ring at: by walking round the ring for each (fast
// for a few holes), through an index (for many), or the one that suits. The bridges are the same.
enum class BridgeSearch { Walk, Index, Auto };

// How ear tests find the nodes near an ear: in plain bins of nodes (fast for small rings), in
// bins of points that count their reflex nodes (for large ones), or the one that suits. The ears
// are the same.
enum class EarBins { Plain, Points, Auto };

// Triangles over the points of `rings`: rings[0] is the outer boundary, counter-clockwise; the
// others are holes inside it, clockwise; every ring is a list of indices into `points`, closed
// implicitly, and the rings neither touch nor cross. Every triangle is counter-clockwise (or flat
// where three boundary points are collinear) and only boundary points are used. Nothing when the
// clipping gets stuck, which happens only for rings that break those rules.
std::optional<std::vector<Corner3>> clip_ears(std::span<const model::Vec2> points,
                                              std::span<const std::vector<std::uint32_t>> rings,
                                              BridgeSearch search = BridgeSearch::Auto,
                                              EarBins bins = EarBins::Auto);

}  // namespace quorlin::kernel::mesher
