#pragma once

// The OCCT worker's exit statuses besides 0 (an answer was written). A header of its own, since
// the worker's allocation functions must see no C library declaration.
namespace quorlin::loader {

inline constexpr int WORKER_EXIT_BAD_REQUEST = 112;
inline constexpr int WORKER_EXIT_OUT_OF_MEMORY = 113;

}  // namespace quorlin::loader
