#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/viewer_process.hpp"

// Drives the real viewer under a virtual X server with xdotool: render modes, keys, mouse and
// view captures, checked on the pictures the viewer writes and on the screen.
namespace quorlin::app {
namespace {

using test::lines_of;
using test::read_text;

struct Rgb {
    int r = 0, g = 0, b = 0;
};

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    Rgb at(std::uint32_t x, std::uint32_t y) const {
        const auto* p = &rgba[(std::size_t(y) * width + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

std::optional<Picture> read_png(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    Picture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

// Runs `body` (shell) against a started viewer (see test::VIEWER_SCRIPT_FUNCTIONS).
std::string run_viewer(const test::TempDir& folder, const std::string& argument,
                       const std::string& started_line, const std::string& body,
                       const std::string& environment = "QUORLIN_LOG=quorlin=info,warn") {
    test::ViewerScript script;
    script.argument = argument;
    script.started_line = started_line;
    script.body = body;
    script.environment = environment;
    return test::run_viewer_script(folder.path(), script);
}

int exit_code(const test::TempDir& folder) {
    return test::exit_code(folder.path());
}

// WIDTH and HEIGHT from xdotool's shell form.
std::pair<std::uint32_t, std::uint32_t> window_size(const test::TempDir& folder) {
    const auto text = read_text(folder / "geometry.txt");
    auto number = [&](const std::string& key) -> std::uint32_t {
        const auto at = text.find(key + "=");
        return at == std::string::npos
                   ? 0
                   : std::uint32_t(std::atoi(text.c_str() + at + key.size() + 1));
    };
    return {number("WIDTH"), number("HEIGHT")};
}

bool near(Rgb p, Rgb q, int tolerance) {
    return std::abs(p.r - q.r) <= tolerance && std::abs(p.g - q.g) <= tolerance &&
           std::abs(p.b - q.b) <= tolerance;
}

// What a render mode's picture is made of, outside the axis triad's corner.
struct Census {
    std::size_t pixels = 0;
    std::size_t model_colour = 0;  // saturated: the parts' own colours
    std::size_t background = 0;    // exactly the given background
    std::size_t light_edge = 0;    // light grey lines
    std::size_t dark_edge = 0;     // dark lines
    std::size_t shadow_edge = 0;   // the dark-background edge colour of the lit modes
};

constexpr Rgb DARK_BACKGROUND{38, 38, 46};
constexpr Rgb PAPER{237, 235, 227};
constexpr Rgb SHADOW_EDGE{65, 65, 76};  // (0.05, 0.05, 0.07) encoded with the power 0.4545

bool in_triad_corner(const Picture& picture, std::uint32_t x, std::uint32_t y) {
    return x + 160 > picture.width && y < 160;
}

Census census(const Picture& picture, Rgb background) {
    Census c;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            if (in_triad_corner(picture, x, y)) continue;
            const auto p = picture.at(x, y);
            ++c.pixels;
            const int high = std::max({p.r, p.g, p.b});
            const int low = std::min({p.r, p.g, p.b});
            if (high - low > 60) ++c.model_colour;
            if (near(p, background, 0)) ++c.background;
            if (low > 200 && high - low < 16) ++c.light_edge;
            if (high < 60 && !near(p, background, 6)) ++c.dark_edge;
            if (near(p, SHADOW_EDGE, 2)) ++c.shadow_edge;
        }
    }
    return c;
}

class ViewWindow : public testing::Test {
protected:
    void SetUp() override {
        if (std::string(QUORLIN_VIEWER_PATH).empty()) GTEST_SKIP() << "viewer not built";
        if (const auto missing = test::missing_display_program(); !missing.empty())
            GTEST_SKIP() << missing << " is not installed";
        for (const char* program : {"xdotool", "import"})
            if (!test::have_program(program)) GTEST_SKIP() << program << " is not installed";
    }
    std::optional<Picture> picture(const std::string& name) const {
        return read_png(folder / (name + ".png"));
    }
    void expect_no_failures(const std::string& log) const {
        EXPECT_EQ(read_text(folder / "failures.txt"), "") << log << read_text(folder / "xvfb.txt");
    }
    test::TempDir folder;
};

TEST_F(ViewWindow, EachRenderModeOfAColouredAssemblyMeansWhatItSays) {
    const std::filesystem::path board =
        std::filesystem::path(QUORLIN_CORPUS_DIR) / "step/kicadstepup_demo_board.step";
    if (!std::filesystem::exists(board)) GTEST_SKIP() << board << " is not available";
    // The capture lands beside the model: a link keeps it out of the corpus.
    std::filesystem::create_symlink(board, folder / "board.step");

    // Start-up mode 1; Space then walks 2, 3, 4, 0. The screen is taken in mode 4.
    const auto log = run_viewer(folder, "board.step", " triangles in ", R"sh(
capture mode1
n=0
for mode in 2 3 4 0; do
  n=$((n+1)); xdotool key space; wait_log 'render mode: ' $n; capture mode$mode
  [ $mode = 4 ] && import -window "$id" screen4.png
done
)sh");
    expect_no_failures(log);
    EXPECT_EQ(exit_code(folder), 0) << log;

    std::optional<Picture> shots[5];
    for (int mode = 0; mode < 5; ++mode) {
        shots[mode] = picture("mode" + std::to_string(mode));
        ASSERT_TRUE(shots[mode]) << "mode " << mode << "\n" << log;
    }
    const auto gouraud = census(*shots[0], DARK_BACKGROUND);
    const auto with_edges = census(*shots[1], DARK_BACKGROUND);
    const auto edges = census(*shots[2], DARK_BACKGROUND);
    const auto hidden_edges = census(*shots[3], DARK_BACKGROUND);
    const auto sketch = census(*shots[4], PAPER);

    // 0: the parts in their own colours, and no edge line on them.
    EXPECT_GT(gouraud.model_colour, gouraud.pixels / 25);
    EXPECT_GT(with_edges.shadow_edge, 500u);
    EXPECT_LT(gouraud.shadow_edge * 100, with_edges.shadow_edge);

    // 2: faces in the background colour, light edges, none of the parts' colours.
    EXPECT_EQ(edges.model_colour, 0u);
    EXPECT_GT(edges.background, edges.pixels * 7 / 10);
    EXPECT_GT(edges.light_edge, 500u);

    // 3: the same edges plus those behind faces.
    EXPECT_EQ(hidden_edges.model_colour, 0u);
    EXPECT_GT(hidden_edges.light_edge * 2, edges.light_edge * 3);
    std::size_t covered_in_3 = 0;
    for (std::uint32_t y = 0; y < shots[2]->height; ++y)
        for (std::uint32_t x = 0; x < shots[2]->width; ++x)
            if (shots[2]->at(x, y).r > 200 && shots[3]->at(x, y).r <= 200) ++covered_in_3;
    EXPECT_LT(covered_in_3, edges.light_edge / 100 + 1);

    // 4: paper although the background setting is dark, dark edges, no part colour.
    EXPECT_EQ(sketch.model_colour, 0u);
    EXPECT_GT(sketch.background, sketch.pixels * 7 / 10);
    EXPECT_GT(sketch.dark_edge, 500u);
    EXPECT_TRUE(near(shots[4]->at(2, shots[4]->height - 3), PAPER, 0));

    // The window shows the same mode.
    const auto screen = read_png(folder / "screen4.png");
    ASSERT_TRUE(screen) << log;
    // Corners of the 3D area, between the panels (details on the left, 320 wide).
    EXPECT_TRUE(near(screen->at(324, screen->height - 32), PAPER, 2));
    EXPECT_TRUE(near(screen->at(324, 56), PAPER, 2));

    for (const char* line : {"render mode: edges\n", "render mode: edges and hidden edges\n",
                             "render mode: sketch\n", "render mode: gouraud\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

TEST_F(ViewWindow, KeysAndMouseDriveTheCameraAndTheCapture) {
    const auto log = run_viewer(folder, "", "ready:", R"sh(
cp Quorlin/settings.txt settings-before.txt
capture start
xdotool mousemove --window "$id" 640 400 mousedown 1 mouseup 1
capture click
xdotool mousemove --window "$id" 640 400 mousedown 1
for x in 650 665 680 700 720; do xdotool mousemove --window "$id" $x 430; done
xdotool mouseup 1
capture dragged
xdotool key a
capture fitted
n=0
for i in 1 2 3 4 5; do n=$((n+1)); xdotool key space; wait_log 'render mode: ' $n; done
cmp -s Quorlin/settings.txt settings-before.txt || fail "Space wrote the settings file"
xdotool key p
wait_log 'projection: orthographic' 1
cp Quorlin/settings.txt orthographic.txt
capture orthographic
xdotool click 6
capture horizontal
xdotool click 4
wait_log 'wheel ' 1
capture zoomed
xdotool key p
wait_log 'projection: perspective' 1
capture perspective
)sh",
                                "QUORLIN_LOG=quorlin=debug,warn QUORLIN_TRACE=1");
    expect_no_failures(log);
    EXPECT_EQ(exit_code(folder), 0) << log;

    // The capture is the 3D area between the panels (620 of side panels, 52 + 28 of bars),
    // its width cut to a multiple of 64.
    const auto [width, height] = window_size(folder);
    ASSERT_GT(width, 64u);
    const auto start = picture("start");
    ASSERT_TRUE(start) << log;
    EXPECT_EQ(start->width, (width - 620) / 64 * 64);
    EXPECT_EQ(start->height, height - 80);
    EXPECT_NE(log.find("INFO  quorlin] vue enregistree dans vue-vue-"), std::string::npos) << log;

    const auto click = picture("click");
    const auto dragged = picture("dragged");
    const auto fitted = picture("fitted");
    const auto orthographic = picture("orthographic");
    ASSERT_TRUE(click && dragged && fitted && orthographic) << log;
    EXPECT_EQ(click->rgba, start->rgba) << "a click without motion must not orbit";
    std::size_t changed = 0;
    for (std::size_t i = 0; i < start->rgba.size(); i += 4)
        if (start->rgba[i] != dragged->rgba[i] || start->rgba[i + 1] != dragged->rgba[i + 1])
            ++changed;
    EXPECT_GT(changed, 2000u) << "a left drag must orbit";
    EXPECT_EQ(fitted->rgba, start->rgba) << "A must bring the fitted view back";
    EXPECT_NE(orthographic->rgba, fitted->rgba);

    // A horizontal wheel does nothing; one notch away from the user zooms in and says so.
    const auto horizontal = picture("horizontal");
    const auto zoomed = picture("zoomed");
    ASSERT_TRUE(horizontal && zoomed) << log;
    EXPECT_EQ(horizontal->rgba, orthographic->rgba);
    EXPECT_NE(zoomed->rgba, orthographic->rgba);
    EXPECT_NE(log.find("DEBUG quorlin] wheel +1.00\n"), std::string::npos) << log;
    std::size_t wheel_lines = 0;
    for (auto at = log.find("] wheel "); at != std::string::npos; at = log.find("] wheel ", at + 1))
        ++wheel_lines;
    EXPECT_EQ(wheel_lines, 1u) << log;

    // Back to perspective: the camera never moved, so the fitted picture comes back.
    const auto perspective = picture("perspective");
    ASSERT_TRUE(perspective) << log;
    EXPECT_EQ(perspective->rgba, fitted->rgba);

    // The trace names every event with the interface's own answer, also during a drag.
    EXPECT_NE(log.find("INFO  quorlin] event "), std::string::npos) << log;
    EXPECT_NE(log.find(" consumed=false repaint="), std::string::npos) << log;

    // Five Space presses come back to the start-up mode; each P saves the projection.
    const std::string expected_modes[] = {"edges", "edges and hidden edges", "sketch", "gouraud",
                                          "gouraud and edges"};
    std::size_t from = 0;
    for (const auto& mode : expected_modes) {
        from = log.find("INFO  quorlin] render mode: " + mode + "\n", from);
        ASSERT_NE(from, std::string::npos) << mode << "\n" << log;
    }
    const auto orthographic_settings = read_text(folder / "orthographic.txt");
    EXPECT_NE(orthographic_settings.find("\nprojection = 1\n"), std::string::npos)
        << orthographic_settings;
    const auto settings = read_text(folder / "Quorlin" / "settings.txt");
    EXPECT_NE(settings.find("\nprojection = 0\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("\naspect = 1\n"), std::string::npos) << settings;
}

}  // namespace
}  // namespace quorlin::app
