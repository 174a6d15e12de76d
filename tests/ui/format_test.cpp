/*
 * Pins down the French texts of the interface: numbers, durations, stage names, capitals,
 * shortened labels and the set of characters a text needs. Most tests run a table of inputs
 * against exact strings and print the failing input. The functions are called directly, without an
 * interface; where a width matters, the test passes its own measuring function, so no font is
 * involved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ui/format.hpp"

namespace quorlin::ui {
namespace {

const std::string NBSP = "\u00A0";

struct DigitsCase {
    std::uint64_t n;
    std::string expected;
};

TEST(GroupDigits, Cases) {
    const DigitsCase cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1" + NBSP + "000"},
        {10000, "10" + NBSP + "000"},
        {123456, "123" + NBSP + "456"},
        {1234567, "1" + NBSP + "234" + NBSP + "567"},
        {std::numeric_limits<std::uint64_t>::max(), "18" + NBSP + "446" + NBSP + "744" + NBSP +
                                                        "073" + NBSP + "709" + NBSP + "551" + NBSP +
                                                        "615"},
    };
    for (const auto& c : cases) EXPECT_EQ(group_digits(c.n), c.expected) << c.n;
}

struct DecimalCase {
    double x;
    int decimals;
    std::string expected;
};

// Only the decimal mark is French here: 1234567.0 gets no thousands separator, unlike in
// group_digits. Values too small for the decimals asked for read as zero, as 0.0004 does with
// three.
TEST(FormatDecimal, Cases) {
    const DecimalCase cases[] = {
        {0.5, 3, "0,500"},    {-1.5, 2, "-1,50"}, {12345.678, 1, "12345,7"},
        {20.0, 0, "20"},      {1.5, 2, "1,50"},   {1234567.0, 1, "1234567,0"},
        {0.0004, 3, "0,000"}, {2.675, 0, "3"},    {1e-4, 4, "0,0001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_decimal(c.x, c.decimals), c.expected) << c.x << " " << c.decimals;
}

struct DurationCase {
    double seconds;
    std::string expected;
};

// The unit is chosen before rounding: 0.9996 s is below one second, so it stays in milliseconds
// and rounds to 1000 ms. Below 0.001 s, negative values included, the text gives no figure. A NaN
// fails every "less than" test, so it has to end up in the seconds branch.
TEST(FormatDuration, Cases) {
    const DurationCase cases[] = {
        {-3.0, "moins d'1 ms"}, {0.0, "moins d'1 ms"}, {0.0009, "moins d'1 ms"}, {0.001, "1 ms"},
        {0.0015, "2 ms"},       {0.25, "250 ms"},      {0.9996, "1000 ms"},      {1.0, "1,00 s"},
        {1.5, "1,50 s"},        {75.5, "75,50 s"},     {3600.0, "3600,00 s"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_duration(c.seconds), c.expected) << c.seconds;
    // Not a number is written in seconds, never taken for a short time.
    const auto nan = format_duration(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan.substr(nan.size() - 2), " s") << nan;
}

struct StageCase {
    const char* stage;
    const char* label;
};

// Two stages may share a label, as parse and transfer do. The match is exact, case included, so
// "Read" comes back unchanged.
TEST(StageLabel, Cases) {
    const StageCase cases[] = {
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
        // Names outside the table are shown as they are.
        {"entity table", "entity table"},
        {"retrim", "retrim"},
        {"Read", "Read"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(stage_label(c.stage), c.label) << c.stage;
}

// Subtracting 32 from the code point is not enough: ÿ (U+00FF) would become ß instead of Ÿ
// (U+0178). ß grows into two letters, so the result can be longer in characters than the input,
// and × has no capital and stays.
TEST(UpperCase, FrenchTitlesKeepTheirAccents) {
    const std::pair<const char*, const char*> cases[] = {
        {"Réglages", "RÉGLAGES"},
        {"Panneau d'assemblage", "PANNEAU D'ASSEMBLAGE"},
        {"Aspect au démarrage", "ASPECT AU DÉMARRAGE"},
        {"Pièce sélectionnée", "PIÈCE SÉLECTIONNÉE"},
        {"État", "ÉTAT"},
        {"Première lecture", "PREMIÈRE LECTURE"},
        {"çà œuvre ÿ", "ÇÀ ŒUVRE Ÿ"},
        {"straße", "STRASSE"},
        {"déjà 12 ×", "DÉJÀ 12 ×"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(upper_case(text), expected) << text;
    // A broken byte stays as it was.
    EXPECT_EQ(upper_case(std::string("a\xC3") + "b"), std::string("A\xC3") + "B");
}

// Widths of one per byte make the cuts easy to follow.
float byte_width(std::string_view text) {
    return float(text.size());
}

TEST(FitWithEllipsis, CutsBetweenCharacters) {
    const std::string ellipsis = "\u2026";  // 3 bytes wide here
    EXPECT_EQ(fit_with_ellipsis("short", 10, byte_width), "short");
    // The ellipsis takes 3 of the 8, which leaves 5 for letters. In the next case 6 - 3 = 3 holds
    // one "é" of 2 bytes, since a second would need 4.
    EXPECT_EQ(fit_with_ellipsis("abcdefghij", 8, byte_width), "abcde" + ellipsis);
    // "é" takes two bytes and is never split.
    EXPECT_EQ(fit_with_ellipsis("éééé", 6, byte_width), "é" + ellipsis);
    // With less room than the ellipsis itself needs, the ellipsis is still returned, wider than
    // asked.
    EXPECT_EQ(fit_with_ellipsis("abcdef", 1, byte_width), ellipsis);
    EXPECT_EQ(fit_end_with_ellipsis("/a/b/c/model.step", 13, byte_width), ellipsis + "model.step");
    EXPECT_EQ(fit_end_with_ellipsis("model.step", 20, byte_width), "model.step");
}

TEST(CharacterSet, DistinctCharactersInCodePointOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::vector<char32_t> expected;
    };
    // The order is by code point, so U+1F600 follows U+FFFF, although its UTF-16 surrogates would
    // sort before it. The literal with the stray byte is split in two because \xE9b would be read
    // as one longer escape. The "b" after that byte must still be found.
    const Case cases[] = {
        {"repeats once", {"abba", "b"}, {U'a', U'b'}},
        {"every script", {"cœ Ж Ω 齿"}, {U' ', U'c', U'œ', U'Ω', U'Ж', U'齿'}},
        {"beyond U+FFFF, after the plane below", {"\U0001F600a\uFFFF"}, {U'a', 0xFFFF, 0x1F600}},
        {"a stray byte is U+FFFD",
         {"a\xE9"
          "b"},
         {U'a', U'b', 0xFFFD}},
        {"nothing", {""}, {}},
    };
    for (const auto& c : cases) {
        CharacterSet set;
        for (const auto& text : c.texts) set.add(text);
        EXPECT_EQ(set.sorted(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quorlin::ui
