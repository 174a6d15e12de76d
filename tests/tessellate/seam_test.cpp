#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/geometry.hpp"
#include "tessellate/fixtures.hpp"
#include "tessellate/tessellate.hpp"

// A closed B-spline surface that its file leaves unflagged still has a seam for the retrim: a
// face ending on it is projected next to the face's side of the range, whichever end a search
// finds the seam's points at.
namespace quorlin::tessellate::test {
namespace {

using namespace model::vector_ops;

constexpr double RADIUS = 10.0;
constexpr double HEIGHT = 4.0;

// A cylinder as a rational quadratic surface: straight along z in u over [0, 1], a full turn in
// v over [pi, 3 pi] in four quarter arcs, its last column of poles on its first. No closed flag.
kernel::Surface unflagged_cylinder() {
    kernel::BSplineSurfaceInput in;
    in.degree_u = 1;
    in.degree_v = 2;
    in.count_u = 2;
    in.count_v = 9;
    in.multiplicities_u = {2, 2};
    in.knots_u = {0.0, 1.0};
    in.multiplicities_v = {3, 2, 2, 2, 3};
    for (int k = 0; k <= 4; ++k) in.knots_v.push_back(PI + PI / 2 * k);
    const double xy[9][2] = {{1, 0},   {1, 1},  {0, 1},  {-1, 1}, {-1, 0},
                             {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
    for (double z : {0.0, HEIGHT}) {
        for (int k = 0; k < 9; ++k) {
            in.control.push_back({RADIUS * xy[k][0], RADIUS * xy[k][1], z});
            in.weights.push_back(k % 2 == 1 ? std::sqrt(0.5) : 1.0);
        }
    }
    return kernel::Surface::bspline(in).value();
}

// The boundary of the half v in [from, from + pi], starting up the side at `seam_v` (one of its
// two ends), which lies on the seam.
Loop half_band(const kernel::Surface& s, double from, double seam_v) {
    const double to = from + PI;
    const double other_v = seam_v == from ? to : from;
    constexpr int N = 40;
    Loop loop;
    for (int i = 0; i < N; ++i) loop.push_back(s.point(double(i) / N, seam_v));
    for (int i = 0; i < N; ++i) loop.push_back(s.point(1.0, seam_v + (other_v - seam_v) * i / N));
    for (int i = 0; i < N; ++i) loop.push_back(s.point(1.0 - double(i) / N, other_v));
    for (int i = 0; i < N; ++i) loop.push_back(s.point(0.0, other_v + (seam_v - other_v) * i / N));
    return loop;
}

struct HalfCase {
    const char* name;
    double from;
    double seam_v;
};

void PrintTo(const HalfCase& c, std::ostream* os) {
    *os << c.name;
}

class UnflaggedSeam : public testing::TestWithParam<HalfCase> {};

TEST_P(UnflaggedSeam, HalfTheCylinderIsMeshedWhole) {
    const kernel::Surface s = unflagged_cylinder();
    EXPECT_EQ(s.period_v(), 2 * PI);
    const std::vector<Loop> loops{half_band(s, GetParam().from, GetParam().seam_v)};
    const auto mesh = tessellate_face(s, loops, 0.02, DEFAULT_GRID_FLOOR);
    ASSERT_TRUE(mesh.ok()) << failure_text(mesh.error());
    double area = 0.0;
    model::for_each_triangle(*mesh, [&](const auto& a, const auto& b, const auto& c) {
        const Vec3& pa = mesh->positions[a.position];
        area += 0.5 * model::length(model::cross(mesh->positions[b.position] - pa,
                                                 mesh->positions[c.position] - pa));
    });
    EXPECT_NEAR(area, PI * RADIUS * HEIGHT, 0.005 * PI * RADIUS * HEIGHT);
}

INSTANTIATE_TEST_SUITE_P(Rows, UnflaggedSeam,
                         testing::Values(HalfCase{"seam_at_the_end", 2 * PI, 3 * PI},
                                         HalfCase{"seam_at_the_start", PI, PI}),
                         [](const testing::TestParamInfo<HalfCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace quorlin::tessellate::test
