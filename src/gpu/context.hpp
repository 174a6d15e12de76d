#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "model/result.hpp"

// The GPU layer is OpenGL 3.3 core through libepoxy. Every function here works on whatever
// context is current on the calling thread: a GLFW window's or a HeadlessContext's.
namespace quorlin::gpu {

enum class DeviceType { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };

// "unrecognised device", "integrated GPU", "discrete GPU", "virtual GPU",
// "CPU (software rendering)".
const char* device_type_text(DeviceType type);

// What the adapter report shows, read from the current context.
struct AdapterInfo {
    std::string name;                            // GL_RENDERER
    std::string vendor;                          // GL_VENDOR
    std::string driver;                          // GL_VERSION
    std::string backend;                         // always "Gl"
    DeviceType device_type = DeviceType::Other;  // Cpu for llvmpipe, softpipe, SwiftShader
};

AdapterInfo adapter_info();

// The renderer string names a software rasteriser.
DeviceType device_type_of_renderer(std::string_view renderer);

struct Limits {
    int max_samples = 0;       // GL_MAX_SAMPLES
    int max_texture_size = 0;  // GL_MAX_TEXTURE_SIZE
    int max_renderbuffer_size = 0;
};

Limits query_limits();

// Fails with a line naming the first GL error pending (and clears them all), else succeeds.
Result<void> check_gl_error(std::string_view what);

// Waits until the GPU has finished every command given so far.
void finish();

// An OpenGL 3.3 core context without any window or X server (EGL, surfaceless platform), made
// current on the creating thread. Destroying it releases the context; the display stays, since
// EGL hands the same one to every caller in the process.
class HeadlessContext {
public:
    static Result<std::unique_ptr<HeadlessContext>> create();
    ~HeadlessContext();
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    // Makes the context current on the calling thread again.
    Result<void> make_current();

private:
    HeadlessContext(void* display, void* context) : display_(display), context_(context) {}
    void* display_;
    void* context_;
};

}  // namespace quorlin::gpu
