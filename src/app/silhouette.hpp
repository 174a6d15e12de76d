#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "model/geometry.hpp"
#include "model/model.hpp"
#include "scene/scene.hpp"

// Outline edges of smooth parts for the edge-drawing render modes: per solid, a welded mesh
// with edge adjacency built once at installation; per view, one facing test per face.
namespace quorlin::app {

constexpr std::uint32_t NO_FACE = 4294967295u;

struct MeshEdge {
    std::uint32_t from = 0;  // in the direction the first face runs along the edge
    std::uint32_t to = 0;
    std::uint32_t first_face = 0;
    std::uint32_t second_face = NO_FACE;
    // The second face runs the same way as the first: an inconsistent winding, so its facing
    // is negated before the comparison.
    bool flipped = false;
};

struct SilhouetteMesh {
    std::vector<glm::dvec3> vertices;
    std::vector<glm::dvec3> face_points;
    std::vector<glm::dvec3> face_normals;
    std::vector<MeshEdge> mesh_edges;
    std::vector<double> facing;  // scratch of the last view test, one per face
};

struct WeldKey {
    std::int64_t x = 0, y = 0, z = 0;
    friend bool operator==(const WeldKey&, const WeldKey&) = default;
};

struct WeldKeyHash {
    std::size_t operator()(const WeldKey& key) const;
};

using WeldTable = std::unordered_map<WeldKey, std::uint32_t, WeldKeyHash>;

using SilhouetteTriangle = std::array<glm::dvec3, 3>;

// The vertex index of a point: points whose coordinates times `scale` round to the same
// integers share one vertex, kept at the first such point's position.
std::uint32_t weld_vertex(WeldTable& table, const glm::dvec3& point, double scale,
                          std::vector<glm::dvec3>& vertices);

// One reference normal per triangle (a zero or missing one falls back to the winding).
SilhouetteMesh build_silhouette_mesh(std::span<const SilhouetteTriangle> triangles,
                                     std::span<const glm::dvec3> reference_normals);

// The mesh of a solid's groups, quads and polygons split as fans from their first corner.
SilhouetteMesh solid_silhouette_mesh(std::span<const std::uint64_t> groups,
                                     const std::vector<model::ColourGroup>& model_groups);

struct OrthographicView {
    glm::dvec3 direction{0.0, 0.0, -1.0};  // where the camera looks
};

struct PerspectiveView {
    glm::dvec3 eye{0.0};
};

using SilhouetteView = std::variant<OrthographicView, PerspectiveView>;

// The view of a camera placement (columns right, up, back, eye) and projection kind.
SilhouetteView silhouette_view(const glm::dmat4& camera, scene::ProjectionKind kind);

// Appends the mesh's silhouette and free boundary segments, two points each.
void silhouette_edges(SilhouetteMesh& mesh, const SilhouetteView& view,
                      std::vector<glm::dvec3>& segments);

// Moves every point toward the viewer by 1e-4 of the model's largest side (at least 1e-4) so
// the segments win the depth test against the faces they border.
void offset_toward_viewer(std::vector<glm::dvec3>& points, const glm::dmat4& camera,
                          scene::ProjectionKind kind, double largest_model_side);

// Render mode 2 or more, at least one mesh, and not switched off (QUORLIN_SILHOUETTE "0").
bool silhouettes_enabled(std::uint64_t render_mode, std::size_t mesh_count, bool switched_off);

// What the last silhouettes were computed for; `hidden_changes` counts edits of the hidden
// set, so no two different hidden sets compare equal.
struct SilhouetteKey {
    glm::dmat4 camera{1.0};
    scene::ProjectionKind kind = scene::ProjectionKind::Perspective;
    bool enabled = false;
    std::uint64_t hidden_changes = 0;
    friend bool operator==(const SilhouetteKey&, const SilhouetteKey&) = default;
};

// True when `current` differs from the stored key (none: never computed), which then takes it.
bool silhouette_key_changed(std::optional<SilhouetteKey>& stored, const SilhouetteKey& current);

}  // namespace quorlin::app
