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

// diag's off-screen snapshots: the model drawn from four fixed views into PNG files, with the
// share of the frame it covers. Every call builds its own headless OpenGL context and scene and
// drops them before it returns.
namespace quorlin::snapshot {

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

// The snapshot variables, read at every call. Values that do not give a usable result are left
// out silently.
struct SnapshotSettings {
    std::optional<PictureSize> size;            // QUORLIN_SNAPSHOT_SIZE, before rounding
    std::optional<std::array<double, 4>> zoom;  // QUORLIN_ZOOM: x, y, z, r
    std::optional<glm::dvec3> view_direction;   // QUORLIN_VIEW_DIR, normalised
    int samples = 4;                            // QUORLIN_MSAA: 1 or 4
    bool edges = true;                          // QUORLIN_SNAPSHOT_EDGES other than "0"
    std::uint32_t bench_frames = 0;             // QUORLIN_BENCH
};

SnapshotSettings read_snapshot_settings();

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

// A fatal failure (no GPU, no device, no read-back) must end diag with status 101; any other
// failure is reported and the run goes on.
enum class FailureKind : std::uint8_t { Message, Fatal };

struct SnapshotResult {
    std::optional<double> coverage;  // present on success, after the PNG is written
    FailureKind kind = FailureKind::Message;
    std::string message;

    bool ok() const { return coverage.has_value(); }
    bool fatal() const { return !ok() && kind == FailureKind::Fatal; }
};

// Renders one view of the model at the asked size (QUORLIN_SNAPSHOT_SIZE may replace it, then
// the width is rounded), writes it with write_png and answers the frame coverage. Timing lines
// asked by QUORLIN_BENCH go to `out`.
SnapshotResult render_snapshot(const model::Model& model, SnapshotView view, std::uint32_t width,
                               std::uint32_t height, bool cull_back_faces,
                               const std::filesystem::path& output, std::FILE* out = stdout);

struct SnapshotRun {
    enum class Status : std::uint8_t {
        Done,          // every view tried; failures of single views were written to `err`
        FolderFailed,  // message "cannot create {}: {}": diag ends with code 1
        Fatal,         // message for a fatal stop: diag ends with status 101
    };
    Status status = Status::Done;
    std::string message;  // without a line feed
};

// diag's snapshot run: creates the folder, prints the header and one coverage line per view on
// `out`, writes one line per failed view on `err`, and renders each view culled then unculled
// into "{view}.png" and "{view}-unculled.png" in the folder.
SnapshotRun run_snapshots(const model::Model& model, const std::string& folder, std::FILE* out,
                          std::FILE* err);

}  // namespace quorlin::snapshot
