#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "loader/cache.hpp"

// The key is taken from the input itself, so the fuzzer gets past the key check and into the
// records.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::uint64_t key = 0;
    if (size >= 16) std::memcpy(&key, data + 8, sizeof key);
    if (auto model = quorlin::loader::parse_cache(bytes, key)) {
        // A hit must hand out a model whose indices all hold.
        for (const auto& group : model->groups) {
            for (const auto& triangle : group.mesh.triangles) {
                for (const auto& corner : triangle) {
                    if (corner.position >= group.mesh.positions.size()) __builtin_trap();
                }
            }
        }
    }
    return 0;
}
