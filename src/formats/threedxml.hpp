#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "model/model.hpp"

namespace quorlin::formats {

// 3DXML packages are recognised and always answered with an explanatory message.
model::LoadResult read_3dxml(const std::filesystem::path& path);

// The same over the package's bytes.
model::LoadResult read_3dxml_bytes(std::string bytes);

// The root model entry that the manifest names: the first non-blank text inside "Root".
std::optional<std::string> manifest_root(std::string_view manifest);

// What the first ReferenceRep of a root model says about its geometry.
struct Tessellated {
    std::string entry;  // the associated file after its last ':'
};
struct ClosedBinary {
    std::string format;
};
struct NoGeometry {};
using ReferenceReps = std::variant<Tessellated, ClosedBinary, NoGeometry>;

ReferenceReps scan_reference_reps(std::string_view root_model);

class ZipArchive;

// The same over the root model entry, read as a stream that stops at the first ReferenceRep, so
// that the cost follows where it lies rather than the entry's size. None when the entry is
// missing, cannot be read as far as the scan goes, or is not valid UTF-8 in the part read.
std::optional<ReferenceReps> scan_root_model(const ZipArchive& archive, std::string_view name);

}  // namespace quorlin::formats
