#pragma once

#include <regex>
#include <string>
#include <string_view>

// Damage done to good files, as found in the wild: each one used to crash or hang OCCT's readers.
namespace quorlin::test {

// The first LINE of a STEP file made to start at itself: "#16=LINE('',#16,#19);".
inline std::string with_self_referencing_line(const std::string& step) {
    static const std::regex line(R"((#(\d+)\s*=\s*LINE\s*\('[^']*',)#\d+,)");
    return std::regex_replace(step, line, "$1#$2,", std::regex_constants::format_first_only);
}

// The header of a STEP file, then one point whose coordinates are nested `depth` deep.
inline std::string with_deep_nesting(const std::string& step, int depth) {
    std::string text = step.substr(0, step.find("DATA;") + 5);
    text += "\n#1=CARTESIAN_POINT(''," + std::string(depth, '(') + "0." + std::string(depth, ')') +
            ");\nENDSEC;\nEND-ISO-10303-21;\n";
    return text;
}

// An IGES shell (entity 514) whose first face points at nothing. The pointer's digits become
// zeros, so the fixed columns of the line stay where they were.
inline std::string with_null_shell_face(const std::string& iges) {
    static const std::regex shell(R"((\n514,\d+,)(\d+),)");
    std::smatch found;
    if (!std::regex_search(iges, found, shell)) return iges;
    std::string text = iges;
    text.replace(found.position(2), found.length(2), std::string(found.length(2), '0'));
    return text;
}

// A text BREP whose location table claims 2147483647 entries.
inline std::string with_absurd_location_count(const std::string& brep) {
    static const std::regex locations(R"(Locations \d+)");
    return std::regex_replace(brep, locations, "Locations 2147483647",
                              std::regex_constants::format_first_only);
}

// An IGES file whose first B-spline curve (entity 126) claims 2147483647 poles, which OCCT's
// reader sets out to hold. The parameter line keeps its 64 columns of data, made room for by
// writing zeros without their point; the file is unchanged when there is no such room.
inline std::string with_huge_spline_count(const std::string& iges) {
    constexpr std::size_t DATA_COLUMNS = 64;
    const auto start = iges.find("\n126,");
    if (start == std::string::npos) return iges;
    const auto end = iges.find('\n', start + 1);
    const std::string line = iges.substr(start + 1, end - start - 1);
    if (line.size() <= DATA_COLUMNS) return iges;
    std::string data = std::regex_replace(line.substr(0, DATA_COLUMNS), std::regex(R"(^126,\d+,)"),
                                          "126,2147483647,");
    while (!data.empty() && data.back() == ' ') data.pop_back();
    while (data.size() > DATA_COLUMNS && data.find(",0.,") != std::string::npos)
        data.replace(data.find(",0.,"), 4, ",0,");
    if (data.size() > DATA_COLUMNS) return iges;
    data.resize(DATA_COLUMNS, ' ');
    return iges.substr(0, start + 1) + data + line.substr(DATA_COLUMNS) + iges.substr(end);
}

// An IGES file whose first conic arc (entity 104) has 41 bytes thrown into the end of its second
// directory line: OCCT then trims the arc in a loop that never ends.
inline std::string with_broken_conic_arc_record(const std::string& iges) {
    constexpr std::size_t COLUMN = 67;
    const auto line = iges.find("\n     104       0");
    if (line == std::string::npos) return iges;
    std::string text = iges;
    text.insert(line + 1 + COLUMN, std::string(20, '(') + "0" + std::string(20, ')'));
    return text;
}

// A text BREP whose first edge has a flag past 32 bits: OCCT's reader then loops on a stream
// that reads nothing more.
inline std::string with_overflowing_edge_flag(const std::string& brep) {
    static const std::regex edge(R"(\nEd\n\s*\S+ \d+ \d+ (\d+))");
    std::smatch found;
    if (!std::regex_search(brep, found, edge)) return brep;
    std::string text = brep;
    text.replace(found.position(1), found.length(1), "4294967295");
    return text;
}

}  // namespace quorlin::test
