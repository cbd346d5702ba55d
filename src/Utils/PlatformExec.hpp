#pragma once

#include <cstddef>

// Memory for machine code that the plugin writes itself (detour trampolines). It is handed
// out writable; Seal makes it executable and read-only before it first runs.
namespace PlatformExec {

void* Allocate(std::size_t size);
bool Seal(void* code, std::size_t size);
void Free(void* code, std::size_t size);

} // namespace PlatformExec
