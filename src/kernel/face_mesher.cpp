#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "kernel/face_mesher_boundary.hpp"
#include "kernel/face_mesher_domain.hpp"
#include "kernel/face_mesher_earcut.hpp"
#include "kernel/face_mesher_refine.hpp"
#include "kernel/face_mesher_seed.hpp"
#include "kernel/shapes.hpp"
#include "kernel/shell.hpp"
#include "kernel/surface_eval.hpp"
#include "model/geometry.hpp"
#include "model/numeric.hpp"

// The fast path: the face's wires are carried into its surface's parameter plane, the domain they
// bound is cut into ears, made Delaunay in a plane scaled to the surface's own lengths, and refined
// where the surface leaves the triangles by more than the tolerance. Any step that meets something
// it cannot vouch for gives up, and the face goes to the trimmed-face tessellator.
namespace quorlin::kernel {

namespace {

using namespace model::vector_ops;
using mesher::Domain;
using mesher::SurfaceFacts;

// Boundary points may sit this many tolerances off the surface; farther, the face is in doubt.
constexpr double ACCEPT_TOLERANCES = 2.0;
// Refinement aims below the tolerance, since it looks at a few points per triangle only.
constexpr double REFINE_SHARE = 0.9;
constexpr std::size_t MAX_POINTS = 200000;
// Refinement adds at most this many times the points the face starts with and its surface's
// bends ask for (real faces add up to about three times), and never fewer than REFINE_FLOOR: past
// that it is not closing in on the surface (a boundary standing off it, a surface folded on
// itself), and the face is left to the tessellator rather than spending the whole point cap.
constexpr double REFINE_GROWTH = 4.0;
constexpr std::size_t REFINE_FLOOR = 4096;

// The parameter plane is triangulated in (u scale.u, v scale.v): lengths on the surface weighted
// by the square root of its bending along each parameter, so that a unit is about the same
// allowed chord in every direction. Delaunay triangles there run along a cylinder's lines and
// across its bend, and the longest side to split is the one the bend makes too long. Bending
// below a ten-thousandth of the strongest counts as that much, to keep the plane from collapsing.
struct Scale {
    double u = 1.0;
    double v = 1.0;
    double per_length = 1.0;  // scaled units per surface length, the smaller of the two
};

constexpr double BEND_FLOOR = 0.0001;

struct Stretch {
    double length_u = 1.0, length_v = 1.0;  // surface length per unit of u, of v
    double bend_u = 0.0, bend_v = 0.0;      // normal curvature along u, along v
};

// Lengths and bending sampled at nine points of the box: the normal's turn over a small step.
Stretch sampled_stretch(const Surface& surface, const double (&lo)[2], const double (&hi)[2]) {
    Stretch st{0.0, 0.0, 0.0, 0.0};
    const double du = 1e-4 * (hi[0] - lo[0]), dv = 1e-4 * (hi[1] - lo[1]);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double u = lo[0] + (hi[0] - lo[0]) * (0.5 * i + 0.25) / 1.5;
            const double v = lo[1] + (hi[1] - lo[1]) * (0.5 * j + 0.25) / 1.5;
            const SurfaceDerivatives d = surface.derivatives(u, v);
            const double lu = model::length(d.du), lv = model::length(d.dv);
            st.length_u += lu / 9.0;
            st.length_v += lv / 9.0;
            if (du > 0.0 && lu > 0.0) {
                const Vec3 turn = surface.normal(u + du, v) - surface.normal(u - du, v);
                st.bend_u = std::max(st.bend_u, model::length(turn) / (2.0 * du * lu));
            }
            if (dv > 0.0 && lv > 0.0) {
                const Vec3 turn = surface.normal(u, v + dv) - surface.normal(u, v - dv);
                st.bend_v = std::max(st.bend_v, model::length(turn) / (2.0 * dv * lv));
            }
        }
    }
    return st;
}

struct ParameterBox {
    double lo[2] = {INFINITY, INFINITY};
    double hi[2] = {-INFINITY, -INFINITY};
};

ParameterBox parameter_box(const Domain& domain) {
    ParameterBox box;
    for (const Vec2& p : domain.uv) {
        for (int k = 0; k < 2; ++k) {
            box.lo[k] = std::min(box.lo[k], p[k]);
            box.hi[k] = std::max(box.hi[k], p[k]);
        }
    }
    return box;
}

Stretch surface_stretch(const Surface& surface, const ParameterBox& box) {
    const auto& lo = box.lo;
    const auto& hi = box.hi;
    const double v_mid = 0.5 * (lo[1] + hi[1]);
    return std::visit(
        detail::Overloaded{
            [](const PlaneGeometry&) { return Stretch{}; },
            [](const CylinderGeometry& g) {
                return Stretch{g.radius, 1.0, 1.0 / g.radius, 0.0};
            },
            [&](const ConeGeometry& g) {
                const double widest = std::max(std::abs(g.radius + lo[1] * g.tan_angle),
                                               std::abs(g.radius + hi[1] * g.tan_angle));
                const double rho = std::max(std::abs(g.radius + v_mid * g.tan_angle), 0.1 * widest);
                const double c = std::cos(g.semi_angle);
                return Stretch{rho, 1.0 / c, c / rho, 0.0};
            },
            [&](const SphereGeometry& g) {
                return Stretch{g.radius * std::max(std::cos(v_mid), 0.1), g.radius, 1.0 / g.radius,
                               1.0 / g.radius};
            },
            [&](const TorusGeometry& g) {
                const double rho = std::abs(g.major_radius + g.minor_radius * std::cos(v_mid));
                return Stretch{rho, g.minor_radius, std::abs(std::cos(v_mid)) / rho,
                               1.0 / g.minor_radius};
            },
            [&](const auto&) { return sampled_stretch(surface, lo, hi); },
        },
        surface.data().geometry);
}

Scale parameter_scale(const Stretch& st) {
    const auto usable = [](double x) { return x > 0.0 && std::isfinite(x); };
    const double length_u =
        usable(st.length_u) ? st.length_u : (usable(st.length_v) ? st.length_v : 1.0);
    const double length_v = usable(st.length_v) ? st.length_v : length_u;
    const double strongest =
        std::max(usable(st.bend_u) ? st.bend_u : 0.0, usable(st.bend_v) ? st.bend_v : 0.0);
    if (!(strongest > 0.0)) return {length_u, length_v, 1.0};
    const double floor = BEND_FLOOR * strongest;
    const double wu = std::sqrt(std::max(usable(st.bend_u) ? st.bend_u : 0.0, floor));
    const double wv = std::sqrt(std::max(usable(st.bend_v) ? st.bend_v : 0.0, floor));
    return {length_u * wu, length_v * wv, std::min(wu, wv)};
}

// How many points a lattice over the box needs at the least for chords within `limit`: along a
// bent direction, one every sqrt(8 limit / bend); a direction bending less than BEND_FLOOR of the
// other counts as straight (one piece), as refinement puts no points along a straight line.
double lattice_points(const Stretch& st, const ParameterBox& box, double limit) {
    const double strongest = std::max(st.bend_u, st.bend_v);
    const auto pieces = [&](double length, double bend, int k) {
        if (!(bend > BEND_FLOOR * strongest)) return 1.0;
        return std::max(1.0, (box.hi[k] - box.lo[k]) * length * std::sqrt(bend / (8.0 * limit)));
    };
    return pieces(st.length_u, st.bend_u, 0) * pieces(st.length_v, st.bend_v, 1);
}

// The smallest radius the surface bends with, where that is simple to know; else 0.
double tightest_bend(const Surface& surface) {
    if (const auto* sphere = std::get_if<SphereGeometry>(&surface.data().geometry))
        return sphere->radius;
    if (const auto* torus = std::get_if<TorusGeometry>(&surface.data().geometry)) {
        const double inner = torus->major_radius - torus->minor_radius;
        return inner > 0.0 ? std::min(torus->minor_radius, inner) : 0.0;
    }
    return 0.0;
}

// Whether every edge of the wire is used twice, once each way: a seam of a closed surface.
bool runs_only_along_seams(const Wire& wire) {
    if (wire.uses.empty()) return false;
    std::vector<std::pair<std::uint32_t, bool>> uses;
    uses.reserve(wire.uses.size());
    for (const EdgeUse& use : wire.uses) uses.push_back({use.edge, use.forward});
    std::sort(uses.begin(), uses.end());
    if (uses.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < uses.size(); i += 2) {
        if (uses[i].first != uses[i + 1].first || uses[i].second == uses[i + 1].second ||
            (i + 2 < uses.size() && uses[i + 2].first == uses[i].first))
            return false;
    }
    return true;
}

// How far off its surface a boundary point may lie: twice the tolerance, and on a plane also the
// face's share of the file's declared uncertainty. A curved face whose boundary strays farther
// than the tolerance allows is left to the tessellator: refining beside such a boundary can split
// the same triangles over and over up to the point cap, and refining only as finely as the
// boundary strays would draw the whole face that coarsely. A plane is not refined.
double acceptance(const SurfaceFacts& facts, double tolerance, double uncertainty,
                  double face_size) {
    const double strict = ACCEPT_TOLERANCES * tolerance;
    if (!facts.plane) return strict;
    return std::max(strict, face_uncertainty(uncertainty, face_size));
}

std::optional<mesher::FaceLoops> face_loops(const ConvertedShell& shell, const ShellFace& face,
                                            const SurfaceFacts& facts,
                                            std::span<const std::vector<Vec3>> edge_polylines,
                                            double tolerance, double uncertainty) {
    mesher::FaceLoops out;
    out.same_sense = face.same_sense;
    std::vector<std::pair<const Wire*, mesher::WirePoints>> gathered;
    model::Box box;
    for (const Wire& wire : face.wires) {
        if (wire.vertex) {
            if (*wire.vertex >= shell.vertices.size()) return std::nullopt;
            out.vertex_points.push_back(shell.vertices[*wire.vertex]);
            continue;
        }
        auto points = mesher::gather_wire(shell, wire, edge_polylines, tolerance);
        if (!points) return std::nullopt;
        for (const Vec3& p : points->points) box.grow(p);
        gathered.emplace_back(&wire, std::move(*points));
    }
    const double accept = acceptance(facts, tolerance, uncertainty, box.largest_side());
    for (const auto& [wire, points] : gathered) {
        auto loop = mesher::map_wire(facts, points, accept, tolerance, face.same_sense);
        if (!loop) return std::nullopt;
        loop->outer = wire->outer;
        loop->seams_only = runs_only_along_seams(*wire);
        out.loops.push_back(std::move(*loop));
    }
    return out;
}

double ring_area(std::span<const Vec2> points, const std::vector<std::uint32_t>& ring) {
    double sum = 0.0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Vec2& a = points[ring[i]];
        const Vec2& b = points[ring[(i + 1) % ring.size()]];
        sum += a[0] * b[1] - a[1] * b[0];
    }
    return sum;
}

// The triangles cover the domain once: their areas add up to the rings' and none is inverted.
bool covers_domain(const mesher::DomainMesh& mesh, std::span<const Vec2> points,
                   const std::vector<std::vector<std::uint32_t>>& rings) {
    double expected = 0.0;
    for (const auto& ring : rings) expected += ring_area(points, ring);
    double total = 0.0;
    for (std::uint32_t t = 0; t < mesh.triangles().size(); ++t) {
        const double a = mesh.doubled_area(t);
        if (a < -1e-12 * expected) return false;
        total += std::max(a, 0.0);
    }
    return expected > 0.0 && std::abs(total - expected) <= 1e-6 * expected;
}

model::Mesh lift(const Surface& surface, const Domain& domain, const mesher::DomainMesh& mesh,
                 const Scale& scale) {
    model::Mesh out;
    const auto& plane = mesh.points();
    const std::size_t n = plane.size();
    out.positions.resize(n);
    out.normals.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool given = i < domain.uv.size();
        const Vec2 uv = given ? domain.uv[i] : Vec2{plane[i][0] / scale.u, plane[i][1] / scale.v};
        out.positions[i] = given ? domain.position[i] : mesh.surface_points()[i];
        out.normals[i] = surface.normal(uv[0], uv[1]);
    }
    out.triangles.reserve(mesh.triangles().size());
    for (std::uint32_t t = 0; t < mesh.triangles().size(); ++t) {
        if (!(mesh.doubled_area(t) > 0.0)) continue;
        const auto& v = mesh.triangles()[t].v;
        model::Triangle tri;
        for (int k = 0; k < 3; ++k) tri[k] = {std::nullopt, v[k], v[k]};
        out.triangles.push_back(tri);
    }
    return out;
}

// A few triangles spread over the domain to start walks from: the one whose centre falls in each
// cell of a coarse grid. Triangles keep their numbers when split, and stay where they were.
class WalkStarts {
public:
    explicit WalkStarts(const mesher::DomainMesh& mesh) {
        const auto& points = mesh.points();
        for (const Vec2& p : points) box_.grow(Vec3{p[0], p[1], 0.0});
        side_ = std::clamp<std::size_t>(
            static_cast<std::size_t>(std::sqrt(mesh.triangles().size() / 2.0)), 1, 64);
        cells_.assign(side_ * side_, mesher::NO_TRIANGLE);
        for (std::uint32_t t = 0; t < mesh.triangles().size(); ++t) {
            const auto& v = mesh.triangles()[t].v;
            const Vec2 c{(points[v[0]][0] + points[v[1]][0] + points[v[2]][0]) / 3.0,
                         (points[v[0]][1] + points[v[1]][1] + points[v[2]][1]) / 3.0};
            std::uint32_t& cell = cells_[index(c)];
            if (cell == mesher::NO_TRIANGLE) cell = t;
        }
    }

    std::uint32_t near(const Vec2& p) const { return cells_[index(p)]; }

private:
    std::size_t index(const Vec2& p) const {
        const auto at = [&](int k) {
            const double span = box_.max[k] - box_.min[k];
            const double f = span > 0.0 ? (p[k] - box_.min[k]) / span : 0.0;
            return std::min(side_ - 1, saturating_cast<std::size_t>(f * side_));
        };
        return at(0) * side_ + at(1);
    }

    model::Box box_;
    std::size_t side_ = 1;
    std::vector<std::uint32_t> cells_;
};

// Interior points (`seeds`), inserted where they fall inside the domain clear of its boundary.
void seed(mesher::DomainMesh& mesh, const Surface& surface, const mesher::Seeds& seeds,
          const Scale& scale) {
    if (seeds.uv.empty()) return;
    const WalkStarts starts(mesh);
    const double clearance = 0.35 * seeds.spacing * scale.per_length;
    std::uint32_t hint = 0;
    for (const Vec2& uv : seeds.uv) {
        const Vec2 q{uv[0] * scale.u, uv[1] * scale.v};
        std::uint32_t t = mesh.locate(q, hint, clearance);
        if (t == mesher::NO_TRIANGLE) t = mesh.locate(q, starts.near(q), clearance);
        if (t == mesher::NO_TRIANGLE) continue;
        hint = mesh.insert(t, q, surface.point(uv[0], uv[1]));
    }
}

}  // namespace

std::optional<model::Mesh> mesh_face_fast(const ConvertedShell& shell, std::size_t face,
                                          std::span<const std::vector<Vec3>> edge_polylines,
                                          double tolerance, double uncertainty,
                                          FastPathWork* work) {
    if (face >= shell.faces.size() || !(tolerance > 0.0) || !std::isfinite(tolerance))
        return std::nullopt;
    const ShellFace& f = shell.faces[face];
    const SurfaceFacts facts = SurfaceFacts::of(f.surface);
    auto loops = face_loops(shell, f, facts, edge_polylines, tolerance, uncertainty);
    if (!loops) return std::nullopt;
    auto domain = mesher::build_domain(facts, std::move(*loops), tolerance);
    if (!domain) return std::nullopt;

    // The work a curved face needs is known before any is done: past the point cap (a tolerance
    // tiny beside the surface's bends), the face is left to the tessellator at once.
    const ParameterBox box = parameter_box(*domain);
    const Stretch stretch = surface_stretch(f.surface, box);
    std::optional<mesher::Seeds> seeds;
    double lattice = 0.0;
    if (!facts.plane) {
        lattice = lattice_points(stretch, box, REFINE_SHARE * tolerance);
        if (lattice > MAX_POINTS) return std::nullopt;
        seeds = mesher::seed_points(f.surface, {box.lo[0], box.hi[0], box.lo[1], box.hi[1]},
                                    REFINE_SHARE * tolerance, MAX_POINTS / 2);
        if (!seeds) return std::nullopt;
    }

    const Scale scale = parameter_scale(stretch);
    std::vector<Vec2> plane(domain->uv.size());
    std::vector<Vec3> on_surface(domain->uv.size());
    for (std::size_t i = 0; i < plane.size(); ++i) {
        const Vec2& uv = domain->uv[i];
        plane[i] = {uv[0] * scale.u, uv[1] * scale.v};
        on_surface[i] = facts.plane ? domain->position[i] : f.surface.point(uv[0], uv[1]);
    }
    if (!mesher::rings_are_clean(plane, domain->rings)) return std::nullopt;
    const auto triangles = mesher::clip_ears(plane, domain->rings);
    if (!triangles) return std::nullopt;

    mesher::DomainMesh mesh;
    if (!mesh.build(plane, std::move(on_surface), *triangles)) return std::nullopt;
    mesh.make_delaunay();
    if (!facts.plane) {
        seed(mesh, f.surface, *seeds, scale);

        const mesher::SurfaceProbe probe{
            [&](const Vec2& q) { return f.surface.point(q[0] / scale.u, q[1] / scale.v); },
            [&](const Vec2& q) { return f.surface.normal(q[0] / scale.u, q[1] / scale.v); }};
        const std::size_t before = mesh.points().size();
        const double asked = lattice + static_cast<double>(before);
        const std::size_t budget = std::min(
            MAX_POINTS,
            before + std::max(REFINE_FLOOR, saturating_cast<std::size_t>(REFINE_GROWTH * asked)));
        const mesher::RefineLimits limits{REFINE_SHARE * tolerance, 0.5 * tolerance, budget,
                                          tightest_bend(f.surface)};
        const bool refined = mesh.refine(probe, limits);
        if (work) work->refined_points = mesh.points().size() - before;
        if (!refined) return std::nullopt;
    }
    if (!covers_domain(mesh, plane, domain->rings)) return std::nullopt;
    return lift(f.surface, *domain, mesh, scale);
}

}  // namespace quorlin::kernel
