/*
 * Checks where the interface puts things and what its controls ask for. Some tests call the layout
 * and text functions directly with a view and compare rectangles, strings and colours. The others
 * run passes of a HeadlessUi, click at computed places, then look at the returned commands, the
 * interface state or the toolkit's windows. TopBarPlaces and PopupPlaces recompute the positions
 * from measured text and repeat the spacing of the real layout, so a changed gap has to be changed
 * here too. They measure with the toolkit's fonts and therefore need a living HeadlessUi.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/headless_ui.hpp"
#include "ui/layout.hpp"
#include "ui/settings_menu.hpp"
#include "ui/view_fixture.hpp"
#include "ui/widgets.hpp"

namespace quorlin::ui {
namespace {

using Commands = std::vector<UiCommand>;
const std::string NBSP = "\u00A0";

std::vector<std::string> texts(const Commands& commands) {
    std::vector<std::string> out;
    for (const auto& command : commands) out.push_back(debug_text(command));
    return out;
}

// The assembly panel is 300 wide and the details panel 320, so on the left the view runs from 300
// to 1280 - 320 = 960, and on the right from 320 to 1280 - 300 = 980. The bars take 52 above and
// 28 below. A value outside the enum counts as Right. At a width of 600 the panels' 620 leave
// nothing.
TEST(CentralRect, ThePanelSideDecidesWhichPanelIsWhere) {
    const ImVec2 display(1280, 800);
    EXPECT_EQ(central_rect(display, PanelSide::Left), (Rect{300, 52, 960, 772}));
    EXPECT_EQ(central_rect(display, PanelSide::Right), (Rect{320, 52, 980, 772}));
    EXPECT_EQ(central_rect(display, static_cast<PanelSide>(7)), (Rect{320, 52, 980, 772}));
    // Narrower than the two side panels: nothing is left for the view.
    EXPECT_TRUE(central_rect(ImVec2(600, 400), PanelSide::Left).empty());
}

// The popup is 300 wide and lines up with the button's right edge: 1264 - 300 = 964, and 40 + 8 =
// 48 down. For the second button 100 - 300 is negative, so x stops at 8.
TEST(SettingsPopupPosition, UnderTheButtonAndNeverLeftOfEight) {
    const ImVec2 at = settings_popup_position(ImVec2(1180, 13), ImVec2(1264, 40));
    EXPECT_FLOAT_EQ(at.x, 964);
    EXPECT_FLOAT_EQ(at.y, 48);
    EXPECT_FLOAT_EQ(settings_popup_position(ImVec2(20, 13), ImVec2(100, 40)).x, 8);
}

// The fields are removed one by one from a view that has them all, so each step shows what comes
// next in rank. The failure stays set throughout and surfaces only once the model's name is gone.
TEST(FileState, LoadingThenModelThenFailureThenNothing) {
    test::ViewFixture f;
    const auto& p = PALETTE_DARK;
    auto view = f.view();
    view.loading_name = "suivant.step";
    view.status = "ensemble.step : cannot read file";
    auto state = file_state(view, p);
    EXPECT_EQ(state.title, "suivant.step");
    ASSERT_TRUE(state.pill);
    EXPECT_EQ(state.pill->text, "lecture en cours");
    EXPECT_EQ(state.pill->text_colour, p.warning);
    EXPECT_EQ(state.pill->fill, p.warning_fill);
    EXPECT_TRUE(state.pill->dot);

    // A failure while a model is shown keeps the model's name and its pill.
    view.loading_name.reset();
    state = file_state(view, p);
    EXPECT_EQ(state.title, "ensemble.step");
    EXPECT_EQ(state.pill->text, "lu en 1,50 s");
    EXPECT_EQ(state.pill->text_colour, p.text_secondary);
    EXPECT_EQ(state.pill->fill, p.track);
    EXPECT_FALSE(state.pill->dot);

    view.from_cache = true;
    view.load_seconds = 0.0004;
    state = file_state(view, p);
    EXPECT_EQ(state.pill->text, "cache — lu en moins d'1 ms");
    EXPECT_EQ(state.pill->text_colour, p.success);
    EXPECT_EQ(state.pill->fill, p.success_fill);
    EXPECT_TRUE(state.pill->dot);

    view.model_name.clear();
    state = file_state(view, p);
    EXPECT_EQ(state.title, "Fichier non lu");
    EXPECT_EQ(state.title_colour, p.danger);
    EXPECT_FALSE(state.pill);

    view.status.reset();
    state = file_state(view, p);
    EXPECT_EQ(state.title, "Aucun fichier");
    EXPECT_TRUE(state.plain_label);
}

// The rank differs from the top bar's: here a failure hides the file being loaded, while the title
// above shows the loading name first.
TEST(StatusText, FailureBeforeLoadingBeforePath) {
    test::ViewFixture f;
    const auto& p = PALETTE_LIGHT;
    auto view = f.view();
    view.status = "ensemble.step : cannot read file";
    view.loading_name = "suivant.step";
    EXPECT_EQ(status_text(view, p).text, "ensemble.step : cannot read file");
    EXPECT_EQ(status_text(view, p).colour, p.danger);
    view.status.reset();
    EXPECT_EQ(status_text(view, p).text, "Lecture de suivant.step…");
    EXPECT_EQ(status_text(view, p).colour, p.text_muted);
    view.loading_name.reset();
    EXPECT_EQ(status_text(view, p).text, "/pièces/ensemble.step");
    EXPECT_TRUE(status_text(view, p).path);
    view.path.reset();
    EXPECT_EQ(status_text(view, p).text, "Aucun fichier — appuyez sur O");
}

TEST(FrameStats, FromTheRightEdgeInwards) {
    test::ViewFixture f;
    auto view = f.view();
    view.frame_ms = 16.66;
    EXPECT_EQ(frame_stats_items(view),
              (std::vector<std::string>{"llvmpipe (Gl)", "MSAA 4×", "16.7 ms/image", "1 couleur",
                                        "1" + NBSP + "234" + NBSP + "567 triangles", "14 faces"}));
    f.model.stats.colours = 2;
    view.brep = false;
    view.moving = true;
    view.moving_size = {640, 360};
    view.msaa = 1;
    // While moving, the reduced size is inserted after the renderer and pushes the rest along by
    // one. Without exact geometry the last item names the format instead of counting faces.
    const auto items = frame_stats_items(view);
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[1], "640 × 360 en mouvement");
    EXPECT_EQ(items[2], "MSAA 1×");
    EXPECT_EQ(items[4], "2 couleurs");
    EXPECT_EQ(items[6], "STEP — maillage");
    // French uses the singular for 0 as well as for 1; the plural starts at 2.
    f.model.stats.colours = 0;
    EXPECT_EQ(frame_stats_items(view)[4], "0 couleur");

    view.model_name.clear();
    EXPECT_EQ(frame_stats_items(view),
              (std::vector<std::string>{"llvmpipe (Gl)", "640 × 360 en mouvement", "MSAA 1×"}));
}

// Places of the top bar's controls on a 1280 x 800 display, as the top bar lays them out: buttons
// from the right edge inwards, 16 points in, 8 apart, the separator 1 wide.
struct TopBarPlaces {
    float centre_y = TOP_BAR_HEIGHT / 2;
    float settings_x, about_x, capture_x, fit_x, open_x;
    float settings_bottom;
    // Each call of place returns a button's centre and moves the right edge on, so the calls must
    // follow the bar from right to left. A first button of width w is centred at 1264 - w / 2, and
    // the next one ends at 1264 - w - 8.
    TopBarPlaces() {
        float right = 1280 - 16;
        const auto place = [&](std::string_view text) {
            const float width = button_size(text).x;
            const float centre = right - width / 2;
            right -= width + 8;
            return centre;
        };
        settings_x = place("Réglages");
        settings_bottom = centre_y + button_size("Réglages").y / 2;
        about_x = place("À propos");
        // The gap before the separator was already taken by the last place call; this adds its own
        // width and the gap after it.
        right -= 1 + 8;  // the separator
        capture_x = place("Capture");
        fit_x = place("Cadrer");
        open_x = place("Ouvrir");
    }
};

class Panels : public testing::Test {
protected:
    test::ViewFixture f;
    test::HeadlessUi ui;
};

TEST_F(Panels, TheToolbarButtonsAskForTheirCommands) {
    ui.settle(f.view());
    const TopBarPlaces places;
    EXPECT_EQ(texts(ui.click(f.view(), places.open_x, places.centre_y)),
              std::vector<std::string>{"Open"});
    EXPECT_EQ(texts(ui.click(f.view(), places.fit_x, places.centre_y)),
              std::vector<std::string>{"Fit"});
    EXPECT_EQ(texts(ui.click(f.view(), places.capture_x, places.centre_y)),
              std::vector<std::string>{"Capture"});
    // The about window is the interface's own state, so its button returns no command and only
    // flips the flag: one click opens it, the next closes it.
    EXPECT_FALSE(ui.state.about_open);
    EXPECT_TRUE(ui.click(f.view(), places.about_x, places.centre_y).empty());
    EXPECT_TRUE(ui.state.about_open);
    ui.click(f.view(), places.about_x, places.centre_y);
    EXPECT_FALSE(ui.state.about_open);
}

TEST_F(Panels, ThePanelSideMovesTheAssemblyPanel) {
    auto view = f.view();
    view.panel_side = PanelSide::Left;
    ui.settle(view);
    EXPECT_EQ(ui.central, (Rect{300, 52, 960, 772}));
    const ImGuiWindow* assembly = ui.window("##assembly");
    ASSERT_NE(assembly, nullptr);
    EXPECT_FLOAT_EQ(assembly->Pos.x, 0);
    // The side changes on a running interface, so the windows must follow the view instead of
    // keeping the place of their first pass.
    view.panel_side = PanelSide::Right;
    ui.settle(view);
    EXPECT_EQ(ui.central, (Rect{320, 52, 980, 772}));
    EXPECT_FLOAT_EQ(ui.window("##assembly")->Pos.x, 980);
    EXPECT_FLOAT_EQ(ui.window("##details")->Pos.x, 0);
}

// The settings popup's controls, top to bottom, as the popup lays them out: 16-point margins,
// 8 points between rows, segments 12 higher and 20 wider than their labels.
struct PopupPlaces {
    float left, sombre_x, clair_x, a_gauche_x, a_droite_x, x_of_modes;
    float background_y, side_y;
    std::array<float, 5> mode_y{};
    float reset_y, quit_y;
    PopupPlaces(const TopBarPlaces& bar) {
        // The popup ends 16 short of the display's right edge, like its button, and its content
        // starts 16 further in: 1264 - 300 + 16 = 980.
        left = 1280 - 16 - SETTINGS_POPUP_WIDTH + 16;
        float y = bar.settings_bottom + 8 + 16;
        // The title shares its row with a smaller text in another font, and the taller of the two
        // sets the row's height.
        const float title =
            std::max(text_size(Family::Bold, 13, "Réglages").y, text_size(Family::Mono, 11, "x").y);
        const float section = section_title_size("Fond").y;
        const float segment = text_size(Family::Sans, 12, "Sombre").y + 12;
        const float button = button_size("Gouraud").y;
        y += title + 8 + 1 + 8 + section + 8;
        background_y = y + segment / 2;
        y += segment + 8 + section + 8;
        side_y = y + segment / 2;
        y += segment + 8 + section + 8;
        for (auto& m : mode_y) {
            m = y + button / 2;
            y += button + 8;
        }
        // The loop has already left 8 below the last mode; the separator adds 1 and the gap under
        // it.
        y += 1 + 8;
        reset_y = y + button / 2;
        quit_y = reset_y + button + 8;
        const float sombre = text_size(Family::Sans, 12, "Sombre").x + 20;
        sombre_x = left + sombre / 2;
        // The second segment starts 2 after the first one; 10 more lands inside it whatever the
        // width of its own label.
        clair_x = left + sombre + 2 + 10;
        const float gauche = text_size(Family::Sans, 12, "À gauche").x + 20;
        a_gauche_x = left + gauche / 2;
        a_droite_x = left + gauche + 2 + 10;
        x_of_modes = left + 20;
    }
};

// The commands are returned but not applied to the view, so one entry of each pair is the current
// one while both are clicked. Both must still ask for their command.
TEST_F(Panels, TheSettingsPopupAsksForEveryChoiceAlsoTheCurrentOne) {
    const TopBarPlaces bar;
    const PopupPlaces popup(bar);
    auto view = f.view();
    ui.settle(view);
    ui.click(view, bar.settings_x, bar.centre_y);
    // Stops here if the popup did not open, since the clicks below would then reach whatever lies
    // under it.
    ASSERT_TRUE(ui.state.settings_open);
    ui.settle(view);
    EXPECT_EQ(texts(ui.click(view, popup.clair_x, popup.background_y)),
              std::vector<std::string>{"Background(1)"});
    EXPECT_EQ(texts(ui.click(view, popup.sombre_x, popup.background_y)),
              std::vector<std::string>{"Background(0)"});
    EXPECT_EQ(texts(ui.click(view, popup.a_gauche_x, popup.side_y)),
              std::vector<std::string>{"PanelSide(0)"});
    EXPECT_EQ(texts(ui.click(view, popup.a_droite_x, popup.side_y)),
              std::vector<std::string>{"PanelSide(1)"});
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(texts(ui.click(view, popup.x_of_modes, popup.mode_y[i])),
                  std::vector<std::string>{"Aspect(" + std::to_string(i) + ")"});
    EXPECT_EQ(texts(ui.click(view, popup.x_of_modes, popup.reset_y)),
              std::vector<std::string>{"ResetView"});
    EXPECT_EQ(texts(ui.click(view, popup.x_of_modes, popup.quit_y)),
              std::vector<std::string>{"Quit"});
    EXPECT_TRUE(ui.state.settings_open) << "choices leave the popup open";
}

TEST_F(Panels, ThePopupClosesOnAClickElsewhereOnEscapeAndOnItsButton) {
    const TopBarPlaces bar;
    const PopupPlaces popup(bar);
    const auto view = f.view();
    ui.settle(view);
    ui.click(view, bar.settings_x, bar.centre_y);
    ASSERT_TRUE(ui.state.settings_open);
    // Inside the popup, away from any control.
    ui.click(view, popup.left + 200, popup.background_y);
    EXPECT_TRUE(ui.state.settings_open);
    // Any button elsewhere: here the right one over the 3D view.
    ui.click(view, 600, 400, 1);
    EXPECT_FALSE(ui.state.settings_open);

    ui.click(view, bar.settings_x, bar.centre_y);
    ASSERT_TRUE(ui.state.settings_open);
    // The test plays the part of the key event; the pass has to use it up, or a popup opened later
    // would close at once. Repaint requests are cleared when a pass starts, so the check below
    // sees this pass alone.
    ui.state.escape_pressed = true;
    ui.pass(view);
    EXPECT_FALSE(ui.state.settings_open);
    EXPECT_FALSE(ui.state.escape_pressed);
    // That pass still drew the popup: it asks for the one that shows it gone, since a press and
    // release of Escape arriving together give no other event.
    EXPECT_TRUE(ui.state.repaints.any());

    ui.click(view, bar.settings_x, bar.centre_y);
    ASSERT_TRUE(ui.state.settings_open);
    // The button lies outside the popup, so this click is also a click elsewhere. If that closed
    // the popup and the button then toggled it, it would end up open again.
    ui.click(view, bar.settings_x, bar.centre_y);
    EXPECT_FALSE(ui.state.settings_open);
}

TEST_F(Panels, TheViewSelectorsAskEvenForTheCurrentEntry) {
    auto view = f.view();
    ui.settle(view);
    const float x = ui.central.min_x + 16 + 4;
    const float mode_y = ui.central.min_y + 16 + 4 + 10;
    // Skips the width of the first four modes, the gap of 2, and 10 more to land inside the fifth,
    // which is Aspect(4) because the numbers start at 0.
    const float sketch_x =
        x + segmented_size(std::span(test::ViewFixture::MODES).first(4)).x + 2 + 10;
    EXPECT_EQ(texts(ui.click(view, sketch_x, mode_y)), std::vector<std::string>{"Aspect(4)"});
    EXPECT_EQ(texts(ui.click(view, x + 10, mode_y)), std::vector<std::string>{"Aspect(0)"});
    const float frame = segmented_size(test::ViewFixture::MODES).y + 8;
    // The projection selector sits in a second frame 8 below the first. A frame is 8 higher than
    // its segments, 4 on each side, so the sum skips the margin, the first frame, the gap and the
    // padding.
    const float projection_y = ui.central.min_y + 16 + frame + 8 + 4 + 10;
    const float ortho_x = x + text_size(Family::Sans, 12, "Perspective").x + 20 + 2 + 10;
    EXPECT_EQ(texts(ui.click(view, ortho_x, projection_y)),
              std::vector<std::string>{"Projection(1)"});
}

TEST_F(Panels, TheFileStateDropsItsPillThenShortensItsTitle) {
    auto view = f.view();
    const FileState state = file_state(view, PALETTE_DARK);
    const float title = text_size(Family::Bold, 13, state.title).x;
    const float pill = pill_size(state.pill->text, state.pill->dot).x + 10;
    struct Case {
        const char* name;
        float room;
        bool whole_title, pill;
    };
    // With a title of 100 and a pill of 60 plus its gap of 10, a room of 170 holds both, 169 drops
    // the pill and keeps the title whole, and 99 cuts the title.
    const Case cases[] = {
        {"everything fits", title + pill, true, true},
        {"the pill goes first", title + pill - 1, true, false},
        {"then the title is cut", title - 1, false, false},
    };
    for (const auto& c : cases) {
        const auto fit = fit_file_state(state, c.room);
        EXPECT_EQ(fit.title == state.title, c.whole_title) << c.name << ": " << fit.title;
        EXPECT_EQ(fit.pill, c.pill) << c.name;
        EXPECT_LE(text_size(Family::Bold, 13, fit.title).x, c.room) << c.name;
    }
    EXPECT_TRUE(fit_file_state(state, title - 1).title.ends_with("…"));
    EXPECT_TRUE(fit_file_state(state, 2).title.empty()) << "not even the ellipsis fits";
}

// The left edge of "Ouvrir" on a display that wide: five buttons, a separator, 8 between each.
float toolbar_left(float display_width) {
    // Five buttons and one separator make six items, hence five gaps.
    float left = display_width - 16 - 1 - 5 * 8;
    for (const char* text : {"Réglages", "À propos", "Capture", "Cadrer", "Ouvrir"})
        left -= button_size(text).x;
    return left;
}

TEST_F(Panels, TheFileStatePillNeverReachesTheToolbar) {
    auto view = f.view();
    view.from_cache = true;  // the only pill of that fill in the bar
    const ImU32 fill = packed(PALETTE_DARK.success_fill);
    for (const float width : {1280.0f, 1024.0f, 640.0f, 600.0f, 560.0f}) {
        test::HeadlessUi bar(ImVec2(width, 640));
        bar.settle(view);
        const ImGuiWindow* top = bar.window("##top bar");
        ASSERT_NE(top, nullptr);
        // Stays at -1 when no pill is drawn, which passes the limit below; the check for wide
        // displays keeps the test from passing on a pill that is never shown.
        float pill_right = -1;
        // The toolkit gives the soft edge of an anti-aliased shape the same colour with zero
        // alpha. Setting the alpha bits before comparing counts those vertices as well, so the
        // outermost edge is measured.
        for (const ImDrawVert& v : top->DrawList->VtxBuffer)
            if ((v.col | IM_COL32_A_MASK) == fill) pill_right = std::max(pill_right, v.pos.x);
        if (width >= 1024) {
            EXPECT_GE(pill_right, 0) << width << ": the pill is shown";
        }
        EXPECT_LE(pill_right, toolbar_left(width) - 10 + 0.5f) << width;
    }
}

TEST_F(Panels, ACutStatusShowsWholeInATooltipWrappedToTheWindow) {
    auto view = f.view();
    view.model_name.clear();  // a failed first load
    view.status =
        "trimesh_blocks.3dxml : this 3DXML holds tessellated XML in Abaqus_Geometry.3DRep, which "
        "this viewer does not read yet — send the file on and it will";
    // Measured once, before the loop creates interfaces of its own, while the fixture's fonts are
    // current.
    const ImVec2 text = text_size(Family::Mono, 11, *view.status);
    for (const float width : {1024.0f, 600.0f}) {
        test::HeadlessUi bar(ImVec2(width, 640));
        // The text is centred in the status bar, so its top is half the bar plus half the text
        // above the bottom: with a bar of 28 and a text of 12, 640 - 20 = 620.
        const float text_top = 640 - (STATUS_BAR_HEIGHT + text.y) / 2;
        // The pointer is set on the current context, which the constructor of bar has just made
        // its own.
        bar.move_to(40, 640 - STATUS_BAR_HEIGHT / 2);
        bar.settle(view);
        bar.pass(view);  // the tooltip sizes itself from its previous pass
        const ImGuiWindow* tip = bar.window("##Tooltip_00");
        ASSERT_NE(tip, nullptr) << width;
        EXPECT_GE(tip->Pos.x, 0) << width;
        EXPECT_LE(tip->Pos.x + tip->Size.x, width - 16 + 0.5f) << width;
        EXPECT_LE(tip->Pos.y + tip->Size.y, text_top) << width << ": above the cut text";
        // Both sides are true or false together: more than one and a half lines exactly when the
        // text is wider than the display less 44, which is 980 at a width of 1024 and 556 at 600.
        EXPECT_EQ(tip->ContentSize.y > 1.5f * text.y, text.x > width - 44)
            << width << ": wrapped only when wider than the window";
        EXPECT_LE(tip->Size.x, std::min(text.x, width - 44) + 12 + 1) << width;
    }
    // The cut "Fichier non lu" of a narrow top bar: a tooltip as wide as the text.
    test::HeadlessUi narrow(ImVec2(600, 640));
    narrow.move_to(180, TOP_BAR_HEIGHT / 2);
    narrow.settle(view);
    narrow.pass(view);
    const ImGuiWindow* tip = narrow.window("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    EXPECT_NEAR(tip->Size.x, text_size(Family::Bold, 13, "Fichier non lu").x + 12, 1);
    EXPECT_GE(tip->Pos.y, TOP_BAR_HEIGHT / 2) << "under the title";
    // A text shown whole needs none.
    view.status = "a.step : cannot read file";
    test::HeadlessUi wide;
    wide.move_to(40, 800 - STATUS_BAR_HEIGHT / 2);
    wide.settle(view);
    // The window lookup returns only windows active in the last pass, so null means that no
    // tooltip was drawn under the resting pointer.
    EXPECT_EQ(wide.window("##Tooltip_00"), nullptr);
}

TEST_F(Panels, NarrowAreasWrapTheRenderModesInsteadOfSpillingOver) {
    // The side panels leave 1024 - 620 = 404 for the view, whichever side they are on, and the
    // window with the render modes must end within it.
    test::HeadlessUi narrow(ImVec2(1024, 640));
    narrow.settle(f.view());
    const ImGuiWindow* overlays = narrow.window("##overlays");
    ASSERT_NE(overlays, nullptr);
    EXPECT_LE(overlays->Pos.x + overlays->Size.x, narrow.central.max_x);
}

}  // namespace
}  // namespace quorlin::ui
