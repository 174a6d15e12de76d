#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "step/parse.hpp"

namespace quorlin::test {

inline const std::filesystem::path STEP_CORPUS = std::filesystem::path(QUORLIN_CORPUS_DIR) / "step";

// Corpus tests skip, like the other modules' ones, where the corpus is not beside the checkout.
#define SKIP_WITHOUT_STEP_CORPUS()                                    \
    if (!std::filesystem::is_directory(::quorlin::test::STEP_CORPUS)) \
    GTEST_SKIP() << ::quorlin::test::STEP_CORPUS << " is missing"

// A whole exchange structure around the given data-section lines.
inline std::string step_file(std::string_view data) {
    return std::string(
               "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
               "FILE_NAME('t.stp','',(''),(''),'','','');\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\n"
               "ENDSEC;\nDATA;\n") +
           std::string(data) + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// Parses text that the test expects to be valid.
inline step::Exchange parse_ok(std::string text, step::ParseOptions options = {}) {
    auto parsed = step::parse(step::StepText::adopt(std::move(text)), options);
    if (!parsed) ADD_FAILURE() << parsed.error();
    return parsed ? std::move(*parsed) : step::Exchange();
}

// The refusal of text that the test expects to be refused ("" when it parses).
inline std::string parse_error(std::string text, step::ParseOptions options = {}) {
    auto parsed = step::parse(step::StepText::adopt(std::move(text)), options);
    return parsed ? std::string() : parsed.error();
}

}  // namespace quorlin::test
