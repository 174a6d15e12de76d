/*
 * Turns an STL or OBJ file into a model in two steps: a helper reads the bytes and parses them
 * into parts, then the loader names the nameless ones and hands them all to the soup builder.
 */
#include <fmt/core.h>

#include "formats/obj.hpp"
#include "formats/soup.hpp"
#include "formats/stl.hpp"
#include "loader/branches.hpp"
#include "loader/load.hpp"
#include "platform/files.hpp"

namespace quorlin::loader {

namespace {

// The reader's parts, with `cacheable` cleared when an OBJ named a material file. The file's
// bytes are released before the soup is built.
Result<std::vector<formats::SoupPart>> read_mesh_parts(const std::filesystem::path& path, bool obj,
                                                       bool& cacheable) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return make_error(fmt::format("cannot read file: {}", bytes.error()));
    if (!obj) return formats::read_stl(*bytes);
    auto soup = formats::read_obj(*bytes, path);
    if (!soup) return make_error(soup.error());
    // The flag is only ever cleared here, never set, so the caller must initialise it; an STL
    // leaves it untouched.
    if (soup->names_material_file) cacheable = false;
    return std::move(soup->parts);
}

}  // namespace

model::LoadResult load_mesh_file(const std::filesystem::path& path, const std::string& name,
                                 const std::string& stem, bool obj, bool& cacheable) {
    auto parts = read_mesh_parts(path, obj, cacheable);
    if (!parts) return make_error(parts.error());
    // Parts that already carry a name keep it; several nameless ones all receive the same stem.
    for (auto& part : *parts) {
        if (part.name.empty()) part.name = stem;
    }
    return formats::build_from_soup(name, path, obj ? "OBJ" : "STL", std::move(*parts),
                                    edge_angle());
}

}  // namespace quorlin::loader
