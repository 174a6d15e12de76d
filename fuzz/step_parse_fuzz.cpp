#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "step/parse.hpp"

// The parser on any bytes: it must refuse or accept without fault, and cutting the data
// sections into small pieces on several threads must change nothing, refusal text included.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorlin::step;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto one = parse(StepText::borrow(bytes), ParseOptions{1, 0});
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
    auto many = parse(StepText::borrow(bytes), ParseOptions{3, piece});
    if (one.ok() != many.ok()) __builtin_trap();
    if (!one.ok()) {
        if (one.error() != many.error()) __builtin_trap();
        return 0;
    }
    if (!same_structure(*one, *many)) __builtin_trap();
    return 0;
}
