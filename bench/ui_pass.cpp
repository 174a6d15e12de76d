/*
 * Builds an artificial assembly tree, wraps it in a view and times repeated interface passes over
 * that one view. The log is silenced, the interface settled and the pointer placed before timing
 * starts, so the loop measures a steady state and not the first layout. The registrations differ
 * only in the selected node and the node to scroll to.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/log.hpp"
#include "ui/headless_ui.hpp"

// One interface pass (new frame, panels, render to draw lists) over a 2,000-node assembly tree,
// every branch unfolded, headless at 1280 x 800. The goal is under 2 ms.
namespace {

using namespace quorlin;

// 10 assemblies of 9 sub-assemblies of 21 parts, plus 10 loose parts: 2,000 nodes.
struct BigTree {
    ui::ModelSummary model;
    ui::NodeSet hidden;
    ui::NodeSet collapsed;
    std::vector<model::TreeNode> nodes;
    // Holds one entry per node, as do the face, triangle, solid and colour lists, all indexed like
    // nodes; roots alone is a shorter list of indices.
    std::vector<std::vector<std::uint64_t>> children;
    std::vector<std::uint64_t> roots, faces, triangles, solids;
    std::vector<std::optional<model::Colour>> colours;
    std::array<std::string_view, 5> modes{"Gouraud", "Gouraud + arêtes", "Arêtes",
                                          "Arêtes + arêtes cachées", "Croquis"};
    std::array<std::string_view, 2> projections{"Perspective", "Orthogonale"};

    // Appends a node to all the parallel lists and returns its index. The parent must have been
    // added already, and the caller has to give a depth that fits it.
    std::uint64_t add(std::optional<std::uint64_t> parent, std::string name, std::uint64_t depth) {
        const std::uint64_t index = nodes.size();
        nodes.push_back({parent, std::move(name), depth});
        children.emplace_back();
        if (parent) {
            children[*parent].push_back(index);
        } else {
            roots.push_back(index);
        }
        // The remainders vary the figures from row to row without randomness: node 45 gets 11
        // faces and 57 triangles.
        faces.push_back(6 + index % 40);
        triangles.push_back(12 + index % 400);
        solids.push_back(1);
        colours.push_back(model::Colour{0.2, 0.4, 0.8});
        return index;
    }

    BigTree() {
        // A group takes 22 nodes with its parts, and an assembly 1 + 9 × 22 = 199. The loops
        // therefore make 1,990 nodes, and the loose parts fill up the rest.
        for (int a = 0; a < 10; ++a) {
            const auto assembly = add(std::nullopt, "Sous-ensemble " + std::to_string(a), 0);
            for (int s = 0; s < 9; ++s) {
                const auto sub = add(assembly, "Groupe " + std::to_string(s), 1);
                for (int p = 0; p < 21; ++p)
                    add(sub, "Pièce usinée n° " + std::to_string(nodes.size()), 2);
            }
        }
        while (nodes.size() < 2000) add(std::nullopt, "Pièce libre", 0);
        model.format = "STEP";
        // These totals are fixed figures for display, not sums over the nodes.
        model.stats.faces = 60000;
        model.stats.triangles = 1200000;
        model.stats.colours = 12;
        model.stages = {{"read", std::chrono::milliseconds(120)},
                        {"transfer", std::chrono::milliseconds(800)},
                        {"mesh", std::chrono::milliseconds(400)}};
        // Both are parts without children, so hiding them takes no branch out of the tree. The
        // collapsed set stays empty, which leaves everything unfolded.
        hidden = {5, 300};
    }

    ui::UiView view(std::optional<std::uint64_t> selection) const {
        ui::UiView v(model, hidden, collapsed);
        v.model_name = "grand-ensemble.step";
        v.path = "/pièces/grand-ensemble.step";
        v.nodes = nodes;
        v.children = children;
        v.roots = roots;
        v.node_faces = faces;
        v.node_triangles = triangles;
        v.node_solids = solids;
        v.node_colour = colours;
        v.render_mode_labels = modes;
        v.projection_labels = projections;
        v.selection = selection;
        v.gpu_label = "llvmpipe (Gl)";
        v.load_seconds = 1.32;
        v.file_bytes = 12345678;
        return v;
    }
};

void interface_pass(benchmark::State& state, std::optional<std::uint64_t> selection,
                    std::optional<std::uint64_t> scroll_to) {
    log::init_for_test(
        "off", false, [](std::string_view, void*) {}, nullptr);
    const BigTree tree;
    ui::test::HeadlessUi ui;
    auto view = tree.view(selection);
    // Set before settling, so that the settling already works with the scroll target.
    view.scroll_to = scroll_to;
    ui.settle(view);
    ui.move_to(1100, 400);  // over the tree: rows hover-tested every pass
    for (auto _ : state) benchmark::DoNotOptimize(ui.pass(view));
    state.counters["nodes"] = double(tree.nodes.size());
}

BENCHMARK_CAPTURE(interface_pass, tree_2000, std::nullopt, std::nullopt)
    ->Unit(benchmark::kMicrosecond);
// Node 1500 is a part deep in the tree: 1500 - 7 × 199 = 107 puts it in the eighth assembly,
// within its fifth group.
BENCHMARK_CAPTURE(interface_pass, tree_2000_selected, 1500, std::nullopt)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(interface_pass, tree_2000_scrolled_to, 1500, 1500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
