/*
 * Turns a bounding box and a camera matrix into clip distances, lights, a projection, a framing
 * view and the axis triad's placement, and words the window title. The functions keep no state.
 * The projection and the triad must be given the same clip distances, since the triad's depth is
 * worked out from them. Camera matrices are read by column: right, up, back, eye position.
 */
#include "app/camera.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "model/version.hpp"
#include "scene/vertices.hpp"

namespace quorlin::app {

ClipDistances near_far(const model::Box& box, const glm::dvec3& eye) {
    if (box.empty()) return {};
    const auto centre = scene::to_glm(box.centre());
    const double d = glm::length(eye - centre);
    const double radius = std::max(glm::length(scene::to_glm(box.max) - centre), 1e-9);
    const double far = std::max(d + 1.5 * radius, 0.1 * radius);
    // m is where a sphere of 1.5 radii around the box begins, kept above zero for an eye inside
    // it. The next line puts near in front of m: with d = 10 and radius 2, far is 13, m is 7 and
    // near is 91 / 19, about 4.79.
    const double m = std::max(d - 1.5 * radius, 1e-4 * far);
    const double near = 2.0 * far - m > 0.0 ? far * m / (2.0 * far - m) : m / 2.0;
    return {near, far};
}

std::array<scene::Light, 3> make_lights(const glm::dmat4& camera, double scale) {
    const glm::dvec3 right(camera[0]);
    const glm::dvec3 up(camera[1]);
    const glm::dvec3 eye(camera[3]);
    return {{
        {eye + scale * (0.5 * up - 0.6 * right), {0.95, 0.95, 0.98}, scene::LightKind::Point},
        {eye + scale * (0.8 * right - 0.2 * up), {0.3, 0.32, 0.38}, scene::LightKind::Point},
        {eye, {0.16, 0.17, 0.21}, scene::LightKind::Uniform},
    }};
}

// Only the orthographic kind uses `view_size`; in perspective the size seen comes from the fixed
// FOV and the eye's distance.
glm::dmat4 projection_for(scene::ProjectionKind kind, double view_size, ClipDistances clip) {
    if (kind == scene::ProjectionKind::Orthographic)
        return scene::orthographic_projection(view_size, clip.near, clip.far);
    return scene::perspective_projection(FOV, clip.near, clip.far);
}

FittedView fit_box(const model::Box& box) {
    FittedView view;
    view.pivot = scene::to_glm(box.centre());
    view.view_size = std::max(box.largest_side(), 1e-9);
    // A largest side of 10 puts the eye at (14, 10, 14) from the centre. The 1e-9 floor above
    // keeps the viewing direction non-zero for a box shrunk to a point.
    const glm::dvec3 eye = view.pivot + 2.0 * view.view_size * glm::dvec3(0.7, 0.5, 0.7);
    view.camera = scene::look_at_placement(eye, view.pivot - eye, glm::dvec3(0.0, 1.0, 0.0));
    return view;
}

std::array<glm::dmat4, 6> triad_transforms(const glm::dmat4& camera, scene::ProjectionKind kind,
                                           double view_size, ClipDistances clip, double aspect) {
    const glm::dvec3 right(camera[0]);
    const glm::dvec3 up(camera[1]);
    const glm::dvec3 back(camera[2]);
    const glm::dvec3 eye(camera[3]);
    const double near = clip.near;
    const double far = clip.far;

    // At this distance the perspective projection gives the normalised depth 0.25.
    double dist = near;
    // With near and far equal the formula has no range to work on, so the triad stays at near.
    if (std::abs(far - near) >= 1e-12) {
        const double h = 1.25 * near + 0.75 * far;
        dist = std::abs(h) < 1e-12 ? 2.0 * near : 2.0 * near * far / h;
    }
    const double half_height =
        kind == scene::ProjectionKind::Orthographic ? 0.5 * view_size : dist * std::tan(FOV / 2.0);
    const double length = 0.062 * 2.0 * half_height;
    // With an orthographic view size of 10, half the height is 5, an axis is 0.62 long and the
    // origin sits 1.116 in from the top and right edges.
    const glm::dvec3 origin = eye - dist * back + (aspect * half_height - 1.8 * length) * right +
                              (half_height - 1.8 * length) * up;

    // The line matrix only scales and moves, so the axes keep their world directions while the
    // letters turn with the camera.
    glm::dmat4 line(1.0);
    line[0][0] = line[1][1] = line[2][2] = length;
    line[3] = glm::dvec4(origin, 1.0);
    std::array<glm::dmat4, 6> transforms;
    for (int axis = 0; axis < 3; ++axis) {
        glm::dvec3 along(0.0);
        along[axis] = 1.0;
        glm::dmat4 letter(1.0);
        letter[0] = glm::dvec4(0.42 * length * right, 0.0);
        letter[1] = glm::dvec4(0.42 * length * up, 0.0);
        letter[2] = glm::dvec4(-back, 0.0);
        letter[3] = glm::dvec4(origin + 1.22 * length * along, 1.0);
        transforms[2 * axis] = line;
        transforms[2 * axis + 1] = letter;
    }
    return transforms;
}

std::string window_title(const std::string* pending_name, std::string_view model_name) {
    if (pending_name)
        return fmt::format("{} - lecture de {}...", model::PRODUCT_TITLE, *pending_name);
    if (model_name.empty()) return std::string(model::PRODUCT_TITLE);
    return fmt::format("{} - {}", model::PRODUCT_TITLE, model_name);
}

}  // namespace quorlin::app
