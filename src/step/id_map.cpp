/*
 * Chooses how far ids may index a flat array and builds the index from id to instances. Both limit
 * overloads scan for the largest id and share one formula, which also sizes the index.
 */
#include "step/id_map.hpp"

#include <algorithm>

namespace quorlin::step {

namespace {

// A flat array costs a few bytes per id; past this many ids per instance a hash map is cheaper.
constexpr EntityId IDS_PER_INSTANCE = 4;
constexpr EntityId SLACK = 1024;

// With 10 instances the bound is 4 * 10 + 1024 = 1064: a largest id of 500 gives 501, so that id
// still fits the array, while 5000 gives 1064.
EntityId limit_for(EntityId largest, std::size_t instances) {
    const EntityId bound = IDS_PER_INSTANCE * static_cast<EntityId>(instances) + SLACK;
    return largest < bound ? largest + 1 : bound;
}

}  // namespace

EntityId dense_id_limit(const Section& section) {
    EntityId largest = 0;
    for (std::size_t i = 0; i < section.size(); ++i) largest = std::max(largest, section.id(i));
    return limit_for(largest, section.size());
}

EntityId dense_id_limit(const Exchange& exchange) {
    EntityId largest = 0;
    std::size_t instances = 0;
    for (const Section& section : exchange.sections()) {
        for (std::size_t i = 0; i < section.size(); ++i) largest = std::max(largest, section.id(i));
        instances += section.size();
    }
    return limit_for(largest, instances);
}

InstanceIndex::InstanceIndex(const Exchange& exchange)
    : exchange_(&exchange), first_(dense_id_limit(exchange)) {
    const auto& sections = exchange.sections();
    for (std::uint64_t s = 0; s < sections.size(); ++s) {
        const Section& section = sections[s];
        for (std::uint64_t i = 0; i < section.size(); ++i) {
            const std::uint64_t at = s << 40 | i;
            // A repeated id keeps its first position here; later ones queue in file order.
            if (!first_.insert(section.id(i), at)) more_[section.id(i)].push_back(at);
        }
    }
}

}  // namespace quorlin::step
