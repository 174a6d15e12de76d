/*
 * Checks the numbers prepared for drawing: camera matrices, then the vertex and index arrays made
 * from meshes and polylines. face_arrays() turns faces into triangles, shares vertices with equal
 * position and normal, packs the normals, and on request sorts the triangles into clusters.
 * seen_from_behind() and front_runs() then use those clusters to leave out parts that show the
 * viewer only their backs. Many tests read results back through the index list, so they do not
 * depend on how vertices are numbered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "scene/scene.hpp"
#include "scene/vertices.hpp"
#include "support/ring_sphere.hpp"

namespace quorlin::scene {
namespace {

using model::MeshCorner;

// The divide by w is the step the graphics hardware makes after the vertex stage; a perspective
// matrix needs it, an orthographic one has w = 1.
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
    // The camera looks along its own -z, so its third column is the reverse of the way it looks.
    // The result places the camera in the world; a view matrix would be its inverse.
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
    // The fifth point lies above the top edge and makes a pentagon when it comes between points 2
    // and 3.
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 1.5, 0}};
    return mesh;
}

// The corner `i` of the drawn triangles, through the index list.
glm::vec3 corner_position(const FaceArrays& arrays, std::size_t i) {
    const auto& p = arrays.vertices.at(arrays.indices.at(i)).position;
    return {p[0], p[1], p[2]};
}
glm::dvec3 corner_normal(const FaceArrays& arrays, std::size_t i) {
    return to_glm(unpack_normal(arrays.vertices.at(arrays.indices.at(i)).normal));
}

void expect_normal(const glm::dvec3& actual, const glm::dvec3& expected) {
    // Packing to 16 bits moves a component by up to 0.5 / 32767, about 0.000015, so 1e-4 leaves
    // room for that and little else.
    EXPECT_NEAR(glm::length(actual - expected), 0.0, 1e-4)
        << actual.x << ' ' << actual.y << ' ' << actual.z;
}

TEST(FaceArrays, QuadsAndPolygonsAreFansFromTheFirstCorner) {
    model::Mesh mesh = square_positions();
    // The last two values of a corner are its normal and position indices; with no normal index it
    // takes the face's normal.
    mesh.quads.push_back({MeshCorner{{}, {}, 0}, MeshCorner{{}, {}, 1}, MeshCorner{{}, {}, 2},
                          MeshCorner{{}, {}, 3}});
    mesh.polygons.push_back({MeshCorner{{}, {}, 0}, MeshCorner{{}, {}, 1}, MeshCorner{{}, {}, 2},
                             MeshCorner{{}, {}, 4}, MeshCorner{{}, {}, 3}});
    mesh.polygons.push_back({MeshCorner{{}, {}, 0}, MeshCorner{{}, {}, 1}});  // too few corners
    const auto arrays = face_arrays(mesh);
    // The quad gives 2 triangles, the five-cornered polygon 3 and the two-cornered one none, so 15
    // indices. The polygon 0 1 2 4 3 becomes (0,1,2), (0,2,4) and (0,4,3).
    ASSERT_EQ(arrays.indices.size(), (2 + 3) * 3u);
    const std::uint32_t expected[] = {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 4, 0, 4, 3};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& p = mesh.positions[expected[i]];
        EXPECT_EQ(corner_position(arrays, i), glm::vec3(p[0], p[1], p[2])) << i;
        expect_normal(corner_normal(arrays, i), {0, 0, 1});
    }
    // Both faces lie in one plane: each position is one vertex.
    EXPECT_EQ(arrays.vertices.size(), 5u);
}

TEST(FaceArrays, CornerNormalsFallBackToTheFaceNormal) {
    model::Mesh mesh = square_positions();
    mesh.normals = {{0, 2, 0}, {0, 0, 0}, {NAN, 0, 0}};
    mesh.triangles.push_back({MeshCorner{{}, 0u, 0}, MeshCorner{{}, 1u, 1}, MeshCorner{{}, 2u, 2}});
    // Two corners share position 0, so the area is zero and there is no direction to normalise;
    // the result has to be zero, not NaN.
    mesh.triangles.push_back({MeshCorner{{}, {}, 0}, MeshCorner{{}, {}, 0}, MeshCorner{{}, {}, 1}});
    const auto arrays = face_arrays(mesh);
    ASSERT_EQ(arrays.indices.size(), 6u);
    expect_normal(corner_normal(arrays, 0), {0, 1, 0});  // stored, normalised
    expect_normal(corner_normal(arrays, 1), {0, 0, 1});  // zero: the face's
    expect_normal(corner_normal(arrays, 2), {0, 0, 1});  // not finite: the face's
    expect_normal(corner_normal(arrays, 3), {0, 0, 0});  // degenerate face, no normal
}

TEST(FaceArrays, OneVertexPerPositionAndNormal) {
    // A roof of two faces meeting at a ridge (positions 1 and 2): flat normals give the ridge
    // two vertices per position, one per face; one shared normal gives it one.
    model::Mesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 1, 0}, {1, 1, 1}, {0, 0, 1}, {2, 0, 0}, {2, 0, 1}};
    const auto face = [](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        return model::Triangle{MeshCorner{{}, {}, a}, MeshCorner{{}, {}, b}, MeshCorner{{}, {}, c}};
    };
    mesh.triangles = {face(0, 1, 2), face(0, 2, 3), face(1, 4, 5), face(1, 5, 2)};
    const auto flat = face_arrays(mesh);
    EXPECT_EQ(flat.indices.size(), 12u);
    // Each slope keeps 4 positions of its own, 2 × 4 = 8, though the mesh has only 6.
    EXPECT_EQ(flat.vertices.size(), 8u);
    EXPECT_EQ(flat.indices[0], flat.indices[3]);  // position 0 within its face

    mesh.normals = {{0, 1, 0}};
    for (auto& triangle : mesh.triangles)
        for (auto& corner : triangle) corner.normal = 0u;
    const auto smooth = face_arrays(mesh);
    EXPECT_EQ(smooth.vertices.size(), 6u);
    EXPECT_EQ(smooth.indices[1], smooth.indices[9]);  // position 1 in the first and last face
}

TEST(FaceArrays, APositionSharedByManyNormalsStaysLinear) {
    // A fan of faces around one centre, each with a normal of its own: the search for the
    // centre's vertex is bounded, so some corners get a vertex of their own.
    model::Mesh mesh;
    mesh.positions.push_back({0, 0, 0});
    constexpr std::uint32_t FACES = 200;
    // One point more than there are faces is added, since face k reaches to position k + 2: the
    // last, k = 199, uses 201, the final position.
    for (std::uint32_t k = 0; k <= FACES; ++k) {
        const double angle = 0.03 * k;
        mesh.positions.push_back({std::cos(angle), std::sin(angle), 0});
        mesh.normals.push_back({0.001 * k, 0, 1});
    }
    for (std::uint32_t k = 0; k < FACES; ++k)
        mesh.triangles.push_back(
            {MeshCorner{{}, k, 0}, MeshCorner{{}, k, k + 1}, MeshCorner{{}, k, k + 2}});
    const auto arrays = face_arrays(mesh);
    ASSERT_EQ(arrays.indices.size(), 3u * FACES);
    // How many vertices come out depends on the search bound, so only places and normals are
    // checked. Neighbouring normals differ by about 0.001, ten times the tolerance, so a corner
    // sharing its neighbour's vertex would fail.
    for (std::uint32_t k = 0; k < FACES; ++k) {
        EXPECT_EQ(corner_position(arrays, 3 * k), glm::vec3(0, 0, 0));
        expect_normal(corner_normal(arrays, 3 * k), glm::normalize(glm::dvec3(0.001 * k, 0, 1)));
    }
}

using test::ring_sphere;

std::array<glm::dvec3, 3> triangle_at(const FaceArrays& arrays, std::size_t first) {
    std::array<glm::dvec3, 3> corners;
    for (int k = 0; k < 3; ++k) {
        const auto& p = arrays.vertices[arrays.indices[first + k]].position;
        corners[k] = {p[0], p[1], p[2]};
    }
    return corners;
}

TEST(FaceArrays, LargeMeshesKeepEveryTriangleAndItsWindingInClusters) {
    const model::Mesh small = ring_sphere(20, 40);
    // A mesh this small gets no clusters even when they are asked for.
    EXPECT_TRUE(face_arrays(small, TriangleOrder::Clustered).clusters.empty());

    const model::Mesh mesh = ring_sphere(100, 120);
    // Unless asked for, the triangles keep their order: it decides between equal depths.
    const FaceArrays as_given = face_arrays(mesh);
    EXPECT_TRUE(as_given.clusters.empty());
    EXPECT_EQ(as_given.vertices[as_given.indices[3 * 120]].position[1],
              float(mesh.positions[mesh.triangles[120][0].position][1]));

    const FaceArrays arrays = face_arrays(mesh, TriangleOrder::Clustered);
    ASSERT_GE(arrays.indices.size() / 3, CLUSTERED_FROM);
    std::size_t next = 0;
    for (const TriangleCluster& cluster : arrays.clusters) {
        // Clusters must follow one another without gap or overlap, so that together they draw each
        // index once.
        EXPECT_EQ(cluster.first_index, next);
        EXPECT_LE(cluster.index_count, 3 * CLUSTER_TRIANGLES);
        next += cluster.index_count;
    }
    EXPECT_EQ(next, arrays.indices.size());

    // The same triangles as in the given order, each with its corners in the same cyclic order.
    using Corners = std::array<std::array<float, 3>, 3>;
    const auto sorted_triangles = [](const FaceArrays& from) {
        std::vector<Corners> triangles;
        for (std::size_t first = 0; first < from.indices.size(); first += 3) {
            // Turning the smallest corner to the front keeps the winding: (b, c, a) becomes (a, b,
            // c) after two turns, while a flipped (a, c, b) stays different and shows up as a
            // mismatch.
            Corners c;
            for (int k = 0; k < 3; ++k) c[k] = from.vertices[from.indices[first + k]].position;
            while (!(c[0] <= c[1] && c[0] <= c[2])) std::rotate(c.begin(), c.begin() + 1, c.end());
            triangles.push_back(c);
        }
        std::sort(triangles.begin(), triangles.end());
        return triangles;
    };
    EXPECT_EQ(sorted_triangles(arrays), sorted_triangles(as_given));
}

TEST(TriangleClusters, AClusterLeftOutShowsTheViewerOnlyBackFaces) {
    const FaceArrays arrays = face_arrays(ring_sphere(200, 240), TriangleOrder::Clustered);
    // When at_infinity is true, place is a direction towards the viewer, as in an orthographic
    // view; otherwise it is a point. The last viewer sits in the centre of the sphere.
    const Viewer viewers[] = {
        {{0.0, 0.0, 4.0}, false}, {{3.0, -2.0, 1.0}, false}, {{0.0, 1.3, 0.0}, false},
        {{0.0, 0.0, 1.0}, true},  {{-1.0, 2.0, 0.5}, true},  {{0.0, 0.0, 0.0}, false},
    };
    for (const Viewer& viewer : viewers) {
        std::size_t left_out = 0;
        for (const TriangleCluster& cluster : arrays.clusters) {
            if (!seen_from_behind(cluster, viewer)) continue;
            left_out += cluster.index_count / 3;
            for (std::size_t t = cluster.first_index; t < cluster.first_index + cluster.index_count;
                 t += 3) {
                const auto [a, b, c] = triangle_at(arrays, t);
                // The length does not matter, only the sign: negative means the triangle turns its
                // back. A single front face in a dropped cluster would leave a hole.
                const glm::dvec3 normal = glm::cross(b - a, c - a);
                const glm::dvec3 towards = viewer.at_infinity ? viewer.place : viewer.place - a;
                ASSERT_LT(glm::dot(normal, towards), 0.0) << "a front face left out";
            }
        }
        const std::size_t total = arrays.indices.size() / 3;
        // A viewer at infinity is outside whatever the length of its direction, which may be 1 as
        // in the fourth case.
        if (viewer.at_infinity || glm::length(viewer.place) > 1.0) {
            // From outside, a good part of the back half is left out.
            EXPECT_GT(left_out, total / 5) << viewer.place.x;
        } else {
            // From the centre, every face shows its back.
            EXPECT_GT(left_out, total / 2);
        }
    }
}

TEST(TriangleClusters, FrontRunsMergeNeighboursAndSkipHiddenOnes) {
    // Three clusters facing +z, -z, +z: seen from +z the middle one is left out.
    const auto facing = [](std::size_t first, double z) {
        TriangleCluster c;
        c.first_index = first;
        c.index_count = 30;
        c.centre = {0.0, 0.0, 0.0};
        c.radius = 1.0;
        c.axis = {0.0, 0.0, z};
        c.spread = 0.1;
        return c;
    };
    const std::vector<TriangleCluster> clusters = {facing(0, 1.0), facing(30, -1.0),
                                                   facing(60, 1.0), facing(90, 1.0)};
    const Viewer above{{0.0, 0.0, 10.0}, false};
    // A run is a first index and a count. The clusters at 60 and 90 touch, since 60 + 30 = 90, and
    // merge into {60, 60}; the hidden one at 30 keeps the first run apart.
    EXPECT_EQ(front_runs(clusters, above), (std::vector<IndexRun>{{0, 30}, {60, 60}}));
    const Viewer below{{0.0, 0.0, -1.0}, true};
    EXPECT_EQ(front_runs(clusters, below), (std::vector<IndexRun>{{30, 30}}));
    // A cone wider than a half-space, or no cone at all, is always drawn.
    std::vector<TriangleCluster> wide = clusters;
    for (auto& c : wide) c.spread = 1.5;
    EXPECT_EQ(front_runs(wide, above), (std::vector<IndexRun>{{0, 120}}));
}

TEST(PackedNormals, SixteenBitsPerComponentRoundTrip) {
    struct Case {
        model::Vec3 normal;
        PackedNormal packed;
    };
    // Components are scaled by 32767 and rounded to the nearest: 0.6 gives 19660.2, so 19660, and
    // -0.8 gives -26213.6, so -26214.
    const Case cases[] = {
        {{0, 0, 1}, {0, 0, 32767, 0}},
        {{-1, 0, 0}, {-32767, 0, 0, 0}},
        {{0.6, -0.8, 0}, {19660, -26214, 0, 0}},
        {{2, -3, NAN}, {32767, -32767, 0, 0}},  // out of range clamps, NaN gives 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pack_normal(c.normal), c.packed) << c.normal[0];
        const auto back = unpack_normal(c.packed);
        for (int axis = 0; axis < 3; ++axis) {
            // A clamped or NaN component cannot come back, so only the ones in range are compared.
            if (std::isfinite(c.normal[axis]) && std::abs(c.normal[axis]) <= 1) {
                EXPECT_NEAR(back[axis], c.normal[axis], 0.5 / 32767);
            }
        }
    }
    // -32768 / 32767 lies just below -1, so unpacking has to clamp it.
    EXPECT_EQ(unpack_normal({-32768, 0, 0, 0})[0], -1.0);
}

TEST(ReversedMesh, NegatesNormalsAndReversesCorners) {
    model::Mesh mesh = square_positions();
    mesh.normals = {{0, 0, 1}};
    mesh.uvs = {{0.25, 0.75}};
    // The corners differ in which indices they carry, so one that lost its own on the way would be
    // noticed.
    const MeshCorner a{0u, 0u, 0}, b{{}, 0u, 1}, c{{}, {}, 2}, d{{}, {}, 3};
    mesh.triangles.push_back({a, b, c});
    mesh.quads.push_back({a, b, c, d});
    mesh.polygons.push_back({a, b, c, d, MeshCorner{{}, {}, 4}});
    const model::Mesh r = reversed_mesh(mesh);
    EXPECT_EQ(r.positions, mesh.positions);
    EXPECT_EQ(r.uvs, mesh.uvs);
    EXPECT_EQ(r.normals[0], (model::Vec3{0, 0, -1}));
    // Reversing the corners flips the winding, so the face's computed normal turns over along with
    // the stored one.
    EXPECT_EQ(r.triangles[0], (model::Triangle{c, b, a}));
    EXPECT_EQ(r.quads[0], (model::Quad{d, c, b, a}));
    EXPECT_EQ(r.polygons[0].front(), (MeshCorner{{}, {}, 4}));
    EXPECT_EQ(r.polygons[0].back(), a);
}

TEST(EdgeArrays, ConsecutivePointsAreJoined) {
    const std::vector<model::Polyline> lines{{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
                                             {{{5, 5, 5}}},  // a single point draws nothing
                                             {{{5, 5, 5}, {6, 6, 6}}}};
    const auto arrays = edge_arrays(lines);
    const std::vector<std::array<float, 3>> points{
        {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {5, 5, 5}, {6, 6, 6}};
    EXPECT_EQ(arrays.points, points);
    // The single point is left out of the points too, so the last line starts at index 3. The
    // pairs (0,1), (1,2) and (3,4) are the three segments.
    EXPECT_EQ(arrays.indices, (std::vector<std::uint32_t>{0, 1, 1, 2, 3, 4}));
    EXPECT_TRUE(edge_arrays(std::vector<model::Polyline>{}).indices.empty());
}

}  // namespace
}  // namespace quorlin::scene
