#include "kernel/face_mesher_earcut.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/face_mesher_bridges.hpp"
#include "model/numeric.hpp"

// Ears are cut from a doubly linked ring; holes join the outer ring through bridges to it, found
// by casting a ray to the left from each hole's leftmost point (Eberly's construction). Large rings
// bin their points in a grid, so that the "no point inside the ear" test looks only near the ear.
namespace quorlin::kernel::mesher {

namespace {

using model::Vec2;
using namespace earcut;

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

bool in_triangle_except_first(const Node* a, const Node* b, const Node* c, const Node* p) {
    return !same_place(a, p) && in_triangle(a->x, a->y, b->x, b->y, c->x, c->y, p->x, p->y);
}

// Square-ish cells over the box of a ring's live nodes, about two nodes a cell, at most 256 a
// side.
struct CellGrid {
    double min_x = 0.0, min_y = 0.0, scale_x = 0.0, scale_y = 0.0;
    std::size_t side = 1;
    std::size_t live = 0;  // the live nodes it was laid over

    static CellGrid over(const std::vector<Node>& nodes) {
        CellGrid g;
        g.min_x = g.min_y = std::numeric_limits<double>::infinity();
        double max_x = -g.min_x, max_y = -g.min_y;
        for (const Node& n : nodes) {
            if (n.removed) continue;
            ++g.live;
            g.min_x = std::min(g.min_x, n.x);
            g.min_y = std::min(g.min_y, n.y);
            max_x = std::max(max_x, n.x);
            max_y = std::max(max_y, n.y);
        }
        g.side = std::clamp<std::size_t>(static_cast<std::size_t>(std::sqrt(g.live / 2.0)), 1, 256);
        g.scale_x = max_x > g.min_x ? g.side / (max_x - g.min_x) : 0.0;
        g.scale_y = max_y > g.min_y ? g.side / (max_y - g.min_y) : 0.0;
        return g;
    }
    std::size_t cells() const { return side * side; }
    std::size_t column(double x) const { return clamped(x, min_x, scale_x); }
    std::size_t row(double y) const { return clamped(y, min_y, scale_y); }
    std::size_t cell_of(const Node& n) const { return column(n.x) * side + row(n.y); }

private:
    std::size_t clamped(double t, double lo, double scale) const {
        return std::min(side - 1, saturating_cast<std::size_t>((t - lo) * scale));
    }
};

// The live nodes of a large ring binned for ear tests: one entry per point (the copies of a
// point that bridges and splits make share it), each cell with its points' box and the count of
// reflex or flat nodes at them. An ear test skips cells with no such node or lying beyond a side
// of the ear, and points with none, so that fans of copies and cells of convex corners cost
// nothing; once half of the binned nodes are gone, the bins are filled again with the live ones.
class PointBins {
public:
    void build(const std::vector<Node>& nodes, std::size_t point_count) {
        nodes_ = &nodes;
        point_count_ = point_count;
        grid_ = CellGrid::over(nodes);
        list_nodes_by_point();
        const auto for_points = [&](auto&& fn) {
            for (std::uint32_t i = 0; i < nodes.size(); ++i) {
                if (!nodes[i].removed && first_at_[nodes[i].index] == i) fn(nodes[i]);
            }
        };
        start_.assign(grid_.cells() + 1, 0);
        for_points([&](const Node& n) { ++start_[grid_.cell_of(n) + 1]; });
        for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
        points_.resize(start_.back());
        boxes_.assign(grid_.cells(), Box{});
        blocking_in_cell_.assign(grid_.cells(), 0);
        cell_of_point_.assign(point_count, 0);
        std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
        for_points([&](const Node& n) {
            const std::size_t c = grid_.cell_of(n);
            points_[fill[c]++] = {n.x, n.y, n.index};
            boxes_[c].grow(n.x, n.y);
            blocking_in_cell_[c] += blocking_at_[n.index];
            cell_of_point_[n.index] = static_cast<std::uint32_t>(c);
        });
        binned_ = grid_.live;
        removed_since_ = 0;
    }

    // After n was unlinked: it is gone and its two neighbours have new angles.
    void unlinked(const Node* n) {
        recount(n);
        recount(n->prev);
        recount(n->next);
        if (++removed_since_ > binned_ / 2) build(*nodes_, point_count_);
    }

    // Whether a reflex or flat node other than a, b and c lies in the counter-clockwise triangle
    // (a, b, c), its edges included, a's place excluded.
    bool blocks(const Node* a, const Node* b, const Node* c) const {
        const double x0 = std::min({a->x, b->x, c->x}), x1 = std::max({a->x, b->x, c->x});
        const double y0 = std::min({a->y, b->y, c->y}), y1 = std::max({a->y, b->y, c->y});
        const std::size_t cx0 = grid_.column(x0), cx1 = grid_.column(x1);
        const std::size_t cy0 = grid_.row(y0), cy1 = grid_.row(y1);
        for (std::size_t cx = cx0; cx <= cx1; ++cx) {
            for (std::size_t cy = cy0; cy <= cy1; ++cy) {
                const std::size_t k = cx * grid_.side + cy;
                if (blocking_in_cell_[k] == 0) continue;
                const Box& box = boxes_[k];
                if (box.hi[0] < x0 || box.lo[0] > x1 || box.hi[1] < y0 || box.lo[1] > y1 ||
                    box.beyond_a_side(a, b, c))
                    continue;
                for (std::uint32_t i = start_[k]; i < start_[k + 1]; ++i) {
                    const Binned& q = points_[i];
                    if (blocking_at_[q.index] == 0) continue;
                    if (q.x < x0 || q.x > x1 || q.y < y0 || q.y > y1) continue;
                    if ((q.x == a->x && q.y == a->y) ||
                        !in_triangle(a->x, a->y, b->x, b->y, c->x, c->y, q.x, q.y))
                        continue;
                    for (std::uint32_t j = first_at_[q.index]; j != NONE; j = next_at_[j]) {
                        const Node* p = &(*nodes_)[j];
                        if (p->removed || p == a || p == b || p == c) continue;
                        if (cross(p->prev, p, p->next) <= 0.0) return true;
                    }
                }
            }
        }
        return false;
    }

private:
    struct Binned {
        double x, y;
        std::uint32_t index;  // the point
    };

    // The box of a cell's points.
    struct Box {
        double lo[2] = {std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::infinity()};
        double hi[2] = {-std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};

        void grow(double x, double y) {
            lo[0] = std::min(lo[0], x);
            hi[0] = std::max(hi[0], x);
            lo[1] = std::min(lo[1], y);
            hi[1] = std::max(hi[1], y);
        }

        // Whether the box lies so far beyond one side of the counter-clockwise triangle that no
        // point of it passes the rounded inside test: that test errs by less than 8 eps D^2 (D
        // the extent of box and triangle together), the margin is far above it.
        bool beyond_a_side(const Node* a, const Node* b, const Node* c) const {
            const double extent =
                std::max(std::max({hi[0], a->x, b->x, c->x}) - std::min({lo[0], a->x, b->x, c->x}),
                         std::max({hi[1], a->y, b->y, c->y}) - std::min({lo[1], a->y, b->y, c->y}));
            const double margin = 1e-14 * extent * extent;
            const Node* sides[3][2] = {{a, b}, {b, c}, {c, a}};
            for (const auto& [u, v] : sides) {
                bool beyond = true;
                for (int k = 0; k < 4 && beyond; ++k) {
                    const double px = k & 1 ? hi[0] : lo[0], py = k & 2 ? hi[1] : lo[1];
                    beyond = (u->x - px) * (v->y - py) - (v->x - px) * (u->y - py) < -margin;
                }
                if (beyond) return true;
            }
            return false;
        }
    };

    // Each point's live nodes in a list, and how many of them are reflex or flat.
    void list_nodes_by_point() {
        const std::vector<Node>& nodes = *nodes_;
        first_at_.assign(point_count_, NONE);
        blocking_at_.assign(point_count_, 0);
        next_at_.assign(nodes.size(), NONE);
        blocking_.assign(nodes.size(), 0);
        for (std::uint32_t i = 0; i < nodes.size(); ++i) {
            const Node& n = nodes[i];
            if (n.removed) continue;
            next_at_[i] = first_at_[n.index];
            first_at_[n.index] = i;
            blocking_[i] = cross(n.prev, &n, n.next) <= 0.0;
            blocking_at_[n.index] += blocking_[i];
        }
    }

    void recount(const Node* n) {
        const auto i = static_cast<std::size_t>(n - nodes_->data());
        const char now = !n->removed && cross(n->prev, n, n->next) <= 0.0;
        if (now == blocking_[i]) return;
        const int change = now ? 1 : -1;
        blocking_at_[n->index] += change;
        blocking_in_cell_[cell_of_point_[n->index]] += change;
        blocking_[i] = now;
    }

    const std::vector<Node>* nodes_ = nullptr;
    std::size_t point_count_ = 0;
    CellGrid grid_;
    std::vector<std::uint32_t> start_;             // by cell: its first entry
    std::vector<Binned> points_;                   // entries, cell after cell
    std::vector<Box> boxes_;                       // by cell
    std::vector<std::uint32_t> blocking_in_cell_;  // by cell: reflex or flat nodes at its points
    std::vector<std::uint32_t> cell_of_point_;     // by point
    std::vector<std::uint32_t> first_at_;          // by point: one of its live nodes
    std::vector<std::uint32_t> blocking_at_;       // by point: its reflex or flat live nodes
    std::vector<std::uint32_t> next_at_;           // by node: the next at its point
    std::vector<char> blocking_;                   // by node: counted at its point
    std::size_t binned_ = 0;
    std::size_t removed_since_ = 0;
};

class EarClipper {
public:
    EarClipper(std::span<const Vec2> points, std::size_t node_count) : points_(points) {
        nodes_.reserve(node_count);
    }

    // The ring as a circular list, in the order given; its node with the smallest x (then y).
    Node* link(const std::vector<std::uint32_t>& ring, Node** leftmost) {
        Node* first = nullptr;
        Node* last = nullptr;
        *leftmost = nullptr;
        for (std::uint32_t index : ring) {
            Node* n = make(index);
            if (!first) {
                first = n;
            } else {
                last->next = n;
                n->prev = last;
            }
            last = n;
            if (!*leftmost || n->x < (*leftmost)->x ||
                (n->x == (*leftmost)->x && n->y < (*leftmost)->y))
                *leftmost = n;
        }
        last->next = first;
        first->prev = last;
        return first;
    }

    bool run(std::span<const std::vector<std::uint32_t>> rings, BridgeSearch search, EarBins bins) {
        bins_ = bins;
        Node* ignored = nullptr;
        Node* outer = link(rings[0], &ignored);
        std::vector<Node*> holes;
        for (std::size_t k = 1; k < rings.size(); ++k) {
            Node* leftmost = nullptr;
            link(rings[k], &leftmost);
            holes.push_back(leftmost);
        }
        std::sort(holes.begin(), holes.end(), [](const Node* a, const Node* b) {
            return a->x != b->x ? a->x < b->x : a->y < b->y;
        });
        if (!join_holes(rings, holes, outer, search)) return false;
        bin_nodes();
        return clip(outer);
    }

    std::vector<Corner3> triangles;

private:
    static constexpr std::size_t HASH_THRESHOLD = 80;
    // From this many nodes on, ears are tested through point bins, whose upkeep costs more than
    // it saves on smaller rings.
    static constexpr std::size_t POINT_BINS_FROM = 4096;
    // More holes than this find their bridges through the index: walking round the ring for
    // each costs O(holes x points).
    static constexpr std::size_t INDEXED_HOLES = 32;
    // A stuck ring is split at most this many times in all: a bound on the rare quadratic path.
    static constexpr int SPLIT_BUDGET = 64;

    Node* make(std::uint32_t index) {
        nodes_.push_back({index, points_[index][0], points_[index][1]});
        return &nodes_.back();
    }

    // Joins the holes, in the order given, to the outer ring through bridges: found by walking
    // round the ring for a few holes, through the bridge index for many (the same bridges).
    bool join_holes(std::span<const std::vector<std::uint32_t>> rings,
                    const std::vector<Node*>& holes, Node* outer, BridgeSearch search) {
        const bool finite = std::all_of(nodes_.begin(), nodes_.end(), [](const Node& n) {
            return std::isfinite(n.x) && std::isfinite(n.y);
        });
        const bool indexed =
            finite && (search == BridgeSearch::Index ||
                       (search == BridgeSearch::Auto && holes.size() > INDEXED_HOLES));
        if (!indexed) {
            for (Node* hole : holes) {
                Node* bridge = walk_for_bridge(hole, outer);
                if (!bridge) return false;
                split(bridge, hole);
            }
            return true;
        }
        std::vector<std::size_t> sizes;
        for (const auto& ring : rings) sizes.push_back(ring.size());
        BridgeIndex index(nodes_, sizes);
        for (Node* hole : holes) {
            Node* bridge = index.find(hole);
            if (!bridge) return false;
            index.joined(bridge, hole, split(bridge, hole));
        }
        return true;
    }

    static void unlink(Node* n) {
        n->removed = true;
        n->next->prev = n->prev;
        n->prev->next = n->next;
    }

    // Joins a and b by a diagonal, splitting one ring into two (or two rings into one); the
    // copies of a and b carry the other side. Returns b's copy.
    Node* split(Node* a, Node* b) {
        Node* a2 = make(a->index);
        Node* b2 = make(b->index);
        Node* an = a->next;
        Node* bp = b->prev;
        a->next = b;
        b->prev = a;
        a2->next = an;
        an->prev = a2;
        b2->next = a2;
        a2->prev = b2;
        bp->next = b2;
        b2->prev = bp;
        return b2;
    }

    // Live nodes binned into a grid of square-ish cells over their box, so that an ear looks
    // only at the nodes near it.
    void build_buckets() {
        grid_ = CellGrid::over(nodes_);
        bucket_start_.assign(grid_.cells() + 1, 0);
        for (const Node& n : nodes_) {
            if (!n.removed) ++bucket_start_[grid_.cell_of(n) + 1];
        }
        for (std::size_t c = 1; c < bucket_start_.size(); ++c)
            bucket_start_[c] += bucket_start_[c - 1];
        bucket_nodes_.resize(bucket_start_.back());
        std::vector<std::uint32_t> fill(bucket_start_.begin(), bucket_start_.end() - 1);
        for (Node& n : nodes_) {
            if (!n.removed) bucket_nodes_[fill[grid_.cell_of(n)]++] = &n;
        }
        hashed_ = true;
    }

    // A reflex or flat vertex inside the candidate ear blocks it.
    static bool blocks(const Node* a, const Node* b, const Node* c, const Node* p) {
        return in_triangle_except_first(a, b, c, p) && cross(p->prev, p, p->next) <= 0.0;
    }

    static bool is_ear(const Node* ear) {
        const Node* a = ear->prev;
        const Node* c = ear->next;
        if (cross(a, ear, c) <= 0.0) return false;
        const double x0 = std::min({a->x, ear->x, c->x}), x1 = std::max({a->x, ear->x, c->x});
        const double y0 = std::min({a->y, ear->y, c->y}), y1 = std::max({a->y, ear->y, c->y});
        for (const Node* p = c->next; p != a; p = p->next) {
            if (p->x >= x0 && p->x <= x1 && p->y >= y0 && p->y <= y1 && blocks(a, ear, c, p))
                return false;
        }
        return true;
    }

    bool is_ear_hashed(const Node* ear) const {
        const Node* a = ear->prev;
        const Node* c = ear->next;
        if (cross(a, ear, c) <= 0.0) return false;
        const double x0 = std::min({a->x, ear->x, c->x}), x1 = std::max({a->x, ear->x, c->x});
        const double y0 = std::min({a->y, ear->y, c->y}), y1 = std::max({a->y, ear->y, c->y});
        const std::size_t cx0 = grid_.column(x0), cx1 = grid_.column(x1);
        const std::size_t cy0 = grid_.row(y0), cy1 = grid_.row(y1);
        for (std::size_t cx = cx0; cx <= cx1; ++cx) {
            for (std::size_t cy = cy0; cy <= cy1; ++cy) {
                const std::size_t b = cx * grid_.side + cy;
                for (std::uint32_t i = bucket_start_[b]; i < bucket_start_[b + 1]; ++i) {
                    const Node* p = bucket_nodes_[i];
                    if (p->removed || p == a || p == ear || p == c) continue;
                    if (p->x >= x0 && p->x <= x1 && p->y >= y0 && p->y <= y1 &&
                        blocks(a, ear, c, p))
                        return false;
                }
            }
        }
        return true;
    }

    void emit(const Node* ear) {
        triangles.push_back({ear->prev->index, ear->index, ear->next->index});
    }

    // Cuts the flat ears of a stuck ring (three collinear points, or a repeated point); the
    // middle vertex stays in the mesh through the flat triangle. True when any was cut.
    bool cut_flat_ears(Node*& start) {
        bool cut = false;
        Node* p = start;
        do {
            if (p->prev == p->next) break;
            if (cross(p->prev, p, p->next) == 0.0 && !flat_ear_blocked(p)) {
                emit(p);
                Node* next = p->next;
                unlink(p);
                unlinked(p);
                cut = true;
                if (p == start) start = next;
                p = next;
                continue;
            }
            p = p->next;
        } while (p != start);
        return cut;
    }

    // A flat ear whose middle point runs back over its neighbours would fold the ring.
    static bool flat_ear_blocked(const Node* p) {
        const Node* a = p->prev;
        const Node* c = p->next;
        const double along = (p->x - a->x) * (c->x - a->x) + (p->y - a->y) * (c->y - a->y);
        const double length2 = (c->x - a->x) * (c->x - a->x) + (c->y - a->y) * (c->y - a->y);
        return along < 0.0 || along > length2;
    }

    bool valid_diagonal(const Node* a, const Node* b) const {
        if (a->next->index == b->index || a->prev->index == b->index) return false;
        if (same_place(a, b)) return false;
        for (const Node* p = a;;) {
            const Node* q = p->next;
            if (p->index != a->index && q->index != a->index && p->index != b->index &&
                q->index != b->index && segments_cross(p, q, a, b))
                return false;
            p = q;
            if (p == a) break;
        }
        if (!locally_inside(a, b) || !locally_inside(b, a)) return false;
        // The diagonal's middle must lie inside the polygon.
        bool inside = false;
        const double mx = 0.5 * (a->x + b->x), my = 0.5 * (a->y + b->y);
        const Node* p = a;
        do {
            if (((p->y > my) != (p->next->y > my)) && p->next->y != p->y &&
                mx < (p->next->x - p->x) * (my - p->y) / (p->next->y - p->y) + p->x)
                inside = !inside;
            p = p->next;
        } while (p != a);
        return inside;
    }

    static bool segments_cross(const Node* p1, const Node* q1, const Node* p2, const Node* q2) {
        const auto sign = [](double v) { return (v > 0.0) - (v < 0.0); };
        const int o1 = sign(cross(p1, q1, p2)), o2 = sign(cross(p1, q1, q2));
        const int o3 = sign(cross(p2, q2, p1)), o4 = sign(cross(p2, q2, q1));
        return o1 != o2 && o3 != o4;
    }

    // Splits a stuck ring along a diagonal inside it and clips both halves.
    bool split_and_clip(Node* start) {
        if (split_budget_-- <= 0) return false;
        Node* a = start;
        do {
            for (Node* b = a->next->next; b != a->prev; b = b->next) {
                if (valid_diagonal(a, b)) {
                    Node* c = split(a, b);
                    if (hashed_ || point_binned_) bin_nodes();
                    return clip(a) && clip(c);
                }
            }
            a = a->next;
        } while (a != start);
        return false;
    }

    // 1 for an equilateral triangle, 0 for a flat one.
    static double quality(const Node* a, const Node* b, const Node* c) {
        const auto d2 = [](const Node* p, const Node* q) {
            return (p->x - q->x) * (p->x - q->x) + (p->y - q->y) * (p->y - q->y);
        };
        const double sum = d2(a, b) + d2(b, c) + d2(c, a);
        return sum > 0.0 ? 2.0 * std::sqrt(3.0) * cross(a, b, c) / sum : 0.0;
    }

    // Bins the live nodes for the ear tests, the way their number suits (a small ring is tested
    // node by node).
    void bin_nodes() {
        if (bins_ == EarBins::Auto && nodes_.size() <= HASH_THRESHOLD) return;
        if (bins_ == EarBins::Points ||
            (bins_ == EarBins::Auto && nodes_.size() >= POINT_BINS_FROM)) {
            point_bins_.build(nodes_, points_.size());
            point_binned_ = true;
        } else {
            build_buckets();
        }
    }

    void unlinked(const Node* n) {
        if (point_binned_) point_bins_.unlinked(n);
    }

    bool ear_at(const Node* n) const {
        if (point_binned_) {
            const Node* a = n->prev;
            const Node* c = n->next;
            return cross(a, n, c) > 0.0 && !point_bins_.blocks(a, n, c);
        }
        return hashed_ ? is_ear_hashed(n) : is_ear(n);
    }

    struct Candidate {
        double quality;
        Node* node;
        std::uint32_t stamp;
        bool operator<(const Candidate& other) const { return quality < other.quality; }
    };

    void offer(std::vector<Candidate>& heap, Node* n) const {
        if (!ear_at(n)) return;
        heap.push_back({quality(n->prev, n, n->next), n, n->stamp});
        std::push_heap(heap.begin(), heap.end());
    }

    // Cuts the best-shaped ear first, so that a long strip comes out as a zig-zag rather than a
    // fan. An ear stays an ear while its neighbours stay: cutting elsewhere only sharpens angles.
    bool clip(Node* live) {
        std::vector<Candidate> heap;
        for (;;) {
            heap.clear();
            std::size_t remaining = 0;
            Node* p = live;
            do {
                ++remaining;
                offer(heap, p);
                p = p->next;
            } while (p != live);
            while (remaining > 3 && !heap.empty()) {
                std::pop_heap(heap.begin(), heap.end());
                const Candidate best = heap.back();
                heap.pop_back();
                Node* ear = best.node;
                if (ear->removed || ear->stamp != best.stamp) continue;
                emit(ear);
                Node* prev = ear->prev;
                Node* next = ear->next;
                unlink(ear);
                unlinked(ear);
                --remaining;
                ++prev->stamp;
                ++next->stamp;
                live = prev;
                offer(heap, prev);
                offer(heap, next);
            }
            if (remaining <= 3) {
                if (remaining == 3) emit(live);
                return true;
            }
            // Ears freed by cuts further away are found again on the next pass; with none
            // left, flat corners go, or the ring is split.
            bool found = false;
            p = live;
            do {
                found = found || ear_at(p);
                p = p->next;
            } while (p != live && !found);
            if (found) continue;
            if (cut_flat_ears(live)) continue;
            return split_and_clip(live);
        }
    }

    std::span<const Vec2> points_;
    std::vector<Node> nodes_;
    CellGrid grid_;
    std::vector<std::uint32_t> bucket_start_;
    std::vector<Node*> bucket_nodes_;
    bool hashed_ = false;
    PointBins point_bins_;
    bool point_binned_ = false;
    EarBins bins_ = EarBins::Auto;
    int split_budget_ = SPLIT_BUDGET;
};

}  // namespace

std::optional<std::vector<Corner3>> clip_ears(std::span<const model::Vec2> points,
                                              std::span<const std::vector<std::uint32_t>> rings,
                                              BridgeSearch search, EarBins bins) {
    if (rings.empty()) return std::nullopt;
    std::size_t nodes = 0;
    for (const auto& ring : rings) {
        if (ring.size() < 3) return std::nullopt;
        for (std::uint32_t index : ring) {
            if (index >= points.size()) return std::nullopt;
        }
        nodes += ring.size() + 2;
    }
    // Each split of a stuck ring adds two nodes.
    EarClipper clipper(points, nodes + 2 * 64 + 2);
    if (!clipper.run(rings, search, bins)) return std::nullopt;
    return std::move(clipper.triangles);
}

}  // namespace quorlin::kernel::mesher
