/*
 * Runs the OCCT engine in the test's own process on small shapes and checks the models, messages
 * and log lines that result. Most tests build a shape, write it as STEP, IGES or BREP into a
 * temporary folder, load it with load_fresh and compare counts that follow from the shape. Others
 * call the engine's helpers directly. The log is state shared by the whole process, so the tests
 * that capture it must put it back before they end.
 */
#include <gtest/gtest.h>

#include <BRepBuilderAPI_Transform.hxx>
#include <BRep_Builder.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Solid.hxx>
#include <gp_Ax1.hxx>
#include <gp_Trsf.hxx>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "loader/formats.hpp"
#include "model/geometry.hpp"
#include "occt/engine.hpp"
#include "occt/worker_readers.hpp"
#include "platform/log.hpp"
#include "support/temp_dir.hpp"

namespace quorlin::occt {
namespace {

using test::TempDir;

// Tests that need other settings start from these options, so that no load is answered from an
// earlier result.
model::LoadOptions without_cache() {
    model::LoadOptions options;
    options.use_cache = false;
    return options;
}

// The engine in this process, as the worker runs it, so that its log lines reach these tests.
model::LoadResult load_fresh(const std::filesystem::path& path,
                             const model::LoadOptions& options = without_cache()) {
    // value() needs a path whose format is known, so every test file carries a suitable extension,
    // even those that do not exist or are folders.
    return worker_reader_of(loader::format_of(path).value())(path, options, nullptr);
}

// The order of the stages is kept, so callers can check the sequence as well as the names.
std::vector<std::string> stage_names(const model::Model& model) {
    std::vector<std::string> names;
    for (const auto& stage : model.stages) names.emplace_back(stage.stage);
    return names;
}

// Only edges that are drawn have a polyline; smooth ones appear in stats.smooth_edges alone, and
// the two add up to the edges of the shape.
std::uint64_t drawn_edges(const model::Model& model) {
    return model.edges.size();
}

TEST(OcctEngine, BoxIsOneClosedSolidWithTwelveSharpEdges) {
    TempDir dir;
    test::write_step(test::make_box(), dir / "box.step");
    const auto result = load_fresh(dir / "box.step");
    ASSERT_TRUE(result.ok()) << result.error();
    const model::Model& model = result.value();
    EXPECT_STREQ(model.format, "STEP");
    EXPECT_EQ(model.name, "box.step");
    EXPECT_EQ(model.stats.shells, 1u);
    EXPECT_FALSE(model.stats.assembly);
    EXPECT_EQ(model.stats.faces, 6u);
    EXPECT_EQ(model.stats.fast_path_faces, 6u);
    EXPECT_EQ(model.stats.unmeshed_faces, 0u);
    // Two triangles for each of the 6 faces, and 4 vertices for each face: corners are not merged
    // between faces, which is why there are 24 and not 8.
    EXPECT_EQ(model.stats.triangles, 12u);
    EXPECT_EQ(model.stats.vertices, 24u);
    EXPECT_EQ(drawn_edges(model), 12u);
    EXPECT_EQ(model.stats.smooth_edges, 0u);
    EXPECT_TRUE(model.closed);
    ASSERT_EQ(model.solids.size(), 1u);
    EXPECT_TRUE(model.solids[0].closed);
    EXPECT_EQ(model.solids[0].edges_end - model.solids[0].edges_begin, 12u);
    ASSERT_EQ(model.groups.size(), 1u);
    EXPECT_EQ(model::colour_key(model.groups[0].colour), model::colour_key(model::DEFAULT_COLOUR));
    // One group: every corner of the box is shared by the three faces' own vertices.
    EXPECT_EQ(model.groups[0].mesh.positions.size(), 24u);
    EXPECT_EQ(model.stats.colours, 1u);
    // A volume stage is listed even though no exact volume was asked for and the field stays
    // empty.
    EXPECT_EQ(stage_names(model), (std::vector<std::string>{"parse", "mesh", "volume"}));
    EXPECT_FALSE(model.exact_volume.has_value());
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(model.bbox_min[axis], 0.0, 1e-9);
    EXPECT_NEAR(model.bbox_max[0], 10.0, 1e-9);
    EXPECT_NEAR(model.bbox_max[1], 20.0, 1e-9);
    EXPECT_NEAR(model.bbox_max[2], 30.0, 1e-9);
    // The variable corner holds a whole triangle here, and c one of its corners. Each vertex has
    // its own normal at the same index, so the two indices must agree.
    for (const auto& corner : model.groups[0].mesh.triangles) {
        for (const auto& c : corner) {
            EXPECT_FALSE(c.uv.has_value());
            EXPECT_EQ(*c.normal, c.position);
        }
    }
}

TEST(OcctEngine, ExactVolumeOnlyWhenAsked) {
    TempDir dir;
    test::write_step(test::make_box(), dir / "box.step");
    model::LoadOptions options = without_cache();
    options.check_volume = true;
    const auto result = load_fresh(dir / "box.step", options);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(result->exact_volume.has_value());
    // The box measures 10 by 20 by 30, which makes 6000.
    EXPECT_NEAR(*result->exact_volume, 6000.0, 1e-6);
    EXPECT_EQ(stage_names(result.value()).back(), "volume");
}

TEST(OcctEngine, CylinderKeepsItsSeamAndCircles) {
    TempDir dir;
    test::write_bytes(dir / "cylinder.brep", test::text_brep(test::make_cylinder()));
    const auto result = load_fresh(dir / "cylinder.brep");
    ASSERT_TRUE(result.ok()) << result.error();
    const model::Model& model = result.value();
    EXPECT_STREQ(model.format, "BREP");
    EXPECT_EQ(model.stats.faces, 3u);
    // Seam (one face) and the two circles (side against a cap at 90 degrees).
    EXPECT_EQ(drawn_edges(model), 3u);
    EXPECT_EQ(model.stats.smooth_edges, 0u);
    EXPECT_TRUE(model.closed);
    // A BREP gives no tree of parts here, so the solid has no node to point to either.
    EXPECT_TRUE(model.tree.empty());
    ASSERT_EQ(model.solids.size(), 1u);
    EXPECT_FALSE(model.solids[0].node.has_value());
    EXPECT_NEAR(model.bbox_max[2] - model.bbox_min[2], 10.0, 1e-9);
    // The height between the flat caps is held to 1e-9, the width across the round side only to
    // 1e-3.
    EXPECT_NEAR(model.bbox_max[0] - model.bbox_min[0], 10.0, 1e-3);
}

struct EdgeAngleCase {
    std::optional<double> degrees;  // none: the default
    std::uint64_t drawn;
    std::uint64_t smooth;
};

TEST(OcctEngine, EdgeAngleDecidesWhichJoinsAreSmooth) {
    TempDir dir;
    test::write_step(test::make_bent_prism(10.0), dir / "bent.step");
    // 15 edges: the one join at 10 degrees, the rest at 80 or 90.
    const EdgeAngleCase cases[] = {{std::nullopt, 14, 1}, {5, 15, 0}, {0, 15, 0}, {85, 13, 2}};
    // An edge is drawn when its angle is above the limit. At 5 or 0 degrees all 15 are; the
    // default makes the 10 degree join smooth; 85 also takes in the one at 80, leaving 13.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees ? std::to_string(*c.degrees) : "default");
        model::LoadOptions options = without_cache();
        // The option is in radians; the factor is pi / 180. Without a value the option keeps its
        // own default.
        if (c.degrees) options.edge_angle = *c.degrees * 0.017453292519943295;
        const auto result = load_fresh(dir / "bent.step", options);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(drawn_edges(result.value()), c.drawn);
        EXPECT_EQ(result->stats.smooth_edges, c.smooth);
        EXPECT_TRUE(result->closed);
    }
}

// The prism of the edge angle test, now through IGES, must give the same split of its 15 edges at
// the default angle: 14 drawn and 1 smooth.
TEST(OcctEngine, IgesSolidTakesTheSameRoad) {
    TempDir dir;
    test::write_iges(test::make_bent_prism(10.0), dir / "bent.igs");
    const auto result = load_fresh(dir / "bent.igs");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_STREQ(result->format, "IGES");
    EXPECT_EQ(result->stats.shells, 1u);
    EXPECT_EQ(result->stats.faces, 7u);
    EXPECT_EQ(drawn_edges(result.value()), 14u);
    EXPECT_EQ(result->stats.smooth_edges, 1u);
    EXPECT_TRUE(result->closed);
}

TEST(OcctEngine, AssemblyPlacesOnePartTwice) {
    TempDir dir;
    test::write_assembly_step(dir / "frame.step", true);
    const auto result = load_fresh(dir / "frame.step");
    ASSERT_TRUE(result.ok()) << result.error();
    const model::Model& model = result.value();
    ASSERT_EQ(model.tree.size(), 3u);
    EXPECT_EQ(model.tree[0].name, "frame");
    EXPECT_FALSE(model.tree[0].parent.has_value());
    EXPECT_EQ(model.tree[0].depth, 0u);
    EXPECT_EQ(model.tree[1].name, "left");
    EXPECT_EQ(model.tree[2].name, "right");
    // Both placements hang directly from the root, so each has parent 0 and depth 1.
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(model.tree[i].parent, std::optional<std::uint64_t>(0));
        EXPECT_EQ(model.tree[i].depth, 1u);
    }
    ASSERT_EQ(model.solids.size(), 2u);
    // The node is an index into the tree, which ties each solid to its own placement and not to
    // the part they share.
    EXPECT_EQ(model.solids[0].node, std::optional<std::uint64_t>(1));
    EXPECT_EQ(model.solids[1].node, std::optional<std::uint64_t>(2));
    EXPECT_TRUE(model.stats.assembly);
    EXPECT_EQ(model.stats.shells, 2u);
    // The shared part's faces count once per placement, yet are one set of entities.
    EXPECT_EQ(model.stats.faces, 12u);
    EXPECT_EQ(model.stats.unmeshed_faces, 0u);
    EXPECT_EQ(model.stats.fast_path_faces, 12u);
    EXPECT_EQ(model.stats.triangles, 24u);
    // Each placed solid has its own group although the colour is the same, so there are two groups
    // but one colour.
    ASSERT_EQ(model.groups.size(), 2u);
    // STEP stores the colour as sRGB text, so allow the round trip its last digit.
    for (const auto& group : model.groups) {
        EXPECT_NEAR(group.colour[0], 1.0, 1.0 / 255);
        EXPECT_NEAR(group.colour[1], 0.5, 1.0 / 255);
        EXPECT_NEAR(group.colour[2], 0.25, 1.0 / 255);
    }
    EXPECT_EQ(model.stats.colours, 1u);
    EXPECT_NEAR(model.bbox_min[0], -50.0, 1e-9);
    EXPECT_NEAR(model.bbox_max[0], 60.0, 1e-9);
}

// With false the two components are written without names of their own, and both fall back to the
// name of the part they place.
TEST(OcctEngine, UnnamedComponentTakesThePartName) {
    TempDir dir;
    test::write_assembly_step(dir / "frame.step", false);
    const auto result = load_fresh(dir / "frame.step");
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->tree.size(), 3u);
    EXPECT_EQ(result->tree[1].name, "bracket");
    EXPECT_EQ(result->tree[2].name, "bracket");
}

TEST(OcctEngine, LabelEntriesAsInstanceNamesCountAsNoName) {
    // Exactly "=>[" digits (":" digits)* "]" gives way to the part's name; anything else stays.
    const std::pair<const char*, const char*> cases[] = {
        {"=>[0:1:1:2]", "bracket"}, {"=>[7]", "bracket"},
        {"=>[123:45]", "bracket"},  {"=>[0:1:]", "=>[0:1:]"},
        {"=>[]", "=>[]"},           {"=>[0:a]", "=>[0:a]"},
        {"x=>[0:1]", "x=>[0:1]"},   {"=>[0:1]x", "=>[0:1]x"},
        {"=>[0::1]", "=>[0::1]"},   {"Pcb", "Pcb"},
    };
    TempDir dir;
    // Each round overwrites the same file. Only the first component takes the name under test; the
    // second must stay right, so a replacement that reached too far would show.
    for (const auto& [written, shown] : cases) {
        SCOPED_TRACE(written);
        test::write_assembly_step(dir / "frame.step", true, written);
        const auto result = load_fresh(dir / "frame.step");
        ASSERT_TRUE(result.ok()) << result.error();
        ASSERT_EQ(result->tree.size(), 3u);
        EXPECT_EQ(result->tree[1].name, shown);
        EXPECT_EQ(result->tree[2].name, "right");
    }
}

TEST(OcctEngine, ControlCharactersInNamesShowAsQuestionMarks) {
    TempDir dir;
    test::write_assembly_step(dir / "frame.step", true, "le\tft\nside");
    const auto result = load_fresh(dir / "frame.step");
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->tree.size(), 3u);
    // Each control character becomes exactly one mark, and the letters around it are kept.
    EXPECT_EQ(result->tree[1].name, "le?ft?side");
}

TEST(OcctEngine, BinaryBrepTrailerColoursSolidAndFace) {
    TempDir dir;
    // Faces 1 and 2 differ in colour but share one key.
    const std::string bytes =
        test::binary_brep(test::make_box()) +
        test::colour_trailer(
            {{0, 0.2f, 0.4f, 0.6f}, {1, 1.0f, 0.5f, 0.25f}, {2, 1.0f, 0.501f, 0.2505f}}, 3);
    test::write_bytes(dir / "box.brep", bytes);
    const auto result = load_fresh(dir / "box.brep");
    ASSERT_TRUE(result.ok()) << result.error();
    const model::Model& model = result.value();
    ASSERT_EQ(model.groups.size(), 2u);
    // Pairs of colour key and triangle count, sorted by key so that the check does not depend on
    // the order of the groups. Four faces in the solid's colour make 8 triangles, two in the other
    // make 4.
    std::vector<std::pair<std::uint32_t, std::size_t>> keys;
    for (const auto& group : model.groups)
        keys.emplace_back(model::colour_key(group.colour), group.mesh.triangles.size());
    std::sort(keys.begin(), keys.end());
    // The first two faces keep their own colours, in one group; the other four take the solid's.
    EXPECT_EQ(keys[0], std::make_pair(std::uint32_t{0x336699}, std::size_t{8}));
    EXPECT_EQ(keys[1], std::make_pair(std::uint32_t{0xFF8040}, std::size_t{4}));
    // The merged group shows the colour of its key, not that of either face: 0.5 and 0.501 both
    // become byte 128, and 128 / 255 is 0.50196. The blue value is 64 / 255 in the same way.
    for (const auto& group : model.groups) {
        if (model::colour_key(group.colour) != 0xFF8040) continue;
        EXPECT_DOUBLE_EQ(group.colour[0], 1.0);
        EXPECT_DOUBLE_EQ(group.colour[1], 0.5019607843137255);
        EXPECT_DOUBLE_EQ(group.colour[2], 0.25098039215686274);
    }
    EXPECT_EQ(model.stats.colours, 2u);
    EXPECT_EQ(model.solids[0].groups.size(), 2u);
}

struct SewLog {
    std::vector<std::string> lines;
};

// The logger passes back the pointer it was given, which must point to a SewLog that is still
// alive. The line is copied, since the view need not outlast the call.
void collect_line(std::string_view line, void* context) {
    static_cast<SewLog*>(context)->lines.emplace_back(line);
}

TEST(OcctEngine, LooseFacesAreSewnIntoAnOpenSolid) {
    TempDir dir;
    test::write_step(test::make_open_box_faces(), dir / "open.step");
    SewLog log;
    // The variable log does not hide the namespace: a name before :: is looked up among namespaces
    // and types only.
    log::init_for_test("quorlin=info", false, collect_line, &log);
    model::LoadOptions options = without_cache();
    options.trace = true;
    const auto result = load_fresh(dir / "open.step", options);
    // The logger still points to the local log, so it is reset before the first ASSERT, which
    // could leave the test early and destroy that object.
    log::init_for_test(
        "quorlin=warn", false, [](std::string_view, void*) {}, nullptr);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->stats.shells, 1u);
    EXPECT_EQ(result->stats.faces, 5u);
    EXPECT_FALSE(result->closed);
    ASSERT_EQ(result->solids.size(), 1u);
    EXPECT_FALSE(result->solids[0].closed);
    // One shell must give one line, so a repeated report fails even if its text is right.
    const auto open_lines = std::count_if(log.lines.begin(), log.lines.end(), [](const auto& l) {
        return l.find("open shell: ") != std::string::npos;
    });
    EXPECT_EQ(open_lines, 1);
    // 4 rim edges of the missing top, each met only one way.
    const bool reported = std::any_of(log.lines.begin(), log.lines.end(), [](const auto& l) {
        // The numbers follow from 5 faces of two triangles each: 10 x 3 = 30 directed edges and 5
        // x 4 = 20 vertices, which weld to the 8 corners of the box. The other 26 directed edges
        // pair up as 8 box edges and 5 face diagonals.
        return l.find(
                   "open shell: 30 directed edges, 20 vertices welded to 8, 4 without a reverse") !=
               std::string::npos;
    });
    EXPECT_TRUE(reported) << ::testing::PrintToString(log.lines);
}

// The file name matters as much as the bytes, because its extension picks the reader and with it
// the start of the message.
struct BadInputCase {
    const char* file;
    std::string bytes;
    std::string message;
};

TEST(OcctEngine, UnreadableInputGivesOneLine) {
    TempDir dir;
    const std::string step_failure =
        "cannot parse STEP: IO failed: step: reader produced no shape (invalid or corrupted "
        "input)";
    const std::string iges_failure =
        "not a readable IGES file: IO failed: iges: reader produced no shape (invalid or "
        "corrupted input)";
    const std::string brep_failure =
        "not a readable BREP file: IO failed: brep: reader produced no shape (invalid or "
        "corrupted input)";
    test::write_step(test::make_box(), dir / "whole.step");
    const std::string step = platform::read_whole_file(dir / "whole.step").value();
    const std::string brep = test::text_brep(test::make_box());
    const std::string binary = test::binary_brep(test::make_box());
    const std::string garbage(3000, '\x7f');
    // The header-only case depends on the STEP text containing DATA; since otherwise substr would
    // return the whole file, which loads. The truncated files keep their first third.
    const BadInputCase cases[] = {
        {"empty.step", "", step_failure},
        {"garbage.step", garbage, step_failure},
        {"header-only.step", step.substr(0, step.find("DATA;")), step_failure},
        {"empty.igs", "", iges_failure},
        {"garbage.igs", garbage, iges_failure},
        {"empty.brep", "", brep_failure},
        {"garbage.brep", garbage, brep_failure},
        {"truncated.brep", brep.substr(0, brep.size() / 3), brep_failure},
        {"truncated-binary.brep", binary.substr(0, binary.size() / 3), brep_failure},
    };
    for (const auto& c : cases) {
        test::write_bytes(dir / c.file, c.bytes);
        const auto result = load_fresh(dir / c.file);
        ASSERT_FALSE(result.ok()) << c.file;
        EXPECT_EQ(result.error(), c.message) << c.file;
    }
}

TEST(OcctEngine, TruncatedStepNeverCrashes) {
    TempDir dir;
    test::write_assembly_step(dir / "whole.step", true);
    const std::string step = platform::read_whole_file(dir / "whole.step").value();
    // A cut may still leave readable parts, so both outcomes are accepted: a model that has
    // groups, or a message on one line.
    for (const double share : {0.3, 0.6, 0.9}) {
        test::write_bytes(dir / "cut.step", step.substr(0, std::size_t(step.size() * share)));
        const auto result = load_fresh(dir / "cut.step");
        if (result.ok()) {
            EXPECT_FALSE(result->groups.empty());
        } else {
            EXPECT_EQ(result.error().find('\n'), std::string::npos) << result.error();
        }
    }
}

TEST(OcctEngine, GeometryWithoutSizeIsRefused) {
    TempDir dir;
    // A solid with no faces has a void box.
    TopoDS_Solid empty;
    // MakeSolid gives the shape a body without adding any face, so it can be written and read back
    // yet has nothing to measure.
    BRep_Builder().MakeSolid(empty);
    test::write_bytes(dir / "empty.brep", test::binary_brep(empty));
    const auto result = load_fresh(dir / "empty.brep");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "the geometry read from the file has no size");

    // OCCT widens every box by at least 1e-7, so a box of 1e-11 passes the size test and the
    // mesher refuses the deflection it gets: still one line, never a model.
    gp_Trsf shrink;
    // The diagonal of the 10 by 20 by 30 box is the root of 100 + 400 + 900 = 1400, so this factor
    // brings it to 1e-11.
    shrink.SetScale(gp_Pnt(0, 0, 0), 1e-11 / std::sqrt(1400.0));
    const TopoDS_Shape tiny = BRepBuilderAPI_Transform(test::make_box(), shrink, true).Shape();
    test::write_bytes(dir / "tiny.brep", test::binary_brep(tiny));
    const auto tiny_result = load_fresh(dir / "tiny.brep");
    ASSERT_FALSE(tiny_result.ok());
    // rfind from position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(tiny_result.error().rfind("cannot mesh: IO failed: ", 0), 0u) << tiny_result.error();
    EXPECT_EQ(tiny_result.error().find('\n'), std::string::npos);
}

TEST(OcctEngine, FolderInPlaceOfAFileIsAReadError) {
    TempDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {"folder.step", "cannot read file: Is a directory"},
        {"folder.brep", "not a readable BREP file: IO failed: Is a directory"},
    };
    // The two readers word the same failure differently: STEP reports a file that cannot be read,
    // BREP puts its own prefix before it.
    for (const auto& [name, message] : cases) {
        std::filesystem::create_directory(dir / name);
        const auto result = load_fresh(dir / name);
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_EQ(result.error(), message) << name;
    }
}

TEST(OcctEngine, MissingFilesAreReported) {
    TempDir dir;
    const auto step = load_fresh(dir / "none.step");
    ASSERT_FALSE(step.ok());
    EXPECT_EQ(step.error(), "cannot read file: No such file or directory");
    const auto brep = load_fresh(dir / "none.brep");
    ASSERT_FALSE(brep.ok());
    EXPECT_EQ(brep.error(), "cannot read file: No such file or directory");
    const auto iges = load_fresh(dir / "none.igs");
    ASSERT_FALSE(iges.ok());
    // For IGES only the prefix is fixed; the reason after it may vary.
    EXPECT_EQ(iges.error().rfind("not a readable IGES file: IO failed: ", 0), 0u) << iges.error();
}

TEST(OcctEngine, IgesPathMustBeUtf8) {
    // The bytes FF and FE occur nowhere in UTF-8. No such file is created, so the message also
    // shows that the path is checked before a missing file would be reported.
    const auto result = load_fresh(std::filesystem::path("/tmp/\xff\xfe.igs"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "the path is not valid UTF-8");
}

// Empty bytes mean that the file has already been written by the test itself; shells and faces are
// the counts after sewing.
struct SurfaceModelCase {
    const char* file;
    std::string bytes;
    std::uint64_t shells;
    std::uint64_t faces;
    bool closed;
};

TEST(OcctEngine, FacesAndShellsOutsideSolidsAreSewnAndKept) {
    TempDir dir;
    test::write_step(test::make_compound({test::make_open_box_faces(), test::make_square(0)}),
                     dir / "lone-face.step");
    const SurfaceModelCase cases[] = {
        // The square meets nothing: the sewing leaves it outside every shell.
        {"lone-face.step", "", 2, 6, false},
        {"faces.brep", test::text_brep(test::make_open_box_faces()), 1, 5, false},
        {"faces-binary.brep", test::binary_brep(test::make_open_box_faces()), 1, 5, false},
        {"shell.brep", test::binary_brep(test::make_box_shell()), 1, 6, true},
        {"one-face.brep", test::text_brep(test::make_square(0)), 1, 1, false},
        {"solid-and-face.brep",
         test::binary_brep(test::make_compound({test::make_box(), test::make_square(50)})), 2, 7,
         false},
    };
    // A face left outside every shell counts as a shell of its own: the open box and the square
    // give 2 shells and 5 + 1 faces. One open shell is enough to make the whole model open, as
    // with the box and the face beside it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.bytes.empty()) test::write_bytes(dir / c.file, c.bytes);
        const auto result = load_fresh(dir / c.file);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->stats.shells, c.shells);
        EXPECT_EQ(result->stats.faces, c.faces);
        EXPECT_EQ(result->stats.unmeshed_faces, 0u);
        EXPECT_EQ(result->closed, c.closed);
    }
}

// Reads the shapes without meshing them. The bytes are a temporary that lives only until the end
// of the reading statement, so the solids must not refer to them afterwards. Their order is that
// of the compound: box, then cylinder.
TEST(OcctEngine, BrepOfSolidsIsNotSewn) {
    // The solids come back as they were written: their faces are the file's own.
    auto solids = read_brep_shapes(std::string_view(
        test::binary_brep(test::make_compound({test::make_box(), test::make_cylinder()}))));
    ASSERT_TRUE(solids.ok()) << solids.error();
    ASSERT_EQ(solids->size(), 2u);
    EXPECT_EQ(solid_faces((*solids)[0]).size(), 6u);
    EXPECT_EQ(solid_faces((*solids)[1]).size(), 3u);
}

TEST(OcctEngine, BrepOfEdgesOnlyHasNoGeometry) {
    TempDir dir;
    test::write_bytes(dir / "edges.brep", test::text_brep(test::make_box_edges()));
    const auto result = load_fresh(dir / "edges.brep");
    ASSERT_FALSE(result.ok());
    // Edges alone are read without trouble but leave nothing to show, which has a message of its
    // own, apart from that for a corrupted file.
    EXPECT_EQ(result.error(), "no geometry could be read from the file");
}

// The cosine between a corner's normal and its triangle's, the worst of a model's corners.
double worst_normal_cosine(const model::Model& model) {
    using namespace model::vector_ops;
    double worst = 1.0;
    for (const auto& group : model.groups) {
        const auto& mesh = group.mesh;
        for (const auto& triangle : mesh.triangles) {
            const auto& a = mesh.positions[triangle[0].position];
            // The cross product of two sides points along the triangle's normal, by its winding,
            // so a triangle wound against its stored normals gives a negative cosine.
            const auto n = model::cross(mesh.positions[triangle[1].position] - a,
                                        mesh.positions[triangle[2].position] - a);
            const double length = model::length(n);
            // Written as a negation so that a length that is not a number is skipped too, along
            // with triangles of no area.
            if (!(length > 0.0)) continue;
            for (const auto& corner : triangle) {
                const auto& vn = mesh.normals[*corner.normal];
                // Only the triangle's normal is divided by its length, so the stored normals have
                // to be unit vectors for this to be a cosine.
                worst = std::min(worst, model::dot(n, vn) / length);
            }
        }
    }
    return worst;
}

TEST(OcctEngine, PlacedCopiesOfSharedSolidsComeInOrderWithTheirOwnNormals) {
    // 40 copies of two solids, each turned its own way: the copies share their faces and the
    // faces' triangles, and their records are worked out side by side.
    const TopoDS_Shape kinds[] = {test::make_fused_boxes(), test::make_cylinder()};
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    constexpr int COPIES = 40;
    for (int i = 0; i < COPIES; ++i) {
        gp_Trsf place;
        // SetRotation sets the whole transformation, including its translation, so the shift has
        // to follow it. The turn grows by 0.7 rad from copy to copy.
        place.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(1, 1, 0.5)), 0.3 + 0.7 * i);
        place.SetTranslationPart(gp_Vec(40.0 * i, 0, 0));
        // Located changes only the placement; the copies go on sharing the faces and edges of the
        // two kinds.
        builder.Add(compound, kinds[i % 2].Located(TopLoc_Location(place)));
    }
    TempDir dir;
    test::write_bytes(dir / "copies.brep", test::binary_brep(compound));
    const auto result = load_fresh(dir / "copies.brep");
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->solids.size(), std::size_t{COPIES});
    const auto& solids = result->solids;
    // The two kinds must differ in triangles, or copies that came back in the wrong order would
    // pass the comparison below.
    EXPECT_NE(solids[0].triangles, solids[1].triangles);
    std::uint64_t edges = 0;
    for (std::size_t i = 0; i < solids.size(); ++i) {
        SCOPED_TRACE(i);
        // Even places hold the first kind and odd ones the second, so each solid is compared with
        // solid 0 or 1.
        EXPECT_EQ(solids[i].triangles, solids[i % 2].triangles);
        EXPECT_EQ(solids[i].faces, solids[i % 2].faces);
        EXPECT_EQ(solids[i].edges_end - solids[i].edges_begin,
                  solids[i % 2].edges_end - solids[i % 2].edges_begin);
        // The ranges must follow one another without gap or overlap: each begins where the last
        // one ended, and the final end equals the number of edges.
        EXPECT_EQ(solids[i].edges_begin, edges);
        edges = solids[i].edges_end;
        EXPECT_TRUE(solids[i].closed);
    }
    EXPECT_EQ(edges, result->edges.size());
    // The copies run along x, 40 apart: the last one reaches past 39 x 40.
    EXPECT_GT(result->bbox_max[0], 39.0 * 40.0);
    // The first copy is only turned about the origin, not shifted, so the model still begins near
    // it.
    EXPECT_LT(result->bbox_min[0], 20.0);
    // Flat faces and a cylinder at 0.2 rad: no corner strays more than about 12 degrees.
    EXPECT_GT(worst_normal_cosine(result.value()), std::cos(12.0 * M_PI / 180.0));
}

// The same open box as in the sewing test, logged at the same level but with trace left off: the
// shell is still found open, yet the line must not appear.
TEST(OcctEngine, TraceAloneDecidesTheOpenShellLine) {
    TempDir dir;
    test::write_step(test::make_open_box_faces(), dir / "open.step");
    SewLog log;
    log::init_for_test("quorlin=info", false, collect_line, &log);
    const auto result = load_fresh(dir / "open.step");
    // As in the sewing test, the logger lets go of the local log before any ASSERT can end the
    // test.
    log::init_for_test(
        "quorlin=warn", false, [](std::string_view, void*) {}, nullptr);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_FALSE(result->closed);
    EXPECT_TRUE(std::none_of(log.lines.begin(), log.lines.end(), [](const auto& l) {
        return l.find("open shell: ") != std::string::npos;
    }));
}

TEST(OcctEngine, NearestVertexNormal) {
    // A missing list and an empty one both give no normal, so callers need not tell them apart.
    EXPECT_FALSE(nearest_vertex_normal(nullptr, {0, 0, 0}));
    const std::vector<NormalSample> none;
    EXPECT_FALSE(nearest_vertex_normal(&none, {0, 0, 0}));
    // Each sample is a point and its normal, and normals need not be unit length: 0, 0, 2 comes
    // back as 0, 0, 1.
    const std::vector<NormalSample> samples{{{0, 0, 0}, {0, 0, 2}},
                                            {{1, 0, 0}, {3, 0, 0}},
                                            {{1, 0, 0}, {0, 5, 0}},
                                            {{5, 0, 0}, {0, 0, 0}}};
    EXPECT_EQ(nearest_vertex_normal(&samples, {0.1, 0, 0}), (model::Vec3{0, 0, 1}));
    // First of two equally near samples wins.
    EXPECT_EQ(nearest_vertex_normal(&samples, {1, 0, 0}), (model::Vec3{1, 0, 0}));
    // The nearest sample here is the one at x = 5, whose normal is zero. The answer is none, and
    // the search does not fall back to the next nearest sample.
    EXPECT_FALSE(nearest_vertex_normal(&samples, {6, 0, 0}));
}

TEST(OcctEngine, TreeNodeDepthFollowsParents) {
    // Each node gives its parent's index, and parents come first. The last node returns to the
    // root after a deeper branch, so its depth must come from its parent, not from the node before
    // it.
    const std::vector<ReaderNode> nodes{{std::nullopt, "root"}, {0, "a"}, {1, "b"}, {0, "c"}};
    const auto tree = to_tree_nodes(nodes);
    ASSERT_EQ(tree.size(), 4u);
    const std::uint64_t depths[] = {0, 1, 2, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tree[i].depth, depths[i]);
        EXPECT_EQ(tree[i].name, nodes[i].name);
        EXPECT_EQ(tree[i].parent, nodes[i].parent);
    }
}

}  // namespace
}  // namespace quorlin::occt
