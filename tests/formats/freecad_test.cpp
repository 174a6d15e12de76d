/*
 * Checks the reading of FreeCAD archives, from whole documents down to single zip entries. Tests
 * that need an archive write it into a temporary directory, read it back whole and open it from
 * those bytes, since both open_fcstd and ZipArchive::open work on memory. The first tests cover
 * what open_fcstd puts together: objects parsed from Document.xml and the choice of which to draw.
 * A table of cases then covers colours taken from GuiDocument.xml, and the last tests cover entry
 * lookup, size limits, checksums and the material word.
 */
#include "formats/freecad.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/fcstd_fixtures.hpp"
#include "formats/zip_archive.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"
#include "zip_fixture.hpp"

namespace quorlin::formats {
namespace {

using test::document_xml;
using test::expect_colour_near;
using test::gui_document_xml;
using test::material_entry;
using test::property;
using test::shape_color;

// The file is read before dir goes out of scope, so the bytes outlive the temporary directory. A
// failed write or read gives an empty string instead of stopping the test, and the caller's own
// check on opening the archive then reports it.
std::string zip_bytes(const test::ZipEntries& entries, bool stored = false) {
    test::TempDir dir;
    const auto path = dir / "a.zip";
    EXPECT_TRUE(test::write_zip(path, entries, stored));
    auto bytes = platform::read_whole_file(path);
    return bytes ? std::move(*bytes) : std::string();
}

// What the OCCT layer is handed: the objects that draw, under a root named after the file.
TEST(FcstdDocument, ListsTheObjectsItDrawsWithTheirNodesAndColours) {
    // Five objects go in and two come out. Container has no shape, Member is in Container's group
    // and Hidden is not visible, which leaves Box and Box001. Box001 has no label, so its node
    // takes the object name, and it has neither a view nor an entry in the archive.
    const std::string bytes =
        zip_bytes({{"Document.xml", document_xml({{"Box", "Left", "Box.brp", true, {}},
                                                  {"Box001", "", "Box001.brp", true, {}},
                                                  {"Container", "", "", true, {"Member"}},
                                                  {"Member", "", "Member.brp", true, {}},
                                                  {"Hidden", "", "Hidden.brp", false, {}}})},
                   {"GuiDocument.xml", gui_document_xml({{"Box", shape_color(0xFF0000FFu)}})},
                   {"Box.brp", "left"}});
    const auto document = open_fcstd(bytes, "dir/two boxes.FCStd");
    ASSERT_TRUE(document.ok()) << document.error();
    // The folder and the extension are dropped from the path.
    EXPECT_EQ(document->root_name, "two boxes");
    ASSERT_EQ(document->drawn.size(), 2u);
    const FcstdDrawnObject& left = document->drawn[0];
    EXPECT_EQ(std::tie(left.name, left.node_name, left.shape_entry),
              std::tie("Box", "Left", "Box.brp"));
    ASSERT_TRUE(left.colour.has_value());
    expect_colour_near(*left.colour, {1, 0, 0});
    const FcstdDrawnObject& plain = document->drawn[1];
    EXPECT_EQ(std::tie(plain.name, plain.node_name, plain.shape_entry),
              std::tie("Box001", "Box001", "Box001.brp"));
    EXPECT_FALSE(plain.colour.has_value());
    EXPECT_EQ(drawn_shape_bytes(*document, left), "left");
    // A missing shape entry does not stop open_fcstd or take the object off the list; it shows
    // only when the bytes are asked for.
    EXPECT_EQ(drawn_shape_bytes(*document, plain), std::nullopt);
}

TEST(FcstdDocument, ReadsObjectsByTheirProperties) {
    // Written by hand because document_xml cannot produce these shapes: a repeated object, one
    // without a name, a Part without a file, a Link without a value and a Bool spelled "True". The
    // Properties wrapper is left out too, so the reader must not depend on it.
    const std::string xml =
        "<Document><ObjectData>"
        "<Object name=\"B\"><Property name=\"Label\"><String value=\"first\"/></Property></Object>"
        "<Object><Property name=\"Label\"><String value=\"no name: ignored\"/></Property></Object>"
        "<Object name=\"A\"><Property name=\"Shape\"><Part/></Property>"
        "<Property name=\"Group\"><LinkList><Link value=\"B\"/><Link/><Link "
        "value=\"C\"/></LinkList></Property>"
        "<Property name=\"Visibility\"><Bool value=\"True\"/></Property></Object>"
        "<Object name=\"B\"><Property name=\"Label\"><String/></Property>"
        "<Property name=\"Shape\"><Part file=\"b.brp\"/></Property>"
        "<Property name=\"Visibility\"><Bool value=\"true\"/></Property></Object>"
        "</ObjectData></Document>";
    const auto objects = read_document_objects(xml);
    ASSERT_TRUE(objects.ok()) << objects.error();
    ASSERT_EQ(objects->size(), 2u);
    const FcstdObject& a = objects->at("A");
    EXPECT_EQ(a.shape_file, std::nullopt);
    EXPECT_EQ(a.links, (std::vector<std::string>{"B", "C"}));
    // Only the lower-case "true" counts as visible. The property was still present, so
    // visibility_in_document is set even though the value reads as false.
    EXPECT_FALSE(a.visible);
    EXPECT_TRUE(a.visibility_in_document);
    const FcstdObject& b = objects->at("B");  // the later B replaced the first
    // A String without a value gives an empty label, and "first" from the replaced object must not
    // show through.
    EXPECT_EQ(b.label, "");
    EXPECT_EQ(b.shape_file, "b.brp");
    EXPECT_TRUE(b.visible);
}

TEST(FcstdDocument, DrawnObjectsSkipGroupMembersAndHiddenOnes) {
    FcstdObjects objects;
    // The in_document flag says whether Document.xml itself had a Visibility. Where it is false,
    // the view's visibility decides.
    const auto add = [&](std::string name, bool shape, bool visible, bool in_document,
                         std::vector<std::string> links = {}) {
        FcstdObject object;
        object.name = name;
        if (shape) object.shape_file = name + ".brp";
        object.visible = visible;
        object.visibility_in_document = in_document;
        object.links = std::move(links);
        objects.emplace(name, object);
    };
    // Body and b are drawn on the document's word. Pad is visible in both places but dropped as a
    // member of Body. Z and Old have no visibility in the document: the views turn Old on and say
    // nothing of Z, so Z stays out. NoShape has nothing to draw. The expected list is in byte
    // order, capitals before "b", not in the order of adding.
    add("Body", true, true, true, {"Pad"});
    add("Pad", true, true, true);
    add("b", true, true, true);
    add("Z", true, false, false);
    add("Old", true, false, false);
    add("NoShape", false, true, true);
    ViewProviders views;
    views.visibility["Old"] = true;
    views.visibility["Pad"] = true;
    EXPECT_EQ(drawn_objects(objects, views), (std::vector<std::string>{"Body", "Old", "b"}));
}

// The body is the property XML put inside the ViewProvider of "Box", and what is printed when a
// case fails.
struct ColourCase {
    const char* what;
    std::string body;
    // Unset means that no entry for the object may appear in the colours map. Set values are
    // linear, not the stored byte over 255: 0x80 is expected as 128/255 to the power 2.2, which is
    // 0.2195, while the exact sRGB curve would give about 0.2159 and miss the tolerance.
    std::optional<model::Colour> colour;
};

class FcstdViewColour : public testing::TestWithParam<ColourCase> {};

TEST_P(FcstdViewColour, GivesTheColour) {
    const test::TempDir dir;
    const auto path = dir / "m.zip";
    // The cases refer to these entries by name. Red is usable, Zero has a first word of 0, and
    // Short ends at 11 bytes, one before the colour word at bytes 8 to 11 is complete. "Gone" is
    // used by a case but must not be added here.
    ASSERT_TRUE(test::write_zip(path, {{"Red", material_entry(1, 0xFF0000FFu)},
                                       {"Zero", material_entry(0, 0xFF0000FFu)},
                                       {"Short", std::string(11, '\x01')}}));
    auto bytes = platform::read_whole_file(path);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    auto archive = ZipArchive::open(std::move(*bytes));
    ASSERT_TRUE(archive.ok()) << archive.error();
    const ViewProviders views =
        read_view_providers(gui_document_xml({{"Box", GetParam().body}}), archive.value());
    const auto found = views.colours.find("Box");
    // Presence is compared first and fatally, so found is dereferenced below only when it points
    // at an entry.
    ASSERT_EQ(found != views.colours.end(), GetParam().colour.has_value()) << GetParam().what;
    if (GetParam().colour) expect_colour_near(found->second, *GetParam().colour);
}

// libxml2 works a chunk ahead of the events it hands out, so the break sits well past the colour.
const std::string READ_BEFORE_ERROR = [] {
    std::string body = shape_color(0xFF000000u);
    for (int i = 0; i < 64; ++i) body += property("Padding", "<Float value=\"0.0\"/>");
    // The closing tag does not match the open "broken" element, which ends the parse with an
    // error. The blue after it must not be reached, so the case expects the red from the start.
    return body + "<broken></Property>" + shape_color(0x0000FF00u);
}();

const std::string APPEARANCE_RED =
    property("ShapeAppearance", "<MaterialList file=\"Red\" version=\"3\"/>");

// Properties apply in document order and the last usable one wins; an unusable one leaves the
// earlier colour alone. A ShapeColor value has to be a decimal that fits 32 bits: 4294967296 is
// one too many, and a minus or a leading blank is refused, but a leading plus is accepted, so
// "+65280", or 0x0000FF00, gives blue. The lowest byte does not affect the result, as the red case
// with 00 there shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, FcstdViewColour,
    testing::Values(
        ColourCase{"red", shape_color(0xFF000000u), model::Colour{1, 0, 0}},
        ColourCase{"grey 128", shape_color(0x80808011u), model::Colour{0.2195, 0.2195, 0.2195}},
        ColourCase{"leading plus", property("ShapeColor", "<PropertyColor value=\"+65280\"/>"),
                   model::Colour{0, 0, 1}},
        ColourCase{"overflow", property("ShapeColor", "<PropertyColor value=\"4294967296\"/>"),
                   std::nullopt},
        ColourCase{"negative", property("ShapeColor", "<PropertyColor value=\"-1\"/>"),
                   std::nullopt},
        ColourCase{"blank", property("ShapeColor", "<PropertyColor value=\" 1\"/>"), std::nullopt},
        ColourCase{"other property", property("LineColor", "<PropertyColor value=\"4278190335\"/>"),
                   std::nullopt},
        ColourCase{"material", APPEARANCE_RED, model::Colour{1, 0, 0}},
        ColourCase{"material then colour", APPEARANCE_RED + shape_color(0x0000FF00u),
                   model::Colour{0, 0, 1}},
        ColourCase{"colour then material", shape_color(0x0000FF00u) + APPEARANCE_RED,
                   model::Colour{1, 0, 0}},
        ColourCase{
            "unusable material keeps the colour",
            shape_color(0x0000FF00u) + property("ShapeAppearance", "<MaterialList file=\"Zero\"/>"),
            model::Colour{0, 0, 1}},
        ColourCase{"short material", property("ShapeAppearance", "<MaterialList file=\"Short\"/>"),
                   std::nullopt},
        ColourCase{"missing material", property("ShapeAppearance", "<MaterialList file=\"Gone\"/>"),
                   std::nullopt},
        // An entry named again gives what it gave the first time, without being read again.
        ColourCase{"material named again",
                   APPEARANCE_RED + shape_color(0x0000FF00u) + APPEARANCE_RED,
                   model::Colour{1, 0, 0}},
        ColourCase{"unusable material named again",
                   property("ShapeAppearance", "<MaterialList file=\"Zero\"/>") +
                       shape_color(0x0000FF00u) +
                       property("ShapeAppearance", "<MaterialList file=\"Zero\"/>"),
                   model::Colour{0, 0, 1}},
        ColourCase{"reader error keeps what came before", READ_BEFORE_ERROR,
                   model::Colour{1, 0, 0}}));

// Like zip_bytes, but hands back the opened archive, and a read failure is passed on as the
// Result's error. The bytes are moved into the open call, so the archive does not need the
// temporary file afterwards.
Result<ZipArchive> archive_of(const test::ZipEntries& entries, bool stored = false) {
    test::TempDir dir;
    const auto path = dir / "a.zip";
    EXPECT_TRUE(test::write_zip(path, entries, stored));
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return make_error(bytes.error());
    return ZipArchive::open(std::move(*bytes));
}

TEST(ZipArchive, LooksEntriesUpByExactName) {
    const auto archive = archive_of({{"Document.xml", "<Document/>"}, {"dir/x.brp", "x"}});
    ASSERT_TRUE(archive.ok()) << archive.error();
    EXPECT_EQ(zip_entry_bytes(*archive, "Document.xml").value(), "<Document/>");
    EXPECT_EQ(zip_entry_bytes(*archive, "dir/x.brp").value(), "x");
    EXPECT_FALSE(zip_entry_bytes(*archive, "document.xml").ok());
    EXPECT_FALSE(zip_entry_bytes(*archive, "./Document.xml").ok());
    // The name is 12 characters, a NUL and an "x", 14 in all. A lookup that treated it as a C
    // string would stop at the NUL and wrongly find Document.xml.
    EXPECT_FALSE(zip_entry_bytes(*archive, std::string_view("Document.xml\0x", 14)).ok());
}

TEST(ZipArchive, CapsTheInflatedSize) {
    const std::string big(200000, 'a');  // deflates to a few hundred bytes
    const auto archive = archive_of({{"big", big}});
    ASSERT_TRUE(archive.ok()) << archive.error();
    // The cap is inclusive: an entry of exactly 200000 bytes passes a cap of 200000, and a cap one
    // byte lower refuses it.
    EXPECT_EQ(zip_entry_bytes(*archive, "big", big.size()).value().size(), big.size());
    const auto over = zip_entry_bytes(*archive, "big", big.size() - 1);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "big: the entry inflates past 199999 bytes");
}

// The archive's bytes with the uncompressed size of every entry rewritten in both headers.
std::string with_declared_size(std::string bytes, std::uint32_t size) {
    // Searches the raw archive for each signature and overwrites four bytes at the given offset,
    // lowest byte first. Payloads are searched as well, so they must not contain either signature.
    const auto patch = [&](std::string_view signature, std::size_t offset) {
        for (auto at = bytes.find(signature); at != std::string::npos;
             at = bytes.find(signature, at + 1)) {
            for (std::size_t i = 0; i < 4; ++i)
                bytes[at + offset + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        }
    };
    // In the zip format the uncompressed size lies 22 bytes into a local file header and 24 bytes
    // into a central directory header. Changing both keeps them in agreement.
    patch(std::string_view("PK\3\4", 4), 22);
    patch(std::string_view("PK\1\2", 4), 24);
    return bytes;
}

TEST(ZipArchive, StopsAtTheDeclaredSize) {
    test::TempDir dir;
    const auto path = dir / "a.zip";
    const std::string big(200000, 'a');
    ASSERT_TRUE(test::write_zip(path, {{"big", big}}));
    auto bytes = platform::read_whole_file(path);
    ASSERT_TRUE(bytes.ok());

    struct Case {
        std::uint32_t declared;
        std::uint64_t cap;
        std::string message;
    };
    const Case cases[] = {
        // Declaring more than the cap is refused before inflating.
        {0xFFFFFFF0u, big.size(), "big: the entry inflates past 200000 bytes"},
        // Inflating past what the entry declares stops there.
        {10, big.size(), "big: the entry inflates past the 10 bytes it declares"},
    };
    for (const Case& c : cases) {
        // with_declared_size takes its bytes by value, so each case patches a fresh copy. Opening
        // still succeeds with the false size; the error comes only when the entry is read.
        const auto archive = ZipArchive::open(with_declared_size(*bytes, c.declared));
        ASSERT_TRUE(archive.ok()) << archive.error();
        const auto entry = zip_entry_bytes(*archive, "big", c.cap);
        ASSERT_FALSE(entry.ok()) << c.declared;
        EXPECT_EQ(entry.error(), c.message);
    }
}

TEST(ZipArchive, ChecksumMismatchIsAnError) {
    test::TempDir dir;
    const auto path = dir / "bad.FCStd";
    const std::string document = document_xml({{"Box", "", "Box.brp", true, {}}});
    ASSERT_TRUE(test::write_zip(path, {{"Document.xml", document}}, true));
    auto bytes = platform::read_whole_file(path);
    ASSERT_TRUE(bytes.ok());
    // The first match lies in the stored XML, in the Part element. Swapping one letter keeps the
    // length and leaves the XML well formed, so the stored checksum is what gives the change away.
    const auto at = bytes->find("Box.brp");
    ASSERT_NE(at, std::string::npos);
    (*bytes)[at] = 'F';  // stored, so the payload sits as is in the archive
    {
        // Passed without a move, because open_fcstd below needs the same bytes.
        const auto archive = ZipArchive::open(*bytes);
        ASSERT_TRUE(archive.ok()) << archive.error();
        const auto entry = zip_entry_bytes(*archive, "Document.xml");
        ASSERT_FALSE(entry.ok());
        EXPECT_NE(entry.error().find("CRC"), std::string::npos) << entry.error();
    }
    const auto opened = open_fcstd(*bytes, path);
    ASSERT_FALSE(opened.ok());
    // An entry that cannot be read is reported like one that is absent; the checksum detail seen
    // above does not reach this message.
    EXPECT_EQ(opened.error(), "no Document.xml: is this a FreeCAD file?");
}

// Eleven bytes are one too few for the word, and a first word of 0 gives no colour whatever
// follows it. Other first words will do, 7 here and 1 in the cases above, and white is read even
// with 00 in its lowest byte.
TEST(FcstdMaterial, ReadsTheWordAtByteEight) {
    EXPECT_EQ(material_colour(std::string(11, '\x01')), std::nullopt);
    EXPECT_EQ(material_colour(material_entry(0, 0xFFFFFFFFu)), std::nullopt);
    const auto white = material_colour(material_entry(7, 0xFFFFFF00u));
    ASSERT_TRUE(white.has_value());
    expect_colour_near(*white, {1, 1, 1});
}

}  // namespace
}  // namespace quorlin::formats
