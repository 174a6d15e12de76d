#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kernel/curve.hpp"
#include "kernel/surface.hpp"
#include "model/model.hpp"

// A shell as the kernel holds it once converted from an exchange file, and its meshes. Indices
// are 32-bit: a shell is far below 2^32 vertices, edges and faces.
namespace quorlin::kernel {

// An edge runs along its curve from vertex `start` at t0 to vertex `end` at t1, t0 < t1 (a
// file's reversed sense is folded into the vertex order and into each use's `forward`).
struct ShellEdge {
    Curve curve;
    double t0 = 0.0;
    double t1 = 0.0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// One use of an edge by a face's wire. `forward` is true when the wire runs from the edge's
// start to its end. `pcurve`, when the file gives one, is the edge in the face surface's (u, v)
// plane (z ignored) over the same parameter as the edge's curve.
struct EdgeUse {
    std::uint32_t edge = 0;
    bool forward = true;
    std::optional<Curve> pcurve;
};

// A closed boundary of a face: edge uses in order, or a single vertex (a cone's apex, a pole).
struct Wire {
    std::vector<EdgeUse> uses;
    std::optional<std::uint32_t> vertex;
    bool outer = false;  // the file names it the outer bound
};

struct ShellFace {
    Surface surface;
    std::vector<Wire> wires;
    bool same_sense = true;      // false when the face's normal runs against its surface's
    std::uint32_t position = 0;  // its place in the shell's face list
    std::uint64_t entity = 0;    // the file's face entity it was read from, 0 for none
};

// A face of the shell's list that could not be read: its place in that list, its surface's kind
// when the surface was read (a curve of its bounds was not), and why, in one line.
struct UnreadFace {
    std::uint32_t position = 0;
    std::optional<SurfaceKind> surface;
    std::string reason;
};

// A listing of a face that the caller holds already, read from another shell: its place in the
// shell's list, the face entity and the sense it has in this shell.
struct HeldFace {
    std::uint32_t position = 0;
    std::uint64_t entity = 0;
    bool same_sense = true;
};

// `faces` are the faces read, in the order of the shell's list; `unread_faces` the others, by
// increasing position; `held_faces` the listings of faces the caller holds already. A face
// listed again in the same shell is in none of them. `warnings` name what was malformed but
// read all the same, one English line each.
struct ConvertedShell {
    std::vector<Vec3> vertices;
    std::vector<ShellEdge> edges;
    std::vector<ShellFace> faces;
    std::vector<UnreadFace> unread_faces;
    std::vector<HeldFace> held_faces;
    std::vector<std::string> warnings;
};

// Meshes of a shell: per face a mesh or nothing (left for the trimmed-face tessellator), and
// per edge its polyline, which every face using the edge shares, so neighbours meet without
// cracks. Coordinates are the shell's own.
struct MeshedShell {
    std::vector<std::optional<model::Mesh>> faces;
    std::vector<std::vector<Vec3>> edges;
};

// Points along every edge from its start to its end, chords within `tolerance`; computed once
// per edge. An edge whose curve cannot be discretised keeps just its two vertices.
// The tolerance comes from the shell's size, which its vertices give; an edge far larger than
// that (a circle a kilometre wide on a part a millimetre long) is cut no finer than
// `relative_tolerance` of its own size allows, with ample margin (0: no such bound).
std::vector<std::vector<Vec3>> edge_polylines(const ConvertedShell& shell, double tolerance,
                                              double relative_tolerance = 0.0);

// The length uncertainty a file declares lets a boundary point lie that far off its face's
// surface and still count as on it, but no farther than this share of the face's size. Files
// declare up to 0.6 mm beside features of 0.1 mm: taken whole, that would put on a face's surface
// a boundary standing several times the face's size away from it. A twentieth still takes the
// corners of a 100-um face standing 3 um off it, and is as near as the trimmed-face tessellator
// asks a mesh vertex to come to a boundary point to stand for it.
inline constexpr double UNCERTAINTY_SHARE = 0.05;

// The part of a file's declared length `uncertainty` that holds for a face of `face_size`: at
// most UNCERTAINTY_SHARE of it, and 0 for an uncertainty that is not a positive finite length.
double face_uncertainty(double uncertainty, double face_size);

// What the fast path spent on a face: the points its refinement added inside the face.
struct FastPathWork {
    std::size_t refined_points = 0;
};

// The fast path for one face: a triangle, quad or polygon mesh for a face it can mesh cleanly,
// nothing whenever in doubt. A mesh follows the surface's own normal (du x dv), whatever the
// face's sense; its boundary vertices are exactly the edge polylines' points; positions and
// normals are parallel lists (the surface's unit normals), indexed alike by every corner.
// Boundary points count as on the surface within twice the tolerance; on a plane, also within
// the face's share of `uncertainty` (the file's own, 0 for none, see `face_uncertainty`).
// A curved face whose boundary lies farther off is left for the tessellator before any
// refinement. `work`, when given, receives what the face cost.
std::optional<model::Mesh> mesh_face_fast(const ConvertedShell& shell, std::size_t face,
                                          std::span<const std::vector<Vec3>> edge_polylines,
                                          double tolerance, double uncertainty = 0.0,
                                          FastPathWork* work = nullptr);

// How a shell is meshed: the chord tolerance, the bound on cutting edges far larger than the
// shell (`edge_polylines`) and the file's own uncertainty (`mesh_face_fast`); 0 for none.
struct ShellMeshing {
    double tolerance = 0.0;
    double relative_tolerance = 0.0;
    double uncertainty = 0.0;
};

// Edge polylines, then `mesh_face_fast` for every face, faces in parallel.
MeshedShell mesh_shell(const ConvertedShell& shell, const ShellMeshing& meshing);

}  // namespace quorlin::kernel
