#include "loader/load.hpp"

#include <fmt/core.h>

#include <cstring>

#include "formats/freecad.hpp"
#include "formats/threedxml.hpp"
#include "loader/branches.hpp"
#include "loader/cache.hpp"
#include "loader/options.hpp"
#include "model/text.hpp"
#include "occt/engine.hpp"
#include "platform/log.hpp"

namespace quorlin::loader {

namespace {

constexpr std::string_view LOG = "quorlin::loader";

std::string unknown_format_message() {
    std::string message = "unknown format; this viewer opens";
    for (std::string_view extension : known_extensions()) {
        message += " .";
        message += extension;
    }
    return message;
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

const char* engine_name() {
    return model::engine_word(options_from_environment().engine);
}

double relative_tolerance() {
    return options_from_environment().relative_tolerance;
}

double edge_angle() {
    return options_from_environment().edge_angle;
}

namespace {

model::LoadResult load_other_format(const std::filesystem::path& path, FileFormat format,
                                    const model::LoadOptions& options, bool& cacheable) {
    const std::string name = model::display_name(path);
    const double angle = options.edge_angle;
    switch (format) {
        case FileFormat::FcStd:
            return formats::read_fcstd(path, options);
        case FileFormat::ThreeDxml:
            return formats::read_3dxml(path);
        case FileFormat::Iges:
            return load_iges_file(path, name, options);
        case FileFormat::Brep:
            return load_brep_file(path, name, options);
        case FileFormat::Stl:
            return load_mesh_file(path, name, stem_of(path), false, angle, cacheable);
        case FileFormat::Obj:
            return load_mesh_file(path, name, stem_of(path), true, angle, cacheable);
        case FileFormat::Step:
            break;
    }
    return occt::load_step_occt(path, options);
}

}  // namespace

model::LoadResult load_other_format(const std::filesystem::path& path, FileFormat format,
                                    const model::LoadOptions& options) {
    bool cacheable = true;
    return load_other_format(path, format, options, cacheable);
}

model::LoadResult load(const std::filesystem::path& path) {
    return load(path, options_from_environment());
}

model::LoadResult load(const std::filesystem::path& path, const model::LoadOptions& options) {
    const auto format = format_of(path);
    if (!format) return make_error(unknown_format_message());

    // The key is taken before the source is read, so a file saved again during a long load
    // never gets the old geometry filed under its new key.
    const auto entry = cache_entry(path, options);
    if (entry) {
        if (auto cached = read_cache(path, *entry)) {
            cached->format = format_name(*format);
            log::info(LOG, "{}: taken from the cache in {:.2f}s", cached->name,
                      std::chrono::duration<double>(cached->total_time).count());
            return std::move(*cached);
        }
    }

    bool cacheable = true;
    model::LoadResult result =
        *format != FileFormat::Step ? load_other_format(path, *format, options, cacheable)
        : options.engine == model::Engine::Natif ? load_step_builtin(path)
                                                 : occt::load_step_occt(path, options);
    if (result.ok() && entry && cacheable) write_cache(*entry, result.value());
    return result;
}

}  // namespace quorlin::loader
