#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "kernel/face_mesher_earcut.hpp"
#include "model/geometry.hpp"

// A triangulated domain in the plane that can be made Delaunay by edge flips and refined by
// splits until the surface it maps to stays within a tolerance (internal to the face mesher).
// Edges on the domain's boundary have no triangle beyond them and are never flipped or split.
namespace quorlin::kernel::mesher {

using model::Vec2;
using model::Vec3;

inline constexpr std::uint32_t NO_TRIANGLE = std::numeric_limits<std::uint32_t>::max();

struct LinkedTriangle {
    std::array<std::uint32_t, 3> v{};
    // The triangle across the edge opposite v[k], or NO_TRIANGLE on the boundary.
    std::array<std::uint32_t, 3> across{NO_TRIANGLE, NO_TRIANGLE, NO_TRIANGLE};
};

// The surface point and unit normal at a point of the plane.
struct SurfaceProbe {
    std::function<Vec3(const Vec2&)> point;
    std::function<Vec3(const Vec2&)> normal;
};

struct RefineLimits {
    double limit = 0.0;
    double shortest = 0.0;  // a triangle whose sides are all shorter is left as it is
    std::size_t max_points = 0;
    // When above 0, the surface bends nowhere tighter than this radius, which bounds a small
    // triangle's deviation without looking at the surface.
    double bend_radius = 0.0;
};

class DomainMesh {
public:
    // Points in the plane and, for each, the surface point it maps to. False when an edge is
    // shared by more than two triangles or twice in the same direction (the triangles overlap).
    bool build(std::vector<Vec2> points, std::vector<Vec3> surface_points,
               const std::vector<Corner3>& triangles);

    // Flips edges until every one is locally Delaunay (or a flip budget runs out), which also
    // removes the flat triangles of collinear boundary points wherever a flip can.
    void make_delaunay();

    // The triangle holding point p, found by walking from triangle `from`; NO_TRIANGLE when the
    // walk leaves the domain or gets lost, or p lies within `clearance` of a corner of the
    // triangle it falls in or of a side on the domain's boundary.
    std::uint32_t locate(const Vec2& p, std::uint32_t from, double clearance) const;

    // Inserts p (mapping to surface point s) into the triangle that holds it and flips its
    // surroundings Delaunay again. Returns a triangle next to p.
    std::uint32_t insert(std::uint32_t t, const Vec2& p, const Vec3& s);

    // Splits triangles until the surface stays within `limits.limit` of each flat triangle, as
    // judged from the surface's heights over it at the middles of its sides and at its centre; a
    // boundary side may keep the deviation it has. False when more than `limits.max_points`
    // points would be needed.
    bool refine(const SurfaceProbe& probe, const RefineLimits& limits);

    // Twice the signed area of triangle t in the plane.
    double doubled_area(std::uint32_t t) const;

    const std::vector<Vec2>& points() const { return points_; }
    const std::vector<Vec3>& surface_points() const { return surface_; }
    const std::vector<LinkedTriangle>& triangles() const { return triangles_; }

private:
    // Triangle t = (a, b, c), the triangle u = (d, c, b) across its edge b-c (opposite v[k]),
    // and the four triangles around the pair, named by the edge they share with it.
    struct Diamond {
        std::uint32_t u, a, b, c, d, n_ab, n_ca, n_bd, n_dc;
    };
    Diamond diamond(std::uint32_t t, int k) const;

    std::uint32_t add_point(const Vec2& p, const Vec3& s);
    bool should_flip(std::uint32_t t, int k) const;
    void flip(std::uint32_t t, int k);
    void relink(std::uint32_t triangle, std::uint32_t from, std::uint32_t to);
    int side_of(std::uint32_t t, std::uint32_t neighbour) const;
    void split_edge(std::uint32_t t, int k, std::uint32_t p);
    void split_triangle(std::uint32_t t, std::uint32_t p);
    void legalise_around(std::uint32_t p);
    void touch(std::uint32_t t);

    std::vector<Vec2> points_;
    std::vector<Vec3> surface_;
    std::vector<LinkedTriangle> triangles_;
    // Refinement bookkeeping: triangles changed since they were last looked at.
    std::vector<std::uint32_t> version_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> queue_;
    std::vector<std::uint32_t> touched_;
    std::size_t flip_budget_ = 0;
};

}  // namespace quorlin::kernel::mesher
