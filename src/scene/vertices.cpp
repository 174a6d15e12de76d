#include "scene/vertices.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <glm/geometric.hpp>

#include "model/geometry.hpp"
#include "model/numeric.hpp"

namespace quorlin::scene {

namespace {

using model::MeshCorner;
using model::Vec3;
using namespace model::vector_ops;

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
constexpr double PACKED_UNIT = 32767.0;
// How many vertices of one position are compared before a corner gets a vertex of its own: a
// position shared by thousands of differently lit faces stays linear, at the price of a few
// duplicate vertices.
constexpr int SHARED_VERTEX_SEARCH = 16;

Vec3 position_of(const model::Mesh& mesh, const MeshCorner& corner) {
    return mesh.positions[corner.position];
}

// Newell's normal, unit length, or zero for a degenerate face.
Vec3 face_normal(const model::Mesh& mesh, std::span<const MeshCorner> corners) {
    Vec3 sum{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const Vec3 a = position_of(mesh, corners[i]);
        const Vec3 b = position_of(mesh, corners[(i + 1) % corners.size()]);
        sum[0] += (a[1] - b[1]) * (a[2] + b[2]);
        sum[1] += (a[2] - b[2]) * (a[0] + b[0]);
        sum[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    const double length = model::length(sum);
    if (!(length > 0.0) || !std::isfinite(length)) return {0.0, 0.0, 0.0};
    return sum / length;
}

// The corner's own normal, else `fallback()` (the face's, worked out once per face, and only
// when a corner needs it).
template <class Fallback>
Vec3 corner_normal(const model::Mesh& mesh, const MeshCorner& corner, Fallback& fallback) {
    if (!corner.normal) return fallback();
    const Vec3& n = mesh.normals[*corner.normal];
    const double length = model::length(n);
    if (!(length > 0.0) || !std::isfinite(length)) return fallback();
    return n / length;
}

// Rounded half away from zero, without a library call: this runs for every corner.
std::int16_t packed_component(double value) {
    const double scaled = std::clamp(value, -1.0, 1.0) * PACKED_UNIT;
    return saturating_cast<std::int16_t>(scaled + (scaled >= 0.0 ? 0.5 : -0.5));
}

std::uint64_t bits_of(const PackedNormal& normal) {
    return std::bit_cast<std::uint64_t>(normal);
}

double unpacked_component(std::int16_t value) {
    return std::max(double(value) / PACKED_UNIT, -1.0);
}

// Gives each corner the vertex of its position and packed normal, sharing vertices through a
// short list per position.
class VertexSharing {
public:
    VertexSharing(std::size_t positions, FaceArrays& out) : first_(positions, NONE), out_(out) {}

    template <class FaceNormal>
    std::uint32_t vertex(const model::Mesh& mesh, const MeshCorner& corner,
                         FaceNormal& face_normal) {
        const PackedNormal normal = pack_normal(corner_normal(mesh, corner, face_normal));
        std::uint32_t& first = first_[corner.position];
        std::uint32_t candidate = first;
        for (int step = 0; candidate != NONE && step < SHARED_VERTEX_SEARCH; ++step) {
            if (bits_of(out_.vertices[candidate].normal) == bits_of(normal)) return candidate;
            candidate = next_[candidate];
        }
        const Vec3 p = position_of(mesh, corner);
        const auto index = static_cast<std::uint32_t>(out_.vertices.size());
        out_.vertices.push_back(
            {{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])},
             normal});
        next_.push_back(first);
        first = index;
        return index;
    }

private:
    std::vector<std::uint32_t> first_;  // per position: its latest vertex
    std::vector<std::uint32_t> next_;   // per vertex: the previous vertex of its position
    FaceArrays& out_;
};

// How far inside the back side a cluster must be, relative to its distance (perspective) or
// as a cosine (orthographic), before it is left out: about 0.06 degrees.
constexpr double BEHIND_MARGIN = 1e-3;
// Centres are placed on a grid of this many steps per axis of the mesh's box.
constexpr double CURVE_STEPS = 1024.0;
constexpr std::uint64_t NO_AREA_BUCKET = 6;

Vec3 vertex_position(const FaceVertex& vertex) {
    const auto& p = vertex.position;
    return {p[0], p[1], p[2]};
}

glm::dvec3 vertex_point(const FaceArrays& arrays, std::uint32_t vertex) {
    return to_glm(vertex_position(arrays.vertices[vertex]));
}

// The cross product of the triangle whose indices start at `first`: its normal times twice its
// area; zero (or not finite) without an area.
glm::dvec3 triangle_cross(const FaceArrays& arrays, std::size_t first) {
    const glm::dvec3 a = vertex_point(arrays, arrays.indices[first]);
    const glm::dvec3 b = vertex_point(arrays, arrays.indices[first + 1]);
    const glm::dvec3 c = vertex_point(arrays, arrays.indices[first + 2]);
    return glm::cross(b - a, c - a);
}

glm::dvec3 unit_or_zero(const glm::dvec3& v) {
    const double length = glm::length(v);
    if (!(length > 0.0) || !std::isfinite(length)) return glm::dvec3(0.0);
    return v / length;
}

// 0..5 for the axis and side the normal leans to most, NO_AREA_BUCKET without a normal.
std::uint64_t facing_bucket(const glm::dvec3& n) {
    if (!(n != glm::dvec3(0.0)) || !std::isfinite(n.x + n.y + n.z)) return NO_AREA_BUCKET;
    int axis = 0;
    for (int i = 1; i < 3; ++i) {
        if (std::abs(n[i]) > std::abs(n[axis])) axis = i;
    }
    return std::uint64_t(2 * axis + (n[axis] < 0.0 ? 1 : 0));
}

// The low ten bits of x, y and z interleaved (a Morton code).
std::uint64_t interleaved(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    std::uint64_t code = 0;
    for (int bit = 0; bit < 10; ++bit) {
        code |= std::uint64_t((x >> bit) & 1u) << (3 * bit);
        code |= std::uint64_t((y >> bit) & 1u) << (3 * bit + 1);
        code |= std::uint64_t((z >> bit) & 1u) << (3 * bit + 2);
    }
    return code;
}

std::uint32_t grid_step(double value, double low, double high) {
    const double extent = high - low;
    if (!(extent > 0.0)) return 0;
    const double step = std::floor((value - low) / extent * CURVE_STEPS);
    if (!std::isfinite(step)) return 0;
    return static_cast<std::uint32_t>(std::clamp(step, 0.0, CURVE_STEPS - 1.0));
}

// The sphere and normal cone of the triangles in [first, first + count) of the indices.
TriangleCluster make_cluster(const FaceArrays& arrays, std::size_t first, std::size_t count) {
    TriangleCluster cluster;
    cluster.first_index = first;
    cluster.index_count = count;
    model::Box box;
    for (std::size_t i = first; i < first + count; ++i)
        box.grow(vertex_position(arrays.vertices[arrays.indices[i]]));
    cluster.centre = 0.5 * (to_glm(box.min) + to_glm(box.max));
    double radius2 = 0.0;
    for (std::size_t i = first; i < first + count; ++i) {
        const glm::dvec3 offset = vertex_point(arrays, arrays.indices[i]) - cluster.centre;
        radius2 = std::max(radius2, glm::dot(offset, offset));
    }
    cluster.radius = std::sqrt(radius2);

    std::vector<glm::dvec3> normals;
    normals.reserve(count / 3);
    glm::dvec3 sum(0.0);
    for (std::size_t t = first; t < first + count; t += 3) {
        // A triangle without an area draws nothing, whatever the cone says.
        const glm::dvec3 n = unit_or_zero(triangle_cross(arrays, t));
        if (n == glm::dvec3(0.0)) continue;
        normals.push_back(n);
        sum += n;
    }
    cluster.axis = unit_or_zero(sum);
    if (cluster.axis == glm::dvec3(0.0)) return cluster;
    double spread2 = 0.0;
    for (const glm::dvec3& n : normals) {
        const glm::dvec3 away = n - cluster.axis;
        spread2 = std::max(spread2, glm::dot(away, away));
    }
    cluster.spread = std::min(std::sqrt(spread2), 2.0);
    return cluster;
}

// Clusters of the triangles [first, last) of `order`, whose curve codes agree above bit
// `shift`: whole cells of the octree the codes stand for, small sibling cells together, so that
// a cluster stays compact (a count cut along the curve may join two distant stretches).
template <class Emit>
void cut_into_cells(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& order,
                    std::size_t first, std::size_t last, int shift, Emit& emit) {
    if (last - first <= CLUSTER_TRIANGLES || shift == 0) {
        for (std::size_t start = first; start < last; start += CLUSTER_TRIANGLES)
            emit(start, std::min(last, start + CLUSTER_TRIANGLES));
        return;
    }
    shift -= 3;
    std::size_t pending = first;
    for (std::size_t cell = first; cell < last;) {
        std::size_t end = cell;
        while (end < last && (order[end].first >> shift) == (order[cell].first >> shift)) ++end;
        if (end - cell > CLUSTER_TRIANGLES) {
            if (pending < cell) emit(pending, cell);
            cut_into_cells(order, cell, end, shift, emit);
            pending = end;
        } else if (end - pending > CLUSTER_TRIANGLES) {
            emit(pending, cell);
            pending = cell;
        }
        cell = end;
    }
    if (pending < last) emit(pending, last);
}

// Renumbers the vertices in the order the indices first use them, so that the triangles of a
// cluster use nearby numbers: the GPU's vertex cache is keyed by them.
void number_vertices_by_first_use(FaceArrays& arrays) {
    std::vector<std::uint32_t> renumbered(arrays.vertices.size(), NONE);
    std::vector<FaceVertex> vertices;
    vertices.reserve(arrays.vertices.size());
    for (std::uint32_t& index : arrays.indices) {
        if (renumbered[index] == NONE) {
            renumbered[index] = static_cast<std::uint32_t>(vertices.size());
            vertices.push_back(arrays.vertices[index]);
        }
        index = renumbered[index];
    }
    arrays.vertices = std::move(vertices);
}

// Reorders a large mesh's triangles by facing, then along the curve, and cuts them into
// clusters that never mix two facings. On the job pool: this runs for every large closed mesh
// before the model shows.
void cluster_triangles(FaceArrays& arrays) {
    const std::size_t triangles = arrays.indices.size() / 3;
    // Triangles are numbered in 32 bits while sorted.
    if (triangles < CLUSTERED_FROM || triangles > std::numeric_limits<std::uint32_t>::max()) return;
    model::Box box;
    for (const FaceVertex& v : arrays.vertices) box.grow(vertex_position(v));
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order(triangles);
    tbb::parallel_for(std::size_t{0}, triangles, [&](std::size_t t) {
        const std::size_t first = 3 * t;
        const glm::dvec3 centre = (vertex_point(arrays, arrays.indices[first]) +
                                   vertex_point(arrays, arrays.indices[first + 1]) +
                                   vertex_point(arrays, arrays.indices[first + 2])) /
                                  3.0;
        const std::uint64_t curve = interleaved(grid_step(centre.x, box.min[0], box.max[0]),
                                                grid_step(centre.y, box.min[1], box.max[1]),
                                                grid_step(centre.z, box.min[2], box.max[2]));
        order[t] = {(facing_bucket(triangle_cross(arrays, first)) << 30) | curve,
                    static_cast<std::uint32_t>(t)};
    });
    tbb::parallel_sort(order.begin(), order.end());
    std::vector<std::uint32_t> sorted(arrays.indices.size());
    tbb::parallel_for(std::size_t{0}, triangles, [&](std::size_t k) {
        const std::size_t from = 3 * std::size_t{order[k].second};
        std::copy_n(arrays.indices.begin() + std::ptrdiff_t(from), 3,
                    sorted.begin() + std::ptrdiff_t(3 * k));
    });
    arrays.indices = std::move(sorted);
    number_vertices_by_first_use(arrays);

    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    const auto emit = [&](std::size_t first, std::size_t last) {
        ranges.emplace_back(first, last);
    };
    for (std::size_t first = 0; first < triangles;) {
        std::size_t last = first;
        while (last < triangles && (order[last].first >> 30) == (order[first].first >> 30)) ++last;
        cut_into_cells(order, first, last, 30, emit);
        first = last;
    }
    arrays.clusters.resize(ranges.size());
    tbb::parallel_for(std::size_t{0}, ranges.size(), [&](std::size_t i) {
        const auto [first, last] = ranges[i];
        arrays.clusters[i] = make_cluster(arrays, 3 * first, 3 * (last - first));
    });
}

void push_point(std::vector<std::array<float, 3>>& out, double x, double y, double z) {
    out.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
}

template <class Line, class Point>
EdgeArrays lines_to_arrays(std::span<const Line> polylines, Point point_of) {
    EdgeArrays out;
    for (const auto& line : polylines) {
        const auto& points = point_of(line);
        if (points.size() < 2) continue;
        const auto first = static_cast<std::uint32_t>(out.points.size());
        for (const auto& p : points) push_point(out.points, p[0], p[1], p[2]);
        for (std::uint32_t i = 0; i + 1 < points.size(); ++i) {
            out.indices.push_back(first + i);
            out.indices.push_back(first + i + 1);
        }
    }
    return out;
}

}  // namespace

PackedNormal pack_normal(const model::Vec3& normal) {
    return {packed_component(normal[0]), packed_component(normal[1]), packed_component(normal[2]),
            0};
}

model::Vec3 unpack_normal(const PackedNormal& packed) {
    return {unpacked_component(packed[0]), unpacked_component(packed[1]),
            unpacked_component(packed[2])};
}

FaceArrays face_arrays(const model::Mesh& mesh, TriangleOrder order) {
    FaceArrays out;
    out.indices.reserve(model::triangle_count(mesh) * 3);
    VertexSharing sharing(mesh.positions.size(), out);
    model::for_each_face(mesh, [&](std::span<const MeshCorner> corners) {
        if (corners.size() < 3) return;
        std::optional<Vec3> face;
        auto face_fallback = [&]() -> const Vec3& {
            if (!face) face = face_normal(mesh, corners);
            return *face;
        };
        model::for_each_fan_triangle(
            corners, [&](const MeshCorner& a, const MeshCorner& b, const MeshCorner& c) {
                for (const MeshCorner* corner : {&a, &b, &c})
                    out.indices.push_back(sharing.vertex(mesh, *corner, face_fallback));
            });
    });
    if (order == TriangleOrder::Clustered) cluster_triangles(out);
    return out;
}

bool seen_from_behind(const TriangleCluster& cluster, const Viewer& viewer) {
    if (!(cluster.spread < 1.0)) return false;
    // For a triangle of normal n through a point p of the sphere: n.(p - eye) is at least
    // axis.d - spread |d| - radius, with d from the eye to the centre.
    if (viewer.at_infinity) {
        const double length = glm::length(viewer.place);
        if (!(length > 0.0)) return false;
        return -glm::dot(cluster.axis, viewer.place) / length - cluster.spread > BEHIND_MARGIN;
    }
    const glm::dvec3 d = cluster.centre - viewer.place;
    const double distance = glm::length(d);
    return glm::dot(cluster.axis, d) - cluster.radius - cluster.spread * distance >
           BEHIND_MARGIN * distance;
}

std::vector<IndexRun> front_runs(std::span<const TriangleCluster> clusters, const Viewer& viewer) {
    std::vector<IndexRun> runs;
    for (const TriangleCluster& cluster : clusters) {
        if (seen_from_behind(cluster, viewer)) continue;
        if (!runs.empty() && runs.back().first + runs.back().count == cluster.first_index) {
            runs.back().count += cluster.index_count;
        } else {
            runs.push_back({cluster.first_index, cluster.index_count});
        }
    }
    return runs;
}

EdgeArrays edge_arrays(std::span<const model::Polyline> polylines) {
    return lines_to_arrays(
        polylines, [](const model::Polyline& line) -> const auto& { return line.points; });
}

EdgeArrays edge_arrays(std::span<const std::vector<glm::dvec3>> polylines) {
    return lines_to_arrays(
        polylines, [](const std::vector<glm::dvec3>& line) -> const auto& { return line; });
}

}  // namespace quorlin::scene
