#pragma once

#include <cstddef>

namespace quorlin::platform {

// Asks for huge pages under the whole 2 MiB pages of [data, data + bytes), for large arrays
// filled once: a fault per 4 KiB page costs more than filling the page. Only a hint.
void advise_huge_pages(const void* data, std::size_t bytes);

}  // namespace quorlin::platform
