#include "occt/brep_counts.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace quorlin::occt {

namespace {

// The tables OCCT's text BREP reader sizes from a count, each named by a word before it.
constexpr std::array<std::string_view, 8> SECTION_WORDS{
    "Locations", "Curve2ds",       "Curves",  "Polygon3D", "PolygonOnTriangulations",
    "Surfaces",  "Triangulations", "TShapes",
};

// The blanks of a C++ stream's word reads.
constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_section_word(std::string_view word) {
    for (const std::string_view section : SECTION_WORDS) {
        if (word == section) return true;
    }
    return false;
}

class Words {
public:
    explicit Words(std::string_view bytes) : bytes_(bytes) {}

    // The next word, or an empty one at the end.
    std::string_view next() {
        while (at_ < bytes_.size() && is_blank(bytes_[at_])) ++at_;
        const std::size_t start = at_;
        while (at_ < bytes_.size() && !is_blank(bytes_[at_])) ++at_;
        return bytes_.substr(start, at_ - start);
    }
    std::size_t remaining() const { return bytes_.size() - at_; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// A count as the stream would read it: an optional sign, then digits; a number past the
// largest count saturates. Nothing for a negative number or a word that is not one.
std::optional<std::uint64_t> count_of(std::string_view word) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    if (word.empty() || word.front() < '0' || word.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') break;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::numeric_limits<std::uint64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

bool text_brep_counts_fit(std::string_view bytes) {
    Words words(bytes);
    for (std::string_view word = words.next(); !word.empty(); word = words.next()) {
        if (word.front() < 'C' || word.front() > 'T' || !is_section_word(word)) continue;
        const auto count = count_of(words.next());
        // Every entry takes at least one byte.
        if (count && *count > words.remaining()) return false;
    }
    return true;
}

}  // namespace quorlin::occt
