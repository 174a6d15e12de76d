#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorlin::app {

struct MsaaChoice {
    std::uint32_t count = 4;
    std::optional<std::uint32_t> refused;  // a parsed number other than 1 or 4, to warn about
};

// QUORLIN_MSAA's rule: an optional "+" and decimal digits within 32 bits; 1 and 4 are used, any
// other number is refused (4), and a text that does not parse gives 4 silently.
MsaaChoice msaa_from_text(std::optional<std::string_view> text);

// Reads QUORLIN_MSAA, warns about a refused number and logs the count in use.
std::uint32_t msaa_from_environment();

}  // namespace quorlin::app
