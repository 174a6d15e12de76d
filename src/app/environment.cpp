/*
 * Reads the viewer's switches from the process environment. Some count by presence alone, some
 * need a value that parses as a real, and one needs an exact text.
 */
#include "app/environment.hpp"

#include "platform/env.hpp"
#include "platform/log.hpp"

namespace quorlin::app {

namespace {

bool is_set(const char* name) {
    return platform::env_text(name).has_value();
}

}  // namespace

ViewerEnvironment viewer_environment() {
    ViewerEnvironment environment;
    environment.drag_always = is_set("QUORLIN_DRAG_ALWAYS");
    // Presence and value are kept apart: a set variable that is no number leaves this true and
    // drag_scale empty.
    environment.drag_scale_set = is_set("QUORLIN_DRAG_SCALE");
    environment.drag_scale = platform::env_real("QUORLIN_DRAG_SCALE");
    environment.drag_pixel_budget = platform::env_real("QUORLIN_DRAG_PIXELS");
    // An unset variable is an empty optional, which never equals "0".
    environment.silhouettes_switched_off = platform::env_text("QUORLIN_SILHOUETTE") == "0";
    return environment;
}

std::uint32_t msaa_from_environment() {
    const auto choice = platform::multisample_from_environment();
    if (choice.refused)
        log::warn("quorlin", "QUORLIN_MSAA={} is not supported, using 4", *choice.refused);
    log::info("quorlin", "multisampling: {}x", choice.count);
    return choice.count;
}

}  // namespace quorlin::app
