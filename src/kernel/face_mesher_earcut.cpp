#include "kernel/face_mesher_earcut.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

// Ears are cut from a doubly linked ring; holes join the outer ring through bridges to it, found
// by casting a ray to the left from each hole's leftmost point (Eberly's construction). Large rings
// bin their points in a grid, so that the "no point inside the ear" test looks only near the ear.
namespace quorlin::kernel::mesher {

namespace {

using model::Vec2;

struct Node {
    std::uint32_t index = 0;
    double x = 0.0, y = 0.0;
    Node* prev = nullptr;
    Node* next = nullptr;
    bool removed = false;
    std::uint32_t stamp = 0;  // changes whenever the node's neighbours do
};

// Twice the signed area of (p, q, r): positive for a left turn.
double cross(const Node* p, const Node* q, const Node* r) {
    return (q->x - p->x) * (r->y - p->y) - (q->y - p->y) * (r->x - p->x);
}

bool same_place(const Node* a, const Node* b) {
    return a->x == b->x && a->y == b->y;
}

// Whether (px, py) lies in the counter-clockwise triangle (a, b, c), edges included.
bool in_triangle(double ax, double ay, double bx, double by, double cx, double cy, double px,
                 double py) {
    return (cx - px) * (ay - py) >= (ax - px) * (cy - py) &&
           (ax - px) * (by - py) >= (bx - px) * (ay - py) &&
           (bx - px) * (cy - py) >= (cx - px) * (by - py);
}

bool in_triangle_except_first(const Node* a, const Node* b, const Node* c, const Node* p) {
    return !same_place(a, p) && in_triangle(a->x, a->y, b->x, b->y, c->x, c->y, p->x, p->y);
}

// Whether the diagonal from a towards b starts inside the polygon's angle at a.
bool locally_inside(const Node* a, const Node* b) {
    return cross(a->prev, a, a->next) > 0.0
               ? cross(a, b, a->next) <= 0.0 && cross(a, a->prev, b) <= 0.0
               : cross(a, b, a->prev) > 0.0 || cross(a, a->next, b) > 0.0;
}

// Whether the angle at p (between its ring neighbours) lies inside the angle at m.
bool sector_contains_sector(const Node* m, const Node* p) {
    return cross(m->prev, m, p->prev) > 0.0 && cross(p->next, m, m->next) > 0.0;
}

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

    bool run(std::span<const std::vector<std::uint32_t>> rings) {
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
        for (Node* hole : holes) {
            outer = join_hole(hole, outer);
            if (!outer) return false;
        }
        if (nodes_.size() > HASH_THRESHOLD) build_buckets();
        return clip(outer);
    }

    std::vector<Corner3> triangles;

private:
    static constexpr std::size_t HASH_THRESHOLD = 80;
    // A stuck ring is split at most this many times in all: a bound on the rare quadratic path.
    static constexpr int SPLIT_BUDGET = 64;

    Node* make(std::uint32_t index) {
        nodes_.push_back({index, points_[index][0], points_[index][1]});
        return &nodes_.back();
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

    Node* join_hole(Node* hole, Node* outer) {
        Node* bridge = find_bridge(hole, outer);
        if (!bridge) return nullptr;
        split(bridge, hole);
        return outer;
    }

    // The outer node that the hole's leftmost point can see along a ray to the left, or the
    // visible node inside the triangle cut off by that ray with the smallest angle to it.
    static Node* find_bridge(Node* hole, Node* outer) {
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

    std::size_t cell(double t, double lo, double scale) const {
        return std::min(side_ - 1, static_cast<std::size_t>(std::max(0.0, (t - lo) * scale)));
    }

    // Live nodes binned into a grid of square-ish cells over their box, so that an ear looks
    // only at the nodes near it.
    void build_buckets() {
        min_x_ = min_y_ = std::numeric_limits<double>::infinity();
        double max_x = -min_x_, max_y = -min_y_;
        std::size_t live = 0;
        for (const Node& n : nodes_) {
            if (n.removed) continue;
            ++live;
            min_x_ = std::min(min_x_, n.x);
            min_y_ = std::min(min_y_, n.y);
            max_x = std::max(max_x, n.x);
            max_y = std::max(max_y, n.y);
        }
        side_ = std::clamp<std::size_t>(static_cast<std::size_t>(std::sqrt(live / 2.0)), 1, 256);
        scale_x_ = max_x > min_x_ ? side_ / (max_x - min_x_) : 0.0;
        scale_y_ = max_y > min_y_ ? side_ / (max_y - min_y_) : 0.0;
        const auto index = [&](const Node& n) {
            return cell(n.x, min_x_, scale_x_) * side_ + cell(n.y, min_y_, scale_y_);
        };
        bucket_start_.assign(side_ * side_ + 1, 0);
        for (const Node& n : nodes_) {
            if (!n.removed) ++bucket_start_[index(n) + 1];
        }
        for (std::size_t c = 1; c < bucket_start_.size(); ++c)
            bucket_start_[c] += bucket_start_[c - 1];
        bucket_nodes_.resize(bucket_start_.back());
        std::vector<std::uint32_t> fill(bucket_start_.begin(), bucket_start_.end() - 1);
        for (Node& n : nodes_) {
            if (!n.removed) bucket_nodes_[fill[index(n)]++] = &n;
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
        const std::size_t cx0 = cell(x0, min_x_, scale_x_), cx1 = cell(x1, min_x_, scale_x_);
        const std::size_t cy0 = cell(y0, min_y_, scale_y_), cy1 = cell(y1, min_y_, scale_y_);
        for (std::size_t cx = cx0; cx <= cx1; ++cx) {
            for (std::size_t cy = cy0; cy <= cy1; ++cy) {
                const std::size_t b = cx * side_ + cy;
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
                    if (hashed_) build_buckets();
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

    bool ear_at(const Node* n) const { return hashed_ ? is_ear_hashed(n) : is_ear(n); }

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
    double min_x_ = 0.0, min_y_ = 0.0, scale_x_ = 0.0, scale_y_ = 0.0;
    std::size_t side_ = 1;
    std::vector<std::uint32_t> bucket_start_;
    std::vector<Node*> bucket_nodes_;
    bool hashed_ = false;
    int split_budget_ = SPLIT_BUDGET;
};

}  // namespace

std::optional<std::vector<Corner3>> clip_ears(std::span<const model::Vec2> points,
                                              std::span<const std::vector<std::uint32_t>> rings) {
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
    if (!clipper.run(rings)) return std::nullopt;
    return std::move(clipper.triangles);
}

}  // namespace quorlin::kernel::mesher
