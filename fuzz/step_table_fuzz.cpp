/*
 * Runs the STEP stages that follow parsing over bytes the parser accepts. A first pass builds an
 * entity table for each section, checks its spans and decodes the parameters of the records. A
 * second pass asks for the colour, placement and units of each id, which needs the instance index
 * and the links collected over the whole exchange in between.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "step/entities.hpp"
#include "step/params.hpp"
#include "step/parse.hpp"
#include "step/placements.hpp"
#include "step/styles.hpp"
#include "step/units.hpp"

namespace {

using namespace quorlin::step;

// Every span of a record must lie inside its pool.
void check_spans(const EntityTable& table) {
    // Written without offset + count, which could wrap around and pass. The offset test comes
    // first, so the subtraction cannot go below zero: with a pool of 10, offset 8 and count 3, 3
    // <= 2 fails.
    const auto inside = [](std::size_t pool, Span span) {
        return span.offset <= pool && span.count <= pool - span.offset;
    };
    for (const auto& curve : table.b_spline_curves) {
        if (!inside(table.ids.size(), curve.control_points) ||
            !inside(table.integers.size(), curve.multiplicities) ||
            !inside(table.reals.size(), curve.knots) ||
            !inside(table.reals.size(), curve.weights)) {
            __builtin_trap();
        }
    }
    for (const auto& surface : table.b_spline_surfaces) {
        // The control points form a full grid, so 4 by 3 needs exactly 12 ids; a span inside the
        // pool with another count still traps.
        if (surface.control_points.count != surface.u_count * surface.v_count ||
            !inside(table.ids.size(), surface.control_points) ||
            !inside(table.reals.size(), surface.u_knots) ||
            !inside(table.reals.size(), surface.v_knots) ||
            !inside(table.reals.size(), surface.weights)) {
            __builtin_trap();
        }
    }
    for (const auto& shell : table.shells) {
        if (!inside(table.ids.size(), shell.faces)) __builtin_trap();
    }
}

}  // namespace

// Parser, entity table, styles, placements and units over any bytes that parse.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto exchange = parse(StepText::borrow(bytes), ParseOptions{1, 0});
    if (!exchange) return 0;
    for (const Section& section : exchange->sections()) {
        const EntityTable table = build_entity_table(section);
        check_spans(table);
        for (std::size_t i = 0; i < section.size(); ++i) {
            (void)table.find(section.id(i));
            (void)table.untyped_name(section.id(i));
            // One instance can hold several records, so the parameters are walked record by
            // record.
            for (const Record record : section[i].records()) {
                for (Value param : record.params.elements()) (void)param_text(param);
            }
        }
    }
    const InstanceIndex instances(*exchange);
    const StepStyles styles = collect_step_styles(*exchange, instances);
    const PlacementLinks placements = collect_placement_links(*exchange, instances);
    for (const Section& section : exchange->sections()) {
        for (std::size_t i = 0; i < section.size(); ++i) {
            const EntityId id = section.id(i);
            (void)colour_of_entity(styles, id);
            // The result goes into both lookups unchecked, so they also face ids that no
            // representation owns.
            const EntityId representation = owning_representation(styles, id);
            (void)placements.first_place(representation);
            (void)representation_units(instances, representation);
        }
    }
    (void)count_step_colours(styles);
    return 0;
}
