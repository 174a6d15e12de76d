#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "model/geometry.hpp"
#include "model/model.hpp"

// The only door to Open CASCADE. Shapes stay behind opaque handles; callers see plain records
// and flat arrays. Every OCCT exception is caught in here and becomes an error whose text is
// "IO failed: {what went wrong}" (a reader that produced no shape, an input that cannot be read,
// an exception) or "Tesselation failed" (the mesher did not finish).
namespace quorlin::occt {

// Identifies the topological entity behind a shape: two placements, or a forward and a
// reversed use, of one entity share it. Only valid during one load.
using ShapeId = std::uint64_t;

// Linear RGB exactly as OCCT holds it.
using OcctColour = std::array<float, 3>;
using ColourMap = std::unordered_map<ShapeId, OcctColour>;

// Owns one OCCT shape (with its location and orientation). Cheap to copy: OCCT shares the
// underlying topology.
class Shape {
public:
    struct Impl;
    Shape();
    explicit Shape(std::unique_ptr<Impl> impl);
    Shape(const Shape& other);
    Shape(Shape&& other) noexcept;
    Shape& operator=(const Shape& other);
    Shape& operator=(Shape&& other) noexcept;
    ~Shape();

    bool is_null() const;
    Impl& impl() { return *impl_; }
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

struct OcctFace {
    Shape face;
    std::optional<std::vector<Shape>> edges;  // filled by face_edges on first request
};

struct OcctSolid {
    Shape shape;
    // Every face and solid colour of the whole file, shared by all records of one read.
    std::shared_ptr<const ColourMap> colours;
    std::optional<std::vector<OcctFace>> faces;  // filled by solid_faces on first request
    std::optional<std::vector<Shape>> edges;     // filled by solid_edges on first request
};

struct ReaderNode {
    std::optional<std::uint64_t> parent;  // an earlier node
    std::string name;
};

struct ReaderAssembly {
    std::vector<ReaderNode> nodes;  // depth-first
    // One entry per solid, in solid order: the node whose placement holds it.
    std::vector<std::optional<std::uint64_t>> solid_nodes;
};

struct ReaderOutput {
    std::vector<OcctSolid> solids;
    ReaderAssembly assembly;
    // Frees, on a thread of its own, what OCCT kept of the read once the records are built (the
    // parsed file and the document: seconds on a large assembly), so the caller meshes
    // meanwhile. Dropping the output waits for it.
    std::jthread release;
};

// What a read leaves of OCCT's data once its model is built: the reader's document (being freed
// by `release`), the solids with their triangulations, and their topology copies. Freeing all
// of it takes a while on a large assembly; dropping this record does it. A program that ends
// right after passing the model on keeps the record instead.
struct Leftovers {
    std::vector<OcctSolid> solids;
    std::vector<OcctSolid> copies;
    std::jthread release;
};

struct MeshParams {
    double linear = 0.0;   // model units, or a fraction of the size when `relative`
    double angular = 0.0;  // radians
    bool relative = false;
};

struct OcctMesh {
    std::vector<model::Vec3> positions;  // placed by each face's location
    std::vector<model::Vec3> normals;    // one unit vector per position
    std::vector<std::uint32_t> indices;  // 3 per triangle
    std::vector<ShapeId> face_ids;       // one per triangle
    ColourMap colours;                   // meshed faces that have a colour
};

// Registers the STEP and IGES controllers and removes OCCT's standard-output printer, so that
// nothing OCCT says reaches a program's report. Call once at start-up; the readers call it too,
// later calls do nothing.
void prepare_occt();

// STEP bytes, streamed to OCCT's reader with colours and names.
Result<ReaderOutput> read_step_shapes(std::string_view bytes);

// An IGES file by its UTF-8 path. IGES reads run one at a time across the process.
Result<ReaderOutput> read_iges_shapes(const std::string& path);

// A text or binary BREP (with the optional "CDCL" colour trailer), read to its end first.
// BREP has no names and no assembly.
Result<std::vector<OcctSolid>> read_brep_shapes(std::istream& input);
Result<std::vector<OcctSolid>> read_brep_shapes(std::string_view bytes);

// The solid's box; an empty box for a shape without geometry.
Result<model::Box> bounding_box(const OcctSolid& solid);

// Exact volume from the geometry.
Result<double> solid_volume(const OcctSolid& solid);

// The solids' topology copied, in order, sharing their geometry (curves and surfaces) but none of
// the faces and edges that meshing writes to: `solid_volume` can run on the copies while the
// solids are meshed.
Result<std::vector<OcctSolid>> topology_copies(std::span<const OcctSolid> solids);

// Faces in explorer order (a face used twice is listed twice); kept in the record.
std::vector<OcctFace>& solid_faces(OcctSolid& solid);
// Distinct edges of the solid; kept in the record.
const std::vector<Shape>& solid_edges(OcctSolid& solid);
// Distinct edges of the face; kept in the record.
const std::vector<Shape>& face_edges(OcctFace& face);

ShapeId shape_id(const Shape& shape);
inline ShapeId shape_id(const OcctSolid& solid) {
    return shape_id(solid.shape);
}
inline ShapeId shape_id(const OcctFace& face) {
    return shape_id(face.face);
}

// One compound holding the solids in order.
Shape compound_of(std::span<const OcctSolid> solids);

// Meshes every face of the solids at once (OCCT spreads the faces over its workers); the
// triangles stay on the faces until `read_mesh` copies them out.
Result<void> mesh_faces(std::span<const OcctSolid> solids, const MeshParams& params);

// Gives every triangulation the faces of the solids hold its vertex normals, each triangulation
// once, in parallel; `read_mesh` then only copies them out. Solids that share faces may then be
// read at the same time.
Result<void> prepare_normals(std::span<const OcctSolid> solids);

// How many triangles `read_mesh` would copy out of the solids, counted without copying: a face
// that several solids share (instances of one part) counts once for each of them.
Result<std::uint64_t> mesh_triangle_count(std::span<const OcctSolid> solids);

// Copies out the triangles that the faces of the solids hold, without meshing anything.
Result<OcctMesh> read_mesh(std::span<OcctSolid> solids);

// Meshes the solids together (OCCT meshes faces in parallel) and copies the triangles out.
Result<OcctMesh> mesh_solids(std::span<OcctSolid> solids, const MeshParams& params);

// The edge as points along it (possibly fewer than two).
Result<std::vector<model::Vec3>> edge_polyline(const Shape& edge, const MeshParams& params);

}  // namespace quorlin::occt
