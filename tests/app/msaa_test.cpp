/*
 * Checks how an optional text becomes a sample count of 1 or 4, with 4 for everything that is not
 * accepted.
 */
#include <gtest/gtest.h>

#include "app/msaa.hpp"

namespace quorlin::app {
namespace {

struct MsaaCase {
    std::optional<std::string_view> text;
    std::uint32_t count;
    // Holds a number that was readable but is not an allowed count; text that is no number leaves
    // it empty.
    std::optional<std::uint32_t> refused;
};

class MsaaFromText : public testing::TestWithParam<MsaaCase> {};

TEST_P(MsaaFromText, PicksTheCountAndWarnsOnlyForOtherNumbers) {
    const auto choice = msaa_from_text(GetParam().text);
    EXPECT_EQ(choice.count, GetParam().count);
    EXPECT_EQ(choice.refused, GetParam().refused);
}

// "2" gives 4 and reports 2, while "4x" and " 4" give 4 and report nothing. 4294967295 still fits
// 32 bits and is reported; 4294967296 does not fit and counts as unreadable.
INSTANTIATE_TEST_SUITE_P(
    Values, MsaaFromText,
    testing::Values(MsaaCase{std::nullopt, 4, std::nullopt}, MsaaCase{"1", 1, std::nullopt},
                    MsaaCase{"4", 4, std::nullopt}, MsaaCase{"+4", 4, std::nullopt},
                    MsaaCase{"+1", 1, std::nullopt}, MsaaCase{"2", 4, 2u}, MsaaCase{"0", 4, 0u},
                    MsaaCase{"8", 4, 8u}, MsaaCase{"4294967295", 4, 4294967295u},
                    MsaaCase{"", 4, std::nullopt}, MsaaCase{" 4", 4, std::nullopt},
                    MsaaCase{"4 ", 4, std::nullopt}, MsaaCase{"-1", 4, std::nullopt},
                    MsaaCase{"4x", 4, std::nullopt}, MsaaCase{"+", 4, std::nullopt},
                    MsaaCase{"99999999999", 4, std::nullopt},
                    MsaaCase{"4294967296", 4, std::nullopt}));

}  // namespace
}  // namespace quorlin::app
