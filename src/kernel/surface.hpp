#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kernel/curve.hpp"
#include "kernel/placement.hpp"
#include "model/result.hpp"

// Surfaces in their standard exchange parametrisations (ISO 10303-42). A Surface is an
// immutable value: copies share one geometry, and every const call may run on any thread.
namespace quorlin::kernel {

struct SurfaceData;

enum class SurfaceKind {
    Plane,
    Sphere,
    Cylinder,
    Torus,
    Cone,
    Extrusion,
    Revolution,
    BSpline,
    Nurbs
};

// "plane", "sphere", "cylinder", "torus", "cone", "extrusion", "revolution", "b-spline", "nurbs".
const char* surface_kind_name(SurfaceKind kind);

struct ParameterRange {
    Interval u;
    Interval v;
};

// A point of a surface and its first partial derivatives.
struct SurfaceDerivatives {
    Vec3 point;
    Vec3 du;
    Vec3 dv;
};

// Parameters of a surface point and its distance to the point searched for.
struct SurfaceHit {
    Vec2 uv{0.0, 0.0};
    double distance = 0.0;
};

// A box in the (u, v) plane.
struct UvBox {
    double u0 = 0.0, u1 = 0.0, v0 = 0.0, v1 = 0.0;
};

// Increasing parameter values from a box's lower to its upper bounds.
struct ParameterDivision {
    std::vector<double> u;
    std::vector<double> v;
};

// Control data of a B-spline surface as an exchange file gives it. Control points row by row:
// point (i, j) at index i * count_v + j, i along u.
struct BSplineSurfaceInput {
    int degree_u = 0;
    int degree_v = 0;
    std::size_t count_u = 0;
    std::size_t count_v = 0;
    std::vector<Vec3> control;
    std::vector<int> multiplicities_u;
    std::vector<double> knots_u;
    std::vector<int> multiplicities_v;
    std::vector<double> knots_v;
    std::vector<double> weights;  // empty: polynomial; else one positive weight per point
    bool closed_u = false;        // the file's closed flags
    bool closed_v = false;
};

class Surface {
public:
    // C + u x + v y.
    static Result<Surface> plane(const Placement& frame);
    // C + r (cos u x + sin u y) + v z; u periodic.
    static Result<Surface> cylinder(const Placement& frame, double radius);
    // C + (r + v tan a)(cos u x + sin u y) + v z; 0 < a < pi/2; u periodic.
    static Result<Surface> cone(const Placement& frame, double radius, double semi_angle);
    // C + r cos v (cos u x + sin u y) + r sin v z; u in [0, 2 pi] periodic, v in [-pi/2, pi/2].
    static Result<Surface> sphere(const Placement& frame, double radius);
    // C + (R + r cos v)(cos u x + sin u y) + r sin v z; both periodic.
    static Result<Surface> torus(const Placement& frame, double major_radius, double minor_radius);
    // curve(u) + v V, V the full vector; v unbounded.
    static Result<Surface> extrusion(Curve curve, const Vec3& vector);
    // curve(v) turned by the angle u about the axis through `location` along `axis`.
    static Result<Surface> revolution(Curve curve, const Vec3& location, const Vec3& axis);
    // A B-spline surface (rational when weights are given). Periodic in a direction flagged
    // closed whose two boundary curves meet, and in an unflagged one whose knots end on its
    // first and last rows of poles when those rows are one curve (not one point).
    static Result<Surface> bspline(BSplineSurfaceInput input);

    SurfaceKind kind() const;
    const char* kind_name() const { return surface_kind_name(kind()); }

    Vec3 point(double u, double v) const;
    SurfaceDerivatives derivatives(double u, double v) const;
    // The unit normal du x dv / |du x dv|; at a point where that vanishes (a pole, an apex) the
    // limit from inside the range.
    Vec3 normal(double u, double v) const;
    // A bounded direction's ends are a finite distance apart, so the range can be sampled.
    ParameterRange range() const;
    std::optional<double> period_u() const;
    std::optional<double> period_v() const;

    // Points (and unit normals when `normals` is not empty) at every (u[i], v[j]), stored at
    // i * v.size() + j. Both spans must hold u.size() * v.size() entries.
    void evaluate_grid(std::span<const double> u, std::span<const double> v, std::span<Vec3> points,
                       std::span<Vec3> normals = {}) const;

    // The surface point nearest `p`, searched from `start` or, without one, from a coarse
    // sampling (exact forms for the elementary surfaces); at most `iteration_limit` Newton
    // steps. Periodic parameters come back nearest the start. Nothing when `p` or the start is
    // not finite.
    std::optional<SurfaceHit> search(const Vec3& p, std::optional<Vec2> start,
                                     int iteration_limit) const;
    // `search`, kept only when the surface point is `p` itself (within exact_tolerance(p)).
    std::optional<Vec2> exact_search(const Vec3& p, std::optional<Vec2> start,
                                     int iteration_limit) const;
    // `search`'s parameters.
    std::optional<Vec2> nearest_search(const Vec3& p, std::optional<Vec2> start,
                                       int iteration_limit) const;

    // Divides a (u, v) box so that along every iso-line the surface between neighbouring values
    // stays within `tolerance` of the chord; a direction left in steps more than twice as long
    // on the surface as the other direction's is cut to steps no longer than those. Fails for a
    // tolerance below MIN_DIVISION_TOLERANCE (or not a number), a box that is not finite (its
    // sides included) or inverted, or more than MAX_DIVISION_VALUES values in one direction.
    Result<ParameterDivision> divide(const UvBox& box, double tolerance) const;

    const SurfaceData& data() const { return *data_; }

    static constexpr double MIN_DIVISION_TOLERANCE = 1e-6;
    static constexpr std::size_t MAX_DIVISION_VALUES = 1u << 16;

private:
    explicit Surface(std::shared_ptr<const SurfaceData> data) : data_(std::move(data)) {}
    friend struct SurfaceFactory;
    std::shared_ptr<const SurfaceData> data_;
};

// The distance within which a surface or curve point counts as the point searched for.
inline double exact_tolerance(const Vec3& p) {
    const double scale = std::max({1.0, std::abs(p[0]), std::abs(p[1]), std::abs(p[2])});
    return 1e-9 * scale;
}

}  // namespace quorlin::kernel
