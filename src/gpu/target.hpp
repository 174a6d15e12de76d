#pragma once

#include <cstdint>
#include <vector>

#include "gpu/objects.hpp"
#include "model/result.hpp"

namespace quorlin::gpu {

// Somewhere to draw: a framebuffer name (0 = the current window's) and its size in pixels.
struct DrawTarget {
    unsigned int framebuffer = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Makes the window's own framebuffer the target of the next draws, over its whole size.
void bind_window_framebuffer(std::uint32_t width, std::uint32_t height);

// Fails unless a width x height picture fits the GPU (1 .. GL_MAX_TEXTURE_SIZE and the
// renderbuffer limit on both sides) and the sample count is 1 or within GL_MAX_SAMPLES.
Result<void> check_target_size(std::uint32_t width, std::uint32_t height, int samples);

// A single-sample RGBA8 texture (no sRGB, GL_LINEAR, clamped to edge) with its framebuffer:
// the picture the scene is resolved into, sampled by the downscale pass, read back for
// snapshots.
class TextureTarget {
public:
    static Result<TextureTarget> create(std::uint32_t width, std::uint32_t height);

    DrawTarget draw_target() const { return {framebuffer_.get(), width_, height_}; }
    unsigned int texture() const { return texture_.get(); }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

    // The picture as RGBA bytes, rows top to bottom (GL's bottom-up rows flipped). Waits for
    // the GPU.
    Result<std::vector<std::uint8_t>> read_rgba() const;

private:
    Texture texture_;
    Framebuffer framebuffer_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

// Where the scene draws: RGBA8 colour and 24-bit depth renderbuffers with `samples` samples
// (1 or up to GL_MAX_SAMPLES), resolved into a DrawTarget with glBlitFramebuffer.
class SceneTarget {
public:
    static Result<SceneTarget> create(std::uint32_t width, std::uint32_t height, int samples);

    unsigned int framebuffer() const { return framebuffer_.get(); }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    int samples() const { return samples_; }

    // Resolves the whole picture into the destination's lower-left corner (same size or
    // larger); a multisampled picture is averaged.
    void resolve_into(const DrawTarget& destination) const;

private:
    Renderbuffer colour_;
    Renderbuffer depth_;
    Framebuffer framebuffer_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    int samples_ = 1;
};

}  // namespace quorlin::gpu
