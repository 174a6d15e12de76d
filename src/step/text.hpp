#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "model/result.hpp"

namespace quorlin::step {

// The bytes of a STEP file as UTF-8 text. Valid bytes are used where they lie (read once, or
// the caller's own); only a file with invalid sequences is copied, each of them becoming U+FFFD.
// Bytes that do not even open like a STEP file are kept as they are, for the parser to refuse.
class StepText {
public:
    StepText() = default;

    // Keeps the bytes; decodes them into a copy when they are not valid UTF-8.
    static StepText adopt(std::string bytes);
    // Views bytes that the caller keeps alive for as long as the text (and anything parsed from
    // it) is used; copies them only to decode invalid ones.
    static StepText borrow(std::string_view bytes);

    std::string_view view() const { return view_; }
    std::size_t size() const { return view_.size(); }
    // True when the bytes held invalid UTF-8 and were decoded into a copy.
    bool repaired() const { return repaired_; }

private:
    friend Result<StepText> read_step_text(const std::filesystem::path& path);
    void settle(std::string_view bytes);

    // On the heap, so that moving the text never moves the bytes its view points at.
    std::unique_ptr<char[]> buffer_;  // a file's bytes, read without zero-filling first
    std::unique_ptr<std::string> owned_;
    std::string_view view_;
    bool repaired_ = false;
};

// Reads the whole file once, or the system's error text ("cannot read file: " is the caller's).
// Memory running out is no fault of the file: std::bad_alloc goes on to the caller, whose load
// ends with its one line for every stage.
Result<StepText> read_step_text(const std::filesystem::path& path);

// True when the bytes, past blanks, comments and print directives, begin with ISO-10303-21.
bool opens_like_step(std::string_view bytes);

// True when every byte sequence is valid UTF-8. Eight bytes at a time over ASCII, on several
// threads for large inputs.
bool is_utf8(std::string_view bytes);

}  // namespace quorlin::step
