#include "loader/branches.hpp"

namespace quorlin::loader {

model::LoadResult load_iges_file(const std::filesystem::path&, const std::string&) {
    return make_error("IGES files are not supported yet");
}

model::LoadResult load_brep_file(const std::filesystem::path&, const std::string&) {
    return make_error("BREP files are not supported yet");
}

}  // namespace quorlin::loader
