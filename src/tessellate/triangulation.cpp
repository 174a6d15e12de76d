// The one source file that includes CGAL.
#include "tessellate/triangulation.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <cmath>
#include <limits>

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

}  // namespace

struct Triangulation::Impl {
    Cdt cdt;
    std::vector<VertexHandle> handles;
    std::vector<Vec2> positions;
    FaceHandle hint;
    // Spent by the const checks, which only count with it.
    mutable WalkBudget walk;

    // Walks from va towards vb face by face: false as soon as a constraint edge is crossed.
    bool clear_path(VertexHandle va, VertexHandle vb) const {
        // Points on one line have no faces to walk through, and collinear segments cannot
        // cross one another.
        if (cdt.dimension() < 2) return true;
        const auto orientation = cdt.geom_traits().orientation_2_object();
        const Point& a = va->point();
        const Point& b = vb->point();
        VertexHandle current = va;
        // The data structure's count (infinite faces too) is kept; the finite count walks the
        // hull, as long as the face on a comb or a star.
        std::size_t budget = 2 * cdt.tds().number_of_faces() + cdt.number_of_vertices() + 8;
        while (budget-- > 0) {
            if (current == vb) return true;
            if (!walk.step()) return false;
            if (cdt.is_edge(current, vb)) return true;
            // Leave `current` along an edge to a vertex on the segment, or through a face.
            FaceHandle face;
            int crossed = -1;
            VertexHandle along;
            auto circulator = cdt.incident_faces(current);
            const auto done = circulator;
            do {
                if (!walk.step()) return false;
                if (cdt.is_infinite(circulator)) continue;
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
                    break;
                }
                if (o1 == CGAL::LEFT_TURN && o2 == CGAL::RIGHT_TURN) {
                    face = circulator;
                    crossed = i;
                    break;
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
};

Triangulation::Triangulation() : impl_(std::make_unique<Impl>()) {}
Triangulation::~Triangulation() = default;
Triangulation::Triangulation(Triangulation&&) noexcept = default;
Triangulation& Triangulation::operator=(Triangulation&&) noexcept = default;

std::optional<std::uint32_t> Triangulation::insert(const Vec2& p) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
    Impl& t = *impl_;
    const std::size_t before = t.cdt.number_of_vertices();
    VertexHandle v;
    try {
        v = t.cdt.insert(Point(p[0], p[1]), t.hint);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    t.hint = v->face();
    if (t.cdt.number_of_vertices() == before) return v->info();
    const auto number = static_cast<std::uint32_t>(t.handles.size());
    v->info() = number;
    t.handles.push_back(v);
    t.positions.push_back(p);
    return number;
}

bool Triangulation::can_constrain(std::uint32_t a, std::uint32_t b) const {
    if (a == b || a >= impl_->handles.size() || b >= impl_->handles.size()) return false;
    return impl_->clear_path(impl_->handles[a], impl_->handles[b]);
}

bool Triangulation::constrain(std::uint32_t a, std::uint32_t b) {
    if (!can_constrain(a, b)) return false;
    try {
        impl_->cdt.insert_constraint(impl_->handles[a], impl_->handles[b]);
    } catch (const std::exception&) {
        // The walk above said the path was clear; a refusal here still only leaves the
        // segment out.
        return false;
    }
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
