#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "model/format.hpp"
#include "model/options.hpp"

namespace quorlin::loader {

using model::FileFormat;

// Lists shown to the user follow this order.
inline constexpr FileFormat DISPLAY_ORDER[] = {
    FileFormat::Step,      FileFormat::Iges, FileFormat::Brep, FileFormat::FcStd,
    FileFormat::ThreeDxml, FileFormat::Stl,  FileFormat::Obj};

// Where a file is read: in the program that loads, or in the OCCT worker process
// (loader/worker_road.hpp), which is the only one that links OCCT.
enum class Road : std::uint8_t { InProcess, Worker };

// "STEP", "BREP", "STL", "OBJ", "FCStd", "IGES", "3DXML".
const char* format_name(FileFormat format);

// The format's extensions in table order, lower case, without the dot.
std::vector<std::string_view> format_extensions(FileFormat format);

// Where a file of the format is read with that STEP engine: the built-in engine reads STEP in
// process, OCCT in the worker; the other formats go one way whatever the engine. The one place
// that consults the engine.
Road road_of(FileFormat format, model::Engine engine);

// True for the formats that carry exact geometry (STEP, BREP, FCStd, IGES); false for those that
// hold meshes only (STL, OBJ, 3DXML).
bool has_exact_geometry(FileFormat format);

// The engine that builds the exact geometry of a file of the format read with that STEP engine,
// from the road it takes: OCCT for the worker's road, the built-in engine in process. None for
// the formats that hold meshes only.
std::optional<model::Engine> geometry_engine(FileFormat format, model::Engine engine);

// The format named by the path's last extension (case-insensitive), or none.
std::optional<FileFormat> format_of(const std::filesystem::path& path);

// Every extension of every format, in display order.
std::vector<std::string_view> known_extensions();

}  // namespace quorlin::loader
