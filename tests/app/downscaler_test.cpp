#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/downscaler.hpp"
#include "gpu/context.hpp"

namespace quorlin::app {
namespace {

TEST(DragLevel, FromThePixelBudget) {
    const struct {
        std::optional<double> budget;
        std::uint32_t width, height;
        int level;
    } cases[] = {
        {std::nullopt, 1920, 1080, 1},
        {std::nullopt, 1000, 800, 0},
        {500000, 1000, 1000, 2},
        {0, 1920, 1080, 1},
        {-5, 1000, 800, 0},
        {std::nullopt, 0, 0, 0},
        {1000, 4000, 4000, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drag_level_for(c.width, c.height, std::nullopt, c.budget), c.level)
            << (c.budget ? std::to_string(*c.budget) : "unset") << " " << c.width << "x"
            << c.height;
    }
}

TEST(DragLevel, FixedScaleTakesTheNearestLevel) {
    const struct {
        double scale;
        int level;
    } cases[] = {{0.6, 2}, {0.625, 1}, {2, 0}, {0.1, 3}, {0.35, 3}, {1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(drag_level_for(100, 100, c.scale, 1.0), c.level) << c.scale;
    // No scale: the budget decides (1 pixel here gives the smallest level).
    EXPECT_EQ(drag_level_for(100, 100, std::nullopt, 1.0), 3);
}

TEST(DragSize, ScaledTruncatedAndAtLeastSixteen) {
    EXPECT_EQ(drag_size_for(1, 1920, 1080), (std::array<std::uint32_t, 2>{1440, 810}));
    EXPECT_EQ(drag_size_for(0, 1000, 800), (std::array<std::uint32_t, 2>{1000, 800}));
    EXPECT_EQ(drag_size_for(3, 101, 99), (std::array<std::uint32_t, 2>{35, 34}));
    for (int level = 0; level < 4; ++level)
        EXPECT_EQ(drag_size_for(level, 10, 10), (std::array<std::uint32_t, 2>{16, 16}));
}

class DownscalerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto context = gpu::HeadlessContext::create();
        if (!context) GTEST_SKIP() << "no headless OpenGL context here: " << context.error();
        context_ = std::move(*context);
    }
    std::unique_ptr<gpu::HeadlessContext> context_;
};

TEST_F(DownscalerTest, FixedWhenAskedToBe) {
    {
        auto downscaler = Downscaler::create(true);
        ASSERT_TRUE(downscaler.ok()) << downscaler.error();
        EXPECT_TRUE(downscaler->fixed());
        EXPECT_EQ(downscaler->level(), 0);
    }
    auto downscaler = Downscaler::create(false);
    ASSERT_TRUE(downscaler.ok());
    EXPECT_FALSE(downscaler->fixed());
    EXPECT_FALSE(downscaler->target_size().has_value());
}

TEST_F(DownscalerTest, TargetIsRemadeOnlyForANewSize) {
    auto downscaler = Downscaler::create(false);
    ASSERT_TRUE(downscaler.ok());
    auto first = downscaler->target(32, 16);
    ASSERT_TRUE(first.ok()) << first.error();
    auto same = downscaler->target(32, 16);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(first->framebuffer, same->framebuffer);
    auto other = downscaler->target(20, 20);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(downscaler->target_size(), (std::array<std::uint32_t, 2>{20, 20}));
    const auto too_large = static_cast<std::uint32_t>(gpu::query_limits().max_texture_size) + 1;
    EXPECT_FALSE(downscaler->target(too_large, 4).ok());
}

// A small picture, red on top and blue below, stretched over a 3D area inside a larger
// window picture: it must stay upright, fill the area and leave the rest in the clear colour.
TEST_F(DownscalerTest, BlitStretchesTheTargetUprightOverTheArea) {
    auto downscaler = Downscaler::create(false);
    ASSERT_TRUE(downscaler.ok());
    auto target = downscaler->target(8, 8);
    ASSERT_TRUE(target.ok());
    glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 4, 8, 4);  // GL rows count from the bottom: this is the top half
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    auto window = gpu::TextureTarget::create(64, 48);
    ASSERT_TRUE(window.ok());
    // The area: x 16..48, y 8..40 from the top.
    downscaler->blit(window->draw_target(), 16, 8, 32, 32, {0.0, 1.0, 0.0, 1.0});
    auto pixels = window->read_rgba();
    ASSERT_TRUE(pixels.ok()) << pixels.error();
    auto at = [&](int x, int y) { return &(*pixels)[(static_cast<std::size_t>(y) * 64 + x) * 4]; };
    EXPECT_EQ(at(20, 10)[0], 255);  // top of the area: red
    EXPECT_EQ(at(20, 10)[2], 0);
    EXPECT_EQ(at(44, 37)[2], 255);  // bottom of the area: blue
    EXPECT_EQ(at(44, 37)[0], 0);
    EXPECT_EQ(at(2, 2)[1], 255);    // outside: the clear colour
    EXPECT_EQ(at(20, 44)[1], 255);  // below the area
    EXPECT_EQ(at(20, 4)[1], 255);   // above the area
}

}  // namespace
}  // namespace quorlin::app
