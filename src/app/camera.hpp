#pragma once

#include <array>
#include <limits>
#include <string>
#include <string_view>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "model/geometry.hpp"
#include "scene/scene.hpp"

namespace quorlin::app {

inline constexpr double FOV = scene::FIELD_OF_VIEW;  // never changed

struct ClipDistances {
    double near = 0.01;
    double far = 1000.0;
};

// Clip distances that hold the whole box seen from the eye.
ClipDistances near_far(const model::Box& box, const glm::dvec3& eye);

// Two point lights and a uniform one that follow the camera, placed at `scale`.
std::array<scene::Light, 3> make_lights(const glm::dmat4& camera, double scale);

// The projection of the kind, for an aspect ratio of 1.
glm::dmat4 projection_for(scene::ProjectionKind kind, double view_size, ClipDistances clip);

struct FittedView {
    glm::dvec3 pivot{0.0};
    double view_size = 2.0;
    glm::dmat4 camera{1.0};
};

// The view that frames a non-empty box.
FittedView fit_box(const model::Box& box);

// The six triad transforms (X line, X letter, Y line, Y letter, Z line, Z letter): 6.2 % of
// the view high, in the top-right corner, facing the camera.
std::array<glm::dmat4, 6> triad_transforms(const glm::dmat4& camera, scene::ProjectionKind kind,
                                           double view_size, ClipDistances clip, double aspect);

// "Quorlin 0.16.0", "<title> - <model>" or "<title> - lecture de <file>...".
std::string window_title(const std::string* pending_name, std::string_view model_name);

}  // namespace quorlin::app
