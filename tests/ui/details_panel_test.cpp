/*
 * Checks what the details panel says and what its buttons ask for. The first tests call the
 * functions that turn a view into texts, colours and widths and compare exact results, so a change
 * of wording or rounding fails here. The last two drive a whole interface through HeadlessUi: they
 * settle the layout, click where a button should be and read the commands back as text. Those
 * clicks rely on the panel's spacing being repeated in the fixture, so the two must change
 * together.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ui/assembly_panel.hpp"
#include "ui/details_panel.hpp"
#include "ui/headless_ui.hpp"
#include "ui/layout.hpp"
#include "ui/view_fixture.hpp"
#include "ui/widgets.hpp"

namespace quorlin::ui {
namespace {

using Commands = std::vector<UiCommand>;
const std::string NBSP = "\u00A0";

// Comparing the whole list as text prints readably on failure and also catches a click that asks
// for two things or for none.
std::vector<std::string> texts(const Commands& commands) {
    std::vector<std::string> out;
    for (const auto& command : commands) out.push_back(debug_text(command));
    return out;
}

TEST(AncestorPath, FromTheRootDownToTheParent) {
    test::ViewFixture f;
    EXPECT_EQ(ancestor_path(f.nodes, 0), "");
    EXPECT_EQ(ancestor_path(f.nodes, 1), "Ensemble");
    EXPECT_EQ(ancestor_path(f.nodes, 3), "Ensemble \u203A Châssis");
    EXPECT_EQ(ancestor_path(f.nodes, 42), "");
    f.nodes[1].parent = 77;  // a link that names no node ends the walk
    EXPECT_EQ(ancestor_path(f.nodes, 3), "Châssis");
}

// Hiding node 1 is enough for node 3 below it to read as hidden. Without exact geometry the face
// count is a dash, since a 0 would claim that the part has no faces.
TEST(PartStats, FacesOnlyForExactGeometryAndTheStateOfTheBranch) {
    test::ViewFixture f;
    const auto& p = PALETTE_DARK;
    f.hidden = {1};
    auto view = f.view();
    auto cells = part_stat_cells(view, 3, p);
    EXPECT_EQ(cells[0].label, "Faces");
    EXPECT_EQ(cells[0].value, "2");
    EXPECT_EQ(cells[1].value, "20");
    EXPECT_EQ(cells[2].value, "1");
    EXPECT_EQ(cells[3].label, "État");
    EXPECT_EQ(cells[3].value, "masquée");
    EXPECT_EQ(cells[3].colour, p.text_muted);
    view.brep = false;
    cells = part_stat_cells(view, 4, p);
    EXPECT_EQ(cells[0].value, "—");
    EXPECT_EQ(cells[0].colour, p.text_muted);
    EXPECT_EQ(cells[3].value, "affichée");
    EXPECT_EQ(cells[3].colour, p.success);
    // Lists shorter than the tree read 0.
    view.node_triangles = {};
    EXPECT_EQ(part_stat_cells(view, 4, p)[1].value, "0");
}

// The swatch clamps to 0..1 and then applies a plain 2.2 gamma: 0.5 gives 0.5^(1/2.2) x 255 = 186,
// where the piecewise sRGB curve would give 188. The text keeps the stored value, so 1.2 stays
// visible as out of range.
TEST(ColourRow, SwatchEncodedAndTextAsStored) {
    EXPECT_EQ(swatch_colour({1.0, 0.0, 0.5}), (Rgba{255, 0, 186, 255}));
    EXPECT_EQ(swatch_colour({1.2, -0.5, 0.72}), (Rgba{255, 0, 220, 255}));
    EXPECT_EQ(colour_text({1.2, 0.5, 0.0}), "1,200 0,500 0,000");
    EXPECT_EQ(colour_text({0.72, 0.72, 0.74}), "0,720 0,720 0,740");
}

TEST(FileCard, RowsForExactAndMeshFiles) {
    test::ViewFixture f;
    const auto& p = PALETTE_DARK;
    auto view = f.view();
    auto rows = file_card_rows(view, p);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].key, "Format");
    EXPECT_EQ(rows[0].value, "STEP");
    EXPECT_EQ(rows[1].key, "Noyau");
    EXPECT_EQ(rows[1].value, "OpenCASCADE");
    EXPECT_EQ(rows[2].key, "Fichier");
    EXPECT_EQ(rows[2].value, "2 ko");
    EXPECT_EQ(rows[3].value, "écrit — 1,50 s");
    EXPECT_EQ(rows[3].colour, p.warning);
    EXPECT_EQ(rows[4].key, "Tolérance");
    EXPECT_EQ(rows[4].value, "1/10" + NBSP + "000 du modèle");
    EXPECT_EQ(rows[5].key, "Angle d'arête");
    EXPECT_EQ(rows[5].value, "20° — 0 lissées");

    view.engine = model::Engine::Natif;
    view.from_cache = true;
    // A size of 0 leaves the file row out, so the cache row moves up from index 3 to 2. The face
    // count set next on the fixture's model still reaches the view made before it.
    view.file_bytes = 0;
    f.model.stats.unmeshed_faces = 3;
    rows = file_card_rows(view, p);
    EXPECT_EQ(rows[1].value, "natif (interne)");
    EXPECT_EQ(rows[2].key, "Cache");
    EXPECT_EQ(rows[2].value, "réutilisé — 1,50 s");
    EXPECT_EQ(rows[2].colour, p.success);
    EXPECT_EQ(rows.back().key, "Faces manquantes");
    EXPECT_EQ(rows.back().value, "3");
    EXPECT_EQ(rows.back().colour, p.danger);

    view.brep = false;
    rows = file_card_rows(view, p);
    EXPECT_EQ(rows[1].key, "Géométrie");
    EXPECT_EQ(rows[1].value, "maillage seul");
    EXPECT_EQ(rows[1].colour, p.warning);
    for (const auto& row : rows) EXPECT_NE(row.key, "Noyau");

    // A tolerance with no usable inverse never makes a wild number.
    view.load_options.relative_tolerance = 0.0;
    // The file row is still absent, so index 3 is the tolerance. One over zero is infinite and has
    // no integer value; the text stops at 2^64 - 1.
    EXPECT_EQ(file_card_rows(view, p)[3].value, "1/18" + NBSP + "446" + NBSP + "744" + NBSP +
                                                    "073" + NBSP + "709" + NBSP + "551" + NBSP +
                                                    "615 du modèle");
}

// The unit is chosen from the byte count before rounding: 1048575 is one byte short of a mebibyte
// and rounds to 1024 ko, not to 1,0 Mo.
TEST(FileSize, KiloBelowOneMebibyteThenMega) {
    EXPECT_EQ(file_size_text(1), "0 ko");
    EXPECT_EQ(file_size_text(2048), "2 ko");
    EXPECT_EQ(file_size_text(1048575), "1024 ko");
    EXPECT_EQ(file_size_text(1048576), "1,0 Mo");
    EXPECT_EQ(file_size_text(3355443), "3,2 Mo");
}

TEST(Timings, TotalAndBars) {
    using std::chrono::milliseconds;
    const std::vector<model::StageTiming> stages{
        {"read", milliseconds(250)}, {"mesh", milliseconds(750)}, {"volume", milliseconds(0)}};
    EXPECT_DOUBLE_EQ(stages_total_seconds(stages), 1.0);
    // Of a full width of 288, 0.75 s out of 1 s takes 216. The floor of 2 also covers a total of
    // zero, which cannot be divided by.
    EXPECT_FLOAT_EQ(timing_bar_width(288, 0.75, 1.0), 216);
    EXPECT_FLOAT_EQ(timing_bar_width(288, 0.0, 1.0), 2);
    EXPECT_FLOAT_EQ(timing_bar_width(288, 0.5, 0.0), 2);
}

// The details panel on the left of a 1280 x 800 display.
class DetailsPanel : public testing::Test {
protected:
    // The centre height of the part card's buttons for node 2 (a path line and a colour row).
    static float actions_y() {
        // Walks down the card, whose four figures stand in two rows 14 apart. The sample strings
        // serve only for their height. A gap changed in the panel but not here makes the clicks
        // miss the buttons.
        float y = TOP_BAR_HEIGHT + PANEL_HEADER_HEIGHT + 16;
        y += text_size(Family::Mono, 14, "Vis M6").y + 8;
        y += text_size(Family::Sans, 12, "Ensemble").y + 8 + 4;
        const float cell = section_title_size("Faces").y + 2 + text_size(Family::Mono, 14, "6").y;
        y += cell + 14 + cell + 8 + 4;
        y += std::max(section_title_size("Couleur").y, text_size(Family::Mono, 12, "0").y) + 8;
        y += 4;
        return y + button_size("Masquer").y / 2;
    }
    // The labels must be those on show, in order, since their widths add up: index 2 is centred at
    // 16 + w0 + 8 + w1 + 8 + w2 / 2.
    static float button_x(int index, const std::vector<std::string_view>& labels) {
        float x = 16;
        for (int i = 0; i < index; ++i) x += button_size(labels[i]).x + 8;
        return x + button_size(labels[index]).x / 2;
    }
    test::ViewFixture f;
    test::HeadlessUi ui;
};

TEST_F(DetailsPanel, ThePartCardButtonsAskForTheirCommands) {
    auto view = f.view();
    view.selection = 2;
    ui.settle(view);
    const std::vector<std::string_view> shown{"Masquer", "Isoler", "Tout afficher"};
    EXPECT_EQ(texts(ui.click(view, button_x(0, shown), actions_y())),
              std::vector<std::string>{"Toggle(2)"});
    EXPECT_EQ(texts(ui.click(view, button_x(1, shown), actions_y())),
              std::vector<std::string>{"Isolate(2)"});
    EXPECT_TRUE(ui.click(view, button_x(2, shown), actions_y()).empty())
        << "no \"Tout afficher\" while nothing is hidden";

    // Hidden through its parent: the first button shows it, "Tout afficher" appears.
    f.hidden = {1};
    auto hidden_view = f.view();
    hidden_view.selection = 2;
    ui.settle(hidden_view);
    // The changed first label has its own width and shifts the buttons after it. The command still
    // names the selected part 2, not the parent 1 that hides it.
    const std::vector<std::string_view> hidden{"Afficher", "Isoler", "Tout afficher"};
    EXPECT_EQ(texts(ui.click(hidden_view, button_x(0, hidden), actions_y())),
              std::vector<std::string>{"Toggle(2)"});
    EXPECT_EQ(texts(ui.click(hidden_view, button_x(2, hidden), actions_y())),
              std::vector<std::string>{"ShowAll"});
}

TEST_F(DetailsPanel, ASelectionOutsideTheTreeIsNoSelection) {
    auto view = f.view();
    view.selection = 6;
    ui.settle(view);
    const std::vector<std::string_view> shown{"Masquer", "Isoler", "Tout afficher"};
    EXPECT_TRUE(ui.click(view, button_x(0, shown), actions_y()).empty());
}

}  // namespace
}  // namespace quorlin::ui
