// A bare OCCT import of one STEP file, as a whole process to set against `diag`: the reader with
// colours, the transfer into an XCAF document and one parallel mesh of the whole shape with the
// deflections of the OCCT road (QUORLIN_TOL and QUORLIN_ANGULAR apply). Exit code 0 when the
// mesher finished, 1 otherwise.
#include <cstdio>

#include "bare_import.hpp"
#include "loader/options.hpp"
#include "occt/layer.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file.step>\n", argv[0]);
        return 2;
    }
    const quorlin::model::LoadOptions options = quorlin::loader::options_from_environment();
    quorlin::occt::prepare_occt();
    return quorlin::bench::bare_import_and_mesh(argv[1], options) ? 0 : 1;
}
