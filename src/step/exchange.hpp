#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "step/text.hpp"

// The exchange structure of an ISO 10303-21 file: the header and the data sections, each a list
// of instances in file order. Parameters live in flat arrays (a kind byte and an 8-byte payload
// per value, lists as ranges of those arrays); texts are views into the file's bytes.
namespace quorlin::step {

using EntityId = std::uint64_t;

enum class ValueKind : std::uint8_t {
    Integer,
    Real,
    String,          // text between the quotes, escapes not yet decoded
    Binary,          // the hexadecimal digits between the double quotes
    Enumeration,     // the name between the dots: .T. gives "T"
    EntityRef,       // #12
    ValueRef,        // @12
    EntityConstant,  // #NAME
    ValueConstant,   // @NAME
    Unset,           // $
    Derived,         // *
    List,
    Typed,  // NAME(value)
};

namespace detail {

// Codes stored per value; readers see them through `ValueKind`.
enum class Code : std::uint8_t {
    Integer,
    Real,
    String,
    EscapedString,  // holds '' or a backslash
    Binary,
    Enumeration,
    EntityRef,
    ValueRef,
    EntityConstant,
    ValueConstant,
    Unset,
    Derived,
    List,     // payload: element count << 32 | number of values inside
    Typed,    // payload: the name; the wrapped value follows
    Record,   // payload: the type name; the parameter list follows
    Complex,  // payload: record count << 32 | number of values inside
};

// A text of the file: offset in the high 40 bits, length in the low 24.
constexpr std::uint64_t TEXT_LENGTH_BITS = 24;
constexpr std::uint64_t MAX_TEXT_LENGTH = (std::uint64_t{1} << TEXT_LENGTH_BITS) - 1;
constexpr std::uint64_t MAX_TEXT_OFFSET = (std::uint64_t{1} << 40) - 1;
constexpr std::uint64_t pack_text(std::uint64_t offset, std::uint64_t length) {
    return offset << TEXT_LENGTH_BITS | length;
}

// The values of one piece of the file: two growing arrays side by side.
class Tape {
public:
    Tape() = default;
    explicit Tape(std::size_t capacity);
    Tape(Tape&& other) noexcept;
    Tape& operator=(Tape&& other) noexcept;
    Tape(const Tape&) = delete;
    Tape& operator=(const Tape&) = delete;
    ~Tape();

    std::size_t size() const { return size_; }
    Code code(std::size_t i) const { return static_cast<Code>(codes_[i]); }
    std::uint64_t payload(std::size_t i) const { return payloads_[i]; }
    const char* text() const { return text_; }
    void set_text(const char* text) { text_ = text; }

    std::size_t push(Code code, std::uint64_t payload) {
        if (size_ == capacity_) grow();
        codes_[size_] = static_cast<std::uint8_t>(code);
        payloads_[size_] = payload;
        return size_++;
    }
    void set_payload(std::size_t i, std::uint64_t payload) { payloads_[i] = payload; }
    void truncate(std::size_t size) { size_ = size; }
    void shrink_to_fit();
    std::size_t memory_bytes() const { return capacity_ * (sizeof(std::uint8_t) + 8); }

    // One past the last value of the value (with everything inside it) at `i`.
    std::size_t end_of(std::size_t i) const {
        for (;;) {
            switch (code(i)) {
                case Code::Typed:
                case Code::Record:
                    ++i;
                    continue;
                case Code::List:
                case Code::Complex:
                    return i + 1 + (payload(i) & 0xFFFFFFFFULL);
                default:
                    return i + 1;
            }
        }
    }

private:
    void grow();
    void reserve(std::size_t capacity);

    std::uint8_t* codes_ = nullptr;
    std::uint64_t* payloads_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    const char* text_ = nullptr;
};

}  // namespace detail

class ListRange;

// A view of one parameter value; valid while its exchange structure lives.
class Value {
public:
    Value() = default;
    Value(const detail::Tape* tape, std::size_t index) : tape_(tape), index_(index) {}

    ValueKind kind() const;
    bool is(ValueKind kind) const { return this->kind() == kind; }

    std::int64_t integer() const;  // Integer
    double real() const;           // Real
    EntityId id() const;           // EntityRef, ValueRef
    // String (raw, see `param_text` for the decoded text), Binary, Enumeration, the two
    // constants, and the type name of a Typed value.
    std::string_view text() const;
    // A String that holds '' or a backslash, so its raw text differs from the decoded one.
    bool has_escapes() const;

    std::size_t size() const;  // List: number of elements; 0 for any other kind
    ListRange elements() const;
    Value element(std::size_t k) const;  // List: the k-th element (walks the ones before)
    Value inner() const;                 // Typed: the wrapped value

    const detail::Tape* tape() const { return tape_; }
    std::size_t index() const { return index_; }

private:
    const detail::Tape* tape_ = nullptr;
    std::size_t index_ = 0;
};

// The elements of a list, in order.
class ListRange {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Value;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Value;
        iterator() = default;
        iterator(const detail::Tape* tape, std::size_t index) : tape_(tape), index_(index) {}
        Value operator*() const { return Value(tape_, index_); }
        iterator& operator++() {
            index_ = tape_->end_of(index_);
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) {
            return a.index_ == b.index_;
        }

    private:
        const detail::Tape* tape_ = nullptr;
        std::size_t index_ = 0;
    };

    ListRange() = default;
    ListRange(const detail::Tape* tape, std::size_t begin, std::size_t end)
        : tape_(tape), begin_(begin), end_(end) {}
    iterator begin() const { return iterator(tape_, begin_); }
    iterator end() const { return iterator(tape_, end_); }
    bool empty() const { return begin_ == end_; }

private:
    const detail::Tape* tape_ = nullptr;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// One simple record, or one partial record of a complex instance: its upper-case type name and
// its parameter list.
struct Record {
    std::string_view name;
    Value params;  // always a List
};

class RecordRange;

// A view of one instance: its entity id (0 in the header) and one record, or several partial
// records for a complex instance.
class Instance {
public:
    Instance() = default;
    Instance(EntityId id, const detail::Tape* tape, std::size_t index)
        : id_(id), tape_(tape), index_(index) {}

    EntityId id() const { return id_; }
    bool is_complex() const;
    std::size_t record_count() const;
    Record record(std::size_t k) const;  // walks the records before it
    RecordRange records() const;
    // The type name of the first record.
    std::string_view type_name() const { return record(0).name; }

private:
    EntityId id_ = 0;
    const detail::Tape* tape_ = nullptr;
    std::size_t index_ = 0;
};

class RecordRange {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Record;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Record;
        iterator() = default;
        iterator(const detail::Tape* tape, std::size_t index) : tape_(tape), index_(index) {}
        Record operator*() const;
        iterator& operator++() {
            index_ = tape_->end_of(index_ + 1);
            return *this;
        }
        friend bool operator==(const iterator& a, const iterator& b) {
            return a.index_ == b.index_;
        }

    private:
        const detail::Tape* tape_ = nullptr;
        std::size_t index_ = 0;
    };
    RecordRange(const detail::Tape* tape, std::size_t begin, std::size_t end)
        : tape_(tape), begin_(begin), end_(end) {}
    iterator begin() const { return iterator(tape_, begin_); }
    iterator end() const { return iterator(tape_, end_); }

private:
    const detail::Tape* tape_ = nullptr;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

namespace detail {

// Where an instance lies: the tape number in the high 24 bits, the value index in the low 40.
struct InstanceSlot {
    EntityId id = 0;
    std::uint64_t where = 0;
};
constexpr std::uint64_t WHERE_INDEX_BITS = 40;
constexpr std::uint64_t MAX_TAPES = std::uint64_t{1} << 24;
constexpr std::uint64_t pack_where(std::uint64_t tape, std::uint64_t index) {
    return tape << WHERE_INDEX_BITS | index;
}
constexpr std::uint64_t NO_PARAMETERS = ~std::uint64_t{0};

struct Storage {
    StepText text;
    std::vector<Tape> tapes;
};

}  // namespace detail

// The header, or one data section: its instances in file order.
class Section {
public:
    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Instance;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Instance;
        iterator() = default;
        iterator(const Section* section, std::size_t i) : section_(section), i_(i) {}
        Instance operator*() const { return (*section_)[i_]; }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }

    private:
        const Section* section_ = nullptr;
        std::size_t i_ = 0;
    };

    Section() = default;
    Section(const detail::Storage* storage, std::vector<detail::InstanceSlot> slots,
            std::uint64_t parameters)
        : storage_(storage), slots_(std::move(slots)), parameters_(parameters) {}

    std::size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    Instance operator[](std::size_t i) const;
    EntityId id(std::size_t i) const { return slots_[i].id; }
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, slots_.size()); }
    // The list of DATA(...) when the section names its schema that way.
    std::optional<Value> parameters() const;
    std::size_t memory_bytes() const { return slots_.capacity() * sizeof(detail::InstanceSlot); }

private:
    Value value_at(std::uint64_t where) const;

    const detail::Storage* storage_ = nullptr;
    std::vector<detail::InstanceSlot> slots_;
    std::uint64_t parameters_ = detail::NO_PARAMETERS;
};

// A parsed file. Owns its text; every view it hands out lives as long as it does.
class Exchange {
public:
    Exchange();
    Exchange(Exchange&&) noexcept;
    Exchange& operator=(Exchange&&) noexcept;
    ~Exchange();

    std::string_view text() const { return storage_->text.view(); }
    const Section& header() const { return header_; }
    const std::vector<Section>& sections() const { return sections_; }
    // Bytes held by the parsed structure, the text itself left out.
    std::size_t memory_bytes() const;

private:
    friend class ExchangeBuilder;
    std::unique_ptr<detail::Storage> storage_;
    Section header_;
    std::vector<Section> sections_;
};

// True when both hold the same header and sections: the same instances, ids, records and values
// (texts compared by content), whatever the pieces the parser cut the file into.
bool same_structure(const Exchange& a, const Exchange& b);

namespace detail {

// In the order of `Code`; records and complex headers never reach a reader.
inline ValueKind public_kind(Code code) {
    constexpr ValueKind KINDS[] = {
        ValueKind::Integer,       ValueKind::Real,     ValueKind::String,
        ValueKind::String,        ValueKind::Binary,   ValueKind::Enumeration,
        ValueKind::EntityRef,     ValueKind::ValueRef, ValueKind::EntityConstant,
        ValueKind::ValueConstant, ValueKind::Unset,    ValueKind::Derived,
        ValueKind::List,          ValueKind::Typed,    ValueKind::Unset,
        ValueKind::Unset,
    };
    static_assert(std::size(KINDS) == static_cast<std::size_t>(Code::Complex) + 1);
    return KINDS[static_cast<std::size_t>(code)];
}

inline std::string_view text_of(const Tape& tape, std::uint64_t packed) {
    return std::string_view(tape.text() + (packed >> TEXT_LENGTH_BITS), packed & MAX_TEXT_LENGTH);
}

}  // namespace detail

inline ValueKind Value::kind() const {
    return detail::public_kind(tape_->code(index_));
}
inline std::int64_t Value::integer() const {
    return static_cast<std::int64_t>(tape_->payload(index_));
}
inline double Value::real() const {
    return std::bit_cast<double>(tape_->payload(index_));
}
inline EntityId Value::id() const {
    return tape_->payload(index_);
}
inline std::string_view Value::text() const {
    return detail::text_of(*tape_, tape_->payload(index_));
}
inline bool Value::has_escapes() const {
    return tape_->code(index_) == detail::Code::EscapedString;
}
inline std::size_t Value::size() const {
    return tape_->code(index_) == detail::Code::List ? tape_->payload(index_) >> 32 : 0;
}
inline ListRange Value::elements() const {
    if (tape_->code(index_) != detail::Code::List) return ListRange(tape_, index_, index_);
    return ListRange(tape_, index_ + 1, tape_->end_of(index_));
}
inline Value Value::inner() const {
    return Value(tape_, index_ + 1);
}

inline bool Instance::is_complex() const {
    return tape_->code(index_) == detail::Code::Complex;
}
inline RecordRange Instance::records() const {
    if (is_complex()) return RecordRange(tape_, index_ + 1, tape_->end_of(index_));
    return RecordRange(tape_, index_, tape_->end_of(index_));
}
inline Record RecordRange::iterator::operator*() const {
    return Record{detail::text_of(*tape_, tape_->payload(index_)), Value(tape_, index_ + 1)};
}

inline Value Section::value_at(std::uint64_t where) const {
    const std::uint64_t tape = where >> detail::WHERE_INDEX_BITS;
    const std::uint64_t index = where & ((std::uint64_t{1} << detail::WHERE_INDEX_BITS) - 1);
    return Value(&storage_->tapes[tape], index);
}
inline Instance Section::operator[](std::size_t i) const {
    const Value at = value_at(slots_[i].where);
    return Instance(slots_[i].id, at.tape(), at.index());
}

}  // namespace quorlin::step
