/*
 * Builds the load options from environment variables. The option list QUORLIN_LOAD_OPTIONS is
 * expanded into one call per option, which hands the variable's name and the matching field to one
 * of the rule functions here. The rules write through the reference, over the defaults the options
 * were constructed with, and report nothing when a value is refused.
 */
#include "loader/options.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include "platform/env.hpp"

namespace quorlin::loader {

namespace {

using model::Engine;
using model::OnlyFaces;

constexpr double DEGREE = 0.017453292519943295;
constexpr std::uint64_t MEBIBYTE = std::uint64_t{1} << 20;

// The rules of the option table: each leaves the field at its default unless the variable
// holds what it accepts.

void positive_real(const char* variable, double& field) {
    const auto value = platform::env_real(variable);
    if (value && *value > 0.0) field = *value;
}

void degrees_at_least_zero(const char* variable, double& field) {
    const auto degrees = platform::env_real(variable);
    // Zero is accepted, and the built-in STEP reader then treats no edge as smooth. 30 degrees is
    // stored as about 0.5236.
    if (degrees && *degrees >= 0.0) field = *degrees * DEGREE;
}

void builtin_engine_keyword(const char* variable, Engine& field) {
    if (platform::env_text(variable) == model::BUILTIN_ENGINE_WORD) field = Engine::Natif;
}

void set_as_text(const char* variable, bool& field) {
    // Assigned either way, so without text the field ends up false whatever it held before.
    field = platform::env_text(variable).has_value();
}

void unset_as_text(const char* variable, bool& field) {
    field = !platform::env_text(variable).has_value();
}

void set_whatever_its_bytes(const char* variable, bool& field) {
    field = platform::env_present(variable);
}

void only_faces_word(const char* variable, OnlyFaces& field) {
    const auto text = platform::env_text(variable);
    for (const OnlyFaces only : {OnlyFaces::Fast, OnlyFaces::Retrimmed}) {
        if (text == model::only_word(only)) field = only;
    }
}

// A count of MiB too large for 64 bits of bytes is as good as no cap.
void mebibytes(const char* variable, std::uint64_t& field) {
    const auto text = platform::env_text(variable);
    const auto count = text ? platform::parse_unsigned<std::uint64_t>(*text) : std::nullopt;
    if (!count) return;
    // Dividing the limit tests for overflow before the product is formed: counts up to 2^44 - 1
    // are multiplied, larger ones saturate. 512 gives 536870912 bytes.
    field = *count > std::numeric_limits<std::uint64_t>::max() / MEBIBYTE
                ? std::numeric_limits<std::uint64_t>::max()
                : *count * MEBIBYTE;
}

}  // namespace

model::LoadOptions options_from_environment() {
    model::LoadOptions options;
#define QUORLIN_READ_OPTION(field, type, fallback, variable, rule, key) \
    rule(variable, options.field);
    QUORLIN_LOAD_OPTIONS(QUORLIN_READ_OPTION)
#undef QUORLIN_READ_OPTION
    return options;
}

}  // namespace quorlin::loader
