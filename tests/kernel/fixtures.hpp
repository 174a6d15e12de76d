/*
 * Builds a table of surface cases and the spline inputs that two of them use. Each case pairs a
 * factory that goes through the kernel's Surface with a formula written out separately, so a test
 * can evaluate both at the sample parameters and compare. For the spline cases the formula is a
 * direct evaluation: the input's knots are expanded, the basis functions computed by recursion,
 * and the weighted poles summed, without touching Surface. The elementary cases from plane to
 * torus share one tilted frame, while the extrusion and the revolution are written in world
 * coordinates.
 */
#pragma once

#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/curve.hpp"
#include "kernel/surface.hpp"

// Surfaces of every kind built in code, each with an independent closed form to check against.
namespace quorlin::kernel::test {

using model::Vec2;
using model::Vec3;

// The B-spline basis function N_{i,p}(t) by the textbook recursion, as an independent check.
inline double cox_de_boor(const std::vector<double>& knots, std::size_t i, int p, double t) {
    // Spans are half-open, so a repeated knot gives an empty span and a zero. At t equal to the
    // last knot every basis function is zero, so callers must stay below the upper end of the
    // range.
    if (p == 0) return (knots[i] <= t && t < knots[i + 1]) ? 1.0 : 0.0;
    double sum = 0.0;
    const double left = knots[i + p] - knots[i];
    const double right = knots[i + p + 1] - knots[i + 1];
    // A zero-width support comes from repeated knots; its term counts as zero, which the guard
    // ensures instead of dividing 0 by 0.
    if (left > 0.0) sum += (t - knots[i]) / left * cox_de_boor(knots, i, p - 1, t);
    if (right > 0.0) sum += (knots[i + p + 1] - t) / right * cox_de_boor(knots, i + 1, p - 1, t);
    return sum;
}

// Repeats each knot by its multiplicity: {3, 1, 3} with {0, 0.5, 1} gives 0, 0, 0, 0.5, 1, 1, 1.
// The recursion reads up to index i + p + 1, so the result must hold count + degree + 1 values,
// here 4 + 2 + 1 = 7. There must be a multiplicity for every knot.
inline std::vector<double> written_out(const std::vector<int>& multiplicities,
                                       const std::vector<double>& knots) {
    std::vector<double> out;
    for (std::size_t i = 0; i < knots.size(); ++i)
        out.insert(out.end(), multiplicities[i], knots[i]);
    return out;
}

// The surface point of B-spline input data by the recursion (rational when weighted).
inline Vec3 reference_bspline_point(const BSplineSurfaceInput& in, double u, double v) {
    const auto ku = written_out(in.multiplicities_u, in.knots_u);
    const auto kv = written_out(in.multiplicities_v, in.knots_v);
    // Homogeneous sum: the first three entries gather weighted coordinates, the last the weights
    // themselves.
    double sum[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < in.count_u; ++i) {
        const double bu = cox_de_boor(ku, i, in.degree_u, u);
        for (std::size_t j = 0; j < in.count_v; ++j) {
            // Poles are stored row by row with v running fastest; with count_v = 4, i = 1 and j =
            // 2 give pole 6. The weights use the same index.
            const std::size_t k = i * in.count_v + j;
            const double w = in.weights.empty() ? 1.0 : in.weights[k];
            const double b = bu * cox_de_boor(kv, j, in.degree_v, v) * w;
            for (int c = 0; c < 3; ++c) sum[c] += b * in.control[k][c];
            sum[3] += b;
        }
    }
    // Without weights the divisor is 1 inside the range, since the basis functions sum to one. At
    // the upper end of either range it is 0 and the result is not a number.
    return {sum[0] / sum[3], sum[1] / sum[3], sum[2] / sum[3]};
}

// A bump: degree 2 x 3 with an inner knot in u, the Greville abscissae as x and y so that the
// surface has x = u and y = v exactly.
inline BSplineSurfaceInput bump_input() {
    BSplineSurfaceInput in;
    in.degree_u = 2;
    in.degree_v = 3;
    in.count_u = 4;
    in.count_v = 4;
    in.multiplicities_u = {3, 1, 3};
    in.knots_u = {0.0, 0.5, 1.0};
    in.multiplicities_v = {4, 4};
    in.knots_v = {0.0, 1.0};
    const double xs[] = {0.0, 0.25, 0.75, 1.0};  // Greville abscissae of the u knots
    // Each is the mean of three consecutive inner v knots of 0, 0, 0, 0, 1, 1, 1, 1: for example
    // (0 + 0 + 1) / 3 = 1/3.
    const double ys[] = {0.0, 1.0 / 3, 2.0 / 3, 1.0};
    // Rows follow u and columns follow v, matching the order in which the poles are pushed.
    const double zs[4][4] = {
        {0.0, 0.1, 0.2, 0.0}, {0.1, 0.6, 0.4, 0.1}, {0.0, 0.5, 0.9, 0.2}, {0.1, 0.0, 0.3, 0.0}};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) in.control.push_back({xs[i], ys[j], zs[i][j]});
    }
    return in;
}

// A full circle of radius r in u (rational quadratic, four quarter arcs), extruded to height h
// along v: a closed rational surface whose points lie on a cylinder.
inline BSplineSurfaceInput nurbs_cylinder_input(double r, double h) {
    BSplineSurfaceInput in;
    in.degree_u = 2;
    in.degree_v = 1;
    in.count_u = 9;
    in.count_v = 2;
    // The doubled inner knots let each quarter arc stand alone with three poles, neighbours
    // sharing one. The total of 12 equals 9 poles + degree 2 + 1.
    in.multiplicities_u = {3, 2, 2, 2, 3};
    in.knots_u = {0.0, 0.25, 0.5, 0.75, 1.0};
    in.multiplicities_v = {2, 2};
    in.knots_v = {0.0, 1.0};
    // The weight of the middle pole of a 90 degree arc is cos 45. Halfway along the first arc x is
    // (0.25 + 0.5 * 0.7071) / (0.5 + 0.5 * 0.7071) = 0.7071, which is on the unit circle.
    const double corner = std::sqrt(0.5);
    // Even entries lie on the circle, odd ones at the corners of the square around it; the last
    // repeats the first to close the loop.
    const double xy[9][2] = {{1, 0},   {1, 1},  {0, 1},  {-1, 1}, {-1, 0},
                             {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
    for (int i = 0; i < 9; ++i) {
        for (int j = 0; j < 2; ++j) {
            in.control.push_back({r * xy[i][0], r * xy[i][1], h * j});
            in.weights.push_back(i % 2 == 1 ? corner : 1.0);
        }
    }
    in.closed_u = true;
    return in;
}

// A tube of square section, its corners at (1, 0), (0, 1), (-1, 0), (0, -1) and its height 2:
// degree 1 round it over knots 0, 1, 2, 3, 4, so it creases at every corner, the seam at u = 0
// and u = 4 included. The last column of poles lies on the first; no closed flag.
inline BSplineSurfaceInput creased_tube_input() {
    BSplineSurfaceInput in;
    in.degree_u = in.degree_v = 1;
    in.count_u = 5;
    in.count_v = 2;
    in.multiplicities_u = {2, 1, 1, 1, 2};
    in.knots_u = {0, 1, 2, 3, 4};
    in.multiplicities_v = {2, 2};
    in.knots_v = {0, 1};
    const double corners[5][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 0}};
    for (const auto& c : corners) {
        // The height runs in the inner loop because v is the fastest index.
        for (double z : {0.0, 2.0}) in.control.push_back({c[0], c[1], z});
    }
    return in;
}

// The surface is made on demand, so building the table constructs none of them.
struct SurfaceCase {
    std::string name;
    // Tells the two spline cases apart: both come from Surface::bspline, but only the weighted one
    // is "nurbs".
    const char* kind;
    std::function<Surface()> make;
    std::function<Vec3(double, double)> closed_form;
    std::vector<Vec2> samples;  // parameters well inside the range
    Interval range_u, range_v;
    // Empty where the surface does not repeat in that direction.
    std::optional<double> period_u, period_v;
    UvBox division_box;  // a box to divide, bounded even where the range is not
    double size;         // a length typical of the surface, for tolerances
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SurfaceCase.
inline void PrintTo(const SurfaceCase& c, std::ostream* os) {
    *os << c.name;
}

// The two directions are perpendicular unit vectors (0.36 + 0.64 = 1) and the origin is off zero,
// so a formula that mixes up axes or drops the origin shows up.
inline Placement tilted_frame() {
    return Placement::make({1.0, -2.0, 0.5}, Vec3{0.0, 0.6, 0.8}, Vec3{1.0, 0.0, 0.0}).value();
}

inline std::vector<SurfaceCase> surface_cases() {
    using namespace model::vector_ops;
    const Placement f = tilted_frame();
    // The unit radial direction at angle u. The frame is captured by value because the closures
    // outlive this function.
    const auto e = [f](double u) { return f.x * std::cos(u) + f.y * std::sin(u); };
    std::vector<SurfaceCase> cases;
    // Shared by cylinder and sphere, so every v also has to stay within -pi/2 and pi/2.
    const std::vector<Vec2> angles{{0.3, 0.2}, {1.7, -0.4}, {3.1, 0.9}, {4.4, 1.3}, {6.0, -1.2}};

    cases.push_back({"plane",
                     "plane",
                     [f] { return Surface::plane(f).value(); },
                     [f](double u, double v) { return f.origin + f.x * u + f.y * v; },
                     {{0.0, 0.0}, {2.5, -1.0}, {-3.0, 4.0}},
                     Interval{},
                     Interval{},
                     std::nullopt,
                     std::nullopt,
                     {-2.0, 3.0, -1.0, 2.0},
                     5.0});
    cases.push_back({"cylinder",
                     "cylinder",
                     [f] { return Surface::cylinder(f, 2.0).value(); },
                     [f, e](double u, double v) { return f.origin + e(u) * 2.0 + f.z * v; },
                     angles,
                     Interval{0.0, TWO_PI},
                     Interval{},
                     TWO_PI,
                     std::nullopt,
                     {0.0, TWO_PI, -1.0, 3.0},
                     4.0});
    const double alpha = 0.3;
    // Here v is measured along the axis, not the slant: at v = 2 the radius is 1 + 2 * tan 0.3,
    // about 1.62. The apex lies near v = -3.23, outside the samples and the box.
    cases.push_back({"cone",
                     "cone",
                     [f, alpha] { return Surface::cone(f, 1.0, alpha).value(); },
                     [f, e, alpha](double u, double v) {
                         return f.origin + e(u) * (1.0 + v * std::tan(alpha)) + f.z * v;
                     },
                     {{0.3, 0.5}, {2.0, 2.0}, {5.5, 1.0}},
                     Interval{0.0, TWO_PI},
                     Interval{},
                     TWO_PI,
                     std::nullopt,
                     {0.5, 5.0, 0.0, 4.0},
                     3.0});
    // The box reaches both poles, where cos v vanishes and all u give one point; the samples stop
    // short of them.
    cases.push_back({"sphere",
                     "sphere",
                     [f] { return Surface::sphere(f, 3.0).value(); },
                     [f, e](double u, double v) {
                         return f.origin + (e(u) * std::cos(v) + f.z * std::sin(v)) * 3.0;
                     },
                     angles,
                     Interval{0.0, TWO_PI},
                     Interval{-PI / 2, PI / 2},
                     TWO_PI,
                     std::nullopt,
                     {0.0, TWO_PI, -PI / 2, PI / 2},
                     6.0});
    cases.push_back({"torus",
                     "torus",
                     [f] { return Surface::torus(f, 5.0, 1.0).value(); },
                     [f, e](double u, double v) {
                         return f.origin + e(u) * (5.0 + std::cos(v)) + f.z * std::sin(v);
                     },
                     {{0.3, 0.2}, {1.7, 2.4}, {3.1, 4.0}, {6.0, 5.9}},
                     Interval{0.0, TWO_PI},
                     Interval{0.0, TWO_PI},
                     TWO_PI,
                     TWO_PI,
                     {0.0, TWO_PI, 0.0, TWO_PI},
                     12.0});
    // An ellipse swept along an oblique vector.
    const Placement flat = Placement::make({0.0, 0.0, 0.0}).value();
    cases.push_back({"extrusion",
                     "extrusion",
                     [flat] {
                         return Surface::extrusion(Curve::ellipse(flat, 3.0, 1.5).value(),
                                                   {0.5, 0.0, 2.0})
                             .value();
                     },
                     [](double u, double v) {
                         // The sweep vector is not normalised: v = 1 moves a point by the whole of
                         // (0.5, 0, 2).
                         return Vec3{3.0 * std::cos(u) + 0.5 * v, 1.5 * std::sin(u), 2.0 * v};
                     },
                     {{0.3, 0.2}, {1.7, -0.4}, {4.4, 1.3}},
                     Interval{0.0, TWO_PI},
                     Interval{},
                     TWO_PI,
                     std::nullopt,
                     {0.0, TWO_PI, -1.0, 1.0},
                     6.0});
    // A circle of radius 1 centred 4 from the z axis, in the xz plane, turned about z.
    cases.push_back({"revolution",
                     "revolution",
                     [] {
                         // With -y as normal and +x as first axis, the second axis is +z, so v =
                         // pi/2 is the top of the circle, as sin v in the closed form requires.
                         const Placement profile =
                             Placement::make({4.0, 0.0, 0.0}, Vec3{0.0, -1.0, 0.0},
                                             Vec3{1.0, 0.0, 0.0})
                                 .value();
                         // The axis direction has length 2 on purpose of no scale: the closed form
                         // depends on its direction alone.
                         return Surface::revolution(Curve::circle(profile, 1.0).value(),
                                                    {0.0, 0.0, 0.0}, {0.0, 0.0, 2.0})
                             .value();
                     },
                     [](double u, double v) {
                         const double rho = 4.0 + std::cos(v);
                         return Vec3{rho * std::cos(u), rho * std::sin(u), std::sin(v)};
                     },
                     {{0.3, 0.2}, {1.7, 2.4}, {3.1, 4.0}, {6.0, 5.9}},
                     Interval{0.0, TWO_PI},
                     Interval{0.0, TWO_PI},
                     TWO_PI,
                     TWO_PI,
                     {0.0, TWO_PI, 0.0, TWO_PI},
                     10.0});
    // Samples lie on both sides of the inner knot at u = 0.5 and below 1, where the recursion
    // still holds.
    cases.push_back({"b-spline",
                     "b-spline",
                     [] { return Surface::bspline(bump_input()).value(); },
                     [](double u, double v) { return reference_bspline_point(bump_input(), u, v); },
                     {{0.1, 0.2}, {0.45, 0.7}, {0.55, 0.5}, {0.9, 0.95}},
                     Interval{0.0, 1.0},
                     Interval{0.0, 1.0},
                     std::nullopt,
                     std::nullopt,
                     {0.0, 1.0, 0.0, 1.0},
                     1.0});
    // The points lie on a cylinder, but u is not proportional to the angle within an arc, so the
    // check uses the recursion rather than the cylinder's formula.
    cases.push_back({"nurbs",
                     "nurbs",
                     [] { return Surface::bspline(nurbs_cylinder_input(2.0, 3.0)).value(); },
                     [](double u, double v) {
                         return reference_bspline_point(nurbs_cylinder_input(2.0, 3.0), u, v);
                     },
                     {{0.1, 0.2}, {0.3, 0.7}, {0.6, 0.5}, {0.9, 0.95}},
                     Interval{0.0, 1.0},
                     Interval{0.0, 1.0},
                     1.0,
                     std::nullopt,
                     {0.0, 1.0, 0.0, 1.0},
                     4.0});
    return cases;
}

}  // namespace quorlin::kernel::test
