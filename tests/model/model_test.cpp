/*
 * Checks how colours become 24-bit keys and back, how colour groups are counted by those keys, and
 * how a path becomes a name fit to show. The key is what makes two colours equal, so the counting
 * tests depend on the rounding that the key tests fix.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/model.hpp"

using namespace quorlin::model;

struct ColourKeyCase {
    Colour colour;
    std::uint32_t key;
};

class ColourKey : public ::testing::TestWithParam<ColourKeyCase> {};

TEST_P(ColourKey, PacksClampedRoundedBytes) {
    EXPECT_EQ(colour_key(GetParam().colour), GetParam().key);
}

// Each channel is clamped to 0..1, scaled by 255 and rounded: 0.5 gives 127.5 and so 0x80, as does
// 0.501 with 127.755. Not a number counts as 0, infinity as full.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColourKey,
    ::testing::Values(ColourKeyCase{{-0.2, 0.5, 1.7}, 0x0080FFu},
                      ColourKeyCase{{0.5, 0.5, 0.5}, 0x808080u},
                      ColourKeyCase{{0.501, 0.5, 0.5}, 0x808080u},
                      ColourKeyCase{{1.0, 0.5, 0.25}, 0xFF8040u},
                      ColourKeyCase{{0.72, 0.72, 0.74}, 0xB8B8BDu},
                      ColourKeyCase{{std::nan(""), 1.0, 0.0}, 0x00FF00u},
                      ColourKeyCase{{std::numeric_limits<double>::infinity(), 0.0, 0.0},
                                    0xFF0000u}));

TEST(CountColours, CountsDistinctKeysNotDistinctReals) {
    std::vector<ColourGroup> groups(4);
    groups[0].colour = {0.5, 0.5, 0.5};
    groups[1].colour = {0.501, 0.5, 0.5};
    groups[2].colour = {1.0, 0.0, 0.0};
    groups[3].colour = {1.2, -1.0, 0.0};  // clamps onto the red above
    EXPECT_EQ(count_colours(groups), 2u);
    EXPECT_EQ(count_colours({}), 0u);
}

TEST(ColourOfKey, DividesBytesBy255) {
    const Colour colour = colour_of_key(0xD94040u);
    EXPECT_DOUBLE_EQ(colour[0], 217.0 / 255.0);
    EXPECT_DOUBLE_EQ(colour[1], 64.0 / 255.0);
    EXPECT_EQ(colour_key(colour), 0xD94040u);
}

TEST(DisplayName, FileNameOrUnnamed) {
    EXPECT_EQ(display_name("/tmp/part.step"), "part.step");
    EXPECT_EQ(display_name("a.b.obj"), "a.b.obj");
    EXPECT_EQ(display_name("/tmp/"), "unnamed");
    EXPECT_EQ(display_name(""), "unnamed");
    EXPECT_EQ(display_name("/tmp/.."), "unnamed");
    // A byte that is not valid UTF-8 becomes the three bytes of U+FFFD.
    EXPECT_EQ(display_name("bad\xff.stl"), "bad\xEF\xBF\xBD.stl");
    EXPECT_EQ(default_name(), "unnamed");
}
