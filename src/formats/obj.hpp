#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "formats/soup.hpp"
#include "model/result.hpp"

namespace quorlin::formats {

// Material files are opened only when regular and no larger than this.
inline constexpr std::uint64_t MAX_MATERIAL_FILE_BYTES = 64ull << 20;

// The material files of one OBJ are read up to this many bytes in all, so a file naming a large
// one over and over is not read without end; past it a file is refused as too large.
inline constexpr std::uint64_t MAX_MATERIAL_BYTES_PER_OBJ = 4 * MAX_MATERIAL_FILE_BYTES;

struct ObjSoup {
    std::vector<SoupPart> parts;
    // The file named a material file (read or not): the model depends on a file outside the
    // OBJ, so it must not be cached under the OBJ's key.
    bool names_material_file = false;
};

// The parts of a Wavefront OBJ file, coloured from the material files it names (looked up
// relative to the OBJ's folder), or one message.
Result<ObjSoup> read_obj(std::string_view bytes, const std::filesystem::path& path);

}  // namespace quorlin::formats
