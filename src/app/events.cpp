/*
 * Runs the viewer's main loop and turns input into camera moves, picks and commands. Callbacks
 * queue input while GLFW polls or waits; afterwards the loop passes each event to
 * handle_window_event, which offers it to the UI first and then to the viewer's own handlers. That
 * method ends in schedule, which decides whether to exit, redraw, wake at a set time or sleep
 * until something happens. Drawing takes the same path, as a RedrawRequested event made by the
 * loop itself. The drag fields carry the state of a mouse gesture from one event to the next.
 */
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app.hpp"
#include "app/environment.hpp"
#include "platform/log.hpp"

namespace quorlin::app {

namespace {

constexpr const char* LOG_TARGET = "quorlin";
constexpr auto LOADING_WAKE = std::chrono::milliseconds(30);
constexpr auto WHEEL_DEADLINE = std::chrono::milliseconds(250);

bool is_input(const ui::WindowEvent& event) {
    return std::holds_alternative<ui::event::Key>(event) ||
           std::holds_alternative<ui::event::Char>(event) ||
           std::holds_alternative<ui::event::CursorMoved>(event) ||
           std::holds_alternative<ui::event::Wheel>(event) ||
           std::holds_alternative<ui::event::MouseButton>(event);
}

// The loop and the App meet in GLFW's user pointer: callbacks only turn GLFW's arguments into
// one WindowEvent each and queue it. The loop handles the queue once GLFW has returned, so the
// file dialog (the O key) never opens inside a GLFW callback.
struct LoopContext {
    App* app;
    LoopControl* loop;
    std::vector<ui::WindowEvent> queued;
};

void dispatch(GLFWwindow* window, ui::WindowEvent event) {
    auto* context = static_cast<LoopContext*>(glfwGetWindowUserPointer(window));
    // The context is null once run_event_loop has cleared the user pointer; the callbacks stay
    // installed after that.
    if (context == nullptr || context->loop->exit) return;
    context->queued.push_back(std::move(event));
}

void handle_queued(LoopContext& context) {
    // The queue is moved out first, so an event that arrives while a handler runs cannot disturb
    // this iteration; it waits for the next call.
    const auto events = std::move(context.queued);
    context.queued.clear();
    for (const auto& event : events) {
        if (context.loop->exit) return;
        context.app->handle_window_event(event, *context.loop);
    }
}

void install_callbacks(GLFWwindow* window) {
    glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int width, int height) {
        dispatch(w, ui::event::Resized{width, height});
    });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) {
        auto* context = static_cast<LoopContext*>(glfwGetWindowUserPointer(w));
        // Raises the flag instead of queueing, so several refreshes before the next frame cost one
        // redraw.
        if (context) context->loop->redraw_requested = true;
    });
    glfwSetWindowCloseCallback(window,
                               [](GLFWwindow* w) { dispatch(w, ui::event::CloseRequested{}); });
    glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
        for (int i = 0; i < count; ++i) dispatch(w, ui::event::FileDropped{paths[i]});
    });
    glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
        dispatch(w, ui::event::Key{key, scancode, action, mods});
    });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int codepoint) {
        dispatch(w, ui::event::Char{codepoint});
    });
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
        // GLFW gives window coordinates; the viewer works in framebuffer pixels.
        int fb_width = 0, fb_height = 0, win_width = 0, win_height = 0;
        glfwGetFramebufferSize(w, &fb_width, &fb_height);
        glfwGetWindowSize(w, &win_width, &win_height);
        // A window of zero width would divide by zero, so the factor falls back to 1. With 1600
        // framebuffer pixels over a window width of 800, sx is 2 and x = 100 becomes 200.
        const double sx = win_width > 0 ? double(fb_width) / win_width : 1.0;
        const double sy = win_height > 0 ? double(fb_height) / win_height : 1.0;
        dispatch(w, ui::event::CursorMoved{x * sx, y * sy});
    });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) {
        dispatch(w, ui::event::Wheel{x, y});
    });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
        dispatch(w, ui::event::MouseButton{button, action, mods});
    });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
        dispatch(w, ui::event::CursorEntered{entered == GLFW_TRUE});
    });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
        dispatch(w, ui::event::Focused{focused == GLFW_TRUE});
    });
    glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float x, float y) {
        dispatch(w, ui::event::ScaleChanged{x, y});
    });
}

double box_scale(const model::Box& box) {
    // The floor keeps pan and zoom steps above zero for a model whose box has no extent.
    return std::max(box.largest_side(), 1e-6);
}

}  // namespace

ui::EventAnswer App::forward_to_ui(const ui::WindowEvent& event) {
    const auto answer = ui::ui_on_window_event(*ui_state, window.get(), event);
    if (load_options.trace)
        log::info(LOG_TARGET, "event {} consumed={} repaint={}", ui::debug_text(event),
                  answer.consumed, answer.repaint);
    // A drag that started in the 3D view goes on over a panel.
    return {answer.consumed && !drag.orbiting && !drag.panning, answer.repaint};
}

void App::handle_window_event(const ui::WindowEvent& event, LoopControl& loop) {
    bool exit_wanted = false;
    const auto answer = forward_to_ui(event);
    const bool repaint = answer.repaint;
    // The UI can swallow only input events. Resizing, closing, file drops and redraws reach the
    // viewer even when the UI reports them consumed.
    if (!(answer.consumed && is_input(event))) {
        if (std::holds_alternative<ui::event::Resized>(event)) {
            frame.needs_redraw = true;
        } else if (std::holds_alternative<ui::event::CloseRequested>(event)) {
            exit_wanted = true;
        } else if (const auto* dropped = std::get_if<ui::event::FileDropped>(&event)) {
            open_path(dropped->path);
        } else if (const auto* key = std::get_if<ui::event::Key>(&event)) {
            exit_wanted = on_key(*key);
        } else if (const auto* moved = std::get_if<ui::event::CursorMoved>(&event)) {
            on_cursor_moved(moved->x, moved->y);
        } else if (const auto* wheel = std::get_if<ui::event::Wheel>(&event)) {
            on_wheel(wheel->y);
        } else if (const auto* button = std::get_if<ui::event::MouseButton>(&event)) {
            on_mouse_button(button->action == GLFW_PRESS, button->button);
        } else if (std::holds_alternative<ui::event::RedrawRequested>(event)) {
            redraw();
        }
    }

    // Runs for consumed events too, since the UI may have asked for a repaint.
    schedule(loop, repaint, exit_wanted);
}

// Sets the loop's next step from the current state. Exit goes before everything else; the redraw
// flag is only raised here, and the loop lowers it just before drawing.
void App::schedule(LoopControl& loop, bool repaint, bool exit_wanted) {
    if (exit_wanted || frame.quit || loading.stop_reason) {
        loop.exit = true;
        return;
    }
    const auto now = Clock::now();
    const auto& deadline = drag.deadline;
    const bool deadline_passed = deadline && *deadline <= now;
    const bool deadline_ahead = deadline && *deadline > now;
    // Nothing wakes the loop when a load or the silhouette meshes are done: it looks often.
    const bool pending = loading.pending.has_value() || objects.silhouettes.building();
    const bool wanted =
        repaint || frame.needs_redraw || frame.ui_repaint || pending || deadline_passed;
    if (wanted) loop.redraw_requested = true;
    if (wanted && pending) {
        // Paces the frames during a load: the redraw is requested now, but after drawing the loop
        // waits for events for up to 30 ms, so it does not spin.
        loop.wait_until = now + LOADING_WAKE;
    } else if (deadline_ahead) {
        // Wakes the loop when the deadline falls due, even without input; deadline_passed then
        // asks for the redraw.
        loop.wait_until = *deadline;
    } else {
        loop.wait_until.reset();
    }
}

// Returns true only for Escape, which the caller turns into the loop's exit. Repeats count as
// presses, so holding Space keeps cycling the modes.
bool App::on_key(const ui::event::Key& key) {
    if (key.action != GLFW_PRESS && key.action != GLFW_REPEAT) return false;
    switch (key.key) {
        case GLFW_KEY_A:
        case GLFW_KEY_R:
            fit_view();
            break;
        case GLFW_KEY_O:
            open_dialog();
            break;
        case GLFW_KEY_P:
            set_projection(gpu.scene->camera().kind == scene::ProjectionKind::Perspective);
            break;
        case GLFW_KEY_S:
            save_view();
            break;
        case GLFW_KEY_SPACE:
            // Steps through the values 0 to 4: after 4, (4 + 1) % 5 gives 0 again.
            render_mode = render_mode_from((static_cast<int>(render_mode) + 1) % 5);
            apply_render_mode();
            log::info(LOG_TARGET, "render mode: {}", render_mode_log_name(render_mode));
            break;
        case GLFW_KEY_ESCAPE:
            return true;
        default:
            break;
    }
    return false;
}

void App::on_mouse_button(bool pressed, int button) {
    // A release left over from closing the file dialog comes without a press and must not pick.
    const bool left_press_seen = button == GLFW_MOUSE_BUTTON_LEFT && drag.orbiting;
    if (button == GLFW_MOUSE_BUTTON_MIDDLE) drag.panning = pressed;
    // left_press_seen must be read before this line, because a release clears the flag it is taken
    // from.
    if (button == GLFW_MOUSE_BUTTON_LEFT) drag.orbiting = pressed;
    if (pressed) {
        if (button == GLFW_MOUSE_BUTTON_LEFT) {
            drag.press = drag.cursor;
            drag.dragged = false;
        }
        return;
    }
    if (button == GLFW_MOUSE_BUTTON_LEFT) {
        // A click is a press and release whose cursor never went more than 3 pixels from the
        // press; after a drag nothing is picked.
        if (left_press_seen && !drag.dragged && drag.cursor) pick_at(*drag.cursor);
        drag.press.reset();
    }
    // Without this reset the next drag would start with a jump from the place where this one
    // ended.
    drag.drag_last.reset();
    frame.needs_redraw = true;
}

void App::on_cursor_moved(double x, double y) {
    const glm::dvec2 position(x, y);
    drag.cursor = position;
    // The flag stays set even if the cursor comes back. An offset of (2, 2) is 2.83 pixels and
    // still a click; (3, 4) is 5 pixels and a drag.
    if (drag.press && glm::length(position - *drag.press) > 3.0) drag.dragged = true;
    if (!drag.orbiting && !drag.panning) {
        drag.drag_last.reset();
        return;
    }
    const auto previous = drag.drag_last;
    drag.drag_last = position;
    // The first move of a drag only stores its position, as there is nothing yet to measure a step
    // from.
    if (!previous) return;
    const double dx = x - previous->x;
    const double dy = y - previous->y;
    if (std::abs(dx) <= 1e-6 && std::abs(dy) <= 1e-6) return;

    const glm::dmat4 matrix = gpu.scene->camera().matrix;
    // The camera matrix places the camera in the scene, so its first two columns are the camera's
    // right and up directions there, and scene-space moves multiply it from the left.
    const glm::dvec3 right(matrix[0]);
    const glm::dvec3 up(matrix[1]);
    const glm::dvec3 pivot = view.pivot;
    // Orbiting wins when both buttons are held.
    if (drag.orbiting) {
        // The axis lies in the picture plane, at right angles to the cursor's movement. A purely
        // horizontal move of 100 pixels turns 0.5 radians, about 29 degrees, around the up
        // direction.
        const glm::dvec3 axis = dy * right + dx * up;
        // normalize would divide by zero on an axis without length.
        if (glm::length(axis) < 1e-10) return;
        const double angle = 0.005 * std::sqrt(dx * dx + dy * dy);
        const glm::dmat4 rotation = glm::rotate(glm::dmat4(1.0), angle, glm::normalize(axis));
        // Moves the pivot to the origin, turns, and moves it back, so the camera keeps its
        // distance from the pivot. The rotation is inverted because the camera moves, not the
        // model: the model then appears to follow the cursor.
        const glm::dmat4 orbit = glm::translate(glm::dmat4(1.0), pivot) * glm::inverse(rotation) *
                                 glm::translate(glm::dmat4(1.0), -pivot);
        apply_camera(orbit * matrix);
    } else {
        // The step grows with the model: with a largest side of 200, k is 0.3 and a move of 10
        // pixels shifts the camera by 3 units.
        const double k = 0.0015 * box_scale(view.model_box);
        // The camera goes against the cursor so that the model goes with it; dy keeps its sign
        // because screen y grows downwards.
        const glm::dvec3 t = k * (-dx * right + dy * up);
        // The pivot moves along with the camera, so a later orbit turns around the same point
        // relative to the view.
        view.pivot += t;
        apply_camera(glm::translate(glm::dmat4(1.0), t) * matrix);
    }
}

void App::on_wheel(double notches) {
    // A purely sideways scroll arrives here as zero and must not renew the deadline.
    if (notches == 0.0) return;
    log::debug(LOG_TARGET, "wheel {:+.2f}", notches);
    // Each wheel step renews the deadline, so the 250 ms count from the last one.
    drag.deadline = Clock::now() + WHEEL_DEADLINE;
    const auto& camera = gpu.scene->camera();
    glm::dmat4 matrix = camera.matrix;
    if (camera.kind == scene::ProjectionKind::Perspective) {
        const glm::dvec3 back(matrix[2]);
        const double distance = notches * 0.1 * box_scale(view.model_box);
        // The third column points backwards, so positive notches move the camera forwards. With a
        // largest side of 200, one notch is 20 units.
        matrix = glm::translate(glm::dmat4(1.0), -back * distance) * matrix;
    } else {
        // Without perspective, distance does not change the apparent size, so the visible extent
        // is scaled instead. Two notches give a factor of 0.81, and the power lets opposite
        // notches cancel out.
        view.view_size *= std::pow(0.9, notches);
    }
    apply_camera(matrix);
}

Result<void> run_event_loop(App& app) {
    LoopControl loop;
    LoopContext context{&app, &loop, {}};
    GLFWwindow* window = app.window.get();
    glfwSetWindowUserPointer(window, &context);
    install_callbacks(window);
    loop.redraw_requested = true;  // the first frame, as soon as the loop runs
    while (!loop.exit) {
        if (loop.redraw_requested) {
            // Lowered before drawing, so that a request raised during the redraw survives for the
            // next pass.
            loop.redraw_requested = false;
            app.handle_window_event(ui::event::RedrawRequested{}, loop);
            if (loop.exit) break;
        }
        // Tested before the redraw flag: during a load both are set, and the wait has to win to
        // keep the pace.
        if (loop.wait_until) {
            const auto remaining =
                std::chrono::duration<double>(*loop.wait_until - Clock::now()).count();
            // Drawing can outlast the wait, and GLFW does not accept a negative timeout.
            glfwWaitEventsTimeout(std::max(remaining, 0.0));
            handle_queued(context);
            // The loop's own wake-up is scheduled like any event, without a repaint of its own.
            if (!loop.exit && !loop.redraw_requested) app.schedule(loop, false, false);
        } else if (loop.redraw_requested) {
            // Another frame is already due, so events are collected without sleeping.
            glfwPollEvents();
            handle_queued(context);
        } else {
            // Nothing is due, so the thread sleeps until GLFW reports an event.
            glfwWaitEvents();
            handle_queued(context);
        }
    }
    // The context lives on this function's stack, so callbacks must not find it after the return.
    glfwSetWindowUserPointer(window, nullptr);
    if (app.loading.stop_reason) return make_error(*app.loading.stop_reason);
    return {};
}

}  // namespace quorlin::app
