// The engine's own console commands, registered with the console (VEngineCvar007) when the
// engine starts. Each counts its runs, so that a test can tell whether a plugin let the
// engine's command run.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "engine/EngineState.hpp"

// The game menu of VEngineVGui001 (EngineVGui.cpp).
extern "C" void Testbed_EngineVGui_SetGameUiVisible(bool visible);

namespace engine {
namespace {

using vstdlib::CommandArgs;
using vstdlib::CommandRecord;
using vstdlib::EntryRecord;
using vstdlib::VariableRecord;

// The register, unregister and find slots index the table of the console interface that Cvar()
// returns, while kSetValueIntSlot indexes a variable's own table. CallSlot checks nothing, so a
// wrong number would call some other function.
constexpr int kRegisterSlot = 9;
constexpr int kUnregisterSlot = 10;
constexpr int kFindSlot = 13;
constexpr int kSetValueIntSlot = 14;
// Counted without the terminator, so the longest accepted name fills 260 bytes.
constexpr std::size_t kMaxNameLength = 259;

using Action = void (*)(const CommandArgs& args);

struct CommandDefinition {
    const char* name;
    const char* help;
    Action action;
};

// A whole decimal int, nothing else.
bool ParseInt(const char* text, int& value) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    // For "12x" the end pointer stops at the x and the text is refused. The INT limits matter
    // where long is wider than int. On failure the caller's value stays as it was.
    if (*end != '\0' || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

struct CommandState {
    std::string lastGiven;
};

CommandState& Get() {
    static CommandState state;
    return state;
}

void PluginLoad(const CommandArgs& args) {
    // argv[1] is the first argument, so a count below 2 means none was given; the commands below
    // that need an argument make the same test before reading it.
    if (args.count < 2) {
        Msg("plugin_load <filename>\n");
        return;
    }
    // A host that offers no loader gets the same warning as a load that failed.
    if (Host().loadPlugin == nullptr || !Host().loadPlugin(Host().context, args.argv[1])) {
        Warning("Unable to load plugin \"%s\"\n", args.argv[1]);
    }
}

void PluginUnload(const CommandArgs& args) {
    int index = -1;
    if (args.count < 2 || !ParseInt(args.argv[1], index)) {
        Msg("plugin_unload <index>\n");
        return;
    }
    // With two plugins, 0 and 1 pass and 2 gets the warning.
    if (index < 0 || index >= PluginCount()) {
        Warning("Unable to unload plugin %d, not found\n", index);
        return;
    }
    // Only queued here: the unload waits until control is back with the host, because code of the
    // plugin may still be on the call stack while this command runs.
    DeferPluginUnload(index);
}

void Quit(const CommandArgs&) {
    RequestQuit();
}

// Lists one entry through the engine's help format, which a plugin may widen.
void Help(const CommandArgs& args) {
    if (args.count < 2) {
        Msg("Usage:  help <cvarname>\n");
        return;
    }
    const EntryRecord* entry = FindConsoleEntry(args.argv[1]);
    if (entry == nullptr) {
        Msg("help:  no cvar or command named %s\n", args.argv[1]);
        return;
    }
    // The format is read from patchable bytes on each run, so it may consume at most the two
    // strings passed: the name, then the help text. A null help becomes an empty string, since %s
    // needs a valid pointer.
    Msg(reinterpret_cast<const char*>(Testbed_HelpFormat), entry->name,
        entry->help != nullptr ? entry->help : "");
}

void Load(const CommandArgs& args) {
    if (args.count < 2) {
        Msg("Usage: load <savename>\n");
        return;
    }
    if (!StartLoadSave(args.argv[1])) {
        Msg("Can't load %s: no level to restore.\n", args.argv[1]);
    }
}

void Give(const CommandArgs& args) {
    if (args.count < 2) {
        Msg("Usage: give <entityname>\n");
        return;
    }
    // Copies the text, so the query can still read it after the arguments are gone.
    Get().lastGiven = args.argv[1];
}

void GameUiActivate(const CommandArgs&) {
    Testbed_EngineVGui_SetGameUiVisible(true);
}

// The commands that share this have no effect, yet CommandCallback still counts their runs.
void Nothing(const CommandArgs&) {}

void Pause(const CommandArgs&) {
    if (LevelRunning()) {
        SetPaused(!Paused());
    }
}

void Unpause(const CommandArgs&) {
    SetPaused(false);
}

// The name must not be null. Empty names are refused as well as long ones, and the message prints
// at most 64 characters of the name.
bool ValidMapName(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length == 0 || length > kMaxNameLength) {
        Msg("map: invalid map name \"%.64s\"\n", name);
        return false;
    }
    return true;
}

void Map(const CommandArgs& args) {
    if (args.count < 2) {
        Msg("Usage:  map <mapname>\n");
        return;
    }
    if (ValidMapName(args.argv[1])) {
        StartMap(args.argv[1]);
    }
}

void ChangeLevel(const CommandArgs& args) {
    if (args.count < 2) {
        Msg("changelevel <levelname> : change to a new level\n");
        return;
    }
    // Unlike map, which can start from the menu, this needs a level that is already running.
    if (!LevelRunning()) {
        Msg("Can't changelevel, not running server\n");
        return;
    }
    if (ValidMapName(args.argv[1])) {
        StartChangeLevel(args.argv[1]);
    }
}

void Disconnect(const CommandArgs&) {
    StartDisconnect();
}

void PlayDemoCommand(const CommandArgs& args) {
    if (args.count < 2) {
        Msg("playdemo <demoname> : plays a demo file\n");
        return;
    }
    PlayDemo(args.argv[1]);
}

void StopDemoCommand(const CommandArgs&) {
    StopDemo();
}

void RecordCommand(const CommandArgs& args) {
    if (args.count < 2) {
        Msg("record <demoname> : records a demo\n");
        return;
    }
    Record(args.argv[1]);
}

void StopCommand(const CommandArgs&) {
    StopRecording();
}

// A row's position is its identity: the same index selects its record, its counter and its
// generated callback. That is why exit and quit share an action but are counted apart.
constexpr CommandDefinition kCommands[] = {
    {"plugin_load", "plugin_load <filename> : loads a server plugin", &PluginLoad},
    {"plugin_unload", "plugin_unload <index> : unloads a server plugin", &PluginUnload},
    {"exit", "Exit the engine.", &Quit},
    {"quit", "Exit the engine.", &Quit},
    {"help", "Find help about a convar/concommand.", &Help},
    {"load", "Load a saved game.", &Load},
    {"give", "Give item to player.", &Give},
    {"gameui_activate", "Shows the game UI", &GameUiActivate},
    {"playvideo_end_level_transition", "Plays a video fullscreen without ability to skip", &Nothing},
    {"stop_transition_videos_fadeout", "Fades out all transition videos playing to the screen", &Nothing},
    {"pause", "Toggle the server pause state.", &Pause},
    {"unpause", "Unpause the game.", &Unpause},
    {"map", "Start playing on specified map.", &Map},
    {"changelevel", "Change server to the specified map", &ChangeLevel},
    {"disconnect", "Disconnect game from server.", &Disconnect},
    {"playdemo", "Play a recorded demo file (.dem ).", &PlayDemoCommand},
    {"stopdemo", "Stop playing back a demo.", &StopDemoCommand},
    {"record", "Record a demo.", &RecordCommand},
    {"stop", "Finish recording demo.", &StopCommand},
};

constexpr std::size_t kCommandCount = std::size(kCommands);

// The console is handed the addresses of these records, so they must stay in place while
// registered; the static in Commands() ensures that.
struct CommandTableState {
    CommandRecord records[kCommandCount]{};
    int counters[kCommandCount]{};
    void* cvar = nullptr;
};

CommandTableState& Commands() {
    static CommandTableState state;
    return state;
}

// The action receives no table index, so each row gets its own instantiation with the index built
// in. The count rises before the action runs, so a map command without a name counts too, though
// it only prints its usage.
template <std::size_t Index>
void CommandCallback(const CommandArgs* args) {
    ++Commands().counters[Index];
    kCommands[Index].action(*args);
}

template <std::size_t... Index>
constexpr std::array<vstdlib::CommandCallback, kCommandCount> MakeCallbacks(std::index_sequence<Index...>) {
    return {&CommandCallback<Index>...};
}

constexpr auto kCallbacks = MakeCallbacks(std::make_index_sequence<kCommandCount>());

// VariableInt and SetVariableInt call this slot to tell a command from a variable.
bool TB_THISCALL CommandIsCommand(CommandRecord*) {
    return true;
}

// The 23 slots not named here keep their traps, which stop the process and report the slot.
const ObjectTable<TableId::Command, 24> commandTable({{vstdlib::kIsCommandSlot, SlotOf(&CommandIsCommand)}});

// A successful lookup is kept for later calls; a failed one is not, so the next call asks again.
// The return code starts at 1, so a factory that never sets it counts as failed.
void* Cvar() {
    CommandTableState& state = Commands();
    if (state.cvar == nullptr && Host().cvarFactory != nullptr) {
        int returnCode = 1;
        state.cvar = Host().cvarFactory("VEngineCvar007", &returnCode);
        if (returnCode != 0) {
            state.cvar = nullptr;
        }
    }
    return state.cvar;
}

std::string LastGiven() {
    return Get().lastGiven;
}

const EngineQuery textQueries[] = {{"last_given", &LastGiven}};

// Gives 0 for a known command that has not run, and -1 for an unknown or null name.
int CommandCounter(const char* name) {
    for (std::size_t i = 0; i < kCommandCount && name != nullptr; ++i) {
        if (std::strcmp(kCommands[i].name, name) == 0) {
            return Commands().counters[i];
        }
    }
    return -1;
}

} // namespace

// The entry may be a command or a variable, so callers must check which before using it as a
// variable.
EntryRecord* FindConsoleEntry(const char* name) {
    void* cvar = Cvar();
    return cvar != nullptr ? CallSlot<EntryRecord*>(cvar, kFindSlot, name) : nullptr;
}

void RegisterEngineCommands() {
    void* cvar = Cvar();
    if (cvar == nullptr) {
        Warning("engine.dll: no console-variable interface; the engine's commands are missing\n");
        return;
    }
    CommandTableState& state = Commands();
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        CommandRecord& record = state.records[i];
        // Starts from an empty record so that nothing from an earlier registration is carried
        // over; the fields must be filled before the console receives the record.
        record = CommandRecord{};
        record.base.table = commandTable.Pointer();
        record.base.name = kCommands[i].name;
        record.base.help = kCommands[i].help;
        record.callback = reinterpret_cast<void*>(kCallbacks[i]);
        record.callbackFlags = vstdlib::kCallbackTakesArgs;
        state.counters[i] = 0;
        CallSlot<void>(cvar, kRegisterSlot, static_cast<EntryRecord*>(&record.base));
    }
}

// The counters are left alone, so they stay readable until the next registration resets them.
void UnregisterEngineCommands() {
    void* cvar = Cvar();
    if (cvar == nullptr) {
        return;
    }
    for (auto& record : Commands().records) {
        CallSlot<void>(cvar, kUnregisterSlot, static_cast<EntryRecord*>(&record.base));
    }
}

// A result of 0 can mean a missing entry, a command, or a variable that holds 0.
int VariableInt(const char* name) {
    EntryRecord* entry = FindConsoleEntry(name);
    if (entry == nullptr || CallSlot<bool>(entry, vstdlib::kIsCommandSlot)) {
        return 0;
    }
    auto* variable = reinterpret_cast<VariableRecord*>(entry);
    // A variable with a parent takes its value from there: with 5 in the parent and 0 in its own
    // field, the result is 5.
    return variable->parent != nullptr ? variable->parent->intValue : variable->intValue;
}

// Through the variable's own table, so that its change callbacks run as for any other change.
void SetVariableInt(const char* name, int value) {
    EntryRecord* entry = FindConsoleEntry(name);
    // Unknown names and commands are ignored without a message.
    if (entry != nullptr && !CallSlot<bool>(entry, vstdlib::kIsCommandSlot)) {
        CallSlot<void>(entry, kSetValueIntSlot, value);
    }
}

} // namespace engine

TB_EXPORT int Testbed_Engine_Counter(const char* name) {
    return engine::CommandCounter(name);
}
