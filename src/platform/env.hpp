#pragma once

#include <optional>
#include <string>

#include "model/result.hpp"

namespace quorlin::platform {

// The variable's value, or nothing when it is absent or not valid UTF-8.
std::optional<std::string> env_text(const char* name);

// True when the variable is set, whatever its value.
bool env_present(const char* name);

// The variable as a finite real parsed whole (no blanks), or nothing. Range checks are the
// caller's, since each variable has its own.
std::optional<double> env_real(const char* name);

// Sets the variable in this process's own environment, or answers the system's error text.
Result<void> set_env(const char* name, const char* value);

// Parses a whole text as a finite real, locale-independent.
std::optional<double> parse_real(std::string_view text);

}  // namespace quorlin::platform
