/*
 * Splits text into lines and lines into tokens without copying, and parses tokens as numbers.
 * TokenLines hands out one LineTokens per line, which then moves its own position forward as
 * tokens are taken. Both work on views of the caller's text, so that text must stay alive while
 * tokens are in use.
 */
#include "formats/mesh_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/env.hpp"

namespace quorlin::formats {

namespace {

// Plain char may be signed, and the comparisons with 0x80 and above need 0..255.
std::uint8_t byte_at(std::string_view text, std::size_t i) {
    return static_cast<std::uint8_t>(text[i]);
}

// Length in bytes of the Unicode whitespace character at `i`, or 0 when there is none.
std::size_t whitespace_length(std::string_view line, std::size_t i) {
    const std::uint8_t lead = byte_at(line, i);
    if (lead < 0x80) return (lead == ' ' || (lead >= 0x09 && lead <= 0x0D)) ? 1 : 0;
    // Guards the reads ahead: a sequence cut off by the end of the line counts as no whitespace.
    const std::size_t left = line.size() - i;
    if (lead == 0xC2 && left >= 2) {
        const std::uint8_t next = byte_at(line, i + 1);
        return (next == 0x85 || next == 0xA0) ? 2 : 0;  // U+0085, U+00A0
    }
    if (left < 3) return 0;
    const std::uint8_t b1 = byte_at(line, i + 1);
    const std::uint8_t b2 = byte_at(line, i + 2);
    if (lead == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
    if (lead == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
    if (lead != 0xE2) return 0;
    // E2 80 8A (U+200A) gives 3, while E2 80 8B (U+200B) gives 0 and stays part of a token.
    if (b1 == 0x80) {
        // U+2000..U+200A, U+2028, U+2029, U+202F
        return (b2 <= 0x8A && b2 >= 0x80) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
    }
    return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
}

}  // namespace

bool TokenLines::next(LineTokens& tokens) {
    if (done_) return false;
    const std::size_t end = text_.find('\n', offset_);
    if (end == std::string_view::npos) {
        tokens = LineTokens(text_.substr(offset_));
        done_ = true;
    } else {
        tokens = LineTokens(text_.substr(offset_, end - offset_));
        offset_ = end + 1;
        // A final line feed does not open another line: "a\nb\n" gives two lines. Empty text still
        // gives one empty line.
        if (offset_ == text_.size()) done_ = true;
    }
    return true;
}

std::optional<std::string_view> LineTokens::next() {
    while (at_ < line_.size()) {
        const std::size_t space = whitespace_length(line_, at_);
        if (space == 0) break;
        at_ += space;
    }
    if (at_ >= line_.size()) return std::nullopt;
    // Stepping by single bytes is sound in UTF-8, because no continuation byte equals one of the
    // whitespace lead bytes.
    const std::size_t start = at_;
    while (at_ < line_.size() && whitespace_length(line_, at_) == 0) ++at_;
    return line_.substr(start, at_ - start);
}

std::string LineTokens::rest_joined() {
    std::string joined;
    while (const auto token = next()) {
        if (!joined.empty()) joined += ' ';
        joined += *token;
    }
    return joined;
}

std::optional<double> parse_mesh_real(std::string_view token) {
    if (const auto value = platform::parse_real(token)) return value;
    // from_chars refuses a value that underflows; the wider type still holds it, and narrowing
    // takes it to zero. One that overflows even there is not finite.
    std::string_view text = token;
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars takes no leading '+', hence the removal; without this test "+-1" would then
        // read as -1.
        if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    }
    double narrow = 0.0;
    const char* end = text.data() + text.size();
    if (std::from_chars(text.data(), end, narrow).ec != std::errc::result_out_of_range) {
        return std::nullopt;
    }
    long double wide = 0.0L;
    const auto [wide_end, error] = std::from_chars(text.data(), end, wide);
    // Both checks are needed: "1e-400x" converts up to the 'x' and must still be refused.
    if (error != std::errc() || wide_end != end) return std::nullopt;
    const double value = static_cast<double>(wide);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace quorlin::formats
