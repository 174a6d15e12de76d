#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlin::platform {

// The variable's value, or nothing when it is absent or not valid UTF-8.
std::optional<std::string> env_text(const char* name);

// True when the variable is set, whatever its value.
bool env_present(const char* name);

// The variable as a finite real parsed whole (no blanks), or nothing. Range checks are the
// caller's, since each variable has its own.
std::optional<double> env_real(const char* name);

// Parses a whole text of decimal digits (an optional leading '+') as an unsigned number;
// anything else, or an overflow, gives nothing.
template <class Unsigned = std::uint32_t>
std::optional<Unsigned> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    Unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Parses a whole text as a finite real, locale-independent.
std::optional<double> parse_real(std::string_view text);

// The multisample count QUORLIN_MSAA asks for, under one rule for the viewer and diag's
// snapshots: an optional "+" and decimal digits within 32 bits; 1 and 4 are used, any other
// number is refused (4 is used, and the viewer warns), a text that does not parse gives 4.
inline constexpr std::uint32_t DEFAULT_SAMPLES = 4;

struct MultisampleChoice {
    std::uint32_t count = DEFAULT_SAMPLES;
    std::optional<std::uint32_t> refused;
};

MultisampleChoice multisample_choice(std::optional<std::string_view> text);

// The choice for QUORLIN_MSAA as the environment holds it now.
MultisampleChoice multisample_from_environment();

}  // namespace quorlin::platform
