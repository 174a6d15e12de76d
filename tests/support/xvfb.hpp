#pragma once

#include <cstdlib>
#include <string>

namespace quorlin::test {

// The command prefix that runs a window test's command on a virtual X server of its own.
inline constexpr const char* ON_VIRTUAL_DISPLAY =
    "sh '" QUORLIN_TEST_SUPPORT_DIR "/on_virtual_display.sh'";

inline bool have_program(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// The first program the virtual display needs that is not installed; empty when none is missing.
inline std::string missing_display_program() {
    for (const char* program : {"Xvfb", "xauth", "mcookie"})
        if (!have_program(program)) return program;
    return {};
}

}  // namespace quorlin::test
