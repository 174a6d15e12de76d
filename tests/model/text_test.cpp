/*
 * Checks two ways of reading text that may not be valid UTF-8: measuring how much of its start is
 * whole, and decoding it one character at a time. The decoder is also held against lossy_utf8, so
 * that both put replacement characters in the same places. Both suites are tables of named cases,
 * and the names become part of the test names.
 */
#include "model/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlin {
namespace {

// valid counts bytes, not characters; cut_short is true only where more bytes could still complete
// the last sequence.
struct PrefixCase {
    const char* name;
    std::string text;
    std::size_t valid;
    bool cut_short;
};

class ValidUtf8Prefix : public testing::TestWithParam<PrefixCase> {};

// A sequence the end cuts off may still be completed; a wrong byte never is.
TEST_P(ValidUtf8Prefix, StopsAtTheFirstSequenceThatIsNotWhole) {
    const Utf8Prefix prefix = valid_utf8_prefix(GetParam().text);
    EXPECT_EQ(prefix.valid, GetParam().valid);
    EXPECT_EQ(prefix.cut_short, GetParam().cut_short);
}

// For a\xE2\x82 one byte is whole, and E2 still waits for a third byte, so it is cut short. In
// overlong_cut, 8F can never follow F0, so more input would not help and cut_short is false. The
// literal for stray_byte is split because a hex escape would take the b as another digit.
INSTANTIATE_TEST_SUITE_P(Cases, ValidUtf8Prefix,
                         testing::Values(PrefixCase{"ascii", "abc", 3, false},
                                         PrefixCase{"two_bytes_whole", "a\xC3\xA9", 3, false},
                                         PrefixCase{"two_bytes_cut", "a\xC3", 1, true},
                                         PrefixCase{"three_bytes_cut", "a\xE2\x82", 1, true},
                                         PrefixCase{"four_bytes_cut", "\xF0\x9F\x98", 0, true},
                                         PrefixCase{"stray_byte",
                                                    "a\xFF"
                                                    "b",
                                                    1, false},
                                         PrefixCase{"bad_second_byte", "a\xE2\x28\xA1", 1, false},
                                         PrefixCase{"surrogate", "a\xED\xA0\x80", 1, false},
                                         PrefixCase{"overlong_cut", "\xF0\x8F", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every character of the text as the decoder walks it.
std::vector<Utf8Character> walk(std::string_view text) {
    std::vector<Utf8Character> characters;
    // The step reads the length of the character just added, so back() always has an element.
    // Every decoded length must be at least 1, or the walk would never end.
    for (std::size_t at = 0; at < text.size(); at += characters.back().length)
        characters.push_back(utf8_character_at(text, at));
    return characters;
}

struct DecodeCase {
    const char* name;
    std::string text;
    std::vector<char32_t> codes;  // one per step of the walk
};

class Utf8CharacterAt : public testing::TestWithParam<DecodeCase> {};

// What is not valid UTF-8 is one U+FFFD per byte, exactly where lossy_utf8 puts them.
TEST_P(Utf8CharacterAt, DecodesValidSequencesAndReplacesEachBadByte) {
    std::vector<char32_t> codes;
    // Both texts are reduced to one mark per character, so only the number and places of the
    // replacements are compared, not the letters between them.
    std::string rewritten;
    for (const Utf8Character& c : walk(GetParam().text)) {
        codes.push_back(c.code);
        rewritten += c.code == 0xFFFD ? "\xEF\xBF\xBD" : "?";
    }
    EXPECT_EQ(codes, GetParam().codes);
    std::string lossy;
    for (const Utf8Character& c : walk(lossy_utf8(GetParam().text)))
        lossy += c.code == 0xFFFD ? "\xEF\xBF\xBD" : "?";
    EXPECT_EQ(rewritten, lossy);
}

// A bad sequence yields one replacement per byte, not one for the whole: the three bytes of the
// surrogate give three. A U+FFFD properly written in the input decodes to the same code but takes
// a single step of three bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8CharacterAt,
    testing::Values(DecodeCase{"every_length", "a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80",
                               {U'a', U'\u00E9', U'\u2026', U'\U0001F600'}},
                    DecodeCase{"stray_byte", "a\xE9"
                                             "b",
                               {U'a', 0xFFFD, U'b'}},
                    DecodeCase{"cut_at_the_end", "\xE2\x80", {0xFFFD, 0xFFFD}},
                    DecodeCase{"overlong_blank", "\xC0\xA0", {0xFFFD, 0xFFFD}},
                    DecodeCase{"surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
                    DecodeCase{"past_the_last_plane", "\xF4\x90\x80\x80",
                               {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
                    DecodeCase{"replacement_itself", "\xEF\xBF\xBD", {0xFFFD}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorlin
