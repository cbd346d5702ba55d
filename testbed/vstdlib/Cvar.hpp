// State and internal functions of the stand-in vstdlib.dll, shared by its
// source files. Nothing here is seen by the host or the plugin.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/Testbed.hpp"
#include "vstdlib/Records.hpp"

// Console output of the stand-in tier0.dll.
struct Tier0Color {
    unsigned char r, g, b, a;
};
extern "C" {
void Msg(const char* format, ...);
void Warning(const char* format, ...);
void ConColorMsg(const Tier0Color& color, const char* format, ...);
}

namespace vstdlib {

template <int SlotCount>
struct VirtualTable {
    const void* slots[SlotCount];
};

struct LogEntry {
    std::string line;
    int source;
};

// Case-insensitive hashing and equality for the name index, usable with string views so that a
// lookup allocates nothing.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const;
};
struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

struct EngineState {
    EngineState() = default;
    // The engine's own variables give their values and change-callback lists back when vstdlib
    // is unloaded; the records of other owners are theirs to destroy before that.
    ~EngineState();
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;

    bool started = false;
    bool interfaceOffered = true;
    CvarObject cvar{};
    // The linked entries by name, as the engine's hash of them: a lookup costs the same however
    // many entries a plugin adds.
    std::unordered_map<std::string, EntryRecord*, NameHash, NameEqual> index;
    VirtualTable<kCvarSlotCount> cvarTable{};
    VirtualTable<kCommandSlotCount> commandTable{};
    VirtualTable<kVariableSlotCount> variableTable{};
    VirtualTable<kVariableInterfaceSlotCount> variableInterfaceTable{};
    std::string gameDirectory;
    std::vector<LogEntry> log;
    // Change-callback storage blocks that the engine allocated and so may free.
    std::unordered_set<const void*> engineStorage;
};

// The engine, started on first use.
EngineState& Engine();
// Back to the state of a freshly started engine: only the engine's own
// entries registered, with their initial values, callbacks and flags.
void ResetEngine();

// VEngineCvar007 slots.
void TB_THISCALL RegisterEntry(CvarObject* self, EntryRecord* entry);
void TB_THISCALL UnregisterEntry(CvarObject* self, EntryRecord* entry);
EntryRecord* TB_THISCALL FindEntry(CvarObject* self, const char* name);
EntryRecord* FindEntry(const char* name);

// IsCommand through the entry's own table, as the engine asks it.
bool IsCommand(const EntryRecord* entry);

// Variable table slots (`self` is the record).
void TB_THISCALL SetValueText(VariableRecord* self, const char* value);
void TB_THISCALL SetValueFloat(VariableRecord* self, float value);
void TB_THISCALL SetValueInt(VariableRecord* self, int value);
void TB_THISCALL DestroyVariable(VariableRecord* self, int freeObject);
void TB_THISCALL CreateVariable(VariableRecord* self, const char* name, const char* defaultValue, int flags,
                                const char* help, bool hasMin, float min, bool hasMax, float max,
                                ChangeCallback callback);
// Frees the engine's parts of a variable, the way the engine destroys one.
void ReleaseVariable(EngineState& state, VariableRecord* self);

// The engine's own console entries.
void InstallEngineEntries();
void ReleaseEngineEntries(EngineState& state);
void SetListdemoCompletion(bool present);
// Runs of an engine entry's own code (command callback or change callback);
// -1 for names that are not engine entries.
int EngineEntryCounter(const char* name);

bool EqualsIgnoreCase(const char* a, const char* b);
// Copies text into a caller's buffer of `size` bytes, always terminated when
// size > 0; returns the full length of the text.
int CopyOut(const std::string& text, char* out, int size);

} // namespace vstdlib

// The completion callback of "listdemo": hand-placed code that calls the
// file-list completion routine.
extern "C" int ListdemoCompletion(const char* partial, vstdlib::CompletionLines lines);
