/*
 * Maps a file format to the function that loads it through OCCT, as a plain pointer that can be
 * null and needs a test before the call.
 */
#include "occt/worker_readers.hpp"

#include "occt/readers.hpp"

namespace quorlin::occt {

WorkerReader worker_reader_of(model::FileFormat format) {
    switch (format) {
        case model::FileFormat::Step:
            return load_step_occt;
        case model::FileFormat::Brep:
            return load_brep_occt;
        case model::FileFormat::Iges:
            return load_iges_occt;
        case model::FileFormat::FcStd:
            return load_fcstd_occt;
        // With no default label, a compiler that checks enum switches can point out an unhandled
        // format.
        case model::FileFormat::Stl:
        case model::FileFormat::Obj:
        case model::FileFormat::ThreeDxml:
            break;
    }
    return nullptr;
}

}  // namespace quorlin::occt
