/*
 * Builds the interface's small widgets on Dear ImGui's layout and draw lists. A typical widget
 * measures its text, reserves a rectangle through take_area, which also does the hit testing, and
 * then paints into that rectangle only if it is visible. Measuring and painting share the same
 * font lookup, text filter and drawn size, so centred text fits the area computed for it. The
 * separate size functions let a caller plan a layout without submitting anything; their numbers
 * must stay equal to those of the widget they describe. Widgets that submit items need a current
 * ImGui window and report the outcome of the current pass in a Response.
 */
#include "ui/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ui/format.hpp"

namespace quorlin::ui {

namespace {

// Corner radius in points for buttons, chips and segments; pills derive theirs from their height.
constexpr float ROUNDING = 4.0f;

// The size the font is drawn at, in points: the family's own size, or the default face's when
// the family fell back to it.
float drawn_size(const ImFont* font) {
    return font->FontSize * ImGui::GetIO().FontGlobalScale;
}

// FLT_MAX and 0 switch off the width limit and wrapping. The text goes through the same filter as
// in paint_text, otherwise the measured and the painted width could differ.
ImVec2 measure(const ImFont* font, std::string_view text) {
    text = safe_text(text);
    return font->CalcTextSizeA(drawn_size(font), FLT_MAX, 0.0f, text.data(),
                               text.data() + text.size());
}

// No branch restores the arrow, because ImGui resets the cursor shape at the start of every frame.
void set_hand_cursor_when(bool hovered) {
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// Physical pixels per point, and a one-point stroke's width in whole pixels.
struct PixelGrid {
    float scale = 1.0f;
    float stroke = 1.0f;
    // The centre of a stroke lying just inside an edge: after a left or top edge, before a right
    // or bottom one.
    float inside_from(float edge) const {
        // Rounds the edge to a whole pixel, then moves half a stroke inwards so that the stroke
        // covers full pixels. At scale 1.5 the stroke is 2 pixels: edge 10 becomes pixel 15, the
        // centre 16, and the result 16 / 1.5 = 10.67 points, covering pixels 15 to 17.
        return (std::round(edge * scale) + stroke * 0.5f) / scale;
    }
    // The mirror case: at scale 1.5, edge 20 becomes pixel 30 and the centre 29, so the stroke
    // ends exactly at the edge.
    float inside_to(float edge) const { return (std::round(edge * scale) - stroke * 0.5f) / scale; }
};

PixelGrid pixel_grid() {
    const float s = ImGui::GetIO().DisplayFramebufferScale.x;
    // A zero, negative or non-finite scale falls back to 1, since the grid divides by it. The
    // horizontal scale serves both axes.
    const float scale = s > 0.0f && std::isfinite(s) ? s : 1.0f;
    // The stroke never drops below one pixel: a scale of 0.4 would round to 0 and the line would
    // vanish.
    return {scale, std::max(std::round(scale), 1.0f)};
}

// An empty optional means that the layer is not painted at all, so the background shows through.
struct ButtonLook {
    std::optional<Rgba> fill;
    std::optional<Rgba> outline;
    Rgba text;
};

ButtonLook button_look(const UiPalette& p, ButtonStyle style, bool hovered) {
    switch (style) {
        case ButtonStyle::Primary:
            return {hovered ? p.accent_hover : p.accent, std::nullopt, p.on_accent};
        case ButtonStyle::Secondary:
            return {hovered ? std::optional(p.hover_fill) : std::nullopt, p.border, p.text};
        // Without an outline or a resting fill, this style shows hovering by both the fill and a
        // stronger text colour.
        case ButtonStyle::Quiet:
            return {hovered ? std::optional(p.hover_fill) : std::nullopt, std::nullopt,
                    hovered ? p.text : p.text_secondary};
        case ButtonStyle::Accent:
            return {hovered ? std::optional(p.selection_fill) : std::nullopt, p.accent,
                    p.accent_text};
        // Shares its branch with the default, so a value outside the named styles still gets a
        // complete look.
        case ButtonStyle::Danger:
        default:
            return {hovered ? std::optional(p.danger_fill) : std::nullopt, p.border, p.danger};
    }
}

}  // namespace

// `top` is the upper edge of the line, and the stroke lies just below it. The thickness is
// converted back to points because the draw list works in points: 2 pixels at scale 1.5 are passed
// as 1.33.
void horizontal_hairline(ImDrawList* draw, float left, float right, float top, ImU32 colour) {
    const PixelGrid grid = pixel_grid();
    const float y = grid.inside_from(top);
    draw->PathLineTo(ImVec2(left, y));
    draw->PathLineTo(ImVec2(right, y));
    draw->PathStroke(colour, ImDrawFlags_None, grid.stroke / grid.scale);
}

// All four sides are pulled inwards, so the stroke stays within the rectangle and lines up with a
// fill of the same bounds.
void outline(ImDrawList* draw, ImVec2 min, ImVec2 max, ImU32 colour, float rounding) {
    const PixelGrid grid = pixel_grid();
    draw->PathRect(ImVec2(grid.inside_from(min.x), grid.inside_from(min.y)),
                   ImVec2(grid.inside_to(max.x), grid.inside_to(max.y)), rounding);
    draw->PathStroke(colour, ImDrawFlags_Closed, grid.stroke / grid.scale);
}

ImVec2 text_size(Family family, float size, std::string_view text) {
    return measure(font(family, size), text);
}

// `position` is the top-left corner of the text. The end pointer is passed explicitly because a
// string_view need not end in a null character.
void paint_text(ImDrawList* draw, Family family, float size, ImVec2 position, ImU32 colour,
                std::string_view text) {
    const ImFont* f = font(family, size);
    text = safe_text(text);
    draw->AddText(f, drawn_size(f), position, colour, text.data(), text.data() + text.size());
}

// The font is looked up once and captured, so that every trial width is measured in the face the
// caller will paint with.
std::string fit_text(Family family, float size, std::string_view text, float width) {
    const ImFont* f = font(family, size);
    return fit_with_ellipsis(text, width, [f](std::string_view t) { return measure(f, t).x; });
}

std::string fit_text_end(Family family, float size, std::string_view text, float width) {
    const ImFont* f = font(family, size);
    return fit_end_with_ellipsis(text, width, [f](std::string_view t) { return measure(f, t).x; });
}

// Reserves space at the cursor and reports the pointer's state there. A non-empty identity makes
// the area clickable; it is hashed with the ID stack, so two areas with the same identity in one
// scope would share an ID and callers must push something to tell them apart.
Response take_area(ImVec2 size, std::string_view identity) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Callers pass the remaining width, which can turn negative in a narrow window; the rectangle
    // must not be inverted.
    size.x = std::max(size.x, 0.0f);
    size.y = std::max(size.y, 0.0f);
    // Taken before ItemSize, which moves the cursor on to the next item.
    const ImRect bb(window->DC.CursorPos,
                    ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
    ImGui::ItemSize(size);
    // ID 0 marks an item without interaction, so an empty identity yields hovering but no clicks.
    const ImGuiID id =
        identity.empty() ? 0 : window->GetID(identity.data(), identity.data() + identity.size());
    Response response;
    response.min = bb.Min;
    response.max = bb.Max;
    response.visible = ImGui::ItemAdd(bb, id);
    // A clipped area has already advanced the layout and keeps its bounds; only the hit test is
    // skipped, leaving `hovered` and `clicked` at their defaults.
    if (!response.visible) return response;
    if (id != 0) {
        bool held = false;
        // With the default flags a click is reported when the button is released over the area it
        // was pressed on.
        response.clicked = ImGui::ButtonBehavior(bb, id, &response.hovered, &held);
    } else {
        response.hovered = ImGui::IsItemHovered();
    }
    return response;
}

// Uses ImGui's own text item instead of take_area, which gives it wrapping. It never sets
// `clicked`.
Response label(Family family, float size, Rgba colour, std::string_view text, float wrap_width) {
    text = safe_text(text);
    ImGui::PushFont(font(family, size));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(packed(colour)));
    // The wrap position is a window-local x, not a width, hence the cursor's x is added. A width
    // of 0 or less sets no wrap position, and the matching pop below has to test the same
    // condition.
    if (wrap_width > 0.0f) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap_width);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (wrap_width > 0.0f) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    Response response;
    // These queries describe the last submitted item, so no other item may come between the text
    // and them.
    response.min = ImGui::GetItemRectMin();
    response.max = ImGui::GetItemRectMax();
    response.visible = ImGui::IsItemVisible();
    response.hovered = ImGui::IsItemHovered();
    return response;
}

// Adds 12 points of padding left and right and 7 above and below: a text of 40 x 16 gives 64 x 30.
// The same sums appear in `button` and must change together.
ImVec2 button_size(std::string_view text) {
    const ImVec2 t = text_size(Family::Sans, 13, text);
    return ImVec2(t.x + 24, t.y + 14);
}

Response button(const UiPalette& palette, std::string_view text, ButtonStyle style) {
    const ImVec2 t = text_size(Family::Sans, 13, text);
    // The style becomes part of the ID, so buttons with equal text but different styles stay
    // separate. Two with the same text and style need an ID pushed by the caller.
    ImGui::PushID(static_cast<int>(style));
    const Response response = take_area(ImVec2(t.x + 24, t.y + 14), text);
    ImGui::PopID();
    if (response.visible) {
        const auto look = button_look(palette, style, response.hovered);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        // The draw list paints in the order of the calls: fill first, then the outline over it,
        // then the text on top.
        if (look.fill)
            draw->AddRectFilled(response.min, response.max, packed(*look.fill), ROUNDING);
        if (look.outline)
            outline(draw, response.min, response.max, packed(*look.outline), ROUNDING);
        const ImVec2 at((response.min.x + response.max.x - t.x) * 0.5f,
                        (response.min.y + response.max.y - t.y) * 0.5f);
        paint_text(draw, Family::Sans, 13, at, packed(look.text), text);
    }
    set_hand_cursor_when(response.hovered);
    return response;
}

// Allows 10 points of padding on each side and 12 more for the dot, so a text of 30 x 14 with a
// dot needs 62 x 18.
ImVec2 pill_size(std::string_view text, bool dot) {
    const ImVec2 t = text_size(Family::Sans, 12, text);
    return ImVec2((dot ? 12.0f : 0.0f) + t.x + 20, t.y + 4);
}

Response pill(std::string_view text, Rgba text_colour, Rgba fill, bool dot) {
    const ImVec2 t = text_size(Family::Sans, 12, text);
    // Taken without an identity, so a pill can report hovering but is never clicked.
    const Response response = take_area(pill_size(text, dot));
    if (response.visible) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const float height = response.max.y - response.min.y;
        // A radius of half the height turns both ends into semicircles.
        draw->AddRectFilled(response.min, response.max, packed(fill), height * 0.5f);
        const float centre_y = (response.min.y + response.max.y) * 0.5f;
        float x = response.min.x + 10;
        if (dot) {
            // The dot is 6 points wide and the text starts 12 after the dot's left edge, which
            // leaves a gap of 6.
            draw->AddCircleFilled(ImVec2(x + 3, centre_y), 3.0f, packed(text_colour), 12);
            x += 12;
        }
        paint_text(draw, Family::Sans, 12, ImVec2(x, centre_y - t.y * 0.5f), packed(text_colour),
                   text);
    }
    return response;
}

ImVec2 chip_size(std::string_view text) {
    const ImVec2 t = text_size(Family::Mono, 10, text);
    return ImVec2(t.x + 12, t.y + 4);
}

// Like a pill, it has no identity and so only reports hovering; the text is centred from the
// measured size, within the padding that chip_size added.
Response chip(const UiPalette& palette, std::string_view text) {
    const ImVec2 t = text_size(Family::Mono, 10, text);
    const Response response = take_area(chip_size(text));
    if (response.visible) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(response.min, response.max, packed(palette.track), ROUNDING);
        outline(draw, response.min, response.max, packed(palette.border), ROUNDING);
        paint_text(draw, Family::Mono, 10,
                   ImVec2((response.min.x + response.max.x - t.x) * 0.5f,
                          (response.min.y + response.max.y - t.y) * 0.5f),
                   packed(palette.text_secondary), text);
    }
    return response;
}

// Measures the upper-case form because that is what section_title draws; the original letters
// would usually come out narrower.
ImVec2 section_title_size(std::string_view text) {
    return text_size(Family::Bold, 10, upper_case(text));
}

Response section_title(const UiPalette& palette, std::string_view text) {
    return label(Family::Bold, 10, palette.text_muted, upper_case(text));
}

ImVec2 text_label_size(std::string_view text, float size) {
    return text_size(Family::Sans, size, text);
}

Response text_label(const UiPalette& palette, std::string_view text, float size) {
    return label(Family::Sans, size, palette.text_secondary, text);
}

// Reserves a one-point-high area over the remaining width, so the line takes part in the layout
// and is skipped when clipped.
void separator(const UiPalette& palette) {
    const Response response = take_area(ImVec2(ImGui::GetContentRegionAvail().x, 1));
    if (response.visible)
        ImGui::GetWindowDrawList()->AddRectFilled(response.min, response.max, packed(palette.line));
}

void vertical_separator(const UiPalette& palette) {
    const Response response = take_area(VERTICAL_SEPARATOR_SIZE);
    if (response.visible)
        ImGui::GetWindowDrawList()->AddRectFilled(response.min, response.max,
                                                  packed(palette.border));
}

// Points down when open and right when closed. It only paints: the caller reserves the box and
// handles its clicks, and the triangle keeps its size whatever the box measures.
void chevron(ImDrawList* draw, const UiPalette& palette, ImVec2 box_min, ImVec2 box_max,
             bool open) {
    const ImVec2 c((box_min.x + box_max.x) * 0.5f, (box_min.y + box_max.y) * 0.5f);
    const ImU32 colour = packed(palette.text_muted);
    if (open) {
        draw->AddTriangleFilled(ImVec2(c.x - 3.5f, c.y - 2.1f), ImVec2(c.x + 3.5f, c.y - 2.1f),
                                ImVec2(c.x, c.y + 2.8f), colour);
    } else {
        draw->AddTriangleFilled(ImVec2(c.x - 2.1f, c.y - 3.5f), ImVec2(c.x + 2.8f, c.y),
                                ImVec2(c.x - 2.1f, c.y + 3.5f), colour);
    }
}

// Places a key and a value side by side, centred on a common line. The key cell is always 96 wide,
// so the values of consecutive rows start at the same x.
void key_value_row(const UiPalette& palette, std::string_view key, std::string_view value,
                   std::optional<Rgba> value_colour) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 value_size = text_size(Family::Mono, 12, value);
    // A taller value stretches the row: at 22 points the centre is 11 below the start, and the
    // 18-point key cell begins 2 below it.
    const float height = std::max(18.0f, value_size.y);
    const float centre_y = start.y + height * 0.5f;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    ImGui::SetCursorScreenPos(ImVec2(start.x, centre_y - 9.0f));
    const Response key_cell = take_area(ImVec2(96, 18));
    if (key_cell.visible) {
        const ImVec2 k = text_size(Family::Sans, 12, key);
        paint_text(ImGui::GetWindowDrawList(), Family::Sans, 12,
                   ImVec2(key_cell.min.x, centre_y - k.y * 0.5f), packed(palette.text_secondary),
                   key);
    }
    ImGui::SetCursorScreenPos(ImVec2(start.x + 96 + spacing, centre_y - value_size.y * 0.5f));
    label(Family::Mono, 12, value_colour.value_or(palette.text), value);
    // Both cells moved the cursor by their own heights. Going back to the start and submitting one
    // dummy of the row's height makes the next item follow the whole row.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(0, height));
}

namespace {

struct SegmentPlace {
    ImVec2 offset;  // from the row's top-left corner
    ImVec2 size;
};

// Left to right, 2 apart; a segment that would pass `max_width` starts a new line (never the
// first of a line).
std::vector<SegmentPlace> place_segments(std::span<const std::string_view> labels,
                                         float max_width) {
    std::vector<SegmentPlace> places;
    float x = 0, y = 0, line_height = 0;
    for (const auto label : labels) {
        const ImVec2 t = text_size(Family::Sans, 12, label);
        const ImVec2 size(t.x + 20, t.y + 12);
        // With widths 60, 50 and 40 and a limit of 120, the second segment ends at 60 + 2 + 50 =
        // 112 and stays; the third would end at 154 and wraps. Testing x > 0 lets a segment wider
        // than the limit keep its own line instead of leaving an empty one above it.
        if (x > 0 && x + 2 + size.x > max_width) {
            x = 0;
            y += line_height + 2;
            line_height = 0;
        }
        if (x > 0) x += 2;
        places.push_back({ImVec2(x, y), size});
        x += size.x;
        line_height = std::max(line_height, size.y);
    }
    return places;
}

}  // namespace

// Takes the maximum over all places because a wrapped last line may be shorter than an earlier
// one. No labels give 0 x 0.
ImVec2 segmented_size(std::span<const std::string_view> labels, float max_width) {
    ImVec2 size(0, 0);
    for (const auto& place : place_segments(labels, max_width)) {
        size.x = std::max(size.x, place.offset.x + place.size.x);
        size.y = std::max(size.y, place.offset.y + place.size.y);
    }
    return size;
}

// Returns the index clicked in this pass, which may be the current one, and leaves changing the
// selection to the caller. A `current` beyond the last label shows nothing as selected.
std::optional<std::size_t> segmented(const UiPalette& palette,
                                     std::span<const std::string_view> labels, std::size_t current,
                                     float max_width) {
    std::optional<std::size_t> clicked;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const auto places = place_segments(labels, max_width);
    ImGui::PushID("segments");
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const ImVec2 t = text_size(Family::Sans, 12, labels[i]);
        ImGui::SetCursorScreenPos(
            ImVec2(start.x + places[i].offset.x, start.y + places[i].offset.y));
        // The index goes into the ID, so segments with identical labels remain separate.
        ImGui::PushID(static_cast<int>(i));
        const Response response = take_area(places[i].size, labels[i]);
        ImGui::PopID();
        const bool selected = i == current;
        // Selection takes precedence over hovering, both here and for the text colour, so the
        // current segment looks the same under the pointer.
        const std::optional<Rgba> fill = selected           ? std::optional(palette.selection_fill)
                                         : response.hovered ? std::optional(palette.hover_fill)
                                                            : std::nullopt;
        const Rgba text = selected           ? palette.accent_text
                          : response.hovered ? palette.text
                                             : palette.text_secondary;
        if (response.visible) {
            ImDrawList* draw = ImGui::GetWindowDrawList();
            if (fill) draw->AddRectFilled(response.min, response.max, packed(*fill), ROUNDING);
            paint_text(draw, Family::Sans, 12,
                       ImVec2((response.min.x + response.max.x - t.x) * 0.5f,
                              (response.min.y + response.max.y - t.y) * 0.5f),
                       packed(text), labels[i]);
        }
        set_hand_cursor_when(response.hovered);
        if (response.clicked) clicked = i;
    }
    ImGui::PopID();
    // The segments were placed by hand, so the cursor returns to the start and a dummy of the full
    // extent stands for them all; later content then clears every wrapped line.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(segmented_size(labels, max_width));
    return clicked;
}

// The lines are views, not copies, so the characters behind them must outlive the result. Empty
// text gives no lines.
std::vector<std::string_view> wrap_lines(Family family, float size, std::string_view text,
                                         float width) {
    const ImFont* f = font(family, size);
    // ImGui's wrapping function expects a factor relative to the font's own size, not a size in
    // points.
    const float scale = drawn_size(f) / f->FontSize;
    text = safe_text(text);
    std::vector<std::string_view> lines;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        const char* cut = f->CalcWordWrapPositionA(scale, at, end, width);
        if (cut == at) cut = at + 1;  // a single glyph wider than the column still moves on
        // Trailing blanks are cut from the line so that they do not shift it when a caller centres
        // it by its measured width.
        std::string_view line(at, std::size_t(cut - at));
        while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.remove_suffix(1);
        lines.push_back(line);
        at = cut;
        while (at < end && (*at == ' ' || *at == '\n')) ++at;
    }
    return lines;
}

// Centres a title and a wrapped explanation in an area of the given height over the remaining
// width.
void empty_state(const UiPalette& palette, std::string_view title, std::string_view explanation,
                 float height) {
    const Response area = take_area(ImVec2(ImGui::GetContentRegionAvail().x, height));
    if (!area.visible) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float centre_x = (area.min.x + area.max.x) * 0.5f;
    // Half of what `height` exceeds 46 by goes above the title: a height of 146 starts it 50 below
    // the top, and 46 or less starts it at the top edge.
    float y = area.min.y + std::max(height - 46.0f, 0.0f) * 0.5f;
    const ImVec2 t = text_size(Family::Bold, 13, title);
    paint_text(draw, Family::Bold, 13, ImVec2(centre_x - t.x * 0.5f, y), packed(palette.text),
               title);
    y += t.y + 4;
    for (const auto line : wrap_lines(Family::Sans, 12, explanation, 220)) {
        const ImVec2 l = text_size(Family::Sans, 12, line);
        paint_text(draw, Family::Sans, 12, ImVec2(centre_x - l.x * 0.5f, y),
                   packed(palette.text_muted), line);
        y += l.y;
    }
}

// Draws in the theme's body font instead of a family and size. The text doubles as the identity,
// so equal links in one scope need a pushed ID, and an empty text cannot be clicked.
Response link(const UiPalette& palette, std::string_view text) {
    const ImFont* f = current_theme().toolkit_font(ToolkitStyle::Body);
    text = safe_text(text);
    const ImVec2 t = measure(f, text);
    const Response response = take_area(t, text);
    if (response.visible) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const ImU32 colour = packed(palette.accent_text);
        draw->AddText(f, drawn_size(f), response.min, colour, text.data(),
                      text.data() + text.size());
        // The underline appears only on hover and starts one point above the bottom edge, which
        // keeps it inside the link's own area.
        if (response.hovered)
            horizontal_hairline(draw, response.min.x, response.max.x, response.max.y - 1, colour);
    }
    set_hand_cursor_when(response.hovered);
    return response;
}

// Spacing goes before every item but the first, so no gap trails the last one. Starting at 10 with
// spacing 8, widths 50 and 30 land at 10 and 68. The caller submits the item next, with the size
// it passed here, because the cursor is left at the returned corner.
ImVec2 Row::from_left(ImVec2 size) {
    if (any_left_) left_ += spacing_;
    any_left_ = true;
    const ImVec2 at(left_, centre_y_ - size.y * 0.5f);
    left_ += size.x;
    ImGui::SetCursorScreenPos(at);
    return at;
}

// Fills from the right edge inwards, so the rightmost item comes first: from 300 with spacing 8,
// widths 40 and 20 land at 260 and 232. The two sides advance independently, and the caller has to
// see that they do not meet.
ImVec2 Row::from_right(ImVec2 size) {
    if (any_right_) right_ -= spacing_;
    any_right_ = true;
    right_ -= size.x;
    const ImVec2 at(right_, centre_y_ - size.y * 0.5f);
    ImGui::SetCursorScreenPos(at);
    return at;
}

}  // namespace quorlin::ui
