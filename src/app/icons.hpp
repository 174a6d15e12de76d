#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct GLFWwindow;
struct GLFWimage;

namespace quorlin::app {

// The program's icon as side x side RGBA pixels, rows top to bottom: a cube seen from above at
// an isometric angle on a transparent background.
std::vector<std::uint8_t> draw_icon(int side);

// The 32-pixel window icon and the 128-pixel taskbar icon; a picture whose byte count does not
// match its side is left out after a warning.
void set_window_icons(GLFWwindow* window);

// The bytes as a side x side icon (pointing into `rgba`), or none after a warning.
std::optional<GLFWimage> load_icon(std::vector<std::uint8_t>& rgba, int side);

// Empty when the bytes fit the side, else why not.
std::optional<const char*> icon_problem(const std::vector<std::uint8_t>& rgba, int side);

}  // namespace quorlin::app
