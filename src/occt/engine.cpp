#include "occt/engine.hpp"

namespace quorlin::occt {

model::LoadResult load_step_occt(const std::filesystem::path&) {
    return make_error("STEP files are not supported yet");
}

}  // namespace quorlin::occt
