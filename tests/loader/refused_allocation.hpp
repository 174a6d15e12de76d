#pragma once

#include <cstddef>

// The test program's own operator new: while a refusal is armed, every allocation of at least
// that many bytes, on any thread, throws std::bad_alloc, as a machine out of memory does.
namespace quorlin::test {

class RefusedAllocations {
public:
    explicit RefusedAllocations(std::size_t from_bytes);
    ~RefusedAllocations();
    RefusedAllocations(const RefusedAllocations&) = delete;
    RefusedAllocations& operator=(const RefusedAllocations&) = delete;
};

}  // namespace quorlin::test
