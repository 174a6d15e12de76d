#pragma once

#include <cstddef>

#include "model/result.hpp"
#include "step/exchange.hpp"
#include "step/text.hpp"

namespace quorlin::step {

// Lists and typed values nest at most this deep inside one record.
inline constexpr std::size_t MAX_NESTING = 64;

struct ParseOptions {
    // Threads that parse the data sections: 0 uses every core, 1 the calling thread alone.
    unsigned threads = 0;
    // Size of the pieces the data sections are cut into for the threads; 0 chooses.
    std::size_t piece_bytes = 0;
};

// Parses an ISO 10303-21 exchange structure in one pass over the bytes. The data sections are
// cut at instance boundaries and the pieces parsed on the job pool, then joined in file order:
// the result is the same with any number of threads. A refusal reads "line L, column C:
// expected X, found Y"; a file that is not STEP at all is refused at its first bytes. Memory
// running out is no fault of the file: std::bad_alloc goes on to the caller.
Result<Exchange> parse(StepText text, const ParseOptions& options = {});

}  // namespace quorlin::step
