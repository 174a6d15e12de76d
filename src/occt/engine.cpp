/*
 * Builds one model from the solids of a reader. mesh_shapes takes its tolerance from the size of
 * the whole geometry, meshes the faces of all solids in one call and checks the triangle count
 * against memory before any triangle is copied out. for_each_solid_part then works out each
 * solid's colour groups, feature edges and watertight verdict in parallel, and hands them over in
 * solid order, so that one thread at a time appends to the model. The exact volume may be computed
 * beside this, and is joined before its result is read or the solids are moved away.
 */
#include "occt/engine.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include "model/finish.hpp"
#include "model/geometry.hpp"
#include "model/numeric.hpp"
#include "occt/joined_task.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/memory.hpp"

namespace quorlin::occt {

namespace {

constexpr std::string_view LOG = "quorlin::occt";
// The meshing tolerance is a fraction of the diagonal, so a model of almost no size would be
// meshed with a tolerance near zero; mesh_shapes refuses it instead.
constexpr double MIN_MODEL_DIAGONAL = 1e-10;
constexpr double MIN_WELD_SIDE = 1e-12;
// Grid cells along the mesh's largest side in the watertight test.
constexpr double WELD_STEPS = 1e6;
constexpr std::size_t MAX_NORMAL_SAMPLES = 256;
// Marks a vertex that the current colour group has not stored yet; no real index may reach this
// value.
constexpr std::uint32_t NO_VERTEX = std::numeric_limits<std::uint32_t>::max();

using model::Vec3;
using namespace model::vector_ops;
using NormalSamples = std::unordered_map<ShapeId, std::vector<NormalSample>>;

// The union of the solids' boxes, each found on the job pool; solids without geometry are left
// out.
double model_diagonal(const std::vector<OcctSolid>& solids) {
    // One slot per solid, so the parallel bodies write without a lock; the boxes are merged
    // afterwards on the calling thread.
    std::vector<model::Box> boxes(solids.size());
    tbb::parallel_for(std::size_t{0}, solids.size(), [&](std::size_t i) {
        if (const auto bounds = bounding_box(solids[i])) boxes[i] = *bounds;
    });
    model::Box box;
    for (const model::Box& bounds : boxes) box.grow(bounds);
    return box.diagonal();
}

// A face without a colour of its own gets the key of the default colour, so it lands in the same
// group as a face painted in exactly that colour.
std::uint32_t triangle_colour_key(const OcctMesh& mesh, ShapeId face) {
    const auto found = mesh.colours.find(face);
    if (found == mesh.colours.end()) return model::colour_key(model::DEFAULT_COLOUR);
    const OcctColour& c = found->second;
    return model::colour_key({double(c[0]), double(c[1]), double(c[2])});
}

// Splits one solid's triangles by colour; a vertex is stored once per group that uses it.
std::vector<model::ColourGroup> colour_groups(const OcctMesh& mesh) {
    const std::size_t triangles = mesh.indices.size() / 3;
    // Ordered by key, so the groups come out in ascending key order whatever the order of the
    // faces.
    std::map<std::uint32_t, std::vector<std::uint32_t>> triangles_by_key;
    std::vector<std::uint32_t>* members = nullptr;  // a face's triangles are consecutive
    for (std::size_t t = 0; t < triangles; ++t) {
        // The colour is looked up only where the face changes. The pointer stays good while other
        // keys are added, because a std::map does not move its elements.
        if (t == 0 || mesh.face_ids[t] != mesh.face_ids[t - 1])
            members = &triangles_by_key[triangle_colour_key(mesh, mesh.face_ids[t])];
        members->push_back(static_cast<std::uint32_t>(t));
    }

    // Maps a vertex of the solid to its index in the current group. One array serves all groups,
    // so every entry must be back at NO_VERTEX when a group begins.
    std::vector<std::uint32_t> group_vertex(mesh.positions.size(), NO_VERTEX);
    std::vector<model::ColourGroup> groups;
    for (const auto& [group_key, members] : triangles_by_key) {
        model::ColourGroup group;
        group.colour = model::colour_of_key(group_key);
        model::Mesh& out = group.mesh;
        out.triangles.reserve(members.size());
        for (const std::uint32_t t : members) {
            model::Triangle triangle;
            for (int corner = 0; corner < 3; ++corner) {
                const std::uint32_t vertex = mesh.indices[3 * t + corner];
                // The first use in this group copies the vertex. Triangles 0 1 2 and 2 1 3 of one
                // colour store four vertices; in two colours each group stores three, six in all.
                if (group_vertex[vertex] == NO_VERTEX) {
                    group_vertex[vertex] = static_cast<std::uint32_t>(out.positions.size());
                    out.positions.push_back(mesh.positions[vertex]);
                    out.normals.push_back(mesh.normals[vertex]);
                }
                const std::uint32_t index = group_vertex[vertex];
                // Positions and normals are pushed together above, so one index serves for both.
                triangle[corner] = model::MeshCorner{std::nullopt, index, index};
            }
            out.triangles.push_back(triangle);
        }
        // Only the entries this group touched are reset. Refilling the whole array would cost the
        // solid's full vertex count once per colour.
        for (const std::uint32_t t : members) {
            for (int corner = 0; corner < 3; ++corner)
                group_vertex[mesh.indices[3 * t + corner]] = NO_VERTEX;
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

// At most 256 evenly spread vertices per face, for the dihedral test of its edges.
NormalSamples normal_samples(const OcctMesh& mesh) {
    std::unordered_map<ShapeId, std::vector<std::uint32_t>> vertices_of;
    std::vector<std::uint32_t>* list = nullptr;  // a face's triangles are consecutive
    for (std::size_t t = 0; t < mesh.face_ids.size(); ++t) {
        // References to the elements of an unordered_map survive a rehash, so the pointer holds
        // while further faces are added.
        if (t == 0 || mesh.face_ids[t] != mesh.face_ids[t - 1])
            list = &vertices_of[mesh.face_ids[t]];
        list->insert(list->end(), mesh.indices.begin() + 3 * t, mesh.indices.begin() + 3 * t + 3);
    }
    NormalSamples samples;
    for (auto& [face, list] : vertices_of) {
        // Neighbouring triangles share vertices; without duplicates the step below counts each
        // vertex once.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        // Rounded up, so that the limit holds: 1000 vertices give step 4 and 250 samples, 257 give
        // step 2 and 129 samples, and up to 256 are all kept.
        const std::size_t step =
            std::max<std::size_t>(1, (list.size() + MAX_NORMAL_SAMPLES - 1) / MAX_NORMAL_SAMPLES);
        auto& kept = samples[face];
        for (std::size_t i = 0; i < list.size(); i += step)
            kept.push_back({mesh.positions[list[i]], mesh.normals[list[i]]});
    }
    return samples;
}

// The edges of one solid: those to draw, and the number left out as smooth. An edge without a
// usable polyline is in neither.
struct EdgeResult {
    std::vector<model::Polyline> retained;
    std::uint64_t smooth = 0;
};

// Compares the two faces' normals near the middle of their common edge; `threshold` is in radians.
// The polyline must not be empty. When either face has no usable normal the answer is false, which
// keeps the edge.
bool is_smooth_join(const std::vector<Vec3>& polyline, ShapeId face_a, ShapeId face_b,
                    const NormalSamples& samples, double threshold) {
    // A point of the polyline, not an interpolated one: index 2 of five points, but the end point
    // of two.
    const Vec3& middle = polyline[polyline.size() / 2];
    const auto samples_of = [&](ShapeId face) -> const std::vector<NormalSample>* {
        const auto found = samples.find(face);
        return found == samples.end() ? nullptr : &found->second;
    };
    const auto a = nearest_vertex_normal(samples_of(face_a), middle);
    const auto b = nearest_vertex_normal(samples_of(face_b), middle);
    if (!a || !b) return false;
    // Rounding can take the dot product of two unit vectors just past 1, where acos gives NaN; the
    // comparison would then be false and keep an edge between parallel normals.
    return std::acos(std::clamp(model::dot(*a, *b), -1.0, 1.0)) < threshold;
}

// Splits a solid's edges into those to draw and those inside a smooth surface. The samples must
// come from this solid's own mesh, as they are looked up by its face ids.
EdgeResult feature_edges(OcctSolid& solid, const NormalSamples& samples, const MeshParams& params,
                         double threshold) {
    std::vector<OcctFace>& faces = solid_faces(solid);
    // Holds one entry per listing: an edge that face_edges lists twice for one face counts as two,
    // and that face is then compared with itself.
    std::unordered_map<ShapeId, std::vector<std::uint32_t>> faces_of_edge;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        for (const Shape& edge : face_edges(faces[i]))
            faces_of_edge[shape_id(edge)].push_back(static_cast<std::uint32_t>(i));
    }
    const std::vector<Shape>& edges = solid_edges(solid);
    std::vector<std::vector<Vec3>> polylines(edges.size());
    // Tracing runs in parallel into one slot per edge; the loop below is serial, so the retained
    // edges keep the solid's edge order. A failed trace leaves its slot empty and is passed over
    // there.
    tbb::parallel_for(std::size_t{0}, edges.size(), [&](std::size_t i) {
        if (auto traced = edge_polyline(edges[i], params)) polylines[i] = std::move(traced).value();
    });
    EdgeResult result;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const Shape& edge = edges[i];
        std::vector<Vec3>& polyline = polylines[i];
        if (polyline.size() < 2) continue;
        const auto found = faces_of_edge.find(shape_id(edge));
        // Only an edge between exactly two face entries can be smooth. A border edge with one, or
        // an edge where three or more meet, is retained without looking at normals.
        if (found != faces_of_edge.end() && found->second.size() == 2 &&
            is_smooth_join(polyline, shape_id(faces[found->second[0]]),
                           shape_id(faces[found->second[1]]), samples, threshold)) {
            ++result.smooth;
            continue;
        }
        result.retained.push_back(model::Polyline{std::move(polyline)});
    }
    return result;
}

// The watertight test's verdict, with its counts for the trace of an open shell.
struct Watertight {
    bool closed = false;
    bool counted = false;  // false when the size test alone found the shell open
    std::size_t directed = 0;
    std::size_t positions = 0;
    std::size_t welded = 0;
    std::uint64_t open = 0;
};

// Welds positions on a grid of a millionth of the mesh's size, then looks for directed edges
// without their reverse: a closed surface has none. Sorting, not hashing: this runs once per
// solid on meshes of millions of triangles.
Watertight watertight(const OcctMesh& mesh) {
    const double side = model::box_of(mesh.positions).largest_side();
    // Written as a negated comparison so that NaN fails it too. The empty verdict returned here
    // has `counted` false, which tells trace_open_shell that there are no numbers to show.
    if (!(side >= MIN_WELD_SIDE) || !std::isfinite(side)) return {};

    // Cells per unit of length. For a side of 200 the scale is 5000 and a cell measures 0.0002:
    // coordinates 0.99996 and 1.00004 both round to 5000 and weld, while 1.00012 rounds to 5001
    // and stays apart.
    const double scale = WELD_STEPS / side;
    using Key = std::array<std::int64_t, 3>;
    std::vector<Key> keys(mesh.positions.size());
    for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
        const Vec3& p = mesh.positions[i];
        // A small mesh far from the origin can pass the 64-bit range, where a plain cast would be
        // undefined: with a side of 1e-12 the scale is 1e18, and a coordinate of 10 becomes 1e19.
        keys[i] = {saturating_cast<std::int64_t>(std::round(p[0] * scale)),
                   saturating_cast<std::int64_t>(std::round(p[1] * scale)),
                   saturating_cast<std::int64_t>(std::round(p[2] * scale))};
    }
    // Indices are sorted rather than the keys themselves, so that each number given out below can
    // be written back to its vertex.
    std::vector<std::uint32_t> order(mesh.positions.size());
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    tbb::parallel_sort(order.begin(), order.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    std::vector<std::uint32_t> welded(mesh.positions.size());
    std::size_t distinct = 0;
    // Equal keys are now neighbours and get the same number. Sorted keys A A B number their
    // vertices 0 0 1.
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k > 0 && keys[order[k]] != keys[order[k - 1]]) ++distinct;
        welded[order[k]] = static_cast<std::uint32_t>(distinct);
    }
    // Until here `distinct` is the last number given out; one more makes it a count, and a mesh
    // without positions stays at 0.
    if (!order.empty()) ++distinct;

    // Start vertex in the high half, end vertex in the low half, so one integer comparison orders
    // the edges and the reverse edge is the same two halves swapped.
    const auto edge_key = [](std::uint32_t a, std::uint32_t b) {
        return (static_cast<std::uint64_t>(a) << 32) | b;
    };
    std::vector<std::uint64_t> directed;
    directed.reserve(mesh.indices.size());
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        for (int corner = 0; corner < 3; ++corner) {
            const std::uint32_t a = welded[mesh.indices[t + corner]];
            const std::uint32_t b = welded[mesh.indices[t + (corner + 1) % 3]];
            // An edge whose ends welded together would be its own reverse and say nothing. If a
            // triangle shrinks to a a c, its other two edges, a to c and c to a, answer each
            // other.
            if (a != b) directed.push_back(edge_key(a, b));
        }
    }
    tbb::parallel_sort(directed.begin(), directed.end());
    // The test asks only whether a reverse exists, not how often, so repeats are dropped. How many
    // triangles share an edge therefore does not enter the verdict.
    directed.erase(std::unique(directed.begin(), directed.end()), directed.end());
    // The sorted array is only read here, so the ranges need no lock and their counts are added
    // up. A lone triangle has three directed edges, all open; a closed tetrahedron has twelve and
    // none open.
    const std::uint64_t open = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, directed.size()), std::uint64_t{0},
        [&](const tbb::blocked_range<std::size_t>& range, std::uint64_t count) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                const auto a = static_cast<std::uint32_t>(directed[i] >> 32);
                const auto b = static_cast<std::uint32_t>(directed[i]);
                if (!std::binary_search(directed.begin(), directed.end(), edge_key(b, a))) ++count;
            }
            return count;
        },
        std::plus<>());
    return {open == 0, true, directed.size(), mesh.positions.size(), distinct, open};
}

void trace_open_shell(const Watertight& verdict) {
    if (verdict.closed || !verdict.counted) return;
    log::info(LOG, "open shell: {} directed edges, {} vertices welded to {}, {} without a reverse",
              verdict.directed, verdict.positions, verdict.welded, verdict.open);
}

// What one solid adds to the model, worked out apart from the other solids.
struct SolidPart {
    model::Solid record;
    std::vector<model::ColourGroup> groups;
    EdgeResult edges;
    std::vector<ShapeId> meshed_faces;
    model::Box box;
    Watertight watertight;
};

// Reads back one solid's triangles and derives everything the model needs from them. The faces
// must have been through mesh_faces and prepare_normals. It writes to no shared result, so that
// calls for different solids can run at once.
Result<SolidPart> solid_part(OcctSolid& solid, const MeshParams& params,
                             const model::LoadOptions& options) {
    auto meshed = read_mesh(std::span<OcctSolid>(&solid, 1));
    if (!meshed) return make_error("cannot mesh: " + meshed.error());
    const OcctMesh& mesh = meshed.value();
    SolidPart part;
    // There is one id per triangle; sorted and without repeats, they are the faces that gave at
    // least one triangle. mesh_shapes finds the unmeshed faces by what is absent here.
    part.meshed_faces = mesh.face_ids;
    std::sort(part.meshed_faces.begin(), part.meshed_faces.end());
    part.meshed_faces.erase(std::unique(part.meshed_faces.begin(), part.meshed_faces.end()),
                            part.meshed_faces.end());
    for (const Vec3& p : mesh.positions) part.box.grow(p);
    part.groups = colour_groups(mesh);
    part.edges = feature_edges(solid, normal_samples(mesh), params, options.edge_angle);
    part.record.faces = solid_faces(solid).size();
    part.record.triangles = mesh.indices.size() / 3;
    part.record.vertices = mesh.positions.size();
    part.watertight = watertight(mesh);
    part.record.closed = part.watertight.closed;
    return part;
}

// Runs `work` on every solid on the job pool and hands the parts to `take` in solid order, a
// bounded number of parts waiting at a time; stops at the first failure in that order.
template <class Take>
Result<void> for_each_solid_part(std::vector<OcctSolid>& solids, const MeshParams& params,
                                 const model::LoadOptions& options, Take&& take) {
    // Bounds the memory held by finished parts while a slow solid earlier in the order keeps the
    // last stage waiting.
    constexpr std::size_t PARTS_IN_FLIGHT = 32;
    // Needs no atomic: only the serial last stage touches it until the pipeline has returned.
    std::optional<Error> failure;
    std::atomic<bool> failed = false;  // read by the first stage while the last one writes
    std::size_t next = 0;
    tbb::parallel_pipeline(
        PARTS_IN_FLIGHT,
        tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                            [&](tbb::flow_control& control) -> std::size_t {
                                                // The value returned after stop() is discarded, so
                                                // stepping `next` past the end does no harm.
                                                if (next == solids.size() || failed) control.stop();
                                                return next++;
                                            }) &
            tbb::make_filter<std::size_t, std::pair<std::size_t, Result<SolidPart>>>(
                tbb::filter_mode::parallel,
                [&](std::size_t i) {
                    return std::pair{i, solid_part(solids[i], params, options)};
                }) &
            tbb::make_filter<std::pair<std::size_t, Result<SolidPart>>, void>(
                tbb::filter_mode::serial_in_order,
                [&](std::pair<std::size_t, Result<SolidPart>> done) {
                    // Solids already under way when one fails still arrive here. They are dropped,
                    // so the first failure in solid order is the one reported and `take` sees
                    // nothing after it.
                    if (failure) return;
                    if (!done.second) {
                        failure = make_error(done.second.error());
                        failed = true;
                        return;
                    }
                    take(done.first, std::move(done.second).value());
                }));
    if (failure) return *failure;
    return {};
}

// The solids' volumes on the job pool, summed in solid order so that the total does not depend
// on the schedule. A solid whose volume OCCT cannot compute adds nothing.
double exact_volume(const std::vector<OcctSolid>& solids) {
    std::vector<double> volumes(solids.size(), 0.0);
    tbb::parallel_for(std::size_t{0}, solids.size(), [&](std::size_t i) {
        if (const auto volume = solid_volume(solids[i])) volumes[i] = *volume;
    });
    double total = 0.0;
    for (const double volume : volumes) total += volume;
    return total;
}

}  // namespace

std::optional<Vec3> nearest_vertex_normal(const std::vector<NormalSample>* samples,
                                          const Vec3& point) {
    if (samples == nullptr || samples->empty()) return std::nullopt;
    const NormalSample* nearest = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (const NormalSample& sample : *samples) {
        const double distance = model::distance2(sample.position, point);
        // The null test takes the first sample even if its distance is infinite or NaN, so
        // `nearest` is set after the loop. The strict comparison keeps the earlier of two equal
        // distances.
        if (nearest == nullptr || distance < best) {
            nearest = &sample;
            best = distance;
        }
    }
    const Vec3& n = nearest->normal;
    const double length_squared = model::dot(n, n);
    // The limit is on the squared length, so normals up to 1e-10 long count as zero; the negated
    // form turns away NaN as well.
    if (!(length_squared > 1e-20)) return std::nullopt;
    return n / std::sqrt(length_squared);
}

// Keeps the order of the nodes, so that parent indices stay valid. Depth is the number of steps up
// to a node without a parent: a root, its child and its grandchild get 0, 1 and 2. A parent index
// outside the list ends the climb.
std::vector<model::TreeNode> to_tree_nodes(const std::vector<ReaderNode>& nodes) {
    std::vector<model::TreeNode> tree;
    tree.reserve(nodes.size());
    for (const ReaderNode& node : nodes) {
        std::uint64_t depth = 0;
        // Bounded, so that a parent loop in a reader's output cannot hang the load.
        for (auto parent = node.parent; parent && *parent < nodes.size() && depth <= nodes.size();
             parent = nodes[*parent].parent)
            ++depth;
        tree.push_back({node.parent, node.name, depth});
    }
    return tree;
}

model::LoadResult mesh_shapes(std::string name, std::filesystem::path path,
                              std::vector<OcctSolid> solids, ReaderAssembly assembly,
                              const char* format, const model::LoadOptions& options,
                              Clock::time_point started, Leftovers* leftovers) {
    model::StageClock stages(started);
    if (solids.empty()) return make_error("no geometry could be read from the file");
    model::Model model;
    stages.push("parse");

    const double diagonal = model_diagonal(solids);
    // Negated so that a NaN diagonal is refused here as well.
    if (!(diagonal >= MIN_MODEL_DIAGONAL) || !std::isfinite(diagonal))
        return make_error("the geometry read from the file has no size");
    // The tolerance grows with the model: a relative tolerance of 0.001 and a diagonal of 500 give
    // 0.5.
    const MeshParams params{options.relative_tolerance * diagonal, options.angular_deflection,
                            false};

    // The exact volume needs only the solids' geometry: it is computed on a copy of their
    // topology while the solids themselves are meshed and read. A single solid is copied on
    // one core and its volume would take cores from its own meshing: it is computed once the
    // meshing is done, beside the read-back, without a copy (as when a copy fails).
    std::optional<double> volume;
    // Declared before the task, as `volume` is, because the task refers to both: locals are
    // destroyed in reverse order, so on an early return the task goes first.
    std::optional<std::vector<OcctSolid>> volume_solids;
    JoinedTask volume_task;
    if (options.check_volume && solids.size() > 1) {
        if (auto copies = topology_copies(solids)) {
            volume_solids = std::move(copies).value();
            // `volume` belongs to the task from here on and must not be read before the join.
            volume_task.run([&] { volume = exact_volume(*volume_solids); });
        }
    }

    // All faces in one call, so OCCT spreads them over its workers; each solid then only reads
    // its triangles back.
    auto meshed = mesh_faces(solids, params);
    if (meshed) meshed = prepare_normals(solids);
    if (!meshed) return make_error("cannot mesh: " + meshed.error());
    // Each solid's triangles are copied out of the faces it holds: instances of one part, which
    // share their faces, copy them once each. Counted before any is copied.
    const auto triangles = mesh_triangle_count(solids);
    if (!triangles) return make_error("cannot mesh: " + triangles.error());
    if (!model::fits_in_memory(*triangles, platform::memory_for_a_load(options.worker_memory)))
        return make_error(model::too_large_message(*triangles));
    // Here the task reads the original solids while the pipeline below reads them too, so they
    // must stay in place until the join.
    if (options.check_volume && !volume_solids)
        volume_task.run([&] { volume = exact_volume(solids); });

    std::unordered_set<ShapeId> meshed_faces;
    model::Box box;
    bool all_closed = true;
    // Runs in the pipeline's serial last stage, one solid at a time and in order, so it changes
    // the model and the locals without a lock.
    auto parts = for_each_solid_part(solids, params, options, [&](std::size_t i, SolidPart part) {
        meshed_faces.insert(part.meshed_faces.begin(), part.meshed_faces.end());
        // Axis by axis, as if the solid's positions were added one by one: an axis the solid
        // gave no number leaves the model's as it is.
        for (int axis = 0; axis < 3; ++axis) {
            box.min[axis] = std::min(box.min[axis], part.box.min[axis]);
            box.max[axis] = std::max(box.max[axis], part.box.max[axis]);
        }
        model::Solid& record = part.record;
        // A solid without a node, or with one outside the tree, keeps its default. A reader that
        // passes an empty assembly, as BREP does, gets this for all its solids.
        if (i < assembly.solid_nodes.size() && assembly.solid_nodes[i] &&
            *assembly.solid_nodes[i] < assembly.nodes.size())
            record.node = assembly.solid_nodes[i];
        for (auto& group : part.groups) {
            // The index is taken before the push, so it is the place the group is about to get.
            record.groups.push_back(model.groups.size());
            model.groups.push_back(std::move(group));
        }
        // The solid's edges are the half-open range from edges_begin to edges_end: three edges
        // added after five give 5 and 8, and a solid with none gets two equal numbers.
        record.edges_begin = model.edges.size();
        for (auto& polyline : part.edges.retained) model.edges.push_back(std::move(polyline));
        record.edges_end = model.edges.size();
        model.stats.smooth_edges += part.edges.smooth;
        if (options.trace) trace_open_shell(part.watertight);
        all_closed = all_closed && record.closed;
        model.stats.triangles += record.triangles;
        model.stats.vertices += record.vertices;
        model.stats.faces += record.faces;
        model.solids.push_back(std::move(record));
    });
    if (!parts) return make_error(parts.error());
    // A solid without triangles gives no colour group, so this catches a file whose solids all
    // came out empty.
    if (model.groups.empty()) return make_error("the file was read but nothing could be meshed");
    stages.push("mesh");

    model.tree = to_tree_nodes(assembly.nodes);
    // A set of ids, so a face shared by several solids is counted once.
    std::unordered_set<ShapeId> unmeshed;
    for (OcctSolid& solid : solids) {
        for (const OcctFace& face : solid_faces(solid)) {
            if (meshed_faces.count(shape_id(face)) == 0) unmeshed.insert(shape_id(face));
        }
    }
    // Must come before `volume` is read and before the solids and their copies are moved out
    // below.
    volume_task.join();
    if (volume) model.exact_volume = *volume;
    stages.push("volume");

    model.stats.shells = solids.size();
    model.stats.unmeshed_faces = unmeshed.size();
    // Faces are summed per solid but unmeshed ones are counted once each; the test keeps the
    // unsigned subtraction from wrapping round. 10 faces with 2 unmeshed give 8.
    model.stats.fast_path_faces =
        model.stats.faces > unmeshed.size() ? model.stats.faces - unmeshed.size() : 0;
    // An empty list was refused at the start, so this means more than one solid.
    model.stats.assembly = solids.size() != 1;
    model.stats.colours = model::count_colours(model.groups);
    model.closed = all_closed;
    model::finish_model(model, stages, format, std::move(name), std::move(path), box);
    if (leftovers) {
        leftovers->solids = std::move(solids);
        if (volume_solids) leftovers->copies = std::move(*volume_solids);
    }
    return model;
}

}  // namespace quorlin::occt
