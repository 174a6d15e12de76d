#include "formats/threedxml.hpp"

namespace quorlin::formats {

model::LoadResult read_3dxml(const std::filesystem::path&) {
    return make_error("3DXML files are not supported yet");
}

}  // namespace quorlin::formats
