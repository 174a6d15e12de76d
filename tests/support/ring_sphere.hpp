#pragma once

#include <cmath>
#include <cstdint>

#include "model/model.hpp"

namespace quorlin::test {

// A closed sphere about the origin of `rings` x `meridians` quads, each split in two, wound
// outward and listed ring by ring: the order least like compact clusters.
inline model::Mesh ring_sphere(int rings, int meridians, double radius = 1.0) {
    model::Mesh mesh;
    for (int i = 0; i <= rings; ++i) {
        for (int j = 0; j < meridians; ++j) {
            const double theta = M_PI * i / rings, phi = 2.0 * M_PI * j / meridians;
            mesh.positions.push_back({radius * std::sin(theta) * std::cos(phi),
                                      radius * std::cos(theta),
                                      radius * std::sin(theta) * std::sin(phi)});
        }
    }
    const auto at = [&](int i, int j) { return std::uint32_t(i * meridians + j % meridians); };
    const auto corner = [](std::uint32_t p) { return model::MeshCorner{{}, {}, p}; };
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < meridians; ++j) {
            const auto a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            if (i > 0) mesh.triangles.push_back({corner(a), corner(d), corner(c)});
            if (i < rings - 1) mesh.triangles.push_back({corner(a), corner(c), corner(b)});
        }
    }
    return mesh;
}

}  // namespace quorlin::test
