#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/view.hpp"

struct ImGuiContext;

// The interface's look: two palettes of 24 colours by role, the three font families every text
// names ("sans", "bold", "mono") and the toolkit's spacing.
namespace quorlin::ui {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

constexpr Rgba rgb(std::uint32_t rrggbb) {
    return {std::uint8_t(rrggbb >> 16), std::uint8_t(rrggbb >> 8), std::uint8_t(rrggbb), 255};
}

constexpr ImU32 packed(Rgba c) {
    return IM_COL32(c.r, c.g, c.b, c.a);
}

// sRGB values as written, in the table order of the roles.
struct UiPalette {
    Rgba background;      // window, panel and popup fills; view overlays
    Rgba background_alt;  // the panels around the 3D view
    Rgba text;
    Rgba text_secondary;
    Rgba text_muted;
    Rgba text_faint;  // names of hidden tree rows
    Rgba on_accent;
    Rgba border;
    Rgba line;
    Rgba line_strong;
    Rgba hover_fill;
    Rgba faint_fill;
    Rgba track;
    Rgba accent;
    Rgba accent_hover;
    Rgba selection_fill;
    Rgba accent_text;
    Rgba danger;
    Rgba danger_fill;
    Rgba success;
    Rgba success_fill;
    Rgba warning;
    Rgba warning_fill;
    Rgba neutral;  // the 3D background in 8-bit form; nothing of the interface draws with it
};

inline constexpr UiPalette PALETTE_DARK{
    rgb(0x0c0e14), rgb(0x12141c), rgb(0xf1f3f7), rgb(0xc9ceda), rgb(0x7d8394), rgb(0x7d8394),
    rgb(0x0c0e14), rgb(0x1e212b), rgb(0x171923), rgb(0x3a3f4e), rgb(0x14161e), rgb(0x10121a),
    rgb(0x171923), rgb(0x5b84e8), rgb(0x7398ee), rgb(0x16203a), rgb(0x5b84e8), rgb(0xe85147),
    rgb(0x2a1412), rgb(0x3fbe7e), rgb(0x123a28), rgb(0xe0a83c), rgb(0x3a2e12), rgb(0x26262e),
};

inline constexpr UiPalette PALETTE_LIGHT{
    rgb(0xfdfcfa), rgb(0xf7f5f0), rgb(0x0c0e14), rgb(0x3a3f4e), rgb(0x5a6072), rgb(0x6e7486),
    rgb(0xfdfcfa), rgb(0xdde1eb), rgb(0xe9ecf2), rgb(0xa4aab8), rgb(0xf1f3f7), rgb(0xf6f7fa),
    rgb(0xe9ecf2), rgb(0x1e3a8a), rgb(0x152e6b), rgb(0xedf1fa), rgb(0x1e3a8a), rgb(0xc8322a),
    rgb(0xfbeeec), rgb(0x106845), rgb(0xd3ebdd), rgb(0x7a5400), rgb(0xf7e7bb), rgb(0xedebe3),
};

// Light only for exactly 1; any other stored value draws dark.
const UiPalette& palette_for(Background background);

enum class Family : std::uint8_t { Sans = 0, Bold = 1, Mono = 2 };

// "sans", "bold", "mono".
const char* family_name(Family family);

// The toolkit's own text styles, for texts that name no family (the About window).
enum class ToolkitStyle : std::uint8_t { Body, Small, Heading };

// The box drawn for a character no face has: the face's own missing-glyph shape, kept at DEL, a
// control code no text draws.
inline constexpr ImWchar MISSING_GLYPH = 0x7F;

// The fonts of one interface, kept by the interface's state and reachable from its toolkit
// context (ImGuiIO::UserData) while that context is current.
class Theme {
public:
    Theme();
    ~Theme();
    Theme(const Theme&) = delete;
    Theme& operator=(const Theme&) = delete;

    // The family's face at that size in points; the toolkit's default face when the family has
    // no face of its own or the size was not baked.
    ImFont* font(Family family, float size) const;
    ImFont* toolkit_font(ToolkitStyle style) const;
    bool has_face(Family family) const { return !faces_[std::size_t(family)].empty(); }
    // The fonts that draw texts from outside the interface (names, paths, messages): each holds a
    // glyph or the missing-glyph box for every character the atlas was built for.
    std::vector<ImFont*> outside_text_fonts() const;
    // Characters beyond the interface's own that the atlas was built for.
    const std::vector<char32_t>& extra_characters() const { return extras_; }

    // Set by apply_palette: the toolkit's emphasised and weakened text colours follow it.
    bool dark_mode = true;
    ImU32 strong_text = IM_COL32_WHITE;
    ImU32 weak_text = IM_COL32(125, 131, 148, 255);

private:
    friend void install_fonts(ImGuiContext* context, Theme& theme, float pixels_per_point);
    friend bool update_fonts(ImGuiContext* context, Theme& theme,
                             std::span<const char32_t> name_characters,
                             std::span<const std::string_view> texts);
    struct Baked {
        Family family;
        float size;
        ImFont* font;
        bool outside_text;
    };
    struct Faces;
    void build_atlas(std::vector<char32_t> extras);
    bool answers_for(char32_t c) const;

    std::array<std::string, 3> faces_;     // the font files' bytes; the atlas reads from them
    std::unique_ptr<Faces> system_faces_;  // the fallback faces read so far, kept for the atlas
    std::vector<Baked> baked_;
    ImFont* fallback_ = nullptr;
    float scale_ = 1.0f;
    std::vector<char32_t> extras_;
    std::vector<char32_t> names_;  // the model's characters the atlas was last checked against
};

// The theme of the current toolkit context.
const Theme& current_theme();

// The family's font from the current theme.
inline ImFont* font(Family family, float size) {
    return current_theme().font(family, size);
}

// Sets the toolkit's style colours from the palette; every entry it touches comes from the
// palette alone, so switching back and forth restores the same look.
void apply_palette(ImGuiContext* context, Theme& theme, const UiPalette& palette);

// The bytes of the first readable candidate for the family: the Windows faces in
// `windows_folder`, then the system's DejaVu face. None, with an info line, when there is none.
std::optional<std::string> read_family_face(Family family,
                                            const std::filesystem::path& windows_folder,
                                            const std::optional<std::filesystem::path>& system);

// Reads the three families' faces and bakes them, at every size the interface uses, at the
// window's pixels per point, for the interface's own characters; installs `theme` as the
// context's theme. Call once.
void install_fonts(ImGuiContext* context, Theme& theme, float pixels_per_point);

// Rebuilds the atlas, outside a pass, when the model's `name_characters` or the `texts` shown
// with them (status, path) hold a character it has not considered yet, or when the model's
// characters changed and the atlas holds more than they need. Characters the interface's faces
// lack come from the system's fallback faces; those no face has, and those the toolkit cannot
// hold at all (past U+FFFF, and U+FFFD, which it draws in their place), are drawn as the
// missing-glyph box, decided once. True when it rebuilt: the painter must upload the atlas again.
bool update_fonts(ImGuiContext* context, Theme& theme, std::span<const char32_t> name_characters,
                  std::span<const std::string_view> texts);

// Spacing and corner radii.
void apply_spacing(ImGuiContext* context);

}  // namespace quorlin::ui
