// The built-in STEP parser against OCCT's STEPControl_Reader::ReadFile on the same files, in the
// same run: parse throughput on one thread and on every core, the later stages (entity table,
// styles, placements), and the parsed structure's size against the file's.
//
// usage: bench_step_parse [--runs N] [--no-occt] [FILE.step ...]
// Without files it measures the largest STEP file of the corpus. A large assembly comes from
// ../shared/tools/make-big-step (written under /tmp, never into the repository).
#include <sys/resource.h>
#include <tbb/task_arena.h>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <STEPControl_Reader.hxx>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "step/entities.hpp"
#include "step/parse.hpp"
#include "step/placements.hpp"
#include "step/styles.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quorlin::step;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Needs at least one value, which main ensures by holding the run count at 1 or more. For an even
// count it takes the upper of the two middle values: of four, the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Linux gives ru_maxrss in KiB, so this is in MiB. It is the highest level the process has reached
// and never falls, so a figure also carries the peaks of earlier stages and of files measured
// before.
double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::filesystem::path largest_corpus_step() {
    std::filesystem::path largest;
    std::uintmax_t size = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             std::filesystem::path(QUORLIN_CORPUS_DIR) / "step")) {
        if (entry.is_regular_file() && entry.file_size() > size) {
            size = entry.file_size();
            largest = entry.path();
        }
    }
    return largest;
}

// Median seconds of `runs` parses of the text with the given threads.
double time_parse(std::string_view text, unsigned threads, int runs) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        auto exchange = parse(StepText::borrow(text), ParseOptions{threads, 0});
        // The time is taken before the parsed structure goes out of scope, so freeing it is not
        // counted.
        times.push_back(seconds_since(start));
        if (!exchange) {
            std::fprintf(stderr, "parse failed: %s\n", exchange.error().c_str());
            return 0.0;
        }
    }
    return median(times);
}

// Reads the file twice, parses it once to keep a structure for the later stages, then times fresh
// parses and, if asked, OCCT on the same path. A failed read or parse ends this file's report, and
// main goes on to the next.
void measure(const std::filesystem::path& path, int runs, bool with_occt) {
    const unsigned cores = static_cast<unsigned>(tbb::this_task_arena::max_concurrency());
    std::printf("%s\n", path.c_str());

    // The first read may come from the disk; the second shows the read itself.
    auto start = Clock::now();
    // The first text lives only within this if statement, so it is freed before the second read
    // and two copies are never held at once. Its release falls inside the first read's time.
    if (auto first = read_step_text(path); !first) {
        std::printf("  cannot read: %s\n", first.error().c_str());
        return;
    }
    const double first_read = seconds_since(start);
    start = Clock::now();
    auto text = read_step_text(path);
    const double read = seconds_since(start);
    if (!text) return;
    // Megabytes here are 10^6 bytes, as for the structure's size below, so their ratio compares
    // like with like.
    const double mb = static_cast<double>(text->size()) / 1e6;
    std::printf("  size %.1f MB, read + UTF-8 check %.3f s (first read %.3f s)\n", mb, read,
                first_read);

    // Must be taken before the parse: the peak only rises, and the growth printed below is read
    // against this value.
    const double rss_before = peak_rss_mb();
    auto exchange = parse(StepText::borrow(text->view()), ParseOptions{0, 0});
    if (!exchange) {
        std::printf("  parse failed: %s\n", exchange.error().c_str());
        return;
    }
    const double structure = static_cast<double>(exchange->memory_bytes()) / 1e6;
    std::size_t instances = 0;
    for (const Section& section : exchange->sections()) instances += section.size();
    std::printf(
        "  %zu instances; structure %.1f MB = %.2f x the file; peak RSS %.0f MB with the "
        "text, %.0f MB after the parse\n",
        instances, structure, structure / mb, rss_before, peak_rss_mb());

    // The third argument's thread count of 1 or 0 decides the road: 0 leaves the parser to use
    // every core. A 100 MB text parsed in 0.5 s is shown as 200 MB/s.
    const double one = time_parse(text->view(), 1, runs);
    const double all = time_parse(text->view(), 0, runs);
    std::printf("  parse, 1 thread   %8.3f s %8.0f MB/s\n", one, mb / one);
    std::printf("  parse, %u threads %8.3f s %8.0f MB/s\n", cores, all, mb / all);

    start = Clock::now();
    // The entity table is built from the first section alone, while styles and placements are
    // collected from the whole exchange.
    const EntityTable table = build_entity_table(exchange->sections().at(0));
    const double table_time = seconds_since(start);
    start = Clock::now();
    const StepStyles styles = collect_step_styles(*exchange);
    const double styles_time = seconds_since(start);
    start = Clock::now();
    const PlacementLinks placements = collect_placement_links(*exchange);
    const double placements_time = seconds_since(start);
    std::printf(
        "  entity table %.3f s (%zu shells, %zu faces, %zu refused), styles %.3f s (%zu colours), "
        "placements %.3f s (%s)\n",
        table_time, table.shells.size(), table.faces.size(), table.refusals.size(), styles_time,
        styles.colours.size(), placements_time, placements.empty() ? "none" : "an assembly");

    if (!with_occt) return;
    // OCCT is timed over a single run, the reader's construction included, and only for reading
    // the file, with no transfer to shapes. It comes last so that its memory does not raise the
    // peaks printed above for this file.
    start = Clock::now();
    STEPControl_Reader reader;
    const bool done = reader.ReadFile(path.c_str()) == IFSelect_RetDone;
    const double occt = seconds_since(start);
    std::printf("  OCCT ReadFile     %8.3f s %8.1f MB/s%s (peak RSS %.0f MB)\n", occt, mb / occt,
                done ? "" : " (failed)", peak_rss_mb());
    // Compares one OCCT read with the median parse on every core: 12 s against 0.1 s prints 120.
    std::printf("  built-in parse on %u threads is %.0f x faster than OCCT ReadFile\n", cores,
                occt / all);
}

}  // namespace

int main(int argc, char** argv) {
    // Takes away OCCT's stream printers so that its messages do not mix with the report.
    Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
    int runs = 5;
    bool with_occt = true;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that is no number, which max raises to 1, so the median has a
            // value to take.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--no-occt") == 0) {
            with_occt = false;
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (files.empty()) files.push_back(largest_corpus_step());
    for (const auto& file : files) measure(file, runs, with_occt);
    return 0;
}
