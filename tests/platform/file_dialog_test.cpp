/*
 * Checks that a file extension becomes a glob in which each letter matches both cases and digits
 * stay as they are.
 */
#include <gtest/gtest.h>

#include "platform/desktop/file_dialog.hpp"

namespace quorlin::platform {
namespace {

TEST(OpenDialogFilters, PatternsIgnoreCase) {
    EXPECT_EQ(case_insensitive_pattern("step"), "*.[sS][tT][eE][pP]");
    EXPECT_EQ(case_insensitive_pattern("3dxml"), "*.3[dD][xX][mM][lL]");
    EXPECT_EQ(case_insensitive_pattern("p21"), "*.[pP]21");
}

}  // namespace
}  // namespace quorlin::platform
