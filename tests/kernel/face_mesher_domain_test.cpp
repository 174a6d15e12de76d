#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernel/face_mesher_domain.hpp"
#include "kernel/face_mesher_sweep.hpp"

// The clean-rings test of the face mesher: the grid over the segments for ordinary faces, the
// sweep where the grid would work too hard, both against every pair of segments.
namespace quorlin::kernel::test {
namespace {

using model::Vec2;
using Rings = std::vector<std::vector<std::uint32_t>>;

struct Polygon {
    std::vector<Vec2> points;
    Rings rings;

    void ring(const std::vector<Vec2>& corners) {
        std::vector<std::uint32_t> ring;
        for (const Vec2& p : corners) {
            ring.push_back(static_cast<std::uint32_t>(points.size()));
            points.push_back(p);
        }
        rings.push_back(std::move(ring));
    }
};

double turn(const Vec2& a, const Vec2& b, const Vec2& c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

bool within(const Vec2& a, const Vec2& b, const Vec2& p) {
    return p[0] >= std::min(a[0], b[0]) && p[0] <= std::max(a[0], b[0]) &&
           p[1] >= std::min(a[1], b[1]) && p[1] <= std::max(a[1], b[1]);
}

bool meet(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
    const double o1 = turn(a, b, c), o2 = turn(a, b, d), o3 = turn(c, d, a), o4 = turn(c, d, b);
    if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0)))
        return true;
    return (o1 == 0 && within(a, b, c)) || (o2 == 0 && within(a, b, d)) ||
           (o3 == 0 && within(c, d, a)) || (o4 == 0 && within(c, d, b));
}

bool crossing_rule_inside(const Polygon& poly, const std::vector<std::uint32_t>& ring,
                          const Vec2& p) {
    bool in = false;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const Vec2& a = poly.points[ring[i]];
        const Vec2& b = poly.points[ring[j]];
        if ((a[1] > p[1]) != (b[1] > p[1]) &&
            p[0] < (b[0] - a[0]) * (p[1] - a[1]) / (b[1] - a[1]) + a[0])
            in = !in;
    }
    return in;
}

// The verdict over every pair of segments, as the mesher always gave it: neighbours along a ring
// clash by folding back along each other, any other two by sharing a point; every hole's first
// point lies in the outer ring and in no other hole.
bool every_pair_verdict(const Polygon& poly) {
    if (poly.rings.empty()) return false;
    struct Seg {
        std::size_t ring, index;
    };
    std::vector<Seg> segs;
    for (std::size_t r = 0; r < poly.rings.size(); ++r) {
        if (poly.rings[r].size() < 3) return false;
        for (std::size_t i = 0; i < poly.rings[r].size(); ++i) segs.push_back({r, i});
    }
    const auto at = [&](const Seg& s, std::size_t step) {
        const auto& ring = poly.rings[s.ring];
        return poly.points[ring[(s.index + step) % ring.size()]];
    };
    for (std::size_t i = 0; i < segs.size(); ++i) {
        for (std::size_t j = i + 1; j < segs.size(); ++j) {
            const Seg &s = segs[i], &t = segs[j];
            const std::size_t n = poly.rings[s.ring].size();
            const bool t_follows = s.ring == t.ring && (s.index + 1) % n == t.index;
            const bool s_follows = s.ring == t.ring && (t.index + 1) % n == s.index;
            if (t_follows || s_follows) {
                const Seg& first = t_follows ? s : t;
                const Vec2 a = at(first, 0), b = at(first, 1), c = at(first, 2);
                if (turn(a, b, c) == 0.0 &&
                    (c[0] - b[0]) * (b[0] - a[0]) + (c[1] - b[1]) * (b[1] - a[1]) <= 0.0)
                    return false;
                continue;
            }
            if (meet(at(s, 0), at(s, 1), at(t, 0), at(t, 1))) return false;
        }
    }
    for (std::size_t h = 1; h < poly.rings.size(); ++h) {
        const Vec2& p = poly.points[poly.rings[h][0]];
        if (!crossing_rule_inside(poly, poly.rings[0], p)) return false;
        for (std::size_t other = 1; other < poly.rings.size(); ++other) {
            if (other != h && crossing_rule_inside(poly, poly.rings[other], p)) return false;
        }
    }
    return true;
}

std::vector<Vec2> square(double x, double y, double side, bool clockwise = false) {
    std::vector<Vec2> s{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    if (clockwise) std::reverse(s.begin(), s.end());
    return s;
}

// Every side cut into `pieces` collinear pieces (halves again and again: exact in binary).
Polygon subdivided(const Polygon& poly, int pieces) {
    Polygon out;
    for (const auto& ring : poly.rings) {
        std::vector<Vec2> corners;
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const Vec2 a = poly.points[ring[i]], b = poly.points[ring[(i + 1) % ring.size()]];
            for (int k = 0; k < pieces; ++k) {
                const double t = static_cast<double>(k) / pieces;
                corners.push_back({a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t});
            }
        }
        out.ring(corners);
    }
    return out;
}

Polygon star(std::size_t points, double inner, double outer) {
    Polygon poly;
    std::vector<Vec2> ring;
    for (std::size_t k = 0; k < points; ++k) {
        const double angle = 2 * M_PI * static_cast<double>(k) / static_cast<double>(points);
        const double r = k % 2 ? inner : outer;
        ring.push_back({r * std::cos(angle), r * std::sin(angle)});
    }
    poly.ring(ring);
    return poly;
}

// Corners running corner to corner across the box, each a hair from the last.
Polygon zigzag(std::size_t points) {
    Polygon poly;
    std::vector<Vec2> ring;
    for (std::size_t k = 0; k < points; ++k) {
        const double t = 0.1 * static_cast<double>(k) / static_cast<double>(points);
        ring.push_back(k % 2 ? Vec2{100.0 - t, 100.0} : Vec2{t, 0.0});
    }
    poly.ring(ring);
    return poly;
}

Polygon plate_with_holes(int columns, int rows) {
    Polygon poly;
    poly.ring(square(0, 0, std::max(columns, rows) + 1.0));
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) poly.ring(square(i + 0.75, j + 0.75, 0.5, true));
    }
    return poly;
}

struct CleanCase {
    const char* name;
    std::function<Polygon()> make;
    bool clean;
};

std::vector<CleanCase> clean_cases() {
    const auto outer_and = [](std::vector<std::vector<Vec2>> holes) {
        Polygon poly;
        poly.ring(square(0, 0, 8));
        for (const auto& h : holes) poly.ring(h);
        return poly;
    };
    return {
        {"square", [=] { return outer_and({}); }, true},
        {"square_hole", [=] { return outer_and({square(2, 2, 2, true)}); }, true},
        {"hole_at_an_outer_corner", [=] { return outer_and({square(0, 0, 2, true)}); }, false},
        {"hole_corner_on_an_outer_side",
         [=] {
             return outer_and({{{0, 3}, {2, 2}, {2, 4}}});
         },
         false},
        {"hole_crossing_the_outer_side", [=] { return outer_and({square(7, 2, 2, true)}); }, false},
        {"holes_overlapping",
         [=] {
             return outer_and({square(2, 2, 2, true), square(3, 3, 2, true)});
         },
         false},
        {"holes_sharing_a_side",
         [=] {
             return outer_and({square(2, 2, 2, true), square(4, 2, 2, true)});
         },
         false},
        {"holes_side_by_side",
         [=] {
             return outer_and({square(2, 2, 2), square(4.5, 2, 2)});
         },
         true},
        {"hole_inside_a_hole",
         [=] {
             return outer_and({square(1, 1, 6, true), square(3, 3, 1, true)});
         },
         false},
        {"hole_outside", [=] { return outer_and({square(9, 9, 1, true)}); }, false},
        {"outer_inside_its_hole",
         [] {
             Polygon poly;
             poly.ring(square(3, 3, 1));
             poly.ring(square(0, 0, 8, true));
             return poly;
         },
         false},
        // An L whose box holds the other hole, which lies outside the L itself.
        {"hole_in_the_box_of_an_l",
         [=] {
             return outer_and(
                 {{{1, 1}, {1, 7}, {2, 7}, {2, 2}, {7, 2}, {7, 1}}, square(4, 4, 2, true)});
         },
         true},
        {"bow_tie",
         [] {
             Polygon poly;
             poly.ring({{0, 0}, {4, 4}, {4, 0}, {0, 4}});
             return poly;
         },
         false},
        {"spike_folding_back",
         [] {
             Polygon poly;
             poly.ring({{0, 0}, {4, 0}, {4, 4}, {2, 4}, {2, 6}, {2, 5}, {0, 4}});
             return poly;
         },
         false},
        {"point_repeated",
         [] {
             Polygon poly;
             poly.ring({{0, 0}, {4, 0}, {4, 0}, {4, 4}, {0, 4}});
             return poly;
         },
         false},
        {"ring_pinched_at_a_point",
         [] {
             Polygon poly;
             poly.ring({{0, 0}, {4, 0}, {4, 4}, {2, 2}, {0, 4}, {1, 2}, {2, 2}, {1, 1}});
             return poly;
         },
         false},
        {"corner_on_its_own_side",
         [] {
             Polygon poly;
             poly.ring({{0, 0}, {4, 0}, {4, 4}, {2, 0}, {0, 4}});
             return poly;
         },
         false},
        {"collinear_run",
         [] {
             Polygon poly;
             poly.ring({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 3}, {0, 3}});
             return poly;
         },
         true},
        {"vertical_sides_in_line",
         [=] {
             return outer_and({square(2, 1, 1, true), square(2, 3, 1, true)});
         },
         true},
        {"comb_with_holes_between_teeth",
         [] {
             Polygon poly;
             std::vector<Vec2> comb{{0, 0}, {21, 0}};
             for (int k = 10; k >= 0; --k) {
                 comb.push_back({2.0 * k + 1, 10});
                 comb.push_back({2.0 * k, 10});
                 if (k > 0) {
                     comb.push_back({2.0 * k, 1});
                     comb.push_back({2.0 * k - 1, 1});
                 }
             }
             poly.ring(comb);
             for (int k = 0; k < 10; ++k) poly.ring(square(2.0 * k + 0.25, 3, 0.5, true));
             return poly;
         },
         true},
        {"concentric_cs",
         [] {
             Polygon poly;
             poly.ring(square(-20, -20, 40));
             for (int k = 1; k < 9; ++k) {
                 const double r = 2.0 * k, w = 0.5;
                 poly.ring({{r, r},
                            {-r, r},
                            {-r, -r},
                            {r, -r},
                            {r, -r + w},
                            {-r + w, -r + w},
                            {-r + w, r - w},
                            {r, r - w}});
             }
             return poly;
         },
         true},
        {"grid_of_holes", [] { return plate_with_holes(12, 9); }, true},
        {"star", [] { return star(600, 10, 100); }, true},
        {"zigzag", [] { return zigzag(600); }, false},
    };
}

class CleanRings : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanRings, GridSweepAndEveryPairAgree) {
    for (int pieces : {1, 8}) {
        const Polygon poly = subdivided(GetParam().make(), pieces);
        const bool expected = GetParam().clean;
        EXPECT_EQ(every_pair_verdict(poly), expected) << pieces << " pieces a side";
        EXPECT_EQ(mesher::rings_are_clean(poly.points, poly.rings), expected)
            << pieces << " pieces a side";
        EXPECT_EQ(mesher::rings_clean_by_sweep(poly.points, poly.rings), expected)
            << pieces << " pieces a side";
    }
}

INSTANTIATE_TEST_SUITE_P(Rings, CleanRings, testing::ValuesIn(clean_cases()),
                         [](const auto& info) { return info.param.name; });

// Rings of random corners on a small integer lattice, where floating point is exact: collinear
// runs, points on sides, shared corners and overlapping sides come up all the time, and the
// sweep must judge each of them as every pair does.
TEST(CleanRingsRandom, LatticeRingsJudgedAsEveryPairJudgesThem) {
    std::mt19937 random(7);
    int clean = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        std::uniform_int_distribution<int> corners(3, trial % 3 == 0 ? 40 : 8);
        std::uniform_int_distribution<int> lattice(0, trial % 2 ? 6 : 30);
        Polygon poly;
        const int rings = 1 + trial % 4;
        for (int r = 0; r < rings; ++r) {
            std::vector<Vec2> ring;
            const int n = corners(random);
            for (int k = 0; k < n; ++k)
                ring.push_back({double(lattice(random)), double(lattice(random))});
            poly.ring(ring);
        }
        const bool expected = every_pair_verdict(poly);
        clean += expected;
        ASSERT_EQ(mesher::rings_clean_by_sweep(poly.points, poly.rings), expected)
            << "trial " << trial;
        ASSERT_EQ(mesher::rings_are_clean(poly.points, poly.rings), expected) << "trial " << trial;
    }
    EXPECT_GT(clean, 30);
}

// Star-shaped rings with random radii, and random square holes (clean or not), at real
// coordinates: the sweep's exact orientation and every pair's rounded one agree away from
// rounding's reach.
TEST(CleanRingsRandom, StarsWithHolesJudgedAsEveryPairJudgesThem) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int clean = 0;
    for (int trial = 0; trial < 300; ++trial) {
        Polygon poly;
        const int n = 20 + trial % 200;
        std::vector<Vec2> outer;
        for (int k = 0; k < n; ++k) {
            const double angle = 2 * M_PI * (k + 0.8 * unit(random)) / n;
            const double r = 50 + 50 * unit(random);
            outer.push_back({r * std::cos(angle), r * std::sin(angle)});
        }
        poly.ring(outer);
        const int holes = trial % 12;
        for (int h = 0; h < holes; ++h)
            poly.ring(square(-70 + 120 * unit(random), -70 + 120 * unit(random),
                             1 + 20 * unit(random), true));
        const bool expected = every_pair_verdict(poly);
        clean += expected;
        ASSERT_EQ(mesher::rings_clean_by_sweep(poly.points, poly.rings), expected)
            << "trial " << trial;
        ASSERT_EQ(mesher::rings_are_clean(poly.points, poly.rings), expected) << "trial " << trial;
    }
    EXPECT_GT(clean, 30);
}

TEST(CleanRingsLarge, StarOfAHundredThousandPointsIsClean) {
    const Polygon poly = star(100000, 10, 100);
    EXPECT_TRUE(mesher::rings_are_clean(poly.points, poly.rings));
}

TEST(CleanRingsLarge, ManySquareHolesAreClean) {
    Polygon poly = plate_with_holes(300, 300);
    EXPECT_TRUE(mesher::rings_are_clean(poly.points, poly.rings));
    // One hole moved onto its neighbour is found among them all.
    for (std::uint32_t k : poly.rings[45002]) poly.points[k][0] += 0.6;
    EXPECT_FALSE(mesher::rings_are_clean(poly.points, poly.rings));
}

// Every side of this loop crosses the whole box, so that a grid over its segments would hold
// billions of (segment, cell) pairs, more than 32-bit counts can hold.
TEST(CleanRingsLarge, ZigzagAcrossItsBoxIsFoundUnclean) {
    const Polygon poly = zigzag(70000);
    EXPECT_FALSE(mesher::rings_are_clean(poly.points, poly.rings));
}

// Judges the rings where the address space may grow by `room` bytes only, and ends the process:
// with 0 when they are clean, 1 when not.
[[noreturn]] void judge_with_room(const Polygon& poly, std::size_t room) {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    const auto limit = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + room);
    const rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
    std::exit(mesher::rings_are_clean(poly.points, poly.rings) ? 0 : 1);
}

// The check takes memory in proportion to the segments, not to the cells their box would need:
// where the address space may grow by 256 MiB only, the 52 000 sides of the zigzag (which would
// ask for 2.7 billion segment-cell pairs, 10 GB) are judged without running out.
TEST(CleanRingsLarge, ZigzagIsJudgedWithinMemoryInProportionToItsSize) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const Polygon poly = zigzag(52000);
    EXPECT_EXIT(judge_with_room(poly, std::size_t{256} << 20), testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace quorlin::kernel::test
