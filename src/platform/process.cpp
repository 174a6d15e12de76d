/*
 * Runs a child program and collects the bytes it writes to one pipe. The starting side calls
 * start, then read_answer until the pipe ends, then wait to learn how the child ended. The child's
 * side sends its bytes with write_answer. A CancelToken shared between threads holds a cancelled
 * flag and the child's number, so that another thread can kill the child while the first is still
 * busy with it.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/core.h>

#include "platform/files.hpp"

extern char** environ;

namespace quorlin::platform {

namespace {

// Bigger than the default 64 KiB, so a large answer crosses in fewer wake-ups; only a wish.
constexpr int ANSWER_PIPE_BYTES = 1 << 20;
// The least free space wanted before a read; read_answer grows its buffer when less is left.
constexpr std::size_t READ_CHUNK = 1 << 20;

// Owns the attributes so that every return from start destroys them; a copy would destroy them
// twice.
class SpawnAttributes {
public:
    SpawnAttributes() {
        ::posix_spawnattr_init(&attributes_);
        // The child starts with no signal blocked and every signal at its default action,
        // whatever the starting thread had.
        sigset_t none;
        sigset_t all;
        ::sigemptyset(&none);
        ::sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        ::posix_spawnattr_setsigdefault(&attributes_, &all);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// The child carries out the actions in the order they were added, so the pipe is in place at its
// fixed number before the higher descriptors are closed.
class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

void close_quietly(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace

std::string signal_name(int signal) {
    if (const char* abbreviation = ::sigabbrev_np(signal))
        return fmt::format("SIG{}", abbreviation);
    // Real-time signals have no abbreviation, so they are named by their distance from SIGRTMIN.
    if (signal == SIGRTMIN) return "SIGRTMIN";
    if (signal > SIGRTMIN && signal <= SIGRTMAX)
        return fmt::format("SIGRTMIN+{}", signal - SIGRTMIN);
    return fmt::format("signal {}", signal);
}

void CancelToken::cancel() {
    const std::lock_guard<std::mutex> hold(lock_);
    // Set even when no child is attached, so that a later attach is refused.
    cancelled_ = true;
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

bool CancelToken::cancelled() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return cancelled_;
}

bool CancelToken::attach(int pid) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (cancelled_) return false;
    pid_ = pid;
    return true;
}

void CancelToken::detach() {
    const std::lock_guard<std::mutex> hold(lock_);
    pid_ = 0;
}

Result<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                         const std::vector<std::string>& arguments) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return make_error(errno_text(errno));
    const int read_end = pipe_ends[0];
    const int write_end = pipe_ends[1];
    (void)::fcntl(write_end, F_SETPIPE_SZ, ANSWER_PIPE_BYTES);

    SpawnAttributes attributes;
    SpawnActions actions;
    // dup2 clears close-on-exec on the copy; every other descriptor of ours stays behind, so
    // no other child ever holds this pipe open.
    ::posix_spawn_file_actions_adddup2(actions.get(), write_end, CHILD_ANSWER_FD);
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), CHILD_ANSWER_FD + 1);

    // The pointers borrow the caller's strings, which outlive the spawn call. The list must end
    // with a null pointer.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    // Given up on success and failure alike: while the parent held a writing end, read_answer
    // would never see the end of the pipe.
    close_quietly(write_end);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0) {
        close_quietly(read_end);
        return make_error(errno_text(spawned));
    }
    return ChildProcess(pid, read_end);
}

// The source is left with no process, no descriptor and the reaped mark, so its destructor does
// nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      answer_fd_(std::exchange(other.answer_fd_, -1)),
      reaped_(std::exchange(other.reaped_, true)) {}

ChildProcess::~ChildProcess() {
    close_quietly(answer_fd_);
    // The kill comes before the wait, which would otherwise block for as long as the child cared
    // to run.
    if (pid_ > 0 && !reaped_) {
        kill();
        wait();
    }
}

Result<std::string> ChildProcess::read_answer(std::uint64_t max_bytes) {
    std::string bytes;
    std::size_t size = 0;
    for (;;) {
        // The first pass makes 1 MiB of room. After a read of 64 KiB less than 1 MiB is free, so
        // the buffer doubles to 2 MiB; it next doubles once more than 1 MiB has arrived.
        if (bytes.size() - size < READ_CHUNK) bytes.resize(std::max(2 * bytes.size(), READ_CHUNK));
        const ssize_t n = ::read(answer_fd_, bytes.data() + size, bytes.size() - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(errno_text(errno));
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
        // Checked after each read, so an answer of exactly max_bytes passes and one byte more
        // fails.
        if (size > max_bytes) return make_error(std::string(ANSWER_TOO_LARGE));
    }
    // Cuts off the unused tail of the buffer.
    bytes.resize(size);
    return bytes;
}

void ChildProcess::kill() {
    // Once reaped, the number may belong to another process, so nothing is sent.
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

ChildExit ChildProcess::wait() {
    ChildExit exit{false, -1};
    // A second call returns the unknown exit, code -1, since the status can be collected only
    // once.
    if (pid_ <= 0 || reaped_) return exit;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            // Without this mark the destructor would signal and wait again for a child the system
            // no longer lists.
            reaped_ = true;
            return exit;
        }
    }
    reaped_ = true;
    if (WIFSIGNALED(status)) {
        exit.signalled = true;
        exit.code = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        exit.code = WEXITSTATUS(status);
    }
    return exit;
}

Result<void> write_answer(const std::vector<std::string>& parts) {
    for (const std::string& part : parts) {
        std::size_t written = 0;
        // A pipe may take only part of the bytes, so the rest is offered again from where it
        // stopped; an empty part writes nothing.
        while (written < part.size()) {
            const ssize_t n =
                ::write(CHILD_ANSWER_FD, part.data() + written, part.size() - written);
            if (n < 0 && errno == EINTR) continue;
            // A write of zero bytes sets no errno, so it is reported as EIO rather than retried
            // forever.
            if (n <= 0) return make_error(errno_text(n < 0 ? errno : EIO));
            written += static_cast<std::size_t>(n);
        }
    }
    return {};
}

int own_pid() {
    return static_cast<int>(::getpid());
}

bool end_with_parent(int expected_parent) {
    // The request must come before the parent check: in the other order, a parent ending between
    // the two would go unnoticed.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    // The parent may have ended before the request took effect.
    return static_cast<int>(::getppid()) == expected_parent;
}

}  // namespace quorlin::platform
