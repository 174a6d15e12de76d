#pragma once

#include <cstdint>
#include <string_view>

// What one load is asked to do. A program fills it once, when it starts (the loader reads the
// environment into it), and every reader and engine takes its parameters from it.
namespace quorlin::model {

enum class Engine : std::uint8_t { Occt, Natif };

// The built-in engine's keyword, for QUORLIN_ENGINE, the file card and the cache key.
inline constexpr const char* BUILTIN_ENGINE_WORD = "natif";

// "occt" or "natif".
constexpr const char* engine_word(Engine engine) {
    return engine == Engine::Natif ? BUILTIN_ENGINE_WORD : "occt";
}

// Which faces of the built-in engine reach the model.
enum class OnlyFaces : std::uint8_t { Both, Fast, Retrimmed };

// The word QUORLIN_ONLY holds for the choice: "fast", "retrimmed", or empty for both kinds.
constexpr std::string_view only_word(OnlyFaces only) {
    switch (only) {
        case OnlyFaces::Fast:
            return "fast";
        case OnlyFaces::Retrimmed:
            return "retrimmed";
        case OnlyFaces::Both:
            break;
    }
    return "";
}

// Whether an option tells one cached model from another. The built-in engine's switches do
// (a tinted or partial model must never come back for a normal open), and only for that engine.
enum class InKey : std::uint8_t { Never, Always, WithBuiltinEngine };

inline constexpr double DEFAULT_RELATIVE_TOLERANCE = 1e-4;
inline constexpr double DEFAULT_EDGE_ANGLE = 0.3490658503988659;  // 20 degrees
inline constexpr double DEFAULT_ANGULAR_DEFLECTION = 0.2;
inline constexpr double DEFAULT_GRID_FLOOR = 0.005;

// Every load option, once: its field, type and default, the variable it is read from, the rule
// that reads it (loader/options.cpp) and whether it enters the mesh cache's key. This order is
// the key's and the worker's request line's.
//   relative_tolerance  meshing tolerance as a fraction of the model's (or shell's) size
//   edge_angle          feature-edge and smoothing threshold, radians (degrees in the variable)
//   angular_deflection  OCCT's angular deflection, radians
//   check_volume        the OCCT engine also computes the exact volume
//   use_cache           the mesh cache is read and written (QUORLIN_NO_CACHE turns it off)
//   trace               extra detail lines in the log; the viewer's lines for each window
//                       event, command and repaint too (read here only)
//   only, tint_retrimmed, grid_floor  the built-in engine's switches; the grid floor is the
//                       smallest interior grid step of the retrim, as a share of a face
//   worker_memory       memory one load may use, bytes: an OCCT worker's address space, and
//                       what the built-in engine's model may take; 0: half the machine's
#define QUORLIN_LOAD_OPTIONS(OPTION)                                                              \
    OPTION(relative_tolerance, double, DEFAULT_RELATIVE_TOLERANCE, "QUORLIN_TOL", positive_real,  \
           InKey::Always)                                                                         \
    OPTION(edge_angle, double, DEFAULT_EDGE_ANGLE, "QUORLIN_EDGE_ANGLE", degrees_at_least_zero,   \
           InKey::Always)                                                                         \
    OPTION(angular_deflection, double, DEFAULT_ANGULAR_DEFLECTION, "QUORLIN_ANGULAR",             \
           positive_real, InKey::Always)                                                          \
    OPTION(engine, Engine, Engine::Occt, "QUORLIN_ENGINE", builtin_engine_keyword, InKey::Always) \
    OPTION(check_volume, bool, false, "QUORLIN_CHECK_VOLUME", set_as_text, InKey::Never)          \
    OPTION(use_cache, bool, true, "QUORLIN_NO_CACHE", unset_as_text, InKey::Never)                \
    OPTION(trace, bool, false, "QUORLIN_TRACE", set_as_text, InKey::Never)                        \
    OPTION(only, OnlyFaces, OnlyFaces::Both, "QUORLIN_ONLY", only_faces_word,                     \
           InKey::WithBuiltinEngine)                                                              \
    OPTION(tint_retrimmed, bool, false, "QUORLIN_TINT_RETRIMMED", set_whatever_its_bytes,         \
           InKey::WithBuiltinEngine)                                                              \
    OPTION(grid_floor, double, DEFAULT_GRID_FLOOR, "QUORLIN_GRID_FLOOR", positive_real,           \
           InKey::WithBuiltinEngine)                                                              \
    OPTION(worker_memory, std::uint64_t, 0, "QUORLIN_WORKER_MEMORY", mebibytes, InKey::Never)

struct LoadOptions {
#define QUORLIN_OPTION_FIELD(field, type, fallback, variable, rule, key) type field = fallback;
    QUORLIN_LOAD_OPTIONS(QUORLIN_OPTION_FIELD)
#undef QUORLIN_OPTION_FIELD
};

}  // namespace quorlin::model
