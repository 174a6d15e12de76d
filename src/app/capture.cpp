/*
 * Saves the 3D view as a PNG. App::save_view renders the scene once at the picture's size, puts
 * the scene's own size and sample count back, then builds a file name and hands the pixels to
 * write_capture. That tries the model's folder first and the pictures folder second, looking for a
 * free name in each. Failures travel back as Result values and are reported in one place, at the
 * end of save_view.
 */
#include "app/capture.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "app/app.hpp"
#include "model/text.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "snapshot/png.hpp"

namespace quorlin::app {

namespace {

constexpr const char* LOG_TARGET = "quorlin";
constexpr int MAX_CAPTURE_NUMBER = 9999;

std::string shown(const std::filesystem::path& path) {
    return lossy_utf8(path.string());
}

}  // namespace

CaptureSize capture_size(std::uint32_t viewport_width, std::uint32_t viewport_height) {
    // The integer division drops the remainder: a width of 1000 gives 15 * 64 = 960, and 63 gives
    // 0, raised to 64.
    return {std::max<std::uint32_t>(viewport_width / 64 * 64, 64),
            std::max<std::uint32_t>(viewport_height, 1)};
}

std::string capture_file_name(std::string_view model_name, std::int64_t seconds) {
    std::string base = model_name.empty() ? std::string("vue") : std::string(model_name);
    // Only the model's name is changed, so the one dot left is the extension's: "part.v2" at
    // second 12 gives "part_v2-vue-12.png".
    std::replace(base.begin(), base.end(), '.', '_');
    return fmt::format("{}-vue-{}.png", base, seconds);
}

std::int64_t capture_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count(), 0);
}

CapturePaths capture_paths(const std::optional<std::filesystem::path>& model_path,
                           const std::string& file_name,
                           const std::optional<std::filesystem::path>& pictures) {
    CapturePaths paths;
    paths.primary =
        model_path ? model_path->parent_path() / file_name : std::filesystem::path(file_name);
    if (pictures) {
        const auto last = paths.primary.filename();
        // The fallback reuses the primary's file name, so both places get the same picture name
        // unless a number has to be added.
        paths.fallback = *pictures / (last.empty() ? std::filesystem::path("vue.png") : last);
    }
    return paths;
}

Result<std::filesystem::path> free_capture_path(const std::filesystem::path& wanted) {
    const auto taken = [](const std::filesystem::path& path) {
        std::error_code error;
        // symlink_status looks at a link itself, so a link whose target is gone still counts as
        // taken. A status that cannot be read counts as free, and the write is then attempted.
        return std::filesystem::exists(std::filesystem::symlink_status(path, error));
    };
    if (!taken(wanted)) return wanted;
    const auto folder = wanted.parent_path();
    const auto stem = wanted.stem().string();
    const auto extension = wanted.extension().string();
    // Numbering starts at 2 because the plain name is the first: with "a-vue-5.png" taken,
    // "a-vue-5-2.png" is tried next.
    for (int number = 2; number <= MAX_CAPTURE_NUMBER; ++number) {
        auto candidate = folder / fmt::format("{}-{}{}", stem, number, extension);
        if (!taken(candidate)) return candidate;
    }
    return Error{fmt::format("cannot write {}: every name up to -{} is taken", shown(wanted),
                             MAX_CAPTURE_NUMBER)};
}

namespace {

// Writes under the first free name.
Result<std::filesystem::path> write_beside(const std::filesystem::path& wanted, CaptureSize size,
                                           std::span<const std::uint8_t> rgba) {
    auto path = free_capture_path(wanted);
    if (!path) return path;
    auto written = snapshot::write_png(*path, size.width, size.height, rgba);
    if (!written) return Error{written.error()};
    return path;
}

}  // namespace

Result<std::filesystem::path> write_capture(const CapturePaths& paths, CaptureSize size,
                                            std::span<const std::uint8_t> rgba) {
    auto written = write_beside(paths.primary, size, rgba);
    if (written || !paths.fallback) return written;
    // The primary's error is kept only in this log line; if the fallback fails too, the caller
    // gets the fallback's error.
    log::info(LOG_TARGET, "{}: {}; trying {}", shown(paths.primary), written.error(),
              shown(*paths.fallback));
    return write_beside(*paths.fallback, size, rgba);
}

void App::save_view() {
    // The picture is the still view's: silhouettes complete (their meshes asked for and waited
    // for when the mode needs them), every sample.
    update_silhouettes();
    objects.silhouettes.wait();
    // The first call may have found meshes still being built; this one runs once the wait is over,
    // so the picture can include their silhouettes.
    update_silhouettes();
    scene::Scene& scene = *gpu.scene;
    const auto size = capture_size(view.viewport.width, view.viewport.height);
    const std::uint32_t kept_width = scene.render_width();
    const std::uint32_t kept_height = scene.render_height();
    const int kept_samples = scene.samples();
    scene.set_render_size(size.width, size.height);
    scene.set_samples(int(gpu.msaa));
    auto pixels = scene.render_to_pixels();
    // Size and samples are put back before `pixels` is checked, so a failed render also leaves the
    // scene as it was. An early return above this point would leave the window rendering at the
    // picture's size.
    scene.set_render_size(kept_width, kept_height);
    scene.set_samples(kept_samples);
    frame.needs_redraw = true;

    // The scene reads back RGBA rows top to bottom already: no byte swap here.
    const auto outcome = [&]() -> Result<std::filesystem::path> {
        if (!pixels) return Error{pixels.error()};
        const auto name = capture_file_name(installed.model_name, capture_seconds());
        return write_capture(capture_paths(installed.path, name, platform::pictures_folder()), size,
                             *pixels);
    }();

    if (outcome) {
        log::info(LOG_TARGET, "vue enregistree dans {}", shown(*outcome));
    } else {
        log::error(LOG_TARGET, "la vue n'a pas pu etre enregistree: {}", outcome.error());
        loading.status = "la vue n'a pas pu être enregistrée : " + outcome.error();
    }
    frame.needs_redraw = true;
}

}  // namespace quorlin::app
