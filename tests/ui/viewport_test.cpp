/*
 * Checks two pure conversions: a rectangle in points to a pixel viewport inside the surface, and a
 * command to its debug text. The viewport cases are a table run through one parameterised test, so
 * a new case needs only a new row. The command checks compare exact strings.
 */
#include <gtest/gtest.h>

#include "ui/ui.hpp"

namespace quorlin::ui {
namespace {

struct ViewportCase {
    const char* name;
    // Corners in points, as left, top, right, bottom; expected instead holds x, y, width, height
    // in pixels.
    Rect rect;
    float pixels_per_point;
    std::uint32_t width, height;
    ViewportPx expected;
};

class ViewportPxCases : public testing::TestWithParam<ViewportCase> {};

TEST_P(ViewportPxCases, ConvertsToPixels) {
    const auto& c = GetParam();
    EXPECT_EQ(viewport_px(c.rect, c.pixels_per_point, c.width, c.height), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rects, ViewportPxCases,
    testing::Values(
        ViewportCase{"before the first pass", Rect::nothing(), 1.0f, 1280, 720, {0, 0, 1280, 720}},
        ViewportCase{
            "before the first pass, empty surface", Rect::nothing(), 1.0f, 0, 0, {0, 0, 1, 1}},
        ViewportCase{"scaled central rectangle",
                     {300.3f, 52.0f, 980.0f, 692.0f},
                     1.5f,
                     1470,
                     1038,
                     {450, 78, 1020, 960}},
        ViewportCase{"left edge beyond the surface",
                     {2000.0f, 0.0f, 2100.0f, 100.0f},
                     1.0f,
                     800,
                     600,
                     {799, 0, 1, 100}},
        ViewportCase{"cut at the right and bottom",
                     {10.0f, 20.0f, 5000.0f, 5000.0f},
                     1.0f,
                     800,
                     600,
                     {10, 20, 790, 580}},
        ViewportCase{"inverted rectangle is empty",
                     {500.0f, 0.0f, 400.0f, 100.0f},
                     1.0f,
                     800,
                     600,
                     {0, 0, 800, 600}},
        ViewportCase{"negative corner raised to 0",
                     {-10.0f, -10.0f, 100.0f, 50.0f},
                     1.0f,
                     800,
                     600,
                     {0, 0, 100, 50}},
        ViewportCase{"halves round away from zero",
                     {0.5f, 1.5f, 10.5f, 11.5f},
                     1.0f,
                     800,
                     600,
                     {1, 2, 10, 10}},
        ViewportCase{"products rounded in 32-bit reals",
                     {128.333328f, 130.333328f, 400.0f, 300.0f},
                     1.5f,
                     800,
                     600,
                     {193, 196, 407, 254}}),
    [](const testing::TestParamInfo<ViewportCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here, so the index is used and
        // the readable name appears in the failure message.
        return "case" + std::to_string(info.index);
    });

TEST(CommandDebugText, VariantAndPayload) {
    EXPECT_EQ(debug_text(UiCommand{command::Open{}}), "Open");
    // Enum payloads print as their number, so reordering the enumerators changes this text.
    EXPECT_EQ(debug_text(UiCommand{command::Aspect{RenderMode::Sketch}}), "Aspect(4)");
    EXPECT_EQ(debug_text(UiCommand{command::Background{Background::Light}}), "Background(1)");
    EXPECT_EQ(debug_text(UiCommand{command::Select{3}}), "Select(Some(3))");
    // An empty selection still prints its payload, unlike commands that carry none.
    EXPECT_EQ(debug_text(UiCommand{command::Select{std::nullopt}}), "Select(None)");
    EXPECT_EQ(debug_text(UiCommand{command::ShowAll{}}), "ShowAll");
}

}  // namespace
}  // namespace quorlin::ui
