// The one source file that includes CGAL.
#include "tessellate/triangulation.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/property_map.h>
#include <CGAL/spatial_sort.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <utility>

namespace quorlin::tessellate {

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<std::uint32_t, K>;
using FaceInfoBase = CGAL::Triangulation_face_base_with_info_2<std::uint32_t, K>;
using FaceBase = CGAL::Constrained_triangulation_face_base_2<K, FaceInfoBase>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<
    K, Tds, CGAL::No_constraint_intersection_requiring_constructions_tag>;
using Point = Cdt::Point;
using VertexHandle = Cdt::Vertex_handle;
using FaceHandle = Cdt::Face_handle;
using Edge = Cdt::Edge;

// The steps the walks may still take, and the steps taken.
class WalkBudget {
public:
    // Takes one step; false once none is left.
    bool step() {
        if (left_ == 0) return false;
        --left_;
        ++taken_;
        return true;
    }
    void limit(std::uint64_t steps) { left_ = steps; }
    std::uint64_t taken() const { return taken_; }
    bool spent() const { return left_ == 0; }

private:
    std::uint64_t left_ = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t taken_ = 0;
};

// Points on one line make a triangulation of dimension 1, in which every insertion scans every
// edge: a boundary whose first loop projects onto a line (a cylinder's circle) would cost the
// square of its points. Past a few such points, the next points on the line wait, numbered, until
// a point off the line arrives; that point goes in first, and the waiting points then go in along
// the line, each beside the one before.
class LineQueue {
public:
    // Whether the triangulation holds enough points on its line to start queueing.
    static bool due(const Cdt& cdt) {
        return cdt.dimension() < 2 && cdt.number_of_vertices() >= POINTS_IN_PLACE;
    }

    bool active() const { return active_; }

    // Starts with every vertex numbered so far, on the line through two of the triangulation's.
    void start(const std::vector<Vec2>& positions, const Cdt& cdt) {
        active_ = true;
        for (std::uint32_t v = 0; v < positions.size(); ++v) numbers_.emplace(key(positions[v]), v);
        auto vertex = cdt.finite_vertices_begin();
        through_[0] = vertex->point();
        through_[1] = (++vertex)->point();
    }

    bool on_line(const Point& p) const {
        return CGAL::orientation(through_[0], through_[1], p) == CGAL::COLLINEAR;
    }

    // The number of the vertex already at p.
    std::optional<std::uint32_t> find(const Vec2& p) const {
        const auto it = numbers_.find(key(p));
        if (it == numbers_.end()) return std::nullopt;
        return it->second;
    }

    void add(std::uint32_t vertex, const Vec2& p) {
        numbers_.emplace(key(p), vertex);
        waiting_.push_back(vertex);
    }

    // Vertices from `base` on take the numbers `to` gives them.
    void renumber(std::size_t base, const std::vector<std::uint32_t>& to) {
        const auto moved = [&](std::uint32_t& v) {
            if (v >= base) v = to[v - base];
        };
        for (auto& entry : numbers_) moved(entry.second);
        for (std::uint32_t& w : waiting_) moved(w);
    }

    // The waiting vertices in their order along the line, out of `vertices` numbered; the queue
    // is then empty and no longer active.
    std::vector<std::uint32_t> take(std::size_t vertices) {
        std::vector<bool> waiting(vertices, false);
        for (std::uint32_t w : waiting_) waiting[w] = true;
        std::vector<std::uint32_t> along;
        along.reserve(waiting_.size());
        // The map's order of (x, y) is the order along the line.
        for (const auto& entry : numbers_) {
            if (waiting[entry.second]) along.push_back(entry.second);
        }
        *this = LineQueue();
        return along;
    }

private:
    static constexpr std::size_t POINTS_IN_PLACE = 64;

    static std::pair<double, double> key(const Vec2& p) { return {p[0], p[1]}; }

    bool active_ = false;
    std::array<Point, 2> through_;
    std::map<std::pair<double, double>, std::uint32_t> numbers_;  // every vertex while active
    std::vector<std::uint32_t> waiting_;
};

// The vertex at the other end of an edge from v.
VertexHandle other_end(const Edge& edge, VertexHandle v) {
    const auto& [face, i] = edge;
    return face->vertex(3 - face->index(v) - i);
}

}  // namespace

struct Triangulation::Impl {
    Cdt cdt;
    std::vector<VertexHandle> handles;  // none for a vertex waiting in the line queue
    std::vector<Vec2> positions;
    FaceHandle hint;
    LineQueue line;
    std::uint64_t line_scans = 0;
    // Spent by the const checks, which only count with it.
    mutable WalkBudget walk;

    // How a constraint goes in: marked on the edge that already joins its ends, or inserted by
    // the library from `from`, the end with the smaller fan, which the library goes round whole.
    struct Path {
        std::optional<Edge> edge;
        VertexHandle from, to;
    };

    // A new vertex numbered after the others, in the triangulation or waiting.
    std::uint32_t number(const Vec2& p, VertexHandle v) {
        const auto n = static_cast<std::uint32_t>(handles.size());
        if (v != VertexHandle()) v->info() = n;
        handles.push_back(v);
        positions.push_back(p);
        return n;
    }

    // The vertex at p, through the line queue while it is active.
    std::optional<std::uint32_t> insert(const Vec2& p) {
        if (!line.active() && LineQueue::due(cdt)) line.start(positions, cdt);
        if (!line.active()) return insert_now(p);
        if (const auto known = line.find(p)) return known;
        if (line.on_line(Point(p[0], p[1]))) {
            const std::uint32_t n = number(p, VertexHandle());
            line.add(n, p);
            return n;
        }
        const auto n = insert_now(p);
        empty_line_queue();
        return n;
    }

    // The triangulation's vertex at p, inserted near the last one; none when the triangulation
    // refuses the point. Running out of memory is no refusal: it ends the load.
    std::optional<VertexHandle> insert_point(const Vec2& p) {
        VertexHandle v;
        try {
            v = cdt.insert(Point(p[0], p[1]), hint);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            return std::nullopt;
        }
        hint = v->face();
        return v;
    }

    std::optional<std::uint32_t> insert_now(const Vec2& p) {
        const std::size_t before = cdt.number_of_vertices();
        if (cdt.dimension() == 1) line_scans += before - 1;
        const auto inserted = insert_point(p);
        if (!inserted) return std::nullopt;
        const VertexHandle v = *inserted;
        if (cdt.number_of_vertices() == before) return v->info();
        return number(p, v);
    }

    // Vertices from `base` on take the numbers `to` gives them (base + their index there).
    void renumber(std::size_t base, const std::vector<std::uint32_t>& to) {
        std::vector<VertexHandle> moved_handles(to.size());
        std::vector<Vec2> moved_positions(to.size());
        for (std::size_t i = 0; i < to.size(); ++i) {
            moved_handles[to[i] - base] = handles[base + i];
            moved_positions[to[i] - base] = positions[base + i];
        }
        for (std::size_t i = 0; i < to.size(); ++i) {
            handles[base + i] = moved_handles[i];
            positions[base + i] = moved_positions[i];
            if (handles[base + i] != VertexHandle())
                handles[base + i]->info() = static_cast<std::uint32_t>(base + i);
        }
        line.renumber(base, to);
    }

    // The waiting points along their line, each inserted beside the one before.
    void empty_line_queue() {
        for (const std::uint32_t w : line.take(handles.size())) {
            const auto v = insert_point(positions[w]);
            if (!v) continue;
            (*v)->info() = w;
            handles[w] = *v;
        }
    }

    // The way a constraint between vertices a and b goes in; none when it would cross a
    // constraint edge, when the walks are spent, or when an end is not in the triangulation yet.
    std::optional<Path> path(std::uint32_t a, std::uint32_t b) const {
        if (a == b || a >= handles.size() || b >= handles.size()) return std::nullopt;
        const VertexHandle va = handles[a], vb = handles[b];
        if (va == VertexHandle() || vb == VertexHandle()) return std::nullopt;
        // Points on one line have no faces to walk through, and collinear segments cannot cross
        // one another; the library steps along the line past the few points that went in
        // before the others waited.
        if (cdt.dimension() < 2) return Path{std::nullopt, va, vb};
        auto met = meet(va, vb);
        if (!met || met->edge || clear_path(met->from, met->to)) return met;
        return std::nullopt;
    }

    // The edge joining va and vb, looked for round both at once, an edge of each in turn, so that
    // the search ends once the smaller fan has been gone round: a vertex shared by thousands of
    // segments costs each of them no more than its other end. Each edge passed is a walk step.
    // Without an edge, the path runs from the vertex with the smaller fan (va on a tie).
    std::optional<Path> meet(VertexHandle va, VertexHandle vb) const {
        auto around_a = cdt.incident_edges(va), around_b = cdt.incident_edges(vb);
        const auto end_a = around_a, end_b = around_b;
        while (true) {
            if (!walk.step()) return std::nullopt;
            if (other_end(*around_a, va) == vb) return Path{*around_a, va, vb};
            if (!walk.step()) return std::nullopt;
            if (other_end(*around_b, vb) == va) return Path{*around_b, va, vb};
            if (++around_a == end_a) return Path{std::nullopt, va, vb};
            if (++around_b == end_b) return Path{std::nullopt, vb, va};
        }
    }

    // Walks from va towards vb face by face: false as soon as a constraint edge is crossed. The
    // walk goes round every vertex it passes whole, as the library does when it inserts the
    // constraint, so that a segment through a vertex of a wide fan costs that fan.
    bool clear_path(VertexHandle va, VertexHandle vb) const {
        const auto orientation = cdt.geom_traits().orientation_2_object();
        const Point& a = va->point();
        const Point& b = vb->point();
        VertexHandle current = va;
        // The data structure's count (infinite faces too) is kept; the finite count walks the
        // hull, as long as the face on a comb or a star.
        std::size_t budget = 2 * cdt.tds().number_of_faces() + cdt.number_of_vertices() + 8;
        while (budget-- > 0) {
            if (current == vb) return true;
            // Leave `current` along an edge to a vertex on the segment, or through a face.
            FaceHandle face;
            int crossed = -1;
            VertexHandle along;
            auto circulator = cdt.incident_faces(current);
            const auto done = circulator;
            do {
                if (!walk.step()) return false;
                if (along != VertexHandle() || crossed >= 0 || cdt.is_infinite(circulator))
                    continue;
                const int i = circulator->index(current);
                const VertexHandle v1 = circulator->vertex(Cdt::ccw(i));
                const VertexHandle v2 = circulator->vertex(Cdt::cw(i));
                const auto o1 = orientation(current->point(), v1->point(), b);
                const auto o2 = orientation(current->point(), v2->point(), b);
                const auto on_the_way = [&](CGAL::Orientation o, VertexHandle v) {
                    return o == CGAL::COLLINEAR &&
                           CGAL::collinear_are_ordered_along_line(current->point(), v->point(), b);
                };
                if (on_the_way(o1, v1) || on_the_way(o2, v2)) {
                    along = on_the_way(o1, v1) ? v1 : v2;
                } else if (o1 == CGAL::LEFT_TURN && o2 == CGAL::RIGHT_TURN) {
                    face = circulator;
                    crossed = i;
                }
            } while (++circulator != done);
            if (along != VertexHandle()) {
                current = along;
                continue;
            }
            if (crossed < 0) return false;
            // Cross faces until the walk reaches vb or a vertex on the segment.
            while (budget-- > 0) {
                if (!walk.step()) return false;
                if (face->is_constrained(crossed)) return false;
                const FaceHandle next = face->neighbor(crossed);
                const VertexHandle w = next->vertex(next->index(face));
                if (w == vb) return true;
                if (cdt.is_infinite(w)) return false;
                const auto o = orientation(a, b, w->point());
                if (o == CGAL::COLLINEAR) {
                    current = w;
                    break;
                }
                // The crossed edge's endpoints lie on either side; the walk leaves `next`
                // through the edge joining w to the endpoint on the other side.
                const VertexHandle p = face->vertex(Cdt::ccw(crossed));
                const VertexHandle q = face->vertex(Cdt::cw(crossed));
                const VertexHandle same_side = orientation(a, b, p->point()) == o ? p : q;
                crossed = next->index(same_side);
                face = next;
            }
        }
        return false;
    }

    bool add_constraint(const Path& path) {
        if (path.edge) {
            // What the library does for an edge already there, without going round `from`.
            const auto& [face, i] = *path.edge;
            face->set_constraint(i, true);
            face->neighbor(i)->set_constraint(cdt.mirror_index(face, i), true);
            return true;
        }
        try {
            cdt.insert_constraint(path.from, path.to);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // The walk said the path was clear; a refusal here still only leaves the segment
            // out.
            return false;
        }
        return true;
    }
};

Triangulation::Triangulation() : impl_(std::make_unique<Impl>()) {}
Triangulation::~Triangulation() = default;
Triangulation::Triangulation(Triangulation&&) noexcept = default;
Triangulation& Triangulation::operator=(Triangulation&&) noexcept = default;

std::optional<std::uint32_t> Triangulation::insert(const Vec2& p) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
    return impl_->insert(p);
}

std::vector<std::optional<std::uint32_t>> Triangulation::insert_all(std::span<const Vec2> points) {
    Impl& t = *impl_;
    // The first entry of each distinct finite position, in the order given.
    std::vector<std::uint32_t> firsts;
    std::vector<std::uint32_t> first_of(points.size(), 0);
    {
        std::map<std::pair<double, double>, std::uint32_t> seen;
        for (std::uint32_t k = 0; k < points.size(); ++k) {
            const Vec2& p = points[k];
            if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
            const auto [it, added] = seen.emplace(std::pair{p[0], p[1]}, k);
            first_of[k] = it->second;
            if (added) firsts.push_back(k);
        }
    }
    // In rounds of growing random samples, each round in the order of a space-filling curve
    // (the library's spatial sort, seeded alike on every call, so a face meshes alike from run
    // to run): each walk and each run of flips then stays short, even for points along two long
    // rows or round a circle, which incremental insertion in their own order takes in time
    // growing with the square of their number.
    std::vector<Point> at;
    at.reserve(points.size());
    for (const Vec2& p : points) at.emplace_back(p[0], p[1]);
    std::vector<std::size_t> order(firsts.begin(), firsts.end());
    using Traits = CGAL::Spatial_sort_traits_adapter_2<K, decltype(CGAL::make_property_map(at))>;
    CGAL::spatial_sort(order.begin(), order.end(), Traits(CGAL::make_property_map(at)));
    const std::size_t base = t.handles.size();
    std::vector<std::optional<std::uint32_t>> got(points.size());
    for (std::size_t k : order) got[k] = t.insert(points[k]);
    // The new vertices took their numbers in that order; they take them in the order given.
    std::vector<std::uint32_t> renumbered(t.handles.size() - base, 0);
    auto next = static_cast<std::uint32_t>(base);
    for (std::uint32_t k : firsts) {
        if (got[k] && *got[k] >= base) renumbered[*got[k] - base] = next++;
    }
    t.renumber(base, renumbered);
    std::vector<std::optional<std::uint32_t>> numbers(points.size());
    for (std::uint32_t k = 0; k < points.size(); ++k) {
        const Vec2& p = points[k];
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
        const auto n = got[first_of[k]];
        numbers[k] = n && *n >= base ? renumbered[*n - base] : n;
    }
    return numbers;
}

bool Triangulation::can_constrain(std::uint32_t a, std::uint32_t b) const {
    return impl_->path(a, b).has_value();
}

bool Triangulation::constrain(std::uint32_t a, std::uint32_t b) {
    const auto path = impl_->path(a, b);
    if (!path || !impl_->add_constraint(*path)) return false;
    impl_->hint = impl_->handles[b]->face();
    return true;
}

void Triangulation::limit_walks(std::uint64_t steps) {
    impl_->walk.limit(steps);
}

std::uint64_t Triangulation::walk_steps() const {
    return impl_->walk.taken();
}

bool Triangulation::walks_spent() const {
    return impl_->walk.spent();
}

std::uint64_t Triangulation::line_scans() const {
    return impl_->line_scans;
}

std::size_t Triangulation::vertex_count() const {
    return impl_->handles.size();
}

const Vec2& Triangulation::position(std::uint32_t vertex) const {
    return impl_->positions[vertex];
}

FaceTable Triangulation::faces() {
    const Cdt& cdt = impl_->cdt;
    FaceTable table;
    if (cdt.dimension() < 2) return table;
    std::uint32_t number = 0;
    for (const FaceHandle f : cdt.finite_face_handles()) f->info() = number++;
    table.faces.reserve(number);
    for (const FaceHandle f : cdt.finite_face_handles()) {
        TriangleFace face;
        for (int k = 0; k < 3; ++k) {
            face.vertices[k] = f->vertex(k)->info();
            const FaceHandle n = f->neighbor(k);
            face.neighbours[k] = cdt.is_infinite(n) ? NO_FACE : n->info();
            face.constrained[k] = f->is_constrained(k);
        }
        table.faces.push_back(face);
    }
    const VertexHandle infinite = cdt.infinite_vertex();
    auto circulator = cdt.incident_faces(infinite);
    const auto done = circulator;
    do {
        const int i = circulator->index(infinite);
        table.hull.push_back({circulator->neighbor(i)->info(), circulator->is_constrained(i)});
    } while (++circulator != done);
    return table;
}

}  // namespace quorlin::tessellate
