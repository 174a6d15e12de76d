#include "loader/formats.hpp"

#include <string>

#include "model/text.hpp"

namespace quorlin::loader {

const char* format_name(FileFormat format) {
    switch (format) {
        case FileFormat::Step: return "STEP";
        case FileFormat::Brep: return "BREP";
        case FileFormat::Stl: return "STL";
        case FileFormat::Obj: return "OBJ";
        case FileFormat::FcStd: return "FCStd";
        case FileFormat::Iges: return "IGES";
        case FileFormat::ThreeDxml: return "3DXML";
    }
    return "";
}

const std::vector<std::string_view>& format_extensions(FileFormat format) {
    static const std::vector<std::string_view> table[] = {
        {"step", "stp", "p21"}, {"brep", "brp"}, {"stl"},   {"obj"},
        {"fcstd"},              {"igs", "iges"}, {"3dxml"},
    };
    return table[static_cast<std::size_t>(format)];
}

std::optional<FileFormat> format_of(const std::filesystem::path& path) {
    const std::string file_name = path.filename().native();
    const auto dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string extension = lossy_utf8(std::string_view(file_name).substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (FileFormat format : DISPLAY_ORDER) {
        for (std::string_view known : format_extensions(format)) {
            if (extension == known) return format;
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> known_extensions() {
    std::vector<std::string_view> all;
    for (FileFormat format : DISPLAY_ORDER) {
        const auto& extensions = format_extensions(format);
        all.insert(all.end(), extensions.begin(), extensions.end());
    }
    return all;
}

}  // namespace quorlin::loader
