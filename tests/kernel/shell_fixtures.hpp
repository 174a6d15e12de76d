#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernel/fixtures.hpp"
#include "kernel/shell.hpp"

// Shells built in code for the face mesher: closed solids whose faces follow the exchange-file
// conventions (a wire keeps the face's interior on its left seen from the face's normal), with
// the area of every face in closed form.
namespace quorlin::kernel::test {

using namespace model::vector_ops;

class ShellBuilder {
public:
    std::uint32_t vertex(const Vec3& p) {
        shell.vertices.push_back(p);
        return static_cast<std::uint32_t>(shell.vertices.size() - 1);
    }

    std::uint32_t edge(Curve curve, double t0, double t1, std::uint32_t start, std::uint32_t end) {
        shell.edges.push_back({std::move(curve), t0, t1, start, end});
        return static_cast<std::uint32_t>(shell.edges.size() - 1);
    }

    // The straight edge between two vertices, made once and shared by both faces that use it.
    EdgeUse line(std::uint32_t a, std::uint32_t b) {
        const auto key = std::minmax(a, b);
        auto it = lines_.find(key);
        if (it == lines_.end()) {
            const Vec3 pa = shell.vertices[key.first], pb = shell.vertices[key.second];
            const std::uint32_t e =
                edge(Curve::line(pa, pb - pa).value(), 0.0, 1.0, key.first, key.second);
            it = lines_.emplace(key, e).first;
        }
        return {it->second, a == key.first, std::nullopt};
    }

    // A full circle starting and ending at the vertex at angle 0.
    std::uint32_t circle(const Placement& frame, double radius, std::uint32_t at) {
        return edge(Curve::circle(frame, radius).value(), 0.0, TWO_PI, at, at);
    }

    void face(Surface surface, std::vector<Wire> wires, bool same_sense = true) {
        shell.faces.push_back({std::move(surface), std::move(wires), same_sense});
    }

    // A planar polygon through the vertices, in order (counter-clockwise seen from its normal).
    void polygon(const std::vector<std::uint32_t>& corners, const Vec3& normal) {
        Wire wire{{}, std::nullopt, true};
        for (std::size_t i = 0; i < corners.size(); ++i)
            wire.uses.push_back(line(corners[i], corners[(i + 1) % corners.size()]));
        const Vec3 origin = shell.vertices[corners[0]];
        const Vec3 along = shell.vertices[corners[1]] - origin;
        face(Surface::plane(Placement::make(origin, normal, along).value()).value(), {wire});
    }

    ConvertedShell shell;

private:
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> lines_;
};

inline EdgeUse use(std::uint32_t edge, bool forward) {
    return {edge, forward, std::nullopt};
}

inline Wire wire_of(std::vector<EdgeUse> uses, bool outer = true) {
    return {std::move(uses), std::nullopt, outer};
}

inline Wire vertex_wire(std::uint32_t v) {
    return {{}, v, false};
}

inline Placement frame_at(const Vec3& origin, const Vec3& axis = {0, 0, 1},
                          std::optional<Vec3> x = std::nullopt) {
    return Placement::make(origin, axis, x).value();
}

struct ShellCase {
    std::string name;
    std::function<ConvertedShell()> make;
    std::vector<double> face_areas;  // closed form, face by face
    double size;                     // the shell's largest extent
    bool closed = true;
};

inline void PrintTo(const ShellCase& c, std::ostream* os) {
    *os << c.name;
}

inline ConvertedShell box_shell(double a, double b, double c) {
    ShellBuilder s;
    std::vector<std::uint32_t> v;
    for (double z : {0.0, c}) {
        v.push_back(s.vertex({0, 0, z}));
        v.push_back(s.vertex({a, 0, z}));
        v.push_back(s.vertex({a, b, z}));
        v.push_back(s.vertex({0, b, z}));
    }
    // The bottom's plane faces into the box, and the face says so.
    Wire bottom =
        wire_of({s.line(v[0], v[3]), s.line(v[3], v[2]), s.line(v[2], v[1]), s.line(v[1], v[0])});
    s.face(Surface::plane(frame_at({0, 0, 0})).value(), {bottom}, false);
    s.polygon({v[4], v[5], v[6], v[7]}, {0, 0, 1});
    s.polygon({v[0], v[1], v[5], v[4]}, {0, -1, 0});
    s.polygon({v[1], v[2], v[6], v[5]}, {1, 0, 0});
    s.polygon({v[2], v[3], v[7], v[6]}, {0, 1, 0});
    s.polygon({v[3], v[0], v[4], v[7]}, {-1, 0, 0});
    return s.shell;
}

// Side face with a seam edge used once each way; caps facing out, the bottom one by its sense.
inline ConvertedShell cylinder_shell(double r, double h) {
    ShellBuilder s;
    const std::uint32_t vb = s.vertex({r, 0, 0}), vt = s.vertex({r, 0, h});
    const std::uint32_t bottom = s.circle(frame_at({0, 0, 0}), r, vb);
    const std::uint32_t top = s.circle(frame_at({0, 0, h}), r, vt);
    const EdgeUse seam = s.line(vb, vt);
    s.face(Surface::cylinder(frame_at({0, 0, 0}), r).value(),
           {wire_of({use(bottom, true), seam, use(top, false), use(seam.edge, false)})});
    s.face(Surface::plane(frame_at({0, 0, 0})).value(), {wire_of({use(bottom, false)})}, false);
    s.face(Surface::plane(frame_at({0, 0, h})).value(), {wire_of({use(top, true)})});
    return s.shell;
}

// A cone from its base circle down to its apex, given as a vertex loop, and a cap.
inline ConvertedShell cone_shell(double r, double depth) {
    ShellBuilder s;
    const std::uint32_t vb = s.vertex({r, 0, 0});
    const std::uint32_t apex = s.vertex({0, 0, -depth});
    const std::uint32_t base = s.circle(frame_at({0, 0, 0}), r, vb);
    s.face(Surface::cone(frame_at({0, 0, 0}), r, std::atan(r / depth)).value(),
           {wire_of({use(base, false)}), vertex_wire(apex)});
    s.face(Surface::plane(frame_at({0, 0, 0})).value(), {wire_of({use(base, true)})});
    return s.shell;
}

// Two hemispheres, each bounded by the equator alone: the poles are inside the faces.
inline ConvertedShell sphere_halves_shell(double r) {
    ShellBuilder s;
    const std::uint32_t v = s.vertex({r, 0, 0});
    const std::uint32_t equator = s.circle(frame_at({0, 0, 0}), r, v);
    const Surface sphere = Surface::sphere(frame_at({0, 0, 0}), r).value();
    s.face(sphere, {wire_of({use(equator, true)})});
    s.face(sphere, {wire_of({use(equator, false)})});
    return s.shell;
}

// Two lunes between the meridians at 0 and pi: every wire runs through both poles.
inline ConvertedShell sphere_lunes_shell(double r) {
    ShellBuilder s;
    const std::uint32_t south = s.vertex({0, 0, -r}), north = s.vertex({0, 0, r});
    const auto meridian = [&](double x) {
        const Placement frame = frame_at({0, 0, 0}, {0, -x, 0}, Vec3{x, 0, 0});
        return s.edge(Curve::circle(frame, r).value(), -PI / 2, PI / 2, south, north);
    };
    const std::uint32_t m0 = meridian(1.0), m_pi = meridian(-1.0);
    const Surface sphere = Surface::sphere(frame_at({0, 0, 0}), r).value();
    s.face(sphere, {wire_of({use(m_pi, true), use(m0, false)})});
    s.face(sphere, {wire_of({use(m0, true), use(m_pi, false)})});
    return s.shell;
}

// The cap of a sphere above height z, bounded by a circle round the z axis; the sphere's own axis
// lies along x, so the circle runs clear of its poles and seam. Run backwards, the circle bounds
// the rest of the sphere instead.
inline ConvertedShell sphere_cap_shell(double r, double z, bool forward) {
    ShellBuilder s;
    const double rho = std::sqrt(r * r - z * z);
    const std::uint32_t v = s.vertex({rho, 0, z});
    const std::uint32_t circle = s.circle(frame_at({0, 0, z}), rho, v);
    s.face(Surface::sphere(frame_at({0, 0, 0}, {1, 0, 0}, Vec3{0, 1, 0}), r).value(),
           {wire_of({use(circle, forward)})});
    return s.shell;
}

// The quarter of a sphere above the equator on the side of +y: the equator's half from +x to -x,
// then back over the north pole along the great circle through x and z, in two edges split at
// latitude 1, so that no polyline point falls on the pole itself.
inline ConvertedShell quarter_sphere_shell(double r) {
    ShellBuilder s;
    const std::uint32_t east = s.vertex({r, 0, 0}), west = s.vertex({-r, 0, 0});
    const std::uint32_t high = s.vertex({r * std::cos(1.0), 0, r * std::sin(1.0)});
    const std::uint32_t equator =
        s.edge(Curve::circle(frame_at({0, 0, 0}), r).value(), 0.0, PI, east, west);
    const Curve great = Curve::circle(frame_at({0, 0, 0}, {0, -1, 0}, Vec3{1, 0, 0}), r).value();
    const std::uint32_t low_arc = s.edge(great, 0.0, 1.0, east, high);
    const std::uint32_t over_pole = s.edge(great, 1.0, PI, high, west);
    s.face(Surface::sphere(frame_at({0, 0, 0}), r).value(),
           {wire_of({use(equator, true), use(over_pole, false), use(low_arc, false)})});
    return s.shell;
}

// A whole sphere as one face whose only bound is a vertex at its north pole.
inline ConvertedShell whole_sphere_shell(double r) {
    ShellBuilder s;
    const std::uint32_t pole = s.vertex({0, 0, r});
    s.face(Surface::sphere(frame_at({0, 0, 0}), r).value(), {vertex_wire(pole)});
    return s.shell;
}

// A whole torus as one face with no bound at all.
inline ConvertedShell bare_torus_shell(double major, double minor) {
    ShellBuilder s;
    s.face(Surface::torus(frame_at({0, 0, 0}), major, minor).value(), {});
    return s.shell;
}

// A whole torus as one face: its outer equator and a tube circle, each used once each way;
// with `tube_first` the wire starts along the tube, so that it runs round its parameter square
// the other way.
inline ConvertedShell torus_shell(double major, double minor, bool tube_first = false) {
    ShellBuilder s;
    const std::uint32_t v = s.vertex({major + minor, 0, 0});
    const std::uint32_t equator = s.circle(frame_at({0, 0, 0}), major + minor, v);
    const Placement tube_frame = frame_at({major, 0, 0}, {0, -1, 0}, Vec3{1, 0, 0});
    const std::uint32_t tube = s.circle(tube_frame, minor, v);
    const std::uint32_t first = tube_first ? tube : equator, second = tube_first ? equator : tube;
    s.face(Surface::torus(frame_at({0, 0, 0}), major, minor).value(),
           {wire_of({use(first, true), use(second, true), use(first, false), use(second, false)})});
    return s.shell;
}

// A square plate with a round hole through it; the hole's wall is bounded by its two circles
// (no seam) and faces the hole's axis, against its surface's normal. With `same_way` the wall's
// two circles run the same way round, as files that orient each loop alone write them.
inline ConvertedShell plate_with_hole_shell(double side, double thickness, double radius,
                                            bool same_way = false) {
    ShellBuilder s;
    std::vector<std::uint32_t> v;
    for (double z : {0.0, thickness}) {
        v.push_back(s.vertex({0, 0, z}));
        v.push_back(s.vertex({side, 0, z}));
        v.push_back(s.vertex({side, side, z}));
        v.push_back(s.vertex({0, side, z}));
    }
    const double c = side / 2;
    const std::uint32_t hb = s.vertex({c + radius, c, 0}),
                        ht = s.vertex({c + radius, c, thickness});
    const std::uint32_t low = s.circle(frame_at({c, c, 0}), radius, hb);
    const std::uint32_t high = s.circle(frame_at({c, c, thickness}), radius, ht);
    s.face(
        Surface::plane(frame_at({0, 0, 0})).value(),
        {wire_of({s.line(v[0], v[3]), s.line(v[3], v[2]), s.line(v[2], v[1]), s.line(v[1], v[0])}),
         wire_of({use(low, true)}, false)},
        false);
    s.face(
        Surface::plane(frame_at({0, 0, thickness})).value(),
        {wire_of({s.line(v[4], v[5]), s.line(v[5], v[6]), s.line(v[6], v[7]), s.line(v[7], v[4])}),
         wire_of({use(high, false)}, false)});
    s.polygon({v[0], v[1], v[5], v[4]}, {0, -1, 0});
    s.polygon({v[1], v[2], v[6], v[5]}, {1, 0, 0});
    s.polygon({v[2], v[3], v[7], v[6]}, {0, 1, 0});
    s.polygon({v[3], v[0], v[4], v[7]}, {-1, 0, 0});
    s.face(Surface::cylinder(frame_at({c, c, 0}), radius).value(),
           {wire_of({use(low, false)}), wire_of({use(high, !same_way)}, false)}, false);
    return s.shell;
}

// A barrel: the arc (4 + cos t, 0, sin t), t in [-pi/2, pi/2], turned about z, with a seam
// along the arc, closed by two discs of radius 4.
inline ConvertedShell barrel_shell() {
    ShellBuilder s;
    const std::uint32_t vb = s.vertex({4, 0, -1}), vt = s.vertex({4, 0, 1});
    const Placement profile_frame = frame_at({4, 0, 0}, {0, -1, 0}, Vec3{1, 0, 0});
    const Curve profile =
        Curve::circle(profile_frame, 1.0).value().trimmed(-PI / 2, PI / 2).value();
    const std::uint32_t seam = s.edge(profile, -PI / 2, PI / 2, vb, vt);
    const std::uint32_t bottom = s.circle(frame_at({0, 0, -1}), 4.0, vb);
    const std::uint32_t top = s.circle(frame_at({0, 0, 1}), 4.0, vt);
    s.face(Surface::revolution(profile, {0, 0, 0}, {0, 0, 1}).value(),
           {wire_of({use(bottom, true), use(seam, true), use(top, false), use(seam, false)})});
    s.face(Surface::plane(frame_at({0, 0, -1})).value(), {wire_of({use(bottom, false)})}, false);
    s.face(Surface::plane(frame_at({0, 0, 1})).value(), {wire_of({use(top, true)})});
    return s.shell;
}

// An elliptic tube: an ellipse swept up by `height`, bounded by its two ellipses (no seam),
// with two elliptic caps.
inline ConvertedShell elliptic_tube_shell(double a, double b, double height) {
    ShellBuilder s;
    const std::uint32_t vb = s.vertex({a, 0, 0}), vt = s.vertex({a, 0, height});
    const Curve low_curve = Curve::ellipse(frame_at({0, 0, 0}), a, b).value();
    const std::uint32_t low = s.edge(low_curve, 0.0, TWO_PI, vb, vb);
    const std::uint32_t high =
        s.edge(Curve::ellipse(frame_at({0, 0, height}), a, b).value(), 0.0, TWO_PI, vt, vt);
    s.face(Surface::extrusion(low_curve, {0, 0, height}).value(),
           {wire_of({use(low, true)}), wire_of({use(high, false)}, false)});
    s.face(Surface::plane(frame_at({0, 0, 0})).value(), {wire_of({use(low, false)})}, false);
    s.face(Surface::plane(frame_at({0, 0, height})).value(), {wire_of({use(high, true)})});
    return s.shell;
}

// A surface over the unit parameter square bounded by its four boundary lines, as curves on
// the surface (each with its curve in the parameter plane).
inline ConvertedShell unit_patch_shell(const Surface& surface) {
    ShellBuilder s;
    const Vec2 corners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::uint32_t v[4];
    for (int k = 0; k < 4; ++k) v[k] = s.vertex(surface.point(corners[k][0], corners[k][1]));
    Wire wire = wire_of({});
    for (int k = 0; k < 4; ++k) {
        const Vec2 a = corners[k], b = corners[(k + 1) % 4];
        const Curve uv_line = Curve::line({a[0], a[1], 0}, {b[0] - a[0], b[1] - a[1], 0}).value();
        const std::uint32_t e =
            s.edge(Curve::on_surface(uv_line, surface).value(), 0.0, 1.0, v[k], v[(k + 1) % 4]);
        wire.uses.push_back({e, true, uv_line});
    }
    s.face(surface, {wire});
    return s.shell;
}

// The bump patch bounded by its four boundary lines.
inline ConvertedShell bump_patch_shell() {
    return unit_patch_shell(Surface::bspline(bump_input()).value());
}

// The bump with its second row of control points moved onto its first: the surface leaves its
// u = 0 edge at zero speed, an edge all the same, not a pole.
inline BSplineSurfaceInput bump_starting_at_rest_input() {
    BSplineSurfaceInput in = bump_input();
    for (std::size_t j = 0; j < in.count_v; ++j) in.control[in.count_v + j] = in.control[j];
    return in;
}

// A quarter of a cylinder of radius r and length `length` as a rational B-spline (a fillet's
// shape), bounded by its four boundary lines, each with its curve in the parameter plane.
inline ConvertedShell nurbs_fillet_shell(double r, double length) {
    BSplineSurfaceInput in;
    in.degree_u = 2;
    in.degree_v = 1;
    in.count_u = 3;
    in.count_v = 2;
    in.multiplicities_u = {3, 3};
    in.knots_u = {0.0, 1.0};
    in.multiplicities_v = {2, 2};
    in.knots_v = {0.0, 1.0};
    const double xz[3][2] = {{r, 0}, {r, r}, {0, r}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 2; ++j) {
            in.control.push_back({xz[i][0], length * j, xz[i][1]});
            in.weights.push_back(i == 1 ? std::sqrt(0.5) : 1.0);
        }
    }
    return unit_patch_shell(Surface::bspline(in).value());
}

}  // namespace quorlin::kernel::test
