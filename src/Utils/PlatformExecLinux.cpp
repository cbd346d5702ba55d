#ifndef _WIN32

#include "Utils/PlatformExec.hpp"

#include <sys/mman.h>

namespace PlatformExec {

void* Allocate(std::size_t size) {
    void* code = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return code == MAP_FAILED ? nullptr : code;
}

// x86 keeps instruction fetches coherent with stores, so there is no cache to flush.
bool Seal(void* code, std::size_t size) {
    return mprotect(code, size, PROT_READ | PROT_EXEC) == 0;
}

void Free(void* code, std::size_t size) {
    munmap(code, size);
}

} // namespace PlatformExec

#endif
