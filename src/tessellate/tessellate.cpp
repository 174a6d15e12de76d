#include "tessellate/tessellate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "kernel/mesh_filters.hpp"
#include "kernel/shell.hpp"
#include "model/numeric.hpp"
#include "platform/log.hpp"
#include "tessellate/inside.hpp"
#include "tessellate/projection.hpp"
#include "tessellate/triangulation.hpp"

namespace quorlin::tessellate {

using namespace model::vector_ops;
using kernel::Surface;
using model::Box;

namespace {

constexpr std::string_view LOG = "quorlin::tessellate";

// The interior grid is held to this many points by doubling its step, over at most
// DIVISION_ATTEMPTS divisions and one last one taken whatever its size...
constexpr std::size_t GRID_POINT_LIMIT = 8192;
constexpr int DIVISION_ATTEMPTS = 6;
// ...except that a last division beyond this is thinned evenly, so that no face can ask for
// billions of points.
constexpr std::size_t GRID_POINT_CAP = 16 * GRID_POINT_LIMIT;
// The walks that check boundary segments before they are constrained take this many steps per
// boundary point, over a floor: ordinary faces take a few, and a boundary crossing itself so
// that every walk crosses a fan as wide as the face would take a number growing with the square
// of its points.
constexpr std::uint64_t WALK_STEPS_PER_POINT = 256;
constexpr std::uint64_t WALK_STEPS_FLOOR = std::uint64_t{1} << 20;
// Where segments stay unconstrained, each triangle's centroid is tested against the loop edges
// in its band; on a comb whose teeth fill every band that is every tooth for every triangle.
// The tests are counted before they are made, and allowed this many per triangle and boundary
// point, over a floor: on an ordinary face a centroid meets a few edges of its band.
constexpr std::uint64_t CENTROID_TESTS_PER_ITEM = 1024;
constexpr std::uint64_t CENTROID_TESTS_FLOOR = std::uint64_t{1} << 24;
// How far a boundary point may lie off the surface, as a share of the face's size.
constexpr double PROJECTION_SHARE = 0.01;
// How near a mesh position must come to a boundary point to cover it, as a share of the face's
// size.
constexpr double COVERAGE_SHARE = 0.05;
// A boundary point that the file's uncertainty puts on the surface moves there by no more than
// the coverage reach: a mesh vertex that near already stands for it.
static_assert(kernel::UNCERTAINTY_SHARE <= COVERAGE_SHARE);
// How far beyond its boundary's box a face's mesh may reach, as a share of the face's size.
constexpr double ESCAPE_SHARE = 0.75;

struct Segment {
    Vec2 a, b;
};

std::vector<Segment> loop_segments(const ProjectedBoundary& boundary) {
    std::vector<Segment> out;
    for (const auto& loop : boundary.loops) {
        for (std::size_t k = 0; k < loop.size(); ++k)
            out.push_back({loop[k].uv, loop[(k + 1) % loop.size()].uv});
    }
    return out;
}

// One edge's share of the winding number of p: +1 upwards with p on its left, -1 downwards
// with p on its right.
int winding_term(const Segment& e, const Vec2& p) {
    const double side = (e.b[0] - e.a[0]) * (p[1] - e.a[1]) - (p[0] - e.a[0]) * (e.b[1] - e.a[1]);
    if (e.a[1] <= p[1] && e.b[1] > p[1] && side > 0.0) return 1;
    if (e.a[1] > p[1] && e.b[1] <= p[1] && side < 0.0) return -1;
    return 0;
}

// The loop edges sorted into horizontal bands, so that the winding number of a point looks
// only at the edges whose height range meets the point's band: the others add 0.
class WindingIndex {
public:
    explicit WindingIndex(const std::vector<Segment>& segments) : segments_(segments) {
        if (segments.empty()) return;
        lo_ = INFINITY;
        double hi = -INFINITY;
        for (const Segment& e : segments) {
            lo_ = std::min({lo_, e.a[1], e.b[1]});
            hi = std::max({hi, e.a[1], e.b[1]});
        }
        // An edge is filed in every band it crosses: where long edges would make that more than
        // a few entries per edge, the bands are fewer (and wider), so that the index never
        // outgrows the face.
        std::size_t count = std::clamp<std::size_t>(segments.size(), 1, 1024);
        while (count > 1 && entries(count, hi) > ENTRIES_PER_EDGE * segments.size()) count /= 2;
        scale_ = scale_for(count, hi);
        bands_.resize(count);
        for (std::size_t k = 0; k < segments.size(); ++k) {
            const auto [first, last] = filed(segments[k], count, scale_);
            for (std::size_t b = first; b <= last && first <= last; ++b)
                bands_[b].push_back(static_cast<std::uint32_t>(k));
        }
    }

    // The number of edges the winding number of p looks at.
    std::size_t edges_at(const Vec2& p) const {
        if (bands_.empty() || !std::isfinite(p[1])) return 0;
        return bands_[band(p[1])].size();
    }

    int winding_number(const Vec2& p) const {
        if (bands_.empty() || !std::isfinite(p[1])) return 0;
        int sum = 0;
        for (std::uint32_t k : bands_[band(p[1])]) sum += winding_term(segments_[k], p);
        return sum;
    }

private:
    static constexpr std::size_t ENTRIES_PER_EDGE = 16;

    double scale_for(std::size_t count, double hi) const {
        return hi > lo_ ? static_cast<double>(count) / (hi - lo_) : 0.0;
    }

    std::size_t band_in(double v, std::size_t count, double scale) const {
        const double b = std::floor((v - lo_) * scale);
        if (!(b > 0.0)) return 0;
        return std::min(static_cast<std::size_t>(std::min(b, 1e9)), count - 1);
    }

    std::size_t band(double v) const { return band_in(v, bands_.size(), scale_); }

    // The bands an edge is filed in, first and last: those its heights cross, and one of slack
    // on each side to absorb rounding in the band arithmetic. None for a level edge, which never
    // counts.
    std::pair<std::size_t, std::size_t> filed(const Segment& e, std::size_t count,
                                              double scale) const {
        if (e.a[1] == e.b[1]) return {1, 0};
        const std::size_t first = band_in(std::min(e.a[1], e.b[1]), count, scale);
        const std::size_t last = band_in(std::max(e.a[1], e.b[1]), count, scale);
        return {first > 0 ? first - 1 : 0, std::min(last + 1, count - 1)};
    }

    std::size_t entries(std::size_t count, double hi) const {
        const double scale = scale_for(count, hi);
        std::size_t total = 0;
        for (const Segment& e : segments_) {
            const auto [first, last] = filed(e, count, scale);
            if (first <= last) total += last - first + 1;
        }
        return total;
    }

    const std::vector<Segment>& segments_;
    std::vector<std::vector<std::uint32_t>> bands_;
    double lo_ = 0.0;
    double scale_ = 0.0;
};

double segment_distance(const Vec2& p, const Segment& e) {
    const Vec2 ab = e.b - e.a;
    const double len2 = model::dot(ab, ab);
    if (len2 < 1e-30) return std::hypot(p[0] - e.a[0], p[1] - e.a[1]);
    const double s = std::clamp(model::dot(p - e.a, ab) / len2, 0.0, 1.0);
    const Vec2 q = e.a + ab * s;
    return std::hypot(p[0] - q[0], p[1] - q[1]);
}

// Every other value of a list, keeping its ends, until it has at most `count` values.
void thin(std::vector<double>& values, std::size_t count) {
    while (values.size() > count && values.size() > 2) {
        std::vector<double> kept;
        for (std::size_t i = 0; i < values.size(); i += 2) kept.push_back(values[i]);
        if (kept.back() != values.back()) kept.push_back(values.back());
        values = std::move(kept);
    }
}

// The interior grid's division: the step doubles until the grid has at most GRID_POINT_LIMIT
// points; the seventh division is taken as it comes (thinned beyond GRID_POINT_CAP). A division
// the kernel cannot make (too many values) counts as too large; when even the last fails, the
// face gets no interior points.
kernel::ParameterDivision interior_division(const Surface& surface, const kernel::UvBox& box,
                                            double step) {
    // The kernel divides with tolerances of 1e-6 and more; smaller steps than that (a tiny face
    // meshed with a tiny tolerance) start there.
    if (!(step >= Surface::MIN_DIVISION_TOLERANCE)) step = Surface::MIN_DIVISION_TOLERANCE;
    for (int attempt = 1; attempt <= DIVISION_ATTEMPTS; ++attempt, step *= 2.0) {
        auto division = surface.divide(box, step);
        if (division && division->u.size() * division->v.size() <= GRID_POINT_LIMIT)
            return std::move(*division);
    }
    auto last = surface.divide(box, step);
    if (!last) return {};
    const std::size_t side = static_cast<std::size_t>(std::sqrt(double(GRID_POINT_CAP)));
    while (last->u.size() * last->v.size() > GRID_POINT_CAP) {
        if (last->u.size() >= last->v.size()) {
            thin(last->u, std::max(side, GRID_POINT_CAP / last->v.size()));
        } else {
            thin(last->v, std::max(side, GRID_POINT_CAP / last->u.size()));
        }
    }
    return std::move(*last);
}

double smallest_gap(const std::vector<double>& values) {
    double gap = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i + 1 < values.size(); ++i)
        gap = std::min(gap, std::abs(values[i + 1] - values[i]));
    return gap;
}

// The triangulation runs in the parameter plane stretched by the surface's mean speeds along u
// and v, so that its Delaunay triangles are well shaped on the surface too: in raw (u, v) a
// cylinder's angle counts as much as a length, and triangles spanning several angle steps would
// cut across the curvature. Every test on positions (winding, clearance, degeneracy) stays in
// raw (u, v).
class ParameterPlane {
public:
    ParameterPlane(const Surface& surface, const kernel::UvBox& box) {
        double su = 0.0, sv = 0.0;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                const auto d =
                    surface.derivatives(box.u0 + (box.u1 - box.u0) * (0.5 * i + 0.5) / 2.0,
                                        box.v0 + (box.v1 - box.v0) * (0.5 * j + 0.5) / 2.0);
                su += model::length(d.du);
                sv += model::length(d.dv);
            }
        }
        const double ratio = su / sv;
        if (std::isfinite(ratio) && ratio > 0.0) stretch_u_ = std::clamp(ratio, 1e-6, 1e6);
        // Holes and fillets bring points on circles, where every in-circle test is a tie that
        // only exact arithmetic settles; a stretch a little off 1 turns the circles into
        // ellipses that fast floating-point tests decide.
        stretch_u_ *= 1.0 + 1e-6;
    }

    // The vertex at uv, numbered like the triangulation's; `uvs` holds each vertex's raw (u, v).
    std::optional<std::uint32_t> insert(Triangulation& triangulation, const Vec2& uv) {
        const auto vertex = triangulation.insert({uv[0] * stretch_u_, uv[1]});
        if (vertex && *vertex == uvs.size()) uvs.push_back(uv);
        return vertex;
    }

    // `insert` of each point in order, made at once.
    std::vector<std::optional<std::uint32_t>> insert_all(Triangulation& triangulation,
                                                         const std::vector<Vec2>& points) {
        std::vector<Vec2> stretched;
        stretched.reserve(points.size());
        for (const Vec2& uv : points) stretched.push_back({uv[0] * stretch_u_, uv[1]});
        auto vertices = triangulation.insert_all(stretched);
        for (std::size_t k = 0; k < points.size(); ++k) {
            if (vertices[k] && *vertices[k] == uvs.size()) uvs.push_back(points[k]);
        }
        return vertices;
    }

    std::vector<Vec2> uvs;

private:
    double stretch_u_ = 1.0;
};

// Grid points inside the loops (winding number not 0) and farther than `clearance` from every
// loop edge, inserted u outer, v inner. Each edge's clearance is tested only at the grid points
// in its box grown by the clearance: farther points are clear of it.
void insert_interior_points(Triangulation& triangulation, ParameterPlane& plane,
                            const kernel::ParameterDivision& grid,
                            const std::vector<Segment>& segments, const WindingIndex& winding,
                            double clearance) {
    const std::vector<double>& us = grid.u;
    const std::vector<double>& vs = grid.v;
    const std::size_t nu = us.size(), nv = vs.size();
    if (nu == 0 || nv == 0 || !std::isfinite(clearance)) return;

    std::vector<char> near(nu * nv, 0);
    double scale = 0.0;
    for (double u : us) scale = std::max(scale, std::abs(u));
    for (double v : vs) scale = std::max(scale, std::abs(v));
    // Pairs outside an edge's grown box are farther than this, beyond any rounding.
    const double reach = clearance * (1.0 + 1e-6) + 1e-12 * (1.0 + scale);
    for (std::uint32_t k = 0; k < segments.size(); ++k) {
        const Segment& e = segments[k];
        const double lo_v = std::min(e.a[1], e.b[1]), hi_v = std::max(e.a[1], e.b[1]);
        const double lo_u = std::min(e.a[0], e.b[0]), hi_u = std::max(e.a[0], e.b[0]);
        const auto i0 = std::lower_bound(us.begin(), us.end(), lo_u - reach) - us.begin();
        const auto i1 = std::upper_bound(us.begin(), us.end(), hi_u + reach) - us.begin();
        const auto j0 = std::lower_bound(vs.begin(), vs.end(), lo_v - reach) - vs.begin();
        const auto j1 = std::upper_bound(vs.begin(), vs.end(), hi_v + reach) - vs.begin();
        for (auto i = i0; i < i1; ++i) {
            for (auto j = j0; j < j1; ++j) {
                char& flag = near[i * nv + j];
                if (!flag && segment_distance({us[i], vs[j]}, e) <= clearance) flag = 1;
            }
        }
    }
    for (std::size_t i = 0; i < nu; ++i) {
        for (std::size_t j = 0; j < nv; ++j) {
            if (near[i * nv + j]) continue;
            const Vec2 p{us[i], vs[j]};
            if (winding.winding_number(p) != 0) (void)plane.insert(triangulation, p);
        }
    }
}

// The boundary into the triangulation, loop by loop; answers the number of boundary segments
// that did not become constraint edges. `boundary_points` receives, per vertex, the 3D point
// inserted last at it.
std::size_t insert_boundary(Triangulation& triangulation, ParameterPlane& plane,
                            const ProjectedBoundary& boundary,
                            std::vector<std::optional<Vec3>>& boundary_points) {
    // Every loop's points go in before any constraint: the points of one loop alone may lie on
    // a line (a cylinder's circle), or along a curve that incremental insertion would follow
    // at a cost growing with the square of its points.
    std::vector<Vec2> uvs;
    for (const auto& loop : boundary.loops) {
        for (const auto& entry : loop) uvs.push_back(entry.uv);
    }
    const std::vector<std::optional<std::uint32_t>> all = plane.insert_all(triangulation, uvs);
    std::size_t unconstrained = 0;
    std::size_t next = 0;
    for (const auto& loop : boundary.loops) {
        const std::span<const std::optional<std::uint32_t>> vertices(all.data() + next,
                                                                     loop.size());
        next += loop.size();
        for (std::size_t k = 0; k < loop.size(); ++k) {
            if (const auto vertex = vertices[k]) {
                if (*vertex >= boundary_points.size()) boundary_points.resize(*vertex + 1);
                boundary_points[*vertex] = loop[k].point;
            }
        }
        for (std::size_t k = 0; k < vertices.size(); ++k) {
            const auto a = vertices[k], b = vertices[(k + 1) % vertices.size()];
            if (!a || !b) {
                ++unconstrained;
            } else if (*a != *b && !triangulation.constrain(*a, *b)) {
                ++unconstrained;
            }
        }
    }
    return unconstrained;
}

Vec2 centroid(const TriangleFace& face, const std::vector<Vec2>& uvs) {
    const auto& v = face.vertices;
    return (uvs[v[0]] + uvs[v[1]] + uvs[v[2]]) * (1.0 / 3.0);
}

// Whether testing every face's centroid against the polygon stays within its budget.
bool centroid_tests_affordable(const FaceTable& table, const std::vector<Vec2>& uvs,
                               const WindingIndex& winding, std::size_t segments) {
    const std::uint64_t budget =
        CENTROID_TESTS_FLOOR + CENTROID_TESTS_PER_ITEM * (table.faces.size() + segments);
    std::uint64_t tests = 0;
    for (const TriangleFace& face : table.faces) {
        tests += winding.edges_at(centroid(face, uvs));
        if (tests > budget) return false;
    }
    return true;
}

// The triangles kept: inner faces inside the boundary whose (u, v) corners are not collinear.
// Tangled when segments stay unconstrained and testing the centroids would pass its budget.
Result<std::vector<std::array<std::uint32_t, 3>>, FaceFailure> kept_triangles(
    Triangulation& triangulation, const std::vector<Vec2>& uvs, const WindingIndex& winding,
    std::size_t segments, std::size_t unconstrained) {
    const FaceTable table = triangulation.faces();
    if (unconstrained != 0 && !centroid_tests_affordable(table, uvs, winding, segments)) {
        log::debug(LOG, "centroid tests would pass their budget");
        return FaceFailure::Tangled;
    }
    std::vector<bool> inside;
    if (unconstrained == 0) inside = inside_faces(table);
    std::vector<std::array<std::uint32_t, 3>> kept;
    for (std::size_t f = 0; f < table.faces.size(); ++f) {
        const auto& v = table.faces[f].vertices;
        const Vec2& a = uvs[v[0]];
        const Vec2& b = uvs[v[1]];
        const Vec2& c = uvs[v[2]];
        const double cross = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        if (std::abs(cross) < 1e-14) continue;
        const bool in = unconstrained == 0
                            ? bool(inside[f])
                            : winding.winding_number(centroid(table.faces[f], uvs)) != 0;
        if (in) kept.push_back(v);
    }
    return kept;
}

// The mesh of the kept triangles: vertex i carries the boundary point inserted at it, else the
// surface point, its (u, v) and the surface normal. Vertices no triangle uses are left for the
// clean-up to drop, so they are not evaluated.
model::Mesh lift(const Surface& surface, const std::vector<Vec2>& uvs,
                 const std::vector<std::optional<Vec3>>& boundary_points,
                 const std::vector<std::array<std::uint32_t, 3>>& triangles) {
    const std::size_t n = uvs.size();
    std::vector<char> used(n, 0);
    for (const auto& t : triangles) {
        for (std::uint32_t v : t) used[v] = 1;
    }
    model::Mesh mesh;
    mesh.positions.resize(n, Vec3{0.0, 0.0, 0.0});
    mesh.uvs.resize(n, Vec2{0.0, 0.0});
    mesh.normals.resize(n, Vec3{0.0, 0.0, 0.0});
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!used[i]) continue;
        const Vec2& uv = uvs[i];
        const bool on_boundary = i < boundary_points.size() && boundary_points[i];
        mesh.positions[i] = on_boundary ? *boundary_points[i] : surface.point(uv[0], uv[1]);
        mesh.uvs[i] = uv;
        mesh.normals[i] = surface.normal(uv[0], uv[1]);
    }
    mesh.triangles.reserve(triangles.size());
    for (const auto& t : triangles) {
        model::Triangle triangle;
        for (int k = 0; k < 3; ++k) triangle[k] = model::MeshCorner{t[k], t[k], t[k]};
        mesh.triangles.push_back(triangle);
    }
    return mesh;
}

// How far the mesh's box reaches beyond the loops' box.
double overshoot(const model::Mesh& mesh, const Box& loops) {
    const Box box = model::box_of(mesh.positions);
    double worst = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        worst = std::max({worst, loops.min[axis] - box.min[axis], box.max[axis] - loops.max[axis]});
    }
    return worst;
}

// The number of loop points with no mesh position strictly closer than r. Positions are sorted
// into cubes of side r / 2: any position in a point's own cube is closer than r, which settles
// most points at once (the loop points are mesh positions themselves unless the face failed),
// and the others look at the 125 cubes within two of their own.
std::size_t uncovered_points(const model::Mesh& mesh, std::span<const std::vector<Vec3>> loops,
                             double r) {
    using Cell = std::array<std::int64_t, 3>;
    static constexpr double FAR = 0x1p60;  // cube numbers stay well inside 64 bits, neighbours too
    const double side = 0.5 * r;
    const auto cell_of = [side](const Vec3& p) {
        Cell c;
        for (int axis = 0; axis < 3; ++axis)
            c[axis] =
                saturating_cast<std::int64_t>(std::clamp(std::floor(p[axis] / side), -FAR, FAR));
        return c;
    };
    std::vector<std::pair<Cell, std::uint32_t>> cells;
    cells.reserve(mesh.positions.size());
    for (std::uint32_t i = 0; i < mesh.positions.size(); ++i)
        cells.emplace_back(cell_of(mesh.positions[i]), i);
    std::sort(cells.begin(), cells.end());
    const auto covered_from = [&](const Vec3& p, const Cell& c) {
        auto it = std::lower_bound(cells.begin(), cells.end(), std::make_pair(c, 0u));
        for (; it != cells.end() && it->first == c; ++it) {
            if (model::distance(mesh.positions[it->second], p) < r) return true;
        }
        return false;
    };
    const auto covered = [&](const Vec3& p) {
        const Cell centre = cell_of(p);
        if (covered_from(p, centre)) return true;
        for (std::int64_t dx = -2; dx <= 2; ++dx) {
            for (std::int64_t dy = -2; dy <= 2; ++dy) {
                for (std::int64_t dz = -2; dz <= 2; ++dz) {
                    if (dx == 0 && dy == 0 && dz == 0) continue;
                    if (covered_from(p, {centre[0] + dx, centre[1] + dy, centre[2] + dz}))
                        return true;
                }
            }
        }
        return false;
    };
    std::size_t missing = 0;
    for (const auto& loop : loops) {
        for (const Vec3& p : loop) missing += !covered(p);
    }
    return missing;
}

}  // namespace

std::string_view failure_text(FaceFailure failure) {
    switch (failure) {
        case FaceFailure::NoProjection:
            return "boundary did not project onto the surface";
        case FaceFailure::NoArea:
            return "boundary encloses no area in parameter space";
        case FaceFailure::NoTriangles:
            return "triangulation produced no interior triangles";
        case FaceFailure::Escaped:
            return "mesh escaped the face boundary";
        case FaceFailure::PartialCover:
            return "mesh covered only part of the face";
        case FaceFailure::Tangled:
            return "boundary too tangled to triangulate";
    }
    return "face could not be meshed";
}

Result<model::Mesh, FaceFailure> tessellate_face(const Surface& surface,
                                                 std::span<const std::vector<Vec3>> loops,
                                                 double tolerance, double grid_floor,
                                                 double uncertainty) {
    // A point that is not finite takes no part in the face's size (which would become infinite
    // and let every point pass as projected); it never projects and counts as uncovered.
    Box loop_box;
    std::size_t total = 0;
    for (const auto& loop : loops) {
        for (const Vec3& p : loop) {
            if (kernel::finite(p)) loop_box.grow(p);
        }
        total += loop.size();
    }
    const double size = loop_box.empty() ? 1.0 : std::max(loop_box.largest_side(), 1e-6);
    // Edges of real files stray from their surfaces by the tolerance they were modelled to,
    // often more than a thousandth of a small face: a boundary point that far off is still the
    // boundary, and dropping it would leave that stretch of the face without mesh.
    // So is one within the uncertainty the file declares for its lengths, as far as it holds
    // for a face of this size.
    const double wtol =
        std::max({PROJECTION_SHARE * size, tolerance, kernel::face_uncertainty(uncertainty, size)});

    const std::optional<SampleGrid> grid = SampleGrid::build(surface);
    // A cut across a band follows the surface within the meshing tolerance, when it is usable.
    const double chord = tolerance > 0.0 && tolerance <= wtol ? tolerance : wtol;
    auto projected = project_boundary(surface, grid, wtol, chord, loops);
    if (!projected) {
        return projected.error() == ProjectionFailure::NoLoop ? FaceFailure::NoProjection
                                                              : FaceFailure::NoArea;
    }
    const ProjectedBoundary& boundary = *projected;
    const std::vector<Segment> segments = loop_segments(boundary);
    const WindingIndex winding(segments);

    Triangulation triangulation;
    triangulation.limit_walks(WALK_STEPS_FLOOR + WALK_STEPS_PER_POINT * segments.size());
    ParameterPlane plane(surface, boundary.box);
    std::vector<std::optional<Vec3>> boundary_points;
    const std::size_t unconstrained =
        insert_boundary(triangulation, plane, boundary, boundary_points);
    if (triangulation.walks_spent()) {
        log::debug(LOG, "boundary walks spent their budget");
        return FaceFailure::Tangled;
    }

    // The grid holds the meshing tolerance, as the boundary's polylines do, so that the face is
    // as smooth inside as along its edges; the floor's share of the face only makes it finer.
    const double grid_tolerance =
        tolerance > 0.0 ? std::min(tolerance, size * grid_floor) : size * grid_floor;
    const kernel::ParameterDivision division =
        interior_division(surface, boundary.box, grid_tolerance);
    const double clearance = 0.35 * std::min(smallest_gap(division.u), smallest_gap(division.v));
    insert_interior_points(triangulation, plane, division, segments, winding, clearance);

    if (unconstrained != 0) {
        log::debug(LOG, "{} boundary segments could not be constrained", unconstrained);
        log::debug(LOG, "{} boundary segments unconstrained; testing against the polygon",
                   unconstrained);
    }
    const auto kept =
        kept_triangles(triangulation, plane.uvs, winding, segments.size(), unconstrained);
    if (!kept) return kept.error();
    const auto& triangles = *kept;
    if (triangles.empty()) return FaceFailure::NoTriangles;

    model::Mesh mesh = lift(surface, plane.uvs, boundary_points, triangles);
    kernel::orient_to_normals(mesh);
    kernel::drop_unused_vertices(mesh);

    // Both checks measure the face against its own size, whatever the file declares: an
    // uncertainty larger than the face would let a mesh far off the face pass for it.
    const double reach = std::max(COVERAGE_SHARE * size, 4.0 * tolerance);
    // A curved face rises above its boundary: a half sphere by half its rim's width. Only a mesh
    // reaching farther than that beyond the boundary's box has left the face.
    const double rise = std::max(ESCAPE_SHARE * size, 4.0 * tolerance);
    if (overshoot(mesh, loop_box) > rise) return FaceFailure::Escaped;
    const std::size_t missing = uncovered_points(mesh, loops, reach);
    if (total > 0 && 5 * missing > total) {
        log::warn(LOG, "{} of {} boundary points have no mesh nearby", missing, total);
        return FaceFailure::PartialCover;
    }
    return mesh;
}

}  // namespace quorlin::tessellate
