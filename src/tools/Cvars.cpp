/*
 * Unlocks and relocks a fixed set of engine variables, and lists, describes and dumps console
 * entries. The unlock list ties each name to a variable object, some of them defined in other
 * files. Unlock binds the objects that are still empty and changes their flags, Lock puts the
 * flags back, and `locked` turns a repeated call of either into no action. Dump walks the engine's
 * own list of entries while DumpDoc walks the plugin's, and both write through WriteRecord. The
 * commands reach all this through the global `cvars`, which has to be set before they run.
 */
#include "tools/Cvars.hpp"

#include <sstream>
#include <string>

#include "games/Game.hpp"
#include "games/OffsetTable.hpp"
#include "modules/Engine.hpp"
#include "modules/Tier1.hpp"
#include "tools/Cheats.hpp"
#include "Utils/Console.hpp"
#include "Utils/Files.hpp"
#include "Utils/Memory.hpp"
#include "Utils/Variable.hpp"

Cvars* cvars = nullptr;

namespace {

// Server movement variables and the challenge switch, bound here when no module has bound them.
ConsoleVariable sv_accelerate;
ConsoleVariable sv_airaccelerate;
ConsoleVariable sv_friction;
ConsoleVariable sv_maxspeed;
ConsoleVariable sv_stopspeed;
ConsoleVariable sv_maxvelocity;
ConsoleVariable sv_footsteps;
ConsoleVariable sv_bonus_challenge;

// The entry points to the variable object, not to the engine's record, so the list stays usable
// while objects are bound and emptied. `asCheat` is passed on to the variable's Unlock.
struct UnlockEntry {
    const char* name;
    ConsoleVariable* variable;
    bool asCheat;
};

const UnlockEntry unlockList[] = {
    {"sv_accelerate", &sv_accelerate, true},
    {"sv_airaccelerate", &sv_airaccelerate, true},
    {"sv_friction", &sv_friction, true},
    {"sv_maxspeed", &sv_maxspeed, true},
    {"sv_stopspeed", &sv_stopspeed, true},
    {"sv_maxvelocity", &sv_maxvelocity, true},
    {"sv_footsteps", &sv_footsteps, true},
    {"net_showmsg", &net_showmsg, true},
    {"sv_bonus_challenge", &sv_bonus_challenge, false},
    {"sv_laser_cube_autoaim", &sv_laser_cube_autoaim, true},
    {"ui_loadingscreen_transition_time", &ui_loadingscreen_transition_time, false},
    {"ui_loadingscreen_fadein_time", &ui_loadingscreen_fadein_time, false},
    {"ui_loadingscreen_mintransition_time", &ui_loadingscreen_mintransition_time, false},
    {"hide_gun_when_holding", &hide_gun_when_holding, false},
};

// Null must not reach a stream or a %s, so missing texts become empty ones.
const char* Text(const char* text) {
    return text != nullptr ? text : "";
}

// Fields are separated by markers and records follow each other without a line break, as in
// x[cvar_data]0[cvar_data]4[cvar_data]Help[end_of_cvar]. The third field holds flags in Dump and
// game names in DumpDoc. Texts are written unescaped.
void WriteRecord(std::ostream& out, const char* name, const std::string& value, const std::string& third,
                 const char* help) {
    out << Text(name) << "[cvar_data]" << value << "[cvar_data]" << third << "[cvar_data]" << Text(help)
        << "[end_of_cvar]";
}

// Commands and variables share one list, so the entry is asked through its virtual table. Only an
// entry that answers false may be read as a variable record.
bool IsCommand(void* entry) {
    return Memory::CallSlot<bool>(entry, Offsets::IsCommand);
}

// While a variable is unlocked, its dump shows the engine's own flags, which the unlock remembered.
int DumpedFlags(const ConsoleVariableRecord* record) {
    // Records are compared by address, so the lookup depends on the unlock list's objects still
    // being bound.
    for (const auto& entry : unlockList) {
        if (entry.variable->Record() == record && entry.variable->IsUnlocked()) {
            return entry.variable->SavedFlags();
        }
    }
    return record->flags;
}

// The first entry of the engine's list as it is now: the node before it lies inside the console
// interface, whose next word is the head.
ConsoleCommandRecord* ListHead() {
    // This is not a real entry: the address is chosen so that the `next` member falls on the
    // list's head. No other member of it may be read.
    auto* node = reinterpret_cast<ConsoleCommandRecord*>(static_cast<char*>(tier1->cvar->ThisPtr()) +
                                                         Offsets::CommandListNode);
    return static_cast<ConsoleCommandRecord*>(node->next);
}

const char* ReferenceMarker(const ConsoleVariable& variable) {
    if (variable.HasCustomCallback() && variable.IsUnlocked()) {
        return "(custom callback && unlocked)";
    }
    if (variable.HasCustomCallback()) {
        return "(custom callback)";
    }
    return variable.IsUnlocked() ? "(unlocked)" : "";
}

// `write` fills the stream and returns the number of records. The dump is built in memory first,
// so the file is replaced only after the whole text exists.
template <typename Write>
void DumpToFile(const char* fileName, Write write) {
    // A folder or a pipe of the name cannot be opened as the dump; anything else fails in the write.
    if (!Files::CheckWritable(fileName).empty()) {
        console->Warning("Unable to open %s!\n", fileName);
        return;
    }
    std::ostringstream text;
    const int count = write(text);
    if (!Files::Replace(fileName, text.str(), Files::Mode::Binary)) {
        console->Warning("Unable to write %s!\n", fileName);
        return;
    }
    console->Print("Dumped %i cvars to %s!\n", count, fileName);
}

void CvarListCommand(const CommandArgs&) {
    cvars->ListAll();
}

void DumpCommand(const CommandArgs&) {
    DumpToFile("game.cvars", [](std::ostream& out) { return cvars->Dump(out); });
}

void DumpDocCommand(const CommandArgs&) {
    DumpToFile("mox.cvars", [](std::ostream& out) { return cvars->DumpDoc(out); });
}

void LockCommand(const CommandArgs&) {
    cvars->Lock();
}

void UnlockCommand(const CommandArgs&) {
    cvars->Unlock();
}

} // namespace

MOX_COMMAND(mox_cvarlist, "mox_cvarlist", CvarListCommand,
            "mox_cvarlist - lists all MOX cvars and unlocked engine cvars\n");
MOX_COMMAND(mox_cvars_dump, "mox_cvars_dump", DumpCommand, "mox_cvars_dump - dumps all cvars to a file\n");
MOX_COMMAND(mox_cvars_dump_doc, "mox_cvars_dump_doc", DumpDocCommand,
            "mox_cvars_dump_doc - dumps all MOX cvars to a file\n");
MOX_COMMAND(mox_cvars_lock, "mox_cvars_lock", LockCommand,
            "mox_cvars_lock - restores default flags of unlocked cvars\n");
MOX_COMMAND(mox_cvars_unlock, "mox_cvars_unlock", UnlockCommand,
            "mox_cvars_unlock - unlocks all special cvars\n");

Cvars::~Cvars() {
    // The global is cleared only if it still points to this object, so destroying another instance
    // leaves it alone.
    if (cvars == this) {
        cvars = nullptr;
    }
    // Empties only the variables defined in this file. The flags are not put back here; that is
    // the work of Lock, which Cheats::Shutdown calls.
    for (auto* variable : {&sv_accelerate, &sv_airaccelerate, &sv_friction, &sv_maxspeed, &sv_stopspeed,
                           &sv_maxvelocity, &sv_footsteps, &sv_bonus_challenge}) {
        *variable = ConsoleVariable();
    }
}

void Cvars::Unlock() {
    if (!locked) {
        return;
    }
    for (const auto& entry : unlockList) {
        // A variable that is already bound, here or by another unit, keeps its binding.
        if (!*entry.variable) {
            *entry.variable = ConsoleVariable(entry.name);
        }
        entry.variable->Unlock(entry.asCheat);
    }
    locked = false;
}

void Cvars::Lock() {
    if (locked) {
        return;
    }
    for (const auto& entry : unlockList) {
        entry.variable->Lock();
    }
    locked = true;
}

void Cvars::ListAll() {
    console->Msg("Commands:\n");
    for (auto* command : ConsoleCommand::GetList()) {
        if (command->IsRegistered()) {
            console->Print("\n%s\n", command->Record()->name);
            console->Msg("%s", Text(command->Record()->help));
        }
    }
    console->Msg("\nVariables:\n");
    for (auto* variable : ConsoleVariable::GetList()) {
        const auto* record = variable->Record();
        // An object that is not bound to any record has no name to print.
        if (record == nullptr) {
            continue;
        }
        if (variable->IsReference()) {
            console->Print("\n%s %s\n", record->name, ReferenceMarker(*variable));
            // Help of engine variables gets a line break added here, while the plugin's own help
            // texts already end with one. Text makes the first character readable even when the
            // help is null.
            if (Text(record->help)[0] != '\0') {
                console->Msg("%s\n", record->help);
            }
        } else if (variable->IsRegistered()) {
            console->Print("\n%s ", record->name);
            console->Print(record->hasMinimum ? "<number>\n" : "<string>\n");
            console->Msg("%s", Text(record->help));
        }
    }
}

// Looks the name up among all of the engine's entries, so it explains engine commands and
// variables as well as the plugin's. The count of 2 stands for the command and one name.
void Cvars::PrintHelp(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("Prints help string of cvar. Usage: help <cvar>\n");
        return;
    }
    void* entry = tier1->FindCommandBase(args[1]);
    if (entry == nullptr) {
        console->Print("Unknown cvar name!\n");
        return;
    }
    // Name, flags and help are read through the command record for both kinds of entry. The
    // default value exists only in a variable's record, hence the check before that cast.
    const auto* base = static_cast<const ConsoleCommandRecord*>(entry);
    console->Print("%s\n", base->name);
    if (!IsCommand(entry)) {
        console->Msg("Default: %s\n", Text(static_cast<const ConsoleVariableRecord*>(entry)->defaultValue));
    }
    console->Msg("Flags: %i\n", base->flags);
    console->Msg("Description: %s\n", Text(base->help));
}

// Writes every entry of the engine's list, in list order, and returns how many there were.
// Commands have "cmd" in place of a default value.
int Cvars::Dump(std::ostream& out) {
    int count = 0;
    for (auto* entry = ListHead(); entry != nullptr;
         entry = static_cast<ConsoleCommandRecord*>(entry->next)) {
        if (IsCommand(entry)) {
            WriteRecord(out, entry->name, "cmd", std::to_string(entry->flags), entry->help);
        } else {
            const auto* variable = reinterpret_cast<const ConsoleVariableRecord*>(entry);
            WriteRecord(out, entry->name, Text(variable->defaultValue), std::to_string(DumpedFlags(variable)),
                        entry->help);
        }
        ++count;
    }
    return count;
}

// Writes the plugin's variables and then its commands, leaving out references to engine entries.
// Unlike ListAll it does not ask whether an entry is registered; the third field names the games
// from the entry's mask instead.
int Cvars::DumpDoc(std::ostream& out) {
    int count = 0;
    for (const auto* variable : ConsoleVariable::GetList()) {
        const auto* record = variable->Record();
        if (variable->IsReference() || record == nullptr) {
            continue;
        }
        WriteRecord(out, record->name, Text(record->defaultValue), Game::VersionNames(variable->GameMask()),
                    record->help);
        ++count;
    }
    for (const auto* command : ConsoleCommand::GetList()) {
        const auto* record = command->Record();
        if (command->IsReference() || record == nullptr) {
            continue;
        }
        WriteRecord(out, record->name, "cmd", Game::VersionNames(command->GameMask()), record->help);
        ++count;
    }
    return count;
}
