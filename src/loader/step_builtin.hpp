#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

#include "kernel/shell.hpp"
#include "model/model.hpp"
#include "model/options.hpp"
#include "model/result.hpp"
#include "step/entities.hpp"
#include "tessellate/tessellate.hpp"

// The built-in STEP engine: the file's own parser, entity table, styles and placements, the
// kernel's shell conversion and fast face mesher, and the trimmed-face tessellator for the faces
// the fast mesher leaves bare. No OCCT. Runs on the caller's thread; the meshing fans out to the
// job pool and is joined before it returns.
namespace quorlin::loader {

model::LoadResult load_step_builtin(const std::filesystem::path& path,
                                    const model::LoadOptions& options);

// One face's mesh from the trimmed-face tessellator, or why it stays bare.
struct FaceJobResult {
    std::size_t face = 0;
    Result<model::Mesh, tessellate::FaceFailure> mesh;
};

// The retrim of one bare face: its wires joined into loops from the shell's edge polylines,
// then the tessellator on the face's surface, boundary points within the face's share of
// `uncertainty` (the file's own, 0 for none) of it counting as on it. Reads only; many run at
// once.
FaceJobResult mesh_face_job(std::size_t face, const kernel::ConvertedShell& shell,
                            const kernel::MeshedShell& meshed, double tolerance, double grid_floor,
                            double uncertainty = 0.0);

// One closed loop per wire: its edges' polylines in wire order (reversed for a use against the
// edge), points closer than 1e-6 to the last kept point dropped, a last point back on the first
// dropped; a wire left with fewer than 3 points gives no loop.
std::vector<std::vector<model::Vec3>> join_wire_edges(
    std::span<const kernel::Wire> wires, std::span<const std::vector<model::Vec3>> edge_polylines);

// The entity id of each face a shell lists: the face itself, or the face an ORIENTED_FACE
// orients; 0 for a parameter that is not a plain reference.
std::vector<step::EntityId> resolve_entity_ids(std::span<const step::EntityId> face_parameters,
                                               const step::EntityTable& table);

}  // namespace quorlin::loader
