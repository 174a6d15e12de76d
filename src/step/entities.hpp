#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "step/exchange.hpp"
#include "step/id_map.hpp"

// The entity table: typed records of the geometry and topology that the built-in engine and its
// kernel read, built from one data section. Records are plain data after ISO 10303-42; they name
// other entities by id (0: absent) and keep lists as runs of the table's shared pools. Any other
// entity is left untyped; an instance of a typed kind that cannot be held is refused with one
// line of text and left out.
namespace quorlin::step {

// A run of entries in one of the table's pools (`ids`, `reals` or `integers`); an empty run
// is {0, 0}.
struct Span {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

enum class Logical : std::uint8_t { False, True, Unknown };

// ---- points, directions, placements

struct CartesianPoint {
    EntityId id = 0;
    std::array<double, 3> coordinates{};  // missing ones are 0
    std::uint8_t dimension = 3;           // 1 to 3
    friend bool operator==(const CartesianPoint&, const CartesianPoint&) = default;
};

struct Direction {
    EntityId id = 0;
    std::array<double, 3> ratios{};
    std::uint8_t dimension = 3;  // 2 or 3
    friend bool operator==(const Direction&, const Direction&) = default;
};

struct Vector {
    EntityId id = 0;
    EntityId orientation = 0;  // DIRECTION
    double magnitude = 0.0;
    friend bool operator==(const Vector&, const Vector&) = default;
};

struct Axis1Placement {
    EntityId id = 0;
    EntityId location = 0;
    EntityId axis = 0;  // optional
    friend bool operator==(const Axis1Placement&, const Axis1Placement&) = default;
};

struct Axis2Placement2d {
    EntityId id = 0;
    EntityId location = 0;
    EntityId ref_direction = 0;  // optional
    friend bool operator==(const Axis2Placement2d&, const Axis2Placement2d&) = default;
};

struct Axis2Placement3d {
    EntityId id = 0;
    EntityId location = 0;
    EntityId axis = 0;           // optional
    EntityId ref_direction = 0;  // optional
    friend bool operator==(const Axis2Placement3d&, const Axis2Placement3d&) = default;
};

// ---- curves

struct Line {
    EntityId id = 0;
    EntityId pnt = 0;
    EntityId dir = 0;  // VECTOR
    friend bool operator==(const Line&, const Line&) = default;
};

struct Circle {
    EntityId id = 0;
    EntityId position = 0;  // AXIS2_PLACEMENT_2D or _3D
    double radius = 0.0;
    friend bool operator==(const Circle&, const Circle&) = default;
};

struct Ellipse {
    EntityId id = 0;
    EntityId position = 0;
    double semi_axis_1 = 0.0;
    double semi_axis_2 = 0.0;
    friend bool operator==(const Ellipse&, const Ellipse&) = default;
};

struct Hyperbola {
    EntityId id = 0;
    EntityId position = 0;
    double semi_axis = 0.0;
    double semi_imag_axis = 0.0;
    friend bool operator==(const Hyperbola&, const Hyperbola&) = default;
};

struct Parabola {
    EntityId id = 0;
    EntityId position = 0;
    double focal_dist = 0.0;
    friend bool operator==(const Parabola&, const Parabola&) = default;
};

struct Polyline {
    EntityId id = 0;
    Span points;  // ids
    friend bool operator==(const Polyline&, const Polyline&) = default;
};

enum class BSplineCurveForm : std::uint8_t {
    PolylineForm,
    CircularArc,
    EllipticArc,
    ParabolicArc,
    HyperbolicArc,
    Unspecified,
};

enum class KnotType : std::uint8_t {
    UniformKnots,
    QuasiUniformKnots,
    PiecewiseBezierKnots,
    Unspecified
};

// B_SPLINE_CURVE_WITH_KNOTS, UNIFORM_CURVE, QUASI_UNIFORM_CURVE or BEZIER_CURVE, simple or
// complex, rational when `weights` is not empty. The last three imply their knots: they leave
// `multiplicities` and `knots` empty, set `implied_knots`, and `knot_spec` names the knots meant
// (BEZIER_CURVE: piecewise Bezier). Checked: degree 1 to 25, at least 2 control points; with
// knots, as many multiplicities as knots, knots not decreasing, multiplicities adding up to the
// number of control points + degree + 1; one positive weight per control point.
struct BSplineCurve {
    EntityId id = 0;
    std::uint32_t degree = 0;
    Span control_points;  // ids
    BSplineCurveForm form = BSplineCurveForm::Unspecified;
    Logical closed = Logical::Unknown;
    Logical self_intersect = Logical::Unknown;
    Span multiplicities;  // integers
    Span knots;           // reals
    KnotType knot_spec = KnotType::Unspecified;
    bool implied_knots = false;
    Span weights;  // reals; empty for a polynomial curve
    friend bool operator==(const BSplineCurve&, const BSplineCurve&) = default;
};

enum class PreferredSurfaceCurveRepresentation : std::uint8_t { Curve3d, PcurveS1, PcurveS2 };

// SURFACE_CURVE, SEAM_CURVE and INTERSECTION_CURVE.
struct SurfaceCurve {
    EntityId id = 0;
    EntityId curve_3d = 0;
    Span associated_geometry;  // ids: PCURVE or surfaces
    PreferredSurfaceCurveRepresentation master_representation =
        PreferredSurfaceCurveRepresentation::Curve3d;
    bool seam = false;
    bool intersection = false;
    friend bool operator==(const SurfaceCurve&, const SurfaceCurve&) = default;
};

struct Pcurve {
    EntityId id = 0;
    EntityId basis_surface = 0;
    EntityId reference_to_curve = 0;  // DEFINITIONAL_REPRESENTATION
    friend bool operator==(const Pcurve&, const Pcurve&) = default;
};

struct DefinitionalRepresentation {
    EntityId id = 0;
    Span items;  // ids: the 2D curves
    EntityId context_of_items = 0;
    friend bool operator==(const DefinitionalRepresentation&,
                           const DefinitionalRepresentation&) = default;
};

// One end of a trimmed curve: a point, a parameter, or both.
struct TrimmingSelect {
    EntityId point = 0;  // CARTESIAN_POINT, 0 when not given
    bool has_parameter = false;
    double parameter = 0.0;
    friend bool operator==(const TrimmingSelect&, const TrimmingSelect&) = default;
};

enum class TrimmingPreference : std::uint8_t { Cartesian, Parameter, Unspecified };

struct TrimmedCurve {
    EntityId id = 0;
    EntityId basis_curve = 0;
    TrimmingSelect trim_1;
    TrimmingSelect trim_2;
    bool sense_agreement = true;
    TrimmingPreference master_representation = TrimmingPreference::Unspecified;
    friend bool operator==(const TrimmedCurve&, const TrimmedCurve&) = default;
};

// ---- surfaces

struct Plane {
    EntityId id = 0;
    EntityId position = 0;  // AXIS2_PLACEMENT_3D
    friend bool operator==(const Plane&, const Plane&) = default;
};

struct CylindricalSurface {
    EntityId id = 0;
    EntityId position = 0;
    double radius = 0.0;
    friend bool operator==(const CylindricalSurface&, const CylindricalSurface&) = default;
};

// The semi-angle is in the file's plane-angle unit.
struct ConicalSurface {
    EntityId id = 0;
    EntityId position = 0;
    double radius = 0.0;
    double semi_angle = 0.0;
    friend bool operator==(const ConicalSurface&, const ConicalSurface&) = default;
};

struct SphericalSurface {
    EntityId id = 0;
    EntityId position = 0;
    double radius = 0.0;
    friend bool operator==(const SphericalSurface&, const SphericalSurface&) = default;
};

struct ToroidalSurface {
    EntityId id = 0;
    EntityId position = 0;
    double major_radius = 0.0;
    double minor_radius = 0.0;
    friend bool operator==(const ToroidalSurface&, const ToroidalSurface&) = default;
};

struct SurfaceOfLinearExtrusion {
    EntityId id = 0;
    EntityId swept_curve = 0;
    EntityId extrusion_axis = 0;  // VECTOR
    friend bool operator==(const SurfaceOfLinearExtrusion&,
                           const SurfaceOfLinearExtrusion&) = default;
};

struct SurfaceOfRevolution {
    EntityId id = 0;
    EntityId swept_curve = 0;
    EntityId axis_position = 0;  // AXIS1_PLACEMENT
    friend bool operator==(const SurfaceOfRevolution&, const SurfaceOfRevolution&) = default;
};

enum class BSplineSurfaceForm : std::uint8_t {
    PlaneSurf,
    CylindricalSurf,
    ConicalSurf,
    SphericalSurf,
    ToroidalSurf,
    SurfOfRevolution,
    RuledSurf,
    GeneralisedCone,
    QuadricSurf,
    SurfOfLinearExtrusion,
    Unspecified,
};

// B_SPLINE_SURFACE_WITH_KNOTS, UNIFORM_SURFACE, QUASI_UNIFORM_SURFACE or BEZIER_SURFACE, simple
// or complex, rational when `weights` is not empty; the last three imply their knots in both
// directions, as for curves. The control points and weights are u_count rows of v_count, row
// after row. Checked like curves, in each direction; every row the same length.
struct BSplineSurface {
    EntityId id = 0;
    std::uint32_t u_degree = 0;
    std::uint32_t v_degree = 0;
    std::uint64_t u_count = 0;
    std::uint64_t v_count = 0;
    Span control_points;  // ids, u_count * v_count
    BSplineSurfaceForm form = BSplineSurfaceForm::Unspecified;
    Logical u_closed = Logical::Unknown;
    Logical v_closed = Logical::Unknown;
    Logical self_intersect = Logical::Unknown;
    Span u_multiplicities;  // integers
    Span v_multiplicities;
    Span u_knots;  // reals
    Span v_knots;
    KnotType knot_spec = KnotType::Unspecified;
    bool implied_knots = false;
    Span weights;  // reals, u_count * v_count; empty for a polynomial surface
    friend bool operator==(const BSplineSurface&, const BSplineSurface&) = default;
};

// ---- topology

struct VertexPoint {
    EntityId id = 0;
    EntityId vertex_geometry = 0;
    friend bool operator==(const VertexPoint&, const VertexPoint&) = default;
};

struct EdgeCurve {
    EntityId id = 0;
    EntityId edge_start = 0;
    EntityId edge_end = 0;
    EntityId edge_geometry = 0;
    bool same_sense = true;
    friend bool operator==(const EdgeCurve&, const EdgeCurve&) = default;
};

struct OrientedEdge {
    EntityId id = 0;
    EntityId edge_element = 0;
    bool orientation = true;
    friend bool operator==(const OrientedEdge&, const OrientedEdge&) = default;
};

struct EdgeLoop {
    EntityId id = 0;
    Span edge_list;  // ids
    friend bool operator==(const EdgeLoop&, const EdgeLoop&) = default;
};

struct VertexLoop {
    EntityId id = 0;
    EntityId loop_vertex = 0;
    friend bool operator==(const VertexLoop&, const VertexLoop&) = default;
};

struct PolyLoop {
    EntityId id = 0;
    Span polygon;  // ids of CARTESIAN_POINT
    friend bool operator==(const PolyLoop&, const PolyLoop&) = default;
};

// FACE_BOUND and FACE_OUTER_BOUND.
struct FaceBound {
    EntityId id = 0;
    EntityId bound = 0;
    bool orientation = true;
    bool outer = false;
    friend bool operator==(const FaceBound&, const FaceBound&) = default;
};

// ADVANCED_FACE and FACE_SURFACE.
struct Face {
    EntityId id = 0;
    Span bounds;  // ids
    EntityId face_geometry = 0;
    bool same_sense = true;
    bool advanced = true;
    friend bool operator==(const Face&, const Face&) = default;
};

struct OrientedFace {
    EntityId id = 0;
    EntityId face_element = 0;  // 0 when the parameter is not a plain reference
    bool orientation = true;
    friend bool operator==(const OrientedFace&, const OrientedFace&) = default;
};

// OPEN_SHELL and CLOSED_SHELL.
struct Shell {
    EntityId id = 0;
    Span faces;  // ids, one per face parameter in file order; 0 for one that is not a plain #n
    bool closed = false;
    // A void of a BREP_WITH_VOIDS belongs to that solid (0: the shell is no void), turned inside
    // out when the ORIENTED_CLOSED_SHELL naming it says .F.
    EntityId void_of = 0;
    bool orientation = true;
    friend bool operator==(const Shell&, const Shell&) = default;
};

// ORIENTED_CLOSED_SHELL.
struct OrientedShell {
    EntityId id = 0;
    EntityId shell_element = 0;
    bool orientation = true;
    friend bool operator==(const OrientedShell&, const OrientedShell&) = default;
};

// BREP_WITH_VOIDS.
struct BrepWithVoids {
    EntityId id = 0;
    EntityId outer = 0;
    Span voids;  // ids
    friend bool operator==(const BrepWithVoids&, const BrepWithVoids&) = default;
};

enum class EntityKind : std::uint8_t {
    None,     // no instance has the id
    Untyped,  // an instance of a kind the table does not type
    Refused,  // an instance the table could not hold
    CartesianPoint,
    Direction,
    Vector,
    Axis1Placement,
    Axis2Placement2d,
    Axis2Placement3d,
    Line,
    Circle,
    Ellipse,
    Hyperbola,
    Parabola,
    Polyline,
    BSplineCurve,
    SurfaceCurve,
    Pcurve,
    DefinitionalRepresentation,
    TrimmedCurve,
    Plane,
    CylindricalSurface,
    ConicalSurface,
    SphericalSurface,
    ToroidalSurface,
    SurfaceOfLinearExtrusion,
    SurfaceOfRevolution,
    BSplineSurface,
    VertexPoint,
    EdgeCurve,
    OrientedEdge,
    EdgeLoop,
    VertexLoop,
    PolyLoop,
    FaceBound,
    Face,
    OrientedFace,
    Shell,
    OrientedShell,
    BrepWithVoids,
};

class EntityTable;
template <class T>
struct TableSlot;

class EntityTable {
public:
    struct Entry {
        EntityKind kind = EntityKind::None;
        std::uint64_t index = 0;  // in the kind's list; for Untyped, in the section
    };

    // Records of each kind, in file order.
    std::vector<CartesianPoint> points;
    std::vector<Direction> directions;
    std::vector<Vector> vectors;
    std::vector<Axis1Placement> axis1_placements;
    std::vector<Axis2Placement2d> axis2_placements_2d;
    std::vector<Axis2Placement3d> axis2_placements_3d;
    std::vector<Line> lines;
    std::vector<Circle> circles;
    std::vector<Ellipse> ellipses;
    std::vector<Hyperbola> hyperbolas;
    std::vector<Parabola> parabolas;
    std::vector<Polyline> polylines;
    std::vector<BSplineCurve> b_spline_curves;
    std::vector<SurfaceCurve> surface_curves;
    std::vector<Pcurve> pcurves;
    std::vector<DefinitionalRepresentation> definitional_representations;
    std::vector<TrimmedCurve> trimmed_curves;
    std::vector<Plane> planes;
    std::vector<CylindricalSurface> cylindrical_surfaces;
    std::vector<ConicalSurface> conical_surfaces;
    std::vector<SphericalSurface> spherical_surfaces;
    std::vector<ToroidalSurface> toroidal_surfaces;
    std::vector<SurfaceOfLinearExtrusion> linear_extrusions;
    std::vector<SurfaceOfRevolution> revolutions;
    std::vector<BSplineSurface> b_spline_surfaces;
    std::vector<VertexPoint> vertex_points;
    std::vector<EdgeCurve> edge_curves;
    std::vector<OrientedEdge> oriented_edges;
    std::vector<EdgeLoop> edge_loops;
    std::vector<VertexLoop> vertex_loops;
    std::vector<PolyLoop> poly_loops;
    std::vector<FaceBound> face_bounds;
    std::vector<Face> faces;
    std::vector<OrientedFace> oriented_faces;
    std::vector<Shell> shells;
    std::vector<OrientedShell> oriented_shells;
    std::vector<BrepWithVoids> breps_with_voids;

    // The pools that spans point into.
    std::vector<EntityId> ids;
    std::vector<double> reals;
    std::vector<std::int64_t> integers;

    // One line per refused instance, in file order.
    std::vector<std::string> refusals;
    // One English line per thing the table read past as it was not written (a solid naming its
    // outer shell as a void), for the engine to log.
    std::vector<std::string> warnings;

    Entry find(EntityId id) const;
    // The record of that kind with the id, or null.
    template <class T>
    const T* get(EntityId id) const;

    std::span<const EntityId> ids_of(Span span) const { return pool(ids, span); }
    std::span<const double> reals_of(Span span) const { return pool(reals, span); }
    std::span<const std::int64_t> integers_of(Span span) const { return pool(integers, span); }

    // The type name of an untyped instance, for messages ("" for any other id).
    std::string_view untyped_name(EntityId id) const;

private:
    friend class TableBuilder;
    friend class TableMerger;
    template <class T>
    static std::span<const T> pool(const std::vector<T>& values, Span span) {
        if (span.offset > values.size() || span.count > values.size() - span.offset) return {};
        return std::span<const T>(values.data() + span.offset, span.count);
    }

    const Section* section_ = nullptr;
    IdMap<std::uint64_t> lookup_;  // kind << 56 | index
};

// A kind's name in messages: the first keyword the table reads for it ("CIRCLE", "ADVANCED_FACE"
// for faces), the supertype's for B-splines ("B_SPLINE_CURVE"); "" for None, Untyped and Refused.
std::string_view entity_kind_name(EntityKind kind);

// Types every instance of the section, in file order; the table refers to the section (for
// untyped names), which must outlive it. Large sections are typed in pieces on the job pool
// (`threads`: 0 every core, 1 the calling thread alone), with the same result.
EntityTable build_entity_table(const Section& section, unsigned threads = 0);

#define QUORLIN_STEP_TABLE_SLOT(Type, member)                                                      \
    template <>                                                                                    \
    struct TableSlot<Type> {                                                                       \
        static constexpr EntityKind kind = EntityKind::Type;                                       \
        static const std::vector<Type>& records(const EntityTable& table) { return table.member; } \
    };
QUORLIN_STEP_TABLE_SLOT(CartesianPoint, points)
QUORLIN_STEP_TABLE_SLOT(Direction, directions)
QUORLIN_STEP_TABLE_SLOT(Vector, vectors)
QUORLIN_STEP_TABLE_SLOT(Axis1Placement, axis1_placements)
QUORLIN_STEP_TABLE_SLOT(Axis2Placement2d, axis2_placements_2d)
QUORLIN_STEP_TABLE_SLOT(Axis2Placement3d, axis2_placements_3d)
QUORLIN_STEP_TABLE_SLOT(Line, lines)
QUORLIN_STEP_TABLE_SLOT(Circle, circles)
QUORLIN_STEP_TABLE_SLOT(Ellipse, ellipses)
QUORLIN_STEP_TABLE_SLOT(Hyperbola, hyperbolas)
QUORLIN_STEP_TABLE_SLOT(Parabola, parabolas)
QUORLIN_STEP_TABLE_SLOT(Polyline, polylines)
QUORLIN_STEP_TABLE_SLOT(BSplineCurve, b_spline_curves)
QUORLIN_STEP_TABLE_SLOT(SurfaceCurve, surface_curves)
QUORLIN_STEP_TABLE_SLOT(Pcurve, pcurves)
QUORLIN_STEP_TABLE_SLOT(DefinitionalRepresentation, definitional_representations)
QUORLIN_STEP_TABLE_SLOT(TrimmedCurve, trimmed_curves)
QUORLIN_STEP_TABLE_SLOT(Plane, planes)
QUORLIN_STEP_TABLE_SLOT(CylindricalSurface, cylindrical_surfaces)
QUORLIN_STEP_TABLE_SLOT(ConicalSurface, conical_surfaces)
QUORLIN_STEP_TABLE_SLOT(SphericalSurface, spherical_surfaces)
QUORLIN_STEP_TABLE_SLOT(ToroidalSurface, toroidal_surfaces)
QUORLIN_STEP_TABLE_SLOT(SurfaceOfLinearExtrusion, linear_extrusions)
QUORLIN_STEP_TABLE_SLOT(SurfaceOfRevolution, revolutions)
QUORLIN_STEP_TABLE_SLOT(BSplineSurface, b_spline_surfaces)
QUORLIN_STEP_TABLE_SLOT(VertexPoint, vertex_points)
QUORLIN_STEP_TABLE_SLOT(EdgeCurve, edge_curves)
QUORLIN_STEP_TABLE_SLOT(OrientedEdge, oriented_edges)
QUORLIN_STEP_TABLE_SLOT(EdgeLoop, edge_loops)
QUORLIN_STEP_TABLE_SLOT(VertexLoop, vertex_loops)
QUORLIN_STEP_TABLE_SLOT(PolyLoop, poly_loops)
QUORLIN_STEP_TABLE_SLOT(FaceBound, face_bounds)
QUORLIN_STEP_TABLE_SLOT(Face, faces)
QUORLIN_STEP_TABLE_SLOT(OrientedFace, oriented_faces)
QUORLIN_STEP_TABLE_SLOT(Shell, shells)
QUORLIN_STEP_TABLE_SLOT(OrientedShell, oriented_shells)
QUORLIN_STEP_TABLE_SLOT(BrepWithVoids, breps_with_voids)
#undef QUORLIN_STEP_TABLE_SLOT

template <class T>
const T* EntityTable::get(EntityId id) const {
    const Entry entry = find(id);
    if (entry.kind != TableSlot<T>::kind) return nullptr;
    return &TableSlot<T>::records(*this)[entry.index];
}

}  // namespace quorlin::step
