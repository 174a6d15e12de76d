#pragma once

#include <filesystem>

#include "model/model.hpp"

namespace quorlin::formats {

// 3DXML packages are recognised and always answered with an explanatory message.
model::LoadResult read_3dxml(const std::filesystem::path& path);

}  // namespace quorlin::formats
