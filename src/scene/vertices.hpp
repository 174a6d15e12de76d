#pragma once

#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "model/model.hpp"

// What the GPU draws, built on the CPU so it can be checked without a context.
namespace quorlin::scene {

// The model's vectors as the scene's, and back.
inline glm::dvec3 to_glm(const model::Vec3& v) {
    return {v[0], v[1], v[2]};
}
inline model::Vec3 to_vec3(const glm::dvec3& v) {
    return {v.x, v.y, v.z};
}

// Per triangle corner: position x, y, z then normal x, y, z (six floats). Triangles first,
// then quads and polygons as fans from their first corner. A corner without a normal, or with
// a zero or non-finite one, takes its face's normal (Newell's, so quads and polygons get one
// normal over all their corners); a degenerate face gives the zero normal.
std::vector<float> face_vertices(const model::Mesh& mesh);

// Per segment end: x, y, z (three floats), consecutive points of each polyline joined.
std::vector<float> edge_vertices(std::span<const model::Polyline> polylines);
std::vector<float> edge_vertices(std::span<const std::vector<glm::dvec3>> polylines);

}  // namespace quorlin::scene
