#include "kernel/face_mesher_boundary.hpp"

#include <algorithm>
#include <cmath>

#include "kernel/shapes.hpp"
#include "model/numeric.hpp"

namespace quorlin::kernel::mesher {

using namespace model::vector_ops;

namespace {

constexpr int SEARCH_STEPS = 30;

// The parameter distance over which a direction runs: its period, else its range when bounded.
double span_of(const SurfaceFacts& facts, int k) {
    if (facts.period[k]) return *facts.period[k];
    return facts.range[k].bounded() ? facts.range[k].length() : TWO_PI;
}

struct Located {
    Vec2 uv;
    std::array<bool, 2> free{false, false};  // the parameter does not matter here (a pinch)
};

class Walker {
public:
    Walker(const SurfaceFacts& facts, double accept, double tolerance)
        : facts_(facts), surface_(*facts.surface), accept_(accept), tolerance_(tolerance) {}

    bool periodic_u() const { return facts_.period[0].has_value(); }
    double period_u() const { return *facts_.period[0]; }

    std::optional<Located> locate(const Vec3& p, std::optional<Vec2> previous,
                                  std::optional<Vec2> hint) const {
        std::optional<Vec2> uv = find(p, previous);
        if (!uv && hint) uv = find(p, hint);
        if (!uv && previous) uv = find(p, std::nullopt);
        if (!uv) return std::nullopt;
        if (previous) {
            for (int k = 0; k < 2; ++k) {
                if (facts_.period[k])
                    (*uv)[k] = nearest_representative((*uv)[k], (*previous)[k], *facts_.period[k]);
            }
        }
        Located out{*uv};
        if (facts_.may_pinch) {
            const SurfaceDerivatives d = surface_.derivatives((*uv)[0], (*uv)[1]);
            // The whole parameter line through the point stays within a sliver of the tolerance.
            const double reach = 1e-3 * tolerance_;
            for (int k = 0; k < 2; ++k) {
                const Vec3& along = k == 0 ? d.du : d.dv;
                out.free[k] = model::length(along) * span_of(facts_, k) <= reach &&
                              line_collapses(*uv, k, d.point, reach);
            }
            if (out.free[0] && out.free[1]) return std::nullopt;
        }
        return out;
    }

    // Where the chord from a to b passes within the tolerance of a pole or an apex, between two
    // points on either side of it (half a turn apart round it): a point at the pinch on the
    // chord, nearest the pinch, so that the loop can run along the pinched line there.
    std::optional<std::pair<Located, Vec3>> pinch_between(const Vec3& a, const Located& at_a,
                                                          const Vec3& b,
                                                          const Located& at_b) const {
        if (!facts_.period[0] || at_a.free[0] || at_b.free[0]) return std::nullopt;
        if (!(std::abs(at_b.uv[0] - at_a.uv[0]) >= 0.4 * *facts_.period[0])) return std::nullopt;
        for (const auto& [pinch, v] : pinch_points()) {
            const Vec3 ab = b - a;
            const double l2 = model::dot(ab, ab);
            const double t = l2 > 0.0 ? std::clamp(model::dot(pinch - a, ab) / l2, 0.0, 1.0) : 0.0;
            const Vec3 on_chord = a + ab * t;
            if (model::distance(on_chord, pinch) <= tolerance_) {
                Located out{{at_a.uv[0], v}};
                out.free[0] = true;
                return std::pair{out, on_chord};
            }
        }
        return std::nullopt;
    }

private:
    // Whether the whole parameter line through uv along direction k stays at `point`. A
    // boundary where the surface merely starts at zero speed (a repeated row of control points)
    // has a vanishing derivative too, but its line runs on: it is an edge, not a pole.
    bool line_collapses(const Vec2& uv, int k, const Vec3& point, double reach) const {
        const Interval& run = facts_.range[k];
        const double lo = run.bounded() ? run.lo : uv[k];
        const double length = facts_.period[k] ? *facts_.period[k] : run.length();
        if (!std::isfinite(length)) return false;
        constexpr int SAMPLES = 8;
        Vec2 q = uv;
        for (int s = 0; s <= SAMPLES; ++s) {
            q[k] = lo + length * s / SAMPLES;
            if (!(model::distance(surface_.point(q[0], q[1]), point) <= reach)) return false;
        }
        return true;
    }

    // The points where the lines of constant v shrink to a point, with their v.
    std::vector<std::pair<Vec3, double>> pinch_points() const {
        const auto& geometry = surface_.data().geometry;
        if (const auto* sphere = std::get_if<SphereGeometry>(&geometry)) {
            const Vec3 up = sphere->frame.z * sphere->radius;
            return {{sphere->frame.origin + up, PI / 2}, {sphere->frame.origin - up, -PI / 2}};
        }
        if (const auto* cone = std::get_if<ConeGeometry>(&geometry)) {
            const double v = -cone->radius / cone->tan_angle;
            return {{cone->frame.origin + cone->frame.z * v, v}};
        }
        return {};
    }

    std::optional<Vec2> find(const Vec3& p, std::optional<Vec2> start) const {
        if (facts_.plane) {
            const auto& frame = std::get<PlaneGeometry>(surface_.data().geometry).frame;
            const Vec3 l = frame.local(p);
            if (!(std::abs(l[2]) <= accept_)) return std::nullopt;
            return Vec2{l[0], l[1]};
        }
        const auto hit = surface_.search(p, start, SEARCH_STEPS);
        if (!hit || !(hit->distance <= accept_)) return std::nullopt;
        return hit->uv;
    }

    const SurfaceFacts& facts_;
    const Surface& surface_;
    double accept_;
    double tolerance_;
};

// The way a loop runs along a pinched line of free direction k at `value` of the other
// direction, between neighbours at `before` and `after`: +1 or -1 along k, 0 when the pinch
// lies between them. An outer loop runs counter-clockwise seen from the face's normal: along
// the top of the domain backwards, along its right side forwards.
int pinch_run(double value, double before, double after, int k, int sense) {
    const bool high = value >= before && value >= after;
    const bool low = value <= before && value <= after;
    if (high == low) return 0;
    const int run = k == 0 ? (high ? -1 : 1) : (high ? 1 : -1);
    return run * sense;
}

// The wire's points located in turn, each from the one before, with a point at the pinch put
// between two neighbours whose chord passes over it; `positions` parallel to `located`.
struct Walked {
    std::vector<Located> located;
    std::vector<Vec3> positions;
};

std::optional<Walked> walk(const Walker& walker, const WirePoints& wire) {
    const std::size_t n = wire.points.size();
    Walked out;
    out.located.reserve(n + 2);
    out.positions.reserve(n + 2);
    std::optional<Vec2> previous;
    std::size_t next_hint = 0;
    const auto add = [&](const Located& at, const Vec3& p) {
        out.located.push_back(at);
        out.positions.push_back(p);
    };
    for (std::size_t i = 0; i <= n; ++i) {
        const bool closing = i == n;
        if (closing && out.located.empty()) break;
        const Vec3& p = wire.points[closing ? 0 : i];
        std::optional<Located> at;
        if (closing) {
            at = out.located.front();
            if (previous && walker.periodic_u())
                at->uv[0] = nearest_representative(at->uv[0], (*previous)[0], walker.period_u());
        } else {
            std::optional<Vec2> hint;
            if (next_hint < wire.hints.size() && wire.hints[next_hint].first == i)
                hint = wire.hints[next_hint++].second;
            at = walker.locate(p, previous, hint);
            if (!at) return std::nullopt;
        }
        if (!out.located.empty()) {
            if (auto pinch = walker.pinch_between(out.positions.back(), out.located.back(), p, *at))
                add(pinch->first, pinch->second);
        }
        if (closing) break;
        add(*at, p);
        previous = at->uv;
    }
    return out;
}

}  // namespace

SurfaceFacts SurfaceFacts::of(const Surface& surface) {
    SurfaceFacts facts;
    facts.surface = &surface;
    facts.period = {surface.period_u(), surface.period_v()};
    const ParameterRange r = surface.range();
    facts.range = {r.u, r.v};
    const SurfaceKind kind = surface.kind();
    facts.plane = kind == SurfaceKind::Plane;
    facts.may_pinch = kind == SurfaceKind::Sphere || kind == SurfaceKind::Cone ||
                      kind == SurfaceKind::Revolution || kind == SurfaceKind::BSpline ||
                      kind == SurfaceKind::Nurbs;
    facts.may_crease_at_seam = kind == SurfaceKind::BSpline || kind == SurfaceKind::Nurbs;
    return facts;
}

std::optional<WirePoints> gather_wire(const ConvertedShell& shell, const Wire& wire,
                                      std::span<const std::vector<Vec3>> edge_polylines,
                                      double gap) {
    WirePoints out;
    // Joints closer than this are one point: far below anything the tolerance can show.
    const double same = 1e-3 * gap;
    for (const EdgeUse& use : wire.uses) {
        if (use.edge >= edge_polylines.size() || use.edge >= shell.edges.size())
            return std::nullopt;
        const auto& line = edge_polylines[use.edge];
        if (line.empty()) return std::nullopt;
        const ShellEdge& edge = shell.edges[use.edge];
        std::optional<Vec2> hint;
        if (use.pcurve) {
            const Vec3 q = use.pcurve->point(use.forward ? edge.t0 : edge.t1);
            if (std::isfinite(q[0]) && std::isfinite(q[1])) hint = Vec2{q[0], q[1]};
        }
        // Ends within the joint distance of their vertices are the vertices themselves, so that
        // every face meeting at a vertex keeps the same point for it.
        const std::uint32_t first_vertex = use.forward ? edge.start : edge.end;
        const std::uint32_t last_vertex = use.forward ? edge.end : edge.start;
        const auto snapped = [&](const Vec3& p, std::uint32_t vertex) -> const Vec3& {
            if (vertex < shell.vertices.size() &&
                model::distance(p, shell.vertices[vertex]) <= same)
                return shell.vertices[vertex];
            return p;
        };
        for (std::size_t k = 0; k < line.size(); ++k) {
            const Vec3& raw = use.forward ? line[k] : line[line.size() - 1 - k];
            const Vec3& p = k == 0 ? snapped(raw, first_vertex)
                                   : (k + 1 == line.size() ? snapped(raw, last_vertex) : raw);
            if (!out.points.empty()) {
                const double d = model::distance(p, out.points.back());
                if (d <= same) {
                    if (k == 0 && hint &&
                        (out.hints.empty() || out.hints.back().first + 1 != out.points.size()))
                        out.hints.push_back(
                            {static_cast<std::uint32_t>(out.points.size() - 1), *hint});
                    continue;
                }
                if (k == 0 && !(d <= gap)) return std::nullopt;
            }
            if (k == 0 && hint)
                out.hints.push_back({static_cast<std::uint32_t>(out.points.size()), *hint});
            out.points.push_back(p);
        }
    }
    if (out.points.size() >= 2) {
        const double d = model::distance(out.points.back(), out.points.front());
        if (d <= same) {
            if (!out.hints.empty() && out.hints.back().first + 1 == out.points.size())
                out.hints.pop_back();
            out.points.pop_back();
        } else if (!(d <= gap)) {
            return std::nullopt;
        }
    }
    if (out.points.size() < 3) return std::nullopt;
    return out;
}

std::optional<UvLoop> map_wire(const SurfaceFacts& facts, const WirePoints& wire, double accept,
                               double tolerance, bool same_sense) {
    const int sense = same_sense ? 1 : -1;
    if (wire.points.size() < 3) return std::nullopt;
    const Walker walker(facts, accept, tolerance);
    auto walked = walk(walker, wire);
    if (!walked) return std::nullopt;
    // Start from a point whose parameters are both meaningful; the points at a pinch before it
    // close the loop instead.
    const auto is_free = [](const Located& l) { return l.free[0] || l.free[1]; };
    const std::size_t n = walked->located.size();
    std::size_t first = 0;
    while (first < n && is_free(walked->located[first])) ++first;
    if (first == n) return std::nullopt;
    std::rotate(walked->located.begin(), walked->located.begin() + first, walked->located.end());
    std::rotate(walked->positions.begin(), walked->positions.begin() + first,
                walked->positions.end());
    const std::vector<Located>& at = walked->located;
    const auto point_of = [&](std::size_t step) -> const Vec3& { return walked->positions[step]; };

    UvLoop loop;
    loop.points.reserve(n + 4);
    // What the pinches so far moved the free parameter by, carried on to the points after them.
    Vec2 offset{0.0, 0.0};
    for (std::size_t i = 0; i < n;) {
        if (!is_free(at[i])) {
            const Vec2 uv{at[i].uv[0] + offset[0], at[i].uv[1] + offset[1]};
            if (!loop.points.empty()) {
                const Vec2& before = loop.points.back().uv;
                // Neighbours a large part of a period apart make the seam side a guess.
                for (int k = 0; k < 2; ++k) {
                    if (facts.period[k] && !(std::abs(uv[k] - before[k]) < 0.4 * *facts.period[k]))
                        return std::nullopt;
                }
                if (uv == before) {
                    ++i;
                    continue;
                }
            }
            loop.points.push_back({uv, point_of(i)});
            ++i;
            continue;
        }
        // A run of points at a pinch stands at the free parameter of the point before the run
        // and again at that of the point after it: the loop runs along the pinched line.
        const std::size_t run_start = i;
        while (i < n && is_free(at[i])) ++i;
        const Located& pinch = at[run_start];
        const int k = pinch.free[0] ? 0 : 1;
        const UvPoint& before = loop.points.back();
        const bool closing = i == n;
        const Vec2 after_walked = closing ? at[0].uv : at[i].uv;
        double after = after_walked[k] + (closing ? 0.0 : offset[k]);
        if (facts.period[k]) {
            const double period = *facts.period[k];
            const auto run =
                pinch_run(pinch.uv[1 - k], before.uv[1 - k], after_walked[1 - k], k, sense);
            double step = after - before.uv[k];
            if (run == 0) {
                step = nearest_representative(step, 0.0, period);
            } else {
                step -= period * std::floor(step * run / period) * run;
                if (step * run >= period) step -= run * period;
                // Coming back the way it went (a seam edge to the pole and back): once round.
                const Vec3& next = point_of(closing ? 0 : i);
                if (std::abs(step) <= 1e-12 * period && next == before.point) step = run * period;
            }
            const double moved = before.uv[k] + step;
            if (!closing) offset[k] += moved - after;
            after = moved;
        }
        Vec2 a = pinch.uv, b = at[i - 1].uv;
        a[k] = before.uv[k];
        b[k] = after;
        loop.points.push_back({a, point_of(run_start)});
        if (b != a) loop.points.push_back({b, point_of(i - 1)});
    }
    for (int k = 0; k < 2; ++k) {
        if (!facts.period[k]) continue;
        const double p = *facts.period[k];
        const double gain = std::round((loop.points.back().uv[k] - loop.points.front().uv[k]) / p);
        loop.winding[k] = saturating_cast<int>(gain);
        const double closing =
            loop.points.front().uv[k] + loop.winding[k] * p - loop.points.back().uv[k];
        if (!(std::abs(closing) < 0.4 * p)) return std::nullopt;
    }
    while (loop.points.size() > 1 && loop.points.back().uv == loop.points.front().uv)
        loop.points.pop_back();
    if (loop.points.size() < 3) return std::nullopt;
    return loop;
}

double doubled_area(std::span<const UvPoint> loop) {
    double sum = 0.0;
    const std::size_t n = loop.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2& a = loop[i].uv;
        const Vec2& b = loop[(i + 1) % n].uv;
        sum += a[0] * b[1] - a[1] * b[0];
    }
    return sum;
}

}  // namespace quorlin::kernel::mesher
