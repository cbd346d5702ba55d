#pragma once
#include <cstdlib>
#include <cstring>

// Frees a block of the object's size filled with garbage just before the object is made: the
// allocator tends to hand that block back for the next object of the size (and the address
// sanitizer fills new blocks itself), so a field that is not zero-filled would read the garbage.
template <typename T>
void LeaveHeapGarbage() {
    void* block = std::malloc(sizeof(T));
    std::memset(block, 0xA5, sizeof(T));
    // Keeps the compiler from dropping the block and its garbage as unused.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
}
