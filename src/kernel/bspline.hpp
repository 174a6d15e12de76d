#pragma once

#include <span>
#include <vector>

#include "kernel/shapes.hpp"
#include "model/result.hpp"

// Building and evaluating B-spline curves and surfaces (internal to the kernel).
namespace quorlin::kernel::bspline {

// The written-out knot vector of one direction, after checking the degree, the counts and the
// knots; `what` names the direction in messages ("curve", "u", "v").
Result<std::vector<double>> expand_knots(int degree, std::size_t count,
                                         std::span<const int> multiplicities,
                                         std::span<const double> knots, const char* what);

// Knots that a B-spline's form implies (ISO 10303-42), spaced 1 apart, for n control points of
// degree d:
// - uniform: every knot once, from -d up to n; the domain is [0, n - d];
// - quasi-uniform: from 0 up to n - d, the two ends d + 1 times, the others once; [0, n - d];
// - piecewise Bezier: from 0 up to m = (n - 1) / d, the two ends d + 1 times, the others d
//   times; [0, m]; n - 1 must be a multiple of d, and m = 1 is a single Bezier span.
enum class ImpliedKnots { Uniform, QuasiUniform, PiecewiseBezier };

struct KnotList {
    std::vector<int> multiplicities;
    std::vector<double> knots;
};

Result<KnotList> implied_knots(ImpliedKnots form, int degree, std::size_t count, const char* what);

Result<BSplineCurveGeometry> make_curve(BSplineCurveInput input);
Result<BSplineSurfaceGeometry> make_surface(BSplineSurfaceInput input);

// The parameter a periodic direction wraps into [lo, hi), a bounded one clamps into [lo, hi].
double fold(double t, const Interval& range, bool periodic);

CurveDerivatives curve_derivatives(const BSplineCurveGeometry& curve, double t);
Vec3 curve_point(const BSplineCurveGeometry& curve, double t);

SurfaceDerivatives surface_derivatives(const BSplineSurfaceGeometry& surface, double u, double v);
Vec3 surface_point(const BSplineSurfaceGeometry& surface, double u, double v);

// Points (and derivatives when `du`/`dv` are not empty) over a grid, i outer; the basis
// functions of each u and each v are computed once.
void surface_grid(const BSplineSurfaceGeometry& surface, std::span<const double> u,
                  std::span<const double> v, std::span<Vec3> points, std::span<Vec3> du,
                  std::span<Vec3> dv);

}  // namespace quorlin::kernel::bspline
