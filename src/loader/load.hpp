#pragma once

#include <filesystem>

#include "loader/formats.hpp"
#include "model/model.hpp"
#include "model/options.hpp"

namespace quorlin::platform {
class CancelToken;
}

namespace quorlin::loader {

// The one entry of the loading library: a file path in, a model or one English line out.
// Runs on the caller's thread; two calls may run at once on different threads. OCCT's reads run
// in a worker process (loader/worker_road.hpp), which `cancel`, when given, can end early.
model::LoadResult load(const std::filesystem::path& path, const model::LoadOptions& options,
                       platform::CancelToken* cancel = nullptr);

// The same with the options the environment asks for when the load starts.
model::LoadResult load(const std::filesystem::path& path);

// What the viewer's file card shows, from the environment at each call: the engine's word
// ("natif" or "occt"), the relative tolerance and the edge angle in radians.
const char* engine_name();
double relative_tolerance();
double edge_angle();

}  // namespace quorlin::loader
