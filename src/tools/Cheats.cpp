/*
 * Declares the plugin's own console variables and commands and carries them into and out of the
 * engine. Cheats::Init binds five engine variables by name, narrows some entries to certain games,
 * has `cvars` unlock the engine variables, and then registers all entries. Cheats::Shutdown locks
 * the variables again, unregisters the entries and empties the five references. The commands act
 * on the engine in three ways: by sending it command lines, by calling a function located in its
 * image, and by writing its wait flags. The five references are shared with the unlock list in
 * Cvars.cpp, which works on these same objects.
 */
#include "tools/Cheats.hpp"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "games/Game.hpp"
#include "hud/HudText.hpp"
#include "modules/Engine.hpp"
#include "tools/Cvars.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/Memory.hpp"
#include "Utils/PatternScanner.hpp"
#include "Utils/ProcessModules.hpp"
#include "Utils/Signatures.hpp"

MOX_VARIABLE(mox_aircontrol, "mox_aircontrol", "0", 0.0f, 2.0f, "Enables more air-control on the server.\n");
MOX_VARIABLE(mox_autojump, "mox_autojump", "0", 0.0f, 1.0f, "Enables automatic jumping on the server.\n");
MOX_VARIABLE(mox_autorecord, "mox_autorecord", "0", -1.0f, 1.0f,
             "Enables or disables automatic demo recording.\n");
MOX_VARIABLE(
    mox_challenge_autostop, "mox_challenge_autostop", "0", 0.0f, 2.0f,
    "Automatically stops recording demos when the leaderboard opens after a CM run. If 2, automatically "
    "appends the run time to the demo name.\n");
MOX_VARIABLE(mox_disable_challenge_stats_hud, "mox_disable_challenge_stats_hud", "0", 0.0f, 1.0f,
             "Disables opening the challenge mode stats HUD.\n");
MOX_VARIABLE(mox_disable_no_focus_sleep, "mox_disable_no_focus_sleep", "0", 0.0f, 1.0f,
             "Does not yield the CPU when game is not focused.\n");
MOX_VARIABLE(mox_disable_progress_bar_update, "mox_disable_progress_bar_update", "0", 0.0f, 2.0f,
             "Disables excessive usage of progress bar.\n");
MOX_VARIABLE(mox_disable_steam_pause, "mox_disable_steam_pause", "0", 0.0f, 1.0f,
             "Prevents pauses from steam overlay.\n");
MOX_VARIABLE(mox_duckjump, "mox_duckjump", "0", 0.0f, 1.0f,
             "Allows duck-jumping even when fully crouched, similar to prevent_crouch_jump.\n");
// Declared with a lower bound and no upper one, unlike the variables around it.
MOX_VARIABLE(mox_jumpboost, "mox_jumpboost", "0", 0.0f,
             "Enables special game movement on the server.\n0 = Default,\n1 = Orange Box "
             "Engine,\n2 = Pre-OBE.\n");
MOX_VARIABLE(mox_prevent_mat_snapshot_recompute, "mox_prevent_mat_snapshot_recompute", "0", 0.0f, 1.0f,
             "Shortens loading times by preventing state snapshot recomputation.\n");
MOX_VARIABLE(mox_show_entinp, "mox_show_entinp", "0", 0.0f, 1.0f, "Print all entity inputs to console.\n");

// These five are empty until Init binds them by name. The unlock list in Cvars.cpp keeps their
// addresses, so binding or emptying one here is seen there as well.
ConsoleVariable sv_laser_cube_autoaim;
ConsoleVariable ui_loadingscreen_transition_time;
ConsoleVariable ui_loadingscreen_fadein_time;
ConsoleVariable ui_loadingscreen_mintransition_time;
ConsoleVariable hide_gun_when_holding;

namespace {

using CmdShutdownFunction = void (*)();

// Filled by the first successful search and reused afterwards. Null means not found so far, so the
// next use of the command searches again.
CmdShutdownFunction cmdShutdown = nullptr;

// A name's index here selects its row in presetLines. The order is also the one in which
// completions are offered.
constexpr const char* presetNames[] = {"none", "sla", "normal", "full"};
// Every row sets the same seven variables, so going from full to sla also puts mox_loads_uncap and
// mox_loads_norender back to 0. A row with fewer lines would still compile, but its missing ends
// would be null pointers that FastLoadPresetCommand hands to the engine.
constexpr int presetLineCount = 7;

// One column of the preset table per preset, in the order of presetNames.
constexpr const char* presetLines[][presetLineCount] = {
    {"ui_loadingscreen_transition_time 1.0", "ui_loadingscreen_fadein_time 1.0",
     "ui_loadingscreen_mintransition_time 0.5", "mox_disable_progress_bar_update 0",
     "mox_prevent_mat_snapshot_recompute 0", "mox_loads_uncap 0", "mox_loads_norender 0"},
    {"ui_loadingscreen_transition_time 0.0", "ui_loadingscreen_fadein_time 0.0",
     "ui_loadingscreen_mintransition_time 0.0", "mox_disable_progress_bar_update 1",
     "mox_prevent_mat_snapshot_recompute 1", "mox_loads_uncap 0", "mox_loads_norender 0"},
    {"ui_loadingscreen_transition_time 0.0", "ui_loadingscreen_fadein_time 0.0",
     "ui_loadingscreen_mintransition_time 0.0", "mox_disable_progress_bar_update 1",
     "mox_prevent_mat_snapshot_recompute 1", "mox_loads_uncap 1", "mox_loads_norender 0"},
    {"ui_loadingscreen_transition_time 0.0", "ui_loadingscreen_fadein_time 0.0",
     "ui_loadingscreen_mintransition_time 0.0", "mox_disable_progress_bar_update 2",
     "mox_prevent_mat_snapshot_recompute 1", "mox_loads_uncap 1", "mox_loads_norender 1"},
};
// A name added without its row stops the build here instead of letting the command read past the
// table.
static_assert(std::size(presetLines) == std::size(presetNames));

// Declared ahead of the registrations because the two need each other: the command objects take
// these handlers, and FastLoadPresetCommand prints the help of its own command object.
void ClearLinesCommand(const CommandArgs&);
void DeleteAliasCommandsCommand(const CommandArgs&);
void FastLoadPresetCommand(const CommandArgs& args);
int FastLoadPresetCompletion(const char* partial, char commands[64][64]);
void ToggleWaitCommand(const CommandArgs&);

} // namespace

MOX_COMMAND(mox_clear_lines, "mox_clear_lines", ClearLinesCommand,
            "mox_clear_lines - clears all active drawline overlays\n");
MOX_COMMAND(mox_delete_alias_cmds, "mox_delete_alias_cmds", DeleteAliasCommandsCommand,
            "mox_delete_alias_cmds - deletes all alias commands\n");
MOX_COMMAND(mox_fast_load_preset, "mox_fast_load_preset", FastLoadPresetCommand,
            "mox_fast_load_preset <preset> - sets all loading fixes to preset values\n", 0,
            FastLoadPresetCompletion);
MOX_COMMAND(mox_togglewait, "mox_togglewait", ToggleWaitCommand,
            "mox_togglewait - enables or disables \"wait\" for the command buffer\n");

namespace {

// The engine keeps a fixed number of drawline overlays and replaces the oldest with each new
// one: this many empty lines push every visible one out.
constexpr int drawlineSlots = 20;

void ClearLinesCommand(const CommandArgs&) {
    for (int i = 0; i < drawlineSlots; ++i) {
        engine->ExecuteCommand("drawline 0 0 0 0 0 0", true);
    }
}

// Scans the engine image for the signature and lets CmdShutdown::Find choose among the matches.
// The image's base and size go along because Find checks addresses against them before reading
// there. A result of 0 becomes a null pointer, the same answer as for a module that is not found.
CmdShutdownFunction LocateCmdShutdown() {
    ModuleInfo image{};
    if (!ProcessModules::Find(engine->Name(), &image)) {
        return nullptr;
    }
    const auto matches = PatternScanner::ScanAll(engine->Name(), SigCmdShutdown, SigCmdShutdownOffset);
    return reinterpret_cast<CmdShutdownFunction>(CmdShutdown::Find(matches, image.base, image.size));
}

void DeleteAliasCommandsCommand(const CommandArgs&) {
    // The search runs at the first use of the command, not at load, and is skipped once it has
    // succeeded.
    if (cmdShutdown == nullptr) {
        cmdShutdown = LocateCmdShutdown();
    }
    if (cmdShutdown == nullptr) {
        console->Print("Unable to find Cmd_Shutdown() function!\n");
        return;
    }
    cmdShutdown();
}

void FastLoadPresetCommand(const CommandArgs& args) {
    // The count includes the command's own name, so 2 means exactly one preset.
    if (args.ArgC() != 2) {
        console->Print("%s", mox_fast_load_preset.Help());
        return;
    }
    for (std::size_t preset = 0; preset < std::size(presetNames); ++preset) {
        if (std::strcmp(args[1], presetNames[preset]) == 0) {
            for (const char* line : presetLines[preset]) {
                engine->ExecuteCommand(line, false);
            }
            return;
        }
    }
    console->Print("Unknown preset %s!\n", args[1]);
    console->Print("%s", mox_fast_load_preset.Help());
}

// The partial line holds the command's name; the presets complete what follows the first blank.
int FastLoadPresetCompletion(const char* partial, char commands[64][64]) {
    const char* blank = std::strchr(partial, ' ');
    // With no blank yet, the typed part is empty and all four presets match. For
    // "mox_fast_load_preset n" it is "n", which leaves none and normal.
    const std::string typed = blank != nullptr ? blank + 1 : "";
    int count = 0;
    for (const char* name : presetNames) {
        if (std::strncmp(name, typed.c_str(), typed.size()) == 0) {
            // At most four rows are filled, and the longest text, with normal, has 27 characters,
            // so both dimensions of the array suffice.
            std::snprintf(commands[count++], 64, "mox_fast_load_preset %s", name);
        }
    }
    return count;
}

void ToggleWaitCommand(const CommandArgs&) {
    // Only the first flag is read and both are written from it, so they agree afterwards: 1 and 0
    // become 0 and 0.
    const bool allowed = *engine->waitEnabled != 0;
    *engine->waitEnabled = allowed ? 0 : 1;
    *engine->waitEnabled2 = allowed ? 0 : 1;
    console->Print("%s wait!\n", allowed ? "Disabled" : "Enabled");
}

// Entries of other units are found by name, so that the masks apply to whichever of them exist.
void SetCommandMask(const char* name, int mask) {
    for (auto* command : ConsoleCommand::GetList()) {
        if (command->Record() != nullptr && std::strcmp(command->Record()->name, name) == 0) {
            command->UniqueFor(mask);
        }
    }
}

void SetVariableMask(const char* name, int mask) {
    for (auto* variable : ConsoleVariable::GetList()) {
        // References are passed over because their records belong to engine variables; the mask is
        // meant for the plugin's own entries.
        if (!variable->IsReference() && variable->Record() != nullptr &&
            std::strcmp(variable->Record()->name, name) == 0) {
            variable->UniqueFor(mask);
        }
    }
}

} // namespace

namespace CmdShutdown {

// Each match is the address of a pointer in the engine's code. The match whose pointer leads to
// the function's name decides which call is meant, and no fitting match gives 0.
std::uintptr_t Find(std::span<const std::uintptr_t> matches, std::uintptr_t imageBase,
                    std::size_t imageSize) {
    static constexpr char name[] = "Cmd_Shutdown()";
    const std::uintptr_t imageEnd = imageBase + imageSize;
    for (const auto match : matches) {
        std::uintptr_t text = 0;
        Memory::Read(match, text);
        // The first two tests keep the subtraction from wrapping below zero. The third leaves room
        // for the 15 bytes compared next, so a pointer to 10 bytes before the image's end is
        // skipped.
        if (text < imageBase || text > imageEnd || imageEnd - text < sizeof(name)) {
            continue;
        }
        // The terminating zero is compared too, so a longer text that merely begins with the name
        // does not match.
        if (std::memcmp(reinterpret_cast<const void*>(text), name, sizeof(name)) == 0) {
            return Memory::RelativeTarget(match + 10);
        }
    }
    return 0;
}

} // namespace CmdShutdown

void Cheats::Init() {
    // Bound before the unlock below, which binds by name just those variables that are still
    // empty.
    sv_laser_cube_autoaim = ConsoleVariable("sv_laser_cube_autoaim");
    ui_loadingscreen_transition_time = ConsoleVariable("ui_loadingscreen_transition_time");
    ui_loadingscreen_fadein_time = ConsoleVariable("ui_loadingscreen_fadein_time");
    ui_loadingscreen_mintransition_time = ConsoleVariable("ui_loadingscreen_mintransition_time");
    hide_gun_when_holding = ConsoleVariable("hide_gun_when_holding");

    // The masks are set before RegisterAll so that they are in place when the entries are
    // registered.
    mox_disable_challenge_stats_hud.UniqueFor(GameVersion::Portal2);
    for (const char* name : {"mox_workshop", "mox_workshop_list", "mox_workshop_update"}) {
        SetCommandMask(name, GameVersion::Portal2 | GameVersion::ApertureTag);
    }
    SetVariableMask("mox_fix_reloaded_cheats", GameVersion::PortalReloaded);

    if (cvars != nullptr) {
        cvars->Unlock();
    }

    ConsoleVariable::RegisterAll();
    ConsoleCommand::RegisterAll();

    mox_hud_text.AddCallback(&HudText::OnLegacyTextChanged);
}

void Cheats::Shutdown() {
    // Locking has to come first: it restores flags through the same variable objects that are
    // emptied at the end of this function.
    if (cvars != nullptr) {
        cvars->Lock();
    }
    ConsoleVariable::UnregisterAll();
    ConsoleCommand::UnregisterAll();
    // The engine variables may leave with their modules before the plugin is loaded again.
    for (auto* variable :
         {&sv_laser_cube_autoaim, &ui_loadingscreen_transition_time, &ui_loadingscreen_fadein_time,
          &ui_loadingscreen_mintransition_time, &hide_gun_when_holding}) {
        *variable = ConsoleVariable();
    }
}
