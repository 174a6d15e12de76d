#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "gpu/target.hpp"
#include "model/model.hpp"
#include "model/result.hpp"
#include "platform/env.hpp"
#include "scene/vertices.hpp"

// The 3D scene layer over src/gpu/: camera, lights, face and edge instances, rendered into a
// given framebuffer or off-screen with read-back. Needs a current OpenGL 3.3 core context for
// its whole life (creation, every change, rendering and destruction).
namespace quorlin::scene {

using Rgba = glm::dvec4;  // linear colour with alpha

// The vertical field of view of every perspective picture, pi/4 radians.
inline constexpr double FIELD_OF_VIEW = 0.7853981633974483;
// The dark background of the viewer and of diag's snapshots.
inline constexpr Rgba DARK_BACKGROUND{0.15, 0.15, 0.18, 1.0};
// Feature edges in snapshots, and in the viewer until a render mode colours them.
inline constexpr Rgba EDGE_COLOUR{0.05, 0.05, 0.07, 1.0};

enum class ProjectionKind : std::uint8_t { Perspective = 0, Orthographic = 1 };

struct Camera {
    // Placement in the world (camera to world): columns right, up, back (the camera looks
    // along -back) and the eye with w = 1. The view matrix is its inverse.
    glm::dmat4 matrix{1.0};
    // Built for an aspect ratio of 1 with clip z in -1..1; the scene divides x by the render
    // size's width-to-height ratio when it draws.
    glm::dmat4 projection{1.0};
    ProjectionKind kind = ProjectionKind::Perspective;
};

enum class LightKind : std::uint8_t { Point = 0, Uniform = 1 };

struct Light {
    // A point light shines from here; a uniform light shines from this direction (towards
    // the light, not normalised).
    glm::dvec3 position{0.0};
    glm::dvec3 colour{1.0};  // linear RGB
    LightKind kind = LightKind::Point;
};

// The lit material of a face instance.
// The defaults are the lit look of a model face, in the viewer and in snapshots alike.
struct Material {
    Rgba base_colour{1.0};
    double roughness = 0.55;
    double reflectance = 0.18;
    double ambient_share = 0.04;    // share of the base colour shown unlit; 1 gives it flat
    double background_share = 0.0;  // share of the background colour mixed in
    bool alpha_blending = false;
    bool cull_back_faces = true;
    // Both sides drawn in one pass: a back face is lit with its normal turned toward the viewer,
    // as a mirrored copy of the mesh would be. Nothing is culled then.
    bool two_sided = false;
};

// An object handle; stays valid until the object is removed or the scene cleared.
struct ObjectId {
    std::uint64_t value = 0;
    friend bool operator==(ObjectId, ObjectId) = default;
};

struct SceneDescription {
    Camera camera;
    std::vector<Light> lights;
    Rgba background = DARK_BACKGROUND;
    bool depth_test = true;
    int samples = int(platform::DEFAULT_SAMPLES);  // 1 or 4
    std::uint32_t width = 1;                       // render size
    std::uint32_t height = 1;
};

// Perspective projection the OpenGL way (clip z -1..1), aspect 1: rows (1/g,0,0,0),
// (0,1/g,0,0), (0,0,(n+f)/(n-f),2nf/(n-f)), (0,0,-1,0) with g = tan(fov/2).
glm::dmat4 perspective_projection(double fov, double near, double far);

// Orthographic projection for a view `view_size` high, aspect 1, mapping depth near..far to
// clip z -1..1.
glm::dmat4 orthographic_projection(double view_size, double near, double far);

// The camera placement of an eye looking along `direction` with `up` (columns right, up,
// back, eye).
glm::dmat4 look_at_placement(const glm::dvec3& eye, const glm::dvec3& direction,
                             const glm::dvec3& up);

// The same mesh seen from its other side: positions and texture coordinates kept, normals
// negated, every face's corners in reverse order.
model::Mesh reversed_mesh(const model::Mesh& mesh);

class Scene {
public:
    // Compiles the shader programs in the current context and checks the sample count.
    static Result<std::unique_ptr<Scene>> create(const SceneDescription& description);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    void set_camera(const Camera& camera);
    const Camera& camera() const;
    void set_lights(std::span<const Light> lights);
    std::span<const Light> lights() const;
    void set_background(const Rgba& colour);
    const Rgba& background() const;
    int samples() const;
    // The samples of the following pictures: 1, or up to the count the scene was created with.
    void set_samples(int samples);

    // Faces prepared for indexed drawing (see vertices.hpp): only the upload is left.
    ObjectId add_faces(const FaceArrays& arrays, const Material& material,
                       const glm::dmat4& transform = glm::dmat4(1.0));
    // Faces of a mesh: triangles, then quads and polygons as fans from their first corner.
    // A corner without a usable normal takes its face's normal.
    ObjectId add_faces(const model::Mesh& mesh, const Material& material,
                       const glm::dmat4& transform = glm::dmat4(1.0));
    // Lines in one colour: polylines prepared for indexed drawing, model polylines, or points
    // given as plain vectors (built-in strokes such as the axis triad).
    ObjectId add_edges(const EdgeArrays& arrays, const Rgba& colour,
                       const glm::dmat4& transform = glm::dmat4(1.0));
    ObjectId add_edges(std::span<const model::Polyline> polylines, const Rgba& colour,
                       const glm::dmat4& transform = glm::dmat4(1.0));
    ObjectId add_edges(std::span<const std::vector<glm::dvec3>> polylines, const Rgba& colour,
                       const glm::dmat4& transform = glm::dmat4(1.0));
    // Separate segments, two ends each, as an edge object whose buffer is rewritten in place
    // by `set_segments` (grown only when the segments outnumber it).
    ObjectId add_segments(std::span<const std::array<float, 3>> ends, const Rgba& colour);

    bool contains(ObjectId id) const;
    std::size_t object_count() const;
    void remove(ObjectId id);
    void clear();

    // Changes to an object the scene no longer holds are ignored. A material goes to face
    // objects, a colour to edge objects.
    void set_visible(ObjectId id, bool visible);
    bool is_visible(ObjectId id) const;
    void set_material(ObjectId id, const Material& material);
    std::optional<Material> material(ObjectId id) const;
    void set_edge_colour(ObjectId id, const Rgba& colour);
    void set_transform(ObjectId id, const glm::dmat4& transform);
    void replace_faces(ObjectId id, const model::Mesh& mesh);
    // New segment ends for an object made by `add_segments`; other objects are left alone.
    void set_segments(ObjectId id, std::span<const std::array<float, 3>> ends);

    // The size pictures are drawn at; at least 1 x 1.
    void set_render_size(std::uint32_t width, std::uint32_t height);
    std::uint32_t render_width() const;
    std::uint32_t render_height() const;

    // Draws the scene at the render size (multisampled when samples > 1) and resolves it into
    // the destination's lower-left corner. The destination must be at least the render size.
    // Faces are drawn indexed, in the order of their objects' addition; where back faces are
    // culled, the clusters of a face object seen wholly from behind are left out.
    Result<void> render(const gpu::DrawTarget& destination);

    // Draws the scene off-screen at the render size and reads it back: RGBA bytes, rows top
    // to bottom, 4 x width bytes per row. A size the GPU cannot hold is an error.
    Result<std::vector<std::uint8_t>> render_to_pixels();

private:
    struct State;
    explicit Scene(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quorlin::scene
