#pragma once

#include <cstdint>

// The doubly linked rings that ear clipping cuts, and the turns it judges them by (internal to
// the face mesher).
namespace quorlin::kernel::mesher::earcut {

struct Node {
    std::uint32_t index = 0;
    double x = 0.0, y = 0.0;
    Node* prev = nullptr;
    Node* next = nullptr;
    bool removed = false;
    std::uint32_t stamp = 0;  // changes whenever the node's neighbours do
};

// Twice the signed area of (p, q, r): positive for a left turn.
inline double cross(const Node* p, const Node* q, const Node* r) {
    return (q->x - p->x) * (r->y - p->y) - (q->y - p->y) * (r->x - p->x);
}

inline bool same_place(const Node* a, const Node* b) {
    return a->x == b->x && a->y == b->y;
}

// Whether (px, py) lies in the counter-clockwise triangle (a, b, c), edges included.
inline bool in_triangle(double ax, double ay, double bx, double by, double cx, double cy, double px,
                        double py) {
    return (cx - px) * (ay - py) >= (ax - px) * (cy - py) &&
           (ax - px) * (by - py) >= (bx - px) * (ay - py) &&
           (bx - px) * (cy - py) >= (cx - px) * (by - py);
}

// Whether the diagonal from a towards b starts inside the polygon's angle at a.
inline bool locally_inside(const Node* a, const Node* b) {
    return cross(a->prev, a, a->next) > 0.0
               ? cross(a, b, a->next) <= 0.0 && cross(a, a->prev, b) <= 0.0
               : cross(a, b, a->prev) > 0.0 || cross(a, a->next, b) > 0.0;
}

// Whether the angle at p (between its ring neighbours) lies inside the angle at m.
inline bool sector_contains_sector(const Node* m, const Node* p) {
    return cross(m->prev, m, p->prev) > 0.0 && cross(p->next, m, m->next) > 0.0;
}

}  // namespace quorlin::kernel::mesher::earcut
