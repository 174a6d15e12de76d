/*
 * Answers a click with the nearest visible solid, on the CPU. solid_pick_boxes flattens each
 * solid's groups into one record of points, triangles and a box; App::pick_at turns the click into
 * a ray with pick_ray, and pick_solid tests boxes first and triangles after. The result goes into
 * the selection, and the tree is unfolded down to it. Records are found by index, so their order
 * must stay that of the solids.
 */
#include "app/pick.hpp"

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "platform/log.hpp"
#include "scene/vertices.hpp"

namespace quorlin::app {

namespace {

constexpr const char* LOG_TARGET = "quorlin";
constexpr double PARALLEL_LIMIT = 1e-15;
// An absolute limit, so it depends on size: a right triangle with legs L, faced squarely by a ray
// of unit direction, has a determinant of L squared, and legs shorter than 1e-6 give no hit.
constexpr double DETERMINANT_LIMIT = 1e-12;
constexpr double NEAREST_T = 1e-12;

// Slab test; it only filters, the triangles decide.
bool ray_meets_box(const Ray& ray, const PickRecord& record) {
    // The span of t in which the ray is inside the slabs looked at so far. From origin 0 with
    // direction 2, a slab from 4 to 10 gives t from 2 to 5; each axis can only narrow the span.
    double entry = -std::numeric_limits<double>::infinity();
    double exit = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        const double origin = ray.origin[axis];
        const double direction = ray.direction[axis];
        const double low = record.box.min[axis];
        const double high = record.box.max[axis];
        // A ray parallel to the slab crosses neither plane, and dividing by its direction could
        // give infinity or not a number. It is either inside for its whole length or misses the
        // box.
        if (std::abs(direction) < PARALLEL_LIMIT) {
            if (origin < low || origin > high) return false;
            continue;
        }
        const double t1 = (low - origin) / direction;
        const double t2 = (high - origin) / direction;
        // A negative direction meets the high plane first, hence the min and max instead of a
        // fixed order.
        entry = std::max(entry, std::min(t1, t2));
        exit = std::min(exit, std::max(t1, t2));
        if (entry > exit) return false;
    }
    // A negative exit means the box lies wholly behind the origin. An origin inside the box has a
    // negative entry but passes.
    return exit >= 0.0;
}

// Möller–Trumbore. Every test is written as what a hit needs, so a triangle with a coordinate
// that is not a number never hits (it would otherwise win every later comparison).
std::optional<double> ray_triangle_distance(const Ray& ray,
                                            const std::array<glm::dvec3, 3>& triangle) {
    const glm::dvec3 e1 = triangle[1] - triangle[0];
    const glm::dvec3 e2 = triangle[2] - triangle[0];
    const glm::dvec3 h = glm::cross(ray.direction, e2);
    const double det = glm::dot(e1, h);
    // The absolute value lets a triangle be hit from either side, whichever way it is wound.
    if (!(std::abs(det) >= DETERMINANT_LIMIT)) return std::nullopt;
    const double f = 1.0 / det;
    const glm::dvec3 s = ray.origin - triangle[0];
    const double u = f * glm::dot(s, h);
    if (!(u >= 0.0 && u <= 1.0)) return std::nullopt;
    const glm::dvec3 q = glm::cross(s, e1);
    const double v = f * glm::dot(ray.direction, q);
    if (!(v >= 0.0 && u + v <= 1.0)) return std::nullopt;
    // Measured in lengths of `direction`, which is not normalised; distances can be compared only
    // between hits of the same ray.
    const double t = f * glm::dot(e2, q);
    if (!(t > NEAREST_T)) return std::nullopt;
    return t;
}

std::string node_label(const std::vector<model::TreeNode>& nodes, std::uint64_t node) {
    return node < nodes.size() ? nodes[node].name : "?";
}

// Unfolds the tree above `node`; the step bound stops a parent cycle in a damaged tree.
void reveal_ancestors(const std::vector<model::TreeNode>& nodes, std::uint64_t node,
                      NodeSet& collapsed) {
    for (std::size_t steps = 0; steps < nodes.size(); ++steps) {
        if (node >= nodes.size() || !nodes[node].parent) return;
        node = *nodes[node].parent;
        // Only ancestors are unfolded; whether `node` itself is collapsed stays as it was.
        collapsed.erase(node);
    }
}

}  // namespace

void solid_bounds(PickRecord& record, const model::Mesh& mesh) {
    const auto& positions = mesh.positions;
    // Corner indices of this mesh are shifted by the points already held. After a group with 8
    // positions, corner 2 of the next group becomes point 10.
    const auto first = static_cast<std::uint32_t>(record.points.size());
    record.points.reserve(record.points.size() + positions.size());
    for (const auto& p : positions) record.points.push_back(scene::to_glm(p));
    model::for_each_triangle(mesh, [&](const model::MeshCorner& a, const model::MeshCorner& b,
                                       const model::MeshCorner& c) {
        const std::array<const model::MeshCorner*, 3> corners{&a, &b, &c};
        for (const model::MeshCorner* corner : corners) {
            // Leaves the lambda for this triangle alone. All three corners are checked before
            // anything is written, so a refused triangle neither grows the box nor leaves half an
            // entry.
            if (corner->position >= positions.size()) return;
        }
        glm::dvec3 normal(0.0);
        for (const model::MeshCorner* corner : corners) {
            record.box.grow(positions[corner->position]);
            if (corner->normal && *corner->normal < mesh.normals.size())
                normal += scene::to_glm(mesh.normals[*corner->normal]);
        }
        record.triangles.push_back({first + a.position, first + b.position, first + c.position});
        // Pushed together with the triangle, so both lists share one index; build_mesh relies on
        // that.
        record.reference_normals.push_back(normal);
    });
}

std::vector<PickRecord> solid_pick_boxes(const std::vector<model::Solid>& solids,
                                         const std::vector<model::ColourGroup>& groups) {
    std::vector<PickRecord> records;
    records.reserve(solids.size());
    for (const auto& solid : solids) {
        PickRecord record;
        record.node = solid.node;
        for (auto group : solid.groups)
            if (group < groups.size()) solid_bounds(record, groups[group].mesh);
        // A solid without usable triangles still gets its record, otherwise the later indices
        // would no longer match the solids.
        records.push_back(std::move(record));
    }
    return records;
}

Ray pick_ray(const glm::dmat4& camera, scene::ProjectionKind kind, double value, double aspect,
             double x, double y) {
    // The columns of the camera-to-world matrix are right, up, back and the eye. The third points
    // away from the scene, so the view runs along its negative.
    const glm::dvec3 right(camera[0]);
    const glm::dvec3 up(camera[1]);
    const glm::dvec3 back(camera[2]);
    const glm::dvec3 eye(camera[3]);
    if (kind == scene::ProjectionKind::Perspective) {
        // `value` is the full vertical angle in radians. At 90 degrees s is 1, and the point (1,
        // 0) with aspect 2 gives the direction 2 * right - back.
        const double s = std::tan(value / 2.0);
        return {eye, right * (x * aspect * s) + up * (y * s) - back};
    }
    // Here `value` is the full height seen: with 10, the point (0, 1) starts 5 above the eye. The
    // rays are parallel and differ only in their origin.
    const double s = value / 2.0;
    return {eye + right * (x * aspect * s) + up * (y * s), -back};
}

std::optional<std::size_t> pick_solid(const Ray& ray, const std::vector<PickRecord>& records,
                                      const std::function<bool(std::size_t)>& visible) {
    std::optional<std::size_t> best;
    double best_t = 0.0;
    for (std::size_t index = 0; index < records.size(); ++index) {
        const auto& record = records[index];
        // Records without triangles are passed over before `visible` is asked.
        if (record.triangles.empty() || !visible(index)) continue;
        if (!ray_meets_box(ray, record)) continue;
        for (std::size_t triangle = 0; triangle < record.triangles.size(); ++triangle) {
            const auto t = ray_triangle_distance(ray, record.triangle(triangle));
            // The strict comparison gives a tie to the record that comes first. best_t means
            // nothing until `best` is set.
            if (t && (!best || *t < best_t)) {
                best = index;
                best_t = *t;
            }
        }
    }
    return best;
}

void App::pick_at(const glm::dvec2& point) {
    const auto& area = view.viewport;
    const double width = area.width;
    const double height = area.height;
    const double cx = point.x - area.x;
    const double cy = point.y - area.y;
    // Stops before the divisions by width and height below. A click outside the viewport returns
    // as well, and keeps the selection, unlike a click that hits nothing.
    if (area.width == 0 || area.height == 0) return;
    if (!(cx >= 0.0 && cx < width && cy >= 0.0 && cy < height)) return;

    const auto& camera = gpu.scene->camera();
    const bool orthographic = camera.kind == scene::ProjectionKind::Orthographic;
    // Pixels become device coordinates from -1 to 1 with y turned upward. In an 800 by 600 area,
    // the pixel (600, 150) becomes (0.5, 0.5).
    const Ray ray = pick_ray(camera.matrix, camera.kind, orthographic ? view.view_size : view.fov,
                             width / height, 2.0 * cx / width - 1.0, 1.0 - 2.0 * cy / height);
    const auto& records = *objects.pick_records;
    const auto& nodes = installed.nodes;
    const auto hit = pick_solid(ray, records, [&](std::size_t index) {
        const auto& node = records[index].node;
        // A solid without a node cannot be hidden. It still takes part in the hit test, so
        // clicking it clears the selection instead of reaching the solid behind it.
        return !node || !is_hidden(nodes, parts.hidden, *node);
    });
    const auto node = hit ? records[*hit].node : std::nullopt;
    if (!node) {
        parts.scroll_to.reset();
        parts.selection.reset();
        return;
    }
    log::debug(LOG_TARGET, "picked {}", node_label(nodes, *node));
    reveal_ancestors(nodes, *node, parts.collapsed);
    parts.scroll_to = node;
    parts.selection = node;
}

}  // namespace quorlin::app
