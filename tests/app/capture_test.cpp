/*
 * Checks how a saved picture gets its size, its file name and its place on disk. The first tests
 * give fixed values to the helpers for size, name and paths; the fixture tests then write into a
 * temporary folder and look at the returned path, the error text and the log. write_capture tries
 * the primary path first and turns to the fallback when that fails and a fallback exists. A name
 * that is already taken gets a number, so an earlier picture is kept.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <vector>

#include "app/capture.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace quorlin::app {
namespace {

TEST(CaptureSize, WidthInSteps64AndAtLeastOnePixelHigh) {
    struct Case {
        std::uint32_t width, height;
        CaptureSize expected;
    };
    // Widths are cut down to a multiple of 64 but not below 64: 1000 is 15 x 64 + 40 and gives
    // 960, 127 gives 64, while 50 and 0 are raised to 64. Heights pass through unchanged except
    // that 0 becomes 1.
    const Case cases[] = {
        {1000, 700, {960, 700}},  {50, 30, {64, 30}}, {64, 0, {64, 1}},
        {1280, 800, {1280, 800}}, {127, 5, {64, 5}},  {0, 0, {64, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(capture_size(c.width, c.height), c.expected) << c.width << "x" << c.height;
}

TEST(CaptureFileName, DotsBecomeUnderscoresAndNoModelGivesVue) {
    // The dot of the model's extension is replaced as well, which leaves the one before "png" as
    // the sole dot.
    EXPECT_EQ(capture_file_name("bracket.left.step", 1700000000),
              "bracket_left_step-vue-1700000000.png");
    // The first "vue" stands in for the empty model name, the second is the fixed middle part.
    EXPECT_EQ(capture_file_name("", 0), "vue-vue-0.png");
    EXPECT_EQ(capture_file_name("plate", 42), "plate-vue-42.png");
}

TEST(CapturePaths, BesideTheModelOrInTheCurrentFolder) {
    // Both paths share one file name; the second folder is just kept in reserve.
    const auto beside = capture_paths(std::filesystem::path("/models/a.step"), "a_step-vue-1.png",
                                      std::filesystem::path("/home/me/Pictures"));
    EXPECT_EQ(beside.primary, std::filesystem::path("/models/a_step-vue-1.png"));
    EXPECT_EQ(beside.fallback, std::filesystem::path("/home/me/Pictures/a_step-vue-1.png"));

    // With no model the primary path is a bare relative name, so it resolves against the current
    // folder. With no second folder the fallback is absent, not an empty path.
    const auto no_model = capture_paths(std::nullopt, "vue-vue-1.png", std::nullopt);
    EXPECT_EQ(no_model.primary, std::filesystem::path("vue-vue-1.png"));
    EXPECT_FALSE(no_model.fallback);
}

class WriteCapture : public testing::Test {
protected:
    test::TempDir folder;
    const CaptureSize size{64, 2};
    // Four bytes per pixel, 64 x 2 x 4 = 512, to match size. The parentheses matter: braces would
    // be read as a list of elements, not as a count and a value.
    const std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(64 * 2 * 4, 200);
    // Root may write anywhere, so an unwritable place is a folder that does not exist.
    std::filesystem::path missing(const char* name) const { return folder / "missing" / name; }
};

TEST_F(WriteCapture, ThePrimaryPathWhenItCanBeWritten) {
    test::LogCapture log;
    const CapturePaths paths{folder / "a.png", folder / "pictures.png"};
    const auto written = write_capture(paths, size, pixels);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, folder / "a.png");
    EXPECT_TRUE(std::filesystem::exists(folder / "a.png"));
    EXPECT_FALSE(std::filesystem::exists(folder / "pictures.png"));
    // A first attempt that works logs nothing, so a log line is a sign that the fallback was used.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(WriteCapture, FallsBackAndSaysWhy) {
    test::LogCapture log;
    const CapturePaths paths{missing("a.png"), folder / "b.png"};
    const auto written = write_capture(paths, size, pixels);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, folder / "b.png");
    ASSERT_EQ(log.lines().size(), 1u);
    const auto& line = log.lines()[0];
    // The path appears twice: once as the start of the log line and once inside the error text of
    // the failed write. The system's reason after the last colon is not compared.
    EXPECT_NE(line.find("INFO  quorlin] " + missing("a.png").string() + ": cannot write " +
                        missing("a.png").string() + ": "),
              std::string::npos)
        << line;
    EXPECT_TRUE(log.has_line_ending("; trying " + (folder / "b.png").string())) << line;
}

TEST_F(WriteCapture, BothFailingGivesTheSecondMessage) {
    const CapturePaths paths{missing("a.png"), missing("b.png")};
    const auto written = write_capture(paths, size, pixels);
    ASSERT_FALSE(written);
    // rfind with position 0 can match at the very start alone, so this is a prefix check. The
    // message must name the fallback, the last path tried.
    EXPECT_EQ(written.error().rfind("cannot write " + missing("b.png").string() + ": ", 0), 0u)
        << written.error();
}

TEST_F(WriteCapture, NoFallbackGivesTheFirstMessage) {
    test::LogCapture log;
    const auto written = write_capture({missing("a.png"), std::nullopt}, size, pixels);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().rfind("cannot write " + missing("a.png").string() + ": ", 0), 0u);
    // With nowhere else to go there is no "trying" line; the returned error carries the reason.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(WriteCapture, ATakenNameGetsTheFirstFreeNumber) {
    struct Case {
        const char* name;
        // A trailing slash asks for a folder of that name, anything else for a file.
        std::vector<const char*> taken;
        const char* expected;
    };
    const Case cases[] = {
        {"free name", {}, "p-vue-7.png"},
        {"taken once", {"p-vue-7.png"}, "p-vue-7-2.png"},
        {"taken twice", {"p-vue-7.png", "p-vue-7-2.png"}, "p-vue-7-3.png"},
        {"a gap is filled", {"p-vue-7.png", "p-vue-7-3.png"}, "p-vue-7-2.png"},
        {"a folder takes the name too", {"p-vue-7.png/"}, "p-vue-7-2.png"},
    };
    for (const auto& c : cases) {
        // A new folder per case, or names taken by one case would count in the next.
        test::TempDir place;
        for (const std::string taken : c.taken) {
            if (taken.back() == '/')
                std::filesystem::create_directory(place / taken.substr(0, taken.size() - 1));
            else
                std::ofstream(place / taken) << "kept";
        }
        // The plain name is tried first, then -2, -3 and so on. With the plain name and -3 taken
        // the answer is -2, so a higher number need not mean a later picture.
        const auto path = free_capture_path(place / "p-vue-7.png");
        ASSERT_TRUE(path) << c.name << ": " << path.error();
        EXPECT_EQ(*path, place / c.expected) << c.name;
    }
}

TEST_F(WriteCapture, TwoCapturesInOneSecondKeepBothFiles) {
    const CapturePaths paths{folder / "p-vue-7.png", std::nullopt};
    const std::vector<std::uint8_t> other(64 * 2 * 4, 10);
    const auto first = write_capture(paths, size, pixels);
    // The same paths again, as when two captures carry the same second in their names.
    const auto second = write_capture(paths, size, other);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, folder / "p-vue-7.png");
    EXPECT_EQ(*second, folder / "p-vue-7-2.png");
    // A name that was reserved but not filled would leave a file of 0 bytes.
    EXPECT_NE(std::filesystem::file_size(*first), 0u);
    EXPECT_NE(std::filesystem::file_size(*second), 0u);
}

TEST_F(WriteCapture, EveryNameTakenIsAMessageNotALoop) {
    std::ofstream(folder / "p.png") << "kept";
    // Together with p.png this takes every name the search may try, 9999 in all, so it has to stop
    // with an error. The temporary streams close at the end of each statement, so open files do
    // not pile up.
    for (int number = 2; number <= 9999; ++number)
        std::ofstream(folder / ("p-" + std::to_string(number) + ".png")) << "";
    const auto written = write_capture({folder / "p.png", std::nullopt}, size, pixels);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
              "cannot write " + (folder / "p.png").string() + ": every name up to -9999 is taken");
}

}  // namespace
}  // namespace quorlin::app
