/*
 * Tests two filters that change a mesh in place: one turns faces to agree with their vertex
 * normals, the other removes vertices no face uses and renumbers the rest. Each test starts from
 * the same unit square, adds its own faces and spare vertices, runs one filter and checks exact
 * indices.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/mesh_filters.hpp"

namespace quorlin::kernel {
namespace {

using model::MeshCorner;
using model::Vec3;

// One index serves position, uv and normal alike, so a vertex added to one array must be added to
// all three.
MeshCorner corner(std::uint32_t i) {
    return MeshCorner{i, i, i};
}

// Four vertices of a unit square in z = 0, all normals +z.
model::Mesh square() {
    model::Mesh mesh;
    // Counter-clockwise seen from +z, so the order 0, 1, 2, 3 agrees with the normals.
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    mesh.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    mesh.normals.assign(4, Vec3{0, 0, 1});
    return mesh;
}

TEST(OrientToNormals, ReversesOnlyFacesThatRunAgainstTheirNormals) {
    model::Mesh mesh = square();
    mesh.triangles = {{corner(0), corner(1), corner(2)}, {corner(0), corner(2), corner(1)}};
    mesh.quads = {{corner(0), corner(3), corner(2), corner(1)}};
    mesh.polygons = {{corner(0), corner(1), corner(2), corner(3)}};
    orient_to_normals(mesh);
    EXPECT_EQ(mesh.triangles[0], (model::Triangle{corner(0), corner(1), corner(2)}));
    // A flip reverses the whole corner list, so the starting corner changes too: 0, 2, 1 becomes
    // 1, 2, 0. The comparison depends on that order.
    EXPECT_EQ(mesh.triangles[1], (model::Triangle{corner(1), corner(2), corner(0)}));
    EXPECT_EQ(mesh.quads[0], (model::Quad{corner(1), corner(2), corner(3), corner(0)}));
    EXPECT_EQ(mesh.polygons[0],
              (std::vector<MeshCorner>{corner(0), corner(1), corner(2), corner(3)}));
}

TEST(OrientToNormals, LeavesFacesWithAZeroOrUndefinedProduct) {
    model::Mesh mesh = square();
    // Triangle 0, 2, 1 runs clockwise and would be flipped with a defined normal. Its own normal
    // has x = 0, but 0 times NaN is still NaN, so the dot product has no sign.
    mesh.normals[0] = {std::nan(""), 0, 0};
    mesh.positions.push_back({2, 0, 0});  // collinear with 0 and 1
    mesh.uvs.push_back({2, 0});
    mesh.normals.push_back({0, 0, 1});
    mesh.triangles = {{corner(0), corner(2), corner(1)}, {corner(1), corner(4), corner(3)}};
    mesh.triangles.push_back({corner(0), corner(1), corner(4)});  // no area
    // Copied first, because the filter overwrites the mesh.
    const auto before = mesh.triangles;
    orient_to_normals(mesh);
    EXPECT_EQ(mesh.triangles[0], before[0]);  // NaN normal
    EXPECT_EQ(mesh.triangles[2], before[2]);  // zero area
}

TEST(DropUnusedVertices, RenumbersInOrderOfFirstUse) {
    model::Mesh mesh = square();
    mesh.positions.push_back({5, 5, 5});
    mesh.uvs.push_back({5, 5});
    mesh.normals.push_back({1, 0, 0});
    // Vertex 1 and 4 are unused; first use order is 3, 2, 0.
    mesh.triangles = {{corner(3), corner(2), corner(0)}, {corner(0), corner(2), corner(3)}};
    drop_unused_vertices(mesh);
    // Old vertices 3, 2, 0 become 0, 1, 2.
    EXPECT_EQ(mesh.positions, (std::vector<Vec3>{{0, 1, 0}, {1, 1, 0}, {0, 0, 0}}));
    EXPECT_EQ(mesh.uvs, (std::vector<model::Vec2>{{0, 1}, {1, 1}, {0, 0}}));
    EXPECT_EQ(mesh.normals.size(), 3u);
    EXPECT_EQ(mesh.triangles[0], (model::Triangle{corner(0), corner(1), corner(2)}));
    // Corners met before reuse their new numbers: 0, 2, 3 turns into 2, 1, 0.
    EXPECT_EQ(mesh.triangles[1], (model::Triangle{corner(2), corner(1), corner(0)}));
}

TEST(DropUnusedVertices, KeepsAbsentIndicesAbsentAndEmptiesAMeshWithoutFaces) {
    model::Mesh mesh = square();
    // Position is the third member; uv and normal are left absent. All four positions are used,
    // but no uv or normal is, so those two arrays end up empty.
    mesh.quads = {{MeshCorner{{}, {}, 2}, MeshCorner{{}, {}, 3}, MeshCorner{{}, {}, 0},
                   MeshCorner{{}, {}, 1}}};
    drop_unused_vertices(mesh);
    EXPECT_EQ(mesh.positions.size(), 4u);
    EXPECT_TRUE(mesh.uvs.empty());
    EXPECT_TRUE(mesh.normals.empty());
    EXPECT_FALSE(mesh.quads[0][0].uv.has_value());
    EXPECT_EQ(mesh.quads[0][0].position, 0u);
    // Old vertex 2 is used first and so moves to the front.
    EXPECT_EQ(mesh.positions[0], (Vec3{1, 1, 0}));
    model::Mesh bare = square();
    drop_unused_vertices(bare);
    EXPECT_TRUE(bare.positions.empty());
}

}  // namespace
}  // namespace quorlin::kernel
