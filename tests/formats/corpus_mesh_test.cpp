/*
 * Loads each STL and OBJ file of an on-disk corpus and checks that it gives either a valid model
 * or one of a few fixed messages. The first test prints a table row for each file and keeps its
 * outcome under the path relative to the corpus, then compares chosen files with the exact result
 * expected of them. The second looks deeper into two files, at solids, tree and colour groups.
 * Both load with use_cache off, and both skip rather than fail when the corpus is not there.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "formats/soup_fixtures.hpp"
#include "loader/load.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path CORPUS = QUORLIN_CORPUS_DIR;

// Every message the STL and OBJ roads may answer with.
const std::set<std::string> KNOWN_MESSAGES = {
    "no triangles found; is this an STL?",
    "no faces found; is this an OBJ?",
    "the file was read but it holds no triangles",
    "the geometry read from the file has no size",
};

// A failed load leaves triangles at 0 and a good one leaves message empty, so a file that loads
// against expectation also fails the message comparison in expect_message.
struct Outcome {
    bool ok = false;
    std::string message;
    std::uint64_t triangles = 0;
    double seconds = 0;
};

std::vector<fs::path> mesh_files() {
    std::vector<fs::path> files;
    for (const char* folder : {"stl", "obj"}) {
        // recursive_directory_iterator throws on a folder that does not exist, so without this a
        // corpus holding just one of the two could not be read.
        if (!fs::is_directory(CORPUS / folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(CORPUS / folder)) {
            const auto format = quorlin::loader::format_of(entry.path());
            // The regular-file check drops a folder even if format_of names a format for its path,
            // and the optional is tested before it is dereferenced.
            if (entry.is_regular_file() && format &&
                (*format == quorlin::loader::FileFormat::Stl ||
                 *format == quorlin::loader::FileFormat::Obj)) {
                files.push_back(entry.path());
            }
        }
    }
    // Directory iteration has no fixed order; sorting keeps the printed table the same from run to
    // run.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

TEST(CorpusMesh, EveryStlAndObjLoadsOrGivesAKnownMessage) {
    if (!fs::is_directory(CORPUS / "stl") && !fs::is_directory(CORPUS / "obj")) {
        GTEST_SKIP() << "no corpus at " << CORPUS;
    }
    quorlin::model::LoadOptions options;
    options.use_cache = false;
    std::map<std::string, Outcome> outcomes;
    fmt::print("{:<62} {:<44} {:>9} {:>8}\n", "file", "result", "triangles", "seconds");
    for (const auto& path : mesh_files()) {
        const auto start = std::chrono::steady_clock::now();
        auto result = quorlin::loader::load(path, options);
        Outcome outcome;
        // Taken right after load, so the time leaves out the model checks and the printing below.
        outcome.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        outcome.ok = result.ok();
        if (result.ok()) {
            outcome.triangles = result->stats.triangles;
            quorlin::test::expect_valid_model(*result);
        } else {
            outcome.message = result.error();
            // An EXPECT, so an unknown message does not end the loop and the remaining files still
            // get their rows.
            EXPECT_TRUE(KNOWN_MESSAGES.count(outcome.message)) << path << ": " << outcome.message;
        }
        const std::string name = fs::relative(path, CORPUS).string();
        fmt::print("{:<62} {:<44} {:>9} {:>8.3f}\n", name, outcome.ok ? "loaded" : outcome.message,
                   outcome.triangles, outcome.seconds);
        outcomes[name] = outcome;
    }

    // Stricter than the KNOWN_MESSAGES check: a file answering with a different known message
    // passes the loop but fails here.
    const auto expect_message = [&](const std::string& name, const std::string& message) {
        const auto found = outcomes.find(name);
        if (found == outcomes.end()) return;  // a trimmed corpus
        EXPECT_FALSE(found->second.ok) << name;
        EXPECT_EQ(found->second.message, message) << name;
    };
    expect_message("obj/edge/assimp_box_UTF16BE.obj", "no faces found; is this an OBJ?");
    expect_message("obj/edge/assimp_empty.obj", "no faces found; is this an OBJ?");
    expect_message("obj/edge/trimesh_obj_wireframe.obj", "no faces found; is this an OBJ?");
    expect_message("stl/edge/trimesh_empty.stl", "no triangles found; is this an STL?");
    expect_message("stl/edge/trimesh_stl_empty_ascii.stl", "no triangles found; is this an STL?");
    // This file is expected to get past the reader and be turned down for holding nothing, hence a
    // different message from the two empty files above.
    expect_message("stl/edge/trimesh_stl_empty_bin.stl",
                   "the file was read but it holds no triangles");
    expect_message("stl/edge/DERIVED_truncated_trimesh_featuretype.STL",
                   "no triangles found; is this an STL?");

    // A binary file whose header begins with "solid" is read by its length, not its header.
    if (const auto cube = outcomes.find("stl/trimesh_unit_cube.STL"); cube != outcomes.end()) {
        EXPECT_TRUE(cube->second.ok) << cube->second.message;
        // Six square faces of two triangles each.
        EXPECT_EQ(cube->second.triangles, 12u);
    }
    if (const auto two = outcomes.find("stl/trimesh_multibody.stl"); two != outcomes.end()) {
        EXPECT_TRUE(two->second.ok);
        EXPECT_EQ(two->second.triangles, 32u);
    }
}

TEST(CorpusMesh, MultibodyStlAndColouredObjKeepTheirStructure) {
    const fs::path multibody = CORPUS / "stl" / "trimesh_multibody.stl";
    const fs::path box = CORPUS / "obj" / "assimp_cube_usemtl" / "cube_usemtl.obj";
    if (!fs::exists(multibody) || !fs::exists(box)) GTEST_SKIP() << "corpus files missing";
    quorlin::model::LoadOptions options;
    options.use_cache = false;

    auto stl = quorlin::loader::load(multibody, options);
    ASSERT_TRUE(stl.ok()) << stl.error();
    EXPECT_STREQ(stl->format, "STL");
    EXPECT_EQ(stl->solids.size(), 2u);
    // Three fits a root plus one node for each of the two solids. The ASSERT also guards the
    // tree[0] access below.
    ASSERT_EQ(stl->tree.size(), 3u);
    EXPECT_EQ(stl->tree[0].name, "trimesh_multibody.stl");

    auto obj = quorlin::loader::load(box, options);
    ASSERT_TRUE(obj.ok()) << obj.error();
    EXPECT_STREQ(obj->format, "OBJ");
    // "mtl3" is defined nowhere; "mtl" and "mtl2" are both white, so they share one group.
    ASSERT_EQ(obj->groups.size(), 2u);
    // The undefined material falls back to the default colour, and its group is expected ahead of
    // the white one.
    EXPECT_EQ(obj->groups[0].colour, quorlin::model::DEFAULT_COLOUR);
    EXPECT_EQ(obj->groups[1].colour, (quorlin::model::Colour{1, 1, 1}));
    EXPECT_EQ(obj->stats.colours, 2u);
}
