/*
 * Checks picking from the mouse ray to the selected tree node. solid_bounds turns meshes into pick
 * records holding a box and triangles, pick_solid finds the nearest visible record along a ray,
 * and pick_ray makes that ray from a camera and a position in the view. The first tests feed
 * hand-made meshes and rays to these functions and need no window. The AppPick tests then send
 * cursor and button events to an app with a three-level tree and look at the selection, scroll
 * target and folded nodes afterwards.
 */
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/pick.hpp"
#include "app_window_fixture.hpp"
#include "platform/log.hpp"

namespace quorlin::app {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

enum class Faces { Triangles, Quads, Polygons };

// An axis-aligned cube of half size `half` around `centre`, its sides as two triangles, one
// quad or one six-corner polygon (the quad with its edge midpoints on two sides).
model::Mesh cube(glm::dvec3 centre, double half, Faces faces = Faces::Triangles) {
    model::Mesh mesh;
    // The bits of i choose the side on x, y and z: corner 5 is binary 101 and lies at +x, -y, +z.
    // The table of sides depends on this numbering.
    for (int i = 0; i < 8; ++i)
        mesh.positions.push_back({centre.x + (i & 1 ? half : -half),
                                  centre.y + (i & 2 ? half : -half),
                                  centre.z + (i & 4 ? half : -half)});
    // Corners run anticlockwise as seen from outside. For half size 1, side 4, 5, 7, 6 has the
    // edges (2, 0, 0) and (2, 2, 0) from corner 4, whose cross product (0, 0, 4) points out of the
    // +z side.
    const std::uint32_t sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                       {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    auto corner = [](std::uint32_t position) {
        model::MeshCorner c;
        c.position = position;
        return c;
    };
    for (const auto& side : sides) {
        if (faces == Faces::Triangles) {
            mesh.triangles.push_back({corner(side[0]), corner(side[1]), corner(side[2])});
            mesh.triangles.push_back({corner(side[0]), corner(side[2]), corner(side[3])});
        } else if (faces == Faces::Quads) {
            mesh.quads.push_back(
                {corner(side[0]), corner(side[1]), corner(side[2]), corner(side[3])});
        } else {
            std::vector<model::MeshCorner> polygon;
            // Midpoints go in after the first and the third corner, which makes six corners. Side
            // 4, 5, 7, 6 becomes 4, mid(4, 5), 5, 7, mid(7, 6), 6.
            for (int k = 0; k < 4; ++k) {
                polygon.push_back(corner(side[k]));
                // These references hold only until the push_back below, which may move the
                // positions, so they are taken afresh in each round.
                const auto& a = mesh.positions[side[k]];
                const auto& b = mesh.positions[side[(k + 1) % 4]];
                if (k % 2 == 0) {
                    mesh.positions.push_back(
                        {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2});
                    // The index is read after the push, so it names the midpoint just added. Sides
                    // do not share midpoints: a polygon cube ends up with 8 + 12 = 20 positions.
                    polygon.push_back(corner(std::uint32_t(mesh.positions.size() - 1)));
                }
            }
            mesh.polygons.push_back(std::move(polygon));
        }
    }
    return mesh;
}

// Runs one mesh through solid_bounds, so the tests pick against records made by the code under
// test and not by hand. Without a node the record belongs to no tree entry.
PickRecord record_of(const model::Mesh& mesh, std::optional<std::uint64_t> node = std::nullopt) {
    PickRecord record;
    record.node = node;
    solid_bounds(record, mesh);
    return record;
}

// Faces that cannot be hit: a corner past the positions, too few corners, and last a triangle
// with all corners in one point.
model::Mesh broken_mesh() {
    model::Mesh mesh;
    mesh.positions = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    // Only positions 0 to 2 exist, so index 7 reads past the end unless it is checked first.
    model::MeshCorner far_corner;
    far_corner.position = 7;
    mesh.triangles.push_back({model::MeshCorner{}, model::MeshCorner{}, far_corner});
    mesh.polygons.push_back({model::MeshCorner{}, far_corner});
    // Three different indices with equal coordinates: an index check lets this triangle through,
    // and only its missing area can rule it out. It must stay last, because
    // EmptyRecordsAreNeverAskedAbout removes it with pop_back.
    model::MeshCorner c1, c2;
    c1.position = 1;
    c2.position = 2;
    mesh.triangles.push_back({model::MeshCorner{}, c1, c2});
    return mesh;
}

// Starts at z = 10 and looks down the z axis, so a cube of half size 1 at the origin is met at z =
// 1, after a distance of 9.
const Ray DOWN_Z{{0, 0, 10}, {0, 0, -1}};

struct PickCase {
    const char* name;
    std::vector<PickRecord> records;
    Ray ray;
    // Indices into records that the visibility callback reports as not visible.
    std::set<std::size_t> hidden;
    // Index of the record that must be hit, or nullopt when the ray must hit nothing.
    std::optional<std::size_t> expected;
};

std::vector<PickCase> pick_cases() {
    std::vector<PickCase> cases;
    // The ray meets the top side at (0, 0), exactly on the diagonal from corner 4 to corner 7 that
    // its two triangles share. A hit on a triangle's edge has to count, or the ray would slip
    // between them.
    cases.push_back({"through the centre", {record_of(cube({0, 0, 0}, 1))}, DOWN_Z, {}, 0});
    cases.push_back({"beside the cube",
                     {record_of(cube({0, 0, 0}, 1))},
                     Ray{{3, 0, 10}, {0, 0, -1}},
                     {},
                     std::nullopt});
    // The cubes are met at distances 9 and 5. Together with the next case, which swaps the list
    // order, this shows that distance decides and not position in the list.
    cases.push_back({"nearer one listed later",
                     {record_of(cube({0, 0, 0}, 1)), record_of(cube({0, 0, 4}, 1))},
                     DOWN_Z,
                     {},
                     1});
    cases.push_back({"nearer one listed first",
                     {record_of(cube({0, 0, 4}, 1)), record_of(cube({0, 0, 0}, 1))},
                     DOWN_Z,
                     {},
                     0});
    // Both are hit at distance 9, so a later record has to be strictly nearer to take over.
    cases.push_back({"equal distance keeps the earlier",
                     {record_of(cube({0, 0, 0}, 1)), record_of(cube({0, 0, 0}, 1))},
                     DOWN_Z,
                     {},
                     0});
    cases.push_back({"hidden one in front",
                     {record_of(cube({0, 0, 0}, 1)), record_of(cube({0, 0, 4}, 1))},
                     DOWN_Z,
                     {1},
                     0});
    cases.push_back(
        {"only hidden ones", {record_of(cube({0, 0, 0}, 1))}, DOWN_Z, {0}, std::nullopt});
    // The points of the broken mesh lie on the ray at distance 10, in front of the cube's top side
    // at distance 14. Its triangle without area must not be taken as a hit.
    cases.push_back({"no triangle in front of a cube",
                     {record_of(broken_mesh()), record_of(cube({0, 0, -5}, 1))},
                     Ray{{0, 0, 10}, {0, 0, -1}},
                     {},
                     1});
    // The direction has no x part, so no distance along the ray can be worked out for the x sides.
    // The origin alone decides: 1.5 is outside -1 to 1, and 0.999 in the next case is inside.
    cases.push_back({"parallel to a face, outside on that axis",
                     {record_of(cube({0, 0, 0}, 1))},
                     Ray{{1.5, 0, 10}, {0, 0, -1}},
                     {},
                     std::nullopt});
    cases.push_back({"parallel, inside on that axis",
                     {record_of(cube({0, 0, 0}, 1))},
                     Ray{{0.999, 0.5, 10}, {0, 0, -1}},
                     {},
                     0});
    cases.push_back(
        {"cube behind the origin", {record_of(cube({0, 0, 20}, 1))}, DOWN_Z, {}, std::nullopt});
    // The first cube spans z 2.5 to 3.5, behind the eye. The eye sits inside the second, whose
    // side at z = -1 is met from within, so sides seen from the back count too.
    cases.push_back({"eye inside a solid",
                     {record_of(cube({0, 0, 3}, 0.5)), record_of(cube({0, 0, 0}, 1))},
                     Ray{{0, 0, 0}, {0, 0, -1}},
                     {},
                     1});
    // The surrounding cube is left at distance 1, while the small one is met at 0.3. Measuring to
    // the box around the eye instead of to the triangles would choose the wrong solid.
    cases.push_back({"eye inside, a smaller solid in front",
                     {record_of(cube({0, 0, 0}, 1)), record_of(cube({0, 0, -0.5}, 0.2))},
                     Ray{{0, 0, 0}, {0, 0, -1}},
                     {},
                     1});
    // Under the last fan triangle of the top side.
    cases.push_back({"quads as fans",
                     {record_of(cube({0, 0, 0}, 1, Faces::Quads))},
                     Ray{{-0.9, 0.9, 10}, {0, 0, -1}},
                     {},
                     0});
    // The top side's fan starts at (-1, -1). Its last triangle adds the midpoint (0, 1) and the
    // corner (-1, 1), and that one holds (-0.9, 0.9). A fan ending one corner early would miss it.
    cases.push_back({"polygons as fans",
                     {record_of(cube({0, 0, 0}, 1, Faces::Polygons))},
                     Ray{{-0.9, 0.9, 10}, {0, 0, -1}},
                     {},
                     0});
    // At 1.8 times the direction the ray is at (4.5, 0, 1), on the top side of the cube around x =
    // 5. At that height it is far past the cube at the origin, which spans x -1 to 1.
    cases.push_back({"slanted ray, unnormalised",
                     {record_of(cube({5, 0, 0}, 1)), record_of(cube({0, 0, 0}, 1))},
                     Ray{{0, 0, 10}, {2.5, 0, -5}},
                     {},
                     0});
    return cases;
}

TEST(PickSolid, Cases) {
    for (const auto& c : pick_cases()) {
        const auto visible = [&](std::size_t index) { return c.hidden.count(index) == 0; };
        EXPECT_EQ(pick_solid(c.ray, c.records, visible), c.expected) << c.name;
    }
}

TEST(PickSolid, EmptyRecordsAreNeverAskedAbout) {
    auto mesh = broken_mesh();
    // With the last triangle gone only faces with a bad index or too few corners are left, and the
    // record gets no triangles at all.
    mesh.triangles.pop_back();
    const std::vector<PickRecord> records{record_of(mesh), PickRecord{}};
    EXPECT_TRUE(records[0].triangles.empty());
    bool asked = false;
    // The assignment notes the call and also returns true, so a record reached by mistake would
    // count as visible.
    const auto visible = [&](std::size_t) { return asked = true; };
    EXPECT_EQ(pick_solid(DOWN_Z, records, visible), std::nullopt);
    EXPECT_FALSE(asked);
}

TEST(PickSolid, ACornerThatIsNotANumberNeverHits) {
    model::Mesh spoiled = cube({0, 0, 4}, 1);
    // Corner 0 is the one at (-1, -1, 3). The other corners still reach the same three minima
    // between them, so the box stays whole.
    spoiled.positions[0] = {NaN, NaN, NaN};
    const auto spoiled_cube = record_of(spoiled);
    EXPECT_EQ(spoiled_cube.box.min, (model::Vec3{-1, -1, 3})) << "the box ignores the corner";
    EXPECT_EQ(spoiled_cube.box.max, (model::Vec3{1, 1, 5}));

    model::Mesh triangle;
    // The two good corners span a box from (0, 0, 0) to (1, 1, 0), and the ray at (0.2, 0.2)
    // passes through it. The box therefore cannot reject this record, and the triangle test has to
    // deal with the NaN.
    triangle.positions = {{NaN, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    model::Triangle corners{};
    corners[1].position = 1;
    corners[2].position = 2;
    triangle.triangles.push_back(corners);
    // Listed first and met first, it must not shadow the sound cube below it.
    const std::vector<PickRecord> records{record_of(triangle), record_of(cube({0, 0, -5}, 1))};
    const auto all = [](std::size_t) { return true; };
    // Ordered comparisons with NaN are false. If a NaN distance were kept as the nearest so far,
    // the cube at distance 14 could never replace it.
    EXPECT_EQ(pick_solid(Ray{{0.2, 0.2, 10}, {0, 0, -1}}, records, all), 1u);
    EXPECT_EQ(pick_solid(Ray{{0.2, 0.2, 10}, {0, 0, -1}}, {records[0]}, all), std::nullopt);
}

TEST(SolidPickBoxes, OneRecordPerSolidSkippingMissingGroups) {
    std::vector<model::ColourGroup> groups(2);
    groups[0].mesh = cube({0, 0, 0}, 1);
    groups[1].mesh = cube({5, 0, 0}, 1, Faces::Polygons);
    std::vector<model::Solid> solids(3);
    solids[0].node = 4;
    // Index 9 names no group and must be passed over without ending the list, since group 1 after
    // it still counts.
    solids[0].groups = {0, 9, 1};
    solids[2].groups = {1};

    const auto records = solid_pick_boxes(solids, groups);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].node, 4u);
    // Twelve triangles come from the first cube and four from each six-corner side of the second.
    // The first of those four has no area, as its midpoint lies between its two corners, but it
    // still takes a place.
    EXPECT_EQ(records[0].triangles.size(), 12u + 6u * 4u);
    EXPECT_EQ(records[0].box.min, (model::Vec3{-1, -1, -1}));
    EXPECT_EQ(records[0].box.max, (model::Vec3{6, 1, 1}));
    // A solid without groups keeps an empty record, so record i goes on standing for solid i.
    EXPECT_FALSE(records[1].node);
    EXPECT_TRUE(records[1].triangles.empty());
    EXPECT_TRUE(records[1].box.empty());
    EXPECT_EQ(records[2].triangles.size(), 24u);
}

TEST(SolidBounds, FansFromTheFirstCornerInFaceOrder) {
    model::Mesh mesh;
    // The points lie on a parabola, so no three are in line and a wrong corner shows up as a
    // different point.
    for (int i = 0; i < 6; ++i) mesh.positions.push_back({double(i), double(i * i), 0.0});
    std::vector<model::MeshCorner> pentagon(5);
    for (std::uint32_t i = 0; i < 5; ++i) pentagon[i].position = i + 1;
    mesh.polygons.push_back(pentagon);
    model::Triangle triangle{};
    triangle[1].position = 1;
    triangle[2].position = 2;
    mesh.triangles.push_back(triangle);

    const auto record = record_of(mesh);
    auto p = [](double i) { return glm::dvec3(i, i * i, 0.0); };
    // The triangle comes first although the polygon was added to the mesh before it. The pentagon
    // on points 1 to 5 then gives three triangles that all start at point 1.
    const std::vector<std::array<glm::dvec3, 3>> expected{
        {p(0), p(1), p(2)}, {p(1), p(2), p(3)}, {p(1), p(3), p(4)}, {p(1), p(4), p(5)}};
    ASSERT_EQ(record.triangles.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(record.triangle(i), expected[i]);
}

TEST(SolidBounds, GroupsFollowEachOtherAndCarryTheirCornerNormals) {
    model::Mesh first = cube({0, 0, 0}, 1);
    first.normals = {{0, 0, 1}, {0, 1, 0}};
    first.triangles[0][0].normal = 0u;
    first.triangles[0][1].normal = 1u;
    first.triangles[0][2].normal = 9u;  // names no normal: left out of the sum
    const model::Mesh second = cube({5, 0, 0}, 1);
    PickRecord record;
    solid_bounds(record, first);
    solid_bounds(record, second);
    ASSERT_EQ(record.points.size(), 16u);
    ASSERT_EQ(record.triangles.size(), 24u);
    ASSERT_EQ(record.reference_normals.size(), 24u);
    // The sum of the corner normals (0, 0, 1) and (0, 1, 0), not scaled to length 1. A triangle
    // whose corners carry no normals gets zero, as the next line checks.
    EXPECT_EQ(record.reference_normals[0], glm::dvec3(0, 1, 1));
    EXPECT_EQ(record.reference_normals[1], glm::dvec3(0, 0, 0));
    // The second group's corners point past the first group's eight positions.
    EXPECT_EQ(record.triangles[12][0], 8u + second.triangles[0][0].position);
    EXPECT_EQ(record.triangle(12)[0], scene::to_glm(second.positions[0]));
}

TEST(PickRay, FromTheCameraFrame) {
    const glm::dvec3 eye(3, 4, 5);
    const auto camera = scene::look_at_placement(eye, glm::dvec3(-1, -1, -2), {0, 1, 0});
    // The first three camera columns are the view's right, up and backward axes, so the view looks
    // along minus the third.
    const glm::dvec3 right(camera[0]), up(camera[1]), back(camera[2]);
    const double fov = FOV;
    // Half the height of the view at distance 1 from the eye. The aspect ratio widens only the x
    // direction: with aspect 2 the right edge lies at 2t.
    const double t = std::tan(fov / 2);

    struct Case {
        scene::ProjectionKind kind;
        double value, aspect, x, y;
        Ray expected;
    };
    // x and y run from -1 to 1 across the view, with y upward. In orthographic views the value is
    // the full height: 4 with aspect 2 gives half sizes of 4 across and 2 up.
    const Case cases[] = {
        {scene::ProjectionKind::Perspective, fov, 1.5, 0, 0, {eye, -back}},
        {scene::ProjectionKind::Perspective,
         fov,
         2.0,
         1,
         -1,
         {eye, right * (2.0 * t) - up * t - back}},
        // The very corner of the view: parallel to the view axis from the rectangle's corner.
        {scene::ProjectionKind::Orthographic,
         4.0,
         2.0,
         -1,
         1,
         {eye - right * 4.0 + up * 2.0, -back}},
        {scene::ProjectionKind::Orthographic, 4.0, 0.5, 0, 0, {eye, -back}},
    };
    for (const auto& c : cases) {
        const auto ray = pick_ray(camera, c.kind, c.value, c.aspect, c.x, c.y);
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(ray.origin[axis], c.expected.origin[axis], 1e-12) << c.x << ' ' << c.y;
            EXPECT_NEAR(ray.direction[axis], c.expected.direction[axis], 1e-12)
                << c.x << ' ' << c.y;
        }
    }
}

// Clicks on a real window: a root "Assemblage" over "Sous-ensemble" over "Bloc", whose one
// solid is a cube at the origin.
class AppPick : public test_support::AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked about
        // here before app_ is used.
        if (IsSkipped() || !app_) return;
        model::Model model;
        model.name = "bloc";
        model.format = "STEP";
        model.groups.resize(1);
        model.groups[0].mesh = cube({0, 0, 0}, 0.5);
        model.solids.resize(1);
        model.solids[0].node = 2;
        model.solids[0].groups = {0};
        model.solids[0].closed = true;
        // Each entry holds its parent, its name and its depth. The solid hangs on node 2, with
        // nodes 0 and 1 as its ancestors.
        model.tree = {{std::nullopt, "Assemblage", 0}, {0, "Sous-ensemble", 1}, {1, "Bloc", 2}};
        model.bbox_min = {-0.5, -0.5, -0.5};
        model.bbox_max = {0.5, 0.5, 0.5};
        app_->view.viewport = {100, 50, 400, 300};
        app_->install_model(std::move(model));
        // Everything starts folded, so the nodes still folded after a click show which ones it
        // opened.
        app_->parts.collapsed = {0, 1, 2};
    }

    // Button events carry no position, so the cursor is moved before the press and again before
    // the release.
    void click(double x, double y, double release_x, double release_y) {
        app_->on_cursor_moved(x, y);
        app_->on_mouse_button(true, GLFW_MOUSE_BUTTON_LEFT);
        app_->on_cursor_moved(release_x, release_y);
        app_->on_mouse_button(false, GLFW_MOUSE_BUTTON_LEFT);
    }
    void click(double x, double y) { click(x, y, x, y); }

    // Middle of the viewport set above: 100 + 400 / 2 and 50 + 300 / 2.
    static constexpr double CENTRE_X = 300, CENTRE_Y = 200;
};

TEST_F(AppPick, AClickOnThePartSelectsAndRevealsIt) {
    App& app = *app_;
    ASSERT_EQ(app.objects.pick_records->size(), 1u);
    std::vector<std::string> lines;
    log::init_for_test(
        "quorlin=debug", false,
        [](std::string_view line, void* context) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(line);
        },
        &lines);
    // Two pixels on both axes still count as a click. The next test shows that a motion of 4
    // pixels does not.
    click(CENTRE_X, CENTRE_Y, CENTRE_X + 2, CENTRE_Y + 2);
    // The log holds a pointer to the local vector, so it is pointed elsewhere before the vector
    // goes out of scope.
    log::init_for_test(
        "off", false, [](std::string_view, void*) {}, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("DEBUG quorlin] picked Bloc"), std::string::npos) << lines[0];
    EXPECT_EQ(app.parts.selection, 2u);
    EXPECT_EQ(app.parts.scroll_to, 2u);
    EXPECT_EQ(app.parts.collapsed, (NodeSet{2})) << "only the ancestors unfold";
    EXPECT_FALSE(app.drag.press);
    EXPECT_TRUE(app.frame.needs_redraw);

    app.set_projection(true);
    app.parts.selection.reset();
    click(CENTRE_X, CENTRE_Y);
    EXPECT_EQ(app.parts.selection, 2u) << "orthographic";
}

TEST_F(AppPick, BackgroundClearsOutsideAndDragsChangeNothing) {
    App& app = *app_;
    click(CENTRE_X, CENTRE_Y);
    ASSERT_EQ(app.parts.selection, 2u);

    click(CENTRE_X + 4, CENTRE_Y, CENTRE_X, CENTRE_Y);
    EXPECT_EQ(app.parts.selection, 2u) << "a 4 px motion orbits";
    // x = 99 is one pixel left of the viewport. The next click is on y = 50 + 300 = 350, the first
    // row below it, so the lower edge is not part of the view.
    click(99, 60);
    click(300, 350);
    EXPECT_EQ(app.parts.selection, 2u) << "outside the 3D area nothing is picked";

    // One pixel inside the viewport's corner, where the cube does not reach. Unlike a click
    // outside, this one clears the selection.
    click(101, 51);
    EXPECT_FALSE(app.parts.selection) << "the background clears";
    EXPECT_FALSE(app.parts.scroll_to);
}

TEST_F(AppPick, HiddenPartsAreNotPicked) {
    App& app = *app_;
    // Node 1 is only the parent of the part, so hiding has to reach down to node 2. The click then
    // counts as one on the background.
    app.parts.hidden = {1};
    app.parts.selection = 0;
    click(CENTRE_X, CENTRE_Y);
    EXPECT_FALSE(app.parts.selection);
}

TEST_F(AppPick, AReleaseWithoutASeenPressChangesNothing) {
    App& app = *app_;
    app.parts.selection = 1;
    app.parts.scroll_to.reset();
    // The cursor rests on the background, so the selection would be cleared if the release alone
    // were taken as a click.
    app.on_cursor_moved(101, 51);
    app.on_mouse_button(false, GLFW_MOUSE_BUTTON_LEFT);
    EXPECT_EQ(app.parts.selection, 1u);
    EXPECT_EQ(app.parts.collapsed, (NodeSet{0, 1, 2}));

    // A right press does not count as the left one.
    app.on_mouse_button(true, GLFW_MOUSE_BUTTON_RIGHT);
    app.on_mouse_button(false, GLFW_MOUSE_BUTTON_LEFT);
    EXPECT_EQ(app.parts.selection, 1u);
}

TEST_F(AppPick, ANewModelReplacesTheRecords) {
    App& app = *app_;
    model::Model empty;
    // One group but no solid, so there is nothing to record. A record left from the cube would
    // make the click select a node instead of clearing.
    empty.groups.resize(1);
    empty.bbox_max = {1, 1, 1};
    app.install_model(std::move(empty));
    EXPECT_TRUE(app.objects.pick_records->empty());
    app.parts.selection = 0;
    click(CENTRE_X, CENTRE_Y);
    EXPECT_FALSE(app.parts.selection);
}

TEST(AppPickUnderX, RunsUnderAVirtualServer) {
    // Read as a gtest filter, the dot right after AppPick leaves this test's own suite out, so the
    // run does not start itself again.
    test_support::run_under_virtual_server("AppPick.*");
}

}  // namespace
}  // namespace quorlin::app
