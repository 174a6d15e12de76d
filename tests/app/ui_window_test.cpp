/*
 * Each test hands a shell script to a running viewer, which clicks at fixed screen positions,
 * waits for log lines or settings, and compares screen grabs by region. The script's steps depend
 * on each other, since a grab named in one step is the reference for a later one. Afterwards the
 * C++ side checks the failures file and exit code first, then the returned log, single pixels or
 * the saved settings. Log, grabs and settings share one temporary folder, which lets some tests
 * start the viewer a second time on what the first run left.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"
#include "support/viewer_process.hpp"

// The interface driven for real: xdotool clicks on the viewer's panels under a virtual X server,
// checked on the commands the viewer logs, on the screen and on the settings file.
namespace quorlin::app {
namespace {

using test::read_text;

// A 1280 x 800 window: details panel 0..320, 3D view 320..980, assembly panel 980..1280.
constexpr const char* VIEW_AREA = "640x700+330+62";
// Regions read width x height + x + y. This one covers x 985..1275 and y 92..732, inside the
// assembly panel, so a change in the 3D view cannot affect a comparison of the tree.
constexpr const char* TREE_AREA = "290x640+985+92";
// Covers x 16..296 and y 105..125, a strip within the details panel.
constexpr const char* PART_CARD_TOP = "280x20+16+105";
constexpr const char* TRACE = "QUORLIN_LOG=quorlin=info,warn QUORLIN_TRACE=1";

// googletest builds a new fixture object for each test, so every test starts with its own folder.
class UiWindow : public testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so a machine without the viewer or a
    // needed tool reports a skip, not a failure.
    void SetUp() override {
        if (std::string(QUORLIN_VIEWER_PATH).empty()) GTEST_SKIP() << "viewer not built";
        if (const auto missing = test::missing_display_program(); !missing.empty())
            GTEST_SKIP() << missing << " is not installed";
        for (const char* program : {"xdotool", "import", "convert", "compare"})
            if (!test::have_program(program)) GTEST_SKIP() << program << " is not installed";
    }

    // The corpus assembly linked into the test folder (captures would land beside it).
    bool link_assembly() {
        // Call this once per test: create_symlink throws if as1.stp already exists in the folder.
        // A false return means the corpus file is absent, and the callers then skip.
        const std::filesystem::path assembly =
            std::filesystem::path(QUORLIN_CORPUS_DIR) / "step/pyocc_as1-oc-214.stp";
        if (!std::filesystem::exists(assembly)) return false;
        std::filesystem::create_symlink(assembly, folder / "as1.stp");
        return true;
    }

    // The default start line appears once a model is loaded. Tests that open no file pass an empty
    // argument and wait for "ready:" instead, as no triangle count can be expected.
    std::string run(const std::string& body, const std::string& argument = "as1.stp",
                    const std::string& started = " triangles in ",
                    const std::string& environment = TRACE) {
        test::ViewerScript script;
        script.argument = argument;
        script.started_line = started;
        script.body = body;
        script.environment = environment;
        return test::run_viewer_script(folder.path(), script);
    }

    // The log is passed in only to be printed when a check fails.
    void expect_no_failures(const std::string& log) const {
        EXPECT_EQ(read_text(folder / "failures.txt"), "") << log << read_text(folder / "xvfb.txt");
        EXPECT_EQ(test::exit_code(folder.path()), 0) << log;
    }

    std::string settings() const { return read_text(folder / "Quorlin" / "settings.txt"); }

    // "R,G,B" of one pixel of a grab.
    std::string pixel(const std::string& grab, int x, int y) const {
        // ImageMagick's p{x,y} yields channels from 0 to 1, so the command scales them by 255 and
        // cuts them to whole numbers. Every call overwrites pixel.txt, and the result must be read
        // before the next call.
        const std::string at = "p{" + std::to_string(x) + "," + std::to_string(y) + "}";
        std::system(("cd '" + folder.path().string() + "' && convert " + grab +
                     ".png -format '%[fx:int(255*" + at + ".r)],%[fx:int(255*" + at +
                     ".g)],%[fx:int(255*" + at + ".b)]' info: > pixel.txt")
                        .c_str());
        return read_text(folder / "pixel.txt");
    }

    test::TempDir folder;
};

// Rows of the tree sit 31 apart from y = 113; the assembly's tree scrolls, so its eyes are at
// x = 1254, left of the scroll bar.
TEST_F(UiWindow, TreeRowsSelectHideIsolateShowAllAndFold) {
    if (!link_assembly()) GTEST_SKIP() << "the corpus assembly is not available";
    // Row n is clicked at y = 113 + 31n: row 7 at 330, row 5 at 268, row 4 at 237 and row 1 at
    // 144. The number after a wait_log pattern is the count to wait for, which is why the second
    // ShowAll waits for 2; with 1 the earlier line would satisfy it at once.
    const std::string body =
        std::string("VIEW=") + VIEW_AREA + "; TREE=" + TREE_AREA + "; CARD=" + PART_CARD_TOP + R"sh(
settle start
# A click on the name of row 7 selects it and brings the part card.
xdotool mousemove --window "$id" 1100 330 click 1
wait_log 'command Select(Some(7))' 1
wait_change selected start "$CARD"
# The eye of row 5 hides that branch in the view.
xdotool mousemove --window "$id" 1254 268 click 1
wait_log 'command Toggle(5)' 1
wait_log 'l-bracket-assembly_1 masque' 1
wait_change hidden selected "$VIEW"
# "Tout afficher" in the footer shows everything again.
xdotool mousemove --window "$id" 1216 753 click 1
wait_log 'command ShowAll' 1
wait_same shown start "$VIEW"
# A double click on row 4 isolates it.
xdotool mousemove --window "$id" 1100 237 click --repeat 2 --delay 80 1
wait_log 'command Isolate(4)' 1
wait_change isolated shown "$VIEW"
xdotool mousemove --window "$id" 1216 753 click 1
wait_log 'command ShowAll' 2
wait_same shown_again start "$VIEW"
# The chevron of row 1 folds its three children away.
grab unfolded
xdotool mousemove --window "$id" 1022 144 click 1
wait_log 'command Collapse(1)' 1
wait_change folded unfolded "$TREE"
)sh";
    const auto log = run(body);
    expect_no_failures(log);
    // The eye and the chevron never select; the double click selects before isolating.
    EXPECT_EQ(log.find("command Select(Some(5))"), std::string::npos) << log;
    EXPECT_EQ(log.find("command Select(Some(1))"), std::string::npos) << log;
    const auto first = log.find("command Select(Some(4))");
    const auto isolate = log.find("command Isolate(4)");
    // A missing selection stops the test here. The Isolate line needs no such check, because the
    // script has already waited for it.
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_LT(first, isolate);
}

TEST_F(UiWindow, APickInTheViewRevealsItsRowAndTheWheelOverTheTreeOnlyScrolls) {
    if (!link_assembly()) GTEST_SKIP() << "the corpus assembly is not available";
    // Button 5 is the wheel turned down, sent six times with the pointer over the tree. The tree
    // must change while the view stays equal to the start grab, so the scroll is shown to have
    // stayed in the panel.
    const std::string body = std::string("VIEW=") + VIEW_AREA + "; TREE=" + TREE_AREA + R"sh(
settle start
xdotool mousemove --window "$id" 1100 400
for n in 1 2 3 4 5 6; do xdotool click 5; done
wait_change scrolled start "$TREE"
wait_same scrolled_view start "$VIEW"
# The rod, near the top of the tree, is now out of sight; picking it in the view scrolls to it.
xdotool mousemove --window "$id" 560 398 click 1
wait_log 'picked ' 1
wait_change moved scrolled "$TREE"
settle revealed
)sh";
    // Picks are logged at debug level, so the default environment would not show them. The search
    // for a wheel line below also relies on this more detailed log.
    const auto log =
        run(body, "as1.stp", " triangles in ", "QUORLIN_LOG=quorlin=debug,warn QUORLIN_TRACE=1");
    expect_no_failures(log);
    EXPECT_EQ(log.find("] wheel "), std::string::npos) << "the wheel over the tree zoomed";
    EXPECT_NE(log.find("DEBUG quorlin] picked rod"), std::string::npos) << log;
    // The selected row's accent bar (x = 980 + 8) is in sight.
    const auto accent = std::system(("cd '" + folder.path().string() +
                                     "' && convert revealed.png -crop 2x640+988+92 +repage txt:- "
                                     "| grep -c '#5B84E8' > accent.txt")
                                        .c_str());
    (void)accent;
    // The crop holds 2 x 640 = 1280 pixels and txt: prints one line for each, so grep counts
    // pixels of the accent colour. More than 20 in a strip two wide means the bar spans over ten
    // pixel rows. If the pipeline yields no text, atoi gives 0 and the check fails.
    EXPECT_GT(std::atoi(read_text(folder / "accent.txt").c_str()), 20);
}

TEST_F(UiWindow, SettingsPopupChoicesAreSavedRestoredAndEscapeOnlyClosesIt) {
    // light_left is grabbed with the popup still open, so the change awaited after Escape is the
    // popup going away. kill -0 sends no signal; it only tests that the process still exists.
    const std::string body = R"sh(
settle start
xdotool mousemove --window "$id" 1225 26 click 1
wait_change popup start 300x400+964+48
xdotool mousemove --window "$id" 1063 123 click 1
wait_log 'command Background(1)' 1
wait_file Quorlin/settings.txt 'background = 1'
xdotool mousemove --window "$id" 1014 173 click 1
wait_log 'command PanelSide(0)' 1
wait_file Quorlin/settings.txt 'panel_side = 0'
grab light_left
xdotool key Escape
wait_change closed light_left 300x400+964+48
kill -0 $pid || fail "Escape quit the viewer while the popup was open"
)sh";
    auto log = run(body, "", "ready:");
    expect_no_failures(log);
    EXPECT_NE(settings().find("background = 1\npanel_side = 0\nhide_about_on_startup = 1\n"),
              std::string::npos)
        << settings();

    // The next start draws light, with the assembly panel on the left.
    std::filesystem::remove(folder / "failures.txt");
    test::ViewerScript again;
    again.started_line = "ready:";
    // Left unset so that the second start reads the settings file written by the first run.
    again.settings.reset();
    again.body = "settle restart\n";
    log = test::run_viewer_script(folder.path(), again);
    expect_no_failures(log);
    EXPECT_EQ(pixel("restart", 640, 4), "253,252,250") << "the light top bar";
    EXPECT_EQ(pixel("restart", 310, 400), "237,235,227")
        << "the 3D view right of a 300-point left panel";
    // The sides are swapped: the left panel ends at x = 300, so 310 is just inside the view, and x
    // = 1000 falls in the 320-wide details panel that now ends at 1280.
    EXPECT_EQ(pixel("restart", 1000, 400), "253,252,250") << "the details panel on the right";
}

// One-point lines lie on whole pixels, so they show their palette colour at full strength.
TEST_F(UiWindow, OnePointLinesShowTheirPaletteColour) {
    if (!link_assembly()) GTEST_SKIP() << "the corpus assembly is not available";
    // The pointer leaves the row before the last grab, so the pixels are read with nothing under
    // the pointer in the tree.
    const std::string body = std::string("TREE=") + TREE_AREA + R"sh(
settle start
# The eye of the first row hides the whole assembly: its name is struck through.
xdotool mousemove --window "$id" 1254 113 click 1
wait_log 'command Toggle(0)' 1
wait_change hidden start "$TREE"
xdotool mousemove --window "$id" 640 500
settle struck
)sh";
    const auto log = run(body);
    expect_no_failures(log);
    // The row is 98..128 high: the line runs along pixel row 113 from the name's left edge.
    for (const int x : {1017, 1020, 1024})
        EXPECT_EQ(pixel("struck", x, 113), "125,131,148") << "text_faint at x = " << x;
    // The render-mode selector's frame starts at the 3D view's corner plus 16.
    EXPECT_EQ(pixel("struck", 400, 68), "30,33,43") << "its top edge in border";
    // The frame's corner is at (336, 68), as the view starts at x = 320 and 320 + 16 = 336. Each
    // sample sits on one edge and away from that corner: 64 to the right on the top edge, 16 down
    // on the left one.
    EXPECT_EQ(pixel("struck", 336, 84), "30,33,43") << "its left edge in border";
}

TEST_F(UiWindow, TheAboutCheckBoxSurvivesALaterViewerSave) {
    // The order is the point here: the check box writes its value first, then the background
    // choice makes the viewer save the file again. Both values must be there at the end.
    const std::string body = R"sh(
settle about
xdotool mousemove --window "$id" 404 692 click 1
wait_file Quorlin/settings.txt 'hide_about_on_startup = 1'
xdotool mousemove --window "$id" 1225 26 click 1
wait_change popup about 300x400+964+48
xdotool mousemove --window "$id" 1063 123 click 1
wait_log 'command Background(1)' 1
wait_file Quorlin/settings.txt 'background = 1'
settle light
xdotool key Escape
wait_change popup_closed light 300x400+964+48
)sh";
    test::ViewerScript first;
    first.started_line = "ready:";
    first.settings.reset();  // a first run: the About window opens
    first.body = body;
    first.environment = TRACE;
    auto log = test::run_viewer_script(folder.path(), first);
    expect_no_failures(log);
    EXPECT_NE(settings().find("background = 1\n"), std::string::npos) << settings();
    EXPECT_NE(settings().find("hide_about_on_startup = 1\n"), std::string::npos) << settings();

    // The next start keeps the About window closed: the view's middle shows the cube.
    test::ViewerScript again;
    again.started_line = "ready:";
    again.settings.reset();
    // The about grab is still in the folder from the first run, so the script can compare across
    // the two starts. The region has 400 x 300 = 120000 pixels, of which more than 1000 must
    // differ.
    again.body = std::string(
        "settle closed\n[ \"$(differs about closed 400x300+440+250)\" -gt 1000 ]"
        " || fail 'the About window opened again'\n");
    log = test::run_viewer_script(folder.path(), again);
    expect_no_failures(log);
}

TEST_F(UiWindow, WithoutAnyFontFileEveryTextIsDrawnWithTheBuiltInFace) {
    std::filesystem::create_directories(folder / "empty" / "Fonts");
    // A configuration that lists no font directory leaves fontconfig with nothing to find.
    std::ofstream(folder / "fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
    const std::string empty = (folder / "empty").string();
    // Replaces the default environment and points each place a font could be looked up, on Windows
    // or under XDG and HOME, at the empty folder. The paths are in single quotes so that the shell
    // keeps each as one word.
    const std::string environment = "QUORLIN_LOG=quorlin=info,warn WINDIR='" + empty +
                                    "' FONTCONFIG_FILE='" + (folder / "fonts.conf").string() +
                                    "' XDG_DATA_DIRS='" + empty + "' XDG_DATA_HOME='" + empty +
                                    "' HOME='" + empty + "'";
    // Regions holding text only: the product name, the status line, the tree's empty state.
    const std::string body = R"sh(
settle fallback
[ "$(ink fallback 50x22+50+15 '#0C0E14')" -gt 40 ] || fail "no product name"
[ "$(ink fallback 200x22+16+776 '#12141C')" -gt 100 ] || fail "no status line"
[ "$(ink fallback 280x60+990+370 '#0C0E14')" -gt 100 ] || fail "no empty-state text"
)sh";
    const auto log = run(body, "", "ready:", environment);
    expect_no_failures(log);
    const auto sans = log.find("INFO  quorlin::ui::theme] sans: ");
    const auto bold = log.find("INFO  quorlin::ui::theme] bold: ");
    const auto mono = log.find("INFO  quorlin::ui::theme] mono: ");
    ASSERT_NE(sans, std::string::npos) << log;
    ASSERT_NE(bold, std::string::npos) << log;
    // npos is the largest value of its type, so without this check a missing mono line would still
    // pass bold < mono.
    ASSERT_NE(mono, std::string::npos) << log;
    EXPECT_LT(sans, bold);
    EXPECT_LT(bold, mono);
}

}  // namespace
}  // namespace quorlin::app
