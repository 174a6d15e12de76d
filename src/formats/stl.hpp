#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "formats/soup.hpp"
#include "model/result.hpp"

namespace quorlin::formats {

// The parts of a binary or ASCII STL file (at least one), or one message. Binary when the
// length is exactly 84 + 50 n for the count n at byte 80, whatever the header says.
Result<std::vector<SoupPart>> read_stl(std::string_view bytes);

// The size of a binary STL's header (with the count at byte 80) and of each triangle record.
inline constexpr std::size_t BINARY_STL_HEADER_BYTES = 84;
inline constexpr std::size_t BINARY_STL_RECORD_BYTES = 50;

// The count at byte 80 of a binary STL header of BINARY_STL_HEADER_BYTES bytes.
std::uint32_t binary_stl_count(std::string_view header);

// Whether a file of `length` bytes whose header holds `count` is read as a binary STL.
bool is_binary_stl_length(std::uint64_t length, std::uint32_t count);

// Appends the triangles of whole binary records, in order, to `triangles`.
void append_binary_stl_records(std::string_view records, std::vector<SoupTriangle>& triangles);

}  // namespace quorlin::formats
