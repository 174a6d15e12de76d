#pragma once

#include "loader/formats.hpp"
#include "loader/readers.hpp"

namespace quorlin::occt {

// The reader of a format in the OCCT worker: STEP through the engine the options select, IGES
// and BREP through OCCT, FCStd documents (whose shapes are BREP) through their reader, and the
// other formats as loader::reader_of reads them.
loader::ReaderFunction worker_reader_of(loader::FileFormat format);

}  // namespace quorlin::occt
