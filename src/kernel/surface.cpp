/*
 * Builds parametric surfaces and evaluates them at (u, v): point, first derivatives, unit normal,
 * parameter range and periods, one at a time or over a grid. The factories check their input and
 * pass a geometry to `SurfaceFactory`, which stores it as shared constant data; the queries then
 * visit that variant and pick the formula for its type. Normals come from a closed form where
 * there is one, else from du x dv, with a small step aside where that product collapses. The
 * closed forms, derivatives and grid loops must agree on parametrisation and on the side a normal
 * points to, so a change to one belongs in the others too. Angles are in radians.
 */
#include "kernel/surface.hpp"

#include <cmath>
#include <string>

#include "kernel/bspline.hpp"
#include "kernel/shapes.hpp"
#include "kernel/surface_eval.hpp"

namespace quorlin::kernel {

using namespace model::vector_ops;
using detail::Overloaded;

// The data goes behind a pointer to const, so it cannot change once the surface exists, and the
// checks made by the factories below keep holding for its whole life.
struct SurfaceFactory {
    static Surface make(SurfaceData data) {
        return Surface(std::make_shared<const SurfaceData>(std::move(data)));
    }
};

namespace {

// NaN fails the comparison and infinity fails `isfinite`, so only a finite number above zero
// passes.
bool positive(double value) {
    return value > 0.0 && std::isfinite(value);
}

// The plane is linear in u and v, so its derivatives are the frame's x and y at every point.
SurfaceDerivatives elementary(const PlaneGeometry& g, double u, double v) {
    return {g.frame.at(u, v, 0.0), g.frame.x, g.frame.y};
}

// `r.e` points from the axis to the surface at angle u and `r.t` is its derivative in u, so du has
// the length of the radius while dv is the frame's z. Their cross product points outwards.
SurfaceDerivatives elementary(const CylinderGeometry& g, double u, double v) {
    const auto r = detail::radial(g.frame, std::cos(u), std::sin(u));
    return {g.frame.origin + r.e * g.radius + g.frame.z * v, r.t * g.radius, g.frame.z};
}

// v is measured along the axis, not along the slant, and the radius changes by `tan_angle` per
// unit of v. With radius 2 and `tan_angle` 0.5, v = -4 gives rho = 0: the apex, where du vanishes.
// Below it rho is negative and the point lies across the axis from `r.e`.
SurfaceDerivatives elementary(const ConeGeometry& g, double u, double v) {
    const auto r = detail::radial(g.frame, std::cos(u), std::sin(u));
    const double rho = g.radius + v * g.tan_angle;
    return {g.frame.origin + r.e * rho + g.frame.z * v, r.t * rho, r.e * g.tan_angle + g.frame.z};
}

// v is the latitude: du shrinks with cos v and collapses at the poles, v = -pi/2 and pi/2, while
// dv keeps the length of the radius.
SurfaceDerivatives elementary(const SphereGeometry& g, double u, double v) {
    const auto r = detail::radial(g.frame, std::cos(u), std::sin(u));
    const double cv = std::cos(v), sv = std::sin(v);
    return {g.frame.origin + (r.e * cv + g.frame.z * sv) * g.radius, r.t * (g.radius * cv),
            (g.frame.z * cv - r.e * sv) * g.radius};
}

// rho is the signed distance from the axis to the point. It goes negative when the minor radius
// exceeds the major one: with 1 and 3, v = pi gives rho = -2.
SurfaceDerivatives elementary(const TorusGeometry& g, double u, double v) {
    const auto r = detail::radial(g.frame, std::cos(u), std::sin(u));
    const double cv = std::cos(v), sv = std::sin(v);
    const double rho = g.major_radius + g.minor_radius * cv;
    return {g.frame.origin + r.e * rho + g.frame.z * (g.minor_radius * sv), r.t * rho,
            (g.frame.z * cv - r.e * sv) * g.minor_radius};
}

// v counts multiples of the vector, which keeps its given length: v = 1 moves the curve by the
// whole vector.
SurfaceDerivatives swept(const ExtrusionGeometry& g, double u, double v) {
    const CurveDerivatives c = g.curve.derivatives(u);
    return {c.point + g.vector * v, c.d1, g.vector};
}

// Here u is the angle of the turn and v the curve's own parameter, the reverse of an extrusion,
// where the curve runs along u. A curve point on the axis does not move as u changes, so du is
// zero there.
SurfaceDerivatives swept(const RevolutionGeometry& g, double u, double v) {
    const CurveDerivatives c = g.curve.derivatives(v);
    const double cu = std::cos(u), su = std::sin(u);
    const Vec3 w = c.point - g.location;
    const Vec3 turned = detail::rotate(w, g.axis, cu, su);
    // d/du of the turned vector is the axis crossed with it.
    return {g.location + turned, model::cross(g.axis, turned),
            detail::rotate(c.d1, g.axis, cu, su)};
}

// Unit normals with exact forms where the surface has them; the sign keeps du x dv's side.
std::optional<Vec3> exact_normal(const SurfaceData& data, double u, double v) {
    // These forms need no cross product, so they still give a direction at a cone's apex or a
    // sphere's pole, where du collapses. Swept and spline surfaces return nothing, and `normal`
    // falls back on the derivatives.
    return std::visit(
        Overloaded{
            [](const PlaneGeometry& g) -> std::optional<Vec3> { return g.frame.z; },
            [&](const CylinderGeometry& g) -> std::optional<Vec3> {
                return detail::radial(g.frame, std::cos(u), std::sin(u)).e;
            },
            [&](const ConeGeometry& g) -> std::optional<Vec3> {
                const Vec3 e = detail::radial(g.frame, std::cos(u), std::sin(u)).e;
                // du carries the factor rho and so reverses beyond the apex while dv does not,
                // which turns du x dv to the other side. With radius 1 and `tan_angle` 1, v = -2
                // gives rho = -1 and a flipped normal. The apex itself counts as positive.
                const double sign = g.radius + v * g.tan_angle < 0.0 ? -1.0 : 1.0;
                return (e * std::cos(g.semi_angle) - g.frame.z * std::sin(g.semi_angle)) * sign;
            },
            [&](const SphereGeometry& g) -> std::optional<Vec3> {
                const Vec3 e = detail::radial(g.frame, std::cos(u), std::sin(u)).e;
                return e * std::cos(v) + g.frame.z * std::sin(v);
            },
            [&](const TorusGeometry& g) -> std::optional<Vec3> {
                const Vec3 e = detail::radial(g.frame, std::cos(u), std::sin(u)).e;
                const double cv = std::cos(v);
                // Same reversal as on the cone: where the tube reaches past the axis, rho is
                // negative and du x dv points into the tube.
                const double sign = g.major_radius + g.minor_radius * cv < 0.0 ? -1.0 : 1.0;
                return (e * cv + g.frame.z * std::sin(v)) * sign;
            },
            [](const auto&) -> std::optional<Vec3> { return std::nullopt; },
        },
        data.geometry);
}

// |du x dv|² is |du|²|dv|² times the squared sine of the angle between them, so the first test
// asks whether that sine is at most about 1e-12. Being relative, it does not depend on the model's
// size or on how fast the parameters run. The negated comparisons make NaN count as degenerate.
bool degenerate(const Vec3& n, const SurfaceDerivatives& d) {
    const double scale = model::dot(d.du, d.du) * model::dot(d.dv, d.dv);
    const double n2 = model::dot(n, n);
    return !(n2 > 1e-24 * scale) || !(n2 > 0.0);
}

// A small parameter step towards the inside of a range.
double inward(const Interval& range, double t) {
    // The step is a millionth of the range, or of the larger of 1 and |t| when the range has no
    // bounds. It goes forward unless that would pass the upper end: on [0, 10] it is +1e-5 at t =
    // 0 and -1e-5 at t = 10.
    const double step = range.bounded() ? 1e-6 * range.length() : 1e-6 * std::max(1.0, std::abs(t));
    return t + step <= range.hi ? step : -step;
}

}  // namespace

const char* surface_kind_name(SurfaceKind kind) {
    switch (kind) {
        case SurfaceKind::Plane:
            return "plane";
        case SurfaceKind::Sphere:
            return "sphere";
        case SurfaceKind::Cylinder:
            return "cylinder";
        case SurfaceKind::Torus:
            return "torus";
        case SurfaceKind::Cone:
            return "cone";
        case SurfaceKind::Extrusion:
            return "extrusion";
        case SurfaceKind::Revolution:
            return "revolution";
        case SurfaceKind::BSpline:
            return "b-spline";
        case SurfaceKind::Nurbs:
            return "nurbs";
    }
    // Reached only by a value that none of the cases names. With no default in the switch, a
    // compiler can warn when a new kind lacks its case.
    return "surface";
}

// The frame is taken as given, here and in the other factories. The exact normals use its axes as
// unit vectors without normalising them.
Result<Surface> Surface::plane(const Placement& frame) {
    return SurfaceFactory::make({PlaneGeometry{frame}});
}

Result<Surface> Surface::cylinder(const Placement& frame, double radius) {
    if (!positive(radius)) return make_error("cylinder radius is not a positive number");
    return SurfaceFactory::make({CylinderGeometry{frame, radius}});
}

Result<Surface> Surface::cone(const Placement& frame, double radius, double semi_angle) {
    // Zero is allowed, unlike for a cylinder: it puts the apex at v = 0. Written as a negation,
    // the test also refuses NaN.
    if (!(radius >= 0.0) || !std::isfinite(radius))
        return make_error("cone radius is negative or not a number");
    // Both ends are excluded: at 0 the cone would be a cylinder, and at pi/2 its tangent has no
    // finite value.
    if (!(semi_angle > 0.0 && semi_angle < PI / 2))
        return make_error("cone semi-angle is outside (0, pi/2)");
    // The tangent is stored beside the angle so that evaluating a point does not compute it again.
    return SurfaceFactory::make({ConeGeometry{frame, radius, semi_angle, std::tan(semi_angle)}});
}

Result<Surface> Surface::sphere(const Placement& frame, double radius) {
    if (!positive(radius)) return make_error("sphere radius is not a positive number");
    return SurfaceFactory::make({SphereGeometry{frame, radius}});
}

// The two radii are not compared, so a torus whose tube crosses the axis is accepted; the sign
// tests on rho are there for it.
Result<Surface> Surface::torus(const Placement& frame, double major_radius, double minor_radius) {
    if (!positive(major_radius) || !positive(minor_radius))
        return make_error("torus radius is not a positive number");
    return SurfaceFactory::make({TorusGeometry{frame, major_radius, minor_radius}});
}

Result<Surface> Surface::extrusion(Curve curve, const Vec3& vector) {
    if (!finite(vector) || model::dot(vector, vector) == 0.0)
        return make_error("extrusion vector is zero or not finite");
    return SurfaceFactory::make({ExtrusionGeometry{std::move(curve), vector}});
}

Result<Surface> Surface::revolution(Curve curve, const Vec3& location, const Vec3& axis) {
    // The unit axis is what gets stored, because the rotation and the cross product in `swept`
    // give a true derivative only for a unit axis. The zero test below looks at this normalised
    // vector.
    const Vec3 unit = model::normalised(axis);
    if (!finite(location) || !finite(axis) || model::dot(unit, unit) == 0.0)
        return make_error("revolution axis is zero or not finite");
    return SurfaceFactory::make({RevolutionGeometry{std::move(curve), location, unit}});
}

Result<Surface> Surface::bspline(BSplineSurfaceInput input) {
    // Checking the input is left to `make_surface`, whose error is passed on as it is.
    auto geometry = bspline::make_surface(std::move(input));
    if (!geometry) return make_error(geometry.error());
    return SurfaceFactory::make({std::move(*geometry)});
}

SurfaceKind Surface::kind() const {
    return std::visit(Overloaded{
                          [](const PlaneGeometry&) { return SurfaceKind::Plane; },
                          [](const CylinderGeometry&) { return SurfaceKind::Cylinder; },
                          [](const ConeGeometry&) { return SurfaceKind::Cone; },
                          [](const SphereGeometry&) { return SurfaceKind::Sphere; },
                          [](const TorusGeometry&) { return SurfaceKind::Torus; },
                          [](const ExtrusionGeometry&) { return SurfaceKind::Extrusion; },
                          [](const RevolutionGeometry&) { return SurfaceKind::Revolution; },
                          [](const BSplineSurfaceGeometry& g) {
                              // Both spline kinds share one geometry type, so the rational flag
                              // tells them apart.
                              return g.rational ? SurfaceKind::Nurbs : SurfaceKind::BSpline;
                          },
                      },
                      data_->geometry);
}

// The generic lambda takes the types not named before it and relies on an `elementary` overload
// for each, so a new geometry without one fails to compile.
SurfaceDerivatives Surface::derivatives(double u, double v) const {
    return std::visit(
        Overloaded{
            [&](const ExtrusionGeometry& g) { return swept(g, u, v); },
            [&](const RevolutionGeometry& g) { return swept(g, u, v); },
            [&](const BSplineSurfaceGeometry& g) { return bspline::surface_derivatives(g, u, v); },
            [&](const auto& g) { return elementary(g, u, v); },
        },
        data_->geometry);
}

// Planes, sweeps and splines skip the derivatives here, since only the position is wanted. The
// formulas must stay equal to the point that `derivatives` returns.
Vec3 Surface::point(double u, double v) const {
    return std::visit(
        Overloaded{
            [&](const PlaneGeometry& g) { return g.frame.at(u, v, 0.0); },
            [&](const ExtrusionGeometry& g) { return g.curve.point(u) + g.vector * v; },
            [&](const RevolutionGeometry& g) {
                const Vec3 w = g.curve.point(v) - g.location;
                return g.location + detail::rotate(w, g.axis, std::cos(u), std::sin(u));
            },
            [&](const BSplineSurfaceGeometry& g) { return bspline::surface_point(g, u, v); },
            [&](const auto& g) { return elementary(g, u, v).point; },
        },
        data_->geometry);
}

Vec3 Surface::normal(double u, double v) const {
    if (const auto n = exact_normal(*data_, u, v)) return *n;
    const SurfaceDerivatives d = derivatives(u, v);
    const Vec3 n = model::cross(d.du, d.dv);
    if (!degenerate(n, d)) return model::normalised(n);
    // A pole or an apex: take the normal a small step inside, across the collapsed direction.
    const ParameterRange r = range();
    // The shorter derivative marks the collapsed direction. Where a revolved curve meets the axis,
    // du is zero and changing u stays on the same point, so only a step in v leaves it.
    const double du2 = model::dot(d.du, d.du), dv2 = model::dot(d.dv, d.dv);
    const double su = inward(r.u, u), sv = inward(r.v, v);
    // The step across the collapsed direction is tried first, then the one along it, then both
    // together; the first that gives a usable cross product wins.
    const Vec2 steps[] = {du2 <= dv2 ? Vec2{0.0, sv} : Vec2{su, 0.0},
                          du2 <= dv2 ? Vec2{su, 0.0} : Vec2{0.0, sv}, Vec2{su, sv}};
    for (const Vec2& s : steps) {
        const SurfaceDerivatives e = derivatives(u + s[0], v + s[1]);
        const Vec3 m = model::cross(e.du, e.dv);
        if (!degenerate(m, e)) return model::normalised(m);
    }
    // With all three steps degenerate too, the product at the point itself is all that is left to
    // normalise.
    return model::normalised(n);
}

// Intervals left at their default belong to directions the geometry itself does not limit. A
// cone's v is not cut at the apex, so the part with negative rho is in range. A revolution covers
// the full turn in u and takes v from its curve.
ParameterRange Surface::range() const {
    return std::visit(Overloaded{
                          [](const PlaneGeometry&) { return ParameterRange{}; },
                          [](const CylinderGeometry&) {
                              return ParameterRange{{0.0, TWO_PI}, {}};
                          },
                          [](const ConeGeometry&) {
                              return ParameterRange{{0.0, TWO_PI}, {}};
                          },
                          [](const SphereGeometry&) {
                              return ParameterRange{{0.0, TWO_PI}, {-PI / 2, PI / 2}};
                          },
                          [](const TorusGeometry&) {
                              return ParameterRange{{0.0, TWO_PI}, {0.0, TWO_PI}};
                          },
                          [](const ExtrusionGeometry& g) {
                              return ParameterRange{g.curve.range(), {}};
                          },
                          [](const RevolutionGeometry& g) {
                              return ParameterRange{{0.0, TWO_PI}, g.curve.range()};
                          },
                          [](const BSplineSurfaceGeometry& g) {
                              return ParameterRange{g.range_u(), g.range_v()};
                          },
                      },
                      data_->geometry);
}

// The last case covers the surfaces whose u is an angle: cylinder, cone, sphere, torus and
// revolution. An extrusion repeats only if its curve does.
std::optional<double> Surface::period_u() const {
    return std::visit(
        Overloaded{
            [](const PlaneGeometry&) -> std::optional<double> { return std::nullopt; },
            [](const ExtrusionGeometry& g) { return g.curve.period(); },
            [](const BSplineSurfaceGeometry& g) -> std::optional<double> {
                if (!g.periodic_u) return std::nullopt;
                return g.range_u().length();
            },
            [](const auto&) -> std::optional<double> { return TWO_PI; },
        },
        data_->geometry);
}

// A sphere falls in the last case although its v is an angle, because latitude runs from pole to
// pole and does not wrap.
std::optional<double> Surface::period_v() const {
    return std::visit(Overloaded{
                          [](const TorusGeometry&) -> std::optional<double> { return TWO_PI; },
                          [](const RevolutionGeometry& g) { return g.curve.period(); },
                          [](const BSplineSurfaceGeometry& g) -> std::optional<double> {
                              if (!g.periodic_v) return std::nullopt;
                              return g.range_v().length();
                          },
                          [](const auto&) -> std::optional<double> { return std::nullopt; },
                      },
                      data_->geometry);
}

namespace {

// Elementary surfaces over a grid: the sines and cosines of each u and each v once.
template <class G>
void elementary_grid(const Surface& surface, const G& g, std::span<const double> u,
                     std::span<const double> v, std::span<Vec3> points, std::span<Vec3> normals) {
    // Sines and cosines are taken once per row and once per column: a 100 by 50 grid needs 150
    // pairs, not 5000.
    std::vector<detail::Radial> radials(u.size());
    for (std::size_t i = 0; i < u.size(); ++i)
        radials[i] = detail::radial(g.frame, std::cos(u[i]), std::sin(u[i]));
    std::vector<std::array<double, 2>> trig(v.size());
    for (std::size_t j = 0; j < v.size(); ++j) trig[j] = {std::cos(v[j]), std::sin(v[j])};
    const Vec3& o = g.frame.origin;
    const Vec3& z = g.frame.z;
    for (std::size_t i = 0; i < u.size(); ++i) {
        const Vec3& e = radials[i].e;
        for (std::size_t j = 0; j < v.size(); ++j) {
            // v runs fastest: with 3 values of v, i = 2 and j = 1 land at index 7. `points` must
            // hold u.size() * v.size() entries, and `normals` as many or none.
            const std::size_t k = i * v.size() + j;
            const auto [cv, sv] = trig[j];
            if constexpr (std::is_same_v<G, CylinderGeometry>) {
                points[k] = o + e * g.radius + z * v[j];
                if (!normals.empty()) normals[k] = e;
            } else if constexpr (std::is_same_v<G, SphereGeometry>) {
                // The unit direction from the centre is also the normal, so one vector serves
                // both.
                const Vec3 n = e * cv + z * sv;
                points[k] = o + n * g.radius;
                if (!normals.empty()) normals[k] = n;
            } else if constexpr (std::is_same_v<G, TorusGeometry>) {
                const Vec3 n = e * cv + z * sv;
                // This is the same point as in `elementary`, with the tube's offset split off so
                // that it can serve as the normal too.
                points[k] = o + e * g.major_radius + n * g.minor_radius;
                if (!normals.empty()) {
                    const double rho = g.major_radius + g.minor_radius * cv;
                    // Keeps the side that `exact_normal` chooses where the tube crosses the axis.
                    normals[k] = rho < 0.0 ? -n : n;
                }
            } else {
                points[k] = surface.point(u[i], v[j]);
                if (!normals.empty()) normals[k] = surface.normal(u[i], v[j]);
            }
        }
    }
}

}  // namespace

void Surface::evaluate_grid(std::span<const double> u, std::span<const double> v,
                            std::span<Vec3> points, std::span<Vec3> normals) const {
    std::visit(
        Overloaded{
            [&](const BSplineSurfaceGeometry& g) {
                // Without normals to fill, the empty spans ask the spline code for points alone.
                if (normals.empty()) {
                    bspline::surface_grid(g, u, v, points, {}, {});
                    return;
                }
                std::vector<Vec3> du(points.size()), dv(points.size());
                bspline::surface_grid(g, u, v, points, du, dv);
                for (std::size_t i = 0; i < u.size(); ++i) {
                    for (std::size_t j = 0; j < v.size(); ++j) {
                        const std::size_t k = i * v.size() + j;
                        const Vec3 n = model::cross(du[k], dv[k]);
                        // At a collapsed point the cross product has no reliable direction, so the
                        // single-point `normal` is called for its step inside. The rest of the
                        // grid uses the derivatives already computed.
                        normals[k] = degenerate(n, {points[k], du[k], dv[k]})
                                         ? normal(u[i], v[j])
                                         : model::normalised(n);
                    }
                }
            },
            [&](const CylinderGeometry& g) { elementary_grid(*this, g, u, v, points, normals); },
            [&](const SphereGeometry& g) { elementary_grid(*this, g, u, v, points, normals); },
            [&](const TorusGeometry& g) { elementary_grid(*this, g, u, v, points, normals); },
            [&](const auto&) {
                // Planes, cones, extrusions and revolutions are evaluated point by point, in the
                // same index order as the other branches.
                for (std::size_t i = 0; i < u.size(); ++i) {
                    for (std::size_t j = 0; j < v.size(); ++j) {
                        const std::size_t k = i * v.size() + j;
                        points[k] = point(u[i], v[j]);
                        if (!normals.empty()) normals[k] = normal(u[i], v[j]);
                    }
                }
            },
        },
        data_->geometry);
}

std::optional<Vec2> Surface::exact_search(const Vec3& p, std::optional<Vec2> start,
                                          int iteration_limit) const {
    const auto hit = search(p, start, iteration_limit);
    // A hit counts only within the tolerance for this point. The negated comparison also turns
    // away a NaN distance.
    if (!hit || !(hit->distance <= exact_tolerance(p))) return std::nullopt;
    return hit->uv;
}

std::optional<Vec2> Surface::nearest_search(const Vec3& p, std::optional<Vec2> start,
                                            int iteration_limit) const {
    // Unlike `exact_search`, this accepts a hit at whatever distance, so the result alone does not
    // say that p lies on the surface. It is empty only when the search itself returns nothing.
    const auto hit = search(p, start, iteration_limit);
    if (!hit) return std::nullopt;
    return hit->uv;
}

}  // namespace quorlin::kernel
