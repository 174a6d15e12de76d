#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Texts the interface writes the French way: digits grouped by three with a no-break space,
// a decimal comma. No GUI code here.
namespace quorlin::ui {

inline constexpr std::string_view NO_BREAK_SPACE = "\u00A0";
inline constexpr std::string_view ELLIPSIS = "\u2026";

// 1234567 -> "1 234 567" with U+00A0 between the groups.
std::string group_digits(std::uint64_t n);

// Fixed-point with exactly `decimals` digits after a decimal comma, no grouping: -1.5, 2 ->
// "-1,50".
std::string format_decimal(double x, int decimals);

// "moins d'1 ms" below a millisecond, whole milliseconds below a second, else seconds with two
// decimals ("1,50 s").
std::string format_duration(double seconds);

// The French label of a loading stage; names outside the table come back unchanged.
std::string_view stage_label(std::string_view stage);

// Upper case for the Latin letters French needs (ASCII, Latin-1, Latin Extended-A): "Réglages"
// -> "RÉGLAGES", "ß" -> "SS". Other characters are kept.
std::string upper_case(std::string_view text);

// The characters of a UTF-8 text in order, decoded as CharacterSet does: a byte that starts no
// valid sequence is one U+FFFD.
std::vector<char32_t> characters_of(std::string_view text);

// The distinct characters of UTF-8 texts, every plane included (which of them the toolkit can
// draw is the theme's business).
class CharacterSet {
public:
    void add(std::string_view text);
    void add(char32_t c);
    bool contains(char32_t c) const;
    // In code point order.
    std::vector<char32_t> sorted() const;

private:
    // The Basic Multilingual Plane in bits; the few characters past it in a set.
    static constexpr char32_t BITSET_LIMIT = 0x10000;
    std::bitset<BITSET_LIMIT> seen_;
    std::set<char32_t> beyond_;
};

// The longest start of `text` (cut between characters) that, followed by "…", fits in
// `max_width` as measured by `width_of`; the text itself when it fits whole.
std::string fit_with_ellipsis(std::string_view text, float max_width,
                              const std::function<float(std::string_view)>& width_of);

// The longest end of `text` that, preceded by "…", fits in `max_width`; the text itself when it
// fits whole. Used for paths, whose end says the most.
std::string fit_end_with_ellipsis(std::string_view text, float max_width,
                                  const std::function<float(std::string_view)>& width_of);

}  // namespace quorlin::ui
