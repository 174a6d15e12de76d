#include "kernel/face_mesher_sweep.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "kernel/exact_orientation.hpp"

namespace quorlin::kernel::mesher {

namespace {

using model::Vec2;

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

bool lex_less(const Vec2& a, const Vec2& b) {
    return a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]);
}

bool within_box(const Vec2& a, const Vec2& b, const Vec2& p) {
    return p[0] >= std::min(a[0], b[0]) && p[0] <= std::max(a[0], b[0]) &&
           p[1] >= std::min(a[1], b[1]) && p[1] <= std::max(a[1], b[1]);
}

// Whether the closed segments a-b and c-d share any point.
bool segments_meet(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
    const int o1 = exact_orientation(a, b, c), o2 = exact_orientation(a, b, d);
    const int o3 = exact_orientation(c, d, a), o4 = exact_orientation(c, d, b);
    if (o1 * o2 < 0 && o3 * o4 < 0) return true;
    return (o1 == 0 && within_box(a, b, c)) || (o2 == 0 && within_box(a, b, d)) ||
           (o3 == 0 && within_box(c, d, a)) || (o4 == 0 && within_box(c, d, b));
}

// The grid test's rule for two neighbouring segments a-b and b-c: they clash only by folding
// back along each other.
bool folds_back(const Vec2& a, const Vec2& b, const Vec2& c) {
    const double turn = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    return turn == 0.0 && (c[0] - b[0]) * (b[0] - a[0]) + (c[1] - b[1]) * (b[1] - a[1]) <= 0.0;
}

// The rings' points numbered one after the other, ring by ring; segment v runs from point v to
// the next one round its ring.
class RingPoints {
public:
    RingPoints(std::span<const Vec2> points, std::span<const std::vector<std::uint32_t>> rings)
        : points_(points), rings_(rings) {
        first_.reserve(rings.size() + 1);
        std::uint64_t count = 0;
        for (const auto& ring : rings) {
            first_.push_back(count);
            count += ring.size();
        }
        first_.push_back(count);
    }

    std::uint64_t size() const { return first_.back(); }
    std::size_t ring_count() const { return first_.size() - 1; }
    std::uint32_t ring(std::uint32_t v) const { return ring_of_[v]; }
    const Vec2& at(std::uint32_t v) const {
        const std::uint32_t r = ring_of_[v];
        return points_[rings_[r][v - first_[r]]];
    }
    std::uint32_t next(std::uint32_t v) const {
        const std::uint32_t r = ring_of_[v];
        return v + 1 == first_[r + 1] ? static_cast<std::uint32_t>(first_[r]) : v + 1;
    }
    std::uint32_t prev(std::uint32_t v) const {
        const std::uint32_t r = ring_of_[v];
        return v == first_[r] ? static_cast<std::uint32_t>(first_[r + 1] - 1) : v - 1;
    }
    // Left and right ends of segment v, in the order (x, then y).
    const Vec2& left(std::uint32_t v) const {
        return lex_less(at(v), at(next(v))) ? at(v) : at(next(v));
    }
    const Vec2& right(std::uint32_t v) const {
        return lex_less(at(v), at(next(v))) ? at(next(v)) : at(v);
    }

    // Numbers the points; false when there are too many for 32-bit numbers.
    bool number() {
        if (size() >= NONE) return false;
        ring_of_.resize(size());
        for (std::uint32_t r = 0; r + 1 < first_.size(); ++r)
            std::fill(ring_of_.begin() + first_[r], ring_of_.begin() + first_[r + 1], r);
        return true;
    }

private:
    std::span<const Vec2> points_;
    std::span<const std::vector<std::uint32_t>> rings_;
    std::vector<std::uint64_t> first_;
    std::vector<std::uint32_t> ring_of_;
};

// A point looked up among the segments crossing the sweep line.
struct Probe {
    Vec2 point;
};

// The order of segments along the sweep line, bottom to top, judged where the later of the two
// begins: exact as long as no two of them cross, which the sweep stops at.
struct Below {
    using is_transparent = void;
    const RingPoints* rings;

    bool operator()(std::uint32_t s, std::uint32_t t) const {
        const Vec2 &sl = rings->left(s), &tl = rings->left(t);
        if (!lex_less(sl, tl)) {
            int o = exact_orientation(tl, rings->right(t), sl);
            if (o == 0) o = exact_orientation(tl, rings->right(t), rings->right(s));
            return o < 0;
        }
        int o = exact_orientation(sl, rings->right(s), tl);
        if (o == 0) o = exact_orientation(sl, rings->right(s), rings->right(t));
        return o > 0;
    }
    bool operator()(std::uint32_t s, const Probe& p) const {
        return exact_orientation(rings->left(s), rings->right(s), p.point) > 0;
    }
    bool operator()(const Probe& p, std::uint32_t s) const {
        return exact_orientation(rings->left(s), rings->right(s), p.point) < 0;
    }
};

class Sweep {
public:
    Sweep(std::span<const Vec2> points, std::span<const std::vector<std::uint32_t>> rings)
        : rings_(points, rings), status_(Below{&rings_}) {}

    bool clean() {
        if (!rings_.number()) return false;
        const auto n = static_cast<std::uint32_t>(rings_.size());
        std::vector<std::uint32_t> order(n);
        for (std::uint32_t v = 0; v < n; ++v) {
            const Vec2& p = rings_.at(v);
            if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return false;
            order[v] = v;
        }
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return lex_less(rings_.at(a), rings_.at(b));
        });
        // Two points at one place: their segments meet there, or one of them has no length.
        for (std::uint32_t k = 1; k < n; ++k) {
            if (rings_.at(order[k - 1]) == rings_.at(order[k])) return false;
        }
        for (std::uint32_t v = 0; v < n; ++v) {
            if (folds_back(rings_.at(rings_.prev(v)), rings_.at(v), rings_.at(rings_.next(v))))
                return false;
        }
        where_.resize(n);
        parent_.assign(rings_.ring_count(), NONE);
        counter_clockwise_.assign(rings_.ring_count(), false);
        seen_.assign(rings_.ring_count(), false);
        for (std::uint32_t v : order) {
            if (!visit(v)) return false;
        }
        return true;
    }

private:
    using Status = std::set<std::uint32_t, Below>;

    // Removes the segments ending at point v, places v's ring when v is its first point, and
    // inserts the segments starting at v. False at the first sign of an unclean ring.
    bool visit(std::uint32_t v) {
        const std::uint32_t in = rings_.prev(v), out = v;
        const bool in_ends = lex_less(rings_.at(in), rings_.at(v));
        const bool out_ends = lex_less(rings_.at(rings_.next(v)), rings_.at(v));
        if (in_ends && !remove(in)) return false;
        if (out_ends && !remove(out)) return false;
        const std::uint32_t r = rings_.ring(v);
        if (!seen_[r] && !place_ring(r, v)) return false;
        if (!in_ends && !insert(in)) return false;
        if (!out_ends && !insert(out)) return false;
        return true;
    }

    // The ring's first point in sweep order lies in the region above the segment just below it:
    // that segment's ring, when the ring's inside lies above it, else the ring holding that one.
    bool place_ring(std::uint32_t r, std::uint32_t v) {
        seen_[r] = true;
        const int turn =
            exact_orientation(rings_.at(rings_.prev(v)), rings_.at(v), rings_.at(rings_.next(v)));
        if (turn == 0) return false;
        counter_clockwise_[r] = turn > 0;
        std::uint32_t region = NONE;
        const auto above = status_.lower_bound(Probe{rings_.at(v)});
        if (above != status_.begin()) {
            const std::uint32_t t = *std::prev(above);
            const std::uint32_t ring = rings_.ring(t);
            const bool rightwards = lex_less(rings_.at(t), rings_.at(rings_.next(t)));
            region = counter_clockwise_[ring] == rightwards ? ring : parent_[ring];
        }
        parent_[r] = region;
        // The outer ring lies in no other; every hole lies in the outer ring and in no hole.
        return r == 0 ? region == NONE : region == 0;
    }

    bool meet(std::uint32_t s, std::uint32_t t) const {
        if (rings_.next(s) == t || rings_.next(t) == s) return false;
        return segments_meet(rings_.at(s), rings_.at(rings_.next(s)), rings_.at(t),
                             rings_.at(rings_.next(t)));
    }

    bool insert(std::uint32_t s) {
        const auto [it, fresh] = status_.insert(s);
        if (!fresh) return false;  // along another segment
        if (it != status_.begin() && meet(s, *std::prev(it))) return false;
        if (std::next(it) != status_.end() && meet(s, *std::next(it))) return false;
        where_[s] = it;
        return true;
    }

    bool remove(std::uint32_t s) {
        const auto it = where_[s];
        const bool has_below = it != status_.begin();
        const auto after = status_.erase(it);
        if (!has_below || after == status_.end()) return true;
        return !meet(*std::prev(after), *after);
    }

    RingPoints rings_;
    Status status_;
    std::vector<Status::iterator> where_;
    std::vector<std::uint32_t> parent_;
    std::vector<bool> counter_clockwise_;
    std::vector<bool> seen_;
};

}  // namespace

bool rings_clean_by_sweep(std::span<const model::Vec2> points,
                          std::span<const std::vector<std::uint32_t>> rings) {
    if (rings.empty()) return false;
    for (const auto& ring : rings) {
        if (ring.size() < 3) return false;
        for (std::uint32_t index : ring) {
            if (index >= points.size()) return false;
        }
    }
    return Sweep(points, rings).clean();
}

}  // namespace quorlin::kernel::mesher
