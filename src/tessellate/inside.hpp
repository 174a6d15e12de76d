#pragma once

#include <vector>

#include "tessellate/triangulation.hpp"

namespace quorlin::tessellate {

// The inner faces that lie inside the constraint edges, as a flag per face of `table`: those
// reached from outside across an odd smallest number of constraint edges, and those no walk
// from outside reaches.
std::vector<bool> inside_faces(const FaceTable& table);

}  // namespace quorlin::tessellate
