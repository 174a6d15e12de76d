/*
 * Checks in one table how grid_floor_of turns optional text into a number, falling back to 0.005,
 * and separately pins the failure_text messages of five FaceFailure kinds.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "tessellate/tessellate.hpp"

namespace quorlin::tessellate {
namespace {

struct FloorCase {
    // No value at all (nullopt) and empty text are separate rows, and both expect the default.
    std::optional<std::string_view> text;
    double expected;
};

class GridFloor : public testing::TestWithParam<FloorCase> {};

TEST_P(GridFloor, ParsesAPositiveRealElseTheDefault) {
    // The comparison is exact, so a parsed value must be the very double that the literal in the
    // row gives.
    EXPECT_EQ(grid_floor_of(GetParam().text), GetParam().expected);
}

// The whole text must be a number: a space on either side or a decimal comma gives the default,
// while a leading plus and an exponent are accepted. 1e-400 is positive as written but too small
// for a double, so it falls back like zero.
INSTANTIATE_TEST_SUITE_P(Rows, GridFloor,
                         testing::Values(FloorCase{std::nullopt, 0.005}, FloorCase{"0.001", 0.001},
                                         FloorCase{"+2.5e-3", 0.0025}, FloorCase{"1", 1.0},
                                         FloorCase{"-1", 0.005}, FloorCase{"0", 0.005},
                                         FloorCase{"-0", 0.005}, FloorCase{"NaN", 0.005},
                                         FloorCase{"inf", 0.005}, FloorCase{"word", 0.005},
                                         FloorCase{"", 0.005}, FloorCase{" 0.01", 0.005},
                                         FloorCase{"0.01 ", 0.005}, FloorCase{"0,01", 0.005},
                                         FloorCase{"1e-400", 0.005}));

TEST(FaceFailureText, EveryKindHasItsMessage) {
    EXPECT_EQ(failure_text(FaceFailure::NoProjection), "boundary did not project onto the surface");
    EXPECT_EQ(failure_text(FaceFailure::NoArea), "boundary encloses no area in parameter space");
    EXPECT_EQ(failure_text(FaceFailure::NoTriangles),
              "triangulation produced no interior triangles");
    EXPECT_EQ(failure_text(FaceFailure::Escaped), "mesh escaped the face boundary");
    EXPECT_EQ(failure_text(FaceFailure::PartialCover), "mesh covered only part of the face");
    EXPECT_EQ(static_cast<int>(FaceFailure::PartialCover), 4);
}

}  // namespace
}  // namespace quorlin::tessellate
