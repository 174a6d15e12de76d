/*
 * Turns the bytes of a .FCStd archive into a list of objects to draw, each with its shape entry
 * and perhaps a colour. open_fcstd drives the work: Document.xml is parsed into objects,
 * GuiDocument.xml into colours and visibilities, and drawn_objects joins the two by object name.
 * Shape bytes are not fetched at that stage; the result keeps the archive so that
 * drawn_shape_bytes can read them later. paint_node_colours comes last, on a built model, with
 * colours the caller has keyed by tree node.
 */
#include "formats/freecad.hpp"

#include <fmt/core.h>

#include <cmath>
#include <unordered_set>
#include <utility>

#include "formats/xml_reader.hpp"
#include "formats/zip_archive.hpp"
#include "model/text.hpp"
#include "platform/env.hpp"
#include "platform/log.hpp"

namespace quorlin::formats {

namespace {

constexpr double GAMMA = 2.2;

// Takes the byte that starts at bit `shift` and raises it to a linear value in 0..1. For
// 0xFF8000FF and shift 16 the byte is 0x80, so 128 / 255 = 0.502 becomes about 0.22.
double linear_channel(std::uint32_t rgba, int shift) {
    return std::pow(static_cast<double>((rgba >> shift) & 255u) / 255.0, GAMMA);
}

// FreeCAD packs colours as 0xRRGGBBAA in sRGB; alpha is not used here.
model::Colour colour_of_rgba(std::uint32_t rgba) {
    return {linear_channel(rgba, 24), linear_channel(rgba, 16), linear_channel(rgba, 8)};
}

// The caller must ensure that at + 4 does not pass the end, since the indexing is unchecked. Bytes
// 01 02 00 00 give 0x0201 = 513. The cast to unsigned char matters where char is signed: a byte of
// 0x80 or more would otherwise extend its sign over the higher bytes.
std::uint32_t little_endian_word(std::string_view bytes, std::size_t at) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i)
        word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return word;
}

// A small state machine fed with start and end tags in document order. A value element carries no
// property name itself, so it is read under the latest Property seen, into the object that is open
// at that moment.
class DocumentParser {
public:
    void on_start(const XmlEvent& event) {
        if (event.name == "ObjectData") {
            inside_object_data_ = true;
        } else if (event.name == "Property") {
            property_ = xml_attribute(event.tag, "name").value_or("");
        } else if (event.name == "Object" && inside_object_data_) {
            // An Object without a name attribute opens no entry, as there would be no key to store
            // it under.
            if (auto name = xml_attribute(event.tag, "name")) {
                current_ = FcstdObject{};
                current_->name = std::move(*name);
            }
        } else if (current_) {
            on_property_value(event);
        }
    }

    void on_end(const XmlEvent& event) {
        if (event.name == "ObjectData") {
            inside_object_data_ = false;
        } else if (event.name == "Object" && current_) {
            // The name is copied, not moved, because the stored object must keep its own:
            // drawn_objects looks up the view provider by it.
            std::string name = current_->name;
            objects_.insert_or_assign(std::move(name), std::move(*current_));
            current_.reset();
        }
    }

    // Empties the parser, so it is called once, at the end of input.
    FcstdObjects take_objects() { return std::move(objects_); }

private:
    void on_property_value(const XmlEvent& event) {
        FcstdObject& object = *current_;
        if (property_ == "Label" && event.name == "String") {
            object.label = xml_attribute(event.tag, "value").value_or("");
        } else if (property_ == "Shape" && event.name == "Part") {
            // Without a file attribute this stays empty, and drawn_objects then leaves the object
            // out.
            object.shape_file = xml_attribute(event.tag, "file");
        } else if (property_ == "Group" && event.name == "Link") {
            if (auto link = xml_attribute(event.tag, "value")) object.links.push_back(*link);
        } else if (property_ == "Visibility" && event.name == "Bool") {
            // A missing value, or one other than exactly "true", means hidden. The flag below is
            // set either way, so the view provider is not asked about this object.
            object.visible = xml_attribute(event.tag, "value") == "true";
            object.visibility_in_document = true;
        }
    }

    bool inside_object_data_ = false;
    std::string property_;
    std::optional<FcstdObject> current_;
    FcstdObjects objects_;
};

// A dot file such as ".FCStd" keeps its whole name as its stem.
std::string root_node_name(const std::filesystem::path& path) {
    // "gear.v2.FCStd" gives "gear.v2", as just the last extension goes. A path ending in a
    // separator has no file name and falls back to "document".
    const std::string file_name = path.filename().native();
    if (file_name.empty() || file_name == "." || file_name == "..") return "document";
    const std::string stem = path.filename().stem().native();
    return stem.empty() ? "document" : lossy_utf8(stem);
}

}  // namespace

std::optional<model::Colour> material_colour(std::string_view bytes) {
    // The size test must come first: it keeps both word reads in bounds, the second ending at byte
    // 12. A first word of zero means there is no colour to take.
    if (bytes.size() < 12 || little_endian_word(bytes, 0) == 0) return std::nullopt;
    return colour_of_rgba(little_endian_word(bytes, 8));
}

namespace {

// The colour each material entry gave, by entry name: a document naming one large entry again
// and again inflates it once.
using MaterialColours = std::unordered_map<std::string, std::optional<model::Colour>>;

// A missing entry or an unusable material leaves the colour as it was.
std::optional<model::Colour> appearance_colour(const ZipArchive& archive, std::string_view tag,
                                               MaterialColours& seen) {
    const auto file = xml_attribute(tag, "file");
    if (!file) return std::nullopt;
    if (const auto found = seen.find(*file); found != seen.end()) return found->second;
    const auto bytes = zip_entry_bytes(archive, *file);
    const auto colour = bytes ? material_colour(*bytes) : std::nullopt;
    // Failures are stored too, as an empty colour, so a missing or unusable entry is not looked up
    // again.
    seen.emplace(*file, colour);
    return colour;
}

}  // namespace

Result<FcstdObjects> read_document_objects(std::string_view document_xml) {
    XmlPullReader reader(document_xml);
    DocumentParser parser;
    for (;;) {
        const XmlEvent event = reader.next();
        switch (event.kind) {
            case XmlEventKind::Start:
                parser.on_start(event);
                break;
            case XmlEventKind::End:
                parser.on_end(event);
                break;
            case XmlEventKind::Text:
                break;
            // Objects gathered before the error are dropped: a partial document is an error here,
            // whereas read_view_providers returns what it has.
            case XmlEventKind::Failed:
                return make_error(fmt::format("Document.xml is not readable: {}", event.text));
            case XmlEventKind::EndOfInput: {
                FcstdObjects objects = parser.take_objects();
                if (objects.empty()) return make_error("Document.xml describes no object");
                return objects;
            }
        }
    }
}

ViewProviders read_view_providers(std::string_view gui_document_xml, const ZipArchive& archive) {
    ViewProviders views;
    XmlPullReader reader(gui_document_xml);
    // Both names last until the next element of their kind replaces them, so a value belongs to
    // the latest provider and property before it.
    std::string property;
    std::string provider;
    MaterialColours materials;
    for (;;) {
        const XmlEvent event = reader.next();
        if (event.kind == XmlEventKind::EndOfInput || event.kind == XmlEventKind::Failed)
            return views;
        if (event.kind != XmlEventKind::Start) continue;
        if (event.name == "ViewProvider") {
            provider = xml_attribute(event.tag, "name").value_or("");
        } else if (event.name == "Property") {
            property = xml_attribute(event.tag, "name").value_or("");
        } else if (event.name == "PropertyColor" && property == "ShapeColor") {
            const auto value = xml_attribute(event.tag, "value");
            // The attribute is a number in text form: "4278190335" is 0xFF0000FF, which gives pure
            // red. Text that does not parse leaves an earlier colour in place.
            if (const auto rgba = value ? platform::parse_unsigned(*value) : std::nullopt)
                views.colours.insert_or_assign(provider, colour_of_rgba(*rgba));
        } else if (event.name == "MaterialList" && property == "ShapeAppearance") {
            // ShapeColor and ShapeAppearance write to the same map, so when a provider has both,
            // the later usable one in the file wins.
            if (const auto colour = appearance_colour(archive, event.tag, materials))
                views.colours.insert_or_assign(provider, *colour);
        } else if (event.name == "Bool" && property == "Visibility") {
            views.visibility.insert_or_assign(provider,
                                              xml_attribute(event.tag, "value") == "true");
        }
    }
}

std::vector<std::string> drawn_objects(const FcstdObjects& objects, const ViewProviders& views) {
    // The views point into the link strings of `objects`, which outlives this set and is not
    // changed here.
    std::unordered_set<std::string_view> grouped;
    for (const auto& [name, object] : objects)
        for (const std::string& link : object.links) grouped.insert(link);

    // The document's own value takes precedence over the view provider's. An object with neither
    // counts as hidden.
    const auto is_visible = [&](const FcstdObject& object) {
        if (object.visibility_in_document) return object.visible;
        const auto found = views.visibility.find(object.name);
        return found != views.visibility.end() && found->second;
    };
    std::vector<std::string> drawn;
    for (const auto& [name, object] : objects) {
        // If A's Group links to B, B is left out even when it is visible and has a shape of its
        // own.
        if (!object.shape_file || !is_visible(object) || grouped.contains(name)) continue;
        drawn.push_back(name);
    }
    return drawn;
}

Result<FcstdDocument> open_fcstd(std::string bytes, const std::filesystem::path& path) {
    auto archive = ZipArchive::open(std::move(bytes));
    if (!archive) return make_error(fmt::format("not a readable .FCStd: {}", archive.error()));

    const auto document = zip_entry_text(*archive, "Document.xml");
    if (!document) return make_error("no Document.xml: is this a FreeCAD file?");
    auto objects = read_document_objects(*document);
    if (!objects) return make_error(objects.error());
    // This entry is optional. Without it no object gets a colour, and those whose visibility is
    // not in Document.xml are not drawn.
    const auto gui_document = zip_entry_text(*archive, "GuiDocument.xml");
    const ViewProviders views =
        gui_document ? read_view_providers(*gui_document, *archive) : ViewProviders{};

    // The archive moves into the result here, so whatever reads from `archive` must come before
    // this line.
    FcstdDocument opened{std::move(*archive), root_node_name(path), {}};
    for (const std::string& name : drawn_objects(*objects, views)) {
        // Neither at() nor the dereference of shape_file can fail: the names are keys of this same
        // map, and drawn_objects passed over objects without a shape file.
        const FcstdObject& object = objects->at(name);
        FcstdDrawnObject drawn{name, object.label.empty() ? name : object.label, *object.shape_file,
                               std::nullopt};
        if (const auto colour = views.colours.find(name); colour != views.colours.end())
            drawn.colour = colour->second;
        opened.drawn.push_back(std::move(drawn));
    }
    return opened;
}

std::optional<std::string> drawn_shape_bytes(const FcstdDocument& document,
                                             const FcstdDrawnObject& object) {
    auto bytes = zip_entry_bytes(document.archive, object.shape_entry);
    if (!bytes) {
        log::info(FCSTD_LOG, "{}: {} is not in the archive", object.name, object.shape_entry);
        return std::nullopt;
    }
    // Moves the bytes out of the optional, which saves copying a large shape.
    return std::move(bytes).value();
}

std::string no_solid_message(std::uint64_t shapes_without_solid) {
    if (shapes_without_solid == 0) return "the document holds no visible shape";
    return fmt::format("the document holds no solid: {} visible shapes are sketches or curves",
                       shapes_without_solid);
}

void paint_node_colours(model::Model& model,
                        const std::unordered_map<std::uint64_t, model::Colour>& node_colours) {
    for (const model::Solid& solid : model.solids) {
        // A solid without a tree node cannot be matched to a colour and keeps the colours it has.
        if (!solid.node) continue;
        const auto colour = node_colours.find(*solid.node);
        if (colour == node_colours.end()) continue;
        for (const std::uint64_t group : solid.groups)
            if (group < model.groups.size()) model.groups[group].colour = colour->second;
    }
    // Counted after the painting, since groups that differed before may now share a colour.
    model.stats.colours = model::count_colours(model.groups);
}

}  // namespace quorlin::formats
