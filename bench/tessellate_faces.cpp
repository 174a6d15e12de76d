// Faces per second through tessellate_face, on one thread and on every core, for three faces
// typical of what the built-in engine hands over: a plane with a hole, a trimmed cylinder
// across its seam and a NURBS patch trimmed by a curve in its parameter plane.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "kernel/curve.hpp"
#include "kernel/surface.hpp"
#include "tessellate/tessellate.hpp"

namespace {

using namespace quorlin;
using kernel::Curve;
using kernel::Placement;
using kernel::Surface;
using model::Vec3;
using Loop = std::vector<Vec3>;

// A surface with the closed loops that trim it, as points in space. A loop does not repeat its
// first point at the end, and the tolerance is absolute, in the same unit as the points.
struct Face {
    Surface surface;
    std::vector<Loop> loops;
    double tolerance;
};

// The engine's shell tolerance: the shell's size times the default relative tolerance.
constexpr double RELATIVE_TOLERANCE = 1e-4;

// Appends the edge's points from t0 to t1, dropping the last one (the next edge starts there).
void add_edge(Loop& loop, const Curve& curve, double t0, double t1, double tolerance) {
    const auto line = curve.discretise(t0, t1, tolerance).value();
    // Leaving out the end point lets edges be chained without doubled corners. On a full circle it
    // removes the point that would repeat the start.
    loop.insert(loop.end(), line.points.begin(), line.points.end() - 1);
}

Loop segment(const Vec3& a, const Vec3& b, double tolerance) {
    Loop loop;
    // The direction is the whole difference b - a, not a unit vector, so the parameter range 0 to
    // 1 covers the segment exactly.
    add_edge(loop, Curve::line(a, {b[0] - a[0], b[1] - a[1], b[2] - a[2]}).value(), 0, 1,
             tolerance);
    return loop;
}

Face plane_with_hole() {
    // The square's side is 100, so the tolerance is 100 × 1e-4 = 0.01.
    const double t = 100 * RELATIVE_TOLERANCE;
    const Placement frame = Placement::make({0, 0, 0}).value();
    Loop outer;
    const Vec3 corners[] = {{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}};
    for (int k = 0; k < 4; ++k) {
        // The modulo makes the fourth side run back to corner 0, whose point is dropped there
        // because the first side already supplied it.
        const Loop side = segment(corners[k], corners[(k + 1) % 4], t);
        outer.insert(outer.end(), side.begin(), side.end());
    }
    Loop hole;
    add_edge(hole, Curve::circle(Placement::make({50, 50, 0}).value(), 30).value(), 0,
             kernel::TWO_PI, t);
    return {Surface::plane(frame).value(), {outer, hole}, t};
}

Face trimmed_cylinder() {
    const double t = 100 * RELATIVE_TOLERANCE;
    // The arc from -1.0 to 1.5 radians passes through angle 0, which puts the seam inside the face
    // instead of on its border.
    const double r = 20, h = 50, a0 = -1.0, a1 = 1.5;
    const Surface cylinder = Surface::cylinder(Placement::make({0, 0, 0}).value(), r).value();
    const Curve bottom = Curve::circle(Placement::make({0, 0, 0}).value(), r).value();
    const Curve top = Curve::circle(Placement::make({0, 0, h}).value(), r).value();
    Loop loop;
    add_edge(loop, bottom, a0, a1, t);
    const Loop up = segment(cylinder.point(a1, 0), cylinder.point(a1, h), t);
    loop.insert(loop.end(), up.begin(), up.end());
    Loop upper;
    add_edge(upper, top, a0, a1, t);
    // The top arc is walked backwards, from a1 to a0. add_edge dropped the point at a1, so it is
    // put back to become the first one after the reversal. The point at a0 is left out instead,
    // since the segment down starts there. Each corner thus appears once.
    upper.push_back(top.point(a1));
    loop.insert(loop.end(), upper.rbegin(), upper.rend() - 1);
    const Loop down = segment(cylinder.point(a0, h), cylinder.point(a0, 0), t);
    loop.insert(loop.end(), down.begin(), down.end());
    return {cylinder, {loop}, t};
}

Face trimmed_nurbs() {
    kernel::BSplineSurfaceInput in;
    in.degree_u = in.degree_v = 3;
    in.count_u = in.count_v = 8;
    // The multiplicities add up to 12, which is the 8 control points plus degree 3 plus 1, as a
    // B-spline requires. The fourfold end knots clamp the patch to its border control points.
    in.multiplicities_u = in.multiplicities_v = {4, 1, 1, 1, 1, 4};
    in.knots_u = in.knots_v = {0.0, 0.2, 0.4, 0.6, 0.8, 1.0};
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            in.control.push_back({10.0 * i, 10.0 * j, 6.0 * std::sin(i * 0.9) * std::cos(j * 0.7)});
            // Weights cycle through 1.0, 1.3 and 1.6, so the patch is truly rational. They must be
            // pushed in the same order as the control points.
            in.weights.push_back(1.0 + 0.3 * ((i + j) % 3));
        }
    }
    const Surface patch = Surface::bspline(in).value();
    // The control points span 70 in x and in y, hence the 70 here.
    const double t = 70 * RELATIVE_TOLERANCE;
    // A trimming circle in the patch's parameter plane, as a surface curve.
    const Curve uv_circle = Curve::circle(Placement::make({0.5, 0.5, 0}).value(), 0.4).value();
    // The circle covers 0.1 to 0.9 in both parameters, so the trim stays inside the patch's 0 to 1
    // range.
    const Curve trim = Curve::on_surface(uv_circle, patch).value();
    Loop loop;
    add_edge(loop, trim, 0, kernel::TWO_PI, t);
    return {patch, {loop}, t};
}

const Face& face(int kind) {
    // Built on the first call, which the benchmarks make before their timed loop. The order must
    // match the indices given at registration.
    static const Face faces[] = {plane_with_hole(), trimmed_cylinder(), trimmed_nurbs()};
    return faces[kind];
}

constexpr int BATCH = 64;

bool mesh_one(const Face& f) {
    auto mesh = tessellate::tessellate_face(f.surface, f.loops, f.tolerance,
                                            tessellate::DEFAULT_GRID_FLOOR);
    benchmark::DoNotOptimize(mesh);
    return mesh.ok();
}

void report(benchmark::State& state, const Face& f, int failures) {
    // Items are faces: 10 iterations count as 640, which makes the reported rate faces per second.
    state.SetItemsProcessed(state.iterations() * BATCH);
    if (failures > 0) state.SkipWithError("a face failed to mesh");
    // One more mesh, made after the timed loop, supplies the triangle count without touching the
    // measurement.
    const auto mesh = tessellate::tessellate_face(f.surface, f.loops, f.tolerance,
                                                  tessellate::DEFAULT_GRID_FLOOR);
    if (mesh.ok()) state.counters["triangles"] = static_cast<double>(mesh->triangles.size());
}

void one_thread(benchmark::State& state, int kind) {
    const Face& f = face(kind);
    int failures = 0;
    for (auto _ : state) {
        for (int k = 0; k < BATCH; ++k) failures += !mesh_one(f);
    }
    report(state, f, failures);
}

// The faces of a batch spread over every core, as the engine's retrim does.
void all_cores(benchmark::State& state, int kind) {
    const Face& f = face(kind);
    // Atomic because the batch's tasks may add to it from several threads at once.
    std::atomic<int> failures = 0;
    for (auto _ : state) {
        tbb::parallel_for(0, BATCH, [&](int) { failures += !mesh_one(f); });
    }
    report(state, f, failures);
}

}  // namespace

BENCHMARK_CAPTURE(one_thread, plane_with_hole, 0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(one_thread, trimmed_cylinder, 1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(one_thread, trimmed_nurbs, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Wall-clock time is needed here: the processor time of the calling thread would leave out the
// work done by the other TBB threads.
BENCHMARK_CAPTURE(all_cores, plane_with_hole, 0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(all_cores, trimmed_cylinder, 1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(all_cores, trimmed_nurbs, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
