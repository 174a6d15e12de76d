/*
 * Measures how fast whole STL files load, on real data and on spheres of a chosen size. Each
 * benchmark silences the log, settles on a path and hands it to a shared loop, which loads that
 * file once per iteration with the cache off. Generated spheres are written to a temporary folder
 * on first request and shared by later calls, so building them stays outside the timed loop. A
 * missing corpus or a failed load ends the benchmark with an error instead of a figure.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>

#include "loader/load.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

void append_u32(std::string& bytes, std::uint32_t value) {
    // Shifting out the low byte first gives the little-endian order binary STL needs on any host:
    // 0x01020304 is appended as 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

void append_f32(std::string& bytes, float value) {
    append_u32(bytes, std::bit_cast<std::uint32_t>(value));
}

// A closed UV sphere of 2 × rows × columns triangles as a binary STL, wound outward.
std::string sphere_stl(int rows, int columns) {
    const auto point = [&](int row, int column) {
        const double theta = std::numbers::pi * row / rows;
        const double phi = 2 * std::numbers::pi * column / columns;
        return std::array<float, 3>{static_cast<float>(100 * std::sin(theta) * std::cos(phi)),
                                    static_cast<float>(100 * std::sin(theta) * std::sin(phi)),
                                    static_cast<float>(100 * std::cos(theta))};
    };
    const std::uint32_t count = 2u * rows * columns;
    std::string bytes(80, ' ');
    // An 80-byte header and a 4-byte count precede 50 bytes per triangle, so a million triangles
    // take 50,000,084 bytes.
    bytes.reserve(84 + 50ull * count);
    append_u32(bytes, count);
    const auto triangle = [&](const auto& a, const auto& b, const auto& c) {
        // The record opens with a zero normal; with three corners and the two attribute bytes it
        // makes 12 + 36 + 2 = 50 bytes.
        for (int i = 0; i < 3; ++i) append_f32(bytes, 0.0f);
        for (const auto& p : {a, b, c}) {
            for (float x : p) append_f32(bytes, x);
        }
        bytes += std::string(2, '\0');
    };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const auto p00 = point(r, c), p01 = point(r, c + 1);
            const auto p10 = point(r + 1, c), p11 = point(r + 1, c + 1);
            // Both triangles share the diagonal from p00 to p11; going down a row and then along a
            // column keeps the normals outward.
            triangle(p00, p10, p11);
            triangle(p00, p11, p01);
        }
    }
    return bytes;
}

const fs::path& generated_stl(std::int64_t triangles) {
    static quorlin::test::TempDir folder;
    static std::map<std::int64_t, fs::path> files;
    auto& path = files[triangles];
    if (path.empty()) {
        // With 1,000 columns a row holds 2,000 triangles, so 1,000,000 gives 500 rows; a count
        // that is no multiple of 2,000 is rounded down.
        const int rows = static_cast<int>(triangles / 2000);
        path = folder / ("sphere_" + std::to_string(triangles) + ".stl");
        if (!quorlin::platform::write_whole_file(path, sphere_stl(rows, 1000)).ok()) std::abort();
    }
    return path;
}

fs::path largest_corpus_stl() {
    fs::path largest;
    std::uintmax_t size = 0;
    const fs::path folder = fs::path(QUORLIN_CORPUS_DIR) / "stl";
    if (!fs::is_directory(folder)) return largest;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto format = quorlin::loader::format_of(entry.path());
        if (entry.is_regular_file() && format == quorlin::loader::FileFormat::Stl &&
            entry.file_size() > size) {
            size = entry.file_size();
            largest = entry.path();
        }
    }
    return largest;
}

quorlin::model::LoadOptions uncached() {
    quorlin::model::LoadOptions options;
    options.use_cache = false;
    return options;
}

void quiet_logging() {
    quorlin::log::init_for_test(
        "off", false, [](std::string_view, void*) {}, nullptr);
}

void load_and_count(benchmark::State& state, const fs::path& path) {
    std::uint64_t triangles = 0;
    for (auto _ : state) {
        auto model = quorlin::loader::load(path, uncached());
        if (!model.ok()) {
            state.SkipWithError(model.error().c_str());
            return;
        }
        // Summed over the iterations, since the rate counter divides the total by the run's time.
        triangles += model->stats.triangles;
        benchmark::DoNotOptimize(model->groups.data());
    }
    state.counters["triangles_per_second"] =
        benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
}

void BM_LoadLargestCorpusStl(benchmark::State& state) {
    quiet_logging();
    const fs::path path = largest_corpus_stl();
    if (path.empty()) {
        state.SkipWithError("no corpus STL");
        return;
    }
    state.SetLabel(path.filename().string());
    load_and_count(state, path);
}

void BM_LoadGeneratedStl(benchmark::State& state) {
    quiet_logging();
    load_and_count(state, generated_stl(state.range(0)));
}

}  // namespace

BENCHMARK(BM_LoadLargestCorpusStl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGeneratedStl)->Arg(1'000'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
