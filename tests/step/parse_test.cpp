/*
 * Checks the STEP parser by running small texts through it and comparing results as strings.
 * Accepted data is wrapped by `step_file`, parsed by `parse_ok` and turned back into one canonical
 * line by `render`, so that a whole nested parameter list is compared in one expectation. Refused
 * data goes through `parse_error`, whose message must match to the letter, position included, and
 * which is empty when the text parses. Most tests walk a table of input and expected text, while
 * the later ones check UTF-8 handling at the byte level, file reading, and reals against the
 * standard library.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <charconv>
#include <random>
#include <string>
#include <vector>

#include "step/fixtures.hpp"
#include "step/params.hpp"
#include "step/parse.hpp"

using namespace quorlin::step;
using quorlin::test::parse_error;
using quorlin::test::parse_ok;
using quorlin::test::step_file;

namespace {

// A value written back in a canonical form, to compare whole parameter lists at once.
std::string render(Value value) {
    // Every kind gets its own mark, because the bare text would hide the difference: the real `1.`
    // formats as `1`, just like an integer, and only `r1` against `i1` tells them apart. There is
    // no default case, so a compiler that warns about unhandled enumerators will point here when a
    // kind is added.
    switch (value.kind()) {
        case ValueKind::Integer:
            return fmt::format("i{}", value.integer());
        case ValueKind::Real:
            return fmt::format("r{}", value.real());
        case ValueKind::String:
            // The text is shown undecoded, with a trailing `e` when the parser flagged escapes:
            // `'it''s'` gives `'it''s'e`. The flag is a separate thing to check, since the text
            // alone would look the same without it.
            return fmt::format("'{}'{}", value.text(), value.has_escapes() ? "e" : "");
        case ValueKind::Binary:
            return fmt::format("\"{}\"", value.text());
        case ValueKind::Enumeration:
            return fmt::format(".{}.", value.text());
        case ValueKind::EntityRef:
            return fmt::format("#{}", value.id());
        case ValueKind::ValueRef:
            return fmt::format("@{}", value.id());
        case ValueKind::EntityConstant:
            return fmt::format("#{}", value.text());
        case ValueKind::ValueConstant:
            return fmt::format("@{}", value.text());
        case ValueKind::Unset:
            return "$";
        case ValueKind::Derived:
            return "*";
        case ValueKind::Typed:
            // A typed value wraps exactly one value, so a single recursive call is enough; the
            // parser refuses `B()` and `B(1,2)`.
            return fmt::format("{}({})", value.text(), render(value.inner()));
        case ValueKind::List: {
            std::string out = "(";
            // The opening parenthesis makes the size 1, and no value renders as an empty string,
            // so a size above 1 means an element is already there. For `(1,2)` the text grows as
            // `(`, `(i1`, `(i1,i2`.
            for (Value element : value.elements())
                out += (out.size() > 1 ? "," : "") + render(element);
            return out + ")";
        }
    }
    // Reached only by a value whose kind is none of those listed; no expected text in the tables
    // contains this mark, so such a value fails its row.
    return "?";
}

// The parameters are themselves a list value, so the parentheses after the name come from the list
// case above, and a record without parameters still ends in `()`.
std::string render(const Record& record) {
    return std::string(record.name) + render(record.params);
}

// The first instance's first record, from one data line.
std::string first_record(const std::string& data) {
    const Exchange exchange = parse_ok(step_file(data));
    // Guards the indexing below. The placeholder cannot equal an expected text, as those begin
    // with the record name, so lost data shows up as a failed comparison instead of a read past
    // the end.
    if (exchange.sections().empty() || exchange.sections()[0].empty()) return "<none>";
    return render(exchange.sections()[0][0].record(0));
}

struct Row {
    const char* input;
    const char* expected;
};

}  // namespace

// The table also fixes some edges: `1.E-400` is too small for a double and reads as 0, whereas
// `1E400` is refused further down. `C:\dir` counts as having escapes, although its backslash opens
// no directive.
TEST(ParameterKinds, EveryKindReadsBack) {
    const std::vector<Row> rows = {
        {"12", "i12"},
        {"-7", "i-7"},
        {"+3", "i3"},
        {"1.", "r1"},
        {"-2.5E-3", "r-0.0025"},
        {"1.5e+2", "r150"},
        {".5", "r0.5"},
        {"-.25", "r-0.25"},
        {"1E3", "r1000"},
        {"1.E-400", "r0"},
        {"'abc'", "'abc'"},
        {"''", "''"},
        {"'it''s'", "'it''s'e"},
        {"'C:\\dir'", "'C:\\dir'e"},
        {"\"0F0\"", "\"0F0\""},
        {".T.", ".T."},
        {".PCURVE_S1.", ".PCURVE_S1."},
        {"#42", "#42"},
        {"@7", "@7"},
        {"#PI", "#PI"},
        {"@E", "@E"},
        {"$", "$"},
        {"*", "*"},
        {"()", "()"},
        {"(1,(2,(3,())),'x')", "(i1,(i2,(i3,())),'x')"},
        {"LENGTH_MEASURE(2.5)", "LENGTH_MEASURE(r2.5)"},
        {"A(B((1,C(#2))))", "A(B((i1,C(#2))))"},
        {"!USER_TYPE(1)", "!USER_TYPE(i1)"},
    };
    for (const Row& row : rows) {
        // The input becomes the only parameter of a record T: `12` is parsed from `#1=T(12);` and
        // must come back as `T(i12)`. Streaming the input names the failing row, and the loop goes
        // on to the others.
        EXPECT_EQ(first_record(fmt::format("#1=T({});\n", row.input)),
                  fmt::format("T({})", row.expected))
            << row.input;
    }
}

TEST(ParameterKinds, ParameterListsAndElementsByPosition) {
    const Exchange exchange = parse_ok(step_file("#5=CARTESIAN_POINT('p',(1.,2,-3.5E1));\n"));
    const Record record = exchange.sections()[0][0].record(0);
    EXPECT_EQ(record.name, "CARTESIAN_POINT");
    ASSERT_EQ(record.params.size(), 2u);
    const Value coordinates = record.params.element(1);
    ASSERT_EQ(coordinates.size(), 3u);
    EXPECT_EQ(coordinates.element(2).real(), -35.0);
    // The second coordinate is written `2`, an integer among reals. `param_number` gives it as
    // 2.0, so callers need not care which way the file wrote a number.
    EXPECT_EQ(*param_number(coordinates.element(1)), 2.0);
}

TEST(StringEscapes, EveryDirectiveDecodes) {
    // Groups are four hexadecimal digits after `\X2\` and eight after `\X4\`. A pair of surrogates
    // joins into one character: D83D and DE00 give 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, the
    // same character as the `\X4\` row. A well-formed directive with an impossible value becomes
    // U+FFFD, while a malformed one is left in the text unchanged.
    const std::vector<Row> rows = {
        {"plain", "plain"},
        {"it''s", "it's"},
        {"a\\\\b", "a\\b"},
        {"\\S\\D", "\xC3\x84"},  // D + 128 in Latin-1: A umlaut
        {"\\PA\\\\S\\D", "\xC3\x84"},
        {"\\PB\\\\S\\D", "\xEF\xBF\xBD"},  // another code page: not mapped
        {"\\S\\''", "\xC2\xA7"},           // a quote + 128: section sign
        {"\\X\\C4", "\xC3\x84"},
        {"\\X2\\00C400E9\\X0\\", "\xC3\x84\xC3\xA9"},
        {"\\X2\\D83DDE00\\X0\\", "\xF0\x9F\x98\x80"},  // a surrogate pair
        {"\\X2\\D83D\\X0\\", "\xEF\xBF\xBD"},          // a lone surrogate
        {"\\X4\\0001F600\\X0\\", "\xF0\x9F\x98\x80"},
        {"\\X4\\00110000\\X0\\", "\xEF\xBF\xBD"},  // beyond Unicode
        {"a\\N\\b\\F\\c", "abc"},
        {"\\X2\\00C\\X0\\", "\\X2\\00C\\X0\\"},  // not whole groups: kept as written
        {"\\X\\G1", "\\X\\G1"},
        {"C:\\temp\\file", "C:\\temp\\file"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const Row& row : rows) EXPECT_EQ(decode_string(row.input), row.expected) << row.input;
}

// The typed value `LABEL('x')` is looked through to its string. An integer and an unset parameter
// give no text, which callers can tell apart from an empty string.
TEST(StringEscapes, ParamTextDecodesOnlyStrings) {
    const Exchange exchange = parse_ok(step_file("#1=T('a''b\\X\\E9',LABEL('x'),1,$);\n"));
    const Value params = exchange.sections()[0][0].record(0).params;
    EXPECT_EQ(param_text(params.element(0)), "a'b\xC3\xA9");
    EXPECT_EQ(param_text(params.element(1)), "x");
    EXPECT_FALSE(param_text(params.element(2)).has_value());
    EXPECT_FALSE(param_text(params.element(3)).has_value());
}

TEST(ComplexInstances, PartialRecordsInOrder) {
    const Exchange exchange = parse_ok(
        step_file("#7=( BOUNDED_CURVE() B_SPLINE_CURVE(1,(#1,#2),.UNSPECIFIED.,.F.,.F.)\n"
                  "  B_SPLINE_CURVE_WITH_KNOTS((2,2),(0.,1.),.UNSPECIFIED.) CURVE()\n"
                  "  RATIONAL_B_SPLINE_CURVE((1.,2.)) REPRESENTATION_ITEM('') );\n#8=PLAIN();\n"));
    const Section& data = exchange.sections()[0];
    // Six partial records still count as one instance, so the section holds two entries and `#8`
    // is at index 1. The records keep the order of the file, and the comparison below depends on
    // it.
    ASSERT_EQ(data.size(), 2u);
    const Instance complex = data[0];
    EXPECT_EQ(complex.id(), 7u);
    EXPECT_TRUE(complex.is_complex());
    ASSERT_EQ(complex.record_count(), 6u);
    std::vector<std::string> records;
    for (const Record record : complex.records()) records.push_back(render(record));
    EXPECT_EQ(records, (std::vector<std::string>{
                           "BOUNDED_CURVE()", "B_SPLINE_CURVE(i1,(#1,#2),.UNSPECIFIED.,.F.,.F.)",
                           "B_SPLINE_CURVE_WITH_KNOTS((i2,i2),(r0,r1),.UNSPECIFIED.)", "CURVE()",
                           "RATIONAL_B_SPLINE_CURVE((r1,r2))", "REPRESENTATION_ITEM('')"}));
    EXPECT_EQ(render(complex.record(4)), "RATIONAL_B_SPLINE_CURVE((r1,r2))");
    EXPECT_FALSE(data[1].is_complex());
    EXPECT_EQ(data[1].type_name(), "PLAIN");
}

TEST(FileStructure, HeaderSectionsAndTheirParameters) {
    // Anchor and reference sections are passed over and add nothing to `sections()`, and the text
    // after the end mark does not disturb the parse. `#1` appears in two data sections, each of
    // which keeps its own.
    const Exchange exchange = parse_ok(
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('d'),'2;1');\nFILE_NAME('n','t',('a'),('o'),'p',"
        "'s','x');\n"
        "FILE_SCHEMA(('CONFIG_CONTROL_DESIGN'));\n!MY_HEADER(1);\nENDSEC;\n"
        "ANCHOR;\n<a> = #1;\nENDSEC;\nREFERENCE;\n#9 = <file.stp#x>;\nENDSEC;\n"
        "DATA('first',('S1'));\n#1=A();\n#2=B(#1);\nENDSEC;\n"
        "DATA;\n#1=C();\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\nSIGNATURE;\nanything\n");
    std::vector<std::string> header;
    for (const Instance instance : exchange.header()) header.push_back(render(instance.record(0)));
    EXPECT_EQ(header,
              (std::vector<std::string>{
                  "FILE_DESCRIPTION(('d'),'2;1')", "FILE_NAME('n','t',('a'),('o'),'p','s','x')",
                  "FILE_SCHEMA(('CONFIG_CONTROL_DESIGN'))", "!MY_HEADER(i1)"}));
    const auto& sections = exchange.sections();
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].size(), 2u);
    EXPECT_EQ(sections[1].size(), 1u);
    EXPECT_EQ(sections[2].size(), 0u);
    // Parameters are optional: the first section has a list and the second has none, which is not
    // the same as an empty list. The assertion must come before the dereference on the next line.
    ASSERT_TRUE(sections[0].parameters().has_value());
    EXPECT_EQ(render(*sections[0].parameters()), "('first',('S1'))");
    EXPECT_FALSE(sections[1].parameters().has_value());
    EXPECT_EQ(sections[1][0].type_name(), "C");
}

TEST(FileStructure, NoDataSectionAtAll) {
    const Exchange exchange =
        parse_ok("ISO-10303-21;HEADER;FILE_DESCRIPTION((''),'2;1');ENDSEC;END-ISO-10303-21;");
    EXPECT_EQ(exchange.header().size(), 1u);
    EXPECT_TRUE(exchange.sections().empty());
}

TEST(FileStructure, CommentsAndPrintDirectivesWhereverBlanksMayBe) {
    // Blanks, comments and the print directives `\N\` and `\F\` may stand between any two tokens
    // here, even before the opening mark. Inside a string, comment marks are plain text; inside a
    // comment, an instance and its semicolons are ignored, so index 1 is `#3`.
    const Exchange exchange = parse_ok(
        "/* before */ ISO-10303-21 /*x*/ ;\r\n\tHEADER;/**/ENDSEC;\\N\\DATA\\F\\;\n"
        "/*a*/#1/*b*/=/*c*/A/*d*/(/*e*/1/*f*/,\t(2 /*g*/ ) /*h*/)/*i*/;\n"
        "/* #2=IN_A_COMMENT(); ; */\n#3 = B ( 'a /* not a comment */ b' ) ;\n"
        "ENDSEC;END-ISO-10303-21;");
    const Section& data = exchange.sections().at(0);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(render(data[0].record(0)), "A(i1,(i2))");
    EXPECT_EQ(render(data[1].record(0)), "B('a /* not a comment */ b')");
    EXPECT_EQ(data.id(1), 3u);
}

TEST(FileStructure, NestingUpToTheLimit) {
    // The record's own parameter list is the first level, so only `MAX_NESTING - 1` lists fit
    // inside it: 63 more make 64. The next input adds one pair, and its 64 inner parentheses fill
    // columns 6 to 69; the last one, at column 69, is refused.
    const std::string deepest =
        std::string(MAX_NESTING - 1, '(') + "1" + std::string(MAX_NESTING - 1, ')');
    EXPECT_EQ(parse_error(step_file("#1=A(" + deepest + ");\n")), "");
    EXPECT_EQ(parse_error(step_file("#1=A((" + deepest + "));\n")),
              "line 8, column 69: lists and typed values nested deeper than 64 levels");
    // Typed values count towards the same limit: 64 of them inside the parameter list make 65
    // levels. Only the refusal is checked here, not its wording.
    std::string wrapped = "1";
    for (std::size_t k = 0; k < MAX_NESTING; ++k) wrapped = "T(" + wrapped + ")";
    EXPECT_NE(parse_error(step_file("#1=A(" + wrapped + ");\n")), "");
}

TEST(Refusals, NameLineColumnAndWhatWasExpected) {
    const std::vector<Row> rows = {
        {"#1=A(1)\n#2=B();\n", "line 9, column 1: expected ';' after the instance, found '#'"},
        {"#1=A(1,);\n", "line 8, column 8: expected a parameter, found ')'"},
        {"#1=A((1,2);\n", "line 8, column 11: expected ',' or ')', found ';'"},
        {"#1=A('abc);\n", "line 8, column 6: this string is never closed by a quote"},
        {"#1=A(1) /* open\n", "line 8, column 9: this comment is never closed by '*/'"},
        {"#1=a(1);\n",
         "line 8, column 4: expected an entity type name or '(' after '=', found 'a'"},
        {"#1 A(1);\n", "line 8, column 4: expected '=' after the entity instance name, found 'A'"},
        {"#1=A(1.E);\n", "line 8, column 9: expected the digits of the exponent, found ')'"},
        {"#1=A(-);\n", "line 8, column 6: expected a number, found '-'"},
        {"#1=A(1E400);\n", "line 8, column 6: a real beyond the range of 64-bit reals"},
        {"#1=A(99999999999999999999);\n",
         "line 8, column 6: an integer beyond the range of 64 bits"},
        {"#99999999999999999999=A();\n",
         "line 8, column 2: an instance name too large for 64 bits"},
        {"#=A();\n", "line 8, column 2: expected the digits of an entity instance name, found '='"},
        {"#1=A(\"4F\");\n",
         "line 8, column 7: expected '0' to '3' opening the binary value, found '4'"},
        {"#1=A(\"0G\");\n", "line 8, column 8: expected a hexadecimal digit or '\"', found 'G'"},
        {"#1=A(.T);\n", "line 8, column 8: expected '.' closing the enumeration, found ')'"},
        {"#1=A(.1.);\n", "line 8, column 8: expected ',' or ')', found '.'"},
        {"#1=();\n", "line 8, column 5: expected a partial record, found ')'"},
        {"#1=(A()B();\n", "line 8, column 11: expected a partial record or ')', found ';'"},
        {"#1=A(B 1);\n", "line 8, column 8: expected '(' after the type name, found '1'"},
        {"#1=A(B(1,2));\n", "line 8, column 9: expected ')' closing the typed value, found ','"},
        {"#1=A(B());\n", "line 8, column 8: expected a parameter, found ')'"},
        {"#1=A('\xC3\xA9',x);\n", "line 8, column 10: expected a parameter, found 'x'"},
        {"#1=A(1);\nENDSEC;\nFOO;\n",
         "line 10, column 1: expected 'DATA' or 'END-ISO-10303-21;', found 'F'"},
        {"#1=A(\x01);\n",
         "line 8, column 6: expected a parameter, found the control character U+0001"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(parse_error(step_file(row.input)), row.expected) << row.input;
}

TEST(Refusals, BrokenFrames) {
    // These texts go to the parser unwrapped, because the frame itself is what is broken. An end
    // of file is placed one past the last character: the text cut after `#1=A();` has 39
    // characters and fails at column 40.
    const std::vector<Row> rows = {
        {"",
         "line 1, column 1: expected 'ISO-10303-21;' opening a STEP file, found the end of the "
         "file"},
        {"solid cube\n facet normal",
         "line 1, column 1: expected 'ISO-10303-21;' opening a STEP file, found 's'"},
        {"\x89PNG\r\n",
         "line 1, column 1: expected 'ISO-10303-21;' opening a STEP file, found the byte 0x89"},
        {"/* \xC3\xA9 */ \xE2\x82\xAC",
         "line 1, column 9: expected 'ISO-10303-21;' opening a STEP file, found U+20AC"},
        {"ISO-10303-21;\nDATA;", "line 2, column 1: expected 'HEADER;', found 'D'"},
        {"ISO-10303-21;HEADER;ENDSEC;DATA;#1=A();",
         "line 1, column 40: expected an entity instance or 'ENDSEC;', found the end of the file"},
        {"ISO-10303-21;HEADER;ENDSEC;DATA;#1=A();ENDSEC;\n",
         "line 2, column 1: expected 'END-ISO-10303-21;', found the end of the file"},
        {"ISO-10303-21;HEADER;X(1)ENDSEC;",
         "line 1, column 25: expected ';' after the header entity, found 'E'"},
        {"ISO-10303-21;HEADER;ENDSEC;ANCHOR;<a>=#1;",
         "line 1, column 42: expected 'ENDSEC;' closing the section, found the end of the file"},
    };
    for (const Row& row : rows) EXPECT_EQ(parse_error(row.input), row.expected) << row.input;
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
    const std::string data = "#1=A('caf\xE9 \xC3\xA9');\n";
    // Only the stray byte is replaced; the valid two-byte letter after it comes through untouched.
    // `adopt` is given a temporary string, unlike `borrow` in the next test, whose view points
    // into the caller's bytes.
    auto parsed = parse(StepText::adopt(step_file(data)));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(param_text(parsed->sections()[0][0].record(0).params.element(0)),
              "caf\xEF\xBF\xBD \xC3\xA9");
}

TEST(Utf8, ValidTextIsViewedWhereItLies) {
    const std::string bytes = step_file("#1=A('\xC3\xA9');\n");
    const StepText text = StepText::borrow(bytes);
    // Equal pointers show that valid text is not copied, so the borrowed bytes must outlive the
    // `StepText`. Text that needs a repair cannot be viewed in place, since one bad byte grows to
    // the three bytes of U+FFFD.
    EXPECT_EQ(text.view().data(), bytes.data());
    EXPECT_FALSE(text.repaired());
    const StepText broken = StepText::borrow("ISO-10303-21;ab\xFF");
    EXPECT_TRUE(broken.repaired());
    EXPECT_EQ(broken.view(), "ISO-10303-21;ab\xEF\xBF\xBD");
}

// Bytes that are not STEP at all are refused at their start, never decoded whole.
TEST(Utf8, BytesThatAreNotStepStayAsTheyAre) {
    // A megabyte in which all but the first five bytes are invalid: a repair would nearly triple
    // it, and the unchanged pointer shows that none took place.
    std::string binary(1u << 20, '\xFF');
    binary.replace(0, 5, "solid");
    const StepText text = StepText::borrow(binary);
    EXPECT_EQ(text.view().data(), binary.data());
    EXPECT_FALSE(text.repaired());
    EXPECT_EQ(parse_error(binary),
              "line 1, column 1: expected 'ISO-10303-21;' opening a STEP file, found 's'");
    EXPECT_TRUE(opens_like_step(" \t/* x */\\N\\\nISO-10303-21;"));
    EXPECT_FALSE(opens_like_step("/* never closed ISO-10303-21;"));
}

TEST(Utf8, CheckOnThreadsAgreesWithTheBytes) {
    // Large enough for several threads; the bad byte sits in different pieces.
    std::string bytes(20u << 20, 'a');
    // Each replacement swaps two bytes for two, so the size stays the same. The step is one more
    // than 4096, so the letter moves one byte further within each 4 KiB block; the one starting at
    // byte 16,777,215 straddles the 16 MiB mark. A check that split the text there without regard
    // to characters would wrongly refuse it.
    for (std::size_t i = 0; i < bytes.size(); i += 4097) bytes.replace(i, 2, "\xC3\xA9");
    EXPECT_TRUE(is_utf8(bytes));
    for (std::size_t at : {std::size_t{5}, bytes.size() / 2, bytes.size() - 2}) {
        std::string broken = bytes;
        // A lead byte followed by an ASCII letter is invalid wherever it lands, near the start, in
        // the middle or in the last two bytes.
        broken.replace(at, 2, "\xC3x");
        EXPECT_FALSE(is_utf8(broken)) << at;
    }
    std::string cut = bytes;
    // Here the lead byte is the very last one, so the error is a missing byte and not a wrong one.
    cut.back() = '\xC3';
    EXPECT_FALSE(is_utf8(cut));
}

TEST(Utf8, ReadingAFile) {
    const auto missing = read_step_text("/nonexistent/part.step");
    ASSERT_FALSE(missing.ok());
    // The expected messages are the system's own texts for these errors on Linux, so the test
    // depends on that platform and on `/tmp` being a directory.
    EXPECT_EQ(missing.error(), "No such file or directory");
    const auto folder = read_step_text("/tmp");
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "Is a directory");
}

// Reals gathered digit by digit must be the very doubles from_chars reads.
TEST(ParameterKinds, RealsMatchFromChars) {
    // The seed is fixed and the values are reduced with `%`, so every run tests the same 4000
    // numbers and a failure can be repeated.
    std::mt19937_64 random(11);
    std::string data;
    std::vector<std::string> written;
    for (int k = 0; k < 4000; ++k) {
        // Up to 24 digits, more than a 64-bit integer can hold, so the longer numbers cannot be
        // gathered exactly in one.
        const int digits = 1 + static_cast<int>(random() % 24);
        std::string number = random() % 2 ? "-" : "";
        // The point may stand before any digit or after the last: 0 gives `.25`, and a value equal
        // to `digits` is handled after the loop, giving `25.`. Every number thus has exactly one
        // point and is read as a real, never as an integer.
        const int point = static_cast<int>(random() % (digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point) number += '.';
            number += static_cast<char>('0' + random() % 10);
        }
        if (point == digits) number += '.';
        // Exponents run from -40 to 39, so with at most 24 digits every value stays below 1E63,
        // well inside the range of doubles, and none is refused as too large.
        if (random() % 3 == 0) number += fmt::format("E{}", static_cast<int>(random() % 80) - 40);
        written.push_back(number);
        data += fmt::format("#{}=R({});\n", k + 1, number);
    }
    const Exchange exchange = parse_ok(step_file(data));
    const Section& section = exchange.sections().at(0);
    // Instances are written in the order of `written`, so equal sizes let one index serve both.
    // The assertion keeps the loop from reading past a short section.
    ASSERT_EQ(section.size(), written.size());
    for (std::size_t k = 0; k < written.size(); ++k) {
        double expected = 0.0;
        const std::string& text = written[k];
        std::from_chars(text.data(), text.data() + text.size(), expected);
        // The comparison is exact, with no tolerance: a result off by the last bit fails.
        EXPECT_EQ(section[k].record(0).params.element(0).real(), expected) << text;
    }
}
