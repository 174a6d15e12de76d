/*
 * Turns the bytes of an STL file into soup parts, picking the binary or the text path by file
 * length before any text is parsed. The binary path copies fixed-size records straight into one
 * unnamed part. The text path runs a small state machine over lines, where vertices fill a facet,
 * facets fill the current part, and parts are closed by "endsolid" or the end of the text. Stored
 * facet normals are dropped on both paths, so only corner order carries orientation.
 */
#include "formats/stl.hpp"

#include <fmt/core.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "formats/mesh_text.hpp"
#include "model/text.hpp"

namespace quorlin::formats {

namespace {

constexpr std::size_t HEADER_BYTES = BINARY_STL_HEADER_BYTES;
constexpr std::size_t RECORD_BYTES = BINARY_STL_RECORD_BYTES;
constexpr std::size_t VERTICES_OFFSET = 12;  // past the stored facet normal

// Assembling the value by shifts gives the same result on any host byte order, and memcpy allows
// an unaligned source.
std::uint32_t little_endian_u32(const char* bytes) {
    unsigned char b[4];
    std::memcpy(b, bytes, 4);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

double little_endian_f32(const char* bytes) {
    return static_cast<double>(std::bit_cast<float>(little_endian_u32(bytes)));
}

// The size check must come first, because reading the count touches bytes 80 to 83 unchecked.
bool is_binary_stl(std::string_view bytes) {
    if (bytes.size() < HEADER_BYTES) return false;
    return is_binary_stl_length(bytes.size(), binary_stl_count(bytes));
}

// A count of 0 still yields one part, holding an empty group, whereas text without triangles is an
// error.
std::vector<SoupPart> read_binary_stl(std::string_view bytes) {
    // The length test has already matched the count against the bytes present.
    SoupGroup group;
    // Reserved rather than resized: zero-filling the array first would cost a pass of its own.
    group.triangles.reserve(binary_stl_count(bytes));
    append_binary_stl_records(bytes.substr(HEADER_BYTES), group.triangles);
    std::vector<SoupPart> parts(1);
    parts[0].groups.push_back(std::move(group));
    return parts;
}

// Serves a single read, since the parts are moved out of it at the end.
class AsciiStlReader {
public:
    Result<std::vector<SoupPart>> read(std::string_view text) {
        TokenLines lines(text);
        LineTokens tokens;
        while (lines.next(tokens)) {
            const auto keyword = tokens.next();
            if (!keyword) continue;
            if (*keyword == "solid") {
                name_ = tokens.rest_joined();
            } else if (*keyword == "vertex") {
                if (auto failed = add_vertex(tokens); !failed.ok())
                    return make_error(failed.error());
            } else if (*keyword == "endloop") {
                end_facet();
            } else if (*keyword == "endsolid") {
                if (!current_.empty()) finish_part();
            }
        }
        // Text that stops without "endsolid" still keeps the facets completed so far.
        if (!current_.empty()) finish_part();
        if (parts_.empty()) return make_error("no triangles found; is this an STL?");
        return std::move(parts_);
    }

private:
    Result<void> add_vertex(LineTokens& tokens) {
        model::Vec3 point{};
        std::size_t numbers = 0;
        while (const auto token = tokens.next()) {
            const auto value = parse_mesh_real(*token);
            // Tokens that do not parse are skipped, not rejected at once, so "vertex 1 2 abc"
            // fails below with a count of 2.
            if (!value) continue;
            if (numbers < 3) point[numbers] = *value;
            ++numbers;
        }
        if (numbers != 3) return make_error(fmt::format("a vertex line has {} numbers", numbers));
        // Only the first three vertices can ever make a triangle; the rest are just counted.
        if (facet_size_ < 3) facet_[facet_size_] = point;
        ++facet_size_;
        return {};
    }

    // A loop of two or four vertices adds nothing and raises no error; the reset lets the next
    // facet start at corner 0.
    void end_facet() {
        if (facet_size_ == 3) current_.push_back(facet_);
        facet_size_ = 0;
    }

    void finish_part() {
        SoupPart part;
        part.name = std::move(name_);
        // A moved-from string has an unspecified value, so it is cleared before the next part uses
        // it.
        name_.clear();
        part.groups.push_back(SoupGroup{std::nullopt, std::move(current_)});
        current_.clear();
        parts_.push_back(std::move(part));
    }

    std::string name_;
    std::vector<SoupTriangle> current_;
    SoupTriangle facet_{};
    std::size_t facet_size_ = 0;
    std::vector<SoupPart> parts_;
};

}  // namespace

std::uint32_t binary_stl_count(std::string_view header) {
    return little_endian_u32(header.data() + 80);
}

bool is_binary_stl_length(std::uint64_t length, std::uint32_t count) {
    // 64-bit arithmetic: 84 + 50 n cannot overflow for a 32-bit n.
    return length >= HEADER_BYTES && length == HEADER_BYTES + RECORD_BYTES * std::uint64_t{count};
}

void append_binary_stl_records(std::string_view records, std::vector<SoupTriangle>& triangles) {
    // A trailing partial record is ignored: 120 bytes give two triangles and leave 20 unread.
    for (std::size_t offset = 0; offset + RECORD_BYTES <= records.size(); offset += RECORD_BYTES) {
        const char* vertices = records.data() + offset + VERTICES_OFFSET;
        SoupTriangle& triangle = triangles.emplace_back();
        for (std::size_t k = 0; k < 3; ++k) {
            for (std::size_t axis = 0; axis < 3; ++axis) {
                // For k = 2 and axis = 1 this reads at 24 + 4 = 28 past the normal, byte 40 of the
                // record.
                triangle[k][axis] = little_endian_f32(vertices + 12 * k + 4 * axis);
            }
        }
    }
}

Result<std::vector<SoupPart>> read_stl(std::string_view bytes) {
    if (is_binary_stl(bytes)) return read_binary_stl(bytes);
    // Valid text is read where it lies: a copy would double the memory of a large file.
    if (is_valid_utf8(bytes)) return AsciiStlReader().read(bytes);
    // The repaired copy is a temporary that lives until read returns.
    return AsciiStlReader().read(lossy_utf8(bytes));
}

}  // namespace quorlin::formats
