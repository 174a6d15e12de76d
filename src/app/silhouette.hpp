#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "app/pick.hpp"
#include "model/geometry.hpp"
#include "model/model.hpp"
#include "scene/scene.hpp"

// Outline edges of smooth parts for the edge-drawing render modes: per solid, a welded mesh
// with edge adjacency, built once, off the main thread, the first time an edge mode needs it;
// per view, one facing test per face.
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

// A point's welding key: each coordinate times `scale`, to the nearest integer (halves away
// from zero), saturated to 64 bits.
struct WeldKey {
    std::int64_t x = 0, y = 0, z = 0;
    friend auto operator<=>(const WeldKey&, const WeldKey&) = default;
};

WeldKey weld_key(const glm::dvec3& point, double scale);

// Per point, its weld class: points with equal keys share one. Found by sorting the keys, so
// the time stays n log n whatever the points.
std::vector<std::uint32_t> weld_classes(std::span<const glm::dvec3> points, double scale);

using SilhouetteTriangle = std::array<glm::dvec3, 3>;

// One reference normal per triangle (a zero or missing one falls back to the winding). Points
// within a millionth of the box diagonal weld into one vertex, kept at the first such point's
// position; vertices and edges are numbered in the order the triangles first use them.
SilhouetteMesh build_silhouette_mesh(std::span<const SilhouetteTriangle> triangles,
                                     std::span<const glm::dvec3> reference_normals);

// The same from a solid's pick record: its triangles and their reference normals.
SilhouetteMesh build_silhouette_mesh(const PickRecord& solid);

// The mesh of a solid's groups, quads and polygons split as fans from their first corner.
SilhouetteMesh solid_silhouette_mesh(std::span<const std::uint64_t> groups,
                                     const std::vector<model::ColourGroup>& model_groups);

// Every solid's mesh, built in parallel; stops early (with what it has) once `cancelled` is set.
std::vector<SilhouetteMesh> build_silhouette_meshes(const std::vector<PickRecord>& solids,
                                                    const std::atomic<bool>& cancelled);

// The silhouette meshes of the installed solids, built on a thread of their own the first time
// they are asked for. A build that is abandoned (a new model, the viewer closing) runs to its
// end alone and its result is dropped.
class SilhouetteMeshes {
public:
    SilhouetteMeshes() = default;
    ~SilhouetteMeshes();
    SilhouetteMeshes(const SilhouetteMeshes&) = delete;
    SilhouetteMeshes& operator=(const SilhouetteMeshes&) = delete;

    // Forgets the meshes (abandoning a build) and takes the solids of a new installation.
    void reset(std::shared_ptr<const std::vector<PickRecord>> solids);
    std::size_t solid_count() const { return solids_ ? solids_->size() : 0; }

    // Starts the build unless it has started already.
    void request();
    // Takes in a build that has finished. True while one is still running.
    bool poll();
    bool building() const { return pending_.valid(); }
    // Waits for a running build and takes it in.
    void wait();
    // The meshes, one per solid, once built; none before.
    std::vector<SilhouetteMesh>* meshes() { return meshes_ ? &*meshes_ : nullptr; }

private:
    void abandon();
    void take_in();
    std::shared_ptr<const std::vector<PickRecord>> solids_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::future<std::vector<SilhouetteMesh>> pending_;
    std::optional<std::vector<SilhouetteMesh>> meshes_;
};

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

// Render mode 2 or more, at least one solid, and not switched off (QUORLIN_SILHOUETTE "0").
bool silhouettes_enabled(std::uint64_t render_mode, std::size_t solid_count, bool switched_off);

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
