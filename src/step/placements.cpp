#include "step/placements.hpp"

#include <fmt/format.h>
#include <glm/matrix.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/geometry.hpp"
#include "model/hash.hpp"
#include "model/numeric.hpp"
#include "step/params.hpp"

namespace quorlin::step {

using model::Vec3;
using namespace model::vector_ops;

namespace {

// Below this squared length a vector made normal to an axis is taken to run along the axis.
constexpr double PARALLEL2 = 1e-20;

using Related = PlacementTables::Related;

// Two references at params 2 and 3, as in ITEM_DEFINED_TRANSFORMATION and
// REPRESENTATION_RELATIONSHIP (name, description, first, second).
std::optional<Related> third_and_fourth(const Record& record) {
    std::array<Value, 4> p;
    if (gather_params(record, p) < 4) return std::nullopt;
    const auto first = param_ref(p[2]);
    const auto second = param_ref(p[3]);
    if (!first || !second) return std::nullopt;
    return Related{*first, *second};
}

bool has_transformation(const Instance& instance) {
    for (const Record record : instance.records()) {
        if (record.name == "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION") return true;
    }
    return false;
}

// A NEXT_ASSEMBLY_USAGE_OCCURRENCE: the product definitions it joins.
struct Usage {
    EntityId assembly = 0;
    EntityId part = 0;
};

struct MappedItem {
    EntityId id = 0;
    EntityId source = 0;  // the REPRESENTATION_MAP
    EntityId target = 0;  // where the mapped representation's origin goes
};

struct RepresentationMap {
    EntityId origin = 0;
    EntityId representation = 0;
};

struct PairHash {
    std::size_t operator()(const std::pair<EntityId, EntityId>& ids) const {
        return static_cast<std::size_t>(model::hash_combine(ids.first, ids.second));
    }
};

// A relationship without transformation.
struct Tie {
    EntityId id = 0;
    Related reps;
};

// The working tables of the scan, in file order where order can matter. Relationships with a
// transformation are only listed: each is read from its instance when its link is made.
struct Scan {
    std::vector<EntityId> transformed;  // ids of relationships with a transformation
    std::vector<Tie> ties;

    // The product structure: which representation of a relationship is the assembly's.
    IdHashMap<Usage> usages;
    IdHashMap<EntityId> definition_shapes;    // shape -> what it defines
    IdHashMap<EntityId> relationship_shapes;  // relationship -> usage shape
    IdHashMap<std::vector<EntityId>> shape_representations;
    // (definition, representation) of every shape a product definition has, as one key.
    std::unordered_set<std::pair<EntityId, EntityId>, PairHash> definition_representations;

    std::vector<MappedItem> mapped_items;
    IdHashMap<RepresentationMap> representation_maps;
    std::vector<std::pair<EntityId, Value>> item_lists;  // representation, its items

    explicit Scan(const Exchange& exchange) {
        for (const Section& section : exchange.sections()) {
            for (const Instance instance : section) {
                for (const Record record : instance.records()) file(instance, record);
            }
        }
        for (const auto& [shape, definition] : definition_shapes) {
            const auto representations = shape_representations.find(shape);
            if (representations == shape_representations.end()) continue;
            for (EntityId representation : representations->second)
                definition_representations.emplace(definition, representation);
        }
    }

    void file(const Instance& instance, const Record& record) {
        const EntityId id = instance.id();
        const std::string_view name = record.name;
        if (name == "REPRESENTATION_RELATIONSHIP" || name == "SHAPE_REPRESENTATION_RELATIONSHIP") {
            if (has_transformation(instance)) return;
            if (const auto reps = third_and_fourth(record)) ties.push_back({id, *reps});
        } else if (name == "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION") {
            if (instance.is_complex()) transformed.push_back(id);
        } else {
            file_structure(id, record);
        }
    }

    void file_structure(EntityId id, const Record& record) {
        const std::string_view name = record.name;
        std::array<Value, 5> p;
        if (name == "NEXT_ASSEMBLY_USAGE_OCCURRENCE") {
            if (gather_params(record, p) < 5) return;
            const auto assembly = param_ref(p[3]);
            const auto part = param_ref(p[4]);
            if (assembly && part) usages.insert_or_assign(id, Usage{*assembly, *part});
        } else if (name == "PRODUCT_DEFINITION_SHAPE") {
            if (gather_params(record, p) < 3) return;
            if (const auto definition = param_ref(p[2]))
                definition_shapes.insert_or_assign(id, *definition);
        } else if (name == "CONTEXT_DEPENDENT_SHAPE_REPRESENTATION") {
            if (gather_params(record, p) < 2) return;
            const auto relationship = param_ref(p[0]);
            const auto shape = param_ref(p[1]);
            if (relationship && shape) relationship_shapes.insert_or_assign(*relationship, *shape);
        } else if (name == "SHAPE_DEFINITION_REPRESENTATION") {
            if (gather_params(record, p) < 2) return;
            const auto shape = param_ref(p[0]);
            const auto representation = param_ref(p[1]);
            if (shape && representation) shape_representations[*shape].push_back(*representation);
        } else if (name == "MAPPED_ITEM") {
            if (gather_params(record, p) < 3) return;
            const auto source = param_ref(p[1]);
            const auto target = param_ref(p[2]);
            if (source && target) mapped_items.push_back({id, *source, *target});
        } else if (name == "REPRESENTATION_MAP") {
            if (gather_params(record, p) < 2) return;
            const auto origin = param_ref(p[0]);
            const auto representation = param_ref(p[1]);
            if (origin && representation)
                representation_maps.insert_or_assign(id,
                                                     RepresentationMap{*origin, *representation});
        } else if (name.ends_with("REPRESENTATION")) {
            if (gather_params(record, p) >= 3 && p[1].kind() == ValueKind::List)
                item_lists.emplace_back(id, p[1]);
        }
    }

    bool represents(EntityId representation, EntityId definition) const {
        return definition_representations.contains({definition, representation});
    }

    // The assembly and part definitions of the usage whose placement the relationship is.
    std::optional<Usage> usage_of(EntityId relationship) const {
        const auto shape = relationship_shapes.find(relationship);
        if (shape == relationship_shapes.end()) return std::nullopt;
        const auto usage = definition_shapes.find(shape->second);
        if (usage == definition_shapes.end()) return std::nullopt;
        const auto found = usages.find(usage->second);
        if (found == usages.end()) return std::nullopt;
        return found->second;
    }

    // Some exporters list the assembly's representation first; the product structure tells.
    bool assembly_first(EntityId id, const Related& reps) const {
        const auto usage = usage_of(id);
        if (!usage) return false;
        const auto assembly_only = [&](EntityId representation) {
            return represents(representation, usage->assembly) &&
                   !represents(representation, usage->part);
        };
        return assembly_only(reps.first) && !assembly_only(reps.second);
    }

    // The representation that lists each mapped item, the first one where several do.
    IdHashMap<EntityId> mapped_item_owners() const {
        IdHashMap<EntityId> owners;
        if (mapped_items.empty()) return owners;
        for (const MappedItem& item : mapped_items) owners.emplace(item.id, 0);
        for (const auto& [representation, items] : item_lists) {
            for (EntityId item : param_refs(items)) {
                const auto owner = owners.find(item);
                if (owner != owners.end() && owner->second == 0) owner->second = representation;
            }
        }
        return owners;
    }
};

bool finite(const Vec3& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

bool finite(const Matrix& m) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            if (!std::isfinite(m[c][r])) return false;
        }
    }
    return true;
}

// The vector as it stands when its squared length is a finite normal number, else divided by
// its largest component, so that making it unit neither overflows nor loses it; none when it is
// zero or not finite.
std::optional<Vec3> well_scaled(const Vec3& v) {
    if (!finite(v)) return std::nullopt;
    const double length2 = model::dot(v, v);
    if (std::isfinite(length2) && length2 >= std::numeric_limits<double>::min()) return v;
    const double largest = std::max({std::abs(v[0]), std::abs(v[1]), std::abs(v[2])});
    if (largest == 0.0) return std::nullopt;
    return v / largest;
}

std::optional<Vec3> unit(const Vec3& v) {
    const auto scaled = well_scaled(v);
    if (!scaled) return std::nullopt;
    return *scaled / model::length(*scaled);
}

// `v` made normal to the unit vector `z`, none when it runs along it.
std::optional<Vec3> normal_part(const Vec3& v, const Vec3& z) {
    const Vec3 x = v - model::dot(v, z) * z;
    if (model::dot(x, x) < PARALLEL2) return std::nullopt;
    return x;
}

Matrix frame(const Vec3& x, const Vec3& y, const Vec3& z, const Vec3& origin) {
    Matrix m(1.0);
    for (int row = 0; row < 3; ++row) {
        m[0][row] = x[row];
        m[1][row] = y[row];
        m[2][row] = z[row];
        m[3][row] = origin[row];
    }
    return m;
}

Result<Matrix> axis_placement_frame(const PlacementTables& tables, EntityId id,
                                    const PlacementTables::AxisPlacement& placement) {
    const auto location = tables.point(placement.location);
    if (!location || !finite(*location))
        return make_error(fmt::format("frame #{} has no usable location", id));
    const auto given = [&](const std::optional<EntityId>& direction) -> std::optional<Vec3> {
        if (!direction) return std::nullopt;
        return tables.direction(*direction);
    };
    Vec3 z{0, 0, 1};
    if (const auto axis = given(placement.axis)) {
        const auto made_unit = unit(*axis);
        if (!made_unit) return make_error(fmt::format("frame #{} has no usable axis", id));
        z = *made_unit;
    }
    Vec3 reference{1, 0, 0};
    if (const auto ref = given(placement.ref_direction)) {
        if (!finite(*ref))
            return make_error(fmt::format("frame #{} has no usable reference direction", id));
        reference = well_scaled(*ref).value_or(Vec3{0, 0, 0});
    }
    auto x = normal_part(reference, z);
    if (!x) {
        const Vec3 candidate = std::abs(z[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
        x = candidate - model::dot(candidate, z) * z;
    }
    const Vec3 unit_x = *x / model::length(*x);
    return frame(unit_x, model::cross(z, unit_x), z, *location);
}

// The frame of a cartesian transformation operator, as ISO 10303-42's base_axis derives it:
// axis3 (default +Z); first_proj_axis: axis1 (default +X, or +Y when axis3 is +-X) made normal to
// axis3; second_proj_axis: axis2 (default +Y) made normal to axis3, then to the first axis. A
// default second axis that runs in the plane of the other two (axis3 along X or Y without axis2)
// leaves the standard's frame indeterminate: it is completed right-handed, and said in `notes`.
Result<Matrix> operator_frame(const PlacementTables& tables, EntityId id,
                              const PlacementTables::TransformationOperator& op,
                              std::vector<std::string>* notes) {
    const auto origin = tables.point(op.local_origin);
    if (!origin || !finite(*origin))
        return make_error(fmt::format("operator #{} has no usable origin", id));
    const double scale = op.scale.value_or(1.0);
    if (op.scale_unreadable)
        return make_error(fmt::format("operator #{} has an unreadable scale", id));
    if (!std::isfinite(scale) || !(scale > 0.0))
        return make_error(fmt::format("operator #{} has the scale {}", id, scale));
    const auto no_frame = [&] {
        return make_error(fmt::format("operator #{} has axes that give no frame", id));
    };
    // A direction the operator names; one it names that is no DIRECTION counts as not given.
    const auto axis = [&](const std::optional<EntityId>& direction,
                          std::optional<Vec3>& out) -> bool {
        const auto found = direction ? tables.direction(*direction) : std::nullopt;
        if (!found) return true;
        out = unit(*found);
        return out.has_value();
    };
    std::optional<Vec3> axis1, axis2, axis3;
    if (!axis(op.axis1, axis1) || !axis(op.axis2, axis2) || !axis(op.axis3, axis3))
        return no_frame();
    const Vec3 w = axis3.value_or(Vec3{0, 0, 1});
    std::optional<Vec3> u;
    if (axis1) {
        u = normal_part(*axis1, w);
    } else {
        const bool along_x = std::abs(w[0]) == 1.0 && w[1] == 0.0 && w[2] == 0.0;
        u = normal_part(along_x ? Vec3{0, 1, 0} : Vec3{1, 0, 0}, w);
        if (!u) u = normal_part(Vec3{0, 1, 0}, w);
    }
    if (!u) return no_frame();
    *u = *u / model::length(*u);
    const Vec3 second = axis2.value_or(Vec3{0, 1, 0});
    const auto v = normal_part(second - model::dot(second, *u) * *u, w);
    if (v) return frame(scale * *u, scale * (*v / model::length(*v)), scale * w, *origin);
    if (axis2) return no_frame();
    if (notes != nullptr) {
        notes->push_back(fmt::format(
            "operator #{} leaves its second axis indeterminate; it is completed right-handed", id));
    }
    return frame(scale * *u, scale * model::cross(w, *u), scale * w, *origin);
}

// The transform that takes the frame `from` (in the child) onto `to` (in the parent).
Result<Matrix> between(const Matrix& from, const Matrix& to) {
    if (!usable(from)) return make_error("its first frame cannot be inverted");
    const Matrix transform = to * glm::inverse(from);
    if (!usable(transform)) return make_error("the transform it gives is singular or not finite");
    return transform;
}

// The transform that takes the frame `from` (in the child) onto `to` (in the parent); what
// was said of the frames on the way goes to `notes`.
Result<Matrix> link_transform(const PlacementTables& tables, EntityId from, EntityId to,
                              std::vector<std::string>& notes) {
    const auto m_from = placement_matrix(tables, from, &notes);
    const auto m_to = placement_matrix(tables, to, &notes);
    if (!m_from) return make_error(m_from.error());
    if (!m_to) return make_error(m_to.error());
    return between(*m_from, *m_to);
}

// A digest of a link: its child, its parent and its matrix, bit for bit but for the sign of
// zeros.
std::uint64_t digest(EntityId child, const Placement& placement) {
    std::uint64_t h = model::hash_combine(child, placement.parent);
    h = model::hash_combine(h, placement.own_coordinates ? 1 : 0);
    for (int k = 0; k < 16; ++k)
        h = model::hash_combine(
            h, std::bit_cast<std::uint64_t>(placement.transform[k / 4][k % 4] + 0.0));
    return h;
}

bool same_link(const Placement& a, const Placement& b) {
    return a.parent == b.parent && a.own_coordinates == b.own_coordinates &&
           a.transform == b.transform;
}

}  // namespace

bool usable(const Matrix& transform) {
    if (!finite(transform)) return false;
    const double determinant = glm::determinant(transform);
    return determinant != 0.0 && std::isfinite(determinant);
}

// Gathers the links as the file states them, then makes them acyclic and counts the places.
class LinkBuilder {
public:
    // Room for the links the file states, so that a file of a million grows nothing.
    explicit LinkBuilder(std::size_t stated) {
        placements_.reserve(stated);
        sources_.reserve(stated);
        children_.reserve(stated);
        seen_.reserve(stated);
    }

    // A link of the file; a repeat of one already there is dropped. Repeats are found by a
    // digest, and the one link it names is compared in full.
    void add(EntityId source, EntityId child, const Placement& placement) {
        const auto [seen, first] = seen_.try_emplace(
            digest(child, placement), static_cast<std::uint32_t>(placements_.size()));
        if (!first) {
            const std::uint32_t earlier = seen->second;
            if (ids_[children_[earlier]] == child && same_link(placements_[earlier], placement))
                return;
        }
        children_.push_back(node_of(child));
        placements_.push_back(placement);
        sources_.push_back(source);
    }

    // A link of the file whose transform cannot be built: the child stands in its own
    // coordinates there.
    void refuse(EntityId source, EntityId child, EntityId parent, std::string_view why) {
        warnings_.push_back(fmt::format(
            "placement #{} of #{} in #{} cannot be built: {}; #{} stands in its own coordinates "
            "there",
            source, child, parent, why, child));
        add(source, child, Placement{0, Matrix(1.0), true});
    }

    // A link of the file from the frame `from` (in the child) to `to` (in the parent); refused
    // when the frames give no usable transform.
    void add_between(EntityId source, EntityId child, EntityId parent,
                     const PlacementTables& tables, EntityId from, EntityId to) {
        const auto transform = link_transform(tables, from, to, warnings_);
        if (!transform) return refuse(source, child, parent, transform.error());
        add(source, child, Placement{parent, *transform});
    }

    bool placed(EntityId representation) const { return index_.contains(representation); }
    // The representations that the links so far place others in.
    IdHashSet parents() const {
        IdHashSet parents;
        for (const Placement& link : placements_) {
            if (!link.own_coordinates) parents.insert(link.parent);
        }
        return parents;
    }

    // Leaves out every link that closes a loop (found by the depth-first path over the links,
    // in the order they were stated), then counts each representation's places and joins each
    // chain of single links into one step. What only gathering needed is let go first, and the
    // links are put in order where they lie, so that each is held once.
    PlacementLinks finish() && {
        seen_ = {};
        const std::vector<std::uint32_t> first = group_by_child();
        PlacementLinks result;
        result.index_ = std::move(index_);
        result.links_ = std::move(placements_);
        result.nodes_.resize(ids_.size());
        for (std::size_t k = 0; k < ids_.size(); ++k) {
            result.nodes_[k].begin = first[k];
            result.nodes_[k].end = first[k + 1];
        }
        cut_.assign(result.links_.size(), false);
        parent_nodes_.resize(result.links_.size());
        for (std::size_t k = 0; k < result.links_.size(); ++k) {
            const Placement& link = result.links_[k];
            const auto found =
                link.own_coordinates ? result.index_.end() : result.index_.find(link.parent);
            parent_nodes_[k] = found == result.index_.end() ? NO_NODE : found->second;
        }
        live_.assign(ids_.size(), 0);
        std::vector<Visit> visits(ids_.size(), Visit::New);
        for (std::uint32_t root = 0; root < ids_.size(); ++root) {
            if (visits[root] == Visit::New) walk_from(root, visits, result);
        }
        leave_out_cut_links(result);
        result.warnings_ = std::move(warnings_);
        return result;
    }

private:
    enum class Visit : std::uint8_t { New, OnPath, Done };
    static constexpr std::uint32_t NO_NODE = std::numeric_limits<std::uint32_t>::max();

    std::uint32_t node_of(EntityId id) {
        const auto [at, added] = index_.try_emplace(id, static_cast<std::uint32_t>(ids_.size()));
        if (added) ids_.push_back(id);
        return at->second;
    }

    // Puts the links in order of their child, each child's in the order stated, moving them
    // where they lie; returns where each node's links begin (and, last, their count).
    std::vector<std::uint32_t> group_by_child() {
        std::vector<std::uint32_t> first(ids_.size() + 1, 0);
        for (const std::uint32_t child : children_) ++first[child + 1];
        for (std::size_t k = 1; k < first.size(); ++k) first[k] += first[k - 1];
        std::vector<std::uint32_t> to(children_.size());
        {
            std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
            for (std::size_t k = 0; k < children_.size(); ++k) to[k] = next[children_[k]]++;
        }
        children_ = {};
        for (std::uint32_t k = 0; k < to.size(); ++k) {
            while (to[k] != k) {
                const std::uint32_t j = to[k];
                std::swap(placements_[k], placements_[j]);
                std::swap(sources_[k], sources_[j]);
                std::swap(to[k], to[j]);
            }
        }
        return first;
    }

    void walk_from(std::uint32_t root, std::vector<Visit>& visits, PlacementLinks& result) {
        struct Step {
            std::uint32_t node = 0;
            std::uint32_t next = 0;  // into the links
        };
        std::vector<Step> path{{root, result.nodes_[root].begin}};
        visits[root] = Visit::OnPath;
        while (!path.empty()) {
            const std::uint32_t at = path.back().node;
            if (path.back().next == result.nodes_[at].end) {
                path.pop_back();
                visits[at] = Visit::Done;
                settle(at, result);
                continue;
            }
            const std::uint32_t k = path.back().next++;
            const std::uint32_t parent = parent_nodes_[k];
            if (parent == NO_NODE || visits[parent] == Visit::Done) continue;
            if (visits[parent] == Visit::OnPath) {
                cut_[k] = true;
                warnings_.push_back(fmt::format(
                    "placement #{} of #{} in #{} left out: it closes a loop of placements",
                    sources_[k], ids_[at], result.links_[k].parent));
                continue;
            }
            visits[parent] = Visit::OnPath;
            path.push_back({parent, result.nodes_[parent].begin});
        }
    }

    // The parent node of link k, once settled, when it has links left.
    const PlacementLinks::Node* settled_parent(const PlacementLinks& result,
                                               std::uint32_t k) const {
        const std::uint32_t parent = parent_nodes_[k];
        if (parent == NO_NODE || live_[parent] == 0) return nullptr;
        return &result.nodes_[parent];
    }

    // Every parent of the node is settled already: its own count and chain are final. A link
    // that closes a loop is cut as if never stated; one in own coordinates is a place of its own.
    void settle(std::uint32_t at, PlacementLinks& result) {
        PlacementLinks::Node& node = result.nodes_[at];
        node.places = 0;
        std::uint32_t only = NO_NODE;
        for (std::uint32_t k = node.begin; k < node.end; ++k) {
            if (cut_[k]) continue;
            ++live_[at];
            only = k;
            const PlacementLinks::Node* parent = settled_parent(result, k);
            node.places = saturating_sum(node.places, parent ? parent->places : 1);
        }
        if (live_[at] == 0) {
            node.places = 1;
            return;
        }
        ++result.linked_;
        const Placement& link = result.links_[only];
        if (live_[at] != 1 || link.own_coordinates) return;
        node.jumps = true;
        node.jump_to = link.parent;
        node.jump = link.transform;
        const PlacementLinks::Node* parent = settled_parent(result, only);
        if (parent == nullptr || !parent->jumps) return;
        const Matrix through = parent->jump * link.transform;
        if (!usable(through)) return;
        node.jump_to = parent->jump_to;
        node.jump = through;
    }

    // Every node keeps only the links that were not cut, still in the order stated.
    void leave_out_cut_links(PlacementLinks& result) {
        std::uint32_t kept = 0;
        for (PlacementLinks::Node& node : result.nodes_) {
            const std::uint32_t begin = kept;
            for (std::uint32_t k = node.begin; k < node.end; ++k) {
                if (!cut_[k]) result.links_[kept++] = result.links_[k];
            }
            node.begin = begin;
            node.end = kept;
        }
        result.links_.resize(kept);
        result.links_.shrink_to_fit();
    }

    IdHashMap<std::uint32_t> index_;  // representation -> its node
    std::vector<EntityId> ids_;       // by node, in the order the first link of each was stated
    // The links as stated: where each stands, the entity that states it and its child's node.
    std::vector<Placement> placements_;
    std::vector<EntityId> sources_;
    std::vector<std::uint32_t> children_;
    std::unordered_map<std::uint64_t, std::uint32_t, model::MixedHash> seen_;  // first of a digest
    // Once the links are in order: by link, whether it was cut and its parent's node; by node,
    // its links not cut.
    std::vector<bool> cut_;
    std::vector<std::uint32_t> parent_nodes_;
    std::vector<std::uint32_t> live_;
    std::vector<std::string> warnings_;
};

namespace {

// A transformed relationship's child and where it stands in its parent. When the assembly's
// representation comes first, the part is rep_2 and the transformation runs the other way.
void add_transformed_relationship(const Scan& scan, const PlacementTables& tables, EntityId id,
                                  LinkBuilder& links) {
    const auto relationship = tables.transformed_relationship(id);
    if (!relationship) return;
    const auto items = tables.item_transformation(relationship->transformation);
    if (!items) return;
    Related reps = relationship->reps;
    Related frames = *items;
    if (scan.assembly_first(id, reps)) {
        std::swap(reps.first, reps.second);
        std::swap(frames.first, frames.second);
    }
    links.add_between(id, reps.first, reps.second, tables, frames.first, frames.second);
}

// The mapped representation stands in the representation listing the item, its origin on the
// item's target.
void add_mapped_items(const Scan& scan, const PlacementTables& tables, LinkBuilder& links) {
    const auto owners = scan.mapped_item_owners();
    for (const MappedItem& item : scan.mapped_items) {
        const auto map = scan.representation_maps.find(item.source);
        const EntityId owner = owners.at(item.id);
        if (map == scan.representation_maps.end() || owner == 0) continue;
        links.add_between(item.id, map->second.representation, owner, tables, map->second.origin,
                          item.target);
    }
}

// Several exporters place a product's SHAPE_REPRESENTATION and tie the representation holding
// its solid (or its open shells) to it by a plain relationship, either way round; a
// sub-assembly used twice ties one shape to two placed ones. Breadth first from every placed
// representation at once, each representation the ties reach gets its distance in ties; a tie
// then hangs its farther end under its nearer one, so a representation stands at every place of
// every placed representation nearest to it, whatever order the ties are written in. A
// representation that places others and has no place itself is never reached.
void add_plain_ties(const Scan& scan, LinkBuilder& links) {
    if (scan.ties.empty()) return;
    constexpr std::uint32_t UNREACHED = std::numeric_limits<std::uint32_t>::max();
    IdHashMap<std::uint32_t> number;
    std::vector<EntityId> reps;
    const auto number_of = [&](EntityId id) {
        const auto [at, added] = number.try_emplace(id, static_cast<std::uint32_t>(reps.size()));
        if (added) reps.push_back(id);
        return at->second;
    };
    std::vector<std::array<std::uint32_t, 2>> ends;
    ends.reserve(scan.ties.size());
    for (const Tie& tie : scan.ties)
        ends.push_back({number_of(tie.reps.first), number_of(tie.reps.second)});
    // Each representation's ties, as one list.
    std::vector<std::uint32_t> first(reps.size() + 1, 0);
    for (const auto& [a, b] : ends) {
        if (a == b) continue;
        ++first[a + 1];
        ++first[b + 1];
    }
    for (std::size_t k = 1; k < first.size(); ++k) first[k] += first[k - 1];
    std::vector<std::uint32_t> others(first.back());
    {
        std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
        for (const auto& [a, b] : ends) {
            if (a == b) continue;
            others[next[a]++] = b;
            others[next[b]++] = a;
        }
    }
    const IdHashSet parents = links.parents();
    std::vector<std::uint32_t> distance(reps.size(), UNREACHED);
    std::vector<std::uint32_t> queue;
    for (std::uint32_t r = 0; r < reps.size(); ++r) {
        if (links.placed(reps[r])) {
            distance[r] = 0;
            queue.push_back(r);
        }
    }
    for (std::size_t at = 0; at < queue.size(); ++at) {
        const std::uint32_t r = queue[at];
        for (std::uint32_t k = first[r]; k < first[r + 1]; ++k) {
            const std::uint32_t other = others[k];
            if (distance[other] != UNREACHED || parents.contains(reps[other])) continue;
            distance[other] = distance[r] + 1;
            queue.push_back(other);
        }
    }
    for (std::size_t k = 0; k < scan.ties.size(); ++k) {
        const auto [a, b] = ends[k];
        if (distance[a] == distance[b] || distance[a] == UNREACHED || distance[b] == UNREACHED)
            continue;
        const bool a_nearer = distance[a] < distance[b];
        links.add(scan.ties[k].id, reps[a_nearer ? b : a],
                  Placement{reps[a_nearer ? a : b], Matrix(1.0)});
    }
}

// The links as the file states them; the scan's tables are let go before the links are
// finished.
LinkBuilder stated_links(const Exchange& exchange, const InstanceIndex& instances) {
    const Scan scan(exchange);
    const PlacementTables tables(instances);
    LinkBuilder links(scan.transformed.size() + scan.mapped_items.size() + scan.ties.size());
    for (EntityId id : scan.transformed) add_transformed_relationship(scan, tables, id, links);
    add_mapped_items(scan, tables, links);
    add_plain_ties(scan, links);
    return links;
}

}  // namespace

std::optional<Vec3> PlacementTables::vector_of(EntityId id, std::string_view type) const {
    std::optional<Vec3> result;
    instances_->for_each(id, [&](const Instance& instance) {
        for (const Record record : instance.records()) {
            if (record.name != type) continue;
            std::array<Value, 2> p;
            if (gather_params(record, p) < 2 || p[1].kind() != ValueKind::List || p[1].size() < 3) {
                continue;
            }
            Vec3 v{};
            std::size_t k = 0;
            for (Value element : p[1].elements()) {
                if (k == 3) break;
                const auto number = plain_number(element);
                if (!number) break;
                v[k++] = *number;
            }
            if (k == 3) result = v;
        }
    });
    return result;
}

std::optional<Vec3> PlacementTables::point(EntityId id) const {
    return vector_of(id, "CARTESIAN_POINT");
}

std::optional<Vec3> PlacementTables::direction(EntityId id) const {
    return vector_of(id, "DIRECTION");
}

std::optional<PlacementTables::AxisPlacement> PlacementTables::axis_placement(EntityId id) const {
    std::optional<AxisPlacement> result;
    instances_->for_each(id, [&](const Instance& instance) {
        for (const Record record : instance.records()) {
            if (record.name != "AXIS2_PLACEMENT_3D") continue;
            std::array<Value, 4> p;
            const std::size_t count = gather_params(record, p);
            if (count < 2) continue;
            const auto location = param_ref(p[1]);
            if (!location) continue;
            AxisPlacement placement;
            placement.location = *location;
            if (count >= 3) placement.axis = param_ref(p[2]);
            if (count >= 4) placement.ref_direction = param_ref(p[3]);
            result = placement;
        }
    });
    return result;
}

// A simple instance lists its labels first (one to three, as writers differ), then axis1, axis2,
// local_origin, scale and, for the _3D form, axis3. A complex one holds axis1, axis2,
// local_origin and scale in its CARTESIAN_TRANSFORMATION_OPERATOR part and axis3 in its
// CARTESIAN_TRANSFORMATION_OPERATOR_3D part.
std::optional<PlacementTables::TransformationOperator> PlacementTables::transformation_operator(
    EntityId id) const {
    std::optional<TransformationOperator> result;
    const auto read = [](std::span<const Value> p, TransformationOperator& op) {
        const auto origin = param_ref(p[2]);
        if (!origin) return false;
        op.axis1 = param_ref(p[0]);
        op.axis2 = param_ref(p[1]);
        op.local_origin = *origin;
        op.scale = param_number(p[3]);
        op.scale_unreadable = !op.scale && p[3].kind() != ValueKind::Unset;
        return true;
    };
    instances_->for_each(id, [&](const Instance& instance) {
        std::array<Value, 8> p;
        TransformationOperator op;
        bool found = false;
        if (!instance.is_complex()) {
            const Record record = instance.record(0);
            const bool three_d = record.name == "CARTESIAN_TRANSFORMATION_OPERATOR_3D";
            if (!three_d && record.name != "CARTESIAN_TRANSFORMATION_OPERATOR") return;
            const std::size_t own = three_d ? 5 : 4;
            const std::size_t count = gather_params(record, p);
            if (count < own + 1 || count > own + 3) return;
            const std::span<const Value> params(p.data() + count - own, own);
            found = read(params, op);
            if (three_d) op.axis3 = param_ref(params[4]);
        } else {
            for (const Record record : instance.records()) {
                if (record.name == "CARTESIAN_TRANSFORMATION_OPERATOR") {
                    found = gather_params(record, p) == 4 && read(std::span(p.data(), 4), op);
                } else if (record.name == "CARTESIAN_TRANSFORMATION_OPERATOR_3D") {
                    if (gather_params(record, p) == 1) op.axis3 = param_ref(p[0]);
                }
            }
        }
        if (found) result = op;
    });
    return result;
}

std::optional<PlacementTables::Related> PlacementTables::item_transformation(EntityId id) const {
    std::optional<Related> result;
    instances_->for_each(id, [&](const Instance& instance) {
        for (const Record record : instance.records()) {
            if (record.name != "ITEM_DEFINED_TRANSFORMATION") continue;
            if (const auto items = third_and_fourth(record)) result = items;
        }
    });
    return result;
}

std::optional<PlacementTables::TransformedRelationship> PlacementTables::transformed_relationship(
    EntityId id) const {
    std::optional<TransformedRelationship> result;
    instances_->for_each(id, [&](const Instance& instance) {
        std::optional<Related> reps;
        std::optional<EntityId> transformation;
        for (const Record record : instance.records()) {
            if (record.name == "REPRESENTATION_RELATIONSHIP") {
                reps = third_and_fourth(record);
            } else if (record.name == "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION") {
                std::array<Value, 1> p;
                if (gather_params(record, p) >= 1) transformation = param_ref(p[0]);
            }
        }
        if (reps && transformation) result = TransformedRelationship{*reps, *transformation};
    });
    return result;
}

Result<Matrix> placement_matrix(const PlacementTables& tables, EntityId item,
                                std::vector<std::string>* notes) {
    if (const auto placement = tables.axis_placement(item))
        return axis_placement_frame(tables, item, *placement);
    if (const auto op = tables.transformation_operator(item))
        return operator_frame(tables, item, *op, notes);
    return make_error(fmt::format("#{} is not a frame", item));
}

const PlacementLinks::Node* PlacementLinks::node(EntityId id) const {
    const auto found = index_.find(id);
    if (found == index_.end()) return nullptr;
    const Node& node = nodes_[found->second];
    return node.begin == node.end ? nullptr : &node;
}

std::span<const Placement> PlacementLinks::of(EntityId child) const {
    const Node* found = node(child);
    if (found == nullptr) return {};
    return {links_.data() + found->begin, links_.data() + found->end};
}

std::uint64_t PlacementLinks::place_count(EntityId representation) const {
    const Node* found = node(representation);
    return found == nullptr ? 1 : found->places;
}

Matrix PlacementLinks::first_place(EntityId representation) const {
    return PlaceWalk(*this, representation).next().value_or(Matrix(1.0));
}

PlacementLinks collect_placement_links(const Exchange& exchange, const InstanceIndex& instances) {
    return stated_links(exchange, instances).finish();
}

PlacementLinks collect_placement_links(const Exchange& exchange) {
    return collect_placement_links(exchange, InstanceIndex(exchange));
}

namespace {

// Whether two representations stand at the same places, in the same order, bit for bit; past the
// places compared, counts that agree are taken to agree throughout.
bool same_places(const PlacementLinks& links, EntityId a, EntityId b) {
    constexpr std::uint64_t COMPARED = 4096;
    if (links.place_count(a) != links.place_count(b)) return false;
    PlaceWalk walk_a(links, a), walk_b(links, b);
    for (std::uint64_t k = 0; k < COMPARED; ++k) {
        const auto place_a = walk_a.next();
        const auto place_b = walk_b.next();
        if (place_a != place_b) return false;
        if (!place_a) break;
    }
    return true;
}

}  // namespace

std::vector<EntityId> placed_representations(const PlacementLinks& links,
                                             std::span<const EntityId> owners) {
    std::vector<EntityId> placed;
    for (const EntityId owner : owners) {
        if (!links.placed(owner)) continue;
        const bool repeat = std::any_of(placed.begin(), placed.end(), [&](EntityId kept) {
            return same_places(links, kept, owner);
        });
        if (!repeat) placed.push_back(owner);
    }
    return placed;
}

PlaceWalk::PlaceWalk(const PlacementLinks& links, EntityId representation) : links_(links) {
    enter(representation, Matrix(1.0));
}

// A chain of single links is passed in one step when its product with the transform below is
// usable; otherwise its links are followed one by one, to find where the product stops.
void PlaceWalk::enter(EntityId representation, Matrix below) {
    const PlacementLinks::Node* node = links_.node(representation);
    while (node != nullptr && node->jumps) {
        const Matrix through = node->jump * below;
        if (!usable(through)) break;
        below = through;
        node = links_.node(node->jump_to);
    }
    if (node == nullptr) {
        ready_ = below;
        return;
    }
    stack_.push_back({node->begin, node->end, below});
}

std::optional<Matrix> PlaceWalk::next() {
    while (!ready_ && !stack_.empty()) {
        Frame& top = stack_.back();
        if (top.next == top.end) {
            stack_.pop_back();
            continue;
        }
        const Placement& link = links_.links_[top.next++];
        if (link.own_coordinates) {
            ready_ = top.below;
            continue;
        }
        const Matrix through = link.transform * top.below;
        if (!usable(through)) {
            ++stopped_;
            ready_ = top.below;
            continue;
        }
        enter(link.parent, through);
    }
    return std::exchange(ready_, std::nullopt);
}

}  // namespace quorlin::step
