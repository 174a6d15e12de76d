/*
 * Pins the wording of failure_text for six FaceFailure kinds, together with the numeric values of
 * the last two checked.
 */
#include <gtest/gtest.h>

#include "tessellate/tessellate.hpp"

namespace quorlin::tessellate {
namespace {

TEST(FaceFailureText, EveryKindHasItsMessage) {
    EXPECT_EQ(failure_text(FaceFailure::NoProjection), "boundary did not project onto the surface");
    EXPECT_EQ(failure_text(FaceFailure::NoArea), "boundary encloses no area in parameter space");
    EXPECT_EQ(failure_text(FaceFailure::NoTriangles),
              "triangulation produced no interior triangles");
    EXPECT_EQ(failure_text(FaceFailure::Escaped), "mesh escaped the face boundary");
    EXPECT_EQ(failure_text(FaceFailure::PartialCover), "mesh covered only part of the face");
    // The number is checked as well as the text, so a kind inserted ahead of this one fails here
    // even when every message still matches.
    EXPECT_EQ(static_cast<int>(FaceFailure::PartialCover), 4);
    EXPECT_EQ(failure_text(FaceFailure::Tangled), "boundary too tangled to triangulate");
    EXPECT_EQ(static_cast<int>(FaceFailure::Tangled), 5);
}

}  // namespace
}  // namespace quorlin::tessellate
