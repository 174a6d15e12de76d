/*
 * Opens a damaged IGES file in the App, takes the process id of the child that starts for it, then
 * opens a good STEP file and checks that this child ends within ten seconds. The good load must
 * then finish and be the installed model. Children and their states are read from Linux's /proc,
 * and the waits poll it until a deadline.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app_window_fixture.hpp"
#include "support/damaged_files.hpp"

// A load that a newer one replaces ends its OCCT worker at once, instead of running on in the
// background. The App is driven directly on a real window.
namespace quorlin::app {
namespace {

// Reads to the end of the stream because /proc files report size 0. A file that cannot be opened
// gives "", which has_ended takes as a process that is gone.
std::string text_of(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The children this process started, from any of its threads.
std::vector<int> own_children() {
    std::vector<int> children;
    // The kernel lists children under the thread that started them, so one thread's list could
    // miss the worker.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::istringstream listed(text_of(task.path() / "children"));
        for (int pid = 0; listed >> pid;) children.push_back(pid);
    }
    return children;
}

// Gone, or dead and waiting to be reaped.
bool has_ended(int pid) {
    // The line reads like "42 (name) Z 1 ...": the state letter stands two characters after the
    // closing bracket.
    const std::string stat = text_of("/proc/" + std::to_string(pid) + "/stat");
    const auto state = stat.find(") ");
    return stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z');
}

template <class Condition>
bool within_seconds(int seconds, Condition&& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class AppLoads : public test_support::AppWindowTest {};

TEST_F(AppLoads, ANewerLoadEndsTheWorkerOfTheLoadItReplaces) {
    const std::filesystem::path corpus = QUORLIN_CORPUS_DIR;
    const auto arcs = corpus / "iges" / "pyiges_example-arcs.iges";
    const auto good = corpus / "step" / "occt_screw.step";
    if (!std::filesystem::exists(arcs) || !std::filesystem::exists(good))
        GTEST_SKIP() << "the corpus is not available";
    const auto hanging = folder_.path() / "hanging.igs";
    std::ofstream(hanging, std::ios::binary) << test::with_broken_conic_arc_record(text_of(arcs));

    app_->open_path(hanging);
    int worker = 0;
    ASSERT_TRUE(within_seconds(10, [&] {
        const auto children = own_children();
        if (!children.empty()) worker = children.front();
        return worker != 0;
    }));

    // The worker's id has to be known by now, as own_children may list the new load's process from
    // here on.
    app_->open_path(good);
    ASSERT_TRUE(within_seconds(10, [&] { return has_ended(worker); }));
    ASSERT_TRUE(within_seconds(60, [&] {
        app_->redraw();
        return !app_->loading.pending;
    }));
    EXPECT_EQ(app_->installed.model_name, "occt_screw.step");
    EXPECT_FALSE(app_->loading.status);
}

TEST(AppLoadsUnderX, RunsUnderAVirtualServer) {
    test_support::run_under_virtual_server("AppLoads.*");
}

}  // namespace
}  // namespace quorlin::app
