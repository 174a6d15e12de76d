/*
 * Keeps the scene's camera, clip distances, lights and axis triad in step. Fitting the model and
 * switching projection both go through apply_camera, which stores the new camera in the scene and
 * then has update_camera read it back to place the triad.
 */
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>

#include "app/app.hpp"
#include "platform/log.hpp"

namespace quorlin::app {

namespace {

constexpr const char* LOG_TARGET = "quorlin";

}  // namespace

void App::fit_view() {
    if (view.model_box.empty()) return;
    const auto fitted = fit_box(view.model_box);
    view.pivot = fitted.pivot;
    // Set before apply_camera, which builds the projection from it.
    view.view_size = fitted.view_size;
    apply_camera(fitted.camera);
}

void App::set_projection(bool orthographic) {
    auto camera = gpu.scene->camera();
    camera.kind =
        orthographic ? scene::ProjectionKind::Orthographic : scene::ProjectionKind::Perspective;
    // The new kind must reach the scene first, because apply_camera fetches the camera from there
    // and would otherwise build the projection for the old kind.
    gpu.scene->set_camera(camera);
    apply_camera(camera.matrix);
    settings.projection = orthographic ? 1 : 0;
    save_viewer_settings(settings);
    log::info(LOG_TARGET, "projection: {}", orthographic ? "orthographic" : "perspective");
}

void App::apply_camera(const glm::dmat4& matrix) {
    // Column 3 of the matrix is the eye position.
    const auto clip = near_far(view.model_box, glm::dvec3(matrix[3]));
    view.near = clip.near;
    view.far = clip.far;
    auto camera = gpu.scene->camera();
    camera.matrix = matrix;
    camera.projection = projection_for(camera.kind, view.view_size, clip);
    frame.needs_redraw = true;
    // At least 1, so a largest side of 0.2 still gives a light scale of 1.
    const double scale = std::max(view.model_box.largest_side(), 1.0);
    const auto lights = make_lights(matrix, scale);
    gpu.scene->set_camera(camera);
    gpu.scene->set_lights(lights);
    update_camera();
}

void App::update_camera() {
    auto& triad = objects.triad;
    if (triad.size() < 6) return;
    const auto& area = view.viewport;
    // A viewport of zero height would divide by zero; 1600 by 800 gives 2.
    const double aspect = area.height == 0 ? 1.0 : double(area.width) / double(area.height);
    const auto& camera = gpu.scene->camera();
    const auto transforms =
        triad_transforms(camera.matrix, camera.kind, view.view_size, {view.near, view.far}, aspect);
    for (std::size_t i = 0; i < 6; ++i) {
        triad[i].transform = transforms[i];
        gpu.scene->set_transform(triad[i].object, transforms[i]);
    }
    frame.needs_redraw = true;
}

void App::update_title() {
    // Null when no load is pending.
    const std::string* pending_name = loading.pending ? &loading.pending->display_name() : nullptr;
    glfwSetWindowTitle(window.get(), window_title(pending_name, installed.model_name).c_str());
}

}  // namespace quorlin::app
