/*
 * Loads IGES and BREP files through the occt layer: each loader reads the shapes, turns a failure
 * into an error naming the format, and passes the shapes on to be meshed.
 */
#include <cerrno>
#include <fstream>

#include "loader/branches.hpp"
#include "model/text.hpp"
#include "occt/engine.hpp"
#include "occt/layer.hpp"
#include "platform/files.hpp"

namespace quorlin::loader {

model::LoadResult load_iges_file(const std::filesystem::path& path, const std::string& name,
                                 const model::LoadOptions& options) {
    // Taken before the read, so time counted from it includes reading as well as meshing.
    const auto started = occt::Clock::now();
    if (!is_valid_utf8(path.native())) return make_error("the path is not valid UTF-8");
    auto shapes = occt::read_iges_shapes(path.native());
    if (!shapes) return make_error("not a readable IGES file: " + shapes.error().display_text());
    return occt::mesh_shapes(name, path, std::move(shapes->solids), std::move(shapes->assembly),
                             "IGES", options, started);
}

model::LoadResult load_brep_file(const std::filesystem::path& path, const std::string& name,
                                 const model::LoadOptions& options) {
    const auto started = occt::Clock::now();
    // Cleared so that a failed open cannot report an error left behind by an earlier call.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) return make_error("cannot read file: " + platform::errno_text(errno));
    auto solids = occt::read_brep_shapes(file);
    // The shapes are already in memory, so the file need not stay open during meshing.
    file.close();
    if (!solids) return make_error("not a readable BREP file: " + solids.error().display_text());
    return occt::mesh_shapes(name, path, std::move(solids.value()), {}, "BREP", options, started);
}

}  // namespace quorlin::loader
