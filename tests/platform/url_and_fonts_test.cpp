/*
 * Checks how an address is opened and how font files are found, mostly in surroundings made up for
 * the test. A fake xdg-open placed first on PATH records its arguments, and environment variables
 * point the font search at a temporary folder. The covering test is different: it relies on the
 * fonts installed on the machine.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fonts.hpp"
#include "platform/url.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace quorlin::platform {
namespace {

// The opener may still be running when open_url() returns, so this waits for the marker it leaves
// last, up to 200 × 10 ms = 2 s. Without the marker it returns whatever is there, empty text for a
// missing file.
std::string read_when_written(const std::filesystem::path& path) {
    for (int i = 0; i < 200 && !std::filesystem::exists(path.string() + ".done"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A stand-in for the desktop's opener that writes down the arguments it was given.
class FakeOpener : public testing::Test {
protected:
    FakeOpener() {
        const auto opener = folder_ / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\necho \"$#\" > \"" << (folder_ / "args").string()
                              << "\"\nprintf '%s' \"$1\" >> \"" << (folder_ / "args").string()
                              << "\"\ntouch \"" << (folder_ / "args").string() << ".done\"\n";
        ::chmod(opener.c_str(), 0755);
    }
    // Declared before path_, whose initialiser uses it; both are ready before the constructor body
    // writes the script.
    test::TempDir folder_;
    // The usual folders stay on PATH because the script calls touch.
    test::EnvGuard path_{"PATH", (folder_.path().string() + ":/usr/bin:/bin").c_str()};
};

TEST_F(FakeOpener, TheAddressIsOneArgumentNeverShellText) {
    // A shell would split at the blank, cut at & and ;, and run touch; the file pwned would give
    // that away.
    const std::string url = "https://example.org/a b?c='d'&e=$(touch pwned);f";
    EXPECT_TRUE(open_url(url));
    EXPECT_EQ(read_when_written(folder_ / "args"), "1\n" + url);
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(OpenUrl, NoOpenerIsAQuietFalse) {
    test::TempDir empty;
    test::EnvGuard path("PATH", empty.path().c_str());
    EXPECT_FALSE(open_url("https://example.org/"));
}

TEST(FindFontFiles, StandardFoldersWhenFontconfigKnowsNothing) {
    test::TempDir folder;
    std::filesystem::create_directories(folder / "share/fonts/truetype/dejavu");
    std::ofstream(folder / "share/fonts/truetype/dejavu/DejaVuSans.ttf") << "face";
    std::ofstream(folder / "fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
    test::EnvGuard config("FONTCONFIG_FILE", (folder / "fonts.conf").c_str());
    // The relative entry must not keep the search from the real folder after it.
    test::EnvGuard dirs("XDG_DATA_DIRS", ("relative:" + (folder / "share").string()).c_str());
    // Homes that do not exist keep the user's own fonts out of the result.
    test::EnvGuard data_home("XDG_DATA_HOME", (folder / "nothing").c_str());
    test::EnvGuard home("HOME", (folder / "nothing").c_str());
    const std::string_view names[] = {"DejaVuSans.ttf", "DejaVuSansMono.ttf"};
    const auto found = find_font_files(names);
    ASSERT_EQ(found.size(), 2u);
    // Results stand in the order of the names, with an empty slot for one not found.
    EXPECT_EQ(found[0], folder / "share/fonts/truetype/dejavu/DejaVuSans.ttf");
    EXPECT_FALSE(found[1]);
}

TEST(FacesCovering, EachCharacterGoesToTheFirstFaceThatHasItAndNoneIsInvented) {
    // U+0378 is assigned to no character, so it belongs in neither list.
    const char32_t characters[] = {U'Ж', U'齿', U'\u0378', U'Ω', U'轮'};
    const auto covers = faces_covering("sans-serif", characters);
    ASSERT_EQ(covers.size(), 2u) << "a Latin face and a Chinese one";
    EXPECT_EQ(covers[0].face.path.filename(), "DejaVuSans.ttf");
    EXPECT_EQ(covers[0].characters, (std::vector<char32_t>{U'Ж', U'Ω'}));
    EXPECT_EQ(covers[1].characters, (std::vector<char32_t>{U'齿', U'轮'}));
    EXPECT_TRUE(faces_covering("monospace", {}).empty());
}

TEST(WindowsFontsFolder, WindirOrTheDefaultFolder) {
    {
        test::EnvGuard windir("WINDIR", nullptr);
        EXPECT_EQ(windows_fonts_folder(), std::filesystem::path("C:\\Windows") / "Fonts");
    }
    test::EnvGuard windir("WINDIR", "/somewhere");
    EXPECT_EQ(windows_fonts_folder(), std::filesystem::path("/somewhere/Fonts"));
}

}  // namespace
}  // namespace quorlin::platform
