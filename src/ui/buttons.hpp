#pragma once

#include <imgui.h>

#include <array>
#include <cstddef>
#include <deque>
#include <optional>

namespace quorlin::ui {

// Mouse button changes on their way to the toolkit. It reads one state per pass, so a quick
// press and release must reach it in two passes; and it counts clicks on its pass clock, which
// that spreading and slow frames stretch, so the clicks are counted here by when and where each
// press came.
class ButtonQueue {
public:
    static constexpr std::size_t BUTTONS = 5;

    // `seconds` on any steady clock; `position` in points.
    void push(int button, bool pressed, double seconds, ImVec2 position);
    // Releases made while the window had no focus never arrive: nothing is held any more.
    void forget_held();
    bool empty() const { return changes_.empty(); }

    // Before NewFrame: at most one change per button, in the order they came.
    void feed(ImGuiIO& io);
    // After NewFrame: the click count of each press just fed, in place of the toolkit's own.
    void count_clicks(ImGuiIO& io);

private:
    struct Change {
        int button = 0;
        bool pressed = false;
        double seconds = 0.0;
        ImVec2 position;
    };
    struct Press {
        double seconds = 0.0;
        ImVec2 position;
        int count = 0;
    };
    int count_press(std::size_t button, const Change& change, const ImGuiIO& io);

    std::deque<Change> changes_;
    std::array<bool, BUTTONS> down_{};
    std::array<std::optional<Press>, BUTTONS> last_press_;
    std::array<int, BUTTONS> fed_counts_{};  // 0: no press fed to this pass
};

}  // namespace quorlin::ui
