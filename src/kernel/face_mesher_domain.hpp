#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel/face_mesher_boundary.hpp"

// A face's domain in its surface's parameter plane as one polygon with holes (internal to the
// face mesher).
namespace quorlin::kernel::mesher {

// Points with their mesh positions; rings of indices into them, rings[0] the outer boundary
// counter-clockwise, the others holes clockwise. A point on a cut across a periodic direction
// (or on a pinched line) appears once per side, at the same position.
struct Domain {
    std::vector<Vec2> uv;
    std::vector<Vec3> position;
    std::vector<std::vector<std::uint32_t>> rings;
};

struct FaceLoops {
    std::vector<UvLoop> loops;
    std::vector<Vec3> vertex_points;  // wires that are a single vertex (an apex, a pole)
    bool same_sense = true;
};

// The domain bounded by the loops: an outer loop and holes; or, where loops go once round a
// period, the band between two of them, or between one and a pinched line (a pole, an apex),
// cut open along a line across the band. Where a choice of side is needed, the face's interior
// lies to the left of its loops seen from the face's normal. Nothing for anything else: a face
// covering a closed surface but for its loops, loops going round twice or in both directions.
std::optional<Domain> build_domain(const SurfaceFacts& facts, FaceLoops face, double tolerance);

// Whether the rings (in the given plane points) are simple, cross or touch neither themselves nor
// each other, every hole lies inside the outer ring and no hole inside another.
bool rings_are_clean(std::span<const Vec2> points,
                     std::span<const std::vector<std::uint32_t>> rings);

}  // namespace quorlin::kernel::mesher
