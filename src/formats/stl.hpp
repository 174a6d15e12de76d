#pragma once

#include <string_view>
#include <vector>

#include "formats/soup.hpp"
#include "model/result.hpp"

namespace quorlin::formats {

// The parts of a binary or ASCII STL file (at least one), or one message. Binary when the
// length is exactly 84 + 50 n for the count n at byte 80, whatever the header says.
Result<std::vector<SoupPart>> read_stl(std::string_view bytes);

}  // namespace quorlin::formats
