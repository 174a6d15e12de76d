/*
 * Pins how environment text becomes numbers, strings and a multisample count. Text reaches the
 * functions directly or through an EnvGuard that sets or clears one variable, and unusable text
 * comes back as an empty optional. The multisample cases form a table that one parameterised test
 * walks through.
 */
#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "support/env_guard.hpp"

using namespace quorlin::platform;
using quorlin::test::EnvGuard;

TEST(ParseReal, WholeFiniteNumbersOnly) {
    EXPECT_EQ(parse_real("0.5"), 0.5);
    EXPECT_EQ(parse_real("1e-3"), 1e-3);
    EXPECT_EQ(parse_real("+2"), 2.0);
    EXPECT_EQ(parse_real("-5"), -5.0);
    // strtod alone would take " 1", "nan" and "inf", and would stop quietly before the x of "1x",
    // so a parser resting on it needs checks of its own.
    for (const char* bad :
         {"", " 1", "1 ", "1,5", "abc", "1x", "nan", "inf", "-inf", "+-1", "++1"}) {
        EXPECT_FALSE(parse_real(bad).has_value()) << bad;
    }
}

TEST(EnvText, InvalidUtf8CountsAsAbsent) {
    {
        EnvGuard guard("QUORLIN_TEST_VAR", "caf\xc3\xa9");
        EXPECT_EQ(env_text("QUORLIN_TEST_VAR"), "caf\xc3\xa9");
        EXPECT_TRUE(env_present("QUORLIN_TEST_VAR"));
    }
    {
        // In UTF-8 the byte e9 opens a three-byte sequence, so ending the text there makes it
        // invalid.
        EnvGuard guard("QUORLIN_TEST_VAR", "caf\xe9");
        EXPECT_FALSE(env_text("QUORLIN_TEST_VAR").has_value());
        EXPECT_FALSE(env_real("QUORLIN_TEST_VAR").has_value());
    }
    EnvGuard guard("QUORLIN_TEST_VAR", nullptr);
    EXPECT_FALSE(env_present("QUORLIN_TEST_VAR"));
}

struct MultisampleCase {
    std::optional<std::string_view> text;
    std::uint32_t count;
    // Holds a number that was read but is neither 1 nor 4: "2" gives count 4 and refused 2, while
    // "4294967296" overflows 32 bits and counts as no number.
    std::optional<std::uint32_t> refused;
};

class MultisampleChoiceOf : public testing::TestWithParam<MultisampleCase> {};

TEST_P(MultisampleChoiceOf, PicksTheCountAndRefusesOnlyOtherNumbers) {
    const auto choice = multisample_choice(GetParam().text);
    EXPECT_EQ(choice.count, GetParam().count);
    EXPECT_EQ(choice.refused, GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(
    Values, MultisampleChoiceOf,
    testing::Values(MultisampleCase{std::nullopt, 4, std::nullopt},
                    MultisampleCase{"1", 1, std::nullopt}, MultisampleCase{"4", 4, std::nullopt},
                    MultisampleCase{"+4", 4, std::nullopt}, MultisampleCase{"+1", 1, std::nullopt},
                    MultisampleCase{"2", 4, 2u}, MultisampleCase{"0", 4, 0u},
                    MultisampleCase{"8", 4, 8u}, MultisampleCase{"4294967295", 4, 4294967295u},
                    MultisampleCase{"", 4, std::nullopt}, MultisampleCase{" 4", 4, std::nullopt},
                    MultisampleCase{"4 ", 4, std::nullopt}, MultisampleCase{"-1", 4, std::nullopt},
                    MultisampleCase{"4x", 4, std::nullopt}, MultisampleCase{"+", 4, std::nullopt},
                    MultisampleCase{"99999999999", 4, std::nullopt},
                    MultisampleCase{"4294967296", 4, std::nullopt}));
