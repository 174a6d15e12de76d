#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/model.hpp"
#include "model/options.hpp"

namespace quorlin::formats {

class ZipArchive;

// A FreeCAD document: the visible, ungrouped objects that carry a shape, meshed and painted
// with their view-provider colours.
model::LoadResult read_fcstd(const std::filesystem::path& path, const model::LoadOptions& options);

// The same over the file's bytes; `started` is when the read of the file began.
model::LoadResult read_fcstd_bytes(std::string bytes, const std::filesystem::path& path,
                                   const model::LoadOptions& options,
                                   std::chrono::steady_clock::time_point started);

// One object of Document.xml.
struct FcstdObject {
    std::string name;
    std::string label;                      // empty when none
    std::optional<std::string> shape_file;  // entry holding its BREP
    std::vector<std::string> links;         // names from its Group property
    bool visible = false;
    // Documents from before 0.19 keep Visibility only with the view provider.
    bool visibility_in_document = false;
};

// By name, in ascending byte order; a later object of the same name replaces the earlier.
using FcstdObjects = std::map<std::string, FcstdObject>;

// The objects of Document.xml, or "Document.xml is not readable: {}" /
// "Document.xml describes no object".
Result<FcstdObjects> read_document_objects(std::string_view document_xml);

// What GuiDocument.xml says per view provider (named after its object).
struct ViewProviders {
    std::unordered_map<std::string, model::Colour> colours;
    std::unordered_map<std::string, bool> visibility;
};

// Colours and visibilities of GuiDocument.xml; material entries are read from the archive.
// A reader error keeps what was found before it.
ViewProviders read_view_providers(std::string_view gui_document_xml, const ZipArchive& archive);

// The colour of a ShapeAppearance material entry, when it has a usable one.
std::optional<model::Colour> material_colour(std::string_view bytes);

// The names of the objects to draw, in ascending byte order.
std::vector<std::string> drawn_objects(const FcstdObjects& objects, const ViewProviders& views);

}  // namespace quorlin::formats
