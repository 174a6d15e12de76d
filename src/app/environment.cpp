#include "app/environment.hpp"

#include "platform/env.hpp"
#include "platform/log.hpp"

namespace quorlin::app {

namespace {

bool is_set(const char* name) {
    return platform::env_text(name).has_value();
}

}  // namespace

bool trace_enabled() {
    return is_set("QUORLIN_TRACE");
}

bool drag_always() {
    return is_set("QUORLIN_DRAG_ALWAYS");
}

bool drag_scale_set() {
    return is_set("QUORLIN_DRAG_SCALE");
}

std::optional<double> drag_scale() {
    return platform::env_real("QUORLIN_DRAG_SCALE");
}

std::optional<double> drag_pixel_budget() {
    return platform::env_real("QUORLIN_DRAG_PIXELS");
}

bool silhouettes_switched_off() {
    return platform::env_text("QUORLIN_SILHOUETTE") == "0";
}

std::uint32_t msaa_from_environment() {
    const auto choice = platform::multisample_from_environment();
    if (choice.refused)
        log::warn("quorlin", "QUORLIN_MSAA={} is not supported, using 4", *choice.refused);
    log::info("quorlin", "multisampling: {}x", choice.count);
    return choice.count;
}

}  // namespace quorlin::app
