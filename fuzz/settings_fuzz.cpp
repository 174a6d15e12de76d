#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/settings.hpp"

// The settings parser on any text; what it keeps must come back unchanged through the writer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorlin::app;
    const Settings read =
        parse_settings(std::string_view(reinterpret_cast<const char*>(data), size));
    if (parse_settings(format_settings(read)) != read) __builtin_trap();
    return 0;
}
