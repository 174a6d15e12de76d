/*
 * Replaces the program's global operator new and delete so that a test can make large allocations
 * fail. The new forms all go through allocate, which compares the size with one shared threshold;
 * RefusedAllocations sets that threshold and its destructor lifts it.
 */
#include "refused_allocation.hpp"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
// Constant-initialized, so allocations made before main already find no refusal armed.
std::atomic<std::size_t> refused_from{NONE};

void* allocate(std::size_t size, std::align_val_t alignment) {
    if (size >= refused_from.load(std::memory_order_relaxed)) throw std::bad_alloc();
    const auto align = static_cast<std::size_t>(alignment);
    // malloc(0) may return null, which would pass for a failure, so one byte is asked for.
    // aligned_alloc gets a multiple of the alignment: 100 bytes at 64 become 128. Either block can
    // go to free, as the deletes below require.
    void* block = align <= alignof(std::max_align_t)
                      ? std::malloc(size == 0 ? 1 : size)
                      : std::aligned_alloc(align, (size + align - 1) / align * align);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

namespace quorlin::test {

RefusedAllocations::RefusedAllocations(std::size_t from_bytes) {
    refused_from.store(from_bytes);
}

RefusedAllocations::~RefusedAllocations() {
    // Lifts the refusal altogether and restores no earlier threshold, so two of these objects must
    // not overlap.
    refused_from.store(NONE);
}

}  // namespace quorlin::test

void* operator new(std::size_t size) {
    return allocate(size, std::align_val_t{alignof(std::max_align_t)});
}
void* operator new[](std::size_t size) {
    return allocate(size, std::align_val_t{alignof(std::max_align_t)});
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, alignment);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
