/*
 * Loads a BREP file: read_brep_shapes takes the open stream, and mesh_shapes turns its solids into
 * the model, with an empty assembly and so no tree nodes.
 */
#include <cerrno>
#include <fstream>

#include "occt/engine.hpp"
#include "occt/layer.hpp"
#include "occt/readers.hpp"
#include "platform/files.hpp"

namespace quorlin::occt {

model::LoadResult load_brep_occt(const std::filesystem::path& path,
                                 const model::LoadOptions& options, Leftovers* leftovers) {
    const auto started = Clock::now();
    // Cleared so that a failed open does not report an error left by an earlier call.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) return make_error("cannot read file: " + platform::errno_text(errno));
    auto solids = read_brep_shapes(file);
    file.close();
    if (!solids) return make_error("not a readable BREP file: " + solids.error());
    return mesh_shapes(model::display_name(path), path, std::move(solids.value()), {}, "BREP",
                       options, started, leftovers);
}

}  // namespace quorlin::occt
