#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "model/model.hpp"
#include "model/numeric.hpp"

// Geometry shared by every module: vector arithmetic on model::Vec3, the axis-aligned box and
// the fan rule that turns quads and polygons into triangles.
namespace quorlin::model {

// Operators on std::array live in their own namespace: a consumer opts in with
// `using namespace quorlin::model::vector_ops;` (argument lookup cannot find them for std types).
inline namespace vector_ops {

constexpr Vec3 operator+(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
constexpr Vec3 operator-(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
constexpr Vec3 operator-(const Vec3& a) {
    return {-a[0], -a[1], -a[2]};
}
constexpr Vec3 operator*(const Vec3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
constexpr Vec3 operator*(double s, const Vec3& a) {
    return a * s;
}
constexpr Vec3 operator/(const Vec3& a, double s) {
    return {a[0] / s, a[1] / s, a[2] / s};
}
constexpr Vec3& operator+=(Vec3& a, const Vec3& b) {
    return a = a + b;
}
constexpr Vec3& operator-=(Vec3& a, const Vec3& b) {
    return a = a - b;
}

constexpr Vec2 operator+(const Vec2& a, const Vec2& b) {
    return {a[0] + b[0], a[1] + b[1]};
}
constexpr Vec2 operator-(const Vec2& a, const Vec2& b) {
    return {a[0] - b[0], a[1] - b[1]};
}
constexpr Vec2 operator*(const Vec2& a, double s) {
    return {a[0] * s, a[1] * s};
}
constexpr Vec2 operator*(double s, const Vec2& a) {
    return a * s;
}

}  // namespace vector_ops

constexpr double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
constexpr double dot(const Vec2& a, const Vec2& b) {
    return a[0] * b[0] + a[1] * b[1];
}
constexpr Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The 2D cross product (z of the 3D one).
constexpr double cross(const Vec2& a, const Vec2& b) {
    return a[0] * b[1] - a[1] * b[0];
}
inline double length(const Vec3& a) {
    return std::sqrt(dot(a, a));
}
constexpr double distance2(const Vec3& a, const Vec3& b) {
    return dot(a - b, a - b);
}
inline double distance(const Vec3& a, const Vec3& b) {
    return std::sqrt(distance2(a, b));
}

// Distance from p to the segment [a, b]; from p to a when the segment has no length.
inline double segment_distance(const Vec3& p, const Vec3& a, const Vec3& b) {
    const Vec3 ab = b - a;
    const double len2 = dot(ab, ab);
    if (!(len2 > 0.0)) return distance(p, a);
    const double s = std::clamp(dot(p - a, ab) / len2, 0.0, 1.0);
    return distance(p, a + ab * s);
}

// The unit vector along `a`; the zero vector when its length is zero or not a number.
inline Vec3 normalised(const Vec3& a) {
    const double len = length(a);
    if (!(len > 0.0)) return {0.0, 0.0, 0.0};
    return a / len;
}

// An axis-aligned box; it starts empty (min above max on every axis). A coordinate that is not
// a number never moves it: every comparison with NaN is false.
struct Box {
    static constexpr double INF = std::numeric_limits<double>::infinity();
    Vec3 min{INF, INF, INF};
    Vec3 max{-INF, -INF, -INF};

    constexpr void grow(const Vec3& p) {
        for (int axis = 0; axis < 3; ++axis) {
            if (p[axis] < min[axis]) min[axis] = p[axis];
            if (p[axis] > max[axis]) max[axis] = p[axis];
        }
    }
    // An empty box adds nothing (its infinite corners would otherwise become bounds).
    constexpr void grow(const Box& other) {
        if (other.empty()) return;
        grow(other.min);
        grow(other.max);
    }
    // Empty when some axis received no number.
    constexpr bool empty() const {
        return !(min[0] <= max[0]) || !(min[1] <= max[1]) || !(min[2] <= max[2]);
    }
    // The largest of the three sides, not below 0: a side that is not a number (such as an
    // axis whose bounds are both infinite) is skipped, and an empty box gives 0.
    constexpr double largest_side() const {
        double largest = 0.0;
        for (int axis = 0; axis < 3; ++axis) {
            const double side = max[axis] - min[axis];
            if (side > largest) largest = side;
        }
        return largest;
    }
    // The length of the diagonal; 0 for an empty box.
    double diagonal() const { return empty() ? 0.0 : length(max - min); }
    constexpr Vec3 centre() const { return (min + max) * 0.5; }
};

inline Box box_of(std::span<const Vec3> points) {
    Box box;
    for (const Vec3& p : points) box.grow(p);
    return box;
}

// Calls `fn(a, b, c)` with the corners of the fan of one face, from its first corner:
// (0, k, k + 1). A face of fewer than three corners gives nothing.
template <class Corners, class Fn>
void for_each_fan_triangle(const Corners& face, Fn&& fn) {
    for (std::size_t k = 1; k + 1 < std::size(face); ++k) fn(face[0], face[k], face[k + 1]);
}

// Calls `fn(corners)` with every face of the mesh: triangles, then quads, then polygons.
template <class Fn>
void for_each_face(const Mesh& mesh, Fn&& fn) {
    for (const Triangle& t : mesh.triangles) fn(std::span<const MeshCorner>(t));
    for (const Quad& q : mesh.quads) fn(std::span<const MeshCorner>(q));
    for (const auto& polygon : mesh.polygons) fn(std::span<const MeshCorner>(polygon));
}

// Calls `fn(a, b, c)` with the corners of every triangle of the mesh: triangles as they are,
// then every quad and polygon as its fan.
template <class Fn>
void for_each_triangle(const Mesh& mesh, Fn&& fn) {
    for (const Triangle& t : mesh.triangles) fn(t[0], t[1], t[2]);
    for (const Quad& q : mesh.quads) for_each_fan_triangle(q, fn);
    for (const auto& polygon : mesh.polygons) for_each_fan_triangle(polygon, fn);
}

// The volume a model's meshes enclose (the divergence theorem over every triangle): exact for
// closed, consistently wound meshes, meaningless otherwise.
inline double meshed_volume(const Model& model) {
    double sum = 0.0;
    for (const auto& group : model.groups) {
        const auto& positions = group.mesh.positions;
        for_each_triangle(group.mesh, [&](const MeshCorner& a, const MeshCorner& b,
                                          const MeshCorner& c) {
            sum += dot(positions[a.position], cross(positions[b.position], positions[c.position]));
        });
    }
    return sum / 6.0;
}

// What one placed triangle costs in a finished model: its three corners, and about one position
// and one normal (face meshes share few vertices: half a vertex per triangle on a large curved
// face, two on the quads of small planar ones), twice over while the meshes are copied into
// colour groups that grow by doubling. A model of more triangles than the memory given to a
// load holds at this price is not built.
inline constexpr std::uint64_t PLACED_TRIANGLE_BYTES =
    2 * (3 * sizeof(MeshCorner) + 2 * sizeof(Vec3));

// Whether `triangles` fit in `memory` bytes at that price.
constexpr bool fits_in_memory(std::uint64_t triangles, std::uint64_t memory) {
    return triangles <= memory / PLACED_TRIANGLE_BYTES;
}

// What the placed copies of a model would hold, counted before any is built; each count stops at
// the largest value.
struct PlacedCopies {
    std::uint64_t triangles = 0;
    std::uint64_t edge_points = 0;  // of the feature edges
    std::uint64_t empty_meshes = 0;  // face meshes without a triangle
};

// The message of a load whose model would not fit: what did not fit, a count that stopped at the
// largest value said to be more than that.
inline std::string too_large_message(const PlacedCopies& copies) {
    const auto count = [](std::uint64_t n, std::string_view what) {
        return (saturated(n) ? "more than " : "") + std::to_string(n) + " " + std::string(what);
    };
    std::string parts;
    const auto add = [&](std::string part) {
        parts += (parts.empty() ? "" : " and ") + part;
    };
    if (copies.triangles > 0 || (copies.edge_points == 0 && copies.empty_meshes == 0))
        add(count(copies.triangles, "triangles"));
    if (copies.edge_points > 0) add(count(copies.edge_points, "feature-edge points"));
    if (copies.empty_meshes > 0) add(count(copies.empty_meshes, "face meshes without triangles"));
    return "the model is too large to build here (" + parts + ")";
}

inline std::string too_large_message(std::uint64_t triangles) {
    return too_large_message(PlacedCopies{triangles, 0, 0});
}

// The number of triangles `for_each_triangle` visits.
inline std::uint64_t triangle_count(const Mesh& mesh) {
    std::uint64_t count = mesh.triangles.size() + 2 * mesh.quads.size();
    for (const auto& polygon : mesh.polygons) {
        if (polygon.size() >= 3) count += polygon.size() - 2;
    }
    return count;
}

}  // namespace quorlin::model
