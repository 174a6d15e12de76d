#pragma once

#include <filesystem>

#include "loader/formats.hpp"
#include "model/model.hpp"
#include "model/options.hpp"
#include "model/result.hpp"

namespace quorlin::loader {

// What a reader hands to `load`: the model, and whether the cache may keep it. A model that
// depends on a file outside the cache key (an OBJ's material file) must not come back stale.
struct ReadModel {
    model::Model model;
    bool cacheable = true;
};

using ReaderFunction = Result<ReadModel> (*)(const std::filesystem::path& path,
                                             const model::LoadOptions& options);

// A reader's model as one the cache may always keep, or its message.
Result<ReadModel> kept_in_cache(model::LoadResult loaded);

// The reader of a format in this process: STEP through the built-in engine, STL, OBJ and 3DXML.
// None for a format only the OCCT worker reads; road_of says which road a load takes.
ReaderFunction in_process_reader_of(FileFormat format);

// STL and OBJ: read the file (a binary STL record by record), run the reader, name nameless
// parts after the file's stem and build the model from the soup.
Result<ReadModel> read_stl_file(const std::filesystem::path& path,
                                const model::LoadOptions& options);
Result<ReadModel> read_obj_file(const std::filesystem::path& path,
                                const model::LoadOptions& options);

}  // namespace quorlin::loader
