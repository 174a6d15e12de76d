#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.hpp"

// Child processes started with an argument vector (never through a shell), their output pipe,
// how they ended, and how another thread ends one early.
namespace quorlin::platform {

// The descriptor a child writes its answer to; its standard output is kept apart from it, so
// nothing a library prints there can reach the answer.
inline constexpr int CHILD_ANSWER_FD = 3;

// The error of `ChildProcess::read_answer` for an answer past its limit.
inline constexpr std::string_view ANSWER_TOO_LARGE = "the answer is larger than allowed";

// How a child ended: its exit status, or the signal that killed it.
struct ChildExit {
    bool signalled = false;
    int code = 0;  // the exit status (-1 when it cannot be known), or the signal's number
};

// "SIGSEGV", "SIGABRT", "SIGRTMIN+2"… as `kill -l` names them; "signal N" for a number no
// signal has.
std::string signal_name(int signal);

// Lets one thread end the child that another thread waits for. The waiting thread attaches its
// child while it runs and detaches it before reaping it, both under the lock `cancel` takes, so
// a kill never reaches a process number the system has handed on.
class CancelToken {
public:
    // Marks the work cancelled and kills the attached child, if any.
    void cancel();
    bool cancelled() const;

    // False when the work was cancelled already: the caller ends its child itself.
    bool attach(int pid);
    void detach();

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    int pid_ = 0;
};

// A running child: its standard input and output are /dev/null, its standard error is ours,
// CHILD_ANSWER_FD is the writing end of a pipe whose reading end this object keeps. The child
// is killed and reaped when the object goes without having been waited for.
class ChildProcess {
public:
    // Starts `program` with `arguments` (the first one is the program's own name).
    static Result<ChildProcess> start(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    int pid() const { return pid_; }

    // Everything the child writes to its answer pipe, up to its end, or an error when it would
    // pass `max_bytes` (ANSWER_TOO_LARGE; the rest is left unread) or the pipe cannot be read.
    Result<std::string> read_answer(std::uint64_t max_bytes);

    // Sends SIGKILL; the child is still to be waited for.
    void kill();

    // Waits for the child to end and reaps it.
    ChildExit wait();

private:
    ChildProcess(int pid, int answer_fd) : pid_(pid), answer_fd_(answer_fd) {}

    int pid_ = 0;
    int answer_fd_ = -1;
    bool reaped_ = false;
};

// In the child: writes the whole answer, its parts in order, to CHILD_ANSWER_FD.
Result<void> write_answer(const std::vector<std::string>& parts);

// The process's own number.
int own_pid();

// Makes the system kill this process when the thread that started it ends; false (and nothing
// happens) when that parent, `expected_parent`, has already gone.
bool end_with_parent(int expected_parent);

}  // namespace quorlin::platform
