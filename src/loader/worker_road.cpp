#include "loader/worker_road.hpp"

#include <fmt/core.h>

#include "loader/worker_protocol.hpp"
#include "platform/log.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace quorlin::loader {

namespace {

constexpr std::uint64_t FALLBACK_MEMORY = std::uint64_t{4} << 30;
constexpr const char* OUT_OF_MEMORY = "the OCCT reader ran out of memory on this file";
constexpr const char* CANCELLED = "the load was cancelled";

std::string crash_message(int signal) {
    return fmt::format("the OCCT reader crashed on this file (signal {})",
                       platform::signal_name(signal));
}

// How the worker ended and what it wrote decide the outcome; an answer larger than the worker
// could have held is its memory running out.
Result<ReadModel> outcome(const platform::ChildExit& exit, const Result<std::string>& answer,
                          bool oversized, const std::filesystem::path& path, FileFormat format) {
    if (oversized) return make_error(OUT_OF_MEMORY);
    if (exit.signalled) return make_error(crash_message(exit.code));
    if (exit.code == WORKER_EXIT_OUT_OF_MEMORY) return make_error(OUT_OF_MEMORY);
    if (exit.code != 0)
        return make_error(
            fmt::format("the OCCT reader stopped unexpectedly (exit status {})", exit.code));
    auto decoded = answer ? decode_worker_answer(*answer, path, format) : std::nullopt;
    if (!decoded) return make_error("the OCCT reader sent back a damaged answer");
    if (auto* message = std::get_if<Error>(&*decoded)) return std::move(*message);
    return std::get<ReadModel>(std::move(*decoded));
}

}  // namespace

bool runs_in_worker(FileFormat format, const model::LoadOptions& options) {
    switch (format) {
        case FileFormat::Step:
            return options.engine == model::Engine::Occt;
        case FileFormat::Brep:
        case FileFormat::Iges:
        case FileFormat::FcStd:
            return true;
        case FileFormat::Stl:
        case FileFormat::Obj:
        case FileFormat::ThreeDxml:
            break;
    }
    return false;
}

std::uint64_t worker_memory_cap(const model::LoadOptions& options) {
    if (options.worker_memory != 0) return options.worker_memory;
    const std::uint64_t physical = platform::physical_memory_bytes();
    return physical != 0 ? physical / 2 : FALLBACK_MEMORY;
}

Result<ReadModel> read_in_worker(FileFormat format, const std::filesystem::path& path,
                                 const model::LoadOptions& options, platform::CancelToken* cancel) {
    const auto folder = platform::own_executable_folder();
    if (!folder)
        return make_error("the OCCT reader cannot be found: this program's folder is unknown");
    WorkerRequest request{format, options, log::stamps_milliseconds(), platform::own_pid(), path};
    request.options.worker_memory = worker_memory_cap(options);
    const std::filesystem::path program = *folder / WORKER_PROGRAM;

    auto child = platform::ChildProcess::start(program, worker_arguments(WORKER_PROGRAM, request));
    if (!child)
        return make_error(fmt::format("the OCCT reader cannot be started: {}", child.error()));
    if (cancel && !cancel->attach(child->pid())) child->kill();
    // The answer of a model the worker could hold fits within its own cap.
    auto answer = child->read_answer(request.options.worker_memory);
    const bool oversized = !answer && answer.error() == platform::ANSWER_TOO_LARGE;
    if (!answer) child->kill();
    if (cancel) cancel->detach();
    const platform::ChildExit exit = child->wait();
    if (cancel && cancel->cancelled()) return make_error(CANCELLED);
    return outcome(exit, answer, oversized, path, format);
}

}  // namespace quorlin::loader
