/*
 * Checks, decodes and repairs UTF-8. One scanner judges the sequence at a given byte, and every
 * public function steps through text by the length it returns, where 0 means no complete valid
 * sequence.
 */
#include "model/text.hpp"

#include <algorithm>
#include <cstdint>

namespace quorlin {

namespace {

// The valid UTF-8 sequence starting at `i`: its length, 0 when there is none; cut short when
// the bytes there begin one that the text's end cuts off.
struct Sequence {
    std::size_t length = 0;
    bool cut_short = false;
};

// `i` must lie inside the text: the lead byte is read unchecked.
Sequence sequence_at(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) return {1};
    std::size_t length = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they are refused as leads.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // A smaller second byte would spell a code that fits in two bytes.
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;  // no UTF-16 surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) lo = 0x90;
        // Keeps codes at or below U+10FFFF.
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {};
    }
    const std::size_t present = std::min(length, text.size() - i);
    // The bytes present are checked before the cut is reported, so a bad sequence at the text's
    // end is invalid, not cut short.
    if (present > 1 && (byte(i + 1) < lo || byte(i + 1) > hi)) return {};
    for (std::size_t k = 2; k < present; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return {};
    }
    if (present < length) return {0, true};
    return {length};
}

std::size_t valid_sequence_length(std::string_view text, std::size_t i) {
    return sequence_at(text, i).length;
}

}  // namespace

Utf8Prefix valid_utf8_prefix(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const Sequence sequence = sequence_at(text, i);
        if (sequence.length == 0) return {i, sequence.cut_short};
        i += sequence.length;
    }
    return {i, false};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = valid_sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

Utf8Character utf8_character_at(std::string_view text, std::size_t at) {
    const std::size_t length = valid_sequence_length(text, at);
    // An invalid byte counts as a character of length 1, so a caller stepping by the length still
    // advances.
    if (length == 0) return {0xFFFD, 1};
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[at + k]); };
    // The lead's payload bits: 7, 5, 4 or 3 for sequences of 1 to 4 bytes.
    constexpr std::uint8_t LEAD_MASKS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code = byte(0) & LEAD_MASKS[length];
    // E2 82 AC: the lead leaves 0x2, then 0x82, then 0x20AC.
    for (std::size_t k = 1; k < length; ++k) code = code << 6 | (byte(k) & 0x3F);
    return {code, length};
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = valid_sequence_length(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so valid text right after it survives: E2 82 41 gives two
            // replacement characters, then "A".
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace quorlin
