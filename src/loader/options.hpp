#pragma once

#include "model/options.hpp"

namespace quorlin::loader {

// The variables the load options are read from, in their declaration's order.
inline constexpr const char* LOAD_VARIABLES[] = {
#define QUORLIN_OPTION_VARIABLE(field, type, fallback, variable, rule, key) variable,
    QUORLIN_LOAD_OPTIONS(QUORLIN_OPTION_VARIABLE)
#undef QUORLIN_OPTION_VARIABLE
};

// The load options the environment asks for, for a program to read once when it starts. A
// variable that is absent, not valid UTF-8, does not parse or is out of range leaves its
// default:
//   QUORLIN_TOL, QUORLIN_ANGULAR, QUORLIN_GRID_FLOOR  a finite real > 0
//   QUORLIN_EDGE_ANGLE  degrees, a finite real >= 0 (kept in radians)
//   QUORLIN_ENGINE      exactly "natif" selects the built-in engine
//   QUORLIN_CHECK_VOLUME, QUORLIN_NO_CACHE, QUORLIN_TRACE  present
//   QUORLIN_ONLY        exactly "fast" or "retrimmed"
//   QUORLIN_TINT_RETRIMMED  present with any value, even one that is not UTF-8
//   QUORLIN_WORKER_MEMORY  the memory one load may use in MiB, a whole number > 0
model::LoadOptions options_from_environment();

}  // namespace quorlin::loader
