#pragma once

#include <filesystem>

#include "loader/formats.hpp"
#include "model/model.hpp"

namespace quorlin::loader {

// The built-in STEP engine's keyword, for QUORLIN_ENGINE.
inline constexpr const char* BUILTIN_ENGINE = "natif";

// The one entry of the loading library: a file path in, a model or one English line out.
// Runs on the caller's thread; two calls may run at once on different threads.
model::LoadResult load(const std::filesystem::path& path);

// Dispatch to the readers of every format but STEP; used only by `load`.
model::LoadResult load_other_format(const std::filesystem::path& path, FileFormat format);

// "natif" when QUORLIN_ENGINE holds exactly that word, else "occt". Read at every call.
const char* engine_name();

// QUORLIN_TOL when it is a real > 0, else 1e-4. Read at every call.
double relative_tolerance();

// QUORLIN_EDGE_ANGLE (degrees, >= 0) in radians, else 20 degrees. Read at every call.
double edge_angle();

}  // namespace quorlin::loader
