#include "gpu/objects.hpp"

#include <epoxy/gl.h>

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace quorlin::gpu {

namespace {

GLuint generate(void (*generator)(GLsizei, GLuint*)) {
    GLuint name = 0;
    generator(1, &name);
    return name;
}

// Driver logs span lines; errors are one line.
std::string one_line(std::string text) {
    text.resize(std::strlen(text.c_str()));
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string shader_log(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, text.data());
    return one_line(std::move(text));
}

std::string program_log(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, text.data());
    return one_line(std::move(text));
}

// Shaders only live until the program is linked.
using Shader = GlName<GlKind::Shader>;

Result<Shader> compile(std::string_view label, GLenum stage, std::string_view source) {
    Shader shader(glCreateShader(stage));
    const char* text = source.data();
    const auto length = static_cast<GLint>(source.size());
    glShaderSource(shader.get(), 1, &text, &length);
    glCompileShader(shader.get());
    GLint ok = GL_FALSE;
    glGetShaderiv(shader.get(), GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        return make_error(fmt::format("the {} {} shader does not compile: {}", label,
                                      stage == GL_VERTEX_SHADER ? "vertex" : "fragment",
                                      shader_log(shader.get())));
    }
    return shader;
}

}  // namespace

void delete_gl_name(GlKind kind, unsigned int name) {
    if (name == 0) return;
    switch (kind) {
        case GlKind::Buffer:
            glDeleteBuffers(1, &name);
            break;
        case GlKind::VertexArray:
            glDeleteVertexArrays(1, &name);
            break;
        case GlKind::Texture:
            glDeleteTextures(1, &name);
            break;
        case GlKind::Renderbuffer:
            glDeleteRenderbuffers(1, &name);
            break;
        case GlKind::Framebuffer:
            glDeleteFramebuffers(1, &name);
            break;
        case GlKind::Program:
            glDeleteProgram(name);
            break;
        case GlKind::Shader:
            glDeleteShader(name);
            break;
    }
}

Buffer make_buffer() {
    return Buffer(generate(glGenBuffers));
}
VertexArray make_vertex_array() {
    return VertexArray(generate(glGenVertexArrays));
}
Texture make_texture() {
    return Texture(generate(glGenTextures));
}
Renderbuffer make_renderbuffer() {
    return Renderbuffer(generate(glGenRenderbuffers));
}
Framebuffer make_framebuffer() {
    return Framebuffer(generate(glGenFramebuffers));
}

Result<Program> build_program(std::string_view label, std::string_view vertex_source,
                              std::string_view fragment_source) {
    auto vertex = compile(label, GL_VERTEX_SHADER, vertex_source);
    if (!vertex) return Error{vertex.error()};
    auto fragment = compile(label, GL_FRAGMENT_SHADER, fragment_source);
    if (!fragment) return Error{fragment.error()};
    Program program(glCreateProgram());
    glAttachShader(program.get(), vertex->get());
    glAttachShader(program.get(), fragment->get());
    glLinkProgram(program.get());
    glDetachShader(program.get(), vertex->get());
    glDetachShader(program.get(), fragment->get());
    GLint ok = GL_FALSE;
    glGetProgramiv(program.get(), GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE)
        return make_error(
            fmt::format("the {} program does not link: {}", label, program_log(program.get())));
    return program;
}

Texture upload_rgba_texture(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
    GLint previous = 0, alignment = 4;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    Texture texture = make_texture();
    if (!texture) return texture;
    glBindTexture(GL_TEXTURE_2D, texture.get());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return texture;
}

Buffer upload_array_buffer(const void* data, std::size_t bytes) {
    Buffer buffer = make_buffer();
    glBindBuffer(GL_ARRAY_BUFFER, buffer.get());
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
    return buffer;
}

Buffer upload_index_buffer(const std::uint32_t* indices, std::size_t count) {
    Buffer buffer = make_buffer();
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer.get());
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * sizeof(std::uint32_t)),
                 indices, GL_STATIC_DRAW);
    return buffer;
}

std::size_t write_array_buffer(const Buffer& buffer, std::size_t capacity, const void* data,
                               std::size_t bytes) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer.get());
    if (bytes <= capacity) {
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
        return capacity;
    }
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_DYNAMIC_DRAW);
    return bytes;
}

void draw_indexed(unsigned int mode, std::size_t first, std::size_t count,
                  std::size_t vertex_count) {
    if (vertex_count == 0) return;
    const auto last_vertex = static_cast<GLuint>(
        std::min<std::size_t>(vertex_count - 1, std::numeric_limits<GLuint>::max()));
    // A multiple of both 2 (lines) and 3 (triangles).
    constexpr std::size_t PIECE = std::size_t{3} << 28;
    for (std::size_t done = 0; done < count; done += PIECE) {
        const std::size_t piece = std::min(PIECE, count - done);
        glDrawRangeElements(mode, 0, last_vertex, static_cast<GLsizei>(piece), GL_UNSIGNED_INT,
                            reinterpret_cast<const void*>((first + done) * sizeof(std::uint32_t)));
    }
}

}  // namespace quorlin::gpu
