#include "step/placements.hpp"

#include <glm/matrix.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/geometry.hpp"
#include "step/params.hpp"

namespace quorlin::step {

using namespace model::vector_ops;

namespace {

constexpr int MAX_LINKS = 32;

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

// The working tables of the scan, in file order where order can matter.
struct Scan {
    std::unordered_map<EntityId, Relationship> item_transformations;
    std::unordered_map<EntityId, Relationship> relationships;
    std::unordered_map<EntityId, EntityId> relationship_transformations;
    std::vector<EntityId> transformed;              // ids of the above, first seen first
    std::vector<Relationship> plain_relationships;  // simple instances, no transformation

    // The product structure: which representation of a relationship is the assembly's.
    std::unordered_map<EntityId, Usage> usages;
    std::unordered_map<EntityId, EntityId> definition_shapes;    // shape -> what it defines
    std::unordered_map<EntityId, EntityId> relationship_shapes;  // relationship -> usage shape
    std::unordered_map<EntityId, std::vector<EntityId>> shape_representations;
    std::unordered_map<EntityId, std::vector<EntityId>> definition_representations;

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
            std::vector<EntityId>& of = definition_representations[definition];
            of.insert(of.end(), representations->second.begin(), representations->second.end());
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
            if (!has_transformation(instance)) plain_relationships.push_back(*reps);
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
        const auto of = definition_representations.find(definition);
        return of != definition_representations.end() &&
               std::find(of->second.begin(), of->second.end(), representation) != of->second.end();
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

struct Link {
    EntityId child = 0;
    Placement placement;
};

// The child placed by going from the frame `from` (in the child) to `to` (in the parent);
// nothing when a frame is missing or `from` cannot be inverted.
std::optional<Link> link_between(const PlacementTables& tables, EntityId child, EntityId parent,
                                 EntityId from, EntityId to) {
    const auto m_from = placement_matrix(tables, from);
    const auto m_to = placement_matrix(tables, to);
    if (!m_from || !m_to || glm::determinant(*m_from) == 0.0) return std::nullopt;
    return Link{child, Placement{parent, *m_to * glm::inverse(*m_from)}};
}

// A transformed relationship's child and where it stands in its parent; nothing when a part of
// the chain is missing. When the assembly's representation comes first, the part is rep_2 and
// the transformation runs the other way.
std::optional<Link> transformed_link(const Scan& scan, const PlacementTables& tables, EntityId id) {
    const auto relationship = scan.relationships.find(id);
    if (relationship == scan.relationships.end()) return std::nullopt;
    const auto items = scan.item_transformations.find(scan.relationship_transformations.at(id));
    if (items == scan.item_transformations.end()) return std::nullopt;
    const Relationship& reps = relationship->second;
    const Relationship& frames = items->second;
    if (scan.assembly_first(id, reps))
        return link_between(tables, reps.rep_2, reps.rep_1, frames.rep_2, frames.rep_1);
    return link_between(tables, reps.rep_1, reps.rep_2, frames.rep_1, frames.rep_2);
}

// Every link the file states: transformed relationships, then mapped items (the mapped
// representation stands in the representation listing the item, its origin on the target),
// each in file order.
std::vector<Link> stated_links(const Scan& scan, const PlacementTables& tables) {
    std::vector<Link> links;
    for (EntityId id : scan.transformed) {
        if (auto link = transformed_link(scan, tables, id)) links.push_back(*link);
    }
    const auto owners = scan.mapped_item_owners();
    for (const MappedItem& item : scan.mapped_items) {
        const auto map = scan.representation_maps.find(item.source);
        const EntityId owner = owners.at(item.id);
        if (map == scan.representation_maps.end() || owner == 0) continue;
        if (auto link = link_between(tables, map->second.representation, owner, map->second.origin,
                                     item.target))
            links.push_back(*link);
    }
    return links;
}

void add_transformed_relationships(const Scan& scan, const PlacementTables& tables,
                                   Placements& placements) {
    for (const Link& link : stated_links(scan, tables))
        placements.insert_or_assign(link.child, link.placement);
}

// A representation tied by a plain relationship to a placed one stands where that one stands:
// several exporters place a product's SHAPE_REPRESENTATION and hang the representation holding
// its solid under it this way. Repeated so that a chain of such ties is followed; a
// representation that is itself a parent is never hung under another.
template <typename IsPlaced, typename PlaceAt>
void follow_plain_ties(const Scan& scan, std::unordered_set<EntityId>& parents, IsPlaced is_placed,
                       PlaceAt place_at) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const Relationship& tie : scan.plain_relationships) {
            const bool first_placed = is_placed(tie.rep_1);
            const bool second_placed = is_placed(tie.rep_2);
            if (first_placed == second_placed || tie.rep_1 == tie.rep_2) continue;
            const EntityId placed = first_placed ? tie.rep_1 : tie.rep_2;
            const EntityId loose = first_placed ? tie.rep_2 : tie.rep_1;
            if (parents.contains(loose)) continue;
            place_at(loose, placed);
            parents.insert(placed);
            changed = true;
        }
    }
}

void add_plain_ties(const Scan& scan, Placements& placements) {
    std::unordered_set<EntityId> parents;
    for (const auto& [child, placement] : placements) parents.insert(placement.parent);
    follow_plain_ties(
        scan, parents, [&](EntityId id) { return placements.contains(id); },
        [&](EntityId loose, EntityId placed) {
            placements.emplace(loose, Placement{placed, Matrix(1.0)});
        });
}

void add_transformed_links(const Scan& scan, const PlacementTables& tables, PlacementLinks& links) {
    for (const Link& link : stated_links(scan, tables)) {
        std::vector<Placement>& child = links[link.child];
        const bool repeated = std::any_of(child.begin(), child.end(), [&](const Placement& p) {
            return p.parent == link.placement.parent && p.transform == link.placement.transform;
        });
        if (!repeated) child.push_back(link.placement);
    }
}

// The plain ties of `add_plain_ties`, for links.
void add_plain_links(const Scan& scan, PlacementLinks& links) {
    std::unordered_set<EntityId> parents;
    for (const auto& [child, placed] : links) {
        for (const Placement& p : placed) parents.insert(p.parent);
    }
    follow_plain_ties(
        scan, parents, [&](EntityId id) { return links.contains(id); },
        [&](EntityId loose, EntityId placed) {
            links[loose].push_back(Placement{placed, Matrix(1.0)});
        });
}

struct PathWalk {
    const PlacementLinks& links;
    std::size_t limit;
    bool build = true;  // false: the paths are only counted
    std::size_t found = 0;
    std::vector<Matrix> out;
    std::vector<EntityId> path;

    // Appends every transform from `current` to the roots, times `below` (the path so far).
    void walk(EntityId current, const Matrix& below) {
        if (found >= limit) return;
        const auto links_of = links.find(current);
        const bool loops_back = std::find(path.begin(), path.end(), current) != path.end();
        if (links_of == links.end() || links_of->second.empty() || loops_back ||
            path.size() >= static_cast<std::size_t>(MAX_LINKS)) {
            ++found;
            if (build) out.push_back(below);
            return;
        }
        path.push_back(current);
        for (const Placement& link : links_of->second)
            walk(link.parent, build ? link.transform * below : below);
        path.pop_back();
    }
};

}  // namespace

std::optional<model::Vec3> PlacementTables::vector_of(EntityId id, std::string_view type) const {
    std::optional<model::Vec3> result;
    instances_->for_each(id, [&](const Instance& instance) {
        for (const Record record : instance.records()) {
            if (record.name != type) continue;
            std::array<Value, 2> p;
            if (gather_params(record, p) < 2 || p[1].kind() != ValueKind::List || p[1].size() < 3) {
                continue;
            }
            model::Vec3 v{};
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

std::optional<model::Vec3> PlacementTables::point(EntityId id) const {
    return vector_of(id, "CARTESIAN_POINT");
}

std::optional<model::Vec3> PlacementTables::direction(EntityId id) const {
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

std::optional<Matrix> placement_matrix(const PlacementTables& tables, EntityId id) {
    const auto placement = tables.axis_placement(id);
    if (!placement) return std::nullopt;
    const auto location = tables.point(placement->location);
    if (!location) return std::nullopt;
    const auto given = [&](const std::optional<EntityId>& direction, model::Vec3 otherwise) {
        if (!direction) return otherwise;
        return tables.direction(*direction).value_or(otherwise);
    };
    const model::Vec3 axis = given(placement->axis, {0, 0, 1});
    const model::Vec3 reference = given(placement->ref_direction, {1, 0, 0});
    const model::Vec3 z = axis / model::length(axis);
    if (!std::isfinite(model::dot(z, z))) return std::nullopt;
    model::Vec3 x = reference - model::dot(reference, z) * z;
    if (model::dot(x, x) < 1e-20) {
        const model::Vec3 candidate =
            std::abs(z[0]) < 0.9 ? model::Vec3{1, 0, 0} : model::Vec3{0, 1, 0};
        x = candidate - model::dot(candidate, z) * z;
    }
    x = x / model::length(x);
    const model::Vec3 y = model::cross(z, x);
    Matrix m(1.0);
    for (int row = 0; row < 3; ++row) {
        m[0][row] = x[row];
        m[1][row] = y[row];
        m[2][row] = z[row];
        m[3][row] = (*location)[row];
    }
    return m;
}

Placements collect_placements(const Exchange& exchange) {
    return collect_placements(exchange, InstanceIndex(exchange));
}

Placements collect_placements(const Exchange& exchange, const InstanceIndex& instances) {
    const Scan scan(exchange);
    const PlacementTables tables(instances);
    Placements placements;
    add_transformed_relationships(scan, tables, placements);
    add_plain_ties(scan, placements);
    return placements;
}

Matrix representation_transform(const Placements& placements, EntityId representation) {
    Matrix transform(1.0);
    EntityId current = representation;
    for (int links = 0; links < MAX_LINKS; ++links) {
        const auto link = placements.find(current);
        if (link == placements.end()) break;
        transform = link->second.transform * transform;
        current = link->second.parent;
    }
    return transform;
}

PlacementLinks collect_placement_links(const Exchange& exchange, const InstanceIndex& instances) {
    const Scan scan(exchange);
    const PlacementTables tables(instances);
    PlacementLinks links;
    add_transformed_links(scan, tables, links);
    add_plain_links(scan, links);
    return links;
}

std::vector<Matrix> representation_transforms(const PlacementLinks& links, EntityId representation,
                                              std::size_t limit) {
    PathWalk walk{links, std::max<std::size_t>(limit, 1)};
    walk.walk(representation, Matrix(1.0));
    return std::move(walk.out);
}

std::size_t representation_transform_count(const PlacementLinks& links, EntityId representation,
                                           std::size_t limit) {
    PathWalk walk{links, std::max<std::size_t>(limit, 1), false};
    walk.walk(representation, Matrix(1.0));
    return walk.found;
}

std::uint64_t PlacementCounter::count(EntityId representation) {
    return paths(representation, MAX_LINKS);
}

std::uint64_t PlacementCounter::paths(EntityId current, int links_left) {
    const auto found = links_.find(current);
    const bool loops_back = std::find(path_.begin(), path_.end(), current) != path_.end();
    if (found == links_.end() || found->second.empty() || loops_back || links_left == 0) return 1;
    const Key key{current, links_left};
    if (const auto known = counted_.find(key); known != counted_.end()) return known->second;
    path_.push_back(current);
    std::uint64_t total = 0;
    for (const Placement& link : found->second) {
        if (__builtin_add_overflow(total, paths(link.parent, links_left - 1), &total))
            total = std::numeric_limits<std::uint64_t>::max();
    }
    path_.pop_back();
    counted_.emplace(key, total);
    return total;
}

}  // namespace quorlin::step
