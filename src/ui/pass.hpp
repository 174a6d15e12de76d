#pragma once

#include <limits>
#include <utility>
#include <vector>

#include "ui/theme.hpp"
#include "ui/view.hpp"

// What every drawing routine of one interface pass shares.
namespace quorlin::ui {

// Rectangle in points: min x, min y, max x, max y.
struct Rect {
    float min_x = 0.0f;
    float min_y = 0.0f;
    float max_x = 0.0f;
    float max_y = 0.0f;
    static Rect nothing() {
        constexpr float inf = std::numeric_limits<float>::infinity();
        return {inf, inf, -inf, -inf};
    }
    bool empty() const { return !(min_x < max_x) || !(min_y < max_y); }
    bool contains(float x, float y) const {
        return x >= min_x && x < max_x && y >= min_y && y < max_y;
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Places in the code that asked for another frame at once during the pass, for the
// QUORLIN_TRACE line; the toolkit records none of its own.
class Repaints {
public:
    void request(const char* file, int line) { causes_.emplace_back(file, line); }
    bool any() const { return !causes_.empty(); }
    const std::vector<std::pair<const char*, int>>& causes() const { return causes_; }
    void clear() { causes_.clear(); }

private:
    std::vector<std::pair<const char*, int>> causes_;
};

#define QUORLIN_REQUEST_REPAINT(repaints) (repaints).request(__FILE__, __LINE__)

struct Pass {
    const UiPalette& palette;
    const UiView& view;
    std::vector<UiCommand>& commands;
    Repaints& repaints;
};

}  // namespace quorlin::ui
