#pragma once

#include <cstdint>

namespace quorlin::model {

// The formats the system reads. Values follow the format table's order (loader/formats.hpp),
// which also gives each its name, extensions and reading road.
enum class FileFormat : std::uint8_t {
    Step = 0,
    Brep = 1,
    Stl = 2,
    Obj = 3,
    FcStd = 4,
    Iges = 5,
    ThreeDxml = 6,
};

}  // namespace quorlin::model
