#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/result.hpp"

// Writing the 3D view as a PNG picture beside the model (the S key and the Capture command).
namespace quorlin::app {

struct CaptureSize {
    std::uint32_t width = 64;
    std::uint32_t height = 1;
    friend bool operator==(const CaptureSize&, const CaptureSize&) = default;
};

// The 3D area's width cut down to a multiple of 64 (at least 64) and its height (at least 1).
CaptureSize capture_size(std::uint32_t viewport_width, std::uint32_t viewport_height);

// "<model name with '.' as '_'>-vue-<seconds>.png", or "vue-vue-<seconds>.png" without a model.
std::string capture_file_name(std::string_view model_name, std::int64_t seconds);

// Whole seconds since 1970-01-01 UTC, 0 when the clock reads earlier.
std::int64_t capture_seconds();

struct CapturePaths {
    std::filesystem::path primary;
    std::optional<std::filesystem::path> fallback;
};

// Beside the model's file (or in the current folder without one), and in `pictures` when given.
CapturePaths capture_paths(const std::optional<std::filesystem::path>& model_path,
                           const std::string& file_name,
                           const std::optional<std::filesystem::path>& pictures);

// `wanted` when nothing has that name, else the first free one of "<stem>-2.png",
// "<stem>-3.png", …: a capture never replaces a file. An error when every name up to -9999 is
// taken.
Result<std::filesystem::path> free_capture_path(const std::filesystem::path& wanted);

// Writes the picture to the primary path, then to the fallback when that fails, each under the
// first free name. Answers the path written, or the last write's message.
Result<std::filesystem::path> write_capture(const CapturePaths& paths, CaptureSize size,
                                            std::span<const std::uint8_t> rgba);

}  // namespace quorlin::app
