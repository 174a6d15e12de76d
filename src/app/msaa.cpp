/*
 * Settles the multisample count from the environment; a refused value brings a warning, and the
 * count chosen by the platform layer is returned regardless.
 */
#include "app/msaa.hpp"

#include "platform/env.hpp"
#include "platform/log.hpp"

namespace quorlin::app {

std::uint32_t msaa_from_environment() {
    const auto choice = platform::multisample_from_environment();
    if (choice.refused)
        log::warn("quorlin", "QUORLIN_MSAA={} is not supported, using 4", *choice.refused);
    log::info("quorlin", "multisampling: {}x", choice.count);
    return choice.count;
}

}  // namespace quorlin::app
