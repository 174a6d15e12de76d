#include "loader/options.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include "platform/env.hpp"
#include "tessellate/tessellate.hpp"

namespace quorlin::loader {

namespace {

constexpr double DEGREE = 0.017453292519943295;

double positive_real(const char* name, double fallback) {
    const auto value = platform::env_real(name);
    return value && *value > 0.0 ? *value : fallback;
}

bool present(const char* name) {
    return platform::env_text(name).has_value();
}

// QUORLIN_WORKER_MEMORY, MiB, in bytes; 0 (the default) for a value that is absent, 0 or not a
// whole number.
std::uint64_t worker_memory() {
    constexpr std::uint64_t MEBIBYTE = std::uint64_t{1} << 20;
    const auto text = platform::env_text("QUORLIN_WORKER_MEMORY");
    const auto mebibytes = text ? platform::parse_unsigned<std::uint64_t>(*text) : std::nullopt;
    if (!mebibytes) return 0;
    if (*mebibytes > std::numeric_limits<std::uint64_t>::max() / MEBIBYTE)
        return std::numeric_limits<std::uint64_t>::max();
    return *mebibytes * MEBIBYTE;
}

model::OnlyFaces only_faces() {
    const auto text = platform::env_text("QUORLIN_ONLY");
    if (text == "fast") return model::OnlyFaces::Fast;
    if (text == "retrimmed") return model::OnlyFaces::Retrimmed;
    return model::OnlyFaces::Both;
}

}  // namespace

model::LoadOptions options_from_environment() {
    model::LoadOptions options;
    options.relative_tolerance = positive_real("QUORLIN_TOL", model::DEFAULT_RELATIVE_TOLERANCE);
    if (const auto degrees = platform::env_real("QUORLIN_EDGE_ANGLE"); degrees && *degrees >= 0.0)
        options.edge_angle = *degrees * DEGREE;
    options.angular_deflection =
        positive_real("QUORLIN_ANGULAR", model::DEFAULT_ANGULAR_DEFLECTION);
    if (platform::env_text("QUORLIN_ENGINE") == model::BUILTIN_ENGINE_WORD)
        options.engine = model::Engine::Natif;
    options.check_volume = present("QUORLIN_CHECK_VOLUME");
    options.use_cache = !present("QUORLIN_NO_CACHE");
    options.trace = present("QUORLIN_TRACE");
    options.only = only_faces();
    options.tint_retrimmed = platform::env_present("QUORLIN_TINT_RETRIMMED");
    options.grid_floor = tessellate::grid_floor_of(platform::env_text("QUORLIN_GRID_FLOOR"));
    options.worker_memory = worker_memory();
    return options;
}

}  // namespace quorlin::loader
