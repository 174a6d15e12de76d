#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.hpp"

namespace quorlin::test {

// Collects the log lines written during one scope, then silences the logger again so that no
// later line reaches a vector that is gone.
class LogCapture {
public:
    LogCapture() { log::init_for_test("quorlin=info", false, collect, &lines_); }
    ~LogCapture() { log::init_for_test("off", false, discard, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }

    // True when some line ends with `message` (the prefix holds the time and target).
    bool has_line_ending(std::string_view message) const {
        return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line.size() >= message.size() &&
                   std::string_view(line).substr(line.size() - message.size()) == message;
        });
    }

private:
    static void collect(std::string_view line, void* context) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(line);
    }
    static void discard(std::string_view, void*) {}

    std::vector<std::string> lines_;
};

}  // namespace quorlin::test
