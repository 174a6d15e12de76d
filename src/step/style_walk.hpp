#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "model/hash.hpp"
#include "model/model.hpp"
#include "step/exchange.hpp"

// The colour a list of style entities leads to: the first colour met breadth first over the
// references, no deeper than twelve steps; curve and point styles are not followed when only
// surface styles count. Many styled items share their style entities, so each entity's answer
// is worked out once, for the steps left below it, and reused by every walk that reaches it.
namespace quorlin::step {

// What the walk reads of the file, entity by entity.
struct StyleGraph {
    std::function<std::vector<EntityId>(EntityId)> references;
    std::function<std::optional<model::Colour>(EntityId)> colour;
    // A CURVE_STYLE or a POINT_STYLE.
    std::function<bool(EntityId)> curve_or_point_style;
};

class StyleWalk {
public:
    static constexpr int MAX_DEPTH = 12;

    explicit StyleWalk(StyleGraph graph) : graph_(std::move(graph)) {}

    std::optional<model::Colour> colour_of(std::span<const EntityId> styles, bool surface_only);

    // The number of entities whose references have been followed, over every walk so far.
    std::uint64_t expansions() const { return expansions_; }

private:
    // The colour nearest an entity, first in breadth-first order, and how many steps away; none
    // (depth -1) when there is no colour within the steps left.
    struct Found {
        model::Colour colour{};
        int depth = -1;
        bool found() const { return depth >= 0; }
    };
    struct Key {
        EntityId entity;
        int steps_left;
        bool surface_only;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return static_cast<std::size_t>(model::hash_combine(
                k.entity, static_cast<std::uint64_t>(k.steps_left) * 2 + k.surface_only));
        }
    };

    Found nearest_colour(EntityId entity, int steps_left, bool surface_only);

    StyleGraph graph_;
    std::unordered_map<Key, Found, KeyHash> known_;
    std::uint64_t expansions_ = 0;
};

}  // namespace quorlin::step
