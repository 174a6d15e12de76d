#pragma once

#include <glm/mat4x4.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "model/model.hpp"
#include "step/exchange.hpp"
#include "step/id_map.hpp"

// Assembly placements: each REPRESENTATION_RELATIONSHIP that carries an ITEM_DEFINED_TRANSFORMATION
// between two AXIS2_PLACEMENT_3D, and each MAPPED_ITEM, becomes one 4 x 4 transform from the
// child representation's coordinates into its parent's. Nothing here fails: what cannot be read
// only removes the relationships that need it.
namespace quorlin::step {

// Acts on columns: a point is (x, y, z, 1), a direction (x, y, z, 0).
using Matrix = glm::dmat4;

struct Placement {
    EntityId parent = 0;  // the parent representation
    Matrix transform{1.0};
};

// Child representation -> its parent and the transform into the parent's coordinates.
using Placements = std::unordered_map<EntityId, Placement>;

// The points, directions and axis placements of the file, read on demand; a later instance with
// the same id replaces an earlier one.
class PlacementTables {
public:
    struct AxisPlacement {
        EntityId location = 0;
        std::optional<EntityId> axis;
        std::optional<EntityId> ref_direction;
    };

    explicit PlacementTables(const Exchange& exchange)
        : own_(std::in_place, exchange), instances_(&*own_) {}
    explicit PlacementTables(const InstanceIndex& instances) : instances_(&instances) {}

    // CARTESIAN_POINT and DIRECTION with at least three plain numbers (further ones ignored).
    std::optional<model::Vec3> point(EntityId id) const;
    std::optional<model::Vec3> direction(EntityId id) const;
    // AXIS2_PLACEMENT_3D whose location is a reference.
    std::optional<AxisPlacement> axis_placement(EntityId id) const;

private:
    std::optional<model::Vec3> vector_of(EntityId id, std::string_view type) const;

    std::optional<InstanceIndex> own_;
    const InstanceIndex* instances_;
};

// Reads every instance of every data section. A relationship's child is rep_1, unless the
// product structure (the NEXT_ASSEMBLY_USAGE_OCCURRENCE that its CONTEXT_DEPENDENT_SHAPE_
// REPRESENTATION names, and each product definition's SHAPE_DEFINITION_REPRESENTATION) shows
// rep_1 to be the assembly's: then the child is rep_2, placed by the inverse transform. A
// MAPPED_ITEM places its REPRESENTATION_MAP's representation in the representation listing the
// item, the map's origin on the item's target. Beyond these, a representation that holds
// geometry and is tied to a placed representation only by a relationship without transformation
// (SHAPE_REPRESENTATION_RELATIONSHIP, as several exporters write) takes that representation's
// place, unless it already has one or places others itself.
Placements collect_placements(const Exchange& exchange);
// The same with an index of the instances that other readers share.
Placements collect_placements(const Exchange& exchange, const InstanceIndex& instances);

// The frame of one AXIS2_PLACEMENT_3D: columns X, Y, Z (axis, default +Z) and the location;
// X is ref_direction (default +X) made normal to Z. None without a known location or with a
// zero axis.
std::optional<Matrix> placement_matrix(const PlacementTables& tables, EntityId placement);

// The transforms met walking from the representation up its parents (32 links at most),
// the child's first: T_k x ... x T_1. The identity for a representation without placement.
Matrix representation_transform(const Placements& placements, EntityId representation);

// Every placement of each child representation, in file order (relationships, then mapped
// items): a component placed several times (one bolt used in three holes, one plate mapped
// twice) has one entry per placement. The same links and ties as `Placements`; a repeat of an
// entry already there is left out.
using PlacementLinks = std::unordered_map<EntityId, std::vector<Placement>>;

PlacementLinks collect_placement_links(const Exchange& exchange, const InstanceIndex& instances);

// One transform per path from the representation up its links, depth first in link order, each
// the product of the path's transforms with the child's first; the identity alone for a
// representation without links. A path ends after 32 links or where it would meet a
// representation it already passed; at most `limit` paths are followed.
std::vector<Matrix> representation_transforms(const PlacementLinks& links, EntityId representation,
                                              std::size_t limit);

// How many transforms `representation_transforms` gives, found without building them.
std::size_t representation_transform_count(const PlacementLinks& links, EntityId representation,
                                           std::size_t limit);

// How many transforms `representation_transforms` finds without its limit, counted without
// building one, so that a file whose assembly multiplies a part past what can be built is known
// before anything is placed. Saturates at the largest count. Exact where the links never lead
// back to a representation already passed; where they do, a count kept from another path may
// differ from the walk's.
class PlacementCounter {
public:
    explicit PlacementCounter(const PlacementLinks& links) : links_(links) {}
    std::uint64_t count(EntityId representation);

private:
    std::uint64_t paths(EntityId current, int links_left);

    struct Key {
        EntityId id = 0;
        int links_left = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            return std::hash<EntityId>()(key.id * 33 + static_cast<EntityId>(key.links_left));
        }
    };

    const PlacementLinks& links_;
    std::unordered_map<Key, std::uint64_t, KeyHash> counted_;  // paths from each key
    std::vector<EntityId> path_;
};

}  // namespace quorlin::step
