/*
 * Turns numbers, durations and UTF-8 texts into the strings the interface shows, and cuts strings
 * to a width. The text functions step through their input with utf8_character_at(), which yields a
 * character and its length in bytes, so offsets stay on character boundaries. Both ellipsis
 * functions measure through the callback they are given and know nothing of fonts. CharacterSet is
 * the one type here that keeps state between calls.
 */
#include "ui/format.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "model/text.hpp"

namespace quorlin::ui {

namespace {

// Writes one to four bytes depending on the size of c: U+00E9 (é) becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

char32_t upper_of(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    // 0xF7 is the division sign; subtracting 0x20 would turn it into the multiplication sign.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    if (c == 0xB5) return 0x39C;
    // Latin Extended-A pairs capitals on even code points, except in 0x139..0x148 and
    // 0x179..0x17E where the capitals are odd; U+0131 (dotless i) becomes I.
    if (c == 0x131) return 'I';
    // The dotless i is odd and inside this range, so it has to be tested before it, or it would
    // become U+0130. For an ordinary pair, U+0113 gives U+0112; in the ranges with odd capitals,
    // U+017E gives U+017D.
    if (c >= 0x100 && c <= 0x137 && (c & 1) == 1) return c - 1;
    if (c >= 0x139 && c <= 0x148 && (c & 1) == 0) return c - 1;
    if (c >= 0x14A && c <= 0x177 && (c & 1) == 1) return c - 1;
    if (c >= 0x179 && c <= 0x17E && (c & 1) == 0) return c - 1;
    if (c == 0x17F) return 'S';
    return c;
}

// Byte offsets where characters start, plus the end of the text.
std::vector<std::size_t> character_starts(std::string_view text) {
    // A text of n characters gives n + 1 offsets: "aé" gives 0, 1, 3. An empty text gives the
    // single offset 0.
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size(); at += utf8_character_at(text, at).length)
        starts.push_back(at);
    starts.push_back(text.size());
    return starts;
}

}  // namespace

std::string group_digits(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() * 2);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const std::size_t after = digits.size() - i;
        // `after` counts the digits from this one to the end. In 1234567 a space goes before the 2
        // (6 left) and before the 5 (3 left); i > 0 keeps one from leading "123".
        if (i > 0 && after % 3 == 0) out += NO_BREAK_SPACE;
        out += digits[i];
    }
    return out;
}

std::string format_decimal(double x, int decimals) {
    // The largest double has 309 digits before the point, so 512 leaves ample room for the few
    // decimals used here; a result that did not fit would come out as "?".
    std::array<char, 512> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x,
                                            std::chars_format::fixed, decimals);
    std::string out = error == std::errc() ? std::string(buffer.data(), end) : std::string("?");
    for (char& c : out)
        if (c == '.') c = ',';
    return out;
}

std::string format_duration(double seconds) {
    if (seconds < 0.001) return "moins d'1 ms";
    if (seconds < 1.0) {
        const auto ms = static_cast<std::uint64_t>(std::round(seconds * 1000.0));
        return std::to_string(ms) + " ms";
    }
    return format_decimal(seconds, 2) + " s";
}

// The result points into the static table or, for an unknown name, into the caller's own text,
// which must then outlive it.
std::string_view stage_label(std::string_view stage) {
    struct Label {
        std::string_view stage;
        std::string_view label;
    };
    static constexpr std::array<Label, 10> LABELS{{
        {"read", "Lecture du fichier"},
        {"parse", "Construction de la géométrie"},
        {"transfer", "Construction de la géométrie"},
        {"colours", "Couleurs"},
        {"placements", "Structure de l'assemblage"},
        {"assembly", "Structure de l'assemblage"},
        {"mesh", "Maillage"},
        {"edges", "Arêtes"},
        {"merge", "Regroupement par couleur"},
        {"volume", "Volume exact"},
    }};
    for (const auto& entry : LABELS)
        if (entry.stage == stage) return entry.label;
    return stage;
}

std::string upper_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = utf8_character_at(text, at);
        if (length == 1 && c >= 0x80) {
            out += text[at];  // a stray byte stays as it was, not its U+FFFD
        } else if (c == 0xDF) {
            // One character becomes two here, which upper_of() cannot express.
            out += "SS";
        } else {
            append_utf8(out, upper_of(c));
        }
        at += length;
    }
    return out;
}

std::vector<char32_t> characters_of(std::string_view text) {
    std::vector<char32_t> characters;
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = utf8_character_at(text, at);
        characters.push_back(c);
        at += length;
    }
    return characters;
}

void CharacterSet::add(char32_t c) {
    if (c < BITSET_LIMIT) {
        seen_.set(c);
    } else {
        beyond_.insert(c);
    }
}

bool CharacterSet::contains(char32_t c) const {
    return c < BITSET_LIMIT ? seen_.test(c) : beyond_.contains(c);
}

void CharacterSet::add(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = utf8_character_at(text, at);
        add(c);
        at += length;
    }
}

std::vector<char32_t> CharacterSet::sorted() const {
    std::vector<char32_t> characters;
    characters.reserve(seen_.count() + beyond_.size());
    for (char32_t c = 0; c < BITSET_LIMIT; ++c)
        if (seen_.test(c)) characters.push_back(c);
    // Each character in the set is at or above BITSET_LIMIT and the set is ordered, so appending
    // it keeps the whole list sorted.
    characters.insert(characters.end(), beyond_.begin(), beyond_.end());
    return characters;
}

std::string fit_with_ellipsis(std::string_view text, float max_width,
                              const std::function<float(std::string_view)>& width_of) {
    if (width_of(text) <= max_width) return std::string(text);
    const auto starts = character_starts(text);
    // Binary search over the number of characters kept: widths grow with the prefix.
    std::size_t low = 0, high = starts.size() - 1;
    while (low < high) {
        // Rounded up so that low = mid makes progress: with low 0 and high 1, rounding down would
        // give 0 again and never end.
        const std::size_t mid = (low + high + 1) / 2;
        std::string candidate(text.substr(0, starts[mid]));
        candidate += ELLIPSIS;
        if (width_of(candidate) <= max_width) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    // If no character fits, low stays 0 and the ellipsis alone is returned, even where it is wider
    // than max_width.
    return std::string(text.substr(0, starts[low])) + std::string(ELLIPSIS);
}

std::string fit_end_with_ellipsis(std::string_view text, float max_width,
                                  const std::function<float(std::string_view)>& width_of) {
    if (width_of(text) <= max_width) return std::string(text);
    const auto starts = character_starts(text);
    // Search over the index of the first character kept: the later it is, the narrower.
    std::size_t low = 0, high = starts.size() - 1;
    while (low < high) {
        // Rounded down, since here it is high that moves to mid. If no suffix fits, low reaches
        // the end of the text and the ellipsis alone remains.
        const std::size_t mid = (low + high) / 2;
        std::string candidate(ELLIPSIS);
        candidate += text.substr(starts[mid]);
        if (width_of(candidate) <= max_width) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return std::string(ELLIPSIS) + std::string(text.substr(starts[low]));
}

}  // namespace quorlin::ui
