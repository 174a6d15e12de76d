/*
 * Keeps one constant table of the file formats and answers from it what the loader asks about a
 * format: its name, its extensions, where it is read and which engine builds its geometry.
 * Questions that start from a format index the table through row_of, which relies on the row order
 * checked at compile time. format_of goes the other way, from a path to a format, by comparing
 * extensions.
 */
#include "loader/formats.hpp"

#include <array>
#include <optional>
#include <string>

#include "model/text.hpp"

namespace quorlin::loader {

namespace {

struct FormatRow {
    FileFormat format;
    const char* name;
    std::array<std::string_view, 3> extensions;  // empty texts fill the rest
    bool exact_geometry;  // false for the formats that hold meshes only
    Road road;
    // STEP only: the road when the built-in engine reads it; `road` is OCCT's.
    std::optional<Road> builtin_engine_road;
};

// One row per format, in table order, so a format's value is its row.
constexpr std::array<FormatRow, 7> FORMATS{{
    {FileFormat::Step, "STEP", {"step", "stp", "p21"}, true, Road::Worker, Road::InProcess},
    {FileFormat::Brep, "BREP", {"brep", "brp"}, true, Road::Worker, std::nullopt},
    {FileFormat::Stl, "STL", {"stl"}, false, Road::InProcess, std::nullopt},
    {FileFormat::Obj, "OBJ", {"obj"}, false, Road::InProcess, std::nullopt},
    {FileFormat::FcStd, "FCStd", {"fcstd"}, true, Road::Worker, std::nullopt},
    {FileFormat::Iges, "IGES", {"igs", "iges"}, true, Road::Worker, std::nullopt},
    {FileFormat::ThreeDxml, "3DXML", {"3dxml"}, false, Road::InProcess, std::nullopt},
}};

constexpr bool rows_follow_the_table() {
    for (std::size_t i = 0; i < FORMATS.size(); ++i) {
        if (static_cast<std::size_t>(FORMATS[i].format) != i) return false;
    }
    return true;
}
// Swapping two rows stops the build here. Only the rows present are checked, so a new format needs
// its own row too: row_of indexes without a bounds check.
static_assert(rows_follow_the_table());

const FormatRow& row_of(FileFormat format) {
    return FORMATS[static_cast<std::size_t>(format)];
}

}  // namespace

const char* format_name(FileFormat format) {
    return row_of(format).name;
}

std::vector<std::string_view> format_extensions(FileFormat format) {
    std::vector<std::string_view> extensions;
    for (const std::string_view extension : row_of(format).extensions) {
        // Dropping the fillers also keeps "part.", whose extension is empty, from matching a
        // format in format_of.
        if (!extension.empty()) extensions.push_back(extension);
    }
    return extensions;
}

Road road_of(FileFormat format, model::Engine engine) {
    const FormatRow& row = row_of(format);
    if (engine == model::Engine::Natif && row.builtin_engine_road) return *row.builtin_engine_road;
    return row.road;
}

bool has_exact_geometry(FileFormat format) {
    return row_of(format).exact_geometry;
}

// STEP with Natif is read in process and gives Natif; BREP with Natif has no second road, so it
// stays with the worker and gives Occt.
std::optional<model::Engine> geometry_engine(FileFormat format, model::Engine engine) {
    const FormatRow& row = row_of(format);
    if (!row.exact_geometry) return std::nullopt;
    // OCCT is linked into the worker alone; what is read in process is the built-in engine's.
    return road_of(format, engine) == Road::Worker ? model::Engine::Occt : model::Engine::Natif;
}

std::optional<FileFormat> format_of(const std::filesystem::path& path) {
    const std::string file_name = path.filename().native();
    const auto dot = file_name.rfind('.');
    // A leading dot starts a hidden file's name, not an extension: ".step" gives none, while
    // "a.b.STP" goes on with "STP".
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string extension = lossy_utf8(std::string_view(file_name).substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // A format left out of DISPLAY_ORDER would never be recognised, even with a row in the table.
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
        const auto extensions = format_extensions(format);
        all.insert(all.end(), extensions.begin(), extensions.end());
    }
    return all;
}

}  // namespace quorlin::loader
