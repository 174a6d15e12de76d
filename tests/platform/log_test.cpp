/*
 * Checks a log line from its fixed layout, through the filter that picks a level per target, to
 * what the logger hands its sink. The first two are tested as plain values; the last test installs
 * a sink that stores the lines in a vector.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/log.hpp"

using namespace quorlin::log;

namespace {

// The context is the vector given to init_for_test().
void collect(std::string_view line, void* context) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(line);
}

}  // namespace

TEST(LogLine, ShapeWithWholeSecondsAndMilliseconds) {
    // 2026-12-16T23:03:25Z
    EXPECT_EQ(format_line(1797462205, 123456789, false, Level::Info, "quorlin::loader", "hello"),
              "[2026-12-16T23:03:25Z INFO  quorlin::loader] hello");
    EXPECT_EQ(format_line(1797462205, 123456789, true, Level::Warn, "quorlin", "x"),
              "[2026-12-16T23:03:25.123Z WARN  quorlin] x");
    // A line break in the message is followed by four spaces, so a continuation cannot pass for a
    // new log line.
    EXPECT_EQ(format_line(0, 0, false, Level::Error, "t", "one\ntwo"),
              "[1970-01-01T00:00:00Z ERROR t] one\n    two");
}

TEST(LogFilter, MostSpecificTargetWins) {
    // A bare level is the default for targets that no name matches; without one it is Error, and
    // an entry with an unknown level is skipped.
    const Filter filter("quorlin=info,warn,quorlin::occt=debug");
    EXPECT_EQ(filter.level_for("quorlin"), Level::Info);
    EXPECT_EQ(filter.level_for("quorlin::loader"), Level::Info);
    EXPECT_EQ(filter.level_for("quorlin::occt"), Level::Debug);
    EXPECT_EQ(filter.level_for("wgpu_core"), Level::Warn);
    EXPECT_EQ(Filter("quorlin=trace").level_for("other"), Level::Error);
    EXPECT_EQ(Filter("bogus=loud,debug").level_for("quorlin"), Level::Debug);
}

TEST(Logger, WritesLinesAboveTheTargetsLevelOnly) {
    std::vector<std::string> lines;
    init_for_test("quorlin=info,warn", false, collect, &lines);
    info("quorlin::loader", "shown {}", 1);
    debug("quorlin::loader", "hidden {}", 2);
    info("other", "hidden too");
    warn("other", "shown {}", "again");
    ASSERT_EQ(lines.size(), 2u);
    const std::regex shape(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (INFO |WARN ) [a-z:]+\] .*)");
    EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
    EXPECT_NE(lines[0].find("INFO  quorlin::loader] shown 1"), std::string::npos);
    EXPECT_NE(lines[1].find("WARN  other] shown again"), std::string::npos);
}
