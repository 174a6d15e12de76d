#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel/shell.hpp"

// A face's wires as loops of boundary points in its surface's parameter plane (internal to the
// face mesher).
namespace quorlin::kernel::mesher {

using model::Vec2;
using model::Vec3;

// What the mesher needs to know of a face's surface besides evaluating it.
struct SurfaceFacts {
    const Surface* surface = nullptr;
    std::array<std::optional<double>, 2> period;  // u, v
    std::array<Interval, 2> range;
    bool plane = false;
    bool may_pinch = false;           // a parameter line may shrink to a point (pole, apex)
    bool may_crease_at_seam = false;  // the two ends of a periodic range differ in derivatives

    static SurfaceFacts of(const Surface& surface);
};

// A boundary point: where it lies in the parameter plane, and the mesh position it stands for
// (the edge polyline's point itself).
struct UvPoint {
    Vec2 uv;
    Vec3 point;
};

// A wire's points in order: its uses' polylines end to end, each joint once. `hints` gives, for
// some points, parameters that an edge use's curve in the surface's plane puts them at.
struct WirePoints {
    std::vector<Vec3> points;
    std::vector<std::pair<std::uint32_t, Vec2>> hints;
};

// Nothing when an edge index is out of range, or consecutive uses (or the last and the first)
// leave a gap wider than `gap`.
std::optional<WirePoints> gather_wire(const ConvertedShell& shell, const Wire& wire,
                                      std::span<const std::vector<Vec3>> edge_polylines,
                                      double gap);

// A loop in the parameter plane, continuous across periodic seams: each point's parameters are
// the representatives nearest the previous point's. `winding` counts the periods the loop
// advances by from its last point back to its first, in u and in v.
struct UvLoop {
    std::vector<UvPoint> points;
    std::array<int, 2> winding{0, 0};
    bool outer = false;
    bool seams_only = false;  // every edge of the wire runs there and back (a seam)
};

// The wire carried into the parameter plane. A point at a pole or an apex (where one parameter
// does not matter) stands twice, with the free parameter of the point before and of the point
// after it, so that the loop runs along the pinched line, the way round that keeps the face's
// interior on its left seen from the face's normal (`same_sense`: the surface's). Nothing when a
// point lies farther than `accept` from the surface, or fewer than three distinct points remain.
std::optional<UvLoop> map_wire(const SurfaceFacts& facts, const WirePoints& wire, double accept,
                               double tolerance, bool same_sense);

// Twice the signed area of the loop's polygon (closed from its last point to its first).
double doubled_area(std::span<const UvPoint> loop);

}  // namespace quorlin::kernel::mesher
