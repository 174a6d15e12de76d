/*
 * Checks a model's diagnostic report, its meshed volume, the verdict drawn from them and the
 * reading of command-line arguments. Small builders make the models in memory, so the expected
 * figures can be worked out by hand from their corners. The main path runs from a model through
 * check_volume, whose result goes with that same model into report_text or decide_verdict. Tables
 * of cases drive the parameterised suites, while the plain tests build a model and change just the
 * fields they are about.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "diag/report.hpp"
#include "expected_reports.hpp"
#include "model/geometry.hpp"
#include "model/model.hpp"

using namespace quorlin;
using namespace quorlin::diag;
using model::MeshCorner;
using model::Vec3;
using test::lines_of;
using namespace std::chrono_literals;

namespace {

// Picks which of the mesh's triangle, quad and polygon lists box_mesh fills, so that one box can
// be measured through each of them.
enum class FaceKind { Triangles, Quads, Polygons };

// Sets the position index and leaves the other two members empty, since the tests here compare
// counts and volumes.
MeshCorner corner(std::uint32_t position) {
    return MeshCorner{{}, {}, position};
}

// An axis-aligned box with outward faces, each side given as `kind`.
model::Mesh box_mesh(const Vec3& lo, const Vec3& hi, FaceKind kind) {
    model::Mesh mesh;
    // The bits of the index choose the corner: bit 0 takes x from hi, bit 1 takes y and bit 2
    // takes z. Corner 5, binary 101, is therefore (hi x, lo y, hi z). The index table below relies
    // on this numbering.
    for (int i = 0; i < 8; ++i)
        mesh.positions.push_back(
            {(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
    // Each row runs counter-clockwise seen from outside. For {0, 2, 3, 1}, the z = lo side, the
    // steps 0 to 2 and 0 to 3 have the cross product (0, 1, 0) x (1, 1, 0) = (0, 0, -1) on a unit
    // box, which points outward. Reversing a row would make that side count against the volume.
    const std::uint32_t sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                       {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& side : sides) {
        const auto c = [&](int k) { return corner(side[k]); };
        switch (kind) {
            case FaceKind::Triangles:
                // Both triangles fan out from corner 0 of the side and keep its winding, so the
                // split matches the one expected of quads and polygons.
                mesh.triangles.push_back({c(0), c(1), c(2)});
                mesh.triangles.push_back({c(0), c(2), c(3)});
                break;
            case FaceKind::Quads:
                mesh.quads.push_back({c(0), c(1), c(2), c(3)});
                break;
            case FaceKind::Polygons:
                mesh.polygons.push_back({c(0), c(1), c(2), c(3)});
                break;
        }
    }
    return mesh;
}

// Takes the mesh by value: a temporary or a moved mesh is handed over, while a named one is copied
// and stays usable by the caller.
model::ColourGroup group_of(model::Mesh mesh, model::Colour colour) {
    return model::ColourGroup{std::move(mesh), colour};
}

// The node is an index into the model's tree, and an empty one stands for a solid that the tree
// does not place.
model::Solid solid_at(std::optional<std::uint64_t> node, bool closed) {
    model::Solid solid;
    solid.node = node;
    solid.closed = closed;
    return solid;
}

// Repeats one unit segment, because the report prints how many edges there are and not where they
// run.
std::vector<model::Polyline> edges(std::size_t count) {
    return std::vector<model::Polyline>(count, model::Polyline{{{0, 0, 0}, {1, 0, 0}}});
}

// What the OCCT engine gives for a 10 x 10 x 2.5 box with one colour.
model::Model box_model() {
    model::Model m;
    m.exact_volume = 250.0;
    // Phases print in whole milliseconds, rounded to the nearest: 400 us gives 0, 12400 us gives
    // 12 and 1500 ms stays 1500. The total below prints in seconds with two decimals, so
    // 1234567890 ns gives 1.23s.
    m.stages = {{"parse", 400us}, {"mesh", 12400us}, {"volume", 1500ms}};
    m.total_time = 1234567890ns;
    m.format = "STEP";
    m.stats.shells = 1;
    m.stats.faces = 6;
    m.stats.triangles = 12;
    m.stats.vertices = 24;
    m.stats.fast_path_faces = 6;
    m.stats.colours = 1;
    m.name = "box.step";
    m.groups.push_back(
        group_of(box_mesh({0, -5, 0}, {10, 5, 2.5}, FaceKind::Triangles), {1.0, 0.0, 0.0}));
    m.edges = edges(12);
    m.solids = {solid_at(0, true)};
    m.tree = {{std::nullopt, "box", 0}};
    m.bbox_min = {0, -5, 0};
    m.bbox_max = {10, 5, 2.5};
    m.closed = true;
    return m;
}

// An assembly: two solids on one node, one on a grandchild, one the tree misses, one open.
model::Model assembly_model() {
    model::Model m;
    // 999999 ns lies just under a millisecond and must print as 1 ms; cutting to whole
    // milliseconds would give 0.
    m.stages = {{"read", 2ms}, {"entity table", 999999ns}};
    m.total_time = 5ms;
    m.stats.shells = 4;
    m.stats.faces = 30;
    // The report prints this figure as it stands, while the colour group lines count their own
    // meshes: 12 + 15 + 12 = 39, not 31. The two must not be derived from each other.
    m.stats.triangles = 31;
    m.stats.vertices = 70;
    m.stats.fast_path_faces = 27;
    m.stats.retrimmed_faces = 2;
    m.stats.unmeshed_faces = 1;
    m.stats.colours = 3;
    m.stats.smooth_edges = 5;
    m.stats.unresolved_styles = 3;
    m.stats.assembly = true;
    m.name = "bracket.stp";
    m.groups.push_back(
        group_of(box_mesh({0, 0, 0}, {1, 1, 1}, FaceKind::Quads), model::DEFAULT_COLOUR));
    auto mixed = box_mesh({2, 0, 0}, {3, 1, 1}, FaceKind::Triangles);
    // Five corners fan into three triangles, which lifts this group from 12 to 15. The last of
    // them, corners 0, 3 and 4, also adds a third to the signed volume, so the three unit boxes
    // come to 3.33 and print as 3.3.
    mixed.polygons.push_back({corner(0), corner(1), corner(2), corner(3), corner(4)});
    m.groups.push_back(group_of(std::move(mixed), {0.0, 0.5, 1.0}));
    m.groups.push_back(
        group_of(box_mesh({4, 0, 0}, {5, 1, 1}, FaceKind::Triangles), {0.25, 0.75, 0.125}));
    m.edges = edges(40);
    // Nodes 1, 1 and 3 give Bracket two solids and Nut one, while Bolt at node 2 has none and so
    // prints without a count. The open solid on node 1 is the one behind the open shells line.
    m.solids = {solid_at(1, true), solid_at(1, false), solid_at(3, true),
                solid_at(std::nullopt, true)};
    // Each entry holds the parent's index, the name and the depth. A name is indented by two
    // spaces plus two for each level, so Nut at depth 2 starts after six.
    m.tree = {{std::nullopt, "Assembly", 0}, {0, "Bracket", 1}, {0, "Bolt", 1}, {2, "Nut", 2}};
    m.bbox_min = {0, 0, 0};
    m.bbox_max = {5, 1, 1};
    return m;
}

// A mesh-format model: no stages, no load time, no exact volume, one part under one node.
model::Model mesh_file_model() {
    model::Model m;
    m.format = "STL";
    m.stats.shells = 1;
    m.stats.triangles = 12;
    m.stats.vertices = 8;
    m.stats.colours = 1;
    m.name = "part.stl";
    m.groups.push_back(
        group_of(box_mesh({-1, -2, -3}, {1, 2, 3}, FaceKind::Triangles), model::DEFAULT_COLOUR));
    m.solids = {solid_at(1, true)};
    // Two nodes exist here, yet the expected report has no tree section, and stats.assembly is
    // left at its default.
    m.tree = {{std::nullopt, "part", 0}, {0, "part", 1}};
    m.bbox_min = {-1, -2, -3};
    m.bbox_max = {1, 2, 3};
    return m;
}

struct ReportCase {
    const char* label;
    // A function rather than a finished model, so that the model is built when its test runs and
    // not when the cases are registered.
    std::function<model::Model()> build;
    std::vector<std::string> expected;
};

// GoogleTest finds this overload through the type's namespace and names a failing case by its
// label instead of dumping its bytes.
void PrintTo(const ReportCase& c, std::ostream* out) {
    *out << c.label;
}

// The instantiated suite is registered as Models/Report, so the plain tests further down can use
// the name Report without clashing over the fixture class.
class Report : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Report, PrintsEveryLineInItsPlace) {
    const model::Model model = GetParam().build();
    const std::string text = report_text(model, check_volume(model));
    // This has to stop the test, because back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    test::expect_lines(lines_of(text), GetParam().expected);
}

// The optional lines show up by their presence and absence: the mesh file has no open shells and
// no unresolved styles, and neither line is expected. Colour channels are scaled by 255 and
// rounded, so {0.25, 0.75, 0.125} becomes 64, 191 and 32, printed as #40BF20.
INSTANTIATE_TEST_SUITE_P(
    Models, Report,
    ::testing::Values(
        ReportCase{"box", box_model,
                   test::box_report({"read in     1.23s", "  parse                     0 ms",
                                     "  mesh                     12 ms",
                                     "  volume                 1500 ms"})},
        ReportCase{"assembly",
                   assembly_model,
                   {
                       "viewer      Quorlin 0.16.0",
                       "file        bracket.stp",
                       "shells      4",
                       "  ouvertes  1 (surfaces, dessinees des deux cotes)",
                       "faces       30",
                       "  fast path 27",
                       "  retrimmed 2",
                       "  unmeshed  1",
                       "triangles   31",
                       "vertices    70",
                       "edges       40 drawn, 5 hidden as smooth joins",
                       "colours     3",
                       "  unresolved styles 3",
                       "assembly    yes",
                       "read in     0.01s",
                       "",
                       "time by phase:",
                       "  read                      2 ms",
                       "  entity table              1 ms",
                       "",
                       "colour groups:",
                       "  #B8B8BD       12 triangles",
                       "  #0080FF       15 triangles",
                       "  #40BF20       12 triangles",
                       "",
                       "assembly tree:",
                       "  Assembly",
                       "    Bracket   2 solid(s)",
                       "    Bolt",
                       "      Nut   1 solid(s)",
                       "  1 solid(s) the tree does not account for",
                       "",
                       "bounding box  Point3 [0.000, 0.000, 0.000] .. Point3 [5.000, 1.000, "
                       "1.000]",
                       "diagonal      5.000",
                       "",
                       "volume        3.3 meshed (this kernel gives no exact volume)",
                   }},
        ReportCase{"mesh file",
                   mesh_file_model,
                   {
                       "viewer      Quorlin 0.16.0",
                       "file        part.stl",
                       "shells      1",
                       "faces       0",
                       "  fast path 0",
                       "  retrimmed 0",
                       "  unmeshed  0",
                       "triangles   12",
                       "vertices    8",
                       "edges       0 drawn, 0 hidden as smooth joins",
                       "colours     1",
                       "assembly    no",
                       "read in     0.00s",
                       "",
                       "time by phase:",
                       "",
                       "colour groups:",
                       "  #B8B8BD       12 triangles",
                       "",
                       "bounding box  Point3 [-1.000, -2.000, -3.000] .. Point3 [1.000, 2.000, "
                       "3.000]",
                       "diagonal      6.000",
                       "",
                       "volume        48.0 meshed (this kernel gives no exact volume)",
                   }}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "mesh
        // file" becomes mesh_file.
        std::string name = info.param.label;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

// The column width is a minimum: a longer name or number pushes the line out and is not cut, with
// one space still between name and figure.
TEST(Report, PrintsLongValuesWholePastTheirWidth) {
    model::Model m = box_model();
    m.stages = {{"a stage name longer than the column", 123456789ms}};
    const auto lines = lines_of(report_text(m, check_volume(m)));
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "  a stage name longer than the column 123456789 ms"),
        lines.end());
}

// The sides are 3, not a number and 8.25 - 1 = 7.25. The bad side sits between the other two, so a
// comparison that lets it through could lose the 3 before it or the 7.25 after it.
TEST(Report, DiagonalIsTheLargestSideAndSkipsSidesThatAreNotNumbers) {
    model::Model m = box_model();
    m.bbox_min = {0, std::numeric_limits<double>::quiet_NaN(), 1};
    m.bbox_max = {3, 100, 8.25};
    const auto lines = lines_of(report_text(m, check_volume(m)));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "diagonal      7.250"), lines.end());
}

TEST(TriangleCount, CountsQuadsTwiceAndPolygonsAsFans) {
    model::Mesh mesh = box_mesh({0, 0, 0}, {1, 1, 1}, FaceKind::Quads);
    EXPECT_EQ(triangle_count(mesh), 12u);
    mesh.triangles.push_back({corner(0), corner(1), corner(2)});
    // A polygon of n corners counts n - 2 triangles, so these six add four.
    mesh.polygons.push_back({corner(0), corner(1), corner(2), corner(3), corner(4), corner(5)});
    // Faces of fewer than three corners cover nothing.
    mesh.polygons.push_back({corner(0), corner(1)});
    // With one corner or none, an unsigned n - 2 would wrap to a huge count, so these two cases
    // need their own guard in the counting.
    mesh.polygons.push_back({corner(0)});
    mesh.polygons.push_back({});
    EXPECT_EQ(triangle_count(mesh), 12u + 1u + 4u);
    // Every added face starts at the origin, so only the box encloses volume.
    model::Model m;
    m.groups.push_back(group_of(mesh, {}));
    EXPECT_DOUBLE_EQ(meshed_volume(m), 1.0);
}

// The expected volume is signed, which is why a case may ask for a negative one.
struct VolumeCase {
    const char* label;
    FaceKind kind;
    Vec3 lo;
    Vec3 hi;
    double volume;
};

class MeshedVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(MeshedVolume, EqualsTheBoxVolumeWhateverTheFaceKind) {
    model::Model m;
    m.groups.push_back(group_of(box_mesh(GetParam().lo, GetParam().hi, GetParam().kind), {}));
    EXPECT_DOUBLE_EQ(meshed_volume(m), GetParam().volume);
}

// The first three cases share one box, 10 x 10 x 2.5 = 250. The off_origin box measures 2 x 3 x 4
// = 24, and its large coordinates must cancel out. In inside_out lo and hi are swapped on three
// axes, an odd number of mirrorings, so the faces turn inward and the volume is -1.
INSTANTIATE_TEST_SUITE_P(
    Boxes, MeshedVolume,
    ::testing::Values(VolumeCase{"triangles", FaceKind::Triangles, {0, -5, 0}, {10, 5, 2.5}, 250},
                      VolumeCase{"quads", FaceKind::Quads, {0, -5, 0}, {10, 5, 2.5}, 250},
                      VolumeCase{"polygons", FaceKind::Polygons, {0, -5, 0}, {10, 5, 2.5}, 250},
                      VolumeCase{
                          "off_origin", FaceKind::Quads, {100, 200, 300}, {102, 203, 304}, 24},
                      VolumeCase{"inside_out", FaceKind::Triangles, {1, 1, 1}, {0, 0, 0}, -1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(MeshedVolume, SumsEveryGroupAndTurnsSignForInwardFaces) {
    model::Model m;
    m.groups.push_back(group_of(box_mesh({0, 0, 0}, {2, 2, 2}, FaceKind::Quads), {}));
    m.groups.push_back(group_of(box_mesh({5, 0, 0}, {6, 1, 1}, FaceKind::Polygons), {}));
    EXPECT_DOUBLE_EQ(meshed_volume(m), 9.0);
    // Swapping corners 1 and 3 reverses the winding but keeps corner 0 as the start of the fan.
    // The first box turns from 8 to -8 and the second still adds 1, giving -7.
    for (auto& quad : m.groups[0].mesh.quads) std::swap(quad[1], quad[3]);
    EXPECT_DOUBLE_EQ(meshed_volume(m), -7.0);
}

TEST(MeshedVolume, SplitsAQuadFromItsFirstCorner) {
    // A twisted quad: the fan from corner 0 encloses nothing, the one from corner 1 a third.
    model::Mesh mesh;
    mesh.positions = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    mesh.quads.push_back({corner(0), corner(1), corner(2), corner(3)});
    model::Model m;
    m.groups.push_back(group_of(mesh, {}));
    // The triangles 0, 1, 2 and 0, 2, 3 have determinants 1 and -1, which cancel.
    EXPECT_DOUBLE_EQ(meshed_volume(m), 0.0);
    // The same quad started one corner later has determinants 1 and 1, and 2 / 6 is a third. An
    // implementation that picked another diagonal would swap the two results.
    m.groups[0].mesh.quads[0] = {corner(1), corner(2), corner(3), corner(0)};
    EXPECT_DOUBLE_EQ(meshed_volume(m), 1.0 / 3.0);
}

// One row of inputs to the verdict with the exit code and message it must give. The meshed volume
// equals the length, as the other two sides are 1.
struct VerdictCase {
    const char* label;
    std::uint64_t unmeshed;
    std::optional<double> exact;
    double length;  // the meshed box is length x 1 x 1
    int exit_code;
    const char* message;
};

const char* const UNMESHED_TWO = "\n2 faces could not be meshed and are missing from the model\n";
const char* const TOO_FAR =
    "\nthe meshed volume is too far from the exact one: the mesh has holes or faces pointing the "
    "wrong way\n";

class Verdicts : public ::testing::TestWithParam<VerdictCase> {};

// Passes the counts and volumes through check_volume first, so the tolerance and the order of the
// verdicts are tested together.
TEST_P(Verdicts, DecideTheExitCode) {
    const auto& c = GetParam();
    model::Model m;
    m.stats.unmeshed_faces = c.unmeshed;
    m.exact_volume = c.exact;
    m.groups.push_back(group_of(box_mesh({0, 0, 0}, {c.length, 1, 1}, FaceKind::Quads), {}));
    const Verdict verdict = decide_verdict(m, check_volume(m));
    EXPECT_EQ(verdict.exit_code, c.exit_code);
    EXPECT_EQ(verdict.message, c.message);
}

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// The limit itself is allowed: 105 against 100 is 5 % and passes, while 106 and 94 are 6 % off and
// give 4. Missing faces give 3 even when the volume is off too. An exact volume that is absent,
// zero, tiny or not a number cannot be divided by, so it leads to exit code 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Verdicts,
    ::testing::Values(VerdictCase{"clean", 0, 105.0, 105, 0, ""},
                      VerdictCase{"five_percent_exactly", 0, 100.0, 105, 0, ""},
                      VerdictCase{"over_five_percent", 0, 100.0, 106, 4, TOO_FAR},
                      VerdictCase{"under_by_over_five_percent", 0, 100.0, 94, 4, TOO_FAR},
                      VerdictCase{"unmeshed", 2, 105.0, 105, 3, UNMESHED_TWO},
                      VerdictCase{"unmeshed_wins_over_volume", 2, 300.0, 105, 3, UNMESHED_TWO},
                      VerdictCase{"no_exact_volume", 0, std::nullopt, 105, 0, ""},
                      VerdictCase{"zero_exact_volume", 0, 0.0, 105, 0, ""},
                      VerdictCase{"tiny_exact_volume", 0, 1e-9, 105, 0, ""},
                      VerdictCase{"exact_volume_not_a_number", 0, NOT_A_NUMBER, 105, 0, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(VolumeCheck, UnusableExactVolumePrintsTheMeshedLineOnly) {
    model::Model m = box_model();
    m.exact_volume = 1e-9;
    const auto check = check_volume(m);
    // The check drops the unusable value itself, so the report treats it just like an engine that
    // gave none.
    EXPECT_FALSE(check.exact.has_value());
    const auto lines = lines_of(report_text(m, check));
    EXPECT_EQ(lines.back(), "volume        250.0 meshed (this kernel gives no exact volume)");
}

TEST(VolumeCheck, ReportsTheRelativeDifference) {
    model::Model m = box_model();
    m.exact_volume = 200.0;
    const auto check = check_volume(m);
    // The difference is taken relative to the exact volume: |250 - 200| / 200 = 25 %. Dividing by
    // the meshed one would give 20.
    EXPECT_DOUBLE_EQ(check.off_percent, 25.0);
    EXPECT_TRUE(check.too_far);
    const auto lines = lines_of(report_text(m, check));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "volume        250.0 meshed against 200.0 exact");
    EXPECT_EQ(lines.back(), "              25.000% off");
}

// A meshed volume past the range of reals is said to be so, never printed as nan, and not held
// against the exact one.
TEST(VolumeCheck, AVolumeThatIsNotFiniteIsSaidToBeSo) {
    for (const double far : {1e300, std::numeric_limits<double>::quiet_NaN()}) {
        model::Model m = box_model();
        for (model::Vec3& p : m.groups[0].mesh.positions) {
            // With 1e300 the coordinates stay finite, at most 1e301, and it is their triple
            // products that overflow. With the other factor even the zero coordinates turn into
            // values that are not numbers.
            for (double& c : p) c *= far;
        }
        m.exact_volume = 200.0;
        const auto check = check_volume(m);
        EXPECT_FALSE(std::isfinite(check.meshed)) << far;
        // No percentage can be formed from such a volume, so it must not count as too far off.
        EXPECT_FALSE(check.too_far) << far;
        const auto lines = lines_of(report_text(m, check));
        EXPECT_EQ(lines.back(), "volume        not finite: the mesh reaches too far out to add up")
            << far;
    }
}

struct ArgumentsCase {
    std::vector<const char*> argv;
    std::optional<std::string> folder;
};

class SnapshotOption : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(SnapshotOption, IsReadFromTheSecondArgumentOnly) {
    const auto& argv = GetParam().argv;
    // The vector holds no null entry after the last argument, so the count is the only bound that
    // snapshot_folder can go by.
    const auto folder = snapshot_folder(static_cast<int>(argv.size()), argv.data());
    // Two levels are told apart here: the outer result fails on unreadable text, while the inner
    // optional is empty when no snapshot was asked for.
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, GetParam().folder);
}

// The option counts only at index 2, in lower case and without an equals sign. Alone it means the
// current folder, and anything after the folder is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotOption,
    ::testing::Values(ArgumentsCase{{"diag", "a.step"}, std::nullopt},
                      ArgumentsCase{{"diag", "a.step", "--snapshot"}, "."},
                      ArgumentsCase{{"diag", "a.step", "--snapshot", "out/pics"}, "out/pics"},
                      ArgumentsCase{{"diag", "a.step", "--snapshot", "out", "more"}, "out"},
                      ArgumentsCase{{"diag", "a.step", "--Snapshot", "out"}, std::nullopt},
                      ArgumentsCase{{"diag", "a.step", "--snapshot=out"}, std::nullopt},
                      ArgumentsCase{{"diag", "a.step", "out", "--snapshot"}, std::nullopt}));

// The call ends its process, so it runs in a child whose exit status and error output are matched.
TEST(FatalStop, EndsWithStatus101AndTheMessage) {
    EXPECT_EXIT(fatal_stop("cannot set QUORLIN_NO_CACHE: out of memory"),
                ::testing::ExitedWithCode(FATAL_STATUS),
                "cannot set QUORLIN_NO_CACHE: out of memory");
}

TEST(ArgumentText, AnArgumentThatIsNotTextIsAnError) {
    // The byte 0xff occurs nowhere in valid UTF-8. The second parameter is the position named in
    // the message.
    const auto bad = argument_text("bad\xff", 1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "argument 1 is not valid UTF-8 text");
    const auto good = argument_text("caf\xc3\xa9.step", 1);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, "caf\xc3\xa9.step");

    // The bad text is the folder at index 3, and the error must carry that index through
    // snapshot_folder.
    const char* argv[] = {"diag", "a.step", "--snapshot", "out\xff"};
    const auto folder = snapshot_folder(4, argv);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "argument 3 is not valid UTF-8 text");
}

}  // namespace
