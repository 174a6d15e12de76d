#pragma once

#include <cstddef>
#include <cstdint>

namespace quorlin::platform {

// The machine's physical memory in bytes, or 0 when the system does not say.
std::uint64_t physical_memory_bytes();

// The memory one load may use: `asked` bytes when not 0, else half of the machine's memory
// (4 GiB when the system does not say).
std::uint64_t memory_for_a_load(std::uint64_t asked);

// Caps this process's address space at `bytes`: past it, allocations fail instead of
// growing. False when the system refuses.
bool limit_address_space(std::uint64_t bytes);

// Asks for huge pages under the whole 2 MiB pages of [data, data + bytes), for large arrays
// filled once: a fault per 4 KiB page costs more than filling the page. Only a hint.
void advise_huge_pages(const void* data, std::size_t bytes);

}  // namespace quorlin::platform
