/*
 * Loads damaged, oversized, cancelled and sound CAD files by way of a separate worker process. The
 * failure tests go through loader::load and compare the whole error text. The success tests call
 * loader::read_in_worker and then, in this process, the reader that worker_reader_of gives for the
 * same format, and pass both models to expect_same_model. The tests of workers started ahead note
 * the pid before the worker is handed over or destroyed, because afterwards has_ended is their
 * only way to ask about it. Tests that need corpus files skip themselves when one is absent.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"
#include "loader/load.hpp"
#include "loader/readers.hpp"
#include "loader/worker_road.hpp"
#include "occt/worker_readers.hpp"
#include "platform/process.hpp"
#include "support/damaged_files.hpp"
#include "support/temp_dir.hpp"

// The OCCT road through the worker process: what used to take the caller down is a message, and
// a model comes back exactly as the engine builds it in process.
namespace quorlin::occt {
namespace {

using test::TempDir;

// With the cache on, a model stored by an earlier load could answer in place of the worker.
// check_volume is on so that the volume is part of what is compared.
model::LoadOptions fresh_options() {
    model::LoadOptions options;
    options.use_cache = false;
    options.check_volume = true;
    return options;
}

std::string file_text(const std::filesystem::path& path) {
    return platform::read_whole_file(path).value();
}

std::string box_step(const TempDir& dir) {
    test::write_step(test::make_box(), dir / "box.step");
    return file_text(dir / "box.step");
}

std::string box_iges(const TempDir& dir) {
    test::write_iges(test::make_box(), dir / "box.igs");
    return file_text(dir / "box.igs");
}

const std::string CRASHED = "the OCCT reader crashed on this file (signal SIGSEGV)";

struct DamagedCase {
    // Serves as the file's name in the temporary directory and, with its dots replaced, as the
    // test's name.
    const char* name;
    // A plain function pointer, so the lambdas below can't capture anything; what they need comes
    // through dir, where they may write the sound file first.
    std::string (*make)(const TempDir& dir);
    std::string message;
};

class DamagedFile : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedFile, GivesOneLine) {
    TempDir dir;
    const DamagedCase& c = GetParam();
    const std::string damaged = c.make(dir);
    test::write_bytes(dir / c.name, damaged);
    const auto result = loader::load(dir / c.name, fresh_options());
    // Getting as far as this line is part of the check: the crash has to stay in the worker for
    // the test to go on.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFile,
    testing::Values(
        DamagedCase{"self_reference.step",
                    [](const TempDir& dir) {
                        const std::string good = box_step(dir);
                        const std::string bad = test::with_self_referencing_line(good);
                        // If the helper found nothing to damage, the sound file would load and the
                        // test would fail further on for no clear reason.
                        EXPECT_NE(bad, good);
                        return bad;
                    },
                    CRASHED},
        DamagedCase{
            "nested.step",
            [](const TempDir& dir) { return test::with_deep_nesting(box_step(dir), 100000); },
            CRASHED},
        DamagedCase{"null_face.igs",
                    [](const TempDir& dir) {
                        const std::string good = box_iges(dir);
                        const std::string bad = test::with_null_shell_face(good);
                        EXPECT_NE(bad, good);
                        return bad;
                    },
                    CRASHED},
        DamagedCase{"absurd_count.brep",
                    [](const TempDir&) {
                        return test::with_absurd_location_count(test::text_brep(test::make_box()));
                    },
                    "not a readable BREP file: IO failed: brep: reader produced no shape "
                    "(invalid or corrupted input)"}),
    [](const testing::TestParamInfo<DamagedCase>& info) {
        std::string name = info.param.name;
        // GoogleTest allows only letters, digits and underscores in these names: nested.step
        // becomes nested_step.
        for (char& c : name)
            if (c == '.') c = '_';
        return name;
    });

TEST(Worker, PastItsMemoryCapItSaysSo) {
    TempDir dir;
    test::write_step(test::make_box(), dir / "box.step");
    model::LoadOptions options = fresh_options();
    // 16 x 2^20 bytes, or 16 MiB. The file is sound, so the cap alone makes this load fail.
    options.worker_memory = std::uint64_t{16} << 20;
    const auto result = loader::load(dir / "box.step", options);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "the OCCT reader ran out of memory on this file");
}

// OCCT's IGES reader would swallow the refused allocation and go on; the worker ends at once.
TEST(Worker, AFileThatAsksForMoreThanTheCapRunsOutOfMemory) {
    const std::filesystem::path arcs =
        std::filesystem::path(QUORLIN_CORPUS_DIR) / "iges" / "pyiges_example-arcs.iges";
    if (!std::filesystem::exists(arcs)) GTEST_SKIP() << arcs << " is not available";
    TempDir dir;
    const std::string good = file_text(arcs);
    const std::string bad = test::with_huge_spline_count(good);
    ASSERT_NE(bad, good);
    test::write_bytes(dir / "huge.igs", bad);
    model::LoadOptions options = fresh_options();
    // 1 GiB, 64 times the cap of the test before, so here it is the damaged count that asks for
    // too much.
    options.worker_memory = std::uint64_t{1} << 30;
    const auto result = loader::load(dir / "huge.igs", options);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "the OCCT reader ran out of memory on this file");
}

TEST(Worker, ALoadCancelledBeforeItsWorkerStartsEndsIt) {
    TempDir dir;
    test::write_step(test::make_box(), dir / "box.step");
    platform::CancelToken cancel;
    cancel.cancel();
    const auto result = loader::load(dir / "box.step", fresh_options(), &cancel);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "the load was cancelled");
}

TEST(Worker, ACancelEndsALoadUnderWay) {
    const std::filesystem::path big =
        std::filesystem::path(QUORLIN_CORPUS_DIR) / "step" / "thor_Art2BodyA.step";
    if (!std::filesystem::exists(big)) GTEST_SKIP() << big << " is not available";
    platform::CancelToken cancel;
    // launch::async forces a thread of its own. With the default policy the load could be put off
    // until get(), after the cancel, and this would be the same test as the one before. The future
    // is declared after the token, so it is destroyed first and the token outlives the load.
    auto loading =
        std::async(std::launch::async, [&] { return loader::load(big, fresh_options(), &cancel); });
    // Gives the load time to get under way; the file has to take longer than this to load, or the
    // result is a model.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.cancel();
    const auto result = loading.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "the load was cancelled");
}

// Each table reads exactly the formats whose road, with one engine or the other, leads to it: a
// load never meets a missing reader, and no reader stands unused.
TEST(ReaderTables, EachReadsTheFormatsItsRoadBringsAndNoOther) {
    for (const loader::FileFormat format : loader::DISPLAY_ORDER) {
        SCOPED_TRACE(loader::format_name(format));
        bool in_process = false;
        bool in_worker = false;
        for (const model::Engine engine : {model::Engine::Occt, model::Engine::Natif}) {
            const loader::Road road = loader::road_of(format, engine);
            // Either engine may lead a format down this road, so the answers are joined over both.
            // The comparisons below then fail for a reader that is lacking and for one that no
            // engine uses.
            in_process |= road == loader::Road::InProcess;
            in_worker |= road == loader::Road::Worker;
        }
        EXPECT_EQ(loader::in_process_reader_of(format) != nullptr, in_process);
        EXPECT_EQ(worker_reader_of(format) != nullptr, in_worker);
    }
}

// Everything but the timings.
void expect_same_model(const model::Model& a, const model::Model& b) {
    EXPECT_EQ(a.exact_volume, b.exact_volume);
    // Lengths are asserted before each loop, or a shorter b would be read past its end. ASSERT
    // leaves only this function, so a caller goes on to its next line.
    ASSERT_EQ(a.stages.size(), b.stages.size());
    for (std::size_t i = 0; i < a.stages.size(); ++i)
        EXPECT_STREQ(a.stages[i].stage, b.stages[i].stage);
    EXPECT_STREQ(a.format, b.format);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.path, b.path);
    const auto& s = a.stats;
    const auto& t = b.stats;
    EXPECT_EQ(std::tie(s.shells, s.faces, s.triangles, s.vertices, s.fast_path_faces,
                       s.retrimmed_faces, s.unmeshed_faces, s.colours, s.smooth_edges,
                       s.unresolved_styles, s.assembly, s.from_cache),
              std::tie(t.shells, t.faces, t.triangles, t.vertices, t.fast_path_faces,
                       t.retrimmed_faces, t.unmeshed_faces, t.colours, t.smooth_edges,
                       t.unresolved_styles, t.assembly, t.from_cache));
    ASSERT_EQ(a.groups.size(), b.groups.size());
    for (std::size_t g = 0; g < a.groups.size(); ++g) {
        EXPECT_EQ(a.groups[g].colour, b.groups[g].colour);
        // Coordinates are compared exactly: they must survive the passage from the worker
        // unchanged to the last bit.
        EXPECT_EQ(a.groups[g].mesh.positions, b.groups[g].mesh.positions);
        EXPECT_EQ(a.groups[g].mesh.normals, b.groups[g].mesh.normals);
        EXPECT_EQ(a.groups[g].mesh.triangles, b.groups[g].mesh.triangles);
    }
    ASSERT_EQ(a.edges.size(), b.edges.size());
    for (std::size_t e = 0; e < a.edges.size(); ++e)
        EXPECT_EQ(a.edges[e].points, b.edges[e].points);
    ASSERT_EQ(a.solids.size(), b.solids.size());
    for (std::size_t i = 0; i < a.solids.size(); ++i) {
        const model::Solid& x = a.solids[i];
        const model::Solid& y = b.solids[i];
        EXPECT_EQ(std::tie(x.node, x.groups, x.edges_begin, x.edges_end, x.faces, x.triangles,
                           x.vertices, x.closed),
                  std::tie(y.node, y.groups, y.edges_begin, y.edges_end, y.faces, y.triangles,
                           y.vertices, y.closed));
    }
    ASSERT_EQ(a.tree.size(), b.tree.size());
    for (std::size_t n = 0; n < a.tree.size(); ++n) {
        EXPECT_EQ(std::tie(a.tree[n].parent, a.tree[n].name, a.tree[n].depth),
                  std::tie(b.tree[n].parent, b.tree[n].name, b.tree[n].depth));
    }
    EXPECT_EQ(a.bbox_min, b.bbox_min);
    EXPECT_EQ(a.bbox_max, b.bbox_max);
    EXPECT_EQ(a.closed, b.closed);
}

TEST(Worker, GivesTheModelTheEngineBuildsInProcess) {
    const std::filesystem::path corpus = QUORLIN_CORPUS_DIR;
    for (const char* relative :
         {"step/pyocc_as1-oc-214.stp", "step/cadquery_red_cube_blue_cylinder.step",
          "iges/occt_bearing.iges", "brep/occt_CrankArm.brep", "fcstd/asm4_Fasteners.FCStd"}) {
        SCOPED_TRACE(relative);
        const auto path = corpus / relative;
        // GTEST_SKIP returns from the whole test, so one absent file also leaves out those after
        // it in the list.
        if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not available";
        const auto format = loader::format_of(path).value();
        ASSERT_EQ(loader::road_of(format, model::Engine::Occt), loader::Road::Worker);
        const auto in_worker = loader::read_in_worker(format, path, fresh_options());
        // The same reader run in this process; with null for the leftovers it frees OCCT's data
        // before it returns.
        const auto in_process = worker_reader_of(format)(path, fresh_options(), nullptr);
        ASSERT_TRUE(in_worker.ok()) << in_worker.error();
        ASSERT_TRUE(in_process.ok()) << in_process.error();
        EXPECT_TRUE(in_worker->cacheable);
        expect_same_model(in_worker->model, *in_process);
    }
}

// The worker's own read keeps OCCT's data (the solids, and for STEP the document still being
// freed) instead of freeing it before its answer, and builds the same model.
TEST(Worker, ItsReadKeepsOcctsDataAndBuildsTheSameModel) {
    const std::filesystem::path corpus = QUORLIN_CORPUS_DIR;
    for (const char* relative : {"step/pyocc_as1-oc-214.stp", "brep/occt_CrankArm.brep"}) {
        SCOPED_TRACE(relative);
        const auto path = corpus / relative;
        if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not available";
        const auto format = loader::format_of(path).value();
        Leftovers leftovers;
        const auto kept = worker_reader_of(format)(path, fresh_options(), &leftovers);
        const auto freed = worker_reader_of(format)(path, fresh_options(), nullptr);
        ASSERT_TRUE(kept.ok()) << kept.error();
        ASSERT_TRUE(freed.ok()) << freed.error();
        expect_same_model(*kept, *freed);
        EXPECT_EQ(leftovers.solids.size(), kept->solids.size());
        EXPECT_EQ(leftovers.copies.size(), kept->solids.size());
        // Only the STEP read leaves a release still to be joined, the freeing of its document; the
        // BREP read leaves none.
        EXPECT_EQ(leftovers.release.joinable(), format == loader::FileFormat::Step);
    }
}

// Gone, or dead and waiting to be reaped.
bool has_ended(int pid) {
    // The kernel writes the line as pid, name in brackets, state: in "4242 (reader) Z 1" the state
    // stands two characters after the start of ") ". Z marks a process that has ended but has not
    // been reaped; without a stat file it is gone.
    const auto stat = platform::read_whole_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    const auto state = stat->find(") ");
    return state != std::string::npos && (*stat)[state + 2] == 'Z';
}

// A worker started ahead, used at once or after it has ended: the load reads as one started
// for it would, and leaves no worker behind.
struct AheadCase {
    const char* name;
    bool ended_before_use;
};

class WorkerAhead : public testing::TestWithParam<AheadCase> {};

TEST_P(WorkerAhead, ReadsAsOneStartedForTheLoad) {
    const AheadCase& c = GetParam();
    TempDir dir;
    const auto path = dir / "box.step";
    test::write_step(test::make_box(), path);
    auto ahead = loader::IdleWorker::start();
    ASSERT_TRUE(ahead.ok()) << ahead.error();
    const int pid = ahead->pid();
    if (c.ended_before_use) {
        // kill can return before the process is gone, so the loop asks every 10 ms, for up to 10
        // s, until it has ended; only then does the read meet a dead worker.
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!has_ended(pid) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The read takes over the worker started ahead, and it must succeed even when that worker is
    // already dead.
    const auto read = loader::read_in_worker(loader::FileFormat::Step, path, fresh_options(),
                                             nullptr, std::move(*ahead));
    const auto in_process =
        worker_reader_of(loader::FileFormat::Step)(path, fresh_options(), nullptr);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(in_process.ok()) << in_process.error();
    expect_same_model(read->model, *in_process);
    // Asked at once, without polling: the worker must have ended by the time the read returned.
    EXPECT_TRUE(has_ended(pid));
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkerAhead,
                         testing::Values(AheadCase{"UsedAtOnce", false},
                                         AheadCase{"EndedBeforeUse", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WorkerAhead, OneNeverUsedEndsWithItsObject) {
    // Declared outside the block because it is needed once the worker's object is gone.
    int pid = 0;
    {
        auto ahead = loader::IdleWorker::start();
        ASSERT_TRUE(ahead.ok()) << ahead.error();
        pid = ahead->pid();
        // Shows that the worker was still running inside the block; without this, one that died at
        // once would pass too.
        EXPECT_FALSE(has_ended(pid));
    }
    EXPECT_TRUE(has_ended(pid));
}

}  // namespace
}  // namespace quorlin::occt
