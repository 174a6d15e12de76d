/*
 * Checks the camera arithmetic with numbers worked out by hand, without a window. The tests follow
 * the way the values are used: a box is fitted to give a pivot, a view size and a camera
 * placement, the eye and the box give the clip distances, and these feed the projections and the
 * corner triad. A placement is a matrix whose columns are right, up, back and eye, which is why
 * the tests index it from 0 to 3. Tolerances are near 1e-4 where the expected number is rounded to
 * four decimals, and much tighter where it is exact.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/camera.hpp"
#include "scene/vertices.hpp"

namespace quorlin::app {
namespace {

// Extent 1 and centred on the origin, so fitted offsets can be read directly as multiples of the
// extent. Its radius is half the diagonal, the square root of 0.75, or 0.8660.
model::Box cube_box() {
    return model::Box{{-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}};
}

TEST(FitBox, TheStartUpCube) {
    const auto view = fit_box(cube_box());
    EXPECT_EQ(view.pivot, glm::dvec3(0.0));
    // 2 x 2.2181 x tan(pi/8): the perspective view's height at the pivot.
    EXPECT_NEAR(view.view_size, 1.8376, 1e-4);
    // The eye stands at (1.4, 1.0, 1.4) times the largest extent from the pivot, a distance of
    // 2.2181 for the unit cube.
    const glm::dvec3 eye(view.camera[3]);
    EXPECT_NEAR(eye.x, 1.4, 1e-12);
    EXPECT_NEAR(eye.y, 1.0, 1e-12);
    EXPECT_NEAR(eye.z, 1.4, 1e-12);
    // Looks at the pivot: back points from the pivot to the eye.
    const glm::dvec3 back(view.camera[2]);
    EXPECT_NEAR(glm::length(back - glm::normalize(eye)), 0.0, 1e-12);

    const auto clip = near_far(cube_box(), eye);
    EXPECT_NEAR(clip.far, 3.5171, 1e-4);
    EXPECT_NEAR(clip.near, 0.5286, 1e-4);
}

TEST(FitBox, FlatAndPointBoxes) {
    const double height_per_extent = fit_box(cube_box()).view_size;
    const auto flat = fit_box(model::Box{{0, 0, 0}, {2, 3, 0}});
    // The largest side decides the size: 3 for this box, whose zero thickness does no harm.
    EXPECT_NEAR(flat.view_size, 3.0 * height_per_extent, 1e-12);
    const auto point = fit_box(model::Box{{1, 1, 1}, {1, 1, 1}});
    // A box without extent is fitted as if it were 1e-9 wide. The ratio is compared because a
    // plain difference of such small numbers would pass for nearly any value.
    EXPECT_NEAR(point.view_size / (1e-9 * height_per_extent), 1.0, 1e-6);
    const auto far_box = fit_box(model::Box{{100, 200, 300}, {102, 202, 302}});
    // Measured from the pivot, the eye must not depend on where the box lies: extent 2 gives 2 x
    // (1.4, 1.0, 1.4). The tolerance is looser because coordinates in the hundreds are subtracted.
    const glm::dvec3 offset = glm::dvec3(far_box.camera[3]) - far_box.pivot;
    EXPECT_NEAR(offset.x, 2.8, 1e-9);
    EXPECT_NEAR(offset.y, 2.0, 1e-9);
    EXPECT_NEAR(offset.z, 2.8, 1e-9);
}

glm::dvec3 to_screen(const glm::dmat4& projection, const glm::dmat4& camera, const glm::dvec3& p) {
    // The placement maps camera to world, so its inverse brings the point into camera space before
    // projecting. After the division by w, visible points lie between -1 and 1 on each axis.
    const glm::dvec4 clip = projection * glm::inverse(camera) * glm::dvec4(p, 1.0);
    return glm::dvec3(clip) / clip.w;
}

TEST(FitBox, OrthographicShowsTheWholeBoxAtThePerspectiveSize) {
    const std::pair<const char*, model::Box> boxes[] = {
        {"cube", cube_box()},
        {"tall", model::Box{{0, 0, 0}, {10, 40, 10}}},
        {"board", model::Box{{-50, -40, 0}, {50, 40, 1.6}}},
        {"assembly", model::Box{{0, 0, 0}, {300, 150, 200}}},
        {"segment", model::Box{{100, 200, 300}, {101, 200, 300}}},
    };
    for (const auto& [name, box] : boxes) {
        SCOPED_TRACE(name);
        const auto view = fit_box(box);
        const auto clip = near_far(box, glm::dvec3(view.camera[3]));
        const auto ortho =
            projection_for(scene::ProjectionKind::Orthographic, view.view_size, clip);
        const auto persp = projection_for(scene::ProjectionKind::Perspective, view.view_size, clip);
        for (int corner = 0; corner < 8; ++corner) {
            // Each bit of the index picks the maximum or minimum on one axis: corner 5, binary
            // 101, takes max x, min y and max z.
            const glm::dvec3 p((corner & 1 ? box.max : box.min)[0],
                               (corner & 2 ? box.max : box.min)[1],
                               (corner & 4 ? box.max : box.min)[2]);
            const auto on_screen = to_screen(ortho, view.camera, p);
            EXPECT_LE(std::abs(on_screen.x), 1.0);
            EXPECT_LE(std::abs(on_screen.y), 1.0);
            EXPECT_LE(std::abs(on_screen.z), 1.0);
        }
        // In the plane through the pivot facing the camera both projections agree.
        const glm::dvec3 right(view.camera[0]), up(view.camera[1]);
        // Moving along right and up keeps the pivot's depth, the one depth where both projections
        // have the same scale. A reach of 0.4 of the full height lands at 0.8 on screen, inside
        // the edge.
        const double reach = 0.4 * view.view_size;
        for (const glm::dvec3& offset : {reach * up, -reach * right, reach * (up + right)}) {
            const auto a = to_screen(ortho, view.camera, view.pivot + offset);
            const auto b = to_screen(persp, view.camera, view.pivot + offset);
            EXPECT_NEAR(a.x, b.x, 1e-9);
            EXPECT_NEAR(a.y, b.y, 1e-9);
        }
    }
}

TEST(NearFar, EmptyBoxAndKeepsNearBelowFar) {
    // A default box is empty and gives fixed distances whatever the eye, hence the exact
    // comparison.
    const auto empty = near_far(model::Box{}, {1, 2, 3});
    EXPECT_EQ(empty.near, 0.01);
    EXPECT_EQ(empty.far, 1000.0);
    // Eye inside the box: near stays positive and below far.
    const auto inside = near_far(cube_box(), {0, 0, 0});
    EXPECT_GT(inside.near, 0.0);
    EXPECT_LT(inside.near, inside.far);
}

TEST(TriadTransforms, TheCubeView) {
    const auto view = fit_box(cube_box());
    const auto clip = near_far(cube_box(), glm::dvec3(view.camera[3]));
    const auto transforms =
        triad_transforms(view.camera, scene::ProjectionKind::Perspective, 1.0, clip, 1.0);
    // dist ~ 1.1272, half height ~ 0.4669, axis length B ~ 0.0579.
    const double length = transforms[0][0][0];
    EXPECT_NEAR(length, 0.0579, 1e-4);
    EXPECT_EQ(transforms[0], transforms[2]);  // every line from the same origin
    const glm::dvec3 right(view.camera[0]), up(view.camera[1]), back(view.camera[2]);
    const glm::dvec3 eye(view.camera[3]);
    const glm::dvec3 origin(transforms[0][3]);
    const glm::dvec3 local = origin - eye;
    // The camera looks along minus back, so the depth is the negated product. The origin sits 1.8
    // axis lengths in from the top and the right edge, and both half sizes are equal in this view.
    EXPECT_NEAR(-glm::dot(local, back), 1.1272, 1e-4);
    EXPECT_NEAR(glm::dot(local, up), 0.4669 - 1.8 * length, 1e-4);
    EXPECT_NEAR(glm::dot(local, right), 0.4669 - 1.8 * length, 1e-4);
    // The X letter sits 1.22 B beyond the origin along X, 0.42 B high, facing the camera.
    const glm::dvec3 letter_x(transforms[1][3]);
    EXPECT_NEAR(glm::length(letter_x - (origin + glm::dvec3(1.22 * length, 0, 0))), 0.0, 1e-12);
    EXPECT_NEAR(glm::length(glm::dvec3(transforms[1][1]) - 0.42 * length * up), 0.0, 1e-12);
}

TEST(TriadTransforms, OrthographicUsesHalfTheViewSize) {
    const auto view = fit_box(cube_box());
    const auto transforms =
        triad_transforms(view.camera, scene::ProjectionKind::Orthographic, 4.0, {0.5, 3.5}, 1.0);
    // The visible height is the view size itself here, 4.0, whatever the depth, so the axis is
    // 0.248 long.
    EXPECT_NEAR(transforms[0][0][0], 0.062 * 4.0, 1e-12);
}

TEST(ProjectionFor, OrthographicShowsViewSizeHighAndPerspectiveUsesTheClipDistances) {
    const ClipDistances clip{0.5286, 3.5171};
    const auto ortho = projection_for(scene::ProjectionKind::Orthographic, 3.0, clip);
    // A point 1.5 above the axis, at any depth between the clip planes, lands on the top edge.
    for (const double depth : {0.6, 2.0, 3.5}) {
        // Camera space looks down the negative z axis, hence the minus. Half of the view size 3.0
        // is 1.5, which maps to 1 at each depth.
        const auto clip_point = ortho * glm::dvec4(0.0, 1.5, -depth, 1.0);
        EXPECT_NEAR(clip_point.y / clip_point.w, 1.0, 1e-12);
    }
    const auto near_point = ortho * glm::dvec4(0.0, 0.0, -clip.near, 1.0);
    const auto far_point = ortho * glm::dvec4(0.0, 0.0, -clip.far, 1.0);
    EXPECT_NEAR(near_point.z, -1.0, 1e-12);
    EXPECT_NEAR(far_point.z, 1.0, 1e-12);

    const auto persp = projection_for(scene::ProjectionKind::Perspective, 3.0, clip);
    const double g = std::tan(FOV / 2.0);
    // The view size 3.0 has no effect on the perspective matrix: its scale comes from the field of
    // view alone. The entry of -1 puts the depth into w for the later division.
    EXPECT_NEAR(persp[0][0], 1.0 / g, 1e-12);
    EXPECT_NEAR(persp[1][1], 1.0 / g, 1e-12);
    EXPECT_NEAR(persp[2][3], -1.0, 1e-12);
    const auto at_near = persp * glm::dvec4(0.0, 0.0, -clip.near, 1.0);
    const auto at_far = persp * glm::dvec4(0.0, 0.0, -clip.far, 1.0);
    EXPECT_NEAR(at_near.z / at_near.w, -1.0, 1e-9);
    EXPECT_NEAR(at_far.z / at_far.w, 1.0, 1e-9);
}

TEST(NearFar, TheCubeAndASinglePoint) {
    // The cube seen from the fitted eye: d = 2.2181, radius 0.8660.
    const auto cube = near_far(cube_box(), {1.4, 1.0, 1.4});
    EXPECT_NEAR(cube.far, 2.2181 + 1.5 * 0.8660, 1e-4);
    // A single point: radius 1e-9, so the planes hug the point.
    const auto point = near_far(model::Box{{1, 1, 1}, {1, 1, 1}}, {1, 1, 3});
    // The tolerance must stay below 1.5e-9, or the test would pass without the tiny radius being
    // added to the distance of 2.
    EXPECT_NEAR(point.far, 2.0 + 1.5e-9, 1e-12);
    EXPECT_GT(point.near, 0.0);
    EXPECT_LT(point.near, point.far);
}

TEST(MakeLights, FollowTheCamera) {
    const auto camera = scene::look_at_placement({3, 3, 3}, {-3, -3, -3}, {0, 1, 0});
    // The second argument scales the offsets: with 2.0 the first light sits 1.0 up and 1.2 to the
    // left of the eye. Offsets follow the camera's own axes, so the lights turn with the view.
    const auto lights = make_lights(camera, 2.0);
    const glm::dvec3 right(camera[0]), up(camera[1]), eye(camera[3]);
    EXPECT_NEAR(glm::length(lights[0].position - (eye + 2.0 * (0.5 * up - 0.6 * right))), 0, 1e-12);
    EXPECT_NEAR(glm::length(lights[1].position - (eye + 2.0 * (0.8 * right - 0.2 * up))), 0, 1e-12);
    EXPECT_EQ(lights[2].position, eye);
    EXPECT_EQ(lights[0].kind, scene::LightKind::Point);
    EXPECT_EQ(lights[2].kind, scene::LightKind::Uniform);
    EXPECT_EQ(lights[1].colour, glm::dvec3(0.3, 0.32, 0.38));
}

TEST(WindowTitle, IdleModelAndLoading) {
    const std::string loading = "a.step";
    // A null pointer means no load is running and an empty name means no model. When both names
    // are given, the file being loaded wins. The version is spelled out, so these lines change
    // with it.
    EXPECT_EQ(window_title(nullptr, ""), "Quorlin 0.16.0");
    EXPECT_EQ(window_title(nullptr, "b.step"), "Quorlin 0.16.0 - b.step");
    EXPECT_EQ(window_title(&loading, "b.step"), "Quorlin 0.16.0 - lecture de a.step...");
}

}  // namespace
}  // namespace quorlin::app
