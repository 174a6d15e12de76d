#include <gtest/gtest.h>

#include <cmath>

#include "scene/scene.hpp"
#include "scene/vertices.hpp"

namespace quorlin::scene {
namespace {

using model::MeshCorner;

glm::dvec3 clip_to_ndc(const glm::dmat4& projection, const glm::dvec3& point) {
    const glm::dvec4 clip = projection * glm::dvec4(point, 1.0);
    return glm::dvec3(clip) / clip.w;
}

TEST(Projection, PerspectiveMapsNearAndFarToTheGlDepthRange) {
    const double near = 0.5286, far = 3.5171;
    const glm::dmat4 p = perspective_projection(0.7853981633974483, near, far);
    EXPECT_NEAR(clip_to_ndc(p, {0, 0, -near}).z, -1.0, 1e-12);
    EXPECT_NEAR(clip_to_ndc(p, {0, 0, -far}).z, 1.0, 1e-12);
    // Row 4 is (0, 0, -1, 0); GLM indexes [column][row].
    EXPECT_EQ(p[2][3], -1.0);
    EXPECT_EQ(p[3][3], 0.0);
    EXPECT_NEAR(p[0][0], 1.0 / std::tan(0.7853981633974483 / 2), 1e-15);
    // The view's top edge at depth 1 is tan(fov/2) up.
    EXPECT_NEAR(clip_to_ndc(p, {0, std::tan(0.7853981633974483 / 2), -1}).y, 1.0, 1e-12);
}

TEST(Projection, OrthographicShowsViewSizeHigh) {
    const glm::dmat4 p = orthographic_projection(4.0, 1.0, 9.0);
    EXPECT_NEAR(clip_to_ndc(p, {0, 2.0, -1.0}).y, 1.0, 1e-12);
    EXPECT_NEAR(clip_to_ndc(p, {0, 0, -1.0}).z, -1.0, 1e-12);
    EXPECT_NEAR(clip_to_ndc(p, {0, 0, -9.0}).z, 1.0, 1e-12);
}

TEST(Projection, LookAtColumnsAreRightUpBackEye) {
    const glm::dvec3 eye(1.4, 1.0, 1.4);
    const glm::dmat4 m = look_at_placement(eye, -eye, {0, 1, 0});
    const glm::dvec3 right(m[0]), up(m[1]), back(m[2]), position(m[3]);
    EXPECT_NEAR(glm::length(back - glm::normalize(eye)), 0.0, 1e-12);
    EXPECT_NEAR(glm::dot(right, glm::dvec3(0, 1, 0)), 0.0, 1e-12);
    EXPECT_NEAR(glm::length(glm::cross(right, up) - back), 0.0, 1e-12);
    EXPECT_EQ(position, eye);
    EXPECT_EQ(m[3][3], 1.0);
}

// One unit square in z = 0 with a given list of corners.
model::Mesh square_positions() {
    model::Mesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 1.5, 0}};
    return mesh;
}

glm::vec3 vertex_position(const std::vector<float>& v, std::size_t i) {
    return {v[i * 6], v[i * 6 + 1], v[i * 6 + 2]};
}
glm::vec3 vertex_normal(const std::vector<float>& v, std::size_t i) {
    return {v[i * 6 + 3], v[i * 6 + 4], v[i * 6 + 5]};
}

TEST(FaceVertices, QuadsAndPolygonsAreFansFromTheFirstCorner) {
    model::Mesh mesh = square_positions();
    mesh.quads.push_back({MeshCorner{{}, {}, 0}, MeshCorner{{}, {}, 1}, MeshCorner{{}, {}, 2},
                          MeshCorner{{}, {}, 3}});
    mesh.polygons.push_back({MeshCorner{{}, {}, 0}, MeshCorner{{}, {}, 1}, MeshCorner{{}, {}, 2},
                             MeshCorner{{}, {}, 4}, MeshCorner{{}, {}, 3}});
    mesh.polygons.push_back({MeshCorner{{}, {}, 0}, MeshCorner{{}, {}, 1}});  // too few corners
    const auto v = face_vertices(mesh);
    ASSERT_EQ(v.size(), (2 + 3) * 3 * 6u);
    const std::uint32_t expected[] = {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 4, 0, 4, 3};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& p = mesh.positions[expected[i]];
        EXPECT_EQ(vertex_position(v, i), glm::vec3(p[0], p[1], p[2])) << i;
        EXPECT_EQ(vertex_normal(v, i), glm::vec3(0, 0, 1)) << i;
    }
}

TEST(FaceVertices, CornerNormalsFallBackToTheFaceNormal) {
    model::Mesh mesh = square_positions();
    mesh.normals = {{0, 2, 0}, {0, 0, 0}, {NAN, 0, 0}};
    mesh.triangles.push_back({MeshCorner{{}, 0u, 0}, MeshCorner{{}, 1u, 1}, MeshCorner{{}, 2u, 2}});
    mesh.triangles.push_back({MeshCorner{{}, {}, 0}, MeshCorner{{}, {}, 0}, MeshCorner{{}, {}, 1}});
    const auto v = face_vertices(mesh);
    ASSERT_EQ(v.size(), 6 * 6u);
    EXPECT_EQ(vertex_normal(v, 0), glm::vec3(0, 1, 0));  // stored, normalised
    EXPECT_EQ(vertex_normal(v, 1), glm::vec3(0, 0, 1));  // zero: the face's
    EXPECT_EQ(vertex_normal(v, 2), glm::vec3(0, 0, 1));  // not finite: the face's
    EXPECT_EQ(vertex_normal(v, 3), glm::vec3(0, 0, 0));  // degenerate face, no normal
}

TEST(ReversedMesh, NegatesNormalsAndReversesCorners) {
    model::Mesh mesh = square_positions();
    mesh.normals = {{0, 0, 1}};
    mesh.uvs = {{0.25, 0.75}};
    const MeshCorner a{0u, 0u, 0}, b{{}, 0u, 1}, c{{}, {}, 2}, d{{}, {}, 3};
    mesh.triangles.push_back({a, b, c});
    mesh.quads.push_back({a, b, c, d});
    mesh.polygons.push_back({a, b, c, d, MeshCorner{{}, {}, 4}});
    const model::Mesh r = reversed_mesh(mesh);
    EXPECT_EQ(r.positions, mesh.positions);
    EXPECT_EQ(r.uvs, mesh.uvs);
    EXPECT_EQ(r.normals[0], (model::Vec3{0, 0, -1}));
    EXPECT_EQ(r.triangles[0], (model::Triangle{c, b, a}));
    EXPECT_EQ(r.quads[0], (model::Quad{d, c, b, a}));
    EXPECT_EQ(r.polygons[0].front(), (MeshCorner{{}, {}, 4}));
    EXPECT_EQ(r.polygons[0].back(), a);
}

TEST(EdgeVertices, ConsecutivePointsAreJoined) {
    const std::vector<model::Polyline> lines{{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
                                             {{{5, 5, 5}, {6, 6, 6}}}};
    const auto v = edge_vertices(lines);
    const std::vector<float> expected{0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 5, 5, 5, 6, 6, 6};
    EXPECT_EQ(v, expected);
}

}  // namespace
}  // namespace quorlin::scene
