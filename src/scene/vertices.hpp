#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "model/model.hpp"

// What the GPU draws, built on the CPU (on any thread) so it can be checked without a context
// and prepared away from the thread that owns the context.
namespace quorlin::scene {

// The model's vectors as the scene's, and back.
inline glm::dvec3 to_glm(const model::Vec3& v) {
    return {v[0], v[1], v[2]};
}
inline model::Vec3 to_vec3(const glm::dvec3& v) {
    return {v.x, v.y, v.z};
}

// A unit normal as four signed normalised 16-bit numbers (each component times 32767, rounded;
// the fourth is 0), read by the GPU as GL_SHORT normalised. Sixteen bits keep the pictures of
// float normals to within one level in a handful of pixels; ten bits moved thousands.
using PackedNormal = std::array<std::int16_t, 4>;

PackedNormal pack_normal(const model::Vec3& normal);

// The normal a packed value stands for (each component over 32767, at least -1).
model::Vec3 unpack_normal(const PackedNormal& packed);

// One vertex of a face mesh: its position as 32-bit reals and its packed normal.
struct FaceVertex {
    std::array<float, 3> position{};
    PackedNormal normal{};
    friend bool operator==(const FaceVertex&, const FaceVertex&) = default;
};
static_assert(sizeof(FaceVertex) == 20);

// A run of a face mesh's triangles that lie close together and face roughly one way. Where back
// faces are culled, a cluster seen wholly from behind is not sent to the GPU at all: on a large
// closed mesh about half the triangles never reach the vertex stage.
struct TriangleCluster {
    std::size_t first_index = 0;  // into the mesh's indices
    std::size_t index_count = 0;
    glm::dvec3 centre{0.0};  // a sphere holding every corner
    double radius = 0.0;
    glm::dvec3 axis{0.0};  // unit, or zero when no triangle has an area
    // The largest |n - axis| over the unit normals n of its triangles (2 sin of the widest
    // angle's half); 2 means the cluster is never left out.
    double spread = 2.0;
};

// A face mesh for indexed drawing: one vertex per distinct pair of position and normal, three
// indices per triangle, and for a large mesh its clusters, covering the indices in order.
struct FaceArrays {
    std::vector<FaceVertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<TriangleCluster> clusters;
};

// A mesh of this many triangles or more is drawn in clusters of at most CLUSTER_TRIANGLES.
inline constexpr std::size_t CLUSTER_TRIANGLES = 2048;
inline constexpr std::size_t CLUSTERED_FROM = 2 * CLUSTER_TRIANGLES;

// Clusters pay only where back faces are culled; elsewhere (open solids seen from both sides,
// see-through faces) the triangles keep the order they were given in, which then decides
// between surfaces at equal depth.
enum class TriangleOrder : std::uint8_t { AsGiven, Clustered };

// Triangles first, then quads and polygons as fans from their first corner. A corner without a
// normal, or with a zero or non-finite one, takes its face's normal (Newell's, so quads and
// polygons get one normal over all their corners); a degenerate face gives the zero normal.
// Corners of one position with the same packed normal share a vertex. Clustered, a mesh of
// CLUSTERED_FROM triangles or more has them reordered into clusters (each triangle kept with its
// winding): by the axis its normal leans to most, then along a space-filling curve through its
// centre; its vertices are then numbered in the order the triangles first use them.
FaceArrays face_arrays(const model::Mesh& mesh, TriangleOrder order = TriangleOrder::AsGiven);

// Where the viewer stands in a mesh's own coordinates: a point, or for an orthographic view the
// direction towards the viewer.
struct Viewer {
    glm::dvec3 place{0.0};
    bool at_infinity = false;
};

// True when every triangle of the cluster shows the viewer its back, with a margin that leaves
// triangles seen nearly edge-on to the GPU's own test.
bool seen_from_behind(const TriangleCluster& cluster, const Viewer& viewer);

// A range of indices to draw.
struct IndexRun {
    std::size_t first = 0;
    std::size_t count = 0;
    friend bool operator==(const IndexRun&, const IndexRun&) = default;
};

// The clusters not seen from behind, neighbours merged into one run.
std::vector<IndexRun> front_runs(std::span<const TriangleCluster> clusters, const Viewer& viewer);

// Polylines for indexed line drawing: every point once per polyline, two indices per segment
// joining consecutive points.
struct EdgeArrays {
    std::vector<std::array<float, 3>> points;
    std::vector<std::uint32_t> indices;
};

EdgeArrays edge_arrays(std::span<const model::Polyline> polylines);
EdgeArrays edge_arrays(std::span<const std::vector<glm::dvec3>> polylines);

}  // namespace quorlin::scene
