/*
 * Measures what a cached load costs beside a full one, for each listed corpus file that exists.
 * main registers a fresh_load and a cache_hit benchmark per file; both call the same loader and
 * differ in the use_cache option. cache_hit fills the cache with one untimed load, then times the
 * repeats and stops with an error if one was not served from the cache. Failed loads end a
 * benchmark with the loader's message.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "loader/load.hpp"
#include "platform/log.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using quorlin::test::EnvGuard;
using quorlin::test::TempDir;

// The largest STEP files of the corpus, and its largest STL for the soup road.
const std::vector<std::string> FILES = {
    "step/thor_Art2BodyA.step",
    "step/charybdis_CMini_v1_v11.step",
    "step/occt_linkrods.step",
    "stl/trimesh_counter.unitsmm.STL",
};

void fresh_load(benchmark::State& state, fs::path path) {
    quorlin::model::LoadOptions off;
    off.use_cache = false;
    for (auto _ : state) {
        auto result = quorlin::loader::load(path, off);
        if (!result) {
            state.SkipWithError(result.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}

void cache_hit(benchmark::State& state, fs::path path) {
    TempDir folder;
    // Declared after the folder and so destroyed before it: the guard ends while the folder still
    // exists.
    EnvGuard local("LOCALAPPDATA", folder.path().c_str());
    const quorlin::model::LoadOptions on;
    if (auto first = quorlin::loader::load(path, on); !first) {
        state.SkipWithError(first.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto result = quorlin::loader::load(path, on);
        if (!result || !result->stats.from_cache) {
            state.SkipWithError("the second load was not a cache hit");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}

}  // namespace

int main(int argc, char** argv) {
    quorlin::log::init_for_test(
        "quorlin=warn", false, [](std::string_view, void*) {}, nullptr);
    const fs::path corpus = QUORLIN_CORPUS_DIR;
    for (const auto& name : FILES) {
        const fs::path path = corpus / name;
        if (!fs::exists(path)) continue;
        // Fresh loads are held to three iterations, while the library picks the count for cache
        // hits.
        benchmark::RegisterBenchmark(("fresh_load/" + name).c_str(), fresh_load, path)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        benchmark::RegisterBenchmark(("cache_hit/" + name).c_str(), cache_hit, path)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
