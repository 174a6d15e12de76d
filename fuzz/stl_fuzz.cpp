#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/soup.hpp"
#include "formats/stl.hpp"
#include "model_invariants.hpp"

// The STL reader on any bytes, and what it reads through the soup builder.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorlin::formats;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto parts = read_stl(bytes);
    if (!parts) return 0;
    if (parts->empty()) __builtin_trap();
    auto model = build_from_soup("fuzz", "fuzz.stl", "STL", std::move(*parts), 0.5);
    if (model) quorlin::fuzz::check_model(*model);
    return 0;
}
