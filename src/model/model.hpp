#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.hpp"

namespace quorlin::model {

using Vec2 = std::array<double, 2>;
using Vec3 = std::array<double, 3>;
using Colour = std::array<double, 3>;  // linear RGB, components in 0..1
using Duration = std::chrono::nanoseconds;

// Given to every face, solid or mesh part that has no colour of its own.
inline constexpr Colour DEFAULT_COLOUR{0.72, 0.72, 0.74};

// An optional index held in 32 bits: meshes are far below 2^32 elements, and a corner is read
// for every triangle drawn, so it stays small.
class OptIndex {
public:
    static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
    constexpr OptIndex() = default;
    constexpr OptIndex(std::uint32_t index) : index_(index) {}
    constexpr OptIndex(std::nullopt_t) {}
    constexpr bool has_value() const { return index_ != NONE; }
    constexpr explicit operator bool() const { return has_value(); }
    constexpr std::uint32_t value() const { return index_; }
    constexpr std::uint32_t operator*() const { return index_; }
    friend constexpr bool operator==(OptIndex, OptIndex) = default;

private:
    std::uint32_t index_ = NONE;
};

struct MeshCorner {
    OptIndex uv;
    OptIndex normal;
    std::uint32_t position = 0;
    friend constexpr bool operator==(const MeshCorner&, const MeshCorner&) = default;
};

using Triangle = std::array<MeshCorner, 3>;
using Quad = std::array<MeshCorner, 4>;

// Readers other than the built-in engine fill only `triangles`. Consumers that need triangles
// split a quad or a polygon into a fan from its first corner.
struct Mesh {
    std::vector<Vec3> positions;
    std::vector<Vec2> uvs;
    std::vector<Vec3> normals;
    std::vector<Triangle> triangles;
    std::vector<Quad> quads;
    std::vector<std::vector<MeshCorner>> polygons;
};

struct ColourGroup {
    Mesh mesh;
    Colour colour = DEFAULT_COLOUR;
};

// One feature edge, at least two points in order along the edge.
struct Polyline {
    std::vector<Vec3> points;
};

struct Solid {
    std::optional<std::uint64_t> node;  // owning tree node
    std::vector<std::uint64_t> groups;  // indices into Model::groups
    std::uint64_t edges_begin = 0;      // half-open range in Model::edges
    std::uint64_t edges_end = 0;
    std::uint64_t faces = 0;
    std::uint64_t triangles = 0;
    std::uint64_t vertices = 0;
    bool closed = false;  // watertight: its back faces never show
};

struct TreeNode {
    std::optional<std::uint64_t> parent;
    std::string name;
    std::uint64_t depth = 0;
};

struct StageTiming {
    const char* stage = "";  // static text: "read", "parse", "mesh", "cache", ...
    Duration duration{};
};

struct LoadStats {
    std::uint64_t shells = 0;
    std::uint64_t faces = 0;
    std::uint64_t triangles = 0;
    std::uint64_t vertices = 0;
    std::uint64_t fast_path_faces = 0;
    std::uint64_t retrimmed_faces = 0;
    std::uint64_t unmeshed_faces = 0;
    std::uint64_t colours = 0;
    std::uint64_t smooth_edges = 0;
    std::uint64_t unresolved_styles = 0;
    bool assembly = false;
    bool from_cache = false;
};

// The one record every loader produces. Every builder guarantees, and every consumer relies on
// without checking again:
//  1. every MeshCorner index lies inside its list (position in positions, a present uv in uvs,
//     a present normal in normals);
//  2. every Solid group index lies inside `groups`; edges_begin <= edges_end <= edges.size();
//     a present node lies inside `tree`;
//  3. `tree` is depth-first: a node's parent, when present, is an earlier node and its depth is
//     the parent's depth + 1; roots have no parent and depth 0;
//  4. every Polyline has at least two points;
//  5. every group colour has its three components in 0..1;
//  6. a successful model has at least one ColourGroup and bbox_min <= bbox_max on every axis;
//  7. `stages` are in the order they ran (a name may repeat).
struct Model {
    std::optional<double> exact_volume;
    std::vector<StageTiming> stages;
    Duration total_time{};
    const char* format = "";  // "STEP", "BREP", "STL", "OBJ", "FCStd", "IGES"
    LoadStats stats;
    std::string name;
    std::filesystem::path path;
    std::vector<ColourGroup> groups;
    std::vector<Polyline> edges;
    std::vector<Solid> solids;
    std::vector<TreeNode> tree;
    Vec3 bbox_min{};
    Vec3 bbox_max{};
    bool closed = false;
};

using LoadResult = Result<Model>;

// The model name used whenever the source path has no file name.
std::string default_name();

// Packs a colour into 0xRRGGBB: each channel clamped to 0..1 (NaN -> 0), times 255, rounded
// half away from zero.
std::uint32_t colour_key(const Colour& colour);

// The colour a key stands for, each byte over 255.
Colour colour_of_key(std::uint32_t key);

// Number of distinct colour keys over the groups.
std::uint64_t count_colours(const std::vector<ColourGroup>& groups);

// The display name of a path: its file name as text (invalid parts replaced), or "unnamed".
std::string display_name(const std::filesystem::path& path);

}  // namespace quorlin::model
