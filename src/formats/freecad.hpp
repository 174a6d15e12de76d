#pragma once

#include <filesystem>

#include "model/model.hpp"

namespace quorlin::formats {

model::LoadResult read_fcstd(const std::filesystem::path& path);

}  // namespace quorlin::formats
