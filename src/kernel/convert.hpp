#pragma once

#include <functional>
#include <optional>

#include "kernel/curve.hpp"
#include "kernel/shell.hpp"
#include "kernel/surface.hpp"
#include "model/result.hpp"
#include "step/entities.hpp"

// Shells of an exchange file's entity table turned into the kernel's own records: vertices,
// edges shared by the faces that use them, faces with their surface and wires. Lengths stay in
// the file's unit; angles are read in the unit the shell's representation gives.
namespace quorlin::kernel {

struct ConversionUnits {
    double plane_angle_rad = 1.0;  // radians per plane-angle unit (pi/180 for degrees)
};

// The face entity a shell's listing names, through any ORIENTED_FACE, and whether the listing
// keeps the face's own sense; none when the listing orients no face.
struct ListedFace {
    step::EntityId face = 0;
    bool same_sense = true;
};
std::optional<ListedFace> listed_face(const step::EntityTable& table, step::EntityId listed);

// Whether the caller holds a face entity already, read from an earlier shell.
using HeldByCaller = std::function<bool(step::EntityId face)>;

// One OPEN_SHELL or CLOSED_SHELL: its faces in the order of the shell's face list (an
// ORIENTED_FACE stands for its face, its orientation folded into `same_sense`), each EDGE_CURVE
// and POLY_LOOP side once, each VERTEX_POINT once. A face bound given reversed is folded into
// its wire; a use's pcurve comes from the SURFACE_CURVE or SEAM_CURVE geometry on the face's
// own surface. A face that cannot be read is listed with its reason, naming the first entity
// that cannot be read, and the others are kept (with the edges and vertices read before it
// failed), also when no face of the shell can be read: the shell itself never fails.
// Malformed lists are read once, each with a warning: a face listed again in the same shell is
// left out, and so is every use after the first of an edge that one loop uses more than twice
// (a seam is used twice, once each way). A face `held` says the caller has already is not
// converted again: its listing goes to `held_faces`.
ConvertedShell convert_shell(const step::EntityTable& table, const step::Shell& shell,
                             const ConversionUnits& units = {}, const HeldByCaller& held = {});

// One curve entity (3D, or 2D with z = 0). Hyperbolas and parabolas need a parameter window,
// which only their edges or trims give, and are refused here.
Result<Curve> convert_curve(const step::EntityTable& table, step::EntityId curve,
                            const ConversionUnits& units = {});

// One surface entity.
Result<Surface> convert_surface(const step::EntityTable& table, step::EntityId surface,
                                const ConversionUnits& units = {});

}  // namespace quorlin::kernel
