#include "Utils/ProcessModules.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace ProcessModules {

namespace {

std::atomic<unsigned> listings{0};

void Fill(std::vector<ModuleInfo>& list) {
    listings.fetch_add(1, std::memory_order_acq_rel);
    HMODULE handles[1024];
    DWORD needed = 0;
    HANDLE process = GetCurrentProcess();
    if (!K32EnumProcessModules(process, handles, sizeof(handles), &needed)) {
        return;
    }
    auto count = std::min<DWORD>(needed / sizeof(HMODULE), 1024);
    for (DWORD i = 0; i < count; ++i) {
        char path[260];
        MODULEINFO info;
        if (!GetModuleFileNameA(handles[i], path, sizeof(path)) ||
            !K32GetModuleInformation(process, handles[i], &info, sizeof(info))) {
            continue;
        }
        ModuleInfo record{};
        const char* name = path;
        for (const char* c = path; *c != '\0'; ++c) {
            if (*c == '\\' || *c == '/') {
                name = c + 1;
            }
        }
        std::snprintf(record.name, sizeof(record.name), "%s", name);
        std::snprintf(record.path, sizeof(record.path), "%s", path);
        record.base = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
        record.size = info.SizeOfImage;
        list.push_back(record);
    }
}

} // namespace

std::vector<ModuleInfo>& List() {
    static std::vector<ModuleInfo> list;
    if (list.empty()) {
        Fill(list);
    }
    return list;
}

void Refresh() {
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
    return Find(name, &info) ? GetModuleHandleA(info.path) : nullptr;
}

} // namespace ProcessModules
