#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "model/result.hpp"

// RAII owners of OpenGL object names. GL types stay out of this header (GLuint is unsigned
// int) so that code using another GL loader can include it. A moved-from owner holds 0.
namespace quorlin::gpu {

enum class GlKind { Buffer, VertexArray, Texture, Renderbuffer, Framebuffer, Program, Shader };

// Deletes the name with the matching glDelete* call; 0 is ignored.
void delete_gl_name(GlKind kind, unsigned int name);

template <GlKind KIND>
class GlName {
public:
    GlName() = default;
    explicit GlName(unsigned int name) : name_(name) {}
    ~GlName() { delete_gl_name(KIND, name_); }
    GlName(GlName&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
    GlName& operator=(GlName&& other) noexcept {
        if (this != &other) {
            delete_gl_name(KIND, name_);
            name_ = std::exchange(other.name_, 0);
        }
        return *this;
    }
    GlName(const GlName&) = delete;
    GlName& operator=(const GlName&) = delete;

    unsigned int get() const { return name_; }
    explicit operator bool() const { return name_ != 0; }

private:
    unsigned int name_ = 0;
};

using Buffer = GlName<GlKind::Buffer>;
using VertexArray = GlName<GlKind::VertexArray>;
using Texture = GlName<GlKind::Texture>;
using Renderbuffer = GlName<GlKind::Renderbuffer>;
using Framebuffer = GlName<GlKind::Framebuffer>;
using Program = GlName<GlKind::Program>;

Buffer make_buffer();
VertexArray make_vertex_array();
Texture make_texture();
Renderbuffer make_renderbuffer();
Framebuffer make_framebuffer();

// Compiles and links a GLSL 330 vertex and fragment shader pair; the error names `label` and
// carries the driver's log.
Result<Program> build_program(std::string_view label, std::string_view vertex_source,
                              std::string_view fragment_source);

// Uploads bytes into a new GL_ARRAY_BUFFER (GL_STATIC_DRAW). Leaves the buffer bound.
Buffer upload_array_buffer(const void* data, std::size_t bytes);

// Uploads 32-bit indices into a new GL_ELEMENT_ARRAY_BUFFER. Call it with the vertex array
// bound: the array keeps the binding.
Buffer upload_index_buffer(const std::uint32_t* indices, std::size_t count);

// Writes bytes at the start of an array buffer whose storage holds `capacity` bytes, in place
// when they fit, else into new storage of their size (GL_DYNAMIC_DRAW). Answers the capacity
// now. Leaves the buffer bound.
std::size_t write_array_buffer(const Buffer& buffer, std::size_t capacity, const void* data,
                               std::size_t bytes);

// Draws `count` elements of the bound vertex array's 32-bit indices from index `first`, in
// pieces a GLsizei holds. The indices must lie below `vertex_count`: given as the draw's range,
// the driver need not scan them for it at every draw.
void draw_indexed(unsigned int mode, std::size_t first, std::size_t count,
                  std::size_t vertex_count);

// A width x height RGBA8 picture (tightly packed rows) in a new 2D texture with linear
// filtering, clamped edges and no mipmaps, for a painter to sample. The texture binding and the
// unpack alignment are left as they were; an empty name when the GPU gives none.
Texture upload_rgba_texture(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba);

}  // namespace quorlin::gpu
