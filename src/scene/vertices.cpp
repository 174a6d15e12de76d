#include "scene/vertices.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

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

FaceArrays face_arrays(const model::Mesh& mesh) {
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
    return out;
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
