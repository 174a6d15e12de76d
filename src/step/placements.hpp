#pragma once

#include <glm/mat4x4.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/model.hpp"
#include "model/result.hpp"
#include "step/exchange.hpp"
#include "step/id_map.hpp"

// Assembly placements: each REPRESENTATION_RELATIONSHIP that carries an ITEM_DEFINED_TRANSFORMATION
// between two frames, and each MAPPED_ITEM, becomes one 4 x 4 transform from the child
// representation's coordinates into its parent's. Nothing here fails the load: a link that cannot
// be built is left out, and the links that say why are kept for the engine to log.
namespace quorlin::step {

// Acts on columns: a point is (x, y, z, 1), a direction (x, y, z, 0).
using Matrix = glm::dmat4;

struct Placement {
    EntityId parent = 0;  // the parent representation
    Matrix transform{1.0};
};

// The points, directions and frames of the file, read on demand; a later instance with the same
// id replaces an earlier one.
class PlacementTables {
public:
    struct AxisPlacement {
        EntityId location = 0;
        std::optional<EntityId> axis;
        std::optional<EntityId> ref_direction;
    };
    // A CARTESIAN_TRANSFORMATION_OPERATOR(_3D), simple or complex.
    struct TransformationOperator {
        std::optional<EntityId> axis1;
        std::optional<EntityId> axis2;
        std::optional<EntityId> axis3;
        EntityId local_origin = 0;
        std::optional<double> scale;  // none when unset
        bool scale_unreadable = false;
    };

    explicit PlacementTables(const Exchange& exchange)
        : own_(std::in_place, exchange), instances_(&*own_) {}
    explicit PlacementTables(const InstanceIndex& instances) : instances_(&instances) {}

    // CARTESIAN_POINT and DIRECTION with at least three plain numbers (further ones ignored).
    std::optional<model::Vec3> point(EntityId id) const;
    std::optional<model::Vec3> direction(EntityId id) const;
    // AXIS2_PLACEMENT_3D whose location is a reference.
    std::optional<AxisPlacement> axis_placement(EntityId id) const;
    std::optional<TransformationOperator> transformation_operator(EntityId id) const;

private:
    std::optional<model::Vec3> vector_of(EntityId id, std::string_view type) const;

    std::optional<InstanceIndex> own_;
    const InstanceIndex* instances_;
};

// The frame an item stands for where it places a representation. An AXIS2_PLACEMENT_3D: columns
// X, Y, Z (axis, default +Z) and the location, X being ref_direction (default +X) made normal to
// Z. A cartesian transformation operator: columns scale·X, scale·Y, scale·Z and local_origin, the
// axes derived as ISO 10303-42 does (axis3 default +Z, axis1 made normal to it, axis2 made normal
// to both, default axis3 × axis1), scale default 1. Directions are scaled by their largest
// component before they are made unit, so huge or tiny ratios neither overflow nor vanish. The
// error names the item and what keeps it from giving a frame.
Result<Matrix> placement_matrix(const PlacementTables& tables, EntityId item);

// Every placement of each child representation, in file order (relationships, then mapped
// items): a component placed several times (one bolt used in three holes, one plate mapped
// twice) has one link per placement; a repeat of a link already there is left out. A
// relationship's child is rep_1, unless the product structure (the NEXT_ASSEMBLY_USAGE_OCCURRENCE
// that its CONTEXT_DEPENDENT_SHAPE_REPRESENTATION names, and each product definition's
// SHAPE_DEFINITION_REPRESENTATION) shows rep_1 to be the assembly's: then the child is rep_2,
// placed by the inverse transform. A MAPPED_ITEM places its REPRESENTATION_MAP's representation
// in the representation listing the item, the map's origin on the item's target. Beyond these, a
// representation tied to a placed one by relationships without transformation
// (SHAPE_REPRESENTATION_RELATIONSHIP, as several exporters write), either way round and through
// any number of such ties, stands where that one stands, unless it already has a place or places
// others itself. A link whose frames give no usable transform is refused: the child has no place
// there (it is not drawn in its own coordinates instead). A link that would put a representation
// inside itself is cut, so every representation has finitely many places.
class PlacementLinks {
public:
    // The links of a child representation, in file order; none for an unplaced one.
    std::span<const Placement> of(EntityId child) const;
    // The representation has links, or had links that were all refused.
    bool placed(EntityId representation) const { return node(representation) != nullptr; }
    // No representation has a link.
    bool empty() const { return linked_ == 0; }
    // How many places the representation has: one per path up its links to a representation
    // without any, none through a refused link; 1 for an unplaced one. Saturates at the largest
    // count.
    std::uint64_t place_count(EntityId representation) const;
    // The transform of the representation's first place (the first link at every step); the
    // identity for one without any place.
    Matrix first_place(EntityId representation) const;
    // One line per link left out, saying which and why, in the order they were found.
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    friend class LinkBuilder;
    friend class PlaceWalk;

    // A representation with links or refused ones; its links are links_[begin, end).
    struct Node {
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
        std::uint64_t places = 1;
        // For a node of one link: the first node up the chain of single links that has none or
        // several, and the product of the chain's transforms.
        EntityId jump_to = 0;
        Matrix jump{1.0};
    };
    const Node* node(EntityId id) const;

    std::unordered_map<EntityId, std::uint32_t> index_;
    std::vector<Node> nodes_;
    std::vector<Placement> links_;  // each node's in file order, node after node
    std::size_t linked_ = 0;
    std::vector<std::string> warnings_;
};

PlacementLinks collect_placement_links(const Exchange& exchange, const InstanceIndex& instances);
PlacementLinks collect_placement_links(const Exchange& exchange);

// Every place of a representation, one after the other, depth first in link order: the
// transform of each path up its links, the child's link first (T_k x ... x T_1). Holds one frame
// per branching representation of the current path, never the whole list, and passes a chain of
// single links in one step, so the work is proportional to the places given.
class PlaceWalk {
public:
    PlaceWalk(const PlacementLinks& links, EntityId representation);
    std::optional<Matrix> next();

private:
    struct Frame {
        std::uint32_t next = 0;  // the links still to follow, into the links' list
        std::uint32_t end = 0;
        Matrix below{1.0};
    };
    void enter(EntityId representation, const Matrix& below);

    const PlacementLinks& links_;
    std::vector<Frame> stack_;
    std::optional<Matrix> ready_;
};

}  // namespace quorlin::step
