#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorlin::platform {

// Finds installed font files by file name ("DejaVuSans.ttf"): first among the fonts fontconfig
// knows, then under the standard font folders ($XDG_DATA_HOME/fonts, ~/.fonts and the "fonts"
// folder of every $XDG_DATA_DIRS entry, by default /usr/local/share and /usr/share). One answer
// per name, in order; none for a name found nowhere.
std::vector<std::optional<std::filesystem::path>> find_font_files(
    std::span<const std::string_view> file_names);

// The Windows system fonts folder: "<WINDIR or C:\Windows>/Fonts".
std::filesystem::path windows_fonts_folder();

}  // namespace quorlin::platform
