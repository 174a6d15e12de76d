/*
 * Sizes, caps and tunes the process's memory use through the system's own calls, each function
 * standing alone except that the budget for a load is derived from the physical memory.
 */
#include "platform/memory.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

namespace quorlin::platform {

std::uint64_t physical_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::uint64_t memory_for_a_load(std::uint64_t asked) {
    constexpr std::uint64_t FALLBACK = std::uint64_t{4} << 30;
    if (asked != 0) return asked;
    const std::uint64_t physical = physical_memory_bytes();
    // A 16 GiB machine gives a load 8 GiB.
    return physical != 0 ? physical / 2 : FALLBACK;
}

bool limit_address_space(std::uint64_t bytes) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return false;
    // A lower limit set by whoever started us stays.
    if (limit.rlim_max == RLIM_INFINITY || static_cast<std::uint64_t>(limit.rlim_max) > bytes)
        limit.rlim_cur = static_cast<rlim_t>(bytes);
    else
        limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

void advise_huge_pages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{1} << 21;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Start rounds up and end rounds down: 6 MiB starting at address 3 MiB advises 4 to 8 MiB. A
    // range without a whole huge page leaves `first` at or past `last`.
    const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (start + bytes) & ~(HUGE_PAGE - 1);
    if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace quorlin::platform
