#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "kernel/curve.hpp"
#include "kernel/placement.hpp"
#include "kernel/surface.hpp"

// The geometry behind Curve and Surface, for code that handles some kinds on its own (a face
// mesher meshing planes directly, say). Everything here is validated data.
namespace quorlin::kernel {

using Vec4 = std::array<double, 4>;  // homogeneous point: (w x, w y, w z, w)

struct LineGeometry {
    Vec3 point;
    Vec3 vector;
};

struct CircleGeometry {
    Placement frame;
    double radius = 0.0;
};

struct EllipseGeometry {
    Placement frame;
    double semi_axis_1 = 0.0;
    double semi_axis_2 = 0.0;
};

struct PolylineGeometry {
    std::vector<Vec3> points;  // at least two
};

// A B-spline curve with its knot vector written out: knots.size() == control.size() + degree
// + 1; the domain is [knots[degree], knots[control.size()]].
struct BSplineCurveGeometry {
    int degree = 0;
    std::vector<Vec4> control;  // homogeneous; w = 1 throughout when not rational
    std::vector<double> knots;
    bool rational = false;
    bool periodic = false;
};

struct OnSurfaceGeometry {
    Curve uv_curve;
    Surface surface;
};

struct TrimmedGeometry {
    Curve basis;
    double t0 = 0.0;
    double t1 = 0.0;
};

struct CurveData {
    std::variant<LineGeometry, CircleGeometry, EllipseGeometry, PolylineGeometry,
                 BSplineCurveGeometry, OnSurfaceGeometry, TrimmedGeometry>
        geometry;
};

struct PlaneGeometry {
    Placement frame;
};

struct CylinderGeometry {
    Placement frame;
    double radius = 0.0;
};

struct ConeGeometry {
    Placement frame;
    double radius = 0.0;
    double semi_angle = 0.0;
    double tan_angle = 0.0;
};

struct SphereGeometry {
    Placement frame;
    double radius = 0.0;
};

struct TorusGeometry {
    Placement frame;
    double major_radius = 0.0;
    double minor_radius = 0.0;
};

struct ExtrusionGeometry {
    Curve curve;
    Vec3 vector;
};

struct RevolutionGeometry {
    Curve curve;
    Vec3 location;
    Vec3 axis;  // unit
};

// A B-spline surface with its knot vectors written out; control point (i, j) at
// i * count_v + j.
struct BSplineSurfaceGeometry {
    int degree_u = 0;
    int degree_v = 0;
    std::size_t count_u = 0;
    std::size_t count_v = 0;
    std::vector<Vec4> control;
    std::vector<double> knots_u;
    std::vector<double> knots_v;
    bool rational = false;
    bool periodic_u = false;
    bool periodic_v = false;

    Interval range_u() const { return {knots_u[degree_u], knots_u[count_u]}; }
    Interval range_v() const { return {knots_v[degree_v], knots_v[count_v]}; }
};

struct SurfaceData {
    std::variant<PlaneGeometry, CylinderGeometry, ConeGeometry, SphereGeometry, TorusGeometry,
                 ExtrusionGeometry, RevolutionGeometry, BSplineSurfaceGeometry>
        geometry;
};

}  // namespace quorlin::kernel
