/*
 * Turns a loaded model into arrays for upload, pick records and tree totals. Solids are prepared
 * in parallel, each writing only to its own slot, so no lock is needed and their order is kept.
 * The source geometry is dropped last, once everything that reads it has finished.
 */
#include "app/installation.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "ui/format.hpp"

namespace quorlin::app {

namespace {

PreparedSolid prepare_solid(const model::Model& model, const model::Solid& solid) {
    PreparedSolid prepared;
    prepared.node = solid.node;
    for (auto group : solid.groups) {
        if (group >= model.groups.size()) continue;
        const auto& source = model.groups[group];
        // A closed solid's back faces are culled: its large meshes are drawn in clusters.
        const auto order =
            solid.closed ? scene::TriangleOrder::Clustered : scene::TriangleOrder::AsGiven;
        prepared.faces.push_back(
            {scene::face_arrays(source.mesh, order), source.colour, !solid.closed});
    }
    // The end is clamped first and the begin against it, so the length cannot wrap below zero.
    // With 10 edges, a range of 12 to 15 becomes 10 to 10, an empty span.
    const auto end = std::min<std::uint64_t>(solid.edges_end, model.edges.size());
    const auto begin = std::min<std::uint64_t>(solid.edges_begin, end);
    prepared.edges = scene::edge_arrays(std::span<const model::Polyline>(
        model.edges.data() + begin, static_cast<std::size_t>(end - begin)));
    return prepared;
}

PickRecord pick_record(const model::Model& model, const model::Solid& solid) {
    PickRecord record;
    record.node = solid.node;
    for (auto group : solid.groups)
        if (group < model.groups.size()) solid_bounds(record, model.groups[group].mesh);
    return record;
}

}  // namespace

PreparedModel prepare_model(model::Model model) {
    PreparedModel prepared;
    const auto& solids = model.solids;
    // Both vectors get their full size before the loop, because growing them would move elements
    // while other threads write.
    prepared.solids.resize(solids.size());
    auto records = std::make_shared<std::vector<PickRecord>>(solids.size());
    tbb::parallel_for(std::size_t{0}, solids.size(), [&](std::size_t i) {
        // The two halves only read the model and write to different objects, so they can run side
        // by side.
        tbb::parallel_invoke([&] { prepared.solids[i] = prepare_solid(model, solids[i]); },
                             [&] { (*records)[i] = pick_record(model, solids[i]); });
    });
    prepared.pick_records = std::move(records);
    // Has to run before the groups and solids are emptied below.
    prepared.tree = build_tree_stats(model.tree, model.solids, model.groups);
    std::error_code error;
    // With an error code, an unreadable file gives a size of 0 instead of an exception.
    const auto size = std::filesystem::file_size(model.path, error);
    prepared.file_bytes = error ? 0 : size;
    ui::CharacterSet characters;
    characters.add(model.name);
    for (const auto& node : model.tree) characters.add(node.name);
    prepared.name_characters = characters.sorted();

    // The geometry now lives in the prepared arrays and records.
    model.groups = {};
    model.edges = {};
    model.solids = {};
    prepared.model = std::move(model);
    return prepared;
}

}  // namespace quorlin::app
