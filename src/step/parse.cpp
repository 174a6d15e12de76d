/*
 * Parses the text of a STEP file into an `Exchange`, with large data parts cut into pieces that
 * are parsed in parallel. The builder reads the head on the calling thread, guesses cuts at likely
 * instance starts, and lets each piece fill a tape and slot list of its own. A join in file order
 * then checks that each piece starts where the one before stopped, parses it again if not, and
 * appends its instances to the open section. Parser methods return false after recording a
 * failure, which becomes a message with line and column only at the end.
 */
#include "step/parse.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "model/text.hpp"

namespace quorlin::step {

using detail::Code;
using detail::InstanceSlot;
using detail::Tape;

namespace {

// Bits, so that one byte can be in several classes and one test can ask for several at once: '7'
// is KEY_CHAR, DIGIT and HEX together.
enum : std::uint8_t {
    SEPARATOR = 1,
    KEY_START = 2,
    KEY_CHAR = 4,
    DIGIT = 8,
    HEX = 16,
    MAY_SEPARATE = 32,  // '/' and '\', which may open a comment or a print directive
};

// Bytes not set here, among them lower-case letters and everything from 0x80 up, keep class 0 and
// so end a name or a number.
constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> classes{};
    for (char c : {' ', '\t', '\n', '\r', '\f', '\v'}) {
        classes[static_cast<unsigned char>(c)] = SEPARATOR;
    }
    for (int c = 'A'; c <= 'Z'; ++c) classes[c] |= KEY_START | KEY_CHAR;
    classes['_'] |= KEY_START | KEY_CHAR;
    for (int c = '0'; c <= '9'; ++c) classes[c] |= KEY_CHAR | DIGIT | HEX;
    for (int c = 'A'; c <= 'F'; ++c) classes[c] |= HEX;
    classes['/'] |= MAY_SEPARATE;
    classes['\\'] |= MAY_SEPARATE;
    return classes;
}
constexpr std::array<std::uint8_t, 256> CLASSES = make_classes();

// Integers of up to 19 digits fit 64 bits. A real whose digits make an integer below 2^53 and
// whose power of ten is at most 22 is exact as one multiplication or division of two exact
// doubles, hence correctly rounded.
constexpr int MAX_EXACT_DIGITS = 19;
constexpr std::uint64_t MAX_EXACT_MANTISSA = std::uint64_t{1} << 53;
constexpr int MAX_EXACT_POWER = 22;
// Indexed by the size of the power, so it needs MAX_EXACT_POWER + 1 entries, from 10^0 to 10^22.
constexpr std::array<double, 23> POWERS_OF_TEN{1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool has_class(char c, std::uint8_t mask) {
    return (CLASSES[static_cast<unsigned char>(c)] & mask) != 0;
}

// Where and why the parse stopped: either "expected <text>" or a problem stated whole.
struct Failure {
    // Only the pointer is kept, so `text` must outlive the failure; the callers pass string
    // literals.
    std::size_t offset = 0;
    const char* text = "";
    bool expected = true;
};

// Boundary: stopped inside a section at or after the piece's stop. FileEnd: read
// END-ISO-10303-21;. TextEnd: the text ran out between sections, without that closing line.
// Failed: `failure` says why.
enum class PieceEnd { Boundary, FileEnd, TextEnd, Failed };

// A change of data section met inside a piece, after `instance` of its instances.
struct SectionMark {
    // Marks with `start` false stand for ENDSEC and carry no parameters; those with `start` true
    // stand for DATA.
    std::size_t instance = 0;
    std::uint64_t parameters = detail::NO_PARAMETERS;  // value index in the piece's tape
    bool start = false;
};

// What one parse of the bytes [start, stop) gives: it runs on to the first instance boundary at
// or after `stop`, or to the end of the file.
struct Piece {
    // `stop` is overwritten with the place where the parse really ended, and the join compares the
    // next piece's start with it.
    std::size_t start = 0;
    std::size_t stop = 0;
    PieceEnd end = PieceEnd::Failed;
    Tape tape;
    std::vector<InstanceSlot> slots;  // `where` holds the value index in `tape`
    std::vector<SectionMark> marks;
    Failure failure;
};

class Parser {
public:
    // The tape is held by reference, so it must neither move nor die while the parser is in use.
    Parser(std::string_view text, Tape& tape, std::size_t pos)
        : data_(text.data()), size_(text.size()), tape_(tape), pos_(pos) {}

    std::size_t pos() const { return pos_; }
    const Failure& failure() const { return failure_; }
    bool at_end() const { return pos_ >= size_; }
    // Past the end this gives '\0', which is in no class and opens no token, so callers can
    // compare the result without a bounds check of their own.
    char peek() const { return pos_ < size_ ? data_[pos_] : '\0'; }

    // The result is always false, so that a caller can record the failure and leave in one return
    // statement.
    bool fail(const char* expected) { return fail_at(pos_, expected); }
    bool fail_at(std::size_t offset, const char* expected) {
        failure_ = Failure{offset, expected, true};
        return false;
    }
    bool problem_at(std::size_t offset, const char* text) {
        failure_ = Failure{offset, text, false};
        return false;
    }

    // Blanks, comments and the print directives \N\ and \F\, which may stand wherever a blank
    // may. Fails only on a comment that is never closed.
    bool skip_separators() {
        // Most tokens follow one another directly.
        if (pos_ < size_ && !has_class(data_[pos_], SEPARATOR | MAY_SEPARATE)) return true;
        return skip_separators_slowly();
    }

    [[gnu::noinline]] bool skip_separators_slowly() {
        for (;;) {
            while (pos_ < size_ && has_class(data_[pos_], SEPARATOR)) ++pos_;
            // A comment or directive opens with at least two bytes, so a single last byte cannot
            // start one. It is left for the caller to accept or refuse.
            if (pos_ + 1 >= size_) return true;
            const char c = data_[pos_];
            if (c == '/' && data_[pos_ + 1] == '*') {
                const std::string_view rest(data_ + pos_ + 2, size_ - pos_ - 2);
                const std::size_t close = rest.find("*/");
                if (close == std::string_view::npos) {
                    return problem_at(pos_, "this comment is never closed by '*/'");
                }
                pos_ += close + 4;
                continue;
            }
            if (c == '\\' && is_print_directive(pos_)) {
                pos_ += 3;
                continue;
            }
            return true;
        }
    }

    // The word at the cursor, when it is not the start of a longer name.
    bool word(std::string_view text) {
        // The cursor stays put on a mismatch, so callers can try one word after another. DATA does
        // not match at the start of DATA1, since the byte behind it continues the name.
        if (size_ - pos_ < text.size()) return false;
        if (std::memcmp(data_ + pos_, text.data(), text.size()) != 0) return false;
        const std::size_t after = pos_ + text.size();
        if (after < size_ && has_class(data_[after], KEY_CHAR)) return false;
        pos_ = after;
        return true;
    }

    bool expect(char c, const char* expected) {
        if (peek() != c || at_end()) return fail(expected);
        ++pos_;
        return true;
    }

    // Separators, then `c`.
    bool expect_after_separators(char c, const char* expected) {
        return skip_separators() && expect(c, expected);
    }

    bool parse_header_entity(std::vector<InstanceSlot>& slots) {
        // Taken before anything is pushed, so it is the index of the Record value that the slot
        // must point to.
        const std::size_t where = tape_.size();
        if (!parse_record()) return false;
        if (!expect_after_separators(';', "';' after the header entity")) return false;
        // The header lies on tape 0, so the bare index is already a valid packed `where`; the
        // slots of the pieces need the tape number added later.
        slots.push_back(InstanceSlot{0, where});
        return true;
    }

    // #n = record ; or #n = ( record record ... ) ;
    bool parse_instance(std::vector<InstanceSlot>& slots) {
        ++pos_;  // '#'
        EntityId id = 0;
        if (!parse_id(id)) return false;
        if (!expect_after_separators('=', "'=' after the entity instance name")) return false;
        if (!skip_separators()) return false;
        const std::size_t where = tape_.size();
        if (peek() == '(') {
            if (!parse_complex()) return false;
        } else if (starts_keyword(peek())) {
            if (!parse_record()) return false;
        } else {
            return fail("an entity type name or '(' after '='");
        }
        if (!expect_after_separators(';', "';' after the instance")) return false;
        // The slot is added only once the ';' is read. An instance that fails leaves values on the
        // tape, but no slot leads to them.
        slots.push_back(InstanceSlot{id, where});
        return true;
    }

    // After DATA: an optional parameter list, then ';'.
    bool parse_section_start(std::uint64_t& parameters) {
        parameters = detail::NO_PARAMETERS;
        if (!skip_separators()) return false;
        if (peek() == '(') {
            ++pos_;
            const std::size_t header = tape_.push(Code::List, 0);
            if (!parse_parameters(header)) return false;
            parameters = header;
        }
        return expect_after_separators(';', "';' after DATA");
    }

    // The body of an ANCHOR or REFERENCE section, which nothing reads, up to its ENDSEC;.
    bool skip_section_body() {
        for (;;) {
            if (!skip_separators()) return false;
            if (at_end()) return fail("'ENDSEC;' closing the section");
            if (word("ENDSEC")) return expect_after_separators(';', "';' after ENDSEC");
            // A string is jumped over whole, so an ENDSEC; inside its quotes does not close the
            // section.
            if (peek() == '\'') {
                std::size_t end = 0;
                bool escaped = false;
                if (!find_string_end(end, escaped)) return false;
                pos_ = end + 1;
            } else {
                ++pos_;
            }
        }
    }

private:
    static bool starts_keyword(char c) { return c == '!' || has_class(c, KEY_START); }

    bool is_print_directive(std::size_t at) const {
        return at + 2 < size_ && (data_[at + 1] == 'N' || data_[at + 1] == 'F') &&
               data_[at + 2] == '\\';
    }

    bool pack_text(std::size_t begin, std::size_t length, std::uint64_t& packed) {
        // The length field has 24 bits, and a longer text would spill into the offset. The offset
        // itself needs no test here because build() refuses files it could not address.
        if (length > detail::MAX_TEXT_LENGTH) {
            return problem_at(begin, "a name or string longer than 16 MiB");
        }
        packed = detail::pack_text(begin, length);
        return true;
    }

    bool parse_id(EntityId& id) {
        const std::size_t begin = pos_;
        if (!has_class(peek(), DIGIT)) return fail("the digits of an entity instance name");
        while (pos_ < size_ && has_class(data_[pos_], DIGIT)) {
            const EntityId digit = static_cast<EntityId>(data_[pos_] - '0');
            // The test runs before the multiplication, which could wrap. After 1844674407370955161
            // a digit 5 still passes and gives the largest 64-bit value; a digit 6 lowers the
            // bound to 1844674407370955160 and fails.
            if (id > (std::numeric_limits<EntityId>::max() - digit) / 10) {
                return problem_at(begin, "an instance name too large for 64 bits");
            }
            id = id * 10 + digit;
            ++pos_;
        }
        return true;
    }

    bool parse_keyword(std::uint64_t& packed) {
        // A leading '!' is counted into the stored name, which is how a reader tells a
        // user-defined type from a standard one.
        const std::size_t begin = pos_;
        if (peek() == '!') ++pos_;
        if (!has_class(peek(), KEY_START)) return fail("an upper-case type name");
        while (pos_ < size_ && has_class(data_[pos_], KEY_CHAR)) ++pos_;
        return pack_text(begin, pos_ - begin, packed);
    }

    bool parse_record() {
        std::uint64_t name = 0;
        if (!parse_keyword(name)) return false;
        // The Record must be followed directly by its List, because readers take the parameter
        // list from the next index without a search.
        tape_.push(Code::Record, name);
        if (!expect_after_separators('(', "'(' after the type name")) return false;
        const std::size_t header = tape_.push(Code::List, 0);
        return parse_parameters(header);
    }

    bool parse_complex() {
        // Pushed with payload 0 as a placeholder, since the counts are known only after the last
        // record. For (A(1)B(2)) the tape gets Complex, Record, List, Integer, Record, List,
        // Integer, and the header ends as 2 << 32 | 6.
        const std::size_t header = tape_.push(Code::Complex, 0);
        ++pos_;  // '('
        std::uint64_t count = 0;
        for (;;) {
            if (!skip_separators()) return false;
            // With no record read yet, ')' is refused, so a complex instance has at least one
            // partial record.
            if (peek() == ')' && count > 0) {
                ++pos_;
                return close_range(header, count);
            }
            if (!starts_keyword(peek())) {
                return fail(count == 0 ? "a partial record" : "a partial record or ')'");
            }
            if (!parse_record()) return false;
            ++count;
        }
    }

    // Element count and size of a list or a complex instance, written once it is closed.
    bool close_range(std::size_t header, std::uint64_t count) {
        // For (1,(2,3)) the inner list has 2 elements and 2 values inside; the outer one has 2
        // elements but 4 values, its nested List header included. `Tape::end_of` adds this number
        // to skip a list in one step.
        const std::uint64_t inside = tape_.size() - header - 1;
        // Only the number of values needs the test: each element takes at least one value, so the
        // element count cannot be larger.
        if (inside > 0xFFFFFFFFULL) return problem_at(pos_, "a list of more than 2^32 values");
        tape_.set_payload(header, count << 32 | inside);
        return true;
    }

    // The parameters after an opening '(' whose List header is at `header`, up to the matching
    // ')'. Nested lists and typed values go on a stack of fixed depth, never on the call stack.
    bool parse_parameters(std::size_t header) {
        struct Frame {
            std::size_t header;
            std::uint64_t count;
            bool typed;
        };
        // The outer list takes the first of the MAX_NESTING frames. Hostile or odd nesting
        // therefore ends in a message instead of a stack overflow.
        std::array<Frame, MAX_NESTING> stack;
        std::size_t depth = 0;
        stack[depth++] = Frame{header, 0, false};
        // The two flags are the state of the loop. After '(' a value or ')' may come, so () is a
        // valid empty list; after ',' only a value, so (1,) fails; after a value only ',' or ')'.
        bool want_value = true;
        bool may_close = true;
        for (;;) {
            if (!skip_separators()) return false;
            Frame& top = stack[depth - 1];
            const char c = peek();
            const bool closing = c == ')' && !at_end();
            if (!want_value || (closing && may_close)) {
                if (closing) {
                    ++pos_;
                    // A typed value has no size to write: its payload is the name, and its extent
                    // follows from the one value behind it.
                    if (!top.typed && !close_range(top.header, top.count)) return false;
                    if (--depth == 0) return true;
                    // The list or typed value just closed is itself a finished value of the
                    // enclosing frame, which now waits for ',' or ')'.
                    want_value = false;
                    continue;
                }
                // A comma is refused inside a typed value, and an empty pair of parentheses too
                // because `may_close` is false there, so exactly one value is wrapped.
                if (c == ',' && !top.typed) {
                    ++pos_;
                    want_value = true;
                    may_close = false;
                    continue;
                }
                return fail(top.typed ? "')' closing the typed value" : "',' or ')'");
            }
            // Counted in the enclosing frame before a nested one is pushed, so a whole nested list
            // adds one element to its parent.
            ++top.count;
            if (c == '(' || starts_keyword(c)) {
                if (depth == MAX_NESTING) {
                    return problem_at(pos_, "lists and typed values nested deeper than 64 levels");
                }
                if (c == '(') {
                    ++pos_;
                    stack[depth++] = Frame{tape_.push(Code::List, 0), 0, false};
                    may_close = true;
                    continue;
                }
                std::uint64_t name = 0;
                if (!parse_keyword(name)) return false;
                if (!expect_after_separators('(', "'(' after the type name")) return false;
                stack[depth++] = Frame{tape_.push(Code::Typed, name), 0, true};
                may_close = false;
                continue;
            }
            if (!parse_scalar(c)) return false;
            want_value = false;
        }
    }

    bool parse_scalar(char c) {
        switch (c) {
            case '\'':
                return parse_string();
            case '"':
                return parse_binary();
            case '#':
                return parse_reference(Code::EntityRef, Code::EntityConstant);
            case '@':
                return parse_reference(Code::ValueRef, Code::ValueConstant);
            case '$':
                ++pos_;
                tape_.push(Code::Unset, 0);
                return true;
            case '*':
                ++pos_;
                tape_.push(Code::Derived, 0);
                return true;
            case '.':
                // A digit after the dot decides: .5 is a number, .T. an enumeration.
                if (pos_ + 1 < size_ && has_class(data_[pos_ + 1], DIGIT)) return parse_number();
                return parse_enumeration();
            case '+':
            case '-':
                return parse_number();
            default:
                if (has_class(c, DIGIT) && !at_end()) return parse_number();
                return fail("a parameter");
        }
    }

    // The closing quote of the string opening at the cursor; '' stands for one quote.
    bool find_string_end(std::size_t& end, bool& escaped) {
        // For 'it''s' the search starts at 1, finds the quote at 3 doubled, goes on from 5 and
        // returns 6. `escaped` is only ever set to true, so the caller has to pass it in as false.
        std::size_t at = pos_ + 1;
        for (;;) {
            const void* hit = at < size_ ? std::memchr(data_ + at, '\'', size_ - at) : nullptr;
            if (hit == nullptr) return problem_at(pos_, "this string is never closed by a quote");
            at = static_cast<std::size_t>(static_cast<const char*>(hit) - data_);
            if (at + 1 < size_ && data_[at + 1] == '\'') {
                escaped = true;
                at += 2;
                continue;
            }
            end = at;
            return true;
        }
    }

    bool parse_string() {
        std::size_t end = 0;
        bool escaped = false;
        if (!find_string_end(end, escaped)) return false;
        const std::size_t begin = pos_ + 1;
        const std::size_t length = end - begin;
        // Quotes were already found by the search; a backslash also makes the raw text differ. The
        // separate code lets readers return plain strings without decoding them.
        if (!escaped && length > 0 && std::memchr(data_ + begin, '\\', length) != nullptr) {
            escaped = true;
        }
        std::uint64_t packed = 0;
        if (!pack_text(begin, length, packed)) return false;
        tape_.push(escaped ? Code::EscapedString : Code::String, packed);
        pos_ = end + 1;
        return true;
    }

    bool parse_binary() {
        const std::size_t begin = ++pos_;
        // The opening digit is checked but stays part of the stored text, as the start of the
        // hexadecimal digits.
        if (peek() < '0' || peek() > '3') return fail("'0' to '3' opening the binary value");
        while (pos_ < size_ && has_class(data_[pos_], HEX)) ++pos_;
        if (peek() != '"' || at_end()) return fail("a hexadecimal digit or '\"'");
        std::uint64_t packed = 0;
        if (!pack_text(begin, pos_ - begin, packed)) return false;
        tape_.push(Code::Binary, packed);
        ++pos_;
        return true;
    }

    bool parse_enumeration() {
        const std::size_t begin = ++pos_;
        if (!has_class(peek(), KEY_START)) return fail("an enumeration name after '.'");
        while (pos_ < size_ && has_class(data_[pos_], KEY_CHAR)) ++pos_;
        std::uint64_t packed = 0;
        if (!pack_text(begin, pos_ - begin, packed)) return false;
        if (!expect('.', "'.' closing the enumeration")) return false;
        // Pushed only after the closing dot is read; the packed text leaves out both dots.
        tape_.push(Code::Enumeration, packed);
        return true;
    }

    bool parse_reference(Code numbered, Code named) {
        ++pos_;
        // The byte behind the sign picks the code: #12 stores the number as payload, #NAME the
        // packed name without its sign. No separator may stand between the two.
        if (has_class(peek(), KEY_START)) {
            const std::size_t begin = pos_;
            while (pos_ < size_ && has_class(data_[pos_], KEY_CHAR)) ++pos_;
            std::uint64_t packed = 0;
            if (!pack_text(begin, pos_ - begin, packed)) return false;
            tape_.push(named, packed);
            return true;
        }
        EntityId id = 0;
        if (!parse_id(id)) return false;
        tape_.push(numbered, id);
        return true;
    }

    // Integers and reals: [+|-] digits [. digits] [E [+|-] digits]; a leading '.' and an
    // exponent without a decimal point are read as reals too. Digits are gathered on the way;
    // a real of at most 15 or so digits and a small exponent is exact in one operation, others go
    // to from_chars.
    bool parse_number() {
        // The scan moves `i` and leaves the cursor at the first byte, so a failure found later can
        // still point to the start of the number.
        const std::size_t begin = pos_;
        std::size_t i = pos_;
        const bool negative = data_[i] == '-';
        if (data_[i] == '+' || data_[i] == '-') ++i;
        std::uint64_t mantissa = 0;
        int significant = 0;
        int scale = 0;
        // Counts zeros too, which tells "0" from a sign or dot without digits.
        std::size_t digits = 0;
        bool real = false;
        // The step is 0 before the decimal point and -1 behind it: 12.5 gives mantissa 125 and
        // scale -1.
        const auto take_digits = [&](int scale_step) {
            while (i < size_ && has_class(data_[i], DIGIT)) {
                mantissa = mantissa * 10 + static_cast<unsigned>(data_[i] - '0');
                if (mantissa != 0) ++significant;
                scale += scale_step;
                ++digits;
                ++i;
                if (significant > MAX_EXACT_DIGITS) {
                    // Too long to gather: only the extent matters now.
                    while (i < size_ &&
                           (has_class(data_[i], DIGIT) || (data_[i] == '.' && !real))) {
                        // At most one dot is taken, and noting it makes the number a real. The
                        // code for the fraction is then skipped, since its digits have been passed
                        // here already.
                        real = real || data_[i] == '.';
                        ++i;
                    }
                    return;
                }
            }
        };
        take_digits(0);
        if (i < size_ && data_[i] == '.' && significant <= MAX_EXACT_DIGITS) {
            real = true;
            ++i;
            take_digits(-1);
        }
        if (digits == 0) return fail("a number");
        int exponent = 0;
        if (i < size_ && (data_[i] == 'E' || data_[i] == 'e')) {
            real = true;
            ++i;
            const bool exponent_negative = i < size_ && data_[i] == '-';
            if (i < size_ && (data_[i] == '+' || data_[i] == '-')) ++i;
            const std::size_t first_digit = i;
            while (i < size_ && has_class(data_[i], DIGIT)) {
                // Clamped on each round, so the int never has to hold more than 100000 * 10 + 9,
                // however many digits follow.
                exponent = std::min(exponent * 10 + (data_[i] - '0'), 100000);
                ++i;
            }
            if (i == first_digit) {
                // Moves the cursor to the place where a digit is missing, so that the message
                // points there and not to the start of the number.
                pos_ = i;
                return fail("the digits of the exponent");
            }
            if (exponent_negative) exponent = -exponent;
        }
        const bool exact = significant <= MAX_EXACT_DIGITS;
        if (!real) {
            if (!exact ||
                mantissa > (negative ? std::uint64_t{1} << 63 : std::uint64_t{INT64_MAX})) {
                return problem_at(begin, "an integer beyond the range of 64 bits");
            }
            // Negating as unsigned gives the two's complement bits without signed overflow, even
            // for 2^63, the magnitude of the lowest 64-bit integer. `Value::integer` casts the
            // bits back.
            const std::uint64_t value = negative ? ~mantissa + 1 : mantissa;
            tape_.push(Code::Integer, value);
            pos_ = i;
            return true;
        }
        double value = 0.0;
        const int power = scale + exponent;
        if (exact && mantissa <= MAX_EXACT_MANTISSA && power >= -MAX_EXACT_POWER &&
            power <= MAX_EXACT_POWER) {
            const double m = static_cast<double>(mantissa);
            // 2.50E1 has mantissa 250, scale -2 and exponent 1, so power is -1 and the value 250 /
            // 10 = 25. Dividing by 10 matters, as 0.1 is no exact double and a multiplication by
            // it would round twice.
            value = power < 0 ? m / POWERS_OF_TEN[-power] : m * POWERS_OF_TEN[power];
            if (negative) value = -value;
        } else if (!read_real(data_ + begin + (data_[begin] == '+' ? 1 : 0), data_ + i, value)) {
            return problem_at(begin, "a real beyond the range of 64-bit reals");
        }
        tape_.push(Code::Real, std::bit_cast<std::uint64_t>(value));
        pos_ = i;
        return true;
    }

    // A value too small for a double reads as zero (or a denormal); one too large fails.
    static bool read_real(const char* first, const char* last, double& value) {
        // from_chars accepts no leading '+', so the caller steps over it. The whole extent must be
        // used up, or the text is not taken as a number.
        const auto [end, error] = std::from_chars(first, last, value);
        if (error == std::errc() && end == last) return true;
        if (error != std::errc::result_out_of_range) return false;
        // from_chars reports overflow and underflow alike, so the value is read again as long
        // double. Where that type has the wider range, 1E-400 narrows to zero, while 1E400 becomes
        // infinite and is refused.
        long double wide = 0.0L;
        const auto [wide_end, wide_error] = std::from_chars(first, last, wide);
        if (wide_error != std::errc() || wide_end != last) return false;
        value = static_cast<double>(wide);
        return std::isfinite(value);
    }

    const char* data_;
    std::size_t size_;
    Tape& tape_;
    std::size_t pos_;
    Failure failure_;
};

constexpr std::size_t DEFAULT_PIECE_BYTES = std::size_t{4} << 20;
constexpr std::size_t MIN_PIECE_BYTES = std::size_t{256} << 10;

// Parses instances from `start` until the first instance boundary at or after `stop` (or the
// end of the file), following changes of data section on the way.
Piece parse_piece(std::string_view text, std::size_t start, std::size_t stop) {
    Piece piece;
    piece.start = start;
    // A starting guess of one value per 6 bytes; `push` grows the tape when it is short, and the
    // surplus is given back at the end. The inner min keeps the subtraction from going below zero.
    piece.tape = Tape((std::min(stop, text.size()) - std::min(start, stop)) / 6 + 64);
    piece.tape.set_text(text.data());
    Parser parser(text, piece.tape, start);
    // A piece always starts inside a data section: the first one right after DATA, the others at a
    // guessed instance, and a repeated one at a Boundary, which is returned only inside a section.
    bool in_section = true;
    const auto run = [&]() -> PieceEnd {
        for (;;) {
            if (!parser.skip_separators()) return PieceEnd::Failed;
            if (in_section) {
                // Tested before `stop`, which is the end of the text for the last piece. In the
                // other order a file cut off inside a section would pass as a Boundary.
                if (parser.at_end()) {
                    parser.fail("an entity instance or 'ENDSEC;'");
                    return PieceEnd::Failed;
                }
                // Tested only between instances, so one that straddles `stop` is finished by this
                // piece. A correct cut lies on a '#', and the cursor then stops exactly on it.
                if (parser.pos() >= stop) return PieceEnd::Boundary;
                if (parser.peek() == '#') {
                    if (!parser.parse_instance(piece.slots)) return PieceEnd::Failed;
                    continue;
                }
                if (parser.word("ENDSEC")) {
                    if (!parser.expect_after_separators(';', "';' after ENDSEC")) {
                        return PieceEnd::Failed;
                    }
                    piece.marks.push_back(
                        SectionMark{piece.slots.size(), detail::NO_PARAMETERS, false});
                    in_section = false;
                    continue;
                }
                parser.fail("an entity instance or 'ENDSEC;'");
                return PieceEnd::Failed;
            }
            // Between sections `stop` is not looked at: the piece runs on into the next DATA
            // section or to the end of the file.
            if (parser.at_end()) return PieceEnd::TextEnd;
            if (parser.word("DATA")) {
                std::uint64_t parameters = 0;
                if (!parser.parse_section_start(parameters)) return PieceEnd::Failed;
                piece.marks.push_back(SectionMark{piece.slots.size(), parameters, true});
                in_section = true;
                continue;
            }
            if (parser.word("END-ISO-10303-21")) {
                if (!parser.expect_after_separators(';', "';' after END-ISO-10303-21")) {
                    return PieceEnd::Failed;
                }
                return PieceEnd::FileEnd;
            }
            parser.fail("'DATA' or 'END-ISO-10303-21;'");
            return PieceEnd::Failed;
        }
    };
    piece.end = run();
    // With a Boundary this is where the next piece has to start.
    piece.stop = parser.pos();
    piece.failure = parser.failure();
    piece.tape.shrink_to_fit();
    return piece;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The first '#' at or after `from` that follows a ';' and blanks only: where an instance most
// likely begins. A '#' inside a string or comment may match too; the join finds that out.
std::size_t next_cut(std::string_view text, std::size_t from) {
    const char* data = text.data();
    while (from < text.size()) {
        const void* hit = std::memchr(data + from, ';', text.size() - from);
        if (hit == nullptr) break;
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - data) + 1;
        while (at < text.size() && is_blank(data[at])) ++at;
        // Comments are not skipped here, so an instance behind one is passed over. That only moves
        // the cut further on.
        if (at < text.size() && data[at] == '#') return at;
        from = at;
    }
    return std::string_view::npos;
}

std::vector<std::size_t> cut_points(std::string_view text, std::size_t start,
                                    std::size_t piece_bytes) {
    std::vector<std::size_t> cuts{start};
    for (std::size_t nominal = start + piece_bytes; nominal < text.size(); nominal += piece_bytes) {
        // Starting past the last cut keeps the cuts strictly ascending, so two pieces never start
        // at the same place.
        const std::size_t cut = next_cut(text, std::max(nominal, cuts.back() + 1));
        if (cut == std::string_view::npos) break;
        cuts.push_back(cut);
        // The next piece is measured from the real cut, so a long stretch without a match does not
        // lead to a row of tiny pieces.
        nominal = std::max(nominal, cut);
    }
    return cuts;
}

std::string found_at(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return "the end of the file";
    const auto c = static_cast<unsigned char>(text[offset]);
    if (c > 0x20 && c < 0x7F) return fmt::format("'{}'", static_cast<char>(c));
    if (c == ' ') return "a space";
    if (c == '\n' || c == '\r') return "the end of a line";
    if (c < 0x80) return fmt::format("the control character U+{:04X}", c);
    // The lead byte gives the length of the sequence. Near the end of the text `substr` returns
    // fewer bytes, and the check below then reports the single byte.
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    const std::string_view sequence = text.substr(offset, length);
    if (c < 0xC2 || c > 0xF4 || !is_valid_utf8(sequence))
        return fmt::format("the byte 0x{:02X}", c);
    // The mask keeps the payload bits of the lead byte, 0x1F for length 2. The bytes C3 A9 give 3
    // << 6 | 0x29 = 0xE9, shown as U+00E9.
    char32_t code = c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        code = code << 6 | (static_cast<unsigned char>(sequence[k]) & 0x3F);
    return fmt::format("U+{:04X}", static_cast<std::uint32_t>(code));
}

std::string describe(std::string_view text, const Failure& failure) {
    // A failure at the end of the file can lie at the text's size; the clamp keeps `substr` within
    // its range.
    const std::size_t offset = std::min(failure.offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start =
        before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    std::size_t column = 1;
    for (std::size_t i = line_start; i < offset; ++i) {
        // Continuation bytes are not counted, so a column is a code point and not a byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    }
    if (!failure.expected) return fmt::format("line {}, column {}: {}", line, column, failure.text);
    return fmt::format("line {}, column {}: expected {}, found {}", line, column, failure.text,
                       found_at(text, offset));
}

enum class Head { Failed, NoData, Data };

}  // namespace

// Builds the exchange structure: the head (magic, header, optional anchor and reference
// sections) on the calling thread, then the data sections in pieces.
class ExchangeBuilder {
public:
    ExchangeBuilder(StepText text, const ParseOptions& options) : options_(options) {
        // The text goes to its final owner before the view is taken, because tapes and offsets
        // refer to the bytes held there.
        exchange_.storage_->text = std::move(text);
        text_ = exchange_.storage_->text.view();
    }

    Result<Exchange> build() {
        auto& storage = *exchange_.storage_;
        // Offsets are packed into 40 bits, so this one test covers every text that the parser
        // stores later.
        if (text_.size() > detail::MAX_TEXT_OFFSET)
            return make_error("the file is larger than 1 TiB");
        // Tape 0 takes the header and the parameters of the first DATA; the pieces are numbered
        // from 1 on.
        storage.tapes.emplace_back(64);
        storage.tapes[0].set_text(text_.data());
        Parser head(text_, storage.tapes[0], 0);
        std::vector<InstanceSlot> header;
        std::uint64_t parameters = detail::NO_PARAMETERS;
        const Head outcome = parse_head(head, header, parameters);
        if (outcome == Head::Failed) return make_error(describe(text_, head.failure()));
        storage.tapes[0].shrink_to_fit();
        exchange_.header_ = Section(&storage, std::move(header), detail::NO_PARAMETERS);
        if (outcome == Head::Data) {
            // NO_PARAMETERS has all bits set and is passed on unpacked, so that it can still be
            // recognised.
            current_parameters_ = parameters == detail::NO_PARAMETERS
                                      ? parameters
                                      : detail::pack_where(0, parameters);
            // The position is read before the body adds tapes. That can move tape 0, and `head`
            // must not be used afterwards.
            if (auto body = parse_body(head.pos()); !body) return make_error(body.error());
        }
        // The sections point to the storage, which a unique_ptr holds, so its address stays the
        // same when the exchange moves. The builder is spent after this.
        return std::move(exchange_);
    }

private:
    static Head parse_head(Parser& p, std::vector<InstanceSlot>& header,
                           std::uint64_t& parameters) {
        if (!p.skip_separators()) return Head::Failed;
        if (!p.word("ISO-10303-21")) {
            p.fail("'ISO-10303-21;' opening a STEP file");
            return Head::Failed;
        }
        if (!p.expect_after_separators(';', "';' after ISO-10303-21")) return Head::Failed;
        if (!p.skip_separators()) return Head::Failed;
        if (!p.word("HEADER")) {
            p.fail("'HEADER;'");
            return Head::Failed;
        }
        if (!p.expect_after_separators(';', "';' after HEADER")) return Head::Failed;
        for (;;) {
            if (!p.skip_separators()) return Head::Failed;
            if (p.word("ENDSEC")) {
                if (!p.expect_after_separators(';', "';' after ENDSEC")) return Head::Failed;
                break;
            }
            const char c = p.peek();
            if (p.at_end() || !(c == '!' || (c >= 'A' && c <= 'Z') || c == '_')) {
                p.fail("a header entity or 'ENDSEC;'");
                return Head::Failed;
            }
            if (!p.parse_header_entity(header)) return Head::Failed;
        }
        for (;;) {
            if (!p.skip_separators()) return Head::Failed;
            // ANCHOR and REFERENCE sections are read past in any order and number before the first
            // DATA.
            if (p.word("ANCHOR") || p.word("REFERENCE")) {
                if (!p.expect_after_separators(';', "';' opening the section")) return Head::Failed;
                if (!p.skip_section_body()) return Head::Failed;
                continue;
            }
            if (p.word("DATA"))
                return p.parse_section_start(parameters) ? Head::Data : Head::Failed;
            if (p.word("END-ISO-10303-21")) {
                return p.expect_after_separators(';', "';' after END-ISO-10303-21") ? Head::NoData
                                                                                    : Head::Failed;
            }
            p.fail("'DATA' or 'END-ISO-10303-21;'");
            return Head::Failed;
        }
    }

    std::size_t piece_bytes(std::size_t start, unsigned threads) const {
        if (options_.piece_bytes > 0) return options_.piece_bytes;
        const std::size_t remaining = text_.size() - start;
        // Aims at four pieces per thread, within fixed limits: 64 MiB and 8 threads give 64 / 32 =
        // 2 MiB, while 1 GiB would give 32 MiB and is held to 4 MiB.
        return std::max(MIN_PIECE_BYTES, std::min(DEFAULT_PIECE_BYTES, remaining / (threads * 4)));
    }

    Result<void> parse_body(std::size_t start) {
        const unsigned threads =
            options_.threads == 0 ? static_cast<unsigned>(tbb::this_task_arena::max_concurrency())
                                  : options_.threads;
        std::vector<std::size_t> cuts{start};
        // One thread gets a single piece, which needs no join and leaves out the arena below.
        if (threads > 1) cuts = cut_points(text_, start, piece_bytes(start, threads));
        const auto stop_of = [&](std::size_t k) {
            return k + 1 < cuts.size() ? cuts[k + 1] : text_.size();
        };
        // Sized before the tasks run, so each writes its own element and needs no lock.
        std::vector<Piece> pieces(cuts.size());
        if (cuts.size() == 1) {
            pieces[0] = parse_piece(text_, start, text_.size());
        } else {
            tbb::task_arena arena(static_cast<int>(threads));
            arena.execute([&] {
                tbb::parallel_for(std::size_t{0}, cuts.size(), [&](std::size_t k) {
                    pieces[k] = parse_piece(text_, cuts[k], stop_of(k));
                });
            });
        }
        std::size_t total = 0;
        for (const Piece& piece : pieces) total += piece.slots.size();
        // Only an estimate, as pieces may be parsed again. The first section gets the whole
        // reserve, which `take` trims if it is far too large.
        current_.reserve(total);

        // Each piece is kept only when it starts where the one before it stopped; otherwise its
        // cut lay inside a string or comment (or inside an instance) and it is parsed again.
        std::size_t expected = start;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            if (pieces[k].start != expected) {
                // With stops 100 and 200 and a first piece that ran on to 250, the second is
                // parsed from 250 to 250 and ends at once without instances; the third starts at
                // 250.
                pieces[k] = parse_piece(text_, expected, std::max(stop_of(k), expected));
            }
            Piece& piece = pieces[k];
            // Looked at only after the start is confirmed: a piece begun inside a string or
            // comment may fail although the file is valid.
            if (piece.end == PieceEnd::Failed) return make_error(describe(text_, piece.failure));
            take(piece);
            if (piece.end == PieceEnd::Boundary) {
                expected = piece.stop;
                continue;
            }
            if (piece.end == PieceEnd::TextEnd) {
                return make_error(
                    describe(text_, Failure{piece.stop, "'END-ISO-10303-21;'", true}));
            }
            // The file's closing line was read, so pieces cut from any text behind it are dropped.
            return {};
        }
        return {};
    }

    // Appends a piece's instances to the sections, closing and opening sections at its marks.
    void take(Piece& piece) {
        auto& storage = *exchange_.storage_;
        // The number the tape will have once it is pushed on the next line; slots and parameters
        // are packed with it.
        const std::uint64_t tape = storage.tapes.size();
        storage.tapes.push_back(std::move(piece.tape));
        std::size_t next = 0;
        const auto append = [&](std::size_t until) {
            for (; next < until; ++next) {
                const InstanceSlot& slot = piece.slots[next];
                current_.push_back(InstanceSlot{slot.id, detail::pack_where(tape, slot.where)});
            }
        };
        for (const SectionMark& mark : piece.marks) {
            // Instances before the mark belong to the section open so far, which may have begun in
            // an earlier piece.
            append(mark.instance);
            if (mark.start) {
                current_parameters_ = mark.parameters == detail::NO_PARAMETERS
                                          ? mark.parameters
                                          : detail::pack_where(tape, mark.parameters);
                continue;
            }
            // Copying to a smaller block is done only when over a quarter of the size plus 1024
            // slots is unused: with 4000 instances, above a capacity of 6024.
            if (current_.capacity() > current_.size() + current_.size() / 4 + 1024) {
                current_.shrink_to_fit();
            }
            exchange_.sections_.emplace_back(&storage, std::move(current_), current_parameters_);
            current_ = {};
        }
        // What follows the last mark stays in `current_`, and the next piece continues the same
        // section.
        append(piece.slots.size());
        piece.slots = {};
    }

    ParseOptions options_;
    Exchange exchange_;
    std::string_view text_;
    // The instances of the data section that is open, carried from piece to piece until an ENDSEC
    // closes it.
    std::vector<InstanceSlot> current_;
    std::uint64_t current_parameters_ = detail::NO_PARAMETERS;
};

Result<Exchange> parse(StepText text, const ParseOptions& options) {
    return ExchangeBuilder(std::move(text), options).build();
}

}  // namespace quorlin::step
