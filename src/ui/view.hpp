#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/model.hpp"
#include "model/options.hpp"
#include "platform/env.hpp"

// What the interface reads of the application every frame (UiView) and what it asks of it in
// return (UiCommand). The interface changes nothing of the application itself.
namespace quorlin::ui {

// The five render modes in the order of their labels and of the settings file's numbers.
enum class RenderMode : std::uint8_t { Gouraud = 0, GouraudEdges, Edges, HiddenEdges, Sketch };

enum class Projection : std::uint8_t { Perspective = 0, Orthographic = 1 };

// As stored in the settings file: 0 dark, 1 light. Other numbers can be read from a hand-edited
// file and are kept as they are (the interface then draws dark, the 3D view light).
enum class Background : std::uint64_t { Dark = 0, Light = 1 };

// As stored in the settings file: 0 puts the assembly panel on the left, any other number on
// the right.
enum class PanelSide : std::uint64_t { Left = 0, Right = 1 };

namespace command {
struct Open {};
struct Quit {};
struct Fit {};
struct ResetView {};
struct Capture {};
struct Aspect {
    RenderMode mode = RenderMode::Gouraud;
};
struct Projection {
    ui::Projection kind = ui::Projection::Perspective;
};
struct Background {
    ui::Background value = ui::Background::Dark;
};
struct PanelSide {
    ui::PanelSide side = ui::PanelSide::Left;
};
struct Toggle {
    std::uint64_t node = 0;
};
struct Collapse {
    std::uint64_t node = 0;
};
struct Select {
    std::optional<std::uint64_t> node;
};
struct Isolate {
    std::uint64_t node = 0;
};
struct ShowAll {};
}  // namespace command

using UiCommand =
    std::variant<command::Open, command::Quit, command::Fit, command::ResetView, command::Capture,
                 command::Aspect, command::Projection, command::Background, command::PanelSide,
                 command::Toggle, command::Collapse, command::Select, command::Isolate,
                 command::ShowAll>;

// "Open", "Aspect(2)", "Select(Some(3))", "Select(None)".
std::string debug_text(const UiCommand& command);

// The scalar part of an installed model.
struct ModelSummary {
    std::optional<double> exact_volume;
    std::vector<model::StageTiming> stages;
    model::Duration total_time{};
    const char* format = "";
    model::LoadStats stats;
};

using NodeSet = std::set<std::uint64_t>;

// The application as the interface sees it, rebuilt by the frame loop for every pass. The
// lists and sets are borrowed from the application for the pass.
struct UiView {
    UiView(const ModelSummary& model, const NodeSet& hidden, const NodeSet& collapsed)
        : model(model), hidden(hidden), collapsed(collapsed) {}

    std::optional<std::uint64_t> selection;
    std::optional<std::uint64_t> scroll_to;  // a node to bring into view in this pass
    std::string model_name;                  // empty while no model is installed
    const ModelSummary& model;
    // The assembly tree in depth-first order, with per-node child lists, the roots and totals
    // over each node and its descendants.
    std::span<const model::TreeNode> nodes;
    std::span<const std::vector<std::uint64_t>> children;
    std::span<const std::uint64_t> roots;
    std::span<const std::uint64_t> node_faces;
    std::span<const std::uint64_t> node_triangles;
    std::span<const std::uint64_t> node_solids;
    std::span<const std::optional<model::Colour>> node_colour;
    // The distinct characters of the model's name and node names, in code point order: the
    // fonts are built for them when a model is installed.
    std::span<const char32_t> name_characters;
    const NodeSet& hidden;
    const NodeSet& collapsed;
    std::array<std::string_view, 5> render_mode_labels{};
    std::array<std::string_view, 2> projection_labels{};
    std::string gpu_label;
    model::LoadOptions load_options;  // those the shown model was loaded with
    // The engine that built the shown model's exact geometry, from the road its format took.
    model::Engine engine = model::Engine::Occt;
    std::optional<std::string> path;
    std::optional<std::string> loading_name;
    std::optional<std::string> status;
    double load_seconds = 0.0;
    std::uint64_t file_bytes = 0;                  // 0 when the size could not be read
    RenderMode render_mode = RenderMode::Gouraud;  // the saved start-up mode
    Projection projection = Projection::Perspective;
    Background background = Background::Dark;
    PanelSide panel_side = PanelSide::Right;
    double frame_ms = 0.0;
    bool moving = false;
    std::array<std::uint32_t, 2> moving_size{};  // meaningful only while `moving`
    std::uint32_t msaa = platform::DEFAULT_SAMPLES;
    bool from_cache = false;
    bool brep = true;  // the file carries exact geometry (not a mesh format)
};

// The node, or one of its ancestors through the parent links, is in `hidden`. The walk stops at
// a node without a parent or outside `nodes`.
bool is_node_hidden(std::span<const model::TreeNode> nodes, const NodeSet& hidden,
                    std::uint64_t node);

}  // namespace quorlin::ui
