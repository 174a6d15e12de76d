#pragma once

#include <cstdint>
#include <optional>

// The viewer's own environment variables, read once when it starts. A value counts only when it
// is valid UTF-8.
namespace quorlin::app {

// QUORLIN_TRACE is read once with the load options (model::LoadOptions::trace).
struct ViewerEnvironment {
    // QUORLIN_DRAG_ALWAYS is set: the view keeps its reduced size even when it stands still.
    bool drag_always = false;
    // QUORLIN_DRAG_SCALE is set (whatever its value): the reduction level stays where it is.
    bool drag_scale_set = false;
    // QUORLIN_DRAG_SCALE as a real, when it parses.
    std::optional<double> drag_scale;
    // QUORLIN_DRAG_PIXELS as a real, when it parses.
    std::optional<double> drag_pixel_budget;
    // QUORLIN_SILHOUETTE is exactly "0".
    bool silhouettes_switched_off = false;
};

ViewerEnvironment viewer_environment();

// The multisample count of QUORLIN_MSAA: warns about a refused number and logs the count in
// use.
std::uint32_t msaa_from_environment();

}  // namespace quorlin::app
