#pragma once

#include <filesystem>
#include <string>

#include "model/model.hpp"
#include "model/options.hpp"

// The per-format roads of load_other_format, each in the module that owns its reader.
namespace quorlin::loader {

model::LoadResult load_iges_file(const std::filesystem::path& path, const std::string& name,
                                 const model::LoadOptions& options);
model::LoadResult load_brep_file(const std::filesystem::path& path, const std::string& name,
                                 const model::LoadOptions& options);

// STL and OBJ: read the file whole, run the reader, name nameless parts after `stem`, build.
// `cacheable` turns false when the model depends on a file outside the cache key (an OBJ's
// material file), so an edited material never comes back stale.
model::LoadResult load_mesh_file(const std::filesystem::path& path, const std::string& name,
                                 const std::string& stem, bool obj, double edge_angle,
                                 bool& cacheable);

}  // namespace quorlin::loader
