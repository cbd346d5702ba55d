/*
 * Keeps a snapshot of the process's modules, taken with the Windows module calls, and answers
 * lookups by file name from it. List fills one shared vector when it is empty, and the other
 * functions go through List. Refresh clears and refills that same vector, so iterators and element
 * references from an earlier listing must not be kept across it.
 */
#include "Utils/ProcessModules.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "Utils/PlatformPath.hpp"

namespace ProcessModules {

namespace {

std::atomic<unsigned> listings{0};

void Fill(std::vector<ModuleInfo>& list) {
    // Counted before the modules are read, so a failed attempt also changes the number.
    listings.fetch_add(1, std::memory_order_acq_rel);
    HMODULE handles[1024];
    DWORD needed = 0;
    HANDLE process = GetCurrentProcess();
    if (!K32EnumProcessModules(process, handles, sizeof(handles), &needed)) {
        return;
    }
    // The size reported covers all modules, even those that did not fit the array, hence the cap
    // at 1024.
    auto count = std::min<DWORD>(needed / sizeof(HMODULE), 1024);
    for (DWORD i = 0; i < count; ++i) {
        MODULEINFO info;
        if (!K32GetModuleInformation(process, handles[i], &info, sizeof(info))) {
            continue;
        }
        const std::filesystem::path file = PlatformPath::ModuleFile(handles[i]);
        if (file.empty()) {
            continue;
        }
        ModuleInfo record{};
        const std::string name = PlatformPath::ToName(file.filename());
        std::snprintf(record.name, sizeof(record.name), "%s", name.c_str());
        // A path the narrow calls cannot name (cut to the record's size, or holding characters the
        // code page lacks) would name another file: the record keeps none, and lookups go by name.
        bool exact = false;
        const std::string path = PlatformPath::ToName(file, &exact);
        if (exact && path.size() < sizeof(record.path)) {
            std::snprintf(record.path, sizeof(record.path), "%s", path.c_str());
        }
        record.base = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
        record.size = info.SizeOfImage;
        list.push_back(record);
    }
}

} // namespace

std::vector<ModuleInfo>& List() {
    static std::vector<ModuleInfo> list;
    // A listing that came out empty is tried again at the next call.
    if (list.empty()) {
        Fill(list);
    }
    return list;
}

void Refresh() {
    // On first use this call already fills the list, so the counter rises by two.
    auto& list = List();
    list.clear();
    Fill(list);
}

unsigned Listing() {
    List();
    return listings.load(std::memory_order_acquire);
}

bool Find(const char* name, ModuleInfo* out) {
    for (const auto& module : List()) {
        // The match is exact, including case, and the first module of that name wins.
        if (std::strcmp(module.name, name) == 0) {
            if (out != nullptr) {
                *out = module;
            }
            return true;
        }
    }
    return false;
}

HMODULE GetHandle(const char* name) {
    ModuleInfo info;
    if (!Find(name, &info)) {
        return nullptr;
    }
    return GetModuleHandleA(info.path[0] != '\0' ? info.path : info.name);
}

} // namespace ProcessModules
