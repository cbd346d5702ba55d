/*
 * Backs code memory with VirtualAlloc pages; Seal succeeds only if both the protection change and
 * the instruction cache flush do.
 */
#ifdef _WIN32

#include "Utils/PlatformExec.hpp"

#include <windows.h>

namespace PlatformExec {

void* Allocate(std::size_t size) {
    return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

bool Seal(void* code, std::size_t size) {
    DWORD previous;
    if (!VirtualProtect(code, size, PAGE_EXECUTE_READ, &previous))
        return false;
    return FlushInstructionCache(GetCurrentProcess(), code, size) != 0;
}

void Free(void* code, std::size_t) {
    // MEM_RELEASE requires size zero and the exact address Allocate returned.
    VirtualFree(code, 0, MEM_RELEASE);
}

} // namespace PlatformExec

#endif
