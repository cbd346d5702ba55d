/*
 * Overwrites code in place, opening its pages one by one. The constructor records each page's
 * former protection, which Restore puts back from the destructor or once a page fails. WriteCode
 * holds such an object just for the copy.
 */
#include "Utils/Memory.hpp"

namespace Memory {

namespace {

constexpr std::uintptr_t PageSize = 4096;

} // namespace

UnprotectCode::UnprotectCode(void* address, std::size_t size) {
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t first = start & ~(PageSize - 1);
    // The last byte decides the last page: 16 bytes at 0x1FF8 end at 0x2007, so pages 0x1000 and
    // 0x2000 are opened. Size 0 still opens one.
    const std::uintptr_t last = (start + (size > 0 ? size - 1 : 0)) & ~(PageSize - 1);
    for (std::uintptr_t page = first;; page += PageSize) {
        DWORD former = 0;
        if (!VirtualProtect(reinterpret_cast<void*>(page), 1, PAGE_EXECUTE_READWRITE, &former)) {
            Restore();
            return;
        }
        pages.push_back({reinterpret_cast<void*>(page), former});
        if (page == last) {
            break;
        }
    }
    ok = true;
}

UnprotectCode::~UnprotectCode() {
    Restore();
}

void UnprotectCode::Restore() {
    for (const Page& page : pages) {
        DWORD ignored;
        VirtualProtect(page.start, 1, page.former, &ignored);
    }
    pages.clear();
}

bool WriteCode(void* at, std::span<const std::uint8_t> bytes) {
    {
        const UnprotectCode writable(at, bytes.size());
        if (!writable) {
            return false;
        }
        std::memcpy(at, bytes.data(), bytes.size());
    }
    FlushInstructionCache(GetCurrentProcess(), at, bytes.size());
    return true;
}

} // namespace Memory
