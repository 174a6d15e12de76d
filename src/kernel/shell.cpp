#include "kernel/shell.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "model/geometry.hpp"

namespace quorlin::kernel {

namespace {

// How many times larger than the shell an edge may be before its own size bounds its tolerance:
// a shell's vertices can understate its size a few times (a disc's rim has one vertex), and
// those edges keep the shell's tolerance.
constexpr double OVERSIZE = 100.0;

// The largest side of the box of a few points along the edge.
double edge_size(const ShellEdge& edge) {
    constexpr int SAMPLES = 8;
    model::Box box;
    for (int k = 0; k <= SAMPLES; ++k)
        box.grow(edge.curve.point(edge.t0 + (edge.t1 - edge.t0) * k / SAMPLES));
    return box.empty() ? 0.0 : box.largest_side();
}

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

std::vector<std::vector<Vec3>> edge_polylines(const ConvertedShell& shell, double tolerance,
                                              double relative_tolerance) {
    std::vector<std::vector<Vec3>> polylines(shell.edges.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, shell.edges.size(), 16),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t e = range.begin(); e != range.end(); ++e) {
                              const ShellEdge& edge = shell.edges[e];
                              const double own =
                                  relative_tolerance > 0.0
                                      ? relative_tolerance * edge_size(edge) / OVERSIZE
                                      : 0.0;
                              polylines[e] = edge_polyline(shell, edge, std::max(tolerance, own));
                          }
                      });
    return polylines;
}

double face_uncertainty(double uncertainty, double face_size) {
    if (!(uncertainty > 0.0) || !std::isfinite(uncertainty)) return 0.0;
    const double cap = UNCERTAINTY_SHARE * face_size;
    return cap > 0.0 ? std::min(uncertainty, cap) : 0.0;
}

MeshedShell mesh_shell(const ConvertedShell& shell, const ShellMeshing& meshing) {
    MeshedShell meshed;
    meshed.edges = edge_polylines(shell, meshing.tolerance, meshing.relative_tolerance);
    meshed.faces.resize(shell.faces.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, shell.faces.size(), 4),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t face = range.begin(); face != range.end(); ++face) {
                              meshed.faces[face] =
                                  mesh_face_fast(shell, face, meshed.edges, meshing.tolerance,
                                                 meshing.uncertainty);
                          }
                      });
    return meshed;
}

}  // namespace quorlin::kernel
