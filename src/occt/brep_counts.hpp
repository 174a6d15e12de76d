#pragma once

#include <string_view>

namespace quorlin::occt {

// True when no section header of a text BREP ("Locations 3", "Curves 140", "TShapes 380", …)
// promises more entries than there are bytes after it. OCCT's text reader otherwise runs through
// the whole count on a stream that has already failed: a count of 2147483647 takes minutes.
bool text_brep_counts_fit(std::string_view bytes);

}  // namespace quorlin::occt
