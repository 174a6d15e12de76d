#include <stddef.h>

#include "loader/worker_status.hpp"

extern "C" [[noreturn]] void _exit(int status);

// Every allocation of the worker passes through these: one the system refuses (the worker's
// memory cap reached, or a size no memory holds) ends the worker at once with its out-of-memory
// status, before a reader can swallow the failure and go on with half-built data. Defined in the
// executable, they stand in for the C library's own in every shared library the worker loads.
extern "C" {

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

[[noreturn]] static void end_out_of_memory() {
    _exit(quorlin::loader::WORKER_EXIT_OUT_OF_MEMORY);
}

void* malloc(size_t size) {
    void* block = __libc_malloc(size);
    if (block == nullptr && size != 0) end_out_of_memory();
    return block;
}

void* calloc(size_t count, size_t size) {
    void* block = __libc_calloc(count, size);
    if (block == nullptr && count != 0 && size != 0) end_out_of_memory();
    return block;
}

// A zero size frees the block and may answer null.
void* realloc(void* block, size_t size) {
    void* moved = __libc_realloc(block, size);
    if (moved == nullptr && size != 0) end_out_of_memory();
    return moved;
}
}
