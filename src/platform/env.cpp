/*
 * Reads environment variables and turns their text into checked values. The numeric readers get
 * their text through env_text, so a value that is not UTF-8 counts as absent for them. Parsing
 * takes the whole text or nothing, never a leading part.
 */
#include "platform/env.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "model/text.hpp"

namespace quorlin::platform {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

bool env_present(const char* name) {
    return std::getenv(name) != nullptr;
}

std::optional<double> parse_real(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // from_chars takes no leading '+', which a number in the environment may carry.
    if (text.front() == '+') {
        text.remove_prefix(1);
        // from_chars takes a '-' itself, so without this test "+-5" would be read as -5.
        if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stopping short of the end means trailing characters: "1.5x" is refused, not read as 1.5.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // from_chars also accepts "inf" and "nan".
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

MultisampleChoice multisample_choice(std::optional<std::string_view> text) {
    if (!text) return {};
    const auto number = parse_unsigned(*text);
    if (!number) return {};
    // "1" gives a count of 1 and nothing refused; "8" gives a count of 4 with 8 as refused.
    if (*number == 1 || *number == 4) return {*number, std::nullopt};
    return {DEFAULT_SAMPLES, *number};
}

MultisampleChoice multisample_from_environment() {
    const auto text = env_text("QUORLIN_MSAA");
    // The view points into `text`, which has to live until the call returns.
    return multisample_choice(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

std::optional<double> env_real(const char* name) {
    const auto text = env_text(name);
    if (!text) return std::nullopt;
    return parse_real(*text);
}

}  // namespace quorlin::platform
