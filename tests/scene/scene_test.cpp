/*
 * Draws small scenes into offscreen pictures and checks single pixels or whole pictures, against
 * values worked out by hand or against a second rendering. The fixture makes a context, then a 65
 * x 65 scene whose camera and white light stand at z = 3 and face the origin, where the tests put
 * their squares. Tests change the scene through the ids they get when adding objects. Reading a
 * pixel renders afresh, so it reflects the changes made up to that moment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "gpu/context.hpp"
#include "scene/scene.hpp"
#include "support/ring_sphere.hpp"

namespace quorlin::scene {
namespace {

using model::MeshCorner;

// Pi / 4, or 45 degrees. At distance 3 the view reaches 3 * tan(22.5 degrees), about 1.24 units,
// to each side of the centre, which 32.5 pixels of the 65 stand for.
constexpr double FOV = 0.7853981633974483;
constexpr Rgba DARK{0.15, 0.15, 0.18, 1.0};

// The square -1..1 in the plane z = 0, counter-clockwise seen from +z, as one quad without
// normals.
model::Mesh square(double half = 1.0) {
    model::Mesh mesh;
    mesh.positions = {{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}};
    model::Quad quad;
    for (std::uint32_t i = 0; i < 4; ++i) quad[i] = MeshCorner{{}, {}, i};
    mesh.quads.push_back(quad);
    return mesh;
}

Camera camera_at(const glm::dvec3& eye, bool orthographic = false) {
    Camera camera;
    // Looking along -eye sends the view through the origin. The eye must not lie on the y axis,
    // where the up vector would be parallel to the view.
    camera.matrix = look_at_placement(eye, -eye, glm::dvec3(0, 1, 0));
    camera.kind = orthographic ? ProjectionKind::Orthographic : ProjectionKind::Perspective;
    camera.projection = orthographic ? orthographic_projection(2.0, 1.0, 5.0)
                                     : perspective_projection(FOV, 1.0, 5.0);
    return camera;
}

Material red(bool cull = true) {
    Material material;
    material.base_colour = {0.85, 0.1, 0.1, 1.0};
    material.cull_back_faces = cull;
    return material;
}

struct Pixel {
    int r, g, b, a;
};

class SceneTest : public ::testing::Test {
protected:
    // GTEST_SKIP and ASSERT_TRUE both leave SetUp at once, and gtest then does not run the test
    // body, so the bodies can use scene_ without checking it.
    void SetUp() override {
        auto context = gpu::HeadlessContext::create();
        if (!context) GTEST_SKIP() << "no headless OpenGL context here: " << context.error();
        context_ = std::move(*context);
        SceneDescription description;
        description.camera = camera_at({0, 0, 3});
        description.lights = {Light{{0, 0, 3}, {1, 1, 1}, LightKind::Point}};
        description.background = DARK;
        description.width = 65;  // odd, so the centre pixel's centre lies on the axes
        description.height = 65;
        auto made = Scene::create(description);
        ASSERT_TRUE(made.ok()) << made.error();
        scene_ = std::move(*made);
    }

    // Renders the whole scene on each call. x and y must lie within the render size. In a picture
    // 129 wide, (64, 32) starts at byte (32 * 129 + 64) * 4 = 16768. A failed render is recorded
    // and gives zeros.
    Pixel pixel(std::uint32_t x, std::uint32_t y) {
        auto pixels = scene_->render_to_pixels();
        EXPECT_TRUE(pixels.ok()) << pixels.error();
        if (!pixels.ok()) return {};
        const std::size_t at = (std::size_t{y} * scene_->render_width() + x) * 4;
        const auto& p = *pixels;
        return {p[at], p[at + 1], p[at + 2], p[at + 3]};
    }
    // Halving rounds down: 65 / 2 is 32, and that pixel's centre, 32.5, is the exact middle.
    Pixel centre() { return pixel(scene_->render_width() / 2, scene_->render_height() / 2); }

    // Declared before scene_ and so destroyed after it: the scene goes while its context still
    // exists.
    std::unique_ptr<gpu::HeadlessContext> context_;
    std::unique_ptr<Scene> scene_;
};

// DARK in bytes: 0.15 * 255 = 38.25 gives 38, and 0.18 * 255 = 45.9 gives 46.
void expect_background(const Pixel& p) {
    EXPECT_EQ(p.r, 38);
    EXPECT_EQ(p.g, 38);
    EXPECT_EQ(p.b, 46);
}

// The small square stays clear of the corner. If the background were encoded like a lit colour,
// 0.15 would read about 108 there, not 38.
TEST_F(SceneTest, BackgroundIsClearedWithTheRawColour) {
    scene_->add_faces(square(0.2), red());
    expect_background(pixel(0, 0));
}

TEST_F(SceneTest, LitRedQuadFacingTheLight) {
    scene_->add_faces(square(), red());
    const Pixel lit = centre();
    // Head-on to a white light: about the base colour, encoded with the power 0.4545.
    EXPECT_NEAR(lit.r, 255.0 * std::pow(0.85, 0.4545), 12.0);
    // 0.1 encodes to about 90, so 110 leaves some room.
    EXPECT_LT(lit.g, 110);
    EXPECT_LT(lit.b, 110);
    EXPECT_GT(lit.r, lit.g + 100);
    EXPECT_EQ(lit.a, 255);
}

TEST_F(SceneTest, FlatMaterialShowsItsBaseColourEncoded) {
    Material flat = red();
    // A full ambient share takes the light out of the result, so the expected bytes follow from
    // the base colour alone.
    flat.ambient_share = 1.0;
    // The flat look: the background raised to 2.2 comes out as the background itself.
    flat.base_colour = {std::pow(0.15, 2.2), std::pow(0.15, 2.2), std::pow(0.18, 2.2), 1.0};
    const ObjectId face = scene_->add_faces(square(), flat);
    expect_background(centre());
    flat.base_colour = {0.25, 0.5, 1.0, 1.0};
    scene_->set_material(face, flat);
    const Pixel p = centre();
    EXPECT_NEAR(p.r, 255.0 * std::pow(0.25, 0.4545), 1.0);
    EXPECT_NEAR(p.g, 255.0 * std::pow(0.5, 0.4545), 1.0);
    EXPECT_EQ(p.b, 255);
}

TEST_F(SceneTest, BackFacesAreCulledOnlyWhenAsked) {
    scene_->set_camera(camera_at({0, 0, -3}));
    const ObjectId culled = scene_->add_faces(square(), red(true));
    expect_background(centre());
    scene_->remove(culled);
    EXPECT_FALSE(scene_->contains(culled));
    scene_->add_faces(square(), red(false));
    const Pixel seen = centre();
    // The light is still at z = 3, on the far side, so this asks only that the face is drawn, not
    // how bright it is.
    EXPECT_NE(seen.r, 38);
}

TEST_F(SceneTest, ReversedMeshShowsTheOtherSide) {
    scene_->set_camera(camera_at({0, 0, -3}));
    scene_->set_lights(std::vector<Light>{Light{{0, 0, -3}, {1, 1, 1}, LightKind::Point}});
    // With culling on, the square shows from this side only if reversing turned its winding.
    scene_->add_faces(reversed_mesh(square()), red(true));
    EXPECT_GT(centre().r, 200);
}

// The reference is two culled squares back to back, of which either eye sees one. The two-sided
// square must match it byte for byte, shading included, also from behind and off the axis.
TEST_F(SceneTest, TwoSidedFacesLookLikeAMirroredCopyFromBehind) {
    Material both = red();
    // Culling stays switched on in this material, so two_sided has to win over it.
    both.two_sided = true;
    const glm::dvec3 eyes[] = {{0, 0, 3}, {0.5, 0.3, -3}};
    for (const auto& eye : eyes) {
        scene_->set_camera(camera_at(eye));
        scene_->set_lights(std::vector<Light>{Light{eye, {1, 1, 1}, LightKind::Point}});
        const ObjectId one = scene_->add_faces(square(), both);
        const auto two_sided = scene_->render_to_pixels();
        scene_->remove(one);
        scene_->add_faces(square(), red(true));
        scene_->add_faces(reversed_mesh(square()), red(true));
        const auto mirrored = scene_->render_to_pixels();
        scene_->clear();
        ASSERT_TRUE(two_sided.ok() && mirrored.ok());
        EXPECT_EQ(*two_sided, *mirrored) << "seen from z = " << eye.z;
        EXPECT_GT(centre().r, 0);
    }
}

TEST_F(SceneTest, ClustersLeftOutChangeNothingInThePicture) {
    // A closed sphere drawn whole, then in clusters: wherever the camera stands, whatever the
    // placement, the clusters left out held only faces the GPU culls anyway.
    const model::Mesh sphere = test::ring_sphere(150, 200, 0.9);
    const FaceArrays whole = face_arrays(sphere);
    const FaceArrays clustered = face_arrays(sphere, TriangleOrder::Clustered);
    ASSERT_FALSE(clustered.clusters.empty());
    const glm::dmat4 turned = glm::rotate(glm::translate(glm::dmat4(1.0), {0.2, -0.1, 0.3}), 0.7,
                                          glm::dvec3(1.0, 2.0, 0.5));
    // A mirror turns the winding over, so the choice of clusters must follow the GPU's culling
    // through that flip.
    const glm::dmat4 mirrored = glm::scale(glm::dmat4(1.0), {-1.0, 1.0, 1.0});
    struct Case {
        glm::dvec3 eye;
        bool orthographic;
        glm::dmat4 placement;
    };
    // The third eye stands 0.1 off the y axis to keep the up vector usable.
    const Case cases[] = {
        {{0, 0, 3}, false, glm::dmat4(1.0)}, {{2, 1, -2}, false, turned},
        {{0, 3, 0.1}, true, turned},         {{0, 0, 0.3}, false, glm::dmat4(1.0)},
        {{1, -2, 2}, false, mirrored},
    };
    std::size_t left_out = 0;
    for (const Case& c : cases) {
        scene_->set_camera(camera_at(c.eye, c.orthographic));
        scene_->set_lights(std::vector<Light>{Light{c.eye, {1, 1, 1}, LightKind::Point}});
        scene_->add_faces(whole, red(), c.placement);
        const auto expected = scene_->render_to_pixels();
        scene_->clear();
        scene_->add_faces(clustered, red(), c.placement);
        const auto drawn = scene_->render_to_pixels();
        scene_->clear();
        ASSERT_TRUE(expected.ok() && drawn.ok());
        EXPECT_EQ(*drawn, *expected) << "eye " << c.eye.x << " " << c.eye.y << " " << c.eye.z;
        // The clusters are in the mesh's own space, so the eye is carried back there; w = 1 lets
        // the placement's shift take part.
        const glm::dvec3 eye = glm::inverse(c.placement) * glm::dvec4(c.eye, 1.0);
        for (const auto& cluster : clustered.clusters)
            left_out += seen_from_behind(cluster, Viewer{eye, false}) ? 1 : 0;
    }
    // Summed over five cases, so on average more than a fifth of the clusters must be skippable.
    // Without this, the comparison could pass with nothing left out.
    EXPECT_GT(left_out, clustered.clusters.size());
}

TEST_F(SceneTest, SingleSampledPicturesHaveNoBlendedEdges) {
    // A flat square turned a little, so its sides cross pixels at every height.
    Material flat = red();
    flat.ambient_share = 1.0;
    flat.base_colour = {1.0, 0.0, 0.0, 1.0};
    scene_->add_faces(square(0.6), flat, glm::rotate(glm::dmat4(1.0), 0.3, {0.0, 0.0, 1.0}));
    // Counts pixels that are neither exact background nor exact red. Pure red encodes to 255, 0,
    // 0, so what remains is a mix made at an edge.
    const auto blended = [&] {
        auto pixels = scene_->render_to_pixels();
        EXPECT_TRUE(pixels.ok());
        std::size_t count = 0;
        for (std::size_t i = 0; pixels.ok() && i < pixels->size(); i += 4) {
            const auto* p = &(*pixels)[i];
            const bool background = p[0] == 38 && p[1] == 38 && p[2] == 46;
            const bool red_pixel = p[0] == 255 && p[1] == 0 && p[2] == 0;
            if (!background && !red_pixel) ++count;
        }
        return count;
    };
    EXPECT_EQ(scene_->samples(), 4);
    EXPECT_GT(blended(), 20u);
    scene_->set_samples(1);
    EXPECT_EQ(scene_->samples(), 1);
    EXPECT_EQ(blended(), 0u);
    scene_->set_samples(8);  // never more than the scene was made with
    EXPECT_EQ(scene_->samples(), 4);
    EXPECT_GT(blended(), 20u);
}

TEST_F(SceneTest, SegmentsAreRewrittenInPlace) {
    using Ends = std::vector<std::array<float, 3>>;
    const Ends across{{-1, 0, 0}, {1, 0, 0}};
    const ObjectId segments = scene_->add_segments(across, {0.0, 1.0, 0.0, 1.0});
    EXPECT_GT(centre().g, 200);
    // Half a unit up is about 13 pixels away from the centre.
    const Ends aside{{-1, 0.5f, 0}, {1, 0.5f, 0}};
    scene_->set_segments(segments, aside);
    expect_background(centre());
    // More segments than the buffer held: it grows.
    const Ends several{{-1, 0.5f, 0}, {1, 0.5f, 0}, {0, -1, 0}, {0, 1, 0}, {-1, -1, 0}, {1, 1, 0}};
    scene_->set_segments(segments, several);
    EXPECT_GT(centre().g, 200);
    scene_->set_segments(segments, Ends{});
    expect_background(centre());
    // Only objects made of segments take new ones.
    const ObjectId face = scene_->add_faces(square(0.1), red());
    // If the face took the line, the centre would turn green instead of staying red.
    scene_->set_segments(face, across);
    EXPECT_GT(centre().r, 150);
}

TEST_F(SceneTest, EdgeInstanceIsDrawnOverItsFace) {
    scene_->add_faces(square(), red());
    const std::vector<model::Polyline> lines{{{{-1, 0, 0}, {1, 0, 0}}}};
    // The line lies in the plane of the face, at equal depth, and still has to win at the centre.
    const ObjectId edges = scene_->add_edges(lines, {0.0, 1.0, 0.0, 1.0});
    const Pixel on_line = centre();
    EXPECT_GT(on_line.g, 200);
    EXPECT_LT(on_line.r, 60);
    scene_->set_edge_colour(edges, {0.0, 0.0, 1.0, 1.0});
    EXPECT_GT(centre().b, 200);
    scene_->set_visible(edges, false);
    EXPECT_GT(centre().r, 200);
}

TEST_F(SceneTest, HiddenObjectsAreNotDrawnAndComeBack) {
    const ObjectId face = scene_->add_faces(square(), red());
    scene_->set_visible(face, false);
    EXPECT_FALSE(scene_->is_visible(face));
    expect_background(centre());
    scene_->set_visible(face, true);
    EXPECT_GT(centre().r, 200);
}

TEST_F(SceneTest, ReplacedGeometryAndTransformsAreDrawn) {
    const ObjectId face = scene_->add_faces(square(0.1), red());
    // Column 10 is about 22 pixels left of the centre. A half-width of 0.1 reaches under 3 pixels,
    // one of 1 about 26.
    expect_background(pixel(10, 32));
    scene_->replace_faces(face, square());
    EXPECT_GT(pixel(10, 32).r, 150);
    // x = 5 is far beyond the 1.24 units visible to either side.
    scene_->set_transform(face, glm::translate(glm::dmat4(1.0), glm::dvec3(5, 0, 0)));
    expect_background(centre());
}

TEST_F(SceneTest, WideTargetsKeepSquaresSquare) {
    scene_->set_render_size(129, 65);
    scene_->set_camera(camera_at({0, 0, 3}, true));
    scene_->add_faces(square(0.5), red());
    // The view is 2 high: the square spans half the height and the same number of pixels
    // across.
    EXPECT_GT(pixel(64, 32).r, 150);
    // 65 rows for 2 units make 32.5 pixels per unit, so the half-width is 16.25 pixels: 14 is
    // inside, 18 outside.
    EXPECT_GT(pixel(64 - 14, 32).r, 150);
    expect_background(pixel(64 - 18, 32));
    expect_background(pixel(64, 32 - 18));
}

TEST_F(SceneTest, AlphaBlendingMixesWithWhatIsBehind) {
    Material glass = red();
    glass.ambient_share = 1.0;
    glass.base_colour = {1.0, 1.0, 1.0, 0.5};
    glass.alpha_blending = true;
    scene_->add_faces(square(), glass);
    const Pixel p = centre();
    // Encoded bytes are mixed: (255 + 38) / 2 = 146.5. Mixing before encoding would give about
    // 187.
    EXPECT_NEAR(p.r, (255 + 38) / 2.0, 2.0);
    EXPECT_NEAR(p.b, (255 + 46) / 2.0, 2.0);
}

TEST_F(SceneTest, RenderSizeBeyondTheGpuIsAnError) {
    const int largest = gpu::query_limits().max_texture_size;
    ASSERT_GT(largest, 0);
    // Setting the size reports nothing; the error comes from the render, and the scene works again
    // once the size fits.
    scene_->set_render_size(static_cast<std::uint32_t>(largest) + 1, 8);
    auto pixels = scene_->render_to_pixels();
    ASSERT_FALSE(pixels.ok());
    EXPECT_NE(pixels.error().find("beyond this GPU"), std::string::npos) << pixels.error();
    scene_->set_render_size(8, 8);
    EXPECT_TRUE(scene_->render_to_pixels().ok());
}

TEST_F(SceneTest, RendersIntoAGivenTarget) {
    scene_->add_faces(square(), red());
    auto target = gpu::TextureTarget::create(80, 70);
    ASSERT_TRUE(target.ok()) << target.error();
    ASSERT_TRUE(scene_->render(target->draw_target()).ok());
    auto pixels = target->read_rgba();
    ASSERT_TRUE(pixels.ok());
    // The picture lands in the lower-left 65 x 65; read-back rows are top-down.
    const std::size_t centre_at = ((70 - 1 - 32) * 80 + 32) * 4;
    EXPECT_GT((*pixels)[centre_at], 200);
    // A target smaller than the 65 x 65 picture is an error, not a cropped picture.
    auto small = gpu::TextureTarget::create(10, 10);
    ASSERT_TRUE(small.ok());
    EXPECT_FALSE(scene_->render(small->draw_target()).ok());
}

// The sample count under test is given at creation, so the fixture's ready-made scene does not
// serve here. The context must outlive the scenes made below.
TEST(SceneCreation, OnlyOneOrFourSamples) {
    auto context = gpu::HeadlessContext::create();
    if (!context) GTEST_SKIP() << "no headless OpenGL context here: " << context.error();
    for (int samples : {0, 2, 8}) {
        SceneDescription description;
        description.samples = samples;
        EXPECT_FALSE(Scene::create(description).ok()) << samples;
    }
    SceneDescription single;
    single.samples = 1;
    EXPECT_TRUE(Scene::create(single).ok());
}

}  // namespace
}  // namespace quorlin::scene
