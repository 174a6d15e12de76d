// The OCCT road in this process against the same road through the worker process, side by
// side on the same files with the same options: what the worker's start, the model's trip over
// the pipe and its checks cost. Run with an optional run count (default 3) and, after it,
// optional files to measure instead of the corpus's STEP, IGES, BREP and FCStd files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "loader/formats.hpp"
#include "loader/options.hpp"
#include "loader/readers.hpp"
#include "loader/worker_road.hpp"
#include "occt/layer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uintmax_t LARGE_FILE = 1u << 20;

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <class Load>
double timed_ms(Load&& load, bool& ok) {
    const auto start = Clock::now();
    ok = load().ok();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<std::filesystem::path> corpus_files(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"step", "iges", "brep", "fcstd"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            if (entry.is_regular_file() && quorlin::loader::format_of(entry.path()))
                files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Totals {
    double in_process = 0;
    double worker = 0;
    void add(double a, double b) {
        in_process += a;
        worker += b;
    }
    double ratio() const { return in_process > 0 ? worker / in_process : 0.0; }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace quorlin;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    model::LoadOptions options = loader::options_from_environment();
    options.use_cache = false;
    occt::prepare_occt();
    const std::filesystem::path root = QUORLIN_CORPUS_DIR;
    std::vector<std::filesystem::path> files(argv + std::min(argc, 2), argv + argc);
    if (files.empty()) files = corpus_files(root);

    std::printf("%-56s %10s %11s %10s %7s\n", "file (median of runs, ms)", "bytes", "in process",
                "worker", "ratio");
    Totals all, large;
    for (const auto& file : files) {
        const auto format = loader::format_of(file);
        if (!format || !loader::runs_in_worker(*format, options)) continue;
        std::vector<double> here, there;
        bool ok_here = true, ok_there = true;
        for (int run = 0; run < runs; ++run) {
            // Alternate which road goes first, so neither always finds the disk cache warm.
            const auto in_process = [&] {
                here.push_back(
                    timed_ms([&] { return loader::reader_of(*format)(file, options); }, ok_here));
            };
            const auto in_worker = [&] {
                there.push_back(timed_ms(
                    [&] { return loader::read_in_worker(*format, file, options); }, ok_there));
            };
            if (run % 2 == 0) {
                in_process();
                in_worker();
            } else {
                in_worker();
                in_process();
            }
        }
        const std::uintmax_t bytes = std::filesystem::file_size(file);
        const double a = median(here), b = median(there);
        all.add(a, b);
        if (bytes > LARGE_FILE) large.add(a, b);
        const std::string name = file.string().rfind(root.string(), 0) == 0
                                     ? std::filesystem::relative(file, root).string()
                                     : file.filename().string();
        std::printf("%-56s %10ju %11.1f %10.1f %7.3f%s\n", name.c_str(), bytes, a, b,
                    a > 0 ? b / a : 0.0, ok_here == ok_there ? "" : "  (outcomes differ)");
    }
    std::printf("%-56s %10s %11.1f %10.1f %7.3f\n", "total", "", all.in_process, all.worker,
                all.ratio());
    std::printf("%-56s %10s %11.1f %10.1f %7.3f\n", "total over files above 1 MiB", "",
                large.in_process, large.worker, large.ratio());
    return 0;
}
