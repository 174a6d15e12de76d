/*
 * Walks a finished model and traps on the first broken index, range or order, which a fuzzer sees
 * as a crash. Groups are checked first, then solids, the tree, edges and the bounding box, each
 * against the arrays its indices point into.
 */
#pragma once

#include <span>

#include "model/geometry.hpp"
#include "model/model.hpp"

namespace quorlin::fuzz {

// Traps unless the model keeps the promises every consumer relies on without checking.
inline void check_model(const model::Model& model) {
    const auto require = [](bool holds) {
        if (!holds) __builtin_trap();
    };
    require(!model.groups.empty());
    for (const auto& group : model.groups) {
        const auto& mesh = group.mesh;
        // Triangles, quads and polygons alike: consumers fan every face from its first corner.
        model::for_each_face(mesh, [&](std::span<const model::MeshCorner> corners) {
            for (const auto& corner : corners) {
                require(corner.position < mesh.positions.size());
                if (corner.normal) require(*corner.normal < mesh.normals.size());
                if (corner.uv) require(*corner.uv < mesh.uvs.size());
            }
        });
        // NaN fails as well, because both comparisons are false for it.
        for (const double channel : group.colour) require(channel >= 0.0 && channel <= 1.0);
    }
    for (const auto& solid : model.solids) {
        for (const auto group : solid.groups) require(group < model.groups.size());
        // A half-open range into the model's edges: an empty one passes, and the end may equal the
        // size.
        require(solid.edges_begin <= solid.edges_end && solid.edges_end <= model.edges.size());
        if (solid.node) require(*solid.node < model.tree.size());
    }
    for (std::size_t i = 0; i < model.tree.size(); ++i) {
        const auto& node = model.tree[i];
        if (!node.parent) {
            require(node.depth == 0);
            continue;
        }
        // Parents precede their children, which rules out cycles; testing the index first keeps
        // the depth lookup in bounds.
        require(*node.parent < i && node.depth == model.tree[*node.parent].depth + 1);
    }
    for (const auto& edge : model.edges) require(edge.points.size() >= 2);
    for (std::size_t axis = 0; axis < 3; ++axis)
        require(model.bbox_min[axis] <= model.bbox_max[axis]);
}

}  // namespace quorlin::fuzz
