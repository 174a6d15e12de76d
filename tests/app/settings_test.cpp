/*
 * Covers the settings text format and the file that holds it. parse_settings is run on texts in
 * memory, where a bad line leaves its setting as it was. The file tests point LOCALAPPDATA at a
 * temporary folder and go through load_settings and the two save functions, so the user's own
 * settings stay untouched. Anything that cannot be read as a whole has to give the defaults
 * without an error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/settings.hpp"
#include "platform/files.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace quorlin::app {
namespace {

struct ParseCase {
    const char* name;
    const char* text;
    Settings expected;
};

// Takes the fields in the order of the record. The defaults are 1, 0, 0, 1 and false, so with(2,
// 0, 0, 1, false) differs from them in the aspect alone.
Settings with(std::uint64_t aspect, std::uint64_t projection, std::uint64_t background,
              std::uint64_t panel_side, bool hide) {
    return {aspect, projection, background, panel_side, hide};
}

class ParseSettings : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseSettings, GivesTheRecord) {
    EXPECT_EQ(parse_settings(GetParam().text), GetParam().expected) << GetParam().name;
}

// A line counts only if its whole value is a decimal number that fits 64 bits. After aspect = 2, 3
// and x the result is 3, as the bad last line changes nothing. In the overlong case the first two
// lines are dropped and only the background is read. Its literal is split before the 2 because a
// hex escape would otherwise swallow that digit.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseSettings,
    testing::Values(
        ParseCase{"empty", "", Settings{}},
        ParseCase{"as written",
                  "# Quorlin\naspect = 3\nprojection = 1\nbackground = 1\npanel_side = 0\n"
                  "hide_about_on_startup = 1\n",
                  with(3, 1, 1, 0, true)},
        ParseCase{"no blanks", "aspect=2\nbackground=1", with(2, 0, 1, 1, false)},
        ParseCase{"extra blanks", "  aspect \t=   2  \n", with(2, 0, 0, 1, false)},
        ParseCase{"carriage returns", "aspect = 2\r\nprojection = 1\r\n", with(2, 1, 0, 1, false)},
        ParseCase{"plus sign", "aspect = +2", with(2, 0, 0, 1, false)},
        ParseCase{"negative", "aspect = -2", Settings{}},
        ParseCase{"trailing comment", "aspect = 2 # mode", Settings{}},
        ParseCase{"hexadecimal", "aspect = 0x2", Settings{}},
        ParseCase{"largest u64", "aspect = 18446744073709551615",
                  with(18446744073709551615ull, 0, 0, 1, false)},
        ParseCase{"one past u64", "aspect = 18446744073709551616", Settings{}},
        ParseCase{"capital key", "Aspect = 2", Settings{}},
        ParseCase{"unknown key", "colour = 2\naspect = 0", with(0, 0, 0, 1, false)},
        ParseCase{"no equals sign", "aspect 2", Settings{}},
        ParseCase{"empty value", "aspect =", Settings{}},
        ParseCase{"flag 2 is true", "hide_about_on_startup = 2", with(1, 0, 0, 1, true)},
        ParseCase{"flag 0 is false", "hide_about_on_startup = 0", Settings{}},
        ParseCase{"last valid line wins", "aspect = 2\naspect = 3\naspect = x",
                  with(3, 0, 0, 1, false)},
        ParseCase{"aspect above 4 kept", "aspect = 9", with(9, 0, 0, 1, false)},
        ParseCase{"no-break spaces trimmed", "aspect\u00a0=\u00a02", with(2, 0, 0, 1, false)},
        // Cut-off UTF-8 at the end of a line or of the text must not be read past.
        ParseCase{"cut-off sequence ends the text", "aspect=999\xea", Settings{}},
        ParseCase{"cut-off sequence ends a key", "aspect\xe2\x80=2", Settings{}},
        ParseCase{"lone lead byte before the value", "\xf0\n aspect = 2", with(2, 0, 0, 1, false)},
        // An overlong form of a blank is no blank; the lines after it still read.
        ParseCase{"overlong blank",
                  "aspect =\xc0\xa0"
                  "2\nprojection = 1\xc0\xa0\nbackground = 1",
                  with(1, 0, 1, 1, false)}),
    [](const testing::TestParamInfo<ParseCase>& info) {
        // gtest allows only letters, digits and underscores in test names, so the index stands in
        // for the case name, which is printed on failure.
        return "case" + std::to_string(info.index);
    });

class SettingsFile : public testing::Test {
protected:
    // Must be declared before the guard: members are initialised in this order, and the guard
    // needs the folder's path.
    test::TempDir folder;
    test::EnvGuard local{"LOCALAPPDATA", folder.path().c_str()};
    std::filesystem::path file() const { return folder.path() / "Quorlin" / "settings.txt"; }
    void write(const std::string& bytes) const {
        std::filesystem::create_directories(file().parent_path());
        // Binary mode keeps the bytes as given. The temporary stream closes at the end of the
        // statement, so the contents are on disk before the test loads them.
        std::ofstream(file(), std::ios::binary) << bytes;
    }
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesTheFolder) {
    EXPECT_EQ(load_settings(), Settings{});
    EXPECT_TRUE(std::filesystem::is_directory(file().parent_path()));
    // Loading makes the folder but leaves the file to the first save.
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsFile, BytesThatAreNotUtf8GiveAllDefaults) {
    // The bytes ff and fe never occur in UTF-8. The two good lines before them are lost as well,
    // because the file is refused as a whole and not line by line.
    write("aspect = 3\nbackground = 1\n\xff\xfe\n");
    EXPECT_EQ(load_settings(), Settings{});
}

// Neither may stall the start (a FIFO nobody writes to) nor grow the memory (endless zeros).
TEST_F(SettingsFile, OnlyARegularFileIsRead) {
    std::filesystem::create_directories(file().parent_path());
    // Opening a FIFO for reading normally waits for a writer, so the kind of file has to be known
    // before a plain open.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    EXPECT_EQ(load_settings(), Settings{});
    std::filesystem::remove(file());
    // The link has to be judged by its target, a device that never ends. Each remove frees the
    // name for the next kind of file.
    std::filesystem::create_symlink("/dev/zero", file());
    EXPECT_EQ(load_settings(), Settings{});
    std::filesystem::remove(file());
    std::filesystem::create_directory(file());
    EXPECT_EQ(load_settings(), Settings{});
}

TEST_F(SettingsFile, AnOversizedFileGivesDefaults) {
    // The valid first line must not take effect either: about 2 MiB is too much, and none of it is
    // used.
    write("aspect = 3\n" + std::string(2 << 20, '#'));
    EXPECT_EQ(load_settings(), Settings{});
}

TEST_F(SettingsFile, SaveWritesSixLinesAndReadsBack) {
    const Settings saved = with(4, 1, 1, 0, true);
    save_settings(saved);
    const auto bytes = platform::read_whole_file(file());
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes,
              "# Quorlin\naspect = 4\nprojection = 1\nbackground = 1\npanel_side = 0\n"
              "hide_about_on_startup = 1\n");
    EXPECT_EQ(load_settings(), saved);
    // Written under a temporary name and renamed over: nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(SettingsFile, ViewerSaveKeepsTheAboutChoiceFromTheFile) {
    Settings viewer_copy;  // read at start-up: hide_about_on_startup false
    Settings about = load_settings();
    about.hide_about_on_startup = true;  // the About window's check box, during the run
    // Saved after viewer_copy was made, so the file now says true while the viewer's copy still
    // says false. Writing the copy as it stands would undo the user's choice.
    save_settings(about);

    viewer_copy.background = 1;
    save_viewer_settings(viewer_copy);
    // The save also puts the flag from the file into the caller's copy.
    EXPECT_TRUE(viewer_copy.hide_about_on_startup);
    EXPECT_EQ(load_settings(), with(1, 0, 1, 1, true));
}

TEST_F(SettingsFile, ViewerSaveWithoutAFileWritesTheFlagOff) {
    Settings viewer_copy;
    // The flag in memory is not trusted here either. With no file to read it from, it falls back
    // to the default false.
    viewer_copy.hide_about_on_startup = true;
    viewer_copy.aspect = 0;
    save_viewer_settings(viewer_copy);
    EXPECT_EQ(load_settings(), with(0, 0, 0, 1, false));
}

TEST(SettingsFolder, UnwritableFolderGivesDefaultsAndSaveDoesNothing) {
    test::TempDir folder;
    // A plain file stands where the parent folder should be, so no folder can be made below it.
    // Unlike missing permissions, this stops a privileged user too.
    const auto blocker = folder / "not-a-folder";
    std::ofstream(blocker) << "x";
    test::EnvGuard local("LOCALAPPDATA", blocker.c_str());
    EXPECT_FALSE(settings_path().has_value());
    EXPECT_EQ(load_settings(), Settings{});
    save_settings(with(3, 1, 1, 0, true));  // must not fail or throw
}

TEST(SettingsDebugText, NamesEveryField) {
    EXPECT_EQ(debug_text(Settings{}),
              "Settings { aspect: 1, projection: 0, background: 0, panel_side: 1, "
              "hide_about_on_startup: false }");
}

}  // namespace
}  // namespace quorlin::app
