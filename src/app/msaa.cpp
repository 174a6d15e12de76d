#include "app/msaa.hpp"

#include <charconv>

#include "platform/env.hpp"
#include "platform/log.hpp"

namespace quorlin::app {

namespace {

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

MsaaChoice msaa_from_text(std::optional<std::string_view> text) {
    if (!text) return {};
    const auto number = parse_u32(*text);
    if (!number) return {};
    if (*number == 1 || *number == 4) return {*number, std::nullopt};
    return {4, *number};
}

std::uint32_t msaa_from_environment() {
    const auto text = platform::env_text("QUORLIN_MSAA");
    const auto choice =
        msaa_from_text(text ? std::optional<std::string_view>(*text) : std::nullopt);
    if (choice.refused)
        log::warn("quorlin", "QUORLIN_MSAA={} is not supported, using 4", *choice.refused);
    log::info("quorlin", "multisampling: {}x", choice.count);
    return choice.count;
}

}  // namespace quorlin::app
