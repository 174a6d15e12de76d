#pragma once

#include <optional>
#include <vector>

#include "kernel/surface.hpp"

// Interior points to start a curved face's mesh from (internal to the face mesher).
namespace quorlin::kernel::mesher {

struct Seeds {
    std::vector<Vec2> uv;  // in rows, each row the other way round from the last
    double spacing = 0.0;  // the usual distance between neighbours on the surface
};

// Points inside the (u, v) box. On a sphere or a torus, a lattice whose triangles stay within
// `limit` of the surface: staggered rows round the axis. On a revolution or a B-spline, the grid
// of the parameters where the surface's pieces meet (quarter turns, knots), for refinement to
// start from. Nothing for the surfaces that straight lines cover (plane, cylinder, cone,
// extrusion), where flat triangles between the boundary points already lie on them. Nothing at
// all (no Seeds) when the sphere's or torus's lattice would need more than `max_points` points:
// refinement would need as many, and the face is better left to the tessellator.
std::optional<Seeds> seed_points(const Surface& surface, const UvBox& box, double limit,
                                 std::size_t max_points);

}  // namespace quorlin::kernel::mesher
