#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/damaged_files.hpp"
#include "support/step_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/viewer_process.hpp"
#include "support/xvfb.hpp"

// Runs the real viewer under a virtual X server, reads its log, its title and a few pixels of
// the screen, then quits it with Escape.
namespace quorlin::app {
namespace {

using test::lines_of;
using test::read_text;

struct ViewerRun {
    std::string log;
    std::string title;
    std::string pixels;  // "x,y: r,g,b" per sampled point, from imagemagick
    int exit_code = -1;
};

// Waits (bounded) for `wait_for` in the log, takes the title and the screen, presses Escape.
ViewerRun run_viewer(const test::TempDir& folder, const std::string& argument,
                     const std::string& wait_for, const std::string& environment = "") {
    test::write_settings(folder.path(), test::ABOUT_HIDDEN);
    const auto script = folder / "run.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                          << test::SCRIPT_CLOCK << R"sh(
cd "$WORK"
"$VIEWER" $ARG 2> log.txt &
pid=$!
before 120
while in_time && kill -0 $pid 2>/dev/null && ! grep -q "$WAIT_FOR" log.txt; do sleep 0.1; done
sleep 1
# A viewer that has ended has no window to wait for.
kill -0 $pid 2>/dev/null && id=$(xdotool search --sync --onlyvisible --name '^Quorlin' | head -n 1)
# The title changes after the log line, when the main thread gets there.
before 60
while in_time && xdotool getwindowname "$id" > title.txt && grep -q ' - lecture de ' title.txt; do
  sleep 0.1
done
# A loaded machine may not have presented the first frame yet: grab until the screen is drawn.
before 60
while in_time; do
  import -window root shot.png
  [ "$(convert shot.png -format '%[fx:int(255*p{330,760}.b)]' info:)" != "0" ] && break
  sleep 0.25
done
for p in 330,760 640,420 640,200; do
  x=${p%,*}; y=${p#*,}
  printf '%s: %s\n' "$p" "$(convert shot.png -format "%[fx:int(255*p{$x,$y}.r)],%[fx:int(255*p{$x,$y}.g)],%[fx:int(255*p{$x,$y}.b)]" info:)" >> pixels.txt
done
)sh" << test::QUIT_VIEWER_AND_RECORD_STATUS;
    const std::string command =
        "cd '" + folder.path().string() + "' && WORK='" + folder.path().string() +
        "' VIEWER='" QUORLIN_VIEWER_PATH "' ARG='" + argument + "' WAIT_FOR='" + wait_for +
        "' LOCALAPPDATA='" + folder.path().string() +
        "' QUORLIN_NO_CACHE=1 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 "
        "QUORLIN_LOG=quorlin=info,warn " +
        environment + " " + std::string(test::ON_VIRTUAL_DISPLAY) + " sh run.sh > xvfb.txt 2>&1";
    std::system(command.c_str());
    ViewerRun run;
    run.log = read_text(folder / "log.txt");
    run.title = read_text(folder / "title.txt");
    run.pixels = read_text(folder / "pixels.txt");
    const auto rc = read_text(folder / "rc.txt");
    if (!rc.empty()) run.exit_code = std::atoi(rc.c_str());
    return run;
}

class ViewerWindow : public testing::Test {
protected:
    void SetUp() override {
        if (std::string(QUORLIN_VIEWER_PATH).empty()) GTEST_SKIP() << "viewer not built";
        if (const auto missing = test::missing_display_program(); !missing.empty())
            GTEST_SKIP() << missing << " is not installed";
        for (const char* program : {"xdotool", "import", "convert"})
            if (!test::have_program(program)) GTEST_SKIP() << program << " is not installed";
    }
    test::TempDir folder;
};

constexpr const char* READY = "ready: press O to open a STEP file, or drop one on the window";

TEST_F(ViewerWindow, StartsWithTheCubeAndQuitsOnEscape) {
    const auto run = run_viewer(folder, "", "ready:");
    const auto lines = lines_of(run.log);
    ASSERT_FALSE(lines.empty()) << read_text(folder / "xvfb.txt");
    EXPECT_NE(run.log.find("INFO  quorlin] multisampling: 4x"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("INFO  quorlin] rendering on "), std::string::npos) << run.log;
    EXPECT_NE(run.log.find(" via Gl, driver "), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("WARN  quorlin] no hardware adapter was available, so this is running "
                           "on a software rasteriser"),
              std::string::npos)
        << run.log;
    // The ready line is the last start-up line, and nothing follows it before Escape.
    EXPECT_NE(lines.back().find(READY), std::string::npos) << run.log;
    EXPECT_EQ(run.title, "Quorlin 0.16.0\n");
    EXPECT_EQ(run.exit_code, 0);

    // Dark background in a corner of the 3D area; the cube in the middle; its yellow top above.
    EXPECT_NE(run.pixels.find("330,760: 38,38,46"), std::string::npos) << run.pixels;
    EXPECT_EQ(run.pixels.find("640,420: 38,38,46"), std::string::npos) << run.pixels;
    int r = 0, g = 0, b = 0;
    const auto top = run.pixels.find("640,200: ");
    ASSERT_NE(top, std::string::npos) << run.pixels;
    ASSERT_EQ(std::sscanf(run.pixels.c_str() + top + 9, "%d,%d,%d", &r, &g, &b), 3);
    EXPECT_GT(r, b + 40) << run.pixels;
    EXPECT_GT(g, b + 40) << run.pixels;
}

TEST_F(ViewerWindow, AMissingFileKeepsTheCubeAndReportsTheFailure) {
    const auto missing = (folder / "missing.step").string();
    const auto run = run_viewer(folder, missing, "ERROR");
    const auto ready = run.log.find(READY);
    const auto reading = run.log.find("INFO  quorlin] reading " + missing);
    const auto failure = run.log.find("ERROR quorlin] ");
    ASSERT_NE(ready, std::string::npos) << run.log;
    ASSERT_NE(reading, std::string::npos) << run.log;
    ASSERT_NE(failure, std::string::npos) << run.log;
    EXPECT_LT(ready, reading);
    EXPECT_LT(reading, failure);
    EXPECT_EQ(run.title, "Quorlin 0.16.0\n");
    EXPECT_EQ(run.pixels.find("640,420: 38,38,46"), std::string::npos) << run.pixels;
    EXPECT_EQ(run.exit_code, 0);
}

// A corpus assembly through the built-in engine: every placed part loads, none is left
// unmeshed, and the model fills the middle of the view.
TEST_F(ViewerWindow, BuiltInEngineOpensACorpusAssembly) {
    const std::filesystem::path model =
        std::filesystem::path(QUORLIN_CORPUS_DIR) / "step" / "pyocc_as1-oc-214.stp";
    if (!std::filesystem::exists(model)) GTEST_SKIP() << model << " is not available";
    const auto run = run_viewer(folder, model.string(), "triangles in", "QUORLIN_ENGINE=natif");
    const std::regex install_line(
        R"(INFO  quorlin\] pyocc_as1-oc-214\.stp: 18 shells, 160 faces, \d+ triangles in \d+\.\d\ds \((\d+) fast, (\d+) retrimmed, 0 unmeshed\))");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.log, match, install_line)) << run.log;
    EXPECT_EQ(std::stoi(match[1]) + std::stoi(match[2]), 160);
    EXPECT_EQ(run.log.find("ERROR"), std::string::npos) << run.log;
    EXPECT_EQ(run.title, "Quorlin 0.16.0 - pyocc_as1-oc-214.stp\n");
    EXPECT_NE(run.pixels.find("330,760: 38,38,46"), std::string::npos) << run.pixels;
    EXPECT_EQ(run.pixels.find("640,420: 38,38,46"), std::string::npos) << run.pixels;
    EXPECT_EQ(run.exit_code, 0);
}

// Opens a real corpus file named on the command line and records every window title seen
// while it loads: the frame loop must keep running (and retitling) while the loader works.
TEST_F(ViewerWindow, ACommandLineFileLoadsOnTheLoaderThread) {
    const std::filesystem::path model =
        std::filesystem::path(QUORLIN_CORPUS_DIR) / "step" / "charybdis_CMini_v1_v11.step";
    if (!std::filesystem::exists(model)) GTEST_SKIP() << model << " is not available";
    const auto script = folder / "load.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                          << test::SCRIPT_CLOCK << R"sh(
cd "$WORK"
"$VIEWER" "$MODEL" 2> log.txt &
pid=$!
# A loaded machine may take several times the usual few seconds to read the file.
before 240
while in_time && kill -0 $pid 2>/dev/null && ! grep -q "triangles in" log.txt &&
  ! grep -q ERROR log.txt; do
  id=$(xdotool search --onlyvisible --name '^Quorlin' 2>/dev/null | head -n 1)
  [ -n "$id" ] && xdotool getwindowname "$id" >> titles.txt 2>/dev/null
  sleep 0.05
done
# The title changes after the install line, when the main thread gets there: on a loaded
# machine that may be a while. A viewer that has ended has no window to wait for.
kill -0 $pid 2>/dev/null && id=$(xdotool search --sync --onlyvisible --name '^Quorlin' | head -n 1)
before 60
while in_time && xdotool getwindowname "$id" | tee -a titles.txt | grep -q ' - lecture de '; do
  sleep 0.1
done
)sh" << test::QUIT_VIEWER_AND_RECORD_STATUS;
    const std::string command =
        "cd '" + folder.path().string() + "' && WORK='" + folder.path().string() +
        "' VIEWER='" QUORLIN_VIEWER_PATH "' MODEL='" + model.string() + "' LOCALAPPDATA='" +
        folder.path().string() +
        "' QUORLIN_NO_CACHE=1 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 "
        "QUORLIN_LOG=quorlin=info,warn " +
        std::string(test::ON_VIRTUAL_DISPLAY) + " sh load.sh > xvfb.txt 2>&1";
    std::system(command.c_str());
    const std::string log = read_text(folder / "log.txt");
    const auto titles = lines_of(read_text(folder / "titles.txt"));

    const auto ready = log.find(READY);
    const auto reading = log.find("INFO  quorlin] reading " + model.string());
    const auto installed = log.find("INFO  quorlin] charybdis_CMini_v1_v11.step: ");
    ASSERT_NE(ready, std::string::npos) << log;
    ASSERT_NE(reading, std::string::npos) << log;
    ASSERT_NE(installed, std::string::npos) << log;
    EXPECT_LT(ready, reading);
    EXPECT_LT(reading, installed);
    const std::regex install_line(
        R"(charybdis_CMini_v1_v11\.step: \d+ shells, \d+ faces, \d+ triangles in \d+\.\d\ds \(\d+ fast, 0 retrimmed, \d+ unmeshed\))");
    EXPECT_TRUE(std::regex_search(log.substr(installed), install_line)) << log;

    ASSERT_FALSE(titles.empty());
    const std::string loading = "Quorlin 0.16.0 - lecture de charybdis_CMini_v1_v11.step...";
    EXPECT_NE(std::find(titles.begin(), titles.end(), loading), titles.end())
        << "titles seen: " << read_text(folder / "titles.txt");
    EXPECT_EQ(titles.back(), "Quorlin 0.16.0 - charybdis_CMini_v1_v11.step");
    EXPECT_EQ(std::atoi(read_text(folder / "rc.txt").c_str()), 0);
}

// `open_with_dialog PATH`: the O key, then the path typed into the open-file dialog's location
// entry. A busy machine may drop keys while the dialog still fills its lists, so the path is
// typed again while the dialog stays open; but only once the dialog has had time to take the
// last one, and never after it has gone, when the path's letters would reach the viewer (where
// O opens another dialog).
constexpr const char* OPEN_WITH_DIALOG = R"sh(
dialog_shown() { xdotool search --onlyvisible --name '^quorlin$' >/dev/null 2>&1; }
open_with_dialog() {
  xdotool windowfocus --sync "$id" key o
  dialog=$(xdotool search --sync --onlyvisible --name '^quorlin$' | head -n 1)
  tries=0
  while [ $tries -lt 5 ]; do
    sleep 1
    dialog_shown || return 0
    xdotool windowfocus --sync "$dialog" key ctrl+l
    sleep 0.3
    xdotool key ctrl+a
    xdotool type --delay 20 "$1"
    sleep 0.3
    xdotool key Return
    before 15
    while in_time && dialog_shown; do sleep 0.1; done
    dialog_shown || return 0
    tries=$((tries+1))
  done
  fail "the dialog never took $1"
}
)sh";

// Opens `shown` from the command line, then `failing` through the dialog: the load must fail
// with `error` while the viewer stays up, keeps the shown model and its title, and reports the
// failure in the status bar.
void expect_failed_open_keeps_the_model(const test::TempDir& folder,
                                        const std::filesystem::path& shown,
                                        const std::filesystem::path& failing,
                                        const std::string& environment, const std::string& error) {
    test::ViewerScript script;
    script.argument = shown.string();
    script.started_line = "triangles in";
    script.environment += " " + environment;
    script.body = std::string(OPEN_WITH_DIALOG) + "settle before\nopen_with_dialog '" +
                  failing.string() + "'\n" + R"sh(
wait_log 'ERROR quorlin\]' 1
# The 3D view comes back as it was once the dialog has gone.
wait_same after before 600x600+350+120
xdotool getwindowname "$id" > title.txt
kill -0 $pid && echo running > running.txt
echo "$(differs before after 400x14+10+778)" > status_pixels.txt
)sh";
    const std::string log = test::run_viewer_script(folder.path(), script);
    EXPECT_EQ(read_text(folder / "failures.txt"), "") << log << read_text(folder / "xvfb.txt");
    EXPECT_NE(log.find("ERROR quorlin] " + error), std::string::npos) << log;
    EXPECT_EQ(read_text(folder / "running.txt"), "running\n");
    EXPECT_EQ(read_text(folder / "title.txt"),
              "Quorlin 0.16.0 - " + shown.filename().string() + "\n");
    // The status bar's red line appeared where nothing was written before.
    EXPECT_GT(std::atoi(read_text(folder / "status_pixels.txt").c_str()), 50);
    EXPECT_EQ(test::exit_code(folder.path()), 0);
}

// A file that crashes OCCT's reader, opened once a model is shown.
TEST_F(ViewerWindow, AFileThatCrashesTheReaderLeavesTheModelShown) {
    const std::filesystem::path good =
        std::filesystem::path(QUORLIN_CORPUS_DIR) / "step" / "occt_screw.step";
    if (!std::filesystem::exists(good)) GTEST_SKIP() << good << " is not available";
    const auto crashing = folder / "crashing.step";
    std::ofstream(crashing, std::ios::binary) << test::with_self_referencing_line(read_text(good));
    expect_failed_open_keeps_the_model(folder, good, crashing, "",
                                       "the OCCT reader crashed on this file (signal SIGSEGV)");
}

// A unit box and, beside it, a plane face whose 70 000 corners zigzag corner to corner across
// its box, a loop whose check for crossings must stay within a bounded memory.
std::string box_and_zigzag_face() {
    test::StepBuilder step;
    test::EdgeSet edges(step);
    std::vector<test::Id> faces = test::box_faces(edges, {0, 0, 0}, {1, 1, 1});
    std::vector<test::Id> corners;
    for (int k = 0; k < 70000; ++k) {
        const double t = 0.1 * k / 70000;
        corners.push_back(step.point(k % 2 ? test::P3{100 - t, 100, 5} : test::P3{t, 0, 5}));
    }
    const test::Id loop = step.add("POLY_LOOP(''," + test::step_refs(corners) + ")");
    faces.push_back(step.face({step.bound(loop)}, step.plane({0, 0, 5}, {0, 0, 1}, {1, 0, 0})));
    step.shell(faces, false);
    return step.text();
}

// The built-in engine gives that face up and draws the rest; the window stays up.
TEST_F(ViewerWindow, AFaceTooTangledToMeshIsLeftOutAndTheRestShown) {
    const auto path = folder / "zigzag.step";
    std::ofstream(path, std::ios::binary) << box_and_zigzag_face();
    const auto run = run_viewer(folder, path.string(), "triangles in", "QUORLIN_ENGINE=natif");
    EXPECT_TRUE(std::regex_search(
        run.log,
        std::regex(R"(WARN  quorlin::loader\] face #6 \(entity #\d+, plane\) left unmeshed: )")))
        << run.log;
    EXPECT_NE(run.log.find("zigzag.step: 1 shells, 7 faces, 12 triangles in "), std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find(" (6 fast, 0 retrimmed, 1 unmeshed)"), std::string::npos) << run.log;
    EXPECT_EQ(run.title, "Quorlin 0.16.0 - zigzag.step\n");
    EXPECT_EQ(run.exit_code, 0);
}

// A unit box placed twice at each of `levels` levels of an assembly: 2^levels boxes.
std::string doubled_boxes(int levels) {
    test::StepBuilder step;
    const test::Id context = step.context();
    const test::Id box = test::box_solid(step, {0, 0, 0}, {1, 1, 1}, context).second;
    test::doubled_places(step, box, context, levels, 2.0);
    return step.text();
}

// A model beyond the memory a load may use, opened once a model is shown.
TEST_F(ViewerWindow, AModelTooLargeToBuildLeavesTheShownModel) {
    std::ofstream(folder / "box.step", std::ios::binary) << doubled_boxes(0);
    std::ofstream(folder / "boxes.step", std::ios::binary) << doubled_boxes(15);
    expect_failed_open_keeps_the_model(
        folder, folder / "box.step", folder / "boxes.step",
        "QUORLIN_ENGINE=natif QUORLIN_WORKER_MEMORY=16",
        "the model is too large to build here (393216 triangles and 786432 "
        "feature-edge points)");
}

// Whether every process listed, one number a line, is gone or dead and waiting to be reaped.
bool have_ended(const std::string& pid_lines) {
    std::istringstream listed(pid_lines);
    for (int pid = 0; listed >> pid;) {
        if (pid <= 0) return false;
        const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        const auto state = stat.find(") ");
        if (!stat.empty() && (state == std::string::npos || stat[state + 2] != 'Z')) return false;
    }
    return true;
}

// A read that never ends in OCCT: closing the viewer ends its worker, and the one it started
// ahead for the next load.
TEST_F(ViewerWindow, ClosingTheViewerEndsAHangingRead) {
    const std::filesystem::path arcs =
        std::filesystem::path(QUORLIN_CORPUS_DIR) / "iges" / "pyiges_example-arcs.iges";
    if (!std::filesystem::exists(arcs)) GTEST_SKIP() << arcs << " is not available";
    const auto hanging = folder / "hanging.igs";
    std::ofstream(hanging, std::ios::binary) << test::with_broken_conic_arc_record(read_text(arcs));

    test::ViewerScript script;
    script.argument = hanging.string();
    script.started_line = "reading ";
    script.body = R"sh(
sleep 1
pgrep -P $pid > worker.txt
xdotool getwindowname "$id" > title.txt
)sh";
    const std::string log = test::run_viewer_script(folder.path(), script);
    EXPECT_EQ(read_text(folder / "failures.txt"), "") << log << read_text(folder / "xvfb.txt");
    const std::string worker = read_text(folder / "worker.txt");
    // The worker of the hanging read, and the one started ahead for the next load.
    ASSERT_EQ(test::lines_of(worker).size(), 2u) << log;
    EXPECT_EQ(read_text(folder / "title.txt"), "Quorlin 0.16.0 - lecture de hanging.igs...\n");
    EXPECT_TRUE(have_ended(worker)) << worker;
    EXPECT_EQ(test::exit_code(folder.path()), 0);
}

}  // namespace
}  // namespace quorlin::app
