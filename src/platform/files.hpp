#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.hpp"

namespace quorlin::platform {

// The whole file's bytes, or the system's error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// A file's bytes in a buffer that is not zero-filled first, for inputs of many megabytes.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(std::unique_ptr<char[]> data, std::size_t size)
        : data_(std::move(data)), size_(size) {}
    std::string_view view() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

// The whole file read straight into its buffer, or the system's error text.
Result<FileBytes> read_file_bytes(const std::filesystem::path& path);

// The whole file's bytes when it is a regular file of at most `max_bytes`, or an error text.
// Opened without blocking, so a FIFO or a device named by outside data never stalls the reader.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Writes the bytes to the path (created or truncated) in one go, or the system's error text.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Writes the bytes to a temporary file of this writer's own beside `target` (its extension
// "<pid>-<random>.<temporary_extension>"), flushes it to the disk and renames it over `target`,
// so readers see the old file or the new one, never a mix. The temporary is removed on failure.
Result<void> replace_file(const std::filesystem::path& target, std::string_view temporary_extension,
                          std::string_view bytes);

// The system's text for the current errno.
std::string errno_text(int error_number);

}  // namespace quorlin::platform
