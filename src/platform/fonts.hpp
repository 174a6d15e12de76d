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

// A face inside a font file (a collection holds several).
struct FaceFile {
    std::filesystem::path path;
    int index = 0;
    friend bool operator==(const FaceFile&, const FaceFile&) = default;
};

// Characters one system face draws.
struct FaceCover {
    FaceFile face;
    std::vector<char32_t> characters;  // in the order they were asked for
};

// The system faces that draw `characters`, each character given to the first face of
// fontconfig's fallback order for `pattern` (a fontconfig name: "sans-serif",
// "sans-serif:bold", "monospace") that has it. A character no installed face has is in none.
std::vector<FaceCover> faces_covering(std::string_view pattern,
                                      std::span<const char32_t> characters);

// The Windows system fonts folder: "<WINDIR or C:\Windows>/Fonts".
std::filesystem::path windows_fonts_folder();

}  // namespace quorlin::platform
