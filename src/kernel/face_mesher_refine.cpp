#include "kernel/face_mesher_refine.hpp"

#include <algorithm>
#include <cmath>

namespace quorlin::kernel::mesher {

using namespace model::vector_ops;

namespace {

double cross(const Vec2& a, const Vec2& b, const Vec2& c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// Positive when d lies inside the circle through the counter-clockwise a, b, c, beyond the
// rounding of the determinant.
bool inside_circle(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
    const double adx = a[0] - d[0], ady = a[1] - d[1];
    const double bdx = b[0] - d[0], bdy = b[1] - d[1];
    const double cdx = c[0] - d[0], cdy = c[1] - d[1];
    const double alift = adx * adx + ady * ady;
    const double blift = bdx * bdx + bdy * bdy;
    const double clift = cdx * cdx + cdy * cdy;
    const double det = alift * (bdx * cdy - cdx * bdy) + blift * (cdx * ady - adx * cdy) +
                       clift * (adx * bdy - bdx * ady);
    const double permanent = (std::abs(bdx * cdy) + std::abs(cdx * bdy)) * alift +
                             (std::abs(cdx * ady) + std::abs(adx * cdy)) * blift +
                             (std::abs(adx * bdy) + std::abs(bdx * ady)) * clift;
    return det > 1e-12 * permanent;
}

struct Deviation {
    double whole = 0.0;     // largest over the triangle
    double boundary = 0.0;  // what its boundary sides alone account for
    double side[3] = {};    // at the middle of the side opposite each corner
};

// The largest |f| over the triangle for f = 4 (h0 l1 l2 + h1 l2 l0 + h2 l0 l1) in barycentric
// coordinates: on a side f peaks at its middle (h_k); inside, where its gradient vanishes.
double quadratic_peak(const double (&h)[3]) {
    double peak = std::max({std::abs(h[0]), std::abs(h[1]), std::abs(h[2])});
    const double a = h[2] - h[0] - h[1];
    const double det = 4.0 * h[0] * h[1] - a * a;
    if (det != 0.0) {
        const double l0 = (2.0 * h[0] * h[1] + a * h[0]) / det;
        const double l1 = (2.0 * h[0] * h[1] + a * h[1]) / det;
        const double l2 = 1.0 - l0 - l1;
        if (l0 >= 0.0 && l1 >= 0.0 && l2 >= 0.0)
            peak = std::max(peak, 4.0 * std::abs(h[0] * l1 * l2 + h[1] * l2 * l0 + h[2] * l0 * l1));
    }
    return peak;
}

// How far the surface strays from the flat triangle (corners s), from its heights over the
// triangle's plane at the middles of the sides and at the centre. Over a quadric the height is
// the quadratic of quadratic_peak, h_k at the middle of the side opposite corner k.
// `normal_at(k)` gives the surface's unit normal at the middle of side k, or at the centre for 3.
template <class NormalAt>
Deviation deviation_of(const Vec3 (&s)[3], const Vec3& centre, const Vec3 (&middles)[3],
                       const std::array<std::uint32_t, 3>& across, const NormalAt& normal_at) {
    const Vec3 n = model::cross(s[1] - s[0], s[2] - s[0]);
    const double n2 = model::dot(n, n);
    const double scale = std::max(
        {model::distance2(s[0], s[1]), model::distance2(s[1], s[2]), model::distance2(s[2], s[0])});
    Deviation out;
    double h[3], hb[3], h_centre = 0.0;
    // A sliver's plane may turn about its long side away from the surface's normal and hide
    // the sagitta of that side: heights are then taken along the surface's own normal, from the
    // middle of each side and the centre of the flat triangle.
    if (!(n2 > 0.0625 * scale * scale)) {
        for (int k = 0; k < 3; ++k)
            h[k] = model::dot(middles[k] - (s[(k + 1) % 3] + s[(k + 2) % 3]) * 0.5, normal_at(k));
        h_centre = model::dot(centre - (s[0] + s[1] + s[2]) / 3.0, normal_at(3));
    } else {
        const Vec3 unit = n / std::sqrt(n2);
        for (int k = 0; k < 3; ++k) h[k] = model::dot(middles[k] - s[0], unit);
        h_centre = model::dot(centre - s[0], unit);
    }
    for (int k = 0; k < 3; ++k) {
        hb[k] = across[k] == NO_TRIANGLE ? h[k] : 0.0;
        out.side[k] = std::abs(h[k]);
    }
    out.whole = std::max(std::abs(h_centre), quadratic_peak(h));
    out.boundary = quadratic_peak(hb);
    return out;
}

Vec2 middle(const Vec2& a, const Vec2& b) {
    return {0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1])};
}

double length2(const Vec2& a, const Vec2& b) {
    const double x = a[0] - b[0], y = a[1] - b[1];
    return x * x + y * y;
}

}  // namespace

bool DomainMesh::build(std::vector<Vec2> points, std::vector<Vec3> surface_points,
                       const std::vector<Corner3>& triangles) {
    points_ = std::move(points);
    surface_ = std::move(surface_points);
    triangles_.clear();
    triangles_.reserve(triangles.size() * 2);
    for (const Corner3& c : triangles)
        triangles_.push_back({c, {NO_TRIANGLE, NO_TRIANGLE, NO_TRIANGLE}});

    struct HalfEdge {
        std::uint64_t key;  // smaller vertex high, larger low
        std::uint32_t triangle;
        std::uint8_t side;
        bool rising;  // runs from the smaller vertex to the larger
    };
    std::vector<HalfEdge> edges;
    edges.reserve(triangles_.size() * 3);
    for (std::uint32_t t = 0; t < triangles_.size(); ++t) {
        for (std::uint8_t k = 0; k < 3; ++k) {
            const std::uint32_t a = triangles_[t].v[(k + 1) % 3], b = triangles_[t].v[(k + 2) % 3];
            if (a == b) return false;
            const std::uint64_t lo = std::min(a, b), hi = std::max(a, b);
            edges.push_back({(lo << 32) | hi, t, k, a < b});
        }
    }
    std::sort(edges.begin(), edges.end(),
              [](const HalfEdge& x, const HalfEdge& y) { return x.key < y.key; });
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i + 1;
        while (j < edges.size() && edges[j].key == edges[i].key) ++j;
        if (j - i > 2) return false;
        if (j - i == 2) {
            const HalfEdge& x = edges[i];
            const HalfEdge& y = edges[i + 1];
            if (x.rising == y.rising) return false;
            triangles_[x.triangle].across[x.side] = y.triangle;
            triangles_[y.triangle].across[y.side] = x.triangle;
        }
        i = j;
    }
    return true;
}

double DomainMesh::doubled_area(std::uint32_t t) const {
    const auto& v = triangles_[t].v;
    return cross(points_[v[0]], points_[v[1]], points_[v[2]]);
}

std::uint32_t DomainMesh::add_point(const Vec2& p, const Vec3& s) {
    points_.push_back(p);
    surface_.push_back(s);
    return static_cast<std::uint32_t>(points_.size() - 1);
}

int DomainMesh::side_of(std::uint32_t t, std::uint32_t neighbour) const {
    const auto& across = triangles_[t].across;
    for (int k = 0; k < 3; ++k) {
        if (across[k] == neighbour) return k;
    }
    return -1;
}

void DomainMesh::relink(std::uint32_t triangle, std::uint32_t from, std::uint32_t to) {
    if (triangle == NO_TRIANGLE) return;
    for (auto& n : triangles_[triangle].across) {
        if (n == from) {
            n = to;
            return;
        }
    }
}

void DomainMesh::touch(std::uint32_t t) {
    if (version_.empty()) return;
    if (t >= version_.size()) version_.resize(t + 1, 0);
    ++version_[t];
    queue_.push_back({t, version_[t]});
}

bool DomainMesh::should_flip(std::uint32_t t, int k) const {
    const LinkedTriangle& T = triangles_[t];
    const std::uint32_t u = T.across[k];
    if (u == NO_TRIANGLE) return false;
    const int j = side_of(u, t);
    if (j < 0) return false;
    const Vec2& a = points_[T.v[k]];
    const Vec2& b = points_[T.v[(k + 1) % 3]];
    const Vec2& c = points_[T.v[(k + 2) % 3]];
    const Vec2& d = points_[triangles_[u].v[j]];
    // The two triangles after the flip must both turn left, clearly.
    const double scale = std::max({length2(a, b), length2(b, d), length2(d, c), length2(c, a)});
    const double floor = 1e-13 * scale;
    if (!(cross(a, b, d) > floor) || !(cross(a, d, c) > floor)) return false;
    if (!(cross(a, b, c) > floor) || !(cross(d, c, b) > floor)) return true;
    return inside_circle(a, b, c, d);
}

DomainMesh::Diamond DomainMesh::diamond(std::uint32_t t, int k) const {
    const LinkedTriangle& T = triangles_[t];
    const std::uint32_t u = T.across[k];
    const LinkedTriangle& U = triangles_[u];
    const int j = side_of(u, t);
    return {u,
            T.v[k],
            T.v[(k + 1) % 3],
            T.v[(k + 2) % 3],
            U.v[j],
            T.across[(k + 2) % 3],
            T.across[(k + 1) % 3],
            U.across[(j + 1) % 3],
            U.across[(j + 2) % 3]};
}

// Triangles (a, b, c) and (d, c, b) across the edge b-c become (a, b, d) and (a, d, c).
void DomainMesh::flip(std::uint32_t t, int k) {
    const auto [u, a, b, c, d, n_ab, n_ca, n_bd, n_dc] = diamond(t, k);
    triangles_[t] = {{a, b, d}, {n_bd, u, n_ab}};
    triangles_[u] = {{a, d, c}, {n_dc, n_ca, t}};
    relink(n_bd, u, t);
    relink(n_ca, t, u);
    touch(t);
    touch(u);
}

void DomainMesh::make_delaunay() {
    flip_budget_ = 10 * triangles_.size() + 100;
    std::vector<std::pair<std::uint32_t, int>> stack;
    stack.reserve(triangles_.size() * 3 / 2 + 8);
    for (std::uint32_t t = 0; t < triangles_.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            if (triangles_[t].across[k] != NO_TRIANGLE && t < triangles_[t].across[k])
                stack.push_back({t, k});
        }
    }
    while (!stack.empty() && flip_budget_ > 0) {
        const auto [t, k] = stack.back();
        stack.pop_back();
        if (!should_flip(t, k)) continue;
        const std::uint32_t u = triangles_[t].across[k];
        flip(t, k);
        --flip_budget_;
        stack.push_back({t, 0});
        stack.push_back({t, 2});
        stack.push_back({u, 0});
        stack.push_back({u, 1});
    }
}

void DomainMesh::legalise_around(std::uint32_t p) {
    std::vector<std::uint32_t>& stack = touched_;
    while (!stack.empty()) {
        const std::uint32_t t = stack.back();
        stack.pop_back();
        const auto& v = triangles_[t].v;
        const int k = v[0] == p ? 0 : (v[1] == p ? 1 : (v[2] == p ? 2 : -1));
        if (k < 0 || flip_budget_ == 0 || !should_flip(t, k)) continue;
        const std::uint32_t u = triangles_[t].across[k];
        flip(t, k);
        --flip_budget_;
        stack.push_back(t);
        stack.push_back(u);
    }
}

// (a, b, c) with the new point p on b-c, and (d, c, b) beyond, become four triangles.
void DomainMesh::split_edge(std::uint32_t t, int k, std::uint32_t p) {
    const auto [u, a, b, c, d, n_ab, n_ca, n_bd, n_dc] = diamond(t, k);
    const auto t2 = static_cast<std::uint32_t>(triangles_.size());
    const std::uint32_t u2 = t2 + 1;
    triangles_[t] = {{a, b, p}, {u2, t2, n_ab}};
    triangles_[u] = {{d, c, p}, {t2, u2, n_dc}};
    triangles_.push_back({{a, p, c}, {u, n_ca, t}});
    triangles_.push_back({{d, p, b}, {t, n_bd, u}});
    relink(n_ca, t, t2);
    relink(n_bd, u, u2);
    for (std::uint32_t x : {t, u, t2, u2}) {
        touch(x);
        touched_.push_back(x);
    }
}

void DomainMesh::split_triangle(std::uint32_t t, std::uint32_t p) {
    const LinkedTriangle T = triangles_[t];
    const std::uint32_t a = T.v[0], b = T.v[1], c = T.v[2];
    const auto t1 = static_cast<std::uint32_t>(triangles_.size());
    const std::uint32_t t2 = t1 + 1;
    triangles_[t] = {{a, b, p}, {t1, t2, T.across[2]}};
    triangles_.push_back({{b, c, p}, {t2, t, T.across[0]}});
    triangles_.push_back({{c, a, p}, {t, t1, T.across[1]}});
    relink(T.across[0], t, t1);
    relink(T.across[1], t, t2);
    for (std::uint32_t x : {t, t1, t2}) {
        touch(x);
        touched_.push_back(x);
    }
}

std::uint32_t DomainMesh::locate(const Vec2& p, std::uint32_t from, double clearance) const {
    if (from >= triangles_.size()) return NO_TRIANGLE;
    const std::size_t max_steps = 64 + 4 * static_cast<std::size_t>(std::sqrt(triangles_.size()));
    std::uint32_t t = from;
    for (std::size_t step = 0;; ++step) {
        if (step > max_steps) return NO_TRIANGLE;
        const LinkedTriangle& T = triangles_[t];
        int beyond = -1;
        for (int j = 0; j < 3; ++j) {
            // Starting from a different side each step keeps the walk from circling.
            const int k = static_cast<int>((j + step) % 3);
            if (cross(points_[T.v[(k + 1) % 3]], points_[T.v[(k + 2) % 3]], p) < 0.0) {
                beyond = k;
                break;
            }
        }
        if (beyond < 0) break;
        if (T.across[beyond] == NO_TRIANGLE) return NO_TRIANGLE;
        t = T.across[beyond];
    }
    const LinkedTriangle& T = triangles_[t];
    const double clearance2 = clearance * clearance;
    for (int k = 0; k < 3; ++k) {
        const Vec2& a = points_[T.v[(k + 1) % 3]];
        const Vec2& b = points_[T.v[(k + 2) % 3]];
        if (length2(points_[T.v[k]], p) < clearance2) return NO_TRIANGLE;
        if (T.across[k] != NO_TRIANGLE) continue;
        const double c = cross(a, b, p);
        if (c * c < clearance2 * length2(a, b)) return NO_TRIANGLE;
    }
    return t;
}

std::uint32_t DomainMesh::insert(std::uint32_t t, const Vec2& p, const Vec3& s) {
    const std::uint32_t index = add_point(p, s);
    split_triangle(t, index);
    flip_budget_ = std::max<std::size_t>(flip_budget_, 1024);
    legalise_around(index);
    return t;
}

bool DomainMesh::refine(const SurfaceProbe& probe, const RefineLimits& limits) {
    const auto& lift = probe.point;
    const double limit = limits.limit;
    const std::size_t max_points = limits.max_points;
    const double shortest = limits.shortest;
    // A triangle's circumscribed circle of radius c caps a sphere of radius R by about
    // c^2 / (2 R): where the surface bends no tighter than R, that bounds the deviation.
    const double cap_bound = 2.0 * limits.bend_radius * limit;
    version_.assign(triangles_.size(), 0);
    queue_.clear();
    for (std::uint32_t t = 0; t < triangles_.size(); ++t) queue_.push_back({t, 0});
    flip_budget_ = std::max<std::size_t>(flip_budget_, 64 * max_points);
    const double shortest2 = shortest * shortest;
    for (std::size_t head = 0; head < queue_.size(); ++head) {
        const auto [t, seen] = queue_[head];
        if (version_[t] != seen) continue;
        const LinkedTriangle& T = triangles_[t];
        const Vec3 s[3] = {surface_[T.v[0]], surface_[T.v[1]], surface_[T.v[2]]};
        const double reach = std::max({model::distance2(s[0], s[1]), model::distance2(s[1], s[2]),
                                       model::distance2(s[2], s[0])});
        if (reach < shortest2) continue;
        // Two corners at one point (a pole, an apex): the triangle has no area on the surface,
        // and its neighbours carry the surface around the pinch.
        const double nearest = std::min({model::distance2(s[0], s[1]), model::distance2(s[1], s[2]),
                                         model::distance2(s[2], s[0])});
        if (nearest <= 1e-18 * reach) continue;
        if (cap_bound > 0.0) {
            const Vec3 n = model::cross(s[1] - s[0], s[2] - s[0]);
            const double n2 = model::dot(n, n);
            const double product = model::distance2(s[0], s[1]) * model::distance2(s[1], s[2]) *
                                   model::distance2(s[2], s[0]);
            if (n2 > 0.0 && product <= 4.0 * n2 * cap_bound) continue;
        }
        const Vec2 q[3] = {points_[T.v[0]], points_[T.v[1]], points_[T.v[2]]};
        int longest = 0;
        double longest2 = -1.0;
        for (int k = 0; k < 3; ++k) {
            const double l2 = length2(q[(k + 1) % 3], q[(k + 2) % 3]);
            if (l2 > longest2) {
                longest2 = l2;
                longest = k;
            }
        }
        const Vec2 centre{(q[0][0] + q[1][0] + q[2][0]) / 3.0, (q[0][1] + q[1][1] + q[2][1]) / 3.0};
        const Vec3 on_centre = lift(centre);
        Vec3 on_middle[3];
        for (int k = 0; k < 3; ++k) on_middle[k] = lift(middle(q[(k + 1) % 3], q[(k + 2) % 3]));
        const auto normal_at = [&](int k) {
            return probe.normal(k < 3 ? middle(q[(k + 1) % 3], q[(k + 2) % 3]) : centre);
        };
        const Deviation deviation = deviation_of(s, on_centre, on_middle, T.across, normal_at);
        // A boundary chord's sagitta is the edge polyline's, which no split here can lessen: a
        // triangle on one may deviate that much (a cylinder's strip between its two circles).
        if (!(deviation.whole > limit)) continue;
        if (deviation.boundary > limit && !(deviation.whole > 1.02 * deviation.boundary)) continue;
        if (points_.size() >= max_points) return false;
        // Split the inner side whose middle strays most, where that accounts for much of the
        // error: the longest side may be a straight line on the surface (a cylinder's), and
        // splitting it would lessen nothing. A bulge inside takes the longest inner side, or the
        // centre when that side is on the boundary.
        int split = -1;
        for (int k = 0; k < 3; ++k) {
            if (T.across[k] != NO_TRIANGLE &&
                (split < 0 || deviation.side[k] > deviation.side[split]))
                split = k;
        }
        if (split < 0 || deviation.side[split] < 0.5 * deviation.whole)
            split = T.across[longest] != NO_TRIANGLE ? longest : -1;
        if (split >= 0) {
            const Vec2 m = middle(q[(split + 1) % 3], q[(split + 2) % 3]);
            split_edge(t, split, add_point(m, on_middle[split]));
        } else {
            split_triangle(t, add_point(centre, on_centre));
        }
        legalise_around(static_cast<std::uint32_t>(points_.size() - 1));
    }
    version_.clear();
    return true;
}

}  // namespace quorlin::kernel::mesher
