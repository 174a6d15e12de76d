#pragma once

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Small STEP exchange files written in code: entities by hand, a few shapes (boxes, faces),
// styles and placements, for the built-in engine's tests.
namespace quorlin::test {

using Id = std::uint64_t;
using P3 = std::array<double, 3>;

// A real as the exchange format writes it: always with a decimal point.
inline std::string step_real(double v) {
    if (v == std::floor(v) && std::abs(v) < 1e15) return fmt::format("{:.1f}", v);
    return fmt::format("{:.17E}", v);
}

inline std::string step_refs(const std::vector<Id>& ids) {
    std::string out = "(";
    for (std::size_t k = 0; k < ids.size(); ++k) out += (k ? ",#" : "#") + std::to_string(ids[k]);
    return out + ")";
}

class StepBuilder {
public:
    // Adds "#n=record;" and returns n.
    Id add(const std::string& record) {
        const Id id = next_++;
        data_ += "#" + std::to_string(id) + "=" + record + ";\n";
        return id;
    }
    // Adds text as it is (a second DATA section, say).
    void raw(const std::string& text) { data_ += text; }

    Id point(const P3& p) {
        return add(fmt::format("CARTESIAN_POINT('',({},{},{}))", step_real(p[0]), step_real(p[1]),
                               step_real(p[2])));
    }
    Id point_2d(double u, double v) {
        return add(fmt::format("CARTESIAN_POINT('',({},{}))", step_real(u), step_real(v)));
    }
    Id direction(const P3& d) {
        return add(fmt::format("DIRECTION('',({},{},{}))", step_real(d[0]), step_real(d[1]),
                               step_real(d[2])));
    }
    Id axis(const P3& origin, const P3& z = {0, 0, 1}, const P3& x = {1, 0, 0}) {
        const Id o = point(origin), a = direction(z), r = direction(x);
        return add(fmt::format("AXIS2_PLACEMENT_3D('',#{},#{},#{})", o, a, r));
    }
    Id plane(const P3& origin, const P3& z, const P3& x) {
        return add(fmt::format("PLANE('',#{})", axis(origin, z, x)));
    }
    Id cylinder(const P3& origin, const P3& z, const P3& x, double radius) {
        return add(
            fmt::format("CYLINDRICAL_SURFACE('',#{},{})", axis(origin, z, x), step_real(radius)));
    }
    Id vertex(const P3& p) { return add(fmt::format("VERTEX_POINT('',#{})", point(p))); }
    Id line(const P3& from, const P3& to) {
        const P3 d{to[0] - from[0], to[1] - from[1], to[2] - from[2]};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const Id v = add(fmt::format(
            "VECTOR('',#{},{})", direction({d[0] / len, d[1] / len, d[2] / len}), step_real(len)));
        return add(fmt::format("LINE('',#{},#{})", point(from), v));
    }
    Id edge(Id start, Id end, Id curve, bool same_sense = true) {
        return add(fmt::format("EDGE_CURVE('',#{},#{},#{},{})", start, end, curve,
                               same_sense ? ".T." : ".F."));
    }
    Id oriented(Id edge, bool orientation) {
        return add(fmt::format("ORIENTED_EDGE('',*,*,#{},{})", edge, orientation ? ".T." : ".F."));
    }
    Id loop(const std::vector<Id>& oriented_edges) {
        return add("EDGE_LOOP(''," + step_refs(oriented_edges) + ")");
    }
    Id bound(Id loop, bool outer = true, bool orientation = true) {
        return add(fmt::format("{}('',#{},{})", outer ? "FACE_OUTER_BOUND" : "FACE_BOUND", loop,
                               orientation ? ".T." : ".F."));
    }
    Id face(const std::vector<Id>& bounds, Id surface, bool same_sense = true) {
        return add(fmt::format("ADVANCED_FACE('',{},#{},{})", step_refs(bounds), surface,
                               same_sense ? ".T." : ".F."));
    }
    Id shell(const std::vector<Id>& faces, bool closed = true) {
        return add(
            fmt::format("{}('',{})", closed ? "CLOSED_SHELL" : "OPEN_SHELL", step_refs(faces)));
    }

    // A representation context in the given length unit (millimetres when none is given) and
    // plane-angle unit.
    Id context(bool degrees = false, Id length = 0) {
        if (length == 0) length = add("(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))");
        Id angle = add("(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.))");
        if (degrees) {
            const Id measure =
                add(fmt::format("PLANE_ANGLE_MEASURE_WITH_UNIT(PLANE_ANGLE_MEASURE("
                                "0.0174532925199433),#{})",
                                angle));
            const Id exponents = add("DIMENSIONAL_EXPONENTS(0.,0.,0.,0.,0.,0.,0.)");
            angle =
                add(fmt::format("(CONVERSION_BASED_UNIT('DEGREE',#{})NAMED_UNIT(#{})"
                                "PLANE_ANGLE_UNIT())",
                                measure, exponents));
        }
        const Id solid_angle = add("(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT())");
        return add(
            fmt::format("(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT("
                        "(#{},#{},#{}))REPRESENTATION_CONTEXT('',''))",
                        length, angle, solid_angle));
    }
    // MANIFOLD_SOLID_BREP of the shell in an ADVANCED_BREP_SHAPE_REPRESENTATION; returns the
    // representation.
    Id solid_representation(Id shell, Id context, Id frame = 0) {
        const Id solid = add(fmt::format("MANIFOLD_SOLID_BREP('',#{})", shell));
        if (frame == 0) frame = axis({0, 0, 0});
        return add(fmt::format("ADVANCED_BREP_SHAPE_REPRESENTATION('',(#{},#{}),#{})", frame, solid,
                               context));
    }
    // Gives the item a surface colour through the usual style chain.
    Id colour(Id item, double r, double g, double b) {
        const Id rgb =
            add(fmt::format("COLOUR_RGB('',{},{},{})", step_real(r), step_real(g), step_real(b)));
        const Id fill_colour = add(fmt::format("FILL_AREA_STYLE_COLOUR('',#{})", rgb));
        const Id fill = add(fmt::format("FILL_AREA_STYLE('',(#{}))", fill_colour));
        const Id area = add(fmt::format("SURFACE_STYLE_FILL_AREA(#{})", fill));
        const Id side = add(fmt::format("SURFACE_SIDE_STYLE('',(#{}))", area));
        const Id usage = add(fmt::format("SURFACE_STYLE_USAGE(.BOTH.,#{})", side));
        const Id assignment = add(fmt::format("PRESENTATION_STYLE_ASSIGNMENT((#{}))", usage));
        return add(fmt::format("STYLED_ITEM('',(#{}),#{})", assignment, item));
    }
    // Places the child representation in the parent's coordinates, moved from the frame
    // `from` (in the child) to `to` (in the parent). Written assembly first, as some exporters
    // do, the relationship names the parent first and its transformation goes from `to`.
    Id place(Id child, Id parent, Id from, Id to, bool assembly_first = false) {
        if (assembly_first) {
            std::swap(child, parent);
            std::swap(from, to);
        }
        const Id transformation =
            add(fmt::format("ITEM_DEFINED_TRANSFORMATION('','',#{},#{})", from, to));
        return add(fmt::format(
            "(REPRESENTATION_RELATIONSHIP('','',#{},#{})REPRESENTATION_RELATIONSHIP_WITH_"
            "TRANSFORMATION(#{})SHAPE_REPRESENTATION_RELATIONSHIP())",
            child, parent, transformation));
    }
    // A product whose shape is the representation; returns its PRODUCT_DEFINITION.
    Id product(const std::string& name, Id representation) {
        if (definition_context_ == 0) {
            const Id application = add("APPLICATION_CONTEXT('mechanical design')");
            product_context_ =
                add(fmt::format("PRODUCT_CONTEXT('',#{},'mechanical')", application));
            definition_context_ = add(fmt::format(
                "PRODUCT_DEFINITION_CONTEXT('part definition',#{},'design')", application));
        }
        const Id product =
            add(fmt::format("PRODUCT('{0}','{0}','',(#{1}))", name, product_context_));
        const Id formation = add(fmt::format("PRODUCT_DEFINITION_FORMATION('','',#{})", product));
        const Id definition = add(
            fmt::format("PRODUCT_DEFINITION('design','',#{},#{})", formation, definition_context_));
        const Id shape = add(fmt::format("PRODUCT_DEFINITION_SHAPE('','',#{})", definition));
        add(fmt::format("SHAPE_DEFINITION_REPRESENTATION(#{},#{})", shape, representation));
        return definition;
    }
    // The part's definition used in the assembly's, at the place the relationship (`place`)
    // gives.
    Id use(Id assembly, Id part, Id relationship) {
        const Id usage = add(fmt::format("NEXT_ASSEMBLY_USAGE_OCCURRENCE('{0}','','',#{1},#{2},$)",
                                         next_, assembly, part));
        const Id shape = add(fmt::format("PRODUCT_DEFINITION_SHAPE('','',#{})", usage));
        return add(
            fmt::format("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#{},#{})", relationship, shape));
    }

    std::string text() const {
        return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
               "FILE_NAME('t.stp','',(''),(''),'','','');\n"
               "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n" +
               data_ + "ENDSEC;\nEND-ISO-10303-21;\n";
    }

private:
    Id next_ = 1;
    std::string data_;
    Id product_context_ = 0;
    Id definition_context_ = 0;
};

// Line edges shared between the faces of a polyhedron, found by their two corners.
class EdgeSet {
public:
    explicit EdgeSet(StepBuilder& step) : step_(step) {}

    Id vertex(const P3& p) {
        auto it = vertices_.find(p);
        if (it == vertices_.end()) it = vertices_.emplace(p, step_.vertex(p)).first;
        return it->second;
    }
    // The oriented edge from a to b, its EDGE_CURVE made once for both directions.
    Id oriented(const P3& a, const P3& b) {
        const auto key = std::minmax(a, b);
        auto it = edges_.find(key);
        if (it == edges_.end()) {
            const Id curve = step_.line(key.first, key.second);
            it =
                edges_.emplace(key, step_.edge(vertex(key.first), vertex(key.second), curve)).first;
        }
        return step_.oriented(it->second, a == key.first);
    }
    // A planar face through the corners, counter-clockwise seen from the side its normal
    // points to (the outward side of a closed shell).
    Id planar_face(const std::vector<P3>& corners) {
        std::vector<Id> edges;
        for (std::size_t k = 0; k < corners.size(); ++k)
            edges.push_back(oriented(corners[k], corners[(k + 1) % corners.size()]));
        const P3& a = corners[0];
        const P3& b = corners[1];
        const P3& c = corners[2];
        const P3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const P3 v{c[0] - b[0], c[1] - b[1], c[2] - b[2]};
        P3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        n = {n[0] / len, n[1] / len, n[2] / len};
        const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        const Id surface = step_.plane(a, n, {u[0] / ul, u[1] / ul, u[2] / ul});
        return step_.face({step_.bound(step_.loop(edges))}, surface);
    }

private:
    StepBuilder& step_;
    std::map<P3, Id> vertices_;
    std::map<std::pair<P3, P3>, Id> edges_;
};

// The six faces of an axis-aligned box, in the order -z, +z, -y, +y, -x, +x; outward, or with
// their normals pointing in when `inward`.
inline std::vector<Id> box_faces(EdgeSet& edges, const P3& lo, const P3& hi, bool inward = false) {
    const auto corner = [&](int i) {
        return P3{i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]};
    };
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<Id> out;
    for (const auto& f : faces) {
        out.push_back(
            inward ? edges.planar_face({corner(f[0]), corner(f[3]), corner(f[2]), corner(f[1])})
                   : edges.planar_face({corner(f[0]), corner(f[1]), corner(f[2]), corner(f[3])}));
    }
    return out;
}

// A closed box shell in its own solid representation; returns (shell, representation).
inline std::pair<Id, Id> box_solid(StepBuilder& step, const P3& lo, const P3& hi, Id context = 0) {
    EdgeSet edges(step);
    const Id shell = step.shell(box_faces(edges, lo, hi));
    if (context == 0) context = step.context();
    return {shell, step.solid_representation(shell, context)};
}

// `child` placed twice at each of `levels` levels of an assembly, 2^levels places in all: the
// second copy of each level `spacing` × 2^level along x. Returns the top representation.
inline Id doubled_places(StepBuilder& step, Id child, Id context, int levels, double spacing) {
    for (int level = 0; level < levels; ++level) {
        const Id parent = step.add(
            fmt::format("SHAPE_REPRESENTATION('',(#{}),#{})", step.axis({0, 0, 0}), context));
        step.place(child, parent, step.axis({0, 0, 0}), step.axis({0, 0, 0}));
        step.place(child, parent, step.axis({0, 0, 0}),
                   step.axis({spacing * double(std::uint64_t{1} << level), 0, 0}));
        child = parent;
    }
    return child;
}

}  // namespace quorlin::test
