// An export is hidden by taking the address out of its entry in the module's own export table: the
// ELF loader skips a dynamic symbol whose value is 0, and the PE loader finds no function at RVA 0.
// The former address is kept so that the export can be shown again.
#include "tier0/HiddenExports.hpp"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using Word = DWORD;

// Uses `address` only to find the module that contains it, then searches that module's export
// names in order for an exact match. The result points into the loaded image itself, so writing
// through it changes what later lookups see.
Word* EntryOf(const char* name, const void* address) {
    HMODULE module = nullptr;
    // The reference count stays unchanged, so no FreeLibrary is owed for this handle.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const char*>(address), &module)) {
        return nullptr;
    }
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto& directory = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    auto* functions = reinterpret_cast<DWORD*>(base + exports->AddressOfFunctions);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (std::strcmp(reinterpret_cast<const char*>(base + names[i]), name) == 0) {
            // The name's position is not the function's position: a name at index 2 whose ordinal
            // entry is 5 has its address in functions[5].
            return &functions[ordinals[i]];
        }
    }
    return nullptr;
}

bool Write(Word* entry, Word value) {
    DWORD former = 0;
    if (!VirtualProtect(entry, sizeof(Word), PAGE_READWRITE, &former)) {
        return false;
    }
    *entry = value;
    // VirtualProtect fails without a place for the old protection, so `former` serves as both
    // input and output here.
    VirtualProtect(entry, sizeof(Word), former, &former);
    return true;
}
#else
using Word = ElfW(Addr);

// The name is ignored: the dynamic linker maps the address back to its symbol table entry. That
// works only while the entry still holds the address, so the pointer has to be kept for showing
// the export again.
Word* EntryOf(const char*, const void* address) {
    Dl_info info;
    void* symbol = nullptr;
    if (dladdr1(address, &info, &symbol, RTLD_DL_SYMENT) == 0 || symbol == nullptr) {
        return nullptr;
    }
    return &static_cast<ElfW(Sym)*>(symbol)->st_value;
}

// Carries the address into FindSegment and the protection out; -1 means no segment matched, since
// 0 is a valid protection.
struct Segment {
    std::uintptr_t address;
    int protection = -1;
};

int FindSegment(dl_phdr_info* info, std::size_t, void* data) {
    auto* segment = static_cast<Segment*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
        if (header.p_type == PT_LOAD && segment->address >= start &&
            segment->address < start + header.p_memsz) {
            segment->protection = ((header.p_flags & PF_R) ? PROT_READ : 0) |
                                  ((header.p_flags & PF_W) ? PROT_WRITE : 0) |
                                  ((header.p_flags & PF_X) ? PROT_EXEC : 0);
            // A nonzero result ends dl_iterate_phdr's walk over the loaded modules.
            return 1;
        }
    }
    return 0;
}

// The symbol table lies in a read-only segment: it is made writable for the one word only.
bool Write(Word* entry, Word value) {
    Segment segment{reinterpret_cast<std::uintptr_t>(entry)};
    dl_iterate_phdr(FindSegment, &segment);
    if (segment.protection < 0) {
        return false;
    }
    auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // mprotect needs a page-aligned start. With 4096-byte pages and an 8-byte word at 0x5010,
    // start is 0x5000 and length is 0x18.
    std::uintptr_t start = segment.address & ~(page - 1);
    std::size_t length = segment.address + sizeof(Word) - start;
    if (mprotect(reinterpret_cast<void*>(start), length, segment.protection | PROT_WRITE) != 0) {
        return false;
    }
    *entry = value;
    mprotect(reinterpret_cast<void*>(start), length, segment.protection);
    return true;
}
#endif

struct HiddenExport {
    Word* entry;
    Word value;
};

std::map<std::string, HiddenExport>& Hidden() {
    static std::map<std::string, HiddenExport> hidden;
    return hidden;
}

} // namespace

// Repeating a request succeeds without touching the table. Showing relies on the kept record alone
// and ignores `address`.
bool SetExportHidden(const char* name, const void* address, bool hidden) {
    auto& list = Hidden();
    auto found = list.find(name);
    if (!hidden) {
        if (found == list.end()) {
            return true;
        }
        bool shown = Write(found->second.entry, found->second.value);
        list.erase(found);
        return shown;
    }
    if (found != list.end()) {
        return true;
    }
    Word* entry = EntryOf(name, address);
    // An entry that is already 0 has no address to keep, so it counts as a failure.
    if (entry == nullptr || *entry == 0) {
        return false;
    }
    Word value = *entry;
    if (!Write(entry, 0)) {
        return false;
    }
    // Recorded only after the write succeeded, so a failed hide can be tried again.
    list[name] = {entry, value};
    return true;
}
