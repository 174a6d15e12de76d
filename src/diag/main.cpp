#include <fmt/core.h>

#include <cstdio>
#include <new>
#include <string>

#include "diag/report.hpp"
#include "diag/snapshot.hpp"
#include "loader/load.hpp"
#include "loader/options.hpp"
#include "platform/log.hpp"

namespace quorlin::diag {

namespace {

// The exact volume is what the mesh is judged against, and a cached mesh would hide whatever
// the engine does today.
model::LoadOptions diag_options() {
    model::LoadOptions options = loader::options_from_environment();
    options.check_volume = true;
    options.use_cache = false;
    return options;
}

void write_error(const std::string& text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Loads the file, prints the report and the snapshots, and gives the exit code.
int report_and_judge(const std::string& path, int argc, char** argv,
                     const model::LoadOptions& options, const SnapshotSettings& snapshot_settings) {
    auto loaded = loader::load(path, options);
    if (!loaded) {
        write_error(fmt::format("{}: {}\n", path, loaded.error()));
        return EXIT_LOAD_FAILED;
    }
    const model::Model& model = loaded.value();
    const VolumeCheck volume = check_volume(model);
    print_report(model, volume, stdout);

    const auto snapshots = snapshot_folder(argc, argv);
    if (!snapshots) fatal_stop(snapshots.error());
    if (const auto& folder = *snapshots) {
        if (const auto created = create_snapshot_folder(*folder); !created) {
            write_error(created.error() + "\n");
            return EXIT_LOAD_FAILED;
        }
        if (const auto run = run_snapshots(model, *folder, snapshot_settings, stdout, stderr); !run)
            fatal_stop(run.error());
    }

    const Verdict verdict = decide_verdict(model, volume);
    if (!verdict.message.empty()) write_error(verdict.message);
    return verdict.exit_code;
}

}  // namespace

int diag_main(int argc, char** argv) {
    log::init({.milliseconds = false});
    // The environment, read once: the load's options and the snapshots' settings.
    const model::LoadOptions options = diag_options();
    const SnapshotSettings snapshot_settings = snapshot_settings_from_environment();

    if (argc < 2) {
        write_error(std::string(USAGE));
        return EXIT_USAGE;
    }
    const auto path_argument = argument_text(argv[1], 1);
    if (!path_argument) fatal_stop(path_argument.error());
    const std::string& path = *path_argument;

    try {
        return report_and_judge(path, argc, argv, options, snapshot_settings);
    } catch (const std::bad_alloc&) {
        // The model is freed on the way out; the report stops where memory ran out.
        write_error(fmt::format("{}: {}\n", path, loader::NEEDS_MORE_MEMORY));
        return EXIT_LOAD_FAILED;
    }
}

}  // namespace quorlin::diag

int main(int argc, char** argv) {
    return quorlin::diag::diag_main(argc, argv);
}
