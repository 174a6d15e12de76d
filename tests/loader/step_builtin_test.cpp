#include "loader/step_builtin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/convert.hpp"
#include "loader/load.hpp"
#include "model/geometry.hpp"
#include "refused_allocation.hpp"
#include "step/parse.hpp"
#include "support/log_capture.hpp"
#include "support/step_builder.hpp"
#include "support/temp_dir.hpp"

namespace quorlin::loader {
namespace {

using test::EdgeSet;
using test::Id;
using test::P3;
using test::StepBuilder;

// Loads the text through the built-in engine, keeping the log lines and standard error.
struct Loaded {
    model::LoadResult result = make_error("not loaded");
    std::vector<std::string> log;
    std::string standard_error;

    const model::Model& model() const { return result.value(); }
    bool logged(std::string_view line) const {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) {
            return l.size() >= line.size() &&
                   l.compare(l.size() - line.size(), line.size(), line) == 0;
        });
    }
    std::size_t count_logged(std::string_view part) const {
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        });
    }
    // The first line holding `part`, none when no line does.
    const std::string* line_with(std::string_view part) const {
        const auto line = std::find_if(log.begin(), log.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        });
        return line == log.end() ? nullptr : &*line;
    }
};

Loaded load_text(const std::string& text, const model::LoadOptions& options = {}) {
    test::TempDir folder;
    const auto path = folder / "part.step";
    std::ofstream(path, std::ios::binary) << text;
    Loaded loaded;
    test::LogCapture capture;
    testing::internal::CaptureStderr();
    loaded.result = load_step_builtin(path, options);
    loaded.standard_error = testing::internal::GetCapturedStderr();
    loaded.log = capture.lines();
    return loaded;
}

// A unit box's six faces and, seventh in the same open shell, the face `seventh` writes.
Loaded load_beside_unit_box(const std::function<Id(StepBuilder&, EdgeSet&)>& seventh) {
    StepBuilder step;
    EdgeSet edges(step);
    std::vector<Id> faces = test::box_faces(edges, {0, 0, 0}, {1, 1, 1});
    faces.push_back(seventh(step, edges));
    step.shell(faces, false);
    return load_text(step.text());
}

model::LoadOptions with_only(model::OnlyFaces only) {
    model::LoadOptions options;
    options.only = only;
    return options;
}

std::uint64_t group_triangles(const model::Model& m, const model::Colour& colour) {
    std::uint64_t count = 0;
    for (const auto& g : m.groups) {
        if (model::colour_key(g.colour) == model::colour_key(colour))
            count += model::triangle_count(g.mesh);
    }
    return count;
}

// A red box from (0, -5, 0) to (10, 5, 2.5).
std::string red_box() {
    StepBuilder step;
    const auto [shell, rep] = test::box_solid(step, {0, -5, 0}, {10, 5, 2.5});
    step.colour(shell, 1, 0, 0);
    return step.text();
}

TEST(BuiltinEngine, BoxOfPlanesMeshesEveryFaceOnTheFastPath) {
    const Loaded loaded = load_text(red_box());
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::Model& m = loaded.model();
    EXPECT_EQ(m.stats.shells, 1u);
    EXPECT_EQ(m.stats.faces, 6u);
    EXPECT_EQ(m.stats.fast_path_faces, 6u);
    EXPECT_EQ(m.stats.retrimmed_faces, 0u);
    EXPECT_EQ(m.stats.unmeshed_faces, 0u);
    EXPECT_GE(m.stats.triangles, 12u);
    EXPECT_EQ(m.stats.colours, 1u);
    EXPECT_FALSE(m.stats.assembly);
    EXPECT_STREQ(m.format, "STEP");
    EXPECT_EQ(m.name, "part.step");
    ASSERT_EQ(m.groups.size(), 1u);
    EXPECT_EQ(m.groups[0].colour, (model::Colour{1, 0, 0}));
    EXPECT_EQ(m.bbox_min, (model::Vec3{0, -5, 0}));
    EXPECT_EQ(m.bbox_max, (model::Vec3{10, 5, 2.5}));
    // Every box edge is a sharp one.
    EXPECT_EQ(m.edges.size(), 12u);
    EXPECT_EQ(m.stats.smooth_edges, 0u);
    // One solid that owns everything; never closed, no tree.
    ASSERT_EQ(m.solids.size(), 1u);
    EXPECT_EQ(m.solids[0].groups, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(m.solids[0].edges_end, m.edges.size());
    EXPECT_EQ(m.solids[0].faces, 6u);
    EXPECT_EQ(m.solids[0].triangles, m.stats.triangles);
    EXPECT_FALSE(m.solids[0].closed);
    EXPECT_FALSE(m.closed);
    EXPECT_TRUE(m.tree.empty());
    EXPECT_FALSE(m.exact_volume.has_value());
    std::vector<std::string> stages;
    for (const auto& s : m.stages) stages.push_back(s.stage);
    EXPECT_EQ(stages, (std::vector<std::string>{"read", "parse", "colours", "placements",
                                                "entity table", "shell conversion", "triangulation",
                                                "retrim", "collect", "merge"}));
}

// A whole ball whose only boundary is a vertex loop at its pole: one vertex gives the shell no
// extent, so its size comes from the sphere and the face is meshed like any other.
TEST(BuiltinEngine, WholeSphereBoundedByItsPoleIsMeshed) {
    StepBuilder step;
    const Id sphere = step.add(fmt::format("SPHERICAL_SURFACE('',#{},5.)", step.axis({0, 0, 0})));
    const Id pole = step.vertex({0, 0, 5});
    const Id loop = step.add(fmt::format("VERTEX_LOOP('',#{})", pole));
    const Id face = step.face({step.bound(loop)}, sphere);
    step.solid_representation(step.shell({face}), step.context());
    const Loaded loaded = load_text(step.text());
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::Model& m = loaded.model();
    EXPECT_EQ(m.stats.faces, 1u);
    EXPECT_EQ(m.stats.unmeshed_faces, 0u);
    EXPECT_GT(m.stats.triangles, 100u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(m.bbox_min[k], -5.0, 0.05) << k;
        EXPECT_NEAR(m.bbox_max[k], 5.0, 0.05) << k;
    }
}

// The box's volume from the triangles: every face turned outward, whichever path meshed it.
TEST(BuiltinEngine, MeshedBoxEnclosesItsVolume) {
    const Loaded loaded = load_text(red_box());
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    double volume = 0.0;
    for (const auto& g : loaded.model().groups) {
        model::for_each_triangle(g.mesh, [&](auto a, auto b, auto c) {
            const auto& p = g.mesh.positions;
            volume += model::dot(p[a.position], model::cross(p[b.position], p[c.position])) / 6.0;
        });
    }
    EXPECT_NEAR(volume, 250.0, 1e-6);
}

// A blue box of side 10 whose top corner (10, 10, 10) sits 0.005 above the top plane: within
// the tessellator's reach, but too far off for the fast path, so the top face is retrimmed and
// the five others are not.
std::string box_with_raised_corner() {
    StepBuilder step;
    EdgeSet edges(step);
    const auto corner = [](int i) {
        return P3{i & 1 ? 10.0 : 0.0, i & 2 ? 10.0 : 0.0, i & 4 ? (i == 7 ? 10.005 : 10.0) : 0.0};
    };
    // Each face's first three corners lie on its plane.
    const int faces[6][4] = {{0, 2, 3, 1}, {6, 4, 5, 7}, {0, 1, 5, 4},
                             {3, 2, 6, 7}, {0, 4, 6, 2}, {5, 1, 3, 7}};
    std::vector<Id> ids;
    for (const auto& f : faces)
        ids.push_back(edges.planar_face({corner(f[0]), corner(f[1]), corner(f[2]), corner(f[3])}));
    const Id shell = step.shell(ids);
    step.solid_representation(shell, step.context());
    step.colour(shell, 0, 0, 1);
    return step.text();
}

TEST(BuiltinEngine, OnlyKeepsOneKindOfFaceAndCountsBoth) {
    const std::string text = box_with_raised_corner();
    const Loaded both = load_text(text, with_only(model::OnlyFaces::Both));
    const Loaded fast = load_text(text, with_only(model::OnlyFaces::Fast));
    const Loaded retrimmed = load_text(text, with_only(model::OnlyFaces::Retrimmed));
    ASSERT_TRUE(both.result) << both.result.error();
    const model::LoadStats& all = both.model().stats;
    EXPECT_EQ(all.faces, 6u);
    EXPECT_EQ(all.fast_path_faces, 5u);
    EXPECT_EQ(all.retrimmed_faces, 1u);
    std::uint64_t kept_triangles = 0;
    for (const Loaded* one : {&fast, &retrimmed}) {
        ASSERT_TRUE(one->result) << one->result.error();
        const model::LoadStats& s = one->model().stats;
        EXPECT_EQ(s.faces, all.faces);
        EXPECT_EQ(s.fast_path_faces, all.fast_path_faces);
        EXPECT_EQ(s.retrimmed_faces, all.retrimmed_faces);
        EXPECT_EQ(s.unmeshed_faces, all.unmeshed_faces);
        kept_triangles += s.triangles;
    }
    EXPECT_EQ(kept_triangles, all.triangles);
}

TEST(BuiltinEngine, OnlyFastWithEveryFaceRetrimmedLeavesNoGeometry) {
    StepBuilder step;
    EdgeSet edges(step);
    step.shell({edges.planar_face({{0, 10, 10}, {0, 0, 10}, {10, 0, 10}, {10, 10, 10.005}})},
               false);
    const Loaded fast = load_text(step.text(), with_only(model::OnlyFaces::Fast));
    ASSERT_FALSE(fast.result);
    EXPECT_EQ(fast.result.error(), "no geometry could be read from the file");
    const Loaded retrimmed = load_text(step.text(), with_only(model::OnlyFaces::Retrimmed));
    ASSERT_TRUE(retrimmed.result) << retrimmed.result.error();
    EXPECT_EQ(retrimmed.model().stats.retrimmed_faces, 1u);
}

TEST(BuiltinEngine, TintedRetrimmedFacesGoThroughTheColourKey) {
    const std::string text = box_with_raised_corner();
    model::LoadOptions tinted;
    tinted.tint_retrimmed = true;
    const Loaded loaded = load_text(text, tinted);
    const Loaded plain = load_text(text);
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    EXPECT_TRUE(loaded.logged("retrimmed faces will be tinted for inspection"));
    EXPECT_FALSE(plain.logged("retrimmed faces will be tinted for inspection"));
    const model::Colour tint{217.0 / 255, 64.0 / 255, 64.0 / 255};
    const model::Model& m = loaded.model();
    ASSERT_EQ(m.stats.retrimmed_faces, 1u);
    ASSERT_EQ(m.groups.size(), 2u);
    const auto it = std::find_if(m.groups.begin(), m.groups.end(),
                                 [&](const auto& g) { return g.colour == tint; });
    ASSERT_NE(it, m.groups.end());
    const Loaded only_retrimmed = load_text(text, with_only(model::OnlyFaces::Retrimmed));
    ASSERT_TRUE(only_retrimmed.result);
    EXPECT_EQ(model::triangle_count(it->mesh), only_retrimmed.model().stats.triangles);
    EXPECT_EQ(group_triangles(m, {0, 0, 1}) + model::triangle_count(it->mesh), m.stats.triangles);
}

TEST(BuiltinEngine, FileWithoutColourWarnsOnceAndDrawsOneGreyGroup) {
    StepBuilder step;
    test::box_solid(step, {0, 0, 0}, {1, 1, 1});
    test::box_solid(step, {2, 0, 0}, {3, 1, 1});
    const Loaded loaded = load_text(step.text());
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    EXPECT_EQ(
        loaded.count_logged("the file assigns no colour; drawing everything in the default grey"),
        1u);
    const model::Model& m = loaded.model();
    EXPECT_EQ(m.stats.colours, 0u);
    ASSERT_EQ(m.groups.size(), 1u);
    EXPECT_EQ(model::colour_key(m.groups[0].colour), model::colour_key(model::DEFAULT_COLOUR));
    EXPECT_EQ(m.groups[0].colour, model::colour_of_key(model::colour_key(model::DEFAULT_COLOUR)));
}

TEST(BuiltinEngine, FacesOfOneColourInTwoShellsShareAGroup) {
    StepBuilder step;
    const auto [shell_a, rep_a] = test::box_solid(step, {0, 0, 0}, {1, 1, 1});
    const auto [shell_b, rep_b] = test::box_solid(step, {2, 0, 0}, {3, 1, 1});
    step.colour(shell_a, 0, 0.5, 0);
    step.colour(rep_b, 0, 0.5, 0);  // through the representation this time
    const auto [shell_c, rep_c] = test::box_solid(step, {4, 0, 0}, {5, 1, 1});
    step.colour(shell_c, 1, 1, 0);
    const Loaded loaded = load_text(step.text());
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::Model& m = loaded.model();
    EXPECT_EQ(m.stats.shells, 3u);
    EXPECT_EQ(m.stats.colours, 2u);
    ASSERT_EQ(m.groups.size(), 2u);
    // 0.5 as the file writes it (sRGB) is 0.214 in linear RGB, byte 55.
    const std::uint64_t green = group_triangles(m, {0, 55.0 / 255, 0});
    const std::uint64_t yellow = group_triangles(m, {1, 1, 0});
    EXPECT_EQ(green, 2 * yellow);
    EXPECT_EQ(green + yellow, m.stats.triangles);
}

// File colours are sRGB, as the OCCT road reads them: the same part shows the same colour.
TEST(BuiltinEngine, FileColoursAreReadAsSrgb) {
    StepBuilder step;
    const auto [shell, rep] = test::box_solid(step, {0, 0, 0}, {1, 1, 1});
    step.colour(shell, 0.8666666746, 0.3215686381, 0.1568627506);
    const Loaded loaded = load_text(step.text());
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    ASSERT_EQ(loaded.model().groups.size(), 1u);
    EXPECT_EQ(model::colour_key(loaded.model().groups[0].colour), 0xB81605u);
    EXPECT_EQ(loaded.model().stats.colours, 1u);
}

// An assembly that places a sub-assembly twice, which places one part three times: the part is
// drawn six times and counted as six shells.
TEST(BuiltinEngine, ComponentPlacedSeveralTimesIsDrawnAtEveryPlace) {
    StepBuilder step;
    const Id context = step.context();
    const auto [shell, part] = test::box_solid(step, {0, 0, 0}, {1, 1, 1}, context);
    const Id sub =
        step.add(fmt::format("SHAPE_REPRESENTATION('',(#{}),#{})", step.axis({0, 0, 0}), context));
    const Id top =
        step.add(fmt::format("SHAPE_REPRESENTATION('',(#{}),#{})", step.axis({0, 0, 0}), context));
    for (double x : {0.0, 10.0, 20.0})
        step.place(part, sub, step.axis({0, 0, 0}), step.axis({x, 0, 0}));
    for (double y : {0.0, 100.0}) step.place(sub, top, step.axis({0, 0, 0}), step.axis({0, y, 0}));
    const Loaded loaded = load_text(step.text());
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::Model& m = loaded.model();
    EXPECT_TRUE(m.stats.assembly);
    EXPECT_EQ(m.stats.shells, 6u);
    EXPECT_EQ(m.stats.faces, 36u);
    EXPECT_EQ(m.stats.fast_path_faces + m.stats.retrimmed_faces, 36u);
    EXPECT_EQ(m.edges.size(), 6u * 12u);
    EXPECT_EQ(m.bbox_min, (model::Vec3{0, 0, 0}));
    EXPECT_EQ(m.bbox_max, (model::Vec3{21, 101, 1}));
    // Every copy has its own triangles: the volume is six boxes'.
    double volume = 0.0;
    for (const auto& g : m.groups) {
        model::for_each_triangle(g.mesh, [&](auto a, auto b, auto c) {
            const auto& p = g.mesh.positions;
            volume += model::dot(p[a.position], model::cross(p[b.position], p[c.position])) / 6.0;
        });
    }
    EXPECT_NEAR(volume, 6.0, 1e-9);
}

// Two parts in an assembly with its product structure: a unit cube placed twice (the second
// time turned a quarter about z) and a 2 x 1 x 1 bar turned onto the x axis about its own frame
// at (0.5, 0.5, 0.5). Written part first, as most exporters do, or assembly first.
std::string two_part_assembly(bool assembly_first) {
    StepBuilder step;
    const Id context = step.context();
    const Id cube = test::box_solid(step, {0, 0, 0}, {1, 1, 1}, context).second;
    const Id bar = test::box_solid(step, {0, 0, 0}, {2, 1, 1}, context).second;
    const Id assembly =
        step.add(fmt::format("SHAPE_REPRESENTATION('',(#{}),#{})", step.axis({0, 0, 0}), context));
    const Id assembly_definition = step.product("assembly", assembly);
    const Id cube_definition = step.product("cube", cube);
    const Id bar_definition = step.product("bar", bar);
    const auto use = [&](Id part, Id definition, Id from, Id to) {
        step.use(assembly_definition, definition,
                 step.place(part, assembly, from, to, assembly_first));
    };
    use(cube, cube_definition, step.axis({0, 0, 0}), step.axis({10, 0, 0}));
    use(cube, cube_definition, step.axis({0, 0, 0}), step.axis({0, 10, 0}, {0, 0, 1}, {0, 1, 0}));
    use(bar, bar_definition, step.axis({0.5, 0.5, 0.5}),
        step.axis({0, 0, 5}, {1, 0, 0}, {0, 1, 0}));
    return step.text();
}

// One 4 x 3 x 0.5 plate mapped twice into a representation: lifted by 10, and turned a quarter
// about z at (10, 0, 0).
std::string plate_mapped_twice() {
    StepBuilder step;
    const Id context = step.context();
    const Id plate = test::box_solid(step, {0, 0, 0}, {4, 3, 0.5}, context).second;
    const Id map =
        step.add(fmt::format("REPRESENTATION_MAP(#{},#{})", step.axis({0, 0, 0}), plate));
    const Id lifted = step.add(fmt::format("MAPPED_ITEM('',#{},#{})", map, step.axis({0, 0, 10})));
    const Id turned = step.add(
        fmt::format("MAPPED_ITEM('',#{},#{})", map, step.axis({10, 0, 0}, {0, 0, 1}, {0, 1, 0})));
    const Id plates = step.add(fmt::format("SHAPE_REPRESENTATION('',(#{},#{},#{}),#{})",
                                           step.axis({0, 0, 0}), lifted, turned, context));
    step.product("plates", plates);
    return step.text();
}

// A blue 10 x 10 x 10 block with a 2 x 2 x 2 void in its middle, the void's shell written
// outward and turned by its ORIENTED_CLOSED_SHELL; the block placed at (20, 0, 0).
std::string block_with_a_void() {
    StepBuilder step;
    EdgeSet outer_edges(step);
    EdgeSet inner_edges(step);
    const Id outer = step.shell(test::box_faces(outer_edges, {0, 0, 0}, {10, 10, 10}));
    const Id inner = step.shell(test::box_faces(inner_edges, {4, 4, 4}, {6, 6, 6}));
    const Id turned = step.add(fmt::format("ORIENTED_CLOSED_SHELL('',*,#{},.F.)", inner));
    const Id solid = step.add(fmt::format("BREP_WITH_VOIDS('',#{},(#{}))", outer, turned));
    const Id context = step.context();
    const Id block = step.add(fmt::format("ADVANCED_BREP_SHAPE_REPRESENTATION('',(#{},#{}),#{})",
                                          step.axis({0, 0, 0}), solid, context));
    step.colour(solid, 0, 0, 1);
    const Id assembly =
        step.add(fmt::format("SHAPE_REPRESENTATION('',(#{}),#{})", step.axis({0, 0, 0}), context));
    step.use(step.product("assembly", assembly), step.product("block", block),
             step.place(block, assembly, step.axis({0, 0, 0}), step.axis({20, 0, 0})));
    return step.text();
}

// A 2.7 x 2.7 x 1 mm package written in metres, the unit declared as the SI metre or as a
// conversion-based unit of one SI metre.
std::string package_in_metres(bool conversion_based) {
    StepBuilder step;
    Id metre = step.add("(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT($,.METRE.))");
    if (conversion_based) {
        const Id one =
            step.add(fmt::format("LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.),#{})", metre));
        const Id exponents = step.add("DIMENSIONAL_EXPONENTS(1.,0.,0.,0.,0.,0.,0.)");
        metre = step.add(fmt::format(
            "(CONVERSION_BASED_UNIT('METRE',#{})LENGTH_UNIT()NAMED_UNIT(#{}))", one, exponents));
    }
    const Id package =
        test::box_solid(step, {0, 0, 0}, {0.0027, 0.0027, 0.001}, step.context(false, metre))
            .second;
    step.product("package", package);
    return step.text();
}

// A unit box mapped into a representation onto the target the callback makes, the map's origin
// the identity frame.
template <class Target>
std::string box_mapped_onto(Target target) {
    StepBuilder step;
    const Id context = step.context();
    const Id box = test::box_solid(step, {0, 0, 0}, {1, 1, 1}, context).second;
    const Id map = step.add(fmt::format("REPRESENTATION_MAP(#{},#{})", step.axis({0, 0, 0}), box));
    const Id item = step.add(fmt::format("MAPPED_ITEM('',#{},#{})", map, target(step)));
    step.product("mapped", step.add(fmt::format("SHAPE_REPRESENTATION('',(#{},#{}),#{})",
                                                step.axis({0, 0, 0}), item, context)));
    return step.text();
}

// A cartesian transformation operator: labels, axis1, axis2, local_origin, scale, axis3, each
// direction given or unset.
Id transformation_operator(StepBuilder& step, std::optional<P3> axis1, std::optional<P3> axis2,
                           const P3& origin, double scale, std::optional<P3> axis3) {
    const auto direction = [&](const std::optional<P3>& d) {
        return d ? fmt::format("#{}", step.direction(*d)) : std::string("$");
    };
    const std::string a1 = direction(axis1), a2 = direction(axis2), a3 = direction(axis3);
    return step.add(fmt::format("CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',{},{},#{},{},{})", a1,
                                a2, step.point(origin), test::step_real(scale), a3));
}

std::string box_under_operator(std::optional<P3> axis1, std::optional<P3> axis2, const P3& origin,
                               double scale, P3 axis3 = {0, 0, 1}) {
    return box_mapped_onto([&](StepBuilder& step) {
        return transformation_operator(step, axis1, axis2, origin, scale, axis3);
    });
}

// A unit box placed by a relationship whose ITEM_DEFINED_TRANSFORMATION goes from the identity
// frame to a transformation operator of scale 3 at (0, 0, 5).
std::string box_placed_by_an_operator() {
    StepBuilder step;
    const Id context = step.context();
    const Id box = test::box_solid(step, {0, 0, 0}, {1, 1, 1}, context).second;
    const Id assembly =
        step.add(fmt::format("SHAPE_REPRESENTATION('',(#{}),#{})", step.axis({0, 0, 0}), context));
    step.place(
        box, assembly, step.axis({0, 0, 0}),
        transformation_operator(step, std::nullopt, std::nullopt, {0, 0, 5}, 3.0, std::nullopt));
    return step.text();
}

// A 1 x 2 x 3 box placed at (10, 0, 0) by a frame whose axis is written with a huge length:
// (1e300, 1e300, 1e300), or (1, 1, 1).
std::string box_on_a_diagonal_axis(bool huge) {
    StepBuilder step;
    const Id context = step.context();
    const Id box = test::box_solid(step, {0, 0, 0}, {1, 2, 3}, context).second;
    const Id assembly =
        step.add(fmt::format("SHAPE_REPRESENTATION('',(#{}),#{})", step.axis({0, 0, 0}), context));
    const Id axis =
        step.add(huge ? "DIRECTION('',(1.E300,1.E300,1.E300))" : "DIRECTION('',(1.,1.,1.))");
    const Id frame = step.add(fmt::format("AXIS2_PLACEMENT_3D('',#{},#{},#{})",
                                          step.point({10, 0, 0}), axis, step.direction({1, 0, 0})));
    step.place(box, assembly, step.axis({0, 0, 0}), frame);
    return step.text();
}

// The box of the 1 x 2 x 3 box on the diagonal frame: X = (2, -1, -1) / sqrt 6,
// Y = (0, 1, -1) / sqrt 2, Z = (1, 1, 1) / sqrt 3, at (10, 0, 0).
std::pair<model::Vec3, model::Vec3> diagonal_frame_box() {
    const double r6 = 1 / std::sqrt(6.0), r2 = 1 / std::sqrt(2.0), r3 = 1 / std::sqrt(3.0);
    const model::Vec3 columns[3] = {{2 * r6, -r6, -r6}, {0, r2, -r2}, {r3, r3, r3}};
    const double sides[3] = {1, 2, 3};
    model::Vec3 lo{10, 0, 0}, hi{10, 0, 0};
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k) {
            const double v = columns[c][k] * sides[c];
            (v < 0 ? lo : hi)[k] += v;
        }
    }
    return {lo, hi};
}

// A unit box `levels` levels deep in an assembly, each level a move of one along x.
std::string box_levels_deep(int levels) {
    StepBuilder step;
    const Id context = step.context();
    Id child = test::box_solid(step, {0, 0, 0}, {1, 1, 1}, context).second;
    for (int level = 0; level < levels; ++level) {
        const Id parent = step.add(
            fmt::format("SHAPE_REPRESENTATION('',(#{}),#{})", step.axis({0, 0, 0}), context));
        step.place(child, parent, step.axis({0, 0, 0}), step.axis({1, 0, 0}));
        child = parent;
    }
    return step.text();
}

struct ConstructCase {
    ConstructCase(const char* name, std::string text, std::uint64_t shells, std::uint64_t faces,
                  std::uint32_t colour, model::Vec3 box_min, model::Vec3 box_max, double volume)
        : name(name),
          text(std::move(text)),
          shells(shells),
          faces(faces),
          colour(colour),
          box_min(box_min),
          box_max(box_max),
          volume(volume) {}

    const char* name;
    std::string text;
    std::uint64_t shells;
    std::uint64_t faces;
    std::uint32_t colour;  // the key of the model's one colour group
    model::Vec3 box_min;
    model::Vec3 box_max;
    double volume;
};

class BuiltinEngineConstruct : public testing::TestWithParam<ConstructCase> {};

TEST_P(BuiltinEngineConstruct, PlacesColoursAndCountsItsShells) {
    const ConstructCase& row = GetParam();
    const Loaded loaded = load_text(row.text);
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::Model& m = loaded.model();
    EXPECT_EQ(m.stats.shells, row.shells);
    EXPECT_EQ(m.stats.faces, row.faces);
    EXPECT_EQ(m.stats.unmeshed_faces, 0u);
    ASSERT_EQ(m.groups.size(), 1u);
    EXPECT_EQ(model::colour_key(m.groups[0].colour), row.colour);
    const double size = model::distance(row.box_min, row.box_max);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(m.bbox_min[k], row.box_min[k], 1e-12 * size) << k;
        EXPECT_NEAR(m.bbox_max[k], row.box_max[k], 1e-12 * size) << k;
    }
    EXPECT_NEAR(model::meshed_volume(m), row.volume, 1e-9 * row.volume);
}

const std::uint32_t GREY = model::colour_key(model::DEFAULT_COLOUR);
constexpr double PACKAGE_VOLUME = 0.0027 * 0.0027 * 0.001;

INSTANTIATE_TEST_SUITE_P(
    Cases, BuiltinEngineConstruct,
    testing::Values(
        ConstructCase("assembly_part_first", two_part_assembly(false), 3, 18, GREY, {-1, -0.5, 0},
                      {11, 11, 5.5}, 4.0),
        ConstructCase("assembly_written_assembly_first", two_part_assembly(true), 3, 18, GREY,
                      {-1, -0.5, 0}, {11, 11, 5.5}, 4.0),
        ConstructCase("plate_mapped_twice", plate_mapped_twice(), 2, 12, GREY, {0, 0, 0},
                      {10, 4, 10.5}, 12.0),
        ConstructCase("solid_with_a_void", block_with_a_void(), 1, 12, 0x0000FF, {20, 0, 0},
                      {30, 10, 10}, 992.0),
        ConstructCase("metre_as_si_unit", package_in_metres(false), 1, 6, GREY, {0, 0, 0},
                      {0.0027, 0.0027, 0.001}, PACKAGE_VOLUME),
        ConstructCase("metre_as_conversion_based_unit", package_in_metres(true), 1, 6, GREY,
                      {0, 0, 0}, {0.0027, 0.0027, 0.001}, PACKAGE_VOLUME),
        ConstructCase("operator_moving_and_scaling",
                      box_under_operator(std::nullopt, std::nullopt, {10, 0, 0}, 2.0), 1, 6, GREY,
                      {10, 0, 0}, {12, 2, 2}, 8.0),
        ConstructCase("operator_turning_a_quarter",
                      box_under_operator(P3{0, 1, 0}, std::nullopt, {0, 0, 0}, 1.0), 1, 6, GREY,
                      {-1, 0, 0}, {0, 1, 1}, 1.0),
        // The faces turned with the mirror still face out: the volume stays positive.
        ConstructCase("operator_mirroring",
                      box_under_operator(P3{1, 0, 0}, P3{0, -1, 0}, {0, 0, 0}, 1.0), 1, 6, GREY,
                      {0, -1, 0}, {1, 0, 1}, 1.0),
        // Without axis2 the second axis is +Y made normal to the others: with axis3
        // down and axis1 along +X the operator mirrors z, not y.
        ConstructCase("operator_without_axis2_mirroring",
                      box_under_operator(P3{1, 0, 0}, std::nullopt, {0, 0, 0}, 1.0, P3{0, 0, -1}),
                      1, 6, GREY, {0, 0, -1}, {1, 1, 0}, 1.0),
        ConstructCase("operator_in_an_item_defined_transformation", box_placed_by_an_operator(), 1,
                      6, GREY, {0, 0, 5}, {3, 3, 8}, 27.0),
        ConstructCase("axis_of_huge_direction_ratios", box_on_a_diagonal_axis(true), 1, 6, GREY,
                      diagonal_frame_box().first, diagonal_frame_box().second, 6.0),
        ConstructCase("part_forty_levels_deep", box_levels_deep(40), 1, 6, GREY, {40, 0, 0},
                      {41, 1, 1}, 1.0)),
    [](const auto& info) { return std::string(info.param.name); });

// Which representation of a relationship is the assembly's changes nothing in where the parts
// land, down to the last bit.
TEST(BuiltinEngine, AssemblyWrittenEitherWayPlacesTheSameVertices) {
    const Loaded part_first = load_text(two_part_assembly(false));
    const Loaded assembly_first = load_text(two_part_assembly(true));
    ASSERT_TRUE(part_first.result) << part_first.result.error();
    ASSERT_TRUE(assembly_first.result) << assembly_first.result.error();
    const auto& a = part_first.model().groups;
    const auto& b = assembly_first.model().groups;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t g = 0; g < a.size(); ++g) {
        EXPECT_EQ(a[g].mesh.positions, b[g].mesh.positions);
        EXPECT_EQ(a[g].mesh.normals, b[g].mesh.normals);
    }
    EXPECT_EQ(part_first.model().edges.size(), assembly_first.model().edges.size());
}

// A direction of huge ratios gives the frame that the same direction written small gives.
TEST(BuiltinEngine, HugeDirectionRatiosPlaceLikeSmallOnes) {
    const Loaded huge = load_text(box_on_a_diagonal_axis(true));
    const Loaded plain = load_text(box_on_a_diagonal_axis(false));
    ASSERT_TRUE(huge.result) << huge.result.error();
    ASSERT_TRUE(plain.result) << plain.result.error();
    ASSERT_EQ(huge.model().groups.size(), plain.model().groups.size());
    for (std::size_t g = 0; g < huge.model().groups.size(); ++g)
        EXPECT_EQ(huge.model().groups[g].mesh.positions, plain.model().groups[g].mesh.positions);
}

// Parts of an arm: a unit box in an ADVANCED_BREP_SHAPE_REPRESENTATION, and a unit sheet at
// z = 2, an open shell in a SHELL_BASED_SURFACE_MODEL of a SHAPE_REPRESENTATION; the two
// representations tied by plain SHAPE_REPRESENTATION_RELATIONSHIPs (directly or through a third);
// the part used at x = 10, 20 and 30 of the assembly, its usages placing either representation.
struct OpenShellCase {
    std::string name;
    bool usage_places_the_sheet;  // else the box's representation
    bool ties_name_the_sheet_first;
    bool reversed;  // every instance written in the reverse order
    int ties;
};

std::string reversed_data(const std::string& text) {
    const std::size_t begin = text.find("DATA;\n") + 6;
    const std::size_t end = text.find("ENDSEC;", begin);
    std::vector<std::string> lines;
    for (std::size_t at = begin; at < end;) {
        const std::size_t next = text.find('\n', at) + 1;
        lines.push_back(text.substr(at, next - at));
        at = next;
    }
    std::string out = text.substr(0, begin);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) out += *line;
    return out + text.substr(end);
}

std::string open_shells_tied_to_a_placed_part(const OpenShellCase& c) {
    StepBuilder step;
    const Id context = step.context();
    const Id box = test::box_solid(step, {0, 0, 0}, {1, 1, 1}, context).second;
    EdgeSet edges(step);
    const Id sheet_shell =
        step.shell({edges.planar_face({{0, 0, 2}, {1, 0, 2}, {1, 1, 2}, {0, 1, 2}})}, false);
    const Id surface_model =
        step.add(fmt::format("SHELL_BASED_SURFACE_MODEL('',(#{}))", sheet_shell));
    const Id sheet = step.add(fmt::format("SHAPE_REPRESENTATION('',(#{},#{}),#{})",
                                          step.axis({0, 0, 0}), surface_model, context));
    std::vector<Id> chain{sheet, box};
    if (c.ties == 2) {
        chain.insert(chain.begin() + 1, step.add(fmt::format("SHAPE_REPRESENTATION('',(#{}),#{})",
                                                             step.axis({0, 0, 0}), context)));
    }
    for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
        const Id first = c.ties_name_the_sheet_first ? chain[k] : chain[k + 1];
        const Id second = c.ties_name_the_sheet_first ? chain[k + 1] : chain[k];
        step.add(
            fmt::format("SHAPE_REPRESENTATION_RELATIONSHIP('SRR','None',#{},#{})", first, second));
    }
    const Id assembly =
        step.add(fmt::format("SHAPE_REPRESENTATION('',(#{}),#{})", step.axis({0, 0, 0}), context));
    const Id assembly_definition = step.product("arm", assembly);
    const Id part_definition = step.product("part", sheet);
    const Id placed = c.usage_places_the_sheet ? sheet : box;
    for (double x : {10.0, 20.0, 30.0}) {
        step.use(assembly_definition, part_definition,
                 step.place(placed, assembly, step.axis({0, 0, 0}), step.axis({x, 0, 0})));
    }
    return c.reversed ? reversed_data(step.text()) : step.text();
}

std::vector<OpenShellCase> open_shell_cases() {
    std::vector<OpenShellCase> cases;
    for (const bool sheet_placed : {true, false}) {
        for (const bool sheet_first : {true, false}) {
            for (const bool reversed : {false, true}) {
                for (const int ties : {1, 2}) {
                    cases.push_back(
                        {fmt::format("{}_placed_{}_first{}{}", sheet_placed ? "sheet" : "box",
                                     sheet_first ? "sheet" : "box", reversed ? "_reversed" : "",
                                     ties == 2 ? "_through_a_third" : ""),
                         sheet_placed, sheet_first, reversed, ties});
                }
            }
        }
    }
    return cases;
}

class OpenShellsOfAPlacedPart : public testing::TestWithParam<OpenShellCase> {};

// Each place of the part draws its box and its sheet: three of each, from x = 10 to 31, none at
// the origin.
TEST_P(OpenShellsOfAPlacedPart, GoWithItToEveryPlace) {
    const Loaded loaded = load_text(open_shells_tied_to_a_placed_part(GetParam()));
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::Model& m = loaded.model();
    EXPECT_EQ(m.stats.shells, 6u);
    EXPECT_EQ(m.stats.faces, 21u);
    EXPECT_EQ(m.stats.triangles, 3u * (12 + 2));
    EXPECT_EQ(m.bbox_min, (model::Vec3{10, 0, 0}));
    EXPECT_EQ(m.bbox_max, (model::Vec3{31, 1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenShellsOfAPlacedPart, testing::ValuesIn(open_shell_cases()),
                         [](const auto& info) { return info.param.name; });

// A unit box placed by two mapped items: at (5, 0, 0), and onto a target that gives no frame. The
// refused place is named in a warning, and the box is not drawn there (nor at the origin).
struct RefusedPlaceCase {
    const char* name;
    Id (*target)(StepBuilder&);
    const char* reason;  // with "{}" for the target's id
};

class RefusedPlace : public testing::TestWithParam<RefusedPlaceCase> {};

// A box mapped at (5, 0, 0) and again by a target that gives no usable transform: the second
// place stands the box in its own coordinates, and is said.
TEST_P(RefusedPlace, IsSaidAndStandsThePartInItsOwnCoordinatesThere) {
    const RefusedPlaceCase& row = GetParam();
    StepBuilder step;
    const Id context = step.context();
    const Id box = test::box_solid(step, {0, 0, 0}, {1, 1, 1}, context).second;
    const Id map = step.add(fmt::format("REPRESENTATION_MAP(#{},#{})", step.axis({0, 0, 0}), box));
    const Id good = step.add(fmt::format("MAPPED_ITEM('',#{},#{})", map, step.axis({5, 0, 0})));
    const Id target = row.target(step);
    const Id bad = step.add(fmt::format("MAPPED_ITEM('',#{},#{})", map, target));
    const Id owner = step.add(fmt::format("SHAPE_REPRESENTATION('',(#{},#{},#{}),#{})",
                                          step.axis({0, 0, 0}), good, bad, context));
    const Loaded loaded = load_text(step.text());
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    EXPECT_TRUE(loaded.logged(fmt::format(
        "placement #{} of #{} in #{} cannot be built: {}; #{} stands in its own coordinates there",
        bad, box, owner, fmt::format(fmt::runtime(row.reason), target), box)));
    const model::Model& m = loaded.model();
    EXPECT_EQ(m.stats.shells, 2u);
    EXPECT_EQ(m.bbox_min, (model::Vec3{0, 0, 0}));
    EXPECT_EQ(m.bbox_max, (model::Vec3{6, 1, 1}));
    EXPECT_NEAR(model::meshed_volume(m), 2.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPlace,
    testing::Values(
        RefusedPlaceCase{"operator_of_scale_zero",
                         [](StepBuilder& step) {
                             return transformation_operator(step, std::nullopt, std::nullopt,
                                                            {0, 0, 0}, 0.0, std::nullopt);
                         },
                         "operator #{} has the scale 0"},
        RefusedPlaceCase{"operator_of_negative_scale",
                         [](StepBuilder& step) {
                             return transformation_operator(step, std::nullopt, std::nullopt,
                                                            {0, 0, 0}, -1.0, std::nullopt);
                         },
                         "operator #{} has the scale -1"},
        // Its cube underflows: the transform would crush the part to a point.
        RefusedPlaceCase{"operator_of_vanishing_scale",
                         [](StepBuilder& step) {
                             return transformation_operator(step, std::nullopt, std::nullopt,
                                                            {0, 0, 0}, 1e-200, std::nullopt);
                         },
                         "the transform it gives is singular or not finite"},
        RefusedPlaceCase{"operator_of_scale_past_the_reals",
                         [](StepBuilder& step) {
                             return transformation_operator(step, std::nullopt, std::nullopt,
                                                            {0, 0, 0}, 1e300, std::nullopt);
                         },
                         "the transform it gives is singular or not finite"},
        RefusedPlaceCase{"operator_of_parallel_axes",
                         [](StepBuilder& step) {
                             return transformation_operator(step, P3{0, 0, 1}, std::nullopt,
                                                            {0, 0, 0}, 1.0, P3{0, 0, 1});
                         },
                         "operator #{} has axes that give no frame"},
        RefusedPlaceCase{"two_dimensional_operator",
                         [](StepBuilder& step) {
                             return step.add(fmt::format(
                                 "CARTESIAN_TRANSFORMATION_OPERATOR_2D('','',$,$,#{},1.)",
                                 step.point_2d(0, 0)));
                         },
                         "#{} is not a frame"},
        RefusedPlaceCase{"frame_of_zero_axis",
                         [](StepBuilder& step) {
                             return step.add(fmt::format("AXIS2_PLACEMENT_3D('',#{},#{},$)",
                                                         step.point({0, 0, 0}),
                                                         step.direction({0, 0, 0})));
                         },
                         "frame #{} has no usable axis"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// A unit box whose only place cannot be built: its product placed at (5, 0, 0) by a frame of
// zero axis in an assembly, or its shape mapped by an unrelated representation through an
// operator of scale 0. Either way the box stands in its own coordinates.
std::string box_whose_only_place_is_refused(bool mapped) {
    StepBuilder step;
    const Id context = step.context();
    const Id box = test::box_solid(step, {0, 0, 0}, {1, 1, 1}, context).second;
    const Id box_definition = step.product("box", box);
    const Id bad_frame = step.add(fmt::format("AXIS2_PLACEMENT_3D('',#{},#{},$)",
                                              step.point({5, 0, 0}), step.direction({0, 0, 0})));
    if (mapped) {
        const Id map =
            step.add(fmt::format("REPRESENTATION_MAP(#{},#{})", step.axis({0, 0, 0}), box));
        const Id item =
            step.add(fmt::format("MAPPED_ITEM('',#{},#{})", map,
                                 transformation_operator(step, std::nullopt, std::nullopt,
                                                         {0, 0, 0}, 0.0, std::nullopt)));
        step.add(fmt::format("SHAPE_REPRESENTATION('',(#{}),#{})", item, context));
    } else {
        const Id assembly = step.add(
            fmt::format("SHAPE_REPRESENTATION('',(#{}),#{})", step.axis({0, 0, 0}), context));
        step.use(step.product("assembly", assembly), box_definition,
                 step.place(box, assembly, step.axis({0, 0, 0}), bad_frame));
    }
    return step.text();
}

// A unit box four levels deep, each level scaling by 1E100: each link alone is usable, their
// product from the second on is not.
std::string box_under_nested_scales() {
    StepBuilder step;
    const Id context = step.context();
    Id child = test::box_solid(step, {0, 0, 0}, {1, 1, 1}, context).second;
    for (int level = 0; level < 4; ++level) {
        const Id parent = step.add(
            fmt::format("SHAPE_REPRESENTATION('',(#{}),#{})", step.axis({0, 0, 0}), context));
        step.place(child, parent, step.axis({0, 0, 0}),
                   transformation_operator(step, std::nullopt, std::nullopt, {0, 0, 0}, 1e100,
                                           std::nullopt));
        child = parent;
    }
    return step.text();
}

}  // namespace

// A part whose every place cannot be built is still drawn, in its own coordinates.
TEST(RefusedPlace, ThePartWhoseOnlyPlaceIsRefusedIsDrawnInItsOwnCoordinates) {
    for (const bool mapped : {false, true}) {
        const Loaded loaded = load_text(box_whose_only_place_is_refused(mapped));
        ASSERT_TRUE(loaded.result) << mapped << ": " << loaded.result.error();
        const model::Model& m = loaded.model();
        EXPECT_EQ(m.stats.shells, 1u) << mapped;
        EXPECT_EQ(m.bbox_min, (model::Vec3{0, 0, 0})) << mapped;
        EXPECT_EQ(m.bbox_max, (model::Vec3{1, 1, 1})) << mapped;
        EXPECT_TRUE(loaded.logged("stands in its own coordinates there")) << mapped;
    }
}

// A product of links past the reals stands the part where the links below it put it, and says
// so.
TEST(RefusedPlace, APathWhoseProductCannotBeBuiltStopsBelowIt) {
    const Loaded loaded = load_text(box_under_nested_scales());
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::Model& m = loaded.model();
    EXPECT_EQ(m.stats.shells, 1u);
    EXPECT_EQ(m.bbox_min, (model::Vec3{0, 0, 0}));
    EXPECT_DOUBLE_EQ(m.bbox_max[0], 1e100);
    EXPECT_EQ(loaded.count_logged("stop at a link whose product with the links below it is "
                                  "singular or not finite (1 of them)"),
              1u);
}

namespace {

// A representation with nothing but its frame.
Id empty_representation(StepBuilder& step, Id context) {
    return step.add(
        fmt::format("SHAPE_REPRESENTATION('',(#{}),#{})", step.axis({0, 0, 0}), context));
}

// A fan sub-assembly used twice, at x = 0 and at x = 20, as two representations; each places a
// placement-only representation for its base at (2, 0, 0) and one for its rotor at (0, 5, 0).
// The base's solid (a unit box) and the rotor's (a 1 x 1 x 2 box) are each tied by plain
// relationships to the placement of both uses. `reversed` writes the ties the other way round
// and in the other order.
std::string fan_used_twice(bool reversed) {
    StepBuilder step;
    const Id context = step.context();
    const Id base = test::box_solid(step, {0, 0, 0}, {1, 1, 1}, context).second;
    const Id rotor = test::box_solid(step, {0, 0, 0}, {1, 1, 2}, context).second;
    const Id top = empty_representation(step, context);
    std::vector<std::pair<Id, Id>> ties;
    for (const double x : {0.0, 20.0}) {
        const Id fan = empty_representation(step, context);
        step.place(fan, top, step.axis({0, 0, 0}), step.axis({x, 0, 0}));
        const Id base_place = empty_representation(step, context);
        step.place(base_place, fan, step.axis({0, 0, 0}), step.axis({2, 0, 0}));
        const Id rotor_place = empty_representation(step, context);
        step.place(rotor_place, fan, step.axis({0, 0, 0}), step.axis({0, 5, 0}));
        ties.emplace_back(base_place, base);
        ties.emplace_back(rotor_place, rotor);
    }
    if (reversed) std::reverse(ties.begin(), ties.end());
    for (const auto& [placed, shape] : ties) {
        step.add(fmt::format("SHAPE_REPRESENTATION_RELATIONSHIP('','',#{},#{})",
                             reversed ? shape : placed, reversed ? placed : shape));
    }
    return step.text();
}

// One unit box solid listed by two representations, placed at x = 0 and x = 10; or by a
// product's representation placed at x = 10 and the representation tied to it (the same places).
std::string solid_listed_twice(bool tied) {
    StepBuilder step;
    const Id context = step.context();
    test::EdgeSet edges(step);
    const Id shell = step.shell(test::box_faces(edges, {0, 0, 0}, {1, 1, 1}));
    const Id solid = step.add(fmt::format("MANIFOLD_SOLID_BREP('',#{})", shell));
    const Id first = step.add(fmt::format("ADVANCED_BREP_SHAPE_REPRESENTATION('',(#{},#{}),#{})",
                                          step.axis({0, 0, 0}), solid, context));
    const Id second = step.add(fmt::format("SHAPE_REPRESENTATION('',(#{},#{}),#{})",
                                           step.axis({0, 0, 0}), solid, context));
    const Id top = empty_representation(step, context);
    step.place(second, top, step.axis({0, 0, 0}), step.axis({10, 0, 0}));
    if (tied) {
        step.add(fmt::format("SHAPE_REPRESENTATION_RELATIONSHIP('','',#{},#{})", second, first));
    } else {
        step.place(first, top, step.axis({0, 0, 0}), step.axis({0, 0, 0}));
    }
    return step.text();
}

struct SharedShapeCase {
    const char* name;
    std::string text;
    std::uint64_t shells;
    model::Vec3 box_min;
    model::Vec3 box_max;
    double volume;
};

class SharedShape : public testing::TestWithParam<SharedShapeCase> {};

}  // namespace

// A shape goes to every place of every representation that holds it, and of every placed
// representation tied to one; a place reached twice is drawn once.
TEST_P(SharedShape, IsDrawnAtEveryPlaceOfEveryRepresentationHoldingIt) {
    const SharedShapeCase& row = GetParam();
    const Loaded loaded = load_text(row.text);
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::Model& m = loaded.model();
    EXPECT_EQ(m.stats.shells, row.shells);
    EXPECT_EQ(m.stats.faces, 6 * row.shells);
    EXPECT_EQ(m.bbox_min, row.box_min);
    EXPECT_EQ(m.bbox_max, row.box_max);
    EXPECT_NEAR(model::meshed_volume(m), row.volume, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedShape,
                         testing::Values(SharedShapeCase{"sub_assembly_used_twice",
                                                         fan_used_twice(false),
                                                         4,
                                                         {0, 0, 0},
                                                         {23, 6, 2},
                                                         6.0},
                                         SharedShapeCase{"sub_assembly_used_twice_reversed",
                                                         fan_used_twice(true),
                                                         4,
                                                         {0, 0, 0},
                                                         {23, 6, 2},
                                                         6.0},
                                         SharedShapeCase{"solid_of_two_placed_representations",
                                                         solid_listed_twice(false),
                                                         2,
                                                         {0, 0, 0},
                                                         {11, 1, 1},
                                                         2.0},
                                         SharedShapeCase{"solid_of_two_tied_representations",
                                                         solid_listed_twice(true),
                                                         1,
                                                         {10, 0, 0},
                                                         {11, 1, 1},
                                                         1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ManyPlacesCase {
    const char* name;
    bool mapped;  // else relationships with the product structure
};

class ManyPlaces : public testing::TestWithParam<ManyPlacesCase> {};

// A unit box placed 25 000 times, each at its own spot of a 250 x 100 grid two apart, is drawn
// 25 000 times.
TEST_P(ManyPlaces, EveryPlaceIsDrawn) {
    constexpr int PLACES = 25000;
    StepBuilder step;
    const Id context = step.context();
    const Id box = test::box_solid(step, {0, 0, 0}, {1, 1, 1}, context).second;
    const Id origin = step.axis({0, 0, 0});
    const auto spot = [](int k) { return P3{2.0 * (k % 250), 2.0 * (k / 250), 0}; };
    if (GetParam().mapped) {
        const Id map = step.add(fmt::format("REPRESENTATION_MAP(#{},#{})", origin, box));
        std::vector<Id> items{origin};
        for (int k = 0; k < PLACES; ++k)
            items.push_back(
                step.add(fmt::format("MAPPED_ITEM('',#{},#{})", map, step.axis(spot(k)))));
        step.add("SHAPE_REPRESENTATION(''," + test::step_refs(items) +
                 fmt::format(",#{})", context));
    } else {
        const Id assembly =
            step.add(fmt::format("SHAPE_REPRESENTATION('',(#{}),#{})", origin, context));
        const Id assembly_definition = step.product("assembly", assembly);
        const Id box_definition = step.product("box", box);
        for (int k = 0; k < PLACES; ++k)
            step.use(assembly_definition, box_definition,
                     step.place(box, assembly, origin, step.axis(spot(k))));
    }
    const Loaded loaded = load_text(step.text());
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::Model& m = loaded.model();
    EXPECT_EQ(m.stats.shells, std::uint64_t{PLACES});
    EXPECT_EQ(m.stats.triangles, 12u * PLACES);
    EXPECT_EQ(m.bbox_min, (model::Vec3{0, 0, 0}));
    EXPECT_EQ(m.bbox_max, (model::Vec3{499, 199, 1}));
    EXPECT_NEAR(model::meshed_volume(m), double(PLACES), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, ManyPlaces,
                         testing::Values(ManyPlacesCase{"mapped_items", true},
                                         ManyPlacesCase{"relationships", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A shell none of whose faces can be read is no shell dropped: each of its faces is counted and
// named as unmeshed, as one unreadable face beside readable ones is.
TEST(BuiltinEngine, ShellWithNoReadableFaceCountsEveryFaceAsUnmeshed) {
    StepBuilder step;
    test::box_solid(step, {0, 0, 0}, {1, 1, 1});
    EdgeSet edges(step);
    const Id offset = step.add("OFFSET_SURFACE('',#1,1.,.F.)");
    const Id bad_face = step.face({step.bound(step.loop({edges.oriented({3, 0, 0}, {4, 0, 0}),
                                                         edges.oriented({4, 0, 0}, {3, 0, 0})}))},
                                  offset);
    const Id offset_curve = step.add("OFFSET_CURVE_3D('',#1,1.,.F.,#2)");
    const Id a = step.vertex({0, 0, 5}), b = step.vertex({1, 0, 5});
    const Id straight = step.edge(a, b, step.line({0, 0, 5}, {1, 0, 5}));
    const Id bent = step.edge(b, a, offset_curve);
    const Id bad_curve_face = step.face(
        {step.bound(step.loop({step.oriented(straight, true), step.oriented(bent, true)}))},
        step.plane({0, 0, 5}, {0, 0, 1}, {1, 0, 0}));
    step.shell({bad_face, bad_curve_face});
    const Loaded loaded = load_text(step.text());
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::LoadStats& stats = loaded.model().stats;
    EXPECT_EQ(stats.shells, 2u);
    EXPECT_EQ(stats.faces, 8u);
    EXPECT_EQ(stats.unmeshed_faces, 2u);
    EXPECT_EQ(stats.fast_path_faces, 6u);
    EXPECT_TRUE(loaded.logged(fmt::format(
        "face #0 (entity #{}, unreadable) left unmeshed: #{} (OFFSET_SURFACE) is not a surface "
        "this kernel reads",
        bad_face, offset)));
    EXPECT_TRUE(loaded.logged(fmt::format(
        "face #1 (entity #{}, plane) left unmeshed: edge #{}: #{} (OFFSET_CURVE_3D) is not a "
        "curve this kernel reads",
        bad_curve_face, bent, offset_curve)));
    EXPECT_EQ(loaded.count_logged("left unmeshed"), 2u);
    EXPECT_EQ(loaded.count_logged("cannot convert"), 0u);
}

// A face of a box's shell that the kernel cannot read, third in the shell's list.
struct UnreadFaceCase {
    const char* name;
    bool surface_unreadable;  // else its surface is a plane and one of its curves is unreadable
};

class BuiltinEngineUnreadFace : public testing::TestWithParam<UnreadFaceCase> {};

TEST_P(BuiltinEngineUnreadFace, ShellKeepsItsOtherFacesAndNamesTheFace) {
    StepBuilder step;
    EdgeSet edges(step);
    std::vector<Id> faces = test::box_faces(edges, {0, 0, 0}, {1, 1, 1});
    const Id a = step.vertex({0, 0, 5}), b = step.vertex({1, 0, 5});
    const Id straight = step.edge(a, b, step.line({0, 0, 5}, {1, 0, 5}));
    Id bad_face = 0;
    std::string expected;
    if (GetParam().surface_unreadable) {
        const Id offset = step.add("OFFSET_SURFACE('',#1,1.,.F.)");
        bad_face = step.face({step.bound(step.loop(
                                 {step.oriented(straight, true), step.oriented(straight, false)}))},
                             offset);
        expected = fmt::format(
            "face #2 (entity #{}, unreadable) left unmeshed: #{} (OFFSET_SURFACE) is not a surface "
            "this kernel reads",
            bad_face, offset);
    } else {
        const Id offset = step.add("OFFSET_CURVE_3D('',#1,1.,.F.,#2)");
        const Id bent = step.edge(b, a, offset);
        bad_face = step.face(
            {step.bound(step.loop({step.oriented(straight, true), step.oriented(bent, true)}))},
            step.plane({0, 0, 5}, {0, 0, 1}, {1, 0, 0}));
        expected = fmt::format(
            "face #2 (entity #{}, plane) left unmeshed: edge #{}: #{} (OFFSET_CURVE_3D) is not a "
            "curve this kernel reads",
            bad_face, bent, offset);
    }
    faces.insert(faces.begin() + 2, bad_face);
    step.shell(faces);
    const Loaded loaded = load_text(step.text());
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::Model& m = loaded.model();
    EXPECT_EQ(m.stats.shells, 1u);
    EXPECT_EQ(m.stats.faces, 7u);
    EXPECT_EQ(m.stats.unmeshed_faces, 1u);
    EXPECT_EQ(m.stats.fast_path_faces + m.stats.retrimmed_faces, 6u);
    EXPECT_EQ(m.bbox_min, (model::Vec3{0, 0, 0}));
    EXPECT_EQ(m.bbox_max, (model::Vec3{1, 1, 1}));
    EXPECT_TRUE(loaded.logged(expected)) << expected;
    EXPECT_EQ(loaded.count_logged("left unmeshed"), 1u);
    EXPECT_EQ(loaded.count_logged("cannot convert"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BuiltinEngineUnreadFace,
                         testing::Values(UnreadFaceCase{"surface", true},
                                         UnreadFaceCase{"curve", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A face whose geometry has a knot vector or a parameter range with finite ends a distance
// apart that is not: how it is written (the face and the entity the reason names), and the
// reason's end.
struct EndlessRange {
    const char* name;
    const char* kind;  // the face's surface kind in the warning
    std::function<std::pair<Id, Id>(StepBuilder&, Id square)> build;  // (face, entity named)
    const char* reason;
};

class BuiltinEngineEndlessRange : public testing::TestWithParam<EndlessRange> {};

// The face is unreadable and named with its reason; the box beside it is drawn.
TEST_P(BuiltinEngineEndlessRange, NamesTheFaceAndKeepsTheShell) {
    Id face = 0, named = 0;
    const Loaded loaded = load_beside_unit_box([&](StepBuilder& step, EdgeSet& edges) {
        // A unit square at z = 5, the bound of the face under test.
        std::vector<Id> sides;
        const std::vector<P3> corners{{0, 0, 5}, {1, 0, 5}, {1, 1, 5}, {0, 1, 5}};
        for (std::size_t k = 0; k < corners.size(); ++k)
            sides.push_back(edges.oriented(corners[k], corners[(k + 1) % corners.size()]));
        std::tie(face, named) = GetParam().build(step, step.bound(step.loop(sides)));
        return face;
    });
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::Model& m = loaded.model();
    EXPECT_EQ(m.stats.faces, 7u);
    EXPECT_EQ(m.stats.unmeshed_faces, 1u);
    EXPECT_EQ(m.bbox_max, (model::Vec3{1, 1, 1}));
    const std::string expected =
        fmt::format("face #6 (entity #{}, {}) left unmeshed: ", face, GetParam().kind);
    const std::string* line = loaded.line_with(expected);
    ASSERT_NE(line, nullptr) << expected;
    EXPECT_NE(line->find(fmt::format("#{} (", named)), std::string::npos) << *line;
    EXPECT_TRUE(line->ends_with(GetParam().reason)) << *line;
    EXPECT_EQ(loaded.count_logged("left unmeshed"), 1u);
}

// A degree-1 surface over the unit square at z = 5, its knots as given.
std::pair<Id, Id> bspline_square(StepBuilder& step, Id square, const std::string& u_knots,
                                 const std::string& v_knots, const std::string& v_counts,
                                 int v_poles) {
    std::string rows;
    for (int i = 0; i < 2; ++i) {
        std::vector<Id> row;
        for (int j = 0; j < v_poles; ++j)
            row.push_back(step.point({double(i), j / (v_poles - 1.0), 5}));
        rows += (i ? "," : "") + test::step_refs(row);
    }
    const Id surface = step.add(fmt::format(
        "B_SPLINE_SURFACE_WITH_KNOTS('',1,1,({}),.UNSPECIFIED.,.T.,.T.,.F.,(2,2),{},{},{},"
        ".UNSPECIFIED.)",
        rows, v_counts, u_knots, v_knots));
    return {step.face({square}, surface), surface};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuiltinEngineEndlessRange,
    testing::Values(
        EndlessRange{"surface_flagged_closed", "unreadable",
                     [](StepBuilder& step, Id square) {
                         return bspline_square(step, square, "(-1.E308,1.E308)", "(0.,1.)", "(2,2)",
                                               2);
                     },
                     "b-spline surface u knots span a range whose length is not finite"},
        EndlessRange{"surface_inner_knots", "unreadable",
                     [](StepBuilder& step, Id square) {
                         return bspline_square(step, square, "(0.,1.)",
                                               "(-1.E308,-1.E307,0.,1.E307,1.E308)", "(2,1,1,1,2)",
                                               5);
                     },
                     "b-spline surface v knots span a range whose length is not finite"},
        EndlessRange{"edge_curve", "plane",
                     [](StepBuilder& step, Id) {
                         const Id a = step.vertex({0, 0, 5}), b = step.vertex({1, 0, 5});
                         const Id curve = step.add(fmt::format(
                             "B_SPLINE_CURVE_WITH_KNOTS('',1,(#{},#{}),.UNSPECIFIED.,.F.,.F.,(2,2),"
                             "(-1.E308,1.E308),.UNSPECIFIED.)",
                             step.point({0, 0, 5}), step.point({1, 0, 5})));
                         const Id there = step.edge(a, b, curve);
                         const Id back = step.edge(b, a, step.line({1, 0, 5}, {0, 0, 5}));
                         const Id face =
                             step.face({step.bound(step.loop({step.oriented(there, true),
                                                              step.oriented(back, true)}))},
                                       step.plane({0, 0, 5}, {0, 0, 1}, {1, 0, 0}));
                         return std::pair{face, curve};
                     },
                     "b-spline curve knots span a range whose length is not finite"},
        EndlessRange{
            "swept_trimmed_line", "unreadable",
            [](StepBuilder& step, Id square) {
                const Id trimmed = step.add(fmt::format(
                    "TRIMMED_CURVE('',#{},(PARAMETER_VALUE(-1.E308)),(PARAMETER_VALUE(1.E308)),"
                    ".T.,.PARAMETER.)",
                    step.line({2, 0, 0}, {2, 0, 1})));
                const Id axis =
                    step.add(fmt::format("AXIS1_PLACEMENT('',#{},#{})", step.point({0, 0, 0}),
                                         step.direction({0, 0, 1})));
                const Id surface =
                    step.add(fmt::format("SURFACE_OF_REVOLUTION('',#{},#{})", trimmed, axis));
                return std::pair{step.face({square}, surface), trimmed};
            },
            "trimmed curve's parameter range has a length that is not finite"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuiltinEngine, FaceGivenUpIsLoggedWithItsIndexEntityAndSurfaceKind) {
    Id flat = 0;
    const Loaded loaded = load_beside_unit_box([&](StepBuilder& step, EdgeSet&) {
        // A cylinder face whose only boundary runs along a line and back: no area anywhere.
        const Id cylinder = step.cylinder({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0);
        const Id a = step.vertex({1, 0, 0}), b = step.vertex({1, 0, 2});
        const Id there = step.edge(a, b, step.line({1, 0, 0}, {1, 0, 2}));
        flat = step.face(
            {step.bound(step.loop({step.oriented(there, true), step.oriented(there, false)}))},
            cylinder);
        return flat;
    });
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::Model& m = loaded.model();
    EXPECT_EQ(m.stats.faces, 7u);
    EXPECT_EQ(m.stats.unmeshed_faces, 1u);
    const std::string prefix = fmt::format("face #6 (entity #{}, cylinder) left unmeshed: ", flat);
    const std::string* line = loaded.line_with(prefix);
    ASSERT_NE(line, nullptr);
    bool known_reason = false;
    for (auto failure : {tessellate::FaceFailure::NoProjection, tessellate::FaceFailure::NoArea,
                         tessellate::FaceFailure::NoTriangles, tessellate::FaceFailure::Escaped,
                         tessellate::FaceFailure::PartialCover, tessellate::FaceFailure::Tangled}) {
        known_reason |= line->ends_with(prefix + std::string(tessellate::failure_text(failure)));
    }
    EXPECT_TRUE(known_reason) << *line;
}

struct GivenUpFace {
    const char* name;
    std::vector<P3> corners;  // of a plane face at z = 5, beside a unit box
    const char* reason;       // the start of the warning's reason
};

class FaceGivenUp : public testing::TestWithParam<GivenUpFace> {};

// A face too tangled to mesh in bounded time and memory is given up, named in the warning with
// its reason, and the box beside it drawn.
TEST_P(FaceGivenUp, IsNamedInTheWarningAndTheRestDrawn) {
    Id face = 0;
    const Loaded loaded = load_beside_unit_box([&](StepBuilder& step, EdgeSet&) {
        std::vector<Id> corners;
        for (const P3& p : GetParam().corners) corners.push_back(step.point(p));
        const Id loop = step.add("POLY_LOOP(''," + test::step_refs(corners) + ")");
        face = step.face({step.bound(loop)}, step.plane({0, 0, 5}, {0, 0, 1}, {1, 0, 0}));
        return face;
    });
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    EXPECT_EQ(loaded.model().stats.faces, 7u);
    EXPECT_EQ(loaded.model().stats.unmeshed_faces, 1u);
    EXPECT_EQ(loaded.count_logged(fmt::format("face #6 (entity #{}, plane) left unmeshed: {}", face,
                                              GetParam().reason)),
              1u);
}

// 70 000 corners zigzagging corner to corner across the face's box, so that every side crosses
// the whole face.
std::vector<P3> zigzag_corners() {
    std::vector<P3> corners;
    for (int k = 0; k < 70000; ++k) {
        const double t = 0.1 * k / 70000;
        corners.push_back(k % 2 ? P3{100 - t, 100, 5} : P3{t, 0, 5});
    }
    return corners;
}

// A comb of 3000 teeth whose spine runs from below the last tooth up through every tooth:
// triangulating it would cost the square of its corners.
std::vector<P3> crossed_comb_corners() {
    std::vector<P3> corners{{-1, 0, 5}};
    for (int t = 0; t < 3000; ++t) {
        for (const auto& [x, y] :
             {std::pair{2.0 * t, 1.0}, {2.0 * t, 100.0}, {2.0 * t + 1, 100.0}, {2.0 * t + 1, 1.0}})
            corners.push_back({x, y, 5});
    }
    corners.push_back({6000, -2, 5});
    corners.push_back({0.5, 50, 5});
    return corners;
}

INSTANTIATE_TEST_SUITE_P(Cases, FaceGivenUp,
                         testing::Values(GivenUpFace{"zigzag", zigzag_corners(), ""},
                                         GivenUpFace{"comb_crossed_by_its_spine",
                                                     crossed_comb_corners(),
                                                     "boundary too tangled to triangulate"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The faces of a box whose top is split into two coplanar faces: the joint between them is
// smooth.
std::vector<Id> split_top_box_faces(EdgeSet& edges) {
    std::vector<Id> faces = test::box_faces(edges, {0, 0, 0}, {2, 1, 1});
    faces[1] = edges.planar_face({{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}});
    faces.push_back(edges.planar_face({{1, 0, 1}, {2, 0, 1}, {2, 1, 1}, {1, 1, 1}}));
    // The sides that meet the split top now have three corners along it.
    faces[2] = edges.planar_face({{0, 0, 0}, {2, 0, 0}, {2, 0, 1}, {1, 0, 1}, {0, 0, 1}});
    faces[3] = edges.planar_face({{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {2, 1, 1}, {2, 1, 0}});
    return faces;
}

std::string box_with_split_top() {
    StepBuilder step;
    EdgeSet edges(step);
    step.shell(split_top_box_faces(edges));
    return step.text();
}

TEST(BuiltinEngine, EdgeAngleZeroKeepsEveryEdge) {
    const std::string text = box_with_split_top();
    const Loaded smooth = load_text(text);
    model::LoadOptions sharp;
    sharp.edge_angle = 0.0;
    const Loaded every = load_text(text, sharp);
    ASSERT_TRUE(smooth.result) << smooth.result.error();
    ASSERT_TRUE(every.result) << every.result.error();
    ASSERT_EQ(smooth.model().stats.unmeshed_faces, 0u);
    EXPECT_EQ(smooth.model().stats.smooth_edges, 1u);
    EXPECT_EQ(smooth.model().edges.size(), 14u);
    EXPECT_EQ(every.model().stats.smooth_edges, 0u);
    EXPECT_EQ(every.model().edges.size(), 15u);
}

TEST(BuiltinEngine, EdgeOfThreeFacesOrOfOneFaceIsAlwaysKept) {
    StepBuilder step;
    EdgeSet edges(step);
    // Two coplanar squares meeting along x = 1, and a third face standing on that line.
    const Id left = edges.planar_face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const Id right = edges.planar_face({{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}});
    const Id fin = edges.planar_face({{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}});
    step.shell({left, right, fin}, false);
    const Loaded loaded = load_text(step.text());
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    EXPECT_EQ(loaded.model().stats.smooth_edges, 0u);
    EXPECT_EQ(loaded.model().edges.size(), 10u);
}

// The split-top box in its own representation, that representation placed in an assembly.
std::string placed_split_box(bool placed) {
    StepBuilder step;
    EdgeSet edges(step);
    const Id shell = step.shell(split_top_box_faces(edges));
    const Id context = step.context();
    const Id part = step.solid_representation(shell, context);
    if (placed) {
        const Id frame = step.axis({0, 0, 0});
        const Id assembly =
            step.add(fmt::format("SHAPE_REPRESENTATION('',(#{}),#{})", frame, context));
        // Turned a quarter about z, then moved by (10, 0, 0).
        step.place(part, assembly, step.axis({0, 0, 0}),
                   step.axis({10, 0, 0}, {0, 0, 1}, {0, 1, 0}));
    }
    return step.text();
}

TEST(BuiltinEngine, PlacedShellMovesFacesNormalsAndEdgesAlike) {
    const Loaded at_home = load_text(placed_split_box(false));
    const Loaded placed = load_text(placed_split_box(true));
    ASSERT_TRUE(at_home.result) << at_home.result.error();
    ASSERT_TRUE(placed.result) << placed.result.error();
    const model::Model& a = at_home.model();
    const model::Model& b = placed.model();
    EXPECT_FALSE(a.stats.assembly);
    EXPECT_TRUE(b.stats.assembly);
    // (x, y, z) -> (10 - y, x, z).
    const auto move = [](const model::Vec3& p) { return model::Vec3{10 - p[1], p[0], p[2]}; };
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(b.bbox_min[axis], std::min(move(a.bbox_min)[axis], move(a.bbox_max)[axis]),
                    1e-12);
        EXPECT_NEAR(b.bbox_max[axis], std::max(move(a.bbox_min)[axis], move(a.bbox_max)[axis]),
                    1e-12);
    }
    ASSERT_EQ(a.groups.size(), 1u);
    ASSERT_EQ(b.groups.size(), 1u);
    const model::Mesh& ma = a.groups[0].mesh;
    const model::Mesh& mb = b.groups[0].mesh;
    ASSERT_EQ(ma.positions.size(), mb.positions.size());
    ASSERT_EQ(ma.normals.size(), mb.normals.size());
    for (std::size_t i = 0; i < ma.positions.size(); ++i) {
        const model::Vec3 p = move(ma.positions[i]);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(mb.positions[i][k], p[k], 1e-12);
    }
    for (std::size_t i = 0; i < ma.normals.size(); ++i) {
        const model::Vec3 n{-ma.normals[i][1], ma.normals[i][0], ma.normals[i][2]};
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(mb.normals[i][k], n[k], 1e-12);
    }
    ASSERT_EQ(a.edges.size(), b.edges.size());
    for (std::size_t e = 0; e < a.edges.size(); ++e) {
        ASSERT_EQ(a.edges[e].points.size(), b.edges[e].points.size());
        for (std::size_t i = 0; i < a.edges[e].points.size(); ++i) {
            const model::Vec3 p = move(a.edges[e].points[i]);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(b.edges[e].points[i][k], p[k], 1e-12);
        }
    }
    EXPECT_EQ(a.stats.smooth_edges, 1u);
    EXPECT_EQ(b.stats.smooth_edges, a.stats.smooth_edges);
}

TEST(BuiltinEngine, SecondDataSectionIsIgnoredWithOneWarning) {
    StepBuilder step;
    test::box_solid(step, {0, 0, 0}, {1, 1, 1});
    std::string text = step.text();
    StepBuilder other;
    test::box_solid(other, {5, 5, 5}, {6, 6, 6});
    const std::string second = other.text();
    const auto data = second.find("DATA;");
    const auto end = second.find("END-ISO");
    text.insert(text.find("END-ISO"), second.substr(data, end - data));
    const Loaded loaded = load_text(text);
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    EXPECT_EQ(loaded.count_logged("file has 2 data sections, reading the first"), 1u);
    EXPECT_EQ(loaded.model().stats.shells, 1u);
    EXPECT_EQ(loaded.model().bbox_max, (model::Vec3{1, 1, 1}));
}

TEST(BuiltinEngine, RefusedInstancesGoToStandardErrorOneLineEach) {
    StepBuilder step;
    test::box_solid(step, {0, 0, 0}, {1, 1, 1});
    const Id bad_point = step.add("CARTESIAN_POINT('','not a list')");
    const Id bad_circle = step.add("CIRCLE('',#1,-2.)");
    const Loaded loaded = load_text(step.text());
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const auto lines = std::count(loaded.standard_error.begin(), loaded.standard_error.end(), '\n');
    EXPECT_EQ(lines, 2);
    EXPECT_NE(loaded.standard_error.find("#" + std::to_string(bad_point)), std::string::npos);
    EXPECT_NE(loaded.standard_error.find("#" + std::to_string(bad_circle)), std::string::npos);
}

TEST(BuiltinEngine, FaceListedAgainInAShellIsDrawnOnceWithAWarning) {
    StepBuilder step;
    EdgeSet edges(step);
    std::vector<Id> faces = test::box_faces(edges, {0, 0, 0}, {1, 1, 1});
    const Id repeated = faces[2];
    faces.push_back(repeated);
    faces.push_back(repeated);
    const Id shell = step.shell(faces);
    step.solid_representation(shell, step.context());
    const Loaded loaded = load_text(step.text());
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::Model& m = loaded.model();
    EXPECT_EQ(m.stats.faces, 6u);
    EXPECT_EQ(m.stats.fast_path_faces, 6u);
    EXPECT_EQ(m.stats.triangles, 12u);
    EXPECT_EQ(m.edges.size(), 12u);
    EXPECT_EQ(loaded.count_logged(fmt::format(
                  "WARN  quorlin::loader] shell #{}: face #{} is listed 3 times; it is read once",
                  shell, repeated)),
              1u);
}

// A 100 x 100 plate with a round hole of radius 10, whose loop lists the hole's one circle
// edge `times` times; `loop` and `edge` name them.
std::string plate_with_hole(int times, Id* loop = nullptr, Id* edge = nullptr) {
    StepBuilder step;
    EdgeSet edges(step);
    const std::vector<P3> corners{{-50, -50, 0}, {50, -50, 0}, {50, 50, 0}, {-50, 50, 0}};
    std::vector<Id> sides;
    for (std::size_t k = 0; k < corners.size(); ++k)
        sides.push_back(edges.oriented(corners[k], corners[(k + 1) % corners.size()]));
    const Id v = step.vertex({10, 0, 0});
    const Id circle = step.add(fmt::format("CIRCLE('',#{},10.)", step.axis({0, 0, 0})));
    const Id hole_edge = step.edge(v, v, circle);
    const Id turned = step.oriented(hole_edge, false);
    const Id hole = step.loop(std::vector<Id>(times, turned));
    const Id face = step.face({step.bound(step.loop(sides)), step.bound(hole, false)},
                              step.plane({0, 0, 0}, {0, 0, 1}, {1, 0, 0}));
    step.shell({face}, false);
    if (loop) *loop = hole;
    if (edge) *edge = hole_edge;
    return step.text();
}

TEST(BuiltinEngine, EdgeUsedMoreThanTwiceInALoopIsReadOnceWithAWarning) {
    Id loop = 0, edge = 0;
    const Loaded repeated = load_text(plate_with_hole(10000, &loop, &edge));
    const Loaded once = load_text(plate_with_hole(1));
    ASSERT_TRUE(repeated.result) << repeated.result.error();
    ASSERT_TRUE(once.result) << once.result.error();
    EXPECT_EQ(repeated.model().stats.unmeshed_faces, 0u);
    EXPECT_EQ(repeated.model().stats.triangles, once.model().stats.triangles);
    EXPECT_EQ(repeated.model().groups[0].mesh.positions, once.model().groups[0].mesh.positions);
    EXPECT_EQ(repeated.count_logged(fmt::format(
                  "WARN  quorlin::loader] loop #{}: edge #{} is used 10000 times; it is read once",
                  loop, edge)),
              1u);
    EXPECT_EQ(once.count_logged("it is read once"), 0u);
}

// A disc bounded by one full circle has a single vertex: the circle, not that vertex, gives the
// shell its size and so its tolerance.
// A unit box and, in the same shell, a cylinder face of radius 1E6 and height 1 touching it:
// the shell's vertices span a unit, so its tolerance would cut each circle into some 222 000
// points; the circles get the points their own size needs, and the face is meshed.
TEST(BuiltinEngine, EdgeFarLargerThanItsShellIsCutForItsOwnSize) {
    constexpr double RADIUS = 1e6;
    const Loaded loaded = load_beside_unit_box([&](StepBuilder& step, EdgeSet&) {
        std::vector<Id> bounds;
        for (const double z : {0.0, 1.0}) {
            const Id rim = step.vertex({1, 0.5, z});
            const Id circle = step.add(fmt::format(
                "CIRCLE('',#{},{})", step.axis({1 + RADIUS, 0.5, z}, {0, 0, 1}, {-1, 0, 0}),
                test::step_real(RADIUS)));
            bounds.push_back(
                step.bound(step.loop({step.oriented(step.edge(rim, rim, circle), z == 0)}), false));
        }
        return step.face(bounds,
                         step.cylinder({1 + RADIUS, 0.5, 0}, {0, 0, 1}, {-1, 0, 0}, RADIUS));
    });
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::LoadStats& stats = loaded.model().stats;
    EXPECT_EQ(stats.faces, 7u);
    EXPECT_EQ(stats.unmeshed_faces, 0u);
    // At a hundredth of a relative tolerance of 1e-4 of its 2E6, each circle takes some 1600
    // points.
    EXPECT_GT(stats.vertices, 2000u);
    EXPECT_LT(stats.vertices, 10000u);
}

TEST(BuiltinEngine, DiscBoundedByOneCircleIsMeshedAtTheCirclesSize) {
    StepBuilder step;
    const Id v = step.vertex({10, 0, 0});
    const Id circle = step.add(fmt::format("CIRCLE('',#{},10.)", step.axis({0, 0, 0})));
    const Id rim = step.oriented(step.edge(v, v, circle), true);
    step.shell(
        {step.face({step.bound(step.loop({rim}))}, step.plane({0, 0, 0}, {0, 0, 1}, {1, 0, 0}))},
        false);
    const Loaded loaded = load_text(step.text());
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::LoadStats& stats = loaded.model().stats;
    EXPECT_EQ(stats.unmeshed_faces, 0u);
    // At a relative tolerance of 1e-4 of its 20 mm, the rim takes some 160 points.
    EXPECT_GT(stats.triangles, 50u);
    EXPECT_LT(stats.triangles, 1000u);
}

// A block of 100 x 60 um written in metres whose top face lies at 20 um while its four top
// corners stand at 23 um, as the edges of a small imported component stray from their faces;
// its context declares a length uncertainty of `uncertainty` metres, or none.
constexpr double STRAY_X = 100e-6, STRAY_Y = 60e-6, STRAY_TOP = 20e-6, STRAY_CORNER = 23e-6;

// A representation context in the `length` unit that declares `uncertainty` of that unit for
// its lengths, or nothing.
Id context_declaring(StepBuilder& step, Id length, std::optional<double> uncertainty) {
    const Id radian = step.add("(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.))");
    std::string declared;
    if (uncertainty) {
        declared =
            fmt::format("GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#{}))",
                        step.add(fmt::format("UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE({}),#{},"
                                             "'distance_accuracy_value','confusion accuracy')",
                                             test::step_real(*uncertainty), length)));
    }
    return step.add(
        fmt::format("(GEOMETRIC_REPRESENTATION_CONTEXT(3){}GLOBAL_UNIT_ASSIGNED_CONTEXT((#{},#{}))"
                    "REPRESENTATION_CONTEXT('',''))",
                    declared, length, radian));
}

std::string block_with_a_stray_top(std::optional<double> uncertainty, Id* top_face) {
    StepBuilder step;
    EdgeSet edges(step);
    const auto corner = [](int i) {
        return P3{i & 1 ? STRAY_X : 0.0, i & 2 ? STRAY_Y : 0.0, i & 4 ? STRAY_CORNER : 0.0};
    };
    std::vector<Id> faces;
    const int sides[5][4] = {{0, 2, 3, 1}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : sides)
        faces.push_back(
            edges.planar_face({corner(f[0]), corner(f[1]), corner(f[2]), corner(f[3])}));
    const int ring[4] = {4, 5, 7, 6};
    std::vector<Id> top;
    for (int k = 0; k < 4; ++k)
        top.push_back(edges.oriented(corner(ring[k]), corner(ring[(k + 1) % 4])));
    *top_face = step.face({step.bound(step.loop(top))},
                          step.plane({0, 0, STRAY_TOP}, {0, 0, 1}, {1, 0, 0}));
    faces.push_back(*top_face);
    const Id metre = step.add("(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT($,.METRE.))");
    step.solid_representation(step.shell(faces), context_declaring(step, metre, uncertainty));
    return step.text();
}

struct StrayTopCase {
    const char* name;
    std::optional<double> uncertainty;
    bool meshed_whole;
};

void PrintTo(const StrayTopCase& c, std::ostream* os) {
    *os << c.name;
}

class DeclaredUncertainty : public testing::TestWithParam<StrayTopCase> {};

// Boundary points within the uncertainty the file declares are on their surface: the top is
// meshed whole, from its own corners. Without such an uncertainty, the top stays unmeshed and is
// named as before.
TEST_P(DeclaredUncertainty, CountsAsOnTheSurface) {
    Id top = 0;
    const Loaded loaded = load_text(block_with_a_stray_top(GetParam().uncertainty, &top));
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::Model& m = loaded.model();
    EXPECT_EQ(m.stats.faces, 6u);
    if (!GetParam().meshed_whole) {
        EXPECT_EQ(m.stats.unmeshed_faces, 1u);
        EXPECT_TRUE(loaded.logged(fmt::format(
            "face #5 (entity #{}, plane) left unmeshed: boundary did not project onto the surface",
            top)));
        return;
    }
    EXPECT_EQ(m.stats.unmeshed_faces, 0u);
    EXPECT_EQ(m.stats.fast_path_faces, 6u);
    EXPECT_EQ(m.bbox_min, (model::Vec3{0, 0, 0}));
    EXPECT_EQ(m.bbox_max, (model::Vec3{STRAY_X, STRAY_Y, STRAY_CORNER}));
    const double volume = STRAY_X * STRAY_Y * STRAY_CORNER;
    EXPECT_NEAR(model::meshed_volume(m), volume, 1e-6 * volume);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeclaredUncertainty,
                         testing::Values(StrayTopCase{"of_12_6_um", 1.26e-5, true},
                                         StrayTopCase{"of_20_um", 2e-5, true},
                                         StrayTopCase{"of_1_um", 1e-6, false},
                                         StrayTopCase{"none", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A unit box in millimetres whose top face lies on a cylinder of radius 5 whose axis runs along
// the top's middle line: the top's edges stand 4.5 to 5 off that surface. Its context declares
// `uncertainty` millimetres for its lengths, or nothing.
std::string box_topped_by_a_wide_cylinder(std::optional<double> uncertainty, Id* top_face) {
    StepBuilder step;
    EdgeSet edges(step);
    std::vector<Id> faces = test::box_faces(edges, {0, 0, 0}, {1, 1, 1});
    const P3 ring[4] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    std::vector<Id> top;
    for (int k = 0; k < 4; ++k) top.push_back(edges.oriented(ring[k], ring[(k + 1) % 4]));
    *top_face = step.face({step.bound(step.loop(top))},
                          step.cylinder({0, 0.5, 1}, {1, 0, 0}, {0, 0, 1}, 5.0));
    faces[1] = *top_face;
    const Id millimetre = step.add("(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))");
    step.product("box", step.solid_representation(
                            step.shell(faces), context_declaring(step, millimetre, uncertainty)));
    return step.text();
}

struct WideCylinderCase {
    const char* name;
    std::optional<double> uncertainty;
};

void PrintTo(const WideCylinderCase& c, std::ostream* os) {
    *os << c.name;
}

class FaceFarOffItsSurface : public testing::TestWithParam<WideCylinderCase> {};

// A boundary standing more than four times the face's size off its surface is not on it,
// however much the file declares: the top stays unmeshed and is named, and the model keeps the unit
// box that the OCCT road draws, where a declared 10 mm drew the cylinder between the corners'
// projections, a half pipe reaching 5 mm beyond the box.
TEST_P(FaceFarOffItsSurface, StaysUnmeshedAndTheBoxKeepsItsSize) {
    Id top = 0;
    const std::string text = box_topped_by_a_wide_cylinder(GetParam().uncertainty, &top);
    const Loaded loaded = load_text(text);
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    const model::Model& m = loaded.model();
    EXPECT_EQ(m.stats.faces, 6u);
    EXPECT_EQ(m.stats.fast_path_faces, 5u);
    EXPECT_EQ(m.stats.unmeshed_faces, 1u);
    EXPECT_TRUE(loaded.logged(fmt::format(
        "face #1 (entity #{}, cylinder) left unmeshed: boundary did not project onto the surface",
        top)));
    EXPECT_EQ(m.bbox_min, (model::Vec3{0, 0, 0}));
    EXPECT_EQ(m.bbox_max, (model::Vec3{1, 1, 1}));

    test::TempDir folder;
    const auto path = folder / "part.step";
    std::ofstream(path, std::ios::binary) << text;
    model::LoadOptions occt;
    occt.use_cache = false;
    test::LogCapture quiet;
    const auto reference = load(path, occt);
    ASSERT_TRUE(reference) << reference.error();
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(m.bbox_min[k], reference->bbox_min[k], 1e-3) << k;
        EXPECT_NEAR(m.bbox_max[k], reference->bbox_max[k], 1e-3) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FaceFarOffItsSurface,
                         testing::Values(WideCylinderCase{"none", std::nullopt},
                                         WideCylinderCase{"zero", 0.0},
                                         WideCylinderCase{"of_10_um", 0.01},
                                         WideCylinderCase{"of_10_mm", 10.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The six faces of a unit box listed by three shells of one representation, and by a fourth in
// a representation placed at (20, 0, 0) when `placed_again`.
std::string shells_sharing_a_box(bool placed_again) {
    StepBuilder step;
    EdgeSet edges(step);
    const Id context = step.context();
    const std::vector<Id> faces = test::box_faces(edges, {0, 0, 0}, {1, 1, 1});
    std::string solids;
    for (int k = 0; k < 3; ++k)
        solids += fmt::format(
            ",#{}", step.add(fmt::format("MANIFOLD_SOLID_BREP('',#{})", step.shell(faces))));
    const Id home = step.add(fmt::format("ADVANCED_BREP_SHAPE_REPRESENTATION('',(#{}{}),#{})",
                                         step.axis({0, 0, 0}), solids, context));
    if (placed_again) {
        const Id away = step.solid_representation(step.shell(faces), context);
        step.place(away, home, step.axis({0, 0, 0}), step.axis({20, 0, 0}));
    }
    return step.text();
}

// A face is converted and meshed once, however many shells list it; the model holds it once at
// every distinct place those shells are drawn at, and counts it so.
TEST(BuiltinEngine, ShellsSharingFacesDrawEachFaceOncePerPlace) {
    const Loaded shared = load_text(shells_sharing_a_box(false));
    ASSERT_TRUE(shared.result) << shared.result.error();
    const model::Model& m = shared.model();
    EXPECT_EQ(m.stats.shells, 3u);
    EXPECT_EQ(m.stats.faces, 6u);
    EXPECT_EQ(m.stats.fast_path_faces, 6u);
    EXPECT_EQ(m.stats.triangles, 12u);
    EXPECT_EQ(m.edges.size(), 12u);
    EXPECT_NEAR(model::meshed_volume(m), 1.0, 1e-12);

    const Loaded placed = load_text(shells_sharing_a_box(true));
    ASSERT_TRUE(placed.result) << placed.result.error();
    const model::Model& p = placed.model();
    EXPECT_EQ(p.stats.shells, 4u);
    EXPECT_EQ(p.stats.faces, 12u);
    EXPECT_EQ(p.stats.fast_path_faces, 12u);
    EXPECT_EQ(p.stats.triangles, 24u);
    EXPECT_EQ(p.bbox_max, (model::Vec3{21, 1, 1}));
    EXPECT_NEAR(model::meshed_volume(p), 2.0, 1e-12);
}

// A part placed twice at each of `levels` levels: 2^levels places. The part is a unit box, or a
// ball of radius 5 when `ball`.
std::string doubled_levels(int levels, bool ball) {
    StepBuilder step;
    const Id context = step.context();
    Id child = 0;
    if (ball) {
        const Id sphere =
            step.add(fmt::format("SPHERICAL_SURFACE('',#{},5.)", step.axis({0, 0, 0})));
        const Id pole = step.add(fmt::format("VERTEX_LOOP('',#{})", step.vertex({0, 0, 5})));
        child =
            step.solid_representation(step.shell({step.face({step.bound(pole)}, sphere)}), context);
    } else {
        child = test::box_solid(step, {0, 0, 0}, {1, 1, 1}, context).second;
    }
    test::doubled_places(step, child, context, levels, 20.0);
    return step.text();
}

// Two unit boxes side by side, each a solid of its own.
std::string two_boxes() {
    StepBuilder step;
    const Id context = step.context();
    test::box_solid(step, {0, 0, 0}, {1, 1, 1}, context);
    test::box_solid(step, {2, 0, 0}, {3, 1, 1}, context);
    return step.text();
}

struct BudgetCase {
    const char* name;
    std::string text;
    std::uint64_t memory;  // bytes a load may use
    const char* error;     // none when the model fits
};

class TriangleBudget : public testing::TestWithParam<BudgetCase> {};

// The placed triangles and feature edges are counted before any copy is built: 2^15 boxes of 12
// triangles in 16 MiB, at 168 bytes a placed triangle and what its edges' points take, are
// refused; a few placed boxes are not.
TEST_P(TriangleBudget, RefusesAModelBeyondTheMemoryGivenToALoad) {
    const BudgetCase& row = GetParam();
    model::LoadOptions options;
    options.worker_memory = row.memory;
    const Loaded loaded = load_text(row.text, options);
    if (row.error == nullptr) {
        EXPECT_TRUE(loaded.result) << loaded.result.error();
    } else {
        ASSERT_FALSE(loaded.result);
        EXPECT_EQ(loaded.result.error(), row.error);
    }
}

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
// The twelve feature edges of a box, two points each.
constexpr std::uint64_t BOX = 12 * 168 + 12 * (sizeof(model::Polyline) + 2 * sizeof(model::Vec3));

INSTANTIATE_TEST_SUITE_P(
    Cases, TriangleBudget,
    testing::Values(BudgetCase{"fifteen_levels_of_two", doubled_levels(15, false), 16 * MIB,
                               "the model is too large to build here (393216 triangles and 786432 "
                               "feature-edge points)"},
                    BudgetCase{"five_levels_of_two", doubled_levels(5, false), 16 * MIB, nullptr},
                    BudgetCase{"box_that_just_fits", doubled_levels(0, false), BOX, nullptr},
                    BudgetCase{"box_a_byte_short", doubled_levels(0, false), BOX - 1,
                               "the model is too large to build here (12 triangles and 24 "
                               "feature-edge points)"},
                    BudgetCase{"box_without_room_for_its_edges", doubled_levels(0, false), 12 * 168,
                               "the model is too large to build here (12 triangles and 24 "
                               "feature-edge points)"},
                    BudgetCase{"second_shell_past_the_budget", two_boxes(), 18 * 168,
                               "the model is too large to build here (24 triangles and 48 "
                               "feature-edge points)"},
                    BudgetCase{"two_shells_that_just_fit", two_boxes(), 2 * BOX, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A part placed 2^40 times whose faces are all left out (here by QUORLIN_ONLY) is counted at
// every place without one being walked, beside a sheet drawn once; with feature edges to copy,
// the edges alone are past any budget and the load is refused before anything is placed, the
// message naming them; placed 2^60 times, their count is past 64 bits and said to be.
TEST(TriangleBudget, PlacesOfAPartWithNothingToCopyAreCountedNotWalked) {
    constexpr std::uint64_t PLACES = std::uint64_t{1} << 40;
    const auto text = [](bool box, int levels = 40) {
        StepBuilder step;
        const Id context = step.context();
        Id part = 0;
        if (box) {
            part = test::box_solid(step, {0, 0, 0}, {1, 1, 1}, context).second;
        } else {
            const Id sphere =
                step.add(fmt::format("SPHERICAL_SURFACE('',#{},5.)", step.axis({0, 0, 0})));
            const Id pole = step.add(fmt::format("VERTEX_LOOP('',#{})", step.vertex({0, 0, 5})));
            part = step.solid_representation(step.shell({step.face({step.bound(pole)}, sphere)}),
                                             context);
        }
        test::doubled_places(step, part, context, levels, 20.0);
        EdgeSet edges(step);
        step.shell({edges.planar_face({{0, 10, 10}, {0, 0, 10}, {10, 0, 10}, {10, 10, 10.005}})},
                   false);
        return step.text();
    };
    const Loaded ball = load_text(text(false), with_only(model::OnlyFaces::Retrimmed));
    ASSERT_TRUE(ball.result) << ball.result.error();
    const model::LoadStats& stats = ball.model().stats;
    EXPECT_EQ(stats.shells, PLACES + 1);
    EXPECT_EQ(stats.faces, PLACES + 1);
    EXPECT_EQ(stats.fast_path_faces, PLACES);
    EXPECT_EQ(stats.retrimmed_faces, 1u);
    EXPECT_EQ(ball.model().bbox_min[2], 10.0);

    const Loaded boxes = load_text(text(true), with_only(model::OnlyFaces::Retrimmed));
    ASSERT_FALSE(boxes.result);
    // The sheet's two triangles (the boxes place none), the sheet's 4 edges of two points and
    // the boxes' 12 at every place.
    EXPECT_EQ(boxes.result.error(),
              fmt::format("the model is too large to build here (2 triangles and {} feature-edge "
                          "points)",
                          8 + 24 * PLACES));
    const Loaded past_64_bits = load_text(text(true, 60), with_only(model::OnlyFaces::Retrimmed));
    ASSERT_FALSE(past_64_bits.result);
    EXPECT_EQ(past_64_bits.result.error(),
              "the model is too large to build here (2 triangles and more than "
              "18446744073709551615 feature-edge points)");
}

// 2^15 balls are refused before anything is placed: not one allocation of 4 MiB is made, where
// a single group of their copies would need gigabytes.
TEST(TriangleBudget, PlacementExplosionIsRefusedBeforeItAllocates) {
    const Loaded ball = load_text(doubled_levels(0, true));
    ASSERT_TRUE(ball.result) << ball.result.error();
    const std::uint64_t triangles = ball.model().stats.triangles;
    model::LoadOptions options;
    options.worker_memory = 8 * 1024 * MIB;
    const std::string text = doubled_levels(15, true);
    const test::RefusedAllocations refused(4 * MIB);
    const Loaded exploded = load_text(text, options);
    ASSERT_FALSE(exploded.result);
    EXPECT_EQ(
        exploded.result.error(),
        fmt::format("the model is too large to build here ({} triangles)", 32768 * triangles));
}

struct FailureCase {
    const char* name;
    std::string text;
    const char* message;  // the whole message, or its start when it ends with ": "
};

class BuiltinEngineFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(BuiltinEngineFailure, EndsTheLoadWithItsMessage) {
    const Loaded loaded = load_text(GetParam().text);
    ASSERT_FALSE(loaded.result);
    const std::string message = GetParam().message;
    if (message.ends_with(": ")) {
        EXPECT_TRUE(loaded.result.error().starts_with(message)) << loaded.result.error();
    } else {
        EXPECT_EQ(loaded.result.error(), message);
    }
}

std::string without_data() {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
           "FILE_NAME('t.stp','',(''),(''),'','','');\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\n"
           "ENDSEC;\nEND-ISO-10303-21;\n";
}

std::string without_shells() {
    StepBuilder step;
    step.point({0, 0, 0});
    return step.text();
}

INSTANTIATE_TEST_SUITE_P(Cases, BuiltinEngineFailure,
                         testing::Values(FailureCase{"not_step", "solid 1\nfacet normal 0 0 1\n",
                                                     "not a readable STEP file: "},
                                         FailureCase{"empty", "", "not a readable STEP file: "},
                                         FailureCase{"no_data", without_data(),
                                                     "the file has no DATA section"},
                                         FailureCase{"no_shell", without_shells(),
                                                     "no geometry could be read from the file"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BuiltinEngine, MissingFileCannotBeRead) {
    const auto result = load_step_builtin("/nonexistent/folder/part.step", {});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("cannot read file: ")) << result.error();
}

struct JoinCase {
    const char* name;
    std::vector<kernel::EdgeUse> uses;
    std::vector<model::Vec3> expected;  // empty: no loop
};

class JoinWireEdges : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinWireEdges, ConcatenatesPolylinesInWireOrder) {
    // Edge 0: (0,0)-(1,0)-(2,0); edge 1: (2,0)-(2,2); edge 2: (0,0)-(2,2) with a near-repeat.
    const std::vector<std::vector<model::Vec3>> polylines = {
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
        {{2, 0, 0}, {2, 2, 0}},
        {{0, 0, 0}, {1e-7, 0, 0}, {2, 2, 0}},
    };
    kernel::Wire wire;
    wire.uses = GetParam().uses;
    const auto loops = join_wire_edges(std::span<const kernel::Wire>(&wire, 1), polylines);
    if (GetParam().expected.empty()) {
        EXPECT_TRUE(loops.empty());
        return;
    }
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinWireEdges,
    testing::Values(JoinCase{"triangle",
                             {{0, true, {}}, {1, true, {}}, {2, false, {}}},
                             {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 2, 0}}},
                    JoinCase{"reversed",
                             {{2, true, {}}, {1, false, {}}, {0, false, {}}},
                             {{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {1, 0, 0}}},
                    JoinCase{"unknown_edge_adds_nothing",
                             {{0, true, {}}, {7, true, {}}, {1, true, {}}, {2, false, {}}},
                             {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 2, 0}}},
                    JoinCase{"there_and_back", {{1, true, {}}, {1, false, {}}}, {}},
                    JoinCase{"empty", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveEntityIds, OrientedFacesStandForTheirFaces) {
    StepBuilder step;
    EdgeSet edges(step);
    const Id face = edges.planar_face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    const Id oriented = step.add(fmt::format("ORIENTED_FACE('',*,#{},.F.)", face));
    const Id odd = step.add("ORIENTED_FACE('',*,$,.F.)");
    const std::string text = step.text();
    auto exchange = step::parse(step::StepText::adopt(text));
    ASSERT_TRUE(exchange);
    const step::EntityTable table = step::build_entity_table(exchange->sections().front());
    const std::vector<step::EntityId> params = {face, oriented, 0, odd, 99999};
    EXPECT_EQ(resolve_entity_ids(params, table),
              (std::vector<step::EntityId>{face, face, 0, odd, 99999}));
}

}  // namespace
}  // namespace quorlin::loader
