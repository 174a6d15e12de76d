/*
 * Tests the OpenGL layer in a headless context: off-screen targets, multisample resolve, pixel
 * read-back, shader build errors and ownership of GL names. Fixture tests first create a context
 * and are skipped when the machine offers none; the renderer-name test runs without one. The
 * picture tests draw or clear into a target and then judge the bytes of `read_rgba`, four per
 * pixel. GL state is set by hand, so binding, viewport and clear colour must come before the call
 * that uses them.
 */
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "gpu/context.hpp"
#include "gpu/objects.hpp"
#include "gpu/target.hpp"

namespace quorlin::gpu {
namespace {

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = HeadlessContext::create();
        // Skipping in SetUp keeps the test body from running, so a body can call GL without
        // checking for a context.
        if (!made) GTEST_SKIP() << "no headless OpenGL context here: " << made.error();
        context_ = std::move(*made);
    }
    // Lives as long as the fixture, so GL objects local to a test body are destroyed while the
    // context still exists.
    std::unique_ptr<HeadlessContext> context_;
};

constexpr const char* FLAT_VERTEX = R"(#version 330 core
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
)";
constexpr const char* WHITE_FRAGMENT = R"(#version 330 core
out vec4 colour;
void main() { colour = vec4(1.0); }
)";

// Draws one white triangle whose long edge crosses the picture diagonally, resolves it and
// reads it back.
std::vector<std::uint8_t> draw_diagonal(std::uint32_t side, int samples) {
    auto program = build_program("test", FLAT_VERTEX, WHITE_FRAGMENT);
    EXPECT_TRUE(program.ok()) << program.error();
    auto scene = SceneTarget::create(side, side, samples);
    auto picture = TextureTarget::create(side, side);
    EXPECT_TRUE(scene.ok() && picture.ok());
    // Clip-space corners at lower left, lower right and upper left: the triangle fills the half of
    // the picture below the diagonal from upper left to lower right.
    const float corners[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f};
    VertexArray vertices = make_vertex_array();
    glBindVertexArray(vertices.get());
    Buffer buffer = upload_array_buffer(corners, sizeof(corners));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, scene->framebuffer());
    glViewport(0, 0, static_cast<GLsizei>(side), static_cast<GLsizei>(side));
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program->get());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    scene->resolve_into(picture->draw_target());
    auto pixels = picture->read_rgba();
    EXPECT_TRUE(pixels.ok()) << pixels.error();
    return pixels.ok() ? *pixels : std::vector<std::uint8_t>{};
}

// Looks at the red byte of each pixel, which is enough for white on black: one sample gives 0 or
// 255, while a pixel with two of four samples covered resolves to about 128.
bool has_partial_pixel(const std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        if (pixels[i] > 0 && pixels[i] < 255) return true;
    }
    return false;
}

TEST(DeviceType, SoftwareRasterisersAreCpu) {
    const struct {
        const char* renderer;
        DeviceType type;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", DeviceType::Cpu},
        {"softpipe", DeviceType::Cpu},
        {"Google SwiftShader", DeviceType::Cpu},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", DeviceType::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device_type_of_renderer(c.renderer), c.type) << c.renderer;
    EXPECT_STREQ(device_type_text(DeviceType::Cpu), "CPU (software rendering)");
    EXPECT_STREQ(device_type_text(DeviceType::Other), "unrecognised device");
}

TEST_F(GpuTest, AdapterReportComesFromTheContext) {
    const AdapterInfo info = adapter_info();
    EXPECT_EQ(info.backend, "Gl");
    EXPECT_FALSE(info.name.empty());
    EXPECT_FALSE(info.driver.empty());
    EXPECT_EQ(info.device_type, device_type_of_renderer(info.name));
}

TEST_F(GpuTest, MultisampledPictureResolvesWithSmoothEdges) {
    if (query_limits().max_samples < 4) GTEST_SKIP() << "this GPU has no 4x multisampling";
    const auto smooth = draw_diagonal(32, 4);
    const auto sharp = draw_diagonal(32, 1);
    ASSERT_EQ(smooth.size(), 32u * 32u * 4u);
    EXPECT_TRUE(has_partial_pixel(smooth));
    EXPECT_FALSE(has_partial_pixel(sharp));
    // Lower-left is inside the triangle, upper-right outside; rows come back top-down.
    const std::size_t last_row = 31 * 32 * 4;
    // Byte 3968 is the red of the bottom row's first pixel, byte 124 the red of the top row's
    // last.
    EXPECT_EQ(smooth[last_row], 255);
    EXPECT_EQ(smooth[31 * 4], 0);
}

TEST_F(GpuTest, ReadBackRowsRunTopDown) {
    auto picture = TextureTarget::create(4, 4);
    ASSERT_TRUE(picture.ok()) << picture.error();
    glBindFramebuffer(GL_FRAMEBUFFER, picture->draw_target().framebuffer);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // GL's y counts from the bottom, so the top row is y = 3.
    glEnable(GL_SCISSOR_TEST);
    // glClear obeys the scissor box, so the second clear turns just the top row red and leaves the
    // other three blue.
    glScissor(0, 3, 4, 1);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    auto pixels = picture->read_rgba();
    ASSERT_TRUE(pixels.ok()) << pixels.error();
    EXPECT_EQ((*pixels)[0], 255);
    EXPECT_EQ((*pixels)[2], 0);
    // A row is 4 pixels of 4 bytes, so the bottom row starts at byte 48.
    EXPECT_EQ((*pixels)[3 * 16 + 0], 0);
    EXPECT_EQ((*pixels)[3 * 16 + 2], 255);
}

TEST_F(GpuTest, SizesAndSampleCountsBeyondTheGpuAreErrors) {
    const Limits limits = query_limits();
    ASSERT_GT(limits.max_texture_size, 0);
    const auto too_wide = static_cast<std::uint32_t>(limits.max_texture_size) + 1;
    // Covers each dimension one past the limit, a zero width, sample counts on both sides of the
    // allowed range, and a width that would turn into -1 as a signed GLsizei.
    const struct {
        std::uint32_t width, height;
        int samples;
    } cases[] = {
        {too_wide, 16, 1}, {16, too_wide, 4},   {0, 16, 1}, {16, 16, limits.max_samples + 1},
        {16, 16, 0},       {0xFFFFFFFFu, 1, 1},
    };
    for (const auto& c : cases) {
        auto scene = SceneTarget::create(c.width, c.height, c.samples);
        EXPECT_FALSE(scene.ok()) << c.width << "x" << c.height << " " << c.samples;
    }
    auto texture = TextureTarget::create(too_wide, 1);
    ASSERT_FALSE(texture.ok());
    EXPECT_NE(texture.error().find("beyond this GPU"), std::string::npos) << texture.error();
    // Refusals must leave no error flag set, since a later glGetError would blame an unrelated
    // call; a valid size must still work afterwards.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(SceneTarget::create(16, 16, 1).ok());
}

TEST_F(GpuTest, ShaderErrorsAreOneLine) {
    auto program = build_program("broken", FLAT_VERTEX, "#version 330 core\nvoid main() { x; }\n");
    ASSERT_FALSE(program.ok());
    EXPECT_NE(program.error().find("the broken fragment shader does not compile"),
              std::string::npos);
    EXPECT_EQ(program.error().find('\n'), std::string::npos);
}

TEST_F(GpuTest, OwnersReleaseTheirNames) {
    GLuint name = 0;
    {
        Buffer buffer = make_buffer();
        name = buffer.get();
        // A name from glGenBuffers becomes a buffer object at its first bind; before that
        // glIsBuffer reports false.
        glBindBuffer(GL_ARRAY_BUFFER, name);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        ASSERT_TRUE(glIsBuffer(name));
        Buffer moved = std::move(buffer);
        // The moved-from owner holds 0, so the name is deleted once, when `moved` leaves the
        // block.
        EXPECT_EQ(buffer.get(), 0u);
        EXPECT_EQ(moved.get(), name);
    }
    EXPECT_FALSE(glIsBuffer(name));
}

}  // namespace
}  // namespace quorlin::gpu
