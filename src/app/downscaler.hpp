#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "gpu/stretch.hpp"
#include "gpu/target.hpp"
#include "model/result.hpp"

namespace quorlin::app {

// The scales of the reduction levels 0 to 3.
inline constexpr std::array<double, 4> DRAG_SCALES{1.0, 0.75, 0.5, 0.35};

// The level for a 3D area while moving: the nearest level to `scale` when there is one (from
// QUORLIN_DRAG_SCALE), else from the pixel budget (QUORLIN_DRAG_PIXELS when above 0, else
// 2,000,000).
int drag_level_for(std::uint32_t width, std::uint32_t height, std::optional<double> scale,
                   std::optional<double> pixel_budget);

// Each side times the level's scale, truncated, at least 16.
std::array<std::uint32_t, 2> drag_size_for(int level, std::uint32_t width, std::uint32_t height);

// The viewer renders the scene into the "downscale target" and the "downscale" pass stretches
// it over the 3D area, reduced while the view moves. Needs the GL context current.
class Downscaler {
public:
    // Builds the "downscale" program and sampler; level 0, no target. A fixed level (the
    // viewer's QUORLIN_DRAG_SCALE) never steps down while moving.
    static Result<Downscaler> create(bool fixed);

    // Sets the level on entering the reduced state, as drag_level_for gives it.
    void choose_drag_level(std::uint32_t width, std::uint32_t height, std::optional<double> scale,
                           std::optional<double> pixel_budget);
    std::array<std::uint32_t, 2> drag_size(std::uint32_t width, std::uint32_t height) const;

    int level() const { return level_; }
    void set_level(int level);  // clamped to 0..3
    bool fixed() const { return fixed_; }

    // The picture to render the scene into, at that size; made anew only when the size
    // changes.
    Result<gpu::DrawTarget> target(std::uint32_t width, std::uint32_t height);
    std::optional<std::array<std::uint32_t, 2>> target_size() const;

    // Clears the window framebuffer to `clear` and draws the target over the 3D area, whose
    // rectangle is measured in pixels from the window's top-left corner. Nothing without a
    // target.
    void blit(const gpu::DrawTarget& window, std::uint32_t x, std::uint32_t y, std::uint32_t width,
              std::uint32_t height, const std::array<double, 4>& clear) const;

private:
    explicit Downscaler(gpu::StretchPass pass) : pass_(std::move(pass)) {}
    gpu::StretchPass pass_;
    std::optional<gpu::TextureTarget> target_;
    int level_ = 0;
    bool fixed_ = false;
};

}  // namespace quorlin::app
