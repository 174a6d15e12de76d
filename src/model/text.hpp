#pragma once

#include <string>
#include <string_view>

namespace quorlin {

bool is_valid_utf8(std::string_view text);

// How much of `text`, from its start, is whole valid UTF-8, and whether what follows is only a
// sequence cut short by the text's end, which more bytes may complete.
struct Utf8Prefix {
    std::size_t valid = 0;
    bool cut_short = false;
};
Utf8Prefix valid_utf8_prefix(std::string_view text);

// Blank in the XML sense: space, tab, line feed, carriage return.
constexpr bool is_ascii_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text without leading and trailing blanks.
constexpr std::string_view trim_ascii_blanks(std::string_view text) {
    while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// One character of a UTF-8 text and the bytes it takes.
struct Utf8Character {
    char32_t code = 0;
    std::size_t length = 0;
};

// The character that starts at byte `at` (below the text's size). A byte that starts no valid
// sequence (overlong forms, surrogates and code points past U+10FFFF included) reads as U+FFFD
// of one byte, as lossy_utf8 replaces it, so a walk over a text always moves on.
Utf8Character utf8_character_at(std::string_view text, std::size_t at);

}  // namespace quorlin
