/*
 * Ties GLFW's lifetime and the main window's to owning objects, and turns GLFW failures into error
 * values. The WindowShell must exist before create_main_window is called and outlive the Window,
 * since glfwTerminate destroys any window still open.
 */
#include "app/window.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>

#include "app/icons.hpp"
#include "model/version.hpp"
#include "platform/log.hpp"

namespace quorlin::app {

namespace {

// GLFW wants a size; the system places the window.
constexpr int START_WIDTH = 1280;
constexpr int START_HEIGHT = 800;

}  // namespace

std::string last_window_error() {
    const char* description = nullptr;
    // Reading the error also clears it, so a second call gives the fallback text.
    if (glfwGetError(&description) != GLFW_NO_ERROR && description) return description;
    return "unknown error";
}

Result<std::unique_ptr<WindowShell>> WindowShell::create() {
    if (glfwInit() != GLFW_TRUE) return make_error(last_window_error());
    return std::unique_ptr<WindowShell>(new WindowShell());
}

WindowShell::~WindowShell() {
    glfwTerminate();
}

void WindowDeleter::operator()(GLFWwindow* window) const {
    glfwDestroyWindow(window);
}

Result<Window> create_main_window() {
    // Hints persist between window creations, so start from the defaults.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    // The scene is multisampled off-screen; the window's own framebuffer needs no samples.
    glfwWindowHint(GLFW_SAMPLES, 0);
    const std::string title(model::PRODUCT_TITLE);
    GLFWwindow* raw = glfwCreateWindow(START_WIDTH, START_HEIGHT, title.c_str(), nullptr, nullptr);
    if (raw == nullptr) return make_error(last_window_error());
    // Owned from here on, so leaving early still destroys it.
    Window window(raw);
    set_window_icons(raw);
    glfwMakeContextCurrent(raw);
    // Acts on the current context, so it must follow glfwMakeContextCurrent.
    glfwSwapInterval(1);
    return window;
}

void stop_program(const std::string& message) {
    // _Exit runs no exit handlers, so the log is flushed by hand.
    log::flush();
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace quorlin::app
