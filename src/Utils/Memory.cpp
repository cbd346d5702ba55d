#include "Utils/Memory.hpp"

namespace Memory {

UnprotectCode::UnprotectCode(void* address, std::size_t size)
    : address(address), size(size), ok(VirtualProtect(address, size, PAGE_EXECUTE_READWRITE, &former) != 0) {}

UnprotectCode::~UnprotectCode() {
    if (ok) {
        DWORD ignored;
        VirtualProtect(address, size, former, &ignored);
    }
}

} // namespace Memory
