// Writing into code: every page of the write is made writable for the write only, and each page
// gets its own protection back.
#include "Utils/Memory.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/PageBeforeAHole.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace {

// Protection changes in whole pages, so this has to match the system's page size for the two
// halves of CodeThenData to differ.
constexpr std::size_t Page = 4096;

// Other takes in writable and executable at once, so a page left open after a write cannot pass as
// ReadExecute.
enum class Access { ReadExecute, ReadWrite, Other };

// Asks the system for the protection instead of touching the page, so it works for pages that
// would fault. An address outside every mapping gives Other.
Access AccessOf(const std::uint8_t* page) {
#ifdef _WIN32
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(page, &info, sizeof(info));
    switch (info.Protect) {
    case PAGE_EXECUTE_READ:
        return Access::ReadExecute;
    case PAGE_READWRITE:
        return Access::ReadWrite;
    default:
        return Access::Other;
    }
#else
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    char line[512];
    Access access = Access::Other;
    while (maps != nullptr && std::fgets(line, sizeof(line), maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        char perms[5] = {};
        const auto at = reinterpret_cast<unsigned long>(page);
        if (std::sscanf(line, "%lx-%lx %4s", &start, &end, perms) == 3 && at >= start && at < end) {
            // The fourth character only tells private from shared mappings, so it is left out of
            // the comparison.
            const std::string rights(perms, 3);
            access = rights == "r-x"   ? Access::ReadExecute
                     : rights == "rw-" ? Access::ReadWrite
                                       : Access::Other;
        }
    }
    if (maps != nullptr) {
        std::fclose(maps);
    }
    return access;
#endif
}

// A code page followed by a writable data page, as in an engine image.
class CodeThenData {
public:
    CodeThenData() {
#ifdef _WIN32
        memory = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, 2 * Page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        // VirtualProtect fails without a place to store the former protection, so one is passed
        // although nothing reads it.
        DWORD former;
        VirtualProtect(memory, Page, PAGE_EXECUTE_READ, &former);
#else
        memory = static_cast<std::uint8_t*>(
            mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(memory, Page, PROT_READ | PROT_EXEC);
#endif
    }
    ~CodeThenData() {
#ifdef _WIN32
        // MEM_RELEASE demands a size of 0 and frees the whole reservation.
        VirtualFree(memory, 0, MEM_RELEASE);
#else
        munmap(memory, 2 * Page);
#endif
    }
    // A copy would release the same pages a second time.
    CodeThenData(const CodeThenData&) = delete;
    CodeThenData& operator=(const CodeThenData&) = delete;

    std::uint8_t* Code() const {
        return memory;
    }
    std::uint8_t* Data() const {
        return memory + Page;
    }

private:
    std::uint8_t* memory;
};

TEST(Memory, AWriteAcrossACodeAndADataPageLeavesEachPageAsItWas) {
    const CodeThenData memory;
    ASSERT_EQ(AccessOf(memory.Code()), Access::ReadExecute);
    ASSERT_EQ(AccessOf(memory.Data()), Access::ReadWrite);
    const std::array<std::uint8_t, 5> jump{0xE9, 0x11, 0x22, 0x33, 0x44};

    // Starting two bytes before the boundary, E9 11 lands in the code page and 22 33 44 in the
    // data page, so one write meets both protections.
    ASSERT_TRUE(Memory::WriteCode(memory.Data() - 2, jump));
    EXPECT_EQ(std::memcmp(memory.Data() - 2, jump.data(), jump.size()), 0);
    EXPECT_EQ(AccessOf(memory.Code()), Access::ReadExecute) << "engine code never stays writable";
    EXPECT_EQ(AccessOf(memory.Data()), Access::ReadWrite) << "the engine writes its data page after the hook";
    // A real store, which would fault if the page had come back read-only.
    memory.Data()[100] = 1;
}

TEST(Memory, NothingIsWrittenWhereAPageCannotBeMadeWritable) {
    const support::PageBeforeAHole memory;
    std::uint8_t* last = memory.End() - 2;
    last[0] = 0x11;
    last[1] = 0x22;
    // Two of the three bytes fit before the hole. They must stay unwritten too, so every page has
    // to be made writable before the first byte is stored.
    const std::array<std::uint8_t, 3> nops{0x90, 0x90, 0x90};
    EXPECT_FALSE(Memory::WriteCode(last, nops));
    EXPECT_EQ(last[0], 0x11);
    EXPECT_EQ(last[1], 0x22);
    // A refused write must also give back the protection of a page it had already reached.
    EXPECT_EQ(AccessOf(memory.Start()), Access::ReadWrite);
}

} // namespace
