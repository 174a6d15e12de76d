#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/pass.hpp"

// The About window: name, version, rights, the experimental warning, the licences, the
// Brevanne logo and the check box that keeps the window closed at start-up.
namespace quorlin::ui {

inline constexpr const char* ABOUT_TITLE = "À propos de Quorlin";
inline constexpr const char* MAKER_URL = "https://quorlin.org/";
inline constexpr const char* BREVANNE_URL = "https://brevanne.org/";

// The logo: a 600 x 132 RGBA PNG kept in the program.
std::span<const unsigned char> logo_png();

// 8-bit RGBA pixels of a picture.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

// The logo's pixels; one transparent pixel when the data cannot be decoded.
Picture decode_logo(std::span<const unsigned char> png);

// What the About window keeps for the run.
struct AboutState {
    std::optional<std::uintptr_t> logo_texture;  // uploaded once, on the first drawing
    bool hide_about_box = false;                 // the check box
    // Uploads the logo's pixels as a texture for the painter; none when it cannot.
    std::function<std::optional<std::uintptr_t>(const Picture&)> upload_texture;
    // Rewrites the settings file with the box's new state (read, change, write back).
    std::function<void(bool hide)> store_hide_about;
    // A link clicked in this pass, opened by the frame after the pass.
    std::optional<std::string> link_to_open;
};

// Shows the window while `open` is set; its close button clears it.
void about_window(AboutState& about, const UiPalette& palette, Repaints& repaints, bool& open);

// The window's body.
void about_contents(AboutState& about, const UiPalette& palette, float width);

// The licence rows and the sentence under them.
void licence_table(const UiPalette& palette, float width);

}  // namespace quorlin::ui
