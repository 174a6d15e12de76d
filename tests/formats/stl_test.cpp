/*
 * Checks read_stl on bytes held in memory and loader::load on files written to a temporary folder.
 * The length decides the format: bytes are binary when they measure exactly 84 plus 50 times the
 * count at offset 80, and are parsed as text otherwise. Tables of cases cover the text grammar and
 * the numbers on a vertex line. The last tests send the same kinds of input through the loader and
 * compare one result with a model built directly by build_from_soup.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "formats/soup_fixtures.hpp"
#include "formats/stl.hpp"
#include "formats/stl_fixtures.hpp"
#include "loader/load.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

using namespace quorlin::formats;
using namespace quorlin::model;
using quorlin::test::binary_stl;
using quorlin::test::cube_triangles;

namespace {

constexpr const char* NOT_AN_STL = "no triangles found; is this an STL?";

// Each argument is a whole coordinate triple. There is no solid line, so callers can put facets
// inside or outside a solid.
std::string ascii_facet(const char* a, const char* b, const char* c) {
    return std::string("  facet normal 0 0 1\n    outer loop\n") + "      vertex " + a +
           "\n      vertex " + b + "\n      vertex " + c + "\n    endloop\n  endfacet\n";
}

const std::string FACET = ascii_facet("0 0 0", "1 0 0", "0 1 0");

}  // namespace

TEST(StlBinary, OneTriangleIn134Bytes) {
    const std::string bytes = binary_stl({{{{1.5, -2, 3}, {4, 5.25, 6}, {7, 8, -0.125}}}});
    ASSERT_EQ(bytes.size(), 134u);
    auto parts = read_stl(bytes);
    ASSERT_TRUE(parts.ok()) << parts.error();
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].name, "");
    ASSERT_EQ((*parts)[0].groups.size(), 1u);
    const SoupGroup& group = (*parts)[0].groups[0];
    EXPECT_FALSE(group.colour.has_value());
    ASSERT_EQ(group.triangles.size(), 1u);
    // Exact comparison works because these coordinates are short sums of powers of two, so going
    // from double to float and back loses nothing.
    EXPECT_EQ(group.triangles[0], (SoupTriangle{{{1.5, -2, 3}, {4, 5.25, 6}, {7, 8, -0.125}}}));
}

TEST(StlBinary, OneByteTooManyIsReadAsAscii) {
    // Makes 135 bytes where a count of 1 calls for 134. The text parser then finds no vertex in
    // them, hence the message.
    const std::string bytes = binary_stl({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}}) + "\n";
    auto parts = read_stl(bytes);
    ASSERT_FALSE(parts.ok());
    EXPECT_EQ(parts.error(), NOT_AN_STL);
}

TEST(StlBinary, CountBeyondTheBytesPresentIsAsciiAndFailsCleanly) {
    std::string bytes = binary_stl(cube_triangles({0, 0, 0}));
    bytes[80] = '\xFF';  // claims 0xFF0000.. more triangles than the file holds
    // Byte 83 is the highest of the count, which becomes 0x7F0000FF, or 2130706687, while only 12
    // records follow.
    bytes[83] = '\x7F';
    auto parts = read_stl(bytes);
    ASSERT_FALSE(parts.ok());
    EXPECT_EQ(parts.error(), NOT_AN_STL);
}

TEST(StlBinary, HeaderStartingWithSolidIsStillBinary) {
    // The header imitates a text file, down to a vertex line with two numbers that the text parser
    // would reject. The length fits 12 triangles, so none of it is parsed.
    const std::string bytes = binary_stl(cube_triangles({0, 0, 0}), "solid cube\nvertex 1 2\n");
    auto parts = read_stl(bytes);
    ASSERT_TRUE(parts.ok()) << parts.error();
    EXPECT_EQ((*parts)[0].groups.at(0).triangles.size(), 12u);
}

TEST(StlBinary, ZeroCountIsOneEmptyPartWhichTheBuilderRefuses) {
    // 84 bytes fit a count of zero, so reading succeeds; refusing an empty model is left to
    // build_from_soup.
    auto parts = read_stl(binary_stl({}));
    ASSERT_TRUE(parts.ok()) << parts.error();
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_TRUE((*parts)[0].groups.at(0).triangles.empty());
    auto model = build_from_soup("empty.stl", "empty.stl", "STL", std::move(*parts), 0.349);
    ASSERT_FALSE(model.ok());
    EXPECT_EQ(model.error(), "the file was read but it holds no triangles");
}

TEST(StlBinary, CubeWeldsToEightCornersWithCreasedNormals) {
    auto parts = read_stl(binary_stl(cube_triangles({10, 20, 30})));
    ASSERT_TRUE(parts.ok()) << parts.error();
    auto model =
        build_from_soup("cube.stl", "cube.stl", "STL", std::move(*parts), 0.3490658503988659);
    ASSERT_TRUE(model.ok()) << model.error();
    quorlin::test::expect_valid_model(*model);
    const Mesh& mesh = model->groups.at(0).mesh;
    EXPECT_EQ(mesh.positions.size(), 8u);
    std::set<std::pair<std::uint32_t, std::uint32_t>> corners;
    for (const auto& triangle : mesh.triangles) {
        // A corner counts once per pair of position and normal. The normal is dereferenced
        // unchecked, so each corner must have one.
        for (const auto& corner : triangle) corners.insert({corner.position, *corner.normal});
    }
    // Three faces meet at each of the 8 welded corners and keep their own normals: 8 * 3 = 24.
    EXPECT_EQ(corners.size(), 24u);
    // The diagonal that splits each square face into two triangles is not counted as an edge.
    EXPECT_EQ(model->edges.size(), 12u);
    EXPECT_TRUE(model->closed);
}

// names and triangles must both have one entry per expected part, since the test indexes them with
// the same i.
struct AsciiCase {
    const char* label;
    std::string text;
    std::vector<std::string> names;      // one per part
    std::vector<std::size_t> triangles;  // per part
};

class StlAscii : public ::testing::TestWithParam<AsciiCase> {};

TEST_P(StlAscii, PartsAndTriangles) {
    const auto& param = GetParam();
    auto parts = read_stl(param.text);
    ASSERT_TRUE(parts.ok()) << parts.error();
    ASSERT_EQ(parts->size(), param.names.size());
    for (std::size_t i = 0; i < parts->size(); ++i) {
        EXPECT_EQ((*parts)[i].name, param.names[i]);
        ASSERT_EQ((*parts)[i].groups.size(), 1u);
        EXPECT_EQ((*parts)[i].groups[0].triangles.size(), param.triangles[i]);
    }
}

// Blanks around and between the words of a name collapse to single ones. A part ends at endsolid
// and is dropped if it has no triangles. In the case with a second solid line, the name changes
// from a to b while the first facet stays, giving one part of 2. Upper-case SOLID is no keyword,
// so its name is lost but the facet still counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, StlAscii,
    ::testing::Values(
        AsciiCase{"two solids",
                  "solid bracket\n" + FACET + FACET + "endsolid bracket\nsolid lid\n" + FACET +
                      "endsolid lid\n",
                  {"bracket", "lid"},
                  {2, 1}},
        AsciiCase{"name of several words",
                  "solid  my   part \n" + FACET + "endsolid\n",
                  {"my part"},
                  {1}},
        AsciiCase{"nameless solid", "solid\n" + FACET + "endsolid\n", {""}, {1}},
        AsciiCase{"facets after the last endsolid",
                  "solid a\n" + FACET + "endsolid a\n" + FACET,
                  {"a", ""},
                  {1, 1}},
        AsciiCase{"an empty solid leaves no part",
                  "solid a\n" + FACET + "endsolid a\nsolid b\nendsolid b\n",
                  {"a"},
                  {1}},
        AsciiCase{"a second solid line keeps the triangles gathered",
                  "solid a\n" + FACET + "solid b\n" + FACET + "endsolid\n",
                  {"b"},
                  {2}},
        AsciiCase{"four vertices make no triangle",
                  "solid a\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 1 "
                  "0\nendloop\n" +
                      FACET,
                  {"a"},
                  {1}},
        AsciiCase{"Windows line ends and leading blanks",
                  "solid w\r\n \t facet normal 0 0 1\r\n  outer loop\r\n   vertex 0 0 0\r\n   "
                  "vertex 1 0 0\r\n\tvertex 0 1 0\r\n  endloop\r\n endfacet\r\nendsolid w\r\n",
                  {"w"},
                  {1}},
        AsciiCase{"keywords in other cases are ignored",
                  "SOLID big\n" + FACET + "ENDSOLID big\n",
                  {""},
                  {1}}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "two solids" becomes
        // "two_solids". Labels must stay distinct after this change, as duplicate names are
        // refused.
        std::string name = info.param.label;
        for (char& c : name) {
            // The cast matters: isalnum is undefined for a negative char other than EOF.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

struct VertexCase {
    const char* tokens;
    std::optional<Vec3> vertex;  // none: the read fails
    const char* message;
};

class StlVertexLine : public ::testing::TestWithParam<VertexCase> {};

TEST_P(StlVertexLine, NumbersOnTheLine) {
    const auto& param = GetParam();
    // Only the first vertex varies. The two fixed ones complete the loop, so a readable line gives
    // one triangle whose corner 0 holds the parsed numbers.
    const std::string text = "solid v\nouter loop\nvertex " + std::string(param.tokens) +
                             "\nvertex 5 0 0\nvertex 0 5 0\nendloop\nendsolid\n";
    auto parts = read_stl(text);
    if (!param.vertex) {
        ASSERT_FALSE(parts.ok());
        EXPECT_EQ(parts.error(), param.message);
        return;
    }
    ASSERT_TRUE(parts.ok()) << parts.error();
    EXPECT_EQ((*parts).at(0).groups.at(0).triangles.at(0)[0], *param.vertex);
}

// A line needs exactly three numbers; words that are not numbers are passed over, not rejected. So
// "1 2 x 3" and "inf 1 2 3" both leave 1, 2, 3, while "1,5 2 3" leaves only 2 and 3. A word must
// be a number to its last character: "1e-400" reads as zero, but "1e-400x" does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, StlVertexLine,
    ::testing::Values(VertexCase{"1 2 3", Vec3{1, 2, 3}, nullptr},
                      VertexCase{"1 2 x 3", Vec3{1, 2, 3}, nullptr},
                      VertexCase{"+1.5e1 -2 .25", Vec3{15, -2, 0.25}, nullptr},
                      VertexCase{"1 2", std::nullopt, "a vertex line has 2 numbers"},
                      VertexCase{"1 2 3 4", std::nullopt, "a vertex line has 4 numbers"},
                      VertexCase{"", std::nullopt, "a vertex line has 0 numbers"},
                      // Numbers that are not finite do not count as numbers.
                      VertexCase{"1 2 nan", std::nullopt, "a vertex line has 2 numbers"},
                      VertexCase{"inf 1 2 3", Vec3{1, 2, 3}, nullptr},
                      VertexCase{"1 2 1e999", std::nullopt, "a vertex line has 2 numbers"},
                      VertexCase{"1,5 2 3", std::nullopt, "a vertex line has 2 numbers"},
                      // Too small for a double, still a real: it reads as zero.
                      VertexCase{"1e-400 -1e-400 +2e-999", Vec3{0, 0, 0}, nullptr},
                      VertexCase{"+-1e-400 1 2", std::nullopt, "a vertex line has 2 numbers"},
                      VertexCase{"1e-400x 1 2", std::nullopt, "a vertex line has 2 numbers"}));

TEST(StlAscii, BadVertexLineAnywhereFailsTheWholeFile) {
    // The short line comes after a complete solid and outside a loop, yet the part already
    // gathered is not returned.
    auto parts = read_stl("solid a\n" + FACET + "endsolid a\nsolid b\nvertex 1\n");
    ASSERT_FALSE(parts.ok());
    EXPECT_EQ(parts.error(), "a vertex line has 1 numbers");
}

TEST(StlAscii, NoFacetsIsNotAnStl) {
    for (const char* text : {"", "solid empty\nendsolid empty\n", "\xFF\xFE garbage"}) {
        auto parts = read_stl(text);
        ASSERT_FALSE(parts.ok()) << text;
        EXPECT_EQ(parts.error(), NOT_AN_STL);
    }
}

TEST(StlAscii, InvalidUtf8InTheNameIsReplaced) {
    // The lone byte E9 is not valid UTF-8 here, so it becomes U+FFFD, the three bytes EF BF BD.
    auto parts = read_stl("solid caf\xE9\n" + FACET + "endsolid\n");
    ASSERT_TRUE(parts.ok()) << parts.error();
    EXPECT_EQ((*parts)[0].name, "caf\xEF\xBF\xBD");
}

TEST(StlLoad, NamelessPartTakesTheFileStem) {
    quorlin::test::TempDir dir;
    quorlin::model::LoadOptions options;
    options.use_cache = false;
    const auto path = dir / "gear.stl";
    const std::string text = "solid\n" + FACET + "endsolid\nsolid lid\n" +
                             ascii_facet("0 0 1", "1 0 1", "0 1 1") + "endsolid lid\n";
    ASSERT_TRUE(quorlin::platform::write_whole_file(path, text).ok());
    auto model = quorlin::loader::load(path, options);
    ASSERT_TRUE(model.ok()) << model.error();
    EXPECT_STREQ(model->format, "STL");
    EXPECT_EQ(model->name, "gear.stl");
    // One root for the file plus one node per part; the root keeps the extension, while the
    // nameless part gets the stem.
    ASSERT_EQ(model->tree.size(), 3u);
    EXPECT_EQ(model->tree[0].name, "gear.stl");
    EXPECT_EQ(model->tree[1].name, "gear");
    EXPECT_EQ(model->tree[2].name, "lid");
}

TEST(StlLoad, UnreadableFileGivesTheSystemsText) {
    quorlin::test::TempDir dir;
    auto missing = quorlin::loader::load(dir / "missing.stl", {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "cannot read file: No such file or directory");
}

// Binary files are read from disk record by record; the model must match reading the bytes whole,
// also across the reader's chunk boundaries.
TEST(StlLoad, BinaryFileReadFromDiskMatchesTheBytesReadWhole) {
    quorlin::test::TempDir dir;
    quorlin::model::LoadOptions options;
    options.use_cache = false;
    std::vector<SoupTriangle> triangles;
    // Gives 12000 triangles and 84 + 12000 * 50 = 600084 bytes. The offsets are multiples of 0.25,
    // which floats of this size hold exactly.
    for (int i = 0; i < 1000; ++i) {
        for (const auto& triangle : cube_triangles({2.0 * i, 0.5 * (i % 7), -0.25 * (i % 3)}))
            triangles.push_back(triangle);
    }
    const std::string bytes = binary_stl(triangles);
    const auto path = dir / "bricks.stl";
    ASSERT_TRUE(quorlin::platform::write_whole_file(path, bytes).ok());
    auto loaded = quorlin::loader::load(path, options);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    auto parts = read_stl(bytes);
    ASSERT_TRUE(parts.ok()) << parts.error();
    (*parts)[0].name = "bricks";
    // The loader names the part after the file stem, so the name is set by hand above, and the
    // same edge angle is passed.
    auto built = build_from_soup("bricks.stl", path, "STL", std::move(*parts), options.edge_angle);
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_EQ(loaded->stats.triangles, 12000u);
    ASSERT_EQ(loaded->groups.size(), built->groups.size());
    // Compared element by element, so the order of the welded points must agree as well.
    EXPECT_EQ(loaded->groups[0].mesh.positions, built->groups[0].mesh.positions);
    EXPECT_EQ(loaded->groups[0].mesh.normals, built->groups[0].mesh.normals);
    EXPECT_EQ(loaded->groups[0].mesh.triangles, built->groups[0].mesh.triangles);
    EXPECT_EQ(loaded->edges.size(), built->edges.size());
    EXPECT_EQ(loaded->stats.smooth_edges, built->stats.smooth_edges);
}

struct LayoutCase {
    const char* label;
    std::string bytes;
    std::optional<std::uint64_t> triangles;  // none: NOT_AN_STL
};

class StlLoadLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(StlLoadLayout, FileLengthDecidesBinaryOrAscii) {
    quorlin::test::TempDir dir;
    quorlin::model::LoadOptions options;
    options.use_cache = false;
    const auto path = dir / "part.stl";
    ASSERT_TRUE(quorlin::platform::write_whole_file(path, GetParam().bytes).ok());
    auto model = quorlin::loader::load(path, options);
    if (GetParam().triangles) {
        ASSERT_TRUE(model.ok()) << model.error();
        EXPECT_EQ(model->stats.triangles, *GetParam().triangles);
    } else {
        ASSERT_FALSE(model.ok());
        EXPECT_EQ(model.error(), NOT_AN_STL);
    }
}

std::string with_count(std::string bytes, std::uint32_t count) {
    // Overwrites bytes 80 to 83, so the input must hold at least 84: a count of 13 becomes 0D 00
    // 00 00. The records stay, so count and length disagree.
    for (int i = 0; i < 4; ++i) bytes[80 + i] = static_cast<char>((count >> (8 * i)) & 0xFFu);
    return bytes;
}

// One facet whose first "vertex" starts three bytes before the end of the first MiB.
std::string vertex_across_chunks() {
    const std::string head = "solid a\nfacet normal 0 0 1\nouter loop\n";
    const std::string facet = "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";
    // The padding ends at offset 1048573, so "ver" closes the first chunk and "tex" opens the
    // second. It parses because leading blanks on a line are ignored.
    return head + std::string((1 << 20) - 3 - head.size(), ' ') + facet + "endsolid a\n";
}

// The cube takes 84 + 12 * 50 = 684 bytes. One byte more, or a count of 13 that calls for 734,
// turns it into text without facets. The huge count calls for more bytes than 32 bits can express.
// 83 bytes are one short of holding a count, and the zeros claim no triangles yet run on for 3
// MiB.
INSTANTIATE_TEST_SUITE_P(
    Cases, StlLoadLayout,
    testing::Values(
        LayoutCase{"Binary", binary_stl(cube_triangles({0, 0, 0})), 12u},
        LayoutCase{"SolidHeader", binary_stl(cube_triangles({0, 0, 0}), "solid cube\n"), 12u},
        LayoutCase{"OneByteMore", binary_stl(cube_triangles({0, 0, 0})) + " ", std::nullopt},
        LayoutCase{"CountTooLarge", with_count(binary_stl(cube_triangles({0, 0, 0})), 13),
                   std::nullopt},
        LayoutCase{"CountHuge", with_count(binary_stl(cube_triangles({0, 0, 0})), 0xFFFFFFFFu),
                   std::nullopt},
        LayoutCase{"ShortHeader", std::string(83, ' '), std::nullopt},
        // Text without the word "vertex" is answered from a scan in chunks of 1 MiB; a word
        // across two chunks is still found.
        LayoutCase{"ZerosOverSeveralChunks", std::string(3 << 20, '\0'), std::nullopt},
        LayoutCase{"VertexAcrossChunks", vertex_across_chunks(), 1u}),
    [](const auto& info) { return std::string(info.param.label); });
