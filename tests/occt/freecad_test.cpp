/*
 * Builds FreeCAD archives in a temporary directory, loads them through load_fcstd_occt and
 * compares the resulting model, error text or log lines. Small helpers turn OCCT shapes into text
 * BREP entries, zip them beside hand-made XML, and reduce a load result to one string.
 * Single-message failures go through a parameter table, while tests that need the model, the log
 * or the memory limit build their own input. One test instead walks a corpus directory and accepts
 * either a model or a known message for a file found there.
 */
#include <gtest/gtest.h>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepTools.hxx>
#include <gp_Pnt.hxx>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/fcstd_fixtures.hpp"
#include "formats/zip_fixture.hpp"
#include "model/geometry.hpp"
#include "occt/readers.hpp"
#include "platform/files.hpp"
#include "support/damaged_files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

// FreeCAD documents read whole: the document's objects, their BREP shapes through OCCT, the
// mesh and the view-provider colours.
namespace quorlin::occt {
namespace {

using test::document_xml;
using test::expect_colour_near;
using test::gui_document_xml;
using test::Obj;
using test::property;
using test::shape_color;
using test::View;

// Text BREP of a cube, held in memory so it can go straight into a zip entry. A cube meshes to 12
// triangles, two for each of its six faces, and the triangle counts below rest on that whatever
// `size` is.
std::string box_brep(double size) {
    std::ostringstream out;
    BRepTools::Write(BRepPrimAPI_MakeBox(size, size, size).Shape(), out);
    return out.str();
}

// A single straight edge, with no face and no solid. It reads as a valid shape, so it takes the
// "no solid" path rather than the path for entries that cannot be read.
std::string sketch_brep() {
    std::ostringstream out;
    BRepTools::Write(BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(10, 0, 0)).Edge(), out);
    return out.str();
}

// Writes the entries to a fresh archive and loads it with default options. The directory lives as
// long as this call, so the load has to finish before the return and callers cannot reopen the
// file. `file` matters where a test checks names, since the model's name and its root node derive
// from it.
model::LoadResult read_entries(const test::ZipEntries& entries,
                               const std::string& file = "doc.FCStd") {
    test::TempDir dir;
    const auto path = dir / file;
    EXPECT_TRUE(test::write_zip(path, entries));
    return load_fcstd_occt(path, {});
}

// Reduces a result to one comparable string. A load that unexpectedly succeeds yields "(a model)",
// so the comparison fails with readable text and error() is not asked of a successful result.
std::string message_of(const model::LoadResult& result) {
    return result.ok() ? std::string("(a model)") : result.error();
}

TEST(Fcstd, DrawsVisibleUngroupedShapesWithTheirColours) {
    // Ten objects of which three are drawn. Container names no shape but groups Member, so Member
    // stays out although it is visible and has an entry. NoVisibility has no visibility in either
    // XML file, Hidden is switched off, Sketch has no solid, Lost names an entry that the archive
    // below does not hold, and Broken has a valid header followed by garbage.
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
    // Colours are packed with red in the top byte: 0xFF0000FF is expected back as (1, 0, 0).
    // Box001 gets none, to exercise the default, and Member gets green, which must not reach the
    // model.
    const std::string gui = gui_document_xml({
        {"Box", shape_color(0xFF0000FFu)},
        {"Box003", shape_color(0x808080FFu)},
        {"Member", shape_color(0x00FF00FFu)},
    });
    // The capture has to exist before the load, because the lines checked at the end are logged
    // while the archive is read.
    test::LogCapture log;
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
    // The root node carries the file name without its extension, while model.name keeps it. Box001
    // has an empty label, so its object name is used instead.
    EXPECT_EQ(names, (std::vector<std::string>{"two boxes", "Left", "Box001", "Nut &amp; Bolt"}));
    ASSERT_EQ(model.solids.size(), 3u);
    // Node 0 is the root, so solid 0 belongs to node 1, solid 1 to node 2 and solid 2 to node 3.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(model.solids[i].node, i + 1);

    // A solid refers to its colour through indices into model.groups; the first group stands for
    // the whole solid here.
    const auto solid_colour = [&](std::size_t solid) {
        EXPECT_FALSE(model.solids[solid].groups.empty());
        return model.groups.at(model.solids[solid].groups.front()).colour;
    };
    expect_colour_near(solid_colour(0), {1.0, 0.0, 0.0});
    // The default is passed through colour_key and back, so the expected value has undergone the
    // same conversion as a colour stored in the model.
    expect_colour_near(solid_colour(1),
                       model::colour_of_key(model::colour_key(model::DEFAULT_COLOUR)));
    // The byte 0x80 is about 0.50 of full scale, yet 0.2195 is expected, so a loaded channel is
    // not the plain byte fraction.
    expect_colour_near(solid_colour(2), {0.2195, 0.2195, 0.2195});
    // Red, the default and grey make three; Member's green would have made a fourth.
    EXPECT_EQ(model.stats.colours, 3u);

    const std::string info = "INFO  quorlin::formats::freecad] ";
    EXPECT_TRUE(
        log.has_line_containing(info + "FCStd: 3 solids in 3 objects, 1 shapes with no solid"));
    EXPECT_TRUE(log.has_line_containing(info + "Lost: Lost.brp is not in the archive"));
    // The match stops after "IO failed: ", leaving the reader's own reason unchecked.
    EXPECT_TRUE(
        log.has_line_containing(info + "Broken: Broken.brp could not be read: IO failed: "));
}

// Three objects name one entry, a fourth another: the shared entry is read once and its solid
// placed three times, each copy under its own object; the mesher meets one topology per entry.
TEST(Fcstd, AnEntrySeveralObjectsNameIsReadOnceAndPlacedForEach) {
    const std::vector<Obj> objects{
        {"A", "", "Box.brp", true, {}},
        {"B", "", "Box.brp", true, {}},
        {"C", "", "Box.brp", true, {}},
        {"D", "", "Other.brp", true, {}},
    };
    test::TempDir dir;
    const auto path = dir / "shared.FCStd";
    ASSERT_TRUE(test::write_zip(path, {{"Document.xml", document_xml(objects)},
                                       {"Box.brp", box_brep(10)},
                                       {"Other.brp", box_brep(2)}}));
    auto bytes = platform::read_whole_file(path);
    ASSERT_TRUE(bytes.ok());
    const auto document = formats::open_fcstd(std::move(*bytes), path);
    ASSERT_TRUE(document.ok()) << document.error();
    // This first half stops before meshing, to compare shape identities directly; the second half
    // loads the same file in full.
    const FcstdShapes shapes = fcstd_document_shapes(*document);
    ASSERT_EQ(shapes.solids.size(), 4u);
    EXPECT_EQ(shape_id(shapes.solids[1]), shape_id(shapes.solids[0]));
    EXPECT_EQ(shape_id(shapes.solids[2]), shape_id(shapes.solids[0]));
    EXPECT_NE(shape_id(shapes.solids[3]), shape_id(shapes.solids[0]));
    // Sharing a shape does not merge the objects: solids 0 to 2 have one identity but separate
    // nodes 1, 2 and 3.
    EXPECT_EQ(shapes.assembly.solid_nodes, (std::vector<std::optional<std::uint64_t>>{1, 2, 3, 4}));

    const auto result = load_fcstd_occt(path, {});
    ASSERT_TRUE(result.ok()) << result.error();
    const model::Model& model = result.value();
    ASSERT_EQ(model.solids.size(), 4u);
    for (const model::Solid& solid : model.solids) EXPECT_EQ(solid.triangles, 12u);
    // The root and one node for each of the four objects.
    EXPECT_EQ(model.tree.size(), 5u);
}

// The copies are counted before any is made: 20 000 objects naming one box are 240 000
// triangles, refused in the memory of 200 000.
TEST(Fcstd, CopiesBeyondTheMemoryGivenToALoadAreRefused) {
    std::vector<Obj> objects;
    for (int k = 0; k < 20000; ++k)
        objects.push_back({"Box" + std::to_string(k), "", "Box.brp", true, {}});
    test::TempDir dir;
    const auto path = dir / "many.FCStd";
    ASSERT_TRUE(test::write_zip(
        path, {{"Document.xml", document_xml(objects)}, {"Box.brp", box_brep(10)}}));
    model::LoadOptions options;
    // The budget is expressed in the cost of one placed triangle, so the test holds if that
    // constant changes: 20000 boxes of 12 triangles exceed 200000 by 40000.
    options.worker_memory = 200000 * model::PLACED_TRIANGLE_BYTES;
    EXPECT_EQ(message_of(load_fcstd_occt(path, options)),
              "the model is too large to build here (240000 triangles)");
}

// One archive and the exact error its load must give. `what` does not affect the check; it is
// printed when the comparison fails.
struct MessageCase {
    const char* what;
    test::ZipEntries entries;
    std::string message;
};

class FcstdMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(FcstdMessage, FailsWithTheMessage) {
    EXPECT_EQ(message_of(read_entries(GetParam().entries)), GetParam().message) << GetParam().what;
}

// Several causes share "no visible shape": absent or false visibility, a visible part inside a
// shapeless container, and a shape that is refused on reading. The two visibility conflicts fix
// the precedence: the view provider decides when Document.xml is silent, and loses when
// Document.xml says false. An Object written as an empty-element tag, or placed outside
// ObjectData, does not count as described.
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

// The positive side of the precedence cases above: with no Visibility in Document.xml, a true
// value from the view provider is enough to draw the box.
TEST(Fcstd, ViewProviderVisibilityStandsInForOldDocuments) {
    const auto result = read_entries(
        {{"Document.xml", document_xml({{"Box", "", "Box.brp", std::nullopt, {}}})},
         {"GuiDocument.xml",
          gui_document_xml({{"Box", property("Visibility", "<Bool value=\"true\"/>")}})},
         {"Box.brp", box_brep(1)}});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->solids.size(), 1u);
}

// GuiDocument.xml is optional: without it the load succeeds and the box takes the default colour.
// The file name ".FCStd" is an edge case as well, since a name that is just a leading dot and
// letters has no extension to strip, so the root node keeps it whole.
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
    EXPECT_EQ(message_of(load_fcstd_occt(dir / "missing.FCStd", {})),
              "cannot read file: No such file or directory");

    const auto not_zip = dir / "not_zip.FCStd";
    std::FILE* file = std::fopen(not_zip.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("plain text, not an archive", file);
    // Closing flushes the text to disk, so the loader sees the full content rather than an empty
    // file.
    std::fclose(file);
    EXPECT_TRUE(message_of(load_fcstd_occt(not_zip, {})).starts_with("not a readable .FCStd: "));
}

TEST(Fcstd, UnreadableDocumentXmlReportsTheReader) {
    const std::string message = message_of(
        read_entries({{"Document.xml", "<Document><ObjectData><Object name=\"A\"></ObjectData>"}}));
    EXPECT_TRUE(message.starts_with("Document.xml is not readable: line 1: ")) << message;
}

// Accepted beginnings of an error for a corpus file that is not truncated. They are compared as
// prefixes because some messages continue with details, such as the number of visible shapes after
// "holds no solid: ".
const char* const FCSTD_MESSAGES[] = {
    "the document holds no visible shape",
    "the document holds no solid: ",
    "Document.xml describes no object",
    "no geometry could be read from the file",
};

TEST(Fcstd, CorpusDocumentsGiveAModelOrAMessage) {
    const std::filesystem::path folder = std::filesystem::path(QUORLIN_CORPUS_DIR) / "fcstd";
    // The corpus is optional, so an absent directory skips the test; a directory that exists but
    // holds no files fails it below.
    if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory iteration has no specified order; sorting keeps the printed table the same from
    // run to run.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    std::printf("%-58s %6s %7s %7s %9s  %s\n", "file", "solids", "objects", "colours", "triangles",
                "message");
    for (const auto& path : files) {
        const auto result = load_fcstd_occt(path, {});
        const std::string name = std::filesystem::relative(path, folder).string();
        if (!result.ok()) {
            std::printf("%-58s %6s %7s %7s %9s  %s\n", name.c_str(), "-", "-", "-", "-",
                        result.error().c_str());
            // The name is relative to the corpus folder, so "truncated" may also come from a
            // subfolder. Such a file must fail as an unreadable archive; other failures must begin
            // with a listed message.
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
        // Reached when the load succeeded, which a truncated file must not do.
        EXPECT_EQ(name.find("truncated"), std::string::npos);
        const model::Model& model = result.value();
        // Starts at 1 to leave out the root, matching the object count of tree.size() - 1 in the
        // row printed below.
        std::string nodes;
        for (std::size_t i = 1; i < model.tree.size(); ++i)
            nodes += (i > 1 ? ", " : "") + model.tree[i].name;
        std::printf("%-58s %6zu %7zu %7llu %9llu  nodes: %s\n", name.c_str(), model.solids.size(),
                    model.tree.size() - 1, static_cast<unsigned long long>(model.stats.colours),
                    static_cast<unsigned long long>(model.stats.triangles), nodes.c_str());
    }
}

}  // namespace
}  // namespace quorlin::occt
