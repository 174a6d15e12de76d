#pragma once

#include <cstdint>
#include <filesystem>

#include "loader/formats.hpp"
#include "loader/readers.hpp"
#include "model/options.hpp"
#include "model/result.hpp"

namespace quorlin::platform {
class CancelToken;
}

// OCCT's readers run in a worker program, `quorlin-occt-worker`, installed beside the program
// that loads: a file that crashes them, loops them or makes them allocate without end then
// costs one message instead of the viewer or diag. The worker loads and meshes exactly as the
// library does in process and sends the model back; the library checks it like a cache entry.
namespace quorlin::loader {

inline constexpr const char* WORKER_PROGRAM = "quorlin-occt-worker";

// STEP through the OCCT engine, IGES, BREP and FCStd documents (whose shapes are BREP).
bool runs_in_worker(FileFormat format, const model::LoadOptions& options);

// The address space the worker may use: `options.worker_memory` when set, else half of the
// machine's memory (4 GiB when the system does not say).
std::uint64_t worker_memory_cap(const model::LoadOptions& options);

// Reads the file in a worker. A worker killed by a signal gives "the OCCT reader crashed on this
// file (signal SIGSEGV)" with the signal's name; one past its memory cap "the OCCT reader ran
// out of memory on this file". `cancel`, when given, ends the worker from another thread.
Result<ReadModel> read_in_worker(FileFormat format, const std::filesystem::path& path,
                                 const model::LoadOptions& options,
                                 platform::CancelToken* cancel = nullptr);

}  // namespace quorlin::loader
