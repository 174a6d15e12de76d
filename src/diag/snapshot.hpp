#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "model/model.hpp"
#include "model/result.hpp"
#include "platform/env.hpp"

// diag's off-screen snapshots: the model drawn from four fixed views into PNG files, with the
// share of the frame it covers. Every call builds its own headless OpenGL context and scene and
// drops them before it returns.
namespace quorlin::diag {

enum class SnapshotView : std::uint8_t { Standard = 0, Below = 1, Front = 2, Left = 3 };

// The order diag renders them in.
inline constexpr std::array<SnapshotView, 4> SNAPSHOT_VIEWS{
    SnapshotView::Standard, SnapshotView::Below, SnapshotView::Front, SnapshotView::Left};

// "standard", "below", "front", "left": used in file names and the coverage table.
std::string_view view_name(SnapshotView view);

// The view's direction from the target towards the eye, as it stands (not normalised).
glm::dvec3 view_direction(SnapshotView view);

// What diag asks for every time, before the width is rounded.
inline constexpr std::uint32_t SNAPSHOT_WIDTH = 1200;
inline constexpr std::uint32_t SNAPSHOT_HEIGHT = 900;

// The background bytes a render comes back with, and how far a pixel may stray from them
// (sum of the channel differences) and still count as background.
inline constexpr std::array<int, 3> BACKGROUND_BYTES{38, 38, 46};
inline constexpr int BACKGROUND_SLACK = 12;

// Splits at ',' and keeps, in order, the trimmed pieces that parse as finite reals.
std::vector<double> parse_reals(std::string_view text);

// Splits at 'x', 'X' and ',' and keeps, in order, the trimmed pieces that parse as unsigned
// 32-bit integers.
std::vector<std::uint32_t> parse_snapshot_size(std::string_view text);

// An unsigned 32-bit integer in decimal digits with an optional leading '+', nothing else.
std::optional<std::uint32_t> parse_count(std::string_view text);

// Share of whole RGBA pixels that differ from the background; 0 when there is none.
double frame_coverage(std::span<const std::uint8_t> rgba);

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// Width down to a multiple of 64 (at least 64), so a row is a multiple of 256 bytes; height at
// least 1.
PictureSize rounded_size(PictureSize asked);

// The snapshot variables. Values that do not give a usable result are left out silently.
struct SnapshotSettings {
    std::optional<PictureSize> size;               // QUORLIN_SNAPSHOT_SIZE, before rounding
    std::optional<std::array<double, 4>> zoom;     // QUORLIN_ZOOM: x, y, z, r
    std::optional<glm::dvec3> view_direction;      // QUORLIN_VIEW_DIR, normalised
    int samples = int(platform::DEFAULT_SAMPLES);  // QUORLIN_MSAA: 1 or 4
    bool edges = true;                             // QUORLIN_SNAPSHOT_EDGES other than "0"
    std::uint32_t bench_frames = 0;                // QUORLIN_BENCH
};

// What the environment asks for now; diag reads it once, before its snapshot run.
SnapshotSettings snapshot_settings_from_environment();

struct SnapshotCamera {
    glm::dvec3 target{0.0};
    double extent = 0.0;
    glm::dvec3 direction{0.0};
    glm::dvec3 eye{0.0};
    glm::dvec3 up{0.0};
    glm::dmat4 placement{1.0};  // camera to world
    double near = 0.0;
    double far = 0.0;
};

// The camera of one view, or "the camera could not be placed".
Result<SnapshotCamera> place_camera(const model::Model& model, SnapshotView view,
                                    const SnapshotSettings& settings);

// Per colour group: true when the last solid that lists it is open, so its back shows.
std::vector<bool> open_groups(const model::Model& model);

// The share of the frame a view covers (after its PNG was written), or why this one view
// failed; the run goes on after it.
using Coverage = Result<double>;

// Renders one view of the model at the asked size (the settings' size may replace it, then the
// width is rounded), writes it with write_png and answers the frame coverage. Timing lines the
// settings ask for go to `out`. The outer error is fatal: no GPU, no device or no read-back,
// after which diag ends with status 101.
Result<Coverage> render_snapshot(const model::Model& model, SnapshotView view, std::uint32_t width,
                                 std::uint32_t height, bool cull_back_faces,
                                 const std::filesystem::path& output,
                                 const SnapshotSettings& settings, std::FILE* out = stdout);

// Creates the snapshot folder and its missing parents, or "cannot create {}: {}".
Result<void> create_snapshot_folder(const std::string& folder);

// diag's snapshot run into an existing folder: prints the header and one coverage line per view
// on `out`, writes one line per failed view on `err`, and renders each view culled then unculled
// into "{view}.png" and "{view}-unculled.png". The error is a fatal stop's message.
Result<void> run_snapshots(const model::Model& model, const std::string& folder,
                           const SnapshotSettings& settings, std::FILE* out, std::FILE* err);

}  // namespace quorlin::diag
