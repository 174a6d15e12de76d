/*
 * Makes each face's winding agree with its corner normals, and compacts a mesh's vertex lists to
 * what its faces use. Both passes edit the mesh in place. The compaction first rewrites the
 * corners' indices while recording the order of first use, then rebuilds the position, uv and
 * normal lists in that order.
 */
#include "kernel/mesh_filters.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "model/geometry.hpp"

namespace quorlin::kernel {

using namespace model::vector_ops;
using model::MeshCorner;
using model::Vec3;

namespace {

// Whether a face with these corners runs against its corner normals.
bool runs_against(const model::Mesh& mesh, std::span<const MeshCorner> corners) {
    Vec3 geometric{0.0, 0.0, 0.0};
    const Vec3& a = mesh.positions[corners[0].position];
    // Fanning from corner 0 also suits a concave polygon, since triangles that turn the other way
    // subtract. The unit square (0,0), (1,0), (1,1), (0,1) in z = 0 sums to (0, 0, 2); with four
    // normals (0, 0, -1) the dot product is -8, so it runs against them.
    for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
        geometric += model::cross(mesh.positions[corners[k].position] - a,
                                  mesh.positions[corners[k + 1].position] - a);
    }
    Vec3 normals{0.0, 0.0, 0.0};
    for (const MeshCorner& c : corners) {
        if (c.normal) normals += mesh.normals[*c.normal];
    }
    return model::dot(geometric, normals) < 0.0;
}

// old index -> new index in order of first use, for one of the three lists.
class Renumbering {
public:
    explicit Renumbering(std::size_t size) : map_(size, NONE) {}

    std::uint32_t use(std::uint32_t old) {
        // Old indices 5, 2, 5 come back as 0, 1, 0 and leave order_ as {5, 2}, from which apply
        // builds {list[5], list[2]}.
        if (map_[old] == NONE) {
            map_[old] = static_cast<std::uint32_t>(order_.size());
            order_.push_back(old);
        }
        return map_[old];
    }
    model::OptIndex use(model::OptIndex old) {
        if (!old) return old;
        return use(*old);
    }
    template <class T>
    void apply(std::vector<T>& list) const {
        std::vector<T> kept;
        kept.reserve(order_.size());
        for (std::uint32_t old : order_) kept.push_back(list[old]);
        list = std::move(kept);
    }

private:
    static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> map_;
    std::vector<std::uint32_t> order_;
};

}  // namespace

void orient_to_normals(model::Mesh& mesh) {
    for (auto& t : mesh.triangles) {
        if (runs_against(mesh, t)) std::reverse(t.begin(), t.end());
    }
    for (auto& q : mesh.quads) {
        if (runs_against(mesh, q)) std::reverse(q.begin(), q.end());
    }
    for (auto& polygon : mesh.polygons) {
        // An empty polygon has no corner 0 to read, and fewer than three corners span no normal.
        if (polygon.size() >= 3 && runs_against(mesh, polygon))
            std::reverse(polygon.begin(), polygon.end());
    }
}

void drop_unused_vertices(model::Mesh& mesh) {
    Renumbering positions(mesh.positions.size()), uvs(mesh.uvs.size()),
        normals(mesh.normals.size());
    // Each corner must pass through exactly once: a second pass would take its new index for an
    // old one.
    const auto renumber = [&](MeshCorner& c) {
        c.position = positions.use(c.position);
        c.uv = uvs.use(c.uv);
        c.normal = normals.use(c.normal);
    };
    for (auto& t : mesh.triangles) std::for_each(t.begin(), t.end(), renumber);
    for (auto& q : mesh.quads) std::for_each(q.begin(), q.end(), renumber);
    for (auto& polygon : mesh.polygons) std::for_each(polygon.begin(), polygon.end(), renumber);
    positions.apply(mesh.positions);
    uvs.apply(mesh.uvs);
    normals.apply(mesh.normals);
}

}  // namespace quorlin::kernel
