#pragma once

#include <filesystem>

#include "model/model.hpp"

namespace quorlin::occt {

// Reads, meshes and measures a STEP file through OCCT.
model::LoadResult load_step_occt(const std::filesystem::path& path);

}  // namespace quorlin::occt
