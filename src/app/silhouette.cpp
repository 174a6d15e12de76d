/*
 * Draws the outline of each visible solid as line segments that follow the camera. The triangles
 * of a pick record are welded into a mesh of faces and shared edges, built once per model on a
 * detached thread. For each new view silhouette_edges classes the faces as turned to the viewer or
 * away and collects the edges between the two kinds. App::update_silhouettes runs the sequence:
 * poll, request, compare the key, collect, offset, upload. SilhouetteMeshes holds the records, the
 * pending result and a cancel flag shared with the thread.
 */
#include "app/silhouette.hpp"

#include <pthread.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

#include <glm/geometric.hpp>

#include "app/app.hpp"
#include "app/environment.hpp"
#include "model/numeric.hpp"
#include "platform/log.hpp"
#include "scene/vertices.hpp"

namespace quorlin::app {

namespace {

constexpr const char* LOG_TARGET = "quorlin";
constexpr double SMALLEST_DIAGONAL = 1e-12;
// Welding works on a grid relative to the model's size: a diagonal of 200 gives steps of 0.0002.
constexpr double WELD_STEPS_PER_DIAGONAL = 1e6;
// Compared with the squared length of the cross product, which is twice the triangle's area,
// squared.
constexpr double SMALLEST_AREA_SQUARED = 1e-30;
constexpr double SMALLEST_NORMAL_SQUARED = 1e-20;
// Slightly below zero, so that faces seen edge-on do not flip between the two classes through
// rounding.
constexpr double FACING_THRESHOLD = -1e-6;
constexpr double SMALLEST_DISTANCE_SQUARED = 1e-30;
constexpr double OFFSET_SHARE = 1e-4;
constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

using Corners = std::array<std::uint32_t, 3>;

std::int64_t weld_coordinate(double value, double scale) {
    // A plain cast of a value outside the integer's range is undefined. Points no triangle uses
    // can get here without the finite check in box_diagonal, so the conversion has to cope with
    // such values.
    return saturating_cast<std::int64_t>(std::round(value * scale));
}

bool is_finite(const glm::dvec3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Of the points the triangles use; NaN when one is not finite, so the caller refuses the mesh.
double box_diagonal(std::span<const glm::dvec3> points, std::span<const Corners> triangles) {
    model::Box box;
    for (const auto& triangle : triangles) {
        for (auto corner : triangle) {
            const auto& p = points[corner];
            if (!is_finite(p)) return std::numeric_limits<double>::quiet_NaN();
            box.grow(scene::to_vec3(p));
        }
    }
    return box.diagonal();
}

glm::dvec3 face_normal(const glm::dvec3& winding, std::span<const glm::dvec3> references,
                       std::size_t index) {
    if (index < references.size()) {
        const auto& r = references[index];
        if (glm::dot(r, r) > SMALLEST_NORMAL_SQUARED) {
            const auto unit = r / glm::length(r);
            // The reference gives the axis and the winding gives the side. With winding (0, 0, 2)
            // and reference (0, 0, -3) the dot product is -6, so the result is (0, 0, 1). The
            // `flipped` logic needs normals that agree with the winding.
            return glm::dot(winding, r) < 0.0 ? -unit : unit;
        }
    }
    // Reached when the reference is absent or nearly zero. The division needs a winding of
    // non-zero length, which build_mesh checks first.
    return winding / glm::length(winding);
}

// One side of a face, keyed by its two vertices in increasing order; `tag` is its place among
// all sides (three per face, in face order) times two, plus one when it runs from the lower
// vertex to the higher.
struct FaceSide {
    std::uint64_t key = 0;
    std::uint64_t tag = 0;
};

template <class T, class Less>
void sort_large(std::vector<T>& items, Less less) {
    constexpr std::size_t PARALLEL_FROM = 1 << 16;
    if (items.size() >= PARALLEL_FROM) {
        tbb::parallel_sort(items.begin(), items.end(), less);
    } else {
        std::sort(items.begin(), items.end(), less);
    }
}

// Each distinct side becomes one edge, in the order the sides first come: the first face along
// it gives its direction; when more faces share it, the last one is its second face, flipped
// when it runs the same way as the first. The same as looking each side up in a table in face
// order, without the table.
std::vector<MeshEdge> edges_of(std::vector<FaceSide> sides) {
    // Afterwards the sides of one edge stand next to each other, in face order, so the first and
    // last of a run are the first and last face along it.
    sort_large(sides, [](const FaceSide& a, const FaceSide& b) {
        return a.key != b.key ? a.key < b.key : a.tag < b.tag;
    });
    std::vector<std::pair<std::uint64_t, MeshEdge>> edges;  // first side's place, edge
    for (std::size_t begin = 0; begin < sides.size();) {
        std::size_t end = begin + 1;
        while (end < sides.size() && sides[end].key == sides[begin].key) ++end;
        const FaceSide& first = sides[begin];
        const FaceSide& last = sides[end - 1];
        const auto low = std::uint32_t(first.key >> 32);
        const auto high = std::uint32_t(first.key);
        const bool upward = (first.tag & 1u) != 0;
        MeshEdge edge;
        edge.from = upward ? low : high;
        edge.to = upward ? high : low;
        // Undoes the packing of face_side: tag 15 is place 7 running upward, and 7 / 3 is face 2.
        edge.first_face = std::uint32_t((first.tag >> 1) / 3);
        if (end - begin > 1) {
            edge.second_face = std::uint32_t((last.tag >> 1) / 3);
            // Two neighbours with the same winding run along their common edge in opposite
            // directions, so equal direction bits mean that one of them is turned over.
            edge.flipped = (last.tag & 1u) == (first.tag & 1u);
        }
        // A side's place is unique, so sorting by it gives one definite order, independent of how
        // the parallel sort splits its work.
        edges.emplace_back(first.tag >> 1, edge);
        begin = end;
    }
    sides = {};  // the sides' memory goes before the edges are copied out
    sort_large(edges, [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<MeshEdge> out;
    out.reserve(edges.size());
    for (const auto& [place, edge] : edges) out.push_back(edge);
    return out;
}

FaceSide face_side(std::uint32_t from, std::uint32_t to, std::uint64_t place) {
    const bool upward = from < to;
    const std::uint64_t low = upward ? from : to;
    const std::uint64_t high = upward ? to : from;
    // For the side from 9 to 4 at place 7, low is 4 and high is 9, so the key holds 4 in its upper
    // half and 9 in its lower, and the tag is 14. The reverse side from 4 to 9 has the same key
    // but an odd tag.
    return {low << 32 | high, place << 1 | (upward ? 1u : 0u)};
}

SilhouetteMesh build_mesh(std::span<const glm::dvec3> points, std::span<const Corners> triangles,
                          std::span<const glm::dvec3> reference_normals) {
    SilhouetteMesh mesh;
    if (triangles.empty()) return mesh;
    const double diagonal = box_diagonal(points, triangles);
    // A mesh that is not finite or has almost no extent comes back empty, which draws nothing; the
    // scale below would otherwise be infinite or not a number.
    if (!std::isfinite(diagonal) || diagonal < SMALLEST_DIAGONAL) return mesh;
    const double scale = WELD_STEPS_PER_DIAGONAL / diagonal;

    auto classes = weld_classes(points, scale);
    // There are at most as many classes as points, so this size covers every class number. A class
    // becomes a vertex when a triangle first uses it, and that point supplies the coordinates for
    // all the others.
    std::vector<std::uint32_t> vertex_of_class(points.size(), NONE);
    const auto weld = [&](std::uint32_t point) {
        std::uint32_t& vertex = vertex_of_class[classes[point]];
        if (vertex == NONE) {
            vertex = std::uint32_t(mesh.vertices.size());
            mesh.vertices.push_back(points[point]);
        }
        return vertex;
    };

    std::vector<FaceSide> sides;
    sides.reserve(triangles.size() * 3);
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const auto a = weld(triangles[i][0]);
        const auto b = weld(triangles[i][1]);
        const auto c = weld(triangles[i][2]);
        // Welding can pull two corners of a thin triangle together; such a triangle has no area
        // and would give a side from a vertex to itself.
        if (a == b || b == c || c == a) continue;
        // A reference into mesh.vertices, which weld may reallocate; it holds only because all
        // three corners are welded before it is taken.
        const auto& pa = mesh.vertices[a];
        const auto winding = glm::cross(mesh.vertices[b] - pa, mesh.vertices[c] - pa);
        const double area_squared = glm::dot(winding, winding);
        if (!std::isfinite(area_squared) || area_squared < SMALLEST_AREA_SQUARED) continue;

        // Faces count only the triangles kept, while the reference normals go by the original
        // index. If triangle 0 is dropped, triangle 1 becomes face 0 but still reads reference 1.
        const auto face = std::uint32_t(mesh.face_normals.size());
        mesh.face_normals.push_back(face_normal(winding, reference_normals, i));
        // Any point of the face will do for telling on which side of its plane the eye lies, so
        // one corner is enough.
        mesh.face_points.push_back(pa);
        const std::uint64_t place = 3 * std::uint64_t{face};
        sides.push_back(face_side(a, b, place));
        sides.push_back(face_side(b, c, place + 1));
        sides.push_back(face_side(c, a, place + 2));
    }
    // Frees the welding tables before edges_of allocates its own, which lowers the peak for large
    // models.
    classes = {};
    vertex_of_class = {};
    mesh.mesh_edges = edges_of(std::move(sides));
    mesh.facing.assign(mesh.face_normals.size(), 0.0);
    return mesh;
}

}  // namespace

// Two points are welded exactly when all three coordinates round to the same step. At 5000 steps
// per unit, 1.00001 and 1.00002 both become 5000.
WeldKey weld_key(const glm::dvec3& point, double scale) {
    return {weld_coordinate(point.x, scale), weld_coordinate(point.y, scale),
            weld_coordinate(point.z, scale)};
}

std::vector<std::uint32_t> weld_classes(std::span<const glm::dvec3> points, double scale) {
    std::vector<std::pair<WeldKey, std::uint32_t>> keyed(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        keyed[i] = {weld_key(points[i], scale), std::uint32_t(i)};
    // Points with equal keys may come in any order, since they all receive the same class.
    sort_large(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint32_t> classes(points.size());
    std::uint32_t current = 0;
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        // Classes are numbered in key order from 0 without gaps: sorted keys A, A, B give 0, 0, 1,
        // written back to each point's own place.
        if (i > 0 && keyed[i].first != keyed[i - 1].first) ++current;
        classes[keyed[i].second] = current;
    }
    return classes;
}

SilhouetteMesh build_silhouette_mesh(std::span<const SilhouetteTriangle> triangles,
                                     std::span<const glm::dvec3> reference_normals) {
    std::vector<glm::dvec3> points;
    std::vector<Corners> corners;
    points.reserve(triangles.size() * 3);
    corners.reserve(triangles.size());
    for (const auto& triangle : triangles) {
        // Every triangle brings three points of its own here; build_mesh finds the shared ones
        // again by welding.
        const auto first = std::uint32_t(points.size());
        points.insert(points.end(), triangle.begin(), triangle.end());
        corners.push_back({first, first + 1, first + 2});
    }
    return build_mesh(points, corners, reference_normals);
}

SilhouetteMesh build_silhouette_mesh(const PickRecord& solid) {
    return build_mesh(solid.points, solid.triangles, solid.reference_normals);
}

SilhouetteMesh solid_silhouette_mesh(std::span<const std::uint64_t> groups,
                                     const std::vector<model::ColourGroup>& model_groups) {
    PickRecord solid;
    for (auto group : groups) {
        if (group >= model_groups.size()) continue;
        solid_bounds(solid, model_groups[group].mesh);
    }
    return build_silhouette_mesh(solid);
}

std::vector<SilhouetteMesh> build_silhouette_meshes(const std::vector<PickRecord>& solids,
                                                    const std::atomic<bool>& cancelled) {
    std::vector<SilhouetteMesh> meshes(solids.size());
    // Each task writes only its own slot, so no lock is needed. Cancelling skips solids not yet
    // begun, whose slots stay empty, and the result keeps one entry per solid. Relaxed order is
    // enough because the flag guards no other data.
    tbb::parallel_for(std::size_t{0}, solids.size(), [&](std::size_t i) {
        if (!cancelled.load(std::memory_order_relaxed))
            meshes[i] = build_silhouette_mesh(solids[i]);
    });
    return meshes;
}

SilhouetteMeshes::~SilhouetteMeshes() {
    abandon();
}

void SilhouetteMeshes::abandon() {
    // The thread is detached and cannot be joined, so it is only told to stop. Each request makes
    // its own flag, and a later build cannot revive an earlier one.
    if (cancelled_) cancelled_->store(true);
    cancelled_.reset();
    // A future that comes from a promise does not block when it is dropped, so this returns at
    // once even in the middle of a build.
    pending_ = {};
    meshes_.reset();
}

void SilhouetteMeshes::reset(std::shared_ptr<const std::vector<PickRecord>> solids) {
    // The running build holds its own reference to the old records, so replacing the pointer does
    // not pull them away from it.
    abandon();
    solids_ = std::move(solids);
}

void SilhouetteMeshes::request() {
    // Can be called on every frame: it does nothing once the meshes are there, while a build runs,
    // or when there are no records.
    if (meshes_ || pending_.valid() || !solids_) return;
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::promise<std::vector<SilhouetteMesh>> sender;
    pending_ = sender.get_future();
    // Captures shared pointers and not `this`, so the thread may outlive the object. The promise
    // can only be moved, and setting it changes the closure, hence `mutable`.
    auto build = [sender = std::move(sender), solids = solids_, cancelled = cancelled_]() mutable {
        ::pthread_setname_np(::pthread_self(), "silhouettes");
        const auto start = std::chrono::steady_clock::now();
        try {
            auto meshes = build_silhouette_meshes(*solids, *cancelled);
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            if (!cancelled->load())
                log::debug(LOG_TARGET, "silhouette meshes of {} solids built in {:.0f} ms",
                           meshes.size(), took.count());
            sender.set_value(std::move(meshes));
        } catch (...) {
            sender.set_exception(std::current_exception());
        }
    };
    try {
        std::thread(std::move(build)).detach();
    } catch (const std::system_error& error) {
        // No thread to spare: build them here, once.
        log::warn(LOG_TARGET, "silhouettes are built on the main thread: {}",
                  error.code().message());
        // The promise was moved towards a thread that never ran, so its future can bring no value.
        // It is dropped, or poll and wait would take a failure in place of the meshes built here.
        pending_ = {};
        meshes_ = build_silhouette_meshes(*solids_, *cancelled_);
    }
}

void SilhouetteMeshes::take_in() {
    try {
        // Blocks until the value is there and rethrows what the build threw. It needs a valid
        // future, which both callers check.
        meshes_ = pending_.get();
    } catch (const std::exception& error) {
        log::warn(LOG_TARGET, "no silhouettes: {}", error.what());
        // One empty mesh per solid counts as a finished result, so request does not start the
        // failed build again on every frame.
        meshes_.emplace(solid_count());
    }
    pending_ = {};
}

bool SilhouetteMeshes::poll() {
    if (!pending_.valid()) return false;
    // True means a build is still running. False covers both nothing pending and a result taken in
    // by this very call.
    if (pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return true;
    take_in();
    return false;
}

void SilhouetteMeshes::wait() {
    if (pending_.valid()) take_in();
}

SilhouetteView silhouette_view(const glm::dmat4& camera, scene::ProjectionKind kind) {
    if (kind == scene::ProjectionKind::Orthographic)
        return OrthographicView{-glm::dvec3(camera[2])};
    return PerspectiveView{glm::dvec3(camera[3])};
}

void silhouette_edges(SilhouetteMesh& mesh, const SilhouetteView& view,
                      std::vector<glm::dvec3>& segments) {
    // The facing values are scratch space kept in the mesh to avoid an allocation per view, which
    // is why the mesh is not const.
    mesh.facing.resize(mesh.face_normals.size());
    if (const auto* ortho = std::get_if<OrthographicView>(&view)) {
        const double length = glm::length(ortho->direction);
        // A zero direction makes every facing value 0, and then only edges with a single face are
        // drawn.
        const glm::dvec3 direction = length > 0.0 ? ortho->direction / length : glm::dvec3(0.0);
        for (std::size_t f = 0; f < mesh.face_normals.size(); ++f)
            mesh.facing[f] = glm::dot(mesh.face_normals[f], direction);
    } else {
        const auto& eye = std::get<PerspectiveView>(view).eye;
        for (std::size_t f = 0; f < mesh.face_normals.size(); ++f) {
            const auto to_face = mesh.face_points[f] - eye;
            const double distance_squared = glm::dot(to_face, to_face);
            // Dividing by the distance gives a cosine, so the one threshold suits near and far
            // faces alike. Negative means the face is turned to the viewer. An eye on the face's
            // point has no direction and counts as 0.
            mesh.facing[f] =
                distance_squared < SMALLEST_DISTANCE_SQUARED
                    ? 0.0
                    : glm::dot(mesh.face_normals[f], to_face) / std::sqrt(distance_squared);
        }
    }
    for (const auto& edge : mesh.mesh_edges) {
        // An edge with a single face borders an open surface and is drawn from every view.
        bool outline = edge.second_face == NO_FACE;
        if (!outline) {
            const double s0 = mesh.facing[edge.first_face];
            // Brings the second face to the first one's orientation. Values of -0.6 and 0.6 on a
            // flipped edge become -0.6 and -0.6, so no line is drawn; without the sign change a
            // smooth surface would show a false outline.
            const double s1 =
                edge.flipped ? -mesh.facing[edge.second_face] : mesh.facing[edge.second_face];
            outline = (s0 < FACING_THRESHOLD) != (s1 < FACING_THRESHOLD);
        }
        if (!outline) continue;
        // Two points per segment, appended without clearing, so that one list can gather several
        // solids.
        segments.push_back(mesh.vertices[edge.from]);
        segments.push_back(mesh.vertices[edge.to]);
    }
}

void offset_toward_viewer(std::vector<glm::dvec3>& points, const glm::dmat4& camera,
                          scene::ProjectionKind kind, double largest_model_side) {
    // Lifts the lines off the surface they lie on, so that the two do not compete for the same
    // depth. A largest side of 50 gives 0.005; models smaller than 1 are treated as 1 and get
    // 0.0001.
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

bool silhouettes_enabled(std::uint64_t render_mode, std::size_t solid_count, bool switched_off) {
    return render_mode >= 2 && solid_count > 0 && !switched_off;
}

bool silhouette_key_changed(std::optional<SilhouetteKey>& stored, const SilhouetteKey& current) {
    if (stored && *stored == current) return false;
    // The new key is stored at once, so a change is reported a single time and the caller must act
    // on it then.
    stored = current;
    return true;
}

void App::update_silhouettes() {
    scene::Scene& scene = *gpu.scene;
    const auto& camera = scene.camera();
    auto& silhouettes = objects.silhouettes;
    auto& instance = objects.silhouette_instance;
    silhouettes.poll();
    const bool enabled =
        silhouettes_enabled(static_cast<std::uint64_t>(render_mode), silhouettes.solid_count(),
                            environment.silhouettes_switched_off);
    if (enabled) {
        silhouettes.request();
        // Still building: the loop keeps frames coming until the meshes are in.
        if (!silhouettes.meshes()) return;
    }
    // The key holds all that can change the outline of one model: the camera matrix and kind, the
    // switch and the hidden set. Zoom is not needed, since silhouette_view reads only the matrix.
    if (!silhouette_key_changed(objects.silhouette_key,
                                {camera.matrix, camera.kind, enabled, parts.hidden_changes}))
        return;
    const auto hide = [&] {
        if (instance) scene.set_visible(*instance, false);
    };
    if (!enabled) return hide();

    const auto view_now = silhouette_view(camera.matrix, camera.kind);
    auto& meshes = *silhouettes.meshes();
    auto& points = objects.silhouette_points;
    // The buffer belongs to the app and keeps its capacity, so moving the camera does not allocate
    // afresh each time.
    points.clear();
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        // Meshes and solids are matched by index, both following the order of the prepared solids.
        const auto* solid = i < objects.solid_objects.size() ? &objects.solid_objects[i] : nullptr;
        if (solid && solid->node && is_hidden(installed.nodes, parts.hidden, *solid->node))
            continue;
        silhouette_edges(meshes[i], view_now, points);
    }
    // The instance still holds the segments of an earlier view, so it has to be hidden when there
    // is nothing new to put in it.
    if (points.empty()) return hide();

    offset_toward_viewer(points, camera.matrix, camera.kind, view.model_box.largest_side());
    auto& ends = objects.silhouette_ends;
    ends.resize(points.size());
    // Narrowed to float only here, after the classification and the small offset have been worked
    // out in double.
    for (std::size_t i = 0; i < points.size(); ++i)
        ends[i] = {float(points[i].x), float(points[i].y), float(points[i].z)};
    // An existing instance is refilled and shown again, as an earlier update may have hidden it; a
    // new one is added only when the scene holds none.
    if (instance && scene.contains(*instance)) {
        scene.set_segments(*instance, ends);
        scene.set_edge_colour(*instance, objects.edge_colour);
        scene.set_visible(*instance, true);
    } else {
        instance = scene.add_segments(ends, objects.edge_colour);
    }
}

}  // namespace quorlin::app
