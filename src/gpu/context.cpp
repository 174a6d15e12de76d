/*
 * Sets up an OpenGL 3.3 core context through EGL without any window or surface, and answers
 * questions about whichever context is current. Creation runs in a fixed order: display, API
 * binding, configuration, context, then making it current, and each step that fails ends it with
 * an error result. The adapter, limit and error queries take no context argument, so they need one
 * current on the calling thread.
 */
#include "gpu/context.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <fmt/core.h>

#include "platform/log.hpp"

namespace quorlin::gpu {

namespace {

std::string gl_string(GLenum name) {
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    // GL answers null on failure, which becomes an empty string here.
    return text ? std::string(text) : std::string();
}

const char* gl_error_name(GLenum error) {
    switch (error) {
        case GL_INVALID_ENUM:
            return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE:
            return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION:
            return "GL_INVALID_OPERATION";
        case GL_INVALID_FRAMEBUFFER_OPERATION:
            return "GL_INVALID_FRAMEBUFFER_OPERATION";
        case GL_OUT_OF_MEMORY:
            return "GL_OUT_OF_MEMORY";
        default:
            return "unknown GL error";
    }
}

// Compares whole space-separated names, because a plain substring search would also accept a
// longer extension that merely contains this one. In "A BC" the first pass tests "A", `start`
// moves to 2, and the second tests "BC" up to the list's end.
bool has_extension(const char* extensions, std::string_view name) {
    if (!extensions) return false;
    std::string_view list(extensions);
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(' ', start);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(start, end - start) == name) return true;
        start = end + 1;
    }
    return false;
}

Result<EGLDisplay> surfaceless_display() {
    // Asking with no display yields the client extensions, which can be read before any display
    // exists; the answer is null when EGL does not support that query, and it then counts as not
    // having the extension.
    if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS),
                       "EGL_MESA_platform_surfaceless"))
        return make_error("EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)");
    EGLDisplay display =
        eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) return make_error("EGL gives no surfaceless display");
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor))
        return make_error(fmt::format("EGL cannot be initialised (error 0x{:x})", eglGetError()));
    return display;
}

}  // namespace

const char* device_type_text(DeviceType type) {
    switch (type) {
        case DeviceType::IntegratedGpu:
            return "integrated GPU";
        case DeviceType::DiscreteGpu:
            return "discrete GPU";
        case DeviceType::VirtualGpu:
            return "virtual GPU";
        case DeviceType::Cpu:
            return "CPU (software rendering)";
        case DeviceType::Other:
            break;
    }
    // Reached for Other and for a value outside the enumeration; the switch has no default, so
    // compilers can warn when a new enumerator is left out.
    return "unrecognised device";
}

// Recognises software renderers by a case-sensitive substring, so "llvmpipe (LLVM)" gives Cpu. Any
// other renderer, hardware included, gives Other: the integrated, discrete and virtual kinds are
// not told apart here.
DeviceType device_type_of_renderer(std::string_view renderer) {
    for (std::string_view software : {"llvmpipe", "softpipe", "SwiftShader"}) {
        if (renderer.find(software) != std::string_view::npos) return DeviceType::Cpu;
    }
    return DeviceType::Other;
}

AdapterInfo adapter_info() {
    AdapterInfo info;
    info.name = gl_string(GL_RENDERER);
    info.vendor = gl_string(GL_VENDOR);
    info.driver = gl_string(GL_VERSION);
    info.backend = "Gl";
    info.device_type = device_type_of_renderer(info.name);
    return info;
}

Limits query_limits() {
    Limits limits;
    // A query that GL rejects leaves its target untouched, so that field keeps the value it was
    // constructed with.
    glGetIntegerv(GL_MAX_SAMPLES, &limits.max_samples);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits.max_texture_size);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &limits.max_renderbuffer_size);
    return limits;
}

// GL errors stay recorded until they are read, so the one reported may come from any call since
// the last check, not just from `what`. The first is kept for the message and the rest are
// drained, so that they are not blamed on a later step.
Result<void> check_gl_error(std::string_view what) {
    GLenum first = glGetError();
    if (first == GL_NO_ERROR) return {};
    // Bounded: a lost context can keep answering errors.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
    return make_error(fmt::format("{} failed: {}", what, gl_error_name(first)));
}

void finish() {
    // Blocks until the GPU has completed every command issued so far, unlike a flush, which only
    // submits them.
    glFinish();
}

Result<std::unique_ptr<HeadlessContext>> HeadlessContext::create() {
    auto display = surfaceless_display();
    if (!display) return Error{display.error()};
    // The binding is per thread and decides which kind of context eglCreateContext makes; EGL
    // starts out with OpenGL ES, so this must come first.
    if (!eglBindAPI(EGL_OPENGL_API)) return make_error("EGL cannot bind the OpenGL API");

    // Attribute and value pairs, ended by EGL_NONE. The surface type is spelled out because EGL
    // otherwise asks for window support; the colour sizes are minimums.
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE,
                                        EGL_PBUFFER_BIT,
                                        EGL_RENDERABLE_TYPE,
                                        EGL_OPENGL_BIT,
                                        EGL_RED_SIZE,
                                        8,
                                        EGL_GREEN_SIZE,
                                        8,
                                        EGL_BLUE_SIZE,
                                        8,
                                        EGL_ALPHA_SIZE,
                                        8,
                                        EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // EGL reports success even when nothing matches, so the count has to be tested too.
    if (!eglChooseConfig(*display, config_attributes, &config, 1, &count) || count < 1)
        return make_error("EGL has no configuration for OpenGL");

    const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                         3,
                                         EGL_CONTEXT_MINOR_VERSION,
                                         3,
                                         EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                         EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                         EGL_NONE};
    EGLContext context = eglCreateContext(*display, config, EGL_NO_CONTEXT, context_attributes);
    if (context == EGL_NO_CONTEXT)
        return make_error(fmt::format("EGL cannot create an OpenGL 3.3 core context (error 0x{:x})",
                                      eglGetError()));

    // Owned before it is made current, so that a failure below destroys the context through the
    // destructor.
    std::unique_ptr<HeadlessContext> owner(new HeadlessContext(*display, context));
    auto current = owner->make_current();
    if (!current) return Error{current.error()};
    log::debug("quorlin::gpu", "headless context: {} ({})", gl_string(GL_RENDERER),
               gl_string(GL_VERSION));
    return owner;
}

Result<void> HeadlessContext::make_current() {
    // With no draw or read surface there is no usable default framebuffer, so rendering has to go
    // to framebuffer objects. This affects the calling thread only.
    if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_))
        return make_error(
            fmt::format("EGL cannot make the context current (error 0x{:x})", eglGetError()));
    return {};
}

HeadlessContext::~HeadlessContext() {
    // EGL puts off destroying a context while it is current, so it is released first. A different
    // current context is left in place.
    if (eglGetCurrentContext() == context_)
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
}

}  // namespace quorlin::gpu
