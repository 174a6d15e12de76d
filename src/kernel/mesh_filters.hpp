#pragma once

#include "model/model.hpp"

// Two clean-ups for face meshes built from surface samples.
namespace quorlin::kernel {

// Reverses the corner order of every face (triangle, quad, polygon) whose geometric normal
// points against the sum of its corner normals: negative dot product; zero or NaN leaves it.
// The geometric normal of a triangle (a, b, c) is (b - a) x (c - a), of a larger face the sum
// of such fan normals.
void orient_to_normals(model::Mesh& mesh);

// Removes the positions, uvs and normals that no corner refers to and renumbers the rest in the
// order in which the faces (triangles, then quads, then polygons, each corner by corner) first
// refer to them. Lists that were parallel stay parallel when every corner uses one index for
// all three.
void drop_unused_vertices(model::Mesh& mesh);

}  // namespace quorlin::kernel
