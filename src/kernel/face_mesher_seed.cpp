#include "kernel/face_mesher_seed.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "kernel/lattice.hpp"
#include "kernel/shapes.hpp"
#include "kernel/surface_eval.hpp"

namespace quorlin::kernel::mesher {

namespace {

// How many even pieces of about `step` cover (lo, hi): at least one, and past `cap` (or not a
// number) cap + 1.
std::size_t pieces(double lo, double hi, double step, std::size_t cap) {
    const double count = std::ceil((hi - lo) / step);
    if (!(count <= static_cast<double>(cap))) return cap + 1;
    return std::max<std::size_t>(1, static_cast<std::size_t>(count));
}

// Values strictly inside (lo, hi) about `step` apart: the inner cuts of even pieces, or, staggered,
// the middles of the pieces. The caller has checked their number with `pieces`.
void values_inside(double lo, double hi, double step, bool staggered, std::vector<double>& out) {
    out.clear();
    if (!(hi > lo) || !(step > 0.0)) return;
    const std::size_t n = pieces(lo, hi, step, 1 << 24);
    const double d = (hi - lo) / static_cast<double>(n);
    if (staggered) {
        for (std::size_t i = 0; i < n; ++i) out.push_back(lo + (static_cast<double>(i) + 0.5) * d);
    } else {
        for (std::size_t i = 1; i < n; ++i) out.push_back(lo + static_cast<double>(i) * d);
    }
}

int level_of(std::size_t row, std::size_t column) {
    if (row % 4 == 0 && column % 4 == 0) return 0;
    return row % 2 == 0 && column % 2 == 0 ? 1 : 2;
}

// The points of each level in turn, in the order given within each.
void coarse_to_fine(std::vector<Vec2>& uv, const std::vector<std::uint8_t>& levels) {
    std::vector<Vec2> ordered;
    ordered.reserve(uv.size());
    for (std::uint8_t level = 0; level < 3; ++level) {
        for (std::size_t i = 0; i < uv.size(); ++i) {
            if (levels[i] == level) ordered.push_back(uv[i]);
        }
    }
    uv = std::move(ordered);
}

// Side of the equilateral triangles whose sagitta on a sphere of radius r stays within `limit`:
// the circumscribed circle's cap r - sqrt(r^2 - L^2 / 3), about L^2 / (6 r); a little less, as
// rows of different lengths meet in larger triangles.
double triangle_side(double radius, double limit) {
    return 0.9 * std::sqrt(6.0 * radius * limit);
}

// Rows of a surface turned about an axis: v rows `row_step` apart, each row with points
// `side_at(v)` apart round its circle of radius `radius_at(v)`, every other row shifted by half
// a step. The points are counted before any is made.
template <class Radius, class Side>
std::optional<Seeds> turned_rows(const UvBox& box, double row_step, Radius radius_at, Side side_at,
                                 std::size_t max_points) {
    Seeds seeds;
    seeds.spacing = INFINITY;
    if (!(box.v1 > box.v0) || !(box.u1 > box.u0)) return seeds;
    if (!(row_step > 0.0) || pieces(box.v0, box.v1, row_step, max_points) > max_points)
        return std::nullopt;
    std::vector<double> rows, us;
    values_inside(box.v0, box.v1, row_step, false, rows);
    const auto row_step_u = [&](double v) {
        const double rho = radius_at(v), side = side_at(v);
        return rho > 1e-9 * side ? std::min(side / rho, PI / 2) : 0.0;
    };
    std::size_t total = 0;
    for (const double v : rows) {
        const double step = row_step_u(v);
        if (step > 0.0) total += pieces(box.u0, box.u1, step, max_points);
        if (!(step >= 0.0) || total > max_points) return std::nullopt;
    }
    std::vector<std::uint8_t> levels;
    seeds.uv.reserve(total);
    levels.reserve(total);
    for (std::size_t j = 0; j < rows.size(); ++j) {
        seeds.spacing = std::min(seeds.spacing, side_at(rows[j]));
        const double step = row_step_u(rows[j]);
        if (!(step > 0.0)) continue;
        values_inside(box.u0, box.u1, step, j % 2 == 1, us);
        for (std::size_t k = 0; k < us.size(); ++k) {
            const std::size_t i = j % 2 == 1 ? us.size() - 1 - k : k;
            seeds.uv.push_back({us[i], rows[j]});
            levels.push_back(static_cast<std::uint8_t>(level_of(j, i)));
        }
    }
    coarse_to_fine(seeds.uv, levels);
    return seeds;
}

// At most `cap` of the values, evenly picked.
std::vector<double> thinned(std::vector<double> values, std::size_t cap) {
    if (values.size() <= cap) return values;
    std::vector<double> out;
    out.reserve(cap);
    for (std::size_t k = 0; k < cap; ++k)
        out.push_back(values[(k * (values.size() - 1)) / (cap - 1)]);
    return out;
}

// A grid of points at the parameters where the surface's pieces meet (knots, quarter turns):
// the refinement then starts from triangles no wider than a piece, inside which a low-degree
// piece cannot hide a bump between the points it looks at.
Seeds piece_grid(const Surface& surface, std::vector<double> us, std::vector<double> vs,
                 std::size_t max_points) {
    constexpr std::size_t MAX_CUTS = 48;
    us = thinned(std::move(us), MAX_CUTS);
    vs = thinned(std::move(vs), MAX_CUTS);
    if (us.empty() || vs.empty() || us.size() * vs.size() > max_points) return {};
    Seeds seeds;
    seeds.spacing = INFINITY;
    const double u_mid = us[us.size() / 2], v_mid = vs[vs.size() / 2];
    for (std::size_t i = 0; i + 1 < us.size(); ++i)
        seeds.spacing = std::min(seeds.spacing, model::distance(surface.point(us[i], v_mid),
                                                                surface.point(us[i + 1], v_mid)));
    for (std::size_t j = 0; j + 1 < vs.size(); ++j)
        seeds.spacing = std::min(seeds.spacing, model::distance(surface.point(u_mid, vs[j]),
                                                                surface.point(u_mid, vs[j + 1])));
    if (!std::isfinite(seeds.spacing)) seeds.spacing = 0.0;
    std::vector<std::uint8_t> levels;
    for (std::size_t j = 0; j < vs.size(); ++j) {
        for (std::size_t k = 0; k < us.size(); ++k) {
            const std::size_t i = j % 2 == 0 ? k : us.size() - 1 - k;
            seeds.uv.push_back({us[i], vs[j]});
            levels.push_back(static_cast<std::uint8_t>(level_of(j, i)));
        }
    }
    coarse_to_fine(seeds.uv, levels);
    return seeds;
}

}  // namespace

std::optional<Seeds> seed_points(const Surface& surface, const UvBox& box, double limit,
                                 std::size_t max_points) {
    return std::visit(
        detail::Overloaded{
            [&](const SphereGeometry& g) {
                const double side = triangle_side(g.radius, limit);
                return turned_rows(
                    box, 0.866 * side / g.radius, [&](double v) { return g.radius * std::cos(v); },
                    [&](double) { return side; }, max_points);
            },
            [&](const TorusGeometry& g) {
                // Across the tube the minor radius bends the surface most; round the axis, the
                // circle's radius over the cosine of the tube angle.
                const double across = triangle_side(g.minor_radius, limit);
                const auto radius = [&](double v) {
                    return std::abs(g.major_radius + g.minor_radius * std::cos(v));
                };
                return turned_rows(
                    box, 0.866 * across / g.minor_radius, radius,
                    [&](double v) {
                        // Long thin triangles would not stay Delaunay in the surface's lengths.
                        const double bend = radius(v) / std::max(std::abs(std::cos(v)), 1e-3);
                        return std::min(triangle_side(std::max(bend, g.minor_radius), limit),
                                        1.5 * across);
                    },
                    max_points);
            },
            [&](const RevolutionGeometry& g) -> std::optional<Seeds> {
                return piece_grid(surface, detail::lattice_inside(box.u0, box.u1, 0.0, PI / 2, 64),
                                  g.curve.breakpoints(box.v0, box.v1), max_points);
            },
            [&](const BSplineSurfaceGeometry& g) -> std::optional<Seeds> {
                return piece_grid(surface,
                                  detail::knots_inside(g.knots_u, g.degree_u, g.count_u,
                                                       g.periodic_u, box.u0, box.u1, 1024),
                                  detail::knots_inside(g.knots_v, g.degree_v, g.count_v,
                                                       g.periodic_v, box.v0, box.v1, 1024),
                                  max_points);
            },
            [](const auto&) -> std::optional<Seeds> { return Seeds{}; },
        },
        surface.data().geometry);
}

}  // namespace quorlin::kernel::mesher
