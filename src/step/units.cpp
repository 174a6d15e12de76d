#include "step/units.hpp"

#include <array>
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

enum class Dimension { Length, PlaneAngle };

std::optional<double> si_factor(const Record& record, Dimension dimension) {
    std::array<Value, 2> p;
    if (gather_params(record, p) < 2) return std::nullopt;
    const Value name = unwrap(p[1]);
    if (name.kind() != ValueKind::Enumeration) return std::nullopt;
    double base = 0.0;
    if (dimension == Dimension::Length && name.text() == "METRE") base = 1000.0;
    if (dimension == Dimension::PlaneAngle && name.text() == "RADIAN") base = 1.0;
    if (base == 0.0) return std::nullopt;
    const Value prefix = unwrap(p[0]);
    if (prefix.kind() != ValueKind::Enumeration) return base;
    for (const Prefix& known : SI_PREFIXES) {
        if (known.name == prefix.text()) return base * known.factor;
    }
    return std::nullopt;
}

std::optional<double> unit_factor(const InstanceIndex& instances, EntityId unit,
                                  Dimension dimension, int depth);

// A measure with unit: its number times its unit's factor.
std::optional<double> measure_factor(const InstanceIndex& instances, EntityId measure,
                                     Dimension dimension, int depth) {
    const auto instance = instances.first(measure);
    if (!instance) return std::nullopt;
    std::array<Value, 2> p;
    if (gather_params(instance->record(0), p) < 2) return std::nullopt;
    const auto value = param_number(p[0]);
    const auto unit = param_ref(p[1]);
    if (!value || !unit) return std::nullopt;
    const auto factor = unit_factor(instances, *unit, dimension, depth + 1);
    if (!factor) return std::nullopt;
    return *value * *factor;
}

std::optional<double> unit_factor(const InstanceIndex& instances, EntityId unit,
                                  Dimension dimension, int depth) {
    if (depth > MAX_UNIT_DEPTH) return std::nullopt;
    const auto instance = instances.first(unit);
    if (!instance) return std::nullopt;
    for (const Record record : instance->records()) {
        if (record.name == "SI_UNIT") return si_factor(record, dimension);
        if (record.name == "CONVERSION_BASED_UNIT") {
            std::array<Value, 2> p;
            if (gather_params(record, p) < 2) return std::nullopt;
            const auto measure = param_ref(p[1]);
            if (!measure) return std::nullopt;
            return measure_factor(instances, *measure, dimension, depth);
        }
    }
    return std::nullopt;
}

bool has_record(const Instance& instance, std::string_view name) {
    for (const Record record : instance.records()) {
        if (record.name == name) return true;
    }
    return false;
}

}  // namespace

Units representation_units(const InstanceIndex& instances, EntityId representation) {
    Units units;
    const auto rep = instances.first(representation);
    if (!rep) return units;
    std::array<Value, 3> p;
    if (gather_params(rep->record(0), p) < 3) return units;
    const auto context_id = param_ref(p[2]);
    const auto context = context_id ? instances.first(*context_id) : std::nullopt;
    if (!context) return units;
    for (const Record record : context->records()) {
        if (record.name != "GLOBAL_UNIT_ASSIGNED_CONTEXT") continue;
        std::array<Value, 1> assigned;
        if (gather_params(record, assigned) < 1) continue;
        for (EntityId unit : param_refs(assigned[0])) {
            const auto instance = instances.first(unit);
            if (!instance) continue;
            if (has_record(*instance, "LENGTH_UNIT")) {
                units.length_mm =
                    unit_factor(instances, unit, Dimension::Length, 0).value_or(units.length_mm);
            } else if (has_record(*instance, "PLANE_ANGLE_UNIT")) {
                units.plane_angle_rad = unit_factor(instances, unit, Dimension::PlaneAngle, 0)
                                            .value_or(units.plane_angle_rad);
            }
        }
    }
    return units;
}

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
