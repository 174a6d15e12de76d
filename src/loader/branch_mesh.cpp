#include "loader/branches.hpp"

namespace quorlin::loader {

model::LoadResult load_mesh_file(const std::filesystem::path&, const std::string&,
                                 const std::string&, bool obj) {
    return make_error(obj ? "OBJ files are not supported yet" : "STL files are not supported yet");
}

}  // namespace quorlin::loader
