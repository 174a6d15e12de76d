#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quorlin::loader {

// Values follow the table order; lists shown to the user use DISPLAY_ORDER.
enum class FileFormat : std::uint8_t {
    Step = 0,
    Brep = 1,
    Stl = 2,
    Obj = 3,
    FcStd = 4,
    Iges = 5,
    ThreeDxml = 6,
};

inline constexpr FileFormat DISPLAY_ORDER[] = {FileFormat::Step,  FileFormat::Iges,
                                              FileFormat::Brep,  FileFormat::FcStd,
                                              FileFormat::ThreeDxml, FileFormat::Stl,
                                              FileFormat::Obj};

// "STEP", "BREP", "STL", "OBJ", "FCStd", "IGES", "3DXML".
const char* format_name(FileFormat format);

// The format's extensions in table order, lower case, without the dot.
const std::vector<std::string_view>& format_extensions(FileFormat format);

// The format named by the path's last extension (case-insensitive), or none.
std::optional<FileFormat> format_of(const std::filesystem::path& path);

// Every extension of every format, in display order.
std::vector<std::string_view> known_extensions();

}  // namespace quorlin::loader
