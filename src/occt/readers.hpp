#pragma once

#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "formats/freecad.hpp"
#include "model/model.hpp"
#include "model/options.hpp"
#include "occt/layer.hpp"

// The OCCT roads of the B-rep formats, one file each: read the file through the layer, then
// hand its solids to mesh_shapes. OCCT's data left once the model is built goes to
// `leftovers` when given, else it is freed before the model is returned.
namespace quorlin::occt {

// Reads, meshes and measures a STEP file.
model::LoadResult load_step_occt(const std::filesystem::path& path,
                                 const model::LoadOptions& options, Leftovers* leftovers = nullptr);

// An IGES file, by its path (which must be UTF-8 for OCCT's reader).
model::LoadResult load_iges_occt(const std::filesystem::path& path,
                                 const model::LoadOptions& options, Leftovers* leftovers = nullptr);

// A text or binary BREP file; BREP has no names and no assembly.
model::LoadResult load_brep_occt(const std::filesystem::path& path,
                                 const model::LoadOptions& options, Leftovers* leftovers = nullptr);

// The solids of the objects a FreeCAD document draws, each object a node under the document's
// root. An entry several objects name is read once: all of them take its solids, which share
// their topology, so that it is meshed once and each object places a copy of that mesh.
struct FcstdShapes {
    std::vector<OcctSolid> solids;
    ReaderAssembly assembly;
    std::unordered_map<std::uint64_t, model::Colour> node_colours;
    std::uint64_t shapes_without_solid = 0;
};
FcstdShapes fcstd_document_shapes(const formats::FcstdDocument& document);

// A FreeCAD document: the shapes of the objects it draws (formats/freecad.hpp), meshed and
// painted with their view-provider colours.
model::LoadResult load_fcstd_occt(const std::filesystem::path& path,
                                  const model::LoadOptions& options,
                                  Leftovers* leftovers = nullptr);

}  // namespace quorlin::occt
