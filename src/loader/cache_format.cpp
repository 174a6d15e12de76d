/*
 * Writes a model to the bytes of a cache entry and reads it back. Both directions follow one
 * order: magic, key, colour groups, edge polylines, statistics, solids, tree. The encoder gives up
 * when a vertex or group index would not fit in 32 bits; the parser checks each count against the
 * bytes left before it reserves memory, and drops the whole entry at the first broken rule. Any
 * change to a field's order or width must be made in the encoding and reading functions together,
 * along with the record sizes they check against.
 */
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "loader/cache.hpp"
#include "model/text.hpp"

namespace quorlin::loader {

namespace {

// Compared before the key, so a file that starts with other bytes is dropped before anything else
// in it is read.
constexpr std::string_view MAGIC = "QLCACHE5";
// One past the largest uint32. Counts are refused from this value up, so the highest index is at
// most 4294967294.
constexpr std::uint64_t INDEX_LIMIT = std::uint64_t{1} << 32;

// Smallest possible record sizes, used to check counts before anything is sized from them.
constexpr std::uint64_t GROUP_MIN_BYTES = 24 + 8 + 8;
// Position and normal, three 8-byte reals each: 2 * 3 * 8 = 48. This size is exact, not a minimum,
// which is what lets read_group skip the checks on single reads.
constexpr std::uint64_t VERTEX_BYTES = 48;
constexpr std::uint64_t TRIANGLE_BYTES = 12;
// Only the point count; read_polyline checks the points themselves once that count is known.
constexpr std::uint64_t POLYLINE_MIN_BYTES = 8;
constexpr std::uint64_t POINT_BYTES = 24;
// Node and group count, then the two edge bounds, then three counts and the closed flag: 64 bytes
// for a solid without groups.
constexpr std::uint64_t SOLID_MIN_BYTES = 8 + 8 + 16 + 32;
constexpr std::uint64_t NODE_MIN_BYTES = 8 + 8 + 8;

// Appends values in the little-endian layout that CacheBytes reads, whatever the byte order of the
// machine. Reals travel as their bit patterns, so they come back exactly, and a flag takes a full
// 8 bytes like a count. take() moves the buffer out, so it must be the last call.
class Encoder {
public:
    void bytes(std::string_view text) { out_.append(text); }
    void u64(std::uint64_t value) { little_endian(value, 8); }
    void i64(std::int64_t value) { little_endian(static_cast<std::uint64_t>(value), 8); }
    void u32(std::uint32_t value) { little_endian(value, 4); }
    void f64(double value) { little_endian(std::bit_cast<std::uint64_t>(value), 8); }
    void vec3(const model::Vec3& v) {
        f64(v[0]);
        f64(v[1]);
        f64(v[2]);
    }
    void flag(bool value) { u64(value ? 1 : 0); }
    void reserve(std::size_t size) { out_.reserve(size); }
    std::string take() { return std::move(out_); }

private:
    void little_endian(std::uint64_t value, int size) {
        char buffer[8];
        // Lowest byte first: the 4-byte value 0x0102 is written as 02 01 00 00.
        for (int i = 0; i < size; ++i) buffer[i] = static_cast<char>((value >> (8 * i)) & 0xff);
        out_.append(buffer, static_cast<std::size_t>(size));
    }
    std::string out_;
};

using model::for_each_triangle;

// True when each corner that has a normal uses the same index for it as for its position. Corners
// without a normal do not count against this, so a mesh with no normals at all passes too.
// encode_group then stores the vertices as they stand, with no need for a lookup table.
bool normals_follow_positions(const model::Mesh& mesh) {
    bool shared = true;
    for_each_triangle(mesh, [&](const auto& a, const auto& b, const auto& c) {
        for (const model::MeshCorner* corner : {&a, &b, &c}) {
            if (corner->normal && *corner->normal != corner->position) shared = false;
        }
    });
    return shared;
}

// A group's vertices as the entry holds them: positions and normals run in parallel, and one index
// in corners selects both.
struct StoredVertices {
    std::vector<model::Vec3> positions;
    std::vector<model::Vec3> normals;
    std::vector<std::uint32_t> corners;  // three per triangle
};

// A mesh may have fewer normals than positions; the zero vector fills the gap, so that each stored
// vertex has the same size.
model::Vec3 normal_or_zero(const model::Mesh& mesh, std::uint64_t index) {
    return index < mesh.normals.size() ? mesh.normals[index] : model::Vec3{0.0, 0.0, 0.0};
}

// Keeps the positions in their order, including those no triangle uses, so the corner indices can
// be copied unchanged.
StoredVertices vertices_by_position(const model::Mesh& mesh) {
    StoredVertices out;
    out.positions = mesh.positions;
    out.normals.reserve(mesh.positions.size());
    for (std::size_t i = 0; i < mesh.positions.size(); ++i)
        out.normals.push_back(normal_or_zero(mesh, i));
    for_each_triangle(mesh, [&](const auto& a, const auto& b, const auto& c) {
        out.corners.insert(out.corners.end(), {a.position, b.position, c.position});
    });
    return out;
}

// One vertex per distinct (position, normal) pair in order of first use, so a crease keeps
// both of its normals.
std::optional<StoredVertices> vertices_by_corner(const model::Mesh& mesh) {
    StoredVertices out;
    std::unordered_map<std::uint64_t, std::uint32_t> index_of;
    bool too_many = false;
    const auto vertex_of = [&](const model::MeshCorner& corner) -> std::uint32_t {
        const std::uint64_t pair = (std::uint64_t{corner.position} << 32) | corner.normal.value();
        // The candidate index is the number of vertices so far, so a pair seen for the first time
        // gets the next free slot and a repeated one gets its earlier index back.
        const auto [it, inserted] =
            index_of.try_emplace(pair, static_cast<std::uint32_t>(out.positions.size()));
        if (inserted) {
            // At this size the index above has already wrapped in its cast to 32 bits. The flag is
            // tested after the walk, and the result is then discarded.
            if (out.positions.size() >= INDEX_LIMIT) too_many = true;
            out.positions.push_back(mesh.positions[corner.position]);
            out.normals.push_back(corner.normal ? mesh.normals[*corner.normal]
                                                : model::Vec3{0.0, 0.0, 0.0});
        }
        return it->second;
    };
    for_each_triangle(mesh, [&](const auto& a, const auto& b, const auto& c) {
        // A braced list is evaluated from left to right, so new vertices are numbered in corner
        // order a, b, c.
        out.corners.insert(out.corners.end(), {vertex_of(a), vertex_of(b), vertex_of(c)});
    });
    if (too_many) return std::nullopt;
    return out;
}

// Writes colour, vertices, then triangles, as read_group expects them. It returns false when the
// vertices outgrow 32-bit indices, and encode_cache then abandons the whole entry.
bool encode_group(Encoder& out, const model::ColourGroup& group) {
    const model::Mesh& mesh = group.mesh;
    std::optional<StoredVertices> stored;
    if (normals_follow_positions(mesh)) {
        if (mesh.positions.size() >= INDEX_LIMIT) return false;
        stored = vertices_by_position(mesh);
    } else {
        stored = vertices_by_corner(mesh);
        if (!stored) return false;
    }
    out.vec3(group.colour);
    out.u64(stored->positions.size());
    for (std::size_t i = 0; i < stored->positions.size(); ++i) {
        out.vec3(stored->positions[i]);
        out.vec3(stored->normals[i]);
    }
    // Three corners were added per triangle, so the division is exact: 12 corners are written as 4
    // triangles.
    out.u64(stored->corners.size() / 3);
    for (std::uint32_t corner : stored->corners) out.u32(corner);
    return true;
}

void encode_stats(Encoder& out, const model::Model& model) {
    const model::LoadStats& s = model.stats;
    // This list and the one in read_stats must keep the same order, since the values carry no
    // labels and a swap would go unnoticed on reading.
    for (std::uint64_t count :
         {s.shells, s.faces, s.triangles, s.vertices, s.fast_path_faces, s.retrimmed_faces,
          s.unmeshed_faces, s.colours, s.smooth_edges, s.unresolved_styles})
        out.u64(count);
    out.flag(s.assembly);
    out.flag(model.closed);
}

bool encode_solid(Encoder& out, const model::Solid& solid) {
    // -1 stands for a solid without a node; optional_index turns it back into an empty optional.
    out.i64(solid.node ? static_cast<std::int64_t>(*solid.node) : -1);
    out.u64(solid.groups.size());
    for (std::uint64_t group : solid.groups) {
        // Groups are written as 32-bit indices, so a larger one is refused rather than cut short.
        if (group >= INDEX_LIMIT) return false;
        out.u32(static_cast<std::uint32_t>(group));
    }
    out.u64(solid.edges_begin);
    out.u64(solid.edges_end);
    out.u64(solid.faces);
    out.u64(solid.triangles);
    out.u64(solid.vertices);
    out.flag(solid.closed);
    return true;
}

void encode_node(Encoder& out, const model::TreeNode& node) {
    out.u64(node.name.size());
    out.bytes(node.name);
    out.i64(node.parent ? static_cast<std::int64_t>(*node.parent) : -1);
    out.u64(node.depth);
}

// Only a hint for the first allocation: edges, solids and tree are covered by no more than the
// flat 256 bytes, and the buffer still grows if that is too little. The 40 bytes per group are its
// colour and its two counts.
std::size_t estimated_size(const model::Model& model) {
    std::size_t size = 256;
    for (const auto& group : model.groups)
        size += group.mesh.positions.size() * 48 + group.mesh.triangles.size() * 12 + 40;
    return size;
}

// A NaN fails both comparisons, so read_group refuses it along with values out of range.
bool in_unit_range(double component) {
    return component >= 0.0 && component <= 1.0;
}

std::optional<model::Vec3> read_vec3(CacheBytes& in) {
    const auto x = in.f64();
    const auto y = in.f64();
    const auto z = in.f64();
    if (!x || !y || !z) return std::nullopt;
    return model::Vec3{*x, *y, *z};
}

std::optional<model::ColourGroup> read_group(CacheBytes& in) {
    model::ColourGroup group;
    const auto colour = read_vec3(in);
    if (!colour) return std::nullopt;
    for (double component : *colour) {
        if (!in_unit_range(component)) return std::nullopt;
    }
    group.colour = *colour;

    const auto vertex_count = in.u64();
    // Tested before the reserve, so a damaged count cannot ask for huge memory: with 96 bytes
    // left, 2 vertices pass and 3 do not.
    if (!vertex_count || !in.fits(*vertex_count, VERTEX_BYTES)) return std::nullopt;
    model::Mesh& mesh = group.mesh;
    mesh.positions.reserve(*vertex_count);
    mesh.normals.reserve(*vertex_count);
    for (std::uint64_t i = 0; i < *vertex_count; ++i) {
        // Read without a check because the test above has shown that all the vertices fit; the
        // same holds for the indices below.
        mesh.positions.push_back(*read_vec3(in));
        mesh.normals.push_back(*read_vec3(in));
    }

    const auto triangle_count = in.u64();
    if (!triangle_count || !in.fits(*triangle_count, TRIANGLE_BYTES)) return std::nullopt;
    mesh.triangles.reserve(*triangle_count);
    for (std::uint64_t t = 0; t < *triangle_count; ++t) {
        model::Triangle triangle;
        for (model::MeshCorner& corner : triangle) {
            const std::uint32_t index = *in.u32();
            // Refusing such an index here means later code can look up a position without going
            // out of bounds.
            if (index >= *vertex_count) return std::nullopt;
            // One index serves position and normal, as both arrays were filled in step.
            corner = model::MeshCorner{std::nullopt, index, index};
        }
        mesh.triangles.push_back(triangle);
    }
    return group;
}

std::optional<model::Polyline> read_polyline(CacheBytes& in) {
    const auto point_count = in.u64();
    if (!point_count || !in.fits(*point_count, POINT_BYTES)) return std::nullopt;
    // A line needs two points to have a segment, so shorter ones make the entry a miss.
    if (*point_count < 2) return std::nullopt;
    model::Polyline line;
    line.points.reserve(*point_count);
    for (std::uint64_t i = 0; i < *point_count; ++i) line.points.push_back(*read_vec3(in));
    return line;
}

bool read_stats(CacheBytes& in, model::Model& model) {
    // Ten counts and two flags of 8 bytes each, checked once so the reads below can be
    // dereferenced directly.
    if (!in.fits(12, 8)) return false;
    model::LoadStats& s = model.stats;
    for (std::uint64_t* count :
         {&s.shells, &s.faces, &s.triangles, &s.vertices, &s.fast_path_faces, &s.retrimmed_faces,
          &s.unmeshed_faces, &s.colours, &s.smooth_edges, &s.unresolved_styles})
        *count = *in.u64();
    s.assembly = *in.u64() != 0;
    model.closed = *in.u64() != 0;
    return true;
}

// Any negative value reads as no index, not just the -1 that the encoder writes.
std::optional<std::uint64_t> optional_index(std::int64_t stored) {
    if (stored < 0) return std::nullopt;
    return static_cast<std::uint64_t>(stored);
}

// Needs the number of groups and edges already read, which is why both come before the solids in
// the entry. The node index cannot be checked yet, as the tree follows; parse_cache does that at
// the end.
std::optional<model::Solid> read_solid(CacheBytes& in, std::uint64_t group_count,
                                       std::uint64_t edge_count) {
    model::Solid solid;
    const auto node = in.i64();
    const auto solid_groups = in.u64();
    if (!node || !solid_groups || !in.fits(*solid_groups, 4)) return std::nullopt;
    solid.node = optional_index(*node);
    solid.groups.reserve(*solid_groups);
    for (std::uint64_t i = 0; i < *solid_groups; ++i) {
        const std::uint32_t group = *in.u32();
        if (group >= group_count) return std::nullopt;
        solid.groups.push_back(group);
    }
    // The six fixed fields after the group list, 48 bytes in all.
    if (!in.fits(6, 8)) return std::nullopt;
    solid.edges_begin = *in.u64();
    solid.edges_end = *in.u64();
    // The edges form a half-open range: with 5 edges, 2 to 5 covers the last three, 5 to 5 is
    // empty but valid, and 4 to 6 is refused.
    if (solid.edges_begin > solid.edges_end || solid.edges_end > edge_count) return std::nullopt;
    solid.faces = *in.u64();
    solid.triangles = *in.u64();
    solid.vertices = *in.u64();
    solid.closed = *in.u64() != 0;
    return solid;
}

// Depth-first order: the parent is an earlier node, one level up; roots sit at depth 0.
bool keeps_tree_order(const std::vector<model::TreeNode>& tree, const model::TreeNode& node) {
    // Called before the node is added, so the tree holds only earlier nodes and a node can be
    // neither its own parent nor part of a cycle. Under a parent at depth 1, only depth 2 is
    // accepted.
    if (!node.parent) return node.depth == 0;
    return *node.parent < tree.size() && node.depth == tree[*node.parent].depth + 1;
}

std::optional<model::TreeNode> read_node(CacheBytes& in) {
    model::TreeNode node;
    auto name = read_cache_string(in);
    if (!name) return std::nullopt;
    node.name = std::move(*name);
    const auto parent = in.i64();
    const auto depth = in.u64();
    if (!parent || !depth) return std::nullopt;
    node.parent = optional_index(*parent);
    node.depth = *depth;
    return node;
}

}  // namespace

std::optional<std::string> read_cache_string(CacheBytes& bytes) {
    const auto size = bytes.u64();
    // Bounds the length by the bytes left before the string is copied.
    if (!size || !bytes.fits(*size, 1)) return std::nullopt;
    const auto text = bytes.take(*size);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return std::string(*text);
}

model::Box bbox_3d(const std::vector<model::ColourGroup>& groups) {
    model::Box box;
    for (const auto& group : groups) {
        for (const auto& p : group.mesh.positions) box.grow(p);
    }
    return box;
}

std::optional<std::string> encode_cache(std::uint64_t key, const model::Model& model) {
    if (model.groups.size() >= INDEX_LIMIT) return std::nullopt;
    Encoder out;
    out.reserve(estimated_size(model));
    out.bytes(MAGIC);
    out.u64(key);
    out.u64(model.groups.size());
    for (const auto& group : model.groups) {
        if (!encode_group(out, group)) return std::nullopt;
    }
    out.u64(model.edges.size());
    for (const auto& line : model.edges) {
        out.u64(line.points.size());
        for (const auto& point : line.points) out.vec3(point);
    }
    encode_stats(out, model);
    out.u64(model.solids.size());
    for (const auto& solid : model.solids) {
        if (!encode_solid(out, solid)) return std::nullopt;
    }
    out.u64(model.tree.size());
    for (const auto& node : model.tree) encode_node(out, node);
    return out.take();
}

std::optional<model::Model> parse_cache(std::string_view bytes, std::uint64_t key) {
    CacheBytes in(bytes);
    const auto magic = in.take(MAGIC.size());
    if (!magic || *magic != MAGIC) return std::nullopt;
    const auto stored_key = in.u64();
    // The key is stored in the file as well as in its name, so an entry under the wrong name is a
    // miss.
    if (!stored_key || *stored_key != key) return std::nullopt;

    model::Model model;
    const auto group_count = in.u64();
    if (!group_count || !in.fits(*group_count, GROUP_MIN_BYTES)) return std::nullopt;
    model.groups.reserve(*group_count);
    for (std::uint64_t g = 0; g < *group_count; ++g) {
        auto group = read_group(in);
        if (!group) return std::nullopt;
        model.groups.push_back(std::move(*group));
    }

    const auto edge_count = in.u64();
    if (!edge_count || !in.fits(*edge_count, POLYLINE_MIN_BYTES)) return std::nullopt;
    model.edges.reserve(*edge_count);
    for (std::uint64_t e = 0; e < *edge_count; ++e) {
        auto line = read_polyline(in);
        if (!line) return std::nullopt;
        model.edges.push_back(std::move(*line));
    }

    if (!read_stats(in, model)) return std::nullopt;

    const auto solid_count = in.u64();
    if (!solid_count || !in.fits(*solid_count, SOLID_MIN_BYTES)) return std::nullopt;
    model.solids.reserve(*solid_count);
    for (std::uint64_t s = 0; s < *solid_count; ++s) {
        auto solid = read_solid(in, *group_count, *edge_count);
        if (!solid) return std::nullopt;
        model.solids.push_back(std::move(*solid));
    }

    const auto node_count = in.u64();
    if (!node_count || !in.fits(*node_count, NODE_MIN_BYTES)) return std::nullopt;
    model.tree.reserve(*node_count);
    for (std::uint64_t n = 0; n < *node_count; ++n) {
        auto node = read_node(in);
        if (!node || !keeps_tree_order(model.tree, *node)) return std::nullopt;
        model.tree.push_back(std::move(*node));
    }

    // Possible only now that the tree's size is known.
    for (const auto& solid : model.solids) {
        if (solid.node && *solid.node >= *node_count) return std::nullopt;
    }
    // Bytes left over mean the counts do not describe this file, so it is treated as damaged.
    if (in.remaining() != 0) return std::nullopt;

    const model::Box box = bbox_3d(model.groups);
    // The box is not stored but computed again from the positions. A model without any, such as
    // one with no groups, has no box and is therefore a miss.
    if (box.empty()) return std::nullopt;
    model.bbox_min = box.min;
    model.bbox_max = box.max;
    return model;
}

}  // namespace quorlin::loader
