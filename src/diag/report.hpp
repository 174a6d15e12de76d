#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "model/model.hpp"
#include "model/result.hpp"

namespace quorlin::diag {

// Exit status of a fatal stop, outside the program's own codes 0 to 4.
inline constexpr int FATAL_STATUS = 101;

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_LOAD_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_UNMESHED_FACES = 3;
inline constexpr int EXIT_VOLUME_MISMATCH = 4;

inline constexpr std::string_view USAGE = "usage: diag <file.step>\n";

// A relative volume difference above this many per cent means holes or flipped faces.
inline constexpr double VOLUME_TOLERANCE_PERCENT = 5.0;

// Writes the message and a line feed on standard error after what was already printed, and
// ends the process with FATAL_STATUS. Only diag's main calls it; everything else returns errors.
[[noreturn]] void fatal_stop(std::string_view message);

// The argument as text, or "argument {position} is not valid UTF-8 text".
Result<std::string> argument_text(const char* argument, int position);

// The snapshot output folder when the second argument is exactly "--snapshot": the third
// argument, or "." without one. Anything else asks for no snapshots. An argument looked at
// that is not text is an error.
Result<std::optional<std::string>> snapshot_folder(int argc, const char* const* argv);

struct VolumeCheck {
    double meshed = 0.0;
    std::optional<double> exact;  // only when the exact volume is usable
    double off_percent = 0.0;
    bool too_far = false;
};

VolumeCheck check_volume(const model::Model& model);

// The whole report, every line ending with a line feed.
std::string report_text(const model::Model& model, const VolumeCheck& volume);

void print_report(const model::Model& model, const VolumeCheck& volume, std::FILE* out);

struct Verdict {
    int exit_code = EXIT_OK;
    std::string message;  // for standard error; empty when the model passes
};

// Unmeshed faces win over a volume mismatch.
Verdict decide_verdict(const model::Model& model, const VolumeCheck& volume);

}  // namespace quorlin::diag
