#include <cmath>

#include "kernel/face_mesher_boundary.hpp"
#include "kernel/face_mesher_domain.hpp"
#include "kernel/face_mesher_earcut.hpp"
#include "kernel/face_mesher_refine.hpp"
#include "kernel/face_mesher_seed.hpp"
#include "kernel/shapes.hpp"
#include "kernel/shell.hpp"
#include "kernel/surface_eval.hpp"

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

struct Scale {
    double u = 1.0;
    double v = 1.0;
};

// Surface length per unit of each parameter near the domain: triangles that are well shaped in
// (scale.u u, scale.v v) are well shaped on the surface.
Scale parameter_scale(const Surface& surface, const Domain& domain) {
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (const Vec2& p : domain.uv) {
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    const double v_mid = 0.5 * (lo[1] + hi[1]);
    Scale s = std::visit(
        detail::Overloaded{
            [](const PlaneGeometry&) {
                return Scale{1.0, 1.0};
            },
            [](const CylinderGeometry& g) {
                return Scale{g.radius, 1.0};
            },
            [&](const ConeGeometry& g) {
                const double widest = std::max(std::abs(g.radius + lo[1] * g.tan_angle),
                                               std::abs(g.radius + hi[1] * g.tan_angle));
                const double rho = std::max(std::abs(g.radius + v_mid * g.tan_angle), 0.1 * widest);
                return Scale{rho, 1.0 / std::cos(g.semi_angle)};
            },
            [&](const SphereGeometry& g) {
                return Scale{g.radius * std::max(std::cos(v_mid), 0.1), g.radius};
            },
            [&](const TorusGeometry& g) {
                return Scale{std::abs(g.major_radius + g.minor_radius * std::cos(v_mid)),
                             g.minor_radius};
            },
            [&](const auto&) {
                double su = 0.0, sv = 0.0;
                for (int i = 0; i < 3; ++i) {
                    for (int j = 0; j < 3; ++j) {
                        const double u = lo[0] + (hi[0] - lo[0]) * (0.5 * i + 0.25) / 1.5;
                        const double v = lo[1] + (hi[1] - lo[1]) * (0.5 * j + 0.25) / 1.5;
                        const SurfaceDerivatives d = surface.derivatives(u, v);
                        su += model::length(d.du);
                        sv += model::length(d.dv);
                    }
                }
                return Scale{su / 9.0, sv / 9.0};
            },
        },
        surface.data().geometry);
    const bool u_ok = s.u > 0.0 && std::isfinite(s.u);
    const bool v_ok = s.v > 0.0 && std::isfinite(s.v);
    if (!u_ok) s.u = v_ok ? s.v : 1.0;
    if (!v_ok) s.v = s.u;
    return s;
}

std::optional<mesher::FaceLoops> face_loops(const ConvertedShell& shell, const ShellFace& face,
                                            const SurfaceFacts& facts,
                                            std::span<const std::vector<Vec3>> edge_polylines,
                                            double tolerance) {
    mesher::FaceLoops out;
    out.same_sense = face.same_sense;
    for (const Wire& wire : face.wires) {
        if (wire.vertex) {
            if (*wire.vertex >= shell.vertices.size()) return std::nullopt;
            out.vertex_points.push_back(shell.vertices[*wire.vertex]);
            continue;
        }
        const auto points = mesher::gather_wire(shell, wire, edge_polylines, tolerance);
        if (!points) return std::nullopt;
        auto loop = mesher::map_wire(facts, *points, ACCEPT_TOLERANCES * tolerance, tolerance,
                                     face.same_sense);
        if (!loop) return std::nullopt;
        loop->outer = wire.outer;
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
            return std::min(side_ - 1, static_cast<std::size_t>(std::max(0.0, f * side_)));
        };
        return at(0) * side_ + at(1);
    }

    model::Box box_;
    std::size_t side_ = 1;
    std::vector<std::uint32_t> cells_;
};

// Interior points on a lattice sized to the tolerance, inserted where they fall inside the
// domain clear of its boundary.
void seed(mesher::DomainMesh& mesh, const Surface& surface, const Domain& domain,
          const Scale& scale, double limit) {
    UvBox box{INFINITY, -INFINITY, INFINITY, -INFINITY};
    for (const Vec2& p : domain.uv) {
        box.u0 = std::min(box.u0, p[0]);
        box.u1 = std::max(box.u1, p[0]);
        box.v0 = std::min(box.v0, p[1]);
        box.v1 = std::max(box.v1, p[1]);
    }
    const mesher::Seeds seeds = mesher::seed_points(surface, box, limit, MAX_POINTS / 2);
    if (seeds.uv.empty()) return;
    const WalkStarts starts(mesh);
    const double clearance = 0.35 * seeds.spacing;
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
                                          double tolerance) {
    if (face >= shell.faces.size() || !(tolerance > 0.0) || !std::isfinite(tolerance))
        return std::nullopt;
    const ShellFace& f = shell.faces[face];
    const SurfaceFacts facts = SurfaceFacts::of(f.surface);
    auto loops = face_loops(shell, f, facts, edge_polylines, tolerance);
    if (!loops) return std::nullopt;
    auto domain = mesher::build_domain(facts, std::move(*loops), tolerance);
    if (!domain) return std::nullopt;

    const Scale scale = parameter_scale(f.surface, *domain);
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
        seed(mesh, f.surface, *domain, scale, REFINE_SHARE * tolerance);

        const auto lift_point = [&](const Vec2& q) {
            return f.surface.point(q[0] / scale.u, q[1] / scale.v);
        };
        if (!mesh.refine(lift_point, REFINE_SHARE * tolerance, 0.5 * tolerance, MAX_POINTS))
            return std::nullopt;
    }
    if (!covers_domain(mesh, plane, domain->rings)) return std::nullopt;
    return lift(f.surface, *domain, mesh, scale);
}

}  // namespace quorlin::kernel
