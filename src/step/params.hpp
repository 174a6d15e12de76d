#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "step/exchange.hpp"

// Readers of parsed parameter values. Every reader looks through typed values such as
// LENGTH_MEASURE(2.5), however deeply they are nested; only references to entity instances (#n)
// count as references.
namespace quorlin::step {

// The value inside any typed wrappers.
Value unwrap(Value value);

// The entity id of a reference to an entity instance.
std::optional<EntityId> param_ref(Value value);
// An integer (as a real) or a real.
std::optional<double> param_number(Value value);
// For a list: the ids of the elements that `param_ref` reads, in order; otherwise the one id of
// `param_ref`, or nothing.
std::vector<EntityId> param_refs(Value value);
// The decoded text of a string.
std::optional<std::string> param_text(Value value);
// Every entity id referred to anywhere inside the value, in order, appended to `out`.
void collect_refs(Value value, std::vector<EntityId>& out);

// An integer (as a real) or a real, without looking through typed values.
std::optional<double> plain_number(Value value);

// The first parameters of a record, up to `out.size()` of them; returns how many it has in all.
std::size_t gather_params(const Record& record, std::span<Value> out);

// The text of a string's raw contents: '' becomes a quote, and the directives \\, \S\, \P?\,
// \X\hh, \X2\...\X0\ (UTF-16) and \X4\...\X0\ (UCS-4) become characters; \N\ and \F\ vanish.
// A backslash that opens no valid directive stands for itself. Characters of code pages other
// than Latin-1 (\PB\ to \PI\ with \S\) and invalid code points become U+FFFD.
std::string decode_string(std::string_view raw);

}  // namespace quorlin::step
