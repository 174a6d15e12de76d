#include "formats/freecad.hpp"

#include <gtest/gtest.h>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepTools.hxx>
#include <gp_Pnt.hxx>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/zip_archive.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "support/damaged_files.hpp"
#include "support/temp_dir.hpp"
#include "zip_fixture.hpp"

namespace quorlin::formats {
namespace {

std::string box_brep(double size) {
    std::ostringstream out;
    BRepTools::Write(BRepPrimAPI_MakeBox(size, size, size).Shape(), out);
    return out.str();
}

std::string sketch_brep() {
    std::ostringstream out;
    BRepTools::Write(BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(10, 0, 0)).Edge(), out);
    return out.str();
}

struct Obj {
    std::string name;
    std::string label;
    std::string shape;  // entry name, empty for none
    std::optional<bool> visible;
    std::vector<std::string> group;
};

std::string property(const std::string& name, const std::string& body) {
    return "        <Property name=\"" + name + "\" type=\"App::Property\">\n          " + body +
           "\n        </Property>\n";
}

// A Document.xml laid out as FreeCAD writes it, with the object list before the data.
std::string document_xml(const std::vector<Obj>& objects) {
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

std::string shape_color(std::uint32_t rgba) {
    return property("ShapeColor", "<PropertyColor value=\"" + std::to_string(rgba) + "\"/>");
}

std::string gui_document_xml(const std::vector<View>& views) {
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
std::string material_entry(std::uint32_t first_word, std::uint32_t rgba) {
    std::string bytes(16, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((first_word >> (8 * i)) & 255);
        bytes[8 + i] = static_cast<char>((rgba >> (8 * i)) & 255);
    }
    return bytes;
}

model::LoadResult read_entries(const test::ZipEntries& entries,
                               const std::string& file = "doc.FCStd") {
    test::TempDir dir;
    const auto path = dir / file;
    EXPECT_TRUE(test::write_zip(path, entries));
    return read_fcstd(path, {});
}

std::string message_of(const model::LoadResult& result) {
    return result.ok() ? std::string("(a model)") : result.error();
}

void expect_colour_near(const model::Colour& colour, const model::Colour& expected) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(colour[i], expected[i], 1e-4) << "channel " << i;
}

class LogCapture {
public:
    LogCapture() {
        log::init_for_test(
            "quorlin=info", false,
            [](std::string_view line, void* context) {
                static_cast<std::vector<std::string>*>(context)->emplace_back(line);
            },
            &lines_);
    }
    ~LogCapture() { log::init(log::Options{}); }
    bool has(std::string_view text) const {
        for (const std::string& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::vector<std::string> lines_;
};

TEST(Fcstd, DrawsVisibleUngroupedShapesWithTheirColours) {
    const std::vector<Obj> objects{
        {"Box", "Left", "Box.brp", true, {}},
        {"Box001", "", "Box001.brp", true, {}},
        {"Box003", "Nut &amp; Bolt", "Box003.brp", true, {}},
        {"Container", "", "", true, {"Member"}},
        {"Member", "", "Member.brp", true, {}},
        {"NoVisibility", "", "NoVisibility.brp", std::nullopt, {}},
        {"Hidden", "", "Hidden.brp", false, {}},
        {"Sketch", "", "Sketch.brp", true, {}},
        {"Lost", "", "Lost.brp", true, {}},
        {"Broken", "", "Broken.brp", true, {}},
    };
    const std::string gui = gui_document_xml({
        {"Box", shape_color(0xFF0000FFu)},
        {"Box003", shape_color(0x808080FFu)},
        {"Member", shape_color(0x00FF00FFu)},
    });
    LogCapture log;
    const auto result =
        read_entries({{"Document.xml", document_xml(objects)},
                      {"GuiDocument.xml", gui},
                      {"Box.brp", box_brep(10)},
                      {"Box001.brp", box_brep(20)},
                      {"Box003.brp", box_brep(5)},
                      {"Member.brp", box_brep(1)},
                      {"NoVisibility.brp", box_brep(2)},
                      {"Hidden.brp", box_brep(3)},
                      {"Sketch.brp", sketch_brep()},
                      {"Broken.brp", "CASCADE Topology V1, (c) Matra-Datavision\ngarbage"}},
                     "two boxes.FCStd");
    ASSERT_TRUE(result.ok()) << result.error();
    const model::Model& model = result.value();

    EXPECT_STREQ(model.format, "FCStd");
    EXPECT_EQ(model.name, "two boxes.FCStd");
    std::vector<std::string> names;
    for (const model::TreeNode& node : model.tree) names.push_back(node.name);
    EXPECT_EQ(names, (std::vector<std::string>{"two boxes", "Left", "Box001", "Nut &amp; Bolt"}));
    ASSERT_EQ(model.solids.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(model.solids[i].node, i + 1);

    const auto solid_colour = [&](std::size_t solid) {
        EXPECT_FALSE(model.solids[solid].groups.empty());
        return model.groups.at(model.solids[solid].groups.front()).colour;
    };
    expect_colour_near(solid_colour(0), {1.0, 0.0, 0.0});
    expect_colour_near(solid_colour(1),
                       model::colour_of_key(model::colour_key(model::DEFAULT_COLOUR)));
    expect_colour_near(solid_colour(2), {0.2195, 0.2195, 0.2195});
    EXPECT_EQ(model.stats.colours, 3u);

    const std::string info = "INFO  quorlin::formats::freecad] ";
    EXPECT_TRUE(log.has(info + "FCStd: 3 solids in 3 objects, 1 shapes with no solid"));
    EXPECT_TRUE(log.has(info + "Lost: Lost.brp is not in the archive"));
    EXPECT_TRUE(log.has(info + "Broken: Broken.brp could not be read: IO failed: "));
}

struct MessageCase {
    const char* what;
    test::ZipEntries entries;
    std::string message;
};

class FcstdMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(FcstdMessage, FailsWithTheMessage) {
    EXPECT_EQ(message_of(read_entries(GetParam().entries)), GetParam().message) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FcstdMessage,
    testing::Values(
        MessageCase{"no Visibility anywhere",
                    {{"Document.xml", document_xml({{"Box", "", "Box.brp", std::nullopt, {}}})},
                     {"Box.brp", box_brep(1)}},
                    "the document holds no visible shape"},
        MessageCase{"a container without shape groups the visible parts",
                    {{"Document.xml", document_xml({{"Part", "", "", true, {"Box"}},
                                                    {"Box", "", "Box.brp", true, {}}})},
                     {"Box.brp", box_brep(1)}},
                    "the document holds no visible shape"},
        // Read in good time: the count is refused before OCCT's reader runs through it.
        MessageCase{"a shape whose location table claims 2147483647 entries",
                    {{"Document.xml", document_xml({{"Box", "", "Box.brp", true, {}}})},
                     {"Box.brp", test::with_absurd_location_count(box_brep(1))}},
                    "the document holds no visible shape"},
        MessageCase{"a visible sketch only",
                    {{"Document.xml", document_xml({{"Sketch", "", "Sketch.brp", true, {}}})},
                     {"Sketch.brp", sketch_brep()}},
                    "the document holds no solid: 1 visible shapes are sketches or curves"},
        MessageCase{
            "view provider hides an object that has no Visibility of its own",
            {{"Document.xml", document_xml({{"Box", "", "Box.brp", std::nullopt, {}}})},
             {"GuiDocument.xml",
              gui_document_xml({{"Box", property("Visibility", "<Bool value=\"false\"/>")}})},
             {"Box.brp", box_brep(1)}},
            "the document holds no visible shape"},
        MessageCase{
            "Document.xml Visibility outranks the view provider",
            {{"Document.xml", document_xml({{"Box", "", "Box.brp", false, {}}})},
             {"GuiDocument.xml",
              gui_document_xml({{"Box", property("Visibility", "<Bool value=\"true\"/>")}})},
             {"Box.brp", box_brep(1)}},
            "the document holds no visible shape"},
        MessageCase{"objects only as empty-element tags",
                    {{"Document.xml",
                      "<Document><ObjectData><Object name=\"Box\"/></ObjectData></Document>"}},
                    "Document.xml describes no object"},
        MessageCase{"Object outside ObjectData",
                    {{"Document.xml",
                      "<Document><Objects><Object name=\"Box\"></Object></Objects></Document>"}},
                    "Document.xml describes no object"},
        MessageCase{"no Document.xml",
                    {{"GuiDocument.xml", "<Document/>"}},
                    "no Document.xml: is this a FreeCAD file?"}));

TEST(Fcstd, ViewProviderVisibilityStandsInForOldDocuments) {
    const auto result = read_entries(
        {{"Document.xml", document_xml({{"Box", "", "Box.brp", std::nullopt, {}}})},
         {"GuiDocument.xml",
          gui_document_xml({{"Box", property("Visibility", "<Bool value=\"true\"/>")}})},
         {"Box.brp", box_brep(1)}});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->solids.size(), 1u);
}

TEST(Fcstd, MissingGuiDocumentKeepsTheMeshColours) {
    const auto result =
        read_entries({{"Document.xml", document_xml({{"Box", "", "Box.brp", true, {}}})},
                      {"Box.brp", box_brep(1)}},
                     ".FCStd");
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->groups.size(), 1u);
    expect_colour_near(result->groups[0].colour,
                       model::colour_of_key(model::colour_key(model::DEFAULT_COLOUR)));
    ASSERT_FALSE(result->tree.empty());
    EXPECT_EQ(result->tree[0].name, ".FCStd");
    EXPECT_EQ(result->tree[1].name, "Box");
}

TEST(Fcstd, FileAndArchiveFailures) {
    test::TempDir dir;
    EXPECT_EQ(message_of(read_fcstd(dir / "missing.FCStd", {})),
              "cannot read file: No such file or directory");

    const auto not_zip = dir / "not_zip.FCStd";
    std::FILE* file = std::fopen(not_zip.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("plain text, not an archive", file);
    std::fclose(file);
    EXPECT_TRUE(message_of(read_fcstd(not_zip, {})).starts_with("not a readable .FCStd: "));
}

TEST(Fcstd, UnreadableDocumentXmlReportsTheReader) {
    const std::string message = message_of(
        read_entries({{"Document.xml", "<Document><ObjectData><Object name=\"A\"></ObjectData>"}}));
    EXPECT_TRUE(message.starts_with("Document.xml is not readable: line 1: ")) << message;
}

TEST(FcstdDocument, ReadsObjectsByTheirProperties) {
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
    EXPECT_FALSE(a.visible);
    EXPECT_TRUE(a.visibility_in_document);
    const FcstdObject& b = objects->at("B");  // the later B replaced the first
    EXPECT_EQ(b.label, "");
    EXPECT_EQ(b.shape_file, "b.brp");
    EXPECT_TRUE(b.visible);
}

TEST(FcstdDocument, DrawnObjectsSkipGroupMembersAndHiddenOnes) {
    FcstdObjects objects;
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

struct ColourCase {
    const char* what;
    std::string body;
    std::optional<model::Colour> colour;
};

class FcstdViewColour : public testing::TestWithParam<ColourCase> {};

TEST_P(FcstdViewColour, GivesTheColour) {
    const test::TempDir dir;
    const auto path = dir / "m.zip";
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
    ASSERT_EQ(found != views.colours.end(), GetParam().colour.has_value()) << GetParam().what;
    if (GetParam().colour) expect_colour_near(found->second, *GetParam().colour);
}

// libxml2 works a chunk ahead of the events it hands out, so the break sits well past the colour.
const std::string READ_BEFORE_ERROR = [] {
    std::string body = shape_color(0xFF000000u);
    for (int i = 0; i < 64; ++i) body += property("Padding", "<Float value=\"0.0\"/>");
    return body + "<broken></Property>" + shape_color(0x0000FF00u);
}();

const std::string APPEARANCE_RED =
    property("ShapeAppearance", "<MaterialList file=\"Red\" version=\"3\"/>");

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
    EXPECT_FALSE(zip_entry_bytes(*archive, std::string_view("Document.xml\0x", 14)).ok());
}

TEST(ZipArchive, CapsTheInflatedSize) {
    const std::string big(200000, 'a');  // deflates to a few hundred bytes
    const auto archive = archive_of({{"big", big}});
    ASSERT_TRUE(archive.ok()) << archive.error();
    EXPECT_EQ(zip_entry_bytes(*archive, "big", big.size()).value().size(), big.size());
    const auto over = zip_entry_bytes(*archive, "big", big.size() - 1);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "big: the entry inflates past 199999 bytes");
}

// The archive's bytes with the uncompressed size of every entry rewritten in both headers.
std::string with_declared_size(std::string bytes, std::uint32_t size) {
    const auto patch = [&](std::string_view signature, std::size_t offset) {
        for (auto at = bytes.find(signature); at != std::string::npos;
             at = bytes.find(signature, at + 1)) {
            for (std::size_t i = 0; i < 4; ++i)
                bytes[at + offset + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        }
    };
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
    const auto at = bytes->find("Box.brp");
    ASSERT_NE(at, std::string::npos);
    (*bytes)[at] = 'F';  // stored, so the payload sits as is in the archive
    {
        const auto archive = ZipArchive::open(*bytes);
        ASSERT_TRUE(archive.ok()) << archive.error();
        const auto entry = zip_entry_bytes(*archive, "Document.xml");
        ASSERT_FALSE(entry.ok());
        EXPECT_NE(entry.error().find("CRC"), std::string::npos) << entry.error();
    }
    ASSERT_TRUE(platform::write_whole_file(path, *bytes).ok());
    EXPECT_EQ(message_of(read_fcstd(path, {})), "no Document.xml: is this a FreeCAD file?");
}

TEST(FcstdMaterial, ReadsTheWordAtByteEight) {
    EXPECT_EQ(material_colour(std::string(11, '\x01')), std::nullopt);
    EXPECT_EQ(material_colour(material_entry(0, 0xFFFFFFFFu)), std::nullopt);
    const auto white = material_colour(material_entry(7, 0xFFFFFF00u));
    ASSERT_TRUE(white.has_value());
    expect_colour_near(*white, {1, 1, 1});
}

const char* const FCSTD_MESSAGES[] = {
    "the document holds no visible shape",
    "the document holds no solid: ",
    "Document.xml describes no object",
    "no geometry could be read from the file",
};

TEST(Fcstd, CorpusDocumentsGiveAModelOrAMessage) {
    const std::filesystem::path folder = std::filesystem::path(QUORLIN_CORPUS_DIR) / "fcstd";
    if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    std::printf("%-58s %6s %7s %7s %9s  %s\n", "file", "solids", "objects", "colours", "triangles",
                "message");
    for (const auto& path : files) {
        const auto result = read_fcstd(path, {});
        const std::string name = std::filesystem::relative(path, folder).string();
        if (!result.ok()) {
            std::printf("%-58s %6s %7s %7s %9s  %s\n", name.c_str(), "-", "-", "-", "-",
                        result.error().c_str());
            if (name.find("truncated") != std::string::npos) {
                EXPECT_TRUE(result.error().starts_with("not a readable .FCStd: "))
                    << result.error();
            } else {
                bool known = false;
                for (const char* message : FCSTD_MESSAGES)
                    known |= result.error().starts_with(message);
                EXPECT_TRUE(known) << name << ": " << result.error();
            }
            continue;
        }
        EXPECT_EQ(name.find("truncated"), std::string::npos);
        const model::Model& model = result.value();
        std::string nodes;
        for (std::size_t i = 1; i < model.tree.size(); ++i)
            nodes += (i > 1 ? ", " : "") + model.tree[i].name;
        std::printf("%-58s %6zu %7zu %7llu %9llu  nodes: %s\n", name.c_str(), model.solids.size(),
                    model.tree.size() - 1, static_cast<unsigned long long>(model.stats.colours),
                    static_cast<unsigned long long>(model.stats.triangles), nodes.c_str());
    }
}

}  // namespace
}  // namespace quorlin::formats
