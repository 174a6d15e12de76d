/*
 * Checks how the about window's logo is decoded and how the window behaves when driven pass by
 * pass without a screen. The fixture puts two recording callbacks into the window's state. The
 * tests open the window through about_open, let it settle, find it by its title and click at
 * places worked out from its position and size. The results are read back from that state and from
 * the recorded lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/about.hpp"
#include "ui/headless_ui.hpp"
#include "ui/view_fixture.hpp"

namespace quorlin::ui {
namespace {

TEST(Logo, A600By132PictureAndOneClearPixelForBadData) {
    const Picture logo = decode_logo(logo_png());
    EXPECT_EQ(logo.width, 600);
    EXPECT_EQ(logo.height, 132);
    ASSERT_EQ(logo.rgba.size(), 600u * 132u * 4u);
    // Transparent corners, opaque strokes somewhere.
    EXPECT_EQ(logo.rgba[3], 0);
    bool opaque = false;
    // Alpha is the fourth byte of each pixel, so the scan starts at 3 and steps by 4.
    for (std::size_t i = 3; i < logo.rgba.size(); i += 4) opaque = opaque || logo.rgba[i] == 255;
    EXPECT_TRUE(opaque);

    // Starts like a PNG and breaks off: the decoder has to answer a usable 1 by 1 picture, not an
    // empty one.
    const unsigned char junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    const Picture broken = decode_logo(junk);
    EXPECT_EQ(broken.width, 1);
    EXPECT_EQ(broken.height, 1);
    EXPECT_EQ(broken.rgba, (std::vector<unsigned char>{0, 0, 0, 0}));
}

class AboutWindow : public testing::Test {
protected:
    AboutWindow() {
        ui.state.about_open = true;
        ui.state.about.upload_texture = [this](const Picture& picture) {
            uploads.push_back(picture.width);
            return std::optional<std::uintptr_t>(7);
        };
        ui.state.about.store_hide_about = [this](bool hide) { stored.push_back(hide); };
    }

    const ImGuiWindow* window() const { return ui.window(ABOUT_TITLE); }

    // The pointer shows a hand over a link: the lowest such place on the window's middle line.
    std::optional<float> lowest_link_y(const UiView& view) {
        // Needs the window open and settled. The sweep goes down in steps of 3 and overwrites its
        // answer, so the last hand seen wins; with no link on the line the answer stays empty.
        const ImGuiWindow* w = window();
        const float x = w->Pos.x + w->Size.x / 2;
        std::optional<float> found;
        for (float y = w->Pos.y; y < w->Pos.y + w->Size.y; y += 3) {
            ui.move_to(x, y);
            ui.pass(view);
            if (ImGui::GetMouseCursor() == ImGuiMouseCursor_Hand) found = y;
        }
        return found;
    }

    test::ViewFixture f;
    test::HeadlessUi ui;
    std::vector<int> uploads;
    std::vector<bool> stored;
};

TEST_F(AboutWindow, TheCheckBoxRewritesTheSettingAtEachChange) {
    const auto view = f.view();
    ui.settle(view);
    const ImGuiWindow* w = window();
    ASSERT_NE(w, nullptr);
    // The check box sits on the window's last line.
    const float x = w->Pos.x + 16 + 8;
    const float y = w->Pos.y + w->Size.y - 8 - 8;
    ui.click(view, x, y);
    EXPECT_TRUE(ui.state.about.hide_about_box);
    ui.idle(view);
    ui.click(view, x, y);
    EXPECT_FALSE(ui.state.about.hide_about_box);
    // One entry per click shows that the setting is stored on a change, not on every pass.
    EXPECT_EQ(stored, (std::vector<bool>{true, false}));
    EXPECT_TRUE(ui.state.about_open) << "the box does not close the window";
}

TEST_F(AboutWindow, TheLogoIsUploadedOnceForTheRun) {
    const auto view = f.view();
    for (int round = 0; round < 3; ++round) {
        ui.state.about_open = true;
        ui.settle(view);
        ui.state.about_open = false;
        ui.settle(view);
    }
    // One width after three openings: the texture kept in the state serves the later ones.
    EXPECT_EQ(uploads, std::vector<int>{600});
    EXPECT_EQ(ui.state.about.logo_texture, std::optional<std::uintptr_t>(7));
}

TEST_F(AboutWindow, TheCloseButtonClosesIt) {
    const auto view = f.view();
    ui.settle(view);
    const ImGuiWindow* w = window();
    ASSERT_NE(w, nullptr);
    const ImRect title = w->TitleBarRect();
    ui.click(view, title.Max.x - 14, (title.Min.y + title.Max.y) / 2);
    EXPECT_FALSE(ui.state.about_open);
    // The click only drops the flag; passes have to run with it down before the window is gone.
    ui.settle(view);
    EXPECT_EQ(window(), nullptr);
}

TEST_F(AboutWindow, ALinkClickLeavesItsAddressForThePlatform) {
    const auto view = f.view();
    ui.settle(view);
    const auto y = lowest_link_y(view);
    ASSERT_TRUE(y);
    const ImGuiWindow* w = window();
    ui.idle(view);
    ui.click(view, w->Pos.x + w->Size.x / 2, *y);
    EXPECT_EQ(ui.state.about.link_to_open, std::optional<std::string>(BREVANNE_URL));
}

TEST(AboutWindowSize, CentredAndWholeOnA1024By640Display) {
    test::ViewFixture f;
    // The display size is given when the UI is built, hence no shared fixture here; half of 1024
    // gives the 512 checked below.
    test::HeadlessUi ui(ImVec2(1024, 640));
    ui.state.about_open = true;
    ui.settle(f.view());
    ui.settle(f.view());
    const ImGuiWindow* w = ui.window(ABOUT_TITLE);
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.x, 520);
    EXPECT_FALSE(w->ScrollbarY) << "content " << w->ContentSize.y << " in " << w->Size.y;
    EXPECT_GE(w->Pos.y, 0);
    EXPECT_LE(w->Pos.y + w->Size.y, 640);
    EXPECT_NEAR(w->Pos.x + w->Size.x / 2, 512, 1);
}

}  // namespace
}  // namespace quorlin::ui
