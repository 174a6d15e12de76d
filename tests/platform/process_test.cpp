/*
 * Runs real child processes to check how they are started, fed, read, ended and reported. A
 * request goes in on the child's standard input, the answer comes back on descriptor 3, and wait()
 * gives an exit code or a signal number. A cancel test ends a child from another thread through
 * its pid. Signal names and facts about the machine are checked alongside.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace quorlin::platform {
namespace {

struct SignalCase {
    int signal;
    const char* name;
};

class SignalName : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalName, AsKillLists) {
    EXPECT_EQ(signal_name(GetParam().signal), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalName,
    testing::Values(SignalCase{SIGSEGV, "SIGSEGV"}, SignalCase{SIGABRT, "SIGABRT"},
                    SignalCase{SIGBUS, "SIGBUS"}, SignalCase{SIGFPE, "SIGFPE"},
                    SignalCase{SIGILL, "SIGILL"}, SignalCase{SIGKILL, "SIGKILL"},
                    SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGXCPU, "SIGXCPU"},
                    SignalCase{0, "signal 0"}, SignalCase{1000, "signal 1000"}));

// glibc works out SIGRTMIN at run time, so its name cannot come from a table of constants.
TEST(SignalName, RealTimeSignalsCountFromTheirFirst) {
    EXPECT_EQ(signal_name(SIGRTMIN), "SIGRTMIN");
    EXPECT_EQ(signal_name(SIGRTMIN + 2), "SIGRTMIN+2");
}

struct ShellRun {
    std::string answer;
    ChildExit exit;
};

// The answer is read to its end before wait(): a child with more to write than the pipe holds
// would block, and waiting for it first would never return.
ShellRun run_shell(const std::string& script, std::uint64_t max_bytes = 1 << 20,
                   const char* request = nullptr) {
    auto child = ChildProcess::start("/bin/sh", {"sh", "-c", script});
    EXPECT_TRUE(child.ok()) << child.error();
    if (!child) return {};
    if (request) {
        EXPECT_TRUE(child->send_request(request).ok());
    }
    auto answer = child->read_answer(max_bytes);
    ShellRun run;
    run.answer = answer ? *answer : "error: " + answer.error();
    // After a refused answer the child may still be stuck writing to a full pipe, so it is killed
    // or wait() could hang.
    if (!answer) child->kill();
    run.exit = child->wait();
    return run;
}

struct ChildCase {
    const char* script;
    const char* answer;
    bool signalled;
    // The exit status, or the signal's number when signalled is true.
    int code;
    const char* request = nullptr;  // sent to the child's standard input when given
};

class ChildRuns : public testing::TestWithParam<ChildCase> {};

TEST_P(ChildRuns, AnswerAndEnd) {
    const ChildCase& c = GetParam();
    const ShellRun run = run_shell(c.script, 1 << 20, c.request);
    EXPECT_EQ(run.answer, c.answer);
    EXPECT_EQ(run.exit.signalled, c.signalled);
    EXPECT_EQ(run.exit.code, c.code);
}

// In the scripts $$ is the main shell's own pid, even within a background command, so kill hits
// the shell and ls lists the shell's descriptors.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ChildRuns,
    testing::Values(
        ChildCase{"printf 'the answer' >&3", "the answer", false, 0},
        ChildCase{"printf part >&3; exit 7", "part", false, 7},
        ChildCase{"printf part >&3; kill -SEGV $$", "part", true, SIGSEGV},
        ChildCase{"kill -ABRT $$", "", true, SIGABRT},
        // Standard output is /dev/null, and nothing of ours but the request channel,
        // the answer pipe and standard error is open in the child.
        ChildCase{"echo noise; out=$(readlink /proc/$$/fd/1); echo \"$out\" >&3", "/dev/null\n",
                  false, 0},
        // In the background: a pipeline or a redirection would show the shell's own extra fds.
        ChildCase{"ls /proc/$$/fd >&3 & wait", "0\n1\n2\n3\n", false, 0},
        // The request comes whole on standard input, which then ends.
        ChildCase{"cat >&3", "two\nlines", false, 0, "two\nlines"}));

TEST(ChildProcess, AnAnswerPastItsLimitIsRefused) {
    const ShellRun run = run_shell("head -c 100000 /dev/zero >&3", 1000);
    EXPECT_EQ(run.answer, "error: " + std::string(ANSWER_TOO_LARGE));
}

// Writing to a pipe without a reader raises SIGPIPE, which by default would end the whole test
// program.
TEST(ChildProcess, ARequestToAChildThatHasEndedIsAnErrorNotASignal) {
    auto child = ChildProcess::start("/bin/sh", {"sh", "-c", "exit 0"});
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_EQ(child->wait().code, 0);
    EXPECT_FALSE(child->send_request("late").ok());
    EXPECT_FALSE(child->send_request("again").ok());
}

TEST(ChildProcess, AProgramThatCannotStartIsAnError) {
    const auto child = ChildProcess::start("/nonexistent/program", {"program"});
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), "No such file or directory");
}

TEST(ChildProcess, OneLeftUnwaitedIsKilledAndReaped) {
    int pid = 0;
    {
        auto child = ChildProcess::start("/bin/sleep", {"sleep", "30"});
        ASSERT_TRUE(child.ok()) << child.error();
        pid = child->pid();
        ASSERT_EQ(::kill(pid, 0), 0);
    }
    // Signal 0 only asks whether the pid exists. A killed but unreaped child still does, so ESRCH
    // proves both steps.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(CancelToken, CancelEndsTheAttachedChild) {
    CancelToken token;
    auto child = ChildProcess::start("/bin/sleep", {"sleep", "30"});
    ASSERT_TRUE(child.ok()) << child.error();
    ASSERT_TRUE(token.attach(child->pid()));
    std::thread canceller([&token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        token.cancel();
    });
    // The child writes nothing but holds the pipe open, so this blocks until the kill closes it
    // and gives an empty answer.
    const auto answer = child->read_answer(1);
    // Detaching comes before wait(): once the child is reaped its pid may be given to another
    // process, which a late cancel would then kill.
    token.detach();
    const ChildExit exit = child->wait();
    canceller.join();
    EXPECT_EQ(answer.ok() ? *answer : answer.error(), "");
    EXPECT_TRUE(exit.signalled);
    EXPECT_EQ(exit.code, SIGKILL);
    EXPECT_TRUE(token.cancelled());
}

TEST(CancelToken, NothingAttachesOnceCancelled) {
    CancelToken token;
    EXPECT_FALSE(token.cancelled());
    token.cancel();
    EXPECT_TRUE(token.cancelled());
    EXPECT_FALSE(token.attach(12345));
}

TEST(Machine, HasMemoryAndAFolderForThisProgram) {
    EXPECT_GT(physical_memory_bytes(), 0u);
    const auto folder = own_executable_folder();
    ASSERT_TRUE(folder);
    // Holds only while the test binary is named test_platform.
    EXPECT_TRUE(std::filesystem::exists(*folder / "test_platform"));
}

}  // namespace
}  // namespace quorlin::platform
