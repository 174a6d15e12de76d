/*
 * Manages the memory of the tape, the growable pair of parallel arrays holding a code and a 64-bit
 * payload per entry, and reads and compares the parsed data laid out on it. Values and instances
 * are light views, a tape pointer plus an index, so reaching a nested item means stepping over the
 * entries before it. The comparison functions walk two exchanges in parallel, from sections
 * through instances and records down to single values, and stop at the first difference.
 */
#include "step/exchange.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/memory.hpp"

namespace quorlin::step {

namespace detail {

namespace {

// Elements are moved as raw bytes, so T must be trivially copyable. At least one element is
// requested because realloc with size 0 may return null, which would be taken for a failure. When
// this throws, the old block is still valid and owned by the caller.
template <class T>
T* resize_array(T* data, std::size_t count) {
    // realloc moves large arrays by remapping their pages, without copying them.
    void* moved = std::realloc(data, std::max<std::size_t>(count, 1) * sizeof(T));
    if (moved == nullptr) throw std::bad_alloc();
    return static_cast<T*>(moved);
}

}  // namespace

Tape::Tape(std::size_t capacity) {
    reserve(std::max<std::size_t>(capacity, 16));
}

// The source is left with null arrays and zero capacity, so its destructor frees nothing and a
// later grow() starts afresh.
Tape::Tape(Tape&& other) noexcept
    : codes_(std::exchange(other.codes_, nullptr)),
      payloads_(std::exchange(other.payloads_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      text_(other.text_) {}

Tape& Tape::operator=(Tape&& other) noexcept {
    if (this != &other) {
        std::free(codes_);
        std::free(payloads_);
        codes_ = std::exchange(other.codes_, nullptr);
        payloads_ = std::exchange(other.payloads_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        text_ = other.text_;
    }
    return *this;
}

Tape::~Tape() {
    std::free(codes_);
    std::free(payloads_);
}

void Tape::reserve(std::size_t capacity) {
    codes_ = resize_array(codes_, capacity);
    payloads_ = resize_array(payloads_, capacity);
    capacity_ = capacity;
    // Filled once, front to back: a fault per small page costs more than filling it.
    platform::advise_huge_pages(codes_, capacity);
    platform::advise_huge_pages(payloads_, capacity * sizeof(std::uint64_t));
}

// Doubling keeps appends cheap on average; the floor lets a tape of capacity 0 grow: 0 becomes 64,
// 100 becomes 200.
void Tape::grow() {
    reserve(std::max<std::size_t>(capacity_ * 2, 64));
}

void Tape::shrink_to_fit() {
    if (size_ < capacity_) reserve(size_);
}

}  // namespace detail

using detail::Code;

// The first element sits right after the list's own entry, and end_of skips one whole element,
// nested ones included. Cost grows with k, which isn't checked against the size.
Value Value::element(std::size_t k) const {
    std::size_t i = index_ + 1;
    for (std::size_t n = 0; n < k; ++n) i = tape_->end_of(i);
    return Value(tape_, i);
}

std::size_t Instance::record_count() const {
    if (!is_complex()) return 1;
    // The upper 32 bits of a complex instance's payload hold its record count: 0x300000000 gives
    // 3.
    return tape_->payload(index_) >> 32;
}

Record Instance::record(std::size_t k) const {
    auto it = records().begin();
    for (std::size_t n = 0; n < k; ++n) ++it;
    return *it;
}

std::optional<Value> Section::parameters() const {
    if (parameters_ == detail::NO_PARAMETERS) return std::nullopt;
    return value_at(parameters_);
}

Exchange::Exchange() : storage_(std::make_unique<detail::Storage>()) {}
Exchange::Exchange(Exchange&&) noexcept = default;
Exchange& Exchange::operator=(Exchange&&) noexcept = default;
Exchange::~Exchange() = default;

std::size_t Exchange::memory_bytes() const {
    std::size_t bytes = sizeof(Exchange) + sizeof(detail::Storage);
    for (const auto& tape : storage_->tapes) bytes += tape.memory_bytes() + sizeof tape;
    bytes += header_.memory_bytes();
    for (const Section& section : sections_) bytes += section.memory_bytes() + sizeof section;
    return bytes;
}

namespace {

// Codes must match first, so integer 1 and real 1.0 differ. Numbers are compared by payload,
// without tolerance.
bool same_value(Value a, Value b) {
    const Code ca = a.tape()->code(a.index());
    const Code cb = b.tape()->code(b.index());
    if (ca != cb) return false;
    switch (ca) {
        case Code::Integer:
        case Code::Real:
        case Code::EntityRef:
        case Code::ValueRef:
            return a.tape()->payload(a.index()) == b.tape()->payload(b.index());
        case Code::String:
        case Code::EscapedString:
        case Code::Binary:
        case Code::Enumeration:
        case Code::EntityConstant:
        case Code::ValueConstant:
            return a.text() == b.text();
        case Code::Typed:
            return a.text() == b.text() && same_value(a.inner(), b.inner());
        case Code::List: {
            // Equal sizes keep ib from running past the end of b.
            if (a.size() != b.size()) return false;
            auto ib = b.elements().begin();
            for (Value element : a.elements()) {
                if (!same_value(element, *ib)) return false;
                ++ib;
            }
            return true;
        }
        default:
            return true;
    }
}

bool same_instance(Instance a, Instance b) {
    if (a.id() != b.id() || a.is_complex() != b.is_complex()) return false;
    if (a.record_count() != b.record_count()) return false;
    auto rb = b.records().begin();
    for (Record record : a.records()) {
        const Record other = *rb;
        if (record.name != other.name || !same_value(record.params, other.params)) return false;
        ++rb;
    }
    return true;
}

bool same_section(const Section& a, const Section& b) {
    if (a.size() != b.size()) return false;
    const auto pa = a.parameters();
    const auto pb = b.parameters();
    if (pa.has_value() != pb.has_value()) return false;
    if (pa && !same_value(*pa, *pb)) return false;
    // Instances are paired by position, so the same ones in another order compare as different.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_instance(a[i], b[i])) return false;
    }
    return true;
}

}  // namespace

bool same_structure(const Exchange& a, const Exchange& b) {
    if (!same_section(a.header(), b.header())) return false;
    if (a.sections().size() != b.sections().size()) return false;
    for (std::size_t s = 0; s < a.sections().size(); ++s) {
        if (!same_section(a.sections()[s], b.sections()[s])) return false;
    }
    return true;
}

}  // namespace quorlin::step
