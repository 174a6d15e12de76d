#pragma once

namespace quorlin::test {

// The virtual X server of the window tests. Key auto-repeat is off: on a loaded machine a
// descheduled xdotool could otherwise hold a key long enough to repeat it.
inline constexpr const char* XVFB_RUN = "xvfb-run -a -s '-screen 0 1280x1024x24 -r'";

}  // namespace quorlin::test
