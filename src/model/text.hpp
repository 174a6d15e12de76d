#pragma once

#include <string>
#include <string_view>

namespace quorlin {

bool is_valid_utf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace quorlin
