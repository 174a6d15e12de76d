#include "kernel/face_mesher_domain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/face_mesher_sweep.hpp"
#include "kernel/shapes.hpp"
#include "model/numeric.hpp"

namespace quorlin::kernel::mesher {

using namespace model::vector_ops;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
// Tests the clean-rings check may make per segment before the sweep takes over.
constexpr std::size_t WORK_PER_SEGMENT = 32;

struct Range2 {
    double lo[2] = {INF, INF};
    double hi[2] = {-INF, -INF};

    void grow(const Vec2& p) {
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    double centre(int k) const { return 0.5 * (lo[k] + hi[k]); }
    double half(int k) const { return 0.5 * (hi[k] - lo[k]); }
};

Range2 range_of(std::span<const UvPoint> loop) {
    Range2 r;
    for (const UvPoint& p : loop) r.grow(p.uv);
    return r;
}

void shift(std::vector<UvPoint>& loop, int k, double amount) {
    if (amount == 0.0) return;
    for (UvPoint& p : loop) p.uv[k] += amount;
}

// Moves a loop by whole periods so that its middle lies nearest `target`.
void move_near(std::vector<UvPoint>& loop, const SurfaceFacts& facts, int k, double target) {
    if (!facts.period[k]) return;
    const double c = range_of(loop).centre(k);
    shift(loop, k, nearest_representative(c, target, *facts.period[k]) - c);
}

Vec2 along(int k, double value, double other) {
    return k == 0 ? Vec2{value, other} : Vec2{other, value};
}

// Whether the parameter line at `value` of direction `e` (running along the other direction)
// shrinks to a point.
bool pinched_at(const SurfaceFacts& facts, int e, double value, double tolerance) {
    const int d = 1 - e;
    const Interval run = facts.range[d];
    if (!run.bounded() || !std::isfinite(value)) return false;
    constexpr int SAMPLES = 7;
    const Vec3 first = facts.surface->point(along(e, value, run.lo)[0], along(e, value, run.lo)[1]);
    for (int s = 1; s < SAMPLES; ++s) {
        const Vec2 uv = along(e, value, run.lo + run.length() * s / (SAMPLES - 1));
        if (!(model::distance(facts.surface->point(uv[0], uv[1]), first) <= 1e-3 * tolerance))
            return false;
    }
    return true;
}

// Values of the other direction at which the lines along direction d shrink to a point.
std::vector<double> pinch_values(const SurfaceFacts& facts, int d, double tolerance) {
    const int e = 1 - d;
    std::vector<double> candidates;
    const auto& geometry = facts.surface->data().geometry;
    if (const auto* cone = std::get_if<ConeGeometry>(&geometry); cone && d == 0) {
        candidates.push_back(-cone->radius / cone->tan_angle);
    } else if (facts.range[e].bounded()) {
        candidates = {facts.range[e].lo, facts.range[e].hi};
    }
    std::erase_if(candidates, [&](double v) { return !pinched_at(facts, e, v, tolerance); });
    return candidates;
}

// A surface that closes on itself: a face on it may be all of it but for its loops.
bool closed_surface(const SurfaceFacts& facts, double tolerance) {
    for (int d = 0; d < 2; ++d) {
        if (!facts.period[d]) continue;
        const int e = 1 - d;
        if (facts.period[e]) return true;
        if (facts.range[e].bounded() && pinch_values(facts, d, tolerance).size() == 2) return true;
    }
    return false;
}

void divide_line(const Surface& surface, double tolerance, const Vec2& a, const Vec3& sa,
                 const Vec2& b, const Vec3& sb, int depth, std::vector<UvPoint>& out) {
    constexpr int MAX_DEPTH = 12;
    const Vec2 m{0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1])};
    const Vec3 sm = surface.point(m[0], m[1]);
    if (depth >= MAX_DEPTH || !(model::distance(sm, (sa + sb) * 0.5) > 0.5 * tolerance)) return;
    divide_line(surface, tolerance, a, sa, m, sm, depth + 1, out);
    out.push_back({m, sm});
    divide_line(surface, tolerance, m, sm, b, sb, depth + 1, out);
}

// Points strictly between a and b on the straight parameter line from a to b, so that the
// surface between neighbours stays near their chord.
void line_points(const Surface& surface, const Vec2& a, const Vec2& b, double tolerance,
                 std::vector<UvPoint>& out) {
    divide_line(surface, tolerance, a, surface.point(a[0], a[1]), b, surface.point(b[0], b[1]), 0,
                out);
}

class DomainBuilder {
public:
    DomainBuilder(const SurfaceFacts& facts, double tolerance)
        : surface_(*facts.surface), tolerance_(tolerance) {}

    std::uint32_t add(const Vec2& uv, const Vec3& position) {
        domain_.uv.push_back(uv);
        domain_.position.push_back(position);
        return static_cast<std::uint32_t>(domain_.uv.size() - 1);
    }

    // Adds the loop as a ring, turned to run counter-clockwise (or clockwise for a hole).
    void add_ring(std::span<const UvPoint> loop, bool hole) {
        std::vector<std::uint32_t> ring;
        ring.reserve(loop.size());
        for (const UvPoint& p : loop) ring.push_back(add(p.uv, p.point));
        if ((doubled_area(loop) < 0.0) != hole) std::reverse(ring.begin(), ring.end());
        domain_.rings.push_back(std::move(ring));
    }

    // Points strictly between a and b on the straight parameter line from a to b.
    void cut_points(const Vec2& a, const Vec2& b, std::vector<UvPoint>& out) {
        line_points(surface_, a, b, tolerance_, out);
    }

    Domain take() { return std::move(domain_); }

private:
    const Surface& surface_;
    double tolerance_;
    Domain domain_;
};

std::size_t pick_outer(const std::vector<UvLoop>& loops) {
    std::size_t flagged = 0, which = 0;
    for (std::size_t i = 0; i < loops.size(); ++i) {
        if (loops[i].outer) {
            ++flagged;
            which = i;
        }
    }
    if (flagged == 1) return which;
    double largest = -1.0;
    for (std::size_t i = 0; i < loops.size(); ++i) {
        const double a = std::abs(doubled_area(loops[i].points));
        if (a > largest) {
            largest = a;
            which = i;
        }
    }
    return which;
}

std::optional<Domain> plain_domain(const SurfaceFacts& facts, FaceLoops& face, double tolerance) {
    const std::size_t outer = pick_outer(face.loops);
    // A face ending on a seam where the surface creases meets it at the end of the range it
    // lies next to, where the surface is evaluated from the face's side.
    for (int k = 0; k < 2; ++k) {
        if (facts.may_crease_at_seam && facts.range[k].bounded())
            move_near(face.loops[outer].points, facts, k,
                      0.5 * (facts.range[k].lo + facts.range[k].hi));
    }
    const Range2 outer_range = range_of(face.loops[outer].points);
    for (std::size_t i = 0; i < face.loops.size(); ++i) {
        if (i == outer) continue;
        for (int k = 0; k < 2; ++k)
            move_near(face.loops[i].points, facts, k, outer_range.centre(k));
    }
    // On a closed surface an outer loop running the wrong way round bounds the rest of the
    // surface, which has no outer loop of its own in the parameter plane. A loop made only of
    // seams has no rest: it bounds the whole surface whichever way it runs.
    const double sense = face.same_sense ? 1.0 : -1.0;
    if (doubled_area(face.loops[outer].points) * sense < 0.0 && !face.loops[outer].seams_only &&
        closed_surface(facts, tolerance))
        return std::nullopt;
    DomainBuilder builder(facts, tolerance);
    builder.add_ring(face.loops[outer].points, false);
    for (std::size_t i = 0; i < face.loops.size(); ++i) {
        if (i != outer) builder.add_ring(face.loops[i].points, true);
    }
    return builder.take();
}

// The loop's points from index `start` on, continued past its end by its winding.
std::vector<UvPoint> rotated(const UvLoop& loop, std::size_t start, int d, double period) {
    std::vector<UvPoint> out;
    out.reserve(loop.points.size());
    const double step = loop.winding[d] * period;
    for (std::size_t i = start; i < loop.points.size(); ++i) out.push_back(loop.points[i]);
    for (std::size_t i = 0; i < start; ++i) {
        UvPoint p = loop.points[i];
        p.uv[d] += step;
        out.push_back(p);
    }
    return out;
}

// The points of a chain by their parameter along d, brought into [0, period): the one nearest
// any value round the period is found by a binary search.
class AroundPeriod {
public:
    AroundPeriod(const UvLoop& chain, int d, double period) : period_(period) {
        order_.reserve(chain.points.size());
        for (std::size_t j = 0; j < chain.points.size(); ++j)
            order_.push_back({wrapped(chain.points[j].uv[d]), j});
        std::sort(order_.begin(), order_.end());
    }

    // The index of the point nearest `value` round the period, and how far it is.
    std::pair<std::size_t, double> nearest(double value) const {
        const double w = wrapped(value);
        auto it = std::lower_bound(order_.begin(), order_.end(), std::pair{w, std::size_t{0}});
        const auto candidate = [&](auto at) {
            const double gap = std::abs(at->first - w);
            return std::pair{at->second, std::min(gap, period_ - gap)};
        };
        auto best = candidate(it == order_.end() ? order_.begin() : it);
        const auto before = candidate(it == order_.begin() ? order_.end() - 1 : it - 1);
        if (before.second < best.second) best = before;
        return best;
    }

private:
    double wrapped(double t) const {
        const double w = t - period_ * std::floor(t / period_);
        return w >= period_ ? 0.0 : w;
    }

    double period_;
    std::vector<std::pair<double, std::size_t>> order_;
};

// Where to cut the band open: a point of the rising chain whose parameter line meets no hole,
// preferring one straight across from a point of the falling chain.
std::optional<std::size_t> choose_cut(const UvLoop& rising, const AroundPeriod& falling,
                                      const std::vector<UvLoop>& holes, int d, double period) {
    std::vector<std::pair<double, double>> spans;  // hole middle and half width along d
    for (const UvLoop& h : holes) {
        const Range2 r = range_of(h.points);
        spans.push_back({r.centre(d), r.half(d)});
    }
    const std::size_t n = rising.points.size();
    const std::size_t stride = std::max<std::size_t>(1, n / 64);
    std::optional<std::size_t> best;
    double best_gap = INF;
    for (std::size_t i = 0; i < n; i += stride) {
        const double c = rising.points[i].uv[d];
        const bool blocked = std::any_of(spans.begin(), spans.end(), [&](const auto& s) {
            return std::abs(nearest_representative(s.first, c, period) - c) <= s.second * 1.05;
        });
        if (blocked) continue;
        const double gap = falling.nearest(c).second;
        if (gap < best_gap) {
            best_gap = gap;
            best = i;
        }
    }
    return best;
}

// The band between a chain going once round the period of direction d upwards (`rising`) and
// one going round downwards (`falling`), cut open along a parameter line, with its holes.
std::optional<Domain> compose_band(const SurfaceFacts& facts, int d, const UvLoop& rising,
                                   UvLoop falling, std::vector<UvLoop> holes, double tolerance) {
    const int e = 1 - d;
    const double period = *facts.period[d];
    const AroundPeriod around(falling, d, period);
    const auto cut = choose_cut(rising, around, holes, d, period);
    if (!cut) return std::nullopt;
    std::vector<UvPoint> up = rotated(rising, *cut, d, period);
    const double target = up.front().uv[d] + period;
    const std::size_t join = around.nearest(target).first;
    const double f = falling.points[join].uv[d];
    shift(falling.points, d, nearest_representative(f, target, period) - f);
    std::vector<UvPoint> down = rotated(falling, join, d, period);

    DomainBuilder builder(facts, tolerance);
    UvPoint up_end = up.front();
    up_end.uv[d] += period;
    UvPoint down_end = down.front();
    down_end.uv[d] -= period;
    std::vector<UvPoint> cut_line;
    builder.cut_points(up_end.uv, down.front().uv, cut_line);

    std::vector<UvPoint> ring = up;
    ring.push_back(up_end);
    ring.insert(ring.end(), cut_line.begin(), cut_line.end());
    ring.insert(ring.end(), down.begin(), down.end());
    ring.push_back(down_end);
    for (auto it = cut_line.rbegin(); it != cut_line.rend(); ++it) {
        UvPoint p = *it;
        p.uv[d] -= period;
        ring.push_back(p);
    }
    builder.add_ring(ring, false);

    const Range2 band = range_of(ring);
    for (UvLoop& h : holes) {
        move_near(h.points, facts, d, up.front().uv[d] + 0.5 * period);
        move_near(h.points, facts, e, band.centre(e));
        builder.add_ring(h.points, true);
    }
    return builder.take();
}

// A chain of points at one pinched position, going once round direction d the way `sign` says.
UvLoop pinch_chain(int d, double period, double start, double value, const Vec3& point,
                   std::size_t count, int sign) {
    UvLoop chain;
    chain.points.reserve(count);
    for (std::size_t j = 0; j < count; ++j) {
        const double t = start + sign * period * static_cast<double>(j) / count;
        chain.points.push_back({along(d, t, value), point});
    }
    chain.winding[d] = sign;
    return chain;
}

std::optional<Domain> band_domain(const SurfaceFacts& facts, FaceLoops& face,
                                  const std::vector<std::size_t>& winders, double tolerance) {
    const UvLoop& first = face.loops[winders[0]];
    const int d = first.winding[0] != 0 ? 0 : 1;
    const int e = 1 - d;
    for (std::size_t i : winders) {
        const UvLoop& w = face.loops[i];
        if (w.winding[e] != 0 || std::abs(w.winding[d]) != 1) return std::nullopt;
    }
    std::vector<UvLoop> holes;
    for (std::size_t i = 0; i < face.loops.size(); ++i) {
        if (std::find(winders.begin(), winders.end(), i) == winders.end())
            holes.push_back(std::move(face.loops[i]));
    }
    const double period = *facts.period[d];
    // Going up direction d, the face's interior lies towards `side` along e.
    const int side = (d == 0 ? 1 : -1) * (face.same_sense ? 1 : -1);

    if (winders.size() == 2) {
        UvLoop a = std::move(face.loops[winders[0]]);
        UvLoop b = std::move(face.loops[winders[1]]);
        // Two circles run the same way round (a file that orients each loop of a band on its
        // own): the band between them is still the face, so the second is taken the other way.
        if (a.winding[d] == b.winding[d]) {
            std::reverse(b.points.begin(), b.points.end());
            b.winding[d] = -b.winding[d];
        }
        if (a.winding[d] < 0) std::swap(a, b);
        if (facts.period[e]) {
            const double pe = *facts.period[e];
            move_near(b.points, facts, e, range_of(a.points).centre(e) + side * 0.5 * pe);
        }
        return compose_band(facts, d, a, std::move(b), std::move(holes), tolerance);
    }
    if (winders.size() != 1) return std::nullopt;

    UvLoop a = std::move(face.loops[winders[0]]);
    const int w = a.winding[d];
    const double middle = range_of(a.points).centre(e);
    const std::vector<double> pinches = pinch_values(facts, d, tolerance);
    std::optional<double> pinch;
    std::optional<Vec3> point;
    if (!face.vertex_points.empty()) {
        const Vec3& vertex = face.vertex_points.front();
        for (double value : pinches) {
            const Vec2 uv = along(e, value, a.points.front().uv[d]);
            if (model::distance(facts.surface->point(uv[0], uv[1]), vertex) <= tolerance) {
                pinch = value;
                point = vertex;
            }
        }
    } else {
        for (double value : pinches) {
            if ((value - middle) * side * w > 0.0 &&
                (!pinch || std::abs(value - middle) < std::abs(*pinch - middle)))
                pinch = value;
        }
    }
    if (!pinch) return std::nullopt;
    if (!point) {
        const Vec2 uv = along(e, *pinch, a.points.front().uv[d]);
        point = facts.surface->point(uv[0], uv[1]);
    }
    const std::size_t count = std::clamp<std::size_t>(a.points.size(), 8, 512);
    UvLoop chain = pinch_chain(d, period, a.points.front().uv[d], *pinch, *point, count, -w);
    if (w > 0) return compose_band(facts, d, a, std::move(chain), std::move(holes), tolerance);
    return compose_band(facts, d, chain, std::move(a), std::move(holes), tolerance);
}

double orientation(const Vec2& a, const Vec2& b, const Vec2& c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

bool within_box(const Vec2& a, const Vec2& b, const Vec2& p) {
    return p[0] >= std::min(a[0], b[0]) && p[0] <= std::max(a[0], b[0]) &&
           p[1] >= std::min(a[1], b[1]) && p[1] <= std::max(a[1], b[1]);
}

// Whether the closed segments a-b and c-d share any point.
bool segments_meet(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
    const double o1 = orientation(a, b, c), o2 = orientation(a, b, d);
    const double o3 = orientation(c, d, a), o4 = orientation(c, d, b);
    if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0)))
        return true;
    return (o1 == 0 && within_box(a, b, c)) || (o2 == 0 && within_box(a, b, d)) ||
           (o3 == 0 && within_box(c, d, a)) || (o4 == 0 && within_box(c, d, b));
}

bool inside(std::span<const Vec2> points, const std::vector<std::uint32_t>& ring, const Vec2& p) {
    bool in = false;
    const std::size_t n = ring.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const Vec2& a = points[ring[i]];
        const Vec2& b = points[ring[j]];
        if ((a[1] > p[1]) != (b[1] > p[1]) &&
            p[0] < (b[0] - a[0]) * (p[1] - a[1]) / (b[1] - a[1]) + a[0])
            in = !in;
    }
    return in;
}

struct Segment {
    std::uint32_t ring;
    std::uint32_t index;
};

class SegmentCheck {
public:
    SegmentCheck(std::span<const Vec2> points, std::span<const std::vector<std::uint32_t>> rings)
        : points_(points), rings_(rings) {}

    const Vec2& start(const Segment& s) const { return points_[rings_[s.ring][s.index]]; }
    const Vec2& end(const Segment& s) const {
        const auto& ring = rings_[s.ring];
        return points_[ring[(s.index + 1) % ring.size()]];
    }

    // Whether two segments of the rings meet anywhere but at the corner they share.
    bool clash(const Segment& s, const Segment& t) const {
        if (s.ring == t.ring) {
            const std::size_t n = rings_[s.ring].size();
            if (s.index == t.index) return false;
            const bool t_follows = (s.index + 1) % n == t.index;
            const bool s_follows = (t.index + 1) % n == s.index;
            if (t_follows || s_follows) {
                const Segment& first = t_follows ? s : t;
                const Segment& second = t_follows ? t : s;
                // Neighbours clash only by folding back along each other.
                const Vec2& a = start(first);
                const Vec2& b = end(first);
                const Vec2& c = end(second);
                const bool folds =
                    orientation(a, b, c) == 0.0 &&
                    (c[0] - b[0]) * (b[0] - a[0]) + (c[1] - b[1]) * (b[1] - a[1]) <= 0.0;
                return folds;
            }
        }
        return segments_meet(start(s), end(s), start(t), end(t));
    }

    // Whether any two of the segments clash; nothing when the grid would pass `budget` pair
    // tests, or cells held by segments, before it could answer.
    std::optional<bool> any_clash(const std::vector<Segment>& segments, std::size_t budget) const {
        if (segments.size() <= 48) {
            for (std::size_t i = 0; i < segments.size(); ++i) {
                for (std::size_t j = i + 1; j < segments.size(); ++j) {
                    if (clash(segments[i], segments[j])) return true;
                }
            }
            return false;
        }
        return grid_clash(segments, budget);
    }

private:
    // Segments binned into a grid of cells over their box; only those sharing a cell are tested.
    std::optional<bool> grid_clash(const std::vector<Segment>& segments, std::size_t budget) const {
        Range2 box;
        for (const Segment& s : segments) box.grow(start(s));
        const double width = box.hi[0] - box.lo[0], height = box.hi[1] - box.lo[1];
        if (!(width > 0.0) || !(height > 0.0)) return true;
        if (segments.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        const auto side = static_cast<std::size_t>(
            std::clamp(std::sqrt(static_cast<double>(segments.size())), 1.0, 512.0));
        const double sx = side / width, sy = side / height;
        const auto cell = [&](double value, double lo, double scale) {
            return std::min(side - 1, saturating_cast<std::size_t>((value - lo) * scale));
        };
        const auto for_cells = [&](const Segment& s, auto&& fn) {
            const Vec2& a = start(s);
            const Vec2& b = end(s);
            const std::size_t x0 = cell(std::min(a[0], b[0]), box.lo[0], sx);
            const std::size_t x1 = cell(std::max(a[0], b[0]), box.lo[0], sx);
            const std::size_t y0 = cell(std::min(a[1], b[1]), box.lo[1], sy);
            const std::size_t y1 = cell(std::max(a[1], b[1]), box.lo[1], sy);
            for (std::size_t x = x0; x <= x1; ++x) {
                for (std::size_t y = y0; y <= y1; ++y) fn(x * side + y);
            }
            return (x1 - x0 + 1) * (y1 - y0 + 1);
        };
        // A segment crossing the box is held by up to side x side cells: the cells held and the
        // pairs to test are counted, within the budget, before memory is taken for them. The
        // budget below 2^32 keeps the counts in 32 bits.
        budget = std::min<std::size_t>(budget, std::numeric_limits<std::uint32_t>::max());
        std::vector<std::uint32_t> counts(side * side + 1, 0);
        std::size_t held = 0, pairs = 0;
        for (const Segment& s : segments) {
            held += for_cells(s, [&](std::size_t c) { pairs += counts[c + 1]++; });
            if (held > budget || pairs > budget) return std::nullopt;
        }
        for (std::size_t c = 1; c < counts.size(); ++c) counts[c] += counts[c - 1];
        std::vector<std::uint32_t> members(counts.back());
        std::vector<std::uint32_t> fill(counts.begin(), counts.end() - 1);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            for_cells(segments[i],
                      [&](std::size_t c) { members[fill[c]++] = static_cast<std::uint32_t>(i); });
        }
        for (std::size_t c = 0; c + 1 < counts.size(); ++c) {
            for (std::uint32_t i = counts[c]; i < counts[c + 1]; ++i) {
                for (std::uint32_t j = i + 1; j < counts[c + 1]; ++j) {
                    if (clash(segments[members[i]], segments[members[j]])) return true;
                }
            }
        }
        return false;
    }

    std::span<const Vec2> points_;
    std::span<const std::vector<std::uint32_t>> rings_;
};

// Whether every hole lies inside the outer ring and no hole inside another, judged by each
// hole's first point (the rings being known not to meet); nothing past `budget` point-segment
// tests.
std::optional<bool> holes_apart(std::span<const Vec2> points,
                                std::span<const std::vector<std::uint32_t>> rings,
                                std::size_t budget) {
    std::vector<Range2> boxes(rings.size());
    for (std::size_t r = 0; r < rings.size(); ++r) {
        for (std::uint32_t i : rings[r]) boxes[r].grow(points[i]);
    }
    const auto in_box = [](const Range2& b, const Vec2& p) {
        return p[0] >= b.lo[0] && p[0] <= b.hi[0] && p[1] >= b.lo[1] && p[1] <= b.hi[1];
    };
    std::size_t work = 0;
    for (std::size_t h = 1; h < rings.size(); ++h) {
        const Vec2& p = points[rings[h][0]];
        work += rings[0].size() + rings.size();
        if (work > budget) return std::nullopt;
        if (!inside(points, rings[0], p)) return false;
        for (std::size_t other = 1; other < rings.size(); ++other) {
            if (other == h || !in_box(boxes[other], p)) continue;
            work += rings[other].size();
            if (work > budget) return std::nullopt;
            if (inside(points, rings[other], p)) return false;
        }
    }
    return true;
}

// A face with no loop of edges covers a closed surface whole: the band round direction d from one
// pinched end to the other (a sphere from pole to pole), or, where the other direction goes round
// too (a torus), from a line across to the same line a period on. Its loops of single vertices
// must sit at the pinches.
std::optional<Domain> whole_surface_domain(const SurfaceFacts& facts, const FaceLoops& face,
                                           double tolerance) {
    for (int d = 0; d < 2; ++d) {
        if (!facts.period[d]) continue;
        const int e = 1 - d;
        const double period = *facts.period[d];
        const double start = facts.range[d].bounded() ? facts.range[d].lo : 0.0;
        const Surface& surface = *facts.surface;
        if (facts.period[e]) {
            if (!face.vertex_points.empty()) return std::nullopt;
            const double across = facts.range[e].bounded() ? facts.range[e].lo : 0.0;
            const Vec2 a = along(d, start, across), b = along(d, start + period, across);
            UvLoop low;
            low.points.push_back({a, surface.point(a[0], a[1])});
            line_points(surface, a, b, tolerance, low.points);
            low.winding[d] = 1;
            // The same points a period across, run the other way round from the first one.
            UvLoop high;
            high.points.push_back(low.points.front());
            for (auto it = low.points.rbegin(); it + 1 != low.points.rend(); ++it) {
                UvPoint p = *it;
                p.uv[d] -= period;
                high.points.push_back(p);
            }
            for (UvPoint& p : high.points) p.uv[e] += *facts.period[e];
            high.winding[d] = -1;
            return compose_band(facts, d, low, std::move(high), {}, tolerance);
        }
        const std::vector<double> pinches = pinch_values(facts, d, tolerance);
        if (pinches.size() != 2) continue;
        const double ends[2] = {std::min(pinches[0], pinches[1]), std::max(pinches[0], pinches[1])};
        Vec3 points[2];
        for (int k = 0; k < 2; ++k) {
            const Vec2 uv = along(e, ends[k], start);
            points[k] = surface.point(uv[0], uv[1]);
        }
        for (const Vec3& vertex : face.vertex_points) {
            int at = -1;
            for (int k = 0; k < 2; ++k) {
                if (model::distance(vertex, points[k]) <= tolerance) at = k;
            }
            if (at < 0) return std::nullopt;
            points[at] = vertex;
        }
        constexpr std::size_t PINCH_POINTS = 32;
        const UvLoop rising = pinch_chain(d, period, start, ends[0], points[0], PINCH_POINTS, 1);
        UvLoop falling = pinch_chain(d, period, start, ends[1], points[1], PINCH_POINTS, -1);
        return compose_band(facts, d, rising, std::move(falling), {}, tolerance);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Domain> build_domain(const SurfaceFacts& facts, FaceLoops face, double tolerance) {
    if (face.loops.empty()) return whole_surface_domain(facts, face, tolerance);
    std::vector<std::size_t> winders;
    for (std::size_t i = 0; i < face.loops.size(); ++i) {
        if (face.loops[i].winding != std::array<int, 2>{0, 0}) winders.push_back(i);
    }
    if (winders.empty()) return plain_domain(facts, face, tolerance);
    return band_domain(facts, face, winders, tolerance);
}

bool rings_are_clean(std::span<const Vec2> points,
                     std::span<const std::vector<std::uint32_t>> rings) {
    if (rings.empty()) return false;
    std::vector<Segment> segments;
    for (std::uint32_t r = 0; r < rings.size(); ++r) {
        if (rings[r].size() < 3) return false;
        for (std::uint32_t i = 0; i < rings[r].size(); ++i) segments.push_back({r, i});
    }
    // The grid and the pairwise hole tests answer ordinary faces at once; where they would work
    // harder than this, the sweep answers in O(n log n) for any face.
    const std::size_t budget = WORK_PER_SEGMENT * segments.size();
    const auto clash = SegmentCheck(points, rings).any_clash(segments, budget);
    if (!clash) return rings_clean_by_sweep(points, rings);
    if (*clash) return false;
    const auto apart = holes_apart(points, rings, budget);
    if (!apart) return rings_clean_by_sweep(points, rings);
    return *apart;
}

}  // namespace quorlin::kernel::mesher
