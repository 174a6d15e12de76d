#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "model/model.hpp"
#include "step/exchange.hpp"
#include "step/id_map.hpp"

// Face colours from a STEP file's presentation styles: the colour each styled item's style chain
// leads to, and the ownership links (face -> shell -> solid -> representation) through which a
// face without a style of its own takes its owner's. Nothing here logs or fails: a malformed or
// unsupported entity is simply not recorded.
namespace quorlin::step {

struct StepStyles {
    // Styled targets whose style chain reached a colour; the file's numbers as they stand.
    IdHashMap<model::Colour> colours;
    IdMap<EntityId> parents;  // entity -> the entity that owns it
    // Entity -> the representations that list it beside the owner above it (a solid listed by
    // two representations).
    IdHashMap<std::vector<EntityId>> also_listed_by;
    IdHashMap<EntityId> aliases;   // ORIENTED_FACE -> the face it orients
    std::uint64_t unresolved = 0;  // styled items that reached no colour
};

// Reads every instance of every data section once. Beyond the plain ownership rules, a face
// that a shell lists only through an ORIENTED_FACE is owned by that shell too, so that it takes
// the shell's colour like any other face of it; and the shell behind a void's
// ORIENTED_CLOSED_SHELL is owned by the solid with the voids, so that it takes the solid's colour
// and place.
StepStyles collect_step_styles(const Exchange& exchange);
// The same with an index of the instances that other readers share.
StepStyles collect_step_styles(const Exchange& exchange, const InstanceIndex& instances);

// The entity's own colour, else its owner's, up the chain face -> shell -> solid ->
// representation (eight steps at most); an ORIENTED_FACE stands for its face.
std::optional<model::Colour> colour_of_entity(const StepStyles& styles, EntityId entity);

// The number of distinct colour keys among the styled colours.
std::uint64_t count_step_colours(const StepStyles& styles);

// The last owner reached from the entity (itself when it has none), eight steps at most: for a
// shell, the representation that holds it.
EntityId owning_representation(const StepStyles& styles, EntityId entity);

// Every representation that holds the entity: the last owner first, then, in file order, each
// other representation that lists the entity or one of its owners on the way up.
std::vector<EntityId> owning_representations(const StepStyles& styles, EntityId entity);

}  // namespace quorlin::step
