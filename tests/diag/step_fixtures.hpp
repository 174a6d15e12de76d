#pragma once

#include <filesystem>

namespace quorlin::test {

// A 10 x 10 x 2.5 box from (0, -5, 0), named "Bracket", red on its faces.
void write_box_step(const std::filesystem::path& path);

// An assembly "Assembly" holding a blue 4 x 4 x 4 "Block" placed twice and a green
// 20 x 10 x 1 "Plate" below them.
void write_assembly_step(const std::filesystem::path& path);

}  // namespace quorlin::test
