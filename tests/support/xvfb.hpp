#pragma once

namespace quorlin::test {

// The virtual X server of the window tests, one per test on a display number it picks itself.
// Key auto-repeat is off: on a loaded machine a descheduled xdotool could otherwise hold a key
// long enough to repeat it.
inline constexpr const char* XVFB_RUN =
    "sh '" QUORLIN_TEST_SUPPORT_DIR "/on_virtual_display.sh' '-screen 0 1280x1024x24 -r'";

}  // namespace quorlin::test
