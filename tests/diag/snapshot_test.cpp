/*
 * Tests the snapshot part of the diagnostics in three layers: parsing of settings and sizes,
 * placement of the camera, and real rendering checked through the PNG files it writes. The cube
 * and square models feed the last two, and their simple shapes let coverage, file length and
 * instance counts be worked out in advance. Rendering returns a result within a result, the outer
 * one for a fatal failure and the inner one for a single failed view, and the tests check both
 * levels before reading a coverage. Tests that use the rendering fixture are skipped where no
 * headless context can be made.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "diag/snapshot.hpp"
#include "gpu/context.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace quorlin::diag {
namespace {

using model::MeshCorner;
using test::EnvGuard;
using test::TempDir;

// The environment variables cleared before a settings test. One left out here would let the
// caller's shell change the outcome.
constexpr const char* SNAPSHOT_VARIABLES[] = {"QUORLIN_SNAPSHOT_SIZE",  "QUORLIN_ZOOM",
                                              "QUORLIN_VIEW_DIR",       "QUORLIN_MSAA",
                                              "QUORLIN_SNAPSHOT_EDGES", "QUORLIN_BENCH"};

// Clears every snapshot variable for one scope, so the defaults apply unless a test sets one.
class CleanSnapshotEnvironment {
public:
    CleanSnapshotEnvironment() {
        for (const char* name : SNAPSHOT_VARIABLES)
            guards_.push_back(std::make_unique<EnvGuard>(name, nullptr));
    }

private:
    std::vector<std::unique_ptr<EnvGuard>> guards_;
};

// ---------------------------------------------------------------------------------------------
// Parsing, sizes and the coverage measure

TEST(ParseReals, KeepsOnlyPiecesThatParse) {
    struct Case {
        const char* text;
        std::vector<double> reals;
    };
    const Case cases[] = {
        {"10,abc,20,30,5", {10, 20, 30, 5}},
        {" 1.5 , -2e3 ,+4", {1.5, -2000, 4}},
        {"", {}},
        {",,", {}},
        {"nan,inf,1", {1}},
        {"1 2,3", {3}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_reals(c.text), c.reals) << c.text;
}

// Pieces that fail vanish and the rest move up. 4294967296 is one more than 32 bits hold, so
// "4294967296x5" leaves just {5}, and a negative number goes the same way. How many numbers make a
// usable size is left to the settings.
TEST(ParseSnapshotSize, SplitsAtXAndCommaAndTrims) {
    struct Case {
        const char* text;
        std::vector<std::uint32_t> numbers;
    };
    const Case cases[] = {
        {"1200 x 800", {1200, 800}},
        {"640 X 480", {640, 480}},
        {"800,600", {800, 600}},
        {"800", {800}},
        {"800x600x2", {800, 600, 2}},
        {"800x", {800}},
        {"4294967296x5", {5}},
        {"-5x7", {7}},
        {"+3x4", {3, 4}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_snapshot_size(c.text), c.numbers) << c.text;
}

TEST(RoundedSize, WidthToMultiplesOf64AtLeast64HeightAtLeast1) {
    struct Case {
        PictureSize asked, rounded;
    };
    // The width goes down to a multiple of 64, as in 1200 = 18 x 64 + 48 giving 1152, and is then
    // raised to 64 if it came to 0. Rounding up instead would overflow for 4294967295, which must
    // give 4294967232.
    const Case cases[] = {
        {{1200, 900}, {1152, 900}}, {{127, 5}, {64, 5}},      {{0, 0}, {64, 1}},
        {{128, 1}, {128, 1}},       {{640, 480}, {640, 480}}, {{4294967295u, 7}, {4294967232u, 7}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rounded_size(c.asked), c.rounded) << c.asked.width << "x" << c.asked.height;
    }
}

TEST(FrameCoverage, CountsPixelsAwayFromTheBackground) {
    const std::vector<std::uint8_t> background = {38, 38, 46, 255, 38, 38, 46, 0};
    EXPECT_EQ(frame_coverage(background), 0.0);
    // An empty frame has no pixels to divide by, and the answer is 0 rather than 0 / 0.
    EXPECT_EQ(frame_coverage({}), 0.0);
    const std::vector<std::uint8_t> partial = {1, 2, 3};  // no whole pixel
    EXPECT_EQ(frame_coverage(partial), 0.0);
    // Distance 12 is still background, 13 is not; alpha never matters; a trailing partial
    // pixel is ignored.
    const std::vector<std::uint8_t> mixed = {42, 42, 50,  0,  42, 42, 51, 255, 0,
                                             0,  0,  255, 38, 38, 46, 9,  200};
    EXPECT_DOUBLE_EQ(frame_coverage(mixed), 0.5);
}

// Each value is set alone over a cleared environment. Text that cannot be used falls back to the
// default instead of causing an error.
TEST(SnapshotSettings, ReadsTheEnvironmentAsDescribed) {
    struct Case {
        const char* name;
        const char* value;
        // The lambdas below capture nothing and so convert to this plain function pointer. A
        // failed ASSERT inside one leaves just that lambda, before it reads an empty optional, and
        // the loop goes on.
        void (*check)(const SnapshotSettings&);
    };
    // Only a value of 1 turns multisampling off, and only the exact text "0" turns edges off, not
    // "00" or "off". A size needs two numbers and a zoom four, counted after bad pieces are
    // dropped. The direction 0,3,4 is divided by its length 5 to give 0.6 and 0.8, while 0,0,0 has
    // no direction and stays unset.
    const Case cases[] = {
        {"QUORLIN_MSAA", "1", [](const SnapshotSettings& s) { EXPECT_EQ(s.samples, 1); }},
        {"QUORLIN_MSAA", "+1", [](const SnapshotSettings& s) { EXPECT_EQ(s.samples, 1); }},
        {"QUORLIN_MSAA", "2", [](const SnapshotSettings& s) { EXPECT_EQ(s.samples, 4); }},
        {"QUORLIN_MSAA", "8", [](const SnapshotSettings& s) { EXPECT_EQ(s.samples, 4); }},
        {"QUORLIN_MSAA", "four", [](const SnapshotSettings& s) { EXPECT_EQ(s.samples, 4); }},
        {"QUORLIN_SNAPSHOT_EDGES", "0", [](const SnapshotSettings& s) { EXPECT_FALSE(s.edges); }},
        {"QUORLIN_SNAPSHOT_EDGES", "00", [](const SnapshotSettings& s) { EXPECT_TRUE(s.edges); }},
        {"QUORLIN_SNAPSHOT_EDGES", "off", [](const SnapshotSettings& s) { EXPECT_TRUE(s.edges); }},
        {"QUORLIN_SNAPSHOT_EDGES", "", [](const SnapshotSettings& s) { EXPECT_TRUE(s.edges); }},
        {"QUORLIN_BENCH", "+3", [](const SnapshotSettings& s) { EXPECT_EQ(s.bench_frames, 3u); }},
        {"QUORLIN_BENCH", "x", [](const SnapshotSettings& s) { EXPECT_EQ(s.bench_frames, 0u); }},
        {"QUORLIN_SNAPSHOT_SIZE", "800",
         [](const SnapshotSettings& s) { EXPECT_FALSE(s.size.has_value()); }},
        {"QUORLIN_SNAPSHOT_SIZE", " 640 X 480 ",
         [](const SnapshotSettings& s) {
             ASSERT_TRUE(s.size.has_value());
             EXPECT_EQ(*s.size, (PictureSize{640, 480}));
         }},
        {"QUORLIN_ZOOM", "1,2,3",
         [](const SnapshotSettings& s) { EXPECT_FALSE(s.zoom.has_value()); }},
        {"QUORLIN_ZOOM", "10,abc,20,30,5",
         [](const SnapshotSettings& s) {
             ASSERT_TRUE(s.zoom.has_value());
             EXPECT_EQ(*s.zoom, (std::array<double, 4>{10, 20, 30, 5}));
         }},
        {"QUORLIN_VIEW_DIR", "0,0,0",
         [](const SnapshotSettings& s) { EXPECT_FALSE(s.view_direction.has_value()); }},
        {"QUORLIN_VIEW_DIR", "0,3,4",
         [](const SnapshotSettings& s) {
             ASSERT_TRUE(s.view_direction.has_value());
             EXPECT_NEAR(s.view_direction->y, 0.6, 1e-12);
             EXPECT_NEAR(s.view_direction->z, 0.8, 1e-12);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // Clearing comes first, or it would wipe out the value under test. The two are destroyed
        // in reverse order, so the single setting is undone before the clearing is.
        CleanSnapshotEnvironment clean;
        EnvGuard set(c.name, c.value);
        c.check(snapshot_settings_from_environment());
    }
    CleanSnapshotEnvironment clean;
    const SnapshotSettings defaults = snapshot_settings_from_environment();
    EXPECT_EQ(defaults.samples, 4);
    EXPECT_TRUE(defaults.edges);
    EXPECT_EQ(defaults.bench_frames, 0u);
}

// ---------------------------------------------------------------------------------------------
// Fixtures: a closed coloured cube and an open square

constexpr model::Colour CUBE_COLOUR{0.2, 0.5, 0.85};

// The cube -1..1 on every axis, six quads wound counter-clockwise seen from outside, with its
// twelve edges.
model::Model cube_model(bool closed = true) {
    model::Model model;
    model::Mesh mesh;
    // Bits 0, 1 and 2 of the index pick +1 on x, y and z, so corner 5 is (1, -1, 1). The face and
    // edge tables below depend on this numbering.
    for (int i = 0; i < 8; ++i)
        mesh.positions.push_back({i & 1 ? 1.0 : -1.0, i & 2 ? 1.0 : -1.0, i & 4 ? 1.0 : -1.0});
    const std::uint32_t faces[6][4] = {{4, 5, 7, 6}, {0, 2, 3, 1}, {1, 3, 7, 5},
                                       {0, 4, 6, 2}, {2, 6, 7, 3}, {0, 1, 5, 4}};
    for (const auto& face : faces) {
        model::Quad quad;
        for (int k = 0; k < 4; ++k) quad[k] = MeshCorner{{}, {}, face[k]};
        mesh.quads.push_back(quad);
    }
    model.groups.push_back({mesh, CUBE_COLOUR});
    // The two ends of an edge differ in a single bit: the first four run along x, the next four
    // along y and the last four along z.
    const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                              {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& edge : edges)
        model.edges.push_back({{mesh.positions[edge[0]], mesh.positions[edge[1]]}});
    model::Solid solid;
    solid.groups = {0};
    solid.closed = closed;
    model.solids.push_back(solid);
    // Two triangles for each of the six quads, set by hand because the bench line prints this
    // figure and does not count the mesh.
    model.stats.triangles = 12;
    model.bbox_min = {-1, -1, -1};
    model.bbox_max = {1, 1, 1};
    return model;
}

// The square -1..1 in the plane z = 0, wound clockwise seen from +z: the front view sees its
// back. Listed by one solid when `closed_solid` is given.
model::Model square_model(std::optional<bool> closed_solid) {
    model::Model model;
    model::Mesh mesh;
    mesh.positions = {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}};
    mesh.triangles.push_back({MeshCorner{{}, {}, 0}, MeshCorner{{}, {}, 1}, MeshCorner{{}, {}, 2}});
    mesh.triangles.push_back({MeshCorner{{}, {}, 0}, MeshCorner{{}, {}, 2}, MeshCorner{{}, {}, 3}});
    model.groups.push_back({mesh, {0.85, 0.25, 0.25}});
    if (closed_solid) {
        model::Solid solid;
        solid.groups = {0};
        solid.closed = *closed_solid;
        model.solids.push_back(solid);
    }
    model.stats.triangles = 2;
    model.bbox_min = {-1, -1, 0};
    model.bbox_max = {1, 1, 0};
    return model;
}

// Group 0 is listed by the open solid alone and is open. Group 1 is listed by both, and the closed
// one comes later and wins. Group 2 is listed by none and counts as closed.
TEST(OpenGroups, TheLastSolidListingAGroupDecides) {
    model::Model model = cube_model();
    model.groups.push_back(model.groups[0]);
    model.groups.push_back(model.groups[0]);
    model.solids.clear();
    model::Solid open, closed;
    open.groups = {0, 1, 99};  // 99 lies outside the groups and is skipped
    closed.groups = {1};
    closed.closed = true;
    model.solids = {open, closed};
    EXPECT_EQ(open_groups(model), (std::vector<bool>{true, false, false}));
}

// ---------------------------------------------------------------------------------------------
// Camera

TEST(PlaceCamera, FramesTheBoxFromTwiceItsLargestSide) {
    model::Model model = cube_model();
    model.bbox_min = {0, 0, 0};
    model.bbox_max = {4, 2, 2};
    auto camera = place_camera(model, SnapshotView::Front, {});
    ASSERT_TRUE(camera.ok()) << camera.error();
    EXPECT_EQ(camera->target, glm::dvec3(2, 1, 1));
    EXPECT_DOUBLE_EQ(camera->extent, 4.0);
    EXPECT_EQ(camera->eye, glm::dvec3(2, 1, 9));
    EXPECT_EQ(camera->up, glm::dvec3(0, 1, 0));
    // R = |(2,1,1)| = sqrt 6, D = 8: far = D + 1.5 R, p = D - 1.5 R.
    const double r = std::sqrt(6.0), far = 8 + 1.5 * r, p = 8 - 1.5 * r;
    EXPECT_DOUBLE_EQ(camera->far, far);
    EXPECT_DOUBLE_EQ(camera->near, far * p / (2 * far - p));
    // The placement maps the camera's origin to the eye and its -Z to the target.
    const glm::dvec4 eye = camera->placement * glm::dvec4(0, 0, 0, 1);
    // A camera looks along its own -Z, so the point 8 ahead of it has to land on the target.
    const glm::dvec4 ahead = camera->placement * glm::dvec4(0, 0, -8, 1);
    EXPECT_NEAR(glm::distance(glm::dvec3(eye), camera->eye), 0.0, 1e-12);
    EXPECT_NEAR(glm::distance(glm::dvec3(ahead), camera->target), 0.0, 1e-12);
}

// The usual Y up would be parallel to the direction of view, and their cross product would be
// zero, leaving no sideways axis. The direction from the settings also replaces that of the view.
// The cube's side is 2, so the eye is 4 away.
TEST(PlaceCamera, ViewDirectionAlongYTakesZAsUp) {
    SnapshotSettings settings;
    settings.view_direction = glm::dvec3(0, 1, 0);
    auto camera = place_camera(cube_model(), SnapshotView::Standard, settings);
    ASSERT_TRUE(camera.ok()) << camera.error();
    EXPECT_EQ(camera->eye, glm::dvec3(0, 4, 0));
    EXPECT_EQ(camera->up, glm::dvec3(0, 0, 1));
}

// The first three zoom values are the new target and the fourth scales the largest side: 0.25 x 2
// = 0.5, seen from twice that, so the eye is 1 to the left of x = 1. The far plane still uses R =
// sqrt 3 of the whole box, so geometry outside the zoom is not clipped.
TEST(PlaceCamera, ZoomMovesTheTargetButNotTheClipBox) {
    SnapshotSettings settings;
    settings.zoom = {1, 0, 0, 0.25};
    auto camera = place_camera(cube_model(), SnapshotView::Left, settings);
    ASSERT_TRUE(camera.ok()) << camera.error();
    EXPECT_EQ(camera->target, glm::dvec3(1, 0, 0));
    EXPECT_EQ(camera->eye, glm::dvec3(0, 0, 0));
    // D = 0 from the box centre: p falls back to far * 1e-4.
    EXPECT_DOUBLE_EQ(camera->far, 1.5 * std::sqrt(3.0));
}

// A zoom factor of 0 makes the distance 0, so eye and target coincide and no direction of view
// exists. Several tests use this as a failure that needs no broken GPU or disk.
SnapshotSettings eye_on_target() {
    SnapshotSettings settings;
    settings.zoom = {0, 0, 0, 0};
    return settings;
}

TEST(PlaceCamera, AnEyeOnTheTargetCannotBePlaced) {
    auto camera = place_camera(cube_model(), SnapshotView::Front, eye_on_target());
    ASSERT_FALSE(camera.ok());
    EXPECT_EQ(camera.error(), "the camera could not be placed");
}

// ---------------------------------------------------------------------------------------------
// Rendering through EGL

struct Decoded {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    std::array<int, 3> at(std::uint32_t x, std::uint32_t y) const {
        // Widened before multiplying, so that a large picture does not overflow 32 bits.
        const std::size_t i = (std::size_t{y} * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
};

// Reads a picture back through libpng's simplified interface. If the file cannot be opened as a
// PNG, the failure is recorded and an empty picture returned, which the caller sees as a width of
// 0.
Decoded decode_png(const std::filesystem::path& path) {
    png_image image{};
    // libpng checks this field, so it has to be set before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << ": " << image.message;
        return {};
    }
    // Set after the header is read and before the buffer is sized: PNG_IMAGE_SIZE works from the
    // format, and the second call converts the pixels to it.
    image.format = PNG_FORMAT_RGBA;
    Decoded decoded{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr))
        ADD_FAILURE() << path << ": " << image.message;
    return decoded;
}

// The writer's file length: raw rows with a filter byte, stored blocks of 65535, 63 bytes of
// signature, chunks and checksums.
std::uintmax_t png_length(std::uint32_t width, std::uint32_t height) {
    const std::uintmax_t raw = std::uintmax_t{height} * (std::uintmax_t{width} * 4 + 1);
    return raw + 5 * ((raw + 65534) / 65535) + 63;
}

// Everything written to a temporary stream, as text.
class CapturedStream {
public:
    CapturedStream() : file_(std::tmpfile()) {}
    ~CapturedStream() {
        if (file_) std::fclose(file_);
    }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;
    std::FILE* get() const { return file_; }
    // Flushes and goes back to the start, so each call returns the whole text again. Reading
    // leaves the position at the end, where later writes carry on.
    std::string text() const {
        std::fflush(file_);
        std::rewind(file_);
        std::string out;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            out.append(buffer, n);
        return out;
    }

private:
    std::FILE* file_;
};

// Empty lines are kept, but the newline at the very end does not add another one.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The message of a fatal or a view failure, for assertion output.
std::string message_of(const Result<Coverage>& result) {
    if (!result.ok()) return "fatal: " + result.error();
    return result->ok() ? std::string() : result->error();
}

// Tries to create a context before each test and skips the test if that fails, so a machine
// without one reports skips and not failures. Each test gets its own temporary folder.
class SnapshotRender : public ::testing::Test {
protected:
    void SetUp() override {
        auto probe = gpu::HeadlessContext::create();
        if (!probe) GTEST_SKIP() << "no headless OpenGL context here: " << probe.error();
    }
    TempDir dir_;
};

// Expected coverage of the front (or left) view of a cube of side s seen from 2s: a square
// face at distance 1.5 s under a vertical field of view of 45 degrees.
double cube_face_coverage(PictureSize size) {
    // Half the frame height at that distance is 1.5 x tan 22.5 degrees = 0.621, against half a
    // face of 0.5. At 1152 x 900 the ratio is 0.805 in height and 0.805 / 1.28 in width, which
    // gives about 50.6 % of the frame.
    const double half_height = 1.5 * std::tan(0.7853981633974483 / 2);
    const double aspect = double(size.width) / size.height;
    return (0.5 / half_height) * (0.5 / (half_height * aspect));
}

TEST_F(SnapshotRender, RunWritesEightPicturesAndTheCoverageTable) {
    const model::Model cube = cube_model();
    CapturedStream out, err;
    const std::filesystem::path folder = dir_ / "shots/deeper";
    // The folder has two missing levels and must exist before the run, because rendering does not
    // create the folder of its picture.
    const auto created = create_snapshot_folder(folder.string());
    ASSERT_TRUE(created.ok()) << created.error();
    const auto run = run_snapshots(cube, folder.string(), {}, out.get(), err.get());
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(err.text(), "");

    const std::vector<std::string> lines = lines_of(out.text());
    // One blank line, three lines of heading and one row for each of the four views.
    ASSERT_EQ(lines.size(), 8u) << out.text();
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "snapshots (coverage of the frame, culled as the viewer draws it");
    EXPECT_EQ(lines[2], "and unculled; a gap between the two means faces with reversed normals,");
    EXPECT_EQ(lines[3], "which the viewer would not draw at all):");

    const double face = cube_face_coverage({1152, 900}) * 100.0;
    const std::regex row(
        R"(  (\w+) +culled +([0-9.]+)%   unculled +([0-9.]+)%   gap +([-+][0-9.]+)%   (.*))");
    for (std::size_t i = 0; i < SNAPSHOT_VIEWS.size(); ++i) {
        const std::string name(view_name(SNAPSHOT_VIEWS[i]));
        SCOPED_TRACE(name);
        const std::string& line = lines[4 + i];
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, row)) << line;
        // The pattern accepts any run of spaces, so the column is pinned here: the name is padded
        // to nine characters and followed by one more space.
        EXPECT_EQ(line.substr(2, 10), (name + std::string(9 - name.size(), ' ') + " "));
        EXPECT_EQ(m[1], name);
        // The row names the culled picture; the unculled one beside it is found by its suffix.
        EXPECT_EQ(m[5], (folder / (name + ".png")).string());
        const double culled = std::stod(m[2]), unculled = std::stod(m[3]);
        // A closed cube shows no back face either way; at most a few silhouette pixels differ.
        EXPECT_NEAR(unculled, culled, 0.05);
        EXPECT_NEAR(std::stod(m[4]), 0.0, 0.05);
        const bool face_on = name == "front" || name == "left";
        if (face_on) {
            // One face square on; the edge overlay adds a thin rim.
            EXPECT_NEAR(culled, face, 1.0);
        } else {
            // Seen along a diagonal from further away: three faces, each foreshortened.
            EXPECT_GT(culled, 25.0);
            EXPECT_LT(culled, 60.0);
        }

        for (const std::string& file : {name + ".png", name + "-unculled.png"}) {
            SCOPED_TRACE(file);
            const auto path = folder / file;
            ASSERT_TRUE(std::filesystem::exists(path)) << path;
            EXPECT_EQ(std::filesystem::file_size(path), png_length(1152, 900));
            // The same length as a plain number, so that a mistake in png_length cannot hide one
            // in the writer.
            EXPECT_EQ(std::filesystem::file_size(path), 4148483u);
            const Decoded picture = decode_png(path);
            ASSERT_EQ(picture.width, 1152u);
            ASSERT_EQ(picture.height, 900u);
            // The first and last pixels must be untouched background, which also shows that the
            // picture fills the whole frame.
            EXPECT_EQ(picture.at(0, 0), (std::array<int, 3>{38, 38, 46}));
            EXPECT_EQ(picture.at(1151, 899), (std::array<int, 3>{38, 38, 46}));
            const auto centre = picture.at(576, 450);
            EXPECT_NE(centre, (std::array<int, 3>{38, 38, 46}));
            if (!face_on) continue;  // the cube's corner and its edges lie at the centre
            // The cube's blue, lit head-on, and smoothly so over the middle of the face.
            EXPECT_GT(centre[2], centre[1]);
            // Blue over green over red follows the order of the cube's colour, 0.85, 0.5 and 0.2,
            // and fails if channels are swapped.
            EXPECT_GT(centre[1], centre[0]);
            EXPECT_GT(centre[2], 150);
            int speckles = 0;
            // These 200 x 200 pixels lie well inside the face, which reaches about 362 pixels from
            // the centre. A summed difference over 24 would mean holes, noise or an edge drawn
            // where none belongs.
            for (std::uint32_t y = 350; y < 550; ++y) {
                for (std::uint32_t x = 476; x < 676; ++x) {
                    const auto p = picture.at(x, y);
                    const int distance = std::abs(p[0] - centre[0]) + std::abs(p[1] - centre[1]) +
                                         std::abs(p[2] - centre[2]);
                    if (distance > 24) ++speckles;
                }
            }
            EXPECT_EQ(speckles, 0);
        }
    }
}

// The square turns its back to the front view, so culling hides it unless its solid is open.
// Without culling it shows in all three cases.
TEST_F(SnapshotRender, BackFacesShowOnlyUnculledUnlessTheSurfaceIsOpen) {
    struct Case {
        const char* label;
        std::optional<bool> closed_solid;
        bool culled_shows;
    };
    const Case cases[] = {
        {"no solid lists the group: closed", std::nullopt, false},
        {"a closed solid", true, false},
        {"an open solid: drawn from both sides", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const model::Model square = square_model(c.closed_solid);
        const auto culled =
            render_snapshot(square, SnapshotView::Front, 256, 192, true, dir_ / "c.png", {});
        const auto unculled =
            render_snapshot(square, SnapshotView::Front, 256, 192, false, dir_ / "u.png", {});
        ASSERT_TRUE(culled.ok() && culled->ok()) << message_of(culled);
        ASSERT_TRUE(unculled.ok() && unculled->ok()) << message_of(unculled);
        // The square lies in the plane through the target, two sides from the eye rather than one
        // and a half. Its area shrinks by (1.5 / 2) squared = 2.25 / 4, giving about 27 % of the
        // frame.
        EXPECT_NEAR(**unculled, cube_face_coverage({256, 192}) * 2.25 / 4.0, 0.02);
        if (c.culled_shows) {
            // Exact equality is meant: both settings must count the same pixels for an open
            // surface.
            EXPECT_EQ(**culled, **unculled);
        } else {
            EXPECT_EQ(**culled, 0.0);
            const Decoded picture = decode_png(dir_ / "c.png");
            EXPECT_EQ(picture.at(128, 96), (std::array<int, 3>{38, 38, 46}));
        }
    }
}

TEST_F(SnapshotRender, SizeFromTheSettingsIsRoundedLikeTheAskedOne) {
    SnapshotSettings settings;
    // The settings replace the 1200 x 900 passed in, and the same rounding applies: 200 gives 192
    // and a height of 0 gives 1.
    settings.size = PictureSize{200, 0};
    const auto result = render_snapshot(cube_model(), SnapshotView::Standard, 1200, 900, true,
                                        dir_ / "s.png", settings);
    ASSERT_TRUE(result.ok() && result->ok()) << message_of(result);
    EXPECT_EQ(std::filesystem::file_size(dir_ / "s.png"), png_length(192, 1));
    EXPECT_EQ(decode_png(dir_ / "s.png").width, 192u);
}

TEST_F(SnapshotRender, ASizeTheGpuCannotHoldIsAMessageAndNoPicture) {
    SnapshotSettings settings;
    settings.size = PictureSize{4000000, 64};
    const auto result = render_snapshot(cube_model(), SnapshotView::Front, 1200, 900, true,
                                        dir_ / "big.png", settings);
    // The outer result must be fine and the inner one failed, since a size that is too large
    // affects this picture and not the whole GPU.
    ASSERT_TRUE(result.ok()) << "fatal: " << result.error();
    ASSERT_FALSE(result->ok());
    EXPECT_NE(result->error().find("beyond this GPU"), std::string::npos) << result->error();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "big.png"));
}

TEST_F(SnapshotRender, FailuresThatAreNotFatalComeBackAsMessages) {
    {
        const auto result = render_snapshot(cube_model(), SnapshotView::Front, 128, 64, true,
                                            dir_ / "z.png", eye_on_target());
        ASSERT_TRUE(result.ok()) << "fatal: " << result.error();
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error(), "the camera could not be placed");
        EXPECT_FALSE(std::filesystem::exists(dir_ / "z.png"));
    }
    const auto missing = dir_ / "missing" / "front.png";
    const auto result =
        render_snapshot(cube_model(), SnapshotView::Front, 128, 64, true, missing, {});
    ASSERT_TRUE(result.ok()) << "fatal: " << result.error();
    ASSERT_FALSE(result->ok());
    // Compares just the start of the message, as the system's own reason follows and its wording
    // may vary.
    EXPECT_EQ(result->error().rfind("cannot write " + missing.string() + ": ", 0), 0u)
        << result->error();
}

TEST_F(SnapshotRender, BenchLinesCountTheSceneObjects) {
    struct Case {
        const char* label;
        model::Model model;
        bool edges;
        int instances;
    };
    // The surface is one instance, the edges together are one more, and an open surface adds a
    // reversed copy. The open cube thus has three. The last case asks for edges, but the square
    // has none, so its two are the surface and its copy.
    const Case cases[] = {
        {"closed cube with edges", cube_model(true), true, 2},
        {"closed cube, edges off", cube_model(true), false, 1},
        {"open cube: a reversed copy", cube_model(false), true, 3},
        {"square without edges", square_model(false), true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SnapshotSettings settings;
        settings.bench_frames = 2;
        settings.samples = 1;
        settings.edges = c.edges;
        CapturedStream out;
        const auto result = render_snapshot(c.model, SnapshotView::Below, 100, 50, true,
                                            dir_ / "b.png", settings, out.get());
        ASSERT_TRUE(result.ok() && result->ok()) << message_of(result);
        const auto lines = lines_of(out.text());
        ASSERT_EQ(lines.size(), 2u) << out.text();
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(  gpu       .+ \(Gl, .+\))")))
            << lines[0];
        // The asked width of 100 appears as 64, and the triangle count stays that of the model
        // even when a reversed copy is drawn. Times and device names differ between machines, so
        // the patterns check only their form.
        const std::string tail = fmt::format(" at 64x50, {} triangles, {} instances",
                                             c.model.stats.triangles, c.instances);
        EXPECT_TRUE(std::regex_match(
            lines[1], std::regex(R"(  bench     +\d+\.\d\d ms/frame \( *\d+ fps\).*)")))
            << lines[1];
        EXPECT_TRUE(lines[1].ends_with(tail)) << lines[1];
    }
}

TEST(SnapshotFolder, AFolderThatCannotBeCreatedIsAMessage) {
    TempDir dir;
    { std::ofstream(dir / "plain") << "x"; }
    const std::string folder = (dir / "plain" / "shots").string();
    const auto created = create_snapshot_folder(folder);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), "cannot create " + folder + ": Not a directory");
    // Missing parents are created along the way.
    EXPECT_TRUE(create_snapshot_folder((dir / "a" / "b").string()).ok());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));
}

TEST_F(SnapshotRender, RunReportsAFailedViewOnTheErrorStreamAndGoesOn) {
    // Every view fails the same way here; each gets its own line and the run still succeeds.
    CapturedStream out, err;
    const auto run =
        run_snapshots(cube_model(), dir_.path().string(), eye_on_target(), out.get(), err.get());
    EXPECT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(err.text(),
              "  standard: the camera could not be placed\n"
              "  below: the camera could not be placed\n"
              "  front: the camera could not be placed\n"
              "  left: the camera could not be placed\n");
    // Just the heading is left, as a failed view prints no row. The error stream above has one
    // line for each view, not one for each of its two pictures.
    EXPECT_EQ(lines_of(out.text()).size(), 4u);
}

// Runs the snapshots with the GPU drivers out of reach and ends the process with 101 when the
// run stopped at once with a fatal failure, as diag does.
[[noreturn]] void run_without_drivers(const std::filesystem::path& folder) {
    ::setenv("LIBGL_DRIVERS_PATH", "/nonexistent", 1);
    ::setenv("GBM_BACKENDS_PATH", "/nonexistent", 1);
    CapturedStream out;
    CapturedStream err;
    const auto run = run_snapshots(cube_model(), folder.string(), {}, out.get(), err.get());
    // A fatal failure must come after the four heading lines, with no row and no message for a
    // single view. If any of that is off, the exit code is 1 and the test fails.
    const bool stopped_at_once =
        !run.ok() && lines_of(out.text()).size() == 4 && err.text().empty();
    std::fprintf(stderr, "%s\n", run.ok() ? "" : run.error().c_str());
    // Ends the process without running destructors or exit handlers. The message is already out,
    // because the standard error stream is not buffered.
    std::_Exit(stopped_at_once ? 101 : 1);
}

TEST(SnapshotFatal, NoUsableGpuStopsTheRunWithTheAdapterMessage) {
    // A fresh process, so that EGL first starts up with the drivers out of reach.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    EXPECT_EXIT(run_without_drivers(dir.path()), ::testing::ExitedWithCode(101),
                "Failed to find an appropriate adapter\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "standard.png"));
}

}  // namespace
}  // namespace quorlin::diag
