#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/model.hpp"

// Turns the loose triangles of the mesh readers (STL, OBJ) into a Model.
namespace quorlin::formats {

using SoupTriangle = std::array<model::Vec3, 3>;

struct SoupGroup {
    std::optional<model::Colour> colour;  // none: drawn in DEFAULT_COLOUR
    std::vector<SoupTriangle> triangles;  // corner order as read
};

struct SoupPart {
    std::string name;
    std::vector<SoupGroup> groups;
};

// Whether the soup as a whole encloses positive volume (Outward), negative volume (Inward)
// or too little to tell (Unknown).
enum class Winding { Outward, Inward, Unknown };

const char* winding_name(Winding winding);

// Welds, orients and smooths the parts into one Solid each. `format` is the static name stored
// in Model::format ("STL", "OBJ"); `edge_angle` (radians) is the crease and feature-edge
// threshold. Consumes the parts.
model::LoadResult build_from_soup(std::string name, std::filesystem::path path, const char* format,
                                  std::vector<SoupPart> parts, double edge_angle);

}  // namespace quorlin::formats
