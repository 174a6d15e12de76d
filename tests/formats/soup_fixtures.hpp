/*
 * Supplies the soup tests with a cube of known geometry, a way to reverse a triangle, and a check
 * of a finished model. The cube has its faces wound outward, so reversing chosen triangles gives
 * inward or mixed soups. The check follows the indices that link groups, solids, edges and tree
 * nodes, and reports each broken rule without ending the test.
 */
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "formats/soup.hpp"
#include "model/model.hpp"

namespace quorlin::test {

// A unit cube with its lowest corner at `origin`, 12 triangles wound outward.
inline std::vector<formats::SoupTriangle> cube_triangles(const model::Vec3& origin) {
    // Each face's corners counter-clockwise seen from outside.
    static constexpr int FACES[6][4][3] = {
        {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},
    };
    // Takes the array by reference to keep its length of three, and moves the unit corner by the
    // origin.
    const auto corner = [&](const int(&c)[3]) {
        return model::Vec3{origin[0] + c[0], origin[1] + c[1], origin[2] + c[2]};
    };
    std::vector<formats::SoupTriangle> triangles;
    for (const auto& face : FACES) {
        // Splits the face along the diagonal from corner 0 to corner 2; both halves keep the
        // face's winding.
        triangles.push_back({corner(face[0]), corner(face[1]), corner(face[2])});
        triangles.push_back({corner(face[0]), corner(face[2]), corner(face[3])});
    }
    return triangles;
}

// Swapping two corners turns the winding round and leaves the first corner in place.
inline formats::SoupTriangle flipped(formats::SoupTriangle triangle) {
    std::swap(triangle[1], triangle[2]);
    return triangle;
}

// The record invariants every consumer relies on.
inline void expect_valid_model(const model::Model& model) {
    EXPECT_FALSE(model.groups.empty());
    for (const auto& group : model.groups) {
        const auto& mesh = group.mesh;
        for (const auto& triangle : mesh.triangles) {
            for (const auto& corner : triangle) {
                EXPECT_LT(corner.position, mesh.positions.size());
                if (corner.normal) {
                    EXPECT_LT(*corner.normal, mesh.normals.size());
                }
                if (corner.uv) {
                    EXPECT_LT(*corner.uv, mesh.uvs.size());
                }
            }
        }
        // A NaN fails both comparisons, so it is caught here as well.
        for (double component : group.colour) {
            EXPECT_GE(component, 0.0);
            EXPECT_LE(component, 1.0);
        }
    }
    for (const auto& solid : model.solids) {
        for (auto group : solid.groups) EXPECT_LT(group, model.groups.size());
        // The edges of a solid are a half-open range into the model's list; equal ends mean that
        // it has none.
        EXPECT_LE(solid.edges_begin, solid.edges_end);
        EXPECT_LE(solid.edges_end, model.edges.size());
        if (solid.node) {
            EXPECT_LT(*solid.node, model.tree.size());
        }
    }
    for (std::size_t i = 0; i < model.tree.size(); ++i) {
        const auto& node = model.tree[i];
        if (node.parent) {
            // Parents come before their children, so one forward pass can build the tree. A root
            // has depth 0.
            EXPECT_LT(*node.parent, i);
            EXPECT_EQ(node.depth, model.tree[*node.parent].depth + 1);
        } else {
            EXPECT_EQ(node.depth, 0u);
        }
    }
    for (const auto& edge : model.edges) EXPECT_GE(edge.points.size(), 2u);
    for (int axis = 0; axis < 3; ++axis) EXPECT_LE(model.bbox_min[axis], model.bbox_max[axis]);
}

}  // namespace quorlin::test
