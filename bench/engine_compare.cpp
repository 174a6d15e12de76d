// The built-in STEP engine against the OCCT road, file by file. Each load runs in a child
// process of its own (cache off), so that the peak memory is that engine's alone; the child
// reports its counts, meshed volume, box, load time and peak resident memory (its own plus the
// OCCT worker's) on one line.
//
// usage: bench_engine_compare [--runs N] [FILE.step ...]   (default: every corpus STEP file)
//
// OCCT converts lengths to millimetres; the built-in engine keeps the file's unit, so its
// volume and box are scaled by the length unit of the file's first shell before comparing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "loader/load.hpp"
#include "loader/options.hpp"
#include "model/geometry.hpp"
#include "occt/layer.hpp"
#include "platform/log.hpp"
#include "step/parse.hpp"
#include "step/units.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace quorlin;

// Half an hour for each child, thus for one load of one engine. The child arms it as an alarm, and
// measure() reports the resulting SIGALRM as "timed out".
constexpr unsigned CHILD_SECONDS = 1800;

// Peak resident memory of this process in MiB (VmHWM).
double peak_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // "VmHWM:" has six characters, so atof starts behind it, skips the blanks and stops at the
        // unit: 204800 kB gives 200.0. Without such a line the peak counts as 0.
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0.0;
}

// Largest peak resident memory among the waited-for children in MiB: the OCCT road reads in a
// worker process, whose memory belongs to that road's load.
double children_peak_mib() {
    rusage usage{};
    if (getrusage(RUSAGE_CHILDREN, &usage) != 0) return 0.0;
    // Linux gives ru_maxrss in kibibytes, hence the single division, as for VmHWM.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Millimetres per length unit of the first shell's representation (1 when none is found).
double file_length_mm(const fs::path& path) {
    // Reads and parses the file again, apart from the load. run_child calls this after it has
    // taken time and peak, so the extra work enters neither. A file that cannot be read or parsed
    // gives 1, which leaves volume and box unscaled.
    auto text = step::read_step_text(path);
    if (!text) return 1.0;
    auto exchange = step::parse(std::move(*text));
    return exchange ? step::first_shell_length_mm(*exchange) : 1.0;
}

// One child's result as the parent sees it. The default state is a load that failed; counts,
// volume and box mean something only when loaded is set. The box holds the three minima, then the
// three maxima, and exact stays empty when the child sent no finite value.
struct Measure {
    bool loaded = false;
    std::string message;  // the load's message, or how the child ended
    std::uint64_t faces = 0, triangles = 0, unmeshed = 0, fast = 0, retrimmed = 0, solids = 0;
    double volume = 0.0;  // meshed, mm^3
    std::optional<double> exact;
    std::array<double, 6> box{};  // mm
    double seconds = 0.0;
    double peak = 0.0;  // MiB
};

Measure failure(std::string message) {
    Measure m;
    m.message = std::move(message);
    return m;
}

// The child: one load, one line on standard output.
int run_child(const std::string& engine, const fs::path& path) {
    // Armed before anything else, so the limit also covers the preparation of OCCT and the second
    // parse for the unit.
    alarm(CHILD_SECONDS);
    log::init({});
    if (engine != "natif") occt::prepare_occt();
    // The environment supplies the tolerances and other settings, but cache, volume check and
    // engine are set afterwards and win over it. Any engine name except "natif" means OCCT, here
    // and in the preparation above.
    model::LoadOptions options = loader::options_from_environment();
    options.use_cache = false;
    options.check_volume = true;
    options.engine = engine == "natif" ? model::Engine::Natif : model::Engine::Occt;
    const auto start = Clock::now();
    auto loaded = loader::load(path, options);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Both processes of the OCCT road are alive while the answer is read back, so their peaks add.
    const double peak = peak_mib() + children_peak_mib();
    if (!loaded) {
        std::string message = loaded.error();
        // Tabs separate the fields of the line. One left in the message would make a fifth field,
        // and parse_child_line would call the output unreadable.
        std::replace(message.begin(), message.end(), '\t', ' ');
        std::printf("failed\t%s\t%.6f\t%.1f\n", message.c_str(), seconds, peak);
        // A failed load still exits with 0: the failure travels in the text, and the parent looks
        // only for death by a signal.
        return 0;
    }
    const model::Model& m = *loaded;
    // The scale applies once to lengths and three times to volume. For a file in inches it is
    // 25.4, so a volume of 1 becomes 16387.064 mm^3.
    const double scale = options.engine == model::Engine::Natif ? file_length_mm(path) : 1.0;
    const double volume = model::meshed_volume(m) * scale * scale * scale;
    // Twelve fields between tabs, in the order parse_child_line reads them; change both together.
    // The six box numbers share one field and are parted by blanks. %.17g carries a double through
    // text without loss, and a missing exact volume goes out as nan.
    std::printf(
        "loaded\t%llu\t%llu\t%llu\t%llu\t%llu\t%zu\t%.17g\t%.17g\t%.17g %.17g %.17g %.17g %.17g "
        "%.17g\t%.6f\t%.1f\n",
        static_cast<unsigned long long>(m.stats.faces),
        static_cast<unsigned long long>(m.stats.triangles),
        static_cast<unsigned long long>(m.stats.unmeshed_faces),
        static_cast<unsigned long long>(m.stats.fast_path_faces),
        static_cast<unsigned long long>(m.stats.retrimmed_faces), m.solids.size(), volume,
        m.exact_volume.value_or(NAN), m.bbox_min[0] * scale, m.bbox_min[1] * scale,
        m.bbox_min[2] * scale, m.bbox_max[0] * scale, m.bbox_max[1] * scale, m.bbox_max[2] * scale,
        seconds, peak);
    return 0;
}

// Empty parts in the middle are kept, so an empty message still leaves a "failed" line with four
// fields. An empty line yields no parts at all, and a separator at the end adds none.
std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(line);
    std::string part;
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// Turns the child's line back into a Measure. The first word and the number of fields must both
// fit before a field is read, since the code below indexes them directly.
Measure parse_child_line(const std::string& line) {
    Measure m;
    const auto f = split(line, '\t');
    if (f.size() == 4 && f[0] == "failed") {
        m.message = f[1];
        m.seconds = std::atof(f[2].c_str());
        m.peak = std::atof(f[3].c_str());
        return m;
    }
    // Also catches empty output, as from a child whose exec failed or that ended early without a
    // signal.
    if (f.size() != 12 || f[0] != "loaded") {
        m.message = "unreadable child output";
        return m;
    }
    m.loaded = true;
    m.faces = std::stoull(f[1]);
    m.triangles = std::stoull(f[2]);
    m.unmeshed = std::stoull(f[3]);
    m.fast = std::stoull(f[4]);
    m.retrimmed = std::stoull(f[5]);
    m.solids = std::stoull(f[6]);
    m.volume = std::atof(f[7].c_str());
    const double exact = std::atof(f[8].c_str());
    // atof reads the child's nan back as NaN, which becomes an empty optional here.
    if (std::isfinite(exact)) m.exact = exact;
    const auto box = split(f[9], ' ');
    for (std::size_t k = 0; k < 6 && k < box.size(); ++k) m.box[k] = std::atof(box[k].c_str());
    m.seconds = std::atof(f[10].c_str());
    m.peak = std::atof(f[11].c_str());
    return m;
}

// Starts this same program again as a child for one load and collects its line through a pipe. A
// signal that ended the child decides the result, whatever was written before; otherwise the text
// goes to parse_child_line.
Measure measure(const std::string& engine, const fs::path& path) {
    int out[2];
    if (pipe(out) != 0) return failure("cannot create a pipe");
    const pid_t child = fork();
    if (child < 0) return failure("cannot fork");
    if (child == 0) {
        // The child's standard output becomes the pipe. Both original ends are then closed, as the
        // copy is all it needs.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        if (!std::getenv("COMPARE_VERBOSE")) freopen("/dev/null", "w", stderr);
        // The link names the running binary, so the restart depends neither on argv[0] nor on the
        // search path.
        const std::string exe = fs::read_symlink("/proc/self/exe");
        // The exec gives the child a fresh address space; a plain fork would carry the parent's
        // memory into the measured peak.
        execl(exe.c_str(), exe.c_str(), "--child", engine.c_str(), path.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the flush of stdio buffers copied by the
        // fork, which would otherwise send table rows of the parent into the pipe.
        _exit(127);
    }
    // The parent must drop its write end, or read would never report the end of the data.
    close(out[1]);
    std::string text;
    char buffer[4096];
    // Drain the pipe before waiting: a child blocked on a full pipe would not exit, and waitpid
    // would not return.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
        // main recognises crashes by these texts, "timed out" in full and "killed" as a prefix, so
        // keep them in step.
        return failure(WTERMSIG(status) == SIGALRM
                           ? "timed out"
                           : fmt::format("killed by signal {} ({})", WTERMSIG(status),
                                         strsignal(WTERMSIG(status))));
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return parse_child_line(text);
}

// Takes its own copy to sort. An even count gives the upper of the two middle values: 1, 2, 3, 4
// yields 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Several runs: the counts of the first, the median time and peak.
Measure measure_runs(const std::string& engine, const fs::path& path, int runs) {
    std::vector<double> seconds, peaks;
    Measure first;
    for (int r = 0; r < runs; ++r) {
        Measure m = measure(engine, path);
        seconds.push_back(m.seconds);
        peaks.push_back(m.peak);
        if (r == 0) first = m;
    }
    first.seconds = median(seconds);
    first.peak = median(peaks);
    return first;
}

// The largest shift of a box coordinate, in percent of the longest side of OCCT's box: 0.1 mm on a
// side of 200 mm is 0.05. A box without extent gives NaN, which fails the limit in main and so
// counts as checked but not as ok.
double box_off_percent(const Measure& ours, const Measure& occt) {
    double size = 0.0;
    for (int k = 0; k < 3; ++k) size = std::max(size, occt.box[k + 3] - occt.box[k]);
    if (!(size > 0.0)) return NAN;
    double off = 0.0;
    for (int k = 0; k < 6; ++k) off = std::max(off, std::abs(ours.box[k] - occt.box[k]));
    return off / size * 100.0;
}

bool is_step(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return ext == ".step" || ext == ".stp" || ext == ".p21";
}

std::string cut(std::string text, std::size_t width) {
    // The mark takes the last place, so the result is exactly width bytes: a name of 40 with width
    // 34 keeps 33 and gets "~".
    if (text.size() > width) text = text.substr(0, width - 1) + "~";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // Child mode comes before the option loop, which would take "--child" for a file name.
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return run_child(argv[2], argv[3]);
    int runs = 1;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (files.empty()) {
        for (const auto& entry :
             fs::recursive_directory_iterator(fs::path(QUORLIN_CORPUS_DIR) / "step")) {
            if (entry.is_regular_file() && is_step(entry.path())) files.push_back(entry.path());
        }
        // Directory iteration has no fixed order, so sorting keeps tables comparable between runs.
        // Files named on the command line stay in the order given.
        std::sort(files.begin(), files.end());
    }

    std::printf("%-34s %6s %6s %9s %9s %5s %5s %12s %12s %12s %7s %7s %8s %8s %6s %8s %8s\n",
                "file", "faces", "occt", "tris", "occt", "unm", "occt", "volume mm3", "occt mesh",
                "occt exact", "vol %", "box %", "time s", "occt s", "ratio", "peak MB", "occt MB");
    // Sums over all files. Times and OCCT's face counts cover files both engines load, while the
    // built-in engine's face counts cover every file it loads itself.
    struct Totals {
        std::uint64_t faces = 0, unmeshed = 0, fast = 0, retrimmed = 0, occt_faces = 0,
                      occt_unmeshed = 0;
        double seconds = 0, occt_seconds = 0;
        int files = 0, loaded = 0, occt_loaded = 0, volume_checked = 0, volume_ok = 0,
            box_checked = 0, box_ok = 0, crashes = 0;
    } total;
    for (const fs::path& file : files) {
        const Measure ours = measure_runs("natif", file, runs);
        const Measure occt = measure_runs("occt", file, runs);
        ++total.files;
        const std::string name =
            cut(fs::relative(file, fs::path(QUORLIN_CORPUS_DIR) / "step").string(), 34);
        // With one side missing there is nothing to compare: the row shows both outcomes, and the
        // file stays out of the time, volume and box figures.
        if (!ours.loaded || !occt.loaded) {
            std::printf("%-34s natif: %s | occt: %s | %.2fs / %.2fs\n", name.c_str(),
                        ours.loaded ? "loaded" : ours.message.c_str(),
                        occt.loaded ? "loaded" : occt.message.c_str(), ours.seconds, occt.seconds);
            if (ours.message.rfind("killed", 0) == 0 || ours.message == "timed out")
                ++total.crashes;
            total.loaded += ours.loaded;
            total.occt_loaded += occt.loaded;
            if (ours.loaded) {
                total.faces += ours.faces;
                total.unmeshed += ours.unmeshed;
                total.fast += ours.fast;
                total.retrimmed += ours.retrimmed;
            }
            continue;
        }
        ++total.loaded;
        ++total.occt_loaded;
        total.faces += ours.faces;
        total.unmeshed += ours.unmeshed;
        total.fast += ours.fast;
        total.retrimmed += ours.retrimmed;
        total.occt_faces += occt.faces;
        total.occt_unmeshed += occt.unmeshed;
        total.seconds += ours.seconds;
        total.occt_seconds += occt.seconds;
        // Our meshed volume against OCCT's exact one, where OCCT's own mesh passes its check.
        std::string volume_off = "-";
        // The exact volume serves as reference only for a single solid, when it is not near zero
        // and OCCT's own mesh lies within 5% of it. With 1000 exact and 960 from OCCT's mesh the
        // file is checked, and 985 from ours is 1.5% off, inside the 2% limit.
        if (occt.solids == 1 && occt.exact && std::abs(*occt.exact) > 1e-9 &&
            std::abs(occt.volume - *occt.exact) <= 0.05 * std::abs(*occt.exact)) {
            const double off = std::abs(ours.volume - *occt.exact) / std::abs(*occt.exact) * 100;
            volume_off = fmt::format("{:.3f}", off);
            ++total.volume_checked;
            total.volume_ok += off <= 2.0;
        }
        const double box_off = box_off_percent(ours, occt);
        ++total.box_checked;
        total.box_ok += box_off <= 0.1;
        std::printf(
            "%-34s %6llu %6llu %9llu %9llu %5llu %5llu %12.5g %12.5g %12.5g %7s %7.3f %8.3f "
            "%8.3f %6.3f %8.1f %8.1f\n",
            name.c_str(), static_cast<unsigned long long>(ours.faces),
            static_cast<unsigned long long>(occt.faces),
            static_cast<unsigned long long>(ours.triangles),
            static_cast<unsigned long long>(occt.triangles),
            static_cast<unsigned long long>(ours.unmeshed),
            static_cast<unsigned long long>(occt.unmeshed), ours.volume, occt.volume,
            occt.exact.value_or(NAN), volume_off.c_str(), box_off, ours.seconds, occt.seconds,
            ours.seconds / occt.seconds, ours.peak, occt.peak);
        // Shows each compared row as it finishes, even when the output goes to a file.
        std::fflush(stdout);
    }
    std::printf(
        "\ntotals: %d files; built-in loaded %d, OCCT loaded %d, built-in crashes or timeouts %d\n",
        total.files, total.loaded, total.occt_loaded, total.crashes);
    std::printf(
        "built-in faces %llu: fast path %llu (%.1f%%), retrimmed %llu, unmeshed %llu (%.2f%%)\n",
        static_cast<unsigned long long>(total.faces), static_cast<unsigned long long>(total.fast),
        total.faces ? 100.0 * total.fast / total.faces : 0.0,
        static_cast<unsigned long long>(total.retrimmed),
        static_cast<unsigned long long>(total.unmeshed),
        total.faces ? 100.0 * total.unmeshed / total.faces : 0.0);
    std::printf("OCCT faces %llu, unmeshed %llu (files both engines load)\n",
                static_cast<unsigned long long>(total.occt_faces),
                static_cast<unsigned long long>(total.occt_unmeshed));
    std::printf(
        "volume within 2%% of OCCT's exact volume: %d of %d single-solid files whose OCCT "
        "check passes\n",
        total.volume_ok, total.volume_checked);
    std::printf("box within 0.1%%: %d of %d\n", total.box_ok, total.box_checked);
    // The ratio divides the sums, so slow files weigh most; below 1 the built-in engine is faster.
    std::printf("load time, files both engines load: built-in %.3fs, OCCT %.3fs (ratio %.3f)\n",
                total.seconds, total.occt_seconds,
                total.occt_seconds > 0 ? total.seconds / total.occt_seconds : 0.0);
    return 0;
}
