/*
 * Works out how many millimetres and radians a representation's numbers stand for, and its length
 * uncertainty. The way leads from the representation to its context, from there to the assigned
 * units, and for a conversion-based unit on through a measure to another unit, until an SI unit
 * ends it. resolve_unit and measure_in_unit call each other along this chain and pass the depth
 * on, which also stops units that refer to each other in a circle. What cannot be read is passed
 * over, so that the defaults in Units stand.
 */
#include "step/units.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>

#include "step/params.hpp"
#include "step/styles.hpp"

namespace quorlin::step {

namespace {

// Conversion-based units name a measure in another unit; a few levels are all files use.
constexpr int MAX_UNIT_DEPTH = 4;

struct Prefix {
    std::string_view name;
    double factor;
};

// A unit whose prefix is not in this table is refused rather than read as unprefixed, which would
// put it out by powers of ten.
constexpr std::array<Prefix, 16> SI_PREFIXES{{
    {"EXA", 1e18},
    {"PETA", 1e15},
    {"TERA", 1e12},
    {"GIGA", 1e9},
    {"MEGA", 1e6},
    {"KILO", 1e3},
    {"HECTO", 1e2},
    {"DECA", 1e1},
    {"DECI", 1e-1},
    {"CENTI", 1e-2},
    {"MILLI", 1e-3},
    {"MICRO", 1e-6},
    {"NANO", 1e-9},
    {"PICO", 1e-12},
    {"FEMTO", 1e-15},
    {"ATTO", 1e-18},
}};

enum class Dimension { Length, PlaneAngle, Other };

// A unit brought down to the SI unit it stands on: millimetres for a length, radians for a
// plane angle.
struct ResolvedUnit {
    // Stays Other for a unit that is neither a length nor a plane angle; representation_units
    // ignores those.
    Dimension dimension = Dimension::Other;
    double factor = 1.0;
};

// The last `count` parameters of a record: a partial record of a complex instance holds its own
// attributes only, a simple instance the inherited ones (NAMED_UNIT's dimensions) before them.
template <std::size_t N>
bool own_params(const Record& record, std::array<Value, N>& own) {
    // One slot more than asked for, to take the inherited attribute. With N = 2, three parameters
    // give p[1] and p[2], two give p[0] and p[1], and any other count is refused.
    std::array<Value, N + 1> p;
    const std::size_t count = gather_params(record, p);
    if (count < N || count > N + 1) return false;
    for (std::size_t k = 0; k < N; ++k) own[k] = p[count - N + k];
    return true;
}

// METRE starts at 1000 because lengths resolve to millimetres, so MILLI with METRE gives 1000 *
// 1e-3 = 1. Other names still resolve, with dimension Other.
std::optional<ResolvedUnit> si_unit(const Record& record) {
    std::array<Value, 2> p;  // prefix, name
    if (!own_params(record, p)) return std::nullopt;
    const Value name = unwrap(p[1]);
    if (name.kind() != ValueKind::Enumeration) return std::nullopt;
    ResolvedUnit unit;
    if (name.text() == "METRE") {
        unit = {Dimension::Length, 1000.0};
    } else if (name.text() == "RADIAN") {
        unit = {Dimension::PlaneAngle, 1.0};
    }
    const Value prefix = unwrap(p[0]);
    // A prefix that is no enumeration, such as an unset one, means the plain unit.
    if (prefix.kind() != ValueKind::Enumeration) return unit;
    for (const Prefix& known : SI_PREFIXES) {
        if (known.name == prefix.text()) {
            unit.factor *= known.factor;
            return unit;
        }
    }
    return std::nullopt;
}

std::optional<ResolvedUnit> resolve_unit(const InstanceIndex& instances, EntityId unit, int depth);

// A measure with unit, simple (LENGTH_MEASURE_WITH_UNIT(value, unit)) or complex, where the
// MEASURE_WITH_UNIT part holds the value and the unit: the value times the unit's factor.
std::optional<ResolvedUnit> measure_in_unit(const InstanceIndex& instances, EntityId measure,
                                            int depth) {
    const auto instance = instances.first(measure);
    if (!instance) return std::nullopt;
    for (const Record record : instance->records()) {
        std::array<Value, 2> p;
        // Partial records that do not begin with a number and a reference are passed over; the
        // first that does decides the result.
        if (gather_params(record, p) < 2) continue;
        const auto value = param_number(p[0]);
        const auto unit_id = param_ref(p[1]);
        if (!value || !unit_id) continue;
        auto unit = resolve_unit(instances, *unit_id, depth + 1);
        if (!unit) return std::nullopt;
        // An inch given as 25.4 of a millimetre unit becomes 1 * 25.4; the dimension is that of
        // the inner unit.
        unit->factor *= *value;
        return unit;
    }
    return std::nullopt;
}

// The first SI_UNIT or CONVERSION_BASED_UNIT record decides; a complex instance's other records,
// such as LENGTH_UNIT, are passed over. A factor is returned only when it is finite and above
// zero, which representation_units relies on when it divides by the length unit.
std::optional<ResolvedUnit> resolve_unit(const InstanceIndex& instances, EntityId unit, int depth) {
    // The unit that the context lists has depth 0, so a chain holds five units at most.
    if (depth > MAX_UNIT_DEPTH) return std::nullopt;
    const auto instance = instances.first(unit);
    if (!instance) return std::nullopt;
    for (const Record record : instance->records()) {
        std::optional<ResolvedUnit> resolved;
        if (record.name == "SI_UNIT") {
            resolved = si_unit(record);
        } else if (record.name == "CONVERSION_BASED_UNIT") {
            std::array<Value, 2> p;  // name, conversion factor
            if (!own_params(record, p)) return std::nullopt;
            const auto measure = param_ref(p[1]);
            if (!measure) return std::nullopt;
            resolved = measure_in_unit(instances, *measure, depth);
        } else {
            continue;
        }
        if (!resolved || !std::isfinite(resolved->factor) || !(resolved->factor > 0.0))
            return std::nullopt;
        return resolved;
    }
    return std::nullopt;
}

// The REPRESENTATION's context: its third attribute, in a simple instance or in the complex
// instance's partial record that holds it.
std::optional<EntityId> representation_context(const Instance& representation) {
    for (const Record record : representation.records()) {
        std::array<Value, 3> p;
        // The first record with three parameters or more decides, even when its third one is no
        // reference.
        if (gather_params(record, p) < 3) continue;
        return param_ref(p[2]);
    }
    return std::nullopt;
}

}  // namespace

Units representation_units(const InstanceIndex& instances, EntityId representation) {
    Units units;
    const auto rep = instances.first(representation);
    if (!rep) return units;
    const auto context_id = representation_context(*rep);
    const auto context = context_id ? instances.first(*context_id) : std::nullopt;
    if (!context) return units;
    double uncertainty_mm = 0.0;
    for (const Record record : context->records()) {
        const bool unit_list = record.name == "GLOBAL_UNIT_ASSIGNED_CONTEXT";
        if (!unit_list && record.name != "GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT") continue;
        std::array<Value, 1> assigned;
        if (gather_params(record, assigned) < 1) continue;
        for (EntityId item : param_refs(assigned[0])) {
            const auto resolved =
                unit_list ? resolve_unit(instances, item, 0) : measure_in_unit(instances, item, 0);
            // An uncertainty needs this check here: its unit's factor has been checked, but the
            // measure's own value may make the product zero or negative.
            if (!resolved || !std::isfinite(resolved->factor) || !(resolved->factor > 0.0))
                continue;
            if (!unit_list) {
                if (resolved->dimension == Dimension::Length)
                    uncertainty_mm = std::max(uncertainty_mm, resolved->factor);
            } else if (resolved->dimension == Dimension::Length) {
                // Of several length units in the list, the last readable one holds.
                units.length_mm = resolved->factor;
            } else if (resolved->dimension == Dimension::PlaneAngle) {
                units.plane_angle_rad = resolved->factor;
            }
        }
    }
    // Left until after the loop, since the uncertainty's record may come before the one with the
    // units. In a file in inches, 0.0254 mm becomes 0.0254 / 25.4 = 0.001.
    units.uncertainty = uncertainty_mm / units.length_mm;
    return units;
}

// Looks for the shell in the first data section only, then climbs the ownership links to its
// representation. One index serves both the styles and the units.
double first_shell_length_mm(const Exchange& exchange) {
    if (exchange.sections().empty()) return 1.0;
    const InstanceIndex instances(exchange);
    const StepStyles styles = collect_step_styles(exchange, instances);
    for (const Instance instance : exchange.sections().front()) {
        const auto name = instance.type_name();
        if (name != "CLOSED_SHELL" && name != "OPEN_SHELL") continue;
        return representation_units(instances, owning_representation(styles, instance.id()))
            .length_mm;
    }
    return 1.0;
}

}  // namespace quorlin::step
