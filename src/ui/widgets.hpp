#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/theme.hpp"

// The interface's own widgets, painted with the toolkit's draw lists so that every colour comes
// from the palette by role and every text names a family. Each takes its area at the layout's
// cursor; sizes are in points.
namespace quorlin::ui {

enum class ButtonStyle : std::uint8_t {
    Primary = 0,
    Secondary = 1,
    Quiet = 2,
    Accent = 3,
    Danger = 4
};

// What a widget's area did in this pass.
struct Response {
    ImVec2 min{0, 0};
    ImVec2 max{0, 0};
    bool visible = false;
    bool hovered = false;
    bool clicked = false;  // a primary click (press and release) on the area
    bool contains(ImVec2 p) const {
        return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y;
    }
};

// The toolkit reads a missing end as "up to the terminating zero", so an empty view must still
// point somewhere.
inline std::string_view safe_text(std::string_view text) {
    return text.data() ? text : std::string_view("", 0);
}

// The size of a text in a family at a size in points, on one line.
ImVec2 text_size(Family family, float size, std::string_view text);
void paint_text(ImDrawList* draw, Family family, float size, ImVec2 position, ImU32 colour,
                std::string_view text);

// Lines one point wide along whole pixels: the toolkit strokes a line's centre, so a line laid
// on a pixel boundary would be spread at half strength over two rows. A row of pixels whose top
// edge is at `top`, from `left` to `right`.
void horizontal_hairline(ImDrawList* draw, float left, float right, float top, ImU32 colour);
// An outline along the inside of the rectangle's edges.
void outline(ImDrawList* draw, ImVec2 min, ImVec2 max, ImU32 colour, float rounding);

// The text cut with "…" so it fits in `width`.
std::string fit_text(Family family, float size, std::string_view text, float width);
// The text's end kept, with "…" before it, so it fits in `width`.
std::string fit_text_end(Family family, float size, std::string_view text, float width);

// Takes an area at the cursor. With an identity it senses clicks, otherwise hover only.
Response take_area(ImVec2 size, std::string_view identity = {});

// A text item of the layout, on one line or wrapped to `wrap_width` when that is above 0.
Response label(Family family, float size, Rgba colour, std::string_view text,
               float wrap_width = 0.0f);

ImVec2 button_size(std::string_view text);
Response button(const UiPalette& palette, std::string_view text, ButtonStyle style);

ImVec2 pill_size(std::string_view text, bool dot);
Response pill(std::string_view text, Rgba text_colour, Rgba fill, bool dot);

ImVec2 chip_size(std::string_view text);
Response chip(const UiPalette& palette, std::string_view text);

// The text in capitals, "bold" 10, muted.
ImVec2 section_title_size(std::string_view text);
Response section_title(const UiPalette& palette, std::string_view text);

ImVec2 text_label_size(std::string_view text, float size);
Response text_label(const UiPalette& palette, std::string_view text, float size);

// A line across the available width, and a short upright one.
void separator(const UiPalette& palette);
inline const ImVec2 VERTICAL_SEPARATOR_SIZE{1, 12};
void vertical_separator(const UiPalette& palette);

// The fold marker of a tree row, centred in the box.
void chevron(ImDrawList* draw, const UiPalette& palette, ImVec2 box_min, ImVec2 box_max, bool open);

// A key cell 96 wide and a value in "mono" 12 (in `value_colour`, or `text`).
void key_value_row(const UiPalette& palette, std::string_view key, std::string_view value,
                   std::optional<Rgba> value_colour = std::nullopt);

// A row of segments; the clicked one, also when it is the current one. Segments that would
// pass `max_width` go on to a further line.
ImVec2 segmented_size(std::span<const std::string_view> labels, float max_width = FLT_MAX);
std::optional<std::size_t> segmented(const UiPalette& palette,
                                     std::span<const std::string_view> labels, std::size_t current,
                                     float max_width = FLT_MAX);

// A centred title and explanation in a block of the available width and `height`.
void empty_state(const UiPalette& palette, std::string_view title, std::string_view explanation,
                 float height);

// A text in the toolkit's body face, underlined while hovered, with the pointing hand; the
// caller opens the address when it is clicked.
Response link(const UiPalette& palette, std::string_view text);

// Lines of `text` wrapped to `width` in the font, without their trailing blanks.
std::vector<std::string_view> wrap_lines(Family family, float size, std::string_view text,
                                         float width);

// Places items of known sizes on a line whose vertical centre is `centre_y`, from the left edge
// rightwards or from the right edge leftwards, `spacing` apart. Each call moves the layout's
// cursor to where the item goes.
class Row {
public:
    Row(float left, float right, float centre_y, float spacing)
        : left_(left), right_(right), centre_y_(centre_y), spacing_(spacing) {}
    ImVec2 from_left(ImVec2 size);
    ImVec2 from_right(ImVec2 size);
    void space_left(float width) { left_ += width; }
    // The room left for one more item from the left, after its spacing.
    float room_left() const { return free_width() - (any_left_ ? spacing_ : 0.0f); }
    float free_width() const { return right_ - left_; }
    float left() const { return left_; }
    float right() const { return right_; }

private:
    float left_, right_, centre_y_, spacing_;
    bool any_left_ = false, any_right_ = false;
};

}  // namespace quorlin::ui
