#pragma once

#include <optional>
#include <string>
#include <string_view>

// Line and token handling shared by the STL and OBJ readers.
namespace quorlin::formats {

// The tokens of one line (runs between Unicode whitespace), taken one at a time, so a line of
// megabytes never costs a list of its tokens. Tokens point into the text.
class LineTokens {
public:
    LineTokens() = default;
    explicit LineTokens(std::string_view line) : line_(line) {}

    // The next token; none at the end of the line.
    std::optional<std::string_view> next();

    // The tokens not yet taken, joined by single spaces; empty when there are none.
    std::string rest_joined();

private:
    std::string_view line_;
    std::size_t at_ = 0;
};

// Walks UTF-8 text line by line (split at line feeds). The text must outlive the walker.
class TokenLines {
public:
    explicit TokenLines(std::string_view text) : text_(text) {}

    // Sets `tokens` to the next line's; false at the end of the text.
    bool next(LineTokens& tokens);

private:
    std::string_view text_;
    std::size_t offset_ = 0;
    bool done_ = false;
};

// A whole token as a finite real (optional sign, fraction and exponent); a value too small for
// a double reads as zero, as any decimal real does. None when the token is anything else.
std::optional<double> parse_mesh_real(std::string_view token);

}  // namespace quorlin::formats
