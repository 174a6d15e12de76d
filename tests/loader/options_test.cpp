/*
 * Checks how the load options are read from environment variables. One test clears the variables
 * and pins the defaults; the other walks a table, setting one variable per row and asking the
 * row's predicate about the resulting options. The environment is shared by the whole process, so
 * both tests hold a CleanLoadEnvironment while they read it, and a variable set in the developer's
 * shell cannot change the outcome.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "loader/options.hpp"
#include "support/env_guard.hpp"

namespace quorlin::loader {
namespace {

using test::EnvGuard;

// Every load variable unset for one scope, so only what a case sets counts.
class CleanLoadEnvironment {
public:
    CleanLoadEnvironment() {
        for (const char* name : LOAD_VARIABLES)
            guards_.push_back(std::make_unique<EnvGuard>(name, nullptr));
    }

private:
    // Held through pointers, so a guard stays at one address while the vector grows. The guards
    // live as long as this object, which must therefore outlive the call that reads the options.
    std::vector<std::unique_ptr<EnvGuard>> guards_;
};

TEST(OptionsFromEnvironment, NothingSetGivesTheDefaults) {
    CleanLoadEnvironment clean;
    const model::LoadOptions options = options_from_environment();
    const model::LoadOptions defaults;
    // The literals are compared exactly, without a tolerance, so a changed default fails here and
    // has to be updated on purpose.
    EXPECT_EQ(options.relative_tolerance, 1e-4);
    EXPECT_EQ(options.edge_angle, 0.3490658503988659);
    EXPECT_EQ(options.angular_deflection, 0.2);
    EXPECT_EQ(options.engine, model::Engine::Occt);
    EXPECT_FALSE(options.check_volume);
    // The variable for this field is a negative one: setting QUORLIN_NO_CACHE turns the field
    // false, so unset means true.
    EXPECT_TRUE(options.use_cache);
    EXPECT_FALSE(options.trace);
    EXPECT_EQ(options.only, model::OnlyFaces::Both);
    EXPECT_FALSE(options.tint_retrimmed);
    EXPECT_EQ(options.grid_floor, 0.005);
    EXPECT_EQ(options.worker_memory, 0u);
    // A default-constructed LoadOptions must carry the same numbers as an empty environment.
    // Otherwise code that builds its options directly would mesh differently from code that reads
    // them from the environment.
    EXPECT_EQ(defaults.relative_tolerance, options.relative_tolerance);
    EXPECT_EQ(defaults.edge_angle, options.edge_angle);
    EXPECT_EQ(defaults.grid_floor, options.grid_floor);
}

struct VariableCase {
    const char* name;
    const char* value;
    // A plain function pointer, so a row's lambda can capture nothing and must judge by the
    // options it is given.
    bool (*holds)(const model::LoadOptions&);
};

// A number must fill the whole text and be finite: " 0.001", "0.01 ", "0,01", "nan" and "inf"
// leave the default in place, while a leading plus and an exponent are read, as "+2.5e-3" gives
// 0.0025. Zero is refused for the two deflection settings and the grid floor, as is "1e-400", too
// small for a double, but is a real value for the edge angle. That angle is given in degrees and
// kept in radians: "90" becomes pi / 2.
TEST(OptionsFromEnvironment, EachVariableByItsOwnRule) {
    using O = const model::LoadOptions&;
    // Switches go by presence: an empty value turns tracing on, yet the lone byte "\xff", which is
    // not valid UTF-8, does not. Words must match exactly, case included, so "Natif" leaves Occt.
    // Worker memory is given in whole MiB and kept in bytes: "2048" becomes 2048 << 20 =
    // 2147483648. A count whose bytes pass 64 bits is held at the largest value instead of
    // wrapping round, and "1.5", "-1" and "4 GiB" give 0.
    const VariableCase cases[] = {
        {"QUORLIN_ANGULAR", "0.1", [](O o) { return o.angular_deflection == 0.1; }},
        {"QUORLIN_ANGULAR", "0", [](O o) { return o.angular_deflection == 0.2; }},
        {"QUORLIN_ANGULAR", "-1", [](O o) { return o.angular_deflection == 0.2; }},
        {"QUORLIN_ANGULAR", "abc", [](O o) { return o.angular_deflection == 0.2; }},
        {"QUORLIN_ANGULAR", " 0.1", [](O o) { return o.angular_deflection == 0.2; }},
        {"QUORLIN_TOL", "0.001", [](O o) { return o.relative_tolerance == 0.001; }},
        {"QUORLIN_TOL", "-1", [](O o) { return o.relative_tolerance == 1e-4; }},
        {"QUORLIN_TOL", "0", [](O o) { return o.relative_tolerance == 1e-4; }},
        {"QUORLIN_TOL", "word", [](O o) { return o.relative_tolerance == 1e-4; }},
        {"QUORLIN_TOL", " 0.001", [](O o) { return o.relative_tolerance == 1e-4; }},
        {"QUORLIN_TOL", "nan", [](O o) { return o.relative_tolerance == 1e-4; }},
        {"QUORLIN_TOL", "inf", [](O o) { return o.relative_tolerance == 1e-4; }},
        {"QUORLIN_EDGE_ANGLE", "0", [](O o) { return o.edge_angle == 0.0; }},
        {"QUORLIN_EDGE_ANGLE", "-5", [](O o) { return o.edge_angle == 0.3490658503988659; }},
        {"QUORLIN_EDGE_ANGLE", "20 ", [](O o) { return o.edge_angle == 0.3490658503988659; }},
        {"QUORLIN_EDGE_ANGLE", "90", [](O o) { return std::abs(o.edge_angle - M_PI / 2) < 1e-15; }},
        {"QUORLIN_ENGINE", "natif", [](O o) { return o.engine == model::Engine::Natif; }},
        {"QUORLIN_ENGINE", "Natif", [](O o) { return o.engine == model::Engine::Occt; }},
        {"QUORLIN_ENGINE", "NATIF", [](O o) { return o.engine == model::Engine::Occt; }},
        {"QUORLIN_ENGINE", " natif", [](O o) { return o.engine == model::Engine::Occt; }},
        {"QUORLIN_ENGINE", "natif\xff", [](O o) { return o.engine == model::Engine::Occt; }},
        {"QUORLIN_ENGINE", "occt", [](O o) { return o.engine == model::Engine::Occt; }},
        {"QUORLIN_CHECK_VOLUME", "", [](O o) { return o.check_volume; }},
        {"QUORLIN_CHECK_VOLUME", "\xff", [](O o) { return !o.check_volume; }},
        {"QUORLIN_NO_CACHE", "1", [](O o) { return !o.use_cache; }},
        {"QUORLIN_NO_CACHE", "\xff", [](O o) { return o.use_cache; }},
        {"QUORLIN_TRACE", "yes", [](O o) { return o.trace; }},
        {"QUORLIN_TRACE", "", [](O o) { return o.trace; }},
        {"QUORLIN_TRACE", "\xff", [](O o) { return !o.trace; }},
        {"QUORLIN_ONLY", "fast", [](O o) { return o.only == model::OnlyFaces::Fast; }},
        {"QUORLIN_ONLY", "retrimmed", [](O o) { return o.only == model::OnlyFaces::Retrimmed; }},
        {"QUORLIN_ONLY", "Fast", [](O o) { return o.only == model::OnlyFaces::Both; }},
        {"QUORLIN_ONLY", "both", [](O o) { return o.only == model::OnlyFaces::Both; }},
        {"QUORLIN_TINT_RETRIMMED", "", [](O o) { return o.tint_retrimmed; }},
        {"QUORLIN_TINT_RETRIMMED", "\xff", [](O o) { return o.tint_retrimmed; }},
        {"QUORLIN_GRID_FLOOR", "0.001", [](O o) { return o.grid_floor == 0.001; }},
        {"QUORLIN_GRID_FLOOR", "0", [](O o) { return o.grid_floor == 0.005; }},
        {"QUORLIN_GRID_FLOOR", "nan", [](O o) { return o.grid_floor == 0.005; }},
        {"QUORLIN_GRID_FLOOR", "word", [](O o) { return o.grid_floor == 0.005; }},
        {"QUORLIN_GRID_FLOOR", "+2.5e-3", [](O o) { return o.grid_floor == 0.0025; }},
        {"QUORLIN_GRID_FLOOR", "1", [](O o) { return o.grid_floor == 1.0; }},
        {"QUORLIN_GRID_FLOOR", "-0", [](O o) { return o.grid_floor == 0.005; }},
        {"QUORLIN_GRID_FLOOR", "-1", [](O o) { return o.grid_floor == 0.005; }},
        {"QUORLIN_GRID_FLOOR", "NaN", [](O o) { return o.grid_floor == 0.005; }},
        {"QUORLIN_GRID_FLOOR", " 0.01", [](O o) { return o.grid_floor == 0.005; }},
        {"QUORLIN_GRID_FLOOR", "inf", [](O o) { return o.grid_floor == 0.005; }},
        {"QUORLIN_GRID_FLOOR", "", [](O o) { return o.grid_floor == 0.005; }},
        {"QUORLIN_GRID_FLOOR", "0.01 ", [](O o) { return o.grid_floor == 0.005; }},
        {"QUORLIN_GRID_FLOOR", "0,01", [](O o) { return o.grid_floor == 0.005; }},
        {"QUORLIN_GRID_FLOOR", "1e-400", [](O o) { return o.grid_floor == 0.005; }},
        {"QUORLIN_WORKER_MEMORY", "2048", [](O o) { return o.worker_memory == 2048ull << 20; }},
        {"QUORLIN_WORKER_MEMORY", "+64", [](O o) { return o.worker_memory == 64ull << 20; }},
        {"QUORLIN_WORKER_MEMORY", "99999999999999999",
         [](O o) { return o.worker_memory == ~std::uint64_t{0}; }},
        {"QUORLIN_WORKER_MEMORY", "0", [](O o) { return o.worker_memory == 0; }},
        {"QUORLIN_WORKER_MEMORY", "1.5", [](O o) { return o.worker_memory == 0; }},
        {"QUORLIN_WORKER_MEMORY", "-1", [](O o) { return o.worker_memory == 0; }},
        {"QUORLIN_WORKER_MEMORY", "4 GiB", [](O o) { return o.worker_memory == 0; }},
    };
    for (const VariableCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // Cleared before the row's variable is set; the other way round, the clearing would remove
        // the value under test. The guards end in reverse order, so the row's own goes first, and
        // each row starts from a cleared environment again.
        CleanLoadEnvironment clean;
        EnvGuard set(c.name, c.value);
        EXPECT_TRUE(c.holds(options_from_environment()));
    }
}

}  // namespace
}  // namespace quorlin::loader
