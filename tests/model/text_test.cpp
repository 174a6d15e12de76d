#include "model/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorlin {
namespace {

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

}  // namespace
}  // namespace quorlin
