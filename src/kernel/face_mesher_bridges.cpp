#include "kernel/face_mesher_bridges.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <utility>

#include "kernel/exact_orientation.hpp"

namespace quorlin::kernel::mesher::earcut {

Node* walk_for_bridge(Node* hole, Node* outer) {
    const double hx = hole->x, hy = hole->y;
    double qx = -std::numeric_limits<double>::infinity();
    Node* m = nullptr;
    Node* p = outer;
    do {
        if (hy <= p->y && hy >= p->next->y && p->next->y != p->y) {
            const double x = p->x + (hy - p->y) * (p->next->x - p->x) / (p->next->y - p->y);
            if (x <= hx && x > qx) {
                qx = x;
                m = p->x < p->next->x ? p : p->next;
                if (x == hx) return m;
            }
        }
        p = p->next;
    } while (p != outer);
    if (!m) return nullptr;

    const Node* stop = m;
    const double mx = m->x, my = m->y;
    double best = std::numeric_limits<double>::infinity();
    p = m;
    do {
        if (hx >= p->x && p->x >= mx && hx != p->x &&
            in_triangle(hy < my ? hx : qx, hy, mx, my, hy < my ? qx : hx, hy, p->x, p->y)) {
            const double tangent = std::abs(hy - p->y) / (hx - p->x);
            if (locally_inside(p, hole) &&
                (tangent < best ||
                 (tangent == best &&
                  (p->x > m->x || (p->x == m->x && sector_contains_sector(m, p)))))) {
                m = p;
                best = tangent;
            }
        }
        p = p->next;
    } while (p != stop);
    return m;
}

namespace {

using model::Vec2;

constexpr std::uint32_t NIL = std::numeric_limits<std::uint32_t>::max();
constexpr double INF = std::numeric_limits<double>::infinity();
// Past this many nodes at one point, the nodes that may open towards a hole are found in order
// round the point rather than by looking at each.
constexpr std::uint32_t FAN_AFTER = 16;

// The joined ring's nodes in walking order from the outer ring's first node, held as a treap
// keyed by position, so that a node's position is found in O(log n) while holes are spliced in.
class RingOrder {
public:
    explicit RingOrder(std::size_t capacity)
        : left_(capacity, NIL),
          right_(capacity, NIL),
          parent_(capacity, NIL),
          size_(capacity, 0),
          priority_(capacity) {
        std::mt19937 random(0x5eed);
        for (std::uint32_t& p : priority_) p = random();
    }

    void assign(std::span<const std::uint32_t> sequence) { root_ = build(sequence); }

    void insert_after(std::uint32_t node, std::span<const std::uint32_t> block) {
        const auto [before, after] = split(root_, position(node) + 1);
        root_ = merge(merge(before, build(block)), after);
    }

    std::size_t position(std::uint32_t node) const {
        std::size_t at = count(left_[node]);
        for (std::uint32_t up = parent_[node]; up != NIL; node = up, up = parent_[up]) {
            if (right_[up] == node) at += count(left_[up]) + 1;
        }
        return at;
    }

    std::size_t size() const { return count(root_); }

private:
    std::size_t count(std::uint32_t t) const { return t == NIL ? 0 : size_[t]; }

    // Children first: a parent's update links them back to it.
    void update(std::uint32_t t) {
        size_[t] = 1 + count(left_[t]) + count(right_[t]);
        if (left_[t] != NIL) parent_[left_[t]] = t;
        if (right_[t] != NIL) parent_[right_[t]] = t;
        parent_[t] = NIL;
    }

    // The first k nodes, and the rest.
    std::pair<std::uint32_t, std::uint32_t> split(std::uint32_t t, std::size_t k) {
        if (t == NIL) return {NIL, NIL};
        if (count(left_[t]) >= k) {
            const auto [l, r] = split(left_[t], k);
            left_[t] = r;
            update(t);
            return {l, t};
        }
        const auto [l, r] = split(right_[t], k - count(left_[t]) - 1);
        right_[t] = l;
        update(t);
        return {t, r};
    }

    std::uint32_t merge(std::uint32_t l, std::uint32_t r) {
        if (l == NIL) return r;
        if (r == NIL) return l;
        if (priority_[l] > priority_[r]) {
            right_[l] = merge(right_[l], r);
            update(l);
            return l;
        }
        left_[r] = merge(l, left_[r]);
        update(r);
        return r;
    }

    // A treap of the sequence in O(k): the right spine on a stack.
    std::uint32_t build(std::span<const std::uint32_t> sequence) {
        std::vector<std::uint32_t> spine;
        for (std::uint32_t x : sequence) {
            right_[x] = NIL;
            std::uint32_t last = NIL;
            while (!spine.empty() && priority_[spine.back()] < priority_[x]) {
                last = spine.back();
                spine.pop_back();
                update(last);
            }
            left_[x] = last;
            if (!spine.empty()) right_[spine.back()] = x;
            spine.push_back(x);
        }
        for (std::size_t i = spine.size(); i-- > 0;) update(spine[i]);
        return spine.empty() ? NIL : spine.front();
    }

    std::vector<std::uint32_t> left_, right_, parent_, size_, priority_;
    std::uint32_t root_ = NIL;
};

// Nodes held in a k-d tree over their places: those inside a box are found without looking at
// the others.
class PointTree {
public:
    PointTree(std::vector<std::uint32_t> ids, const Node* nodes)
        : ids_(std::move(ids)), nodes_(nodes) {
        build(0, ids_.size(), 0);
    }

    // Calls visit(id) for every node with x0 <= x <= x1 and y0 <= y <= y1.
    template <class Visit>
    void visit(double x0, double x1, double y0, double y1, Visit&& visit) const {
        const double lo[2] = {x0, y0}, hi[2] = {x1, y1};
        search(0, ids_.size(), 0, lo, hi, visit);
    }

private:
    double coordinate(std::uint32_t id, int axis) const {
        return axis == 0 ? nodes_[id].x : nodes_[id].y;
    }

    void build(std::size_t lo, std::size_t hi, int axis) {
        if (hi - lo < 2) return;
        const std::size_t mid = lo + (hi - lo) / 2;
        std::nth_element(ids_.begin() + lo, ids_.begin() + mid, ids_.begin() + hi,
                         [&](std::uint32_t a, std::uint32_t b) {
                             return coordinate(a, axis) < coordinate(b, axis);
                         });
        build(lo, mid, 1 - axis);
        build(mid + 1, hi, 1 - axis);
    }

    template <class Visit>
    void search(std::size_t lo, std::size_t hi, int axis, const double (&box_lo)[2],
                const double (&box_hi)[2], Visit& visit) const {
        if (lo >= hi) return;
        const std::size_t mid = lo + (hi - lo) / 2;
        const std::uint32_t id = ids_[mid];
        const Node& n = nodes_[id];
        if (n.x >= box_lo[0] && n.x <= box_hi[0] && n.y >= box_lo[1] && n.y <= box_hi[1]) visit(id);
        const double split = coordinate(id, axis);
        if (box_lo[axis] <= split) search(lo, mid, 1 - axis, box_lo, box_hi, visit);
        if (box_hi[axis] >= split) search(mid + 1, hi, 1 - axis, box_lo, box_hi, visit);
    }

    std::vector<std::uint32_t> ids_;
    const Node* nodes_;
};

struct BandEntry {
    double key;
    std::uint32_t record;
    bool operator<(const BandEntry& other) const {
        return key != other.key ? key < other.key : record < other.record;
    }
};

// Downward edges (records) filed by the band of heights they span: a segment tree over the
// rings' distinct heights, each band holding the edges that cross it whole, in order of their x
// at its middle height. Edges that cross a band whole and do not meet lie in the same order at
// every height of it, so the one nearest a point to its left is found by binary search. New
// edges wait unsorted until a band has more than the square root of its sorted ones.
class EdgeBands {
public:
    explicit EdgeBands(std::vector<double> heights) : heights_(std::move(heights)) {
        leaves_ = std::bit_ceil(std::max<std::size_t>(heights_.size(), 1));
        slot_.assign(2 * leaves_, NIL);
    }

    // Files the record for the heights low..high (both heights of ring points), keyed by
    // x_at(height).
    template <class XAt>
    void insert(std::uint32_t record, double low, double high, XAt&& x_at) {
        insert_at(1, 0, leaves_ - 1, rank(low), rank(high), record, x_at);
    }

    // Appends the records of the bands holding height y that may be the nearest to the left
    // of (hx, y), x_at(record) being a record's x at that height: every unsorted one, and the
    // sorted ones within `slack` of the nearest.
    template <class XAt>
    void collect(double y, double hx, double slack, XAt&& x_at,
                 std::vector<std::uint32_t>& out) const {
        for (std::size_t node = leaves_ + rank(y); node >= 1; node /= 2) {
            if (slot_[node] == NIL) continue;
            const Band& band = bands_[slot_[node]];
            for (const BandEntry& e : band.pending) out.push_back(e.record);
            const auto& sorted = band.sorted;
            const auto split =
                std::partition_point(sorted.begin(), sorted.end(),
                                     [&](const BandEntry& e) { return x_at(e.record) <= hx; });
            double nearest = -INF;
            for (auto it = split; it != sorted.begin();) {
                --it;
                const double x = x_at(it->record);
                if (x < nearest - slack) break;
                out.push_back(it->record);
                if (x <= hx) nearest = std::max(nearest, x);
            }
            for (auto it = split; it != sorted.end() && x_at(it->record) <= hx + slack; ++it)
                out.push_back(it->record);
        }
    }

private:
    struct Band {
        std::vector<BandEntry> sorted;
        std::vector<BandEntry> pending;
    };

    std::size_t rank(double y) const {
        return std::lower_bound(heights_.begin(), heights_.end(), y) - heights_.begin();
    }

    template <class XAt>
    void insert_at(std::size_t node, std::size_t first, std::size_t last, std::size_t low,
                   std::size_t high, std::uint32_t record, XAt& x_at) {
        if (high < first || last < low) return;
        if (low <= first && last <= high) {
            const double middle =
                first == last ? heights_[first] : 0.5 * (heights_[first] + heights_[last]);
            add(node, {x_at(middle), record});
            return;
        }
        const std::size_t mid = first + (last - first) / 2;
        insert_at(2 * node, first, mid, low, high, record, x_at);
        insert_at(2 * node + 1, mid + 1, last, low, high, record, x_at);
    }

    void add(std::size_t node, const BandEntry& entry) {
        if (slot_[node] == NIL) {
            slot_[node] = static_cast<std::uint32_t>(bands_.size());
            bands_.emplace_back();
        }
        Band& band = bands_[slot_[node]];
        band.pending.push_back(entry);
        const double allowed = 32.0 + std::sqrt(static_cast<double>(band.sorted.size()));
        if (static_cast<double>(band.pending.size()) <= allowed) return;
        std::sort(band.pending.begin(), band.pending.end());
        std::vector<BandEntry> merged;
        merged.reserve(band.sorted.size() + band.pending.size());
        std::merge(band.sorted.begin(), band.sorted.end(), band.pending.begin(), band.pending.end(),
                   std::back_inserter(merged));
        band.sorted = std::move(merged);
        band.pending.clear();
    }

    std::vector<double> heights_;
    std::size_t leaves_ = 1;
    std::vector<std::uint32_t> slot_;
    std::vector<Band> bands_;
};

// The nodes at one point (a linked node and the copies that bridges made of it), for a point
// that many bridges reach. Their angles (each from the direction of its next node round to that
// of its previous one, the ring's inside) share out the linked node's angle without overlapping,
// so only the node whose angle holds the direction to a hole, and those whose sides run within a
// rounding error of it, can open towards the hole; the rest need not be looked at. Nodes are
// kept in the order of the directions of their previous nodes, counter-clockwise from the
// linked node's first next one; a node whose angle is not clearly below a half turn is kept
// aside and always looked at.
class Fan {
public:
    Fan(const Node* base, Vec2 centre, Vec2 reference)
        : base_(base), order_(ByDirection{base, centre, reference}) {}

    void add(std::uint32_t node) {
        const Node* n = base_ + node;
        if (cross(n->prev, n, n->next) > certain_bound(n->prev, n, n->next)) {
            order_.insert(node);
        } else {
            wide_.push_back(node);
        }
    }

    // A node whose angle changed: looked at aside from now on when it is no longer clearly
    // below a half turn (its place in the order, by its previous node, stays).
    void changed(std::uint32_t node) {
        const Node* n = base_ + node;
        if (!(cross(n->prev, n, n->next) > certain_bound(n->prev, n, n->next)) &&
            std::find(wide_.begin(), wide_.end(), node) == wide_.end())
            wide_.push_back(node);
    }

    // The nodes that may open towards `hole`, in no order.
    template <class Take>
    void near(const Node* hole, Take&& take) const {
        for (std::uint32_t w : wide_) take(w);
        const Vec2 towards{hole->x, hole->y};
        const auto uncertain = [&](std::uint32_t node) {
            const Node* c = base_ + node;
            const double l = (hole->x - c->x) * (c->prev->y - c->y);
            const double r = (hole->y - c->y) * (c->prev->x - c->x);
            return std::abs(l - r) <= 1e-14 * (std::abs(l) + std::abs(r));
        };
        const auto first = order_.lower_bound(towards);
        for (auto it = first; it != order_.end(); ++it) {
            take(*it);
            if (!uncertain(*it)) break;
        }
        for (auto it = first; it != order_.begin();) {
            --it;
            if (!uncertain(*it)) break;
            take(*it);
        }
        if (!order_.empty()) {
            const Vec2& centre = order_.key_comp().centre;
            const Vec2& reference = order_.key_comp().reference;
            const double l = (hole->x - centre[0]) * (reference[1] - centre[1]);
            const double r = (hole->y - centre[1]) * (reference[0] - centre[0]);
            if (std::abs(l - r) <= 1e-14 * (std::abs(l) + std::abs(r))) take(*order_.begin());
        }
    }

private:
    static double certain_bound(const Node* p, const Node* q, const Node* r) {
        const double l = (q->x - p->x) * (r->y - p->y), m = (q->y - p->y) * (r->x - p->x);
        return 1e-14 * (std::abs(l) + std::abs(m));
    }

    // Directions from the centre by their angle counter-clockwise from the reference's, in
    // exact arithmetic.
    struct ByDirection {
        using is_transparent = void;
        const Node* base;
        Vec2 centre, reference;

        int half(const Vec2& u) const {
            const int o = exact_orientation(centre, reference, u);
            if (o != 0) return o > 0 ? 0 : 1;
            const auto sign = [](double v) { return (v > 0.0) - (v < 0.0); };
            const bool same_way = sign(u[0] - centre[0]) == sign(reference[0] - centre[0]) &&
                                  sign(u[1] - centre[1]) == sign(reference[1] - centre[1]);
            return same_way ? 0 : 1;
        }
        bool before(const Vec2& u, const Vec2& w) const {
            const int hu = half(u), hw = half(w);
            if (hu != hw) return hu < hw;
            return exact_orientation(centre, u, w) > 0;
        }
        Vec2 prev_of(std::uint32_t node) const {
            const Node* p = base[node].prev;
            return {p->x, p->y};
        }
        bool operator()(std::uint32_t a, std::uint32_t b) const {
            return before(prev_of(a), prev_of(b));
        }
        bool operator()(std::uint32_t a, const Vec2& d) const { return before(prev_of(a), d); }
        bool operator()(const Vec2& d, std::uint32_t b) const { return before(d, prev_of(b)); }
    };

    const Node* base_;
    std::multiset<std::uint32_t, ByDirection> order_;
    std::vector<std::uint32_t> wide_;
};

}  // namespace

struct BridgeIndex::State {
    State(std::vector<Node>& nodes, std::size_t originals)
        : base(nodes.data()),
          origin(nodes.capacity(), NIL),
          next_in_group(nodes.capacity(), NIL),
          record_of(nodes.capacity(), NIL),
          order(nodes.capacity()) {
        for (std::uint32_t i = 0; i < originals; ++i) origin[i] = i;
    }

    std::uint32_t id(const Node* n) const { return static_cast<std::uint32_t>(n - base); }

    // Where the edge of record r (from its node down to the next) crosses height y.
    double x_at(std::uint32_t r, double y) const {
        const Node* p = base + record_start[r];
        return p->x + (y - p->y) * (p->next->x - p->x) / (p->next->y - p->y);
    }

    // A record for the edge from node p to the next, when it runs down.
    std::uint32_t add_record(std::uint32_t p) {
        const Node* n = base + p;
        if (!(n->y > n->next->y)) return NIL;
        const auto r = static_cast<std::uint32_t>(record_start.size());
        record_start.push_back(p);
        bands->insert(r, n->next->y, n->y, [&](double y) { return x_at(r, y); });
        return r;
    }

    void add_copy(std::uint32_t source, std::uint32_t copy) {
        const std::uint32_t o = origin[source];
        origin[copy] = o;
        next_in_group[copy] = next_in_group[o];
        next_in_group[o] = copy;
        if (fans[o]) {
            fans[o]->add(copy);
        } else if (++group_size[o] > FAN_AFTER) {
            fans[o] = std::make_unique<Fan>(base, Vec2{base[o].x, base[o].y}, first_next[o]);
            for (std::uint32_t c = o; c != NIL; c = next_in_group[c]) fans[o]->add(c);
        }
    }

    // A node whose angle a join changed.
    void angle_changed(std::uint32_t node) {
        if (const auto& fan = fans[origin[node]]) fan->changed(node);
    }

    // Calls take(node) for every node at the linked node's point that may open towards `hole`.
    template <class Take>
    void group_near(std::uint32_t linked, const Node* hole, Take&& take) const {
        if (fans[linked]) {
            fans[linked]->near(hole, take);
            return;
        }
        for (std::uint32_t c = linked; c != NIL; c = next_in_group[c]) take(c);
    }

    Node* base;
    std::vector<std::uint32_t> ring_of;        // of the nodes linked from the rings
    std::vector<bool> joined;                  // by ring
    std::vector<std::uint32_t> origin;         // the linked node a copy was made from
    std::vector<std::uint32_t> next_in_group;  // the next copy of the same linked node
    std::vector<std::uint32_t> record_of;      // the record of the edge a node starts
    std::vector<std::uint32_t> record_start;   // by record: the node its edge starts from
    std::vector<Vec2> first_next;              // by linked node: where its ring's next one is
    std::vector<std::uint32_t> group_size;     // by linked node: its copies and itself
    std::vector<std::unique_ptr<Fan>> fans;    // by linked node, once it has many copies
    RingOrder order;
    std::unique_ptr<PointTree> points;
    std::unique_ptr<EdgeBands> bands;
    double slack = 0.0;  // beyond any rounding error in a crossing's x
};

BridgeIndex::BridgeIndex(std::vector<Node>& nodes, std::span<const std::size_t> ring_sizes) {
    const std::size_t originals = nodes.size();
    state_ = std::make_unique<State>(nodes, originals);
    State& s = *state_;
    s.ring_of.reserve(originals);
    for (std::size_t r = 0; r < ring_sizes.size(); ++r)
        s.ring_of.insert(s.ring_of.end(), ring_sizes[r], static_cast<std::uint32_t>(r));
    s.joined.assign(ring_sizes.size(), false);
    s.joined[0] = true;
    s.group_size.assign(originals, 1);
    s.fans.resize(originals);
    s.first_next.reserve(originals);
    for (std::uint32_t i = 0; i < originals; ++i)
        s.first_next.push_back({nodes[i].next->x, nodes[i].next->y});

    std::vector<double> heights;
    std::vector<std::uint32_t> ids(originals);
    double largest = 0.0;
    heights.reserve(originals);
    for (std::uint32_t i = 0; i < originals; ++i) {
        heights.push_back(nodes[i].y);
        ids[i] = i;
        largest = std::max({largest, std::abs(nodes[i].x), std::abs(nodes[i].y)});
    }
    std::sort(heights.begin(), heights.end());
    heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
    s.slack = 1e-12 * largest;
    s.bands = std::make_unique<EdgeBands>(std::move(heights));
    s.points = std::make_unique<PointTree>(std::move(ids), s.base);

    std::vector<std::uint32_t> outer(ring_sizes[0]);
    for (std::uint32_t i = 0; i < outer.size(); ++i) {
        outer[i] = i;
        s.record_of[i] = s.add_record(i);
    }
    s.order.assign(outer);
}

BridgeIndex::~BridgeIndex() = default;

Node* BridgeIndex::find(Node* hole) const {
    const State& s = *state_;
    const double hx = hole->x, hy = hole->y;

    // The ray to the left: the nearest edge it meets, the first in walking order among equals.
    std::vector<std::uint32_t> records;
    s.bands->collect(
        hy, hx, s.slack, [&](std::uint32_t r) { return s.x_at(r, hy); }, records);
    Node* crossed = nullptr;
    double qx = -INF;
    for (std::uint32_t r : records) {
        Node* p = s.base + s.record_start[r];
        if (!(hy <= p->y && hy >= p->next->y && p->next->y != p->y)) continue;
        const double x = p->x + (hy - p->y) * (p->next->x - p->x) / (p->next->y - p->y);
        if (x > hx) continue;
        if (!crossed || x > qx ||
            (x == qx && s.order.position(s.id(p)) < s.order.position(s.id(crossed)))) {
            qx = x;
            crossed = p;
        }
    }
    if (!crossed) return nullptr;
    Node* m = crossed->x < crossed->next->x ? crossed : crossed->next;
    if (qx == hx) return m;

    // The nodes in the triangle the ray cuts off that open towards the hole (no other can be
    // chosen), taken in walking order from m.
    const double mx = m->x, my = m->y;
    const double ax = hy < my ? hx : qx, cx = hy < my ? qx : hx;
    const double low = std::min(hy, my), high = std::max(hy, my);
    const double margin = 1e-6 * (high - low) + s.slack;
    std::vector<std::pair<std::size_t, Node*>> inside;
    const std::size_t start = s.order.position(s.id(m)), total = s.order.size();
    const double left_of_hole = std::nextafter(hx, -INF);
    s.points->visit(mx, left_of_hole, low - margin, high + margin, [&](std::uint32_t linked) {
        if (!s.joined[s.ring_of[linked]]) return;
        s.group_near(linked, hole, [&](std::uint32_t c) {
            Node* p = s.base + c;
            if (hx >= p->x && p->x >= mx && hx != p->x &&
                in_triangle(ax, hy, mx, my, cx, hy, p->x, p->y) && locally_inside(p, hole))
                inside.push_back({(s.order.position(c) + total - start) % total, p});
        });
    });
    std::sort(inside.begin(), inside.end());
    inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
    double best = INF;
    for (const auto& [step, p] : inside) {
        const double tangent = std::abs(hy - p->y) / (hx - p->x);
        if (tangent < best ||
            (tangent == best && (p->x > m->x || (p->x == m->x && sector_contains_sector(m, p))))) {
            m = p;
            best = tangent;
        }
    }
    return m;
}

void BridgeIndex::joined(Node* bridge, Node* hole, Node* hole_copy) {
    State& s = *state_;
    const Node* bridge_copy = hole_copy - 1;
    const std::uint32_t a = s.id(bridge), a2 = s.id(bridge_copy), b2 = s.id(hole_copy);
    std::vector<std::uint32_t> block;
    for (const Node* p = hole; p != hole_copy; p = p->next) block.push_back(s.id(p));
    block.push_back(b2);
    block.push_back(a2);
    s.order.insert_after(a, block);

    s.add_copy(a, a2);
    s.add_copy(s.id(hole), b2);
    s.angle_changed(a);
    s.angle_changed(s.id(hole));
    // The edge that left the bridge's node now leaves its copy; the bridge's node starts the
    // bridge, and the hole's copy the bridge back.
    s.record_of[a2] = s.record_of[a];
    if (s.record_of[a2] != NIL) s.record_start[s.record_of[a2]] = a2;
    s.record_of[a] = s.add_record(a);
    for (std::size_t k = 0; k + 2 < block.size(); ++k)
        s.record_of[block[k]] = s.add_record(block[k]);
    s.record_of[b2] = s.add_record(b2);
    s.joined[s.ring_of[s.id(hole)]] = true;
}

}  // namespace quorlin::kernel::mesher::earcut
