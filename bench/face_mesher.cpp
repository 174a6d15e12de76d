// Faces per second through the kernel's fast face mesher, by surface kind, on one thread and on
// every core, beside the trimmed-face tessellator on the same faces (its boundary loops joined
// from the same edge polylines). Tolerance: the shell's size times the default relative
// tolerance, as the engine sets it.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/shell.hpp"
#include "kernel/shell_fixtures.hpp"
#include "tessellate/tessellate.hpp"

namespace {

using namespace quorlin;
using kernel::ConvertedShell;
using model::Vec3;

constexpr double RELATIVE_TOLERANCE = 1e-4;
constexpr int BATCH = 64;

struct Face {
    ConvertedShell shell;
    std::size_t index = 0;
    double tolerance = 0.0;
    std::vector<std::vector<Vec3>> polylines;
    std::vector<std::vector<Vec3>> loops;  // for the tessellator
};

// The tessellator's loops: each wire's polylines end to end, joints and the closing point once.
std::vector<std::vector<Vec3>> joined_loops(const Face& f) {
    std::vector<std::vector<Vec3>> loops;
    for (const kernel::Wire& wire : f.shell.faces[f.index].wires) {
        std::vector<Vec3> loop;
        for (const kernel::EdgeUse& use : wire.uses) {
            const auto& line = f.polylines[use.edge];
            for (std::size_t k = 0; k < line.size(); ++k) {
                const Vec3& p = use.forward ? line[k] : line[line.size() - 1 - k];
                if (loop.empty() || model::distance2(p, loop.back()) >= 1e-12) loop.push_back(p);
            }
        }
        if (loop.size() >= 2 && model::distance2(loop.back(), loop.front()) < 1e-12)
            loop.pop_back();
        if (loop.size() >= 3) loops.push_back(std::move(loop));
    }
    return loops;
}

Face make_face(ConvertedShell shell, std::size_t index) {
    Face f;
    f.shell = std::move(shell);
    f.index = index;
    std::vector<Vec3> points = f.shell.vertices;
    model::Box box = model::box_of(points);
    for (const auto& edge : f.shell.edges) {
        const auto line = edge.curve.discretise(edge.t0, edge.t1, 1.0);
        if (line) box.grow(model::box_of(line->points));
    }
    f.tolerance = std::max(box.largest_side(), 1e-6) * RELATIVE_TOLERANCE;
    f.polylines = kernel::edge_polylines(f.shell, f.tolerance);
    f.loops = joined_loops(f);
    return f;
}

// One typical face per kind, in the sizes of a small mechanical part (millimetres).
const Face& face(int kind) {
    namespace t = kernel::test;
    static const std::vector<Face> faces = [] {
        std::vector<Face> out;
        out.push_back(make_face(t::plate_with_hole_shell(40, 5, 8), 1));  // plane with a hole
        out.push_back(make_face(t::cylinder_shell(10, 30), 0));           // cylinder, seam
        out.push_back(make_face(t::cone_shell(10, 15), 0));               // cone to its apex
        out.push_back(make_face(t::sphere_halves_shell(10), 0));          // hemisphere
        out.push_back(make_face(t::torus_shell(20, 4), 0));               // whole torus
        out.push_back(make_face(t::barrel_shell(), 0));                   // revolution
        out.push_back(make_face(t::elliptic_tube_shell(12, 8, 30), 0));   // extrusion
        out.push_back(make_face(t::bump_patch_shell(), 0));               // b-spline
        out.push_back(make_face(t::nurbs_fillet_shell(3, 40), 0));        // rational fillet
        // One vertex gives the shell no size: tolerance 1e-10, and the fast path gives up.
        out.push_back(make_face(t::whole_sphere_shell(10), 0));
        return out;
    }();
    return faces[kind];
}

bool fast(const Face& f) {
    auto mesh = kernel::mesh_face_fast(f.shell, f.index, f.polylines, f.tolerance);
    benchmark::DoNotOptimize(mesh);
    return mesh.has_value();
}

bool retrim(const Face& f) {
    auto mesh = tessellate::tessellate_face(f.shell.faces[f.index].surface, f.loops, f.tolerance,
                                            tessellate::DEFAULT_GRID_FLOOR);
    benchmark::DoNotOptimize(mesh);
    return mesh.ok();
}

void report(benchmark::State& state, const Face& f, bool with_fast, int failures) {
    state.SetItemsProcessed(state.iterations() * BATCH);
    state.counters["failed"] = failures > 0 ? 1.0 : 0.0;
    if (with_fast) {
        const auto mesh = kernel::mesh_face_fast(f.shell, f.index, f.polylines, f.tolerance);
        if (mesh) state.counters["triangles"] = static_cast<double>(mesh->triangles.size());
    } else {
        const auto mesh = tessellate::tessellate_face(f.shell.faces[f.index].surface, f.loops,
                                                      f.tolerance, tessellate::DEFAULT_GRID_FLOOR);
        if (mesh.ok())
            state.counters["triangles"] = static_cast<double>(mesh->triangles.size());
        else
            state.SetLabel(std::string(tessellate::failure_text(mesh.error())));
    }
}

template <bool FAST>
void one_thread(benchmark::State& state, int kind) {
    const Face& f = face(kind);
    int failures = 0;
    for (auto _ : state) {
        for (int k = 0; k < BATCH; ++k) failures += !(FAST ? fast(f) : retrim(f));
    }
    report(state, f, FAST, failures);
}

// The faces of a batch spread over every core, as the engine meshes a shell's faces.
template <bool FAST>
void all_cores(benchmark::State& state, int kind) {
    const Face& f = face(kind);
    std::atomic<int> failures = 0;
    for (auto _ : state) {
        tbb::parallel_for(0, BATCH, [&](int) { failures += !(FAST ? fast(f) : retrim(f)); });
    }
    report(state, f, FAST, failures);
}

const char* const KINDS[] = {"plane_with_hole", "cylinder",         "cone",      "sphere",
                             "torus",           "revolution",       "extrusion", "bspline",
                             "nurbs_fillet",    "sphere_one_vertex"};

int register_all() {
    for (int kind = 0; kind < static_cast<int>(std::size(KINDS)); ++kind) {
        const std::string name = KINDS[kind];
        benchmark::RegisterBenchmark(("fast/one_thread/" + name).c_str(), one_thread<true>, kind)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("tessellate/one_thread/" + name).c_str(), one_thread<false>,
                                     kind)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("fast/all_cores/" + name).c_str(), all_cores<true>, kind)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("tessellate/all_cores/" + name).c_str(), all_cores<false>,
                                     kind)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
