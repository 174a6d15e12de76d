/*
 * Sets one environment variable per case, reads the whole ViewerEnvironment and checks the field
 * that depends on that variable.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/environment.hpp"
#include "support/env_guard.hpp"

namespace quorlin::app {
namespace {

using test::EnvGuard;

using E = const ViewerEnvironment&;

struct ReaderCase {
    const char* name;
    const char* value;  // null: unset
    // A plain function pointer is enough because the lambdas capture nothing; one with captures
    // would not convert.
    bool (*holds)(E);
};

TEST(ViewerEnvironment, EachVariableByItsOwnRule) {
    // The drag scale has two fields because "fast" counts as set although it gives no number. A
    // pixel budget that cannot be read is simply absent. Silhouettes go off for the exact text
    // "0": "00", " 0" and an empty value leave them on.
    const ReaderCase cases[] = {
        {"QUORLIN_DRAG_ALWAYS", "1", [](E e) { return e.drag_always; }},
        {"QUORLIN_DRAG_ALWAYS", nullptr, [](E e) { return !e.drag_always; }},
        {"QUORLIN_DRAG_SCALE", "fast", [](E e) { return e.drag_scale_set && !e.drag_scale; }},
        {"QUORLIN_DRAG_SCALE", "0.5", [](E e) { return e.drag_scale_set && e.drag_scale == 0.5; }},
        {"QUORLIN_DRAG_SCALE", nullptr, [](E e) { return !e.drag_scale_set && !e.drag_scale; }},
        {"QUORLIN_DRAG_PIXELS", "500000", [](E e) { return e.drag_pixel_budget == 500000.0; }},
        {"QUORLIN_DRAG_PIXELS", "many", [](E e) { return !e.drag_pixel_budget; }},
        {"QUORLIN_SILHOUETTE", "0", [](E e) { return e.silhouettes_switched_off; }},
        {"QUORLIN_SILHOUETTE", nullptr, [](E e) { return !e.silhouettes_switched_off; }},
        {"QUORLIN_SILHOUETTE", "1", [](E e) { return !e.silhouettes_switched_off; }},
        {"QUORLIN_SILHOUETTE", "", [](E e) { return !e.silhouettes_switched_off; }},
        {"QUORLIN_SILHOUETTE", "00", [](E e) { return !e.silhouettes_switched_off; }},
        {"QUORLIN_SILHOUETTE", " 0", [](E e) { return !e.silhouettes_switched_off; }},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? c.value : "(unset)"));
        // Must be in place before viewer_environment() reads the variable below.
        EnvGuard set(c.name, c.value);
        EXPECT_TRUE(c.holds(viewer_environment()));
    }
}

}  // namespace
}  // namespace quorlin::app
