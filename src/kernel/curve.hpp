#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kernel/placement.hpp"
#include "model/result.hpp"

// Curves in their standard exchange parametrisations (ISO 10303-42). A Curve is an immutable
// value: copies share one geometry, and every const call may run on any thread at once.
namespace quorlin::kernel {

class Surface;
struct CurveData;

enum class CurveKind { Line, Circle, Ellipse, Polyline, BSpline, Nurbs, OnSurface, Trimmed };

// Name of a curve kind for messages: "line", "circle", "ellipse", "polyline", "b-spline",
// "nurbs", "surface curve", "trimmed".
const char* curve_kind_name(CurveKind kind);

// A point of a curve and its first derivative.
struct CurveDerivatives {
    Vec3 point;
    Vec3 d1;
};

// The parameter of a curve point and its distance to the point searched for.
struct CurveHit {
    double t = 0.0;
    double distance = 0.0;
};

// A discretised parameter interval: increasing parameters and their points.
struct CurvePolyline {
    std::vector<double> params;
    std::vector<Vec3> points;
};

// Control data of a B-spline curve as an exchange file gives it.
struct BSplineCurveInput {
    int degree = 0;
    std::vector<Vec3> control;
    std::vector<int> multiplicities;  // one per distinct knot
    std::vector<double> knots;        // non-decreasing
    std::vector<double> weights;      // empty: polynomial; else one positive weight per point
    bool closed = false;              // the file's closed flag
};

class Curve {
public:
    // P + t V, with V the full vector (direction times magnitude); t unbounded.
    static Result<Curve> line(const Vec3& point, const Vec3& vector);
    // C + r (cos t x + sin t y), t in [0, 2 pi], periodic.
    static Result<Curve> circle(const Placement& frame, double radius);
    // C + a cos t x + b sin t y, t in [0, 2 pi], periodic.
    static Result<Curve> ellipse(const Placement& frame, double semi_axis_1, double semi_axis_2);
    // Straight pieces through the points, point i at t = i; t in [0, n - 1].
    static Result<Curve> polyline(std::vector<Vec3> points);
    // A B-spline (rational when weights are given); t between the knots that bound its
    // domain. Periodic when flagged closed and its ends meet.
    static Result<Curve> bspline(BSplineCurveInput input);
    // The image on `surface` of a curve in the surface's (u, v) plane (the curve's z ignored).
    static Result<Curve> on_surface(Curve uv_curve, Surface surface);
    // This curve restricted to [t0, t1] (t0 < t1 within its range, or anywhere when periodic).
    Result<Curve> trimmed(double t0, double t1) const;

    CurveKind kind() const;
    const char* kind_name() const { return curve_kind_name(kind()); }

    Vec3 point(double t) const;
    CurveDerivatives derivatives(double t) const;
    // Bounded ends are a finite distance apart, so the range can be sampled.
    Interval range() const;
    // The parameter distance after which the curve repeats, when it does.
    std::optional<double> period() const;

    // The curve point nearest `p`: Newton from `start`, or from a coarse sampling of the
    // range without one; exact forms for lines and circles. Nothing when `p` is not finite.
    std::optional<CurveHit> nearest(const Vec3& p, std::optional<double> start = std::nullopt,
                                    int iteration_limit = 30) const;

    // Points at increasing parameters from t0 to t1 whose chords stay within `tolerance` of
    // the curve. Fails when t0 >= t1, an end or their distance is not finite, the tolerance is
    // not a positive number, or more than MAX_POLYLINE_POINTS points would be needed.
    Result<CurvePolyline> discretise(double t0, double t1, double tolerance) const;

    // Parameters in (t0, t1) where the curve may bend sharply (knots, corners, quarter turns),
    // increasing.
    std::vector<double> breakpoints(double t0, double t1) const;

    const CurveData& data() const { return *data_; }

    static constexpr std::size_t MAX_POLYLINE_POINTS = 1u << 20;

private:
    explicit Curve(std::shared_ptr<const CurveData> data) : data_(std::move(data)) {}
    friend struct CurveFactory;
    std::shared_ptr<const CurveData> data_;
};

}  // namespace quorlin::kernel
