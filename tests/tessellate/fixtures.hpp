#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/surface.hpp"

// Boundary loops built in code.
namespace quorlin::tessellate::test {

using model::Vec2;
using model::Vec3;
using Loop = std::vector<Vec3>;

inline constexpr double PI = kernel::PI;

inline kernel::Surface xy_plane() {
    return kernel::Surface::plane(kernel::Placement::make({0, 0, 0}).value()).value();
}

// A square in z = `z` from (x0, y0) with `per_side` points per side, counter-clockwise.
inline Loop square_loop(double side, int per_side, double x0 = 0, double y0 = 0, double z = 0) {
    Loop loop;
    const Vec2 corners[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < per_side; ++k) {
            const double f = static_cast<double>(k) / per_side;
            const double x = corners[c][0] + (corners[c + 1][0] - corners[c][0]) * f;
            const double y = corners[c][1] + (corners[c + 1][1] - corners[c][1]) * f;
            loop.push_back({x0 + side * x, y0 + side * y, z});
        }
    }
    return loop;
}

// n points of a circle in the plane z = `z`, from `start` radians, counter-clockwise unless
// `clockwise`.
inline Loop circle_loop(double cx, double cy, double r, int n, double start = 0.0,
                        bool clockwise = false, double z = 0.0) {
    Loop loop;
    for (int k = 0; k < n; ++k) {
        const double a = start + (clockwise ? -1.0 : 1.0) * 2.0 * PI * k / n;
        loop.push_back({cx + r * std::cos(a), cy + r * std::sin(a), z});
    }
    return loop;
}

// How a comb's teeth are held: by a bar beneath them, or by one side running from below the
// last tooth up through every tooth to (0.5, 50), as the loop's first side or its last.
enum class Spine { Bar, CrossingFirst, CrossingLast };

// A comb in z = 0: `teeth` teeth a unit wide, 100 tall, a unit apart, standing on the line
// y = 1. Counter-clockwise, from the last tooth to the first.
inline Loop comb_loop(int teeth, Spine spine) {
    const double end = 2.0 * teeth;
    const bool crossing = spine != Spine::Bar;
    Loop loop;
    if (crossing) {
        loop.push_back({0.5, 50, 0});
        loop.push_back({end, -2, 0});
    } else {
        loop.push_back({end, 0, 0});
    }
    for (int t = teeth; t-- > 0;) {
        const double x = 2.0 * t;
        loop.push_back({x + 2, 1, 0});
        loop.push_back({x + 1, 1, 0});
        loop.push_back({x + 1, 100, 0});
        loop.push_back({x, 100, 0});
    }
    loop.push_back({-1, crossing ? 0.0 : 1.0, 0});
    if (!crossing) loop.push_back({-1, 0, 0});
    if (spine == Spine::CrossingLast) std::rotate(loop.begin(), loop.begin() + 1, loop.end());
    return loop;
}

// A flower of `petals` thin petals round the origin in z = 0, counter-clockwise, its loop going
// back to the centre between petals: centre, tip, tip, centre, tip, tip, ... The tips lie on the
// circle of radius 100, or, with `two_circles`, every other petal's on the circle of radius 50.
inline Loop petal_loop(int petals, bool two_circles = false) {
    Loop loop;
    const double half_width = PI / (2.0 * petals);  // a petal takes half its share of the turn
    for (int k = 0; k < petals; ++k) {
        const double middle = 2.0 * PI * k / petals;
        const double r = two_circles && k % 2 ? 50.0 : 100.0;
        loop.push_back({0, 0, 0});
        for (const double a : {middle - half_width, middle + half_width})
            loop.push_back({r * std::cos(a), r * std::sin(a), 0});
    }
    return loop;
}

// The area a loop of `petal_loop` encloses.
inline double petal_area(int petals, bool two_circles = false) {
    double area = 0.0;
    for (int k = 0; k < petals; ++k) {
        const double r = two_circles && k % 2 ? 50.0 : 100.0;
        area += 0.5 * r * r * std::sin(PI / petals);
    }
    return area;
}

inline Loop reversed(Loop loop) {
    std::reverse(loop.begin(), loop.end());
    return loop;
}

}  // namespace quorlin::tessellate::test
