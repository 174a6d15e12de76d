// The OCCT road of `load` against a bare OCCT import and mesh of the same STEP files, with the
// same deflections. Prints one table; run with an optional run count (default 3) and, after it,
// optional STEP files to measure instead of the corpus (say, a large generated assembly).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bare_import.hpp"
#include "loader/load.hpp"
#include "loader/options.hpp"
#include "occt/engine.hpp"
#include "occt/layer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Returns 0 for no values, which the table relies on for stages a load did not report. An even
// count gives the upper middle value.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // The first argument is the run count, and anything below 1, or text that is no number,
    // becomes 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    quorlin::model::LoadOptions options = quorlin::loader::options_from_environment();
    options.use_cache = false;
    quorlin::occt::prepare_occt();
    const std::filesystem::path root = QUORLIN_CORPUS_DIR;
    // Files start at the third word of the command line. The min keeps the range valid without
    // arguments: argc 1 gives argv + 1 to argv + 1, which is empty.
    std::vector<std::filesystem::path> files(argv + std::min(argc, 2), argv + argc);
    if (files.empty()) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "step")) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
    }

    std::printf("%-48s %9s %8s %8s %8s %8s %9s %6s\n", "file (median of runs, ms)", "triangles",
                "parse", "mesh", "volume", "load", "bare occt", "ratio");
    double sum_load = 0, sum_bare = 0;
    for (const auto& file : files) {
        std::map<std::string, std::vector<double>> stages;
        std::vector<double> loads, bares;
        std::uint64_t triangles = 0;
        bool loaded = true;
        // Each round times the load and then the bare import, so both meet similar conditions on
        // the machine. The first failure of either ends the rounds for this file.
        for (int run = 0; run < runs && loaded; ++run) {
            const auto start = Clock::now();
            const auto result = quorlin::loader::load(file, options);
            loads.push_back(seconds_since(start) * 1e3);
            if (!result.ok()) {
                loaded = false;
                break;
            }
            triangles = result->stats.triangles;
            // Gathers each stage's time under its name, one value per run, for the medians in the
            // row.
            for (const auto& stage : result->stages)
                stages[stage.stage].push_back(
                    std::chrono::duration<double, std::milli>(stage.duration).count());
            const auto bare_start = Clock::now();
            if (!quorlin::bench::bare_import_and_mesh(file, options)) loaded = false;
            bares.push_back(seconds_since(bare_start) * 1e3);
        }
        const std::string name =
            argc > 2 ? file.filename().string() : std::filesystem::relative(file, root).string();
        // A file with a failed run gets no figures and stays out of both sums, so the total
        // compares the same files on each side.
        if (!loaded) {
            std::printf("%-48s %9s\n", name.c_str(), "(no model)");
            continue;
        }
        const double load_ms = median(loads), bare_ms = median(bares);
        sum_load += load_ms;
        sum_bare += bare_ms;
        // Looking up a stage that was never reported creates an empty list, whose median prints as
        // 0.0. The ratio is load over bare import: 300 ms against 200 ms shows 1.50.
        std::printf("%-48s %9llu %8.1f %8.1f %8.1f %8.1f %9.1f %6.2f\n", name.c_str(),
                    static_cast<unsigned long long>(triangles), median(stages["parse"]),
                    median(stages["mesh"]), median(stages["volume"]), load_ms, bare_ms,
                    bare_ms > 0 ? load_ms / bare_ms : 0.0);
    }
    // The total ratio divides the sums of the medians, so large files dominate it; it is not the
    // mean of the rows' ratios.
    std::printf("%-48s %9s %8s %8s %8s %8.1f %9.1f %6.2f\n", "total", "", "", "", "", sum_load,
                sum_bare, sum_bare > 0 ? sum_load / sum_bare : 0.0);
    return 0;
}
