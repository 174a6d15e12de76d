#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <fstream>
#include <new>
#include <string>

#include "loader/load.hpp"
#include "refused_allocation.hpp"
#include "support/step_builder.hpp"
#include "support/temp_dir.hpp"
#include "tessellate/triangulation.hpp"

namespace quorlin::loader {
namespace {

// A ball of radius 5: one face of some 47 000 triangles, whose merged mesh runs to megabytes.
// `padding` goes into its DATA section as it is.
std::string ball_step(const std::string& padding = "") {
    test::StepBuilder step;
    const test::Id sphere =
        step.add(fmt::format("SPHERICAL_SURFACE('',#{},5.)", step.axis({0, 0, 0})));
    const test::Id loop = step.add(fmt::format("VERTEX_LOOP('',#{})", step.vertex({0, 0, 5})));
    step.solid_representation(step.shell({step.face({step.bound(loop)}, sphere)}), step.context());
    step.raw(padding);
    return step.text();
}

// 100 000 instances of a type no reader knows, 14 bytes each: the parser's list of them, 16
// bytes an instance, outgrows the file.
std::string many_instances() {
    std::string text;
    for (int id = 1'000'000; id < 1'100'000; ++id) text += fmt::format("#{}=A();\n", id);
    return text;
}

// A 300 x 300 grid of quads, each cut in two by the soup builder.
std::string grid_obj() {
    constexpr int SIDE = 300;
    std::string text;
    for (int j = 0; j <= SIDE; ++j)
        for (int i = 0; i <= SIDE; ++i) text += fmt::format("v {} {} 0\n", i, j);
    const auto at = [](int i, int j) { return j * (SIDE + 1) + i + 1; };
    for (int j = 0; j < SIDE; ++j)
        for (int i = 0; i < SIDE; ++i)
            text += fmt::format("f {} {} {} {}\n", at(i, j), at(i + 1, j), at(i + 1, j + 1),
                                at(i, j + 1));
    return text;
}

struct RefusalCase {
    const char* name;
    const char* file;
    std::string text;
    model::Engine engine;
    std::size_t refused_from;  // bytes: an allocation this large or larger fails
};

class OutOfMemory : public testing::TestWithParam<RefusalCase> {};

TEST_P(OutOfMemory, EndsTheLoadWithOneLineAndTheNextLoadWorks) {
    const RefusalCase& row = GetParam();
    test::TempDir folder;
    const auto path = folder / row.file;
    std::ofstream(path, std::ios::binary) << row.text;
    model::LoadOptions options;
    options.engine = row.engine;
    options.use_cache = false;
    {
        const test::RefusedAllocations refused(row.refused_from);
        const auto failed = load(path, options);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), "the file needs more memory than this machine can give");
    }
    // Nothing of the failed load stays in the way.
    const auto loaded = load(path, options);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_GT(loaded->stats.triangles, 40000u);
}

constexpr std::size_t KIB = 1024;

// A ball whose file is refused its first block past the file's size plus `past`: the built-in
// engine's buffer of the file's bytes (the size plus one) while reading, its list of instances
// while parsing. The file is readable: no stage may blame it.
RefusalCase refused_past_file_size(const char* name, std::string text, std::size_t past) {
    const std::size_t size = text.size();
    return {name, "ball.step", std::move(text), model::Engine::Natif, size + past};
}

INSTANTIATE_TEST_SUITE_P(
    Roads, OutOfMemory,
    testing::Values(refused_past_file_size("built_in_engine_read",
                                           ball_step("/*" + std::string(300'000, '-') + "*/\n"), 1),
                    refused_past_file_size("built_in_engine_parse", ball_step(many_instances()), 2),
                    RefusalCase{"built_in_engine_mesh", "ball.step", ball_step(),
                                model::Engine::Natif, 256 * KIB},
                    RefusalCase{"built_in_engine_any_block", "ball.step", ball_step(),
                                model::Engine::Natif, 4 * KIB},
                    RefusalCase{"obj_soup", "grid.obj", grid_obj(), model::Engine::Occt, 256 * KIB},
                    RefusalCase{"obj_text", "grid.obj", grid_obj(), model::Engine::Occt, 4 * KIB}),
    [](const auto& info) { return std::string(info.param.name); });

// The retrim's triangulation takes each point in whole or refuses it; a refused allocation
// inside it is passed on, not taken for a point it cannot hold, which would mesh the face from
// the points that happened to go in. Its blocks of triangles grow a little each time: with the
// first few taken, the later ones pass a refusal of 3 KiB well before the lists of positions do.
TEST(OutOfMemory, RetrimTriangulationPassesTheRefusalOn) {
    tessellate::Triangulation triangulation;
    const auto point = [](int k) {
        return model::Vec2{std::cos(k * 2.4) * std::sqrt(k + 1.0),
                           std::sin(k * 2.4) * std::sqrt(k + 1.0)};
    };
    for (int k = 0; k < 20; ++k) ASSERT_TRUE(triangulation.insert(point(k)));
    const test::RefusedAllocations refused(3 * KIB);
    EXPECT_THROW(
        {
            for (int k = 20; k < 120; ++k) (void)triangulation.insert(point(k));
        },
        std::bad_alloc);
}

}  // namespace
}  // namespace quorlin::loader
