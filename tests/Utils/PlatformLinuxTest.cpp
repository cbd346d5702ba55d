#ifndef _WIN32
#include "Utils/Platform.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>

namespace {

constexpr std::size_t Page = 4096;

// Anonymous pages in a row, each with its own protection; a page given as -1 is unmapped. Page i
// holds the byte i + 1 throughout.
class Pages {
public:
    explicit Pages(std::vector<int> protections) : count(protections.size()) {
        memory = static_cast<std::uint8_t*>(
            mmap(nullptr, count * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t* page = memory + i * Page;
            for (std::size_t j = 0; j < Page; ++j)
                page[j] = static_cast<std::uint8_t>(i + 1);
            if (protections[i] < 0)
                munmap(page, Page);
            else
                mprotect(page, Page, protections[i]);
        }
    }
    ~Pages() {
        for (std::size_t i = 0; i < count; ++i)
            munmap(At(i), Page);
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    std::uint8_t* At(std::size_t page, std::size_t offset = 0) const { return memory + page * Page + offset; }

    // The page's protection as the layer reports it (VirtualProtect hands back the former one).
    DWORD Protection(std::size_t page) const {
        DWORD protection = 0;
        DWORD ignored = 0;
        VirtualProtect(At(page), 1, PAGE_READWRITE, &protection);
        VirtualProtect(At(page), 1, protection, &ignored);
        return protection;
    }

private:
    std::size_t count;
    std::uint8_t* memory;
};

// Both ends of the range are readable; the page between them is not.
TEST(PlatformLinux, ReadOverAPageThatCannotBeReadFailsAndCopiesNothing) {
    for (const int middle : {-1, PROT_NONE}) {
        const Pages pages({PROT_READ, middle, PROT_READ});
        std::vector<std::uint8_t> buffer(Page + 2, 0xEE);
        EXPECT_FALSE(ReadProcessMemory(GetCurrentProcess(), pages.At(0, Page - 1), buffer.data(),
                                       buffer.size(), nullptr))
            << middle;
        EXPECT_EQ(buffer, std::vector<std::uint8_t>(Page + 2, 0xEE)) << middle;
    }
}

TEST(PlatformLinux, ReadAcrossPagesCopiesEveryByte) {
    const Pages pages({PROT_READ, PROT_READ | PROT_WRITE});
    std::uint8_t buffer[2] = {};
    SIZE_T done = 0;
    ASSERT_TRUE(ReadProcessMemory(GetCurrentProcess(), pages.At(0, Page - 1), buffer, 2, &done));
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 2);
}

// A write over a read-only page and a writable one reaches both, and each page keeps its own
// protection: the writable one must not come back read-only.
TEST(PlatformLinux, WriteAcrossPagesGivesEachPageItsOwnProtectionBack) {
    const Pages pages({PROT_READ, PROT_READ | PROT_WRITE});
    const std::uint8_t bytes[2] = {0xAA, 0xBB};
    ASSERT_TRUE(WriteProcessMemory(GetCurrentProcess(), pages.At(0, Page - 1), bytes, 2, nullptr));
    EXPECT_EQ(*pages.At(0, Page - 1), 0xAA);
    EXPECT_EQ(*pages.At(1), 0xBB);
    EXPECT_EQ(pages.Protection(0), static_cast<DWORD>(PAGE_READONLY));
    EXPECT_EQ(pages.Protection(1), static_cast<DWORD>(PAGE_READWRITE));
}

// The second page is a read-only shared mapping of a file opened for reading, which no
// protection change can make writable: nothing is written, and the first page is closed again.
TEST(PlatformLinux, WriteThatCannotOpenEveryPageWritesNothing) {
    const Pages pages({PROT_READ, PROT_READ});
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::vector<std::uint8_t> content(Page, 0x44);
    ASSERT_EQ(std::fwrite(content.data(), 1, Page, file), Page);
    std::fflush(file);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fileno(file));
    std::FILE* readOnly = std::fopen(path, "rb");
    ASSERT_NE(readOnly, nullptr);
    ASSERT_NE(mmap(pages.At(1), Page, PROT_READ, MAP_SHARED | MAP_FIXED, fileno(readOnly), 0), MAP_FAILED);

    const std::uint8_t bytes[2] = {0xAA, 0xBB};
    EXPECT_FALSE(WriteProcessMemory(GetCurrentProcess(), pages.At(0, Page - 1), bytes, 2, nullptr));
    EXPECT_EQ(*pages.At(0, Page - 1), 1);
    EXPECT_EQ(*pages.At(1), 0x44);
    EXPECT_EQ(pages.Protection(0), static_cast<DWORD>(PAGE_READONLY));

    std::fclose(readOnly);
    std::fclose(file);
}

// Only pages of loaded modules are remembered: other memory may change under the layer at any
// time, so every read asks again.
TEST(PlatformLinux, MemoryOutsideModulesIsLookedUpAtEveryRead) {
    const Pages pages({PROT_READ});
    std::uint8_t byte = 0;
    ASSERT_TRUE(ReadProcessMemory(GetCurrentProcess(), pages.At(0), &byte, 1, nullptr));
    EXPECT_EQ(byte, 1);
    ASSERT_EQ(mprotect(pages.At(0), Page, PROT_NONE), 0);
    EXPECT_FALSE(ReadProcessMemory(GetCurrentProcess(), pages.At(0), &byte, 1, nullptr));
    ASSERT_EQ(mprotect(pages.At(0), Page, PROT_READ), 0);
    EXPECT_TRUE(ReadProcessMemory(GetCurrentProcess(), pages.At(0), &byte, 1, nullptr));
}

// A code page read first (as a patch reads the bytes it replaces) is then opened and closed with the
// protection the read found.
TEST(PlatformLinux, ACodePageReadFirstHandsBackItsProtection) {
    const auto* code = reinterpret_cast<const std::uint8_t*>(&munmap);
    std::uint8_t bytes[4] = {};
    ASSERT_TRUE(ReadProcessMemory(GetCurrentProcess(), code, bytes, sizeof bytes, nullptr));
    EXPECT_EQ(std::memcmp(bytes, code, sizeof bytes), 0);
    DWORD former = 0;
    ASSERT_TRUE(VirtualProtect(const_cast<std::uint8_t*>(code), 1, PAGE_EXECUTE_READWRITE, &former));
    EXPECT_EQ(former, static_cast<DWORD>(PAGE_EXECUTE_READ));
    ASSERT_TRUE(VirtualProtect(const_cast<std::uint8_t*>(code), 1, former, &former));
    EXPECT_EQ(former, static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
}

// A module's code page is looked up once and then remembered as the layer sets it: each change
// hands back the protection the one before it gave. The page stays executable throughout, as the
// C library's own code (mprotect among it) runs from it.
TEST(PlatformLinux, ACodePageHandsBackEachProtectionItWasGiven) {
    void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(&mprotect) & ~(Page - 1));
    DWORD expected = PAGE_EXECUTE_READ;
    for (const DWORD protection : {PAGE_EXECUTE_READWRITE, PAGE_EXECUTE_READ, PAGE_EXECUTE_READWRITE,
                                   PAGE_EXECUTE_READWRITE, PAGE_EXECUTE_READ}) {
        DWORD former = 0;
        ASSERT_TRUE(VirtualProtect(page, 1, protection, &former));
        EXPECT_EQ(former, expected) << "set to " << protection;
        expected = protection;
    }
}

// A page's protection as the layer reports it, through a change that keeps the page executable
// (this program's code runs from some of the pages asked about).
DWORD ProtectionAt(const void* address) {
    DWORD protection = 0;
    DWORD ignored = 0;
    EXPECT_TRUE(VirtualProtect(const_cast<void*>(address), 1, PAGE_EXECUTE_READWRITE, &protection));
    EXPECT_TRUE(VirtualProtect(const_cast<void*>(address), 1, protection, &ignored));
    return protection;
}

alignas(Page) const std::uint8_t readOnlyPages[2 * Page] = {1};
alignas(Page) std::uint8_t writablePage[Page] = {1};

// The pages of this program, asked about one after another: each hands back its own protection,
// also after a change of two pages at once and the change back.
TEST(PlatformLinux, PagesOfAModuleEachHandBackTheirOwnProtection) {
    const auto* code = reinterpret_cast<const void*>(&ProtectionAt);
    EXPECT_EQ(ProtectionAt(code), static_cast<DWORD>(PAGE_EXECUTE_READ));
    EXPECT_EQ(ProtectionAt(readOnlyPages), static_cast<DWORD>(PAGE_READONLY));
    EXPECT_EQ(ProtectionAt(writablePage), static_cast<DWORD>(PAGE_READWRITE));

    for (const DWORD protection : {PAGE_READWRITE, PAGE_READONLY}) {
        DWORD former = 0;
        ASSERT_TRUE(VirtualProtect(const_cast<std::uint8_t*>(readOnlyPages), sizeof readOnlyPages, protection,
                                   &former));
        EXPECT_EQ(ProtectionAt(readOnlyPages), protection);
        EXPECT_EQ(ProtectionAt(readOnlyPages + Page), protection);
    }
    EXPECT_EQ(ProtectionAt(code), static_cast<DWORD>(PAGE_EXECUTE_READ));
}

struct KernelMapping {
    std::uintptr_t start;
    std::uintptr_t end;
    std::string perms;
};

std::vector<KernelMapping> KernelMappings() {
    std::vector<KernelMapping> mappings;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        KernelMapping mapping;
        char dash = 0;
        fields >> std::hex >> mapping.start >> dash >> mapping.end >> mapping.perms;
        mappings.push_back(mapping);
    }
    return mappings;
}

// The kernel's protection of the page that holds the address, as "rw": the map list's first two
// flags (an emulator may leave the execute flag out of it).
std::string KernelReadWrite(const std::vector<KernelMapping>& mappings, std::uintptr_t address) {
    for (const auto& mapping : mappings) {
        if (address >= mapping.start && address < mapping.end) {
            return mapping.perms.substr(0, 2);
        }
    }
    return "unmapped";
}

std::string LayerReadWrite(std::uintptr_t address) {
    const DWORD protection = ProtectionAt(reinterpret_cast<const void*>(address));
    const bool read = protection != PAGE_NOACCESS && protection != PAGE_EXECUTE;
    const bool write = protection == PAGE_READWRITE || protection == PAGE_EXECUTE_READWRITE;
    return std::string(read ? "r" : "-") + (write ? "w" : "-");
}

struct ModulePage {
    std::string module;
    std::uintptr_t address;
};

// The first and the last byte of every loadable segment and of the range made read-only after
// relocation, in every module but the system's own page of entry points.
int CollectPages(dl_phdr_info* info, std::size_t, void* data) {
    auto* pages = static_cast<std::vector<ModulePage>*>(data);
    const std::string name = info->dlpi_name;
    if (name.find("linux-gate") != std::string::npos || name.find("linux-vdso") != std::string::npos) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if ((header.p_type == PT_LOAD || header.p_type == PT_GNU_RELRO) && header.p_memsz > 0) {
            const auto start = info->dlpi_addr + header.p_vaddr;
            pages->push_back({name, start});
            pages->push_back({name, start + header.p_memsz - 1});
        }
    }
    return 0;
}

// Module pages are known without reading the kernel's map list, from what the loader did with
// them: every segment's pages, including those the loader made read-only after relocation, have
// the protection the kernel shows.
TEST(PlatformLinux, ModulePagesHaveTheProtectionTheKernelShows) {
    std::vector<ModulePage> pages;
    dl_iterate_phdr(CollectPages, &pages);
    ASSERT_FALSE(pages.empty());
    const auto mappings = KernelMappings();
    for (const auto& page : pages) {
        EXPECT_EQ(LayerReadWrite(page.address), KernelReadWrite(mappings, page.address))
            << page.module << " at " << std::hex << page.address;
    }
}

// What was known of the modules' pages goes when a module is loaded: the new module's pages are
// found.
TEST(PlatformLinux, AModuleLoadedAfterALookupIsFound) {
    constexpr const char* name = "libBrokenLocale.so.1";
    ASSERT_EQ(dlopen(name, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the test needs a module not loaded yet";
    EXPECT_EQ(ProtectionAt(readOnlyPages), static_cast<DWORD>(PAGE_READONLY));
    void* library = dlopen(name, RTLD_NOW);
    ASSERT_NE(library, nullptr);
    MODULEINFO info{};
    ASSERT_TRUE(K32GetModuleInformation(GetCurrentProcess(), GetModuleHandleA(name), &info, sizeof info));
    // the first page holds the module's headers, mapped for reading only
    EXPECT_EQ(ProtectionAt(info.lpBaseOfDll), static_cast<DWORD>(PAGE_READONLY));
    dlclose(library);
}

// The C library comes in as a dependency of the program, never opened on its own: dlsym on such
// a module's link map crashes unless the layer turns it into a real handle first.
TEST(PlatformLinux, ExportOfAModuleLoadedAsADependencyIsFound) {
    HMODULE libc = GetModuleHandleA("libc.so.6");
    ASSERT_NE(libc, nullptr);
    MODULEINFO info{};
    ASSERT_TRUE(K32GetModuleInformation(GetCurrentProcess(), libc, &info, sizeof info));
    const auto address = reinterpret_cast<std::uintptr_t>(GetProcAddress(libc, "strlen"));
    const auto base = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
    EXPECT_GE(address, base);
    EXPECT_LT(address, base + info.SizeOfImage);
    EXPECT_EQ(GetProcAddress(libc, "NoSuchExport"), nullptr);
}

} // namespace
#endif
