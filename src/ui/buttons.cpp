/*
 * Holds mouse button changes in a queue and passes them on to Dear ImGui's input state pass by
 * pass. feed notes in fed_counts_ which presses it let through, and count_clicks, called after it
 * in the same pass, writes those counts over the toolkit's.
 */
#include "ui/buttons.hpp"

namespace quorlin::ui {

void ButtonQueue::push(int button, bool pressed, double seconds, ImVec2 position) {
    changes_.push_back({button, pressed, seconds, position});
}

void ButtonQueue::forget_held() {
    changes_.clear();
    down_.fill(false);
}

void ButtonQueue::feed(ImGuiIO& io) {
    fed_counts_.fill(0);
    std::array<bool, BUTTONS> changed{};
    while (!changes_.empty()) {
        const Change change = changes_.front();
        if (change.button < 0 || change.button >= int(BUTTONS)) {
            changes_.pop_front();
            continue;
        }
        const auto button = std::size_t(change.button);
        // Stops rather than skips, to keep the order across buttons: left down, left up, right
        // down gives left down in one pass, then left up and right down in the next.
        if (changed[button]) break;
        // A change to the state already held, such as a release after forget_held, is dropped
        // without using up the button's turn.
        if (down_[button] != change.pressed) {
            down_[button] = change.pressed;
            changed[button] = true;
            if (change.pressed) fed_counts_[button] = count_press(button, change, io);
        }
        changes_.pop_front();
    }
    for (std::size_t i = 0; i < BUTTONS; ++i) io.MouseDown[i] = down_[i];
}

void ButtonQueue::count_clicks(ImGuiIO& io) {
    for (std::size_t i = 0; i < BUTTONS; ++i) {
        if (fed_counts_[i] == 0) continue;
        io.MouseClickedCount[i] = io.MouseClickedLastCount[i] = ImU16(fed_counts_[i]);
        // Only the second press is a double click; a third gives a count of 3.
        io.MouseDoubleClicked[i] = fed_counts_[i] == 2;
    }
}

// The toolkit's own rule: close enough in time and place to the last press, one more click.
int ButtonQueue::count_press(std::size_t button, const Change& change, const ImGuiIO& io) {
    auto& last = last_press_[button];
    bool repeated = false;
    if (last) {
        const float dx = change.position.x - last->position.x;
        const float dy = change.position.y - last->position.y;
        const float reach = io.MouseDoubleClickMaxDist;
        repeated = change.seconds - last->seconds < io.MouseDoubleClickTime &&
                   dx * dx + dy * dy < reach * reach;
    }
    const int count = repeated ? last->count + 1 : 1;
    last = Press{change.seconds, change.position, count};
    return count;
}

}  // namespace quorlin::ui
