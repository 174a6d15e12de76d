#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kernel/shell.hpp"
#include "model/model.hpp"

// Faces of a closed shell turned to agree with their neighbours, the way the shell bounds its
// solid.
namespace quorlin::kernel {

// One face of a shell as it is about to be drawn: its mesh in its surface's sense, as the meshers
// make it (none when it has none), and whether it is drawn along the surface's normal.
struct DrawnFace {
    const model::Mesh* mesh = nullptr;
    bool along_surface = true;
};

// What `faces_to_turn` did, for the tests that bound its work: how many times a side of a face's
// mesh was weighed against the direction of an edge at one of its points.
struct OrientationWork {
    std::uint64_t side_checks = 0;
};

// Which faces of a closed shell to turn over, one flag per face of `shell.faces`. Drawn, every
// edge of a closed shell is run once each way by the meshes of the two faces beside it (an edge
// used once by each of exactly two meshed faces links them). Linked faces make groups; within a
// group the faces that disagree with most of its area are turned (with as much area on either
// side, those that disagree with its first face), so a group that agrees keeps every face as the
// file gives it, and many small faces do not outvote fewer larger ones. A group that closes on
// itself and spans the whole shell (a smaller one may be a cavity inside the rest) is then turned
// whole when it encloses its volume the wrong way round: it faces into its solid, or out of a
// void. Meshes only tell which way they run along each edge; the region a face covers stays the
// one its meshers chose. `work`, when given, is added to.
std::vector<bool> faces_to_turn(const ConvertedShell& shell,
                                std::span<const std::vector<Vec3>> edge_polylines,
                                std::span<const DrawnFace> faces, bool void_shell,
                                OrientationWork* work = nullptr);

}  // namespace quorlin::kernel
