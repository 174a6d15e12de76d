#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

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
std::string placed(int id, int child, int parent, int from, int to) {
    return fmt::format(
        "#{1}=ITEM_DEFINED_TRANSFORMATION('','',#{4},#{5});\n"
        "#{0}=(REPRESENTATION_RELATIONSHIP('','',#{2},#{3}) "
        "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#{1}) "
        "SHAPE_REPRESENTATION_RELATIONSHIP());\n",
        id, id + 1, child, parent, from, to);
}

Vec3 apply(const Matrix& m, Vec3 p, double w = 1.0) {
    const glm::dvec4 q = m * glm::dvec4(p[0], p[1], p[2], w);
    return {q.x, q.y, q.z};
}

void expect_near(const Vec3& a, const Vec3& b) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-12) << k;
}

std::optional<Matrix> frame_of(const std::string& data, EntityId placement) {
    const Exchange exchange = parse_ok(step_file(data));
    return placement_matrix(PlacementTables(exchange), placement);
}

}  // namespace

TEST(Placements, NoRelationshipNoPlacementAndTheIdentity) {
    const Placements placements = collect_placements(parse_ok(step_file(FRAMES)));
    EXPECT_TRUE(placements.empty());
    EXPECT_EQ(representation_transform(placements, 20), Matrix(1.0));
}

TEST(Placements, TranslationByTheSecondFrame) {
    const std::string data = FRAMES + "#6=AXIS2_PLACEMENT_3D('',#5);\n" + placed(30, 20, 21, 4, 6);
    const Placements placements = collect_placements(parse_ok(step_file(data)));
    ASSERT_EQ(placements.size(), 1u);
    EXPECT_EQ(placements.at(20).parent, 21u);
    expect_near(apply(representation_transform(placements, 20), {1, 2, 3}), {11, 2, 3});
    expect_near(apply(representation_transform(placements, 20), {1, 2, 3}, 0.0), {1, 2, 3});
}

TEST(Placements, FrameRules) {
    const std::string base = FRAMES +
                             "#7=DIRECTION('',(1,0,0));\n#8=DIRECTION('',(2.,0.,0.));\n"
                             "#9=DIRECTION('',(0.,0.,5.));\n#11=DIRECTION('',(0.,1.));\n"
                             "#12=CARTESIAN_POINT('',(1.,2.));\n#13=DIRECTION('',(0.,0.,0.));\n";
    struct Row {
        const char* placement;
        std::optional<std::array<Vec3, 4>> columns;  // X, Y, Z, location
    };
    const std::vector<Row> rows = {
        {"AXIS2_PLACEMENT_3D('',#5)", {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {10, 0, 0}}}}},
        {"AXIS2_PLACEMENT_3D('',#5,#7,#8)", {{{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {10, 0, 0}}}}},
        {"AXIS2_PLACEMENT_3D('',#1,#2,#9)", {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}}}},
        {"AXIS2_PLACEMENT_3D('',#1,#11,$)", {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}}}},
        {"AXIS2_PLACEMENT_3D('',#1,#5,#3)", {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}}}},
        {"AXIS2_PLACEMENT_3D('',#12,#2,#3)", std::nullopt},
        {"AXIS2_PLACEMENT_3D('',#1,#13,#3)", std::nullopt},
        {"AXIS2_PLACEMENT_3D('',$,#2,#3)", std::nullopt},
        {"AXIS2_PLACEMENT_3D('',#77)", std::nullopt},
    };
    for (const Row& row : rows) {
        const auto m = frame_of(base + "#10=" + row.placement + ";\n", 10);
        ASSERT_EQ(m.has_value(), row.columns.has_value()) << row.placement;
        if (!m) continue;
        for (int c = 0; c < 4; ++c) {
            const Vec3 column{(*m)[c][0], (*m)[c][1], (*m)[c][2]};
            expect_near(column, (*row.columns)[c]);
        }
    }
}

TEST(Placements, ChainAppliesTheChildsLinkFirst) {
    const std::string data = FRAMES +
                             "#6=AXIS2_PLACEMENT_3D('',#5);\n#7=DIRECTION('',(0.,1.,0.));\n"
                             "#8=AXIS2_PLACEMENT_3D('',#1,#2,#7);\n" +
                             placed(30, 20, 21, 4, 6) + placed(40, 21, 22, 4, 8);
    const Placements placements = collect_placements(parse_ok(step_file(data)));
    // Child: +10 along x; parent: a quarter turn about z.
    expect_near(apply(representation_transform(placements, 20), {1, 0, 0}), {0, 11, 0});
    expect_near(apply(representation_transform(placements, 21), {1, 0, 0}), {0, 1, 0});
    expect_near(apply(representation_transform(placements, 22), {1, 0, 0}), {1, 0, 0});
}

TEST(Placements, SkippedRelationships) {
    const std::string data =
        FRAMES + "#13=DIRECTION('',(0.,0.,0.));\n#14=AXIS2_PLACEMENT_3D('',#5,#13,$);\n" +
        placed(30, 20, 21, 4, 14) +  // zero axis
        "#40=REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION('name','',#20,#21,#41);\n" +  // simple
        "#41=ITEM_DEFINED_TRANSFORMATION('','',#4,#4);\n" +
        "#50=(REPRESENTATION_RELATIONSHIP('','',#24,#25) "
        "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#51));\n"
        "#51=FUNCTIONALLY_DEFINED_TRANSFORMATION('','');\n";  // not item-defined
    EXPECT_TRUE(collect_placements(parse_ok(step_file(data))).empty());
}

TEST(Placements, OneEntryForAChildPlacedTwice) {
    const std::string data = FRAMES + "#6=AXIS2_PLACEMENT_3D('',#5);\n" + placed(30, 20, 21, 4, 6) +
                             placed(40, 20, 21, 4, 4);
    EXPECT_EQ(collect_placements(parse_ok(step_file(data))).size(), 1u);
}

TEST(Placements, CycleEndsAfterThirtyTwoLinks) {
    const std::string data = FRAMES + "#6=AXIS2_PLACEMENT_3D('',#5);\n" + placed(30, 20, 21, 4, 6) +
                             placed(40, 21, 20, 4, 6);
    const Placements placements = collect_placements(parse_ok(step_file(data)));
    expect_near(apply(representation_transform(placements, 20), {0, 0, 0}), {320, 0, 0});
}

TEST(PlacementLinks, EveryPlacementOfAChildAndEveryPathUp) {
    // #20 placed twice in #21 (at 10 and at the origin, the first written twice), #21 placed
    // three times in #22: six places for #20.
    const std::string data =
        FRAMES + "#6=AXIS2_PLACEMENT_3D('',#5);\n#7=CARTESIAN_POINT('',(0.,100.,0.));\n" +
        "#8=AXIS2_PLACEMENT_3D('',#7);\n#9=CARTESIAN_POINT('',(0.,200.,0.));\n" +
        "#10=AXIS2_PLACEMENT_3D('',#9);\n" + placed(30, 20, 21, 4, 6) + placed(32, 20, 21, 4, 4) +
        placed(34, 20, 21, 4, 6) + placed(40, 21, 22, 4, 4) + placed(42, 21, 22, 4, 8) +
        placed(44, 21, 22, 4, 10);
    const Exchange exchange = parse_ok(step_file(data));
    const PlacementLinks links = collect_placement_links(exchange, InstanceIndex(exchange));
    ASSERT_EQ(links.at(20).size(), 2u);
    ASSERT_EQ(links.at(21).size(), 3u);
    const auto transforms = representation_transforms(links, 20, 100);
    ASSERT_EQ(transforms.size(), 6u);
    const Vec3 expected[] = {{10, 0, 0}, {10, 100, 0}, {10, 200, 0},
                             {0, 0, 0},  {0, 100, 0},  {0, 200, 0}};
    for (std::size_t k = 0; k < 6; ++k) expect_near(apply(transforms[k], {0, 0, 0}), expected[k]);
    EXPECT_EQ(representation_transforms(links, 20, 4).size(), 4u);
    // Unplaced: the identity alone.
    ASSERT_EQ(representation_transforms(links, 99, 100).size(), 1u);
    EXPECT_EQ(representation_transforms(links, 99, 100)[0], Matrix(1.0));
}

TEST(PlacementLinks, CycleEndsWhereItComesBack) {
    const std::string data = FRAMES + "#6=AXIS2_PLACEMENT_3D('',#5);\n" + placed(30, 20, 21, 4, 6) +
                             placed(40, 21, 20, 4, 6);
    const Exchange exchange = parse_ok(step_file(data));
    const PlacementLinks links = collect_placement_links(exchange, InstanceIndex(exchange));
    const auto transforms = representation_transforms(links, 20, 100);
    ASSERT_EQ(transforms.size(), 1u);
    expect_near(apply(transforms[0], {0, 0, 0}), {20, 0, 0});
}

// Several exporters place a product's SHAPE_REPRESENTATION and tie the representation holding
// its solid to it without a transformation; that one then stands where the placed one does.
TEST(Placements, PlainTieToAPlacedRepresentation) {
    const std::string relationships = FRAMES + "#6=AXIS2_PLACEMENT_3D('',#5);\n" +
                                      placed(30, 20, 21, 4, 6) +
                                      "#40=SHAPE_REPRESENTATION_RELATIONSHIP('','',#20,#23);\n"
                                      "#41=REPRESENTATION_RELATIONSHIP('','',#24,#23);\n"
                                      "#42=SHAPE_REPRESENTATION_RELATIONSHIP('','',#21,#25);\n"
                                      "#43=SHAPE_REPRESENTATION_RELATIONSHIP('','',#26,#27);\n"
                                      "#44=SHAPE_REPRESENTATION_RELATIONSHIP('','',#21,#23);\n";
    const Placements placements = collect_placements(parse_ok(step_file(relationships)));
    // #23 holds the solid of placed #20; #24 is tied to #23 in turn.
    expect_near(apply(representation_transform(placements, 23), {0, 0, 0}), {10, 0, 0});
    expect_near(apply(representation_transform(placements, 24), {0, 0, 0}), {10, 0, 0});
    // #21 places others: a tie never gives it a place of its own; nor to unplaced #26, #27.
    EXPECT_FALSE(placements.contains(21));
    EXPECT_FALSE(placements.contains(25));
    EXPECT_FALSE(placements.contains(26));
    EXPECT_FALSE(placements.contains(27));
    // The links tie the same way.
    const Exchange exchange = parse_ok(step_file(relationships));
    const PlacementLinks links = collect_placement_links(exchange, InstanceIndex(exchange));
    for (EntityId tied : {23, 24}) {
        const auto transforms = representation_transforms(links, tied, 10);
        ASSERT_EQ(transforms.size(), 1u);
        expect_near(apply(transforms[0], {0, 0, 0}), {10, 0, 0});
    }
    EXPECT_FALSE(links.contains(21));
    EXPECT_FALSE(links.contains(26));
}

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
    const Exchange exchange =
        parse_ok(step_file(FRAMES + "#6=AXIS2_PLACEMENT_3D('',#5);\n" + row.data));
    const PlacementLinks links = collect_placement_links(exchange, InstanceIndex(exchange));
    ASSERT_EQ(links.size(), 1u);
    ASSERT_EQ(links.count(row.child), 1u);
    ASSERT_EQ(links.at(row.child).size(), 1u);
    EXPECT_EQ(links.at(row.child)[0].parent, row.parent);
    expect_near(apply(links.at(row.child)[0].transform, {0, 0, 0}), row.origin_goes_to);
    const Placements placements = collect_placements(exchange);
    ASSERT_EQ(placements.count(row.child), 1u);
    EXPECT_EQ(placements.at(row.child).transform, links.at(row.child)[0].transform);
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

// Representation 1 placed `per_level` times in 2, 2 in 3, and so on for `levels` levels.
PlacementLinks levels(int levels, int per_level) {
    PlacementLinks links;
    for (int level = 1; level <= levels; ++level) {
        for (int k = 0; k < per_level; ++k) {
            Matrix m(1.0);
            m[3][0] = k;
            links[level].push_back({static_cast<EntityId>(level + 1), m});
        }
    }
    return links;
}

struct CountCase {
    const char* name;
    PlacementLinks links;
    std::uint64_t expected;  // from representation 1
    bool walked;             // small enough to compare with the walk itself
};

class PlacementCount : public testing::TestWithParam<CountCase> {};

TEST_P(PlacementCount, CountsThePathsTheWalkFollowsWithoutBuildingThem) {
    const CountCase& row = GetParam();
    PlacementCounter counter(row.links);
    EXPECT_EQ(counter.count(1), row.expected);
    if (row.walked) {
        EXPECT_EQ(representation_transforms(row.links, 1, 1 << 20).size(), row.expected);
        EXPECT_EQ(representation_transform_count(row.links, 1, 1 << 20), row.expected);
    }
    // The walk stops at its limit, counting or building.
    EXPECT_EQ(representation_transform_count(row.links, 1, 3),
              std::min<std::uint64_t>(row.expected, 3));
}

constexpr std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementCount,
    testing::Values(CountCase{"unplaced", {}, 1, true}, CountCase{"chain", levels(3, 1), 1, true},
                    CountCase{"two_levels_of_two", levels(2, 2), 4, true},
                    CountCase{"diamond",
                              {{1, {{2, Matrix(1.0)}, {3, Matrix(1.0)}}},
                               {2, {{4, Matrix(1.0)}}},
                               {3, {{4, Matrix(1.0)}}}},
                              2,
                              true},
                    CountCase{"cycle", {{1, {{2, Matrix(1.0)}}}, {2, {{1, Matrix(1.0)}}}}, 1, true},
                    CountCase{"fifteen_levels_of_two", levels(15, 2), 32768, true},
                    // Paths end after 32 links, as the walk's do.
                    CountCase{"sixty_levels_of_two", levels(60, 2), std::uint64_t{1} << 32, false},
                    CountCase{"past_64_bits", levels(40, 5), MOST, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
