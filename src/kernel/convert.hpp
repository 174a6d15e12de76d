#pragma once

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

// One OPEN_SHELL or CLOSED_SHELL: its faces in the order of the shell's face list (an
// ORIENTED_FACE stands for its face, its orientation folded into `same_sense`), each EDGE_CURVE
// and POLY_LOOP side once, each VERTEX_POINT once. A face bound given reversed is folded into
// its wire; a use's pcurve comes from the SURFACE_CURVE or SEAM_CURVE geometry on the face's
// own surface. A face that cannot be read is listed with its reason, naming the first entity
// that cannot be read, and the others are kept (with the edges and vertices read before it
// failed); the shell fails, with the first face's reason, only when it has faces and none of
// them can be read.
Result<ConvertedShell> convert_shell(const step::EntityTable& table, const step::Shell& shell,
                                     const ConversionUnits& units = {});

// One curve entity (3D, or 2D with z = 0). Hyperbolas and parabolas need a parameter window,
// which only their edges or trims give, and are refused here.
Result<Curve> convert_curve(const step::EntityTable& table, step::EntityId curve,
                            const ConversionUnits& units = {});

// One surface entity.
Result<Surface> convert_surface(const step::EntityTable& table, step::EntityId surface,
                                const ConversionUnits& units = {});

}  // namespace quorlin::kernel
