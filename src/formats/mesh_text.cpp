#include "formats/mesh_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/env.hpp"

namespace quorlin::formats {

namespace {

std::uint8_t byte_at(std::string_view text, std::size_t i) {
    return static_cast<std::uint8_t>(text[i]);
}

// Length in bytes of the Unicode whitespace character at `i`, or 0 when there is none.
std::size_t whitespace_length(std::string_view line, std::size_t i) {
    const std::uint8_t lead = byte_at(line, i);
    if (lead < 0x80) return (lead == ' ' || (lead >= 0x09 && lead <= 0x0D)) ? 1 : 0;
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
    if (b1 == 0x80) {
        // U+2000..U+200A, U+2028, U+2029, U+202F
        return (b2 <= 0x8A && b2 >= 0x80) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
    }
    return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
}

}  // namespace

bool TokenLines::next(std::vector<std::string_view>& tokens) {
    tokens.clear();
    if (done_) return false;
    const std::size_t end = text_.find('\n', offset_);
    std::string_view line;
    if (end == std::string_view::npos) {
        line = text_.substr(offset_);
        done_ = true;
    } else {
        line = text_.substr(offset_, end - offset_);
        offset_ = end + 1;
        if (offset_ == text_.size()) done_ = true;
    }
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t space = whitespace_length(line, i);
        if (space > 0) {
            i += space;
            continue;
        }
        const std::size_t start = i;
        while (i < line.size() && whitespace_length(line, i) == 0) ++i;
        tokens.push_back(line.substr(start, i - start));
    }
    return true;
}

std::string join_tokens(const std::vector<std::string_view>& tokens, std::size_t first) {
    std::string joined;
    for (std::size_t i = first; i < tokens.size(); ++i) {
        if (i > first) joined += ' ';
        joined += tokens[i];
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
        if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    }
    double narrow = 0.0;
    const char* end = text.data() + text.size();
    if (std::from_chars(text.data(), end, narrow).ec != std::errc::result_out_of_range) {
        return std::nullopt;
    }
    long double wide = 0.0L;
    const auto [wide_end, error] = std::from_chars(text.data(), end, wide);
    if (error != std::errc() || wide_end != end) return std::nullopt;
    const double value = static_cast<double>(wide);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace quorlin::formats
