#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include "kernel/shell_fixtures.hpp"
#include "kernel/shell_orientation.hpp"

// Faces whose loop comes back to one point many times: the work of reading which way their
// meshes run along their edges stays near linear in the meshes.
namespace quorlin::kernel::test {
namespace {

// A flat pillow of two faces on z = 0 with one loop of `petals` thin petals round the origin,
// the loop coming back to its centre before every petal: the top runs the loop
// counter-clockwise about +z, the bottom clockwise, both over the same points, so every side is
// an edge of both. Each face's mesh is one triangle per petal, all meeting at the centre.
struct Pillow {
    ConvertedShell shell;
    std::vector<std::vector<Vec3>> polylines;
    model::Mesh top;
    model::Mesh bottom;
};

Pillow pillow(std::uint32_t petals) {
    ShellBuilder s;
    const std::uint32_t centre = s.vertex({0, 0, 0});
    std::vector<std::uint32_t> loop;
    Pillow p;
    for (std::uint32_t k = 0; k < petals; ++k) {
        const double step = 2 * PI / petals, a = step * (k + 0.25), b = a + 0.5 * step;
        const std::uint32_t from = s.vertex({100 * std::cos(a), 100 * std::sin(a), 0});
        const std::uint32_t to = s.vertex({100 * std::cos(b), 100 * std::sin(b), 0});
        loop.insert(loop.end(), {centre, from, to});
        p.top.triangles.push_back({{{{}, {}, centre}, {{}, {}, from}, {{}, {}, to}}});
        p.bottom.triangles.push_back({{{{}, {}, centre}, {{}, {}, to}, {{}, {}, from}}});
    }
    s.polygon(loop, {0, 0, 1});
    s.polygon(std::vector<std::uint32_t>(loop.rbegin(), loop.rend()), {0, 0, -1});
    p.shell = std::move(s.shell);
    p.top.positions = p.shell.vertices;
    p.bottom.positions = p.shell.vertices;
    for (const ShellEdge& edge : p.shell.edges)
        p.polylines.push_back({p.shell.vertices[edge.start], p.shell.vertices[edge.end]});
    return p;
}

struct PetalCase {
    const char* name;
    std::uint32_t petals;
    bool bottom_along_its_surface;  // false: the file gives the bottom against its neighbour
};

void PrintTo(const PetalCase& c, std::ostream* os) {
    *os << c.name;
}

class PetalFaces : public testing::TestWithParam<PetalCase> {};

// The bottom given against the top runs every edge the same way as the top, and is turned;
// given right, it is kept. Each face has twice as many edges at the centre as petals, and its
// mesh as many triangles there; finding each edge's side there takes a few looks, not one per
// side at the centre.
TEST_P(PetalFaces, AreReadInWorkNearLinearInTheirMeshes) {
    const PetalCase& c = GetParam();
    const Pillow p = pillow(c.petals);
    const std::vector<DrawnFace> drawn{{&p.top, true}, {&p.bottom, c.bottom_along_its_surface}};
    OrientationWork work;
    const std::vector<bool> turned = faces_to_turn(p.shell, p.polylines, drawn, false, &work);
    EXPECT_EQ(turned, (std::vector<bool>{false, !c.bottom_along_its_surface}));
    // A score of sides weighed per edge of a face (two faces of three edges per petal), where
    // weighing every side at the centre against every edge there takes 4 x petals^2 per face.
    const std::uint64_t edges = 2 * 3 * std::uint64_t{c.petals};
    EXPECT_LE(work.side_checks, 20 * edges);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PetalFaces,
    testing::Values(PetalCase{"thousand_petals", 1000, true},
                    PetalCase{"ten_thousand_petals", 10000, true},
                    PetalCase{"ten_thousand_petals_bottom_given_against_the_top", 10000, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorlin::kernel::test
