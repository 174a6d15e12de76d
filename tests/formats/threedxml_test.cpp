/*
 * Pins the messages read_3dxml and read_3dxml_bytes give, since each package here ends in an error
 * that says what it holds or lacks. Zip archives are built on the spot: the manifest names the
 * root model, and the first ReferenceRep in that model decides the message. Other tests take
 * manifest_root, xml_attribute and XmlPullReader on their own; the reader must pair each start
 * event with its raw tag, whether the document comes whole or in pieces.
 */
#include "formats/threedxml.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "formats/xml_reader.hpp"
#include "support/temp_dir.hpp"
#include "zip_fixture.hpp"

namespace quorlin::formats {
namespace {

// Names Model.3dxml as the root, so a package using this manifest must carry its root model under
// that entry name.
const std::string MANIFEST =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Manifest xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "  <Root>Model.3dxml</Root>\n"
    "</Manifest>\n";

// The body lands inside ProductStructure after a Reference3D without geometry, so an empty body
// gives a model of structure only.
std::string root_model(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Model_3dxml>\n<ProductStructure "
           "root=\"1\">\n<Reference3D id=\"1\" name=\"Part\"/>\n" +
           body + "</ProductStructure>\n</Model_3dxml>\n";
}

std::string tessellated(const std::string& entry) {
    return "this 3DXML holds tessellated XML in " + entry +
           ", which this viewer does not read yet \u2014 send the file on and it will";
}

// Takes the format as the model spells it; cases pass "unnamed" where the attribute is absent or
// empty.
std::string closed_binary(const std::string& format) {
    return "this 3DXML holds its geometry in the " + format +
           " format, which is CATIA's own binary and is not open; ask for a 3DXML exported as "
           "tessellated XML, or for a STEP";
}

const std::string NO_GEOMETRY = "this 3DXML describes a product structure but no geometry";

std::string message_of(const test::ZipEntries& entries) {
    test::TempDir dir;
    const auto path = dir / "package.3dxml";
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot stand
    // in a function that returns a string.
    EXPECT_TRUE(test::write_zip(path, entries));
    const auto result = read_3dxml(path);
    EXPECT_FALSE(result.ok());
    return result.ok() ? "(a model)" : result.error();
}

struct PackageCase {
    const char* what;
    test::ZipEntries entries;
    std::string message;
};

class ThreeDxmlPackage : public testing::TestWithParam<PackageCase> {};

TEST_P(ThreeDxmlPackage, AnswersWithItsMessage) {
    EXPECT_EQ(message_of(GetParam().entries), GetParam().message) << GetParam().what;
}

// Formats compare without regard to case but as whole words: TESSELLATEDXML, TESSELLATED and Xml
// count as tessellated, TESSELLATED2 does not. The leading "urn:3DXML:" is dropped from the file
// name, and a name without a colon stays whole. An entry that is not UTF-8 is answered like an
// absent one. Broken markup ends the search, so the ReferenceRep after the mismatched tags goes
// unseen and the answer is that there is no geometry.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThreeDxmlPackage,
    testing::Values(
        PackageCase{"capital format, urn file",
                    {{"Manifest.xml", MANIFEST},
                     {"Model.3dxml", root_model("<ReferenceRep id=\"2\" format=\"TESSELLATEDXML\" "
                                                "associatedFile=\"urn:3DXML:Part1.3DRep\"/>\n")}},
                    tessellated("Part1.3DRep")},
        PackageCase{
            "xml format as a start tag, file without a colon",
            {{"Manifest.xml", MANIFEST},
             {"Model.3dxml", root_model("<ReferenceRep format='Xml' "
                                        "associatedFile='Bracket 2.3DRep'></ReferenceRep>\n")}},
            tessellated("Bracket 2.3DRep")},
        PackageCase{"TESSELLATED, as exporters write it",
                    {{"Manifest.xml", MANIFEST},
                     {"Model.3dxml", root_model("<ReferenceRep format=\"TESSELLATED\" "
                                                "associatedFile=\"urn:3DXML:Geo.3DRep\"/>\n")}},
                    tessellated("Geo.3DRep")},
        PackageCase{"a format that only begins like tessellated",
                    {{"Manifest.xml", MANIFEST},
                     {"Model.3dxml", root_model("<ReferenceRep format=\"TESSELLATED2\"/>\n")}},
                    closed_binary("TESSELLATED2")},
        PackageCase{"tessellated without associatedFile",
                    {{"Manifest.xml", MANIFEST},
                     {"Model.3dxml", root_model("<ReferenceRep format=\"xml\"/>\n")}},
                    tessellated("")},
        PackageCase{"entity reference kept as written",
                    {{"Manifest.xml", MANIFEST},
                     {"Model.3dxml", root_model("<ReferenceRep format=\"xml\" "
                                                "associatedFile=\"urn:3DXML:a&amp;b.3DRep\"/>\n")}},
                    tessellated("a&amp;b.3DRep")},
        PackageCase{"closed binary rep",
                    {{"Manifest.xml", MANIFEST},
                     {"Model.3dxml", root_model("<ReferenceRep format=\"rep\"/>\n")}},
                    closed_binary("rep")},
        PackageCase{"no format attribute",
                    {{"Manifest.xml", MANIFEST},
                     {"Model.3dxml", root_model("<ReferenceRep associatedFile=\"a:b\"/>\n")}},
                    closed_binary("unnamed")},
        PackageCase{"empty format attribute",
                    {{"Manifest.xml", MANIFEST},
                     {"Model.3dxml", root_model("<ReferenceRep format=\"\"/>\n")}},
                    closed_binary("unnamed")},
        PackageCase{"only the first ReferenceRep counts",
                    {{"Manifest.xml", MANIFEST},
                     {"Model.3dxml",
                      root_model("<ReferenceRep format=\"CGR\"/>\n<ReferenceRep format=\"xml\" "
                                 "associatedFile=\"urn:3DXML:x.3DRep\"/>\n")}},
                    closed_binary("CGR")},
        PackageCase{"names compare case-sensitively",
                    {{"Manifest.xml", MANIFEST},
                     {"Model.3dxml", root_model("<referencerep format=\"xml\"/>\n")}},
                    NO_GEOMETRY},
        PackageCase{"product structure only",
                    {{"Manifest.xml", MANIFEST}, {"Model.3dxml", root_model("")}},
                    NO_GEOMETRY},
        PackageCase{"root model broken before any ReferenceRep",
                    {{"Manifest.xml", MANIFEST},
                     {"Model.3dxml", "<Model_3dxml><a></b><ReferenceRep format=\"rep\"/>"}},
                    NO_GEOMETRY},
        PackageCase{
            "no manifest", {{"Model.3dxml", root_model("")}}, "no Manifest.xml: is this a 3DXML?"},
        PackageCase{"manifest not UTF-8",
                    {{"Manifest.xml", "<Manifest><Root>Mod\xe9l.3dxml</Root></Manifest>"}},
                    "no Manifest.xml: is this a 3DXML?"},
        PackageCase{"empty-element Root",
                    {{"Manifest.xml", "<Manifest><Root/>Model.3dxml</Manifest>"}},
                    "the manifest names no root model"},
        PackageCase{"blank Root",
                    {{"Manifest.xml", "<Manifest><Root> \n\t </Root></Manifest>"}},
                    "the manifest names no root model"},
        PackageCase{"manifest broken before a root",
                    {{"Manifest.xml", "<Manifest><Other></Manifest><Root>Model.3dxml</Root>"}},
                    "the manifest names no root model"},
        PackageCase{"root model missing",
                    {{"Manifest.xml", MANIFEST}},
                    "the root model Model.3dxml is not in the archive"},
        PackageCase{
            "root model not UTF-8",
            {{"Manifest.xml", MANIFEST}, {"Model.3dxml", "<Model_3dxml>\xff</Model_3dxml>"}},
            "the root model Model.3dxml is not in the archive"}));

// A root model whose first ReferenceRep comes before `filler` bytes of instances.
std::string reference_then(std::size_t filler, const std::string& tail) {
    // The ReferenceRep goes first and the tail last. With a filler of 1 << 20 the tail lies at
    // least 1 MiB into the document, well past the point where reading should stop.
    std::string body =
        "<ReferenceRep format=\"TESSELLATED\" associatedFile=\"urn:3DXML:Early.3DRep\"/>\n";
    const std::string instance = "<Instance3D id=\"9\" name=\"copy\"><!-- x --></Instance3D>\n";
    while (body.size() < filler) body += instance;
    return root_model(body + tail);
}

// The archive's bytes with the stored entry's checksum changed, in its local header and in the
// central directory: only an entry read to its end can tell.
std::string with_wrong_checksum(std::string archive) {
    // These signatures open a local file header and a central directory record. Searching from the
    // end finds the last entry, which is Model.3dxml because stored_package lists it after the
    // manifest.
    for (const std::string signature : {"PK\x03\x04", "PK\x01\x02"}) {
        const std::size_t at = archive.rfind(signature);
        if (at == std::string::npos) continue;
        // The checksum sits 14 bytes into a local header but 16 into a central record, which has
        // one more two-byte version field.
        const std::size_t crc = at + (signature[2] == '\x03' ? 14 : 16);
        // XOR with a nonzero value is certain to change the byte, and both copies get the same
        // flip, so they do not start to contradict each other.
        archive[crc] = static_cast<char>(archive[crc] ^ 0x5A);
    }
    return archive;
}

std::string stored_package(const std::string& root) {
    test::TempDir dir;
    const auto path = dir / "package.3dxml";
    // The order of entries matters: with_wrong_checksum damages the last one, and the manifest
    // must stay readable for the root model to be looked up.
    EXPECT_TRUE(test::write_zip(path, {{"Manifest.xml", MANIFEST}, {"Model.3dxml", root}}, true));
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

struct StreamCase {
    // Used unchanged as the test name, so it may hold only letters, digits and underscores.
    const char* name;
    std::string archive;
    std::string message;
};

class ThreeDxmlRootStream : public testing::TestWithParam<StreamCase> {};

// The root model is read only as far as its first ReferenceRep: what lies beyond, a byte that is
// not UTF-8 or a checksum that does not match, is never read; before it, the entry counts as
// absent as before.
TEST_P(ThreeDxmlRootStream, ReadsTheRootModelOnlyUpToItsFirstReference) {
    const auto result = read_3dxml_bytes(GetParam().archive);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), GetParam().message);
}

const std::string ABSENT = "the root model Model.3dxml is not in the archive";

// The same damage is placed on either side of the reference. After it, the bad byte or checksum
// goes unnoticed and the answer names Early.3DRep. A bad byte before it makes the entry count as
// absent. With no reference at all, the search runs to the end of the entry, where the checksum is
// found wrong.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThreeDxmlRootStream,
    testing::Values(
        StreamCase{"invalid_byte_after_the_reference",
                   stored_package(reference_then(1 << 20, "\xff")), tessellated("Early.3DRep")},
        StreamCase{"invalid_byte_before_the_reference",
                   stored_package(root_model(std::string(1 << 20, ' ') + "\xff" +
                                             "<ReferenceRep format=\"rep\"/>")),
                   ABSENT},
        StreamCase{"wrong_checksum_after_the_reference",
                   with_wrong_checksum(stored_package(reference_then(1 << 20, ""))),
                   tessellated("Early.3DRep")},
        StreamCase{"wrong_checksum_without_a_reference",
                   with_wrong_checksum(stored_package(root_model(std::string(1 << 20, ' ')))),
                   ABSENT},
        StreamCase{"reference_after_a_megabyte_of_comments", stored_package(root_model([] {
                       // Each comment is 16 bytes, so 65536 of them come before the reference; the
                       // fake tags inside must not count as elements.
                       std::string comments;
                       while (comments.size() < (1 << 20)) comments += "<!-- <fake/> -->";
                       return comments;
                   }() + "<ReferenceRep format=\"rep\"/>")),
                   closed_binary("rep")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThreeDxml, ManifestRootIsTrimmedFirstText) {
    // The first text that is not blank wins and is trimmed. A comment before it is passed over,
    // while the child element x ends it, so b.3dxml is not appended. Entities are decoded here,
    // unlike in xml_attribute.
    EXPECT_EQ(manifest_root("<M><Root>\n  Model.3dxml \n</Root></M>"), "Model.3dxml");
    EXPECT_EQ(manifest_root("<M><Root><!-- c --> a.3dxml<x/>b.3dxml</Root></M>"), "a.3dxml");
    EXPECT_EQ(manifest_root("<M><Root>a &amp; b</Root></M>"), "a & b");
    // Text after the closing tag does not belong to Root, so an empty Root gives nothing.
    EXPECT_EQ(manifest_root("<M><Root></Root>late.3dxml</M>"), std::nullopt);
    EXPECT_EQ(manifest_root("not xml at all"), std::nullopt);
    EXPECT_EQ(manifest_root(""), std::nullopt);
}

TEST(ThreeDxml, FileAndArchiveFailures) {
    test::TempDir dir;
    const auto missing = read_3dxml(dir / "missing.3dxml");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "cannot read file: No such file or directory");

    const auto not_zip = dir / "not_zip.3dxml";
    {
        std::FILE* file = std::fopen(not_zip.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // Starts with a genuine zip signature, so a look at the first four bytes would not be
        // enough to turn the file down.
        std::fputs("PK\x03\x04 this is not really a zip archive", file);
        std::fclose(file);
    }
    const auto result = read_3dxml(not_zip);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("not a readable .3dxml: ")) << result.error();
}

struct AttributeCase {
    const char* tag;
    const char* name;
    // None means the attribute was not found; an empty string means it is there with an empty
    // value.
    std::optional<std::string> value;
};

class XmlAttribute : public testing::TestWithParam<AttributeCase> {};

TEST_P(XmlAttribute, GivesTheRawValue) {
    EXPECT_EQ(xml_attribute(GetParam().tag, GetParam().name), GetParam().value) << GetParam().tag;
}

// Values come back as written, so &amp; stays, but a byte that is not UTF-8 becomes U+FFFD. A '>'
// inside quotes does not end the tag. Names must match whole: neither xname nor ns:name answers to
// name. The first of two equal names wins, words without a quoted value are skipped, and a quote
// left open gives none.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlAttribute,
    testing::Values(AttributeCase{"<String value=\"A &amp; B\"/>", "value", "A &amp; B"},
                    AttributeCase{"<a x='1' y=\"2\">", "y", "2"},
                    AttributeCase{"<a x = '1 > 0' y='2'>", "x", "1 > 0"},
                    AttributeCase{"<a x='1' x='2'/>", "x", "1"},
                    AttributeCase{"<a xname='1' name='2'/>", "name", "2"},
                    AttributeCase{"<a ns:name='1'/>", "name", std::nullopt},
                    AttributeCase{"<a broken name='2'/>", "name", "2"},
                    AttributeCase{"<a name=unquoted other='3'/>", "other", "3"},
                    AttributeCase{"<a name='\xff'/>", "name", "\xef\xbf\xbd"},
                    AttributeCase{"<a name=''/>", "name", ""},
                    AttributeCase{"<a other='1'/>", "name", std::nullopt},
                    AttributeCase{"<a name='open", "name", std::nullopt}));

TEST(XmlPullReader, PairsRawTagsWithElementsPastCommentsAndCdata) {
    // The fake tags sit in a comment, a CDATA section and a processing instruction. A search for
    // the next '<' would stumble on them and pair an element with the wrong tag.
    const std::string text =
        "<?xml version='1.0'?>\n<!DOCTYPE d [<!ELEMENT d ANY>]>\n<d>"
        "<!-- <fake a='no'/> --><![CDATA[<fake a='no'/>]]><?pi <fake?>"
        "<e a='x &lt; y'/><f a=\"1\">t</f></d>";
    XmlPullReader reader(text);
    std::vector<std::pair<std::string, std::string>> starts;
    for (XmlEvent event = reader.next(); event.kind != XmlEventKind::EndOfInput;
         event = reader.next()) {
        ASSERT_NE(event.kind, XmlEventKind::Failed) << event.text;
        if (event.kind == XmlEventKind::Start)
            starts.emplace_back(event.name, xml_attribute(event.tag, "a").value_or("-"));
    }
    const std::vector<std::pair<std::string, std::string>> expected{
        {"d", "-"}, {"e", "x &lt; y"}, {"f", "1"}};
    EXPECT_EQ(starts, expected);
}

// The start tags and their raw attributes, read whole or from a source that hands out a few
// bytes at a time (so every markup is cut somewhere).
std::vector<std::pair<std::string, std::string>> start_tags(XmlPullReader& reader) {
    std::vector<std::pair<std::string, std::string>> starts;
    for (XmlEvent event = reader.next(); event.kind != XmlEventKind::EndOfInput;
         event = reader.next()) {
        EXPECT_NE(event.kind, XmlEventKind::Failed) << event.text;
        // Leaves the loop, which otherwise ends only at EndOfInput and would go on asking a reader
        // that has failed.
        if (event.kind == XmlEventKind::Failed) break;
        if (event.kind == XmlEventKind::Start)
            starts.emplace_back(event.name, xml_attribute(event.tag, "a").value_or("-"));
    }
    return starts;
}

TEST(XmlPullReader, StreamedDocumentPairsTheSameRawTags) {
    std::string text =
        "<?xml version='1.0'?>\n<!DOCTYPE d [<!ELEMENT d ANY>]>\n<d>"
        "<!-- <fake a='no'/> --><![CDATA[<fake a='no'/>]]><?pi <fake?>";
    // Each element has its own number in the attribute, so a tag paired with a neighbouring
    // element shows up. With d and f the document has 20002 start tags.
    for (int k = 0; k < 20000; ++k)
        text += "<e a='" + std::to_string(k) + " &lt; y'><!-- <fake a='no'/> -->t</e>";
    text += "<f a=\"1\">t</f></d>";
    XmlPullReader whole(text);
    const auto expected = start_tags(whole);
    for (const std::size_t step : {1, 3, 7, 4096}) {
        std::size_t at = 0;
        XmlPullReader streamed([&](std::span<char> buffer) {
            // Hands out at most step bytes, never more than the buffer holds or the text has left.
            // Once at reaches the end, n is 0, which tells the reader that the input is over.
            const std::size_t n = std::min({step, buffer.size(), text.size() - at});
            std::copy_n(text.data() + at, n, buffer.data());
            at += n;
            return n;
        });
        EXPECT_EQ(start_tags(streamed), expected) << step;
    }
    EXPECT_EQ(expected.size(), 20002u);
}

TEST(XmlPullReader, FailureTextIsOneLine) {
    // libxml2 words an encoding fault over two lines: the text, then the bytes.
    XmlPullReader reader("<?xml version='1.0' encoding='utf-8'?>\n<d>\xff\xfe\xfd\xfc</d>");
    XmlEvent event = reader.next();
    // Stops at the end of input too, so a reader that accepts the bad bytes fails the assertion
    // below instead of looping on.
    while (event.kind != XmlEventKind::Failed && event.kind != XmlEventKind::EndOfInput)
        event = reader.next();
    ASSERT_EQ(event.kind, XmlEventKind::Failed);
    const std::string text(event.text);
    EXPECT_TRUE(text.starts_with("line 2: ")) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

TEST(ThreeDxml, CorpusPackagesGiveAMessage) {
    const std::filesystem::path folder = std::filesystem::path(QUORLIN_CORPUS_DIR) / "3dxml";
    // The corpus is optional: without the folder the test is skipped, not failed.
    if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder;
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto result = read_3dxml(entry.path());
        ASSERT_FALSE(result.ok()) << entry.path();
        std::printf("%-32s %s\n", entry.path().filename().c_str(), result.error().c_str());
        const std::string& message = result.error();
        // Only the beginning is compared, as the entry name differs by package. Everything in the
        // folder is read, so it may hold nothing but packages with tessellated geometry.
        EXPECT_TRUE(message.starts_with("this 3DXML holds tessellated XML in "))
            << entry.path() << ": " << message;
        ++seen;
    }
    // Keeps an empty folder from passing with nothing checked.
    EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace quorlin::formats
