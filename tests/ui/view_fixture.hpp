/*
 * Supplies a small ready-made model and the view built from it, with tree, counts, colours, labels
 * and file details. The per-node vectors run in parallel, keyed by position in nodes, so adding a
 * node means extending each of them. The fixture owns the data and view() assembles a new UiView
 * from it on each call. Change members before that call, and keep the fixture alive while the view
 * is in use.
 */
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ui/view.hpp"

// A small application picture for the panels:
//   0 Ensemble
//     1 Châssis
//       2 Vis M6
//       3 Écrou
//     4 Capot
//   5 Libre
namespace quorlin::ui::test {

struct ViewFixture {
    ModelSummary model;
    NodeSet hidden;
    NodeSet collapsed;
    std::vector<model::TreeNode> nodes{{std::nullopt, "Ensemble", 0},
                                       {0, "Châssis", 1},
                                       {1, "Vis M6", 2},
                                       {1, "Écrou", 2},
                                       {0, "Capot", 1},
                                       {std::nullopt, "Libre", 0}};
    // Must mirror the parents in nodes: 2 and 3 name 1 as parent, so entry 1 is {2, 3}.
    std::vector<std::vector<std::uint64_t>> children{{1, 4}, {2, 3}, {}, {}, {}, {}};
    std::vector<std::uint64_t> roots{0, 5};
    // A parent's count is the sum over its children: 14 = 8 + 6, and 8 = 6 + 2. Triangles and
    // solids follow the same rule.
    std::vector<std::uint64_t> faces{14, 8, 6, 2, 6, 0};
    std::vector<std::uint64_t> triangles{140, 80, 60, 20, 60, 0};
    std::vector<std::uint64_t> solids{3, 2, 1, 1, 1, 0};
    std::vector<std::optional<model::Colour>> colours{std::nullopt,
                                                      std::nullopt,
                                                      model::Colour{0.8, 0.1, 0.1},
                                                      std::nullopt,
                                                      model::Colour{1.2, 0.5, 0.0},
                                                      std::nullopt};

    // Order matters: "Croquis" sits at index 4, the number of RenderMode::Sketch.
    static constexpr std::array<std::string_view, 5> MODES{"Gouraud", "Gouraud + arêtes", "Arêtes",
                                                           "Arêtes + arêtes cachées", "Croquis"};
    static constexpr std::array<std::string_view, 2> PROJECTIONS{"Perspective", "Orthogonale"};

    ViewFixture() {
        model.format = "STEP";
        model.stats.faces = 14;
        // Set independently of the per-node counts, where the root holds 140.
        model.stats.triangles = 1234567;
        model.stats.colours = 1;
    }

    // The view of a loaded model; `with_tree` false gives an empty tree.
    UiView view(bool with_tree = true) const {
        UiView v(model, hidden, collapsed);
        v.model_name = "ensemble.step";
        v.path = "/pièces/ensemble.step";
        if (with_tree) {
            v.nodes = nodes;
            v.children = children;
            v.roots = roots;
            v.node_faces = faces;
            v.node_triangles = triangles;
            v.node_solids = solids;
            v.node_colour = colours;
        }
        v.render_mode_labels = MODES;
        v.projection_labels = PROJECTIONS;
        v.render_mode = RenderMode::GouraudEdges;
        v.gpu_label = "llvmpipe (Gl)";
        v.load_seconds = 1.5;
        v.file_bytes = 2048;
        return v;
    }
};

}  // namespace quorlin::ui::test
