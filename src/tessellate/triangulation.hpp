#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "model/model.hpp"

// A constrained Delaunay triangulation of points in the plane with exact predicates. The
// library behind it is included by one source file only, since it is heavy to compile.
namespace quorlin::tessellate {

using model::Vec2;

inline constexpr std::uint32_t NO_FACE = std::numeric_limits<std::uint32_t>::max();

// One inner face: its vertices counter-clockwise; across the edge opposite vertex k, the face
// on the other side (NO_FACE for the outer face) and whether that edge is a constraint edge.
struct TriangleFace {
    std::array<std::uint32_t, 3> vertices{};
    std::array<std::uint32_t, 3> neighbours{NO_FACE, NO_FACE, NO_FACE};
    std::array<bool, 3> constrained{};
};

// An edge of the outer face and the inner face across it.
struct HullEdge {
    std::uint32_t face = 0;
    bool constrained = false;
};

// The inner faces in the triangulation's own order, and the outer face's edges walking once
// around it. Empty while the points do not span an area.
struct FaceTable {
    std::vector<TriangleFace> faces;
    std::vector<HullEdge> hull;
};

class Triangulation {
public:
    Triangulation();
    ~Triangulation();
    Triangulation(Triangulation&&) noexcept;
    Triangulation& operator=(Triangulation&&) noexcept;

    // The number of the vertex at p: a new vertex numbered in insertion order, or the vertex
    // already at that position. Nothing for a point that is not finite. A refused allocation
    // is passed on. While every point lies on one line, long runs of points on it wait, numbered,
    // for the first point off it: each insertion into a triangulation of one dimension scans all
    // its edges.
    std::optional<std::uint32_t> insert(const Vec2& p);

    // `insert` of each point in the order given, which the answers and the numbers follow; the
    // points themselves go in in an order that keeps the work in O(n log n), for points along
    // lines and circles too.
    std::vector<std::optional<std::uint32_t>> insert_all(std::span<const Vec2> points);

    // Whether the segment between two distinct vertices can become a constraint edge without
    // crossing an existing constraint edge (running through other vertices is allowed).
    // A vertex still waiting for a point off its line takes no constraint: both checks refuse.
    bool can_constrain(std::uint32_t a, std::uint32_t b) const;

    // Adds the constraint edge; false, and nothing added, when it would cross one.
    bool constrain(std::uint32_t a, std::uint32_t b);

    // The checks above look for the edge joining the two vertices round both at once, then walk
    // the triangulation face by face from the end with the smaller fan. A boundary that crosses
    // itself can make each walk cross a fan as large as the face, so the walks share at most
    // `steps` steps (edges and faces turned round a vertex, faces crossed); once spent, every
    // check refuses.
    void limit_walks(std::uint64_t steps);
    std::uint64_t walk_steps() const;
    bool walks_spent() const;

    // The edges that insertions into the triangulation of one dimension have scanned.
    std::uint64_t line_scans() const;

    std::size_t vertex_count() const;
    const Vec2& position(std::uint32_t vertex) const;
    // Numbers the inner faces (kept in the faces themselves, hence not const) and lists them.
    FaceTable faces();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorlin::tessellate
