/*
 * Picks a reduced render size for a moving view and owns the texture that size is drawn into. A
 * level is chosen from the window size or set directly, drag_size turns it into pixels, target
 * supplies a texture of the requested size, and blit stretches that texture over a rectangle of
 * the window. The texture is kept between calls and remade only when the size changes.
 */
#include "app/downscaler.hpp"

#include <algorithm>
#include <cmath>

#include "model/numeric.hpp"

namespace quorlin::app {

namespace {

constexpr double DEFAULT_PIXEL_BUDGET = 2'000'000.0;
constexpr std::uint32_t SMALLEST_SIDE = 16;

int nearest_scale_level(double scale) {
    int best = 0;
    for (int level = 1; level < static_cast<int>(DRAG_SCALES.size()); ++level) {
        // The strict comparison keeps the lower level when two scales are equally near.
        if (std::abs(DRAG_SCALES[level] - scale) < std::abs(DRAG_SCALES[best] - scale))
            best = level;
    }
    return best;
}

}  // namespace

int drag_level_for(std::uint32_t width, std::uint32_t height, std::optional<double> scale,
                   std::optional<double> pixel_budget) {
    // An explicit scale wins over the pixel budget, which is then not looked at.
    if (scale) return nearest_scale_level(*scale);
    const double budget =
        pixel_budget && *pixel_budget > 0.0 ? *pixel_budget : DEFAULT_PIXEL_BUDGET;
    const double pixels = std::max(static_cast<double>(width) * static_cast<double>(height), 1.0);
    // The scale applies to both sides, so pixels fall with its square, hence the root. With the
    // default budget, 1920 x 1080 gives about 0.98 and level 1, while 3840 x 2160 gives about 0.49
    // and level 3.
    const double s = std::sqrt(budget / pixels);
    if (s >= 1.0) return 0;
    if (s >= 0.75) return 1;
    if (s >= 0.5) return 2;
    return 3;
}

std::array<std::uint32_t, 2> drag_size_for(int level, std::uint32_t width, std::uint32_t height) {
    const double k = DRAG_SCALES[static_cast<std::size_t>(std::clamp(level, 0, 3))];
    auto side = [k](std::uint32_t length) {
        // Each side has its own floor, so even a length of 0 yields 16 and a texture is not asked
        // for with an empty side.
        return std::max(saturating_cast<std::uint32_t>(k * static_cast<double>(length)),
                        SMALLEST_SIDE);
    };
    return {side(width), side(height)};
}

Result<Downscaler> Downscaler::create(bool fixed) {
    auto pass = gpu::StretchPass::create("downscale");
    if (!pass) return Error{pass.error()};
    Downscaler downscaler(std::move(*pass));
    downscaler.fixed_ = fixed;
    return downscaler;
}

void Downscaler::choose_drag_level(std::uint32_t width, std::uint32_t height,
                                   std::optional<double> scale,
                                   std::optional<double> pixel_budget) {
    level_ = drag_level_for(width, height, scale, pixel_budget);
}

std::array<std::uint32_t, 2> Downscaler::drag_size(std::uint32_t width,
                                                   std::uint32_t height) const {
    return drag_size_for(level_, width, height);
}

void Downscaler::set_level(int level) {
    level_ = std::clamp(level, 0, 3);
}

Result<gpu::DrawTarget> Downscaler::target(std::uint32_t width, std::uint32_t height) {
    if (target_ && target_->width() == width && target_->height() == height)
        return target_->draw_target();
    // The old texture is let go before the new one is made, so the two are not held together. If
    // creation fails, no target remains: target_size answers none and blit draws nothing until a
    // later call succeeds.
    target_.reset();
    auto made = gpu::TextureTarget::create(width, height);
    if (!made) return Error{made.error()};
    target_ = std::move(*made);
    return target_->draw_target();
}

std::optional<std::array<std::uint32_t, 2>> Downscaler::target_size() const {
    if (!target_) return std::nullopt;
    return std::array<std::uint32_t, 2>{target_->width(), target_->height()};
}

void Downscaler::blit(const gpu::DrawTarget& window, std::uint32_t x, std::uint32_t y,
                      std::uint32_t width, std::uint32_t height,
                      const std::array<double, 4>& clear) const {
    if (!target_) return;
    pass_.draw(target_->texture(), window, {x, y, width, height}, clear);
}

}  // namespace quorlin::app
