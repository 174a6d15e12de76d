// The data sections cut into pieces and parsed on several threads give what one thread gives:
// on corpus files, and on generated texts whose strings and comments hold what looks like an
// instance boundary.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "step/fixtures.hpp"
#include "step/parse.hpp"

using namespace quorlin::step;
using quorlin::test::parse_error;
using quorlin::test::parse_ok;
using quorlin::test::STEP_CORPUS;

namespace {

// Instances of every parameter kind; strings and comments carry ";\n#" so that some cuts fall
// inside them, instances run over several lines, and a few sections follow one another.
// Instance `broken` (when given) holds an empty parameter.
std::string generated_text(unsigned seed, int instances, int broken = 0) {
    // The generator is seeded from the argument, so a failure can be rerun from its seed. Adding,
    // removing or reordering a pick() call changes every text that follows from it.
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // The fourth entry doubles its apostrophe, which keeps the string open across the line break:
    // a piece starting at "#9=FAKE(1);" begins with a believable instance that is really string
    // content.
    const std::vector<std::string> params = {
        "1",
        "-2.5E-3",
        "'plain'",
        "'it''s;\n#9=FAKE(1);\n'",
        "\"0F\"",
        ".T.",
        "#3",
        "$",
        "*",
        "(1,(2,3),())",
        "LENGTH_MEASURE(4.)",
        "'/* not a comment */'",
        "@4",
        "#NAME",
    };
    std::string text =
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_SCHEMA(('S'));\nENDSEC;\nDATA;"
        "\n";
    for (int i = 1; i <= instances; ++i) {
        // Numbering carries on across the section break, so instance numbers stay unique in the
        // whole text.
        if (pick(50) == 0) text += "ENDSEC;\nDATA('next',('S'));\n";
        // The commented-out instance bears the same number as the real one after it, so reading it
        // as data would add an extra instance.
        if (pick(7) == 0) text += "/* ;\n#" + std::to_string(i) + "=IN_COMMENT('x');\n*/\n";
        text += "#" + std::to_string(i) + (pick(2) ? " = " : "=");
        // The complex form puts two partial records in one pair of brackets, as in "#12=( A(1,$)
        // B(#1) );".
        const bool complex = pick(9) == 0;
        text += complex ? "( A(" : "ENTITY_" + std::to_string(pick(5)) + "(";
        // From 0 to 5 parameters; 0 leaves an empty list, "()".
        const int count = pick(6);
        for (int k = 0; k < count; ++k) {
            text += (k > 0 ? (pick(4) == 0 ? ",\n  " : ",") : "") +
                    params[pick(static_cast<int>(params.size()))];
        }
        // Two commas with nothing between them, as in "ENTITY_2(1,$,,)". Numbering starts at 1, so
        // the default of 0 breaks no instance. No random number is drawn here, so the rest of the
        // text is the same with or without the fault.
        if (i == broken) text += ",,";
        text += complex ? ") B(#1) )" : ")";
        text += pick(3) == 0 ? " ;\n" : ";\n";
    }
    return text + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// The shortest instance the generator can write, "#1=ENTITY_0();", has 14 characters, so 1 and 13
// are smaller than any instance, while the larger sizes can hold several.
const std::vector<std::size_t> PIECE_SIZES = {1, 13, 64, 500, 4096};

}  // namespace

TEST(ParallelParse, GeneratedTextsAnyPieceSize) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const std::string text = generated_text(seed, 400);
        const Exchange one = parse_ok(text, ParseOptions{1, 0});
        // After a refusal parse_ok returns a default Exchange, which is no baseline to compare
        // against, so the test stops here.
        ASSERT_FALSE(one.sections().empty());
        for (std::size_t piece : PIECE_SIZES) {
            const Exchange many = parse_ok(text, ParseOptions{4, piece});
            EXPECT_TRUE(same_structure(one, many)) << "seed " << seed << ", pieces of " << piece;
        }
    }
}

// The fault sits near the start, in the middle and near the end of 300 instances, and the whole
// message must match the one from a single thread.
TEST(ParallelParse, SameRefusalWhereverTheFaultLies) {
    for (int where : {2, 150, 299}) {
        const std::string broken = generated_text(7, 300, where);
        const std::string expected = parse_error(broken, ParseOptions{1, 0});
        // parse_error returns "" for text that parses, and without this check two such results
        // would count as agreement.
        ASSERT_NE(expected, "");
        for (std::size_t piece : PIECE_SIZES) {
            EXPECT_EQ(parse_error(broken, ParseOptions{4, piece}), expected)
                << where << " " << piece;
        }
    }
}

TEST(ParallelParse, GeneratedTextsSplitIntoSections) {
    const Exchange exchange = parse_ok(generated_text(3, 600), ParseOptions{4, 64});
    std::size_t instances = 0;
    for (const Section& section : exchange.sections()) instances += section.size();
    // A section break comes before about one instance in fifty, so 600 instances make a single
    // section very unlikely. The sum below then shows that none was lost at a cut or gained from a
    // string or comment.
    EXPECT_GT(exchange.sections().size(), 1u);
    EXPECT_EQ(instances, 600u);
}

TEST(CorpusParse, EveryStepFileParsesTheSameOnOneAndManyThreads) {
    SKIP_WITHOUT_STEP_CORPUS();
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(STEP_CORPUS)) {
        // Only the immediate parent directory's name is tested. Files in these two directories may
        // be refused, which parse_ok would report as a failure.
        if (!entry.is_regular_file() || entry.path().parent_path().filename() == "edge" ||
            entry.path().parent_path().filename() == "dodgy-step-files") {
            continue;
        }
        auto text = read_step_text(entry.path());
        ASSERT_TRUE(text.ok()) << entry.path();
        // Each parse adopts its own copy of these bytes, so the runs share no text.
        const std::string bytes(text->view());
        const Exchange one = parse_ok(bytes, ParseOptions{1, 0});
        EXPECT_EQ(one.sections().size(), 1u) << entry.path();
        EXPECT_GT(one.sections().at(0).size(), 0u) << entry.path();
        EXPECT_TRUE(same_structure(one, parse_ok(bytes, ParseOptions{8, 4096}))) << entry.path();
        EXPECT_TRUE(same_structure(one, parse_ok(bytes, ParseOptions{3, 100000}))) << entry.path();
        ++files;
    }
    // Without a minimum, a nearly empty corpus directory would pass with little or nothing
    // compared.
    EXPECT_GE(files, 40u);
}

TEST(CorpusParse, EdgeFilesParseOrAreRefusedWithLineAndColumn) {
    SKIP_WITHOUT_STEP_CORPUS();
    struct Case {
        const char* file;
        const char* refusal;  // "" when it parses
    };
    // Messages are compared in full, so rewording a refusal or changing how lines and columns are
    // counted means updating this table. Both count from 1, as the empty file shows.
    const std::vector<Case> cases = {
        {"edge/DERIVED_empty.step",
         "line 1, column 1: expected 'ISO-10303-21;' opening a STEP file, found the end of the "
         "file"},
        {"edge/DERIVED_truncated_60pct_as1-oc-214.stp",
         "line 5107, column 33: expected ',' or ')', found the end of the file"},
        {"edge/dodgy-step-files/Lh002.stp",
         "line 38, column 1: expected 'END-ISO-10303-21;', found the end of the file"},
        {"edge/dodgy-step-files/Ad054.stp", ""},
        {"edge/stepcode_ap209_ATS4Mod0-outresult.stp", ""},
        {"edge/stepcode_comments.p21", ""},
        {"edge/stepcode_missing_and_required.p21", ""},
        {"edge/stepcode_test_array_bounds_FAIL1.p21", ""},
    };
    for (const Case& c : cases) {
        auto text = read_step_text(STEP_CORPUS / c.file);
        ASSERT_TRUE(text.ok()) << c.file;
        const std::string bytes(text->view());
        // Both runs are held to the same literal, so they must also agree with each other.
        EXPECT_EQ(parse_error(bytes, ParseOptions{1, 0}), c.refusal) << c.file;
        EXPECT_EQ(parse_error(bytes, ParseOptions{8, 2048}), c.refusal) << c.file;
    }
}
