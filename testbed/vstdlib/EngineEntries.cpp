// The console entries the engine itself owns. A row of the table is all a
// new engine command or variable needs.
#include <array>
#include <cstddef>
#include <utility>

#include "vstdlib/Cvar.hpp"

namespace vstdlib {
namespace {

// Turns a constant table of definitions into live console records held in static storage.
// InstallEngineEntries walks the table, zeroes each run counter and builds a command or variable
// record under the same index. That index ties together the definition, the record, the counter
// and the generated callbacks. The callbacks get nothing that names their entry, so templates
// produce one function per index, and each raises its own counter. ReleaseEngineEntries later
// hands back the memory that the variables hold.
enum class EntryKind { Command, Variable };

using CommandAction = void (*)(const CommandArgs& args);

// Installation stores the name, help and default pointers in the records without copying the text,
// so the strings must live as long as the records do. String literals meet that.
struct EntryDefinition {
    const char* name;
    EntryKind kind;
    const char* defaultValue = nullptr;
    int32_t flags = 0;
    bool hasMin = false;
    // The bounds count only when hasMin or hasMax is set; a bare 0.0f is no limit.
    float min = 0.0f;
    bool hasMax = false;
    float max = 0.0f;
    const char* help = "";
    // Commands: what the command does besides counting its runs.
    CommandAction action = nullptr;
    // InstallCommand derives the kHasCompletion flag from this pointer being non-null, so a row
    // needs no separate flag.
    CompletionCallback completion = nullptr;
    // Variables: the engine watches the value with a change callback of its
    // own (it counts its runs).
    bool watched = false;
};

// For "echo a  b" commandSize is 5, so the output is "a  b" with its inner blanks kept. Passing
// the text through "%s" keeps a percent sign in it from being read as a format.
void Echo(const CommandArgs& args) {
    Msg("%s\n", args.text + args.commandSize);
}

// Designated initializers must follow the member order of EntryDefinition, and skipped members
// take the defaults given there. A row's position is its index everywhere else in the file.
constexpr EntryDefinition kEngineEntries[] = {
    {.name = "listdemo",
     .kind = EntryKind::Command,
     .help = "List demo file contents.",
     .completion = &ListdemoCompletion},
    {.name = "echo", .kind = EntryKind::Command, .help = "Echo text to console.", .action = &Echo},
    {.name = "sv_lan",
     .kind = EntryKind::Variable,
     .defaultValue = "0",
     .help = "Server is a lan server ( no heartbeat, no authentication, no non-class C addresses )"},
    {.name = "name",
     .kind = EntryKind::Variable,
     .defaultValue = "unnamed",
     .flags = kFlagArchive | kFlagUserInfo,
     .help = "Current user name"},
    {.name = "sv_cheats",
     .kind = EntryKind::Variable,
     .defaultValue = "0",
     .flags = kFlagNotify | kFlagReplicated,
     .help = "Allow cheats on server",
     .watched = true},
    {.name = "cl_fov",
     .kind = EntryKind::Variable,
     .defaultValue = "90",
     .flags = kFlagArchive | kFlagUserInfo,
     .hasMin = true,
     .min = 45.0f,
     .hasMax = true,
     .max = 140.0f,
     .help = "Client-side fov"},
    {.name = "host_framerate",
     .kind = EntryKind::Variable,
     .defaultValue = "0",
     .help = "Set to lock per-frame time elapse.",
     .watched = true},
    {.name = "ss_force_primary_fullscreen",
     .kind = EntryKind::Variable,
     .defaultValue = "0",
     .help = "If set and in splitscreen, the primary player uses the full screen",
     .watched = true},
    {.name = "net_showmsg",
     .kind = EntryKind::Variable,
     .defaultValue = "0",
     .help = "Show incoming message: <0|1|2|name>",
     .watched = true},
    {.name = "net_showevents",
     .kind = EntryKind::Variable,
     .defaultValue = "0",
     .flags = kFlagCheat,
     .help = "Dump game events to console (1=client only, 2=all).",
     .watched = true},
    {.name = "sv_portal_players",
     .kind = EntryKind::Variable,
     .defaultValue = "1",
     .flags = kFlagNotify | kFlagReplicated,
     .help = "Number of players in the running game",
     .watched = true},
    {.name = "host_timescale",
     .kind = EntryKind::Variable,
     .defaultValue = "1.0",
     .flags = kFlagReplicated | kFlagCheat,
     .help = "Prescale the clock by this amount."},
    {.name = "sv_allow_mobile_portals",
     .kind = EntryKind::Variable,
     .defaultValue = "0",
     .flags = kFlagCheat},
    {.name = "sv_portal_placement_debug",
     .kind = EntryKind::Variable,
     .defaultValue = "0",
     .flags = kFlagCheat},
    {.name = "sv_use_trace_duration", .kind = EntryKind::Variable, .defaultValue = "0", .flags = kFlagCheat},
    {.name = "cl_cmdrate", .kind = EntryKind::Variable, .defaultValue = "30", .flags = kFlagArchive},
    {.name = "cl_updaterate", .kind = EntryKind::Variable, .defaultValue = "20", .flags = kFlagArchive},
    {.name = "fps_max",
     .kind = EntryKind::Variable,
     .defaultValue = "300",
     .flags = kFlagArchive,
     .help = "Frame rate limiter",
     .watched = true},
    {.name = "mat_norendering",
     .kind = EntryKind::Variable,
     .defaultValue = "0",
     .flags = kFlagCheat,
     .watched = true},
    {.name = "sv_bonus_challenge",
     .kind = EntryKind::Variable,
     .defaultValue = "0",
     .flags = kFlagReplicated,
     .help = "Set to values other than 0 to select a bonus map challenge type.",
     .watched = true},
    {.name = "snd_surround_speakers",
     .kind = EntryKind::Variable,
     .defaultValue = "2",
     .flags = kFlagArchive,
     .help = "How many speakers: 0 headphones, 2 stereo, 4 quadraphonic, 5 surround, 7 7.1",
     .watched = true},
    {.name = "r_drawviewmodel", .kind = EntryKind::Variable, .defaultValue = "1", .flags = kFlagCheat},
    {.name = "cl_skip_player_render_in_main_view",
     .kind = EntryKind::Variable,
     .defaultValue = "1",
     .help = "Skip rendering the local player in the main view"},
    {.name = "sv_laser_cube_autoaim",
     .kind = EntryKind::Variable,
     .defaultValue = "0",
     .flags = kFlagDevelopmentOnly | kFlagHidden},
};

// Sizes the record array and both callback arrays, so a new row extends all of them together.
constexpr std::size_t kEngineEntryCount = std::size(kEngineEntries);

// Nothing in here tells which union member is in use; the kind in the table row of the same index
// decides. The counter sits outside the union, so rebuilding a record leaves it alone.
struct EngineEntry {
    union {
        CommandRecord command;
        VariableRecord variable;
    };
    int counter;
};

// Static storage starts zeroed, which lets the first install release a variable that was never
// created: its text and callback storage are null. The console list links to these records by
// address, so they must not move.
EngineEntry gEntries[kEngineEntryCount];

template <std::size_t Index>
void EngineCommandCallback(const CommandArgs* args) {
    // Counted before the action runs; a row without an action, such as listdemo, does nothing
    // more.
    ++gEntries[Index].counter;
    if (kEngineEntries[Index].action != nullptr)
        kEngineEntries[Index].action(*args);
}

// Runs once per ChangeText call, so setting the same text again through SetValueText counts too.
// Creating the variable does not count.
template <std::size_t Index>
void EngineChangeCallback(void*, const char*, float) {
    ++gEntries[Index].counter;
}

// The pack expands to one function address per table index, in table order, so element i counts
// for row i.
template <std::size_t... Index>
constexpr std::array<CommandCallback, kEngineEntryCount> MakeCommandCallbacks(std::index_sequence<Index...>) {
    return {&EngineCommandCallback<Index>...};
}

template <std::size_t... Index>
constexpr std::array<ChangeCallback, kEngineEntryCount> MakeChangeCallbacks(std::index_sequence<Index...>) {
    return {&EngineChangeCallback<Index>...};
}

constexpr auto kCommandCallbacks = MakeCommandCallbacks(std::make_index_sequence<kEngineEntryCount>());
// Built for each row, commands included, to keep the indexes equal; InstallVariable uses only
// those of watched variables.
constexpr auto kChangeCallbacks = MakeChangeCallbacks(std::make_index_sequence<kEngineEntryCount>());

void InstallCommand(EngineState& state, std::size_t index) {
    const EntryDefinition& definition = kEngineEntries[index];
    CommandRecord& record = gEntries[index].command;
    // Starting from an empty record also undoes an earlier SetListdemoCompletion(false) and clears
    // the list link.
    record = CommandRecord{};
    record.base.table = state.commandTable.slots;
    record.base.name = definition.name;
    record.base.help = definition.help;
    record.base.flags = definition.flags;
    // The pointer loses its type here; kCallbackTakesArgs below records that it must be called
    // with a CommandArgs pointer.
    record.callback = reinterpret_cast<void*>(kCommandCallbacks[index]);
    record.completion = definition.completion;
    // listdemo gets 0x2 | 0x1 = 0x3, while echo, which has no completion, gets 0x2.
    record.callbackFlags = kCallbackTakesArgs | (definition.completion != nullptr ? kHasCompletion : 0);
    RegisterEntry(&state.cvar, &record.base);
}

void InstallVariable(EngineState& state, std::size_t index) {
    const EntryDefinition& definition = kEngineEntries[index];
    VariableRecord& record = gEntries[index].variable;
    // Must come before the reset below, which would overwrite the only pointers to the old text
    // and callback block and leak both.
    ReleaseVariable(state, &record);
    record = VariableRecord{};
    // CreateVariable sets neither table pointer and ends by registering the record, so both have
    // to be in place before the call.
    record.base.table = state.variableTable.slots;
    record.interfaceTable = state.variableInterfaceTable.slots;
    CreateVariable(&record, definition.name, definition.defaultValue, definition.flags, definition.help,
                   definition.hasMin, definition.min, definition.hasMax, definition.max,
                   definition.watched ? kChangeCallbacks[index] : nullptr);
}

// Linear search that ignores case; gives -1 when no row has the name.
int IndexOf(const char* name) {
    for (std::size_t i = 0; i < kEngineEntryCount; ++i) {
        if (EqualsIgnoreCase(kEngineEntries[i].name, name))
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

void InstallEngineEntries() {
    EngineState& state = Engine();
    for (std::size_t i = 0; i < kEngineEntryCount; ++i) {
        gEntries[i].counter = 0;
        if (kEngineEntries[i].kind == EntryKind::Command) {
            InstallCommand(state, i);
        } else {
            InstallVariable(state, i);
        }
    }
}

// Commands are skipped because their records own no memory. The given state is used throughout,
// without a call to Engine(), and its engineStorage set must still exist.
void ReleaseEngineEntries(EngineState& state) {
    for (std::size_t i = 0; i < kEngineEntryCount; ++i) {
        if (kEngineEntries[i].kind == EntryKind::Variable) {
            ReleaseVariable(state, &gEntries[i].variable);
        }
    }
}

void SetListdemoCompletion(bool present) {
    const int index = IndexOf("listdemo");
    // The index is used without a check, so the table must keep its listdemo row.
    CommandRecord& record = gEntries[index].command;
    record.completion = present ? kEngineEntries[index].completion : nullptr;
    // Pointer and flag change together, since Testbed_Cvar_Complete wants both. Only the one bit
    // is touched: 0x3 becomes 0x2 and back.
    record.callbackFlags =
        present ? (record.callbackFlags | kHasCompletion) : (record.callbackFlags & ~kHasCompletion);
}

int EngineEntryCounter(const char* name) {
    const int index = IndexOf(name);
    return index < 0 ? -1 : gEntries[index].counter;
}

} // namespace vstdlib
