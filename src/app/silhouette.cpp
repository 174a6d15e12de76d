#include "app/silhouette.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "app/app.hpp"
#include "app/environment.hpp"
#include "model/numeric.hpp"
#include "scene/vertices.hpp"

namespace quorlin::app {

namespace {

constexpr double SMALLEST_DIAGONAL = 1e-12;
constexpr double WELD_STEPS_PER_DIAGONAL = 1e6;
constexpr double SMALLEST_AREA_SQUARED = 1e-30;
constexpr double SMALLEST_NORMAL_SQUARED = 1e-20;
constexpr double FACING_THRESHOLD = -1e-6;
constexpr double SMALLEST_DISTANCE_SQUARED = 1e-30;
constexpr double OFFSET_SHARE = 1e-4;

std::int64_t weld_coordinate(double value, double scale) {
    return saturating_cast<std::int64_t>(std::round(value * scale));
}

bool is_finite(const glm::dvec3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// NaN when a point is not finite, so the caller refuses the mesh.
double box_diagonal(std::span<const SilhouetteTriangle> triangles) {
    model::Box box;
    for (const auto& triangle : triangles) {
        for (const auto& p : triangle) {
            if (!is_finite(p)) return std::numeric_limits<double>::quiet_NaN();
            box.grow(scene::to_vec3(p));
        }
    }
    return box.diagonal();
}

std::uint64_t edge_key(std::uint32_t from, std::uint32_t to) {
    return (std::uint64_t(from) << 32) | to;
}

using EdgeTable = std::unordered_map<std::uint64_t, std::uint32_t>;

void add_face_edge(SilhouetteMesh& mesh, EdgeTable& edges, std::uint32_t from, std::uint32_t to,
                   std::uint32_t face) {
    if (auto opposite = edges.find(edge_key(to, from)); opposite != edges.end()) {
        auto& edge = mesh.mesh_edges[opposite->second];
        edge.second_face = face;
        edge.flipped = false;
        return;
    }
    if (auto same = edges.find(edge_key(from, to)); same != edges.end()) {
        auto& edge = mesh.mesh_edges[same->second];
        edge.second_face = face;
        edge.flipped = true;
        return;
    }
    edges.emplace(edge_key(from, to), std::uint32_t(mesh.mesh_edges.size()));
    mesh.mesh_edges.push_back({from, to, face, NO_FACE, false});
}

glm::dvec3 face_normal(const glm::dvec3& winding, std::span<const glm::dvec3> references,
                       std::size_t index) {
    if (index < references.size()) {
        const auto& r = references[index];
        if (glm::dot(r, r) > SMALLEST_NORMAL_SQUARED) {
            const auto unit = r / glm::length(r);
            return glm::dot(winding, r) < 0.0 ? -unit : unit;
        }
    }
    return winding / glm::length(winding);
}

struct FanInput {
    std::vector<SilhouetteTriangle> triangles;
    std::vector<glm::dvec3> normals;
};

void add_triangles(const model::Mesh& mesh, FanInput& input) {
    model::for_each_triangle(mesh, [&](const model::MeshCorner& a, const model::MeshCorner& b,
                                       const model::MeshCorner& c) {
        const std::array<const model::MeshCorner*, 3> fan{&a, &b, &c};
        for (const model::MeshCorner* corner : fan) {
            if (corner->position >= mesh.positions.size()) return;
        }
        SilhouetteTriangle triangle;
        glm::dvec3 normal(0.0);
        for (std::size_t j = 0; j < 3; ++j) {
            triangle[j] = scene::to_glm(mesh.positions[fan[j]->position]);
            if (fan[j]->normal && *fan[j]->normal < mesh.normals.size())
                normal += scene::to_glm(mesh.normals[*fan[j]->normal]);
        }
        input.triangles.push_back(triangle);
        input.normals.push_back(normal);
    });
}

}  // namespace

std::size_t WeldKeyHash::operator()(const WeldKey& key) const {
    std::uint64_t h = std::uint64_t(key.x) * 0x9e3779b97f4a7c15ull;
    h ^= std::uint64_t(key.y) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= std::uint64_t(key.z) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return std::size_t(h);
}

std::uint32_t weld_vertex(WeldTable& table, const glm::dvec3& point, double scale,
                          std::vector<glm::dvec3>& vertices) {
    const WeldKey key{weld_coordinate(point.x, scale), weld_coordinate(point.y, scale),
                      weld_coordinate(point.z, scale)};
    const auto [at, added] = table.try_emplace(key, std::uint32_t(vertices.size()));
    if (added) vertices.push_back(point);
    return at->second;
}

SilhouetteMesh build_silhouette_mesh(std::span<const SilhouetteTriangle> triangles,
                                     std::span<const glm::dvec3> reference_normals) {
    SilhouetteMesh mesh;
    if (triangles.empty()) return mesh;
    const double diagonal = box_diagonal(triangles);
    if (!std::isfinite(diagonal) || diagonal < SMALLEST_DIAGONAL) return mesh;
    const double scale = WELD_STEPS_PER_DIAGONAL / diagonal;

    WeldTable welded;
    EdgeTable edges;
    welded.reserve(triangles.size());
    edges.reserve(triangles.size() * 2);
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const auto a = weld_vertex(welded, triangles[i][0], scale, mesh.vertices);
        const auto b = weld_vertex(welded, triangles[i][1], scale, mesh.vertices);
        const auto c = weld_vertex(welded, triangles[i][2], scale, mesh.vertices);
        if (a == b || b == c || c == a) continue;
        const auto& pa = mesh.vertices[a];
        const auto winding = glm::cross(mesh.vertices[b] - pa, mesh.vertices[c] - pa);
        const double area_squared = glm::dot(winding, winding);
        if (!std::isfinite(area_squared) || area_squared < SMALLEST_AREA_SQUARED) continue;

        const auto face = std::uint32_t(mesh.face_normals.size());
        mesh.face_normals.push_back(face_normal(winding, reference_normals, i));
        mesh.face_points.push_back(pa);
        add_face_edge(mesh, edges, a, b, face);
        add_face_edge(mesh, edges, b, c, face);
        add_face_edge(mesh, edges, c, a, face);
    }
    mesh.facing.assign(mesh.face_normals.size(), 0.0);
    return mesh;
}

SilhouetteMesh solid_silhouette_mesh(std::span<const std::uint64_t> groups,
                                     const std::vector<model::ColourGroup>& model_groups) {
    FanInput input;
    for (auto group : groups) {
        if (group >= model_groups.size()) continue;
        add_triangles(model_groups[group].mesh, input);
    }
    return build_silhouette_mesh(input.triangles, input.normals);
}

SilhouetteView silhouette_view(const glm::dmat4& camera, scene::ProjectionKind kind) {
    if (kind == scene::ProjectionKind::Orthographic)
        return OrthographicView{-glm::dvec3(camera[2])};
    return PerspectiveView{glm::dvec3(camera[3])};
}

void silhouette_edges(SilhouetteMesh& mesh, const SilhouetteView& view,
                      std::vector<glm::dvec3>& segments) {
    mesh.facing.resize(mesh.face_normals.size());
    if (const auto* ortho = std::get_if<OrthographicView>(&view)) {
        const double length = glm::length(ortho->direction);
        const glm::dvec3 direction = length > 0.0 ? ortho->direction / length : glm::dvec3(0.0);
        for (std::size_t f = 0; f < mesh.face_normals.size(); ++f)
            mesh.facing[f] = glm::dot(mesh.face_normals[f], direction);
    } else {
        const auto& eye = std::get<PerspectiveView>(view).eye;
        for (std::size_t f = 0; f < mesh.face_normals.size(); ++f) {
            const auto to_face = mesh.face_points[f] - eye;
            const double distance_squared = glm::dot(to_face, to_face);
            mesh.facing[f] =
                distance_squared < SMALLEST_DISTANCE_SQUARED
                    ? 0.0
                    : glm::dot(mesh.face_normals[f], to_face) / std::sqrt(distance_squared);
        }
    }
    for (const auto& edge : mesh.mesh_edges) {
        bool outline = edge.second_face == NO_FACE;
        if (!outline) {
            const double s0 = mesh.facing[edge.first_face];
            const double s1 =
                edge.flipped ? -mesh.facing[edge.second_face] : mesh.facing[edge.second_face];
            outline = (s0 < FACING_THRESHOLD) != (s1 < FACING_THRESHOLD);
        }
        if (!outline) continue;
        segments.push_back(mesh.vertices[edge.from]);
        segments.push_back(mesh.vertices[edge.to]);
    }
}

void offset_toward_viewer(std::vector<glm::dvec3>& points, const glm::dmat4& camera,
                          scene::ProjectionKind kind, double largest_model_side) {
    const double offset = std::max(largest_model_side, 1.0) * OFFSET_SHARE;
    if (kind == scene::ProjectionKind::Orthographic) {
        const glm::dvec3 back(camera[2]);
        const double length = glm::length(back);
        if (!(length > 0.0)) return;
        const glm::dvec3 shift = back / length * offset;
        for (auto& p : points) p += shift;
        return;
    }
    const glm::dvec3 eye(camera[3]);
    for (auto& p : points) {
        const auto to_eye = eye - p;
        const double distance_squared = glm::dot(to_eye, to_eye);
        if (distance_squared > SMALLEST_DISTANCE_SQUARED)
            p += to_eye / std::sqrt(distance_squared) * offset;
    }
}

bool silhouettes_enabled(std::uint64_t render_mode, std::size_t mesh_count, bool switched_off) {
    return render_mode >= 2 && mesh_count > 0 && !switched_off;
}

bool silhouette_key_changed(std::optional<SilhouetteKey>& stored, const SilhouetteKey& current) {
    if (stored && *stored == current) return false;
    stored = current;
    return true;
}

void App::update_silhouettes() {
    scene::Scene& scene = *gpu.scene;
    const auto& camera = scene.camera();
    auto& instance = objects.silhouette_instance;
    const bool enabled =
        silhouettes_enabled(static_cast<std::uint64_t>(render_mode),
                            objects.silhouette_meshes.size(), silhouettes_switched_off());
    if (!silhouette_key_changed(objects.silhouette_key,
                                {camera.matrix, camera.kind, enabled, parts.hidden_changes}))
        return;
    const auto hide = [&] {
        if (instance) scene.set_visible(*instance, false);
    };
    if (!enabled) return hide();

    const auto silhouette_view_now = silhouette_view(camera.matrix, camera.kind);
    std::vector<glm::dvec3> points;
    for (std::size_t i = 0; i < objects.silhouette_meshes.size(); ++i) {
        const auto* solid = i < objects.solid_objects.size() ? &objects.solid_objects[i] : nullptr;
        if (solid && solid->node && is_hidden(installed.nodes, parts.hidden, *solid->node))
            continue;
        silhouette_edges(objects.silhouette_meshes[i], silhouette_view_now, points);
    }
    if (points.empty()) return hide();

    const double side = view.model_box.largest_side();
    offset_toward_viewer(points, camera.matrix, camera.kind, side);
    std::vector<model::Polyline> segments(points.size() / 2);
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const auto& a = points[2 * s];
        const auto& b = points[2 * s + 1];
        segments[s].points = {{a.x, a.y, a.z}, {b.x, b.y, b.z}};
    }
    if (instance && scene.contains(*instance)) {
        scene.replace_edges(*instance, segments);
        scene.set_edge_colour(*instance, objects.edge_colour);
        scene.set_visible(*instance, true);
    } else {
        instance = scene.add_edges(segments, objects.edge_colour);
    }
}

}  // namespace quorlin::app
