#pragma once

#include <filesystem>

#include "model/format.hpp"
#include "model/model.hpp"
#include "model/options.hpp"
#include "occt/layer.hpp"

namespace quorlin::occt {

// One format's read in the OCCT worker. OCCT's data left once the model is built goes to
// `leftovers` when given, since the worker ends right after answering; else it is freed first.
using WorkerReader = model::LoadResult (*)(const std::filesystem::path& path,
                                           const model::LoadOptions& options, Leftovers* leftovers);

// The worker's reader of a format: STEP, IGES, BREP and FCStd documents (whose shapes are BREP)
// through OCCT. None for the formats the loading program reads itself.
WorkerReader worker_reader_of(model::FileFormat format);

}  // namespace quorlin::occt
