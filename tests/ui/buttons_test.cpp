/*
 * Checks the queue between the window's button events and the toolkit, on a bare input record with
 * no frame drawn. Changes are pushed with their time and place; feed hands one of them to the
 * record and count_clicks then sets the click counts there, so it has to come after the feed. One
 * such round stands for one pass.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include "ui/buttons.hpp"

// Clicks are counted by when and where each press came, one change reaching the toolkit per
// pass: the passes in between do not count.
namespace quorlin::ui {
namespace {

const ImVec2 SPOT(100, 100);

// The toolkit's input record after each change has had its pass.
void feed_all(ButtonQueue& buttons, ImGuiIO& io) {
    // Ends because each feed takes one change off the queue.
    while (!buttons.empty()) {
        buttons.feed(io);
        buttons.count_clicks(io);
    }
}

struct SecondPress {
    const char* name;
    double after;  // seconds after the first press
    float away;    // points from the first press
    int count;
};

class SecondPressCounts : public testing::TestWithParam<SecondPress> {};

TEST_P(SecondPressCounts, ByTheToolkitsTimeAndDistance) {
    const auto& press = GetParam();
    ImGuiIO io;
    ButtonQueue buttons;
    buttons.push(0, true, 10.0, SPOT);
    buttons.push(0, false, 10.0 + press.after / 2, SPOT);
    buttons.push(0, true, 10.0 + press.after, ImVec2(SPOT.x + press.away, SPOT.y));
    feed_all(buttons, io);
    EXPECT_TRUE(io.MouseDown[0]) << press.name;
    EXPECT_EQ(io.MouseClickedCount[0], press.count) << press.name;
    // Set at a count of exactly two, not from two upwards.
    EXPECT_EQ(io.MouseDoubleClicked[0], press.count == 2) << press.name;
}

// The cases lie on both sides of the toolkit's default limits, 0.3 s and 6 points. Beyond either
// one the count starts again at 1.
INSTANTIATE_TEST_SUITE_P(Presses, SecondPressCounts,
                         testing::Values(SecondPress{"quick, on the spot", 0.1, 0.0f, 2},
                                         SecondPress{"just inside the time", 0.29, 0.0f, 2},
                                         SecondPress{"past the time", 0.31, 0.0f, 1},
                                         SecondPress{"quick, a little away", 0.1, 5.0f, 2},
                                         SecondPress{"quick, but moved", 0.1, 8.0f, 1}));

TEST(ButtonQueue, AThirdQuickPressIsNoSecondDoubleClick) {
    ImGuiIO io;
    ButtonQueue buttons;
    for (const double seconds : {0.0, 0.1, 0.2}) {
        buttons.push(0, true, seconds, SPOT);
        buttons.push(0, false, seconds + 0.05, SPOT);
    }
    buttons.feed(io);
    buttons.count_clicks(io);
    EXPECT_EQ(io.MouseClickedCount[0], 1);
    // One feed for the release, one for the next press.
    buttons.feed(io);
    buttons.feed(io);
    buttons.count_clicks(io);
    EXPECT_EQ(io.MouseClickedCount[0], 2);
    buttons.feed(io);
    buttons.feed(io);
    buttons.count_clicks(io);
    EXPECT_EQ(io.MouseClickedCount[0], 3);
    EXPECT_FALSE(io.MouseDoubleClicked[0]);
}

TEST(ButtonQueue, EachButtonCountsItsOwnPresses) {
    ImGuiIO io;
    ButtonQueue buttons;
    buttons.push(0, true, 0.0, SPOT);
    buttons.push(1, true, 0.05, SPOT);
    buttons.push(0, false, 0.1, SPOT);
    buttons.push(1, false, 0.1, SPOT);
    // Comes 0.1 s after this button's first press, which makes two. A count shared between the
    // buttons would have reached three.
    buttons.push(1, true, 0.15, SPOT);
    feed_all(buttons, io);
    EXPECT_FALSE(io.MouseDown[0]);
    EXPECT_TRUE(io.MouseDown[1]);
    EXPECT_EQ(io.MouseClickedCount[0], 1);
    EXPECT_EQ(io.MouseClickedCount[1], 2);
}

TEST(ButtonQueue, APressAndReleaseInOnePassReachTheToolkitInTwo) {
    ImGuiIO io;
    ButtonQueue buttons;
    buttons.push(0, true, 0.0, SPOT);
    buttons.push(0, false, 0.01, SPOT);
    buttons.feed(io);
    EXPECT_TRUE(io.MouseDown[0]);
    // The release still waits: handed over in the same pass, it would leave the button up and the
    // press unseen.
    EXPECT_FALSE(buttons.empty());
    buttons.feed(io);
    EXPECT_FALSE(io.MouseDown[0]);
    EXPECT_TRUE(buttons.empty());
}

TEST(ButtonQueue, LosingTheFocusLetsGoOfEveryButton) {
    ImGuiIO io;
    ButtonQueue buttons;
    buttons.push(0, true, 0.0, SPOT);
    buttons.push(0, false, 0.01, SPOT);
    buttons.feed(io);
    buttons.forget_held();
    EXPECT_TRUE(buttons.empty());
    // The queue is empty, its waiting release dropped with the rest, yet this feed still has to
    // let go of the button the toolkit holds down.
    buttons.feed(io);
    EXPECT_FALSE(io.MouseDown[0]);
}

}  // namespace
}  // namespace quorlin::ui
