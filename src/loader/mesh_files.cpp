#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <system_error>

#include "formats/obj.hpp"
#include "formats/soup.hpp"
#include "formats/stl.hpp"
#include "loader/readers.hpp"
#include "model/text.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"

namespace quorlin::loader {

namespace {

// The triangle count of a regular file whose length matches the count in its header; none for
// any other file. The file is left open just past the header.
std::optional<std::uint32_t> binary_stl_layout(const std::filesystem::path& path,
                                               std::ifstream& file) {
    std::error_code error;
    const std::uintmax_t length = std::filesystem::file_size(path, error);
    if (error || length < formats::BINARY_STL_HEADER_BYTES) return std::nullopt;
    file.open(path, std::ios::binary);
    std::string header(formats::BINARY_STL_HEADER_BYTES, '\0');
    if (!file.read(header.data(), static_cast<std::streamsize>(header.size()))) return std::nullopt;
    const std::uint32_t count = formats::binary_stl_count(header);
    if (!formats::is_binary_stl_length(length, count)) return std::nullopt;
    return count;
}

// A binary STL read record by record straight into the soup, so the file's bytes are never held
// whole. None when the file is not a regular file laid out as a binary STL, or does not read
// back as one (it changed meanwhile): the caller then reads it the general way.
std::optional<std::vector<formats::SoupPart>> read_binary_stl_file(
    const std::filesystem::path& path) {
    std::ifstream file;
    const auto layout = binary_stl_layout(path, file);
    if (!layout) return std::nullopt;
    const std::uint32_t count = *layout;

    formats::SoupGroup group;
    try {
        group.triangles.reserve(count);
        platform::advise_huge_pages(group.triangles.data(),
                                    group.triangles.capacity() * sizeof(formats::SoupTriangle));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    constexpr std::size_t CHUNK_RECORDS = 4096;
    std::string chunk(CHUNK_RECORDS * formats::BINARY_STL_RECORD_BYTES, '\0');
    for (std::size_t left = count; left > 0;) {
        const std::size_t records = std::min(left, CHUNK_RECORDS);
        const std::size_t bytes = records * formats::BINARY_STL_RECORD_BYTES;
        if (!file.read(chunk.data(), static_cast<std::streamsize>(bytes))) return std::nullopt;
        formats::append_binary_stl_records(std::string_view(chunk).substr(0, bytes),
                                           group.triangles);
        left -= records;
    }
    if (file.peek() != std::ifstream::traits_type::eof()) return std::nullopt;
    std::vector<formats::SoupPart> parts(1);
    parts[0].groups.push_back(std::move(group));
    return parts;
}

// Whether the bytes `word` occur in the file, looked for a chunk at a time; true when it is not
// a regular file (reading it twice might not see the same bytes) or cannot be read through, so
// the caller's own read decides.
bool file_may_hold(const std::filesystem::path& path, std::string_view word) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return true;
    std::ifstream file(path, std::ios::binary);
    if (!file) return true;
    constexpr std::size_t CHUNK = std::size_t{1} << 20;
    // Each chunk is read in behind the last bytes of the one before, so a word across two
    // chunks is found.
    const std::size_t overlap = word.size() - 1;
    std::string buffer(overlap + CHUNK, '\0');
    std::size_t kept = 0;
    for (;;) {
        file.read(buffer.data() + kept, static_cast<std::streamsize>(CHUNK));
        const std::size_t held = kept + static_cast<std::size_t>(file.gcount());
        if (std::string_view(buffer.data(), held).find(word) != std::string_view::npos) return true;
        if (!file) return !file.eof();
        kept = std::min(held, overlap);
        std::memmove(buffer.data(), buffer.data() + held - kept, kept);
    }
}

// The file's bytes are released before the soup is built.
Result<std::vector<formats::SoupPart>> read_stl_parts(const std::filesystem::path& path) {
    if (auto parts = read_binary_stl_file(path)) return std::move(*parts);
    // Text without the word "vertex" has no vertex line, so no triangle and no faulty line: a
    // large file of anything else is answered without being held in memory. A file laid out as
    // binary that could not be read as such takes the general way.
    std::ifstream header;
    if (!binary_stl_layout(path, header) && !file_may_hold(path, "vertex"))
        return make_error("no triangles found; is this an STL?");
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return make_error(fmt::format("cannot read file: {}", bytes.error()));
    return formats::read_stl(*bytes);
}

Result<formats::ObjSoup> read_obj_soup(const std::filesystem::path& path) {
    // Without the letter f there is no face line, whatever else the file holds.
    if (!file_may_hold(path, "f")) return make_error("no faces found; is this an OBJ?");
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return make_error(fmt::format("cannot read file: {}", bytes.error()));
    return formats::read_obj(*bytes, path);
}

// The file name without its last extension, or nothing when the path has no file name.
std::string stem_of(const std::filesystem::path& path) {
    const std::string file_name = path.filename().native();
    if (file_name.empty() || file_name == "." || file_name == "..") return {};
    const auto dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0) return lossy_utf8(file_name);
    return lossy_utf8(std::string_view(file_name).substr(0, dot));
}

Result<ReadModel> build_model(const std::filesystem::path& path, const char* format,
                              std::vector<formats::SoupPart> parts,
                              const model::LoadOptions& options, bool cacheable) {
    const std::string stem = stem_of(path);
    for (auto& part : parts) {
        if (part.name.empty()) part.name = stem;
    }
    auto built = formats::build_from_soup(model::display_name(path), path, format, std::move(parts),
                                          options.edge_angle);
    if (!built) return make_error(built.error());
    return ReadModel{std::move(built).value(), cacheable};
}

}  // namespace

Result<ReadModel> read_stl_file(const std::filesystem::path& path,
                                const model::LoadOptions& options) {
    auto parts = read_stl_parts(path);
    if (!parts) return make_error(parts.error());
    return build_model(path, "STL", std::move(*parts), options, true);
}

Result<ReadModel> read_obj_file(const std::filesystem::path& path,
                                const model::LoadOptions& options) {
    auto soup = read_obj_soup(path);
    if (!soup) return make_error(soup.error());
    return build_model(path, "OBJ", std::move(soup->parts), options, !soup->names_material_file);
}

}  // namespace quorlin::loader
