/*
 * Turns parsed parameter values into plain C++ ones and decodes string escapes to UTF-8. The param
 * readers first strip typed wrappers and answer with nothing when the kind does not fit, so a
 * caller needs no check of its own. Text takes a second path: raw contents with escapes go through
 * a decoder that tries one directive at a time and falls back to copying the character.
 */
#include "step/params.hpp"

namespace quorlin::step {

using detail::Code;

Value unwrap(Value value) {
    while (value.kind() == ValueKind::Typed) value = value.inner();
    return value;
}

std::optional<EntityId> param_ref(Value value) {
    value = unwrap(value);
    if (value.kind() != ValueKind::EntityRef) return std::nullopt;
    return value.id();
}

std::optional<double> param_number(Value value) {
    return plain_number(unwrap(value));
}

std::optional<double> plain_number(Value value) {
    switch (value.kind()) {
        case ValueKind::Integer:
            return static_cast<double>(value.integer());
        case ValueKind::Real:
            return value.real();
        default:
            return std::nullopt;
    }
}

// Elements that are no references are skipped silently, so the result can be shorter than the list
// and positions need not match. A nested list as an element is not descended into.
std::vector<EntityId> param_refs(Value value) {
    std::vector<EntityId> ids;
    value = unwrap(value);
    if (value.kind() != ValueKind::List) {
        if (auto id = param_ref(value)) ids.push_back(*id);
        return ids;
    }
    ids.reserve(value.size());
    for (Value element : value.elements()) {
        if (auto id = param_ref(element)) ids.push_back(*id);
    }
    return ids;
}

std::optional<std::string> param_text(Value value) {
    value = unwrap(value);
    if (value.kind() != ValueKind::String) return std::nullopt;
    if (!value.has_escapes()) return std::string(value.text());
    return decode_string(value.text());
}

void collect_refs(Value value, std::vector<EntityId>& out) {
    // Everything inside a value lies after it on its tape, up to the end of the value.
    const detail::Tape& tape = *value.tape();
    const std::size_t end = tape.end_of(value.index());
    // A flat scan of the codes reaches nested lists and typed values without recursion, because
    // they lie inside the same range.
    for (std::size_t i = value.index(); i < end; ++i) {
        if (tape.code(i) == Code::EntityRef) out.push_back(tape.payload(i));
    }
}

std::size_t gather_params(const Record& record, std::span<Value> out) {
    std::size_t k = 0;
    for (Value param : record.params.elements()) {
        // Counting goes on past the end of `out`, so the result can exceed its size; entries
        // beyond the record's parameters are left as the caller set them.
        if (k < out.size()) out[k] = param;
        ++k;
    }
    return k;
}

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

void append_utf8(std::string& out, char32_t code) {
    // Surrogates that were not paired by the caller, and numbers above the Unicode range, have no
    // UTF-8 form.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = REPLACEMENT;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        // U+00E9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The number written by `digits` hexadecimal digits at `at`, or nothing.
std::optional<char32_t> hex_at(std::string_view raw, std::size_t at, std::size_t digits) {
    if (at + digits > raw.size()) return std::nullopt;
    char32_t value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
        const int digit = hex_value(raw[at + k]);
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<char32_t>(digit);
    }
    return value;
}

// \X2\ or \X4\ at `at`: groups of `digits` hex digits up to \X0\. Returns the length consumed,
// or 0 when the directive is not well formed (nothing is appended then).
std::size_t decode_wide(std::string_view raw, std::size_t at, std::size_t digits,
                        std::string& out) {
    const std::size_t first = at + 4;
    const std::size_t close = raw.find("\\X0\\", first);
    // The digits must divide into whole groups; an empty directive passes and yields no
    // characters.
    if (close == std::string_view::npos || (close - first) % digits != 0) return 0;
    // All units are read before the first is appended, so a bad digit leaves `out` untouched and
    // the directive can be copied as it stands.
    std::vector<char32_t> units;
    for (std::size_t i = first; i < close; i += digits) {
        const auto unit = hex_at(raw, i, digits);
        if (!unit) return 0;
        units.push_back(*unit);
    }
    for (std::size_t k = 0; k < units.size(); ++k) {
        char32_t code = units[k];
        const bool high = digits == 4 && code >= 0xD800 && code <= 0xDBFF;
        if (high && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF) {
            // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (units[k + 1] - 0xDC00);
            ++k;
        }
        append_utf8(out, code);
    }
    return close + 4 - at;
}

// One directive opening with the backslash at `at`: the length consumed, 0 when none applies.
std::size_t decode_directive(std::string_view raw, std::size_t at, char& page, std::string& out) {
    const std::string_view rest = raw.substr(at);
    if (rest.starts_with("\\\\")) {
        out += '\\';
        return 2;
    }
    if (rest.starts_with("\\N\\") || rest.starts_with("\\F\\")) return 3;
    if (rest.size() >= 4 && rest.starts_with("\\S\\")) {
        // A quote as the character is written doubled.
        const std::size_t length = rest[3] == '\'' && rest.size() >= 5 && rest[4] == '\'' ? 5 : 4;
        const auto base = static_cast<unsigned char>(rest[3]);
        // In \S\i the 'i' is 0x69, and 0x69 + 0x80 = 0xE9, the Latin-1 e with an acute accent.
        append_utf8(out, page == 'A' && base < 0x80 ? char32_t{base} + 0x80 : REPLACEMENT);
        return length;
    }
    if (rest.size() >= 4 && rest[1] == 'P' && rest[2] >= 'A' && rest[2] <= 'I' && rest[3] == '\\') {
        page = rest[2];
        return 4;
    }
    if (rest.starts_with("\\X\\")) {
        if (const auto code = hex_at(rest, 3, 2)) {
            append_utf8(out, *code);
            return 5;
        }
        return 0;
    }
    if (rest.starts_with("\\X2\\")) return decode_wide(raw, at, 4, out);
    if (rest.starts_with("\\X4\\")) return decode_wide(raw, at, 8, out);
    return 0;
}

}  // namespace

std::string decode_string(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    char page = 'A';
    for (std::size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c == '\'') {
            out += '\'';
            // The parser leaves quotes doubled in the raw text; a single one, possible when other
            // text is passed in, also gives one quote.
            i += i + 1 < raw.size() && raw[i + 1] == '\'' ? 2 : 1;
            continue;
        }
        if (c == '\\') {
            // A result of 0 falls through, so the backslash is copied and scanning resumes right
            // after it.
            if (const std::size_t used = decode_directive(raw, i, page, out)) {
                i += used;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace quorlin::step
