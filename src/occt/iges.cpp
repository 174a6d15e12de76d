/*
 * Loads an IGES file by its path: read_iges_shapes gives the solids and their assembly, and
 * mesh_shapes builds the model from them.
 */
#include "model/text.hpp"
#include "occt/engine.hpp"
#include "occt/layer.hpp"
#include "occt/readers.hpp"

namespace quorlin::occt {

model::LoadResult load_iges_occt(const std::filesystem::path& path,
                                 const model::LoadOptions& options, Leftovers* leftovers) {
    const auto started = Clock::now();
    if (!is_valid_utf8(path.native())) return make_error("the path is not valid UTF-8");
    auto shapes = read_iges_shapes(path.native());
    if (!shapes) return make_error("not a readable IGES file: " + shapes.error());
    // Handed over before meshing, so the caller holds it even when mesh_shapes fails.
    if (leftovers) leftovers->release = std::move(shapes->release);
    return mesh_shapes(model::display_name(path), path, std::move(shapes->solids),
                       std::move(shapes->assembly), "IGES", options, started, leftovers);
}

}  // namespace quorlin::occt
