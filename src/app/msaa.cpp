#include "app/msaa.hpp"

#include "platform/env.hpp"
#include "platform/log.hpp"

namespace quorlin::app {

MsaaChoice msaa_from_text(std::optional<std::string_view> text) {
    if (!text) return {};
    const auto number = platform::parse_unsigned(*text);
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
