/*
 * Builds binary STL images in memory for the tests, writing numbers byte by byte, lowest first, so
 * the layout does not depend on the host's byte order.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/soup.hpp"

namespace quorlin::test {

inline void append_u32(std::string& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

inline void append_f32(std::string& bytes, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    append_u32(bytes, bits);
}

// A binary STL of the triangles: the given 80-byte header, then 50 bytes per triangle.
inline std::string binary_stl(const std::vector<formats::SoupTriangle>& triangles,
                              std::string header = "quorlin test") {
    // Pads or cuts the header to exactly 80 bytes, which puts the count at offset 80 and the first
    // triangle at 84.
    header.resize(80, ' ');
    std::string bytes = header;
    append_u32(bytes, static_cast<std::uint32_t>(triangles.size()));
    for (const auto& triangle : triangles) {
        for (int i = 0; i < 3; ++i) append_f32(bytes, 0.0f);  // stored normal, unused
        for (const auto& point : triangle) {
            for (double coordinate : point) append_f32(bytes, static_cast<float>(coordinate));
        }
        // Closes the record: 12 floats and these two bytes make 50.
        bytes += std::string(2, '\0');
    }
    return bytes;
}

}  // namespace quorlin::test
