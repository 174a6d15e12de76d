/*
 * Carries a face's 3D boundary loops over into the surface's parameter plane, ready for meshing.
 * project_boundary runs the stages: each loop is projected point by point, two loops that run
 * round a periodic surface are joined into one ring, the remaining loops are moved by whole
 * periods next to the widest, and all are then turned by nesting depth. Each entry keeps its
 * parameters together with its 3D point, and moves by whole periods change the parameters alone.
 * The optional sample grid gives the searches their starting points; without it they start where
 * the surface chooses.
 */
#include "tessellate/projection.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorlin::tessellate {

using namespace model::vector_ops;
using kernel::Surface;

namespace {

// The exact search and, when it fails, the nearest search from the same start. The kernel's
// exact search is its nearest search kept only when the point is hit, so one search answers
// both: its parameters are what the pair gives.
std::optional<Vec2> exact_then_nearest(const Surface& surface, const Vec3& p,
                                       std::optional<Vec2> start) {
    // The parameters may belong to a point that is only near p, so callers that need a hit check
    // the result with within().
    const auto hit = surface.search(p, start, SEARCH_ITERATIONS);
    if (!hit) return std::nullopt;
    return hit->uv;
}

// A distance that is NaN compares false and so counts as a miss.
bool within(const Surface& surface, const Vec2& uv, const Vec3& p, double wtol) {
    return model::distance(surface.point(uv[0], uv[1]), p) <= wtol;
}

// Refines from the nearest sample by shrinking steps over a 5 x 5 pattern; always answers.
Vec2 pattern_search(const Surface& surface, const SampleGrid& grid, const Sample& from,
                    const Vec3& p) {
    // A range may run from high to low; clamp needs its bounds in order.
    const double lo_u = std::min(grid.u_start, grid.u_end),
                 hi_u = std::max(grid.u_start, grid.u_end);
    const double lo_v = std::min(grid.v_start, grid.v_end),
                 hi_v = std::max(grid.v_start, grid.v_end);
    Vec2 best = from.uv;
    double best_distance = model::distance2(surface.point(best[0], best[1]), p);
    constexpr double OFFSETS[] = {-1.0, -0.5, 0.0, 0.5, 1.0};
    for (int k = 0; k < 8; ++k) {
        // The first round steps by half the grid spacing, the eighth by 1/256 of it, so the search
        // covers the ground between neighbouring samples and then narrows.
        const double halving = std::ldexp(1.0, k + 1);
        const double step_u = std::abs(grid.u_end - grid.u_start) / (GRID_SIDE - 1) / halving;
        const double step_v = std::abs(grid.v_end - grid.v_start) / (GRID_SIDE - 1) / halving;
        // Fixed for the whole round, so that the pattern does not drift while `best` moves.
        const Vec2 centre = best;
        for (double a : OFFSETS) {
            for (double b : OFFSETS) {
                const Vec2 candidate{std::clamp(centre[0] + a * step_u, lo_u, hi_u),
                                     std::clamp(centre[1] + b * step_v, lo_v, hi_v)};
                const double d = model::distance2(surface.point(candidate[0], candidate[1]), p);
                // Only a strict gain replaces the best, so the answer is never farther from p than
                // the sample it began at.
                if (d < best_distance) {
                    best_distance = d;
                    best = candidate;
                }
            }
        }
    }
    return best;
}

// A period of zero or less, or NaN, counts as none, since later steps divide by it.
std::optional<double> usable_period(std::optional<double> period) {
    if (period && *period > 0.0) return period;
    return std::nullopt;
}

}  // namespace

// Samples the whole parameter range evenly, both ends included. An unbounded range has no such
// grid, and project_point then does without one.
std::optional<SampleGrid> SampleGrid::build(const Surface& surface) {
    const kernel::ParameterRange range = surface.range();
    if (!range.u.bounded() || !range.v.bounded()) return std::nullopt;
    SampleGrid grid{range.u.lo, range.u.hi, range.v.lo, range.v.hi, {}};
    std::vector<double> us(GRID_SIDE), vs(GRID_SIDE);
    for (int i = 0; i < GRID_SIDE; ++i) {
        us[i] = grid.u_start + (grid.u_end - grid.u_start) * i / (GRID_SIDE - 1);
        vs[i] = grid.v_start + (grid.v_end - grid.v_start) * i / (GRID_SIDE - 1);
    }
    // Row by row: v runs fastest, so the point for (us[i], vs[j]) sits at i * GRID_SIDE + j.
    std::vector<Vec3> points(GRID_SIDE * GRID_SIDE);
    surface.evaluate_grid(us, vs, points);
    grid.samples.reserve(points.size());
    for (int i = 0; i < GRID_SIDE; ++i) {
        for (int j = 0; j < GRID_SIDE; ++j)
            grid.samples.push_back({{us[i], vs[j]}, points[i * GRID_SIDE + j]});
    }
    return grid;
}

// Tries the surface's own search from the nearest sample, then without a start, and last the
// pattern search. With a grid there is thus always an answer, though perhaps not one on p; without
// a grid a failed search gives nothing.
std::optional<Vec2> project_point(const Surface& surface, const std::optional<SampleGrid>& grid,
                                  const Vec3& p) {
    if (!grid) return exact_then_nearest(surface, p, std::nullopt);
    const Sample* nearest = &grid->samples.front();
    double best = model::distance2(nearest->point, p);
    for (const Sample& s : grid->samples) {
        const double d = model::distance2(s.point, p);
        if (d < best) {
            best = d;
            nearest = &s;
        }
    }
    if (const auto uv = exact_then_nearest(surface, p, nearest->uv)) return uv;
    if (const auto uv = exact_then_nearest(surface, p, std::nullopt)) return uv;
    return pattern_search(surface, *grid, *nearest, p);
}

// Projects one closed loop by walking it from the first point that lands within wtol, each point
// searched from the one before. Points the walk missed are then tried again between their
// neighbours, and those that still miss are left out. Gives nothing when fewer than three points
// remain at any stage, as they would enclose no area.
std::optional<ProjectedLoop> project_loop(const Surface& surface,
                                          const std::optional<SampleGrid>& grid, double wtol,
                                          std::span<const Vec3> loop) {
    const std::size_t n = loop.size();
    if (n < 3) return std::nullopt;
    const std::optional<double> period_u = usable_period(surface.period_u());
    const std::optional<double> period_v = usable_period(surface.period_v());

    // n stands for "not found". From here on, slot i belongs to loop[(start + i) % n], so points
    // before the start come last in the walk.
    std::size_t start = n;
    std::optional<Vec2> start_uv;
    for (std::size_t i = 0; i < n && start == n; ++i) {
        const auto uv = project_point(surface, grid, loop[i]);
        if (uv && within(surface, *uv, loop[i], wtol)) {
            start = i;
            start_uv = uv;
        }
    }
    if (start == n) return std::nullopt;

    std::vector<std::optional<Vec2>> slots(n);
    std::optional<Vec2> last;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& p = loop[(start + i) % n];
        std::optional<Vec2> uv;
        if (last) {
            // Starting from the previous point's parameters keeps the walk on the same branch
            // where the surface comes near itself; the search over the whole surface is used only
            // when this misses.
            const auto found = exact_then_nearest(surface, p, *last);
            if (found && within(surface, *found, p, wtol)) uv = found;
        }
        if (!uv) uv = i == 0 ? start_uv : project_point(surface, grid, p);
        if (!uv) continue;
        // Keeps the parameters continuous over the seam. With a period of 6.283, a point found at
        // 0.1 after one at 6.2 becomes 6.383. winding_of depends on this.
        if (last) {
            if (period_u)
                (*uv)[0] = kernel::nearest_representative((*uv)[0], (*last)[0], *period_u);
            if (period_v)
                (*uv)[1] = kernel::nearest_representative((*uv)[1], (*last)[1], *period_v);
        }
        // Also the first check for a result of project_point, which may be off the point. `last`
        // moves on only with a hit, so a miss does not mislead the points after it.
        if (within(surface, *uv, p, wtol)) {
            slots[i] = uv;
            last = uv;
        }
    }

    std::vector<std::size_t> filled;
    for (std::size_t i = 0; i < n; ++i) {
        if (slots[i]) filled.push_back(i);
    }
    if (filled.size() < 3) return std::nullopt;

    if (filled.size() < n) {
        const std::vector<std::optional<Vec2>> walked = slots;
        for (std::size_t k = 0; k < filled.size(); ++k) {
            const std::size_t a = filled[k], b = filled[(k + 1) % filled.size()];
            // Slots from a to the next filled one, counted round the loop. With a = 2 and b = 5
            // the gap is 3, so slots 3 and 4 are tried from guesses at 1/3 and 2/3 of the way. A
            // gap of 1 has nothing between.
            const std::size_t gap = (b + n - a) % n;
            if (gap < 2) continue;
            const Vec2 from = *walked[a], to = *walked[b];
            for (std::size_t step = 1; step < gap; ++step) {
                const std::size_t m = (a + step) % n;
                const Vec3& p = loop[(start + m) % n];
                const double f = static_cast<double>(step) / static_cast<double>(gap);
                const Vec2 guess = from + (to - from) * f;
                const auto found = exact_then_nearest(surface, p, guess);
                if (found && within(surface, *found, p, wtol)) {
                    slots[m] = found;
                } else if (within(surface, guess, p, wtol)) {
                    slots[m] = guess;
                }
            }
        }
    }

    ProjectedLoop entries;
    for (std::size_t i = 0; i < n; ++i) {
        if (slots[i]) entries.push_back({*slots[i], loop[(start + i) % n]});
    }
    if (entries.empty()) return std::nullopt;
    double min_u = entries[0].uv[0], max_u = min_u, min_v = entries[0].uv[1], max_v = min_v;
    for (const auto& e : entries) {
        min_u = std::min(min_u, e.uv[0]);
        max_u = std::max(max_u, e.uv[0]);
        min_v = std::min(min_v, e.uv[1]);
        max_v = std::max(max_v, e.uv[1]);
    }
    // Scaled to the loop: one that is 2 wide merges points closer than 2e-6. The floor of 1e-12
    // keeps the limit above zero for a loop without extent.
    const double eps = 1e-6 * std::max({max_u - min_u, max_v - min_v, 1e-12});
    const double eps2 = eps * eps;
    const auto close = [eps2](const Vec2& a, const Vec2& b) {
        return model::dot(a - b, a - b) < eps2;
    };
    ProjectedLoop kept;
    for (const auto& e : entries) {
        // Compared with the last entry kept, not the one just before, so that a run of tiny steps
        // is thinned out rather than lost altogether.
        if (kept.empty() || !close(e.uv, kept.back().uv)) kept.push_back(e);
    }
    while (kept.size() >= 2 && close(kept.back().uv, kept.front().uv)) kept.pop_back();
    if (kept.size() < 3) return std::nullopt;
    return kept;
}

// Positive for a loop that runs counterclockwise in (u, v). For the unit square from (0, 0) by way
// of (1, 0), only the edge at u = 1 adds to the sum: (1 + 1) * 1 = 2, halved to 1. The index
// wraps, so the first point must not be repeated at the end.
double signed_area(const ProjectedLoop& loop) {
    double sum = 0.0;
    for (std::size_t k = 0; k < loop.size(); ++k) {
        const Vec2& a = loop[k].uv;
        const Vec2& b = loop[(k + 1) % loop.size()].uv;
        sum += (a[0] + b[0]) * (b[1] - a[1]);
    }
    return 0.5 * sum;
}

// Counts the edges met by a ray from p towards larger u; an odd number means inside.
bool crossing_inside(const ProjectedLoop& loop, const Vec2& p) {
    bool inside = false;
    for (std::size_t k = 0; k < loop.size(); ++k) {
        const Vec2& a = loop[k].uv;
        const Vec2& b = loop[(k + 1) % loop.size()].uv;
        // One end must lie above p and the other not. This leaves out level edges, so the division
        // below is never by zero, and a corner at p's height is not counted twice where the loop
        // passes through it.
        if ((a[1] > p[1]) != (b[1] > p[1]) &&
            p[0] < a[0] + (p[1] - a[1]) / (b[1] - a[1]) * (b[0] - a[0]))
            inside = !inside;
    }
    return inside;
}

namespace {

// Starts inside out, so that the first entry sets all four sides.
struct LoopBox {
    double u0 = INFINITY, u1 = -INFINITY, v0 = INFINITY, v1 = -INFINITY;
    double extent() const { return (u1 - u0) * (v1 - v0); }
};

LoopBox box_of(const ProjectedLoop& loop) {
    LoopBox box;
    for (const auto& e : loop) {
        box.u0 = std::min(box.u0, e.uv[0]);
        box.u1 = std::max(box.u1, e.uv[0]);
        box.v0 = std::min(box.v0, e.uv[1]);
        box.v1 = std::max(box.v1, e.uv[1]);
    }
    return box;
}

}  // namespace

// Each loop is walked on from wherever its first point projects, so on a periodic surface a
// hole can land a whole period away from the boundary around it and would then be meshed as a
// face of its own. Every loop is moved by whole periods next to the widest loop.
void align_periods(const Surface& surface, std::vector<ProjectedLoop>& loops) {
    if (loops.size() < 2) return;
    // Zero stands for a direction without a period, and `shift` then leaves it alone.
    const auto positive = [](std::optional<double> p) { return p && *p > 0.0 ? *p : 0.0; };
    const double period_u = positive(surface.period_u());
    const double period_v = positive(surface.period_v());
    if (period_u == 0.0 && period_v == 0.0) return;
    std::vector<LoopBox> boxes;
    std::size_t widest = 0;
    for (std::size_t i = 0; i < loops.size(); ++i) {
        boxes.push_back(box_of(loops[i]));
        // The first of equally wide loops stays the reference.
        if (boxes[i].extent() > boxes[widest].extent()) widest = i;
    }
    const LoopBox& reference = boxes[widest];
    // The whole number of periods that brings one centre nearest to the other. From 7 to 0.5 with
    // period 6.283: round(-6.5 / 6.283) = -1, so the loop moves by -6.283 and its centre ends at
    // 0.717.
    const auto shift = [](double centre, double target, double period) {
        return period > 0.0 ? period * std::round((target - centre) / period) : 0.0;
    };
    for (std::size_t i = 0; i < loops.size(); ++i) {
        if (i == widest) continue;
        const double du =
            shift(0.5 * (boxes[i].u0 + boxes[i].u1), 0.5 * (reference.u0 + reference.u1), period_u);
        const double dv =
            shift(0.5 * (boxes[i].v0 + boxes[i].v1), 0.5 * (reference.v0 + reference.v1), period_v);
        if (!std::isfinite(du) || !std::isfinite(dv) || (du == 0.0 && dv == 0.0)) continue;
        // Only the parameters move: a whole period on, they name the same surface point.
        for (auto& e : loops[i]) e.uv = {e.uv[0] + du, e.uv[1] + dv};
    }
}

namespace {

// How many periods the loop advances by in direction k, from its first entry round to its last
// and back: the walk keeps periodic parameters continuous, so a loop round a cylinder ends a
// period from where it began.
int winding_of(const ProjectedLoop& loop, int k, std::optional<double> period) {
    if (!period || loop.size() < 2) return 0;
    // The last entry stops one step short of the first, so the quotient must be rounded: 12 even
    // steps round a cylinder advance by 11/12, which counts as one turn.
    const double turns = (loop.back().uv[k] - loop.front().uv[k]) / *period;
    return std::isfinite(turns) ? static_cast<int>(std::lround(turns)) : 0;
}

// Distance round the period, at most half of it. With period 6.283, 0.1 and 6.2 are 6.1 apart one
// way and 0.183 the other, and 0.183 is returned. The period must be above zero.
double circular_gap(double a, double b, double period) {
    const double d = std::abs(std::fmod(a - b, period));
    return std::min(d, period - d);
}

// The entries of a loop from index `start` on, those before it moved by `shift` along k.
ProjectedLoop rotated(const ProjectedLoop& loop, std::size_t start, int k, double shift) {
    ProjectedLoop out;
    out.reserve(loop.size() + 1);
    out.insert(out.end(), loop.begin() + static_cast<std::ptrdiff_t>(start), loop.end());
    for (std::size_t i = 0; i < start; ++i) {
        ProjectedEntry e = loop[i];
        e.uv[k] += shift;
        out.push_back(e);
    }
    return out;
}

void move_by(ProjectedLoop& loop, int k, double amount) {
    for (auto& e : loop) e.uv[k] += amount;
}

// Points strictly between a and b on the straight parameter line, halved until the surface
// between neighbours stays within the tolerance of their chord.
void cut_points(const Surface& surface, double tolerance, const Vec2& a, const Vec3& pa,
                const Vec2& b, const Vec3& pb, int depth, ProjectedLoop& out) {
    // Bounds the recursion on a surface that never comes within the tolerance, at no more than
    // 4095 points for a cut.
    constexpr int MAX_DEPTH = 12;
    const Vec2 m = (a + b) * 0.5;
    const Vec3 pm = surface.point(m[0], m[1]);
    // Written as a negation so that a NaN distance ends the recursion as well.
    if (depth >= MAX_DEPTH || !(model::distance(pm, (pa + pb) * 0.5) > tolerance)) return;
    // First half, midpoint, second half: this order puts the points in `out` from a to b, with
    // neither end included.
    cut_points(surface, tolerance, a, pa, m, pm, depth + 1, out);
    out.push_back({m, pm});
    cut_points(surface, tolerance, m, pm, b, pb, depth + 1, out);
}

// Where to cut the band open: the entry of the rising loop farthest round the period from every
// other loop's entries, so that the cut crosses no hole.
std::size_t cut_start(const ProjectedLoop& rising, const std::vector<ProjectedLoop>& loops,
                      const std::vector<std::size_t>& others, int k, double period) {
    if (others.empty()) return 0;
    // Tries about 64 entries however long the loop is, to bound the cost: 200 entries give a
    // stride of 3 and 67 tries.
    const std::size_t stride = std::max<std::size_t>(1, rising.size() / 64);
    std::size_t best = 0;
    double best_gap = -1.0;
    for (std::size_t i = 0; i < rising.size(); i += stride) {
        double gap = period;
        for (std::size_t o : others) {
            for (const auto& e : loops[o])
                gap = std::min(gap, circular_gap(e.uv[k], rising[i].uv[k], period));
        }
        // Each candidate is judged by its nearest hole entry, and the one with the widest
        // clearance wins. `best_gap` starts below zero so that the first candidate is always
        // taken.
        if (gap > best_gap) {
            best_gap = gap;
            best = i;
        }
    }
    return best;
}

// One loop round the band between `rising` (once round direction k upwards) and `falling` (once
// round downwards): up along the first, across the cut, down along the second, back across.
ProjectedLoop band_loop(const Surface& surface, double tolerance, const ProjectedLoop& rising,
                        ProjectedLoop falling, std::size_t start, int k,
                        const std::array<std::optional<double>, 2>& periods) {
    // The caller must have checked that direction k has a period.
    const double period = *periods[k];
    const int e = 1 - k;
    // Entries before `start` now come at the end of the walk, so they move up one period to keep
    // the parameter rising.
    ProjectedLoop up = rotated(rising, start, k, period);
    // The starting point again, one period on: the same place on the surface, but the far side of
    // the cut in parameters.
    ProjectedEntry up_end = up.front();
    up_end.uv[k] += period;
    // The falling loop is entered at the point nearest to the end of the rising one, measured
    // round the period, which keeps the cut short.
    std::size_t join = 0;
    for (std::size_t j = 1; j < falling.size(); ++j) {
        if (circular_gap(falling[j].uv[k], up_end.uv[k], period) <
            circular_gap(falling[join].uv[k], up_end.uv[k], period))
            join = j;
    }
    // The whole loop moves, not just the joining entry, so that its shape stays as it was.
    move_by(falling, k,
            kernel::nearest_representative(falling[join].uv[k], up_end.uv[k], period) -
                falling[join].uv[k]);
    // On a surface periodic both ways, such as a torus, the loops may also lie whole periods apart
    // across the band.
    if (periods[e]) {
        move_by(falling, e,
                kernel::nearest_representative(falling[join].uv[e], up_end.uv[e], *periods[e]) -
                    falling[join].uv[e]);
    }
    // This loop runs downwards, so the entries that now come last move down by a period.
    ProjectedLoop down = rotated(falling, join, k, -period);
    ProjectedEntry down_end = down.front();
    down_end.uv[k] -= period;

    ProjectedLoop cut;
    // Points along the cut from the rising loop to the falling one, so that the mesh edge there
    // follows the surface.
    cut_points(surface, tolerance, up_end.uv, up_end.point, down.front().uv, down.front().point, 0,
               cut);
    ProjectedLoop ring = std::move(up);
    ring.reserve(ring.size() + down.size() + 2 * cut.size() + 2);
    ring.push_back(up_end);
    ring.insert(ring.end(), cut.begin(), cut.end());
    ring.insert(ring.end(), down.begin(), down.end());
    ring.push_back(down_end);
    // The way back uses the same points in reverse, one period lower. Both sides of the cut thus
    // share their 3D points and the mesh closes there without a gap.
    for (auto it = cut.rbegin(); it != cut.rend(); ++it) {
        ProjectedEntry back = *it;
        back.uv[k] -= period;
        ring.push_back(back);
    }
    return ring;
}

}  // namespace

// Two loops that each run once round the same periodic direction, like the two rims of a cylinder,
// enclose nothing in the parameter plane on their own. They are replaced by one ring that encloses
// the band between them. Loops that wind in neither direction are left as they are.
void close_bands(const Surface& surface, double tolerance, std::vector<ProjectedLoop>& loops) {
    const std::array<std::optional<double>, 2> periods = {usable_period(surface.period_u()),
                                                          usable_period(surface.period_v())};
    for (int k = 0; k < 2; ++k) {
        if (!periods[k]) continue;
        std::vector<std::size_t> winders, others;
        for (std::size_t i = 0; i < loops.size(); ++i) {
            const int w = winding_of(loops[i], k, periods[k]);
            const int across = winding_of(loops[i], 1 - k, periods[1 - k]);
            (w != 0 ? winders : others).push_back(i);
            // A loop that goes round more than once, or round both directions, cannot bound a
            // simple band. Nothing has been moved yet, so all loops stay as they came.
            if (w != 0 && (std::abs(w) != 1 || across != 0)) return;
        }
        if (winders.size() != 2) continue;
        ProjectedLoop rising = std::move(loops[winders[0]]);
        ProjectedLoop falling = std::move(loops[winders[1]]);
        // Each loop is taken the way the band needs it: a file may run both circles one way.
        if (winding_of(rising, k, periods[k]) < 0) std::reverse(rising.begin(), rising.end());
        // Which of the two loops rises does not matter for the result: project_boundary turns the
        // finished ring the right way.
        if (winding_of(falling, k, periods[k]) > 0) std::reverse(falling.begin(), falling.end());
        // Reads only the loops in `others`; the two winders have been moved from at this point.
        const std::size_t start = cut_start(rising, loops, others, k, *periods[k]);
        ProjectedLoop ring =
            band_loop(surface, tolerance, rising, std::move(falling), start, k, periods);
        // winders is in ascending order, so erasing the second leaves the first one's index valid.
        loops[winders[0]] = std::move(ring);
        loops.erase(loops.begin() + static_cast<std::ptrdiff_t>(winders[1]));
        return;
    }
}

// Loops that do not project are left out, and the call fails only when none is left or the rest
// enclose next to nothing. On success, outlines run counterclockwise and holes clockwise, and
// `area` is what lies between them.
Result<ProjectedBoundary, ProjectionFailure> project_boundary(
    const Surface& surface, const std::optional<SampleGrid>& grid, double wtol, double tolerance,
    std::span<const std::vector<Vec3>> loops) {
    ProjectedBoundary boundary;
    for (const auto& loop : loops) {
        if (auto projected = project_loop(surface, grid, wtol, loop))
            boundary.loops.push_back(std::move(*projected));
    }
    if (boundary.loops.empty()) return ProjectionFailure::NoLoop;
    // Bands come first: the ring they leave behind is often the widest loop, and the holes are
    // then aligned to it.
    close_bands(surface, tolerance, boundary.loops);
    align_periods(surface, boundary.loops);

    const std::size_t count = boundary.loops.size();
    // How many other loops surround each loop: an even number makes it an outline, an odd one a
    // hole. One point stands for the whole loop, which holds as long as loops do not cross.
    std::vector<std::size_t> depth(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const Vec2 test = boundary.loops[i].front().uv;
        for (std::size_t j = 0; j < count; ++j) {
            if (j != i && crossing_inside(boundary.loops[j], test)) ++depth[i];
        }
    }
    double area = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        ProjectedLoop& loop = boundary.loops[i];
        const double a = signed_area(loop);
        // An outline must have positive area and a hole must not. A hole of zero area stays as it
        // is, since turning it round would change nothing.
        const bool keep = depth[i] % 2 == 0 ? a > 0.0 : !(a > 0.0);
        if (!keep) std::reverse(loop.begin(), loop.end());
        // Holes count as negative: an outline of 4 around a hole of 1 gives 3.
        area += keep ? a : signed_area(loop);
    }
    kernel::UvBox& box = boundary.box;
    box = {INFINITY, -INFINITY, INFINITY, -INFINITY};
    for (const auto& loop : boundary.loops) {
        for (const auto& e : loop) {
            box.u0 = std::min(box.u0, e.uv[0]);
            box.u1 = std::max(box.u1, e.uv[0]);
            box.v0 = std::min(box.v0, e.uv[1]);
            box.v1 = std::max(box.v1, e.uv[1]);
        }
    }
    boundary.area = area;
    const double extent = (box.u1 - box.u0) * (box.v1 - box.v0);
    // The negated test also refuses a NaN area. The last one refuses slivers that fill less than a
    // millionth of their own box.
    if (!(area > 0.0) || extent == 0.0 || area < 1e-6 * std::abs(extent))
        return ProjectionFailure::NoArea;
    return boundary;
}

}  // namespace quorlin::tessellate
