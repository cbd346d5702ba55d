// Stand-in for the engine's server-plugin handler (ISERVERPLUGINHELPERS001): the list of loaded
// plugins, each entry holding the description its plugin gave and a disable flag.
#include <cstddef>
#include <cstring>
#include <vector>

#include "common/InterfaceRegistry.hpp"
#include "engine/EngineState.hpp"

namespace engine {
namespace {

struct PluginEntry {
    char name[128];
    unsigned char disabled;
    unsigned char padding[3];
    // Who loaded the plugin: the host's tag for a plugin it really loaded, null for an entry a
    // test added.
    void* owner;
};
static_assert(offsetof(PluginEntry, disabled) == 128);

struct PluginHandler {
    const void* const* vtable;
    PluginEntry** entries;
    int allocated;
    int growth;
    int count;
};
static_assert(offsetof(PluginHandler, entries) == 4);
static_assert(offsetof(PluginHandler, count) == 16);

void TB_THISCALL HandlerTrap(PluginHandler*) {
    TestbedTrap("ISERVERPLUGINHELPERS001", -1);
}

const void* const handlerTable[] = {reinterpret_cast<const void*>(&HandlerTrap), nullptr};

struct PluginState {
    std::vector<PluginEntry*> entries;
    PluginHandler handler{handlerTable, nullptr, 0, 0, 0};
    // The entry whose plugin waits to be unloaded once control is back with the host.
    PluginEntry* pendingUnload = nullptr;
    int unloads = 0;

    ~PluginState() {
        for (PluginEntry* entry : entries) {
            delete entry;
        }
    }
};

PluginState& Get() {
    static PluginState state;
    return state;
}

void Publish() {
    PluginState& state = Get();
    state.handler.entries = state.entries.data();
    state.handler.count = static_cast<int>(state.entries.size());
    state.handler.allocated = state.handler.count;
}

int IndexOf(const PluginEntry* entry) {
    const auto& entries = Get().entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == entry) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int AddEntry(const char* description, void* owner) {
    auto* entry = new PluginEntry{};
    std::strncpy(entry->name, description != nullptr ? description : "", sizeof(entry->name) - 1);
    entry->owner = owner;
    Get().entries.push_back(entry);
    Publish();
    return static_cast<int>(Get().entries.size()) - 1;
}

const TestbedInterface helpersInterface("ISERVERPLUGINHELPERS001", [] {
    return Offered("ISERVERPLUGINHELPERS001") ? static_cast<void*>(&Get().handler) : nullptr;
});

const EngineQuery queries[] = {
    {"plugin_count", [] { return PluginCount(); }},
    {"plugin_unloads", [] { return Get().unloads; }},
};

} // namespace

int PluginCount() {
    return static_cast<int>(Get().entries.size());
}

const char* PluginName(int index) {
    return index >= 0 && index < PluginCount() ? Get().entries[static_cast<std::size_t>(index)]->name
                                               : nullptr;
}

int PluginDisabled(int index) {
    return index >= 0 && index < PluginCount() ? Get().entries[static_cast<std::size_t>(index)]->disabled
                                               : -1;
}

void* PluginOwner(int index) {
    return index >= 0 && index < PluginCount() ? Get().entries[static_cast<std::size_t>(index)]->owner
                                               : nullptr;
}

void RemovePlugin(int index) {
    auto& entries = Get().entries;
    if (index < 0 || index >= static_cast<int>(entries.size())) {
        return;
    }
    PluginEntry* entry = entries[static_cast<std::size_t>(index)];
    if (Get().pendingUnload == entry) {
        Get().pendingUnload = nullptr;
    }
    delete entry;
    entries.erase(entries.begin() + index);
    Publish();
}

void DeferPluginUnload(int index) {
    if (index >= 0 && index < PluginCount()) {
        Get().pendingUnload = Get().entries[static_cast<std::size_t>(index)];
    }
}

// Unloads the plugin that `plugin_unload` asked for: a plugin the host loaded goes back to the
// host, which unloads its library and removes its entry; an entry without a library is removed.
void RunDeferred() {
    PluginEntry* entry = Get().pendingUnload;
    Get().pendingUnload = nullptr;
    const int index = IndexOf(entry);
    if (index < 0) {
        return;
    }
    ++Get().unloads;
    if (entry->owner != nullptr && Host().unloadPlugin != nullptr) {
        Host().unloadPlugin(Host().context, entry->owner);
    } else {
        RemovePlugin(index);
    }
}

} // namespace engine

using namespace engine;

TB_EXPORT int Testbed_Engine_AddPlugin(const char* description) {
    return AddEntry(description, nullptr);
}

// An entry of a plugin the host loaded; `owner` is the host's tag for it.
TB_EXPORT int Testbed_Engine_AddPluginOwned(const char* description, void* owner) {
    return AddEntry(description, owner);
}

TB_EXPORT int Testbed_Engine_PluginIndexOf(void* owner) {
    for (int i = 0; owner != nullptr && i < PluginCount(); ++i) {
        if (PluginOwner(i) == owner) {
            return i;
        }
    }
    return -1;
}

TB_EXPORT void Testbed_Engine_RemovePlugin(int index) {
    RemovePlugin(index);
}

TB_EXPORT int Testbed_Engine_PluginDisabled(int index) {
    return PluginDisabled(index);
}

TB_EXPORT void Testbed_Engine_OfferPluginHelpers(bool offer) {
    SetWithheld("ISERVERPLUGINHELPERS001", !offer);
}
