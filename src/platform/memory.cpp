#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace quorlin::platform {

void advise_huge_pages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{1} << 21;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (start + bytes) & ~(HUGE_PAGE - 1);
    if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace quorlin::platform
