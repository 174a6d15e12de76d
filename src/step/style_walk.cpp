#include "step/style_walk.hpp"

namespace quorlin::step {

// Breadth first from a list, the first colour met is that of the first entity of the list whose
// own walk meets a colour in the fewest steps: the walks from the entities before it meet none
// that near, so none of their entities lies on its way to that colour, and the order in which its
// own entities are met is the order of its own walk. An entity's own walk is the walk from the
// list of its references, one step further; hence the answer of each entity, for each number of
// steps left, is worked out once from those of its references.
std::optional<model::Colour> StyleWalk::colour_of(std::span<const EntityId> styles,
                                                  bool surface_only) {
    Found best;
    for (EntityId style : styles) {
        const Found found = nearest_colour(style, MAX_DEPTH, surface_only);
        if (found.found() && (!best.found() || found.depth < best.depth)) best = found;
        if (best.depth == 0) break;
    }
    if (!best.found()) return std::nullopt;
    return best.colour;
}

StyleWalk::Found StyleWalk::nearest_colour(EntityId entity, int steps_left, bool surface_only) {
    const Key key{entity, steps_left, surface_only};
    if (const auto known = known_.find(key); known != known_.end()) return known->second;
    Found best;
    if (const auto colour = graph_.colour(entity)) {
        best = {*colour, 0};
    } else if (steps_left > 0 && !(surface_only && graph_.curve_or_point_style(entity))) {
        ++expansions_;
        for (EntityId next : graph_.references(entity)) {
            const Found found = nearest_colour(next, steps_left - 1, surface_only);
            if (found.found() && (!best.found() || found.depth + 1 < best.depth))
                best = {found.colour, found.depth + 1};
            if (best.depth == 1) break;
        }
    }
    known_.emplace(key, best);
    return best;
}

}  // namespace quorlin::step
