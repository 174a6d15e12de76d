/*
 * Checks the assembly tree's texts, its rule for hidden nodes, and the commands the panel gives
 * back for clicks. A view is built from the fixture's lists, a pass runs the panel over it, and
 * the commands of that pass come back as a list. Nothing applies those commands: a test that needs
 * their effect, such as a new selection, writes it into the view before the next pass. Click
 * places are computed from the layout constants, so they hold only for the 1280 x 800 display.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/assembly_panel.hpp"
#include "ui/buttons.hpp"
#include "ui/headless_ui.hpp"
#include "ui/layout.hpp"
#include "ui/view_fixture.hpp"
#include "ui/widgets.hpp"

namespace quorlin::ui {
namespace {

using Commands = std::vector<UiCommand>;

// Keeps the order of the commands, so a test compares the full list of a pass and an extra command
// fails it as surely as a missing one.
std::vector<std::string> texts(const Commands& commands) {
    std::vector<std::string> out;
    for (const auto& command : commands) out.push_back(debug_text(command));
    return out;
}

TEST(TreeTexts, CountsAndPlurals) {
    // The thousands are set apart by a no-break space, which looks like a plain one in a failure
    // message but does not compare equal to it.
    const std::string nbsp = "\u00A0";
    EXPECT_EQ(node_count_text(1), "1 pièce");
    EXPECT_EQ(node_count_text(2), "2 pièces");
    EXPECT_EQ(node_count_text(1234), "1" + nbsp + "234 pièces");
    EXPECT_EQ(hidden_count_text(0), "Tout est affiché");
    EXPECT_EQ(hidden_count_text(1), "1 pièce masquée");
    EXPECT_EQ(hidden_count_text(3), "3 pièces masquées");
}

TEST(NodeHidden, ThroughAnyAncestorAndBoundedByTheList) {
    test::ViewFixture f;
    // Hiding goes down the tree, not up: node 3 is hidden through node 1, while node 0 above it
    // stays shown. Number 99 has no node behind it, so it counts as hidden only when the set
    // itself names it.
    f.hidden = {1};
    EXPECT_TRUE(is_node_hidden(f.nodes, f.hidden, 1));
    EXPECT_TRUE(is_node_hidden(f.nodes, f.hidden, 3));
    EXPECT_FALSE(is_node_hidden(f.nodes, f.hidden, 4));
    EXPECT_FALSE(is_node_hidden(f.nodes, f.hidden, 0));
    EXPECT_FALSE(is_node_hidden(f.nodes, f.hidden, 99));
    f.hidden = {99};
    EXPECT_TRUE(is_node_hidden(f.nodes, f.hidden, 99));
    // A parent link that loops (impossible in a model) still ends.
    f.nodes[0].parent = 2;
    // No node on the loop is in the set, so the climb finds no match to stop at and has to end by
    // its own bound.
    f.hidden = {42};
    EXPECT_FALSE(is_node_hidden(f.nodes, f.hidden, 2));
}

// The assembly panel on the right of a 1280 x 800 display: rows start 6 below the header.
class AssemblyPanel : public testing::Test {
protected:
    static constexpr float LEFT = 1280 - ASSEMBLY_PANEL_WIDTH;
    static constexpr float FIRST_ROW_CENTRE = TOP_BAR_HEIGHT + PANEL_HEADER_HEIGHT + 6 + 15;
    // Counts the rows on show, not node numbers. The two agree only while nothing is folded: with
    // node 1 folded, row 2 is node 4.
    static float row_y(int row) {
        return FIRST_ROW_CENTRE + row * (TREE_ROW_HEIGHT + TREE_ROW_GAP);
    }
    static float chevron_x(int depth) { return LEFT + 22 + TREE_INDENT * depth; }
    static constexpr float EYE_X = 1280 - 18;
    static constexpr float NAME_X = LEFT + 150;

    // Takes a fresh view each time, so changes to the fixture's hidden or collapsed sets count
    // from the next click, while a Select answered earlier is not carried over.
    Commands click(float x, float y) { return ui.click(f.view(), x, y); }

    test::ViewFixture f;
    test::HeadlessUi ui;
};

TEST_F(AssemblyPanel, AClickOnARowSelectsItAndAClickOnTheSelectedRowClears) {
    ui.settle(f.view());
    EXPECT_EQ(texts(click(NAME_X, row_y(0))), std::vector<std::string>{"Select(Some(0))"});
    EXPECT_EQ(texts(click(NAME_X, row_y(4))), std::vector<std::string>{"Select(Some(4))"});
    f.hidden = {};
    auto view = f.view();
    view.selection = 4;
    ui.move_to(NAME_X, row_y(4));
    ui.idle(view);
    // Pressed and released by hand, in two passes, to show that the command comes with the press
    // and that the release adds none.
    ui.button_down();
    EXPECT_EQ(texts(ui.pass(view)), std::vector<std::string>{"Select(None)"});
    ui.button_up();
    EXPECT_TRUE(ui.pass(view).empty());
}

TEST_F(AssemblyPanel, ADoubleClickSelectsThenIsolates) {
    ui.settle(f.view());
    auto view = f.view();
    ui.move_to(NAME_X, row_y(2));
    ui.pass(view);
    ui.button_down();
    EXPECT_EQ(texts(ui.pass(view)), std::vector<std::string>{"Select(Some(2))"});
    ui.button_up();
    ui.pass(view);
    view.selection = 2;  // the first click's effect, as the application gives it back
    ui.button_down();
    // The second press lands on a row that is selected by now, so it clears the selection like a
    // single click would, and the isolation follows in the same pass.
    EXPECT_EQ(texts(ui.pass(view)), (std::vector<std::string>{"Select(None)", "Isolate(2)"}));
    ui.button_up();
    ui.pass(view);
}

// Two clicks at `at`, pressed at 0 and at `second` seconds, each let go 0.05 s later.
ButtonQueue two_clicks(ImVec2 at, double second) {
    // Queues four changes, in the order of their times: press, release, press, release. Fed one
    // per pass, they need four passes to drain.
    ButtonQueue buttons;
    for (const double pressed : {0.0, second}) {
        buttons.push(0, true, pressed, at);
        buttons.push(0, false, pressed + 0.05, at);
    }
    return buttons;
}

// The frame gives the toolkit one button change per pass, so a double click spans three
// passes; on slow frames they outlast the double-click time, yet the presses came 0.1 s apart.
TEST_F(AssemblyPanel, ADoubleClickOnSlowFramesStillIsolates) {
    ui.settle(f.view());
    auto view = f.view();
    const ImVec2 name(NAME_X, row_y(2));
    ui.move_to(name.x, name.y);
    ui.pass(view);
    ButtonQueue buttons = two_clicks(name, 0.1);
    // Two frames of 0.25 s lie between the pass of the first press and that of the second, so
    // frame time alone would put them 0.5 s apart; the queued times say 0.1 s.
    ImGui::GetIO().DeltaTime = 0.25f;
    EXPECT_EQ(texts(ui.pass(view, &buttons)), std::vector<std::string>{"Select(Some(2))"});
    view.selection = 2;
    EXPECT_TRUE(ui.pass(view, &buttons).empty());
    EXPECT_EQ(texts(ui.pass(view, &buttons)),
              (std::vector<std::string>{"Select(None)", "Isolate(2)"}));
    EXPECT_TRUE(ui.pass(view, &buttons).empty());
}

// And quick frames do not make a double click of two presses half a second apart.
TEST_F(AssemblyPanel, TwoSlowClicksOnQuickFramesAreTwoClicks) {
    ui.settle(f.view());
    auto view = f.view();
    const ImVec2 name(NAME_X, row_y(2));
    ui.move_to(name.x, name.y);
    ui.pass(view);
    ButtonQueue buttons = two_clicks(name, 0.5);
    EXPECT_EQ(texts(ui.pass(view, &buttons)), std::vector<std::string>{"Select(Some(2))"});
    view.selection = 2;
    EXPECT_TRUE(ui.pass(view, &buttons).empty());
    // The selected row is cleared as by any single click; no Isolate may follow, however few
    // passes lay between the presses.
    EXPECT_EQ(texts(ui.pass(view, &buttons)), std::vector<std::string>{"Select(None)"});
    EXPECT_TRUE(ui.pass(view, &buttons).empty());
}

TEST_F(AssemblyPanel, TheEyeAndTheChevronTakeTheirClicksWithoutSelecting) {
    ui.settle(f.view());
    EXPECT_EQ(texts(click(EYE_X, row_y(3))), std::vector<std::string>{"Toggle(3)"});
    EXPECT_EQ(texts(click(chevron_x(1), row_y(1))), std::vector<std::string>{"Collapse(1)"});
    // A leaf has no chevron: its box is part of the row.
    EXPECT_EQ(texts(click(chevron_x(2), row_y(2))), std::vector<std::string>{"Select(Some(2))"});
}

TEST_F(AssemblyPanel, AFoldedNodeHidesItsChildren) {
    // Folding node 1 takes its children, nodes 2 and 3, out of the rows, so node 4 moves up from
    // row 4 to row 2.
    f.collapsed = {1};
    ui.settle(f.view());
    // Rows: Ensemble, Châssis, Capot, Libre.
    EXPECT_EQ(texts(click(NAME_X, row_y(2))), std::vector<std::string>{"Select(Some(4))"});
    EXPECT_EQ(texts(click(NAME_X, row_y(3))), std::vector<std::string>{"Select(Some(5))"});
}

TEST_F(AssemblyPanel, TheFooterOffersShowAllOnlyWhileSomethingIsHidden) {
    const float footer_y = 800 - STATUS_BAR_HEIGHT - ASSEMBLY_FOOTER_HEIGHT / 2;
    // The button ends 14 from the right edge; half its measured width further left is its middle.
    const float button_x = 1280 - 14 - button_size("Tout afficher").x / 2;
    ui.settle(f.view());
    EXPECT_TRUE(click(button_x, footer_y).empty());
    f.hidden = {1};
    ui.settle(f.view());
    EXPECT_EQ(texts(click(button_x, footer_y)), std::vector<std::string>{"ShowAll"});
}

TEST_F(AssemblyPanel, AnEmptyTreeShowsTheEmptyStateAndNoFooter) {
    const auto view = f.view(false);
    ui.settle(view);
    // A hidden node would bring up the button in a filled tree, so this shows that the empty state
    // wins over the hidden set.
    f.hidden = {3};
    const auto hidden_view = f.view(false);
    ui.settle(hidden_view);
    const float footer_y = 800 - STATUS_BAR_HEIGHT - ASSEMBLY_FOOTER_HEIGHT / 2;
    EXPECT_TRUE(ui.click(hidden_view, 1280 - 14 - 40, footer_y).empty());
    EXPECT_TRUE(ui.click(hidden_view, NAME_X, row_y(0)).empty());
}

TEST_F(AssemblyPanel, AScrollToBringsTheRowToTheMiddleOfTheTree) {
    // 300 roots: the tree scrolls.
    f.nodes.clear();
    // These lists run in parallel, one entry per node, so they are emptied and refilled together;
    // a root without children still needs its empty entry.
    f.children.clear();
    f.roots.clear();
    f.faces.clear();
    for (std::uint64_t i = 0; i < 300; ++i) {
        f.nodes.push_back({std::nullopt, "pièce " + std::to_string(i), 0});
        f.children.emplace_back();
        f.roots.push_back(i);
        f.faces.push_back(i);
    }
    auto view = f.view();
    ui.settle(view);
    // The request is given for one pass only and then withdrawn: the row must stay in the middle
    // during the passes that settle afterwards.
    view.scroll_to = 200;
    ui.pass(view);
    view.scroll_to.reset();
    ui.settle(view);
    const float tree_middle =
        (TOP_BAR_HEIGHT + PANEL_HEADER_HEIGHT + 800 - STATUS_BAR_HEIGHT - ASSEMBLY_FOOTER_HEIGHT) /
        2;
    EXPECT_EQ(texts(click(NAME_X, tree_middle)), std::vector<std::string>{"Select(Some(200))"});
}

TEST_F(AssemblyPanel, AVeryDeepTreeIsDrawnWithoutRecursion) {
    f.nodes.clear();
    f.children.clear();
    f.roots = {0};
    f.faces.clear();
    // Each node is the only child of the one before it. A walk that called itself per level would
    // go 100000 calls deep and could exhaust the stack.
    const std::uint64_t depth = 100000;
    for (std::uint64_t i = 0; i < depth; ++i) {
        f.nodes.push_back({i == 0 ? std::nullopt : std::optional<std::uint64_t>(i - 1), "n", i});
        f.children.push_back(i + 1 < depth ? std::vector<std::uint64_t>{i + 1}
                                           : std::vector<std::uint64_t>{});
    }
    // The hidden node is the last of the chain, 99999 links below the root, so the panel meets a
    // hidden set at full depth too.
    f.hidden = {depth - 1};
    ui.settle(f.view());
    EXPECT_EQ(texts(click(NAME_X, row_y(0))), std::vector<std::string>{"Select(Some(0))"});
}

}  // namespace
}  // namespace quorlin::ui
