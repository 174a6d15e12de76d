/*
 * Feeds made-up events to the app and checks who takes them and what reaches the settings file.
 * forward_to_ui returns an answer whose consumed flag tells whether the interface kept the event.
 * handle_window_event takes the longer path, where a key that the interface leaves alone can end
 * the loop through LoopControl. State carries over between the steps of a test, so their order
 * matters.
 */
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <string>

#include "app/app.hpp"
#include "app_window_fixture.hpp"
#include "platform/files.hpp"

// The interface's answers to window events and its settings writer, on a real window. Without
// a display the suite reruns itself under a virtual X server.
namespace quorlin::app {
namespace {

class AppInterface : public test_support::AppWindowTest {
protected:
    ui::EventAnswer key(int key, int action) {
        return app_->forward_to_ui(ui::event::Key{key, 0, action, 0});
    }
    // An unreadable file gives an empty string, so a search in it fails the test instead of
    // crashing it.
    std::string settings_text() const {
        auto bytes = platform::read_whole_file(folder_.path() / "Quorlin" / "settings.txt");
        return bytes ? *bytes : std::string();
    }
};

TEST_F(AppInterface, EscapeClosesTheSettingsPopupAndItsRepeatsNeverQuit) {
    app_->redraw();
    auto& flags = app_->ui_state->interface;
    flags.settings_open = true;
    EXPECT_TRUE(key(GLFW_KEY_ESCAPE, GLFW_PRESS).consumed);
    EXPECT_TRUE(key(GLFW_KEY_ESCAPE, GLFW_REPEAT).consumed);
    app_->redraw();
    EXPECT_FALSE(flags.settings_open);
    // Still held after the popup closed: the repeats stay with the interface.
    LoopControl loop;
    app_->handle_window_event(ui::event::Key{GLFW_KEY_ESCAPE, 0, GLFW_REPEAT, 0}, loop);
    EXPECT_FALSE(loop.exit);
    // The release ends the hold, so the press that follows counts as a new one.
    EXPECT_FALSE(key(GLFW_KEY_ESCAPE, GLFW_RELEASE).consumed);
    // A new press with the popup closed is the viewer's: it quits.
    app_->handle_window_event(ui::event::Key{GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0}, loop);
    EXPECT_TRUE(loop.exit);
}

TEST_F(AppInterface, ThePointerOverAPanelBelongsToTheInterface) {
    app_->redraw();
    const auto area = app_->view.viewport;
    // With area.x at 0 there would be no panel on the left to point at. Both points below share
    // middle_y, so x alone decides: half of area.x falls in the panel, area.x plus half the width
    // in the middle of the view.
    ASSERT_GT(area.x, 0u) << "the details panel lies left of the 3D view";
    const double middle_y = area.y + area.height / 2.0;
    EXPECT_TRUE(app_->forward_to_ui(ui::event::CursorMoved{area.x / 2.0, middle_y}).consumed);
    EXPECT_FALSE(
        app_->forward_to_ui(ui::event::CursorMoved{area.x + area.width / 2.0, middle_y}).consumed);
    const auto redraw = app_->forward_to_ui(ui::event::RedrawRequested{});
    EXPECT_FALSE(redraw.consumed);
    EXPECT_FALSE(redraw.repaint);
}

TEST_F(AppInterface, TheAboutCheckBoxWritesTheFileAndALaterViewerSaveKeepsIt) {
    const auto& about = app_->ui_state->interface.about;
    ASSERT_TRUE(about.store_hide_about);
    about.store_hide_about(true);
    EXPECT_NE(settings_text().find("hide_about_on_startup = 1\n"), std::string::npos);
    EXPECT_FALSE(app_->settings.hide_about_on_startup) << "the viewer's copy is not touched";
    // The copy in memory still holds false, so writing it out unchanged would put 0 back. The
    // exact text below shows that this save keeps the 1 already in the file.
    app_->execute(ui::command::Background{ui::Background::Light});
    EXPECT_EQ(settings_text(),
              "# Quorlin\naspect = 1\nprojection = 0\nbackground = 1\npanel_side = 1\n"
              "hide_about_on_startup = 1\n");
    about.store_hide_about(false);
    EXPECT_NE(settings_text().find("background = 1\n"), std::string::npos);
    EXPECT_NE(settings_text().find("hide_about_on_startup = 0\n"), std::string::npos);
}

TEST(AppInterfaceUnderX, RunsUnderAVirtualServer) {
    test_support::run_under_virtual_server("AppInterface.*");
}

}  // namespace
}  // namespace quorlin::app
