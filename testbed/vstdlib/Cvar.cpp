// The VEngineCvar007 object: the list of console entries and the tables that
// engine entries carry.
#include "vstdlib/Cvar.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vstdlib {
namespace {

// Holds the console's entries and the function tables through which they are reached. The first
// call to Engine() builds the tables and installs the engine's entries; later calls return the
// same state. Registered entries form a linked list through their own `next` fields, and those of
// the engine's object are also in a name index that must change along with the list. Names compare
// without regard to case throughout.
enum TableId { kCvarTableId, kCommandTableId, kVariableTableId, kVariableInterfaceTableId };

// Indexed by TableId, so the order must match the enum.
const char* const kTableNames[] = {"VEngineCvar007", "command", "variable", "variable interface (byte 24)"};

// A slot the stand-in does not implement: the caller expects an engine
// function this testbed does not have, so tier0 stops the process loudly.
template <int Table, int Slot>
void TB_THISCALL Trap(void*) {
    TestbedTrap(kTableNames[Table], Slot);
}

// Each slot gets its own instantiation of Trap, with the slot number built in: slot 3 holds
// Trap<Table, 3>, which can thus report which call was made.
template <int Table, int SlotCount, std::size_t... Slot>
void FillTraps(VirtualTable<SlotCount>& table, std::index_sequence<Slot...>) {
    ((table.slots[Slot] = reinterpret_cast<const void*>(&Trap<Table, static_cast<int>(Slot)>)), ...);
}

template <int Table, int SlotCount>
void FillTraps(VirtualTable<SlotCount>& table) {
    FillTraps<Table>(table, std::make_index_sequence<SlotCount>());
}

template <typename Function>
const void* SlotOf(Function function) {
    return reinterpret_cast<const void*>(function);
}

bool TB_THISCALL CommandIsCommand(const CommandRecord*) {
    return true;
}
bool TB_THISCALL VariableIsCommand(const VariableRecord*) {
    return false;
}

// Each table is filled with traps before its real functions go in; the other way round, the traps
// would overwrite them.
void BuildTables(EngineState& state) {
    FillTraps<kCvarTableId>(state.cvarTable);
    state.cvarTable.slots[kRegisterSlot] = SlotOf(&RegisterEntry);
    state.cvarTable.slots[kUnregisterSlot] = SlotOf(&UnregisterEntry);
    // FindEntry is overloaded, and the cast picks the version that takes the object.
    state.cvarTable.slots[kFindSlot] =
        SlotOf(static_cast<EntryRecord*(TB_THISCALL*)(CvarObject*, const char*)>(&FindEntry));

    FillTraps<kCommandTableId>(state.commandTable);
    state.commandTable.slots[kIsCommandSlot] = SlotOf(&CommandIsCommand);

    FillTraps<kVariableTableId>(state.variableTable);
    state.variableTable.slots[kIsCommandSlot] = SlotOf(&VariableIsCommand);
    state.variableTable.slots[kSetValueTextSlot] = SlotOf(&SetValueText);
    state.variableTable.slots[kSetValueFloatSlot] = SlotOf(&SetValueFloat);
    state.variableTable.slots[kSetValueIntSlot] = SlotOf(&SetValueInt);

    FillTraps<kVariableInterfaceTableId>(state.variableInterfaceTable);
    state.variableInterfaceTable.slots[kDestroySlot] = SlotOf(&DestroyVariable);
    state.variableInterfaceTable.slots[kCreateSlot] = SlotOf(&CreateVariable);

    state.cvar.table = state.cvarTable.slots;
}

void RefuseDuplicate(EntryRecord* entry, EntryRecord* existing) {
    if (IsCommand(entry) || IsCommand(existing)) {
        Warning("WARNING: unable to link %s and %s because one or more is a ConCommand.\n", entry->name,
                existing->name);
        return;
    }
    // Two variables of one name: the engine keeps the first and lets the
    // second refer to its values.
    auto* variable = reinterpret_cast<VariableRecord*>(entry);
    auto* parent = reinterpret_cast<VariableRecord*>(existing);
    // Points straight at the topmost variable, so that a reference is never more than one step
    // long here. Readers such as PrintVariable follow `parent` just once.
    variable->parent = parent->parent != nullptr ? parent->parent : parent;
    Warning("WARNING: console variable %s is already registered; the new one refers to it.\n", entry->name);
}

} // namespace

// Runs before the members are destroyed, so the list, index and tables still exist while the
// entries are released.
EngineState::~EngineState() {
    ReleaseEngineEntries(*this);
}

EngineState& Engine() {
    static EngineState state;
    if (!state.started) {
        // Set before the work below, because ResetEngine calls Engine() again and would otherwise
        // recurse without end.
        state.started = true;
        BuildTables(state);
        ResetEngine();
    }
    return state;
}

// Folds case just as NameEqual does: names that compare equal must hash equal, or the index would
// miss them.
std::size_t NameHash::operator()(std::string_view name) const {
    std::size_t hash = 2166136261u;
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)))) * 16777619u;
    }
    return hash;
}

bool NameEqual::operator()(std::string_view a, std::string_view b) const {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// List and index are emptied together and before the engine's entries are installed again. The
// interface is offered again as well, undoing any earlier switch.
void ResetEngine() {
    EngineState& state = Engine();
    state.cvar.list.head = nullptr;
    state.index.clear();
    state.interfaceOffered = true;
    state.log.clear();
    InstallEngineEntries();
}

// Puts the entry at the head of the list, so the newest comes first. The entry itself is linked,
// not a copy, and must stay alive until it is unregistered. Registering it twice does nothing;
// without that check it would be found as its own duplicate.
void TB_THISCALL RegisterEntry(CvarObject* self, EntryRecord* entry) {
    if (entry == nullptr || entry->registered != 0)
        return;
    // Like the engine: a refused entry still counts as registered.
    entry->registered = 1;
    if (entry->name == nullptr || entry->name[0] == '\0') {
        entry->next = nullptr;
        return;
    }
    if (EntryRecord* existing = FindEntry(self, entry->name)) {
        RefuseDuplicate(entry, existing);
        entry->next = nullptr;
        return;
    }
    entry->next = self->list.head;
    self->list.head = entry;
    // The index covers only the engine's own object; any other CvarObject has just its list.
    if (self == &Engine().cvar) {
        Engine().index.emplace(entry->name, entry);
    }
}

void TB_THISCALL UnregisterEntry(CvarObject* self, EntryRecord* entry) {
    if (entry == nullptr || entry->registered == 0)
        return;
    entry->registered = 0;
    // Walks the links rather than the entries, so removing the head needs no special case.
    EntryRecord** link = &self->list.head;
    while (*link != nullptr && *link != entry)
        link = &(*link)->next;
    // An entry refused at registration is marked registered but was never linked; it ends here
    // with only its mark cleared.
    if (*link == nullptr)
        return;
    *link = entry->next;
    entry->next = nullptr;
    if (self == &Engine().cvar) {
        EngineState& state = Engine();
        const auto indexed = state.index.find(std::string_view(entry->name));
        // The name may be indexed for a different entry, which must keep its place.
        if (indexed != state.index.end() && indexed->second == entry) {
            state.index.erase(indexed);
        }
    }
}

EntryRecord* TB_THISCALL FindEntry(CvarObject* self, const char* name) {
    if (name == nullptr)
        return nullptr;
    // The engine's object is looked up in the index; any other object is searched along its list,
    // newest first. Both ignore case.
    if (self == &Engine().cvar) {
        const EngineState& state = Engine();
        const auto indexed = state.index.find(std::string_view(name));
        return indexed != state.index.end() ? indexed->second : nullptr;
    }
    for (EntryRecord* entry = self->list.head; entry != nullptr; entry = entry->next) {
        if (EqualsIgnoreCase(entry->name, name))
            return entry;
    }
    return nullptr;
}

EntryRecord* FindEntry(const char* name) {
    return FindEntry(&Engine().cvar, name);
}

// Asks the entry through its own table, so it works for entries of either kind. The entry must not
// be null, and one without a table stops the process with a message.
bool IsCommand(const EntryRecord* entry) {
    if (entry->table == nullptr) {
        std::fprintf(stderr, "vstdlib.dll: console entry %s has no table\n",
                     entry->name != nullptr ? entry->name : "(null)");
        std::fflush(stderr);
        std::abort();
    }
    using IsCommandSlot = bool(TB_THISCALL*)(const EntryRecord*);
    return reinterpret_cast<IsCommandSlot>(entry->table[kIsCommandSlot])(entry);
}

// Null equals only null. The loop stops at the shorter text's end, and the last comparison tells
// whether both ended: "ab" and "abc" differ there.
bool EqualsIgnoreCase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

// Returns the full length even when the copy is cut, so a caller can tell: "abcdef" with size 4
// writes "abc" and returns 6. A null buffer just asks for the length.
int CopyOut(const std::string& text, char* out, int size) {
    if (out != nullptr && size > 0) {
        const std::size_t count = std::min(text.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(out, text.data(), count);
        out[count] = '\0';
    }
    return static_cast<int>(text.size());
}

} // namespace vstdlib

using namespace vstdlib;

// The interface name must match exactly, case included. The return code is 0 when the object is
// handed out and 1 otherwise.
TB_EXPORT void* CreateInterface(const char* name, int* returnCode) {
    EngineState& state = Engine();
    const bool offered =
        state.interfaceOffered && name != nullptr && std::strcmp(name, "VEngineCvar007") == 0;
    if (returnCode != nullptr)
        *returnCode = offered ? 0 : 1;
    return offered ? &state.cvar : nullptr;
}

// Returns 1 if the switch name is known, whatever it was set to, and 0 if not.
TB_EXPORT int Testbed_Cvar_Switch(const char* name, int enabled) {
    EngineState& state = Engine();
    if (name == nullptr)
        return 0;
    if (std::strcmp(name, "interface") == 0) {
        state.interfaceOffered = enabled != 0;
        return 1;
    }
    if (std::strcmp(name, "listdemo_completion") == 0) {
        SetListdemoCompletion(enabled != 0);
        return 1;
    }
    return 0;
}

TB_EXPORT int Testbed_Cvar_Counter(const char* name) {
    Engine();
    return EngineEntryCounter(name);
}

TB_EXPORT void Testbed_Cvar_Reset() {
    Engine();
    ResetEngine();
}

// The float an engine variable holds, which the plugin may set apart from its text; 0 for other
// names.
TB_EXPORT float Testbed_Cvar_Float(const char* name) {
    Engine();
    EntryRecord* entry = name != nullptr ? FindEntry(name) : nullptr;
    if (entry == nullptr || IsCommand(entry))
        return 0.0f;
    return reinterpret_cast<const VariableRecord*>(entry)->floatValue;
}
