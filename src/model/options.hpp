#pragma once

#include <cstdint>

// What one load is asked to do. A program fills it once, when the load starts (the loader reads
// the environment into it), and every reader and engine takes its parameters from it.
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

inline constexpr double DEFAULT_RELATIVE_TOLERANCE = 1e-4;
inline constexpr double DEFAULT_EDGE_ANGLE = 0.3490658503988659;  // 20 degrees
inline constexpr double DEFAULT_ANGULAR_DEFLECTION = 0.2;
inline constexpr double DEFAULT_GRID_FLOOR = 0.005;

struct LoadOptions {
    // Meshing tolerance as a fraction of the model's (or shell's) size.
    double relative_tolerance = DEFAULT_RELATIVE_TOLERANCE;
    // Feature-edge and smoothing threshold, radians.
    double edge_angle = DEFAULT_EDGE_ANGLE;
    // OCCT's angular deflection, radians.
    double angular_deflection = DEFAULT_ANGULAR_DEFLECTION;
    Engine engine = Engine::Occt;
    bool check_volume = false;  // the OCCT engine also computes the exact volume
    bool use_cache = true;      // the mesh cache is read and written
    bool trace = false;         // extra detail lines in the log
    // Address space an OCCT read's worker process may use, bytes; 0: half the machine's memory.
    std::uint64_t worker_memory = 0;

    // The built-in engine's switches.
    OnlyFaces only = OnlyFaces::Both;
    bool tint_retrimmed = false;
    double grid_floor = DEFAULT_GRID_FLOOR;  // smallest interior grid step, share of a face
};

}  // namespace quorlin::model
