#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/zip_archive.hpp"
#include "model/model.hpp"
#include "model/result.hpp"

// A FreeCAD document (.FCStd, a zip archive): the visible, ungrouped objects that carry a shape,
// with their view-provider colours. Their shapes are BREP entries, which only the OCCT layer
// reads (occt/readers.hpp); this part holds nothing of OCCT.
namespace quorlin::formats {

inline constexpr std::string_view FCSTD_LOG = "quorlin::formats::freecad";

// One object to draw, in the order of the tree.
struct FcstdDrawnObject {
    std::string name;
    std::string node_name;  // its label, or its name when it has none
    std::string shape_entry;
    std::optional<model::Colour> colour;  // from its view provider
};

struct FcstdDocument {
    ZipArchive archive;
    std::string root_name;  // the file's stem, or "document"
    std::vector<FcstdDrawnObject> drawn;
};

// The archive and what it draws, or "not a readable .FCStd: {}", "no Document.xml: is this a
// FreeCAD file?" or a message of read_document_objects.
Result<FcstdDocument> open_fcstd(std::string bytes, const std::filesystem::path& path);

// The BREP bytes of a drawn object's shape; nothing, after an info line, when the archive
// lacks its entry.
std::optional<std::string> drawn_shape_bytes(const FcstdDocument& document,
                                             const FcstdDrawnObject& object);

// The load's message when no drawn object gave a solid: "the document holds no visible shape",
// or the count of shapes that were sketches or curves.
std::string no_solid_message(std::uint64_t shapes_without_solid);

// Gives every colour group of a solid whose tree node has a colour that colour, then counts
// the model's colours again.
void paint_node_colours(model::Model& model,
                        const std::unordered_map<std::uint64_t, model::Colour>& node_colours);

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
