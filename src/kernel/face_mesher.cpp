#include "kernel/shell.hpp"

namespace quorlin::kernel {

std::optional<model::Mesh> mesh_face_fast(const ConvertedShell&, std::size_t,
                                          std::span<const std::vector<Vec3>>, double) {
    return std::nullopt;
}

}  // namespace quorlin::kernel
