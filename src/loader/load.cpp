#include "loader/load.hpp"

#include <fmt/core.h>

#include <cstring>

#include "formats/freecad.hpp"
#include "formats/threedxml.hpp"
#include "loader/branches.hpp"
#include "loader/cache.hpp"
#include "model/text.hpp"
#include "occt/engine.hpp"
#include "platform/env.hpp"
#include "platform/log.hpp"

namespace quorlin::loader {

namespace {

constexpr std::string_view LOG = "quorlin::loader";
constexpr double DEFAULT_TOLERANCE = 1e-4;
constexpr double DEFAULT_EDGE_ANGLE = 0.3490658503988659;
constexpr double DEGREE = 0.017453292519943295;

std::string unknown_format_message() {
    std::string message = "unknown format; this viewer opens";
    for (std::string_view extension : known_extensions()) {
        message += " .";
        message += extension;
    }
    return message;
}

bool builtin_engine_selected() {
    const auto engine = platform::env_text("QUORLIN_ENGINE");
    return engine && *engine == BUILTIN_ENGINE;
}

std::string stem_of(const std::filesystem::path& path) {
    const std::string file_name = path.filename().native();
    if (file_name.empty() || file_name == "." || file_name == "..") return {};
    const auto dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0) return lossy_utf8(file_name);
    return lossy_utf8(std::string_view(file_name).substr(0, dot));
}

model::LoadResult load_step_builtin(const std::filesystem::path&) {
    return make_error("STEP files are not supported yet by the natif engine");
}

}  // namespace

const char* engine_name() { return builtin_engine_selected() ? BUILTIN_ENGINE : "occt"; }

double relative_tolerance() {
    const auto value = platform::env_real("QUORLIN_TOL");
    return value && *value > 0.0 ? *value : DEFAULT_TOLERANCE;
}

double edge_angle() {
    const auto value = platform::env_real("QUORLIN_EDGE_ANGLE");
    return value && *value >= 0.0 ? *value * DEGREE : DEFAULT_EDGE_ANGLE;
}

namespace {

model::LoadResult load_other_format(const std::filesystem::path& path, FileFormat format,
                                    bool& cacheable) {
    const std::string name = model::display_name(path);
    switch (format) {
        case FileFormat::FcStd: return formats::read_fcstd(path);
        case FileFormat::ThreeDxml: return formats::read_3dxml(path);
        case FileFormat::Iges: return load_iges_file(path, name);
        case FileFormat::Brep: return load_brep_file(path, name);
        case FileFormat::Stl: return load_mesh_file(path, name, stem_of(path), false, cacheable);
        case FileFormat::Obj: return load_mesh_file(path, name, stem_of(path), true, cacheable);
        case FileFormat::Step: break;
    }
    return occt::load_step_occt(path);
}

}  // namespace

model::LoadResult load_other_format(const std::filesystem::path& path, FileFormat format) {
    bool cacheable = true;
    return load_other_format(path, format, cacheable);
}

model::LoadResult load(const std::filesystem::path& path) {
    const auto format = format_of(path);
    if (!format) return make_error(unknown_format_message());

    // The key is taken before the source is read, so a file saved again during a long load
    // never gets the old geometry filed under its new key.
    const auto entry = cache_entry(path);
    if (entry) {
        if (auto cached = read_cache(path, *entry)) {
            cached->format = format_name(*format);
            log::info(LOG, "{}: taken from the cache in {:.2f}s", cached->name,
                      std::chrono::duration<double>(cached->total_time).count());
            return std::move(*cached);
        }
    }

    bool cacheable = true;
    model::LoadResult result = *format != FileFormat::Step
                                   ? load_other_format(path, *format, cacheable)
                               : builtin_engine_selected() ? load_step_builtin(path)
                                                           : occt::load_step_occt(path);
    if (result.ok() && entry && cacheable) write_cache(*entry, result.value());
    return result;
}

}  // namespace quorlin::loader
