#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Line and token handling shared by the STL and OBJ readers.
namespace quorlin::formats {

// Walks UTF-8 text line by line (split at line feeds) and splits each line into tokens at runs
// of Unicode whitespace. Tokens point into the text, which must outlive the walker.
class TokenLines {
public:
    explicit TokenLines(std::string_view text) : text_(text) {}

    // Fills `tokens` with the next line's tokens (possibly none); false at the end of the text.
    bool next(std::vector<std::string_view>& tokens);

private:
    std::string_view text_;
    std::size_t offset_ = 0;
    bool done_ = false;
};

// The tokens from `first` on, joined by single spaces; empty when there are none.
std::string join_tokens(const std::vector<std::string_view>& tokens, std::size_t first);

// A whole token as a finite real (optional sign, fraction and exponent); a value too small for
// a double reads as zero, as any decimal real does. None when the token is anything else.
std::optional<double> parse_mesh_real(std::string_view token);

}  // namespace quorlin::formats
