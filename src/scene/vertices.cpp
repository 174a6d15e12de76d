#include "scene/vertices.hpp"

#include <cmath>

#include "model/geometry.hpp"

namespace quorlin::scene {

namespace {

using model::MeshCorner;
using model::Vec3;
using namespace model::vector_ops;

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

Vec3 corner_normal(const model::Mesh& mesh, const MeshCorner& corner, const Vec3& fallback) {
    if (!corner.normal) return fallback;
    const Vec3& n = mesh.normals[*corner.normal];
    const double length = model::length(n);
    if (!(length > 0.0) || !std::isfinite(length)) return fallback;
    return n / length;
}

void push_corner(std::vector<float>& out, const model::Mesh& mesh, const MeshCorner& corner,
                 const Vec3& face) {
    const Vec3 p = position_of(mesh, corner);
    const Vec3 n = corner_normal(mesh, corner, face);
    for (double value : {p[0], p[1], p[2], n[0], n[1], n[2]})
        out.push_back(static_cast<float>(value));
}

void push_fan(std::vector<float>& out, const model::Mesh& mesh,
              std::span<const MeshCorner> corners) {
    if (corners.size() < 3) return;
    const Vec3 face = face_normal(mesh, corners);
    model::for_each_fan_triangle(
        corners, [&](const MeshCorner& a, const MeshCorner& b, const MeshCorner& c) {
            push_corner(out, mesh, a, face);
            push_corner(out, mesh, b, face);
            push_corner(out, mesh, c, face);
        });
}

void push_point(std::vector<float>& out, double x, double y, double z) {
    out.push_back(static_cast<float>(x));
    out.push_back(static_cast<float>(y));
    out.push_back(static_cast<float>(z));
}

}  // namespace

std::vector<float> face_vertices(const model::Mesh& mesh) {
    std::vector<float> out;
    out.reserve(model::triangle_count(mesh) * 3 * 6);
    model::for_each_face(mesh,
                         [&](std::span<const MeshCorner> face) { push_fan(out, mesh, face); });
    return out;
}

std::vector<float> edge_vertices(std::span<const model::Polyline> polylines) {
    std::vector<float> out;
    for (const auto& line : polylines) {
        for (std::size_t i = 0; i + 1 < line.points.size(); ++i) {
            const auto& a = line.points[i];
            const auto& b = line.points[i + 1];
            push_point(out, a[0], a[1], a[2]);
            push_point(out, b[0], b[1], b[2]);
        }
    }
    return out;
}

std::vector<float> edge_vertices(std::span<const std::vector<glm::dvec3>> polylines) {
    std::vector<float> out;
    for (const auto& line : polylines) {
        for (std::size_t i = 0; i + 1 < line.size(); ++i) {
            push_point(out, line[i].x, line[i].y, line[i].z);
            push_point(out, line[i + 1].x, line[i + 1].y, line[i + 1].z);
        }
    }
    return out;
}

}  // namespace quorlin::scene
