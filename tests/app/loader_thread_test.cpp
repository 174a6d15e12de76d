/*
 * Runs loads on worker threads and checks what reaches the polling side. The function given to
 * start_loader_thread works on the other thread and returns a model or an error, which poll()
 * hands over once it has arrived. Exceptions come back as error messages too. Destroying the
 * PendingLoad gives up the load: its result is dropped, and a child process attached to its cancel
 * token is ended.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <csignal>
#include <new>
#include <optional>

#include "app/loader_thread.hpp"

namespace quorlin::app {
namespace {

// Polls like the frame loop until the result arrives (bounded, so a lost thread fails).
LoadOutcome wait_for(PendingLoad& pending) {
    // 2000 rounds of 5 ms make the 10 s named in the error below.
    for (int i = 0; i < 2000; ++i) {
        auto outcome = pending.poll();
        // Anything other than a result, such as NothingYet, leads to another round.
        if (auto* result = std::get_if<LoadOutcome>(&outcome)) return std::move(*result);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return make_error("no result within 10 s");
}

TEST(LoaderThread, SendsTheModelOnce) {
    auto started = start_loader_thread("/models/part.step",
                                       [](const std::filesystem::path& p, platform::CancelToken&) {
                                           PreparedModel prepared;
                                           prepared.model.name = p.filename().string();
                                           return LoadOutcome(std::move(prepared));
                                       });
    ASSERT_TRUE(started.ok());
    // The name comes from the path, so it can be asked for before the result is in.
    EXPECT_EQ(started->display_name(), "part.step");
    const auto result = wait_for(*started);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->model.name, "part.step");
}

TEST(LoaderThread, SendsAFailureMessage) {
    auto started =
        start_loader_thread("x.stl", [](const std::filesystem::path&, platform::CancelToken&) {
            return LoadOutcome(make_error("cannot read file: No such file or directory"));
        });
    ASSERT_TRUE(started.ok());
    const auto result = wait_for(*started);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "cannot read file: No such file or directory");
}

TEST(LoaderThread, AThrowingLoadIsReportedAsAStoppedLoader) {
    auto started = start_loader_thread(
        "x.step", [](const std::filesystem::path&, platform::CancelToken&) -> LoadOutcome {
            // The text "boom" does not reach the caller; a fixed message takes its place.
            throw std::runtime_error("boom");
        });
    ASSERT_TRUE(started.ok());
    const auto result = wait_for(*started);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "the loader stopped unexpectedly");
}

TEST(LoaderThread, MemoryThatRunsOutIsSentAsAMessage) {
    auto started = start_loader_thread(
        "x.step", [](const std::filesystem::path&, platform::CancelToken&) -> LoadOutcome {
            // std::bad_alloc is a std::exception as well, so it has to be told apart before any
            // general handling, or this message would be lost.
            throw std::bad_alloc();
        });
    ASSERT_TRUE(started.ok());
    const auto result = wait_for(*started);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "the file needs more memory than this machine can give");
}

TEST(LoaderThread, NothingYetWhileLoadingAndAReplacedLoadIsDropped) {
    // Holds the first load back until released, so the NothingYet below does not depend on timing.
    std::promise<void> release;
    // A shared_future can be copied into the lambda; a plain future could only be moved.
    auto gate = release.get_future().share();
    std::optional<PendingLoad> pending;
    auto first = start_loader_thread("first.step",
                                     [gate](const std::filesystem::path&, platform::CancelToken&) {
                                         gate.wait();
                                         return LoadOutcome(PreparedModel{});
                                     });
    ASSERT_TRUE(first.ok());
    pending.emplace(std::move(*first));
    EXPECT_TRUE(std::holds_alternative<PendingLoad::NothingYet>(pending->poll()));
    // Replacing the pending load closes its receiving end; the thread still ends normally.
    pending.reset();
    // The gate opens after the reset, so the reset must not wait for the thread: the load could
    // not finish and both sides would hang.
    release.set_value();
    auto second = start_loader_thread("second.step",
                                      [](const std::filesystem::path&, platform::CancelToken&) {
                                          return LoadOutcome(make_error("second"));
                                      });
    ASSERT_TRUE(second.ok());
    pending.emplace(std::move(*second));
    // A result left over from the first load would show up here as a model instead of this error.
    EXPECT_EQ(wait_for(*pending).error(), "second");
}

// A load whose work is a child process, as an OCCT read is: dropping the pending load must end
// the child, so the load returns long before the child's own end.
TEST(LoaderThread, DroppingThePendingLoadEndsItsChildProcess) {
    // The load's own result is lost once the pending load is dropped, so the child's exit is
    // reported through this separate promise.
    std::promise<platform::ChildExit> ended;
    auto exit = ended.get_future();
    auto started = start_loader_thread(
        "slow.step", [&ended](const std::filesystem::path&, platform::CancelToken& cancel) {
            // The first entry of the list is the program's own name, argv[0]; the second is the 30
            // seconds.
            auto child = platform::ChildProcess::start("/bin/sleep", {"sleep", "30"});
            if (!child) return LoadOutcome(make_error(child.error()));
            // If the token does not take the child, dropping the load would not end it, so the
            // load kills it itself.
            if (!cancel.attach(child->pid())) child->kill();
            (void)child->read_answer(1);
            // Comes before wait(): once the child has been waited for, its pid may be given to
            // another process, and a late cancel could then hit that one.
            cancel.detach();
            ended.set_value(child->wait());
            return LoadOutcome(make_error("ended"));
        });
    ASSERT_TRUE(started.ok());
    std::optional<PendingLoad> pending;
    pending.emplace(std::move(*started));
    // Gives the thread time to start its child and attach it, so that the drop meets a running
    // process.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pending.reset();
    // Well below the child's 30 s, so a child that ended by itself would come too late to pass.
    ASSERT_EQ(exit.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const platform::ChildExit how = exit.get();
    EXPECT_TRUE(how.signalled);
    // For a child ended by a signal, code holds the signal's number.
    EXPECT_EQ(how.code, SIGKILL);
}

struct NameCase {
    const char* path;
    const char* name;
};

class PendingDisplayName : public testing::TestWithParam<NameCase> {};

TEST_P(PendingDisplayName, FinalComponentOrFile) {
    EXPECT_EQ(pending_display_name(GetParam().path), GetParam().name);
}

// A trailing "/" or "/." is skipped, so both folder cases give "folder". The root, ".." and the
// empty path have no usable last part and give "file". The byte ff is not valid UTF-8 and becomes
// U+FFFD, the bytes ef bf bd.
INSTANTIATE_TEST_SUITE_P(
    Paths, PendingDisplayName,
    testing::Values(NameCase{"/a/b/part.step", "part.step"}, NameCase{"part.STEP", "part.STEP"},
                    NameCase{"/a/folder/", "folder"}, NameCase{"/a/folder/.", "folder"},
                    NameCase{"/", "file"}, NameCase{"/a/..", "file"}, NameCase{"..", "file"},
                    NameCase{"", "file"}, NameCase{"/a/b\xff.step", "b\xef\xbf\xbd.step"}));

}  // namespace
}  // namespace quorlin::app
