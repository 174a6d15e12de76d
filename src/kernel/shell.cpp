#include "kernel/shell.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace quorlin::kernel {

namespace {

// Points of one edge from its start vertex to its end vertex. The ends are the vertices
// themselves, so that the edges of a wire meet exactly even where the file's vertices lie a
// little off their curves.
std::vector<Vec3> edge_polyline(const ConvertedShell& shell, const ShellEdge& edge,
                                double tolerance) {
    const Vec3& start = shell.vertices.at(edge.start);
    const Vec3& end = shell.vertices.at(edge.end);
    if (edge.t0 < edge.t1) {
        auto points = edge.curve.discretise(edge.t0, edge.t1, tolerance);
        if (points && points->points.size() >= 2) {
            std::vector<Vec3> polyline = std::move(points->points);
            polyline.front() = start;
            polyline.back() = end;
            return polyline;
        }
    }
    return {start, end};
}

}  // namespace

std::vector<std::vector<Vec3>> edge_polylines(const ConvertedShell& shell, double tolerance) {
    std::vector<std::vector<Vec3>> polylines(shell.edges.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, shell.edges.size(), 16),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t e = range.begin(); e != range.end(); ++e)
                              polylines[e] = edge_polyline(shell, shell.edges[e], tolerance);
                      });
    return polylines;
}

MeshedShell mesh_shell(const ConvertedShell& shell, double tolerance, double uncertainty) {
    MeshedShell meshed;
    meshed.edges = edge_polylines(shell, tolerance);
    meshed.faces.resize(shell.faces.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, shell.faces.size(), 4),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t face = range.begin(); face != range.end(); ++face) {
                              meshed.faces[face] =
                                  mesh_face_fast(shell, face, meshed.edges, tolerance, uncertainty);
                          }
                      });
    return meshed;
}

}  // namespace quorlin::kernel
