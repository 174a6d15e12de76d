#pragma once

#include <filesystem>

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

// A FreeCAD document: the shapes of the objects it draws (formats/freecad.hpp), meshed and
// painted with their view-provider colours.
model::LoadResult load_fcstd_occt(const std::filesystem::path& path,
                                  const model::LoadOptions& options,
                                  Leftovers* leftovers = nullptr);

}  // namespace quorlin::occt
