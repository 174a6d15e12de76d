/*
 * Checks the guard that compares the entry counts in a text BREP with the bytes left after them,
 * and that OCCT's reader ends with an error on a number it cannot read. The count cases are a
 * table of texts, some written by OCCT and some made by hand behind a common header. Only a count
 * larger than the remaining bytes is refused.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "fixtures.hpp"
#include "occt/brep_counts.hpp"
#include "occt/layer.hpp"
#include "support/damaged_files.hpp"

namespace quorlin::occt {
namespace {

struct CountCase {
    const char* label;
    std::string text;
    bool fits;
};

class TextBrepCounts : public testing::TestWithParam<CountCase> {};

TEST_P(TextBrepCounts, AgainstTheBytesLeft) {
    EXPECT_EQ(text_brep_counts_fit(GetParam().text), GetParam().fits) << GetParam().text;
}

// The handmade cases put one section straight after this header, so that a single count decides
// the answer.
const std::string HEADER = "DBRep_DrawableShape\n\nCASCADE Topology V1, (c) Matra-Datavision\n";

// A count is taken from its leading digits: 40x reads as 40, more than the two bytes left. Texts
// where no count is found, or a negative one, pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextBrepCounts,
    testing::Values(
        CountCase{"a cylinder written by OCCT", test::text_brep(test::make_cylinder()), true},
        CountCase{"a box whose location count is absurd",
                  test::with_absurd_location_count(test::text_brep(test::make_box())), false},
        // "Curves 5" leaves exactly five bytes: one per entry is possible, six is not.
        CountCase{"as many entries as bytes", HEADER + "Curves 5\n1234", true},
        CountCase{"one entry more than bytes", HEADER + "Curves 6\n1234", false},
        CountCase{"a count past 64 bits", HEADER + "TShapes 99999999999999999999999\n", false},
        CountCase{"a sign before the count", HEADER + "Surfaces +1000\n1 2 3\n", false},
        CountCase{"any blank between words", HEADER + "0 0\vTriangulations\t1000\n", false},
        CountCase{"the count's digits end the number", HEADER + "Curve2ds 40x\n", false},
        CountCase{"a negative count reads nothing", HEADER + "Polygon3D -5\n", true},
        CountCase{"a word that only begins like a section", HEADER + "Locationsx 99999\n", true},
        CountCase{"no number after the word", HEADER + "PolygonOnTriangulations abc\n", true}),
    [](const testing::TestParamInfo<CountCase>& info) {
        // Test names may hold only letters, digits and underscores, so the labels are rewritten;
        // they must stay distinct afterwards. The cast is needed because isalnum is undefined for
        // negative char values.
        std::string name = info.param.label;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Not a count, but the same endless loop: a number that does not read leaves OCCT's reader going
// round with the value it last held. The read fails instead.
TEST(TextBrep, ANumberThatDoesNotReadEndsTheRead) {
    const std::string good = test::text_brep(test::make_box());
    const std::string bad = test::with_overflowing_edge_flag(good);
    // Makes sure the damage really changed the text; reading the good copy next shows that the
    // failure comes from that change alone.
    ASSERT_NE(bad, good);
    ASSERT_TRUE(read_brep_shapes(std::string_view(good)).ok());
    const auto read = read_brep_shapes(std::string_view(bad));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(),
              "IO failed: brep: reader produced no shape (invalid or corrupted input)");
}

}  // namespace
}  // namespace quorlin::occt
