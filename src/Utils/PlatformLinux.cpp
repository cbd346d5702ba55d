#ifndef _WIN32
#include "Utils/Platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// The program's own entry heads the loader's list for the life of the process.
link_map* FirstLinkMap() {
    static link_map* const first = [] {
        void* self = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
        link_map* map = nullptr;
        if (self != nullptr) {
            dlinfo(self, RTLD_DI_LINKMAP, &map);
            dlclose(self);
        }
        while (map != nullptr && map->l_prev != nullptr) {
            map = map->l_prev;
        }
        return map;
    }();
    return first;
}

std::string_view PathOf(const link_map* map) {
    if (map->l_name != nullptr && map->l_name[0] != '\0') {
        return map->l_name;
    }
    // The program's own entry has no name; its path stays the same for the life of the process.
    static const std::string program = [] {
        char path[4096];
        auto length = readlink("/proc/self/exe", path, sizeof(path) - 1);
        return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
    }();
    return program;
}

struct ImageBounds {
    std::uintptr_t bias;
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
};

int FindBounds(dl_phdr_info* info, std::size_t, void* data) {
    auto* bounds = static_cast<ImageBounds*>(data);
    if (info->dlpi_addr != bounds->bias) {
        return 0;
    }
    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD) {
            low = std::min<std::uintptr_t>(low, header.p_vaddr);
            high = std::max<std::uintptr_t>(high, header.p_vaddr + header.p_memsz);
        }
    }
    if (low < high) {
        bounds->start = info->dlpi_addr + low;
        bounds->end = info->dlpi_addr + high;
        return 1;
    }
    return 0;
}

bool IsModule(const link_map* wanted) {
    for (auto* map = FirstLinkMap(); map != nullptr; map = map->l_next) {
        if (map == wanted) {
            return true;
        }
    }
    return false;
}

std::string_view BaseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash != std::string_view::npos ? path.substr(slash + 1) : path;
}

DWORD ProtectionFrom(bool read, bool write, bool exec) {
    return exec ? (write  ? PAGE_EXECUTE_READWRITE
                   : read ? PAGE_EXECUTE_READ
                          : PAGE_EXECUTE)
                : (write  ? PAGE_READWRITE
                   : read ? PAGE_READONLY
                          : PAGE_NOACCESS);
}

std::uintptr_t PageSize() {
    return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
}

// The loaded module's segment that holds an address, the protection the loader left on its page,
// and the loader's counts of the modules it has loaded and unloaded so far.
struct SegmentQuery {
    std::uintptr_t address;
    bool found = false;
    DWORD protection = PAGE_NOACCESS;
    unsigned long long loads = 0;
    unsigned long long unloads = 0;
};

// The loader maps each loadable segment with the protection its flags give, and once the module is
// relocated makes the whole pages of its read-only-after-relocation range read-only. The segment's
// flags also decide whether code is executable where an emulator maps code pages without the
// execute bit.
int FindSegment(dl_phdr_info* info, std::size_t, void* data) {
    auto* query = static_cast<SegmentQuery*>(data);
    query->loads = info->dlpi_adds;
    query->unloads = info->dlpi_subs;
    const ElfW(Phdr)* segment = nullptr;
    const ElfW(Phdr)* relro = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        const auto start = info->dlpi_addr + header.p_vaddr;
        if (header.p_type == PT_LOAD && query->address >= start && query->address < start + header.p_memsz) {
            segment = &header;
        } else if (header.p_type == PT_GNU_RELRO) {
            relro = &header;
        }
    }
    if (segment == nullptr) {
        return 0;
    }
    bool write = (segment->p_flags & PF_W) != 0;
    if (relro != nullptr) {
        const auto mask = ~(PageSize() - 1);
        const auto start = info->dlpi_addr + relro->p_vaddr;
        write = write &&
                !(query->address >= (start & mask) && query->address < ((start + relro->p_memsz) & mask));
    }
    query->found = true;
    query->protection = ProtectionFrom((segment->p_flags & PF_R) != 0, write, (segment->p_flags & PF_X) != 0);
    return 1;
}

// What the loader gives of the address: its module's segment, if any, and its counts.
SegmentQuery SegmentHolding(std::uintptr_t address) {
    SegmentQuery query{address};
    dl_iterate_phdr(FindSegment, &query);
    return query;
}

// One line of the kernel's map list: "start-end perms ...", addresses in hex.
struct MapsLine {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char perms[3] = {};
};

const char* ReadHex(const char* at, const char* stop, std::uintptr_t& value) {
    value = 0;
    for (; at != stop; ++at) {
        const char c = *at;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) {
            break;
        }
        value = value << 4 | static_cast<std::uintptr_t>(digit);
    }
    return at;
}

// Hands every line of the kernel's map list to `visit` until it returns true; false when the list
// cannot be read. The list is read in large blocks and parsed by hand, each line where it lies:
// under an emulator the formatted reading of every line would cost more than the kernel's making
// of it.
template <typename Visit>
bool VisitMappings(Visit visit) {
    const int file = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    char buffer[16384];
    std::size_t begin = 0;
    std::size_t held = 0;
    bool ended = false;
    bool read = true;
    bool stopped = false;
    while (!stopped) {
        const char* newline = static_cast<const char*>(std::memchr(buffer + begin, '\n', held - begin));
        if (newline == nullptr) {
            if (!ended && (begin > 0 || held < sizeof(buffer))) {
                // The unparsed rest moves to the front once per block, not once per line.
                std::memmove(buffer, buffer + begin, held - begin);
                held -= begin;
                begin = 0;
                const ssize_t got = ::read(file, buffer + held, sizeof(buffer) - held);
                if (got < 0) {
                    read = false;
                    break;
                }
                ended = got == 0;
                held += static_cast<std::size_t>(got);
                continue;
            }
            // A line longer than the buffer holds only a path after its fields: keep its start.
            if (held == begin) {
                break;
            }
            newline = buffer + held - 1;
        }
        MapsLine line;
        const char* at = ReadHex(buffer + begin, newline, line.start);
        if (at != newline && *at == '-') {
            at = ReadHex(at + 1, newline, line.end);
            if (newline - at >= 4 && *at == ' ') {
                std::memcpy(line.perms, at + 1, sizeof(line.perms));
                stopped = visit(line);
            }
        }
        begin = static_cast<std::size_t>(newline + 1 - buffer);
    }
    close(file);
    return read;
}

// The mapping that holds the address.
bool FindMapping(std::uintptr_t address, MapsLine& found) {
    bool matched = false;
    VisitMappings([&](const MapsLine& line) {
        if (address >= line.start && address < line.end) {
            found = line;
            matched = true;
        }
        return matched;
    });
    return matched;
}

// The protection of a mapping as the kernel's map list gives it.
DWORD ProtectionOf(const MapsLine& region) {
    return ProtectionFrom(region.perms[0] == 'r', region.perms[1] == 'w', region.perms[2] == 'x');
}

int ToPosix(DWORD protection) {
    switch (protection) {
    case PAGE_READONLY:
        return PROT_READ;
    case PAGE_READWRITE:
        return PROT_READ | PROT_WRITE;
    case PAGE_EXECUTE:
        return PROT_EXEC;
    case PAGE_EXECUTE_READ:
        return PROT_READ | PROT_EXEC;
    case PAGE_EXECUTE_READWRITE:
        return PROT_READ | PROT_WRITE | PROT_EXEC;
    default:
        return PROT_NONE;
    }
}

bool Readable(DWORD protection) {
    return protection != PAGE_NOACCESS && protection != PAGE_EXECUTE;
}

bool Writable(DWORD protection) {
    return protection == PAGE_READWRITE || protection == PAGE_EXECUTE_READWRITE;
}

struct PageProtection {
    std::uintptr_t page;
    DWORD protection;
};

// The protections of the pages of loaded modules, known without reading the kernel's map list: under
// an emulator one reading of the list costs about as much as loading a module, and patching code
// asks several times (to read the bytes it replaces, to open the page and to close it again), at
// several places of several modules. A module's page has the protection the loader left on it
// until it is set here; the pages set here are recorded one by one. The record is dropped whenever
// the loader's counts of loads and unloads move, as a page may then belong to another module. Other
// memory is always looked up in the list.
struct SetProtections {
    std::mutex mutex;
    unsigned long long loads = 0;
    unsigned long long unloads = 0;
    std::vector<PageProtection> pages;

    // Drops the record if modules came or went since it was made.
    void Refresh(const SegmentQuery& loader) {
        if (loader.loads != loads || loader.unloads != unloads) {
            pages.clear();
            loads = loader.loads;
            unloads = loader.unloads;
        }
    }

    bool Find(std::uintptr_t page, DWORD& protection) const {
        const auto found = std::find_if(pages.begin(), pages.end(),
                                        [&](const PageProtection& entry) { return entry.page == page; });
        if (found == pages.end()) {
            return false;
        }
        protection = found->protection;
        return true;
    }

    // The protection of the page that holds the address, whose segment the loader has given; the
    // caller holds the mutex.
    bool Lookup(std::uintptr_t address, const SegmentQuery& segment, DWORD& protection) {
        Refresh(segment);
        if (!segment.found) {
            MapsLine region;
            if (!FindMapping(address, region)) {
                return false;
            }
            protection = ProtectionOf(region);
            return true;
        }
        if (!Find(address & ~(PageSize() - 1), protection)) {
            protection = segment.protection;
        }
        return true;
    }

    // What the pages [first, last] were given here, in place of anything known of them before.
    void Record(std::uintptr_t first, std::uintptr_t last, DWORD protection) {
        std::erase_if(pages,
                      [&](const PageProtection& entry) { return entry.page >= first && entry.page <= last; });
        const auto pageSize = PageSize();
        for (auto page = first;; page += pageSize) {
            pages.push_back({page, protection});
            if (page == last) {
                return;
            }
        }
    }
};

SetProtections setProtections;

// The protection of the page that holds the address. The loader is asked before the record is
// locked: it takes its own lock, under which a module's start-up code may be asking here.
bool PageProtectionAt(std::uintptr_t address, DWORD& protection) {
    const SegmentQuery segment = SegmentHolding(address);
    std::lock_guard lock(setProtections.mutex);
    return setProtections.Lookup(address, segment, protection);
}

// The protection of every page that [start, start + size) touches; false when one of them is not
// mapped or the range runs past the end of the address space.
bool ProtectionsOf(std::uintptr_t start, SIZE_T size, std::vector<PageProtection>& pages) {
    if (size == 0 || start + size - 1 < start) {
        return false;
    }
    auto pageSize = PageSize();
    auto last = (start + size - 1) & ~(pageSize - 1);
    for (auto page = start & ~(pageSize - 1);; page += pageSize) {
        DWORD protection = 0;
        if (!PageProtectionAt(std::max(page, start), protection)) {
            return false;
        }
        pages.push_back({page, protection});
        if (page == last) {
            return true;
        }
    }
}

// On Windows these copies are done by the system, out of the sanitizers' sight: the memory of
// another module is copied as it lies, redzones of an instrumented module included. Byte by byte
// through volatile pointers, so that the compiler does not turn the loop into a checked memcpy.
[[gnu::no_sanitize_address]] void CopyRaw(void* to, const void* from, SIZE_T size) {
    auto* out = static_cast<volatile std::uint8_t*>(to);
    const auto* in = static_cast<const volatile std::uint8_t*>(from);
    for (SIZE_T i = 0; i < size; ++i) {
        out[i] = in[i];
    }
}

// Opens every page that is not writable, copies, and gives each page its own protection back; when
// one page cannot be opened nothing is written and the pages opened so far are closed again.
bool WriteThroughProtection(void* address, const void* buffer, SIZE_T size,
                            const std::vector<PageProtection>& pages) {
    auto pageSize = PageSize();
    std::size_t opened = 0;
    while (opened < pages.size() && (Writable(pages[opened].protection) ||
                                     mprotect(reinterpret_cast<void*>(pages[opened].page), pageSize,
                                              PROT_READ | PROT_WRITE | PROT_EXEC) == 0)) {
        ++opened;
    }
    const bool open = opened == pages.size();
    if (open) {
        CopyRaw(address, buffer, size);
    }
    for (std::size_t i = 0; i < opened; ++i) {
        if (!Writable(pages[i].protection)) {
            mprotect(reinterpret_cast<void*>(pages[i].page), pageSize, ToPosix(pages[i].protection));
        }
    }
    return open;
}

// Like ReadProcessMemory and WriteProcessMemory on Windows: a range with a page that is not mapped
// or not readable fails cleanly, and writes reach read-only code pages, each of which gets its
// own protection back afterwards.
BOOL TransferOwnMemory(bool write, void* address, void* buffer, SIZE_T size, SIZE_T* done) {
    std::vector<PageProtection> pages;
    if (!ProtectionsOf(reinterpret_cast<std::uintptr_t>(address), size, pages)) {
        return 0;
    }
    for (const auto& page : pages) {
        if (!Readable(page.protection)) {
            return 0;
        }
    }
    if (!write) {
        CopyRaw(buffer, address, size);
    } else if (!WriteThroughProtection(address, buffer, size, pages)) {
        return 0;
    }
    if (done != nullptr) {
        *done = size;
    }
    return 1;
}

} // namespace

HANDLE GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(-1);
}

BOOL K32EnumProcessModules(HANDLE, HMODULE* modules, DWORD bytes, DWORD* bytesNeeded) {
    DWORD count = 0;
    DWORD capacity = bytes / sizeof(HMODULE);
    for (auto* map = FirstLinkMap(); map != nullptr; map = map->l_next) {
        if (count < capacity) {
            modules[count] = map;
        }
        ++count;
    }
    if (bytesNeeded != nullptr) {
        *bytesNeeded = count * sizeof(HMODULE);
    }
    return 1;
}

BOOL K32GetModuleInformation(HANDLE, HMODULE module, MODULEINFO* info, DWORD bytes) {
    if (module == nullptr || !IsModule(static_cast<link_map*>(module)) || bytes < sizeof(MODULEINFO)) {
        return 0;
    }
    ImageBounds bounds{static_cast<link_map*>(module)->l_addr};
    if (dl_iterate_phdr(FindBounds, &bounds) == 0) {
        return 0;
    }
    info->lpBaseOfDll = reinterpret_cast<void*>(bounds.start);
    info->SizeOfImage = static_cast<DWORD>(bounds.end - bounds.start);
    info->EntryPoint = nullptr;
    return 1;
}

DWORD GetModuleFileNameA(HMODULE module, char* path, DWORD size) {
    auto* map = static_cast<link_map*>(module != nullptr ? module : FirstLinkMap());
    if (size == 0 || map == nullptr || !IsModule(map)) {
        return 0;
    }
    // As on Windows: a path that does not fit is cut, and the whole buffer's size is returned.
    const auto text = PathOf(map);
    auto length = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(path, text.data(), length);
    path[length] = '\0';
    return text.size() < size ? static_cast<DWORD>(length) : size;
}

HMODULE GetModuleHandleA(const char* name) {
    auto* first = FirstLinkMap();
    if (name == nullptr) {
        return first;
    }
    bool byPath = std::strchr(name, '/') != nullptr;
    for (auto* map = first; map != nullptr; map = map->l_next) {
        const auto path = PathOf(map);
        if (byPath ? path == name : BaseName(path) == name) {
            return map;
        }
    }
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (module == nullptr || name == nullptr || !IsModule(static_cast<link_map*>(module))) {
        return nullptr;
    }
    std::string symbol = name;
    if (!symbol.empty() && symbol[0] == '?') {
        symbol = symbol.substr(1, symbol.find('@') - 1);
    }
    // A module loaded only as another one's dependency has no symbol search list yet, and dlsym
    // on its link map dereferences the missing list. Opening it again by the name it was loaded
    // under (it is loaded already, so nothing else is) builds the list and gives a real handle.
    const char* loadedAs = static_cast<link_map*>(module)->l_name;
    void* handle = dlopen(loadedAs[0] != '\0' ? loadedAs : nullptr, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return nullptr;
    }
    void* address = dlsym(handle, symbol.c_str());
    dlclose(handle);
    return address;
}

BOOL VirtualProtect(void* address, SIZE_T size, DWORD protection, DWORD* oldProtection) {
    auto start = reinterpret_cast<std::uintptr_t>(address);
    auto page = PageSize();
    auto first = start & ~(page - 1);
    auto last = (start + (size > 0 ? size - 1 : 0)) & ~(page - 1);
    // Asked of the loader before the record is locked, as in PageProtectionAt.
    const SegmentQuery segment = SegmentHolding(start);
    std::lock_guard lock(setProtections.mutex);
    DWORD previous = 0;
    if (!setProtections.Lookup(start, segment, previous)) {
        return 0;
    }
    if (mprotect(reinterpret_cast<void*>(first), last - first + page, ToPosix(protection)) != 0) {
        return 0;
    }
    // Every page of the range, as it may reach from other memory into a module; what is recorded
    // of other memory is never asked for.
    setProtections.Record(first, last, protection);
    if (oldProtection != nullptr) {
        *oldProtection = previous;
    }
    return 1;
}

// x86 keeps instruction fetches coherent with the process's own stores: there is no cache to flush.
BOOL FlushInstructionCache(HANDLE, const void*, SIZE_T) {
    return 1;
}

BOOL ReadProcessMemory(HANDLE, const void* address, void* buffer, SIZE_T size, SIZE_T* done) {
    return TransferOwnMemory(false, const_cast<void*>(address), buffer, size, done);
}

BOOL WriteProcessMemory(HANDLE, void* address, const void* buffer, SIZE_T size, SIZE_T* done) {
    return TransferOwnMemory(true, address, const_cast<void*>(buffer), size, done);
}
BOOL MoveFileExA(const char* from, const char* to, DWORD flags) {
    if ((flags & MOVEFILE_REPLACE_EXISTING) != 0) {
        return std::rename(from, to) == 0;
    }
    // renameat2's no-replace flag, through the system call: the C library may lack the wrapper.
    constexpr unsigned RenameNoReplace = 1;
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RenameNoReplace) == 0) {
        return 1;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return 0;
    }
    // A kernel or file system without the flag: a hard link never replaces either.
    if (link(from, to) != 0) {
        return 0;
    }
    unlink(from);
    return 1;
}

#endif
