// GAMEEVENTSMANAGER002: the known game events, their listeners, and firing an event.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/InterfaceRegistry.hpp"
#include "engine/EngineState.hpp"

extern "C" {
// Keeps a fixed table of named events and a list of listener registrations, and passes fired
// events to the matching listeners. Registrations arrive through the manager's table slots, which
// check the name, the hidden list and the listener's debug id. Firing builds a short-lived event
// record and sends it through slot 8 of the manager; delivery then matches registrations by
// descriptor address. One function-local static holds descriptors, registrations, hidden names and
// counters, and the manager record points into its descriptor array.
uint8_t Engine_PrintEvents = 0;
}

namespace engine {
namespace {

// A listener answers its debug-id slot with this value, or the engine refuses it.
constexpr int kListenerDebugId = 42;
constexpr int kOnGameEventSlot = 1;
constexpr int kEventDebugIdSlot = 2;
constexpr int kMaxEventKeys = 16;

struct EventDescriptor {
    int32_t eventId;
    int32_t reserved[3];
    const char* name;
    int32_t reserved2;
};
// Holds only with 4-byte pointers: 4 + 12 puts name at 16, and 16 + 4 + 4 makes 24.
static_assert(sizeof(EventDescriptor) == 24);
static_assert(offsetof(EventDescriptor, name) == 16);

const char* const kEventNames[] = {
    "player_spawn_blue", "player_spawn_orange", "player_death",           "portal_fired",
    "player_landed",     "player_jump",         "challenge_map_complete",
};
constexpr int kEventCount = static_cast<int>(std::size(kEventNames));

struct ManagerRecord {
    TablePointer table;
    int32_t reserved[3];
    int32_t descriptorCount;
    // descriptorCount ends at byte 20, so 104 bytes of filler bring descriptors to 124.
    uint8_t reserved2[124 - 20];
    EventDescriptor* descriptors;
};
static_assert(offsetof(ManagerRecord, descriptorCount) == 16);
static_assert(offsetof(ManagerRecord, descriptors) == 124);

// A fired event (IGameEvent): slot 1 GetName, 2 IsReliable, 3 IsLocal, 4 IsEmpty, 5 GetBool,
// 6 GetInt, 8 GetFloat, 9 GetString (key, default value).
struct EventRecord {
    TablePointer table;
    const EventDescriptor* descriptor;
    int32_t keyCount;
    // Borrowed pointers: whoever fires the event keeps the strings alive until the call returns.
    // Entries from keyCount on stay null and must not be compared.
    const char* keys[kMaxEventKeys];
    const char* values[kMaxEventKeys];
};

// Linear, case-sensitive search in which the first of two equal keys wins. Null means the key is
// null or absent, which the getters turn into their fallback.
const char* Find(const EventRecord* event, const char* key) {
    for (int i = 0; key != nullptr && i < event->keyCount; ++i) {
        if (std::strcmp(event->keys[i], key) == 0) {
            return event->values[i];
        }
    }
    return nullptr;
}

const char* TB_THISCALL GetName(EventRecord* event) {
    return event->descriptor->name;
}

bool TB_THISCALL IsReliable(EventRecord*) {
    return true;
}

bool TB_THISCALL IsLocal(EventRecord*) {
    return false;
}

// An absent key and a key with an empty value both count as empty.
bool TB_THISCALL IsEmpty(EventRecord* event, const char* key) {
    const char* value = Find(event, key);
    return value == nullptr || value[0] == '\0';
}

// The fallback serves only an absent key. A present value that is not a number reads as 0, so ""
// or "yes" gives false even when the fallback is true.
bool TB_THISCALL GetBool(EventRecord* event, const char* key, bool fallback) {
    const char* value = Find(event, key);
    return value != nullptr ? std::atoi(value) != 0 : fallback;
}

int TB_THISCALL GetInt(EventRecord* event, const char* key, int fallback) {
    const char* value = Find(event, key);
    return value != nullptr ? std::atoi(value) : fallback;
}

float TB_THISCALL GetFloat(EventRecord* event, const char* key, float fallback) {
    const char* value = Find(event, key);
    return value != nullptr ? static_cast<float>(std::atof(value)) : fallback;
}

// The result points into the event's own strings, so a listener that needs it after its callback
// must copy it.
const char* TB_THISCALL GetString(EventRecord* event, const char* key, const char* fallback) {
    const char* value = Find(event, key);
    return value != nullptr ? value : fallback;
}

const ObjectTable<TableId::GameEvent, 16> eventTable({
    {1, SlotOf(&GetName)},
    {2, SlotOf(&IsReliable)},
    {3, SlotOf(&IsLocal)},
    {4, SlotOf(&IsEmpty)},
    {5, SlotOf(&GetBool)},
    {6, SlotOf(&GetInt)},
    {8, SlotOf(&GetFloat)},
    {9, SlotOf(&GetString)},
});

struct Registration {
    void* listener;
    int eventIndex;
    bool serverSide;
};

struct EventState {
    // One place more than the known events: an event declared without a name (Testbed_Engine_NamelessEvent).
    EventDescriptor descriptors[kEventCount + 1]{};
    // Events that refuse every listener.
    std::vector<std::string> hidden;
    std::vector<Registration> listeners;
    int fired = 0;
    int delivered = 0;
};

// Built on first use, so static initializers such as descriptorSetup can call it safely in any
// order.
EventState& Get() {
    static EventState state;
    return state;
}

// Searches the known names only, so the nameless extra descriptor can never be registered for or
// fired.
int EventIndex(const char* name) {
    for (int i = 0; name != nullptr && i < kEventCount; ++i) {
        if (std::strcmp(kEventNames[i], name) == 0) {
            return i;
        }
    }
    return -1;
}

bool Hidden(const char* name) {
    const auto& hidden = Get().hidden;
    return name != nullptr && std::find(hidden.begin(), hidden.end(), name) != hidden.end();
}

// Registering the same listener for the same event again succeeds without a second entry, so it
// still gets one call per event; the serverSide of the first registration stays.
bool TB_THISCALL AddListener(ManagerRecord*, void* listener, const char* name, bool serverSide) {
    const int index = EventIndex(name);
    if (listener == nullptr || index < 0 || Hidden(name)) {
        return false;
    }
    // This calls into the listener, so its table must be complete before it registers.
    if (CallSlot<int>(listener, kEventDebugIdSlot) != kListenerDebugId) {
        Warning("CGameEventManager::AddListener: event listener not initialized\n");
        return false;
    }
    auto& listeners = Get().listeners;
    const bool known = std::any_of(listeners.begin(), listeners.end(), [&](const Registration& entry) {
        return entry.listener == listener && entry.eventIndex == index;
    });
    if (!known) {
        listeners.push_back({listener, index, serverSide});
    }
    return true;
}

// Drops the listener's registrations for all events at once; an unknown listener changes nothing.
void TB_THISCALL RemoveListener(ManagerRecord*, void* listener) {
    auto& listeners = Get().listeners;
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [&](const Registration& entry) { return entry.listener == listener; }),
                    listeners.end());
}

const ObjectTable<TableId::GameEvents, 16> managerTable({
    {3, SlotOf(&AddListener)},
    {5, SlotOf(&RemoveListener)},
    {8, SlotOf(&Engine_FireEventCode)},
});

ManagerRecord manager{managerTable.Pointer(), {}, kEventCount, {}, nullptr};

// Must stay below manager: statics in one file initialize in order, and a later initialization of
// manager would set descriptors back to null.
struct DescriptorSetup {
    DescriptorSetup() {
        for (int i = 0; i < kEventCount; ++i) {
            Get().descriptors[i].eventId = i;
            Get().descriptors[i].name = kEventNames[i];
        }
        manager.descriptors = Get().descriptors;
    }
} descriptorSetup;

const TestbedInterface managerInterface("GAMEEVENTSMANAGER002", [] {
    return Offered("GAMEEVENTSMANAGER002") ? static_cast<void*>(&manager) : nullptr;
});
const RegisteredObject managerObject("GAMEEVENTSMANAGER002", &manager, decltype(managerTable)::kSlotCount);

const EngineQuery queries[] = {
    {"events_fired", [] { return Get().fired; }},
    {"events_delivered", [] { return Get().delivered; }},
    {"event_listeners", [] { return static_cast<int>(Get().listeners.size()); }},
};

// The hidden list is not consulted here, so a hidden event still fires and reaches listeners
// registered earlier.
bool FireEvent(const char* name, const std::pair<std::string, std::string>* keys, int keyCount) {
    const int index = EventIndex(name);
    if (index < 0 || keyCount < 0 || keyCount > kMaxEventKeys) {
        return false;
    }
    // Lives on the stack, so listeners may use the event only during their callback.
    EventRecord event{eventTable.Pointer(), &Get().descriptors[index], keyCount, {}, {}};
    for (int i = 0; i < keyCount; ++i) {
        event.keys[i] = keys[i].first.c_str();
        event.values[i] = keys[i].second.c_str();
    }
    ++Get().fired;
    return CallSlot<bool>(&manager, 8, static_cast<void*>(&event), false);
}

} // namespace

std::string DescribeEventListeners() {
    std::string text;
    for (const auto& entry : Get().listeners) {
        char line[160];
        std::snprintf(line, sizeof(line), "event listener %p %s%s\n", entry.listener,
                      kEventNames[entry.eventIndex], entry.serverSide ? " server" : "");
        text += line;
    }
    return text;
}

} // namespace engine

using namespace engine;

// Delivers an event to its listeners (a copy of the list: a listener may remove itself). The
// engine prints fired events while the variable "net_showevents" is on.
TB_CALLED_FROM_CODE bool Engine_DeliverEvent(ManagerRecord*, EventRecord* event) {
    // Refreshed before the null check, so each call updates the flag, even one without an event.
    Engine_PrintEvents = VariableInt("net_showevents") != 0 ? 1 : 0;
    if (event == nullptr) {
        return false;
    }
    // The copy also fixes who is called: a listener added during a callback waits for the next
    // event, and one removed during it still gets this one.
    const std::vector<Registration> listeners = Get().listeners;
    for (const auto& entry : listeners) {
        // Compares addresses, not names, so the event must point into this same descriptor array,
        // as FireEvent arranges.
        if (&Get().descriptors[entry.eventIndex] == event->descriptor) {
            ++Get().delivered;
            CallSlot<void>(entry.listener, kOnGameEventSlot, static_cast<void*>(event));
        }
    }
    return true;
}

// The engine's printer of a fired event: its name and the host tick, then every key.
TB_CALLED_FROM_CODE void Engine_PrintEvent(const EventRecord* event) {
    if (event == nullptr || event->descriptor == nullptr) {
        return;
    }
    Msg("Game event \"%s\", Tick %i:\n", event->descriptor->name, Engine_HostTickCount);
    for (int i = 0; i < event->keyCount; ++i) {
        Msg("- \"%s\" = \"%s\"\n", event->keys[i], event->values[i]);
    }
}

// Fires a known event with up to 16 keys; 0 for an unknown event.
TB_EXPORT int Testbed_Engine_FireEvent(const char* name, const char* const* keys, const char* const* values,
                                       int count) {
    if (count < 0 || count > kMaxEventKeys || (count > 0 && (keys == nullptr || values == nullptr))) {
        return 0;
    }
    // Owns the strings the event record borrows; it is filled completely before FireEvent takes
    // pointers, since growth could move them.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < count; ++i) {
        // Null becomes "", which keeps null out of the strcmp in Find.
        pairs.emplace_back(keys[i] != nullptr ? keys[i] : "", values[i] != nullptr ? values[i] : "");
    }
    return FireEvent(name, pairs.data(), count) ? 1 : 0;
}

// An event the engine no longer offers to listeners (hidden) or offers again.
TB_EXPORT void Testbed_Engine_HideEvent(const char* name, int hidden) {
    if (name == nullptr) {
        return;
    }
    auto& list = Get().hidden;
    // Erasing first keeps a name hidden twice to a single entry.
    list.erase(std::remove(list.begin(), list.end(), name), list.end());
    if (hidden != 0) {
        list.emplace_back(name);
    }
}

// The manager's list ends with one more descriptor, whose name is null, or (0) no longer does.
TB_EXPORT void Testbed_Engine_NamelessEvent(int declared) {
    // Only the count changes, from 7 to 8 or back; the eighth descriptor always exists, zeroed,
    // with id 0.
    manager.descriptorCount = declared != 0 ? kEventCount + 1 : kEventCount;
}
