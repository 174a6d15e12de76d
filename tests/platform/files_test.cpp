/*
 * Checks that a whole file comes back byte for byte, whatever size the system reports, and that
 * failures carry the system's own error text.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace quorlin::platform {
namespace {

TEST(ReadFileBytes, GivesTheWholeFileAsWritten) {
    test::TempDir dir;
    // The size is no multiple of a usual buffer, the zero byte catches text handling that stops
    // there, and the final z catches a lost tail.
    std::string large(3 * 1024 * 1024 + 7, 'x');
    large[17] = '\0';
    large.back() = 'z';
    for (const std::string& bytes : {std::string(), std::string("a"), large}) {
        ASSERT_TRUE(write_whole_file(dir / "file", bytes).ok());
        const auto read = read_file_bytes(dir / "file");
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read->view(), bytes);
    }
}

TEST(ReadFileBytes, ReadsPastTheSizeTheSystemGives) {
    // Files under /proc report a size of 0 and still hold text.
    const auto read = read_file_bytes("/proc/self/status");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_NE(read->view().find("Name:"), std::string_view::npos);
}

TEST(ReadFileBytes, FailuresGiveTheSystemsText) {
    test::TempDir dir;
    const auto missing = read_file_bytes(dir / "none");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory");
    // Linux lets a folder be opened for reading; the error comes only from the read itself.
    const auto folder = read_file_bytes(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "Is a directory");
}

}  // namespace
}  // namespace quorlin::platform
