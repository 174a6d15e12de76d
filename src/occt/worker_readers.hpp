#pragma once

#include "loader/formats.hpp"
#include "loader/readers.hpp"
#include "occt/layer.hpp"

namespace quorlin::occt {

// The reader of a format in the OCCT worker: STEP through the engine the options select, IGES
// and BREP through OCCT, FCStd documents (whose shapes are BREP) through their reader, and the
// other formats as loader::reader_of reads them.
loader::ReaderFunction worker_reader_of(loader::FileFormat format);

// The same read for the worker's answer: OCCT's data left once the model is built goes to
// `leftovers` instead of being freed, since the worker ends right after answering.
Result<loader::ReadModel> read_in_worker(loader::FileFormat format,
                                         const std::filesystem::path& path,
                                         const model::LoadOptions& options, Leftovers& leftovers);

}  // namespace quorlin::occt
