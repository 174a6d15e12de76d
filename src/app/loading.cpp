/*
 * Takes a file from a path to the model on screen. open_path hands the reading and preparing to a
 * loader thread, poll_load collects its outcome without waiting, and install_model replaces the
 * scene, the tree and the figures kept in `installed`. loading.pending marks a load under way: the
 * dialog declines while it is set, whereas open_path replaces it. A failed load leaves the
 * installed model alone and only sets a status text.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "app/app.hpp"
#include "app/file_dialog.hpp"
#include "loader/load.hpp"
#include "model/text.hpp"
#include "platform/log.hpp"

namespace quorlin::app {

namespace {

constexpr const char* LOG_TARGET = "quorlin";

}  // namespace

void App::start_idle_worker() {
    // The old slot is emptied first, so a failed start leaves no worker rather than a used one;
    // the next load is then handed an empty optional.
    loading.idle_worker.reset();
    auto started = loader::IdleWorker::start();
    if (!started) {
        log::warn(LOG_TARGET, "{}", started.error());
        return;
    }
    loading.idle_worker.emplace(std::move(*started));
}

void App::open_path(const std::filesystem::path& path_to_open) {
    log::info(LOG_TARGET, "reading {}", lossy_utf8(path_to_open.string()));
    // The worker started ahead reads the file if OCCT does; a fresh one waits for the next load.
    auto idle = std::make_shared<std::optional<loader::IdleWorker>>(std::move(loading.idle_worker));
    // The loader thread also prepares what installation needs, so this thread only uploads.
    auto started = start_loader_thread(
        path_to_open, [idle, options = load_options](const std::filesystem::path& p,
                                                     platform::CancelToken& cancel) {
            auto loaded = loader::load(p, options, &cancel, std::move(*idle));
            if (!loaded) return LoadOutcome(Error{loaded.error()});
            PreparedModel prepared = prepare_model(std::move(loaded).value());
            prepared.options = options;
            return LoadOutcome(std::move(prepared));
        });
    // Runs before the check of `started`, because the old worker has gone into the closure whether
    // or not the thread came up.
    start_idle_worker();
    // On this path loading.pending is not touched, so an earlier load goes on and can still be
    // installed.
    if (!started) {
        loading.stop_reason = "cannot start the loader thread: " + started.error();
        return;
    }
    // A load still pending is abandoned: its OCCT worker, if it has one, is ended; its thread
    // drops whatever it still sends.
    loading.pending.reset();
    loading.pending.emplace(std::move(*started));
    // Drops the message of an earlier failed load; poll_load sets a new one if this load fails
    // too.
    loading.status.reset();
    update_title();
}

void App::open_dialog() {
    if (loading.pending) {
        log::info(LOG_TARGET, "a file is already being read");
        return;
    }
    if (!loading.file_dialogs_ready) return;
    if (auto chosen = platform::show_open_dialog(open_dialog_filters())) open_path(*chosen);
}

void App::poll_load() {
    if (!loading.pending) return;
    auto outcome = loading.pending->poll();
    // The outcome is either NothingYet or a LoadOutcome, so the std::get below cannot throw once
    // this test has passed.
    if (std::holds_alternative<PendingLoad::NothingYet>(outcome)) return;
    // Taken as a copy, since the reset on the next line destroys the object that knows the name.
    const std::string display_name = loading.pending->display_name();
    loading.pending.reset();
    auto& result = std::get<LoadOutcome>(outcome);
    // The scene is not cleared on failure: the previous model stays visible and pickable, and only
    // the status and title change.
    if (!result) {
        log::error(LOG_TARGET, "{}", result.error());
        loading.status = display_name + " : " + result.error();
        frame.needs_redraw = true;
        update_title();
        return;
    }
    loading.status.reset();
    install_model(std::move(result).value());
}

// For a model that is already in memory: the preparation runs on the calling thread, and the
// options recorded are those in force now. A load started by open_path records the options it was
// started with instead.
void App::install_model(model::Model model) {
    PreparedModel prepared = prepare_model(std::move(model));
    prepared.options = load_options;
    install_model(std::move(prepared));
}

void App::install_model(PreparedModel prepared) {
    const auto start = Clock::now();
    // Must come before the loop, which appends to the lists that clear_scene empties; the ranges
    // stored below are indices into those lists.
    clear_scene();
    for (const auto& solid : prepared.solids) {
        SolidObjects solid_objects;
        solid_objects.node = solid.node;
        // Each solid owns the half-open range from faces_begin to faces_end. With 3 instances
        // present and a solid of 2 face batches, the range is 3 to 5, and the next solid begins at
        // 5. A solid without faces gets an empty range.
        solid_objects.faces_begin = objects.face_instances.size();
        for (const auto& faces : solid.faces)
            add_face_instance(faces.arrays, faces.colour, faces.two_sided);
        // Empty when the solid has no edge indices, so readers must test it before using it as an
        // index.
        solid_objects.edge_instance = add_edge_instance(solid.edges);
        solid_objects.faces_end = objects.face_instances.size();
        objects.solid_objects.push_back(solid_objects);
    }
    // Picking and silhouettes share this one set of records, so it is handed over before the
    // silhouettes are reset with it. That reset only stores the pointer; the meshes are built on
    // the first request.
    objects.pick_records = std::move(prepared.pick_records);
    objects.silhouettes.reset(objects.pick_records);

    // A reference into `prepared`, whose parts are moved out one by one below; a moved part such
    // as the tree or the stages must not be read from here afterwards.
    model::Model& loaded = prepared.model;
    installed.nodes = std::move(loaded.tree);
    parts.selection.reset();
    parts.collapsed.clear();
    installed.tree = std::move(prepared.tree);
    installed.name_characters = std::move(prepared.name_characters);

    view.model_box = model::Box{loaded.bbox_min, loaded.bbox_max};
    installed.model_name = loaded.name;
    installed.file_bytes = prepared.file_bytes;
    installed.path = loaded.path;
    installed.load_seconds = std::chrono::duration<double>(loaded.total_time).count();
    installed.from_cache = loaded.stats.from_cache;
    installed.options = prepared.options;
    installed.model = ui::ModelSummary{loaded.exact_volume, std::move(loaded.stages),
                                       loaded.total_time, loaded.format, loaded.stats};

    const auto& stats = installed.model.stats;
    log::info(LOG_TARGET,
              "{}: {} shells, {} faces, {} triangles in {:.2f}s ({} fast, {} retrimmed, {} "
              "unmeshed)",
              installed.model_name, stats.shells, stats.faces, stats.triangles,
              installed.load_seconds, stats.fast_path_faces, stats.retrimmed_faces,
              stats.unmeshed_faces);
    fit_view();
    // Needs the instance lists, the solids' ranges and installed.nodes filled in above: it gives
    // the new objects their colours and visibility for the current mode.
    apply_render_mode();
    update_title();
    log::debug(LOG_TARGET, "installed in {:.0f} ms on the main thread",
               std::chrono::duration<double, std::milli>(Clock::now() - start).count());
}

}  // namespace quorlin::app
