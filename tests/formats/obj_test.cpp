/*
 * Feeds short OBJ texts to the reader and compares the parts, colour groups and triangles that
 * come back. Tests without materials need no file on disk. The material tests write .mtl files
 * into a temporary folder and pass a path inside it, since relative material names are resolved
 * from the OBJ file's folder. A refused material file costs only its colours and leaves a log
 * line, so those tests capture the log before they read. The last two tests write real OBJ files
 * and go through the loader, to cover its search for a face line and its cache.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "formats/obj.hpp"
#include "loader/load.hpp"
#include "support/env_guard.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

using namespace quorlin::formats;
using namespace quorlin::model;

namespace {

constexpr const char* NO_FACES = "no faces found; is this an OBJ?";
const std::string SQUARE = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

// A failed read is recorded without stopping the test, and the caller then gets an empty soup.
// Later `.at(0)` calls on it throw instead of reading out of range.
ObjSoup read(const std::string& text, const std::filesystem::path& path = "/nowhere/model.obj") {
    auto soup = read_obj(text, path);
    EXPECT_TRUE(soup.ok()) << soup.error();
    if (!soup.ok()) return {};
    return std::move(soup).value();
}

// Returns a reference into `soup`, so the caller must keep the soup in a named variable; passing a
// temporary would leave the reference dangling. The static empty list gives the failure path
// something that outlives the call.
const std::vector<SoupTriangle>& only_triangles(const ObjSoup& soup) {
    static const std::vector<SoupTriangle> none;
    if (soup.parts.size() != 1 || soup.parts[0].groups.size() != 1) {
        ADD_FAILURE() << "expected one part with one group";
        return none;
    }
    return soup.parts[0].groups[0].triangles;
}

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// caller reads the file. Binary mode keeps "\r\n" and zero bytes as given.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Must stay in step with the text in EIGHT: vertex(3) is (3, 9, 1), the same as its third line "v
// 3 9 1".
Vec3 vertex(int i) {
    return {static_cast<double>(i), static_cast<double>(i * i), 1.0};
}

// Eight vertices (i, i², 1) for i = 1..8, so that a triangle's corners name their indices.
const std::string EIGHT = [] {
    std::string text;
    for (int i = 1; i <= 8; ++i)
        text += "v " + std::to_string(i) + " " + std::to_string(i * i) + " 1\n";
    return text;
}();

}  // namespace

struct FaceCase {
    const char* label;
    std::string face_lines;
    // An empty list means that the text must be refused because no face keeps three corners.
    std::vector<std::array<int, 3>> triangles;  // 1-based vertex numbers
};

class ObjFaces : public ::testing::TestWithParam<FaceCase> {};

// The face lines follow all eight vertices, so -1 means vertex 8 in these cases. Corner order is
// compared too, since it decides the winding.
TEST_P(ObjFaces, CornersAndFans) {
    const auto& param = GetParam();
    auto soup = read_obj(EIGHT + param.face_lines, "model.obj");
    if (param.triangles.empty()) {
        ASSERT_FALSE(soup.ok());
        EXPECT_EQ(soup.error(), NO_FACES);
        return;
    }
    ASSERT_TRUE(soup.ok()) << soup.error();
    const auto& triangles = only_triangles(*soup);
    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // number.
    ASSERT_EQ(triangles.size(), param.triangles.size());
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ(triangles[t][k], vertex(param.triangles[t][k]));
    }
}

// Unusable corners are dropped one by one and the rest are fanned from the first corner. In "f 0 1
// -9 2 x 2.5 3 /4 -" only 1, 2 and 3 remain, which makes one triangle, while "f 1 2 9" keeps two
// corners and makes none. The huge case holds an index too long for 64 bits and the lowest 64-bit
// value, whose sign cannot be turned without overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjFaces,
    ::testing::Values(
        FaceCase{"slashes with texture and normal", "f 1/2/3 2/3/4 3/4/5\n", {{1, 2, 3}}},
        FaceCase{"slashes with normal only", "f 1//1 2//2 3//3\n", {{1, 2, 3}}},
        FaceCase{"negative indices", "f -3 -2 -1\n", {{6, 7, 8}}},
        FaceCase{"explicit plus sign", "f +1 +2 +3\n", {{1, 2, 3}}},
        FaceCase{"quad", "f 1 2 3 4\n", {{1, 2, 3}, {1, 3, 4}}},
        FaceCase{"pentagon", "f 1 2 3 4 5\n", {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}}},
        FaceCase{"index past the end leaves two corners", "f 1 2 9\n", {}},
        FaceCase{"index past the end is skipped", "f 1 2 3 9\n", {{1, 2, 3}}},
        FaceCase{"zero, too negative and malformed corners are skipped",
                 "f 0 1 -9 2 x 2.5 3 /4 -\n",
                 {{1, 2, 3}}},
        FaceCase{
            "huge index", "f 1 2 3 99999999999999999999999 -9223372036854775808\n", {{1, 2, 3}}},
        FaceCase{"Windows line ends", "f 4 5 6\r\nf 1 2 3\r\n", {{4, 5, 6}, {1, 2, 3}}}),
    [](const auto& info) {
        // Test names may not hold spaces or punctuation, so the label "negative indices" becomes
        // negative_indices. Two labels that differ only in such characters would collide.
        std::string name = info.param.label;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// The first face sees three vertices, so -3 is vertex 1. The second sees four: -4 is vertex 1 and
// -1 is the new (5, 5, 5). Counting the whole file's vertices would shift the first face by one.
TEST(ObjReader, NegativeIndicesCountOnlyTheVerticesReadSoFar) {
    const auto soup = read("v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\nv 5 5 5\nf -4 -3 -1\n");
    const auto& triangles = only_triangles(soup);
    ASSERT_EQ(triangles.size(), 2u);
    EXPECT_EQ(triangles[1][2], (Vec3{5, 5, 5}));
    EXPECT_EQ(triangles[1][0], (Vec3{0, 0, 0}));
}

// The first three lines have too few numbers, a word and a nan, so none of them takes an index and
// "f 1 2 3" means the last three. Those also show that a fourth number is ignored, that no-break
// and em spaces separate numbers, and that 1e-400, too small for a double, reads as 0.
TEST(ObjReader, MalformedVertexLinesAreIgnoredAndShiftLaterIndices) {
    // The literal is split after \xA0 and \x83 because a hex escape would otherwise swallow the
    // digit that follows it.
    const auto soup = read(
        "v 1 2\nv 1 x 2\nv 9 9 nan\nv 0 0 0 1.0\nv\xC2\xA0"
        "1\xE2\x80\x83"
        "0 0\nv 0 1 1e-400\nf 1 2 3\n");
    const auto& triangles = only_triangles(soup);
    ASSERT_EQ(triangles.size(), 1u);
    EXPECT_EQ(triangles[0], (SoupTriangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}));
}

// The first "o body" and the bare "g" are followed by another start line before any face, so they
// make no part; nor does "o tail" at the end. Runs of spaces in a name shrink to one and the outer
// ones go.
TEST(ObjReader, ObjectsAndGroupsStartParts) {
    const auto soup = read(
        SQUARE + "f 1 2 3\no body\ng\ng  top  lid \nf 1 3 4\nf 2 3 4\no body\nf 1 2 4\no tail\n");
    ASSERT_EQ(soup.parts.size(), 3u);
    EXPECT_EQ(soup.parts[0].name, "");  // faces before any o or g
    EXPECT_EQ(soup.parts[1].name, "top lid");
    EXPECT_EQ(soup.parts[1].groups.at(0).triangles.size(), 2u);
    EXPECT_EQ(soup.parts[2].name, "body");  // a repeated name is a new part
}

// Only b and d have a face before the next start line or the end of the text.
TEST(ObjReader, PartsWithoutFacesLeaveNoTrace) {
    const auto soup = read(SQUARE + "g a\ng b\nf 1 2 3\ng c\no d\nf 1 3 4\ng e\n");
    ASSERT_EQ(soup.parts.size(), 2u);
    EXPECT_EQ(soup.parts[0].name, "b");
    EXPECT_EQ(soup.parts[1].name, "d");
}

// The third text has a line element and an object name, neither of which counts as a face.
TEST(ObjReader, VerticesWithoutFacesAreNotAnObj) {
    for (const std::string& text : {SQUARE, std::string(), SQUARE + "l 1 2 3\no a\n"}) {
        auto soup = read_obj(text, "model.obj");
        ASSERT_FALSE(soup.ok());
        EXPECT_EQ(soup.error(), NO_FACES);
    }
}

// The OBJ text is handed over in memory; "model.obj" need not exist, as its path only tells the
// reader where to look for material files.
class ObjMaterials : public ::testing::Test {
protected:
    ObjSoup read_in_folder(const std::string& text) { return read(text, folder_ / "model.obj"); }
    quorlin::test::TempDir folder_;
};

TEST_F(ObjMaterials, DiffuseColourIsClampedAndLinearised) {
    // The newmtl without a name must not let its "Kd 1 1 1" overwrite warm, which would turn the
    // red value checked below into 1.
    write_file(folder_ / "m.mtl",
               "newmtl warm\nKd 0.5 1.5 -0.2\nnewmtl\nKd 1 1 1\nnewmtl dark\nKd 1e-400 0 0\n");
    const auto soup = read_in_folder("mtllib m.mtl\n" + SQUARE + "usemtl warm\nf 1 2 3\n");
    EXPECT_TRUE(soup.names_material_file);
    ASSERT_EQ(soup.parts.at(0).groups.size(), 1u);
    const auto colour = soup.parts[0].groups[0].colour;
    ASSERT_TRUE(colour.has_value());
    // 0.5 raised to 2.2 is about 0.2176. The other two are clamped to the range 0 to 1 first, 1.5
    // to 1 and -0.2 to 0, and both ends map to themselves.
    EXPECT_NEAR((*colour)[0], 0.217637640824031, 1e-15);
    EXPECT_EQ((*colour)[1], 1.0);
    EXPECT_EQ((*colour)[2], 0.0);
    const auto dark = read_in_folder("mtllib m.mtl\n" + SQUARE + "usemtl dark\nf 1 2 3\n");
    EXPECT_EQ(dark.parts.at(0).groups.at(0).colour, (Colour{0, 0, 0}));
}

// Groups are keyed by colour and not by material name, and stand in the order of first use: none,
// red, blue. The fourth face rejoins red and the fifth, whose material is undefined, rejoins the
// colourless group.
TEST_F(ObjMaterials, UsemtlSwitchesColourGroupsAndComesBackToTheFirst) {
    write_file(folder_ / "m.mtl",
               "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\nnewmtl also red\nKd 1 0 0\n");
    const auto soup = read_in_folder("mtllib m.mtl\n" + SQUARE +
                                     "f 1 2 3\nusemtl red\nf 1 2 3\nusemtl blue\nf 1 2 3\n"
                                     "usemtl also red\nf 1 3 4\nusemtl unknown\nf 2 3 4\n");
    ASSERT_EQ(soup.parts.size(), 1u);
    const auto& groups = soup.parts[0].groups;
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_FALSE(groups[0].colour.has_value());
    EXPECT_EQ(groups[0].triangles.size(), 2u);  // no material, then an undefined one
    EXPECT_EQ(groups[1].colour, (Colour{1, 0, 0}));
    EXPECT_EQ(groups[1].triangles.size(), 2u);  // red and "also red" share one colour
    EXPECT_EQ(groups[2].colour, (Colour{0, 0, 1}));
}

TEST_F(ObjMaterials, GroupLineClearsTheCurrentMaterial) {
    write_file(folder_ / "m.mtl", "newmtl red\nKd 1 0 0\n");
    const auto soup = read_in_folder("mtllib m.mtl\n" + SQUARE + "usemtl red\ng part\nf 1 2 3\n");
    EXPECT_FALSE(soup.parts.at(0).groups.at(0).colour.has_value());
}

// The usemtl line comes before the library is known, so its name has to be kept and to take effect
// once the mtllib line is read, without a second usemtl. The file name holds a space and must be
// taken whole.
TEST_F(ObjMaterials, MaterialsCountFromTheirMtllibLineOn) {
    std::filesystem::create_directory(folder_ / "sub");
    write_file(folder_ / "sub" / "late file.mtl", "newmtl red\r\nKd 1 0 0\r\n");
    const auto soup =
        read_in_folder(SQUARE + "usemtl red\nf 1 2 3\nmtllib sub/late file.mtl\nf 1 3 4\n");
    const auto& groups = soup.parts.at(0).groups;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_FALSE(groups[0].colour.has_value());
    EXPECT_EQ(groups[1].colour, (Colour{1, 0, 0}));
}

// The flag is set by the mtllib line itself, even when the file cannot be opened.
TEST_F(ObjMaterials, MissingMaterialFileIsAnInfoLine) {
    quorlin::test::LogCapture log;
    const auto soup = read_in_folder("mtllib missing.mtl\n" + SQUARE + "usemtl red\nf 1 2 3\n");
    EXPECT_TRUE(soup.names_material_file);
    EXPECT_FALSE(soup.parts.at(0).groups.at(0).colour.has_value());
    EXPECT_TRUE(log.has_line_ending("no material file missing.mtl: No such file or directory"))
        << (log.lines().empty() ? "no log line" : log.lines().back());
}

TEST_F(ObjMaterials, NoMtllibLineLeavesTheModelCacheable) {
    EXPECT_FALSE(read_in_folder(SQUARE + "f 1 2 3\n").names_material_file);
}

TEST_F(ObjMaterials, OnlyRegularFilesInsideTheLimitAreRead) {
    const std::string red = "newmtl red\nKd 1 0 0\n";
    std::filesystem::create_directory(folder_ / "folder.mtl");
    // Opening a pipe that has no writer blocks, so a reader that did not rule it out would hang
    // here instead of failing.
    ASSERT_EQ(::mkfifo((folder_ / "pipe.mtl").c_str(), 0600), 0);
    write_file(folder_ / "huge.mtl", red);
    // Growing the file appends zero bytes, so the material at its start stays readable. One byte
    // over the limit refuses the file, while exactly the limit is still read.
    std::filesystem::resize_file(folder_ / "huge.mtl", MAX_MATERIAL_FILE_BYTES + 1);
    write_file(folder_ / "limit.mtl", red);
    std::filesystem::resize_file(folder_ / "limit.mtl", MAX_MATERIAL_FILE_BYTES);
    write_file(folder_ / "small.mtl", red);
    std::filesystem::create_symlink(folder_ / "small.mtl", folder_ / "link.mtl");

    struct Case {
        const char* name;
        bool coloured;
    };
    for (const Case& c :
         {Case{"folder.mtl", false}, Case{"pipe.mtl", false}, Case{"huge.mtl", false},
          Case{"limit.mtl", true}, Case{"link.mtl", true}, Case{"/dev/zero", false}}) {
        // A new capture for each case keeps the line count separate: one line for a refused file,
        // none for one that was read.
        quorlin::test::LogCapture log;
        const auto soup = read_in_folder(std::string("mtllib ") + c.name + "\n" + SQUARE +
                                         "usemtl red\nf 1 2 3\n");
        EXPECT_EQ(soup.parts.at(0).groups.at(0).colour.has_value(), c.coloured) << c.name;
        EXPECT_EQ(log.lines().size(), c.coloured ? 0u : 1u) << c.name;
    }
}

TEST_F(ObjMaterials, AllMaterialFilesTogetherAreReadUpToALimit) {
    write_file(folder_ / "limit.mtl", "newmtl blue\nKd 0 0 1\n");
    std::filesystem::resize_file(folder_ / "limit.mtl", MAX_MATERIAL_FILE_BYTES);
    write_file(folder_ / "small.mtl", "newmtl red\nKd 1 0 0\n");
    std::string text;
    // Repeats one file until its sizes add up to the total allowed, so naming the same file again
    // must count again. That leaves nothing for small.mtl, while blue, read earlier, stays
    // defined.
    for (std::uint64_t read = 0; read < MAX_MATERIAL_BYTES_PER_OBJ; read += MAX_MATERIAL_FILE_BYTES)
        text += "mtllib limit.mtl\n";
    quorlin::test::LogCapture log;
    const auto soup = read_in_folder(text + "mtllib small.mtl\n" + SQUARE +
                                     "usemtl blue\nf 1 2 3\nusemtl red\nf 1 3 4\n");
    const auto& groups = soup.parts.at(0).groups;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].colour, (Colour{0, 0, 1}));
    EXPECT_FALSE(groups[1].colour.has_value());
    EXPECT_TRUE(log.has_line_ending("no material file small.mtl: File too large"))
        << (log.lines().empty() ? "no log line" : log.lines().back());
}

TEST_F(ObjMaterials, NameReplacesTheObjFileName) {
    std::filesystem::create_directories(folder_ / "obj" / "tmp");
    write_file(folder_ / "obj" / "tmp" / "m.mtl", "newmtl red\nKd 1 0 0\n");
    write_file(folder_ / "elsewhere.mtl", "newmtl red\nKd 1 0 0\n");
    const auto path = folder_ / "obj" / "model.obj";
    // Both material files define the same red, so a colour shows that the name led to an existing
    // file. Relative names start at obj/, and backslashes separate folders as slashes do.
    const auto coloured = [&](const std::string& name) {
        return read("mtllib " + name + "\n" + SQUARE + "usemtl red\nf 1 2 3\n", path)
            .parts.at(0)
            .groups.at(0)
            .colour.has_value();
    };
    EXPECT_TRUE(coloured("tmp/m.mtl"));
    EXPECT_TRUE(coloured(".\\tmp\\m.mtl"));
    EXPECT_TRUE(coloured("../elsewhere.mtl"));
    // An absolute name is taken as it is.
    EXPECT_TRUE(coloured((folder_ / "elsewhere.mtl").string()));
}

TEST_F(ObjMaterials, LoadsByTheLetterF) {
    quorlin::model::LoadOptions options;
    // Without this a stored result could answer in place of the file being read.
    options.use_cache = false;
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
    };
    // The letter is looked for in chunks of 1 MiB; the face line here starts in the second.
    const std::string late_face = SQUARE + std::string(1 << 20, ' ') + "\nf 1 2 3\n";
    // SQUARE takes 32 bytes, so with the spaces and the line end the face line starts at byte
    // 1048609, past the first 1048576.
    for (const Case& c : {Case{"zeros.obj", std::string(3 << 20, '\0'), false},
                          Case{"vertices.obj", SQUARE, false}, Case{"late.obj", late_face, true}}) {
        write_file(folder_ / c.name, c.bytes);
        const auto model = quorlin::loader::load(folder_ / c.name, options);
        EXPECT_EQ(model.ok(), c.loads) << c.name;
        if (!model.ok()) {
            EXPECT_EQ(model.error(), NO_FACES) << c.name;
        }
    }
}

TEST_F(ObjMaterials, ModelThatNamesAMaterialFileIsNotCached) {
    quorlin::test::TempDir cache;
    // Points the cache at a folder of this test's own, so that no earlier run can supply a hit.
    // That folder is declared first and so outlives the guard.
    quorlin::test::EnvGuard local_app_data("LOCALAPPDATA", cache.path().c_str());
    write_file(folder_ / "m.mtl", "newmtl red\nKd 1 0 0\n");
    write_file(folder_ / "plain.obj", SQUARE + "f 1 2 3\n");
    write_file(folder_ / "coloured.obj", "mtllib m.mtl\n" + SQUARE + "usemtl red\nf 1 2 3\n");
    for (const char* name : {"plain.obj", "coloured.obj"}) {
        ASSERT_TRUE(quorlin::loader::load(folder_ / name, {}).ok()) << name;
        auto again = quorlin::loader::load(folder_ / name, {});
        ASSERT_TRUE(again.ok()) << name;
        EXPECT_STREQ(again->format, "OBJ");
        // The first load could fill the cache for the second, but only the file without an mtllib
        // line may be served from it.
        EXPECT_EQ(again->stats.from_cache, std::string(name) == "plain.obj") << name;
    }
}
