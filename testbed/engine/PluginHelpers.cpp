// Stand-in for the engine's server-plugin handler (ISERVERPLUGINHELPERS001): the list of loaded
// plugins, each entry holding the description its plugin gave and a disable flag.
#include <cstring>
#include <vector>

#include "common/Testbed.hpp"

namespace {

struct PluginEntry {
    char name[128];
    unsigned char disabled;
    unsigned char padding[3];
};
static_assert(sizeof(PluginEntry::name) == 128);

struct PluginHandler {
    const void* const* vtable;
    PluginEntry** entries;
    int allocated;
    int growth;
    int count;
};
static_assert(__builtin_offsetof(PluginHandler, entries) == 4);
static_assert(__builtin_offsetof(PluginHandler, count) == 16);

void TB_THISCALL HandlerTrap(PluginHandler*) {
    TestbedTrap("ISERVERPLUGINHELPERS001", -1);
}

const void* const handlerTable[] = {reinterpret_cast<const void*>(&HandlerTrap), nullptr};

std::vector<PluginEntry*> entries;
PluginHandler handler{handlerTable, nullptr, 0, 0, 0};
bool offerHelpers = true;

void Publish() {
    handler.entries = entries.data();
    handler.count = static_cast<int>(entries.size());
    handler.allocated = handler.count;
}

} // namespace

void* EnginePluginHelpers() {
    return offerHelpers ? &handler : nullptr;
}

TB_EXPORT int Testbed_Engine_AddPlugin(const char* description) {
    auto* entry = new PluginEntry{};
    std::strncpy(entry->name, description, sizeof(entry->name) - 1);
    entries.push_back(entry);
    Publish();
    return static_cast<int>(entries.size()) - 1;
}

TB_EXPORT void Testbed_Engine_RemovePlugin(int index) {
    if (index < 0 || index >= static_cast<int>(entries.size())) {
        return;
    }
    delete entries[static_cast<std::size_t>(index)];
    entries.erase(entries.begin() + index);
    Publish();
}

TB_EXPORT int Testbed_Engine_PluginDisabled(int index) {
    return index >= 0 && index < static_cast<int>(entries.size())
               ? entries[static_cast<std::size_t>(index)]->disabled
               : -1;
}

TB_EXPORT void Testbed_Engine_OfferPluginHelpers(bool offer) {
    offerHelpers = offer;
}
