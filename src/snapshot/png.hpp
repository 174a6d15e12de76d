#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "model/result.hpp"

namespace quorlin::snapshot {

// Writes an 8-bit RGBA picture (rows top-down, packed) as a PNG file with stored (uncompressed)
// deflate blocks, or "cannot write {}: {}". Only the first width*height*4 bytes are used.
Result<void> write_png(const std::filesystem::path& path, std::uint32_t width,
                       std::uint32_t height, std::span<const std::uint8_t> pixels);

// Appends one chunk (length, type, data, CRC) to a growing PNG byte buffer.
void write_png_chunk(std::string& buffer, const char (&type)[5], std::string_view data);

// The whole PNG file as bytes; what write_png writes.
std::string encode_png(std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> pixels);

std::uint32_t crc32(std::string_view bytes);
std::uint32_t adler32(std::string_view bytes);

}  // namespace quorlin::snapshot
