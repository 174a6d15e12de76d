/*
 * Times two steps on a generated unit sphere, so no file is read. The sphere is built before the
 * timed loop in both benchmarks. silhouette_meshes also runs prepare_model once beforehand,
 * because it works on the pick records that call returns.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>

#include "app/installation.hpp"
#include "app/silhouette.hpp"

// The loader thread's share of an installation (GPU arrays, pick records, tree totals) and the
// silhouette meshes built when an edge mode first needs them, on a smooth sphere of about
// 2 x rings x rings triangles made in code.
namespace {

using quorlin::model::MeshCorner;

// The poles are full rows of coinciding points, and each row has as many points as there are
// rings. 100 rings give 2 x 100 x 99 = 19800 triangles.
quorlin::model::Model sphere(std::uint32_t rings) {
    quorlin::model::Mesh mesh;
    const std::uint32_t meridians = rings;
    for (std::uint32_t i = 0; i <= rings; ++i) {
        const double theta = M_PI * i / rings;
        for (std::uint32_t j = 0; j < meridians; ++j) {
            const double phi = 2.0 * M_PI * j / meridians;
            const quorlin::model::Vec3 p{std::sin(theta) * std::cos(phi), std::cos(theta),
                                         std::sin(theta) * std::sin(phi)};
            mesh.positions.push_back(p);
            // On a unit sphere around the origin a point is its own normal.
            mesh.normals.push_back(p);
        }
    }
    const auto corner = [&](std::uint32_t i, std::uint32_t j) {
        // The modulo closes the seam: with 100 meridians, column 100 is column 0 again.
        const std::uint32_t index = i * meridians + j % meridians;
        return MeshCorner{{}, index, index};
    };
    for (std::uint32_t i = 0; i < rings; ++i) {
        for (std::uint32_t j = 0; j < meridians; ++j) {
            // In the first row corner(i, j) and corner(i, j + 1) coincide at the pole, so this
            // triangle would have no area; the test below drops its counterpart in the last row.
            if (i > 0)
                mesh.triangles.push_back({corner(i, j), corner(i, j + 1), corner(i + 1, j + 1)});
            if (i + 1 < rings)
                mesh.triangles.push_back({corner(i, j), corner(i + 1, j + 1), corner(i + 1, j)});
        }
    }
    quorlin::model::Model model;
    model.name = "sphere";
    model.groups.push_back({std::move(mesh), quorlin::model::DEFAULT_COLOUR});
    quorlin::model::Solid solid;
    solid.groups = {0};
    solid.closed = true;
    model.solids.push_back(solid);
    model.bbox_min = {-1, -1, -1};
    model.bbox_max = {1, 1, 1};
    return model;
}

void prepare(benchmark::State& state) {
    const auto model = sphere(std::uint32_t(state.range(0)));
    for (auto _ : state) {
        auto prepared = quorlin::app::prepare_model(model);
        benchmark::DoNotOptimize(prepared);
    }
    state.counters["triangles"] = double(model.groups[0].mesh.triangles.size());
}

void silhouette_meshes(benchmark::State& state) {
    const auto prepared = quorlin::app::prepare_model(sphere(std::uint32_t(state.range(0))));
    // Stays false throughout, so no run is asked to stop early.
    const std::atomic<bool> cancelled{false};
    for (auto _ : state) {
        auto meshes = quorlin::app::build_silhouette_meshes(*prepared.pick_records, cancelled);
        benchmark::DoNotOptimize(meshes);
    }
}

}  // namespace

BENCHMARK(prepare)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(silhouette_meshes)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
