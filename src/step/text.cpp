/*
 * Loads STEP bytes and hands them on as one UTF-8 view. read_step_text, adopt and borrow differ in
 * who holds the bytes, and all three end in settle, which either points the view at them or swaps
 * in a decoded copy. The UTF-8 check skims ASCII in blocks and gives only the runs of non-ASCII
 * bytes to the full validator. Large inputs are cut into pieces at ASCII bytes, so that each piece
 * can be judged alone.
 */
#include "step/text.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>

#include "model/text.hpp"
#include "platform/memory.hpp"

namespace quorlin::step {

namespace {

// The top bit of each of a word's eight bytes; a byte is ASCII exactly when that bit is clear.
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
// Below this, one thread checks the bytes faster than a pool can be woken.
constexpr std::size_t PARALLEL_CHECK_BYTES = std::size_t{8} << 20;

// Index of the first byte of 0x80 or above in [begin, end), or `end` without one. A 32-byte block
// with a high bit ends the fast loop, and the byte loop then finds the place within it; the byte
// loop also covers a tail shorter than 32 bytes.
std::size_t first_non_ascii(const char* data, std::size_t begin, std::size_t end) {
    std::size_t i = begin;
    while (i + 32 <= end) {
        std::uint64_t words[4];
        // Copied rather than read through a cast pointer, since the data need not be aligned for
        // 64-bit words.
        std::memcpy(words, data + i, sizeof words);
        if (((words[0] | words[1] | words[2] | words[3]) & HIGH_BITS) != 0) break;
        i += 32;
    }
    while (i < end && static_cast<unsigned char>(data[i]) < 0x80) ++i;
    return i;
}

// Valid UTF-8 is ASCII bytes and runs of non-ASCII bytes that are valid on their own: an ASCII
// byte always ends a sequence.
bool is_utf8_range(const char* data, std::size_t begin, std::size_t end) {
    std::size_t i = begin;
    for (;;) {
        i = first_non_ascii(data, i, end);
        if (i == end) return true;
        std::size_t run_end = i;
        while (run_end < end && static_cast<unsigned char>(data[run_end]) >= 0x80) ++run_end;
        if (!is_valid_utf8(std::string_view(data + i, run_end - i))) return false;
        i = run_end;
    }
}

// Moves a cut forward to the next ASCII byte, so that no run of non-ASCII bytes is split.
std::size_t ascii_cut(const char* data, std::size_t cut, std::size_t end) {
    while (cut < end && static_cast<unsigned char>(data[cut]) >= 0x80) ++cut;
    return cut;
}

std::string errno_message(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

struct ReadBuffer {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
};

// Reads to the end; `expected` (the file's size when known) sizes the buffer, which grows only
// when the file turns out longer.
Result<ReadBuffer> read_stream(std::ifstream& in, std::size_t expected) {
    // One byte more than expected, so that a file of just that size leaves room for the read that
    // finds the end, instead of doubling the buffer first.
    std::size_t capacity = expected + 1;
    ReadBuffer buffer{std::unique_ptr<char[]>(new char[capacity]), 0};
    platform::advise_huge_pages(buffer.bytes.get(), capacity);
    for (;;) {
        if (buffer.size == capacity) {
            const std::size_t grown = capacity * 2;
            std::unique_ptr<char[]> larger(new char[grown]);
            std::memcpy(larger.get(), buffer.bytes.get(), buffer.size);
            buffer.bytes = std::move(larger);
            capacity = grown;
        }
        const auto wanted = static_cast<std::streamsize>(capacity - buffer.size);
        const std::streamsize got = in.rdbuf()->sgetn(buffer.bytes.get() + buffer.size, wanted);
        if (got <= 0) break;
        buffer.size += static_cast<std::size_t>(got);
    }
    if (in.bad()) return make_error(errno_message(EIO));
    return buffer;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    const char* data = bytes.data();
    const std::size_t size = bytes.size();
    if (size < PARALLEL_CHECK_BYTES) return is_utf8_range(data, 0, size);
    // Pieces of at least 4 MiB: an input of 20 MiB gives 5.
    const std::size_t pieces = size / (PARALLEL_CHECK_BYTES / 2);
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, pieces, 1), true,
        [&](const tbb::blocked_range<std::size_t>& range, bool valid) {
            if (!valid) return false;
            // Neighbouring ranges work out their shared cut from the same index, so they meet
            // exactly and no byte is skipped or checked twice.
            const std::size_t begin = ascii_cut(data, range.begin() * size / pieces, size);
            const std::size_t end = ascii_cut(data, range.end() * size / pieces, size);
            return is_utf8_range(data, begin, end);
        },
        [](bool a, bool b) { return a && b; });
}

bool opens_like_step(std::string_view bytes) {
    std::size_t i = 0;
    for (;;) {
        while (i < bytes.size() && (bytes[i] == ' ' || (bytes[i] >= '\t' && bytes[i] <= '\r'))) ++i;
        const std::string_view rest = bytes.substr(i);
        if (rest.starts_with("/*")) {
            // Searched from 2, so that the star of the opening mark cannot also serve as the star
            // of the closing one.
            const std::size_t close = rest.find("*/", 2);
            if (close == std::string_view::npos) return false;
            i += close + 2;
        } else if (rest.starts_with("\\N\\") || rest.starts_with("\\F\\")) {
            i += 3;
        } else {
            return rest.starts_with("ISO-10303-21");
        }
    }
}

void StepText::settle(std::string_view bytes) {
    // Bytes that are not STEP are refused at their first bytes: not worth decoding.
    if (is_utf8(bytes) || !opens_like_step(bytes)) {
        view_ = bytes;
        return;
    }
    // Decoded before owned_ is replaced: after adopt, `bytes` points into the very string that
    // owned_ holds.
    auto decoded = std::make_unique<std::string>(lossy_utf8(bytes));
    owned_ = std::move(decoded);
    buffer_.reset();
    view_ = *owned_;
    repaired_ = true;
}

StepText StepText::adopt(std::string bytes) {
    StepText text;
    // The view is taken only once the string is in its place on the heap; a short string may keep
    // its characters inside the object, so a view of the parameter would not survive the move.
    text.owned_ = std::make_unique<std::string>(std::move(bytes));
    text.settle(*text.owned_);
    return text;
}

StepText StepText::borrow(std::string_view bytes) {
    StepText text;
    text.settle(bytes);
    return text;
}

Result<StepText> read_step_text(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error) return make_error(error.message());
    if (std::filesystem::is_directory(status)) return make_error(errno_message(EISDIR));
    // Stays 0 for anything but a regular file, such as a pipe; read_stream then starts with one
    // byte and doubles as it reads.
    std::size_t expected = 0;
    if (std::filesystem::is_regular_file(status)) {
        expected = static_cast<std::size_t>(std::filesystem::file_size(path, error));
        if (error) return make_error(error.message());
    }
    // Cleared so that a value left by an earlier call is not reported as the reason for this
    // failure; an open that sets none reads as EIO.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error(errno_message(errno != 0 ? errno : EIO));
    auto buffer = read_stream(in, expected);
    if (!buffer) return make_error(buffer.error());
    StepText text;
    text.buffer_ = std::move(buffer->bytes);
    text.settle(std::string_view(text.buffer_.get(), buffer->size));
    return text;
}

}  // namespace quorlin::step
