#include "formats/soup.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "model/geometry.hpp"
#include "model/numeric.hpp"
#include "platform/log.hpp"
#include "platform/memory.hpp"

namespace quorlin::formats {

namespace {

using model::Vec3;

constexpr std::string_view LOG = "quorlin::formats::soup";
constexpr std::uint32_t NO_VERTEX = std::numeric_limits<std::uint32_t>::max();

using model::cross;
using model::dot;
using model::normalised;
using namespace model::vector_ops;

Vec3 triangle_cross(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
    return cross(p1 - p0, p2 - p0);
}

struct Survey {
    std::uint64_t triangles = 0;
    model::Box box;
    double volume = 0.0;  // enclosed with respect to the origin, positive when wound outward
};

// One pass over the soup for its count, box and signed volume. NaN coordinates are left out
// of the box: every comparison with them is false.
Survey survey_of(const std::vector<SoupPart>& parts) {
    Survey survey;
    for (const auto& part : parts) {
        for (const auto& group : part.groups) {
            survey.triangles += group.triangles.size();
            for (const auto& triangle : group.triangles) {
                for (const auto& point : triangle) survey.box.grow(point);
                const auto& [p0, p1, p2] = triangle;
                survey.volume += dot(p0, cross(p1, p2)) / 6.0;
            }
        }
    }
    return survey;
}

Winding winding_of(double volume, double size) {
    const double limit = 0.01 * size * size * size;
    if (volume > limit) return Winding::Outward;
    if (volume < -limit) return Winding::Inward;
    return Winding::Unknown;
}

struct Key {
    std::int64_t x = 0, y = 0, z = 0;
    friend auto operator<=>(const Key&, const Key&) = default;
};

std::int64_t key_coordinate(double coordinate, double scale) {
    // std::round takes halves away from zero.
    return saturating_cast<std::int64_t>(std::round(coordinate * scale));
}

Key key_of(const Vec3& point, double scale) {
    return {key_coordinate(point[0], scale), key_coordinate(point[1], scale),
            key_coordinate(point[2], scale)};
}

// An array whose elements are left uninitialised when it grows, for working arrays that are
// written in full before they are read: zero-filling them would cost as much as the work.
template <class T>
class Buffer {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_copyable_v<T>);

public:
    // The previous contents are lost.
    void resize_discarding(std::size_t size) {
        if (size > capacity_) {
            data_.reset();
            data_.reset(allocate(size));
            capacity_ = size;
        }
        size_ = size;
    }
    std::size_t size() const { return size_; }
    T* begin() { return data_.get(); }
    T* end() { return data_.get() + size_; }
    const T* begin() const { return data_.get(); }
    const T* end() const { return data_.get() + size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    // Gives the memory back.
    void release() {
        data_.reset();
        size_ = 0;
        capacity_ = 0;
    }
    void swap(Buffer& other) noexcept {
        data_.swap(other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    struct Free {
        void operator()(T* data) const { std::free(data); }
    };
    static constexpr std::size_t HUGE_PAGE = std::size_t{1} << 21;

    // Large arrays ask for huge pages: a fault per 4 KiB page costs more than filling it.
    static T* allocate(std::size_t size) {
        const std::size_t bytes = std::max<std::size_t>(size * sizeof(T), 1);
        void* data = nullptr;
        if (bytes >= HUGE_PAGE) {
            const std::size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
            data = std::aligned_alloc(HUGE_PAGE, rounded);
            if (data) platform::advise_huge_pages(data, rounded);
        } else {
            data = std::malloc(bytes);
        }
        if (!data) throw std::bad_alloc();
        return static_cast<T*>(data);
    }

    std::unique_ptr<T[], Free> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A key and what it sorts: a corner or a triangle number. Packed to 12 bytes: the two sort
// arrays are the largest working memory of the build.
#pragma pack(push, 4)
struct SortEntry {
    std::uint64_t key;
    std::uint32_t value;
};
#pragma pack(pop)
static_assert(sizeof(SortEntry) == 12);

// Stable LSD radix sort on the key, 11 bits per pass; digits on which every key agrees are
// skipped, so small keys cost few passes. Every digit is counted in one pass over the entries.
// Linear in the number of entries.
void radix_sort(Buffer<SortEntry>& entries, Buffer<SortEntry>& scratch) {
    constexpr int DIGIT_BITS = 11;
    constexpr int DIGITS = (64 + DIGIT_BITS - 1) / DIGIT_BITS;
    constexpr std::uint64_t DIGIT_MASK = (1u << DIGIT_BITS) - 1;
    using Counts = std::array<std::size_t, DIGIT_MASK + 1>;
    auto counts = std::make_unique<std::array<Counts, DIGITS>>();
    std::uint64_t any_set = 0, all_set = ~std::uint64_t{0};
    for (const auto& entry : entries) {
        any_set |= entry.key;
        all_set &= entry.key;
        for (int digit = 0; digit < DIGITS; ++digit)
            ++(*counts)[digit][(entry.key >> (digit * DIGIT_BITS)) & DIGIT_MASK];
    }
    const std::uint64_t varying = any_set ^ all_set;
    scratch.resize_discarding(entries.size());
    for (int digit = 0; digit < DIGITS; ++digit) {
        const int shift = digit * DIGIT_BITS;
        if (((varying >> shift) & DIGIT_MASK) == 0) continue;
        Counts& start = (*counts)[digit];
        std::size_t total = 0;
        for (auto& count : start) total += std::exchange(count, total);
        for (const auto& entry : entries)
            scratch[start[(entry.key >> shift) & DIGIT_MASK]++] = entry;
        entries.swap(scratch);
    }
}

// Working arrays reused from stage to stage and from part to part: fresh memory costs a page
// fault per page, which is more than the work then done on it.
struct Workspace {
    Buffer<SortEntry> sorted, scratch;
    Buffer<Vec3> normals;
    Buffer<std::uint32_t> uses;
    std::vector<std::uint32_t> first_use, cursor;
};

// A part's corners welded by key. Keys are numbered in key order, so comparing two numbers
// compares their keys (x, then y, then z).
struct PartWeld {
    Buffer<std::uint32_t> corner_key;  // per corner (3 t + k, as read): its key's number
    std::vector<Vec3> first_point;     // per key number: the first corner read with it
};

constexpr int PACKED_BITS = 21;
constexpr std::uint64_t PACKED_LIMIT = std::uint64_t{1} << PACKED_BITS;

// Keys measured from the box's lowest key fit in 21 bits per axis (the box spans at most
// 10^6 + 1 steps), packed so that integer order is key order. False when a corner falls
// outside (a NaN coordinate), which takes the general path.
bool pack_keys(const std::vector<const SoupTriangle*>& triangles, double scale, const Key& lowest,
               Buffer<SortEntry>& entries) {
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        for (std::size_t k = 0; k < 3; ++k) {
            const Key key = key_of((*triangles[t])[k], scale);
            const std::uint64_t x =
                static_cast<std::uint64_t>(key.x) - static_cast<std::uint64_t>(lowest.x);
            const std::uint64_t y =
                static_cast<std::uint64_t>(key.y) - static_cast<std::uint64_t>(lowest.y);
            const std::uint64_t z =
                static_cast<std::uint64_t>(key.z) - static_cast<std::uint64_t>(lowest.z);
            if (x >= PACKED_LIMIT || y >= PACKED_LIMIT || z >= PACKED_LIMIT) return false;
            entries[3 * t + k] = {x << (2 * PACKED_BITS) | y << PACKED_BITS | z,
                                  static_cast<std::uint32_t>(3 * t + k)};
        }
    }
    return true;
}

// The general path: a comparison sort on the full keys, each entry then keyed by the rank of
// its key. The corner number breaks ties so that each run starts with the first corner read.
void rank_keys(const std::vector<const SoupTriangle*>& triangles, double scale,
               Buffer<SortEntry>& entries) {
    struct KeyedCorner {
        Key key;
        std::uint32_t corner;
    };
    std::vector<KeyedCorner> keyed(entries.size());
    for (std::size_t c = 0; c < keyed.size(); ++c) {
        keyed[c] = {key_of((*triangles[c / 3])[c % 3], scale), static_cast<std::uint32_t>(c)};
    }
    std::sort(keyed.begin(), keyed.end(), [](const KeyedCorner& a, const KeyedCorner& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.corner < b.corner;
    });
    std::uint64_t rank = 0;
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        if (i > 0 && keyed[i].key != keyed[i - 1].key) ++rank;
        entries[i] = {rank, keyed[i].corner};
    }
}

PartWeld weld_part(const std::vector<const SoupTriangle*>& triangles, double scale,
                   const Key& lowest, Workspace& work) {
    const std::size_t corners = 3 * triangles.size();
    auto& entries = work.sorted;
    entries.resize_discarding(corners);
    // Sorting rather than hashing keeps the data in flat arrays; the sort is stable, so each
    // run of equal keys starts with the first corner read.
    if (pack_keys(triangles, scale, lowest, entries)) {
        radix_sort(entries, work.scratch);
    } else {
        rank_keys(triangles, scale, entries);
    }
    std::size_t keys = 0;
    for (std::size_t i = 0; i < corners; ++i) {
        if (i == 0 || entries[i].key != entries[i - 1].key) ++keys;
    }
    PartWeld weld;
    weld.first_point.reserve(keys);
    weld.corner_key.resize_discarding(corners);
    for (std::size_t i = 0; i < corners; ++i) {
        if (i == 0 || entries[i].key != entries[i - 1].key) {
            const std::uint32_t first = entries[i].value;
            weld.first_point.push_back((*triangles[first / 3])[first % 3]);
        }
        weld.corner_key[entries[i].value] = static_cast<std::uint32_t>(weld.first_point.size() - 1);
    }
    return weld;
}

// Normal for the feature-edge test: unit, or zero for a triangle without area.
Vec3 edge_test_normal(const SoupTriangle& triangle) {
    const Vec3 n = triangle_cross(triangle[0], triangle[1], triangle[2]);
    const double length = model::length(n);
    if (!(length > 1e-20)) return {0.0, 0.0, 0.0};
    return n / length;
}

bool is_feature_edge(const Vec3& a, const Vec3& b, double edge_angle) {
    if (dot(a, a) * dot(b, b) < 1e-20) return false;
    const double angle = std::acos(std::clamp(dot(a, b), -1.0, 1.0));
    return angle > edge_angle;  // NaN is smooth too
}

struct FeatureEdges {
    std::vector<model::Polyline> polylines;
    std::uint64_t smooth = 0;
};

FeatureEdges find_feature_edges(const std::vector<const SoupTriangle*>& triangles,
                                const PartWeld& weld, double edge_angle, bool last_part,
                                Workspace& work) {
    // Each use of an edge: the smaller key number above the larger one, the triangle as value.
    // Key numbers take `width` bits, so the sort has only as many digits as the part needs.
    const int width = std::bit_width(std::max<std::size_t>(weld.first_point.size(), 1) - 1);
    const std::uint64_t low_mask = (std::uint64_t{1} << width) - 1;
    auto& uses = work.sorted;
    uses.resize_discarding(3 * triangles.size());
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        for (std::size_t k = 0; k < 3; ++k) {
            std::uint64_t a = weld.corner_key[3 * t + k];
            std::uint64_t b = weld.corner_key[3 * t + (k + 1) % 3];
            if (a > b) std::swap(a, b);
            uses[3 * t + k] = {(a << width) | b, static_cast<std::uint32_t>(t)};
        }
    }
    radix_sort(uses, work.scratch);
    // The normals are taken after the sort, when the last part no longer needs the scratch
    // array: the two never take memory at once.
    if (last_part) work.scratch.release();
    auto& normals = work.normals;
    normals.resize_discarding(triangles.size());
    for (std::size_t t = 0; t < triangles.size(); ++t) normals[t] = edge_test_normal(*triangles[t]);
    FeatureEdges found;
    for (std::size_t begin = 0; begin < uses.size();) {
        std::size_t end = begin + 1;
        while (end < uses.size() && uses[end].key == uses[begin].key) ++end;
        const bool retained =
            end - begin != 2 ||
            is_feature_edge(normals[uses[begin].value], normals[uses[begin + 1].value], edge_angle);
        if (retained) {
            const std::uint64_t edge = uses[begin].key;
            found.polylines.push_back(
                {{weld.first_point[edge >> width], weld.first_point[edge & low_mask]}});
        } else {
            ++found.smooth;
        }
        begin = end;
    }
    return found;
}

// Gives every corner the normal of its cluster: around each vertex, triangles whose normals
// lie within the crease angle of a cluster's direction share that cluster.
void add_smooth_normals(model::Mesh& mesh, double edge_angle, Workspace& work) {
    const double cos_limit = std::cos(edge_angle);
    const auto& positions = mesh.positions;
    auto& triangles = mesh.triangles;
    auto& unit = work.normals;
    auto& first_use = work.first_use;
    unit.resize_discarding(triangles.size());
    first_use.assign(positions.size() + 1, 0);
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const auto& c = triangles[t];
        unit[t] = normalised(triangle_cross(positions[c[0].position], positions[c[1].position],
                                            positions[c[2].position]));
        for (const auto& corner : c) ++first_use[corner.position + 1];
    }
    for (std::size_t v = 0; v < positions.size(); ++v) first_use[v + 1] += first_use[v];
    auto& uses = work.uses;
    uses.resize_discarding(3 * triangles.size());
    {
        auto& cursor = work.cursor;
        cursor.assign(first_use.begin(), first_use.end() - 1);
        for (std::size_t t = 0; t < triangles.size(); ++t) {
            for (std::uint32_t k = 0; k < 3; ++k) {
                uses[cursor[triangles[t][k].position]++] = static_cast<std::uint32_t>(3 * t + k);
            }
        }
    }
    mesh.normals.clear();
    mesh.normals.reserve(positions.size());
    std::vector<Vec3> sums;
    std::vector<std::uint32_t> cluster_of_use;
    std::vector<std::uint32_t> normal_of_cluster;
    for (std::size_t v = 0; v < positions.size(); ++v) {
        sums.clear();
        cluster_of_use.clear();
        for (std::uint32_t u = first_use[v]; u < first_use[v + 1]; ++u) {
            const Vec3& n = unit[uses[u] / 3];
            std::size_t cluster = 0;
            while (cluster < sums.size() && !(dot(normalised(sums[cluster]), n) > cos_limit)) {
                ++cluster;
            }
            if (cluster == sums.size()) {
                sums.push_back(n);
            } else {
                sums[cluster] += n;
            }
            cluster_of_use.push_back(static_cast<std::uint32_t>(cluster));
        }
        normal_of_cluster.clear();
        for (const Vec3& sum : sums) {
            const Vec3 normal = normalised(sum);
            if (mesh.normals.empty() || mesh.normals.back() != normal)
                mesh.normals.push_back(normal);
            normal_of_cluster.push_back(static_cast<std::uint32_t>(mesh.normals.size() - 1));
        }
        for (std::uint32_t u = first_use[v]; u < first_use[v + 1]; ++u) {
            const std::uint32_t use = uses[u];
            triangles[use / 3][use % 3].normal =
                normal_of_cluster[cluster_of_use[u - first_use[v]]];
        }
    }
}

// One group's drawn mesh: corners welded within the group (first corner visited keeps its exact
// coordinates), triangles turned round for an inward soup, welded-flat triangles dropped.
// `vertex_of_key` maps part key numbers to group vertices; it is all NO_VERTEX on entry and exit.
model::Mesh weld_group(const SoupGroup& group, std::size_t first_triangle, const PartWeld& weld,
                       bool turn_round, std::vector<std::uint32_t>& vertex_of_key) {
    model::Mesh mesh;
    mesh.triangles.reserve(group.triangles.size());
    platform::advise_huge_pages(mesh.triangles.data(),
                                mesh.triangles.capacity() * sizeof(model::Triangle));
    mesh.positions.reserve(std::min(weld.first_point.size(), 3 * group.triangles.size()));
    static constexpr std::size_t FORWARD[3] = {0, 1, 2};
    static constexpr std::size_t BACKWARD[3] = {2, 1, 0};
    const std::size_t* order = turn_round ? BACKWARD : FORWARD;
    for (std::size_t t = 0; t < group.triangles.size(); ++t) {
        std::uint32_t index[3];
        for (std::size_t j = 0; j < 3; ++j) {
            const std::size_t k = order[j];
            const std::uint32_t key = weld.corner_key[3 * (first_triangle + t) + k];
            if (vertex_of_key[key] == NO_VERTEX) {
                vertex_of_key[key] = static_cast<std::uint32_t>(mesh.positions.size());
                mesh.positions.push_back(group.triangles[t][k]);
            }
            index[j] = vertex_of_key[key];
        }
        if (index[0] == index[1] || index[1] == index[2] || index[0] == index[2]) continue;
        model::Triangle triangle;
        for (std::size_t j = 0; j < 3; ++j) triangle[j].position = index[j];
        mesh.triangles.push_back(triangle);
    }
    for (std::size_t c = 3 * first_triangle; c < 3 * (first_triangle + group.triangles.size());
         ++c) {
        vertex_of_key[weld.corner_key[c]] = NO_VERTEX;
    }
    return mesh;
}

std::vector<model::TreeNode> tree_of(const std::string& name, const std::vector<SoupPart>& parts) {
    std::vector<model::TreeNode> tree;
    if (parts.size() < 2) return tree;
    tree.push_back({std::nullopt, name, 0});
    for (const auto& part : parts) tree.push_back({0, part.name, 1});
    return tree;
}

struct BuildSettings {
    double weld_scale = 1.0;
    Key lowest_key;
    double edge_angle = 0.0;
    Winding winding = Winding::Unknown;
};

// Appends one part's groups, feature edges and Solid to the model, then frees its soup. After
// the last part's feature edges the sort buffers go, before the drawn meshes are built: they
// are the largest arrays, and holding them through the meshes set the loading's peak memory.
void add_part(model::Model& model, SoupPart& part, std::size_t part_index, bool with_tree,
              bool last_part, const BuildSettings& settings, Workspace& work) {
    std::vector<const SoupTriangle*> triangles;
    std::size_t count = 0;
    for (const auto& group : part.groups) count += group.triangles.size();
    triangles.reserve(count);
    for (const auto& group : part.groups) {
        for (const auto& triangle : group.triangles) triangles.push_back(&triangle);
    }
    const PartWeld weld = weld_part(triangles, settings.weld_scale, settings.lowest_key, work);
    FeatureEdges edges = find_feature_edges(triangles, weld, settings.edge_angle, last_part, work);
    if (last_part) {
        work.sorted.release();
        work.scratch.release();
    }
    // The list of the part's triangles goes too; the meshes do not need it.
    const std::size_t triangle_count = triangles.size();
    std::vector<const SoupTriangle*>().swap(triangles);

    model::Solid solid;
    if (with_tree) solid.node = part_index + 1;
    solid.edges_begin = model.edges.size();
    model.stats.smooth_edges += edges.smooth;
    std::move(edges.polylines.begin(), edges.polylines.end(), std::back_inserter(model.edges));
    solid.edges_end = model.edges.size();

    std::vector<std::uint32_t> vertex_of_key(weld.first_point.size(), NO_VERTEX);
    std::size_t first_triangle = 0;
    for (auto& group : part.groups) {
        if (group.triangles.empty()) continue;
        model::ColourGroup drawn;
        drawn.mesh = weld_group(group, first_triangle, weld, settings.winding == Winding::Inward,
                                vertex_of_key);
        first_triangle += group.triangles.size();
        // The group's soup is done with once its mesh holds the welded corners.
        std::vector<SoupTriangle>().swap(group.triangles);
        add_smooth_normals(drawn.mesh, settings.edge_angle, work);
        drawn.colour = group.colour.value_or(model::DEFAULT_COLOUR);
        model.stats.vertices += drawn.mesh.positions.size();
        solid.groups.push_back(model.groups.size());
        model.groups.push_back(std::move(drawn));
    }
    solid.triangles = triangle_count;
    solid.vertices = 3 * solid.triangles;
    solid.closed = settings.winding != Winding::Unknown;
    model.solids.push_back(std::move(solid));
    part.groups.clear();
    part.groups.shrink_to_fit();
}

}  // namespace

const char* winding_name(Winding winding) {
    switch (winding) {
        case Winding::Outward:
            return "Outward";
        case Winding::Inward:
            return "Inward";
        case Winding::Unknown:
            break;
    }
    return "Unknown";
}

model::LoadResult build_from_soup(std::string name, std::filesystem::path path, const char* format,
                                  std::vector<SoupPart> parts, double edge_angle) {
    const Survey survey = survey_of(parts);
    const std::uint64_t triangle_count = survey.triangles;
    if (triangle_count == 0) return make_error("the file was read but it holds no triangles");
    const model::Box& box = survey.box;
    // An axis on which no corner has a number makes the whole soup sizeless.
    const double size = box.empty() ? 0.0 : box.largest_side();
    if (!std::isfinite(size) || size < 1e-12) {
        return make_error("the geometry read from the file has no size");
    }
    BuildSettings settings;
    settings.winding = winding_of(survey.volume, size);
    settings.weld_scale = 1e6 / std::max(size, 1e-12);
    settings.lowest_key = key_of(box.min, settings.weld_scale);
    settings.edge_angle = edge_angle;
    log::info(LOG, "{}: winding is {}", format, winding_name(settings.winding));

    model::Model model;
    model.format = format;
    model.stats.shells = parts.size();
    model.stats.triangles = triangle_count;
    model.stats.assembly = parts.size() >= 2;
    model.tree = tree_of(name, parts);
    model.name = std::move(name);
    model.path = std::move(path);
    model.bbox_min = box.min;
    model.bbox_max = box.max;
    model.closed = settings.winding != Winding::Unknown;
    Workspace work;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        add_part(model, parts[i], i, parts.size() >= 2, i + 1 == parts.size(), settings, work);
    }
    model.stats.colours = model::count_colours(model.groups);
    return model;
}

}  // namespace quorlin::formats
