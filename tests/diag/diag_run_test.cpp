/*
 * Runs the built diag program as a child process on good, damaged and oversized models and
 * compares its exit code, standard output and standard error with fixed text. A test writes a
 * model into a temporary folder, sets variables through guards and calls run_diag or
 * run_diag_within; both end in finished_run, which waits for the child and reads the two capture
 * files. The child gets the environment as it is when it starts, so a guard has to be alive at
 * that call. Reports compared line by line go through masked_report first, since their times
 * differ between runs.
 */
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "expected_reports.hpp"
#include "gpu/context.hpp"
#include "occt/fixtures.hpp"
#include "step_fixtures.hpp"
#include "support/damaged_files.hpp"
#include "support/env_guard.hpp"
#include "support/step_builder.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves it to the program to declare this variable. Both ways of starting diag pass it on,
// which is how the guards' values reach the child.
extern char** environ;

namespace {

using quorlin::test::EnvGuard;
using quorlin::test::expect_lines;
using quorlin::test::lines_of;
using quorlin::test::TempDir;

struct DiagOutput {
    int status = -1;  // exit code, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// A missing or empty file gives an empty string, so a run that wrote nothing compares equal to "".
std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Waits for diag and takes its exit status and what it wrote.
DiagOutput finished_run(pid_t child, const std::filesystem::path& out_path,
                        const std::filesystem::path& err_path) {
    DiagOutput run;
    int status = 0;
    // A signal that interrupts the wait is no end of the child, so only EINTR repeats the call.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal keeps status -1, so a crash of diag itself cannot pass for one of
    // its exit codes. The files are read after the wait, when the child has written all it will.
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = read_text(out_path);
    run.err = read_text(err_path);
    return run;
}

// Runs the diag program with the arguments, standard output and error caught in files, in
// `working_folder` when one is given.
DiagOutput run_diag(const TempDir& dir, const std::vector<std::string>& arguments,
                    const std::filesystem::path& working_folder = {}) {
    // Each run in the same folder uses these two names and truncates them. The texts therefore
    // have to be read before the next run starts, which finished_run does.
    const auto out_path = dir / "stdout.txt";
    const auto err_path = dir / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they were added: both files are opened as
    // descriptors 1 and 2 before the working folder changes.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (!working_folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    // The pointers borrow the strings in `arguments`, which outlive the call. The first entry is
    // the program's own name and the null pointer added last ends the list.
    std::vector<char*> argv{const_cast<char*>(QUORLIN_DIAG_PATH)};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    DiagOutput run;
    pid_t child = 0;
    // posix_spawn returns the error number itself, with 0 for success. On failure there is no
    // child to wait for, so the test is marked failed and the empty result with status -1 goes
    // back.
    const int spawned =
        posix_spawn(&child, QUORLIN_DIAG_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << QUORLIN_DIAG_PATH;
        return run;
    }
    return finished_run(child, out_path, err_path);
}

// The same with the address space of diag capped at `bytes`, as on a machine that has no more.
DiagOutput run_diag_within(const TempDir& dir, const std::vector<std::string>& arguments,
                           rlim_t bytes) {
    const auto out_path = dir / "stdout.txt";
    const auto err_path = dir / "stderr.txt";
    // Built before the fork, so that the child has nothing to allocate between fork and execve.
    std::vector<char*> argv{const_cast<char*>(QUORLIN_DIAG_PATH)};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    DiagOutput run;
    const pid_t child = fork();
    if (child == 0) {
        // Soft and hard limit are the same. The limit survives execve and passes on to processes
        // that diag starts, so each of them is held to the same cap.
        const rlimit cap{bytes, bytes};
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The cap comes last, after both files are in place. If a step fails the child leaves with
        // 120, and with 121 if execve returns, codes that no test here expects from diag. _exit
        // skips the exit handlers and buffered output copied from the test process.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            setrlimit(RLIMIT_AS, &cap) != 0)
            _exit(120);
        execve(QUORLIN_DIAG_PATH, argv.data(), environ);
        _exit(121);
    }
    if (child < 0) {
        ADD_FAILURE() << "cannot start " << QUORLIN_DIAG_PATH;
        return run;
    }
    return finished_run(child, out_path, err_path);
}

// The report with its time values replaced by "#", the only values that change between runs.
std::vector<std::string> masked_report(const std::string& text) {
    // Static, so each pattern is compiled once for all runs.
    static const std::regex read_in(R"(^read in     \d+\.\d\ds$)");
    // A stage row is two blanks, a label padded to 18 characters, more blanks and whole
    // milliseconds. The blanks before the number shrink to one, so "parse" gives the same row for
    // 7 ms as for 1234 ms. Colour rows end in "triangles", do not match and keep their counts.
    static const std::regex stage(R"(^  (\S.{17}) +\d+ ms$)");
    auto lines = lines_of(text);
    for (auto& line : lines) {
        if (std::regex_match(line, read_in)) {
            line = "read in     #s";
        } else {
            line = std::regex_replace(line, stage, "  $1 # ms");
        }
    }
    return lines;
}

// Each run gets its own settings folder and none of the caller's loading variables.
class DiagRun : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so app_data has to stand before the guard
    // that takes its path. A test that wants another engine puts its own guard on the same
    // variable in its body, after these.
    TempDir dir;
    TempDir app_data;
    EnvGuard local_app_data{"LOCALAPPDATA", app_data.path().c_str()};
    EnvGuard engine{"QUORLIN_ENGINE", nullptr};
    EnvGuard log_filter{"QUORLIN_LOG", "off"};

    // A STEP fixture written with OCCT into the test folder.
    std::filesystem::path step_fixture(const char* name,
                                       void (*write)(const std::filesystem::path&)) {
        const auto path = dir / name;
        write(path);
        return path;
    }
};

TEST_F(DiagRun, NoArgumentPrintsUsageAndExits2) {
    const DiagOutput run = run_diag(dir, {});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "usage: diag <file.step>\n");
    EXPECT_EQ(run.out, "");
}

// OCCT is linked into the worker only: diag's own start never pays for linking its libraries.
TEST_F(DiagRun, LoadsNoOcctLibrary) {
    // With this variable set, glibc's loader prints the libraries it would load and exits without
    // running the program, as ldd does.
    const EnvGuard list_libraries("LD_TRACE_LOADED_OBJECTS", "1");
    const DiagOutput run = run_diag(dir, {});
    // Shows that the listing was really printed; without it, an empty output would pass the next
    // check as well. OCCT's toolkit libraries have names that start with libTK.
    EXPECT_NE(run.out.find("libc.so"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("libTK"), std::string::npos) << run.out;
}

TEST_F(DiagRun, AnArgumentThatIsNotTextStopsWithStatus101) {
    // The byte 0xFF occurs in no valid UTF-8 text.
    const DiagOutput run = run_diag(dir, {"bad\xff.step"});
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.err, "argument 1 is not valid UTF-8 text\n");
    EXPECT_EQ(run.out, "");
}

TEST_F(DiagRun, RefusedPathsPrintThePathAndTheMessageAndExit1) {
    const auto truncated = dir / "truncated.step";
    // A whole file is written first and then cut to half its size, so it begins as proper STEP and
    // breaks off in the middle.
    quorlin::test::write_box_step(truncated);
    std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) / 2);

    const std::string unknown = (dir / "drawing.dwg").string();
    std::ofstream(unknown) << "not a model";
    // OCCT's text BREP reader complains on std::cout about each table it cannot find.
    const std::string broken_brep = (dir / "broken.brep").string();
    // The header is that of a text BREP file, but the three locations it announces are followed by
    // text that is no table.
    std::ofstream(broken_brep)
        << "DBRep_DrawableShape\n\nCASCADE Topology V1, (c) Matra-Datavision\n"
           "Locations 3\nzzz\n";
    struct Case {
        std::string path;
        std::string message_start;
    };
    // An empty message_start accepts whatever message follows the path. The size check at the end
    // of the loop still demands one, as the line must be longer than the path and the ": " after
    // it.
    std::vector<Case> cases{
        {unknown, "unknown format; this viewer opens .step"},
        {(dir / "missing.step").string(), ""},
        {truncated.string(), ""},
        {broken_brep, "not a readable BREP file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const DiagOutput run = run_diag(dir, {c.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        const auto lines = lines_of(run.err);
        ASSERT_FALSE(lines.empty());
        // Only the last line is compared, so other output on standard error may come before it.
        // Standard output must stay empty, even for the BREP file.
        EXPECT_EQ(lines.back().rfind(c.path + ": " + c.message_start, 0), 0u) << lines.back();
        EXPECT_GT(lines.back().size(), c.path.size() + 2);
    }
}

// Files that used to take diag down inside OCCT's readers (a signal, or minutes in a loop): one
// line on standard error, no report, exit 1.
TEST_F(DiagRun, DamagedFilesEndWithOneLineAndNoReport) {
    const auto box_step = dir / "box.step";
    quorlin::test::write_box_step(box_step);
    const std::string step = read_text(box_step);
    quorlin::test::write_iges(quorlin::test::make_box(), dir / "box.igs");
    const std::string iges = read_text(dir / "box.igs");
    const std::string crashed = "the OCCT reader crashed on this file (signal SIGSEGV)";
    // A cap that the B-spline below passes on any machine.
    EnvGuard worker_memory{"QUORLIN_WORKER_MEMORY", "1024"};
    const std::filesystem::path arcs =
        std::filesystem::path(QUORLIN_CORPUS_DIR) / "iges" / "pyiges_example-arcs.iges";
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    std::vector<Case> cases{
        {"self_reference.step", quorlin::test::with_self_referencing_line(step), crashed},
        {"nested.step", quorlin::test::with_deep_nesting(step, 100000), crashed},
        {"null_face.igs", quorlin::test::with_null_shell_face(iges), crashed},
        {"absurd_count.brep",
         quorlin::test::with_absurd_location_count(
             quorlin::test::text_brep(quorlin::test::make_box())),
         "not a readable BREP file: IO failed: brep: reader produced no shape (invalid or "
         "corrupted input)"},
    };
    // The spline case needs a corpus file. Where that is absent the case is left out and the
    // others still run.
    if (std::filesystem::exists(arcs)) {
        cases.push_back({"huge_spline.igs", quorlin::test::with_huge_spline_count(read_text(arcs)),
                         "the OCCT reader ran out of memory on this file"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before diag opens it.
        std::ofstream(path, std::ios::binary) << c.bytes;
        const DiagOutput run = run_diag(dir, {path.string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // The whole text is compared, so a second line on standard error would fail the case too.
        EXPECT_EQ(run.err, path.string() + ": " + c.message + "\n");
    }
}

TEST_F(DiagRun, AnArgumentThatIsNotTextIsAFatalStop) {
    const DiagOutput run = run_diag(dir, {"part\xff.step"});
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.err, "argument 1 is not valid UTF-8 text\n");
    EXPECT_EQ(run.out, "");
}

// Below: STEP files written with OCCT, loaded end to end through the OCCT engine.

TEST_F(DiagRun, ReportsABox) {
    const auto path = step_fixture("box.step", quorlin::test::write_box_step);
    const DiagOutput run = run_diag(dir, {path.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    expect_lines(masked_report(run.out), quorlin::test::box_report(quorlin::test::MASKED_TIMES));
    EXPECT_EQ(run.err, "");
}

TEST_F(DiagRun, ReportsAnAssemblyWithItsTree) {
    const auto path = step_fixture("bench_assembly.stp", quorlin::test::write_assembly_step);
    // The option in capitals does not start the snapshots: the expected lines below end with the
    // volume, and expect_lines compares the number of lines too.
    const DiagOutput run = run_diag(dir, {path.string(), "--SNAPSHOT", dir.path().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // Three boxes of 6 faces give 18 faces; each face has 2 triangles and 4 vertices of its own,
    // hence 36 and 72. Two of the boxes share a colour, so there are 2 colours but 3 colour
    // groups.
    expect_lines(masked_report(run.out),
                 {
                     "viewer      Quorlin 0.16.0",
                     "file        bench_assembly.stp",
                     "shells      3",
                     "faces       18",
                     "  fast path 18",
                     "  retrimmed 0",
                     "  unmeshed  0",
                     "triangles   36",
                     "vertices    72",
                     "edges       36 drawn, 0 hidden as smooth joins",
                     "colours     2",
                     "assembly    yes",
                     "read in     #s",
                     "",
                     "time by phase:",
                     "  parse              # ms",
                     "  mesh               # ms",
                     "  volume             # ms",
                     "",
                     "colour groups:",
                     "  #0000FF       12 triangles",
                     "  #0000FF       12 triangles",
                     "  #00FF00       12 triangles",
                     "",
                     "assembly tree:",
                     "  Assembly",
                     "    Block-1   1 solid(s)",
                     "    Block-2   1 solid(s)",
                     "    Plate-1   1 solid(s)",
                     "",
                     "bounding box  Point3 [0.000, 0.000, -1.000] .. Point3 [20.000, 10.000, "
                     "4.000]",
                     "diagonal      20.000",
                     "",
                     "volume        328.0 meshed against 328.0 exact",
                     "              0.000% off",
                 });
    EXPECT_EQ(run.err, "");
}

TEST_F(DiagRun, BuiltInEngineReportsItsStagesAndFacePaths) {
    const auto path = step_fixture("box.step", quorlin::test::write_box_step);
    EnvGuard natif{"QUORLIN_ENGINE", "natif"};
    const DiagOutput run = run_diag(dir, {path.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = masked_report(run.out);
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    for (const char* line :
         {"shells      1", "faces       6", "  fast path 6", "  retrimmed 0", "  unmeshed  0",
          "edges       12 drawn, 0 hidden as smooth joins", "colours     1", "assembly    no"})
        EXPECT_TRUE(has(line)) << line;
    const auto phases = std::find(lines.begin(), lines.end(), "time by phase:");
    ASSERT_NE(phases, lines.end());
    // The ten rows after the heading, compared as one list, so their order counts as well as their
    // names.
    const std::vector<std::string> stages(phases + 1, phases + 11);
    EXPECT_EQ(stages,
              (std::vector<std::string>{"  read               # ms", "  parse              # ms",
                                        "  colours            # ms", "  placements         # ms",
                                        "  entity table       # ms", "  shell conversion   # ms",
                                        "  triangulation      # ms", "  retrim             # ms",
                                        "  collect            # ms", "  merge              # ms"}));
    EXPECT_TRUE(
        has("bounding box  Point3 [0.000, -5.000, 0.000] .. Point3 [10.000, 5.000, 2.500]"));
    // The box measures 10 x 10 x 2.5, which gives 250. There is no exact volume beside it to
    // compare with.
    EXPECT_TRUE(has("volume        250.0 meshed (this kernel gives no exact volume)"));
    EXPECT_EQ(run.err, "");
}

TEST_F(DiagRun, BuiltInEngineEndsWith3WhenAFaceStaysUnmeshed) {
    quorlin::test::StepBuilder step;
    quorlin::test::EdgeSet edges(step);
    // The six box faces can be meshed, so the face added below is the only one the report may
    // count as unmeshed.
    std::vector<quorlin::test::Id> faces = quorlin::test::box_faces(edges, {0, 0, 0}, {1, 1, 1});
    // A cylinder face bounded by one line there and back: no area to mesh.
    const auto cylinder = step.cylinder({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0);
    const auto there =
        step.edge(step.vertex({1, 0, 0}), step.vertex({1, 0, 2}), step.line({1, 0, 0}, {1, 0, 2}));
    faces.push_back(step.face(
        {step.bound(step.loop({step.oriented(there, true), step.oriented(there, false)}))},
        cylinder));
    step.shell(faces, false);
    const auto path = dir / "flat.step";
    std::ofstream(path) << step.text();
    EnvGuard natif{"QUORLIN_ENGINE", "natif"};
    const DiagOutput run = run_diag(dir, {path.string()});
    // The report is still printed in full view on standard output; the exit code and the line on
    // standard error tell that the model is incomplete.
    EXPECT_EQ(run.status, 3);
    const auto lines = lines_of(run.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  unmeshed  1"), lines.end());
    EXPECT_EQ(run.err, "\n1 faces could not be meshed and are missing from the model\n");
}

// A ball of radius 5 placed twice at each of eight levels: 256 balls of some 47 000 triangles.
std::string balls_step() {
    quorlin::test::StepBuilder step;
    const auto context = step.context();
    const auto sphere = step.add(fmt::format("SPHERICAL_SURFACE('',#{},5.)", step.axis({0, 0, 0})));
    // A whole sphere has no edge to bound it, so its face gets a loop of a single vertex, the pole
    // at height 5 on the radius of 5.
    const auto pole = step.add(fmt::format("VERTEX_LOOP('',#{})", step.vertex({0, 0, 5})));
    const auto child =
        step.solid_representation(step.shell({step.face({step.bound(pole)}, sphere)}), context);
    // Eight doublings of one ball make 2^8 = 256 balls, and 256 times 47 000 is about 12 million
    // triangles. The STEP text stays small because it holds the ball once.
    quorlin::test::doubled_places(step, child, context, 8, 20.0);
    return step.text();
}

// 12 million triangles in an address space of 192 MiB: the load ends with one line and exit 1,
// whether the budget refuses it first or the memory runs out while it is built.
TEST_F(DiagRun, AModelBeyondTheMachineEndsWithOneLineAndExit1) {
    const auto path = dir / "balls.step";
    std::ofstream(path) << balls_step();
    EnvGuard natif{"QUORLIN_ENGINE", "natif"};
    {
        // Set high so that the address space is the limit that counts. The inner block ends this
        // guard before the second half sets its own value.
        EnvGuard unbounded{"QUORLIN_WORKER_MEMORY", "1000000"};
        // 192 shifted left by 20 bits is 192 MiB in bytes.
        const DiagOutput run = run_diag_within(dir, {path.string()}, rlim_t{192} << 20);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  path.string() + ": the file needs more memory than this machine can give\n");
    }
    // Now the address space is left alone and only the variable is low, which gives a different
    // message. It is compared up to the bracket, leaving out the details that follow.
    EnvGuard small{"QUORLIN_WORKER_MEMORY", "256"};
    const DiagOutput run = run_diag(dir, {path.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with(path.string() + ": the model is too large to build here ("))
        << run.err;
    EXPECT_EQ(run.out, "");
}

TEST_F(DiagRun, NeverWritesTheMeshCache) {
    const auto path = step_fixture("box.step", quorlin::test::write_box_step);
    // Two runs on the same file, so that a cache written by either would be found. Folders under
    // app_data are allowed, files are not.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(run_diag(dir, {path.string()}).status, 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(app_data.path()))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

// Below: snapshot runs through the program, small and single-sampled to stay quick.

class DiagSnapshots : public DiagRun {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running at all. The probe is a local, gone
        // before diag is started.
        auto probe = quorlin::gpu::HeadlessContext::create();
        if (!probe) GTEST_SKIP() << "no headless OpenGL context here: " << probe.error();
    }
    EnvGuard size{"QUORLIN_SNAPSHOT_SIZE", "128x64"};
    EnvGuard msaa{"QUORLIN_MSAA", "1"};
    // Cleared so that a view set in the caller's shell cannot change the pictures. The test of
    // failed views sets QUORLIN_ZOOM again in its body.
    EnvGuard zoom{"QUORLIN_ZOOM", nullptr};
    EnvGuard view_dir{"QUORLIN_VIEW_DIR", nullptr};
    EnvGuard bench{"QUORLIN_BENCH", nullptr};
};

TEST_F(DiagSnapshots, WithoutAFolderWritesEightPicturesInTheWorkingFolder) {
    const auto path = step_fixture("box.step", quorlin::test::write_box_step);
    // A folder of its own, because `dir` also holds the model and the two capture files, which
    // would spoil the count of eight at the end.
    const auto work = dir / "work";
    std::filesystem::create_directory(work);
    const DiagOutput run = run_diag(dir, {path.string(), "--snapshot"}, work);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 8u);
    // The last eight lines are one blank, three of heading and one for each of the four views. The
    // size check above keeps the iterators in range.
    const std::vector<std::string> header(lines.end() - 8, lines.end() - 4);
    expect_lines(header, {"", "snapshots (coverage of the frame, culled as the viewer draws it",
                          "and unculled; a gap between the two means faces with reversed normals,",
                          "which the viewer would not draw at all):"});
    const char* const names[] = {"standard", "below", "front", "left"};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string& line = lines[lines.size() - 4 + i];
        // The name is padded to nine characters, so "left" is followed by five blanks and then the
        // one before "culled".
        EXPECT_EQ(line.rfind(fmt::format("  {:<9} culled ", names[i]), 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(fmt::format("%   ./{}.png", names[i]))) << line;
        for (const std::string& file :
             {fmt::format("{}.png", names[i]), fmt::format("{}-unculled.png", names[i])})
            EXPECT_TRUE(std::filesystem::is_regular_file(work / file)) << file;
    }
    // Four views with a culled and an unculled picture each make eight entries, and nothing else
    // may be left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work),
                            std::filesystem::directory_iterator()),
              8);
}

TEST_F(DiagSnapshots, AFolderThatCannotBeCreatedEndsWith1AfterTheReport) {
    const auto path = step_fixture("box.step", quorlin::test::write_box_step);
    // A plain file stands where the parent folder should be, so creating the folder fails with
    // "Not a directory" whatever the user's rights are.
    std::ofstream(dir / "plain") << "x";
    const std::string folder = (dir / "plain" / "shots").string();
    const DiagOutput run = run_diag(dir, {path.string(), "--snapshot", folder, "ignored"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "cannot create " + folder + ": Not a directory\n");
    const auto lines = lines_of(run.out);
    ASSERT_FALSE(lines.empty());
    // The last line is still the end of the report, so diag stopped before it printed the snapshot
    // heading.
    EXPECT_EQ(lines.back(), "              0.000% off");
}

TEST_F(DiagSnapshots, FailedViewsAreReportedAndLeaveTheExitCode) {
    const auto path = step_fixture("box.step", quorlin::test::write_box_step);
    EnvGuard eye_on_target{"QUORLIN_ZOOM", "0,0,0,0"};
    const DiagOutput run = run_diag(dir, {path.string(), "--snapshot", (dir / "pics").string()});
    // All four views fail and the exit code is still 0; only standard error tells of it. The
    // output ends with the heading, with no row for a view.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "  standard: the camera could not be placed\n"
              "  below: the camera could not be placed\n"
              "  front: the camera could not be placed\n"
              "  left: the camera could not be placed\n");
    EXPECT_TRUE(run.out.ends_with("which the viewer would not draw at all):\n")) << run.out;
}

}  // namespace

namespace {

// A corpus IGES whose surfaces sew into shells that enclose almost nothing: the meshed and the
// exact volume disagree, which diag reports after a complete report with code 4.
TEST(DiagVerdict, AVolumeMismatchEndsWith4AfterTheReport) {
    const std::filesystem::path model =
        std::filesystem::path(QUORLIN_CORPUS_DIR) / "iges" / "occt_bearing.iges";
    if (!std::filesystem::exists(model)) GTEST_SKIP() << model << " is not available";
    TempDir dir;
    const DiagOutput run = run_diag(dir, {model.string()});
    EXPECT_EQ(run.status, 4);
    // Together with the next check this shows that the report was written from its first line as
    // far as the volume, although the run ends with an error code.
    EXPECT_EQ(run.out.rfind("viewer      Quorlin 0.16.0\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\nvolume        "), std::string::npos) << run.out;
    EXPECT_EQ(run.err,
              "\nthe meshed volume is too far from the exact one: the mesh has holes or faces "
              "pointing the wrong way\n");
}

}  // namespace
