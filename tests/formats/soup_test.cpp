/*
 * Builds models from small hand-made triangle soups and checks welding, winding, feature edges,
 * statistics and refusals. Triangles are wrapped into parts and groups, passed to build_from_soup,
 * and the result is checked against the general model rules before a test looks at its own
 * numbers. Tests of refused input call build_from_soup directly, because the shared helper counts
 * a refusal as a failure. Angles are given to the builder in radians. Expected counts follow from
 * the geometry: a cube of 12 triangles has 18 edges, 12 between faces and 6 diagonals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "formats/soup.hpp"
#include "formats/soup_fixtures.hpp"
#include "support/log_capture.hpp"

using namespace quorlin::formats;
using namespace quorlin::model;
using quorlin::test::cube_triangles;
using quorlin::test::expect_valid_model;
using quorlin::test::flipped;

namespace {

// One degree in radians, pi / 180.
constexpr double DEGREE = 0.017453292519943295;
constexpr double DEFAULT_ANGLE = 20 * DEGREE;

// Wraps the triangles in a single part with a single group that has no colour of its own.
std::vector<SoupPart> one_part(std::vector<SoupTriangle> triangles) {
    std::vector<SoupPart> parts(1);
    parts[0].groups.push_back(SoupGroup{std::nullopt, std::move(triangles)});
    return parts;
}

// Checks the general model rules on each model it returns, so tests need not repeat them. After a
// refusal it records the failure and returns an empty model.
Model build(std::vector<SoupPart> parts, double edge_angle = DEFAULT_ANGLE) {
    auto result =
        build_from_soup("cube.stl", "/models/cube.stl", "STL", std::move(parts), edge_angle);
    EXPECT_TRUE(result.ok()) << result.error();
    if (!result.ok()) return {};
    expect_valid_model(result.value());
    return std::move(result).value();
}

// Derives the direction from the corner order alone, as the cross product of b - a and c - a, so
// it can be compared with the stored normals. The triangle must have an area, or the length is
// zero and the division gives no usable numbers.
Vec3 face_normal(const Mesh& mesh, const Triangle& triangle) {
    const Vec3& a = mesh.positions[triangle[0].position];
    const Vec3& b = mesh.positions[triangle[1].position];
    const Vec3& c = mesh.positions[triangle[2].position];
    const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Vec3 v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    return {n[0] / length, n[1] / length, n[2] / length};
}

std::vector<SoupTriangle> square_at(double z) {
    // Counter-clockwise seen from above.
    return {{{{0, 0, z}, {1, 0, z}, {1, 1, z}}}, {{{0, 0, z}, {1, 1, z}, {0, 1, z}}}};
}

// Reverses the first `count` triangles, which must not exceed the list. In the cube these go face
// by face, so 6 turns round three whole faces.
std::vector<SoupTriangle> with_flips(std::vector<SoupTriangle> triangles, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) triangles[i] = flipped(triangles[i]);
    return triangles;
}

}  // namespace

struct WindingCase {
    const char* label;
    std::vector<SoupTriangle> triangles;
    // The word that ends the log line for this soup.
    const char* verdict;
    // Follows the verdict and not a search for open borders: the lifted square below has four
    // border edges and still counts as closed.
    bool closed;
};

class SoupWinding : public ::testing::TestWithParam<WindingCase> {};

TEST_P(SoupWinding, VerdictFromTheSignedVolume) {
    const auto& param = GetParam();
    // Must exist before the build, since the verdict is only written to the log while the model is
    // made.
    quorlin::test::LogCapture log;
    const Model model = build(one_part(param.triangles));
    EXPECT_EQ(model.closed, param.closed);
    EXPECT_EQ(model.solids.at(0).closed, param.closed);
    EXPECT_TRUE(log.has_line_ending(std::string("STL: winding is ") + param.verdict))
        << (log.lines().empty() ? "no log line" : log.lines().back());
}

// Each triangle adds the signed volume of the tetrahedron it forms with the origin. In a centred
// cube each adds 1/12, so six reversed ones cancel the other six and no direction is left. The
// cube is centred for that reason: with a corner at the origin, three faces add nothing, and the
// same six reversals would leave 1/3.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoupWinding,
    ::testing::Values(
        WindingCase{"outward cube", cube_triangles({0, 0, 0}), "Outward", true},
        WindingCase{"every triangle reversed", with_flips(cube_triangles({0, 0, 0}), 12), "Inward",
                    true},
        // One reversed triangle only takes 2/12 off a centred cube's volume.
        WindingCase{"one triangle reversed", with_flips(cube_triangles({-0.5, -0.5, -0.5}), 1),
                    "Outward", true},
        WindingCase{"half the triangles reversed",
                    with_flips(cube_triangles({-0.5, -0.5, -0.5}), 6), "Unknown", false},
        WindingCase{"open square through the origin", square_at(0.0), "Unknown", false},
        // The volume is measured against the origin, so a lifted square encloses 1/3.
        WindingCase{"open square at z = 1", square_at(1.0), "Outward", true}),
    [](const auto& info) {
        // Spaces and signs are not allowed in test names, so "open square at z = 1" becomes
        // open_square_at_z___1.
        std::string name = info.param.label;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST(SoupBuild, CubeWeldsItsCornersAndKeepsItsCreases) {
    const Model model = build(one_part(cube_triangles({0, 0, 0})));
    ASSERT_EQ(model.groups.size(), 1u);
    const Mesh& mesh = model.groups[0].mesh;
    EXPECT_EQ(mesh.positions.size(), 8u);
    ASSERT_EQ(mesh.triangles.size(), 12u);
    std::set<std::pair<std::uint32_t, std::uint32_t>> corners;
    std::set<Vec3> normals;
    for (const auto& triangle : mesh.triangles) {
        const Vec3 flat = face_normal(mesh, triangle);
        for (const auto& corner : triangle) {
            ASSERT_TRUE(corner.normal.has_value());
            const Vec3& n = mesh.normals[*corner.normal];
            normals.insert(n);
            corners.insert({corner.position, *corner.normal});
            // At 20 degrees no normal may be blended across a cube edge, so each corner's normal
            // equals that of its own flat triangle.
            for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(n[axis], flat[axis], 1e-12);
            EXPECT_FALSE(corner.uv.has_value());
        }
    }
    EXPECT_EQ(corners.size(), 24u);  // each corner is on three faces
    // The set compares values exactly, so 6 also shows that both triangles of a face get the very
    // same normal.
    EXPECT_EQ(normals.size(), 6u);
    EXPECT_EQ(model.edges.size(), 12u);
    // The diagonals, one in each face, lie between coplanar triangles.
    EXPECT_EQ(model.stats.smooth_edges, 6u);
    EXPECT_EQ(model.groups[0].colour, DEFAULT_COLOUR);

    EXPECT_STREQ(model.format, "STL");
    EXPECT_EQ(model.name, "cube.stl");
    EXPECT_EQ(model.path, "/models/cube.stl");
    EXPECT_EQ(model.stats.shells, 1u);
    EXPECT_EQ(model.stats.triangles, 12u);
    EXPECT_EQ(model.stats.vertices, 8u);
    EXPECT_EQ(model.stats.colours, 1u);
    EXPECT_EQ(model.stats.faces, 0u);
    EXPECT_FALSE(model.stats.assembly);
    EXPECT_FALSE(model.stats.from_cache);
    EXPECT_FALSE(model.exact_volume.has_value());
    EXPECT_TRUE(model.stages.empty());
    EXPECT_TRUE(model.tree.empty());
    EXPECT_EQ(model.bbox_min, (Vec3{0, 0, 0}));
    EXPECT_EQ(model.bbox_max, (Vec3{1, 1, 1}));
    ASSERT_EQ(model.solids.size(), 1u);
    const Solid& solid = model.solids[0];
    EXPECT_FALSE(solid.node.has_value());
    EXPECT_EQ(solid.groups, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(solid.edges_begin, 0u);
    EXPECT_EQ(solid.edges_end, 12u);
    EXPECT_EQ(solid.triangles, 12u);
    // Three for each of the 12 triangles, as read; the 8 in the statistics are the corners left
    // after welding.
    EXPECT_EQ(solid.vertices, 36u);
    EXPECT_TRUE(solid.closed);
    for (const auto& edge : model.edges) {
        ASSERT_EQ(edge.points.size(), 2u);
        EXPECT_LT(edge.points[0], edge.points[1]);  // smaller key first
        // The ends of a cube edge differ on one axis, those of a face diagonal on two.
        int differing = 0;
        for (int axis = 0; axis < 3; ++axis)
            differing += edge.points[0][axis] != edge.points[1][axis];
        EXPECT_EQ(differing, 1) << "a cube edge, not a face diagonal";
    }
}

// The whole soup is wound inward, so the builder must reverse the triangles and give them normals
// that fit. Checking only the verdict would not show that the mesh itself was changed.
TEST(SoupBuild, InwardSoupIsTurnedRoundBeforeDrawing) {
    const Model model = build(one_part(with_flips(cube_triangles({0, 0, 0}), 12)));
    EXPECT_TRUE(model.closed);
    const Mesh& mesh = model.groups.at(0).mesh;
    ASSERT_EQ(mesh.triangles.size(), 12u);
    for (const auto& triangle : mesh.triangles) {
        Vec3 centre{};
        for (const auto& corner : triangle) {
            for (int axis = 0; axis < 3; ++axis)
                centre[axis] += mesh.positions[corner.position][axis] / 3;
        }
        const Vec3 n = face_normal(mesh, triangle);
        // Measures from the cube's centre at (0.5, 0.5, 0.5) to the triangle's centre, along its
        // normal. For the top face that is 1 - 0.5 = 0.5; a triangle still facing inward would
        // give a negative number.
        const double outward =
            n[0] * (centre[0] - 0.5) + n[1] * (centre[1] - 0.5) + n[2] * (centre[2] - 0.5);
        EXPECT_GT(outward, 0.0);
        const Vec3& smooth = mesh.normals[*triangle[0].normal];
        EXPECT_GT(smooth[0] * n[0] + smooth[1] * n[1] + smooth[2] * n[2], 0.99);
    }
    EXPECT_EQ(model.edges.size(), 12u);
}

struct EdgeAngleCase {
    double degrees;
    std::size_t feature_edges;
    std::uint64_t smooth_edges;
    // Counts distinct pairs of position and normal, so 24 means three normals at each of the 8
    // corners and 8 means a single blended one.
    std::size_t normals_per_cube;
};

class SoupEdgeAngle : public ::testing::TestWithParam<EdgeAngleCase> {};

// The two edge counts add up to the cube's 18 in each case; the angle only moves edges from one to
// the other.
TEST_P(SoupEdgeAngle, CubeEdgesAgainstTheAngle) {
    const auto& param = GetParam();
    const Model model = build(one_part(cube_triangles({0, 0, 0})), param.degrees * DEGREE);
    EXPECT_EQ(model.edges.size(), param.feature_edges);
    EXPECT_EQ(model.stats.smooth_edges, param.smooth_edges);
    std::set<std::pair<std::uint32_t, std::uint32_t>> corners;
    for (const auto& triangle : model.groups.at(0).mesh.triangles) {
        for (const auto& corner : triangle) corners.insert({corner.position, *corner.normal});
    }
    EXPECT_EQ(corners.size(), param.normals_per_cube);
}

// Even at 0 the diagonals are smooth, as their two triangles lie in one plane. At exactly 90 the
// edges turn smooth while the corners keep their separate normals, so the two limits treat
// equality differently; only a wider angle, 120, blends the normals too.
INSTANTIATE_TEST_SUITE_P(Cases, SoupEdgeAngle,
                         ::testing::Values(EdgeAngleCase{0, 12, 6, 24},
                                           EdgeAngleCase{20, 12, 6, 24},
                                           EdgeAngleCase{89.9, 12, 6, 24},
                                           // exactly the angle between two faces: smooth
                                           EdgeAngleCase{90, 0, 18, 24},
                                           EdgeAngleCase{120, 0, 18, 8}));

// Two triangles have five distinct edges. The four with one triangle each have no neighbour to
// compare with and are kept, while the diagonal is flat and is dropped.
TEST(SoupBuild, OpenSquareKeepsItsBorderAndDropsItsDiagonal) {
    const Model model = build(one_part(square_at(0.0)));
    EXPECT_EQ(model.edges.size(), 4u);
    EXPECT_EQ(model.stats.smooth_edges, 1u);
    EXPECT_EQ(model.groups.at(0).mesh.positions.size(), 4u);
}

TEST(SoupBuild, TwoPartsMakeAnAssemblyTree) {
    std::vector<SoupPart> parts(2);
    parts[0].name = "bracket";
    parts[0].groups.push_back({std::nullopt, cube_triangles({0, 0, 0})});
    parts[1].name = "lid";
    parts[1].groups.push_back({Colour{1, 0, 0}, cube_triangles({2, 0, 0})});
    const Model model = build(std::move(parts));
    // The root takes the model's name and the parts follow as its children, so part i is node i +
    // 1. A model of one part has no tree at all.
    ASSERT_EQ(model.tree.size(), 3u);
    EXPECT_EQ(model.tree[0].name, "cube.stl");
    EXPECT_FALSE(model.tree[0].parent.has_value());
    EXPECT_EQ(model.tree[1].name, "bracket");
    EXPECT_EQ(model.tree[2].name, "lid");
    EXPECT_EQ(model.tree[2].parent, 0u);
    EXPECT_EQ(model.tree[2].depth, 1u);
    EXPECT_TRUE(model.stats.assembly);
    EXPECT_EQ(model.stats.shells, 2u);
    EXPECT_EQ(model.stats.colours, 2u);
    EXPECT_EQ(model.stats.vertices, 16u);
    ASSERT_EQ(model.solids.size(), 2u);
    EXPECT_EQ(model.solids[0].node, 1u);
    EXPECT_EQ(model.solids[1].node, 2u);
    // Group numbers run through the whole model and do not start again for each part.
    EXPECT_EQ(model.solids[1].groups, (std::vector<std::uint64_t>{1}));
    // The solids' edges lie back to back in one list: 0 to 12 for the bracket and 12 to 24 for the
    // lid.
    EXPECT_EQ(model.solids[0].edges_end, model.solids[1].edges_begin);
    EXPECT_EQ(model.solids[1].edges_end, 24u);
    EXPECT_EQ(model.groups[1].colour, (Colour{1, 0, 0}));
    EXPECT_EQ(model.bbox_max, (Vec3{3, 1, 1}));
}

TEST(SoupBuild, CornersRoundingToOneKeyWeldKeepingTheFirstCorner) {
    // Largest side ~1, so keys are multiples of ~1e-6.
    const Model model = build(one_part({
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
        {{{1.0000002, 0, 0}, {1, 1, 0}, {0, 1.0000001, 0}}},
    }));
    const Mesh& mesh = model.groups.at(0).mesh;
    // Six corners become four. 1 and 1.0000002 are only 0.2 of a step apart and round to the same
    // key, and the position kept is the one met first, not an average.
    ASSERT_EQ(mesh.positions.size(), 4u);
    EXPECT_EQ(mesh.positions[1], (Vec3{1, 0, 0}));
    EXPECT_EQ(mesh.positions[2], (Vec3{0, 1, 0}));
    EXPECT_EQ(mesh.triangles.at(1)[0].position, 1u);
    EXPECT_EQ(model.stats.smooth_edges, 1u);  // the shared, welded edge
}

TEST(SoupBuild, WeldedFlatTrianglesAreCountedButNotDrawn) {
    std::vector<SoupPart> parts(1);
    parts[0].groups.push_back({std::nullopt, square_at(0.0)});
    // Two corners closer than the weld step: nothing left to draw in this group.
    parts[0].groups.push_back({Colour{0, 0, 1}, {{{{0, 0, 0}, {1, 0, 0}, {1, 1e-9, 0}}}}});
    const Model model = build(std::move(parts));
    // The counts describe the input, so the flat triangle is included: 2 + 1 triangles with three
    // corners each make 9.
    EXPECT_EQ(model.stats.triangles, 3u);
    EXPECT_EQ(model.solids.at(0).triangles, 3u);
    EXPECT_EQ(model.solids.at(0).vertices, 9u);
    ASSERT_EQ(model.groups.size(), 2u);
    // The group stays in the list without a triangle to draw, so the blue group keeps its number.
    // Its last two corners are 1e-9 apart and share one position, which leaves two.
    EXPECT_EQ(model.groups[1].mesh.triangles.size(), 0u);
    EXPECT_EQ(model.groups[1].mesh.positions.size(), 2u);
    EXPECT_EQ(model.groups[0].mesh.triangles.size(), 2u);
}

TEST(SoupBuild, ZeroAreaSliverMakesItsSharedEdgeSmooth) {
    const Model model = build(one_part({
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
        {{{1, 0, 0}, {0, 0, 0}, {0.5, 0, 0}}},  // collinear: no area, zero normal
    }));
    // The edge from (0, 0, 0) to (1, 0, 0) belongs to both triangles. The sliver has no direction
    // to compare, and the edge is then taken as smooth. The four left are the other two sides of
    // the first triangle and the two halves along the sliver.
    EXPECT_EQ(model.stats.smooth_edges, 1u);
    EXPECT_EQ(model.edges.size(), 4u);
}

TEST(SoupBuild, GroupsKeepTheirColoursAndEmptyGroupsVanish) {
    std::vector<SoupPart> parts(1);
    parts[0].groups.push_back({Colour{0.5, 0.25, 0}, square_at(0.0)});
    parts[0].groups.push_back({Colour{0, 1, 0}, {}});
    parts[0].groups.push_back({std::nullopt, square_at(1.0)});
    const Model model = build(std::move(parts));
    // The green group has no triangles and is left out, so the third group of the input becomes
    // number 1 and takes the default colour.
    ASSERT_EQ(model.groups.size(), 2u);
    EXPECT_EQ(model.groups[0].colour, (Colour{0.5, 0.25, 0}));
    EXPECT_EQ(model.groups[1].colour, DEFAULT_COLOUR);
    EXPECT_EQ(model.solids.at(0).groups, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(model.stats.colours, 2u);
    EXPECT_EQ(model.stats.vertices, 8u);  // welded per group
}

struct ErrorCase {
    const char* label;
    std::vector<SoupPart> parts;
    const char* message;
};

class SoupErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SoupErrors, RefusedWithTheMessage) {
    // The parts are copied from the parameter, because the builder takes them by value or by move
    // and the parameter is constant.
    auto result = build_from_soup("x", "x", "OBJ", GetParam().parts, DEFAULT_ANGLE);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), GetParam().message);
}

namespace {

// A right triangle whose longest box side is `side`, so one number sets the size of the geometry.
std::vector<SoupPart> scaled_triangle(double side) {
    return one_part({{{{0, 0, 0}, {side, 0, 0}, {0, side, 0}}}});
}

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INFINITE = std::numeric_limits<double>::infinity();
constexpr const char* NO_TRIANGLES = "the file was read but it holds no triangles";
constexpr const char* NO_SIZE = "the geometry read from the file has no size";

}  // namespace

// One part with an empty group is refused just as no parts are. In the last case the first two
// axes have an extent, but the third holds no number in any corner, and that is enough to refuse
// the whole soup.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoupErrors,
    ::testing::Values(
        ErrorCase{"no parts", {}, NO_TRIANGLES},
        ErrorCase{"empty groups", one_part({}), NO_TRIANGLES},
        ErrorCase{"side 1e-13", scaled_triangle(1e-13), NO_SIZE},
        ErrorCase{"infinite corner", one_part({{{{0, 0, 0}, {INFINITE, 0, 0}, {0, 1, 0}}}}),
                  NO_SIZE},
        ErrorCase{"no number on one axis",
                  one_part({{{{0, 0, NOT_A_NUMBER}, {1, 0, NOT_A_NUMBER}, {0, 1, NOT_A_NUMBER}}}}),
                  NO_SIZE}),
    [](const auto& info) {
        // Turns "side 1e-13" into side_1e_13, as the minus sign is not allowed in a test name.
        std::string name = info.param.label;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// Here other corners still give each axis a range, so the model is built. The NaN neither spreads
// into the box nor makes the build fail, but the model no longer counts as closed.
TEST(SoupBuild, NotANumberCornerIsLeftOutOfTheBox) {
    const Model model = build(one_part({
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
        {{{NOT_A_NUMBER, 0, 0}, {1, 1, 0}, {0, 1, 1}}},
    }));
    EXPECT_EQ(model.bbox_min, (Vec3{0, 0, 0}));
    EXPECT_EQ(model.bbox_max, (Vec3{1, 1, 1}));
    EXPECT_FALSE(model.closed);
}

TEST(SoupBuild, GeneralWeldPathAgreesWithThePackedOne) {
    // A NaN corner keys outside the box, which sends the whole part down the general path.
    std::vector<SoupTriangle> with_nan = cube_triangles({5, 5, 5});
    // Added last, so that the cube's own triangles and corners are numbered the same in both
    // models. Its other two corners are cube corners already.
    with_nan.push_back({{{NOT_A_NUMBER, 5, 5}, {6, 6, 6}, {5, 6, 6}}});
    const Model packed = build(one_part(cube_triangles({5, 5, 5})));
    const Model general = build(one_part(with_nan));
    const Mesh& a = packed.groups.at(0).mesh;
    const Mesh& b = general.groups.at(0).mesh;
    ASSERT_EQ(a.positions.size(), 8u);
    // At least 8 and not exactly 8, because the NaN corner may take a position of its own.
    ASSERT_GE(b.positions.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(a.positions[i], b.positions[i]);
    ASSERT_GE(b.triangles.size(), 12u);
    for (std::size_t t = 0; t < 12; ++t) {
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(a.triangles[t][k].position, b.triangles[t][k].position);
        }
    }
    std::set<std::vector<Vec3>> general_edges;
    for (const auto& edge : general.edges) general_edges.insert(edge.points);
    // Only checks that no cube edge is lost, as the extra triangle can bring edges of its own. The
    // edge from (5, 6, 6) to (6, 6, 6) now has three triangles and must still be listed.
    for (const auto& edge : packed.edges) EXPECT_TRUE(general_edges.count(edge.points));
}
