#pragma once

#include <cstdint>
#include <filesystem>

#include "loader/formats.hpp"
#include "loader/readers.hpp"
#include "model/options.hpp"
#include "model/result.hpp"
#include "platform/process.hpp"

// OCCT's readers run in a worker program, `quorlin-occt-worker`, installed beside the program
// that loads: a file that crashes them, loops them or makes them allocate without end then
// costs one message instead of the viewer or diag. The worker loads and meshes exactly as the
// library does in process and sends the model back; the library checks it like a cache entry.
namespace quorlin::loader {

inline constexpr const char* WORKER_PROGRAM = "quorlin-occt-worker";

// The memory one load may use, and so the address space of its worker: `options.worker_memory`
// when set, else half of the machine's memory (4 GiB when the system does not say).
std::uint64_t worker_memory_cap(const model::LoadOptions& options);

// A worker started ahead of need: it links OCCT's libraries and prepares its readers while it
// waits for its request, so the load that takes it does not wait for that. The system ends it
// with the thread that started it, so that thread must outlive its use; dropped unused, it is
// ended with this object.
class IdleWorker {
public:
    // Starts one from the folder of the running program.
    static Result<IdleWorker> start();

    int pid() const { return child_.pid(); }

    // Hands the running worker over to the load that takes it.
    platform::ChildProcess take() && { return std::move(child_); }

private:
    explicit IdleWorker(platform::ChildProcess child) : child_(std::move(child)) {}

    platform::ChildProcess child_;
};

// Reads the file in a worker: `idle` when one is given and still waits, else one started now.
// A worker killed by a signal gives "the OCCT reader crashed on this file (signal SIGSEGV)" with
// the signal's name; one past its memory cap "the OCCT reader ran out of memory on this file".
// `cancel`, when given, ends the worker from another thread.
Result<ReadModel> read_in_worker(FileFormat format, const std::filesystem::path& path,
                                 const model::LoadOptions& options,
                                 platform::CancelToken* cancel = nullptr,
                                 std::optional<IdleWorker> idle = std::nullopt);

}  // namespace quorlin::loader
