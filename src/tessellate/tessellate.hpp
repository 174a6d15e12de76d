#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kernel/surface.hpp"
#include "model/model.hpp"
#include "model/options.hpp"
#include "model/result.hpp"

// The mesher for one trimmed surface face: a constrained Delaunay triangulation of the face's
// domain in the surface's parameter plane, refined by a grid that follows the surface, lifted
// back onto the surface. Keeps no state: faces may be meshed on many threads at once.
namespace quorlin::tessellate {

// Why a face stays without a mesh.
enum class FaceFailure : std::uint8_t {
    NoProjection = 0,
    NoArea = 1,
    NoTriangles = 2,
    Escaped = 3,
    PartialCover = 4,
    Tangled = 5,
};

// The failure's message, e.g. "boundary did not project onto the surface".
std::string_view failure_text(FaceFailure failure);

// The grid floor of a load that sets none.
inline constexpr double DEFAULT_GRID_FLOOR = model::DEFAULT_GRID_FLOOR;

// Meshes the face of `surface` bounded by `loops` (closed 3D polylines, outer boundary and
// holes in any order and orientation) within `tolerance`, or within `grid_floor` times the
// face's size inside it where that is finer. Every boundary vertex of the mesh is one of the
// given points; positions, uvs and normals are parallel lists, indexed alike by every corner.
// A boundary point within `uncertainty` (the file's own length uncertainty, 0 for none) of the
// surface is on it, up to the share of the face's size that `kernel::face_uncertainty` allows.
Result<model::Mesh, FaceFailure> tessellate_face(const kernel::Surface& surface,
                                                 std::span<const std::vector<model::Vec3>> loops,
                                                 double tolerance, double grid_floor,
                                                 double uncertainty = 0.0);

}  // namespace quorlin::tessellate
