#pragma once

#include <memory>
#include <string>

#include "model/result.hpp"

struct GLFWwindow;

namespace quorlin::app {

// The window shell for the process: GLFW initialised for as long as it lives.
class WindowShell {
public:
    static Result<std::unique_ptr<WindowShell>> create();
    ~WindowShell();
    WindowShell(const WindowShell&) = delete;
    WindowShell& operator=(const WindowShell&) = delete;

private:
    WindowShell() = default;
};

struct WindowDeleter {
    void operator()(GLFWwindow* window) const;
};
using Window = std::unique_ptr<GLFWwindow, WindowDeleter>;

// The one window: system size and place, title "Quorlin 0.16.0", both icons, and an OpenGL
// 3.3 core context made current on this thread. The error carries GLFW's text.
Result<Window> create_main_window();

// The last GLFW error's text, or "unknown error".
std::string last_window_error();

// Stops the program with a message on standard error, without running static destructors
// (a loader thread may still be inside the library). Only main calls it: every other failure
// is returned as a value.
[[noreturn]] void stop_program(const std::string& message);

}  // namespace quorlin::app
