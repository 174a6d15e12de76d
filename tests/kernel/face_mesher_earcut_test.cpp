#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "kernel/face_mesher_domain.hpp"
#include "kernel/face_mesher_earcut.hpp"
#include "kernel/shell.hpp"
#include "kernel/shell_fixtures.hpp"

// Ear clipping of polygons with holes: the bridge index joins every hole where the walk round
// the ring joins it, and a face with a hundred thousand holes is meshed on the fast path.
namespace quorlin::kernel::test {
namespace {

using model::Vec2;

struct Polygon {
    std::vector<Vec2> points;
    std::vector<std::vector<std::uint32_t>> rings;

    void ring(std::vector<Vec2> corners, bool hole) {
        double area = 0.0;
        for (std::size_t i = 0; i < corners.size(); ++i) {
            const Vec2& a = corners[i];
            const Vec2& b = corners[(i + 1) % corners.size()];
            area += a[0] * b[1] - a[1] * b[0];
        }
        if ((area < 0.0) != hole) std::reverse(corners.begin(), corners.end());
        std::vector<std::uint32_t> ring;
        for (const Vec2& p : corners) {
            ring.push_back(static_cast<std::uint32_t>(points.size()));
            points.push_back(p);
        }
        rings.push_back(std::move(ring));
    }
};

std::vector<Vec2> square(double x, double y, double side) {
    return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
}

std::vector<Vec2> diamond(double x, double y, double r) {
    return {{x - r, y}, {x, y - r}, {x + r, y}, {x, y + r}};
}

std::vector<Vec2> circle(double x, double y, double r, int sides) {
    std::vector<Vec2> out;
    for (int k = 0; k < sides; ++k) {
        const double a = 2 * M_PI * k / sides;
        out.push_back({x + r * std::cos(a), y + r * std::sin(a)});
    }
    return out;
}

Polygon with_holes(std::vector<Vec2> outer, const std::vector<std::vector<Vec2>>& holes) {
    Polygon poly;
    poly.ring(std::move(outer), false);
    for (const auto& h : holes) poly.ring(h, true);
    return poly;
}

// Holes placed at random where they keep clear of the outer ring and of each other.
Polygon random_holes(std::vector<Vec2> outer, std::mt19937& random, int wanted) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Polygon poly = with_holes(std::move(outer), {});
    for (int tries = 0; tries < 20 * wanted && static_cast<int>(poly.rings.size()) <= wanted;
         ++tries) {
        Polygon trial = poly;
        const double x = -90 + 180 * unit(random), y = -90 + 180 * unit(random);
        const int shape = tries % 3;
        trial.ring(shape == 0   ? square(x, y, 1 + 6 * unit(random))
                   : shape == 1 ? diamond(x, y, 1 + 4 * unit(random))
                                : circle(x, y, 1 + 4 * unit(random), 5 + tries % 9),
                   true);
        if (mesher::rings_are_clean(trial.points, trial.rings)) poly = std::move(trial);
    }
    return poly;
}

struct BridgeCase {
    const char* name;
    std::function<Polygon()> make;
};

std::vector<BridgeCase> bridge_cases() {
    return {
        {"grid_of_squares",
         [] {
             std::vector<std::vector<Vec2>> holes;
             for (int j = 0; j < 15; ++j)
                 for (int i = 0; i < 20; ++i) holes.push_back(square(i + 0.75, j + 0.75, 0.5));
             return with_holes(square(0, 0, 21), holes);
         }},
        // Each diamond's leftmost point looks straight at the corner of the one before it.
        {"diamonds_in_a_row",
         [] {
             std::vector<std::vector<Vec2>> holes;
             for (int i = 0; i < 60; ++i) holes.push_back(diamond(2.0 * i + 2, 5, 0.5));
             return with_holes(square(0, 0, 125), holes);
         }},
        {"diamonds_in_a_grid",
         [] {
             std::vector<std::vector<Vec2>> holes;
             for (int j = 0; j < 12; ++j)
                 for (int i = 0; i < 12; ++i)
                     holes.push_back(diamond(2.0 * i + 2, 2.0 * j + 2, 0.5));
             return with_holes(square(0, 0, 27), holes);
         }},
        {"circles_in_a_grid",
         [] {
             std::vector<std::vector<Vec2>> holes;
             for (int j = 0; j < 9; ++j)
                 for (int i = 0; i < 9; ++i)
                     holes.push_back(circle(3.0 * i + 2, 3.0 * j + 2, 1, 16));
             return with_holes(square(0, 0, 28), holes);
         }},
        // Every hole's bridge goes to the same outer corner: a fan of copies of one point.
        {"column_of_squares",
         [] {
             std::vector<std::vector<Vec2>> holes;
             for (int j = 0; j < 200; ++j) holes.push_back(square(5, j + 0.75, 0.5));
             return with_holes(square(0, 0, 201), holes);
         }},
        // The near column's bridges all leave a tall hole's lower corner (a reflex one, seen
        // from the face); the rays of the far column, lower down, cross them on their way.
        {"fan_at_a_reflex_corner",
         [] {
             std::vector<std::vector<Vec2>> holes{{{2, 0.5}, {4, 0.5}, {4, 199.5}, {2, 199.5}}};
             for (int k = 0; k < 49; ++k) {
                 holes.push_back(square(6, 100.0 + 2 * k, 1));
                 holes.push_back(square(50, 1.0 + 2 * k, 0.5));
             }
             return with_holes(square(0, -1, 202), holes);
         }},
        // Each ray crosses the bridges of the holes before it.
        {"falling_diagonal",
         [] {
             std::vector<std::vector<Vec2>> holes;
             for (int k = 0; k < 150; ++k) holes.push_back(square(5 + k, 150 - k, 0.5));
             return with_holes(square(0, 0, 160), holes);
         }},
        {"rising_diagonal",
         [] {
             std::vector<std::vector<Vec2>> holes;
             for (int k = 0; k < 150; ++k) holes.push_back(square(5 + k, 5 + k, 0.5));
             return with_holes(square(0, 0, 160), holes);
         }},
        {"comb_with_holes_between_teeth",
         [] {
             std::vector<Vec2> comb{{0, 0}, {81, 0}};
             std::vector<std::vector<Vec2>> holes;
             for (int k = 40; k >= 0; --k) {
                 comb.push_back({2.0 * k + 1, 30});
                 comb.push_back({2.0 * k, 30});
                 for (int j = 0; j < 10; ++j)
                     holes.push_back(diamond(2.0 * k + 0.5, 3.0 + 2.5 * j, 0.3));
                 if (k > 0) {
                     comb.push_back({2.0 * k, 1});
                     comb.push_back({2.0 * k - 1, 1});
                 }
             }
             return with_holes(comb, holes);
         }},
        {"random_holes_in_a_star",
         [] {
             std::mt19937 random(3);
             std::uniform_real_distribution<double> unit(0.0, 1.0);
             std::vector<Vec2> outer;
             for (int k = 0; k < 300; ++k) {
                 const double a = 2 * M_PI * (k + 0.5 * unit(random)) / 300;
                 const double r = 100 + 30 * unit(random);
                 outer.push_back({r * std::cos(a), r * std::sin(a)});
             }
             return random_holes(outer, random, 400);
         }},
        {"random_holes_in_a_square",
         [] {
             std::mt19937 random(5);
             return random_holes(square(-100, -100, 200), random, 400);
         }},
    };
}

class Bridges : public testing::TestWithParam<BridgeCase> {};

TEST_P(Bridges, IndexJoinsEveryHoleWhereTheWalkDoes) {
    const Polygon poly = GetParam().make();
    ASSERT_GT(poly.rings.size(), 40u);
    ASSERT_TRUE(mesher::rings_are_clean(poly.points, poly.rings));
    const auto walked = mesher::clip_ears(poly.points, poly.rings, mesher::BridgeSearch::Walk);
    const auto indexed = mesher::clip_ears(poly.points, poly.rings, mesher::BridgeSearch::Index);
    ASSERT_TRUE(walked.has_value());
    ASSERT_TRUE(indexed.has_value());
    EXPECT_EQ(*walked, *indexed);
}

INSTANTIATE_TEST_SUITE_P(Holes, Bridges, testing::ValuesIn(bridge_cases()),
                         [](const auto& info) { return info.param.name; });

// Holes of a few shapes at lattice points of a small grid, kept where they stay clear of the rest:
// their corners share heights and lines all the time, so that rays meet corners and several
// nodes tie, which the index must settle as the walk does.
TEST(BridgesRandom, LatticeHolesJoinWhereTheWalkJoinsThem) {
    std::mt19937 random(13);
    std::uniform_int_distribution<int> lattice(1, 22);
    int compared = 0;
    for (int trial = 0; trial < 200; ++trial) {
        Polygon poly = with_holes(trial % 2 ? square(0, 0, 24) : diamond(12, 12, 12), {});
        for (int tries = 0; tries < 80; ++tries) {
            Polygon next = poly;
            const double x = lattice(random), y = lattice(random);
            next.ring(tries % 3 == 0   ? square(x, y, 1)
                      : tries % 3 == 1 ? diamond(x, y, 1)
                                       : std::vector<Vec2>{{x, y}, {x + 2, y}, {x + 1, y + 1}},
                      true);
            if (mesher::rings_are_clean(next.points, next.rings)) poly = std::move(next);
        }
        const auto walked = mesher::clip_ears(poly.points, poly.rings, mesher::BridgeSearch::Walk);
        const auto indexed =
            mesher::clip_ears(poly.points, poly.rings, mesher::BridgeSearch::Index);
        ASSERT_EQ(walked, indexed) << "trial " << trial;
        compared += walked.has_value();
    }
    EXPECT_GT(compared, 150);
}

// The ear tests through bins of points (with their counts of reflex nodes, boxes and pruning)
// cut the same ears as through plain bins of nodes: on lattice holes, where points sit on the
// sides of ears and copies of points pile up, and on larger random faces.
TEST(EarBins, PointBinsCutTheEarsPlainBinsCut) {
    std::mt19937 random(17);
    std::uniform_int_distribution<int> lattice(1, 22);
    for (int trial = 0; trial < 120; ++trial) {
        Polygon poly = with_holes(trial % 2 ? square(0, 0, 24) : diamond(12, 12, 12), {});
        for (int tries = 0; tries < 60; ++tries) {
            Polygon next = poly;
            const double x = lattice(random), y = lattice(random);
            next.ring(tries % 2 ? square(x, y, 1) : diamond(x, y, 1), true);
            if (mesher::rings_are_clean(next.points, next.rings)) poly = std::move(next);
        }
        const auto plain = mesher::clip_ears(poly.points, poly.rings, mesher::BridgeSearch::Auto,
                                             mesher::EarBins::Plain);
        const auto points = mesher::clip_ears(poly.points, poly.rings, mesher::BridgeSearch::Auto,
                                              mesher::EarBins::Points);
        ASSERT_EQ(plain, points) << "trial " << trial;
    }
    for (const BridgeCase& c : bridge_cases()) {
        const Polygon poly = c.make();
        EXPECT_EQ(mesher::clip_ears(poly.points, poly.rings, mesher::BridgeSearch::Auto,
                                    mesher::EarBins::Plain),
                  mesher::clip_ears(poly.points, poly.rings, mesher::BridgeSearch::Auto,
                                    mesher::EarBins::Points))
            << c.name;
    }
}

// A plane face bounded by the loops on z = 0, joined by straight edges; the first loop outer.
ConvertedShell plane_face(const std::vector<std::vector<Vec2>>& loops) {
    ShellBuilder s;
    std::vector<Wire> wires;
    for (const auto& loop : loops) {
        std::vector<std::uint32_t> v;
        for (const Vec2& p : loop) v.push_back(s.vertex({p[0], p[1], 0}));
        Wire wire = wire_of({}, wires.empty());
        for (std::size_t i = 0; i < v.size(); ++i)
            wire.uses.push_back(s.line(v[i], v[(i + 1) % v.size()]));
        wires.push_back(std::move(wire));
    }
    s.face(Surface::plane(frame_at({0, 0, 0})).value(), std::move(wires));
    return s.shell;
}

double mesh_area(const model::Mesh& mesh) {
    double area = 0.0;
    model::for_each_triangle(mesh, [&](const auto& a, const auto& b, const auto& c) {
        const Vec3 &pa = mesh.positions[a.position], &pb = mesh.positions[b.position],
                   &pc = mesh.positions[c.position];
        area += 0.5 * model::length(model::cross(pb - pa, pc - pa));
    });
    return area;
}

// Walking round the ring for each of these holes would visit some 10^10 nodes (minutes).
TEST(FastPathManyHoles, PlateWithFiftyThousandSquareHolesIsMeshed) {
    std::vector<std::vector<Vec2>> loops{square(0, 0, 251)};
    for (int j = 0; j < 200; ++j)
        for (int i = 0; i < 250; ++i) loops.push_back(square(i + 0.75, j + 0.75, 0.5));
    const ConvertedShell shell = plane_face(loops);
    const double tolerance = 0.04;
    const auto lines = edge_polylines(shell, tolerance);
    const auto mesh = mesh_face_fast(shell, 0, lines, tolerance);
    ASSERT_TRUE(mesh.has_value());
    EXPECT_NEAR(mesh_area(*mesh), 251.0 * 251.0 - 50000 * 0.25, 1e-6);
}

TEST(FastPathStar, StarOfAHundredThousandPointsIsMeshed) {
    std::vector<Vec2> star;
    double area = 0.0;
    for (int k = 0; k < 100000; ++k) {
        const double angle = 2 * M_PI * k / 100000, r = k % 2 ? 10.0 : 100.0;
        star.push_back({r * std::cos(angle), r * std::sin(angle)});
    }
    for (std::size_t i = 0; i < star.size(); ++i) {
        const Vec2 &a = star[i], &b = star[(i + 1) % star.size()];
        area += 0.5 * (a[0] * b[1] - a[1] * b[0]);
    }
    const ConvertedShell shell = plane_face({star});
    const double tolerance = 0.02;
    const auto lines = edge_polylines(shell, tolerance);
    const auto mesh = mesh_face_fast(shell, 0, lines, tolerance);
    ASSERT_TRUE(mesh.has_value());
    EXPECT_NEAR(mesh_area(*mesh), area, 1e-6 * area);
}

TEST(FastPathZigzag, LoopZigzaggingAcrossItsBoxIsLeftBare) {
    std::vector<Vec2> zigzag;
    for (int k = 0; k < 70000; ++k) {
        const double t = 0.1 * k / 70000;
        zigzag.push_back(k % 2 ? Vec2{100.0 - t, 100.0} : Vec2{t, 0.0});
    }
    const ConvertedShell shell = plane_face({zigzag});
    const double tolerance = 0.01;
    const auto lines = edge_polylines(shell, tolerance);
    EXPECT_FALSE(mesh_face_fast(shell, 0, lines, tolerance).has_value());
}

}  // namespace
}  // namespace quorlin::kernel::test
