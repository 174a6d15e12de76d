/*
 * Turns the entity table of a STEP file into the kernel's curves, surfaces and shells. One reader
 * resolves entity numbers to points, directions, curves and surfaces, recursing where geometry
 * wraps geometry and keeping the surfaces it has made. A shell converter drives it from faces to
 * bounds, loops, edges and vertices, and stores vertices and edges once under running indices that
 * the faces share. Pcurves collected with an edge are matched to a face's surface by entity
 * number, and a seam's side is picked once the whole loop is known. A face that fails is reported
 * with a reason while the others go on.
 */
#include "kernel/convert.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/bspline.hpp"
#include "model/hash.hpp"

namespace quorlin::kernel {

using namespace model::vector_ops;
using step::EntityId;
using step::EntityKind;
using step::EntityTable;

namespace {

// Curves wrap curves (trims, surface curves, swept surfaces, pcurves); deeper than this is a
// loop in the file.
constexpr int MAX_DEPTH = 16;
// A hyperbola arc becomes cubic pieces this long in its parameter: far within any tolerance.
constexpr double CONIC_PIECE = 0.02;
// Caps the control net for long ranges. At 0.02 per piece the cap is reached at a range of 81.92;
// beyond that the pieces grow instead, to about 0.049 at the longest range bounded_conic lets
// through, 200.
constexpr std::size_t MAX_CONIC_PIECES = 4096;

// "#12 (CIRCLE)", "#12 (OFFSET_SURFACE)", "#12, which is not in the file", ...
std::string describe(const EntityTable& table, EntityId id) {
    // Number 0 stands for an absent reference, so it is handled before the table is asked for a
    // kind.
    if (id == 0) return "a parameter that is not a reference";
    const EntityKind kind = table.find(id).kind;
    switch (kind) {
        case EntityKind::None:
            return fmt::format("#{}, which is not in the data section", id);
        case EntityKind::Refused:
            return fmt::format("#{}, which was refused", id);
        case EntityKind::Untyped:
            return fmt::format("#{} ({})", id, table.untyped_name(id));
        default:
            return fmt::format("#{} ({})", id, step::entity_kind_name(kind));
    }
}

// For wanted things that are no single entity kind; the phrase brings its own article, as in "an
// axis placement".
Error wrong_kind(const EntityTable& table, EntityId id, const char* wanted) {
    return make_error(fmt::format("{} is not {}", describe(table, id), wanted));
}

// "... is not a VERTEX_POINT", "... is not an EDGE_CURVE".
Error wrong_kind(const EntityTable& table, EntityId id, EntityKind wanted) {
    const std::string_view name = step::entity_kind_name(wanted);
    // The article follows the first letter of the upper-case kind name, and the empty check keeps
    // name[0] from reading past an empty name.
    const bool vowel = !name.empty() && std::string_view("AEIOU").find(name[0]) != name.npos;
    return make_error(
        fmt::format("{} is not {} {}", describe(table, id), vowel ? "an" : "a", name));
}

// For an entity of the right kind whose content cannot be used; the reason follows the entity's
// description.
Error unreadable(const EntityTable& table, EntityId id, const std::string& why) {
    return make_error(fmt::format("{}: {}", describe(table, id), why));
}

// The file's multiplicities as ints, clamped so that one out of range stays out of range.
std::vector<int> clamped_multiplicities(std::span<const std::int64_t> values) {
    std::vector<int> out;
    out.reserve(values.size());
    // A plain cast could turn a wrong value into a plausible one: 4294967297 would wrap to 1.
    // Clamped, it becomes 1048576, and a negative value becomes 0, so the later knot check still
    // sees something it can refuse.
    for (std::int64_t m : values)
        out.push_back(static_cast<int>(std::clamp<std::int64_t>(m, 0, 1 << 20)));
    return out;
}

// The knots of a B-spline form that writes none.
Result<bspline::KnotList> implied_knots(step::KnotType type, int degree, std::size_t count,
                                        const char* what) {
    // Maps the file's form onto the kernel's. An unspecified form leaves the switch and becomes an
    // error, because no knot vector can be derived from it.
    switch (type) {
        case step::KnotType::UniformKnots:
            return bspline::implied_knots(bspline::ImpliedKnots::Uniform, degree, count, what);
        case step::KnotType::QuasiUniformKnots:
            return bspline::implied_knots(bspline::ImpliedKnots::QuasiUniform, degree, count, what);
        case step::KnotType::PiecewiseBezierKnots:
            return bspline::implied_knots(bspline::ImpliedKnots::PiecewiseBezier, degree, count,
                                          what);
        case step::KnotType::Unspecified:
            break;
    }
    return make_error("its form implies no knots");
}

// std::fmod keeps the sign of the dividend, so a negative remainder is lifted by one period: -1
// with a period of 6.283 gives 5.283. The result starts at 0 and stays below the period, except
// that a tiny negative remainder can round up to the period itself. The period must be positive.
double positive_mod(double value, double period) {
    const double r = std::fmod(value, period);
    return r < 0.0 ? r + period : r;
}

// Kinds whose trimming parameter is an angle in the file's unit and has to be turned into radians.
bool is_angular_conic(EntityKind kind) {
    return kind == EntityKind::Circle || kind == EntityKind::Ellipse;
}

// Kinds that become a kernel curve only over a finite range; callers have to find that range from
// trims or from an edge's vertices first.
bool is_unbounded_conic(EntityKind kind) {
    return kind == EntityKind::Hyperbola || kind == EntityKind::Parabola;
}

// Cubic pieces that match the curve and its derivative at every piece end, so the parameter
// stays the curve's own.
Result<Curve> hermite_curve(const auto& point_and_tangent, double t0, double t1) {
    // Needs t0 < t1, which bounded_conic checks before calling. A range of 1 gives 50 pieces;
    // short ranges still get 4.
    const double span = t1 - t0;
    const std::size_t pieces = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::ceil(span / CONIC_PIECE)), 4, MAX_CONIC_PIECES);
    BSplineCurveInput in;
    in.degree = 3;
    in.knots.reserve(pieces + 1);
    in.multiplicities.reserve(pieces + 1);
    in.control.reserve(3 * pieces + 1);
    for (std::size_t k = 0; k <= pieces; ++k) {
        // The last knot is t1 itself rather than a computed value, so rounding cannot move the end
        // of the domain.
        const double t = k == pieces ? t1 : t0 + span * static_cast<double>(k) / pieces;
        const auto [p, d] = point_and_tangent(t);
        // The derivative of a cubic Bezier piece at its end is three times the step to the next
        // control point divided by the piece's length. Stepping a third of the length along the
        // tangent therefore reproduces the curve's own derivative.
        const double h = span / static_cast<double>(pieces) / 3.0;
        // An inner piece end adds three points: the handle before it, the point, and the handle
        // after it. The outer ends lack one handle, which makes 3 * pieces + 1 points, 13 for 4
        // pieces.
        if (k > 0) in.control.push_back(p - d * h);
        in.control.push_back(p);
        if (k < pieces) in.control.push_back(p + d * h);
        in.knots.push_back(t);
        // Inner knots are tripled, so the cubic passes through the point there and neighbouring
        // pieces share just that point; the smooth join comes from the two equal handles. For 4
        // pieces the multiplicities 4, 3, 3, 3, 4 add up to 17, which is 13 control points +
        // degree 3 + 1.
        in.multiplicities.push_back(k == 0 || k == pieces ? 4 : 3);
    }
    return Curve::bspline(std::move(in));
}

// Resolves entity numbers to kernel geometry. Failures come back as errors that describe an
// entity, so callers can pass the text on. Lengths are taken as written, while angles are
// multiplied into radians. The depth argument counts nesting through curves, pcurves and surfaces
// together, so a loop that passes through several kinds still ends.
class GeometryReader {
public:
    // Keeps a reference to the table, which has to outlive the reader.
    GeometryReader(const EntityTable& table, const ConversionUnits& units)
        : table_(table), angle_(units.plane_angle_rad) {}

    const EntityTable& table() const { return table_; }

    Result<Vec3> point(EntityId id) const {
        const auto* p = table_.get<step::CartesianPoint>(id);
        if (p == nullptr) return wrong_kind(table_, id, EntityKind::CartesianPoint);
        return Vec3{p->coordinates[0], p->coordinates[1], p->coordinates[2]};
    }

    Result<Vec3> direction(EntityId id) const {
        const auto* d = table_.get<step::Direction>(id);
        if (d == nullptr) return wrong_kind(table_, id, EntityKind::Direction);
        const Vec3 unit = model::normalised({d->ratios[0], d->ratios[1], d->ratios[2]});
        // A direction without length is refused here, so that placements, vectors and axes built
        // from it don't each have to test for it.
        if (model::dot(unit, unit) == 0.0) return unreadable(table_, id, "zero direction");
        return unit;
    }

    Result<Vec3> vector(EntityId id) const {
        const auto* v = table_.get<step::Vector>(id);
        if (v == nullptr) return wrong_kind(table_, id, EntityKind::Vector);
        auto unit = direction(v->orientation);
        if (!unit) return make_error(unit.error());
        // The ratios give the direction alone and the magnitude gives the length: ratios (0, 0, 2)
        // with magnitude 5 become (0, 0, 5). The length matters to a line, whose parameter counts
        // in multiples of this vector.
        return *unit * v->magnitude;
    }

    // Accepts a 3D or a 2D axis placement. An optional direction that is absent has number 0 and
    // is left for Placement to choose, while one that is present but unreadable fails the whole
    // placement.
    Result<Placement> placement(EntityId id) const {
        if (const auto* a = table_.get<step::Axis2Placement3d>(id)) {
            auto location = point(a->location);
            if (!location) return make_error(location.error());
            std::optional<Vec3> axis, ref;
            if (a->axis != 0) {
                auto d = direction(a->axis);
                if (!d) return make_error(d.error());
                axis = *d;
            }
            if (a->ref_direction != 0) {
                auto d = direction(a->ref_direction);
                if (!d) return make_error(d.error());
                ref = *d;
            }
            auto frame = Placement::make(*location, axis, ref);
            // A reference direction (nearly) along the axis names no x; take the default one.
            if (!frame && ref) frame = Placement::make(*location, axis);
            // Reached with a failed frame when there was no reference direction to drop, or when
            // dropping it did not help.
            if (!frame) return unreadable(table_, id, frame.error());
            return *frame;
        }
        if (const auto* a = table_.get<step::Axis2Placement2d>(id)) {
            auto location = point(a->location);
            if (!location) return make_error(location.error());
            std::optional<Vec2> ref;
            if (a->ref_direction != 0) {
                auto d = direction(a->ref_direction);
                if (!d) return make_error(d.error());
                // A 2D placement uses the first two components of its location and direction; the
                // third is dropped.
                ref = Vec2{(*d)[0], (*d)[1]};
            }
            auto frame = Placement::make_2d({(*location)[0], (*location)[1]}, ref);
            if (!frame) return unreadable(table_, id, frame.error());
            return *frame;
        }
        return wrong_kind(table_, id, "an axis placement");
    }

    // A curve entity; `scale` stretches a 2D curve's (u, v) (pcurves on angular parameters
    // written in degrees), which only lines, polylines and B-splines allow.
    Result<Curve> curve(EntityId id, int depth, Vec2 scale = {1.0, 1.0}) {
        // The recursion runs through trims, surface curves, pcurves and, by way of surface(),
        // swept surfaces. Each step passes depth + 1, so a file whose entities refer back to
        // themselves ends in an error rather than a stack overflow.
        if (depth > MAX_DEPTH) return unreadable(table_, id, "curves nest too deeply");
        const bool scaled = scale[0] != 1.0 || scale[1] != 1.0;
        // Applied to a line's direction as well as to its point, which keeps the parameter
        // unchanged while the image is scaled. With degrees in u, the point (90, 5) becomes
        // (1.5708, 5).
        const auto stretch = [&](const Vec3& p) {
            return Vec3{p[0] * scale[0], p[1] * scale[1], p[2]};
        };
        const EntityKind kind = table_.find(id).kind;
        // Unequal factors would turn a circle into something that is no circle, and the wrapper
        // kinds below do not pass the scale on. Lines, polylines and B-splines follow their points
        // exactly.
        if (scaled && kind != EntityKind::Line && kind != EntityKind::Polyline &&
            kind != EntityKind::BSplineCurve)
            return unreadable(table_, id, "cannot be rescaled to radians");
        switch (kind) {
            case EntityKind::Line: {
                const auto* c = table_.get<step::Line>(id);
                auto p = point(c->pnt);
                if (!p) return make_error(p.error());
                auto v = vector(c->dir);
                if (!v) return make_error(v.error());
                return checked(id, Curve::line(stretch(*p), stretch(*v)));
            }
            case EntityKind::Circle: {
                const auto* c = table_.get<step::Circle>(id);
                auto frame = placement(c->position);
                if (!frame) return make_error(frame.error());
                return checked(id, Curve::circle(*frame, c->radius));
            }
            case EntityKind::Ellipse: {
                const auto* c = table_.get<step::Ellipse>(id);
                auto frame = placement(c->position);
                if (!frame) return make_error(frame.error());
                return checked(id, Curve::ellipse(*frame, c->semi_axis_1, c->semi_axis_2));
            }
            case EntityKind::Polyline: {
                const auto* c = table_.get<step::Polyline>(id);
                std::vector<Vec3> points;
                for (EntityId p : table_.ids_of(c->points)) {
                    auto q = point(p);
                    if (!q) return make_error(q.error());
                    points.push_back(stretch(*q));
                }
                return checked(id, Curve::polyline(std::move(points)));
            }
            case EntityKind::BSplineCurve:
                return bspline_curve(*table_.get<step::BSplineCurve>(id), scale);
            case EntityKind::TrimmedCurve:
                return trimmed_curve(*table_.get<step::TrimmedCurve>(id), depth);
            case EntityKind::SurfaceCurve: {
                const auto* c = table_.get<step::SurfaceCurve>(id);
                auto curve_3d = curve(c->curve_3d, depth + 1);
                // A curve that was read wins over its pcurves, since it needs no surface
                // evaluation.
                if (curve_3d) return curve_3d;
                // Without a usable 3D curve, its image through a pcurve.
                for (EntityId g : table_.ids_of(c->associated_geometry)) {
                    if (table_.get<step::Pcurve>(g) == nullptr) continue;
                    if (auto image = curve(g, depth + 1)) return image;
                }
                // When no pcurve helped either, the error reported is the one for the 3D curve.
                return curve_3d;
            }
            case EntityKind::Pcurve: {
                const auto* c = table_.get<step::Pcurve>(id);
                // The (u, v) curve and the surface are read separately and then composed, giving a
                // 3D curve that keeps the (u, v) curve's parameter. Either one failing fails the
                // image.
                auto uv = pcurve_2d(*c, depth + 1);
                if (!uv) return make_error(uv.error());
                auto on = surface(c->basis_surface, depth + 1);
                if (!on) return make_error(on.error());
                return Curve::on_surface(std::move(*uv), std::move(*on));
            }
            case EntityKind::Hyperbola:
            case EntityKind::Parabola:
                // An edge or a trimmed curve on such a conic is routed through bounded_conic, so
                // this is met when the conic is used bare, for example as the profile of a swept
                // surface.
                return unreadable(table_, id, "an unbounded conic needs a trimmed parameter range");
            default:
                return wrong_kind(table_, id, "a curve this kernel reads");
        }
    }

    // The (u, v) curve of a PCURVE: the first item of its DEFINITIONAL_REPRESENTATION, its
    // angles turned into radians where the surface's parameter is an angle.
    Result<Curve> pcurve_2d(const step::Pcurve& c, int depth) {
        const auto* rep = table_.get<step::DefinitionalRepresentation>(c.reference_to_curve);
        if (rep == nullptr)
            return wrong_kind(table_, c.reference_to_curve, EntityKind::DefinitionalRepresentation);
        const auto items = table_.ids_of(rep->items);
        // The first item is read below, so an empty list has to be refused before that.
        if (items.empty()) return unreadable(table_, c.reference_to_curve, "no curve");
        return curve(items.front(), depth, angular_scale(c.basis_surface));
    }

    // Radians per unit of each parameter of the surface.
    Vec2 angular_scale(EntityId surface_id) const {
        // With radians in the file the factors are 1 whatever the surface is, so the lookup is
        // skipped, and so is the rescaling that curve() refuses for some kinds.
        if (angle_ == 1.0) return {1.0, 1.0};
        switch (table_.find(surface_id).kind) {
            case EntityKind::CylindricalSurface:
            case EntityKind::ConicalSurface:
            case EntityKind::SurfaceOfRevolution:
                // Here u is the angle around the axis and v runs along the axis or the profile, so
                // u alone is scaled.
                return {angle_, 1.0};
            case EntityKind::SphericalSurface:
            case EntityKind::ToroidalSurface:
                // On a sphere and a torus both parameters are angles.
                return {angle_, angle_};
            default:
                return {1.0, 1.0};
        }
    }

    Result<Surface> surface(EntityId id, int depth) {
        // Faces and pcurves can name the same surface many times, so a surface made before is
        // returned without reading it again, whatever the depth.
        if (const auto it = surfaces_.find(id); it != surfaces_.end()) return it->second;
        auto made = make_surface(id, depth);
        // Just successes are stored. A failure may come from the depth of this one call, and the
        // same surface asked for nearer the top could still be read.
        if (made) surfaces_.emplace(id, *made);
        return made;
    }

    // The parameter of a point on a hyperbola or a parabola, in closed form.
    std::optional<double> conic_parameter(EntityId id, const Vec3& p) const {
        if (const auto* h = table_.get<step::Hyperbola>(id)) {
            auto frame = placement(h->position);
            if (!frame || !(h->semi_imag_axis > 0.0)) return std::nullopt;
            // In the placement's frame y = b sinh t grows steadily with t, so y alone fixes the
            // parameter: y = 2 with b = 2 gives asinh(1) = 0.881. The negated comparison above
            // also turns away a semi-axis that is not a number.
            return std::asinh(frame->local(p)[1] / h->semi_imag_axis);
        }
        if (const auto* c = table_.get<step::Parabola>(id)) {
            auto frame = placement(c->position);
            if (!frame || c->focal_dist == 0.0) return std::nullopt;
            // From y = 2 f t: a local y of 12 with a focal distance of 3 gives t = 2. A zero
            // distance has been excluded, as it would divide by zero.
            return frame->local(p)[1] / (2.0 * c->focal_dist);
        }
        return std::nullopt;
    }

    // A hyperbola (C + a cosh t x + b sinh t y) or a parabola (C + f t^2 x + 2 f t y) over
    // [t0, t1], in its own parameter.
    Result<Curve> bounded_conic(EntityId id, double t0, double t1) const {
        // The caller orders the two ends; an empty range or one that is not finite is refused. The
        // limit of 200 keeps the exponential growth of cosh and sinh within double range and
        // bounds how long a piece can get.
        if (!std::isfinite(t0) || !std::isfinite(t1) || !(t0 < t1) || t1 - t0 > 200.0)
            return unreadable(table_, id, "unusable parameter range");
        if (const auto* h = table_.get<step::Hyperbola>(id)) {
            auto frame = placement(h->position);
            if (!frame) return make_error(frame.error());
            const double a = h->semi_axis, b = h->semi_imag_axis;
            if (!(a > 0.0) || !(b > 0.0))
                return unreadable(table_, id, "semi-axis is not positive");
            const Placement f = *frame;
            // The function returns the point and its derivative with respect to t, the pair
            // hermite_curve needs to place its handles.
            return hermite_curve(
                [&](double t) {
                    return std::pair{f.origin + f.x * (a * std::cosh(t)) + f.y * (b * std::sinh(t)),
                                     f.x * (a * std::sinh(t)) + f.y * (b * std::cosh(t))};
                },
                t0, t1);
        }
        if (const auto* c = table_.get<step::Parabola>(id)) {
            auto frame = placement(c->position);
            if (!frame) return make_error(frame.error());
            const double focal = c->focal_dist;
            if (focal == 0.0 || !std::isfinite(focal))
                return unreadable(table_, id, "zero focal distance");
            const Placement f = *frame;
            const auto at = [&](double t) {
                return f.origin + f.x * (focal * t * t) + f.y * (2.0 * focal * t);
            };
            // The derivative at t0. The middle control point lies half the range along it, where
            // the tangents of both ends meet.
            const Vec3 tangent = f.x * (2.0 * focal * t0) + f.y * (2.0 * focal);
            // A parabola is its own quadratic Bezier piece over any range.
            BSplineCurveInput in;
            // Degree 2 with both end knots tripled is one Bezier span. For f = 1 over [0, 2] the
            // control points in the frame are (0, 0), (0, 2) and (4, 4), which gives back x = t^2
            // and y = 2t exactly, with t as the parameter.
            in.degree = 2;
            in.control = {at(t0), at(t0) + tangent * (0.5 * (t1 - t0)), at(t1)};
            in.multiplicities = {3, 3};
            in.knots = {t0, t1};
            return checked(id, Curve::bspline(std::move(in)));
        }
        return wrong_kind(table_, id, "a hyperbola or a parabola");
    }

private:
    // Puts the entity's description in front of an error from a Curve factory, which does not know
    // which entity it was given.
    Result<Curve> checked(EntityId id, Result<Curve> made) const {
        if (!made) return unreadable(table_, id, made.error());
        return made;
    }

    Result<Curve> bspline_curve(const step::BSplineCurve& c, Vec2 scale) const {
        BSplineCurveInput in;
        in.degree = static_cast<int>(c.degree);
        for (EntityId p : table_.ids_of(c.control_points)) {
            auto q = point(p);
            if (!q) return make_error(q.error());
            // The scale is applied to the control points. A B-spline is an affine combination of
            // them, so the curve is stretched in the same way and its knots and weights stay as
            // they are.
            in.control.push_back({(*q)[0] * scale[0], (*q)[1] * scale[1], (*q)[2]});
        }
        if (c.implied_knots) {
            // The implied knots depend on the number of control points, so the points have to be
            // read first.
            auto implied = implied_knots(c.knot_spec, in.degree, in.control.size(), "curve");
            if (!implied) return unreadable(table_, c.id, implied.error());
            in.multiplicities = std::move(implied->multiplicities);
            in.knots = std::move(implied->knots);
        } else {
            in.multiplicities = clamped_multiplicities(table_.integers_of(c.multiplicities));
            const auto knots = table_.reals_of(c.knots);
            in.knots.assign(knots.begin(), knots.end());
        }
        const auto weights = table_.reals_of(c.weights);
        in.weights.assign(weights.begin(), weights.end());
        // An unknown closure counts as not closed.
        in.closed = c.closed == step::Logical::True;
        return checked(c.id, Curve::bspline(std::move(in)));
    }

    // The parameter of one end of a trimmed curve: its point, when it gives one and prefers it
    // or gives no parameter; otherwise its parameter (an angle for circles and ellipses).
    std::optional<double> trim_parameter(const Curve& basis, EntityKind basis_kind,
                                         const step::TrimmingSelect& trim,
                                         step::TrimmingPreference preference) const {
        // A trim may carry a point, a parameter or both. With both, the point is used just when
        // the file prefers the Cartesian form, otherwise the parameter.
        const bool use_point =
            trim.point != 0 &&
            (!trim.has_parameter || preference == step::TrimmingPreference::Cartesian);
        // For a basis that is a circle or an ellipse, 90 in a file that uses degrees becomes
        // 1.5708. Other kinds have a parameter that is no angle, so it is used as written.
        if (!use_point && trim.has_parameter)
            return trim.parameter * (is_angular_conic(basis_kind) ? angle_ : 1.0);
        if (trim.point == 0) return std::nullopt;
        auto p = point(trim.point);
        if (!p) return std::nullopt;
        // The point is projected, so one that lies slightly off the curve still yields a
        // parameter.
        const auto hit = basis.nearest(*p);
        if (!hit) return std::nullopt;
        return hit->t;
    }

    Result<Curve> trimmed_curve(const step::TrimmedCurve& c, int depth) {
        const EntityKind basis_kind = table_.find(c.basis_curve).kind;
        // The basis cannot be built before its range is known, so this branch comes before the
        // call to curve() that would refuse it.
        if (is_unbounded_conic(basis_kind)) {
            const auto end = [&](const step::TrimmingSelect& trim) -> std::optional<double> {
                // A parameter is taken first and the point is the fallback, solved in closed form
                // because there is no curve yet to project onto.
                if (trim.has_parameter) return trim.parameter;
                if (trim.point == 0) return std::nullopt;
                auto p = point(trim.point);
                return p ? conic_parameter(c.basis_curve, *p) : std::nullopt;
            };
            const auto t1 = end(c.trim_1), t2 = end(c.trim_2);
            if (!t1 || !t2) return unreadable(table_, c.id, "trims give no parameter");
            // Ordering the two ends makes the result independent of which trim the file names
            // first; bounded_conic requires a rising range.
            return bounded_conic(c.basis_curve, std::min(*t1, *t2), std::max(*t1, *t2));
        }
        auto basis = curve(c.basis_curve, depth + 1);
        if (!basis) return basis;
        auto t1 = trim_parameter(*basis, basis_kind, c.trim_1, c.master_representation);
        auto t2 = trim_parameter(*basis, basis_kind, c.trim_2, c.master_representation);
        if (!t1 || !t2) return unreadable(table_, c.id, "trims give no parameter");
        // Against the basis's sense the curve runs from trim 1 down to trim 2: the same points
        // as from trim 2 up to trim 1.
        if (!c.sense_agreement) std::swap(t1, t2);
        // On a periodic basis the second end is moved to the first value above t1. Trims at 350
        // and 10 degrees, 6.109 and 0.175, have a difference of -5.934, which wraps to 0.349 and
        // makes the end 6.458, so the arc crosses the start of the period.
        if (const auto period = basis->period()) {
            *t2 = *t1 + positive_mod(*t2 - *t1, *period);
            // Equal trims wrap to a difference of 0 and mean a full turn, not an empty arc.
            if (*t2 <= *t1) *t2 = *t1 + *period;
        }
        return checked(c.id, basis->trimmed(*t1, *t2));
    }

    // Builds a surface without looking in the cache; surface() is the way in. Swept kinds go back
    // into curve() with depth + 1.
    Result<Surface> make_surface(EntityId id, int depth) {
        if (depth > MAX_DEPTH) return unreadable(table_, id, "surfaces nest too deeply");
        const auto made = [&](Result<Surface> s) -> Result<Surface> {
            if (!s) return unreadable(table_, id, s.error());
            return s;
        };
        switch (table_.find(id).kind) {
            case EntityKind::Plane: {
                auto frame = placement(table_.get<step::Plane>(id)->position);
                if (!frame) return make_error(frame.error());
                return made(Surface::plane(*frame));
            }
            case EntityKind::CylindricalSurface: {
                const auto* s = table_.get<step::CylindricalSurface>(id);
                auto frame = placement(s->position);
                if (!frame) return make_error(frame.error());
                return made(Surface::cylinder(*frame, s->radius));
            }
            case EntityKind::ConicalSurface: {
                const auto* s = table_.get<step::ConicalSurface>(id);
                auto frame = placement(s->position);
                if (!frame) return make_error(frame.error());
                // The half angle is in the file's angle unit, unlike the radius, so it is
                // converted here.
                return made(Surface::cone(*frame, s->radius, s->semi_angle * angle_));
            }
            case EntityKind::SphericalSurface: {
                const auto* s = table_.get<step::SphericalSurface>(id);
                auto frame = placement(s->position);
                if (!frame) return make_error(frame.error());
                return made(Surface::sphere(*frame, s->radius));
            }
            case EntityKind::ToroidalSurface: {
                const auto* s = table_.get<step::ToroidalSurface>(id);
                auto frame = placement(s->position);
                if (!frame) return make_error(frame.error());
                return made(Surface::torus(*frame, s->major_radius, s->minor_radius));
            }
            case EntityKind::SurfaceOfLinearExtrusion: {
                const auto* s = table_.get<step::SurfaceOfLinearExtrusion>(id);
                auto swept = curve(s->swept_curve, depth + 1);
                // The swept curve carries the depth on, so a surface whose profile is an image on
                // that same surface runs into the depth limit.
                if (!swept) return make_error(swept.error());
                auto v = vector(s->extrusion_axis);
                if (!v) return make_error(v.error());
                return made(Surface::extrusion(std::move(*swept), *v));
            }
            case EntityKind::SurfaceOfRevolution: {
                const auto* s = table_.get<step::SurfaceOfRevolution>(id);
                auto swept = curve(s->swept_curve, depth + 1);
                if (!swept) return make_error(swept.error());
                const auto* axis = table_.get<step::Axis1Placement>(s->axis_position);
                if (axis == nullptr)
                    return wrong_kind(table_, s->axis_position, EntityKind::Axis1Placement);
                auto location = point(axis->location);
                if (!location) return make_error(location.error());
                // The axis direction is optional in the file; without one the z axis is used.
                Vec3 direction_z{0.0, 0.0, 1.0};
                if (axis->axis != 0) {
                    auto d = direction(axis->axis);
                    if (!d) return make_error(d.error());
                    direction_z = *d;
                }
                return made(Surface::revolution(std::move(*swept), *location, direction_z));
            }
            case EntityKind::BSplineSurface:
                return bspline_surface(*table_.get<step::BSplineSurface>(id));
            default:
                return wrong_kind(table_, id, "a surface this kernel reads");
        }
    }

    Result<Surface> bspline_surface(const step::BSplineSurface& s) const {
        BSplineSurfaceInput in;
        in.degree_u = static_cast<int>(s.u_degree);
        in.degree_v = static_cast<int>(s.v_degree);
        in.count_u = static_cast<std::size_t>(s.u_count);
        in.count_v = static_cast<std::size_t>(s.v_count);
        in.control.reserve(table_.ids_of(s.control_points).size());
        for (EntityId p : table_.ids_of(s.control_points)) {
            auto q = point(p);
            if (!q) return make_error(q.error());
            in.control.push_back(*q);
        }
        if (s.implied_knots) {
            // One form covers both directions, but u and v each get their own knots from their own
            // degree and count. The direction names end up in the messages.
            auto u = implied_knots(s.knot_spec, in.degree_u, in.count_u, "surface u");
            if (!u) return unreadable(table_, s.id, u.error());
            auto v = implied_knots(s.knot_spec, in.degree_v, in.count_v, "surface v");
            if (!v) return unreadable(table_, s.id, v.error());
            in.multiplicities_u = std::move(u->multiplicities);
            in.knots_u = std::move(u->knots);
            in.multiplicities_v = std::move(v->multiplicities);
            in.knots_v = std::move(v->knots);
        } else {
            in.multiplicities_u = clamped_multiplicities(table_.integers_of(s.u_multiplicities));
            in.multiplicities_v = clamped_multiplicities(table_.integers_of(s.v_multiplicities));
            const auto ku = table_.reals_of(s.u_knots);
            const auto kv = table_.reals_of(s.v_knots);
            in.knots_u.assign(ku.begin(), ku.end());
            in.knots_v.assign(kv.begin(), kv.end());
        }
        const auto weights = table_.reals_of(s.weights);
        in.weights.assign(weights.begin(), weights.end());
        in.closed_u = s.u_closed == step::Logical::True;
        in.closed_v = s.v_closed == step::Logical::True;
        auto surface = Surface::bspline(std::move(in));
        if (!surface) return unreadable(table_, s.id, surface.error());
        return surface;
    }

    // Held by reference; entities are looked up on demand and not copied up front.
    const EntityTable& table_;
    // Radians per unit of the file's plane angle, about 0.01745 for degrees.
    double angle_ = 1.0;
    // Surfaces already made, by entity number, shared by faces, pcurves and images during the
    // reader's lifetime.
    step::IdHashMap<Surface> surfaces_;
};

// The geometry of one EDGE_CURVE once its wrappers (trims, surface curves) are looked through.
struct EdgeGeometry {
    // Empty while the wrappers are walked. with_curve fills it as the last step, so a successful
    // result holds a curve and may be dereferenced.
    std::optional<Curve> curve;
    // Flipped by each trim that runs against its basis, so two such trims cancel out.
    bool reversed = false;                            // a trim runs against its basis
    std::vector<std::pair<EntityId, Curve>> pcurves;  // (surface, its (u, v) curve)
};

// The edges a loop uses more than twice, sorted: only the first use of each is read.
class OverusedEdges {
public:
    // The list has to be sorted and free of duplicates, since lookups use binary search and an
    // edge's position in it selects its flags.
    explicit OverusedEdges(std::vector<EntityId> sorted)
        : edges_(std::move(sorted)), kept_(edges_.size(), 0), named_(edges_.size(), 0) {}

    // Lets the usual loop, which has no overused edge, skip resolving its entries a second time.
    bool empty() const { return edges_.empty(); }

    // False for every use of an overused edge after its first.
    bool keeps(EntityId edge) { return !overused(edge) || !std::exchange(kept_[slot(edge)], 1); }

    // True once for each overused edge, for its warning.
    bool first_named(EntityId edge) {
        // The exchange marks the edge as named and returns the earlier mark, so asking changes the
        // answer of the next call. keeps() works the same way and has to be called once per use,
        // in loop order.
        return overused(edge) && !std::exchange(named_[slot(edge)], 1);
    }

private:
    bool overused(EntityId edge) const {
        return std::binary_search(edges_.begin(), edges_.end(), edge);
    }
    // Meaningful just for an edge in the list; for another number the lower bound would be the
    // slot of a different edge or the end. Callers test overused() first.
    std::size_t slot(EntityId edge) const {
        return std::lower_bound(edges_.begin(), edges_.end(), edge) - edges_.begin();
    }

    // Declared before the flag lists, because members are initialised in declaration order and the
    // constructor sizes both lists from this one.
    std::vector<EntityId> edges_;
    std::vector<char> kept_;
    std::vector<char> named_;
};

// A vertex is read from a VERTEX_POINT, or for a POLY_LOOP straight from a CARTESIAN_POINT. The
// kind is part of the key, beside the whole entity number: any 64-bit name stays its own vertex.
enum class VertexSource : std::uint8_t { VertexPoint, PolyLoopPoint };

// The same number read through the two sources gives two separate vertices.
struct VertexKey {
    EntityId id = 0;
    VertexSource source = VertexSource::VertexPoint;
    friend bool operator==(const VertexKey&, const VertexKey&) = default;
};

struct VertexKeyHash {
    std::size_t operator()(const VertexKey& key) const {
        return static_cast<std::size_t>(
            model::hash_combine(key.id, static_cast<std::uint64_t>(key.source)));
    }
};

// A use of an edge before its pcurve is chosen.
struct PendingUse {
    // Index into the shell's edges and into the converter's parallel list.
    std::uint32_t edge = 0;
    // Whether the loop runs along the edge's rising parameter, not along the file's start-to-end
    // order.
    bool forward = true;
    // Positions in the built edge's pcurve list: none without a usable pcurve on this surface, one
    // for an ordinary edge, two for a seam.
    std::vector<std::uint32_t> candidates;  // the edge's pcurves on the face's surface
};

// Converts one shell. Vertices, edges and polygon sides are remembered by key while the faces are
// walked, so that faces meeting at an edge end up with the same edge index. convert() moves the
// finished shell out, so a converter serves a single call.
class ShellConverter {
public:
    ShellConverter(const EntityTable& table, const ConversionUnits& units)
        : table_(table), geometry_(table, units) {}

    // Positions are those in the file's face list and are kept through skips and failures.
    // Vertices and edges that were added for a face which then fails stay in the shell, because
    // other faces may refer to them.
    ConvertedShell convert(const step::Shell& shell, const HeldByCaller& held) {
        const auto face_ids = table_.ids_of(shell.faces);
        // Times each face entity is listed, and those listed again in order of first listing.
        step::IdHashMap<std::uint32_t> listings;
        std::vector<EntityId> repeated;
        for (std::size_t k = 0; k < face_ids.size(); ++k) {
            const auto position = static_cast<std::uint32_t>(k);
            // Wrappers are looked through before counting, so a face listed once bare and once
            // through an ORIENTED_FACE counts as the same face. An entry that resolves to nothing
            // is not counted and goes to convert_face, which words the failure.
            const auto listed = face_ids[k] == 0 ? std::nullopt : listed_face(table_, face_ids[k]);
            if (listed) {
                const auto [count, first] = listings.try_emplace(listed->face, 0);
                // Recorded at the second listing alone, so a face listed three times gives one
                // warning. That listing and later ones are skipped before the caller is asked
                // about them.
                if (++count->second == 2) repeated.push_back(listed->face);
                if (!first) continue;
                // The callback is optional. A face the caller holds is not read at all; its flag
                // covers the ORIENTED_FACE wrappers, without the face's own same_sense that
                // convert_face would fold in.
                if (held && held(listed->face)) {
                    shell_.held_faces.push_back({position, listed->face, listed->same_sense});
                    continue;
                }
            }
            auto face = convert_face(position, face_ids[k]);
            if (face) {
                shell_.faces.push_back(std::move(*face));
                continue;
            }
            const FaceFailure& failure = face.error();
            shell_.unread_faces.push_back({position, failure.surface, failure.reason});
        }
        // The warnings wait until the loop has ended because they quote the final count.
        for (const EntityId face : repeated) {
            shell_.warnings.push_back(
                fmt::format("shell #{}: face #{} is listed {} times; it is read once", shell.id,
                            face, listings.at(face)));
        }
        return std::move(shell_);
    }

private:
    // Why one face of the list cannot be read.
    struct FaceFailure {
        std::string reason;
        // Filled in when the surface was read and a bound failed, so the report can tell what kind
        // of surface is missing; empty when the failure came earlier.
        std::optional<SurfaceKind> surface;
    };

    Result<ShellFace, FaceFailure> convert_face(std::uint32_t position, EntityId listed) {
        if (listed == 0)
            return FaceFailure{fmt::format("face {} of the shell is not a reference", position + 1),
                               std::nullopt};
        const auto oriented = listed_face(table_, listed);
        if (!oriented)
            return FaceFailure{unreadable(table_, listed, "orients no face").message, std::nullopt};
        // The number behind the wrappers may still name something that is no face, which the next
        // lookup settles.
        const EntityId id = oriented->face;
        const auto* face = table_.get<step::Face>(id);
        if (face == nullptr)
            return FaceFailure{wrong_kind(table_, id, "a face").message, std::nullopt};
        auto surface = geometry_.surface(face->face_geometry, 0);
        if (!surface) return FaceFailure{surface.error(), std::nullopt};
        // Comparing the two flags for equality makes two reversals cancel: a face with same_sense
        // false inside a reversing wrapper comes out as true.
        ShellFace out{
            std::move(*surface), {}, oriented->same_sense == face->same_sense, position, id};
        for (EntityId bound : table_.ids_of(face->bounds)) {
            auto wire = convert_bound(bound, face->face_geometry);
            // One bad bound fails the whole face, since a face without it would cover a different
            // area. The kind is read from the new face because the surface has been moved into it.
            if (!wire) return FaceFailure{wire.error(), out.surface.kind()};
            out.wires.push_back(std::move(*wire));
        }
        return out;
    }

    // A bound becomes a wire: an edge loop and a polygon give edge uses, a vertex loop gives a
    // single vertex and no uses.
    Result<Wire> convert_bound(EntityId id, EntityId surface_id) {
        const auto* bound = table_.get<step::FaceBound>(id);
        if (bound == nullptr) return wrong_kind(table_, id, "a face bound");
        Wire wire;
        wire.outer = bound->outer;
        std::vector<PendingUse> uses;
        if (const auto* loop = table_.get<step::EdgeLoop>(bound->bound)) {
            const auto listed = table_.ids_of(loop->edge_list);
            // Worked out for the whole loop before its first entry is read, because whether an
            // edge is overused depends on entries further on.
            OverusedEdges overused = overused_edges(*loop, listed);
            for (EntityId id : listed) {
                if (!overused.empty() && !overused.keeps(edge_of(id))) continue;
                auto use = edge_use(id, surface_id);
                if (!use) return make_error(use.error());
                uses.push_back(std::move(*use));
            }
        } else if (const auto* loop = table_.get<step::VertexLoop>(bound->bound)) {
            auto vertex = vertex_index(loop->loop_vertex);
            if (!vertex) return make_error(vertex.error());
            wire.vertex = *vertex;
        } else if (const auto* loop = table_.get<step::PolyLoop>(bound->bound)) {
            auto sides = poly_loop_uses(*loop);
            if (!sides) return make_error(sides.error());
            uses = std::move(*sides);
        } else {
            return wrong_kind(table_, bound->bound, "a loop");
        }
        if (!bound->orientation) {
            // Running a loop backwards takes both steps: A forward, B forward, C reversed becomes
            // C forward, B reversed, A reversed. It has to happen before choose_pcurves, which
            // looks at neighbours and directions.
            std::reverse(uses.begin(), uses.end());
            for (PendingUse& use : uses) use.forward = !use.forward;
        }
        wire.uses = choose_pcurves(uses);
        return wire;
    }

    // The edge a loop's entry names, through any ORIENTED_EDGE, and whether the entry runs
    // with it; none when it orients too deeply.
    std::optional<std::pair<EntityId, bool>> oriented_edge(EntityId listed) const {
        EntityId id = listed;
        bool orientation = true;
        for (int depth = 0; const auto* oriented = table_.get<step::OrientedEdge>(id); ++depth) {
            if (depth > MAX_DEPTH) return std::nullopt;
            // Equality folds the flags together, so two reversing wrappers leave the direction as
            // it was.
            orientation = orientation == oriented->orientation;
            id = oriented->edge_element;
        }
        return std::pair{id, orientation};
    }

    // For counting uses. An entry that orients too deeply stands for itself here and gets its
    // error later from edge_use.
    EntityId edge_of(EntityId listed) const {
        const auto edge = oriented_edge(listed);
        return edge ? edge->first : listed;
    }

    // The edges one loop uses more than twice, each named in a warning: usually none, found by
    // sorting rather than with a map.
    OverusedEdges overused_edges(const step::EdgeLoop& loop, std::span<const EntityId> listed) {
        std::vector<EntityId> edges(listed.size());
        for (std::size_t k = 0; k < listed.size(); ++k) edges[k] = edge_of(listed[k]);
        std::vector<EntityId> sorted = edges;
        std::sort(sorted.begin(), sorted.end());
        std::vector<EntityId> overused;
        // In sorted order an edge used three times or more equals the entry two places on; a seam,
        // which uses its edge twice, does not. In 5, 7, 7, 7, 7, 9 the 7 matches at two positions
        // and the check on the last entry stored adds it once. Writing k + 2 < size avoids
        // unsigned underflow for short loops.
        for (std::size_t k = 0; k + 2 < sorted.size(); ++k) {
            if (sorted[k] == sorted[k + 2] && (overused.empty() || overused.back() != sorted[k]))
                overused.push_back(sorted[k]);
        }
        OverusedEdges result(std::move(overused));
        // Walks the entries in the loop's own order, so the warnings follow the file rather than
        // the sorted numbers.
        for (EntityId edge : edges) {
            if (!result.first_named(edge)) continue;
            const auto run = std::equal_range(sorted.begin(), sorted.end(), edge);
            shell_.warnings.push_back(
                fmt::format("loop #{}: edge #{} is used {} times; it is read once", loop.id, edge,
                            run.second - run.first));
        }
        return result;
    }

    Result<PendingUse> edge_use(EntityId listed, EntityId surface_id) {
        const auto oriented = oriented_edge(listed);
        if (!oriented) return unreadable(table_, listed, "orients no edge");
        const auto [id, orientation] = *oriented;
        auto edge = edge_index(id);
        if (!edge) return make_error(edge.error());
        const BuiltEdge& built = edges_[*edge];
        // The entry's direction refers to the file's start and end, while a use refers to the
        // curve's parameter. Where the built edge runs against the file's order, with_curve is
        // false and the comparison flips the use.
        PendingUse use{*edge, orientation == built.with_curve, {}};
        for (std::uint32_t k = 0; k < built.pcurves.size(); ++k) {
            // Surfaces are matched by entity number, so a pcurve on another surface entity with
            // the same shape does not count.
            if (built.pcurves[k].first == surface_id) use.candidates.push_back(k);
        }
        return use;
    }

    // Creates the vertex at its first use. Edges that name the same VERTEX_POINT get the same
    // index, which is what joins them in the shell.
    Result<std::uint32_t> vertex_index(EntityId id) {
        const VertexKey key{id, VertexSource::VertexPoint};
        if (const auto it = vertices_.find(key); it != vertices_.end()) return it->second;
        const auto* vertex = table_.get<step::VertexPoint>(id);
        if (vertex == nullptr) return wrong_kind(table_, id, EntityKind::VertexPoint);
        auto p = geometry_.point(vertex->vertex_geometry);
        if (!p) return unreadable(table_, id, p.error());
        return add_vertex(key, *p);
    }

    // The index is the vertex's position in the shell, so vertices are appended and not reordered
    // during the conversion.
    std::uint32_t add_vertex(const VertexKey& key, const Vec3& p) {
        const auto index = static_cast<std::uint32_t>(shell_.vertices.size());
        shell_.vertices.push_back(p);
        vertices_.emplace(key, index);
        return index;
    }

    // Builds the edge at its first use; later uses get the same index even when they run the other
    // way. A failure is not remembered, so another face using the edge meets the same error again.
    Result<std::uint32_t> edge_index(EntityId id) {
        if (const auto it = edge_indices_.find(id); it != edge_indices_.end()) return it->second;
        const auto* edge = table_.get<step::EdgeCurve>(id);
        if (edge == nullptr) return wrong_kind(table_, id, EntityKind::EdgeCurve);
        auto built = build_edge(*edge);
        if (!built) return make_error(fmt::format("edge #{}: {}", id, built.error()));
        const auto index = static_cast<std::uint32_t>(shell_.edges.size());
        shell_.edges.push_back(std::move(built->edge));
        // Has to stay in step with shell_.edges: one entry is pushed to each, here and in
        // poly_loop_uses, so that one index serves both.
        edges_.push_back({built->with_curve, std::move(built->pcurves)});
        edge_indices_.emplace(id, index);
        return index;
    }

    struct BuiltEdge {
        bool with_curve = true;  // the file's edge_start lies at the curve's lower parameter
        std::vector<std::pair<EntityId, Curve>> pcurves;
    };
    struct EdgeResult {
        ShellEdge edge;
        bool with_curve = true;
        std::vector<std::pair<EntityId, Curve>> pcurves;
    };

    // Walks from the edge's geometry down to a curve without wrappers, collecting pcurves and
    // reversals on the way. The end points are needed for hyperbolas and parabolas, whose range
    // comes from them.
    Result<EdgeGeometry> edge_geometry(EntityId id, const Vec3& start, const Vec3& end) {
        EdgeGeometry out;
        for (int depth = 0; depth <= MAX_DEPTH; ++depth) {
            const EntityKind kind = table_.find(id).kind;
            if (const auto* trimmed = table_.get<step::TrimmedCurve>(id)) {
                // The edge's own vertices bound it; the trim only says which way it runs.
                if (is_unbounded_conic(table_.find(trimmed->basis_curve).kind))
                    return with_curve(std::move(out), geometry_.curve(id, depth));
                out.reversed = out.reversed != !trimmed->sense_agreement;
                id = trimmed->basis_curve;
                continue;
            }
            if (const auto* surface_curve = table_.get<step::SurfaceCurve>(id)) {
                // Collected before the walk goes on, since the curve below knows nothing of the
                // surfaces. A seam lists two pcurves with the same surface, and their order is
                // kept for choose_pcurves.
                for (EntityId g : table_.ids_of(surface_curve->associated_geometry)) {
                    const auto* pcurve = table_.get<step::Pcurve>(g);
                    if (pcurve == nullptr) continue;
                    // A pcurve that cannot be read is only a missing hint.
                    if (auto uv = geometry_.pcurve_2d(*pcurve, depth + 1))
                        out.pcurves.emplace_back(pcurve->basis_surface, std::move(*uv));
                }
                const EntityId curve_3d = surface_curve->curve_3d;
                // A wrapped 3D curve goes round the loop again, so its reversals and pcurves are
                // collected too; a plain one is read at once.
                if (follows_through(curve_3d)) {
                    id = curve_3d;
                    continue;
                }
                auto curve = geometry_.curve(curve_3d, depth + 1);
                if (!curve) {
                    // No usable 3D curve: the image of a pcurve on its surface.
                    for (EntityId g : table_.ids_of(surface_curve->associated_geometry)) {
                        if (table_.get<step::Pcurve>(g) == nullptr) continue;
                        if (auto image = geometry_.curve(g, depth + 1)) {
                            curve = std::move(image);
                            break;
                        }
                    }
                }
                return with_curve(std::move(out), std::move(curve));
            }
            if (const auto* pcurve = table_.get<step::Pcurve>(id)) {
                if (auto uv = geometry_.pcurve_2d(*pcurve, depth + 1))
                    out.pcurves.emplace_back(pcurve->basis_surface, std::move(*uv));
                // The edge is given by its pcurve alone, so its 3D curve is the image of that
                // pcurve on the surface.
                return with_curve(std::move(out), geometry_.curve(id, depth));
            }
            if (is_unbounded_conic(kind)) {
                const auto a = geometry_.conic_parameter(id, start);
                const auto b = geometry_.conic_parameter(id, end);
                if (!a || !b) return unreadable(table_, id, "no parameter for the edge's vertices");
                double lo = std::min(*a, *b), hi = std::max(*a, *b);
                // Vertices at the same parameter would give an empty range, which bounded_conic
                // refuses. Widening by 1 on each side leaves a usable curve around them: both at
                // 0.5 gives [-0.5, 1.5]. The negated test also catches values that are not
                // numbers.
                if (!(hi - lo > 1e-9)) {
                    lo -= 1.0;
                    hi += 1.0;
                }
                return with_curve(std::move(out), geometry_.bounded_conic(id, lo, hi));
            }
            return with_curve(std::move(out), geometry_.curve(id, depth));
        }
        return unreadable(table_, id, "curves nest too deeply");
    }

    // Wrappers whose own basis the edge follows.
    bool follows_through(EntityId id) const {
        // Reading an unbounded conic directly would fail for want of a range, so it is sent round
        // the loop to the branch that takes the range from the vertices.
        const EntityKind kind = table_.find(id).kind;
        return kind == EntityKind::TrimmedCurve || kind == EntityKind::SurfaceCurve ||
               kind == EntityKind::Pcurve || is_unbounded_conic(kind);
    }

    // Joins the collected wrapper data with the curve that ended the walk, or passes on the
    // curve's error.
    static Result<EdgeGeometry> with_curve(EdgeGeometry geometry, Result<Curve> curve) {
        if (!curve) return make_error(curve.error());
        geometry.curve = std::move(*curve);
        return geometry;
    }

    // Finds the parameters of the two vertices and orients the edge so that its parameter does not
    // fall from t0 to t1. The returned flag records how that relates to the file's start and end.
    Result<EdgeResult> build_edge(const step::EdgeCurve& edge) {
        auto s = vertex_index(edge.edge_start);
        if (!s) return make_error(s.error());
        auto e = vertex_index(edge.edge_end);
        if (!e) return make_error(e.error());
        const Vec3 ps = shell_.vertices[*s], pe = shell_.vertices[*e];
        auto geometry = edge_geometry(edge.edge_geometry, ps, pe);
        if (!geometry) return make_error(geometry.error());
        const Curve& curve = *geometry->curve;

        // The edge's sense speaks of the geometry as the file names it, trims included, so a
        // reversal found among the trims flips it.
        bool with = edge.same_sense != geometry->reversed;
        // From here on a is the vertex at the lower parameter and b the one at the upper.
        std::uint32_t a = with ? *s : *e;
        std::uint32_t b = with ? *e : *s;
        const auto param = [&](std::uint32_t v) {
            const auto hit = curve.nearest(shell_.vertices[v]);
            // Without a nearest point, the parameter within the curve's range closest to 0 is
            // used.
            return hit ? hit->t : curve.range().clamp(0.0);
        };
        double ta = param(a), tb = param(b);
        // Two different vertices at practically the same place close the edge just as one shared
        // vertex does.
        const bool closed = a == b || model::distance(ps, pe) <= exact_tolerance(ps);
        const Interval range = curve.range();
        if (const auto period = curve.period()) {
            // The end is moved ahead of the start by less than a period, so the sense decides
            // which of two arcs is meant. On a circle with vertices at 0 and 1.571, the edge
            // covers a quarter turn with the sense and three quarters, from 1.571 to 6.283,
            // against it.
            tb = ta + positive_mod(tb - ta, *period);
            // Both ends of a closed edge project to nearly the same parameter. A difference near 0
            // stands for a full turn and is raised to the period; one that rounding left just
            // below the period already is nearly that turn and stays.
            if (closed && tb - ta < 0.5 * *period) tb = ta + *period;
        } else if (closed) {
            // A closed edge on a bounded curve takes the whole curve, because the projection of
            // the shared point cannot tell the two ends apart.
            if (range.bounded()) {
                ta = range.lo;
                tb = range.hi;
            } else {
                // An unbounded curve has no natural full range, so the edge shrinks to a single
                // parameter.
                tb = ta;
            }
        } else if (tb < ta) {
            // The vertices lie on the curve the other way round from what the sense says:
            // follow the geometry.
            std::swap(a, b);
            std::swap(ta, tb);
            // The flag has to follow the swap, or edge_use would read the loop's directions the
            // wrong way round.
            with = !with;
        }
        // The edge gets its own copy of the curve, as the reference points into local data.
        return EdgeResult{ShellEdge{curve, ta, tb, a, b}, with, std::move(geometry->pcurves)};
    }

    // POLY_LOOP: straight sides between consecutive points, each side shared by the faces
    // that name the same two points.
    Result<std::vector<PendingUse>> poly_loop_uses(const step::PolyLoop& loop) {
        const auto points = table_.ids_of(loop.polygon);
        std::vector<PendingUse> uses;
        // Fewer than two points make no side; the wire is then left without uses and no error is
        // raised.
        if (points.size() < 2) return uses;
        std::vector<std::uint32_t> corners;
        for (EntityId p : points) {
            const VertexKey key{p, VertexSource::PolyLoopPoint};
            // Neighbouring polygons name the same CARTESIAN_POINT, and finding its vertex here is
            // what later lets them share a side.
            if (const auto it = vertices_.find(key); it != vertices_.end()) {
                corners.push_back(it->second);
                continue;
            }
            auto q = geometry_.point(p);
            if (!q) return make_error(q.error());
            corners.push_back(add_vertex(key, *q));
        }
        for (std::size_t k = 0; k < corners.size(); ++k) {
            // The modulo closes the polygon from the last point back to the first.
            const std::uint32_t from = corners[k], to = corners[(k + 1) % corners.size()];
            // A point repeated in a row, or a first point written again at the end, gives a side
            // of no length, which is left out.
            if (from == to) continue;
            // The smaller vertex number comes first, so both directions find the same side: going
            // from 7 to 3 uses the edge from 3 to 7 with forward set to false.
            const auto key = std::pair{std::min(from, to), std::max(from, to)};
            auto it = sides_.find(key);
            if (it == sides_.end()) {
                const Vec3 p = shell_.vertices[key.first], q = shell_.vertices[key.second];
                // The direction is the full difference of the two points, so parameters 0 and 1
                // fall on the vertices.
                auto line = Curve::line(p, q - p);
                if (!line) {
                    return make_error(fmt::format("#{}: side {} is not a line: {}", loop.id, k + 1,
                                                  line.error()));
                }
                const auto index = static_cast<std::uint32_t>(shell_.edges.size());
                shell_.edges.push_back(
                    ShellEdge{std::move(*line), 0.0, 1.0, key.first, key.second});
                // The parallel entry keeps the indices aligned; a polygon side has no pcurves.
                edges_.push_back({true, {}});
                it = sides_.emplace(key, index).first;
            }
            uses.push_back({it->second, from == key.first, {}});
        }
        return uses;
    }

    // Each use takes its pcurve on the face's surface; a seam offers two, and the one whose
    // ends meet the neighbouring uses' pcurves in (u, v) is this use's side.
    std::vector<EdgeUse> choose_pcurves(const std::vector<PendingUse>& uses) const {
        std::vector<EdgeUse> out(uses.size());
        // The unambiguous uses are settled first, so that the seams in the second pass have
        // neighbours to be measured against on both sides.
        for (std::size_t k = 0; k < uses.size(); ++k) {
            out[k].edge = uses[k].edge;
            out[k].forward = uses[k].forward;
            if (uses[k].candidates.size() == 1) out[k].pcurve = candidate(uses[k], 0);
        }
        // The (u, v) ends in the direction the loop runs. The pcurve is evaluated at the edge's
        // own parameters, which relies on it sharing the 3D curve's parameter.
        const auto ends = [&](std::size_t k, const Curve& uv) {
            const ShellEdge& edge = shell_.edges[uses[k].edge];
            const Vec3 p0 = uv.point(edge.t0), p1 = uv.point(edge.t1);
            return uses[k].forward ? std::pair{p0, p1} : std::pair{p1, p0};
        };
        const auto gap = [](const Vec3& a, const Vec3& b) {
            // A squared distance is enough for comparing, and the third component plays no part in
            // (u, v).
            return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]);
        };
        const std::size_t n = uses.size();
        for (std::size_t k = 0; k < n; ++k) {
            const auto& candidates = uses[k].candidates;
            if (candidates.size() < 2) continue;
            const std::size_t before = (k + n - 1) % n, after = (k + 1) % n;
            // Without a neighbour to judge by, the forward use takes the first pcurve and the
            // reversed use the second, so the two uses of a seam still get different sides.
            std::size_t best = uses[k].forward ? 0 : 1;
            double best_score = std::numeric_limits<double>::infinity();
            for (std::size_t c = 0; c < 2; ++c) {
                // On a cylinder the two sides of a seam lie at u = 0 and u = 6.283. If the use
                // before ends at (6.283, 0), a candidate starting at (0, 0) scores about 39.5 and
                // one starting at (6.283, 0) scores 0, so the second is taken.
                const auto [start, end] = ends(k, candidate(uses[k], c));
                double score = 0.0;
                bool judged = false;
                // The check against k covers a loop of one use, which is its own neighbour. A
                // neighbouring seam counts once it has been decided, so a choice made earlier in
                // the loop guides the next one.
                if (before != k && out[before].pcurve) {
                    score += gap(ends(before, *out[before].pcurve).second, start);
                    judged = true;
                }
                if (after != k && out[after].pcurve) {
                    score += gap(end, ends(after, *out[after].pcurve).first);
                    judged = true;
                }
                if (judged && score < best_score) {
                    best_score = score;
                    best = c;
                }
            }
            // Stored right away, because the following uses read it as their neighbour.
            out[k].pcurve = candidate(uses[k], best);
        }
        return out;
    }

    // Goes from a use's candidate number through the edge's pcurve list to the curve. The
    // reference stays valid while no edge is added, which holds during choose_pcurves.
    const Curve& candidate(const PendingUse& use, std::size_t k) const {
        return edges_[use.edge].pcurves[use.candidates[k]].second;
    }

    const EntityTable& table_;
    GeometryReader geometry_;
    // The result under construction; vertex and edge indices are positions in its lists.
    ConvertedShell shell_;
    std::unordered_map<VertexKey, std::uint32_t, VertexKeyHash> vertices_;
    // From an EDGE_CURVE's number to its edge index. Polygon sides have no entity of their own and
    // are found through sides_ instead.
    step::IdHashMap<std::uint32_t> edge_indices_;
    std::vector<BuiltEdge> edges_;  // by edge index
    // The sides of POLY_LOOPs by their two vertices. Vertex numbers are the converter's own,
    // given in the order the loops name their points: packed as they stand, the sides of one loop
    // land in neighbouring buckets.
    struct PairHash {
        std::size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& p) const {
            // Both numbers fit side by side in 64 bits, so different pairs give different values
            // before hashing: (1, 2) becomes 4294967298.
            return std::hash<std::uint64_t>()(std::uint64_t{p.first} << 32 | p.second);
        }
    };
    std::unordered_map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t, PairHash> sides_;
};

}  // namespace

// Follows ORIENTED_FACE wrappers down to the face and folds their orientations together. A number
// that is no wrapper is returned as it is, without a check that it names a face. A missing
// element, or a chain that goes on past the depth limit, gives nothing.
std::optional<ListedFace> listed_face(const EntityTable& table, EntityId listed) {
    ListedFace face{listed, true};
    for (int depth = 0; const auto* oriented = table.get<step::OrientedFace>(face.face); ++depth) {
        if (depth > MAX_DEPTH || oriented->face_element == 0) return std::nullopt;
        face.same_sense = face.same_sense == oriented->orientation;
        face.face = oriented->face_element;
    }
    return face;
}

ConvertedShell convert_shell(const EntityTable& table, const step::Shell& shell,
                             const ConversionUnits& units, const HeldByCaller& held) {
    // A new converter for each call, so indices start at 0 and nothing is shared between shells.
    return ShellConverter(table, units).convert(shell, held);
}

Result<Curve> convert_curve(const EntityTable& table, EntityId curve,
                            const ConversionUnits& units) {
    // Starts at depth 0 with a reader of its own, so surfaces made for one curve are not kept for
    // the next call.
    return GeometryReader(table, units).curve(curve, 0);
}

Result<Surface> convert_surface(const EntityTable& table, EntityId surface,
                                const ConversionUnits& units) {
    return GeometryReader(table, units).surface(surface, 0);
}

}  // namespace quorlin::kernel
