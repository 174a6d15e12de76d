#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "step/fixtures.hpp"
#include "step/placements.hpp"

using namespace quorlin::step;
using quorlin::model::Vec3;
using quorlin::test::parse_ok;
using quorlin::test::step_file;

namespace {

// #1 the origin, #2 +Z, #3 +X, #4 the identity frame, #5 the point (10, 0, 0).
const std::string FRAMES =
    "#1=CARTESIAN_POINT('',(0.,0.,0.));\n#2=DIRECTION('',(0.,0.,1.));\n#3=DIRECTION('',(1.,0.,0.));"
    "\n"
    "#4=AXIS2_PLACEMENT_3D('',#1,#2,#3);\n#5=CARTESIAN_POINT('',(10.,0.,0.));\n";

// Relationship #id placing representation `child` in `parent` by ITEM_DEFINED_TRANSFORMATION
// #id+1 from frame `from` to frame `to`.
std::string placed(std::uint64_t id, std::uint64_t child, std::uint64_t parent, std::uint64_t from,
                   std::uint64_t to) {
    return fmt::format(
        "#{1}=ITEM_DEFINED_TRANSFORMATION('','',#{4},#{5});\n"
        "#{0}=(REPRESENTATION_RELATIONSHIP('','',#{2},#{3}) "
        "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#{1}) "
        "SHAPE_REPRESENTATION_RELATIONSHIP());\n",
        id, id + 1, child, parent, from, to);
}

std::string tie(std::uint64_t id, std::uint64_t first, std::uint64_t second) {
    return fmt::format("#{}=SHAPE_REPRESENTATION_RELATIONSHIP('SRR','None',#{},#{});\n", id, first,
                       second);
}

PlacementLinks links_of(const std::string& data) {
    return collect_placement_links(parse_ok(step_file(data)));
}

std::vector<Matrix> places_of(const PlacementLinks& links, EntityId representation) {
    std::vector<Matrix> places;
    PlaceWalk walk(links, representation);
    while (const auto place = walk.next()) places.push_back(*place);
    return places;
}

Vec3 apply(const Matrix& m, Vec3 p, double w = 1.0) {
    const glm::dvec4 q = m * glm::dvec4(p[0], p[1], p[2], w);
    return {q.x, q.y, q.z};
}

void expect_near(const Vec3& a, const Vec3& b) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-12) << k;
}

using Columns = std::array<Vec3, 4>;  // X, Y, Z, location

struct FrameCase {
    const char* name;
    std::string item;       // the record of #10
    Columns columns;        // when it gives a frame
    const char* error;      // when it gives none
    const char* note = "";  // what is said of a frame completed by a rule of our own
};

class FrameOfAnItem : public testing::TestWithParam<FrameCase> {};

}  // namespace

TEST(PlacementLinks, NoRelationshipNoPlacementAndTheIdentity) {
    const PlacementLinks links = links_of(FRAMES);
    EXPECT_TRUE(links.empty());
    EXPECT_FALSE(links.placed(20));
    EXPECT_EQ(links.place_count(20), 1u);
    EXPECT_EQ(links.first_place(20), Matrix(1.0));
    EXPECT_EQ(places_of(links, 20), std::vector<Matrix>{Matrix(1.0)});
}

TEST(PlacementLinks, TranslationByTheSecondFrame) {
    const PlacementLinks links =
        links_of(FRAMES + "#6=AXIS2_PLACEMENT_3D('',#5);\n" + placed(30, 20, 21, 4, 6));
    ASSERT_EQ(links.of(20).size(), 1u);
    EXPECT_EQ(links.of(20)[0].parent, 21u);
    expect_near(apply(links.first_place(20), {1, 2, 3}), {11, 2, 3});
    expect_near(apply(links.first_place(20), {1, 2, 3}, 0.0), {1, 2, 3});
    EXPECT_TRUE(links.warnings().empty());
}

// Frames of AXIS2_PLACEMENT_3D and of cartesian transformation operators, as columns, or the
// reason there is none. #6 (0, 1, 0), #7 (1, 0, 0) written as integers, #8 (2, 0, 0), #9 (0, 0, 5),
// #11 a two-dimensional direction, #12 a two-dimensional point, #13 zero, #14 and #15 huge, #16
// tiny, #17 (0, -1, 0), #18 (0, 0, -1), #19 (-1, 0, 0).
TEST_P(FrameOfAnItem, GivesItsColumnsOrSaysWhyNot) {
    const FrameCase& row = GetParam();
    const std::string data = FRAMES +
                             "#6=DIRECTION('',(0.,1.,0.));\n#7=DIRECTION('',(1,0,0));\n"
                             "#8=DIRECTION('',(2.,0.,0.));\n#9=DIRECTION('',(0.,0.,5.));\n"
                             "#11=DIRECTION('',(0.,1.));\n#12=CARTESIAN_POINT('',(1.,2.));\n"
                             "#13=DIRECTION('',(0.,0.,0.));\n"
                             "#14=DIRECTION('',(1.E300,1.E300,1.E300));\n"
                             "#15=DIRECTION('',(1.E300,1.E300,0.));\n"
                             "#16=DIRECTION('',(1.E-320,0.,0.));\n#17=DIRECTION('',(0.,-1.,0.));\n"
                             "#18=DIRECTION('',(0.,0.,-1.));\n#19=DIRECTION('',(-1.,0.,0.));\n"
                             "#10=" +
                             row.item + ";\n";
    const Exchange exchange = parse_ok(step_file(data));
    std::vector<std::string> notes;
    const auto m = placement_matrix(PlacementTables(exchange), 10, &notes);
    EXPECT_EQ(notes, row.note[0] == '\0' ? std::vector<std::string>{}
                                         : std::vector<std::string>{row.note});
    if (row.error != nullptr) {
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.error(), row.error);
        return;
    }
    ASSERT_TRUE(m.ok()) << m.error();
    for (int c = 0; c < 4; ++c) expect_near({(*m)[c][0], (*m)[c][1], (*m)[c][2]}, row.columns[c]);
}

const double R3 = 1 / std::sqrt(3.0);
const char* const INDETERMINATE =
    "operator #10 leaves its second axis indeterminate; it is completed right-handed";
const double R6 = 1 / std::sqrt(6.0);
const double R2 = 1 / std::sqrt(2.0);

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameOfAnItem,
    testing::Values(
        FrameCase{"name_and_location_only",
                  "AXIS2_PLACEMENT_3D('',#5)",
                  {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {10, 0, 0}}},
                  nullptr},
        FrameCase{"reference_along_the_axis",
                  "AXIS2_PLACEMENT_3D('',#5,#7,#8)",
                  {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {10, 0, 0}}},
                  nullptr},
        FrameCase{"reference_along_z",
                  "AXIS2_PLACEMENT_3D('',#1,#2,#9)",
                  {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}},
                  nullptr},
        FrameCase{"two_dimensional_axis",
                  "AXIS2_PLACEMENT_3D('',#1,#11,$)",
                  {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}},
                  nullptr},
        FrameCase{"axis_naming_a_point",
                  "AXIS2_PLACEMENT_3D('',#1,#5,#3)",
                  {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}},
                  nullptr},
        FrameCase{"huge_axis",
                  "AXIS2_PLACEMENT_3D('',#1,#14,#3)",
                  {{{2 * R6, -R6, -R6}, {0, R2, -R2}, {R3, R3, R3}, {0, 0, 0}}},
                  nullptr},
        FrameCase{"huge_reference",
                  "AXIS2_PLACEMENT_3D('',#1,#2,#15)",
                  {{{R2, R2, 0}, {-R2, R2, 0}, {0, 0, 1}, {0, 0, 0}}},
                  nullptr},
        FrameCase{"tiny_axis",
                  "AXIS2_PLACEMENT_3D('',#1,#16,$)",
                  {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}}},
                  nullptr},
        FrameCase{"two_dimensional_location",
                  "AXIS2_PLACEMENT_3D('',#12,#2,#3)",
                  {},
                  "frame #10 has no usable location"},
        FrameCase{
            "zero_axis", "AXIS2_PLACEMENT_3D('',#1,#13,#3)", {}, "frame #10 has no usable axis"},
        FrameCase{"unset_location", "AXIS2_PLACEMENT_3D('',$,#2,#3)", {}, "#10 is not a frame"},
        FrameCase{"missing_location",
                  "AXIS2_PLACEMENT_3D('',#77)",
                  {},
                  "frame #10 has no usable location"},
        // Cartesian transformation operators: labels, axis1, axis2, local_origin, scale, axis3.
        FrameCase{"operator_scaling",
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',$,$,#5,2.,$)",
                  {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {10, 0, 0}}},
                  nullptr},
        // The default second axis runs along the first: the standard leaves it indeterminate.
        FrameCase{"operator_turning_a_quarter",
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',#6,$,#1,$,#2)",
                  {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0}}},
                  nullptr,
                  INDETERMINATE},
        // Without axis2 the second axis is +Y made normal to the others, whatever the first:
        // axis3 -Z with axis1 +X, or axis1 -X with axis3 +Z, mirror.
        FrameCase{"operator_without_axis2_axis3_down",
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',#3,$,#1,1.,#18)",
                  {{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 0}}},
                  nullptr},
        FrameCase{"operator_without_axis2_axis1_back",
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',#19,$,#1,1.,#2)",
                  {{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}},
                  nullptr},
        FrameCase{"operator_without_axis2_slanted",
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',#15,$,#1,1.,#2)",
                  {{{R2, R2, 0}, {-R2, R2, 0}, {0, 0, 1}, {0, 0, 0}}},
                  nullptr},
        FrameCase{"operator_mirroring",
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',#3,#17,#1,1.,#2)",
                  {{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, 0}}},
                  nullptr},
        FrameCase{"operator_axis2_made_normal",
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',#3,#15,#1,1.,#2)",
                  {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}},
                  nullptr},
        FrameCase{"operator_axis3_along_x",
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',$,$,#1,1.,#7)",
                  {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}}},
                  nullptr,
                  INDETERMINATE},
        FrameCase{"operator_with_one_label",
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D('',#6,$,#5,1.,#2)",
                  {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {10, 0, 0}}},
                  nullptr,
                  INDETERMINATE},
        FrameCase{"operator_with_three_labels",
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D('','','',#6,$,#5,1.,#2)",
                  {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {10, 0, 0}}},
                  nullptr,
                  INDETERMINATE},
        FrameCase{"operator_without_3d",
                  "CARTESIAN_TRANSFORMATION_OPERATOR('','',#6,$,#5,3.)",
                  {{{0, 3, 0}, {-3, 0, 0}, {0, 0, 3}, {10, 0, 0}}},
                  nullptr,
                  INDETERMINATE},
        FrameCase{"operator_complex",
                  "(CARTESIAN_TRANSFORMATION_OPERATOR(#6,$,#5,$)"
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D(#7)"
                  "FUNCTIONALLY_DEFINED_TRANSFORMATION('','')GEOMETRIC_REPRESENTATION_ITEM()"
                  "REPRESENTATION_ITEM(''))",
                  {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {10, 0, 0}}},
                  nullptr,
                  INDETERMINATE},
        FrameCase{"operator_of_scale_zero",
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',$,$,#5,0.,$)",
                  {},
                  "operator #10 has the scale 0"},
        FrameCase{"operator_of_negative_scale",
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',$,$,#5,-2.,$)",
                  {},
                  "operator #10 has the scale -2"},
        FrameCase{"operator_of_unreadable_scale",
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',$,$,#5,'big',$)",
                  {},
                  "operator #10 has an unreadable scale"},
        FrameCase{"operator_axis1_along_axis3",
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',#9,$,#5,1.,#2)",
                  {},
                  "operator #10 has axes that give no frame"},
        FrameCase{"operator_zero_axis3",
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',$,$,#5,1.,#13)",
                  {},
                  "operator #10 has axes that give no frame"},
        FrameCase{"operator_two_dimensional_origin",
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',$,$,#12,1.,$)",
                  {},
                  "operator #10 has no usable origin"},
        FrameCase{"operator_too_few_parameters",
                  "CARTESIAN_TRANSFORMATION_OPERATOR_3D('',#6,$,#5,1.)",
                  {},
                  "#10 is not a frame"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlacementLinks, ChainAppliesTheChildsLinkFirst) {
    const PlacementLinks links = links_of(FRAMES +
                                          "#6=AXIS2_PLACEMENT_3D('',#5);\n"
                                          "#7=DIRECTION('',(0.,1.,0.));\n"
                                          "#8=AXIS2_PLACEMENT_3D('',#1,#2,#7);\n" +
                                          placed(30, 20, 21, 4, 6) + placed(40, 21, 22, 4, 8));
    // Child: +10 along x; parent: a quarter turn about z.
    expect_near(apply(links.first_place(20), {1, 0, 0}), {0, 11, 0});
    expect_near(apply(links.first_place(21), {1, 0, 0}), {0, 1, 0});
    expect_near(apply(links.first_place(22), {1, 0, 0}), {1, 0, 0});
}

// A relationship whose frame cannot be built is said, and places its child in the child's own
// coordinates there; one that is not item-defined, or a simple instance, states no link at all.
TEST(PlacementLinks, RefusedAndSkippedRelationships) {
    const PlacementLinks links =
        links_of(FRAMES + "#13=DIRECTION('',(0.,0.,0.));\n#14=AXIS2_PLACEMENT_3D('',#5,#13,$);\n" +
                 placed(30, 20, 21, 4, 14) +
                 "#40=REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION('name','',#22,#23,#41);\n" +
                 "#41=ITEM_DEFINED_TRANSFORMATION('','',#4,#4);\n" +
                 "#50=(REPRESENTATION_RELATIONSHIP('','',#24,#25) "
                 "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#51));\n"
                 "#51=FUNCTIONALLY_DEFINED_TRANSFORMATION('','');\n");
    EXPECT_EQ(links.warnings(), std::vector<std::string>{
                                    "placement #30 of #20 in #21 cannot be built: frame #14 has no "
                                    "usable axis; #20 stands in its own coordinates there"});
    EXPECT_TRUE(links.placed(20));
    EXPECT_EQ(links.place_count(20), 1u);
    EXPECT_EQ(places_of(links, 20), std::vector<Matrix>{Matrix(1.0)});
    for (EntityId unplaced : {21, 22, 24}) {
        EXPECT_FALSE(links.placed(unplaced));
        EXPECT_EQ(places_of(links, unplaced), std::vector<Matrix>{Matrix(1.0)});
    }
}

namespace {

struct RefusedCase {
    const char* name;
    std::string data;            // links of #20, and of its parents
    std::vector<double> scales;  // of each place of #20, in order: the x column's length
    std::vector<Vec3> origins;   // where each place puts #20's origin
    std::uint64_t stopped;       // places ended below a product that is not usable
    std::string warning;         // the first warning, none when empty
};

class RefusedLink : public testing::TestWithParam<RefusedCase> {};

// The warning of placement `source` of #20 in #21, which cannot be built for `why`.
std::string own_coordinates(int source, const std::string& why) {
    return fmt::format(
        "placement #{} of #20 in #21 cannot be built: {}; #20 stands in its own coordinates there",
        source, why);
}

// #6 an operator of scale 1E100 at the origin; #7 one at (10, 0, 0) of scale 1.
const std::string OPERATORS =
    "#6=CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',$,$,#1,1.E100,$);\n"
    "#7=CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',$,$,#5,1.,$);\n"
    "#8=AXIS2_PLACEMENT_3D('',#5);\n";

}  // namespace

// A link that cannot be built stands its child in the child's own coordinates, with a warning; a
// path whose product of links stops being usable stands where the links below that one put it.
TEST_P(RefusedLink, PlacesItsChildInItsOwnCoordinates) {
    const RefusedCase& row = GetParam();
    const PlacementLinks links = links_of(FRAMES + OPERATORS + row.data);
    if (!row.warning.empty()) {
        ASSERT_FALSE(links.warnings().empty());
        EXPECT_EQ(links.warnings()[0], row.warning);
    } else {
        EXPECT_TRUE(links.warnings().empty());
    }
    EXPECT_EQ(links.place_count(20), row.origins.size());
    PlaceWalk walk(links, 20);
    std::vector<Matrix> places;
    while (const auto place = walk.next()) places.push_back(*place);
    ASSERT_EQ(places.size(), row.origins.size());
    for (std::size_t k = 0; k < places.size(); ++k) {
        expect_near(apply(places[k], {0, 0, 0}), row.origins[k]);
        EXPECT_DOUBLE_EQ(glm::length(glm::dvec3(places[k][0])), row.scales[k]) << k;
    }
    EXPECT_EQ(walk.stopped(), row.stopped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedLink,
    testing::Values(
        RefusedCase{"zero_axis",
                    "#13=DIRECTION('',(0.,0.,0.));\n#14=AXIS2_PLACEMENT_3D('',#5,#13,$);\n" +
                        placed(30, 20, 21, 4, 14),
                    {1},
                    {{0, 0, 0}},
                    0,
                    own_coordinates(30, "frame #14 has no usable axis")},
        RefusedCase{"scale_zero",
                    "#14=CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',$,$,#5,0.,$);\n" +
                        placed(30, 20, 21, 4, 14),
                    {1},
                    {{0, 0, 0}},
                    0,
                    own_coordinates(30, "operator #14 has the scale 0")},
        RefusedCase{"scale_past_the_reals",
                    "#14=CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',$,$,#5,1.E300,$);\n" +
                        placed(30, 20, 21, 4, 14),
                    {1},
                    {{0, 0, 0}},
                    0,
                    own_coordinates(30, "the transform it gives is singular or not finite")},
        RefusedCase{"parallel_axes",
                    "#14=CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',#2,$,#5,1.,#2);\n" +
                        placed(30, 20, 21, 4, 14),
                    {1},
                    {{0, 0, 0}},
                    0,
                    own_coordinates(30, "operator #14 has axes that give no frame")},
        RefusedCase{"two_dimensional_operator",
                    "#12=CARTESIAN_POINT('',(1.,2.));\n"
                    "#14=CARTESIAN_TRANSFORMATION_OPERATOR_2D('','',$,$,#12,1.);\n" +
                        placed(30, 20, 21, 4, 14),
                    {1},
                    {{0, 0, 0}},
                    0,
                    own_coordinates(30, "#14 is not a frame")},
        // Its own place is beside the good one, not instead of it.
        RefusedCase{"beside_a_good_link",
                    "#13=DIRECTION('',(0.,0.,0.));\n#14=AXIS2_PLACEMENT_3D('',#5,#13,$);\n" +
                        placed(30, 20, 21, 4, 8) + placed(32, 20, 21, 4, 14),
                    {1, 1},
                    {{10, 0, 0}, {0, 0, 0}},
                    0,
                    own_coordinates(32, "frame #14 has no usable axis")},
        // Under a parent placed at (10, 0, 0), the refused link still stands #20 where its own
        // coordinates are: the walk up ends there.
        RefusedCase{"under_a_placed_parent",
                    "#13=DIRECTION('',(0.,0.,0.));\n#14=AXIS2_PLACEMENT_3D('',#5,#13,$);\n" +
                        placed(30, 20, 21, 4, 14) + placed(32, 21, 22, 4, 8),
                    {1},
                    {{0, 0, 0}},
                    0,
                    own_coordinates(30, "frame #14 has no usable axis")},
        // Each link scales by 1E100, the product of two is past the reals: every path stops
        // after its first link, whether the chain is passed in one step or not.
        RefusedCase{"four_nested_scales",
                    placed(30, 20, 21, 4, 6) + placed(32, 21, 22, 4, 6) + placed(34, 22, 23, 4, 6) +
                        placed(36, 23, 24, 4, 6),
                    {1e100},
                    {{0, 0, 0}},
                    1,
                    ""},
        // The chain above #21 (a move, then a scale) is usable on its own, but not with the
        // scale below it: the walk follows it link by link and stops after the move.
        RefusedCase{"chain_beyond_a_scale",
                    placed(30, 20, 21, 4, 6) + placed(32, 21, 22, 4, 7) + placed(34, 22, 23, 4, 6),
                    {1e100},
                    {{10, 0, 0}},
                    1,
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlacementLinks, EveryPlacementOfAChildAndEveryPathUp) {
    // #20 placed twice in #21 (at 10 and at the origin, the first written twice), #21 placed
    // three times in #22: six places for #20.
    const PlacementLinks links =
        links_of(FRAMES + "#6=AXIS2_PLACEMENT_3D('',#5);\n#7=CARTESIAN_POINT('',(0.,100.,0.));\n" +
                 "#8=AXIS2_PLACEMENT_3D('',#7);\n#9=CARTESIAN_POINT('',(0.,200.,0.));\n" +
                 "#10=AXIS2_PLACEMENT_3D('',#9);\n" + placed(30, 20, 21, 4, 6) +
                 placed(32, 20, 21, 4, 4) + placed(34, 20, 21, 4, 6) + placed(40, 21, 22, 4, 4) +
                 placed(42, 21, 22, 4, 8) + placed(44, 21, 22, 4, 10));
    ASSERT_EQ(links.of(20).size(), 2u);
    ASSERT_EQ(links.of(21).size(), 3u);
    EXPECT_EQ(links.place_count(20), 6u);
    const auto transforms = places_of(links, 20);
    ASSERT_EQ(transforms.size(), 6u);
    const Vec3 expected[] = {{10, 0, 0}, {10, 100, 0}, {10, 200, 0},
                             {0, 0, 0},  {0, 100, 0},  {0, 200, 0}};
    for (std::size_t k = 0; k < 6; ++k) expect_near(apply(transforms[k], {0, 0, 0}), expected[k]);
    EXPECT_EQ(links.first_place(20), transforms[0]);
}

namespace {

struct LoopCase {
    const char* name;
    std::string relationships;
    const char* warning;
    std::vector<std::pair<EntityId, std::vector<double>>> places;  // x of each place's origin
};

class PlacementLoop : public testing::TestWithParam<LoopCase> {};

}  // namespace

// A link that would put a representation inside itself is cut where the depth-first path over
// the links meets it again, and said; everything else keeps its places.
TEST_P(PlacementLoop, IsCutWhereThePathComesBack) {
    const LoopCase& row = GetParam();
    const PlacementLinks links =
        links_of(FRAMES + "#6=AXIS2_PLACEMENT_3D('',#5);\n" + row.relationships);
    EXPECT_EQ(links.warnings(), std::vector<std::string>{row.warning});
    for (const auto& [representation, xs] : row.places) {
        const auto places = places_of(links, representation);
        EXPECT_EQ(links.place_count(representation), xs.size()) << representation;
        ASSERT_EQ(places.size(), xs.size()) << representation;
        for (std::size_t k = 0; k < xs.size(); ++k)
            expect_near(apply(places[k], {0, 0, 0}), {xs[k], 0, 0});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementLoop,
    testing::Values(LoopCase{"two",
                             placed(30, 20, 21, 4, 6) + placed(40, 21, 20, 4, 6),
                             "placement #40 of #21 in #20 left out: it closes a loop of placements",
                             {{20, {10}}, {21, {0}}}},
                    LoopCase{"itself",
                             placed(30, 20, 20, 4, 6) + placed(40, 20, 21, 4, 6),
                             "placement #30 of #20 in #20 left out: it closes a loop of placements",
                             {{20, {10}}}},
                    LoopCase{"three_with_a_way_out",
                             placed(30, 20, 21, 4, 6) + placed(40, 21, 22, 4, 6) +
                                 placed(50, 22, 20, 4, 6) + placed(60, 22, 23, 4, 4),
                             "placement #50 of #22 in #20 left out: it closes a loop of placements",
                             {{20, {20}}, {21, {10}}, {22, {0}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A part 20 000 levels deep, each level a move of one along x, lands at 20 000: every level is
// placed, the walk holds no frame per level, and its first place costs one step.
TEST(PlacementLinks, DeepChainIsPlacedToItsLastLevel) {
    constexpr std::uint64_t LEVELS = 20000;
    constexpr std::uint64_t FIRST = 1000000;
    std::string data =
        FRAMES + "#6=CARTESIAN_POINT('',(1.,0.,0.));\n#7=AXIS2_PLACEMENT_3D('',#6);\n";
    data.reserve(LEVELS * 200);
    for (std::uint64_t level = 0; level < LEVELS; ++level)
        data += placed(FIRST + 10 * level, level + 100, level + 101, 4, 7);
    const PlacementLinks links = links_of(data);
    EXPECT_TRUE(links.warnings().empty());
    EXPECT_EQ(links.place_count(100), 1u);
    const auto places = places_of(links, 100);
    ASSERT_EQ(places.size(), 1u);
    expect_near(apply(places[0], {0, 0, 0}), {double(LEVELS), 0, 0});
    expect_near(apply(links.first_place(100 + LEVELS / 2), {0, 0, 0}), {double(LEVELS / 2), 0, 0});
}

// Several exporters place a product's SHAPE_REPRESENTATION and tie the representation holding
// its solid to it without a transformation; that one then stands where the placed one does.
TEST(PlacementLinks, PlainTieToAPlacedRepresentation) {
    const PlacementLinks links =
        links_of(FRAMES + "#6=AXIS2_PLACEMENT_3D('',#5);\n" + placed(30, 20, 21, 4, 6) +
                 tie(40, 20, 23) + "#41=REPRESENTATION_RELATIONSHIP('','',#24,#23);\n" +
                 tie(42, 21, 25) + tie(43, 26, 27) + tie(44, 21, 23));
    // #23 holds the solid of placed #20; #24 is tied to #23 in turn.
    for (EntityId tied : {23, 24}) {
        const auto places = places_of(links, tied);
        ASSERT_EQ(places.size(), 1u);
        expect_near(apply(places[0], {0, 0, 0}), {10, 0, 0});
    }
    // #21 places others: a tie never gives it a place of its own; nor to unplaced #26, #27.
    for (EntityId unplaced : {21, 25, 26, 27}) EXPECT_FALSE(links.placed(unplaced)) << unplaced;
}

namespace {

struct TieCase {
    const char* name;
    std::string ties;
    std::vector<std::pair<EntityId, std::vector<double>>> places;  // x of each place's origin
};

class TiedRepresentation : public testing::TestWithParam<TieCase> {};

// #21 placed at x = 10 in #31, #22 at x = 20 in #32 (a sub-assembly used twice, as two
// representations), both children of #40 which is placed nowhere.
const std::string TWO_PLACED =
    "#6=AXIS2_PLACEMENT_3D('',#5);\n#7=CARTESIAN_POINT('',(20.,0.,0.));\n"
    "#8=AXIS2_PLACEMENT_3D('',#7);\n" +
    placed(50, 21, 31, 4, 6) + placed(52, 22, 32, 4, 8) + placed(54, 31, 40, 4, 4) +
    placed(56, 32, 40, 4, 4);

}  // namespace

// A representation without links of its own stands wherever the placed representations nearest
// to it through plain ties stand, all of them, however the ties are written.
TEST_P(TiedRepresentation, StandsWhereTheNearestPlacedOnesStand) {
    const TieCase& row = GetParam();
    const PlacementLinks links = links_of(FRAMES + TWO_PLACED + row.ties);
    EXPECT_TRUE(links.warnings().empty());
    for (const auto& [representation, xs] : row.places) {
        const auto places = places_of(links, representation);
        EXPECT_EQ(links.place_count(representation), xs.size()) << representation;
        ASSERT_EQ(places.size(), xs.size()) << representation;
        for (std::size_t k = 0; k < xs.size(); ++k)
            expect_near(apply(places[k], {0, 0, 0}), {xs[k], 0, 0});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TiedRepresentation,
    testing::Values(
        // The base #20 of a fan used twice, tied to the placement of each use.
        TieCase{"tied_to_two_placed",
                tie(60, 21, 20) + tie(61, 22, 20),
                {{20, {10, 20}}, {21, {10}}, {22, {20}}}},
        TieCase{"tied_to_two_placed_reversed",
                tie(60, 20, 22) + tie(61, 20, 21),
                {{20, {20, 10}}, {21, {10}}, {22, {20}}}},
        // #23 tied to #20 stands at both places too, whichever tie comes first.
        TieCase{"through_a_second_tie",
                tie(60, 23, 20) + tie(61, 21, 20) + tie(62, 20, 22),
                {{20, {10, 20}}, {23, {10, 20}}}},
        // Two shapes each tied to their own placement and both to #24: each shape stays at its
        // own, #24 (two ties from either) stands at both.
        TieCase{"shapes_sharing_a_tie",
                tie(60, 21, 25) + tie(61, 22, 26) + tie(62, 25, 24) + tie(63, 26, 24),
                {{25, {10}}, {26, {20}}, {24, {10, 20}}}},
        // Two placed representations tied together keep their own places.
        TieCase{"both_placed", tie(60, 21, 22), {{21, {10}}, {22, {20}}}},
        // #40 places others and has no place: a tie never hangs it under another, nor passes
        // through it to #27.
        TieCase{
            "never_under_an_assembly", tie(60, 21, 40) + tie(61, 40, 27), {{40, {0}}, {27, {0}}}}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct TieChainCase {
    const char* name;
    bool far_end_first;
    bool placed_first;  // each tie names the representation nearer the placed one as rep_1
};

class PlainTieChain : public testing::TestWithParam<TieChainCase> {};

}  // namespace

// A chain of plain ties from a placed representation takes every representation of it to every
// place of the placed one, however the ties are written.
TEST_P(PlainTieChain, TakesEveryRepresentationOfTheChainToEveryPlace) {
    const TieChainCase& row = GetParam();
    constexpr EntityId LENGTH = 50;
    std::string data = FRAMES +
                       "#6=AXIS2_PLACEMENT_3D('',#5);\n#7=CARTESIAN_POINT('',(0.,5.,0.));"
                       "\n#8=AXIS2_PLACEMENT_3D('',#7);\n" +
                       placed(30, 100, 21, 4, 6) + placed(32, 100, 21, 4, 8);
    for (EntityId k = 1; k < LENGTH; ++k) {
        const EntityId link = row.far_end_first ? LENGTH - k : k;
        const EntityId nearer = 100 + link - 1, further = 100 + link;
        data += row.placed_first ? tie(1000 + k, nearer, further) : tie(1000 + k, further, nearer);
    }
    const PlacementLinks links = links_of(data);
    for (EntityId k = 0; k < LENGTH; ++k) {
        const auto places = places_of(links, 100 + k);
        ASSERT_EQ(places.size(), 2u) << k;
        expect_near(apply(places[0], {0, 0, 0}), {10, 0, 0});
        expect_near(apply(places[1], {0, 0, 0}), {0, 5, 0});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainTieChain,
                         testing::Values(TieChainCase{"near_end_first", false, true},
                                         TieChainCase{"far_end_first", true, true},
                                         TieChainCase{"near_end_first_reversed", false, false},
                                         TieChainCase{"far_end_first_reversed", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// #20 the part's shape, #21 the assembly's, the part used once in the assembly at the place the
// relationship #30 gives.
const std::string PRODUCT_STRUCTURE =
    "#60=PRODUCT_DEFINITION('part','',#70,#71);\n#61=PRODUCT_DEFINITION('assembly','',#72,#71);\n"
    "#62=PRODUCT_DEFINITION_SHAPE('','',#60);\n#63=SHAPE_DEFINITION_REPRESENTATION(#62,#20);\n"
    "#64=PRODUCT_DEFINITION_SHAPE('','',#61);\n#65=SHAPE_DEFINITION_REPRESENTATION(#64,#21);\n"
    "#66=NEXT_ASSEMBLY_USAGE_OCCURRENCE('1','','',#61,#60,$);\n"
    "#67=PRODUCT_DEFINITION_SHAPE('','',#66);\n"
    "#68=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#30,#67);\n";

struct OrderCase {
    const char* name;
    std::string data;
    EntityId child;
    EntityId parent;
    Vec3 origin_goes_to;
};

class RelationshipOrder : public testing::TestWithParam<OrderCase> {};

}  // namespace

// Some exporters write the assembly's representation first, the transformation's first frame in
// the assembly; the product structure tells which representation is the part.
TEST_P(RelationshipOrder, PartIsTheChild) {
    const OrderCase& row = GetParam();
    const PlacementLinks links = links_of(FRAMES + "#6=AXIS2_PLACEMENT_3D('',#5);\n" + row.data);
    ASSERT_EQ(links.of(row.child).size(), 1u);
    EXPECT_FALSE(links.placed(row.parent));
    EXPECT_EQ(links.of(row.child)[0].parent, row.parent);
    expect_near(apply(links.of(row.child)[0].transform, {0, 0, 0}), row.origin_goes_to);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelationshipOrder,
    testing::Values(
        OrderCase{"part_first", placed(30, 20, 21, 4, 6) + PRODUCT_STRUCTURE, 20, 21, {10, 0, 0}},
        OrderCase{
            "assembly_first", placed(30, 21, 20, 6, 4) + PRODUCT_STRUCTURE, 20, 21, {10, 0, 0}},
        // Without a product structure to tell, rep_1 stays the child.
        OrderCase{"assembly_first_alone", placed(30, 21, 20, 6, 4), 21, 20, {-10, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Representation 1 placed `per_level` times in 2, 2 in 3, and so on for `levels` levels, the
// k-th time at (k, 0, 0).
std::string levels(int levels, int per_level) {
    std::string data = FRAMES;
    for (int k = 0; k < per_level; ++k) {
        data +=
            fmt::format("#{}=CARTESIAN_POINT('',({}.,0.,0.));\n#{}=AXIS2_PLACEMENT_3D('',#{});\n",
                        100 + 2 * k, k, 101 + 2 * k, 100 + 2 * k);
    }
    std::uint64_t id = 1000;
    for (int level = 1; level <= levels; ++level) {
        for (int k = 0; k < per_level; ++k, id += 2)
            data += placed(id, level, level + 1, 4, 101 + 2 * k);
    }
    return data;
}

struct CountCase {
    const char* name;
    std::string data;
    std::uint64_t expected;  // from representation 1
    bool walked;             // small enough to walk every place
};

class PlacementCount : public testing::TestWithParam<CountCase> {};

}  // namespace

TEST_P(PlacementCount, CountsEveryPathWithoutWalkingIt) {
    const CountCase& row = GetParam();
    const PlacementLinks links = links_of(row.data);
    EXPECT_EQ(links.place_count(1), row.expected);
    if (row.walked) {
        EXPECT_EQ(places_of(links, 1).size(), row.expected);
    }
}

const std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementCount,
    testing::Values(CountCase{"unplaced", FRAMES, 1, true},
                    CountCase{"chain", levels(3, 1), 1, true},
                    CountCase{"two_levels_of_two", levels(2, 2), 4, true},
                    CountCase{"diamond",
                              FRAMES + placed(30, 1, 2, 4, 4) + placed(32, 1, 3, 4, 4) +
                                  placed(34, 2, 4, 4, 4) + placed(36, 3, 4, 4, 4),
                              2, true},
                    CountCase{"loop", FRAMES + placed(30, 1, 2, 4, 4) + placed(32, 2, 1, 4, 4), 1,
                              true},
                    CountCase{"fifteen_levels_of_two", levels(15, 2), 32768, true},
                    CountCase{"sixty_levels_of_two", levels(60, 2), std::uint64_t{1} << 60, false},
                    CountCase{"past_64_bits", levels(40, 5), MOST, false}),
    [](const auto& info) { return std::string(info.param.name); });
