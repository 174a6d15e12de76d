#include "formats/freecad.hpp"

namespace quorlin::formats {

model::LoadResult read_fcstd(const std::filesystem::path&) {
    return make_error("FCStd files are not supported yet");
}

}  // namespace quorlin::formats
