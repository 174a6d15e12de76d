#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.hpp"
#include "support/viewer_process.hpp"

namespace {

// OCCT is linked into the worker only: the viewer's start never pays for linking its libraries.
TEST(ViewerLinks, LoadsNoOcctLibrary) {
    const quorlin::test::TempDir dir;
    const auto listing = dir.path() / "libraries.txt";
    const std::string command = "LD_TRACE_LOADED_OBJECTS=1 '" + std::string(QUORLIN_VIEWER_PATH) +
                                "' > '" + listing.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string libraries = quorlin::test::read_text(listing);
    EXPECT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libTK"), std::string::npos) << libraries;
}

}  // namespace
