#pragma once
#include <cstdint>
#include <vector>

#include "Utils/Platform.hpp"

struct ModuleInfo {
    char name[260];
    std::uintptr_t base;
    std::uint32_t size;
    char path[260];
};
static_assert(sizeof(ModuleInfo) == 528);

// The modules loaded in the process, listed once on first use.
namespace ProcessModules {

std::vector<ModuleInfo>& List();
// Lists the modules again, as a library mapped afresh would on first use.
void Refresh();
// Counts the listings taken, listing the modules first where no list is held: what is looked up
// in the modules of one listing holds until the next.
unsigned Listing();
bool Find(const char* name, ModuleInfo* out);
HMODULE GetHandle(const char* name);

} // namespace ProcessModules
