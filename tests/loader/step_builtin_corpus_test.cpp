#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "loader/load.hpp"
#include "model/geometry.hpp"
#include "step/parse.hpp"
#include "step/units.hpp"
#include "support/log_capture.hpp"

// Corpus files through the built-in engine, checked against the OCCT road on the same file.
namespace quorlin::loader {
namespace {

namespace fs = std::filesystem;

using namespace model::vector_ops;

const fs::path STEP_CORPUS = fs::path(QUORLIN_CORPUS_DIR) / "step";

model::LoadOptions engine_options(model::Engine engine) {
    model::LoadOptions options;
    options.engine = engine;
    options.use_cache = false;
    options.check_volume = true;
    return options;
}

// Millimetres per unit of the file's first shell: OCCT's lengths are in millimetres, the
// built-in engine keeps the file's.
double length_mm(const fs::path& path) {
    auto text = step::read_step_text(path);
    auto exchange = step::parse(std::move(text.value()));
    return step::first_shell_length_mm(*exchange);
}

class BuiltinEngineCorpus : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!fs::exists(STEP_CORPUS / GetParam())) GTEST_SKIP() << GetParam() << " is missing";
    }
    test::LogCapture quiet;
};

// Angles in degrees, a spindle torus, inches, an assembly placing parts several times, several
// colours: the same faces as OCCT, none unmeshed, the same box and volume.
TEST_P(BuiltinEngineCorpus, AgreesWithTheOcctRoad) {
    const fs::path path = STEP_CORPUS / GetParam();
    const auto ours = load(path, engine_options(model::Engine::Natif));
    const auto occt = load(path, engine_options(model::Engine::Occt));
    ASSERT_TRUE(ours) << ours.error();
    ASSERT_TRUE(occt) << occt.error();
    EXPECT_EQ(ours->stats.faces, occt->stats.faces);
    EXPECT_EQ(ours->stats.unmeshed_faces, 0u);
    EXPECT_EQ(ours->stats.shells, occt->solids.size());
    const double scale = length_mm(path);
    const double size = model::length(occt->bbox_max - occt->bbox_min);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(ours->bbox_min[k] * scale, occt->bbox_min[k], 1e-3 * size) << k;
        EXPECT_NEAR(ours->bbox_max[k] * scale, occt->bbox_max[k], 1e-3 * size) << k;
    }
    ASSERT_TRUE(occt->exact_volume.has_value());
    const double exact = *occt->exact_volume;
    EXPECT_NEAR(model::meshed_volume(*ours) * scale * scale * scale, exact, 0.02 * std::abs(exact));
    // The colours OCCT shows, byte for byte.
    std::vector<std::uint32_t> ours_keys, occt_keys;
    for (const auto& g : ours->groups) ours_keys.push_back(model::colour_key(g.colour));
    for (const auto& g : occt->groups) occt_keys.push_back(model::colour_key(g.colour));
    std::sort(ours_keys.begin(), ours_keys.end());
    std::sort(occt_keys.begin(), occt_keys.end());
    occt_keys.erase(std::unique(occt_keys.begin(), occt_keys.end()), occt_keys.end());
    EXPECT_EQ(ours_keys, occt_keys);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BuiltinEngineCorpus,
    testing::Values("cadquery_red_cube_blue_cylinder.step", "so100_Passive_Horn_01.step",
                    "pyocc_face_recognition_sample_part.stp", "occt_screw.step",
                    "s1-c5-214_external_refs/TAIL_TURBINE.stp", "pyocc_as1-oc-214.stp",
                    "stepcode_io1-cm-214.stp"),
    [](const auto& info) {
        std::string name = fs::path(info.param).stem().string();
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

// Every corpus STEP file either loads or ends with one of the engine's own messages.
TEST(BuiltinEngineCorpusFiles, EveryFileLoadsOrGivesOneOfTheEnginesMessages) {
    if (!fs::is_directory(STEP_CORPUS)) GTEST_SKIP() << STEP_CORPUS << " is missing";
    test::LogCapture quiet;
    const std::array<std::string, 5> messages = {
        "cannot read file: ", "not a readable STEP file: ", "the file has no DATA section",
        "no geometry could be read from the file", "the geometry read from the file has no size"};
    int loaded = 0;
    for (const auto& entry : fs::recursive_directory_iterator(STEP_CORPUS)) {
        if (!entry.is_regular_file()) continue;
        const auto result = load(entry.path(), engine_options(model::Engine::Natif));
        if (result) {
            ++loaded;
            EXPECT_GT(result->stats.triangles, 0u) << entry.path();
            continue;
        }
        const bool known = std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
            return result.error().starts_with(m);
        });
        EXPECT_TRUE(known) << entry.path() << ": " << result.error();
    }
    EXPECT_GT(loaded, 30);
}

}  // namespace
}  // namespace quorlin::loader
