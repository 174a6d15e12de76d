#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "gpu/objects.hpp"
#include "gpu/target.hpp"
#include "model/result.hpp"

namespace quorlin::gpu {

// A rectangle of a target in pixels, measured from the target's top-left corner.
struct PixelRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Draws a texture stretched over a rectangle of a target, upright, after clearing the whole
// target: one triangle covering the rectangle, drawn from the vertex index alone.
class StretchPass {
public:
    // Builds the pass's program; `label` names it in a build error.
    static Result<StretchPass> create(std::string_view label);

    void draw(unsigned int texture, const DrawTarget& target, const PixelRect& rect,
              const std::array<double, 4>& clear) const;

private:
    StretchPass() = default;
    Program program_;
    VertexArray empty_vertices_;  // core profile needs a bound vertex array to draw
};

}  // namespace quorlin::gpu
