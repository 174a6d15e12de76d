/*
 * Keeps a list of drawable objects and renders them with OpenGL into an offscreen picture. Adding
 * an object uploads its vertices at once and returns an id; most setters only change stored state,
 * which the next render reads. A render makes the targets fit the current size and sample count,
 * draws opaque faces, edges and blended faces, resolves the samples into a plain picture and
 * copies that to the destination. Transforms stay in double precision until they are handed to the
 * shaders. The calls that create, upload or render need a current OpenGL context.
 */
#include "scene/scene.hpp"

#include <epoxy/gl.h>

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat3x3.hpp>

#include "gpu/context.hpp"
#include "gpu/objects.hpp"
#include "platform/log.hpp"
#include "scene/shaders.hpp"
#include "scene/vertices.hpp"

namespace quorlin::scene {

namespace {

constexpr const char* LOG_TARGET = "quorlin::scene";

// Chooses the shader program and pass. Separate segments count as Edges too and are told apart by
// Geometry::indexed.
enum class ObjectKind { Faces, Edges };

// Faces and polylines are drawn indexed; an object of separate segments (`add_segments`) draws
// its vertices in pairs and rewrites them in place.
struct Geometry {
    gpu::VertexArray vertex_array;
    gpu::Buffer vertices;
    // Left unset for separate segments.
    gpu::Buffer indices;
    std::size_t element_count = 0;  // indices, or segment ends without indices
    std::size_t capacity = 0;       // bytes of `vertices`
    // Read only by indexed draws, so set_segments need not update it.
    std::size_t vertex_count = 0;
    bool indexed = true;
    // When empty, the mesh is always drawn whole.
    std::vector<TriangleCluster> clusters;  // faces of a large mesh
};

// Everything one draw needs. The kind is fixed when the object is added, and the setters check it
// before they touch a field that belongs to one kind.
struct Object {
    ObjectKind kind = ObjectKind::Faces;
    bool visible = true;
    Material material;  // faces
    Rgba colour{1.0};   // edges
    glm::dmat4 transform{1.0};
    Geometry geometry;
};

Geometry upload_faces(const FaceArrays& arrays) {
    Geometry geometry;
    geometry.vertex_array = gpu::make_vertex_array();
    // The vertex array must be bound first: it records the attribute layout and the index buffer
    // set up below, and drawing binds nothing else.
    glBindVertexArray(geometry.vertex_array.get());
    const std::size_t bytes = arrays.vertices.size() * sizeof(FaceVertex);
    geometry.vertices = gpu::upload_array_buffer(arrays.vertices.data(), bytes);
    geometry.capacity = bytes;
    geometry.vertex_count = arrays.vertices.size();
    constexpr GLsizei stride = sizeof(FaceVertex);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(FaceVertex, position)));
    glEnableVertexAttribArray(1);
    // The shorts are normalised: 32767 reaches the shader as 1.0 and 16384 as about 0.5.
    glVertexAttribPointer(1, 4, GL_SHORT, GL_TRUE, stride,
                          reinterpret_cast<const void*>(offsetof(FaceVertex, normal)));
    geometry.indices = gpu::upload_index_buffer(arrays.indices.data(), arrays.indices.size());
    // Unbound only after the index upload, since the index buffer binding belongs to the bound
    // vertex array.
    glBindVertexArray(0);
    geometry.element_count = arrays.indices.size();
    geometry.clusters = arrays.clusters;
    return geometry;
}

using Point = std::array<float, 3>;

// Returns with the vertex array still bound, so that upload_edges can attach its indices to it;
// each caller unbinds it.
Geometry line_geometry(std::span<const Point> points) {
    Geometry geometry;
    geometry.vertex_array = gpu::make_vertex_array();
    glBindVertexArray(geometry.vertex_array.get());
    const std::size_t bytes = points.size() * sizeof(Point);
    geometry.vertices = gpu::upload_array_buffer(points.data(), bytes);
    geometry.capacity = bytes;
    geometry.vertex_count = points.size();
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Point), nullptr);
    return geometry;
}

// The indices are drawn as GL_LINES, two to a segment, so a polyline through points 0, 1 and 2
// needs 0, 1, 1, 2.
Geometry upload_edges(const EdgeArrays& arrays) {
    Geometry geometry = line_geometry(arrays.points);
    geometry.indices = gpu::upload_index_buffer(arrays.indices.data(), arrays.indices.size());
    glBindVertexArray(0);
    geometry.element_count = arrays.indices.size();
    return geometry;
}

Geometry upload_segments(std::span<const Point> ends) {
    Geometry geometry = line_geometry(ends);
    glBindVertexArray(0);
    // Counts ends, not segments: six ends draw three lines.
    geometry.element_count = ends.size();
    geometry.indexed = false;
    return geometry;
}

void draw_geometry(const Geometry& geometry, GLenum mode) {
    // An empty object is valid and draws nothing.
    if (geometry.element_count == 0) return;
    glBindVertexArray(geometry.vertex_array.get());
    if (geometry.indexed) {
        gpu::draw_indexed(mode, 0, geometry.element_count, geometry.vertex_count);
    } else {
        glDrawArrays(mode, 0, static_cast<GLsizei>(geometry.element_count));
    }
}

// Back faces are culled unless the material shows both sides or asks for them.
bool culls_back_faces(const Material& material) {
    // Both the GL culling state and the choice of clusters go by this answer, so clusters are left
    // out only where the GPU would drop back faces as well.
    return material.cull_back_faces && !material.two_sided;
}

// Where the camera stands in an object's coordinates; none when the object is mirrored, since
// its triangles then turn their other side to the culling test.
std::optional<Viewer> viewer_of(const Camera& camera, const glm::dmat4& transform) {
    // Written as a negated comparison so that NaN is refused along with zero and negative
    // determinants. A mirror such as scale (-1, 1, 1) has determinant -1; a zero one could not be
    // inverted below.
    if (!(glm::determinant(glm::dmat3(transform)) > 0.0)) return std::nullopt;
    const glm::dmat4 object_from_world = glm::inverse(transform);
    // An orthographic camera has a direction instead of a viewpoint: its backward axis, with w = 0
    // so that translation drops out. A perspective camera uses its position, with w = 1. For an
    // object moved by (5, 0, 0), an eye at (5, 0, 10) becomes (0, 0, 10), while the axis (0, 0, 1)
    // stays as it is.
    if (camera.kind == ProjectionKind::Orthographic)
        return Viewer{glm::dvec3(object_from_world * glm::dvec4(glm::dvec3(camera.matrix[2]), 0.0)),
                      true};
    return Viewer{glm::dvec3(object_from_world * camera.matrix[3]), false};
}

// Faces whose back faces are culled leave out the clusters seen from behind.
void draw_faces_geometry(const Geometry& geometry, const Material& material, const Camera& camera,
                         const glm::dmat4& transform) {
    const auto viewer = culls_back_faces(material) && !geometry.clusters.empty()
                            ? viewer_of(camera, transform)
                            : std::nullopt;
    // Without a viewer nothing can be left out, so the whole mesh is drawn in one call.
    if (!viewer) return draw_geometry(geometry, GL_TRIANGLES);
    // Each run is a stretch of the shared index buffer and costs one draw call. With no runs,
    // nothing is drawn.
    const std::vector<IndexRun> runs = front_runs(geometry.clusters, *viewer);
    glBindVertexArray(geometry.vertex_array.get());
    for (const IndexRun& run : runs)
        gpu::draw_indexed(GL_TRIANGLES, run.first, run.count, geometry.vertex_count);
}

glm::mat4 to_float(const glm::dmat4& m) {
    return glm::mat4(m);
}

// Locations in the face program. face_uniforms fills them by position, so the order of the fields
// here must match its list; a swap would compile and send values to the wrong uniforms.
struct FaceUniforms {
    GLint clip_from_object, world_from_object, normal_to_world, light_count, light_position,
        light_colour, light_kind, eye, view_back, orthographic, base_colour, roughness, reflectance,
        ambient_share, background_share, background, two_sided;
};

struct EdgeUniforms {
    GLint clip_from_object, line_colour;
};

FaceUniforms face_uniforms(GLuint program) {
    // A name the linked program does not use gives -1, which the glUniform calls silently ignore.
    auto at = [program](const char* name) { return glGetUniformLocation(program, name); };
    return {
        at("clip_from_object"), at("world_from_object"), at("normal_to_world"),  at("light_count"),
        at("light_position"),   at("light_colour"),      at("light_kind"),       at("eye"),
        at("view_back"),        at("orthographic"),      at("base_colour"),      at("roughness"),
        at("reflectance"),      at("ambient_share"),     at("background_share"), at("background"),
        at("two_sided")};
}

EdgeUniforms edge_uniforms(GLuint program) {
    return {glGetUniformLocation(program, "clip_from_object"),
            glGetUniformLocation(program, "line_colour")};
}

glm::mat3 normal_matrix(const glm::dmat4& transform) {
    // Only the upper 3x3 part matters, since moving an object does not turn its normals.
    const glm::dmat3 linear(transform);
    // A flattening transform has no usable inverse, so its linear part stands in rather than a
    // division by nearly zero.
    if (std::abs(glm::determinant(linear)) < 1e-300) return glm::mat3(linear);
    // The inverse transpose keeps normals perpendicular under uneven scaling: scale (2, 1, 1)
    // gives the diagonal (0.5, 1, 1).
    return glm::mat3(glm::inverseTranspose(linear));
}

}  // namespace

// Maps the view volume for a square picture; clip_from_world adds the aspect ratio. `fov` is the
// full vertical angle in radians, and near and far are positive distances that must differ. The
// camera looks along -z.
glm::dmat4 perspective_projection(double fov, double near, double far) {
    const double g = std::tan(fov / 2.0);
    glm::dmat4 m(0.0);
    // GLM indexes [column][row].
    m[0][0] = 1.0 / g;
    m[1][1] = 1.0 / g;
    // These two terms send the near plane to depth -1 and the far plane to 1. With near 1 and far
    // 3 they are -2 and -3: z = -1 gives (2 - 3) / 1 = -1, and z = -3 gives (6 - 3) / 3 = 1.
    m[2][2] = (near + far) / (near - far);
    m[3][2] = 2.0 * near * far / (near - far);
    // Puts -z into w, so the later division by w shrinks things with distance.
    m[2][3] = -1.0;
    return m;
}

// `view_size` is the full visible height and must not be zero: with 10 the scale is 0.2, so y = 5
// lands on the upper edge at 1. w stays 1, so distance does not change size.
glm::dmat4 orthographic_projection(double view_size, double near, double far) {
    const double k = 1.0 / (0.5 * view_size);
    glm::dmat4 m(1.0);
    m[0][0] = k;
    m[1][1] = k;
    // With near 1 and far 3 the two terms are -1 and -2, so z = -1 maps to -1 and z = -3 to 1.
    m[2][2] = -2.0 / (far - near);
    m[3][2] = -(far + near) / (far - near);
    return m;
}

glm::dmat4 look_at_placement(const glm::dvec3& eye, const glm::dvec3& direction,
                             const glm::dvec3& up) {
    // The direction must not be zero, nor parallel to `up`: normalising a zero vector here or in
    // the next step would fill the matrix with NaN.
    const glm::dvec3 forward = glm::normalize(direction);
    const glm::dvec3 right = glm::normalize(glm::cross(forward, up));
    // Already of unit length, as the cross product of two perpendicular unit vectors. It replaces
    // `up`, which need not be perpendicular to the direction.
    const glm::dvec3 true_up = glm::cross(right, forward);
    // The result places the camera in the world; clip_from_world inverts it to get the view.
    // Direction (0, 0, -1) with up (0, 1, 0) gives right (1, 0, 0) and no rotation at all.
    glm::dmat4 m(1.0);
    m[0] = glm::dvec4(right, 0.0);
    m[1] = glm::dvec4(true_up, 0.0);
    m[2] = glm::dvec4(-forward, 0.0);
    m[3] = glm::dvec4(eye, 1.0);
    return m;
}

model::Mesh reversed_mesh(const model::Mesh& mesh) {
    // Normals and winding are turned together: shading goes by the normals and culling by the
    // corner order, so changing one alone would make them disagree. A triangle {0, 1, 2} becomes
    // {2, 1, 0}.
    model::Mesh out = mesh;
    for (auto& n : out.normals) n = {-n[0], -n[1], -n[2]};
    for (auto& triangle : out.triangles) std::reverse(triangle.begin(), triangle.end());
    for (auto& quad : out.quads) std::reverse(quad.begin(), quad.end());
    for (auto& polygon : out.polygons) std::reverse(polygon.begin(), polygon.end());
    return out;
}

// All that a Scene owns. The size, sample count and camera may change at any time between renders;
// the targets catch up in ensure_targets.
struct Scene::State {
    Camera camera;
    std::vector<Light> lights;
    Rgba background = DARK_BACKGROUND;
    // When off, later objects simply cover earlier ones within a pass.
    bool depth_test = true;
    int samples = int(platform::DEFAULT_SAMPLES);
    // The count checked against the GPU in create; set_samples returns to it.
    int created_samples = int(platform::DEFAULT_SAMPLES);
    // Both sides are kept at 1 or more, because clip_from_world divides by the height and then by
    // the ratio.
    std::uint32_t width = 1;
    std::uint32_t height = 1;

    gpu::Program face_program;
    gpu::Program edge_program;
    FaceUniforms face{};
    EdgeUniforms edge{};

    // Keyed by id, which grows with every addition: iteration is the order of addition.
    std::map<std::uint64_t, Object> objects;
    // Numbers are not reused after a removal, so an old id finds nothing instead of a newer
    // object. The first one given out is 1.
    std::uint64_t next_id = 1;

    // Both targets are empty until the first render, and again after a failed attempt to make
    // them.
    std::optional<gpu::SceneTarget> scene_target;
    std::optional<gpu::TextureTarget> picture;

    // The pointer stays good until this object is removed, since a map does not move its other
    // entries on insertion or removal.
    Object* find(ObjectId id) {
        auto it = objects.find(id.value);
        return it == objects.end() ? nullptr : &it->second;
    }
    const Object* find(ObjectId id) const {
        auto it = objects.find(id.value);
        return it == objects.end() ? nullptr : &it->second;
    }

    ObjectId insert(Object object) {
        const ObjectId id{next_id++};
        objects.emplace(id.value, std::move(object));
        return id;
    }

    Result<void> ensure_targets();
    void draw();
    void set_face_uniforms(const Object& object, const glm::dmat4& clip_from_world) const;
    void set_light_uniforms() const;
    glm::dmat4 clip_from_world() const;
};

glm::dmat4 Scene::State::clip_from_world() const {
    const double aspect = static_cast<double>(width) / static_cast<double>(height);
    glm::dmat4 aspect_scale(1.0);
    // Only x is scaled, so the visible height stays fixed and a wider picture shows more at the
    // sides: 800x400 has aspect 2 and scales x by 0.5.
    aspect_scale[0][0] = 1.0 / aspect;
    return aspect_scale * camera.projection * glm::inverse(camera.matrix);
}

// Makes the targets again only when the size or, for the multisampled one, the sample count has
// changed. After an error the affected target stays empty, so the next render tries again.
Result<void> Scene::State::ensure_targets() {
    if (!scene_target || scene_target->width() != width || scene_target->height() != height ||
        scene_target->samples() != samples) {
        // Dropped before its successor is made, so that two sets of large buffers need not exist
        // at once.
        scene_target.reset();
        auto made = gpu::SceneTarget::create(width, height, samples);
        if (!made) return Error{made.error()};
        scene_target = std::move(*made);
    }
    if (!picture || picture->width() != width || picture->height() != height) {
        picture.reset();
        auto made = gpu::TextureTarget::create(width, height);
        if (!made) return Error{made.error()};
        picture = std::move(*made);
    }
    return {};
}

// Writes to the program in use, so the face program must be bound first. Lights past MAX_LIGHTS
// are ignored, in the order they were given.
void Scene::State::set_light_uniforms() const {
    const int count = static_cast<int>(std::min<std::size_t>(lights.size(), shaders::MAX_LIGHTS));
    // Flattened to three floats per light, as glUniform3fv reads them: two lights make six
    // positions' worth of floats and two kinds.
    std::vector<float> positions, colours;
    std::vector<GLint> kinds;
    for (int i = 0; i < count; ++i) {
        const Light& light = lights[static_cast<std::size_t>(i)];
        for (int c = 0; c < 3; ++c) {
            positions.push_back(static_cast<float>(light.position[c]));
            colours.push_back(static_cast<float>(light.colour[c]));
        }
        kinds.push_back(static_cast<GLint>(light.kind));
    }
    glUniform1i(face.light_count, count);
    // Without lights the vectors are empty, so only the zero count is sent.
    if (count > 0) {
        glUniform3fv(face.light_position, count, positions.data());
        glUniform3fv(face.light_colour, count, colours.data());
        glUniform1iv(face.light_kind, count, kinds.data());
    }
    const glm::dvec3 eye(camera.matrix[3]);
    // The camera's z axis points backwards, towards the viewer. It is normalised in case the
    // camera matrix carries a scale.
    const glm::dvec3 back = glm::normalize(glm::dvec3(camera.matrix[2]));
    glUniform3f(face.eye, static_cast<float>(eye.x), static_cast<float>(eye.y),
                static_cast<float>(eye.z));
    glUniform3f(face.view_back, static_cast<float>(back.x), static_cast<float>(back.y),
                static_cast<float>(back.z));
    glUniform1i(face.orthographic, camera.kind == ProjectionKind::Orthographic ? 1 : 0);
    glUniform3f(face.background, static_cast<float>(background.r), static_cast<float>(background.g),
                static_cast<float>(background.b));
}

void Scene::State::set_face_uniforms(const Object& object,
                                     const glm::dmat4& clip_from_world) const {
    // Multiplied in double and rounded once at the end. Near 10,000,000 neighbouring floats are 1
    // apart, so rounding the object and camera positions first would make distant scenes jitter.
    const glm::mat4 clip = to_float(clip_from_world * object.transform);
    const glm::mat4 world = to_float(object.transform);
    const glm::mat3 normals = normal_matrix(object.transform);
    glUniformMatrix4fv(face.clip_from_object, 1, GL_FALSE, glm::value_ptr(clip));
    glUniformMatrix4fv(face.world_from_object, 1, GL_FALSE, glm::value_ptr(world));
    glUniformMatrix3fv(face.normal_to_world, 1, GL_FALSE, glm::value_ptr(normals));
    const Material& m = object.material;
    glUniform4f(face.base_colour, static_cast<float>(m.base_colour.r),
                static_cast<float>(m.base_colour.g), static_cast<float>(m.base_colour.b),
                static_cast<float>(m.base_colour.a));
    glUniform1f(face.roughness, static_cast<float>(m.roughness));
    glUniform1f(face.reflectance, static_cast<float>(m.reflectance));
    glUniform1f(face.ambient_share, static_cast<float>(m.ambient_share));
    glUniform1f(face.background_share, static_cast<float>(m.background_share));
    glUniform1i(face.two_sided, m.two_sided ? 1 : 0);
    // Set both ways for each object, because the state left by the previous one would otherwise
    // carry over.
    if (culls_back_faces(m)) {
        glEnable(GL_CULL_FACE);
    } else {
        glDisable(GL_CULL_FACE);
    }
}

// Opaque faces, then edges, then blended faces without depth writes, each in order of
// addition. Faces are pushed back a little so edges lying on them win the depth test.
void Scene::State::draw() {
    const glm::dmat4 clip_from_world_matrix = clip_from_world();
    glCullFace(GL_BACK);
    // Counter-clockwise corners mark the front, the side reversed_mesh turns round.
    glFrontFace(GL_CCW);
    // Run once for opaque and once for blended materials. The program is bound before any uniform
    // is set, since glUniform calls act on the program in use.
    auto draw_faces = [&](bool blended) {
        glUseProgram(face_program.get());
        set_light_uniforms();
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1.0f, 1.0f);
        for (const auto& [id, object] : objects) {
            if (object.kind != ObjectKind::Faces || !object.visible) continue;
            // Each face object passes this test in exactly one of the two runs.
            if (object.material.alpha_blending != blended) continue;
            if (object.geometry.element_count == 0) continue;
            set_face_uniforms(object, clip_from_world_matrix);
            draw_faces_geometry(object.geometry, object.material, camera, object.transform);
        }
        // Offset and culling are switched off again so that they do not reach the passes or
        // callers that follow.
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_CULL_FACE);
    };

    // The opaque pass must not depend on blending left on by the caller.
    glDisable(GL_BLEND);
    draw_faces(false);

    // Edges come before the blended faces so that those can tint the lines behind them.
    glUseProgram(edge_program.get());
    for (const auto& [id, object] : objects) {
        if (object.kind != ObjectKind::Edges || !object.visible) continue;
        if (object.geometry.element_count == 0) continue;
        const glm::mat4 clip = to_float(clip_from_world_matrix * object.transform);
        glUniformMatrix4fv(edge.clip_from_object, 1, GL_FALSE, glm::value_ptr(clip));
        glUniform4f(edge.line_colour, static_cast<float>(object.colour.r),
                    static_cast<float>(object.colour.g), static_cast<float>(object.colour.b),
                    static_cast<float>(object.colour.a));
        draw_geometry(object.geometry, GL_LINES);
    }

    glEnable(GL_BLEND);
    // Alpha has its own factors so that coverage adds up: half-transparent over opaque gives 0.5 +
    // 1 * 0.5 = 1. With the colour factors it would be 0.25 + 0.5 = 0.75, leaving a hole in the
    // picture's alpha.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Blended faces are still tested against the depth of opaque ones, but do not hide each other.
    // They are not sorted by distance, so the order of addition shows where they overlap.
    glDepthMask(GL_FALSE);
    draw_faces(true);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glBindVertexArray(0);
    glUseProgram(0);
}

Scene::Scene(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, as the unique_ptr needs to delete it.
Scene::~Scene() = default;

// The checks on the sample count run before any GPU object is made, and a shader that fails to
// build ends the call with its error. The render targets are left to the first render.
Result<std::unique_ptr<Scene>> Scene::create(const SceneDescription& description) {
    if (description.samples != 1 && description.samples != 4)
        return make_error(
            fmt::format("{}x multisampling is not supported (1 or 4)", description.samples));
    const gpu::Limits limits = gpu::query_limits();
    if (description.samples > limits.max_samples)
        return make_error(fmt::format("{}x multisampling is beyond this GPU (at most {}x)",
                                      description.samples, limits.max_samples));
    auto state = std::make_unique<State>();
    state->camera = description.camera;
    state->lights = description.lights;
    state->background = description.background;
    state->depth_test = description.depth_test;
    state->samples = description.samples;
    state->created_samples = description.samples;
    // A zero size, as of a window not laid out yet, becomes 1.
    state->width = std::max<std::uint32_t>(description.width, 1);
    state->height = std::max<std::uint32_t>(description.height, 1);

    auto faces = gpu::build_program("scene faces", shaders::FACE_VERTEX, shaders::FACE_FRAGMENT);
    if (!faces) return Error{faces.error()};
    auto edges = gpu::build_program("scene edges", shaders::EDGE_VERTEX, shaders::EDGE_FRAGMENT);
    if (!edges) return Error{edges.error()};
    state->face_program = std::move(*faces);
    state->edge_program = std::move(*edges);
    // Locations exist only once a program is linked, so they are looked up after both builds
    // succeeded.
    state->face = face_uniforms(state->face_program.get());
    state->edge = edge_uniforms(state->edge_program.get());
    if (state->lights.size() > static_cast<std::size_t>(shaders::MAX_LIGHTS))
        log::warn(LOG_TARGET, "only the first {} of {} lights are used", shaders::MAX_LIGHTS,
                  state->lights.size());
    return std::unique_ptr<Scene>(new Scene(std::move(state)));
}

void Scene::set_camera(const Camera& camera) {
    state_->camera = camera;
}
const Camera& Scene::camera() const {
    return state_->camera;
}
void Scene::set_lights(std::span<const Light> lights) {
    state_->lights.assign(lights.begin(), lights.end());
}
std::span<const Light> Scene::lights() const {
    return state_->lights;
}
void Scene::set_background(const Rgba& colour) {
    state_->background = colour;
}
const Rgba& Scene::background() const {
    return state_->background;
}
int Scene::samples() const {
    return state_->samples;
}
void Scene::set_samples(int samples) {
    // Offers just two states, off and the count from creation. In a scene created with 4, a
    // request for 2 or 8 gives 4; in one created with 1, every request gives 1.
    state_->samples = samples <= 1 ? 1 : state_->created_samples;
}

ObjectId Scene::add_faces(const FaceArrays& arrays, const Material& material,
                          const glm::dmat4& transform) {
    Object object;
    object.kind = ObjectKind::Faces;
    object.material = material;
    object.transform = transform;
    // Uploads at once, unlike the setters that only store a value, so the context must be current
    // here.
    object.geometry = upload_faces(arrays);
    return state_->insert(std::move(object));
}

ObjectId Scene::add_faces(const model::Mesh& mesh, const Material& material,
                          const glm::dmat4& transform) {
    return add_faces(face_arrays(mesh), material, transform);
}

ObjectId Scene::add_edges(const EdgeArrays& arrays, const Rgba& colour,
                          const glm::dmat4& transform) {
    Object object;
    object.kind = ObjectKind::Edges;
    object.colour = colour;
    object.transform = transform;
    object.geometry = upload_edges(arrays);
    return state_->insert(std::move(object));
}

ObjectId Scene::add_edges(std::span<const model::Polyline> polylines, const Rgba& colour,
                          const glm::dmat4& transform) {
    return add_edges(edge_arrays(polylines), colour, transform);
}

ObjectId Scene::add_edges(std::span<const std::vector<glm::dvec3>> polylines, const Rgba& colour,
                          const glm::dmat4& transform) {
    return add_edges(edge_arrays(polylines), colour, transform);
}

ObjectId Scene::add_segments(std::span<const std::array<float, 3>> ends, const Rgba& colour) {
    Object object;
    object.kind = ObjectKind::Edges;
    object.colour = colour;
    // The transform stays the identity, so the ends are taken as world coordinates until
    // set_transform says otherwise.
    object.geometry = upload_segments(ends);
    return state_->insert(std::move(object));
}

bool Scene::contains(ObjectId id) const {
    return state_->find(id) != nullptr;
}
std::size_t Scene::object_count() const {
    // Hidden and empty objects count too.
    return state_->objects.size();
}
void Scene::remove(ObjectId id) {
    // An unknown id is ignored.
    state_->objects.erase(id.value);
}
void Scene::clear() {
    // next_id is left alone, so ids from before the call stay unknown.
    state_->objects.clear();
}

void Scene::set_visible(ObjectId id, bool visible) {
    if (Object* object = state_->find(id)) object->visible = visible;
}

bool Scene::is_visible(ObjectId id) const {
    const Object* object = state_->find(id);
    // False for an unknown id as well as for a hidden object.
    return object && object->visible;
}

void Scene::set_material(ObjectId id, const Material& material) {
    Object* object = state_->find(id);
    // An edge object has no use for a material, so the call is ignored for it, as for an unknown
    // id.
    if (object && object->kind == ObjectKind::Faces) object->material = material;
}

std::optional<Material> Scene::material(ObjectId id) const {
    const Object* object = state_->find(id);
    if (!object || object->kind != ObjectKind::Faces) return std::nullopt;
    // A copy: changing it affects nothing until it is passed to set_material.
    return object->material;
}

void Scene::set_edge_colour(ObjectId id, const Rgba& colour) {
    Object* object = state_->find(id);
    // Covers polylines and separate segments alike.
    if (object && object->kind == ObjectKind::Edges) object->colour = colour;
}

void Scene::set_transform(ObjectId id, const glm::dmat4& transform) {
    if (Object* object = state_->find(id)) object->transform = transform;
}

void Scene::replace_faces(ObjectId id, const model::Mesh& mesh) {
    Object* object = state_->find(id);
    // Only the geometry is exchanged: the id, material, transform, visibility and place in the
    // drawing order remain.
    if (object && object->kind == ObjectKind::Faces)
        object->geometry = upload_faces(face_arrays(mesh));
}

void Scene::set_segments(ObjectId id, std::span<const std::array<float, 3>> ends) {
    Object* object = state_->find(id);
    // Polylines are refused because their index buffer would still refer to the old points.
    if (!object || object->kind != ObjectKind::Edges || object->geometry.indexed) return;
    Geometry& geometry = object->geometry;
    // The buffer's capacity in bytes goes in and the resulting one is kept for the next call,
    // apart from the count actually drawn.
    geometry.capacity = gpu::write_array_buffer(geometry.vertices, geometry.capacity, ends.data(),
                                                ends.size_bytes());
    // An empty span sets this to zero, and draw then skips the object while its id stays valid.
    geometry.element_count = ends.size();
}

void Scene::set_render_size(std::uint32_t width, std::uint32_t height) {
    // Nothing is allocated here; the next render remakes the targets if the size differs.
    state_->width = std::max<std::uint32_t>(width, 1);
    state_->height = std::max<std::uint32_t>(height, 1);
}
std::uint32_t Scene::render_width() const {
    return state_->width;
}
std::uint32_t Scene::render_height() const {
    return state_->height;
}

// The destination may be larger than the picture, which then fills its lower left corner: 800x600
// in a 1024x768 target leaves the rest untouched.
Result<void> Scene::render(const gpu::DrawTarget& destination) {
    State& s = *state_;
    if (destination.width < s.width || destination.height < s.height)
        return make_error(fmt::format("a {}x{} target cannot hold a {}x{} picture",
                                      destination.width, destination.height, s.width, s.height));
    if (auto ready = s.ensure_targets(); !ready) return ready;
    // Left in place for the caller: the draw framebuffer binding.
    GLint previous_draw = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous_draw);
    glBindFramebuffer(GL_FRAMEBUFFER, s.scene_target->framebuffer());
    glViewport(0, 0, static_cast<GLsizei>(s.width), static_cast<GLsizei>(s.height));
    // Colours are written as the shaders give them, without a conversion by GL.
    glDisable(GL_FRAMEBUFFER_SRGB);
    // glClear obeys the scissor box and the write masks, so leftovers from the caller could keep
    // parts of the last picture.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(static_cast<float>(s.background.r), static_cast<float>(s.background.g),
                 static_cast<float>(s.background.b), static_cast<float>(s.background.a));
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (s.depth_test) {
        glEnable(GL_DEPTH_TEST);
        // Equal depths pass, so of two surfaces at the same depth the one drawn later shows.
        glDepthFunc(GL_LEQUAL);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    s.draw();
    glDisable(GL_DEPTH_TEST);

    // Resolve into our own RGBA8 picture first: a multisampled blit needs matching formats.
    s.scene_target->resolve_into(s.picture->draw_target());
    // render_to_pixels passes our own picture as the destination. It already holds the result, and
    // copying a framebuffer onto itself is undefined in OpenGL.
    if (destination.framebuffer != s.picture->draw_target().framebuffer) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s.picture->draw_target().framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination.framebuffer);
        const auto w = static_cast<GLint>(s.width);
        const auto h = static_cast<GLint>(s.height);
        // Source and destination rectangles are equal, so pixels are copied one to one without
        // filtering.
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous_draw));
    // GL keeps an error until it is asked for, so one check at the end covers the calls above.
    return gpu::check_gl_error("rendering the scene");
}

Result<std::vector<std::uint8_t>> Scene::render_to_pixels() {
    State& s = *state_;
    // Needed before the next line, which reads `picture` to build the argument. The second call
    // inside render then finds nothing to do.
    if (auto ready = s.ensure_targets(); !ready) return Error{ready.error()};
    if (auto drawn = render(s.picture->draw_target()); !drawn) return Error{drawn.error()};
    return s.picture->read_rgba();
}

}  // namespace quorlin::scene
