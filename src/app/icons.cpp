/*
 * Paints the program's icon in code and gives it to GLFW in two sizes. draw_icon averages several
 * samples of cube_colour_at for each pixel, and load_icon wraps the bytes in a GLFWimage after
 * checking their count. The images point into the vectors they were made from, so those must live
 * until glfwSetWindowIcon returns.
 */
#include "app/icons.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <array>
#include <cmath>

#include "platform/log.hpp"

namespace quorlin::app {

namespace {

using Rgb = std::array<double, 3>;
constexpr Rgb TOP{0xB9, 0xC8, 0xEC};
constexpr Rgb LEFT{0x3B, 0x62, 0xC4};
constexpr Rgb RIGHT{0x1E, 0x3A, 0x8A};
constexpr Rgb OUTLINE{0x0F, 0x1F, 0x4D};

struct Point {
    double x, y;
};

struct Face {
    Point corner, u, v;  // the rhombus corner + a u + b v, a and b in 0..1
    Rgb colour;
};

// The colour at a point of the picture (-1..1, y up), or none outside the cube.
std::optional<Rgb> cube_colour_at(Point p, double outline) {
    constexpr double r = 0.92;
    const double c = r * std::sqrt(3.0) / 2.0;
    const Point centre{0.0, 0.0};
    const std::array<Face, 3> faces{{
        {centre, {c, r / 2}, {-c, r / 2}, TOP},
        {centre, {-c, r / 2}, {0.0, -r}, LEFT},
        {centre, {c, r / 2}, {0.0, -r}, RIGHT},
    }};
    for (const auto& face : faces) {
        // Solves p - corner = a u + b v by Cramer's rule; the determinant is c r or -c r, never
        // zero. For p = (0, 0.46) on the top face, a and b both come out as 0.5, the middle of the
        // rhombus.
        const double det = face.u.x * face.v.y - face.u.y * face.v.x;
        const double dx = p.x - face.corner.x, dy = p.y - face.corner.y;
        const double a = (dx * face.v.y - dy * face.v.x) / det;
        const double b = (face.u.x * dy - face.u.y * dx) / det;
        if (a < 0.0 || a > 1.0 || b < 0.0 || b > 1.0) continue;
        // Edges are r long, so the outline width in rhombus units is outline / r.
        const double edge = outline / r;
        if (a < edge || a > 1.0 - edge || b < edge || b > 1.0 - edge) return OUTLINE;
        return face.colour;
    }
    return std::nullopt;
}

}  // namespace

std::optional<GLFWimage> load_icon(std::vector<std::uint8_t>& rgba, int side) {
    if (auto problem = icon_problem(rgba, side)) {
        log::warn("quorlin::app", "the {}-pixel icon is unusable: {}", side, **problem);
        return std::nullopt;
    }
    return GLFWimage{side, side, rgba.data()};
}

std::vector<std::uint8_t> draw_icon(int side) {
    constexpr int SAMPLES = 4;  // per axis, for smooth edges
    std::vector<std::uint8_t> rgba(std::size_t(side) * std::size_t(side) * 4, 0);
    // The picture is 2 units wide, so 2 / side is one pixel. At side 32 that gives 0.0625; at 128
    // it would be 0.0156, and the minimum of 0.035 applies.
    const double outline = std::max(2.0 / side, 0.035);
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            Rgb sum{0, 0, 0};
            int covered = 0;
            for (int sy = 0; sy < SAMPLES; ++sy) {
                for (int sx = 0; sx < SAMPLES; ++sx) {
                    const Point p{(column + (sx + 0.5) / SAMPLES) / side * 2.0 - 1.0,
                                  1.0 - (row + (sy + 0.5) / SAMPLES) / side * 2.0};
                    if (auto colour = cube_colour_at(p, outline)) {
                        for (int i = 0; i < 3; ++i) sum[i] += (*colour)[i];
                        ++covered;
                    }
                }
            }
            if (covered == 0) continue;
            auto* pixel = &rgba[(std::size_t(row) * side + column) * 4];
            // Only covered samples enter the average, so the transparent background does not
            // darken the rim. Coverage goes into alpha alone: 4 samples of 16 give 64.
            for (int i = 0; i < 3; ++i) pixel[i] = std::uint8_t(std::lround(sum[i] / covered));
            pixel[3] = std::uint8_t(std::lround(255.0 * covered / (SAMPLES * SAMPLES)));
        }
    }
    return rgba;
}

std::optional<const char*> icon_problem(const std::vector<std::uint8_t>& rgba, int side) {
    // The sign is tested first, as a negative side would turn into a huge unsigned number.
    if (side <= 0 || rgba.size() != std::size_t(side) * std::size_t(side) * 4)
        return "the pixel data does not match the icon's size";
    return std::nullopt;
}

void set_window_icons(GLFWwindow* window) {
    auto small = draw_icon(32);
    auto large = draw_icon(128);
    std::vector<GLFWimage> images;
    if (auto image = load_icon(small, 32)) images.push_back(*image);
    if (auto image = load_icon(large, 128)) images.push_back(*image);
    // An empty list would make GLFW go back to the default icon.
    if (!images.empty()) glfwSetWindowIcon(window, int(images.size()), images.data());
}

}  // namespace quorlin::app
