#include "gpu/target.hpp"

#include <epoxy/gl.h>

#include <fmt/core.h>

#include <cstring>

#include "gpu/context.hpp"

namespace quorlin::gpu {

namespace {

// Restores the framebuffer bindings a function found, so callers keep their own.
class FramebufferBindingGuard {
public:
    FramebufferBindingGuard() {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
    }
    ~FramebufferBindingGuard() {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
    }
    FramebufferBindingGuard(const FramebufferBindingGuard&) = delete;
    FramebufferBindingGuard& operator=(const FramebufferBindingGuard&) = delete;

private:
    GLint draw_ = 0;
    GLint read_ = 0;
};

Result<void> check_complete(const char* what) {
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        return make_error(fmt::format("the {} framebuffer is not complete (status 0x{:x})", what,
                                      static_cast<unsigned>(status)));
    return check_gl_error(what);
}

}  // namespace

void bind_window_framebuffer(std::uint32_t width, std::uint32_t height) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
}

Result<void> check_target_size(std::uint32_t width, std::uint32_t height, int samples) {
    const Limits limits = query_limits();
    const auto largest = static_cast<std::uint32_t>(
        std::max(0, std::min(limits.max_texture_size, limits.max_renderbuffer_size)));
    if (width == 0 || height == 0 || width > largest || height > largest)
        return make_error(fmt::format("a {}x{} picture is beyond this GPU (largest side {})", width,
                                      height, largest));
    if (samples < 1 || (samples > 1 && samples > limits.max_samples))
        return make_error(fmt::format("{}x multisampling is beyond this GPU (at most {}x)", samples,
                                      limits.max_samples));
    return {};
}

Result<TextureTarget> TextureTarget::create(std::uint32_t width, std::uint32_t height) {
    if (auto fits = check_target_size(width, height, 1); !fits) return Error{fits.error()};
    FramebufferBindingGuard bindings;
    TextureTarget target;
    target.width_ = width;
    target.height_ = height;
    target.texture_ = make_texture();
    GLint previous_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_texture);
    glBindTexture(GL_TEXTURE_2D, target.texture_.get());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // One level only: mip filtering would sample black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous_texture));
    if (auto error = check_gl_error("creating the picture texture"); !error)
        return Error{error.error()};

    target.framebuffer_ = make_framebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer_.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           target.texture_.get(), 0);
    if (auto complete = check_complete("picture"); !complete) return Error{complete.error()};
    return target;
}

Result<std::vector<std::uint8_t>> TextureTarget::read_rgba() const {
    FramebufferBindingGuard bindings;
    const std::size_t row = std::size_t{width_} * 4;
    std::vector<std::uint8_t> pixels(row * height_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_.get());
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    GLint previous_alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &previous_alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glFinish();
    glReadPixels(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA,
                 GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, previous_alignment);
    if (auto error = check_gl_error("reading the picture back"); !error)
        return Error{error.error()};
    // GL rows run bottom-up; pictures are stored top-down.
    std::vector<std::uint8_t> swap(row);
    for (std::size_t top = 0, bottom = height_ ? height_ - 1 : 0; top < bottom; ++top, --bottom) {
        std::memcpy(swap.data(), pixels.data() + top * row, row);
        std::memcpy(pixels.data() + top * row, pixels.data() + bottom * row, row);
        std::memcpy(pixels.data() + bottom * row, swap.data(), row);
    }
    return pixels;
}

Result<SceneTarget> SceneTarget::create(std::uint32_t width, std::uint32_t height, int samples) {
    if (auto fits = check_target_size(width, height, samples); !fits) return Error{fits.error()};
    FramebufferBindingGuard bindings;
    SceneTarget target;
    target.width_ = width;
    target.height_ = height;
    target.samples_ = samples;
    const auto w = static_cast<GLsizei>(width);
    const auto h = static_cast<GLsizei>(height);
    const GLsizei sample_count = samples > 1 ? samples : 0;

    target.colour_ = make_renderbuffer();
    glBindRenderbuffer(GL_RENDERBUFFER, target.colour_.get());
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, sample_count, GL_RGBA8, w, h);
    target.depth_ = make_renderbuffer();
    glBindRenderbuffer(GL_RENDERBUFFER, target.depth_.get());
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, sample_count, GL_DEPTH_COMPONENT24, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (auto error = check_gl_error("creating the scene picture"); !error)
        return Error{error.error()};

    target.framebuffer_ = make_framebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer_.get());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              target.colour_.get());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              target.depth_.get());
    if (auto complete = check_complete("scene"); !complete) return Error{complete.error()};
    return target;
}

void SceneTarget::resolve_into(const DrawTarget& destination) const {
    FramebufferBindingGuard bindings;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_.get());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination.framebuffer);
    const auto w = static_cast<GLint>(width_);
    const auto h = static_cast<GLint>(height_);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

}  // namespace quorlin::gpu
