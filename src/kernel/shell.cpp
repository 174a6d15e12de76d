#include "kernel/shell.hpp"

namespace quorlin::kernel {

std::vector<std::vector<Vec3>> edge_polylines(const ConvertedShell& shell, double tolerance) {
    std::vector<std::vector<Vec3>> polylines;
    polylines.reserve(shell.edges.size());
    for (const ShellEdge& edge : shell.edges) {
        auto points = edge.curve.discretise(edge.t0, edge.t1, tolerance);
        if (points && points->points.size() >= 2) {
            polylines.push_back(std::move(points->points));
        } else {
            polylines.push_back({shell.vertices.at(edge.start), shell.vertices.at(edge.end)});
        }
    }
    return polylines;
}

MeshedShell mesh_shell(const ConvertedShell& shell, double tolerance) {
    MeshedShell meshed;
    meshed.edges = edge_polylines(shell, tolerance);
    meshed.faces.reserve(shell.faces.size());
    for (std::size_t face = 0; face < shell.faces.size(); ++face)
        meshed.faces.push_back(mesh_face_fast(shell, face, meshed.edges, tolerance));
    return meshed;
}

}  // namespace quorlin::kernel
