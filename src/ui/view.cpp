/*
 * Gives commands a readable form for logs and decides whether a tree node is hidden through itself
 * or an ancestor. Neither function keeps state or changes its arguments.
 */
#include "ui/view.hpp"

#include <fmt/format.h>

#include "model/overloaded.hpp"

namespace quorlin::ui {

using model::Overloaded;

// The visitor has one lambda per alternative and no catch-all, so a command added to the variant
// stops the build until it gets a text here.
std::string debug_text(const UiCommand& command) {
    return std::visit(
        Overloaded{
            [](const command::Open&) { return std::string("Open"); },
            [](const command::Quit&) { return std::string("Quit"); },
            [](const command::Fit&) { return std::string("Fit"); },
            [](const command::ResetView&) { return std::string("ResetView"); },
            [](const command::Capture&) { return std::string("Capture"); },
            [](const command::Aspect& c) {
                return fmt::format("Aspect({})", static_cast<unsigned>(c.mode));
            },
            [](const command::Projection& c) {
                return fmt::format("Projection({})", static_cast<unsigned>(c.kind));
            },
            [](const command::Background& c) {
                return fmt::format("Background({})", static_cast<std::uint64_t>(c.value));
            },
            [](const command::PanelSide& c) {
                return fmt::format("PanelSide({})", static_cast<std::uint64_t>(c.side));
            },
            [](const command::Toggle& c) { return fmt::format("Toggle({})", c.node); },
            [](const command::Collapse& c) { return fmt::format("Collapse({})", c.node); },
            [](const command::Select& c) {
                return c.node ? fmt::format("Select(Some({}))", *c.node)
                              : std::string("Select(None)");
            },
            [](const command::Isolate& c) { return fmt::format("Isolate({})", c.node); },
            [](const command::ShowAll&) { return std::string("ShowAll"); },
        },
        command);
}

bool is_node_hidden(std::span<const model::TreeNode> nodes, const NodeSet& hidden,
                    std::uint64_t node) {
    // With nothing hidden, the common question is answered without walking the parent links.
    if (hidden.empty()) return false;
    // Parents come before their children, so the walk is at most as long as the list; the
    // bound keeps a damaged list from looping.
    for (std::size_t steps = 0; steps <= nodes.size(); ++steps) {
        // Tested before the range check, so a number outside the list still counts when the set
        // holds it. With parents 2 -> 1 -> 0 and only 0 hidden, node 2 answers true on the third
        // step.
        if (hidden.count(node) > 0) return true;
        if (node >= nodes.size() || !nodes[node].parent) return false;
        node = *nodes[node].parent;
    }
    // Reached only when the parent links form a loop, since a sound chain ends sooner; the node
    // then counts as shown.
    return false;
}

}  // namespace quorlin::ui
