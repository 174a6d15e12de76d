/*
 * Loads a STEP file in stages: its bytes go into memory, the layer turns them into solids and an
 * assembly, and mesh_shapes builds the result from those; a failure to read or to parse ends the
 * load early.
 */
#include "occt/engine.hpp"
#include "occt/layer.hpp"
#include "occt/readers.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"

namespace quorlin::occt {

namespace {

constexpr std::string_view LOG = "quorlin::occt";

}  // namespace

model::LoadResult load_step_occt(const std::filesystem::path& path,
                                 const model::LoadOptions& options, Leftovers* leftovers) {
    const auto started = Clock::now();
    auto bytes = platform::read_file_bytes(path);
    if (!bytes) return make_error("cannot read file: " + bytes.error());
    auto shapes = read_step_shapes(bytes->view());
    if (!shapes) return make_error("cannot parse STEP: " + shapes.error());
    // Frees the file's buffer before meshing, so that the two do not add up in memory.
    bytes = platform::FileBytes();
    log::debug(LOG, "assembly: {} nodes, {} solids placed", shapes->assembly.nodes.size(),
               shapes->assembly.solid_nodes.size());
    // Without `leftovers` the thread stays in `shapes`, whose destruction joins it before this
    // function returns.
    if (leftovers) leftovers->release = std::move(shapes->release);
    return mesh_shapes(model::display_name(path), path, std::move(shapes->solids),
                       std::move(shapes->assembly), "STEP", options, started, leftovers);
}

}  // namespace quorlin::occt
