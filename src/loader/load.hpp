#pragma once

#include <filesystem>
#include <optional>

#include "loader/formats.hpp"
#include "loader/worker_road.hpp"
#include "model/model.hpp"
#include "model/options.hpp"

namespace quorlin::loader {

// A load that runs out of memory ends with this line instead of taking the program down.
inline constexpr const char* NEEDS_MORE_MEMORY =
    "the file needs more memory than this machine can give";

// The one entry of the loading library: a file path and the load options (which a program reads
// once, loader/options.hpp) in, a model or one English line out. Runs on the caller's thread;
// two calls may run at once on different threads. Memory that runs out while the file is read
// in this process ends the load with NEEDS_MORE_MEMORY. OCCT's reads run in a worker process
// (loader/worker_road.hpp): `idle` when one started ahead is given, which is ended unused when
// the file is read another way; `cancel`, when given, ends it early.
model::LoadResult load(const std::filesystem::path& path, const model::LoadOptions& options,
                       platform::CancelToken* cancel = nullptr,
                       std::optional<IdleWorker> idle = std::nullopt);

}  // namespace quorlin::loader
