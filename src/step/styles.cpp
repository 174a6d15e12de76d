/*
 * Collects the colours a STEP file gives its geometry, and the links that say which entity owns
 * which, then answers colour and owner questions from them. StyleIndex reads all records once and
 * completes the owner links afterwards, since a record may come before or after those it names.
 * Its resolve() runs a StyleWalk for each styled item and moves the tables into a StepStyles. The
 * free functions climb the `parents` of that result: a colour query stops at the nearest coloured
 * owner, an owner query goes on to the last one. Colours of oriented faces are stored under the
 * face behind them, so writing and reading must apply the same aliases.
 */
#include "step/styles.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "step/params.hpp"
#include "step/style_walk.hpp"

namespace quorlin::step {

namespace {

// Bounds each climb through the owners. The links come from the file and may form a ring: the
// climbs stop at an entity that owns itself, but a ring of two, A to B to A, ends only by this
// limit. A usual chain is short: face, shell, solid, representation.
constexpr int MAX_OWNER_STEPS = 8;

struct NamedColour {
    std::string_view name;
    model::Colour colour;
};

// The names must be in lower case, because named_colour lowers the text it looks up and not the
// table.
constexpr std::array<NamedColour, 9> NAMED_COLOURS{{
    {"red", {1, 0, 0}},
    {"green", {0, 1, 0}},
    {"blue", {0, 0, 1}},
    {"yellow", {1, 1, 0}},
    {"magenta", {1, 0, 1}},
    {"cyan", {0, 1, 1}},
    {"black", {0, 0, 0}},
    {"white", {1, 1, 1}},
    {"grey", {0.5, 0.5, 0.5}},
}};

// Takes the text by value so that it can be lowered in place, ASCII letters only and whatever the
// locale: "Red" becomes "red" and gives (1, 0, 0). A name outside the table gives none, and the
// entity is then not recorded as a colour.
std::optional<model::Colour> named_colour(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const NamedColour& named : NAMED_COLOURS) {
        if (named.name == name) return named.colour;
    }
    return std::nullopt;
}

// The order of `styles` counts: when two of them lead to a colour in equally many steps, StyleWalk
// keeps the first.
struct StyledItem {
    std::vector<EntityId> styles;
    EntityId item = 0;
};

// The working index. `references` and `type_names` are read on demand from the instances
// themselves: only the entities a style walk reaches are ever asked for.
class StyleIndex {
public:
    StyleIndex(const Exchange& exchange, const InstanceIndex& instances)
        : instances_(instances), parents_(dense_id_limit(exchange)) {
        for (const Section& section : exchange.sections()) {
            for (const Instance instance : section) {
                // Each part of a complex instance is indexed under the same id, so the instance is
                // recognised by whichever part has a known type name.
                for (const Record record : instance.records())
                    index_style_entity(instance.id(), record);
            }
        }
        // These passes wait until the whole file is indexed: the shell that lists an oriented
        // face, or the solid that names a void, may stand anywhere in it.
        own_faces_through_oriented_faces();
        own_void_shells();
        find_other_listings();
    }

    // Can be called once only, as it moves the tables out of the index. The walk's callbacks read
    // the index through `this`, so the walk must not outlive it.
    StepStyles resolve() {
        StepStyles styles;
        StyleWalk walk(StyleGraph{[this](EntityId id) { return references(id); },
                                  [this](EntityId id) -> std::optional<model::Colour> {
                                      const auto colour = colour_entities_.find(id);
                                      if (colour == colour_entities_.end()) return std::nullopt;
                                      return colour->second;
                                  },
                                  [this](EntityId id) {
                                      const std::string_view type = type_name(id);
                                      return type == "CURVE_STYLE" || type == "POINT_STYLE";
                                  }});
        for (const StyledItem& styled : styled_items_) {
            // Surface styles come first, and curve and point styles count only when those give no
            // colour. With a red surface style and a blue curve style on one item the result is
            // red, even if the blue is fewer steps away.
            auto colour = walk.colour_of(styled.styles, true);
            if (!colour) colour = walk.colour_of(styled.styles, false);
            if (!colour) {
                ++styles.unresolved;
                continue;
            }
            // A style on an oriented face is stored under the face it names, so both share one
            // entry. Styled items are taken in file order and a later colour replaces an earlier
            // one on the same target.
            const auto alias = aliases_.find(styled.item);
            const EntityId target = alias == aliases_.end() ? styled.item : alias->second;
            styles.colours.insert_or_assign(target, *colour);
        }
        styles.parents = std::move(parents_);
        styles.also_listed_by = std::move(also_listed_by_);
        styles.aliases = std::move(aliases_);
        return styles;
    }

private:
    void index_style_entity(EntityId a, const Record& record) {
        // Most records are none of these: their parameters are gathered only on a match.
        std::array<Value, 4> p;
        const auto count = [&] { return gather_params(record, p); };
        const std::string_view name = record.name;
        if (name == "COLOUR_RGB") {
            if (count() < 4) return;
            model::Colour colour{};
            // Parameter 0 is the name, so channel k is read from k + 1. A channel that gives no
            // number counts as 0, and the colour is kept.
            for (int k = 0; k < 3; ++k) colour[k] = param_number(p[k + 1]).value_or(0.0);
            colour_entities_.insert_or_assign(a, colour);
        } else if (name == "PRE_DEFINED_ITEM" || name == "PRE_DEFINED_COLOUR" ||
                   name == "DRAUGHTING_PRE_DEFINED_COLOUR") {
            if (count() < 1) return;
            if (auto text = param_text(p[0])) {
                if (auto colour = named_colour(*text))
                    colour_entities_.insert_or_assign(a, *colour);
            }
        } else if (name == "STYLED_ITEM" || name == "OVER_RIDING_STYLED_ITEM") {
            if (count() < 3) return;
            if (auto item = param_ref(p[2])) styled_items_.push_back({param_refs(p[1]), *item});
        } else if (name == "OPEN_SHELL" || name == "CLOSED_SHELL") {
            if (count() < 2) return;
            for (EntityId face : param_refs(p[1])) parents_.assign(face, a);
        } else if (name == "ORIENTED_OPEN_SHELL" || name == "ORIENTED_CLOSED_SHELL") {
            if (count() < 3) return;
            if (auto shell = param_ref(p[2])) {
                // The link runs from the oriented shell to the shell behind it. A BREP_WITH_VOIDS
                // may name the same oriented shell and record the solid as its owner;
                // own_void_shells then links the inner shell to the solid as well.
                parents_.assign(a, *shell);
                oriented_shells_.insert_or_assign(a, *shell);
            }
        } else if (name == "ORIENTED_FACE") {
            if (count() < 3) return;
            if (auto face = param_ref(p[2])) {
                aliases_.insert_or_assign(a, *face);
                oriented_faces_.push_back(a);
            }
        } else if (name == "SHELL_BASED_SURFACE_MODEL") {
            // Its open shells stand where the representation listing the model stands.
            if (count() < 2) return;
            for (EntityId shell : param_refs(p[1])) parents_.assign(shell, a);
        } else if (name == "FACETED_BREP" || name == "MANIFOLD_SOLID_BREP") {
            if (count() < 2) return;
            if (auto outer = param_ref(p[1])) parents_.assign(*outer, a);
        } else if (name == "BREP_WITH_VOIDS") {
            if (count() < 2) return;
            if (auto outer = param_ref(p[1])) parents_.assign(*outer, a);
            // The voids are read separately, so a record with only two parameters still gives its
            // outer shell an owner.
            if (gather_params(record, p) >= 3) {
                for (EntityId void_shell : param_refs(p[2])) {
                    parents_.assign(void_shell, a);
                    voids_.emplace_back(void_shell, a);
                }
            }
        } else if (name == "SHAPE_REPRESENTATION" || name == "ADVANCED_BREP_SHAPE_REPRESENTATION" ||
                   name == "MANIFOLD_SURFACE_SHAPE_REPRESENTATION" ||
                   name == "GEOMETRICALLY_BOUNDED_SURFACE_SHAPE_REPRESENTATION") {
            if (count() < 2) return;
            for (EntityId item : param_refs(p[1])) {
                parents_.insert(item, a);
                // An item has one owner entry but may be listed by several representations. The
                // pair is kept so that find_other_listings can compare it with the owner that
                // stands once all records are read.
                listings_.emplace_back(item, a);
            }
        }
    }

    // A shell that lists an ORIENTED_FACE owns the oriented face, not the face behind it, which
    // would then find no owner and lose the shell's colour.
    void own_faces_through_oriented_faces() {
        // File order decides when several oriented faces name one face: the first that a shell
        // lists gives the owner, and the others then find the face owned. A face that already has
        // an owner keeps it. The at() cannot fail, since an id enters this list together with its
        // alias.
        for (EntityId oriented : oriented_faces_) {
            const EntityId face = aliases_.at(oriented);
            if (parents_.contains(face)) continue;
            if (const EntityId* shell = parents_.find(oriented)) parents_.assign(face, *shell);
        }
    }

    // A void names its shell through an ORIENTED_CLOSED_SHELL, which the shell does not point
    // back to: the shell is owned by the solid too, so that its faces take the solid's colour
    // and the shell the solid's place.
    void own_void_shells() {
        for (const auto& [void_shell, solid] : voids_) {
            // A void that names its shell directly is not found here and needs nothing more:
            // indexing has already made the solid its owner.
            const auto oriented = oriented_shells_.find(void_shell);
            if (oriented != oriented_shells_.end()) parents_.insert(oriented->second, solid);
        }
    }

    // A representation listing an item that another entity owns: the item (a solid used by two
    // representations, say) stands in this one too.
    void find_other_listings() {
        // For example, if solid 10 is listed by representations 20 and 30 and its owner is 20, the
        // pair with 20 is skipped and 30 is added to its other listings. A repeated listing is
        // added once.
        for (const auto& [item, representation] : listings_) {
            const EntityId* owner = parents_.find(item);
            if (owner != nullptr && *owner == representation) continue;
            auto& others = also_listed_by_[item];
            if (std::find(others.begin(), others.end(), representation) == others.end())
                others.push_back(representation);
        }
        listings_ = {};
    }

    // Every reference in the records of the instances named `id`.
    std::vector<EntityId> references(EntityId id) const {
        std::vector<EntityId> refs;
        instances_.for_each(id, [&](const Instance& instance) {
            for (const Record record : instance.records()) collect_refs(record.params, refs);
        });
        return refs;
    }

    // The first instance with the id decides. An unknown id gives an empty name, which is neither
    // of the style types tested in resolve().
    std::string_view type_name(EntityId id) const {
        const auto instance = instances_.first(id);
        return instance ? instance->type_name() : std::string_view();
    }

    const InstanceIndex& instances_;
    std::vector<StyledItem> styled_items_;
    IdHashMap<model::Colour> colour_entities_;
    IdMap<EntityId> parents_;
    IdHashMap<EntityId> aliases_;
    std::vector<EntityId> oriented_faces_;                 // in file order
    IdHashMap<EntityId> oriented_shells_;                  // -> the shell it orients
    std::vector<std::pair<EntityId, EntityId>> voids_;     // (void, solid) in file order
    std::vector<std::pair<EntityId, EntityId>> listings_;  // (item, representation) in file order
    IdHashMap<std::vector<EntityId>> also_listed_by_;
};

}  // namespace

StepStyles collect_step_styles(const Exchange& exchange, const InstanceIndex& instances) {
    return StyleIndex(exchange, instances).resolve();
}

// The temporary index lives until the call returns, which is long enough: the result holds the
// moved tables and no reference to the instances.
StepStyles collect_step_styles(const Exchange& exchange) {
    return collect_step_styles(exchange, InstanceIndex(exchange));
}

// The nearest colour wins: a face's own colour hides its shell's, and the shell's hides the
// solid's. Only `parents` is climbed, so a colour on a representation that merely also lists the
// item is not taken. None is returned when the chain ends, or the step limit is reached, without a
// colour.
std::optional<model::Colour> colour_of_entity(const StepStyles& styles, EntityId entity) {
    if (const auto alias = styles.aliases.find(entity); alias != styles.aliases.end()) {
        entity = alias->second;
    }
    for (int step = 0; step < MAX_OWNER_STEPS; ++step) {
        if (const auto colour = styles.colours.find(entity); colour != styles.colours.end()) {
            return colour->second;
        }
        const EntityId* parent = styles.parents.find(entity);
        if (parent == nullptr || *parent == entity) return std::nullopt;
        entity = *parent;
    }
    return std::nullopt;
}

// Counts distinct colour keys, not coloured entities: three red faces add one.
std::uint64_t count_step_colours(const StepStyles& styles) {
    std::set<std::uint32_t> keys;
    for (const auto& [entity, colour] : styles.colours) keys.insert(model::colour_key(colour));
    return keys.size();
}

namespace {

// The last owner reached from the entity (itself when it has none), eight steps at most, with
// `visit` called for the entity and each owner on the way.
template <class Visit>
EntityId last_owner(const StepStyles& styles, EntityId entity, Visit&& visit) {
    // On a chain longer than the limit, the eighth round visits the eighth entity and returns its
    // owner, for which `visit` has not been called.
    for (int step = 0; step < MAX_OWNER_STEPS; ++step) {
        visit(entity);
        const EntityId* parent = styles.parents.find(entity);
        if (parent == nullptr || *parent == entity) break;
        entity = *parent;
    }
    return entity;
}

}  // namespace

// The last owner comes first, then the other listings found on the way, nearest entity first and
// each once. For face 11, shell 20, solid 30 and representation 40, with the solid also listed by
// 50, the result is 40, 50. The list is never empty: an entity without an owner gives itself, so
// an element need not be a representation.
std::vector<EntityId> owning_representations(const StepStyles& styles, EntityId entity) {
    std::vector<EntityId> others;
    const EntityId last = last_owner(styles, entity, [&](EntityId on_the_way) {
        const auto also = styles.also_listed_by.find(on_the_way);
        if (also == styles.also_listed_by.end()) return;
        for (EntityId representation : also->second) {
            if (std::find(others.begin(), others.end(), representation) == others.end())
                others.push_back(representation);
        }
    });
    std::vector<EntityId> owners{last};
    for (EntityId representation : others) {
        // The last owner is known only after the climb, so it is filtered out here and not while
        // the listings are gathered.
        if (representation != last) owners.push_back(representation);
    }
    return owners;
}

// Gives the same entity as the first element of owning_representations, without looking at other
// listings.
EntityId owning_representation(const StepStyles& styles, EntityId entity) {
    return last_owner(styles, entity, [](EntityId) {});
}

}  // namespace quorlin::step
