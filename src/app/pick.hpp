#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "model/geometry.hpp"
#include "model/model.hpp"
#include "scene/scene.hpp"

namespace quorlin::app {

// One solid's triangles in model coordinates, kept so a click can be answered without the GPU;
// the silhouettes are built from them too. Prepared on the loader thread.
struct PickRecord {
    std::optional<std::uint64_t> node;
    std::vector<glm::dvec3> points;  // the positions of the solid's groups, one after the other
    std::vector<std::array<std::uint32_t, 3>> triangles;  // corners, into `points`
    // Per triangle: the sum of its corners' normals (zero when none has one).
    std::vector<glm::dvec3> reference_normals;
    model::Box box;

    std::array<glm::dvec3, 3> triangle(std::size_t index) const {
        const auto& corners = triangles[index];
        return {points[corners[0]], points[corners[1]], points[corners[2]]};
    }
};

// `direction` need not be of unit length.
struct Ray {
    glm::dvec3 origin{0.0};
    glm::dvec3 direction{0.0, 0.0, -1.0};
};

// One record per solid, in the order of `solids`.
std::vector<PickRecord> solid_pick_boxes(const std::vector<model::Solid>& solids,
                                         const std::vector<model::ColourGroup>& groups);

// Appends the mesh's faces as fans from their first corner and grows the record's box. A fan
// triangle with a corner outside the positions is left out.
void solid_bounds(PickRecord& record, const model::Mesh& mesh);

// The ray through a point in normalised device coordinates. `camera` is the camera-to-world
// matrix; `value` is `view_size` for the orthographic projection and `fov` for the perspective
// one; `aspect` is width over height.
Ray pick_ray(const glm::dmat4& camera, scene::ProjectionKind kind, double value, double aspect,
             double x, double y);

// The index of the nearest record whose triangles the ray hits among those `visible` passes.
std::optional<std::size_t> pick_solid(const Ray& ray, const std::vector<PickRecord>& records,
                                      const std::function<bool(std::size_t)>& visible);

}  // namespace quorlin::app
