// Engine entries that speedrun tools tweak: the loading-screen timings and the held-object gun
// switch (development-only or hidden, as the game ships them), the `drawline` debug overlay with
// its fixed number of lines, and the alias table with `alias`, which the engine's alias-freeing
// routine (Testbed_CmdShutdown, placed in signatures.S) empties.
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineState.hpp"

extern "C" {
// Called by the alias-freeing routine when set.
extern void (*Testbed_CmdShutdownHandler)();
}

namespace engine {
namespace {

// The engine keeps this many drawline overlays; a new one replaces the oldest.
constexpr std::size_t kDrawlineSlots = 20;

// A line whose two ends are equal counts as empty, so a zero-initialised slot needs no separate
// "used" flag.
struct Line {
    float from[3];
    float to[3];
};

struct CheatState {
    void* cvar = nullptr;
    std::vector<std::unique_ptr<vstdlib::CommandRecord>> commands;
    std::vector<std::unique_ptr<vstdlib::VariableRecord>> variables;
    std::array<Line, kDrawlineSlots> lines{};
    // The slot the next drawline writes, which is also the oldest line once all the slots have
    // been filled.
    std::size_t nextLine = 0;
    // Alias names compare ignoring case, as console names do.
    std::map<std::string, std::string> aliases;
};

CheatState& Get() {
    static CheatState state;
    return state;
}

// Folds only A to Z, independent of the locale; other bytes pass through unchanged.
std::string Lower(const char* text) {
    std::string lower = text;
    for (char& c : lower) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return lower;
}

void Drawline(const vstdlib::CommandArgs* args) {
    // The count includes the command's own name: 1 + 6 coordinates = 7. Any other count prints the
    // usage and leaves the lines as they were.
    if (args->count != 7) {
        Msg("drawline <x1> <y1> <z1> <x2> <y2> <z2>\n");
        return;
    }
    CheatState& state = Get();
    Line& line = state.lines[state.nextLine];
    // Start coordinates come from argv 1 to 3 and end coordinates from argv 4 to 6. Text that is
    // not a number reads as 0, since atof reports no error.
    for (int i = 0; i < 3; ++i) {
        line.from[i] = static_cast<float>(std::atof(args->argv[1 + i]));
        line.to[i] = static_cast<float>(std::atof(args->argv[4 + i]));
    }
    // Wraps after the last slot: (19 + 1) % 20 = 0, so the 21st line overwrites the first.
    state.nextLine = (state.nextLine + 1) % kDrawlineSlots;
}

// Lines of no length draw nothing.
int VisibleLines() {
    int visible = 0;
    for (const Line& line : Get().lines) {
        const bool empty =
            line.from[0] == line.to[0] && line.from[1] == line.to[1] && line.from[2] == line.to[2];
        visible += empty ? 0 : 1;
    }
    return visible;
}

void Alias(const vstdlib::CommandArgs* args) {
    CheatState& state = Get();
    if (args->count < 2) {
        Msg("Current alias commands:\n");
        for (const auto& [name, text] : state.aliases) {
            Msg("%s : %s\n", name.c_str(), text.c_str());
        }
        return;
    }
    std::string text;
    // Joins the words after the name with single spaces: "alias Foo say hi" stores "say hi" under
    // "foo". With a name alone the loop does not run, and the alias is kept with empty text rather
    // than removed.
    for (int i = 2; i < args->count; ++i) {
        text += (i > 2 ? " " : "") + std::string(args->argv[i]);
    }
    state.aliases[Lower(args->argv[1])] = text;
}

void FreeAliases() {
    Get().aliases.clear();
}

std::string AliasNames() {
    std::string names;
    for (const auto& alias : Get().aliases) {
        names += (names.empty() ? "" : " ") + alias.first;
    }
    return names;
}

const EngineQuery queries[] = {
    {"drawline_visible", &VisibleLines},
    {"alias_count", [] { return static_cast<int>(Get().aliases.size()); }},
    {"wait_allowed0", [] { return static_cast<int>(Engine_CommandBuffers[0].waitAllowed); }},
    {"wait_allowed1", [] { return static_cast<int>(Engine_CommandBuffers[1].waitAllowed); }},
};
const EngineQuery textQueries[] = {{"alias_names", &AliasNames}};

bool TB_THISCALL CommandIsCommand(vstdlib::CommandRecord*) {
    return true;
}

const ObjectTable<TableId::Command, vstdlib::kCommandSlotCount>
    commandTable({{vstdlib::kIsCommandSlot, SlotOf(&CommandIsCommand)}});

// The record keeps the name and help pointers without copying the text, so both must outlive it;
// the callers pass literals. `state.cvar` must already be set.
void AddCommand(const char* name, vstdlib::CommandCallback callback, const char* help) {
    CheatState& state = Get();
    auto record = std::make_unique<vstdlib::CommandRecord>();
    record->base.table = commandTable.Pointer();
    record->base.name = name;
    record->base.help = help;
    record->callback = reinterpret_cast<void*>(callback);
    record->callbackFlags = vstdlib::kCallbackTakesArgs;
    CallSlot<void>(state.cvar, vstdlib::kRegisterSlot, &record->base);
    // The console was given a raw pointer into the record. Holding it by unique_ptr keeps that
    // address fixed when the vector grows.
    state.commands.push_back(std::move(record));
}

// Made as the engine makes its variables: with the tables of "sv_lan" and their create slot.
void AddVariable(const char* name, const char* value, int flags) {
    // "sv_lan" must already be registered as a variable; without it there are no tables to borrow
    // and the new variable is silently left out.
    auto* model = reinterpret_cast<vstdlib::VariableRecord*>(FindConsoleEntry("sv_lan"));
    if (model == nullptr) {
        return;
    }
    auto record = std::make_unique<vstdlib::VariableRecord>();
    record->base.table = model->base.table;
    record->interfaceTable = model->interfaceTable;
    using Create = void(TB_THISCALL*)(vstdlib::VariableRecord*, const char*, const char*, int, const char*,
                                      bool, float, bool, float, vstdlib::ChangeCallback);
    // The create slot is read from the record's own interface table, so both tables have to be in
    // place before this call.
    reinterpret_cast<Create>(const_cast<void*>(record->interfaceTable[vstdlib::kCreateSlot]))(
        record.get(), name, value, flags, "", false, 0.0f, false, 0.0f, nullptr);
    Get().variables.push_back(std::move(record));
}

} // namespace

// Needs UnregisterCheatEntries before it runs a second time: the lines and aliases are reset here,
// but the command and variable records are not.
void RegisterCheatEntries() {
    CheatState& state = Get();
    state.lines = {};
    state.nextLine = 0;
    state.aliases.clear();
    // Without a factory or a console interface nothing is registered and the shutdown handler is
    // not installed.
    state.cvar = Host().cvarFactory != nullptr ? Host().cvarFactory("VEngineCvar007", nullptr) : nullptr;
    if (state.cvar == nullptr) {
        return;
    }
    AddVariable("ui_loadingscreen_transition_time", "1.0", vstdlib::kFlagDevelopmentOnly);
    AddVariable("ui_loadingscreen_fadein_time", "1.0", vstdlib::kFlagDevelopmentOnly);
    AddVariable("ui_loadingscreen_mintransition_time", "0.5",
                vstdlib::kFlagDevelopmentOnly | vstdlib::kFlagHidden);
    AddVariable("hide_gun_when_holding", "0", vstdlib::kFlagHidden);
    AddCommand("drawline", &Drawline, "Draws line between two 3D Points.");
    AddCommand("alias", &Alias, "Alias a command.");
    Testbed_CmdShutdownHandler = &FreeAliases;
}

void UnregisterCheatEntries() {
    CheatState& state = Get();
    // Clears the handler only if it is still this file's, so one installed by other code stays.
    if (Testbed_CmdShutdownHandler == &FreeAliases) {
        Testbed_CmdShutdownHandler = nullptr;
    }
    if (state.cvar != nullptr) {
        for (auto& command : state.commands) {
            CallSlot<void>(state.cvar, vstdlib::kUnregisterSlot, &command->base);
        }
        using Destroy = void(TB_THISCALL*)(vstdlib::VariableRecord*, int);
        // Each variable leaves the console before it is destroyed, so the console never lists a
        // destroyed one. The unique_ptr still owns the memory.
        for (auto& variable : state.variables) {
            CallSlot<void>(state.cvar, vstdlib::kUnregisterSlot, &variable->base);
            reinterpret_cast<Destroy>(const_cast<void*>(variable->interfaceTable[vstdlib::kDestroySlot]))(
                variable.get(), 0);
        }
    }
    // Frees the records, which must come after the unregistering above because the console held
    // pointers to them.
    state.commands.clear();
    state.variables.clear();
    state.cvar = nullptr;
    state.aliases.clear();
}

} // namespace engine
