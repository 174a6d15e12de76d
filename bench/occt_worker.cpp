// The OCCT road in this process against the same road through the worker process, side by
// side on the same files with the same options: what the worker's start, the model's trip over
// the pipe and its checks cost. A third road takes a worker started ahead, as the viewer does,
// so only the model's trip and checks remain. Run with an optional run count (default 3) and,
// after it, optional files to measure instead of the corpus's STEP, IGES, BREP and FCStd files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "loader/formats.hpp"
#include "loader/options.hpp"
#include "loader/readers.hpp"
#include "loader/worker_road.hpp"
#include "occt/layer.hpp"
#include "occt/worker_readers.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uintmax_t LARGE_FILE = 1u << 20;
// Time for a worker started ahead to link OCCT and prepare its readers, with room to spare.
constexpr auto WORKER_READY = std::chrono::milliseconds(500);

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
    double ahead = 0;
    void add(double a, double b, double c) {
        in_process += a;
        worker += b;
        ahead += c;
    }
};

double ratio(double road, double in_process) {
    return in_process > 0 ? road / in_process : 0.0;
}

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

    std::printf("%-56s %10s %11s %10s %7s %10s %7s\n", "file (median of runs, ms)", "bytes",
                "in process", "worker", "ratio", "ahead", "ratio");
    Totals all, large;
    for (const auto& file : files) {
        const auto format = loader::format_of(file);
        if (!format || loader::road_of(*format, options.engine) != loader::Road::Worker) continue;
        std::vector<double> here, there, ahead;
        bool ok_here = true, ok_there = true, ok_ahead = true;
        for (int run = 0; run < runs; ++run) {
            const auto in_process = [&] {
                here.push_back(timed_ms(
                    [&] { return occt::worker_reader_of(*format)(file, options, nullptr); },
                    ok_here));
            };
            const auto in_worker = [&] {
                there.push_back(timed_ms(
                    [&] { return loader::read_in_worker(*format, file, options); }, ok_there));
            };
            const auto in_worker_ahead = [&] {
                auto idle = loader::IdleWorker::start();
                if (!idle) return;
                std::this_thread::sleep_for(WORKER_READY);
                ahead.push_back(timed_ms(
                    [&] {
                        return loader::read_in_worker(*format, file, options, nullptr,
                                                      std::move(*idle));
                    },
                    ok_ahead));
            };
            // Turn which road goes first, so none always finds the disk cache warm.
            const std::vector<std::function<void()>> roads{in_process, in_worker, in_worker_ahead};
            for (std::size_t i = 0; i < roads.size(); ++i) roads[(run + i) % roads.size()]();
        }
        const std::uintmax_t bytes = std::filesystem::file_size(file);
        const double a = median(here), b = median(there), c = median(ahead);
        all.add(a, b, c);
        if (bytes > LARGE_FILE) large.add(a, b, c);
        const std::string name = file.string().rfind(root.string(), 0) == 0
                                     ? std::filesystem::relative(file, root).string()
                                     : file.filename().string();
        const bool same = ok_here == ok_there && ok_here == ok_ahead;
        std::printf("%-56s %10ju %11.1f %10.1f %7.3f %10.1f %7.3f%s\n", name.c_str(), bytes, a, b,
                    ratio(b, a), c, ratio(c, a), same ? "" : "  (outcomes differ)");
    }
    for (const auto& [label, totals] :
         {std::pair{"total", all}, std::pair{"total over files above 1 MiB", large}}) {
        std::printf("%-56s %10s %11.1f %10.1f %7.3f %10.1f %7.3f\n", label, "", totals.in_process,
                    totals.worker, ratio(totals.worker, totals.in_process), totals.ahead,
                    ratio(totals.ahead, totals.in_process));
    }
    return 0;
}
