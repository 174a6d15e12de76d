/*
 * Loads the CAD files of a corpus folder through the public loader and checks the models that come
 * out. One test sweeps all the files and accepts either a sound model or a one-line message; the
 * others hold chosen files to their face counts and one large face to a memory limit. All of them
 * share expect_sound_model for the structure of a model. Without the corpus the tests skip instead
 * of failing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "loader/load.hpp"

namespace quorlin::occt {
namespace {

// Too long for a sweep: the terrain, one B-spline face of 312 x 323 poles, takes about 20 s
// to mesh at the default tolerance (631,838 triangles).
constexpr std::string_view SLOW_TO_MESH[] = {"brep/occt_terrain.brep"};

// The comparison is on the path relative to the corpus root, so an entry in the list needs its
// folder as well as its file name.
bool slow_to_mesh(const std::filesystem::path& file, const std::filesystem::path& root) {
    const std::string name = std::filesystem::relative(file, root).string();
    return std::find(std::begin(SLOW_TO_MESH), std::end(SLOW_TO_MESH), name) !=
           std::end(SLOW_TO_MESH);
}

std::vector<std::filesystem::path> corpus_files() {
    const std::filesystem::path root = QUORLIN_CORPUS_DIR;
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"step", "iges", "brep"}) {
        // With an error code the check does not throw, so a folder that is absent is passed over
        // and the others are still read.
        std::error_code error;
        if (!std::filesystem::is_directory(root / folder, error)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            if (entry.is_regular_file() && !slow_to_mesh(entry.path(), root))
                files.push_back(entry.path());
        }
    }
    // A directory is walked in no fixed order; sorting keeps the printed table the same from run
    // to run.
    std::sort(files.begin(), files.end());
    return files;
}

// The invariants every consumer relies on, checked on a model straight from the loader.
void expect_sound_model(const model::Model& model, const std::string& file) {
    // An ASSERT leaves only this function, so a sweep goes on to its next file after a failure.
    // The bounds on indices are ASSERTs because later checks index with them or would repeat the
    // same failure for every corner.
    ASSERT_FALSE(model.groups.empty()) << file;
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_LE(model.bbox_min[axis], model.bbox_max[axis]) << file;
    for (const auto& group : model.groups) {
        const auto& mesh = group.mesh;
        // A colour value that is not a number fails as well, since it compares false with both
        // bounds.
        for (const double c : group.colour) {
            EXPECT_GE(c, 0.0) << file;
            EXPECT_LE(c, 1.0) << file;
        }
        for (const auto& triangle : mesh.triangles) {
            for (const auto& corner : triangle) {
                ASSERT_LT(corner.position, mesh.positions.size()) << file;
                ASSERT_TRUE(corner.normal.has_value()) << file;
                ASSERT_LT(*corner.normal, mesh.normals.size()) << file;
            }
        }
    }
    for (const auto& solid : model.solids) {
        for (const auto group : solid.groups) ASSERT_LT(group, model.groups.size()) << file;
        // The edges of a solid are a half-open range into the model's edges, so an empty range,
        // and an end equal to the size, are both fine.
        EXPECT_LE(solid.edges_begin, solid.edges_end) << file;
        EXPECT_LE(solid.edges_end, model.edges.size()) << file;
        if (solid.node) {
            EXPECT_LT(*solid.node, model.tree.size()) << file;
        }
    }
    for (std::size_t i = 0; i < model.tree.size(); ++i) {
        const auto& node = model.tree[i];
        if (node.parent) {
            // Parents stand before their children, which rules out cycles and lets depths be
            // worked out in one forward pass. A root has no parent and depth 0.
            ASSERT_LT(*node.parent, i) << file;
            EXPECT_EQ(node.depth, model.tree[*node.parent].depth + 1) << file;
        } else {
            EXPECT_EQ(node.depth, 0u) << file;
        }
    }
    for (const auto& polyline : model.edges) EXPECT_GE(polyline.points.size(), 2u) << file;
}

TEST(OcctCorpus, EveryFileLoadsOrGivesOneLine) {
    const auto files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "no corpus under " << QUORLIN_CORPUS_DIR;
    model::LoadOptions options;
    // With the cache off, an earlier result cannot stand in for reading and meshing the file.
    options.use_cache = false;
    const std::filesystem::path root = QUORLIN_CORPUS_DIR;
    std::printf("%-60s %-8s %10s %8s\n", "file", "result", "triangles", "seconds");
    double total = 0;
    for (const auto& file : files) {
        const auto started = std::chrono::steady_clock::now();
        const auto result = loader::load(file, options);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        total += seconds;
        const std::string name = std::filesystem::relative(file, root).string();
        if (result.ok()) {
            // The cast matches %llu whatever 64-bit type the count has.
            std::printf("%-60s %-8s %10llu %8.2f\n", name.c_str(), "loaded",
                        static_cast<unsigned long long>(result->stats.triangles), seconds);
            expect_sound_model(result.value(), name);
        } else {
            std::printf("%-60s %-8s %10s %8.2f  %s\n", name.c_str(), "message", "-", seconds,
                        result.error().c_str());
            EXPECT_FALSE(result.error().empty()) << name;
            // The message must fit on one line, so a line break anywhere in it is a failure, as is
            // an empty text.
            EXPECT_EQ(result.error().find('\n'), std::string::npos) << name;
        }
    }
    std::printf("%zu files in %.1f s\n", files.size(), total);
}

struct SurfaceModelFile {
    const char* file;
    std::uint64_t faces;  // 0: only edges or wires, no geometry to show
};

TEST(OcctCorpus, SurfaceModelsKeepEveryFace) {
    const SurfaceModelFile files[] = {
        // Two faces the sewing leaves outside every shell: the hub's nose cap and back boss.
        {"iges/pyiges_impeller.igs", 277}, {"brep/occt_face1.brep", 1},
        {"brep/occt_shell1.brep", 99},     {"brep/occt_wing.brep", 4},
        {"brep/occt_Room.brep", 5},        {"brep/occt_edge.brep", 0},
        {"brep/pyocc_wire.brep", 0},
    };
    const std::filesystem::path root = QUORLIN_CORPUS_DIR;
    model::LoadOptions options;
    options.use_cache = false;
    for (const auto& [file, faces] : files) {
        SCOPED_TRACE(file);
        // Skipping ends the whole test, so one absent file also leaves the rows after it
        // unchecked.
        if (!std::filesystem::exists(root / file)) GTEST_SKIP() << "no " << (root / file);
        const auto result = loader::load(root / file, options);
        if (faces == 0) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), "no geometry could be read from the file");
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.error();
        // Both counts matter: a face that was read but could not be meshed would still be in the
        // total.
        EXPECT_EQ(result->stats.faces, faces);
        EXPECT_EQ(result->stats.unmeshed_faces, 0u);
        expect_sound_model(result.value(), file);
    }
}

// OCCT's default triangulator needs more than a gigabyte on this face even at a coarse
// tolerance, and gigabytes more at the default one; the face is meshed all the same.
TEST(OcctCorpus, ALargeSplinePatchIsMeshedWithinAGigabyte) {
    const std::filesystem::path file =
        std::filesystem::path(QUORLIN_CORPUS_DIR) / "brep/occt_terrain.brep";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no " << file;
    model::LoadOptions options;
    options.use_cache = false;
    options.relative_tolerance = 0.01;
    // This is 1,048,576,000, a little under 2^30, while the coarser tolerance above keeps the
    // triangle count down. The last checks make sure that the face was really meshed and not
    // dropped to stay within the limit.
    options.worker_memory = std::uint64_t{1000} << 20;
    const auto result = loader::load(file, options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->stats.faces, 1u);
    EXPECT_EQ(result->stats.unmeshed_faces, 0u);
    EXPECT_GT(result->stats.triangles, 100'000u);
    expect_sound_model(result.value(), "brep/occt_terrain.brep");
}

}  // namespace
}  // namespace quorlin::occt
