/*
 * Runs one load in a child process and turns its end into a model or a single error message.
 * `read_in_worker` hands the request to an idle worker or a new one, reads the answer up to the
 * memory cap, waits for the process, and lets `outcome` judge the exit status and the bytes
 * together. The cancel token holds the child's process number only while the answer is being read.
 */
#include "loader/worker_road.hpp"

#include <fmt/core.h>

#include "loader/worker_protocol.hpp"
#include "platform/log.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace quorlin::loader {

namespace {

constexpr const char* OUT_OF_MEMORY = "the OCCT reader ran out of memory on this file";
constexpr const char* CANCELLED = "the load was cancelled";
constexpr std::string_view LOG = "quorlin::loader";

std::string crash_message(int signal) {
    return fmt::format("the OCCT reader crashed on this file (signal {})",
                       platform::signal_name(signal));
}

// How the worker ended and what it wrote decide the outcome; an answer larger than the worker
// could have held is its memory running out.
Result<ReadModel> outcome(const platform::ChildExit& exit, const Result<std::string>& answer,
                          bool oversized, const std::filesystem::path& path, FileFormat format) {
    // Tested before the signal because `read_in_worker` kills a worker whose answer is too large,
    // and that kill would otherwise be reported as a crash.
    if (oversized) return make_error(OUT_OF_MEMORY);
    if (exit.signalled) return make_error(crash_message(exit.code));
    if (exit.code == WORKER_EXIT_OUT_OF_MEMORY) return make_error(OUT_OF_MEMORY);
    if (exit.code != 0)
        return make_error(
            fmt::format("the OCCT reader stopped unexpectedly (exit status {})", exit.code));
    // The answer is decoded only after exit status 0, so a worker must also exit with 0 for its
    // own error message to be passed on.
    auto decoded = answer ? decode_worker_answer(*answer, path, format) : std::nullopt;
    if (!decoded) return make_error("the OCCT reader sent back a damaged answer");
    if (auto* message = std::get_if<Error>(&*decoded)) return std::move(*message);
    return std::get<ReadModel>(std::move(*decoded));
}

// A worker that has the request: `idle`, or one started now when none is given or it has gone.
Result<platform::ChildProcess> worker_with_request(std::optional<IdleWorker> idle,
                                                   const WorkerRequest& request) {
    const std::string bytes = encode_worker_request(request);
    if (idle) {
        auto worker = std::move(*idle).take();
        // An idle worker may have ended while it waited, which shows when the send fails. That is
        // not an error yet: the same bytes then go to a new worker, whose failure is final.
        if (worker.send_request(bytes)) return worker;
        log::warn(LOG, "the OCCT reader started ahead had ended; starting another");
    }
    auto started = IdleWorker::start();
    if (!started) return make_error(started.error());
    auto worker = std::move(*started).take();
    if (auto sent = worker.send_request(bytes); !sent)
        return make_error(fmt::format("the OCCT reader cannot be started: {}", sent.error()));
    return worker;
}

}  // namespace

Result<IdleWorker> IdleWorker::start() {
    const auto folder = platform::own_executable_folder();
    if (!folder)
        return make_error("the OCCT reader cannot be found: this program's folder is unknown");
    auto child = platform::ChildProcess::start(
        *folder / WORKER_PROGRAM, waiting_worker_arguments(WORKER_PROGRAM, platform::own_pid()));
    if (!child)
        return make_error(fmt::format("the OCCT reader cannot be started: {}", child.error()));
    return IdleWorker(std::move(*child));
}

std::uint64_t worker_memory_cap(const model::LoadOptions& options) {
    return platform::memory_for_a_load(options.worker_memory);
}

Result<ReadModel> read_in_worker(FileFormat format, const std::filesystem::path& path,
                                 const model::LoadOptions& options, platform::CancelToken* cancel,
                                 std::optional<IdleWorker> idle) {
    WorkerRequest request{format, options, log::stamps_milliseconds(), platform::own_pid(), path};
    // The resolved cap replaces the caller's setting, so the worker's limit and the limit on its
    // answer are the same number.
    request.options.worker_memory = worker_memory_cap(options);
    auto child = worker_with_request(std::move(idle), request);
    if (!child) return make_error(child.error());
    if (cancel && !cancel->attach(child->pid())) child->kill();
    // The answer of a model the worker could hold fits within its own cap.
    auto answer = child->read_answer(request.options.worker_memory);
    const bool oversized = !answer && answer.error() == platform::ANSWER_TOO_LARGE;
    // With nobody reading any more, a worker still writing could block on a full pipe and `wait`
    // would not return.
    if (!answer) child->kill();
    // Detached before `wait`, because the system may give the process number to another process
    // once the child has been waited for.
    if (cancel) cancel->detach();
    const platform::ChildExit exit = child->wait();
    // Tested before `outcome`, which would report a worker ended by the cancel as a crash.
    if (cancel && cancel->cancelled()) return make_error(CANCELLED);
    return outcome(exit, answer, oversized, path, format);
}

}  // namespace quorlin::loader
