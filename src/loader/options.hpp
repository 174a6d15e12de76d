#pragma once

#include "model/options.hpp"

namespace quorlin::loader {

// The load options the environment asks for now. A variable that is absent, not valid UTF-8,
// does not parse or is out of range leaves its default:
//   QUORLIN_TOL         relative tolerance, a real > 0
//   QUORLIN_EDGE_ANGLE  edge angle in degrees, a real >= 0 (kept in radians)
//   QUORLIN_ANGULAR     OCCT's angular deflection in radians, a real > 0
//   QUORLIN_ENGINE      exactly "natif" selects the built-in engine
//   QUORLIN_CHECK_VOLUME, QUORLIN_NO_CACHE, QUORLIN_TRACE  present
//   QUORLIN_ONLY        exactly "fast" or "retrimmed"
//   QUORLIN_TINT_RETRIMMED  present with any value, even one that is not UTF-8
//   QUORLIN_GRID_FLOOR  a real > 0
//   QUORLIN_WORKER_MEMORY  the OCCT worker's memory cap in MiB, a whole number > 0
model::LoadOptions options_from_environment();

}  // namespace quorlin::loader
