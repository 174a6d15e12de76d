#include "gpu/stretch.hpp"

#include <epoxy/gl.h>

namespace quorlin::gpu {

namespace {

// GL textures start at the bottom row, so uv.y is flipped to keep the picture upright.
constexpr const char* STRETCH_VERTEX = R"(#version 330 core
out vec2 uv;
void main() {
    float x = float((gl_VertexID << 1) & 2);
    float y = float(gl_VertexID & 2);
    uv = vec2(x, 1.0 - y);
    gl_Position = vec4(2.0 * x - 1.0, 1.0 - 2.0 * y, 0.0, 1.0);
}
)";

constexpr const char* STRETCH_FRAGMENT = R"(#version 330 core
uniform sampler2D picture;
in vec2 uv;
out vec4 colour;
void main() {
    colour = texture(picture, uv);
}
)";

}  // namespace

Result<StretchPass> StretchPass::create(std::string_view label) {
    auto program = build_program(label, STRETCH_VERTEX, STRETCH_FRAGMENT);
    if (!program) return Error{program.error()};
    StretchPass pass;
    pass.program_ = std::move(*program);
    pass.empty_vertices_ = make_vertex_array();
    return pass;
}

void StretchPass::draw(unsigned int texture, const DrawTarget& target, const PixelRect& rect,
                       const std::array<double, 4>& clear) const {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.framebuffer);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(static_cast<float>(clear[0]), static_cast<float>(clear[1]),
                 static_cast<float>(clear[2]), static_cast<float>(clear[3]));
    glClear(GL_COLOR_BUFFER_BIT);
    // The rectangle is measured from the top; GL viewports from the bottom.
    const auto bottom = static_cast<GLint>(target.height) - static_cast<GLint>(rect.y) -
                        static_cast<GLint>(rect.height);
    glViewport(static_cast<GLint>(rect.x), bottom, static_cast<GLsizei>(rect.width),
               static_cast<GLsizei>(rect.height));
    glUseProgram(program_.get());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(glGetUniformLocation(program_.get(), "picture"), 0);
    glBindVertexArray(empty_vertices_.get());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

}  // namespace quorlin::gpu
