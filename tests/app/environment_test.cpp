#include <gtest/gtest.h>

#include <string>

#include "app/environment.hpp"
#include "support/env_guard.hpp"

namespace quorlin::app {
namespace {

using test::EnvGuard;

struct ReaderCase {
    const char* name;
    const char* value;  // null: unset
    bool (*holds)();
};

TEST(ViewerEnvironment, EachReaderByItsOwnRule) {
    const ReaderCase cases[] = {
        {"QUORLIN_TRACE", nullptr, [] { return !trace_enabled(); }},
        {"QUORLIN_TRACE", "", [] { return trace_enabled(); }},
        {"QUORLIN_TRACE", "\xff", [] { return !trace_enabled(); }},
        {"QUORLIN_DRAG_ALWAYS", "1", [] { return drag_always(); }},
        {"QUORLIN_DRAG_ALWAYS", nullptr, [] { return !drag_always(); }},
        {"QUORLIN_DRAG_SCALE", "fast", [] { return drag_scale_set() && !drag_scale(); }},
        {"QUORLIN_DRAG_SCALE", "0.5", [] { return drag_scale_set() && drag_scale() == 0.5; }},
        {"QUORLIN_DRAG_SCALE", nullptr, [] { return !drag_scale_set() && !drag_scale(); }},
        {"QUORLIN_DRAG_PIXELS", "500000", [] { return drag_pixel_budget() == 500000.0; }},
        {"QUORLIN_DRAG_PIXELS", "many", [] { return !drag_pixel_budget(); }},
        {"QUORLIN_SILHOUETTE", "0", [] { return silhouettes_switched_off(); }},
        {"QUORLIN_SILHOUETTE", nullptr, [] { return !silhouettes_switched_off(); }},
        {"QUORLIN_SILHOUETTE", "1", [] { return !silhouettes_switched_off(); }},
        {"QUORLIN_SILHOUETTE", "", [] { return !silhouettes_switched_off(); }},
        {"QUORLIN_SILHOUETTE", "00", [] { return !silhouettes_switched_off(); }},
        {"QUORLIN_SILHOUETTE", " 0", [] { return !silhouettes_switched_off(); }},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? c.value : "(unset)"));
        EnvGuard set(c.name, c.value);
        EXPECT_TRUE(c.holds());
    }
}

}  // namespace
}  // namespace quorlin::app
