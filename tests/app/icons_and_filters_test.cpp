/*
 * Checks the drawn icons, the test that icon bytes must pass, and the filters of the open dialog.
 * draw_icon gives RGBA bytes, icon_problem gives a value when they do not fit the stated side, and
 * load_icon turns such a refusal into a warning and an empty result.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/file_dialog.hpp"
#include "app/icons.hpp"
#include "platform/log.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace quorlin::app {
namespace {

TEST(Icons, SizesTransparentCornersAndTheFaceColours) {
    for (int side : {32, 128}) {
        const auto rgba = draw_icon(side);
        ASSERT_EQ(rgba.size(), std::size_t(side) * side * 4);
        EXPECT_FALSE(icon_problem(rgba, side));
        EXPECT_EQ(rgba[3], 0) << "top-left corner is transparent";
        std::set<std::uint32_t> opaque;
        // Packs a pixel as 0xRRGGBB, so the bytes B9, C8, EC become 0xB9C8EC. Partly transparent
        // pixels are left out.
        for (std::size_t i = 0; i < rgba.size(); i += 4)
            if (rgba[i + 3] == 255) opaque.insert(rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]);
        EXPECT_TRUE(opaque.count(0xB9C8EC)) << side;  // top
        EXPECT_TRUE(opaque.count(0x3B62C4)) << side;  // left
        EXPECT_TRUE(opaque.count(0x1E3A8A)) << side;  // right
        EXPECT_TRUE(opaque.count(0x0F1F4D)) << side;  // outline
    }
}

TEST(Icons, WrongByteCountIsAProblem) {
    // A 32-pixel icon needs 32 x 32 x 4 = 4096 bytes, so this is one byte short.
    EXPECT_TRUE(icon_problem(std::vector<std::uint8_t>(4095), 32));
    EXPECT_TRUE(icon_problem(draw_icon(32), 128));
}

// At namespace level because the log callback below captures nothing and could not reach a local.
std::vector<std::string> warnings;

TEST(Icons, ARefusedIconIsLeftOutAfterOneWarning) {
    warnings.clear();
    log::init_for_test(
        "quorlin=info", false, [](std::string_view line, void*) { warnings.emplace_back(line); },
        nullptr);
    auto short_data = std::vector<std::uint8_t>(4095);
    auto good = draw_icon(32);
    const auto refused = load_icon(short_data, 32);
    const auto accepted = load_icon(good, 32);
    // Installs a silent callback before the checks, so that later log lines do not land in
    // warnings.
    log::init_for_test(
        "off", false, [](std::string_view, void*) {}, nullptr);

    EXPECT_FALSE(refused);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->width, 32);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("WARN  quorlin::app] the 32-pixel icon is unusable: "),
              std::string::npos)
        << warnings[0];
}

TEST(OpenDialogFilters, AllKnownExtensionsThenOneFilterPerFormat) {
    const auto filters = open_dialog_filters();
    ASSERT_EQ(filters.size(), 8u);
    EXPECT_EQ(filters[0].name, "Fichiers CAO");
    EXPECT_EQ(filters[0].extensions,
              (std::vector<std::string_view>{"step", "stp", "p21", "igs", "iges", "brep", "brp",
                                             "fcstd", "3dxml", "stl", "obj"}));
    const std::vector<std::string> names{"STEP", "IGES", "BREP", "FCStd", "3DXML", "STL", "OBJ"};
    // Entry 0 is the combined filter, so the formats start at 1: IGES is names[1] and filters[2].
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(filters[i + 1].name, names[i]);
    EXPECT_EQ(filters[2].extensions, (std::vector<std::string_view>{"igs", "iges"}));
}

}  // namespace
}  // namespace quorlin::app
