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

// A face mesh for indexed drawing: one vertex per distinct pair of position and normal, three
// indices per triangle.
struct FaceArrays {
    std::vector<FaceVertex> vertices;
    std::vector<std::uint32_t> indices;
};

// Triangles first, then quads and polygons as fans from their first corner. A corner without a
// normal, or with a zero or non-finite one, takes its face's normal (Newell's, so quads and
// polygons get one normal over all their corners); a degenerate face gives the zero normal.
// Corners of one position with the same packed normal share a vertex.
FaceArrays face_arrays(const model::Mesh& mesh);

// Polylines for indexed line drawing: every point once per polyline, two indices per segment
// joining consecutive points.
struct EdgeArrays {
    std::vector<std::array<float, 3>> points;
    std::vector<std::uint32_t> indices;
};

EdgeArrays edge_arrays(std::span<const model::Polyline> polylines);
EdgeArrays edge_arrays(std::span<const std::vector<glm::dvec3>> polylines);

}  // namespace quorlin::scene
