#pragma once
// Memory whose end is followed by no memory at all, for code that must fail where it reaches past.
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace support {

// Two pages of which only the first stays mapped: reading or writing past its end fails.
class PageBeforeAHole {
    static constexpr std::size_t Page = 4096;

public:
    PageBeforeAHole() {
#ifdef _WIN32
        memory = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, 2 * Page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        VirtualFree(memory + Page, Page, MEM_DECOMMIT);
#else
        memory = static_cast<std::uint8_t*>(
            mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        munmap(memory + Page, Page);
#endif
    }
    ~PageBeforeAHole() {
#ifdef _WIN32
        VirtualFree(memory, 0, MEM_RELEASE);
#else
        munmap(memory, Page);
#endif
    }
    PageBeforeAHole(const PageBeforeAHole&) = delete;
    PageBeforeAHole& operator=(const PageBeforeAHole&) = delete;
    std::uint8_t* Start() const {
        return memory;
    }
    std::uint8_t* End() const {
        return memory + Page;
    }

private:
    std::uint8_t* memory;
};

} // namespace support
