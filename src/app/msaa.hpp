#pragma once

#include <cstdint>

namespace quorlin::app {

// Reads QUORLIN_MSAA, warns about a refused number and logs the count in use.
std::uint32_t msaa_from_environment();

}  // namespace quorlin::app
