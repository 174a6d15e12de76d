#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

// What diag's report says, shared by the tests of the report's text and of whole diag runs.
namespace quorlin::test {

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

inline void expect_lines(const std::vector<std::string>& actual,
                         const std::vector<std::string>& expected) {
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
        EXPECT_EQ(actual[i], expected[i]) << "line " << i + 1;
    EXPECT_EQ(actual.size(), expected.size());
}

// The lines of a report that change with the time a load took: the "read in" line and the rows
// of the three stages of an OCCT load.
struct ReportTimes {
    std::string read_in;
    std::string parse;
    std::string mesh;
    std::string volume;
};

// As a whole run's report is compared: every time replaced by "#".
inline const ReportTimes MASKED_TIMES{"read in     #s", "  parse              # ms",
                                      "  mesh               # ms", "  volume             # ms"};

// The report of the red 10 x 10 x 2.5 box from (0, -5, 0) that write_box_step writes, as the
// OCCT engine loads it.
inline std::vector<std::string> box_report(const ReportTimes& times) {
    return {
        "viewer      Quorlin 0.16.0",
        "file        box.step",
        "shells      1",
        "faces       6",
        "  fast path 6",
        "  retrimmed 0",
        "  unmeshed  0",
        "triangles   12",
        "vertices    24",
        "edges       12 drawn, 0 hidden as smooth joins",
        "colours     1",
        "assembly    no",
        times.read_in,
        "",
        "time by phase:",
        times.parse,
        times.mesh,
        times.volume,
        "",
        "colour groups:",
        "  #FF0000       12 triangles",
        "",
        "bounding box  Point3 [0.000, -5.000, 0.000] .. Point3 [10.000, 5.000, 2.500]",
        "diagonal      10.000",
        "",
        "volume        250.0 meshed against 250.0 exact",
        "              0.000% off",
    };
}

}  // namespace quorlin::test
