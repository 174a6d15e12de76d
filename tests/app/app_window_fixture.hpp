#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "platform/files.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

// An App on a real window, with its settings in a fresh folder. Without a display the suites
// built on it skip, and a companion test reruns them under a virtual X server.
namespace quorlin::app::test_support {

inline bool have_display() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

class AppWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!have_display()) return;
        auto created = WindowShell::create();
        if (created) shell_ = std::move(*created);
    }
    static void TearDownTestSuite() { shell_.reset(); }

    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no display (the UnderX test runs this suite)";
        if (!shell_) GTEST_SKIP() << "GLFW cannot start here";
        auto window = create_main_window();
        ASSERT_TRUE(window.ok()) << window.error();
        auto created = App::create(std::move(*window), false, {"quorlin"});
        ASSERT_TRUE(created.ok()) << created.error();
        app_ = std::move(*created);
    }
    void TearDown() override { app_.reset(); }

    static inline std::unique_ptr<WindowShell> shell_;
    test::TempDir folder_;
    test::EnvGuard local_{"LOCALAPPDATA", folder_.path().c_str()};
    test::EnvGuard trace_{"QUORLIN_TRACE", nullptr};
    std::unique_ptr<App> app_;
};

// Reruns the suites matching `filter` of this very test program on a virtual X server.
inline void run_under_virtual_server(const std::string& filter) {
    if (have_display()) GTEST_SKIP() << "a display is present: the suite runs directly";
    if (const auto missing = test::missing_display_program(); !missing.empty())
        GTEST_SKIP() << missing << " is not installed";
    test::TempDir folder;
    const auto output = folder.path() / "output.txt";
    const std::string command = std::string(test::ON_VIRTUAL_DISPLAY) + " /proc/" +
                                std::to_string(::getpid()) + "/exe --gtest_filter='" + filter +
                                "' > '" + output.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const auto text = platform::read_whole_file(output);
    EXPECT_EQ(status, 0) << (text ? *text : std::string());
}

}  // namespace quorlin::app::test_support
