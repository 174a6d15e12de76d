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
#include "step/params.hpp"

namespace quorlin::step {

using model::Vec3;
using namespace model::vector_ops;

namespace {

// Below this squared length a vector made normal to an axis is taken to run along the axis.
constexpr double PARALLEL2 = 1e-20;

struct Relationship {
    EntityId rep_1 = 0;
    EntityId rep_2 = 0;
};

// Two references at params 2 and 3, as in ITEM_DEFINED_TRANSFORMATION and
// REPRESENTATION_RELATIONSHIP (name, description, first, second).
std::optional<Relationship> third_and_fourth(const Record& record) {
    std::array<Value, 4> p;
    if (gather_params(record, p) < 4) return std::nullopt;
    const auto first = param_ref(p[2]);
    const auto second = param_ref(p[3]);
    if (!first || !second) return std::nullopt;
    return Relationship{*first, *second};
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
        return std::hash<EntityId>()(ids.first * 0x9E3779B97F4A7C15u ^ ids.second);
    }
};

// A relationship without transformation.
struct Tie {
    EntityId id = 0;
    Relationship reps;
};

// The working tables of the scan, in file order where order can matter.
struct Scan {
    std::unordered_map<EntityId, Relationship> item_transformations;
    std::unordered_map<EntityId, Relationship> relationships;
    std::unordered_map<EntityId, EntityId> relationship_transformations;
    std::vector<EntityId> transformed;  // ids of the above, first seen first
    std::vector<Tie> ties;

    // The product structure: which representation of a relationship is the assembly's.
    std::unordered_map<EntityId, Usage> usages;
    std::unordered_map<EntityId, EntityId> definition_shapes;    // shape -> what it defines
    std::unordered_map<EntityId, EntityId> relationship_shapes;  // relationship -> usage shape
    std::unordered_map<EntityId, std::vector<EntityId>> shape_representations;
    // (definition, representation) of every shape a product definition has, as one key.
    std::unordered_set<std::pair<EntityId, EntityId>, PairHash> definition_representations;

    std::vector<MappedItem> mapped_items;
    std::unordered_map<EntityId, RepresentationMap> representation_maps;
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
        if (name == "ITEM_DEFINED_TRANSFORMATION") {
            if (auto items = third_and_fourth(record))
                item_transformations.insert_or_assign(id, *items);
        } else if (name == "REPRESENTATION_RELATIONSHIP" ||
                   name == "SHAPE_REPRESENTATION_RELATIONSHIP") {
            const auto reps = third_and_fourth(record);
            if (!reps) return;
            if (name == "REPRESENTATION_RELATIONSHIP") relationships.insert_or_assign(id, *reps);
            if (!has_transformation(instance)) ties.push_back({id, *reps});
        } else if (name == "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION") {
            std::array<Value, 1> p;
            if (gather_params(record, p) < 1) return;
            const auto transformation = param_ref(p[0]);
            if (!transformation) return;
            if (relationship_transformations.insert_or_assign(id, *transformation).second) {
                transformed.push_back(id);
            }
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
    bool assembly_first(EntityId id, const Relationship& reps) const {
        const auto usage = usage_of(id);
        if (!usage) return false;
        const auto assembly_only = [&](EntityId representation) {
            return represents(representation, usage->assembly) &&
                   !represents(representation, usage->part);
        };
        return assembly_only(reps.rep_1) && !assembly_only(reps.rep_2);
    }

    // The representation that lists each mapped item, the first one where several do.
    std::unordered_map<EntityId, EntityId> mapped_item_owners() const {
        std::unordered_map<EntityId, EntityId> owners;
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

Result<Matrix> operator_frame(const PlacementTables& tables, EntityId id,
                              const PlacementTables::TransformationOperator& op) {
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
    Vec3 v = model::cross(w, *u);
    if (axis2) {
        const auto projected = normal_part(*axis2 - model::dot(*axis2, *u) * *u, w);
        if (!projected) return no_frame();
        v = *projected / model::length(*projected);
    }
    return frame(scale * *u, scale * v, scale * w, *origin);
}

// The transform that takes the frame `from` (in the child) onto `to` (in the parent).
Result<Matrix> between(const Matrix& from, const Matrix& to) {
    const double from_determinant = glm::determinant(from);
    if (from_determinant == 0.0 || !std::isfinite(from_determinant))
        return make_error("its first frame cannot be inverted");
    const Matrix transform = to * glm::inverse(from);
    const double determinant = glm::determinant(transform);
    if (!finite(transform) || determinant == 0.0 || !std::isfinite(determinant))
        return make_error("the transform it gives is singular or not finite");
    return transform;
}

Result<Matrix> link_transform(const PlacementTables& tables, EntityId from, EntityId to) {
    const auto m_from = placement_matrix(tables, from);
    if (!m_from) return make_error(m_from.error());
    const auto m_to = placement_matrix(tables, to);
    if (!m_to) return make_error(m_to.error());
    return between(*m_from, *m_to);
}

// A digest of a link: its child, its parent and its matrix, bit for bit but for the sign of
// zeros.
std::uint64_t digest(EntityId child, const Placement& placement) {
    std::uint64_t h = child * 0x9E3779B97F4A7C15u ^ placement.parent;
    for (int k = 0; k < 16; ++k) {
        h ^= std::bit_cast<std::uint64_t>(placement.transform[k / 4][k % 4] + 0.0);
        h *= 0x100000001B3u;
        h ^= h >> 32;
    }
    return h;
}

bool same_link(const Placement& a, const Placement& b) {
    return a.parent == b.parent && a.transform == b.transform;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

// Gathers the links as the file states them, then makes them acyclic and counts the places.
class LinkBuilder {
public:
    // Room for the links the file states, so that a file of a million grows nothing.
    explicit LinkBuilder(std::size_t stated) {
        stated_.reserve(stated);
        seen_.reserve(stated);
    }

    // A link of the file; a repeat of one already there is dropped. Repeats are found by a
    // digest, and the one link it names is compared in full.
    void add(EntityId source, EntityId child, const Placement& placement) {
        const auto [seen, first] =
            seen_.try_emplace(digest(child, placement), static_cast<std::uint32_t>(stated_.size()));
        if (!first) {
            const StatedLink& earlier = stated_[seen->second];
            if (ids_[earlier.child] == child && same_link(earlier.placement, placement)) return;
        }
        stated_.push_back({placement, source, node_of(child), false});
        parents_.insert(placement.parent);
    }

    // A link of the file whose transform cannot be built: the child has no place there.
    void refuse(EntityId source, EntityId child, EntityId parent, std::string_view why) {
        warn(source, child, parent, why);
        refused_[node_of(child)] = true;
    }

    bool placed(EntityId representation) const { return index_.contains(representation); }
    bool is_parent(EntityId representation) const { return parents_.contains(representation); }

    // Leaves out every link that closes a loop (found by the depth-first path over the links,
    // in the order they were stated), then counts each representation's places and joins each
    // chain of single links into one step.
    PlacementLinks finish() && {
        group_by_child();
        PlacementLinks result;
        result.index_ = std::move(index_);
        result.nodes_.resize(ids_.size());
        result.links_.reserve(stated_.size());
        std::vector<Visit> visits(ids_.size(), Visit::New);
        for (std::uint32_t root = 0; root < ids_.size(); ++root) {
            if (visits[root] == Visit::New) walk_from(root, visits, result);
        }
        result.warnings_ = std::move(warnings_);
        return result;
    }

private:
    enum class Visit : std::uint8_t { New, OnPath, Done };

    struct StatedLink {
        Placement placement;
        EntityId source = 0;
        std::uint32_t child = 0;  // its node
        bool closes_loop = false;
    };

    std::uint32_t node_of(EntityId id) {
        const auto [at, added] = index_.try_emplace(id, static_cast<std::uint32_t>(ids_.size()));
        if (added) {
            ids_.push_back(id);
            refused_.push_back(false);
        }
        return at->second;
    }

    void warn(EntityId source, EntityId child, EntityId parent, std::string_view why) {
        warnings_.push_back(
            fmt::format("placement #{} of #{} in #{} left out: {}", source, child, parent, why));
    }

    // Each node's links, in the order they were stated: node k's are by_child_[first_[k]] up to
    // by_child_[first_[k + 1]].
    void group_by_child() {
        first_.assign(ids_.size() + 1, 0);
        for (const StatedLink& link : stated_) ++first_[link.child + 1];
        for (std::size_t k = 1; k < first_.size(); ++k) first_[k] += first_[k - 1];
        by_child_.resize(stated_.size());
        std::vector<std::uint32_t> next(first_.begin(), first_.end() - 1);
        for (std::uint32_t k = 0; k < stated_.size(); ++k) by_child_[next[stated_[k].child]++] = k;
    }

    void walk_from(std::uint32_t root, std::vector<Visit>& visits, PlacementLinks& result) {
        struct Step {
            std::uint32_t node = 0;
            std::uint32_t next = 0;  // into by_child_
        };
        std::vector<Step> path{{root, first_[root]}};
        visits[root] = Visit::OnPath;
        while (!path.empty()) {
            const std::uint32_t at = path.back().node;
            if (path.back().next == first_[at + 1]) {
                path.pop_back();
                visits[at] = Visit::Done;
                settle(at, result);
                continue;
            }
            StatedLink& link = stated_[by_child_[path.back().next++]];
            const auto found = result.index_.find(link.placement.parent);
            if (found == result.index_.end()) continue;
            const std::uint32_t parent = found->second;
            if (visits[parent] == Visit::Done) continue;
            if (visits[parent] == Visit::OnPath) {
                link.closes_loop = true;
                warn(link.source, ids_[at], link.placement.parent,
                     "it closes a loop of placements");
                continue;
            }
            visits[parent] = Visit::OnPath;
            path.push_back({parent, first_[parent]});
        }
    }

    // Every parent of the node is settled already: its own count and chain are final. A link
    // that closes a loop is cut as if never stated; a refused link gives no place.
    void settle(std::uint32_t at, PlacementLinks& result) const {
        PlacementLinks::Node& node = result.nodes_[at];
        node.begin = static_cast<std::uint32_t>(result.links_.size());
        for (std::uint32_t k = first_[at]; k < first_[at + 1]; ++k) {
            const StatedLink& link = stated_[by_child_[k]];
            if (!link.closes_loop) result.links_.push_back(link.placement);
        }
        node.end = static_cast<std::uint32_t>(result.links_.size());
        if (node.begin == node.end && !refused_[at]) return;
        node.places = 0;
        if (node.begin != node.end) ++result.linked_;
        for (std::uint32_t k = node.begin; k < node.end; ++k) {
            const PlacementLinks::Node* parent = result.node(result.links_[k].parent);
            node.places = saturating_sum(node.places, parent ? parent->places : 1);
        }
        if (node.end - node.begin == 1) {
            const Placement& link = result.links_[node.begin];
            const PlacementLinks::Node* parent = result.node(link.parent);
            if (parent != nullptr && parent->end - parent->begin == 1) {
                node.jump_to = parent->jump_to;
                node.jump = parent->jump * link.transform;
            } else {
                node.jump_to = link.parent;
                node.jump = link.transform;
            }
        }
    }

    std::unordered_map<EntityId, std::uint32_t> index_;  // representation -> its node
    std::vector<EntityId> ids_;  // by node, in the order the first link of each was stated
    std::vector<bool> refused_;  // by node
    std::vector<StatedLink> stated_;
    std::unordered_map<std::uint64_t, std::uint32_t> seen_;  // the first link of each digest
    std::unordered_set<EntityId> parents_;
    std::vector<std::uint32_t> first_;
    std::vector<std::uint32_t> by_child_;
    std::vector<std::string> warnings_;
};

namespace {

// A transformed relationship's child and where it stands in its parent. When the assembly's
// representation comes first, the part is rep_2 and the transformation runs the other way.
void add_transformed_relationship(const Scan& scan, const PlacementTables& tables, EntityId id,
                                  LinkBuilder& links) {
    const auto relationship = scan.relationships.find(id);
    if (relationship == scan.relationships.end()) return;
    const auto items = scan.item_transformations.find(scan.relationship_transformations.at(id));
    if (items == scan.item_transformations.end()) return;
    Relationship reps = relationship->second;
    Relationship frames = items->second;
    if (scan.assembly_first(id, reps)) {
        std::swap(reps.rep_1, reps.rep_2);
        std::swap(frames.rep_1, frames.rep_2);
    }
    const auto transform = link_transform(tables, frames.rep_1, frames.rep_2);
    if (!transform) return links.refuse(id, reps.rep_1, reps.rep_2, transform.error());
    links.add(id, reps.rep_1, Placement{reps.rep_2, *transform});
}

// The mapped representation stands in the representation listing the item, its origin on the
// item's target.
void add_mapped_items(const Scan& scan, const PlacementTables& tables, LinkBuilder& links) {
    const auto owners = scan.mapped_item_owners();
    for (const MappedItem& item : scan.mapped_items) {
        const auto map = scan.representation_maps.find(item.source);
        const EntityId owner = owners.at(item.id);
        if (map == scan.representation_maps.end() || owner == 0) continue;
        const EntityId child = map->second.representation;
        const auto transform = link_transform(tables, map->second.origin, item.target);
        if (!transform) {
            links.refuse(item.id, child, owner, transform.error());
            continue;
        }
        links.add(item.id, child, Placement{owner, *transform});
    }
}

// A representation tied by a plain relationship to a placed one stands where that one stands:
// several exporters place a product's SHAPE_REPRESENTATION and tie the representation holding
// its solid (or its open shells) to it this way, either way round. Each tie is tried in file
// order, then again from each representation it placed, so a chain of ties is followed once,
// whatever order it is written in. A representation that is itself a parent is never hung under
// another.
void add_plain_ties(const Scan& scan, LinkBuilder& links) {
    if (scan.ties.empty()) return;
    std::unordered_map<EntityId, std::vector<std::size_t>> ties_of;
    for (std::size_t k = 0; k < scan.ties.size(); ++k) {
        const Relationship& reps = scan.ties[k].reps;
        ties_of[reps.rep_1].push_back(k);
        if (reps.rep_2 != reps.rep_1) ties_of[reps.rep_2].push_back(k);
    }
    std::vector<EntityId> newly_placed;
    const auto follow = [&](const Tie& tie) {
        const bool first_placed = links.placed(tie.reps.rep_1);
        const bool second_placed = links.placed(tie.reps.rep_2);
        if (first_placed == second_placed) return;
        const EntityId placed = first_placed ? tie.reps.rep_1 : tie.reps.rep_2;
        const EntityId loose = first_placed ? tie.reps.rep_2 : tie.reps.rep_1;
        if (links.is_parent(loose)) return;
        links.add(tie.id, loose, Placement{placed, Matrix(1.0)});
        newly_placed.push_back(loose);
    };
    for (const Tie& tie : scan.ties) follow(tie);
    for (std::size_t k = 0; k < newly_placed.size(); ++k) {
        for (std::size_t tie : ties_of[newly_placed[k]]) follow(scan.ties[tie]);
    }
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

Result<Matrix> placement_matrix(const PlacementTables& tables, EntityId item) {
    if (const auto placement = tables.axis_placement(item))
        return axis_placement_frame(tables, item, *placement);
    if (const auto op = tables.transformation_operator(item))
        return operator_frame(tables, item, *op);
    return make_error(fmt::format("#{} is not a frame", item));
}

const PlacementLinks::Node* PlacementLinks::node(EntityId id) const {
    const auto found = index_.find(id);
    if (found == index_.end()) return nullptr;
    const Node& node = nodes_[found->second];
    return node.begin == node.end && node.places != 0 ? nullptr : &node;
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
    const Scan scan(exchange);
    const PlacementTables tables(instances);
    LinkBuilder links(scan.transformed.size() + scan.mapped_items.size() + scan.ties.size());
    for (EntityId id : scan.transformed) add_transformed_relationship(scan, tables, id, links);
    add_mapped_items(scan, tables, links);
    add_plain_ties(scan, links);
    return std::move(links).finish();
}

PlacementLinks collect_placement_links(const Exchange& exchange) {
    return collect_placement_links(exchange, InstanceIndex(exchange));
}

PlaceWalk::PlaceWalk(const PlacementLinks& links, EntityId representation) : links_(links) {
    enter(representation, Matrix(1.0));
}

void PlaceWalk::enter(EntityId representation, const Matrix& below) {
    const PlacementLinks::Node* node = links_.node(representation);
    if (node != nullptr && node->places == 0) return;
    Matrix transform = below;
    if (node != nullptr && node->end - node->begin == 1) {
        transform = node->jump * below;
        node = links_.node(node->jump_to);
    }
    if (node == nullptr || node->begin == node->end) {
        ready_ = transform;
        return;
    }
    stack_.push_back({node->begin, node->end, transform});
}

std::optional<Matrix> PlaceWalk::next() {
    while (!ready_ && !stack_.empty()) {
        Frame& top = stack_.back();
        if (top.next == top.end) {
            stack_.pop_back();
            continue;
        }
        const Placement& link = links_.links_[top.next++];
        enter(link.parent, link.transform * top.below);
    }
    return std::exchange(ready_, std::nullopt);
}

}  // namespace quorlin::step
