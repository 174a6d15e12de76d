/*
 * Calls the App's cursor, button, wheel and key handlers in turn and compares camera, pivot, drag
 * state and scene before and after. The order of calls matters: after a press or a release the
 * next motion just sets the reference point, and the one after it moves the view. The later tests
 * set state by hand, then apply a render mode or redraw and check the triad, the materials and the
 * sample count.
 */
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app_window_fixture.hpp"
#include "platform/files.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

// Mouse, wheel and scene-object handling driven directly on a real window. Without a display
// the suite reruns itself under a virtual X server.
namespace quorlin::app {
namespace {

class AppInput : public test_support::AppWindowTest {
protected:
    // Refers to the live matrix. The tests keep it with plain auto, which makes a copy, so a saved
    // camera does not follow later moves. Its fourth column, [3], is the eye position.
    const glm::dmat4& camera() const { return app_->gpu.scene->camera().matrix; }
};

TEST_F(AppInput, FirstMotionOnlyRecordsAndLeftWinsOverMiddle) {
    App& app = *app_;
    app.on_cursor_moved(100, 100);
    app.on_mouse_button(true, GLFW_MOUSE_BUTTON_LEFT);
    const auto start = camera();
    const auto pivot = app.view.pivot;

    app.on_cursor_moved(102, 100);
    EXPECT_EQ(camera(), start) << "the first motion of a drag only records it";
    EXPECT_FALSE(app.drag.dragged) << "2 px is still a click";
    // Now 4 px from the press. As 2 px was still a click, the limit lies between the two.
    app.on_cursor_moved(104, 100);
    EXPECT_TRUE(app.drag.dragged);
    EXPECT_NE(camera(), start);
    // An orbit turns about the pivot: the eye keeps its distance.
    EXPECT_NEAR(glm::length(glm::dvec3(camera()[3]) - pivot),
                glm::length(glm::dvec3(start[3]) - pivot), 1e-9);

    // The left button is still down here. A pan would shift the pivot, so an unchanged pivot shows
    // that the orbit won.
    app.on_mouse_button(true, GLFW_MOUSE_BUTTON_MIDDLE);
    app.on_cursor_moved(110, 104);
    EXPECT_EQ(app.view.pivot, pivot) << "both buttons held: orbit only";

    app.on_mouse_button(false, GLFW_MOUSE_BUTTON_LEFT);
    // The press is cleared although the middle button is still held.
    EXPECT_FALSE(app.drag.press);
    const auto before_pan = camera();
    // Sets the new reference point. Without that, the jump from 110 to 120 would already pan.
    app.on_cursor_moved(120, 104);
    EXPECT_EQ(camera(), before_pan) << "a release starts the next drag afresh";
    app.on_cursor_moved(130, 104);
    EXPECT_NE(app.view.pivot, pivot) << "the middle button alone pans";
    const glm::dvec3 moved = app.view.pivot - pivot;
    // The last motion is 130 - 120 = 10 px, and a pan moves the pivot by 0.0015 of the extent per
    // pixel, here 0.015.
    EXPECT_NEAR(glm::length(moved), 0.0015 * 10.0, 1e-12);  // the cube's extent is 1
}

TEST_F(AppInput, WheelZoomsByNotchesAndIgnoresHorizontalScrolls) {
    App& app = *app_;
    LoopControl loop;
    const auto start = camera();
    // The first value is the horizontal scroll; alone it neither sets a deadline nor moves the
    // camera.
    app.handle_window_event(ui::event::Wheel{1.0, 0.0}, loop);
    EXPECT_FALSE(app.drag.deadline);
    EXPECT_EQ(camera(), start);

    // Perspective: one notch moves the eye 0.1 x the largest extent along the view.
    const double distance = glm::length(glm::dvec3(start[3]) - app.view.pivot);
    app.handle_window_event(ui::event::Wheel{0.0, 1.0}, loop);
    EXPECT_TRUE(app.drag.deadline);
    EXPECT_NEAR(glm::length(glm::dvec3(camera()[3]) - app.view.pivot), distance - 0.1, 1e-9);

    // Orthographic: the visible height shrinks by 0.9 per notch, the camera stays.
    app.set_projection(true);
    // Taken after the switch of projection, so that the wheel alone accounts for any change.
    const auto ortho_camera = camera();
    const double size = app.view.view_size;
    // Half a notch scales by 0.9 to the power 0.5, about 0.949, so two halves shrink the height
    // exactly as much as one full notch.
    app.on_wheel(0.5);
    EXPECT_NEAR(app.view.view_size, size * std::sqrt(0.9), 1e-12);
    EXPECT_EQ(camera(), ortho_camera);
}

TEST_F(AppInput, KeysActOnPressesAndRepeatsOnly) {
    App& app = *app_;
    const auto mode = app.render_mode;
    EXPECT_FALSE(app.on_key({GLFW_KEY_SPACE, 0, GLFW_RELEASE, 0}));
    EXPECT_EQ(app.render_mode, mode);
    EXPECT_FALSE(app.on_key({GLFW_KEY_SPACE, 0, GLFW_REPEAT, 0}));
    // A repeat steps the mode just as a press would. There are five modes, and the last wraps
    // round: (4 + 1) % 5 = 0.
    EXPECT_EQ(static_cast<int>(app.render_mode), (static_cast<int>(mode) + 1) % 5);
    EXPECT_FALSE(app.on_key({GLFW_KEY_UNKNOWN, 0, GLFW_PRESS, 0}));
    EXPECT_FALSE(app.on_key({GLFW_KEY_ESCAPE, 0, GLFW_RELEASE, 0}));
    // Of the keys tried here, the press of Escape alone returns true; its release does not.
    EXPECT_TRUE(app.on_key({GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0}));
    EXPECT_FALSE(platform::read_whole_file(folder_.path() / "Quorlin" / "settings.txt"))
        << "Space does not save the mode";
}

TEST_F(AppInput, AMinimisedViewPlacesTheTriadWithAspectOne) {
    App& app = *app_;
    // Width 800 over height 0 has no finite aspect, so the triad must be placed with 1.0 instead.
    app.view.viewport = {0, 0, 800, 0};
    app.update_camera();
    const auto& cam = app.gpu.scene->camera();
    const auto expected = triad_transforms(cam.matrix, cam.kind, app.view.view_size,
                                           {app.view.near, app.view.far}, 1.0);
    // Stops the test before the loop could index past the end of a shorter list.
    ASSERT_EQ(app.objects.triad.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(app.objects.triad[i].transform, expected[i]) << i;
}

TEST_F(AppInput, EdgelessListsAddNothingAndModesRestoreOwnColours) {
    App& app = *app_;
    const auto objects = app.gpu.scene->object_count();
    const auto edges = app.objects.edge_instances.size();
    // An empty edge list gives no instance, and neither the scene nor the list may grow.
    EXPECT_FALSE(app.add_edge_instance({}));
    EXPECT_EQ(app.gpu.scene->object_count(), objects);
    EXPECT_EQ(app.objects.edge_instances.size(), edges);

    // Passes through Edges first, so that the shaded mode has to set the face materials again from
    // the colour kept in each instance.
    app.render_mode = RenderMode::Edges;
    app.apply_render_mode();
    app.render_mode = RenderMode::GouraudEdges;
    app.apply_render_mode();
    ASSERT_FALSE(app.objects.face_instances.empty());
    for (const auto& instance : app.objects.face_instances) {
        const auto material = app.gpu.scene->material(instance.object);
        ASSERT_TRUE(material);
        EXPECT_EQ(material->base_colour,
                  (scene::Rgba{instance.colour[0], instance.colour[1], instance.colour[2], 1.0}));
        EXPECT_EQ(material->ambient_share, 0.05);
    }

    app.settings.background = 0;
    app.render_mode = RenderMode::Sketch;
    app.apply_render_mode();
    EXPECT_EQ(app.gpu.scene->background(), (scene::Rgba{0.93, 0.92, 0.89, 1.0}));
    EXPECT_EQ(app.objects.edge_colour, (scene::Rgba{0.011, 0.011, 0.015, 1.0}));
}

TEST_F(AppInput, AMovingViewIsDrawnSingleSampledAndTheStillOneWithItsSamples) {
    App& app = *app_;
    // With a single sample to begin with, the still and the moving picture could not be told
    // apart.
    ASSERT_EQ(app.gpu.msaa, 4u);
    model::Model part;  // only so that the capture below lands in the test's folder
    part.name = "part.stl";
    part.path = folder_.path() / "part.stl";
    part.groups.resize(1);
    part.bbox_max = {1, 1, 1};
    app.install_model(std::move(part));
    app.redraw();
    EXPECT_EQ(app.gpu.scene->samples(), 4);
    // Stands in for a real drag: redraw looks at this flag to choose the reduced frame.
    app.drag.orbiting = true;
    app.redraw();
    EXPECT_TRUE(app.frame.reduced);
    EXPECT_EQ(app.gpu.scene->samples(), 1);
    // A capture meanwhile is the still picture's, and leaves the moving frames as they were.
    app.save_view();
    EXPECT_EQ(app.gpu.scene->samples(), 1);
    app.drag.orbiting = false;
    app.redraw();
    EXPECT_FALSE(app.frame.reduced);
    EXPECT_EQ(app.gpu.scene->samples(), 4);
}

// Plain TEST, so the fixture with its window is not set up here. The dot in the filter keeps
// AppInputUnderX out of the rerun, which would otherwise start itself again.
TEST(AppInputUnderX, RunsUnderAVirtualServer) {
    test_support::run_under_virtual_server("AppInput.*");
}

}  // namespace
}  // namespace quorlin::app
