/*
 * Turns the instances of a STEP section into typed records that are found by entity number.
 * type_section runs one TableBuilder over the whole section, or several over pieces in parallel
 * whose tables TableMerger joins. The handler of a record's keyword reads its parameters; lists go
 * to shared pools of ids, reals and integers, and the record keeps spans into them. A lookup value
 * packs a kind with an index into that kind's list, into the refusals or into the section. Void
 * shells are marked last, since a solid and its shells may lie in different pieces.
 */
#include "step/entities.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

#include "step/params.hpp"

namespace quorlin::step {

namespace {

// A B-spline of higher degree is refused. As a multiplicity may be at most degree + 1, this also
// bounds each term of the sum in check_knots to 26.
constexpr std::uint32_t MAX_DEGREE = 25;
// Size of the buffer add_simple reads parameters into. It must not be less than the largest count
// in keywords(), which is 13 for B_SPLINE_SURFACE_WITH_KNOTS.
constexpr std::size_t MAX_PARAMS = 16;
// A lookup value holds the kind in its top 8 bits and the index in the low 56, so a kind's number
// must stay below 256.
constexpr int KIND_SHIFT = 56;
constexpr std::uint64_t INDEX_MASK = (std::uint64_t{1} << KIND_SHIFT) - 1;

// Kind 3 with index 5 gives 0x0300000000000005. EntityTable::find and TableMerger::fill_lookup
// take the value apart again with the same shift and mask.
std::uint64_t pack_entry(EntityKind kind, std::uint64_t index) {
    return static_cast<std::uint64_t>(kind) << KIND_SHIFT | index;
}

// The value is a plain int so that one lookup function serves the tables of several enums; the
// caller casts it back to its own enum.
struct NamedValue {
    std::string_view name;
    int value;
};

// Compares the unwrapped text with each name in turn. A value that is not an enumeration, or whose
// name is not listed, gives `otherwise` without noting a problem, so an odd form or knot type does
// not cost the whole record.
template <std::size_t N>
int enumeration_value(Value value, const std::array<NamedValue, N>& names, int otherwise) {
    value = unwrap(value);
    if (value.kind() != ValueKind::Enumeration) return otherwise;
    for (const NamedValue& named : names) {
        if (named.name == value.text()) return named.value;
    }
    return otherwise;
}

constexpr std::array<NamedValue, 6> CURVE_FORMS{{
    {"POLYLINE_FORM", static_cast<int>(BSplineCurveForm::PolylineForm)},
    {"CIRCULAR_ARC", static_cast<int>(BSplineCurveForm::CircularArc)},
    {"ELLIPTIC_ARC", static_cast<int>(BSplineCurveForm::EllipticArc)},
    {"PARABOLIC_ARC", static_cast<int>(BSplineCurveForm::ParabolicArc)},
    {"HYPERBOLIC_ARC", static_cast<int>(BSplineCurveForm::HyperbolicArc)},
    {"UNSPECIFIED", static_cast<int>(BSplineCurveForm::Unspecified)},
}};

constexpr std::array<NamedValue, 11> SURFACE_FORMS{{
    {"PLANE_SURF", static_cast<int>(BSplineSurfaceForm::PlaneSurf)},
    {"CYLINDRICAL_SURF", static_cast<int>(BSplineSurfaceForm::CylindricalSurf)},
    {"CONICAL_SURF", static_cast<int>(BSplineSurfaceForm::ConicalSurf)},
    {"SPHERICAL_SURF", static_cast<int>(BSplineSurfaceForm::SphericalSurf)},
    {"TOROIDAL_SURF", static_cast<int>(BSplineSurfaceForm::ToroidalSurf)},
    {"SURF_OF_REVOLUTION", static_cast<int>(BSplineSurfaceForm::SurfOfRevolution)},
    {"RULED_SURF", static_cast<int>(BSplineSurfaceForm::RuledSurf)},
    {"GENERALISED_CONE", static_cast<int>(BSplineSurfaceForm::GeneralisedCone)},
    {"QUADRIC_SURF", static_cast<int>(BSplineSurfaceForm::QuadricSurf)},
    {"SURF_OF_LINEAR_EXTRUSION", static_cast<int>(BSplineSurfaceForm::SurfOfLinearExtrusion)},
    {"UNSPECIFIED", static_cast<int>(BSplineSurfaceForm::Unspecified)},
}};

constexpr std::array<NamedValue, 4> KNOT_TYPES{{
    {"UNIFORM_KNOTS", static_cast<int>(KnotType::UniformKnots)},
    {"QUASI_UNIFORM_KNOTS", static_cast<int>(KnotType::QuasiUniformKnots)},
    {"PIECEWISE_BEZIER_KNOTS", static_cast<int>(KnotType::PiecewiseBezierKnots)},
    {"UNSPECIFIED", static_cast<int>(KnotType::Unspecified)},
}};

constexpr std::array<NamedValue, 3> SURFACE_CURVE_PREFERENCES{{
    {"CURVE_3D", static_cast<int>(PreferredSurfaceCurveRepresentation::Curve3d)},
    {"PCURVE_S1", static_cast<int>(PreferredSurfaceCurveRepresentation::PcurveS1)},
    {"PCURVE_S2", static_cast<int>(PreferredSurfaceCurveRepresentation::PcurveS2)},
}};

constexpr std::array<NamedValue, 3> TRIMMING_PREFERENCES{{
    {"CARTESIAN", static_cast<int>(TrimmingPreference::Cartesian)},
    {"PARAMETER", static_cast<int>(TrimmingPreference::Parameter)},
    {"UNSPECIFIED", static_cast<int>(TrimmingPreference::Unspecified)},
}};

// U needs no special treatment by readers: a value that is none of the three also reads as
// Unknown, through the fallback that logical() passes.
constexpr std::array<NamedValue, 3> LOGICALS{{
    {"F", static_cast<int>(Logical::False)},
    {"T", static_cast<int>(Logical::True)},
    {"U", static_cast<int>(Logical::Unknown)},
}};

// The records of one B-spline family: the supertype, its four subtypes that give the knots (one
// written out, three implied) and the rational one.
struct BSplineNames {
    std::string_view base;
    std::string_view with_knots;
    std::string_view uniform;
    std::string_view quasi_uniform;
    std::string_view bezier;
    std::string_view rational;
};

constexpr BSplineNames CURVE_NAMES{"B_SPLINE_CURVE", "B_SPLINE_CURVE_WITH_KNOTS",
                                   "UNIFORM_CURVE",  "QUASI_UNIFORM_CURVE",
                                   "BEZIER_CURVE",   "RATIONAL_B_SPLINE_CURVE"};
constexpr BSplineNames SURFACE_NAMES{"B_SPLINE_SURFACE", "B_SPLINE_SURFACE_WITH_KNOTS",
                                     "UNIFORM_SURFACE",  "QUASI_UNIFORM_SURFACE",
                                     "BEZIER_SURFACE",   "RATIONAL_B_SPLINE_SURFACE"};

// The partial records of a complex B-spline instance.
struct BSplineParts {
    std::optional<Record> base;
    std::optional<Record> with_knots;
    // One slot serves the three names. Should two of them be present the later one stays here, but
    // knot_records is then 2 and check_parts refuses the instance.
    std::optional<Record> implied;  // UNIFORM_, QUASI_UNIFORM_ or BEZIER_
    KnotType implied_type = KnotType::Unspecified;
    std::optional<Record> rational;
    int knot_records = 0;  // with_knots and implied ones together

    // A rational record alone does not count as a B-spline; add_complex then goes on to its search
    // for known keywords.
    bool present() const { return base || knot_records > 0; }

    // Offered every partial record of an instance, once per family; a record of another name
    // changes nothing. A repeated knot record overwrites the earlier one but still raises the
    // count, which is how the repetition is noticed.
    void take(const Record& record, const BSplineNames& names) {
        const std::string_view name = record.name;
        if (name == names.base) base = record;
        if (name == names.rational) rational = record;
        if (name == names.with_knots) {
            with_knots = record;
            ++knot_records;
        }
        const std::array<std::pair<std::string_view, KnotType>, 3> implied_names{{
            {names.uniform, KnotType::UniformKnots},
            {names.quasi_uniform, KnotType::QuasiUniformKnots},
            {names.bezier, KnotType::PiecewiseBezierKnots},
        }};
        for (const auto& [implied_name, knots] : implied_names) {
            if (name != implied_name) continue;
            implied = record;
            implied_type = knots;
            ++knot_records;
        }
    }
};

}  // namespace

// Fills the table from one section; every reader method notes the first problem met, and a
// record with a problem is refused whole.
class TableBuilder {
public:
    // The whole section with its lookup, or (`piece`) the instances [begin, end) with one entry
    // per instance in place of the lookup, for `TableMerger`.
    TableBuilder(const Section& section, std::size_t begin, std::size_t end, bool piece)
        : section_(section), begin_(begin), end_(end), piece_(piece) {
        // The table keeps this pointer and untyped_name reads through it, so the section must
        // outlive the table.
        table_.section_ = &section;
        // A piece leaves the lookup empty: it cannot see names given in other pieces, and its
        // indices are still to be moved by TableMerger.
        if (!piece) table_.lookup_ = IdMap<std::uint64_t>(dense_id_limit(section));
    }

    // Moves the table out, so a builder serves for one run. The entries are filled by the same
    // loop and are to be taken after it.
    EntityTable build() {
        for (std::size_t i = begin_; i < end_; ++i) add_instance(i);
        return std::move(table_);
    }

    // Kind << 56 | index in the piece's own lists, one per instance in order.
    std::vector<std::uint64_t> take_entries() { return std::move(entries_); }

    using Handler = void (TableBuilder::*)(EntityId, std::span<const Value>);
    // One keyword the table reads as a simple record: the kind it makes and how many
    // parameters the record has.
    struct Keyword {
        std::string_view name;
        EntityKind kind;
        // Called only once the parameter count has matched `params`, so a handler may index up to
        // params - 1 without checking.
        Handler handler;
        std::size_t params;
    };

    // In order of the kinds; a kind's first keyword names it in messages.
    static std::span<const Keyword> keywords() {
        using K = EntityKind;
        using B = TableBuilder;
        // `params` counts the record's leading name, p[0], which no handler reads. For LINE that
        // makes 3: the name, the point and the direction. When a kind has several keywords, the
        // one to appear in messages has to come first.
        static const Keyword table[] = {
            {"CARTESIAN_POINT", K::CartesianPoint, &B::cartesian_point, 2},
            {"DIRECTION", K::Direction, &B::direction, 2},
            {"VECTOR", K::Vector, &B::vector, 3},
            {"AXIS1_PLACEMENT", K::Axis1Placement, &B::axis1_placement, 3},
            {"AXIS2_PLACEMENT_2D", K::Axis2Placement2d, &B::axis2_placement_2d, 3},
            {"AXIS2_PLACEMENT_3D", K::Axis2Placement3d, &B::axis2_placement_3d, 4},
            {"LINE", K::Line, &B::line, 3},
            {"CIRCLE", K::Circle, &B::circle, 3},
            {"ELLIPSE", K::Ellipse, &B::ellipse, 4},
            {"HYPERBOLA", K::Hyperbola, &B::hyperbola, 4},
            {"PARABOLA", K::Parabola, &B::parabola, 3},
            {"POLYLINE", K::Polyline, &B::polyline, 2},
            {CURVE_NAMES.with_knots, K::BSplineCurve, &B::b_spline_curve_with_knots, 9},
            {CURVE_NAMES.uniform, K::BSplineCurve, &B::uniform_curve, 6},
            {CURVE_NAMES.quasi_uniform, K::BSplineCurve, &B::quasi_uniform_curve, 6},
            {CURVE_NAMES.bezier, K::BSplineCurve, &B::bezier_curve, 6},
            {"SURFACE_CURVE", K::SurfaceCurve, &B::surface_curve, 4},
            {"SEAM_CURVE", K::SurfaceCurve, &B::seam_curve, 4},
            {"INTERSECTION_CURVE", K::SurfaceCurve, &B::intersection_curve, 4},
            {"PCURVE", K::Pcurve, &B::pcurve, 3},
            {"DEFINITIONAL_REPRESENTATION", K::DefinitionalRepresentation,
             &B::definitional_representation, 3},
            {"TRIMMED_CURVE", K::TrimmedCurve, &B::trimmed_curve, 6},
            {"PLANE", K::Plane, &B::plane, 2},
            {"CYLINDRICAL_SURFACE", K::CylindricalSurface, &B::cylindrical_surface, 3},
            {"CONICAL_SURFACE", K::ConicalSurface, &B::conical_surface, 4},
            {"SPHERICAL_SURFACE", K::SphericalSurface, &B::spherical_surface, 3},
            {"TOROIDAL_SURFACE", K::ToroidalSurface, &B::toroidal_surface, 4},
            {"SURFACE_OF_LINEAR_EXTRUSION", K::SurfaceOfLinearExtrusion, &B::linear_extrusion, 3},
            {"SURFACE_OF_REVOLUTION", K::SurfaceOfRevolution, &B::revolution, 3},
            {SURFACE_NAMES.with_knots, K::BSplineSurface, &B::b_spline_surface_with_knots, 13},
            {SURFACE_NAMES.uniform, K::BSplineSurface, &B::uniform_surface, 8},
            {SURFACE_NAMES.quasi_uniform, K::BSplineSurface, &B::quasi_uniform_surface, 8},
            {SURFACE_NAMES.bezier, K::BSplineSurface, &B::bezier_surface, 8},
            {"VERTEX_POINT", K::VertexPoint, &B::vertex_point, 2},
            {"EDGE_CURVE", K::EdgeCurve, &B::edge_curve, 5},
            {"ORIENTED_EDGE", K::OrientedEdge, &B::oriented_edge, 5},
            {"EDGE_LOOP", K::EdgeLoop, &B::edge_loop, 2},
            {"VERTEX_LOOP", K::VertexLoop, &B::vertex_loop, 2},
            {"POLY_LOOP", K::PolyLoop, &B::poly_loop, 2},
            {"FACE_BOUND", K::FaceBound, &B::face_bound, 3},
            {"FACE_OUTER_BOUND", K::FaceBound, &B::face_outer_bound, 3},
            {"ADVANCED_FACE", K::Face, &B::advanced_face, 4},
            {"FACE_SURFACE", K::Face, &B::face_surface, 4},
            {"ORIENTED_FACE", K::OrientedFace, &B::oriented_face, 4},
            {"CLOSED_SHELL", K::Shell, &B::closed_shell, 2},
            {"OPEN_SHELL", K::Shell, &B::open_shell, 2},
            {"ORIENTED_CLOSED_SHELL", K::OrientedShell, &B::oriented_closed_shell, 4},
            {"BREP_WITH_VOIDS", K::BrepWithVoids, &B::brep_with_voids, 3},
        };
        return table;
    }

private:
    // Built on first use. Initialising a static local is thread-safe, which matters because the
    // builders of several pieces call this at once. The map's views and pointers lead into the
    // static table, which stays in place until the program ends.
    static const Keyword* find_keyword(std::string_view name) {
        static const std::unordered_map<std::string_view, const Keyword*> by_name = [] {
            std::unordered_map<std::string_view, const Keyword*> map;
            for (const Keyword& keyword : keywords()) map.emplace(keyword.name, &keyword);
            return map;
        }();
        const auto it = by_name.find(name);
        return it == by_name.end() ? nullptr : it->second;
    }

    // Types one instance. With a piece it must file exactly one entry whichever way it ends (a
    // kept record, an untyped one or a refusal), because fill_lookup pairs entries with instances
    // by position alone.
    void add_instance(std::size_t i) {
        const Instance instance = section_[i];
        const EntityId id = instance.id();
        // The first instance of a name stays in the table. The later one gets a message but no
        // lookup entry, which would take the place of the first one's. A piece skips this test and
        // leaves duplicates to fill_lookup.
        if (!piece_ && table_.lookup_.contains(id)) {
            table_.refusals.push_back(
                fmt::format("entity #{} ({}) refused: the name #{} is given twice", id,
                            instance.type_name(), id));
            return;
        }
        reason_.clear();
        label_ = instance.type_name();
        // The pool sizes before this instance, which refuse goes back to. Their order (ids, reals,
        // integers) must match the indices used there.
        pools_ = {table_.ids.size(), table_.reals.size(), table_.integers.size()};
        if (instance.is_complex()) {
            add_complex(id, instance, i);
        } else {
            add_simple(id, instance.record(0), i);
        }
        // Handlers return nothing; a non-empty reason is the one sign that something went wrong.
        if (!reason_.empty()) refuse(id);
    }

    // Finds the handler by the record's name and calls it with the gathered parameters. A keyword
    // outside the table is no error: the instance is filed as Untyped.
    void add_simple(EntityId id, const Record& record, std::size_t index) {
        const Keyword* keyword = find_keyword(record.name);
        if (keyword == nullptr) {
            // For Untyped the index is the instance's place in the section, not in a list, so that
            // untyped_name can look up its keyword later.
            file(id, EntityKind::Untyped, index);
            return;
        }
        std::array<Value, MAX_PARAMS> params;
        const std::size_t count = gather_params(record, params);
        // The count must match exactly, since the handlers index their parameters without a bounds
        // check.
        if (count != keyword->params) {
            note(fmt::format("has {} parameters where {} has {}", count, record.name,
                             keyword->params));
            return;
        }
        (this->*(keyword->handler))(id, std::span<const Value>(params.data(), count));
    }

    // Rational and other B-splines come as complex instances: one partial record per
    // supertype, each with its own attributes only.
    void add_complex(EntityId id, const Instance& instance, std::size_t index) {
        // Both families look at the same records, and a curve is tried before a surface.
        // CURVE_NAMES and SURFACE_NAMES have no name in common, so a record is taken by at most
        // one of them.
        BSplineParts curve, surface;
        for (const Record record : instance.records()) {
            curve.take(record, CURVE_NAMES);
            surface.take(record, SURFACE_NAMES);
        }
        if (curve.present()) {
            // Messages then name the family, as in "entity #12 (B_SPLINE_CURVE) refused: ...",
            // whichever partial record comes first.
            label_ = CURVE_NAMES.base;
            complex_b_spline_curve(id, curve);
            return;
        }
        if (surface.present()) {
            label_ = SURFACE_NAMES.base;
            complex_b_spline_surface(id, surface);
            return;
        }
        // The handlers expect the parameters of a simple record, which a partial record does not
        // have. A known keyword here is therefore refused with a message rather than passed over
        // as Untyped.
        for (const Record record : instance.records()) {
            if (find_keyword(record.name) != nullptr) {
                label_ = record.name;
                note("a complex instance of this kind is not held");
                return;
            }
        }
        file(id, EntityKind::Untyped, index);
    }

    // The one place that records where an instance went: appended in instance order for a piece,
    // or written straight into the lookup under its id.
    void file(EntityId id, EntityKind kind, std::uint64_t index) {
        if (piece_) {
            entries_.push_back(pack_entry(kind, index));
        } else {
            table_.lookup_.assign(id, pack_entry(kind, index));
        }
    }

    // Undoes what the readers appended to the pools before the problem showed, so that no refused
    // list stays between the lists of kept records.
    void refuse(EntityId id) {
        table_.ids.resize(pools_[0]);
        table_.reals.resize(pools_[1]);
        table_.integers.resize(pools_[2]);
        // Filed before the message is added, so the size is the index the message is about to get.
        file(id, EntityKind::Refused, table_.refusals.size());
        table_.refusals.push_back(fmt::format("entity #{} ({}) refused: {}", id, label_, reason_));
    }

    // Stores the finished record unless a reader has noted a problem. Handlers can thus read all
    // their parameters and call this without testing in between; the refusal itself follows in
    // add_instance.
    template <class T>
    void keep(std::vector<T>& records, const T& record, EntityKind kind) {
        if (!reason_.empty()) return;
        // The list's size before the push is the new record's index.
        file(record.id, kind, records.size());
        records.push_back(record);
    }

    // ---- readers: each notes the first problem and gives a neutral value after it

    // An empty run points nowhere, so that it reads the same however the table was built.
    static Span settled(Span span) { return span.count == 0 ? Span{} : span; }

    // Later problems are dropped: they are often caused by the neutral value returned after the
    // first one.
    void note(std::string reason) {
        if (reason_.empty()) reason_ = std::move(reason);
    }

    // The 0 returned on failure never reaches a kept record, because the noted problem stops keep.
    EntityId ref(Value value, const char* what) {
        if (auto id = param_ref(value)) return *id;
        note(fmt::format("{} is not an entity reference", what));
        return 0;
    }

    // An unset value gives 0 without a problem, so in a kept record 0 means the attribute was left
    // out. A value that is set must still be a reference.
    EntityId optional_ref(Value value, const char* what) {
        if (unwrap(value).kind() == ValueKind::Unset) return 0;
        return ref(value, what);
    }

    double number(Value value, const char* what) {
        if (auto number = param_number(value)) return *number;
        note(fmt::format("{} is not a number", what));
        return 0.0;
    }

    // The comparison is written with a negation so that NaN is refused as well as zero and
    // negative numbers.
    double positive(Value value, const char* what) {
        const double result = number(value, what);
        if (reason_.empty() && !(result > 0.0)) note(fmt::format("{} is not positive", what));
        return result;
    }

    // Stricter than logical: .U. or a value of another kind refuses the record, since a sense or
    // an orientation has to be one or the other.
    bool boolean(Value value, const char* what) {
        value = unwrap(value);
        if (value.kind() == ValueKind::Enumeration &&
            (value.text() == "T" || value.text() == "F")) {
            return value.text() == "T";
        }
        note(fmt::format("{} is not .T. or .F.", what));
        return true;
    }

    // Notes no problem; whatever is not .T. or .F. becomes Unknown.
    static Logical logical(Value value) {
        return static_cast<Logical>(
            enumeration_value(value, LOGICALS, static_cast<int>(Logical::Unknown)));
    }

    // The range is tested on the file's own integer before the cast, so a negative or huge value
    // cannot wrap into a valid degree.
    std::uint32_t degree(Value value, const char* what) {
        value = unwrap(value);
        if (value.kind() == ValueKind::Integer && value.integer() >= 1 &&
            value.integer() <= MAX_DEGREE) {
            return static_cast<std::uint32_t>(value.integer());
        }
        note(fmt::format("{} is not an integer from 1 to {}", what, MAX_DEGREE));
        return 1;
    }

    // A list of references; with `plain`, every element counts, 0 standing for one that is not
    // a plain #n.
    Span ref_list(Value value, const char* what, bool plain = false) {
        value = unwrap(value);
        // The offset is the pool's size before the first element. The elements follow one another
        // from there, as nothing else appends to the pool until the loop ends.
        Span span{table_.ids.size(), 0};
        if (value.kind() != ValueKind::List) {
            note(fmt::format("{} is not a list", what));
            return span;
        }
        for (Value element : value.elements()) {
            // The element is tested as it stands, without unwrapping. Writing 0 for an unsuitable
            // one keeps the list's length and the places of the others, and the record is not
            // refused for it.
            if (plain) {
                table_.ids.push_back(element.kind() == ValueKind::EntityRef ? element.id() : 0);
            } else {
                table_.ids.push_back(ref(element, what));
            }
        }
        span.count = table_.ids.size() - span.offset;
        return settled(span);
    }

    Span number_list(Value value, const char* what) {
        value = unwrap(value);
        Span span{table_.reals.size(), 0};
        if (value.kind() != ValueKind::List) {
            note(fmt::format("{} is not a list", what));
            return span;
        }
        // number appends 0.0 for an element that is not a number, but it also notes the problem,
        // so refuse cuts the whole run off again.
        for (Value element : value.elements()) table_.reals.push_back(number(element, what));
        span.count = table_.reals.size() - span.offset;
        return settled(span);
    }

    Span integer_list(Value value, const char* what) {
        value = unwrap(value);
        Span span{table_.integers.size(), 0};
        if (value.kind() != ValueKind::List) {
            note(fmt::format("{} is not a list", what));
            return span;
        }
        for (Value element : value.elements()) {
            element = unwrap(element);
            // Returning early leaves the integers read so far in the pool; the noted problem makes
            // refuse remove them.
            if (element.kind() != ValueKind::Integer) {
                note(fmt::format("{} is not a list of integers", what));
                return span;
            }
            table_.integers.push_back(element.integer());
        }
        span.count = table_.integers.size() - span.offset;
        return settled(span);
    }

    // A list of rows of equal length, row after row into the pool; `read` appends one element.
    template <class Read>
    Span grid(Value value, const char* what, std::uint64_t& rows, std::uint64_t& columns,
              std::size_t pool_size, Read&& read) {
        // Appends row after row, so element (i, j) lies at offset + i * columns + j. For 2 rows of
        // 3 read into a pool of 10 the span is {10, 6}, and element (1, 2) is at 15.
        value = unwrap(value);
        rows = 0;
        columns = 0;
        if (value.kind() != ValueKind::List) {
            note(fmt::format("{} is not a list of lists", what));
            return Span{pool_size, 0};
        }
        for (Value row : value.elements()) {
            row = unwrap(row);
            // The first row sets the length and later rows must match it; otherwise the row and
            // column arithmetic of the span would not hold.
            if (row.kind() != ValueKind::List || (rows > 0 && row.size() != columns)) {
                note(fmt::format("{} is not a list of rows of one length", what));
                return Span{pool_size, 0};
            }
            columns = row.size();
            for (Value element : row.elements()) read(element);
            ++rows;
        }
        // Rows that are all empty give a count of 0, which becomes the empty span; `rows` still
        // tells how many there were.
        return settled(Span{pool_size, rows * columns});
    }

    // For control points the rows run along u and the columns along v. The pool's size is passed
    // by value, taken before the first element is appended.
    Span ref_grid(Value value, const char* what, std::uint64_t& rows, std::uint64_t& columns) {
        return grid(value, what, rows, columns, table_.ids.size(),
                    [&](Value element) { table_.ids.push_back(ref(element, what)); });
    }

    Span number_grid(Value value, const char* what, std::uint64_t& rows, std::uint64_t& columns) {
        return grid(value, what, rows, columns, table_.reals.size(),
                    [&](Value element) { table_.reals.push_back(number(element, what)); });
    }

    // `direction` is the tail of the message: " in u" or " in v" for a surface and empty for a
    // curve.
    void check_point_count(std::uint64_t points, const char* direction) {
        if (reason_.empty() && points < 2)
            note(fmt::format("fewer than 2 control points{}", direction));
    }

    // Multiplicities and knots of one direction against its degree and control-point count.
    void check_knots(std::uint32_t degree, std::uint64_t points, Span multiplicities, Span knots,
                     const char* direction) {
        // The spans are read from the pools only if no problem is noted yet; after a failed reader
        // they would hold neutral values and lead to misleading messages.
        check_point_count(points, direction);
        if (!reason_.empty()) return;
        if (multiplicities.count != knots.count || knots.count < 2) {
            return note(fmt::format("{} knots against {} multiplicities{}", knots.count,
                                    multiplicities.count, direction));
        }
        std::int64_t sum = 0;
        for (std::int64_t m : table_.integers_of(multiplicities)) {
            // Comes before the sum is used: with each term at least 1 the total cannot be
            // negative, and the cast to unsigned below keeps its value.
            if (m < 1 || m > static_cast<std::int64_t>(degree) + 1) {
                return note(fmt::format("a knot multiplicity of {}{}", m, direction));
            }
            sum += m;
        }
        // The full knot vector has points + degree + 1 entries. A cubic with 4 control points
        // needs 8, for example two knots of multiplicity 4; with multiplicities 4 and 3 it is
        // refused.
        if (static_cast<std::uint64_t>(sum) != points + degree + 1) {
            return note(fmt::format(
                "knot multiplicities add up to {}, not {} control points + degree {} + 1{}", sum,
                points, degree, direction));
        }
        const auto values = table_.reals_of(knots);
        for (std::size_t k = 1; k < values.size(); ++k) {
            // Equal neighbours pass, though they could have been one knot of higher multiplicity.
            // The negated comparison also refuses NaN.
            if (!(values[k] >= values[k - 1])) {
                return note(fmt::format("the knots decrease{}", direction));
            }
        }
    }

    // `expected` is the number of control points, for a surface u_count * v_count. Zero, negative
    // and NaN weights are all refused.
    void check_weights(Span weights, std::uint64_t expected) {
        if (!reason_.empty()) return;
        if (weights.count != expected) {
            return note(fmt::format("{} weights for {} control points", weights.count, expected));
        }
        for (double w : table_.reals_of(weights)) {
            if (!(w > 0.0)) return note("a weight is not positive");
        }
    }

    // ---- one handler per kind; params as the simple record lists them

    void cartesian_point(EntityId id, std::span<const Value> p) {
        CartesianPoint point{id};
        const Value coordinates = unwrap(p[1]);
        // The size is checked before the loop, which writes one array slot per element and has no
        // bound of its own.
        if (coordinates.kind() != ValueKind::List || coordinates.size() < 1 ||
            coordinates.size() > 3) {
            return note("coordinates is not a list of 1 to 3 numbers");
        }
        std::size_t k = 0;
        for (Value c : coordinates.elements()) point.coordinates[k++] = number(c, "coordinates");
        // Tells points in a surface's parameter plane, with 2 coordinates, from points in space;
        // coordinates not given keep their default.
        point.dimension = static_cast<std::uint8_t>(k);
        keep(table_.points, point, EntityKind::CartesianPoint);
    }

    void direction(EntityId id, std::span<const Value> p) {
        Direction direction{id};
        const Value ratios = unwrap(p[1]);
        // One ratio more is needed than for a point, where a single coordinate is allowed. The
        // ratios are stored as written and are not normalised here.
        if (ratios.kind() != ValueKind::List || ratios.size() < 2 || ratios.size() > 3) {
            return note("direction_ratios is not a list of 2 or 3 numbers");
        }
        std::size_t k = 0;
        for (Value c : ratios.elements()) direction.ratios[k++] = number(c, "direction_ratios");
        direction.dimension = static_cast<std::uint8_t>(k);
        keep(table_.directions, direction, EntityKind::Direction);
    }

    // The initialisers in braces run from left to right, so when several attributes are bad the
    // message names the leftmost. The handlers below rely on this too. The magnitude may be zero
    // or negative at this stage.
    void vector(EntityId id, std::span<const Value> p) {
        keep(table_.vectors, Vector{id, ref(p[1], "orientation"), number(p[2], "magnitude")},
             EntityKind::Vector);
    }

    // The axis may be left out and is then 0; whoever uses the record has to supply the default
    // direction.
    void axis1_placement(EntityId id, std::span<const Value> p) {
        keep(table_.axis1_placements,
             Axis1Placement{id, ref(p[1], "location"), optional_ref(p[2], "axis")},
             EntityKind::Axis1Placement);
    }

    void axis2_placement_2d(EntityId id, std::span<const Value> p) {
        keep(table_.axis2_placements_2d,
             Axis2Placement2d{id, ref(p[1], "location"), optional_ref(p[2], "ref_direction")},
             EntityKind::Axis2Placement2d);
    }

    void axis2_placement_3d(EntityId id, std::span<const Value> p) {
        keep(table_.axis2_placements_3d,
             Axis2Placement3d{id, ref(p[1], "location"), optional_ref(p[2], "axis"),
                              optional_ref(p[3], "ref_direction")},
             EntityKind::Axis2Placement3d);
    }

    void line(EntityId id, std::span<const Value> p) {
        keep(table_.lines, Line{id, ref(p[1], "pnt"), ref(p[2], "dir")}, EntityKind::Line);
    }

    void circle(EntityId id, std::span<const Value> p) {
        keep(table_.circles, Circle{id, ref(p[1], "position"), positive(p[2], "radius")},
             EntityKind::Circle);
    }

    void ellipse(EntityId id, std::span<const Value> p) {
        keep(table_.ellipses,
             Ellipse{id, ref(p[1], "position"), positive(p[2], "semi_axis_1"),
                     positive(p[3], "semi_axis_2")},
             EntityKind::Ellipse);
    }

    // Both semi-axes must be positive, as for an ellipse; neither has to be the larger.
    void hyperbola(EntityId id, std::span<const Value> p) {
        keep(table_.hyperbolas,
             Hyperbola{id, ref(p[1], "position"), positive(p[2], "semi_axis"),
                       positive(p[3], "semi_imag_axis")},
             EntityKind::Hyperbola);
    }

    // Only zero is refused; a negative focal distance is kept with its sign.
    void parabola(EntityId id, std::span<const Value> p) {
        const Parabola parabola{id, ref(p[1], "position"), number(p[2], "focal_dist")};
        if (reason_.empty() && parabola.focal_dist == 0.0) note("focal_dist is zero");
        keep(table_.parabolas, parabola, EntityKind::Parabola);
    }

    void polyline(EntityId id, std::span<const Value> p) {
        const Polyline polyline{id, ref_list(p[1], "points")};
        // Tested only when the list was read without a problem, as a failed list also has a count
        // of 0.
        if (reason_.empty() && polyline.points.count < 2) note("points holds fewer than 2 points");
        keep(table_.polylines, polyline, EntityKind::Polyline);
    }

    // The 9 parameters split into the name, 5 of the supertype (1 to 5) and 3 for the knots (6 to
    // 8). Read_b_spline_curve then sees the same layout as from a complex instance.
    void b_spline_curve_with_knots(EntityId id, std::span<const Value> p) {
        read_b_spline_curve(id, p.subspan(1, 5), p.subspan(6, 3), nullptr, std::nullopt);
    }
    // The record holds no knots, so the knot type goes along in their place. The same is done for
    // the quasi-uniform and Bezier forms.
    void uniform_curve(EntityId id, std::span<const Value> p) {
        read_b_spline_curve(id, p.subspan(1, 5), {}, nullptr, KnotType::UniformKnots);
    }
    void quasi_uniform_curve(EntityId id, std::span<const Value> p) {
        read_b_spline_curve(id, p.subspan(1, 5), {}, nullptr, KnotType::QuasiUniformKnots);
    }
    void bezier_curve(EntityId id, std::span<const Value> p) {
        read_b_spline_curve(id, p.subspan(1, 5), {}, nullptr, KnotType::PiecewiseBezierKnots);
    }

    // The supertype and exactly one record that gives the knots; an implied-knots record has
    // no attributes of its own.
    bool check_parts(const BSplineParts& parts, const BSplineNames& names) {
        // Tests in order: the supertype is there, one knot record is there, and an implied one is
        // empty. Its callers may then dereference parts.base, and they know that either with_knots
        // or implied is set, but not both.
        if (!parts.base) {
            note(fmt::format("{} is not present", names.base));
        } else if (parts.knot_records != 1) {
            note(fmt::format("{} of {}, {}, {} and {} are present where one is needed",
                             parts.knot_records, names.with_knots, names.uniform,
                             names.quasi_uniform, names.bezier));
        } else if (parts.implied) {
            // An array needs room for one value to show that there is one, although none is
            // expected.
            std::array<Value, 1> extra;
            if (gather_params(*parts.implied, extra) != 0) {
                note(fmt::format("{} has parameters where it takes none", parts.implied->name));
            }
        }
        return reason_.empty();
    }

    // Gathers each partial record into an array of its exact size and hands them on in the layout
    // of the simple record. `weights` is passed by address, so it has to live until the reader
    // returns.
    void complex_b_spline_curve(EntityId id, const BSplineParts& parts) {
        if (!check_parts(parts, CURVE_NAMES)) return;
        std::array<Value, 5> core;
        std::array<Value, 3> knot_params;
        std::array<Value, 1> weights;
        if (gather_params(*parts.base, core) != 5)
            return note("B_SPLINE_CURVE does not have 5 parameters");
        // Checked here because the reader indexes the knot parameters 0 to 2 whenever no implied
        // type is given.
        if (parts.with_knots && gather_params(*parts.with_knots, knot_params) != 3) {
            return note("B_SPLINE_CURVE_WITH_KNOTS does not have 3 parameters");
        }
        if (parts.rational && gather_params(*parts.rational, weights) != 1) {
            return note("RATIONAL_B_SPLINE_CURVE does not have 1 parameter");
        }
        read_b_spline_curve(
            id, core,
            parts.with_knots ? std::span<const Value>(knot_params) : std::span<const Value>(),
            parts.rational ? &weights[0] : nullptr,
            parts.implied ? std::optional(parts.implied_type) : std::nullopt);
    }

    // `knots` are B_SPLINE_CURVE_WITH_KNOTS's parameters, empty when `implied` names the knots.
    void read_b_spline_curve(EntityId id, std::span<const Value> core, std::span<const Value> knots,
                             const Value* weights, std::optional<KnotType> implied) {
        // Shared end of the simple and complex forms. Without `implied`, `knots` must hold 3
        // values; a null `weights` means the curve is not rational and its weights span stays
        // empty.
        BSplineCurve curve;
        curve.id = id;
        curve.degree = degree(core[0], "degree");
        curve.control_points = ref_list(core[1], "control_points_list");
        curve.form = static_cast<BSplineCurveForm>(enumeration_value(
            core[2], CURVE_FORMS, static_cast<int>(BSplineCurveForm::Unspecified)));
        curve.closed = logical(core[3]);
        curve.self_intersect = logical(core[4]);
        // The knot and multiplicity spans stay empty, with implied_knots telling the user of the
        // record to derive them from the knot type, the degree and the number of points.
        if (implied) {
            curve.implied_knots = true;
            curve.knot_spec = *implied;
            check_point_count(curve.control_points.count, "");
        } else {
            // The parameters come as multiplicities, knots, knot type. Both lists are read before
            // check_knots compares them.
            curve.multiplicities = integer_list(knots[0], "knot_multiplicities");
            curve.knots = number_list(knots[1], "knots");
            curve.knot_spec = static_cast<KnotType>(
                enumeration_value(knots[2], KNOT_TYPES, static_cast<int>(KnotType::Unspecified)));
            check_knots(curve.degree, curve.control_points.count, curve.multiplicities, curve.knots,
                        "");
        }
        // Read after the control points, whose count the weights have to match one to one.
        if (weights != nullptr) {
            curve.weights = number_list(*weights, "weights_data");
            check_weights(curve.weights, curve.control_points.count);
        }
        keep(table_.b_spline_curves, curve, EntityKind::BSplineCurve);
    }

    // The three keywords have the same parameters and share one list; the two flags keep what the
    // keyword said.
    void add_surface_curve(EntityId id, std::span<const Value> p, bool seam, bool intersection) {
        SurfaceCurve curve{id, ref(p[1], "curve_3d"), ref_list(p[2], "associated_geometry")};
        // An unlisted preference falls back to the 3D curve, not to an Unspecified value as with
        // the other enumerations.
        curve.master_representation = static_cast<PreferredSurfaceCurveRepresentation>(
            enumeration_value(p[3], SURFACE_CURVE_PREFERENCES,
                              static_cast<int>(PreferredSurfaceCurveRepresentation::Curve3d)));
        curve.seam = seam;
        curve.intersection = intersection;
        keep(table_.surface_curves, curve, EntityKind::SurfaceCurve);
    }
    void surface_curve(EntityId id, std::span<const Value> p) {
        add_surface_curve(id, p, false, false);
    }
    void seam_curve(EntityId id, std::span<const Value> p) {
        add_surface_curve(id, p, true, false);
    }
    void intersection_curve(EntityId id, std::span<const Value> p) {
        add_surface_curve(id, p, false, true);
    }

    void pcurve(EntityId id, std::span<const Value> p) {
        keep(table_.pcurves,
             Pcurve{id, ref(p[1], "basis_surface"), ref(p[2], "reference_to_curve")},
             EntityKind::Pcurve);
    }

    void definitional_representation(EntityId id, std::span<const Value> p) {
        keep(table_.definitional_representations,
             DefinitionalRepresentation{id, ref_list(p[1], "items"), ref(p[2], "context_of_items")},
             EntityKind::DefinitionalRepresentation);
    }

    // Accepts one or two elements in either order, telling them apart by type. If both are of the
    // same kind, the second replaces the first.
    TrimmingSelect trimming_select(Value value, const char* what) {
        TrimmingSelect select;
        value = unwrap(value);
        if (value.kind() != ValueKind::List || value.size() < 1 || value.size() > 2) {
            note(fmt::format("{} is not a set of a point and/or a parameter", what));
            return select;
        }
        for (Value element : value.elements()) {
            // A reference is tried first and a number after it; has_parameter is needed because 0
            // is a valid parameter and cannot stand for none.
            if (auto point = param_ref(element)) {
                select.point = *point;
            } else if (auto parameter = param_number(element)) {
                select.has_parameter = true;
                select.parameter = *parameter;
            } else {
                note(fmt::format("{} holds neither a point nor a parameter", what));
            }
        }
        return select;
    }

    // Each end may have a point, a parameter or both. Which of them to prefer is kept in
    // master_representation and left to the user of the record.
    void trimmed_curve(EntityId id, std::span<const Value> p) {
        TrimmedCurve curve{id, ref(p[1], "basis_curve"), trimming_select(p[2], "trim_1"),
                           trimming_select(p[3], "trim_2"), boolean(p[4], "sense_agreement")};
        curve.master_representation = static_cast<TrimmingPreference>(enumeration_value(
            p[5], TRIMMING_PREFERENCES, static_cast<int>(TrimmingPreference::Unspecified)));
        keep(table_.trimmed_curves, curve, EntityKind::TrimmedCurve);
    }

    void plane(EntityId id, std::span<const Value> p) {
        keep(table_.planes, Plane{id, ref(p[1], "position")}, EntityKind::Plane);
    }

    void cylindrical_surface(EntityId id, std::span<const Value> p) {
        keep(table_.cylindrical_surfaces,
             CylindricalSurface{id, ref(p[1], "position"), positive(p[2], "radius")},
             EntityKind::CylindricalSurface);
    }

    void conical_surface(EntityId id, std::span<const Value> p) {
        // Unlike a cylinder's, the radius may be zero: the placement then lies at the apex. The
        // half angle is only required to be a number.
        const ConicalSurface cone{id, ref(p[1], "position"), number(p[2], "radius"),
                                  number(p[3], "semi_angle")};
        if (reason_.empty() && cone.radius < 0.0) note("radius is negative");
        keep(table_.conical_surfaces, cone, EntityKind::ConicalSurface);
    }

    void spherical_surface(EntityId id, std::span<const Value> p) {
        keep(table_.spherical_surfaces,
             SphericalSurface{id, ref(p[1], "position"), positive(p[2], "radius")},
             EntityKind::SphericalSurface);
    }

    // Each radius has to be positive, but they are not compared, so a torus whose minor radius
    // exceeds its major one is kept.
    void toroidal_surface(EntityId id, std::span<const Value> p) {
        keep(table_.toroidal_surfaces,
             ToroidalSurface{id, ref(p[1], "position"), positive(p[2], "major_radius"),
                             positive(p[3], "minor_radius")},
             EntityKind::ToroidalSurface);
    }

    void linear_extrusion(EntityId id, std::span<const Value> p) {
        keep(table_.linear_extrusions,
             SurfaceOfLinearExtrusion{id, ref(p[1], "swept_curve"), ref(p[2], "extrusion_axis")},
             EntityKind::SurfaceOfLinearExtrusion);
    }

    void revolution(EntityId id, std::span<const Value> p) {
        keep(table_.revolutions,
             SurfaceOfRevolution{id, ref(p[1], "swept_curve"), ref(p[2], "axis_position")},
             EntityKind::SurfaceOfRevolution);
    }

    // The 13 parameters split into the name, 7 of the supertype (1 to 7) and 5 for the knots (8 to
    // 12).
    void b_spline_surface_with_knots(EntityId id, std::span<const Value> p) {
        read_b_spline_surface(id, p.subspan(1, 7), p.subspan(8, 5), nullptr, std::nullopt);
    }
    void uniform_surface(EntityId id, std::span<const Value> p) {
        read_b_spline_surface(id, p.subspan(1, 7), {}, nullptr, KnotType::UniformKnots);
    }
    void quasi_uniform_surface(EntityId id, std::span<const Value> p) {
        read_b_spline_surface(id, p.subspan(1, 7), {}, nullptr, KnotType::QuasiUniformKnots);
    }
    void bezier_surface(EntityId id, std::span<const Value> p) {
        read_b_spline_surface(id, p.subspan(1, 7), {}, nullptr, KnotType::PiecewiseBezierKnots);
    }

    // Works as for curves, but with 7 and 5 parameters, because a surface has two degrees, two
    // closed flags, and multiplicities and knots in both directions.
    void complex_b_spline_surface(EntityId id, const BSplineParts& parts) {
        if (!check_parts(parts, SURFACE_NAMES)) return;
        std::array<Value, 7> core;
        std::array<Value, 5> knot_params;
        std::array<Value, 1> weights;
        if (gather_params(*parts.base, core) != 7) {
            return note("B_SPLINE_SURFACE does not have 7 parameters");
        }
        if (parts.with_knots && gather_params(*parts.with_knots, knot_params) != 5) {
            return note("B_SPLINE_SURFACE_WITH_KNOTS does not have 5 parameters");
        }
        if (parts.rational && gather_params(*parts.rational, weights) != 1) {
            return note("RATIONAL_B_SPLINE_SURFACE does not have 1 parameter");
        }
        read_b_spline_surface(
            id, core,
            parts.with_knots ? std::span<const Value>(knot_params) : std::span<const Value>(),
            parts.rational ? &weights[0] : nullptr,
            parts.implied ? std::optional(parts.implied_type) : std::nullopt);
    }

    // `knots` as for curves, in both directions.
    void read_b_spline_surface(EntityId id, std::span<const Value> core,
                               std::span<const Value> knots, const Value* weights,
                               std::optional<KnotType> implied) {
        // Surface counterpart of read_b_spline_curve, with the same preconditions: 5 knot
        // parameters unless `implied` is set, and a null `weights` for a surface that is not
        // rational.
        BSplineSurface surface;
        surface.id = id;
        surface.u_degree = degree(core[0], "u_degree");
        surface.v_degree = degree(core[1], "v_degree");
        // Sets u_count to the number of rows and v_count to their length, which the knot and
        // weight checks below depend on.
        surface.control_points =
            ref_grid(core[2], "control_points_list", surface.u_count, surface.v_count);
        surface.form = static_cast<BSplineSurfaceForm>(enumeration_value(
            core[3], SURFACE_FORMS, static_cast<int>(BSplineSurfaceForm::Unspecified)));
        surface.u_closed = logical(core[4]);
        surface.v_closed = logical(core[5]);
        surface.self_intersect = logical(core[6]);
        if (implied) {
            surface.implied_knots = true;
            surface.knot_spec = *implied;
            check_point_count(surface.u_count, " in u");
            check_point_count(surface.v_count, " in v");
        } else {
            surface.u_multiplicities = integer_list(knots[0], "u_multiplicities");
            surface.v_multiplicities = integer_list(knots[1], "v_multiplicities");
            surface.u_knots = number_list(knots[2], "u_knots");
            surface.v_knots = number_list(knots[3], "v_knots");
            surface.knot_spec = static_cast<KnotType>(
                enumeration_value(knots[4], KNOT_TYPES, static_cast<int>(KnotType::Unspecified)));
            // The directions are checked one after the other; if u fails, the check of v returns
            // at once and the message stays about u.
            check_knots(surface.u_degree, surface.u_count, surface.u_multiplicities,
                        surface.u_knots, " in u");
            check_knots(surface.v_degree, surface.v_count, surface.v_multiplicities,
                        surface.v_knots, " in v");
        }
        if (weights != nullptr) {
            std::uint64_t rows = 0;
            std::uint64_t columns = 0;
            surface.weights = number_grid(*weights, "weights_data", rows, columns);
            // The shape is compared as well as the count: 2 by 6 weights for 3 by 4 control points
            // add up to 12 either way but would be matched to the wrong points.
            if (reason_.empty() && (rows != surface.u_count || columns != surface.v_count)) {
                note(fmt::format("weights_data is {} by {}, the control points {} by {}", rows,
                                 columns, surface.u_count, surface.v_count));
            }
            check_weights(surface.weights, surface.u_count * surface.v_count);
        }
        keep(table_.b_spline_surfaces, surface, EntityKind::BSplineSurface);
    }

    void vertex_point(EntityId id, std::span<const Value> p) {
        keep(table_.vertex_points, VertexPoint{id, ref(p[1], "vertex_geometry")},
             EntityKind::VertexPoint);
    }

    // The vertices and the curve are stored as bare ids. Whether they exist and are of a fitting
    // kind is not checked here, as they may come later in the file.
    void edge_curve(EntityId id, std::span<const Value> p) {
        keep(table_.edge_curves,
             EdgeCurve{id, ref(p[1], "edge_start"), ref(p[2], "edge_end"),
                       ref(p[3], "edge_geometry"), boolean(p[4], "same_sense")},
             EntityKind::EdgeCurve);
    }

    // Parameters 1 and 2, the start and end vertices, are derived from the edge element in STEP
    // and normally written as *, so they are skipped.
    void oriented_edge(EntityId id, std::span<const Value> p) {
        keep(table_.oriented_edges,
             OrientedEdge{id, ref(p[3], "edge_element"), boolean(p[4], "orientation")},
             EntityKind::OrientedEdge);
    }

    void edge_loop(EntityId id, std::span<const Value> p) {
        keep(table_.edge_loops, EdgeLoop{id, ref_list(p[1], "edge_list")}, EntityKind::EdgeLoop);
    }

    void vertex_loop(EntityId id, std::span<const Value> p) {
        keep(table_.vertex_loops, VertexLoop{id, ref(p[1], "loop_vertex")}, EntityKind::VertexLoop);
    }

    void poly_loop(EntityId id, std::span<const Value> p) {
        keep(table_.poly_loops, PolyLoop{id, ref_list(p[1], "polygon")}, EntityKind::PolyLoop);
    }

    // Both keywords end in one list; `outer` keeps which one was used.
    void add_face_bound(EntityId id, std::span<const Value> p, bool outer) {
        keep(table_.face_bounds,
             FaceBound{id, ref(p[1], "bound"), boolean(p[2], "orientation"), outer},
             EntityKind::FaceBound);
    }
    void face_bound(EntityId id, std::span<const Value> p) { add_face_bound(id, p, false); }
    void face_outer_bound(EntityId id, std::span<const Value> p) { add_face_bound(id, p, true); }

    // ADVANCED_FACE and FACE_SURFACE are read alike; `advanced` keeps the difference.
    void add_face(EntityId id, std::span<const Value> p, bool advanced) {
        keep(table_.faces,
             Face{id, ref_list(p[1], "bounds"), ref(p[2], "face_geometry"),
                  boolean(p[3], "same_sense"), advanced},
             EntityKind::Face);
    }
    void advanced_face(EntityId id, std::span<const Value> p) { add_face(id, p, true); }
    void face_surface(EntityId id, std::span<const Value> p) { add_face(id, p, false); }

    void oriented_face(EntityId id, std::span<const Value> p) {
        // Parameter 1, the derived bounds, is skipped. A face element that is not a plain
        // reference is stored as 0 and does not refuse the record, as with the faces of a shell.
        const EntityId face = p[2].kind() == ValueKind::EntityRef ? p[2].id() : 0;
        keep(table_.oriented_faces, OrientedFace{id, face, boolean(p[3], "orientation")},
             EntityKind::OrientedFace);
    }

    void add_shell(EntityId id, std::span<const Value> p, bool closed) {
        // Read with `plain`, so one unsuitable element becomes 0 and does not cost the shell its
        // other faces.
        keep(table_.shells, Shell{id, ref_list(p[1], "cfs_faces", true), closed},
             EntityKind::Shell);
    }
    void open_shell(EntityId id, std::span<const Value> p) { add_shell(id, p, false); }
    void closed_shell(EntityId id, std::span<const Value> p) { add_shell(id, p, true); }

    // Skips parameter 1, the derived list of faces. The orientation kept here is what named_shell
    // passes on to the shell of a void.
    void oriented_closed_shell(EntityId id, std::span<const Value> p) {
        keep(table_.oriented_shells,
             OrientedShell{id, ref(p[2], "closed_shell_element"), boolean(p[3], "orientation")},
             EntityKind::OrientedShell);
    }

    void brep_with_voids(EntityId id, std::span<const Value> p) {
        keep(table_.breps_with_voids,
             BrepWithVoids{id, ref(p[1], "outer"), ref_list(p[2], "voids")},
             EntityKind::BrepWithVoids);
    }

    const Section& section_;
    std::size_t begin_;
    std::size_t end_;
    bool piece_;
    // Filled only for a piece; a whole-section build writes to the table's lookup.
    std::vector<std::uint64_t> entries_;
    EntityTable table_;
    // Empty while the current instance has no problem; keep and add_instance decide by it.
    std::string reason_;
    // The name shown in a refusal of the current instance, set anew for each one.
    std::string_view label_;
    std::array<std::size_t, 3> pools_{};
};

namespace {

// Sections smaller than this are typed on the calling thread.
constexpr std::size_t PARALLEL_INSTANCES = 50000;
// BrepWithVoids must keep the highest number among the kinds that have a list, because the rows of
// kind_offsets_ are indexed by kind.
constexpr std::size_t KIND_COUNT = static_cast<std::size_t>(EntityKind::BrepWithVoids) + 1;

// How many elements the earlier pieces put in each pool, which is the distance a later piece's
// spans have to move.
struct PoolOffsets {
    std::uint64_t ids = 0;
    std::uint64_t reals = 0;
    std::uint64_t integers = 0;
};

// An empty span stays at its default, so a merged table holds the same empty spans as one built in
// a single run.
void shift(Span& span, std::uint64_t by) {
    if (span.count > 0) span.offset += by;
}

// The fallback for records without spans. A record type that has a Span needs its own overload,
// which is then preferred; without one this template is chosen silently and the merged record
// points at another piece's elements.
template <class T>
void shift_spans(T&, const PoolOffsets&) {}
void shift_spans(Polyline& r, const PoolOffsets& o) {
    shift(r.points, o.ids);
}
// Each span has to move by the offset of its own pool: references by ids, multiplicities by
// integers, knots and weights by reals.
void shift_spans(BSplineCurve& r, const PoolOffsets& o) {
    shift(r.control_points, o.ids);
    shift(r.multiplicities, o.integers);
    shift(r.knots, o.reals);
    shift(r.weights, o.reals);
}
void shift_spans(SurfaceCurve& r, const PoolOffsets& o) {
    shift(r.associated_geometry, o.ids);
}
void shift_spans(DefinitionalRepresentation& r, const PoolOffsets& o) {
    shift(r.items, o.ids);
}
void shift_spans(BSplineSurface& r, const PoolOffsets& o) {
    shift(r.control_points, o.ids);
    shift(r.u_multiplicities, o.integers);
    shift(r.v_multiplicities, o.integers);
    shift(r.u_knots, o.reals);
    shift(r.v_knots, o.reals);
    shift(r.weights, o.reals);
}
void shift_spans(EdgeLoop& r, const PoolOffsets& o) {
    shift(r.edge_list, o.ids);
}
void shift_spans(PolyLoop& r, const PoolOffsets& o) {
    shift(r.polygon, o.ids);
}
void shift_spans(Face& r, const PoolOffsets& o) {
    shift(r.bounds, o.ids);
}
void shift_spans(Shell& r, const PoolOffsets& o) {
    shift(r.faces, o.ids);
}
void shift_spans(BrepWithVoids& r, const PoolOffsets& o) {
    shift(r.voids, o.ids);
}

// Overwrites elements that exist already, so `to` must have been resized before. Pieces write to
// ranges that do not overlap.
template <class T>
void append_at(std::vector<T>& to, std::size_t at, const std::vector<T>& from) {
    std::copy(from.begin(), from.end(), to.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

// Joins tables typed piece by piece: the lists of each kind and the pools concatenated in file
// order (spans moved by the pools before them), then the lookup in instance order.
class TableMerger {
public:
    // `begin` is the section index of the piece's first instance; entries[i] belongs to instance
    // begin + i.
    struct Piece {
        std::size_t begin = 0;
        EntityTable table;
        std::vector<std::uint64_t> entries;
    };

    TableMerger(const Section& section, std::vector<Piece> pieces)
        : section_(section),
          pieces_(std::move(pieces)),
          kind_offsets_(pieces_.size()),
          pool_offsets_(pieces_.size()),
          refusal_offsets_(pieces_.size()) {}

    // Nothing when an entity name is given twice: the caller then types the section in order.
    std::optional<EntityTable> merge(tbb::task_arena& arena) {
        // All lists and pools get their final size first, on one thread. The parallel loop then
        // only fills separate ranges and needs no lock; growing a vector inside it would move
        // storage that other threads are writing to.
        EntityTable merged;
        merged.section_ = &section_;
        size_pools(merged);
        for_each_kind([&](auto member) { size_kind(merged, member); });
        arena.execute([&] {
            tbb::parallel_for(std::size_t{0}, pieces_.size(), [&](std::size_t k) {
                const EntityTable& part = pieces_[k].table;
                const PoolOffsets& at = pool_offsets_[k];
                append_at(merged.ids, at.ids, part.ids);
                append_at(merged.reals, at.reals, part.reals);
                append_at(merged.integers, at.integers, part.integers);
                for_each_kind([&](auto member) { copy_kind(merged, member, k); });
            });
        });
        // Joined in piece order, which is the order refusal_offsets_ was computed in. Warnings are
        // not joined, as they are first written by mark_void_shells after the merge.
        for (Piece& piece : pieces_) {
            for (std::string& refusal : piece.table.refusals)
                merged.refusals.push_back(std::move(refusal));
        }
        if (!fill_lookup(merged)) return std::nullopt;
        return merged;
    }

private:
    template <class Fn>
    static void for_each_kind(Fn&& fn) {
        // The single list of members that sizing and copying both go through. A list left out here
        // stays empty in the merged table, while its lookup entries still point into it. The
        // pools, refusals and lookup are handled apart.
        fn(&EntityTable::points);
        fn(&EntityTable::directions);
        fn(&EntityTable::vectors);
        fn(&EntityTable::axis1_placements);
        fn(&EntityTable::axis2_placements_2d);
        fn(&EntityTable::axis2_placements_3d);
        fn(&EntityTable::lines);
        fn(&EntityTable::circles);
        fn(&EntityTable::ellipses);
        fn(&EntityTable::hyperbolas);
        fn(&EntityTable::parabolas);
        fn(&EntityTable::polylines);
        fn(&EntityTable::b_spline_curves);
        fn(&EntityTable::surface_curves);
        fn(&EntityTable::pcurves);
        fn(&EntityTable::definitional_representations);
        fn(&EntityTable::trimmed_curves);
        fn(&EntityTable::planes);
        fn(&EntityTable::cylindrical_surfaces);
        fn(&EntityTable::conical_surfaces);
        fn(&EntityTable::spherical_surfaces);
        fn(&EntityTable::toroidal_surfaces);
        fn(&EntityTable::linear_extrusions);
        fn(&EntityTable::revolutions);
        fn(&EntityTable::b_spline_surfaces);
        fn(&EntityTable::vertex_points);
        fn(&EntityTable::edge_curves);
        fn(&EntityTable::oriented_edges);
        fn(&EntityTable::edge_loops);
        fn(&EntityTable::vertex_loops);
        fn(&EntityTable::poly_loops);
        fn(&EntityTable::face_bounds);
        fn(&EntityTable::faces);
        fn(&EntityTable::oriented_faces);
        fn(&EntityTable::shells);
        fn(&EntityTable::oriented_shells);
        fn(&EntityTable::breps_with_voids);
    }

    // Each piece's offset is the running total before its own size is added: pieces with 100, 40
    // and 7 ids start at 0, 100 and 140, and the pool gets 147.
    void size_pools(EntityTable& merged) {
        PoolOffsets total;
        std::uint64_t refusals = 0;
        for (std::size_t k = 0; k < pieces_.size(); ++k) {
            pool_offsets_[k] = total;
            refusal_offsets_[k] = refusals;
            const EntityTable& part = pieces_[k].table;
            total.ids += part.ids.size();
            total.reals += part.reals.size();
            total.integers += part.integers.size();
            refusals += part.refusals.size();
        }
        merged.ids.resize(total.ids);
        merged.reals.resize(total.reals);
        merged.integers.resize(total.integers);
        merged.refusals.reserve(refusals);
    }

    // The same running total for one kind's list. TableSlot gives the kind from the record type,
    // and that kind must be the one the builder filed the records under.
    template <class T>
    void size_kind(EntityTable& merged, std::vector<T> EntityTable::*member) {
        const auto kind = static_cast<std::size_t>(TableSlot<T>::kind);
        std::uint64_t total = 0;
        for (std::size_t k = 0; k < pieces_.size(); ++k) {
            kind_offsets_[k][kind] = total;
            total += (pieces_[k].table.*member).size();
        }
        (merged.*member).resize(total);
    }

    // Copies one piece's records to their place in the joined list, moving the spans of the copy;
    // the piece itself stays as it was, since other members of it are still to be read.
    template <class T>
    void copy_kind(EntityTable& merged, std::vector<T> EntityTable::*member, std::size_t k) {
        const std::vector<T>& from = pieces_[k].table.*member;
        const std::uint64_t at = kind_offsets_[k][static_cast<std::size_t>(TableSlot<T>::kind)];
        for (std::size_t i = 0; i < from.size(); ++i) {
            T record = from[i];
            shift_spans(record, pool_offsets_[k]);
            (merged.*member)[at + i] = record;
        }
    }

    // Turns each piece's entries into final ones: a circle with index 5 in a piece that follows
    // 100 circles gets index 105. It runs on one thread, as all pieces write to the same map.
    bool fill_lookup(EntityTable& merged) {
        merged.lookup_ = IdMap<std::uint64_t>(dense_id_limit(section_));
        for (std::size_t k = 0; k < pieces_.size(); ++k) {
            const Piece& piece = pieces_[k];
            for (std::size_t i = 0; i < piece.entries.size(); ++i) {
                const auto kind = static_cast<EntityKind>(piece.entries[i] >> KIND_SHIFT);
                std::uint64_t index = piece.entries[i] & INDEX_MASK;
                // Refusals and records are counted from the start of their piece and must be
                // moved. An Untyped index already refers to the whole section and stays.
                if (kind == EntityKind::Refused) {
                    index += refusal_offsets_[k];
                } else if (kind != EntityKind::Untyped) {
                    index += kind_offsets_[k][static_cast<std::size_t>(kind)];
                }
                // A failed insert means the name is taken. The merge is given up, because the
                // message and the choice of the first instance are left to the build in file
                // order.
                if (!merged.lookup_.insert(section_.id(piece.begin + i), pack_entry(kind, index))) {
                    return false;
                }
            }
        }
        return true;
    }

    const Section& section_;
    // Has to be declared before the offset vectors: members are initialised in this order, and
    // their sizes are taken from it after the move.
    std::vector<Piece> pieces_;
    std::vector<std::array<std::uint64_t, KIND_COUNT>> kind_offsets_;
    std::vector<PoolOffsets> pool_offsets_;
    std::vector<std::uint64_t> refusal_offsets_;
};

// An id that is not in the section gives a default Entry. Otherwise the kind tells what the index
// refers to: a list of records, the refusals or the section.
EntityTable::Entry EntityTable::find(EntityId id) const {
    const std::uint64_t* packed = lookup_.find(id);
    if (packed == nullptr) return Entry{};
    return Entry{static_cast<EntityKind>(*packed >> KIND_SHIFT), *packed & INDEX_MASK};
}

// The two B-spline kinds are answered first, since their first keywords name only the form with
// written-out knots. For other kinds the first keyword counts, so a shell is CLOSED_SHELL even if
// it was open. Untyped and Refused have no keyword and give an empty name.
std::string_view entity_kind_name(EntityKind kind) {
    if (kind == EntityKind::BSplineCurve) return CURVE_NAMES.base;
    if (kind == EntityKind::BSplineSurface) return SURFACE_NAMES.base;
    for (const TableBuilder::Keyword& keyword : TableBuilder::keywords()) {
        if (keyword.kind == kind) return keyword.name;
    }
    return {};
}

// Answers only for Untyped entries, as these alone hold an index into the section. A table without
// a section gives an empty name.
std::string_view EntityTable::untyped_name(EntityId id) const {
    const Entry entry = find(id);
    if (entry.kind != EntityKind::Untyped || section_ == nullptr) return {};
    return (*section_)[entry.index].type_name();
}

namespace {

// Chooses between one run and parallel pieces; 0 threads means as many as TBB allows here. Both
// ways list records and pool elements in file order.
EntityTable type_section(const Section& section, unsigned threads) {
    const unsigned workers =
        threads == 0 ? static_cast<unsigned>(tbb::this_task_arena::max_concurrency()) : threads;
    const std::size_t count = section.size();
    if (workers > 1 && count >= PARALLEL_INSTANCES) {
        // Up to four pieces per worker, so that slow pieces can be balanced, but on average at
        // least 6250 instances in each: 100000 instances on 8 workers give min(32, 16) = 16
        // pieces.
        const std::size_t pieces =
            std::min<std::size_t>(workers * 4, count / (PARALLEL_INSTANCES / 8));
        std::vector<TableMerger::Piece> typed(pieces);
        tbb::task_arena arena(static_cast<int>(workers));
        arena.execute([&] {
            tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t k) {
                // The end of piece k is computed like the beginning of piece k + 1, so the pieces
                // cover the section without gaps or overlaps even when the division leaves a
                // remainder.
                const std::size_t begin = count * k / pieces;
                TableBuilder builder(section, begin, count * (k + 1) / pieces, true);
                // Each task writes only to its own slot, which was created before the loop.
                typed[k].begin = begin;
                typed[k].table = builder.build();
                typed[k].entries = builder.take_entries();
            });
        });
        // An entity name given twice is told apart only in file order.
        if (auto merged = TableMerger(section, std::move(typed)).merge(arena))
            return std::move(*merged);
    }
    // Reached for small sections, for a single worker and after a merge that met a repeated name;
    // in the last case the typed pieces are dropped and the section is read again from the start.
    return TableBuilder(section, 0, count, false).build();
}

// The shell a solid names, directly or through an ORIENTED_CLOSED_SHELL, and the orientation it
// is named with.
std::pair<EntityId, bool> named_shell(const EntityTable& table, EntityId named) {
    // Follows one level only. An id that is no oriented shell comes back unchanged with
    // orientation true, even if it names nothing; the caller checks the kind.
    if (const auto* oriented = table.get<OrientedShell>(named))
        return {oriented->shell_element, oriented->orientation};
    return {named, true};
}

// A void of a solid is drawn with it: each shell that a BREP_WITH_VOIDS names through an
// ORIENTED_CLOSED_SHELL (or directly) learns its solid and that orientation; the first solid
// naming a shell keeps it. A solid's outer shell named again among its voids bounds the solid,
// not a cavity: it stays the outer shell, with a warning.
void mark_void_shells(EntityTable& table) {
    for (const BrepWithVoids& brep : table.breps_with_voids) {
        // Resolved like the voids, so that an outer shell is recognised even if one side names it
        // directly and the other through an oriented shell.
        const EntityId outer = named_shell(table, brep.outer).first;
        for (EntityId void_id : table.ids_of(brep.voids)) {
            const auto [shell_id, orientation] = named_shell(table, void_id);
            const EntityTable::Entry entry = table.find(shell_id);
            // References that lead to a refused, untyped or absent entity, or to one of another
            // kind, are passed over without a warning.
            if (entry.kind != EntityKind::Shell) continue;
            if (shell_id == outer) {
                table.warnings.push_back(
                    fmt::format("solid #{}: its outer shell #{} is also named as a void; kept as "
                                "its outer shell",
                                brep.id, shell_id));
                continue;
            }
            Shell& shell = table.shells[entry.index];
            // 0 means that no solid has claimed the shell yet. If solid #50 names shell #12 with
            // .F., the shell gets void_of 50 and orientation false, and a later solid #60 changes
            // neither.
            if (shell.void_of != 0) continue;
            shell.void_of = brep.id;
            shell.orientation = orientation;
        }
    }
}

}  // namespace

// The voids are marked on the finished table, because marking needs the lookup, which a single
// piece does not have.
EntityTable build_entity_table(const Section& section, unsigned threads) {
    EntityTable table = type_section(section, threads);
    mark_void_shells(table);
    return table;
}

}  // namespace quorlin::step
