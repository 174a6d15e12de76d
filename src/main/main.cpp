#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/window.hpp"
#include "occt/layer.hpp"
#include "platform/desktop/file_dialog.hpp"
#include "platform/log.hpp"

int main(int argc, char** argv) {
    using namespace quorlin;
    // Off Windows there is no parent console to attach to: standard error is already ours.
    log::init({.milliseconds = true});
    occt::prepare_occt();

    auto shell = app::WindowShell::create();
    if (!shell) app::stop_program("cannot create the event loop: " + shell.error());
    const bool dialogs_ready = platform::init_file_dialogs();
    auto window = app::create_main_window();
    if (!window) app::stop_program("failed to build window: " + window.error());

    const std::vector<std::string> arguments(argv, argv + argc);
    {
        auto viewer = app::App::create(std::move(*window), dialogs_ready, arguments);
        if (!viewer) app::stop_program(viewer.error());
        if (auto ran = app::run_event_loop(**viewer); !ran) app::stop_program(ran.error());
    }
    // A loader thread may still be inside the library: end without static destructors.
    log::flush();
    std::_Exit(0);
}
