#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.hpp"

namespace quorlin::test {

// Collects the log lines `filter` lets through during one scope, then silences the logger again
// so that no later line reaches a vector that is gone.
class LogCapture {
public:
    explicit LogCapture(const char* filter = "quorlin=info") {
        log::init_for_test(filter, false, collect, &lines_);
    }
    ~LogCapture() { log::init_for_test("off", false, discard, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }

    // How many lines end with `message` (the prefix holds the time and target).
    std::size_t count_ending(std::string_view message) const {
        return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return std::string_view(line).ends_with(message);
        });
    }
    bool has_line_ending(std::string_view message) const { return count_ending(message) > 0; }

    bool has_line_containing(std::string_view text) const {
        return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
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
