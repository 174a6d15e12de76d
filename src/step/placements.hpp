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
    EntityId parent = 0;  // the parent representation; none for a link that cannot be built
    Matrix transform{1.0};
    // A link whose transform cannot be built: the child stands in its own coordinates there, and
    // no further up.
    bool own_coordinates = false;
};

// Whether a transform can place geometry: finite, and neither singular nor of a determinant past
// the range of reals.
bool usable(const Matrix& transform);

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

    // Two entities a record relates, in the order it names them.
    struct Related {
        EntityId first = 0;
        EntityId second = 0;
    };
    // An ITEM_DEFINED_TRANSFORMATION's two items.
    std::optional<Related> item_transformation(EntityId id) const;
    // A REPRESENTATION_RELATIONSHIP (rep_1, rep_2) with a
    // REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION part in the same complex instance.
    struct TransformedRelationship {
        Related reps;
        EntityId transformation = 0;
    };
    std::optional<TransformedRelationship> transformed_relationship(EntityId id) const;

private:
    std::optional<model::Vec3> vector_of(EntityId id, std::string_view type) const;

    std::optional<InstanceIndex> own_;
    const InstanceIndex* instances_;
};

// The frame an item stands for where it places a representation. An AXIS2_PLACEMENT_3D: columns
// X, Y, Z (axis, default +Z) and the location, X being ref_direction (default +X) made normal to
// Z. A cartesian transformation operator: columns scale·X, scale·Y, scale·Z and local_origin, the
// axes derived as ISO 10303-42's base_axis does: Z is axis3 (default +Z); X is axis1 (default +X,
// or +Y when Z is +-X) made normal to Z; Y is axis2 (default +Y) made normal to Z and then to X,
// so that an operator may mirror. Where the default +Y runs in the plane of X and Z the standard
// leaves Y indeterminate: it is taken as Z × X, and `notes` says so. Scale default 1, and above 0.
// Directions are scaled by their largest component before they are made unit, so huge or tiny
// ratios neither overflow nor vanish. The error names the item and what keeps it from giving a
// frame; `notes`, when given, gains a line where a frame was completed by a rule of our own.
Result<Matrix> placement_matrix(const PlacementTables& tables, EntityId item,
                                std::vector<std::string>* notes = nullptr);

// Every placement of each child representation, in file order (relationships, then mapped
// items, then plain ties): a component placed several times (one bolt used in three holes, one
// plate mapped twice) has one link per placement; a repeat of a link already there is left out. A
// relationship's child is rep_1, unless the product structure (the NEXT_ASSEMBLY_USAGE_OCCURRENCE
// that its CONTEXT_DEPENDENT_SHAPE_REPRESENTATION names, and each product definition's
// SHAPE_DEFINITION_REPRESENTATION) shows rep_1 to be the assembly's: then the child is rep_2,
// placed by the inverse transform. A MAPPED_ITEM places its REPRESENTATION_MAP's representation
// in the representation listing the item, the map's origin on the item's target. A link whose
// frames give no usable transform places its child in the child's own coordinates, and says so.
// Beyond these, relationships without transformation (SHAPE_REPRESENTATION_RELATIONSHIP, as
// several exporters write) tie representations that stand in one place: a representation without
// links of its own stands wherever the placed representations nearest to it through ties stand
// (all of them, however many ties away, either way round); one that places others and has no
// place itself is never hung under another. A link that would put a representation inside itself
// is cut, so every representation has finitely many places.
class PlacementLinks {
public:
    // The links of a child representation, in file order; none for an unplaced one.
    std::span<const Placement> of(EntityId child) const;
    // The representation has links (those that cannot be built included).
    bool placed(EntityId representation) const { return node(representation) != nullptr; }
    // No representation has a link.
    bool empty() const { return linked_ == 0; }
    // How many places the representation has: one per path up its links to a representation
    // without any, or to a link that cannot be built; 1 for an unplaced one. Saturates at the
    // largest count.
    std::uint64_t place_count(EntityId representation) const;
    // The transform of the representation's first place (the first link at every step); the
    // identity for an unplaced one.
    Matrix first_place(EntityId representation) const;
    // One line per link that could not be built or was cut, saying which and why, in the order
    // they were found.
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    friend class LinkBuilder;
    friend class PlaceWalk;

    // A representation with links; its links are links_[begin, end).
    struct Node {
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
        std::uint64_t places = 1;
        // A node of one link that can be built: the first node up the chain of such nodes that
        // has none or several, and the product of the chain's transforms, as long as it is
        // usable.
        bool jumps = false;
        EntityId jump_to = 0;
        Matrix jump{1.0};
    };
    const Node* node(EntityId id) const;

    IdHashMap<std::uint32_t> index_;
    std::vector<Node> nodes_;
    std::vector<Placement> links_;  // each node's in file order, node after node
    std::size_t linked_ = 0;        // nodes with links
    std::vector<std::string> warnings_;
};

PlacementLinks collect_placement_links(const Exchange& exchange, const InstanceIndex& instances);
PlacementLinks collect_placement_links(const Exchange& exchange);

// Of the representations holding a shell, those whose places it takes: the placed ones (one that
// only lists it, placed nowhere, as a shape aspect's does, adds no place), but for one that
// stands at the very places of one before it (a product's shape tied to the representation that
// lists the same solid). None when none is placed: the shell stands in its own coordinates.
std::vector<EntityId> placed_representations(const PlacementLinks& links,
                                             std::span<const EntityId> owners);

// Every place of a representation, one after the other, depth first in link order: the
// transform of each path up its links, the child's link first (T_k x ... x T_1). Holds one frame
// per branching representation of the current path, never the whole list, and passes a chain of
// single links in one step, so the work is proportional to the places given. A path whose product
// of links stops being usable at some link ends there: that place stands where the links below
// it put it.
class PlaceWalk {
public:
    PlaceWalk(const PlacementLinks& links, EntityId representation);
    std::optional<Matrix> next();
    // The places given so far that ended below a link whose product was not usable.
    std::uint64_t stopped() const { return stopped_; }

private:
    struct Frame {
        std::uint32_t next = 0;  // the links still to follow, into the links' list
        std::uint32_t end = 0;
        Matrix below{1.0};
    };
    void enter(EntityId representation, Matrix below);

    const PlacementLinks& links_;
    std::vector<Frame> stack_;
    std::optional<Matrix> ready_;
    std::uint64_t stopped_ = 0;
};

}  // namespace quorlin::step
