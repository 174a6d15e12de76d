/*
 * Puts together the text of Document.xml and GuiDocument.xml and the bytes of a material entry, so
 * that tests can pack FreeCAD archives of their own. The XML is plain string joining around
 * property(), which inserts its body as it stands. Nothing is escaped, so names, labels and bodies
 * must already be valid inside XML, unless a test wants a broken document. expect_colour_near then
 * compares the colours read back.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/model.hpp"

// FreeCAD documents' XML and material entries built in code.
namespace quorlin::test {

// An empty label, shape or group, or an unset visible, leaves its property out of the XML
// altogether, so a test can tell an absent Visibility from a false one.
struct Obj {
    std::string name;
    std::string label;
    std::string shape;  // entry name, empty for none
    std::optional<bool> visible;
    std::vector<std::string> group;
};

inline std::string property(const std::string& name, const std::string& body) {
    return "        <Property name=\"" + name + "\" type=\"App::Property\">\n          " + body +
           "\n        </Property>\n";
}

// A Document.xml laid out as FreeCAD writes it, with the object list before the data.
inline std::string document_xml(const std::vector<Obj>& objects) {
    // The document carries a Label of its own ahead of the objects, and each object is named
    // twice: first in Objects without properties, then in ObjectData with them.
    std::string xml =
        "<?xml version='1.0' encoding='utf-8'?>\n"
        "<Document SchemaVersion=\"4\" ProgramVersion=\"0.19\" FileVersion=\"1\">\n"
        "  <Properties Count=\"1\">\n" +
        property("Label", "<String value=\"DocumentLabel\"/>") + "  </Properties>\n  <Objects>\n";
    for (const Obj& object : objects)
        xml += "    <Object type=\"Part::Feature\" name=\"" + object.name + "\"/>\n";
    xml += "  </Objects>\n  <ObjectData>\n";
    for (const Obj& object : objects) {
        xml += "    <Object name=\"" + object.name + "\">\n      <Properties>\n";
        if (!object.label.empty())
            xml += property("Label", "<String value=\"" + object.label + "\"/>");
        if (!object.group.empty()) {
            std::string links = "<LinkList count=\"1\">";
            for (const std::string& member : object.group)
                links += "<Link value=\"" + member + "\"/>";
            xml += property("Group", links + "</LinkList>");
        }
        if (!object.shape.empty())
            xml += property("Shape", "<Part file=\"" + object.shape + "\"/>");
        if (object.visible)
            xml += property("Visibility", std::string("<Bool value=\"") +
                                              (*object.visible ? "true" : "false") + "\"/>");
        xml += "      </Properties>\n    </Object>\n";
    }
    return xml + "  </ObjectData>\n</Document>\n";
}

struct View {
    std::string name;
    std::string body;  // properties
};

// The packed colour is written as a decimal number with red in the top byte: 0xFF0000FF becomes
// 4278190335.
inline std::string shape_color(std::uint32_t rgba) {
    return property("ShapeColor", "<PropertyColor value=\"" + std::to_string(rgba) + "\"/>");
}

// A view belongs to the object of the same name in Document.xml; objects without a view are
// allowed.
inline std::string gui_document_xml(const std::vector<View>& views) {
    std::string xml =
        "<?xml version='1.0' encoding='utf-8'?>\n<Document SchemaVersion=\"1\">\n"
        "  <ViewProviderData>\n";
    for (const View& view : views)
        xml += "    <ViewProvider name=\"" + view.name +
               "\" expanded=\"0\">\n      <Properties>\n" + view.body +
               "      </Properties>\n    </ViewProvider>\n";
    return xml + "  </ViewProviderData>\n</Document>\n";
}

// Bytes of a ShapeAppearance entry: a non-zero count, then 0xRRGGBBAA at byte 8.
inline std::string material_entry(std::uint32_t first_word, std::uint32_t rgba) {
    // Bytes 4 to 7 and 12 to 15 stay zero.
    std::string bytes(16, '\0');
    for (int i = 0; i < 4; ++i) {
        // Both words go in lowest byte first: an rgba of 0x11223344 puts 44 33 22 11 at bytes 8 to
        // 11.
        bytes[i] = static_cast<char>((first_word >> (8 * i)) & 255);
        bytes[8 + i] = static_cast<char>((rgba >> (8 * i)) & 255);
    }
    return bytes;
}

// The tolerance leaves room for expected values rounded to four decimals, such as 0.2195.
inline void expect_colour_near(const model::Colour& colour, const model::Colour& expected) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(colour[i], expected[i], 1e-4) << "channel " << i;
}

}  // namespace quorlin::test
