#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "model/result.hpp"

namespace quorlin::platform {

// The whole file's bytes, or the system's error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes the bytes to the path (created or truncated) in one go, or the system's error text.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// The system's text for the current errno.
std::string errno_text(int error_number);

}  // namespace quorlin::platform
