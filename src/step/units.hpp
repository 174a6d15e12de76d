#pragma once

#include "step/exchange.hpp"
#include "step/id_map.hpp"

namespace quorlin::step {

// The units a representation's numbers are written in, and how exactly its lengths hold.
struct Units {
    double length_mm = 1.0;        // millimetres per length unit
    double plane_angle_rad = 1.0;  // radians per plane-angle unit
    double uncertainty = 0.0;      // in the length unit; 0 when the context declares none
};

// The length and plane-angle units that the representation's context assigns
// (GLOBAL_UNIT_ASSIGNED_CONTEXT: SI units with their prefix, or conversion-based units such as
// INCH and DEGREE); millimetres and radians where it assigns none that can be read. The
// uncertainty is the largest length among those the context declares
// (GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT), each in the unit it names.
Units representation_units(const InstanceIndex& instances, EntityId representation);

// Millimetres per length unit of the representation that owns the exchange's first shell
// (CLOSED_SHELL or OPEN_SHELL); 1 without one.
double first_shell_length_mm(const Exchange& exchange);

}  // namespace quorlin::step
