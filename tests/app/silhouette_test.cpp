/*
 * Tests the outlines drawn around solids in the edge modes. Triangles are welded into a
 * SilhouetteMesh whose edges know the faces on either side, and silhouette_edges then picks the
 * edges that form the outline for a given view. The first tests work on small meshes with known
 * outlines, followed by the offset toward the viewer and the key that decides about recomputing.
 * The SilhouetteApp tests run the whole path in a window: meshes are built in the background once
 * a mode needs them, and a later update draws them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "app/app.hpp"
#include "app/silhouette.hpp"
#include "app_window_fixture.hpp"
#include "support/env_guard.hpp"

namespace quorlin::app {
namespace {

using Point = std::array<double, 3>;
using Segment = std::pair<Point, Point>;  // ends in increasing order

// The unit cube [0, 1]^3 as six outward quads, each with its own four positions so that only
// welding joins them.
model::Mesh unit_cube_quads() {
    // Seen from outside, the corners of each face run anticlockwise. Two faces therefore run along
    // their common side in opposite directions, which the edge tests count on.
    const std::array<std::array<model::Vec3, 4>, 6> faces{{
        {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
        {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
        {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
        {{{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
        {{{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
        {{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
    }};
    model::Mesh mesh;
    for (const auto& face : faces) {
        model::Quad quad;
        for (std::size_t i = 0; i < 4; ++i) {
            // The index is taken before the push, so it names the position about to be added. The
            // mesh ends up with 24 positions for 8 corners.
            quad[i].position = std::uint32_t(mesh.positions.size());
            mesh.positions.push_back(face[i]);
        }
        mesh.quads.push_back(quad);
    }
    return mesh;
}

// Goes through the solid and group lookup, so the quads are split and welded as they are for an
// installed model.
SilhouetteMesh unit_cube() {
    const std::vector<model::ColourGroup> groups{{unit_cube_quads(), model::DEFAULT_COLOUR}};
    const std::vector<std::uint64_t> solid_groups{0};
    return solid_silhouette_mesh(solid_groups, groups);
}

// Puts the ends of each segment in order, so that two outlines compare equal whatever the
// direction or sequence of their segments. Doubled segments vanish in the set, so a caller that
// cares must also check the number of points.
std::set<Segment> segment_set(const std::vector<glm::dvec3>& points) {
    std::set<Segment> segments;
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
        Point a{points[i].x, points[i].y, points[i].z};
        Point b{points[i + 1].x, points[i + 1].y, points[i + 1].z};
        segments.insert(a < b ? Segment{a, b} : Segment{b, a});
    }
    return segments;
}

std::vector<glm::dvec3> segments_of(SilhouetteMesh& mesh, const SilhouetteView& view) {
    std::vector<glm::dvec3> points;
    silhouette_edges(mesh, view, points);
    return points;
}

TEST(SilhouetteMeshes, ACubeWeldsIntoEightVerticesAndClosedEdges) {
    const auto cube = unit_cube();
    EXPECT_EQ(cube.vertices.size(), 8u);
    EXPECT_EQ(cube.face_normals.size(), 12u);
    EXPECT_EQ(cube.face_points.size(), 12u);
    EXPECT_EQ(cube.facing.size(), 12u);
    // Twelve triangles have 36 sides, and on a closed mesh two triangles share each one, which
    // leaves 18 edges.
    ASSERT_EQ(cube.mesh_edges.size(), 18u);  // twelve sides and six quad diagonals
    for (const auto& edge : cube.mesh_edges) {
        // A closed surface leaves no edge with one face only, and consistent winding leaves none
        // flipped.
        EXPECT_NE(edge.second_face, NO_FACE);
        EXPECT_FALSE(edge.flipped);
    }
    // Every face normal points out of the cube.
    for (std::size_t f = 0; f < cube.face_normals.size(); ++f)
        EXPECT_GT(glm::dot(cube.face_normals[f], cube.face_points[f] - glm::dvec3(0.5)), 0.0);
}

TEST(SilhouetteMeshes, ACubeOutlineForEachView) {
    // From a corner direction three faces are seen and three are not. The outline is the six sides
    // between the two sets, namely those that touch neither (0, 0, 0) nor (1, 1, 1).
    const std::set<Segment> hexagon{
        {{0, 0, 1}, {1, 0, 1}}, {{0, 1, 0}, {1, 1, 0}}, {{0, 0, 1}, {0, 1, 1}},
        {{1, 0, 0}, {1, 1, 0}}, {{0, 1, 0}, {0, 1, 1}}, {{1, 0, 0}, {1, 0, 1}},
    };
    // Looking straight down, the four side faces are neither toward nor away from the viewer. They
    // count with the faces turned away, so the outline is the upper square and not the lower one.
    const std::set<Segment> top_square{
        {{0, 0, 1}, {1, 0, 1}},
        {{1, 0, 1}, {1, 1, 1}},
        {{0, 1, 1}, {1, 1, 1}},
        {{0, 0, 1}, {0, 1, 1}},
    };
    struct Case {
        const char* name;
        SilhouetteView view;
        std::set<Segment> outline;
    };
    // The first two views look in opposite directions and swap the seen and unseen faces, which
    // leaves the same outline. The direction (2, 2, 2) also shows that its length does not matter.
    const Case cases[] = {
        {"orthographic along a diagonal", OrthographicView{{-1, -1, -1}}, hexagon},
        {"orthographic along the other diagonal", OrthographicView{{2, 2, 2}}, hexagon},
        {"perspective from a corner", PerspectiveView{{3, 3, 3}}, hexagon},
        {"perspective from the opposite corner", PerspectiveView{{-2, -2, -2}}, hexagon},
        {"orthographic straight down: side faces are edge-on", OrthographicView{{0, 0, -1}},
         top_square},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cube = unit_cube();
        const auto points = segments_of(cube, c.view);
        // Catches segments given twice, which the set below would hide.
        EXPECT_EQ(points.size(), 2 * c.outline.size());
        EXPECT_EQ(segment_set(points), c.outline);
    }
}

TEST(SilhouetteMeshes, AnOpenTriangleAlwaysDrawsItsThreeSides) {
    const std::vector<SilhouetteTriangle> triangle{{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}};
    auto mesh = build_silhouette_mesh(triangle, {});
    ASSERT_EQ(mesh.mesh_edges.size(), 3u);
    // An edge with a single face is drawn whatever way that face is turned. The list has both
    // sides of the plane, a view along it, an eye within it and an eye right on a corner.
    const SilhouetteView views[] = {OrthographicView{{0, 0, -1}}, OrthographicView{{0, 0, 1}},
                                    OrthographicView{{1, 0, 0}}, PerspectiveView{{0.2, 0.2, 0}},
                                    PerspectiveView{{0, 0, 0}}};
    for (const auto& view : views) {
        const auto points = segments_of(mesh, view);
        ASSERT_EQ(points.size(), 6u);
        // Each side from its `from` to its `to`, in the triangle's own direction.
        EXPECT_EQ(points[0], glm::dvec3(0, 0, 0));
        // The points run (0, 0, 0) to (1, 0, 0), then (1, 0, 0) to (0, 1, 0), then back to the
        // start, so point 3 is the end of the second side.
        EXPECT_EQ(points[1], glm::dvec3(1, 0, 0));
        EXPECT_EQ(points[3], glm::dvec3(0, 1, 0));
    }
}

TEST(SilhouetteMeshes, InconsistentWindingIsASmoothJoin) {
    // A flat square whose second triangle runs the wrong way round.
    const std::vector<SilhouetteTriangle> triangles{
        {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
        {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}},
    };
    auto mesh = build_silhouette_mesh(triangles, {});
    // Four border sides and the diagonal that both triangles share.
    ASSERT_EQ(mesh.mesh_edges.size(), 5u);
    const auto shared = std::find_if(mesh.mesh_edges.begin(), mesh.mesh_edges.end(),
                                     [](const MeshEdge& e) { return e.second_face != NO_FACE; });
    ASSERT_NE(shared, mesh.mesh_edges.end());
    // Both triangles run the diagonal from (1, 1, 0) to (0, 0, 0), while neighbours that agree run
    // it in opposite directions. The flag records this.
    EXPECT_TRUE(shared->flipped);
    EXPECT_EQ(shared->first_face, 0u);
    EXPECT_EQ(shared->second_face, 1u);

    const std::set<Segment> border{
        {{0, 0, 0}, {1, 0, 0}},
        {{1, 0, 0}, {1, 1, 0}},
        {{0, 1, 0}, {1, 1, 0}},
        {{0, 0, 0}, {0, 1, 0}},
    };
    // None of these views lies in the square's plane. The two normals point opposite ways, so
    // without the flag one face would seem turned toward the viewer and the other away, and the
    // diagonal would be drawn each time.
    const SilhouetteView views[] = {OrthographicView{{0, 0, -1}}, OrthographicView{{0, 0, 1}},
                                    OrthographicView{{1, 2, -3}}, PerspectiveView{{0.5, 0.5, 4}},
                                    PerspectiveView{{3, -1, -2}}};
    for (const auto& view : views) EXPECT_EQ(segment_set(segments_of(mesh, view)), border);
}

TEST(SilhouetteMeshes, ANeighbourRunningTheOtherWayAfterAFlippedOneIsNotFlipped) {
    // Three faces on one edge (0,0,0)-(1,0,0): forward, forward again, then backward.
    const std::vector<SilhouetteTriangle> triangles{
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
        {{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}},
        {{{1, 0, 0}, {0, 0, 0}, {0, -1, 0}}},
    };
    const auto mesh = build_silhouette_mesh(triangles, {});
    // The three triangles have only this edge in common, so the first one found with a second face
    // is the one meant.
    const auto shared = std::find_if(mesh.mesh_edges.begin(), mesh.mesh_edges.end(),
                                     [](const MeshEdge& e) { return e.second_face != NO_FACE; });
    ASSERT_NE(shared, mesh.mesh_edges.end());
    EXPECT_EQ(shared->second_face, 2u);  // the last face on the edge
    // The second face set the flag, as it runs the same way as the first. The third replaces it
    // and runs the other way, so the flag has to be worked out anew together with second_face.
    EXPECT_FALSE(shared->flipped);
}

TEST(SilhouetteMeshes, WeldingJoinsOnlyPointsWithinAMillionthOfTheDiagonal) {
    struct Case {
        double shift;  // of the second triangle's shared corners, as a share of the diagonal
        std::size_t vertices;
        std::size_t edges;
        bool shared;
    };
    // The limit is about 1.4e-6 here. A share of 1e-8 stays a hundred times below it and 1e-4 a
    // hundred times above, so the result does not hang on rounding. Unwelded, both triangles keep
    // three vertices and three edges of their own.
    const Case cases[] = {
        {0.0, 4, 5, true},
        {1e-8, 4, 5, true},
        {1e-4, 6, 6, false},
        {1e-2, 6, 6, false},
    };
    const double diagonal = std::sqrt(2.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shift);
        const double dz = c.shift * diagonal;
        const std::vector<SilhouetteTriangle> triangles{
            {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
            {{{0, 0, dz}, {1, 1, dz}, {0, 1, 0}}},
        };
        const auto mesh = build_silhouette_mesh(triangles, {});
        EXPECT_EQ(mesh.vertices.size(), c.vertices);
        EXPECT_EQ(mesh.mesh_edges.size(), c.edges);
        const bool shared = std::any_of(mesh.mesh_edges.begin(), mesh.mesh_edges.end(),
                                        [](const MeshEdge& e) { return e.second_face != NO_FACE; });
        EXPECT_EQ(shared, c.shared);
        // A welded vertex keeps the first point's position.
        EXPECT_EQ(mesh.vertices[0], glm::dvec3(0, 0, 0));
    }
}

TEST(SilhouetteMeshes, DegenerateTrianglesAddNothing) {
    const SilhouetteTriangle good{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
    struct Case {
        const char* name;
        SilhouetteTriangle extra;
    };
    // The first two lose their area only through welding, as two or three corners become one
    // vertex. The third keeps three distinct vertices that lie on one line, so it needs a check of
    // its own.
    const Case cases[] = {
        {"two corners weld", {{{0, 0, 0}, {1, 0, 0}, {1e-9, 1e-9, 0}}}},
        {"three corners weld", {{{0.5, 0.5, 0}, {0.5, 0.5, 1e-10}, {0.5, 0.5, -1e-10}}}},
        {"collinear corners", {{{0, 0, 0}, {1, 0, 0}, {0.5, 0, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad triangle comes first, so any place it took would shift the good one.
        const std::vector<SilhouetteTriangle> triangles{c.extra, good};
        const glm::dvec3 reference(0, 0, 1);
        const std::vector<glm::dvec3> references{reference, reference};
        auto mesh = build_silhouette_mesh(triangles, references);
        EXPECT_EQ(mesh.face_normals.size(), 1u);
        EXPECT_EQ(mesh.mesh_edges.size(), 3u);
        EXPECT_EQ(mesh.facing.size(), 1u);
        // Faces are numbered as they are kept, not by their place in the input: the good triangle
        // is second in the list but is face 0.
        for (const auto& edge : mesh.mesh_edges) EXPECT_EQ(edge.first_face, 0u);
        EXPECT_EQ(segments_of(mesh, OrthographicView{{0, 0, -1}}).size(), 6u);
    }
}

TEST(SilhouetteMeshes, NoUsableExtentGivesAnEmptyMesh) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<SilhouetteTriangle> triangles;
    };
    // The small triangle has a diagonal of about 5.7e-13, and the one far out has none at all. A
    // single NaN or infinite coordinate empties the whole mesh, since the welding distance is
    // derived from its extent.
    const Case cases[] = {
        {"no triangle", {}},
        {"diagonal below 1e-12", {{{{0, 0, 0}, {4e-13, 0, 0}, {0, 4e-13, 0}}}}},
        {"far from the origin but tiny", {{{{1e3, 1e3, 1e3}, {1e3, 1e3, 1e3}, {1e3, 1e3, 1e3}}}}},
        {"a point that is not a number", {{{{0, 0, 0}, {1, 0, 0}, {nan, 1, 0}}}}},
        {"an infinite point", {{{{0, 0, 0}, {1, 0, 0}, {0, inf, 0}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = build_silhouette_mesh(c.triangles, {});
        EXPECT_TRUE(mesh.vertices.empty());
        EXPECT_TRUE(mesh.face_normals.empty());
        EXPECT_TRUE(mesh.mesh_edges.empty());
        EXPECT_TRUE(segments_of(mesh, OrthographicView{}).empty());
    }
}

TEST(SilhouetteMeshes, WeldKeysRoundHalvesAwayFromZeroAndSaturate) {
    EXPECT_EQ(weld_key({0.5, -0.5, 1.49}, 1.0), (WeldKey{1, -1, 1}));
    EXPECT_EQ(weld_key({0.49, -1.4, 2.5}, 1.0), (WeldKey{0, -1, 3}));
    const auto top = std::numeric_limits<std::int64_t>::max();
    // Converting a double outside the range of the integer type is undefined in C++, so such
    // values have to be brought to the nearest limit first.
    EXPECT_EQ(weld_key({1e300, -1e300, 0}, 1e18),
              (WeldKey{top, std::numeric_limits<std::int64_t>::min(), 0}));

    const std::vector<glm::dvec3> points{{0.5, 0, 0},  {1.49, 0, 0},  {0.49, 0, 0}, {-0.5, 0, 0},
                                         {-1.4, 0, 0}, {1e300, 0, 0}, {1e299, 0, 0}};
    // Points are grouped by rounded key and not by distance. 0.5 and 1.49 both round to 1 and
    // belong together, while 0.49 rounds to 0 and stays apart from 0.5.
    const auto classes = weld_classes(points, 1.0);
    ASSERT_EQ(classes.size(), points.size());
    EXPECT_EQ(classes[0], classes[1]);
    EXPECT_NE(classes[0], classes[2]);
    EXPECT_EQ(classes[3], classes[4]);
    EXPECT_NE(classes[2], classes[3]);
    EXPECT_EQ(classes[5], classes[6]);  // both beyond the 64-bit range
    // Four keys are left: 1, 0, -1 and the upper limit.
    EXPECT_EQ(std::set<std::uint32_t>(classes.begin(), classes.end()).size(), 4u);
}

TEST(SilhouetteMeshes, VerticesAndEdgesComeInTheOrderTheTrianglesUseThem) {
    // The second triangle's first corner welds into the first triangle's last one; its other
    // corners are new.
    const std::vector<SilhouetteTriangle> triangles{
        {{{5, 0, 0}, {6, 0, 0}, {5, 1, 0}}},
        {{{5, 1, 1e-9}, {6, 0, 0}, {7, 1, 0}}},
    };
    const auto mesh = build_silhouette_mesh(triangles, {});
    // Vertex 2 keeps z = 0 from the first triangle, not the 1e-9 of the corner welded into it.
    const std::vector<glm::dvec3> vertices{{5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {7, 1, 0}};
    EXPECT_EQ(mesh.vertices, vertices);
    ASSERT_EQ(mesh.mesh_edges.size(), 5u);
    // The second triangle starts with the side from 2 to 1, which is the known edge 1, and so adds
    // only 1 to 3 and 3 to 2. An edge keeps the direction of the triangle that used it first.
    const std::pair<std::uint32_t, std::uint32_t> expected[] = {
        {0, 1}, {1, 2}, {2, 0}, {1, 3}, {3, 2}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(mesh.mesh_edges[i].from, expected[i].first) << i;
        EXPECT_EQ(mesh.mesh_edges[i].to, expected[i].second) << i;
    }
    EXPECT_EQ(mesh.mesh_edges[1].second_face, 1u);  // shared, run the other way round
    EXPECT_FALSE(mesh.mesh_edges[1].flipped);
}

TEST(SilhouetteMeshes, APickRecordGivesTheSameMeshAsItsTriangles) {
    const auto cube_mesh = unit_cube_quads();
    PickRecord record;
    solid_bounds(record, cube_mesh);
    std::vector<SilhouetteTriangle> triangles;
    for (std::size_t i = 0; i < record.triangles.size(); ++i)
        triangles.push_back(record.triangle(i));
    // A record holds shared points and indices, while the list repeats the corners of each
    // triangle. Both overloads have to number vertices, faces and edges alike, so the results are
    // compared in order.
    const auto from_record = build_silhouette_mesh(record);
    const auto from_triangles = build_silhouette_mesh(triangles, record.reference_normals);
    EXPECT_EQ(from_record.vertices, from_triangles.vertices);
    EXPECT_EQ(from_record.face_normals, from_triangles.face_normals);
    ASSERT_EQ(from_record.mesh_edges.size(), from_triangles.mesh_edges.size());
    for (std::size_t i = 0; i < from_record.mesh_edges.size(); ++i) {
        const auto& a = from_record.mesh_edges[i];
        const auto& b = from_triangles.mesh_edges[i];
        EXPECT_TRUE(a.from == b.from && a.to == b.to && a.first_face == b.first_face &&
                    a.second_face == b.second_face && a.flipped == b.flipped)
            << i;
    }
}

TEST(SilhouetteMeshes, FaceNormalsFromReferenceNormalsOnTheWindingSide) {
    const std::vector<SilhouetteTriangle> triangle{{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}};
    const glm::dvec3 tilted = glm::normalize(glm::dvec3(0.1, 0, 1));
    struct Case {
        const char* name;
        std::vector<glm::dvec3> references;
        glm::dvec3 normal;
    };
    // The reference sets the normal's direction once it is long enough, and the winding only
    // decides the side. (-0.2, 0, -2) is turned round and scaled to the same result as (0.2, 0,
    // 2). Below that length the normal (0, 0, 1) from the winding is used.
    const Case cases[] = {
        {"none", {}, {0, 0, 1}},
        {"zero", {{0, 0, 0}}, {0, 0, 1}},
        {"too short", {{1e-11, 0, 0}}, {0, 0, 1}},
        {"along the winding", {{0.2, 0, 2}}, tilted},
        {"against the winding", {{-0.2, 0, -2}}, tilted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mesh = build_silhouette_mesh(triangle, c.references);
        ASSERT_EQ(mesh.face_normals.size(), 1u);
        EXPECT_NEAR(glm::length(mesh.face_normals[0] - c.normal), 0.0, 1e-12);
    }
}

TEST(SilhouetteMeshes, SolidMeshesSplitFacesAndSkipBadIndices) {
    model::Mesh mesh;
    mesh.positions = {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 3, 0}, {-1, 1, 0}};
    // Already of length 1, as 0.36 + 0.64 = 1, so the normalised sum of the corner normals must
    // give the same vector back.
    mesh.normals = {{0, 0.6, 0.8}};
    std::vector<model::MeshCorner> pentagon(5);
    for (std::uint32_t i = 0; i < 5; ++i) pentagon[i].position = i;
    for (auto& corner : pentagon) corner.normal = 0;
    // The first fan triangle has two good normals left, and their sum still points the same way.
    pentagon[2].normal = 7;  // names no normal: left out of the sum
    mesh.polygons.push_back(pentagon);
    model::Triangle outside;
    outside[0].position = 0;
    outside[1].position = 1;
    outside[2].position = 9;  // names no position: the triangle is skipped
    mesh.triangles.push_back(outside);

    const std::vector<model::ColourGroup> groups{{mesh, model::DEFAULT_COLOUR}};
    const std::vector<std::uint64_t> solid_groups{0, 5};  // 5 names no group
    auto silhouette = solid_silhouette_mesh(solid_groups, groups);
    EXPECT_EQ(silhouette.vertices.size(), 5u);
    ASSERT_EQ(silhouette.face_normals.size(), 3u);  // the pentagon's fan
    for (const auto& normal : silhouette.face_normals)
        EXPECT_NEAR(glm::length(normal - glm::dvec3(0, 0.6, 0.8)), 0.0, 1e-12);
    // Inner fan edges are shared; the five sides are free boundaries.
    EXPECT_EQ(silhouette.mesh_edges.size(), 7u);
    // Five sides of two points each. The inner edges lie between faces with equal normals, so they
    // are not part of the outline.
    EXPECT_EQ(segments_of(silhouette, OrthographicView{{0, 0, -1}}).size(), 10u);
}

TEST(SilhouetteViews, FromTheCameraPlacement) {
    const auto camera = scene::look_at_placement({3, 4, 5}, {-1, 0, 0}, {0, 1, 0});
    // Parallel rays share one direction and need no eye, while a perspective view depends on where
    // the eye is.
    const auto ortho = silhouette_view(camera, scene::ProjectionKind::Orthographic);
    ASSERT_TRUE(std::holds_alternative<OrthographicView>(ortho));
    EXPECT_NEAR(glm::length(std::get<OrthographicView>(ortho).direction - glm::dvec3(-1, 0, 0)),
                0.0, 1e-12);
    const auto perspective = silhouette_view(camera, scene::ProjectionKind::Perspective);
    ASSERT_TRUE(std::holds_alternative<PerspectiveView>(perspective));
    EXPECT_EQ(std::get<PerspectiveView>(perspective).eye, glm::dvec3(3, 4, 5));
}

TEST(SilhouetteViews, SegmentsMoveTowardTheViewer) {
    const auto camera = scene::look_at_placement({0, 0, 10}, {0, 0, -1}, {0, 1, 0});
    struct Case {
        scene::ProjectionKind kind;
        double model_side;
        glm::dvec3 point;
        glm::dvec3 moved;
    };
    using enum scene::ProjectionKind;
    // The step is a ten-thousandth of the model side: 50 gives 0.005, while 0.2 would give 0.00002
    // and is raised to 0.0001. In perspective it runs toward the eye: from (0, 3, 6) to (0, 0, 10)
    // is (0, -3, 4) of length 5, so 0.005 splits into -0.003 and 0.004. A point at the eye has no
    // direction to move in.
    const Case cases[] = {
        {Orthographic, 50.0, {1, 2, 3}, {1, 2, 3.005}},
        {Orthographic, 0.2, {1, 2, 3}, {1, 2, 3.0001}},  // at least 1e-4
        {Perspective, 50.0, {0, 0, 0}, {0, 0, 0.005}},
        {Perspective, 50.0, {0, 3, 6}, {0, 3 - 0.003, 6 + 0.004}},
        {Perspective, 50.0, {0, 0, 10}, {0, 0, 10}},  // at the eye: not moved
    };
    for (const auto& c : cases) {
        std::vector<glm::dvec3> points{c.point};
        offset_toward_viewer(points, camera, c.kind, c.model_side);
        EXPECT_NEAR(glm::length(points[0] - c.moved), 0.0, 1e-12);
    }
}

TEST(SilhouetteUpdate, EnabledByModeSolidsAndTheSwitch) {
    struct Case {
        std::uint64_t mode;
        std::size_t solids;
        bool switched_off;
        bool enabled;
    };
    // Of the modes, 2, 3 and 4 draw outlines. Having no solid or being switched off each rules
    // them out alone.
    const Case cases[] = {
        {0, 1, false, false}, {1, 1, false, false}, {2, 1, false, true}, {3, 1, false, true},
        {4, 1, false, true},  {2, 0, false, false}, {2, 1, true, false}, {4, 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.switched_off ? " off" : " on"));
        EXPECT_EQ(silhouettes_enabled(c.mode, c.solids, c.switched_off), c.enabled);
    }
}

TEST(SilhouetteUpdate, TheKeyChangesWithEachInput) {
    const SilhouetteKey base{scene::look_at_placement({1, 2, 3}, {-1, -2, -3}, {0, 1, 0}),
                             scene::ProjectionKind::Perspective, true, 4};
    std::optional<SilhouetteKey> stored;
    // The call both compares and stores: when the keys differ it returns true and keeps the new
    // one, so asking again with the same key gives false.
    EXPECT_TRUE(silhouette_key_changed(stored, base));  // never computed
    EXPECT_FALSE(silhouette_key_changed(stored, base));
    EXPECT_FALSE(silhouette_key_changed(stored, base));

    auto moved = base;
    // The camera is compared exactly, so even a shift of a billionth counts as a new view.
    moved.camera[3].x += 1e-9;
    auto projected = base;
    projected.kind = scene::ProjectionKind::Orthographic;
    auto disabled = base;
    disabled.enabled = false;
    auto edited = base;
    // A counter stands in for the set of hidden parts, so that a change in hiding is seen without
    // comparing the sets.
    edited.hidden_changes = 5;
    for (const auto& changed : {moved, projected, disabled, edited}) {
        stored = base;
        EXPECT_TRUE(silhouette_key_changed(stored, changed));
        EXPECT_EQ(stored, changed);
        EXPECT_FALSE(silhouette_key_changed(stored, changed));
    }
}

// A closed unit cube with one feature edge, under one tree node.
model::Model cube_model(const std::filesystem::path& path) {
    model::Model m;
    m.name = "cube.stl";
    m.path = path;
    m.format = "STL";
    m.groups = {{unit_cube_quads(), model::DEFAULT_COLOUR}};
    m.edges = {{{{0, 0, 0}, {1, 0, 0}}}};
    model::Solid solid;
    solid.node = 0;
    solid.groups = {0};
    // Gives the solid the model's one feature edge, whose index is 0, as the end is not included.
    solid.edges_end = 1;
    solid.closed = true;
    m.solids = {solid};
    m.tree = {{std::nullopt, "cube", 0}};
    m.bbox_max = {1, 1, 1};
    return m;
}

class SilhouetteApp : public test_support::AppWindowTest {
protected:
    bool silhouette_shown() const {
        // The order matters: the optional is tested before it is read, and the scene is asked for
        // the object before its visibility.
        return app_->objects.silhouette_instance &&
               app_->gpu.scene->contains(*app_->objects.silhouette_instance) &&
               app_->gpu.scene->is_visible(*app_->objects.silhouette_instance);
    }
    // Hidden behind the update's back: shown again only when it recomputes.
    void hide_behind_its_back() {
        app_->gpu.scene->set_visible(*app_->objects.silhouette_instance, false);
    }
    // Keeps a value set in the caller's environment out of these tests, as a 0 there would leave
    // the outlines switched off.
    test::EnvGuard setting_{"QUORLIN_SILHOUETTE", nullptr};
};

TEST_F(SilhouetteApp, TheStartUpCubeHasNone) {
    // The mode alone would call for outlines, but the start-up cube is no installed solid, so
    // nothing is built.
    app_->execute(ui::command::Aspect{RenderMode::Edges});
    app_->update_silhouettes();
    EXPECT_EQ(app_->objects.silhouettes.solid_count(), 0u);
    EXPECT_FALSE(app_->objects.silhouettes.building());
    EXPECT_FALSE(app_->objects.silhouette_instance);
}

TEST_F(SilhouetteApp, MeshesAreBuiltInTheBackgroundWhenAnEdgeModeFirstNeedsThem) {
    app_->install_model(cube_model(folder_.path() / "cube.stl"));
    auto& silhouettes = app_->objects.silhouettes;
    EXPECT_EQ(silhouettes.solid_count(), 1u);
    app_->update_silhouettes();  // mode 1 needs none
    EXPECT_FALSE(silhouettes.building());
    EXPECT_FALSE(silhouettes.meshes());

    app_->execute(ui::command::Aspect{RenderMode::Edges});
    app_->update_silhouettes();
    // The background work may already be done by now, so either state is right.
    EXPECT_TRUE(silhouettes.building() || silhouettes.meshes());
    LoopControl loop;
    app_->schedule(loop, false, false);
    // Asked only after schedule: if the build is still running here, it was running during that
    // call too, which must then have set a time to wake up.
    if (silhouettes.building()) {
        EXPECT_TRUE(loop.wait_until) << "the loop looks again soon";
    }
    silhouettes.wait();
    ASSERT_TRUE(silhouettes.meshes());
    ASSERT_EQ(silhouettes.meshes()->size(), 1u);
    EXPECT_EQ((*silhouettes.meshes())[0].vertices.size(), 8u);
    // Finished meshes do not show by themselves. It takes another update to create the scene
    // object.
    app_->update_silhouettes();
    EXPECT_TRUE(silhouette_shown());

    // A new installation abandons the meshes; a capture waits for the new ones.
    app_->install_model(cube_model(folder_.path() / "cube.stl"));
    EXPECT_FALSE(silhouettes.meshes());
    // Saving an image cannot leave the outlines to a later frame, so the meshes are complete when
    // it returns.
    app_->save_view();
    EXPECT_TRUE(silhouettes.meshes());
    EXPECT_TRUE(silhouette_shown());
}

TEST_F(SilhouetteApp, FollowsTheViewTheModeAndHiding) {
    app_->install_model(cube_model(folder_.path() / "cube.stl"));
    app_->update_silhouettes();  // mode 1: none
    EXPECT_FALSE(app_->objects.silhouette_instance);
    app_->execute(ui::command::Aspect{RenderMode::Edges});
    // The first update only starts the build and the one after the wait draws the result. The
    // steps that follow reuse these meshes.
    app_->update_silhouettes();
    app_->objects.silhouettes.wait();
    app_->update_silhouettes();
    ASSERT_TRUE(silhouette_shown());
    const auto feature_edges = app_->objects.edge_instances.at(0);
    EXPECT_TRUE(app_->gpu.scene->is_visible(feature_edges));  // drawn anyway

    // Hiding the object directly makes a recomputation visible to the test. With nothing changed
    // the update must leave it hidden.
    hide_behind_its_back();
    app_->update_silhouettes();
    EXPECT_FALSE(silhouette_shown()) << "recomputed without a change";

    auto camera = app_->gpu.scene->camera().matrix;
    // The columns are right, up, backward and position: the eye stands at x = 5, level with the
    // middle of the cube, and looks along -x.
    app_->apply_camera(glm::dmat4(glm::dvec4(0, 0, -1, 0), glm::dvec4(0, 1, 0, 0),
                                  glm::dvec4(1, 0, 0, 0), glm::dvec4(5, 0.5, 0.5, 1)));
    app_->update_silhouettes();
    EXPECT_TRUE(silhouette_shown()) << "orbiting";
    app_->apply_camera(camera);

    hide_behind_its_back();
    app_->set_projection(true);
    app_->update_silhouettes();
    EXPECT_TRUE(silhouette_shown()) << "projection switch";

    // Hides node 0, to which the only solid belongs, so no outline is left to show.
    app_->execute(ui::command::Toggle{0});
    app_->update_silhouettes();
    EXPECT_FALSE(silhouette_shown()) << "the only part hidden";
    app_->execute(ui::command::ShowAll{});
    app_->update_silhouettes();
    EXPECT_TRUE(silhouette_shown());

    struct Step {
        std::uint64_t aspect;
        bool shown;
    };
    // Shown and hidden take turns, so each step has to change the state left by the one before.
    for (const auto& step : {Step{1, false}, Step{4, true}, Step{0, false}, Step{3, true}}) {
        app_->execute(ui::command::Aspect{static_cast<RenderMode>(step.aspect)});
        app_->update_silhouettes();
        EXPECT_EQ(silhouette_shown(), step.shown) << "mode " << step.aspect;
    }

    // As QUORLIN_SILHOUETTE=0 leaves it at start-up.
    app_->environment.silhouettes_switched_off = true;
    app_->update_silhouettes();
    EXPECT_FALSE(silhouette_shown()) << "switched off";
    app_->environment.silhouettes_switched_off = false;
    app_->update_silhouettes();
    EXPECT_TRUE(silhouette_shown()) << "switched on again";

    // A new installation drops the object and recomputes as soon as its meshes are in.
    app_->install_model(cube_model(folder_.path() / "cube.stl"));
    EXPECT_FALSE(app_->objects.silhouette_instance);
    // Without a key the next update has to compute, even when camera, mode and hidden parts are
    // the same as before.
    EXPECT_FALSE(app_->objects.silhouette_key);
    // The first redraw starts the build and the second, after the wait, picks up the meshes. No
    // separate call to update_silhouettes is needed.
    app_->redraw();
    app_->objects.silhouettes.wait();
    app_->redraw();
    EXPECT_TRUE(silhouette_shown());
}

TEST(SilhouetteAppUnderX, RunsUnderAVirtualServer) {
    // As a gtest filter, the pattern matches the SilhouetteApp suite but not this one, whose name
    // goes on before the dot.
    test_support::run_under_virtual_server("SilhouetteApp.*");
}

}  // namespace
}  // namespace quorlin::app
