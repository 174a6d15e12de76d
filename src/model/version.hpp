#pragma once

#include <string_view>

// The product's name and version. The build passes the version (CMake's project version), so
// it is written in one place.
namespace quorlin::model {

inline constexpr std::string_view PRODUCT_VERSION = QUORLIN_VERSION;
// "Quorlin 0.16.0": the window title, the About window and diag's report.
inline constexpr std::string_view PRODUCT_TITLE = "Quorlin " QUORLIN_VERSION;

}  // namespace quorlin::model
