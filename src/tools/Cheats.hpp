#pragma once
#include <cstdint>
#include <span>

#include "Utils/Variable.hpp"

// Binds engine variables and registers every own console entry of the running game at load;
// undoes it at exit.
class Cheats {
public:
    void Init();
    void Shutdown();
};

namespace CmdShutdown {
// The alias-freeing routine among the matches of its signature (each match at the pushed text's
// address): the first match that pushes "Cmd_Shutdown()" gives it, through its second call. A
// pushed address outside [imageBase, imageBase + imageSize) is never read. 0 when none does.
std::uintptr_t Find(std::span<const std::uintptr_t> matches, std::uintptr_t imageBase, std::size_t imageSize);
} // namespace CmdShutdown

extern ConsoleVariable mox_aircontrol;
extern ConsoleVariable mox_autojump;
extern ConsoleVariable mox_autorecord;
extern ConsoleVariable mox_challenge_autostop;
extern ConsoleVariable mox_disable_challenge_stats_hud;
extern ConsoleVariable mox_disable_no_focus_sleep;
extern ConsoleVariable mox_disable_progress_bar_update;
extern ConsoleVariable mox_disable_steam_pause;
extern ConsoleVariable mox_duckjump;
extern ConsoleVariable mox_jumpboost;
extern ConsoleVariable mox_prevent_mat_snapshot_recompute;
extern ConsoleVariable mox_show_entinp;

// Engine variables the plugin unlocks; empty until the plugin's entries are registered.
extern ConsoleVariable sv_laser_cube_autoaim;
extern ConsoleVariable ui_loadingscreen_transition_time;
extern ConsoleVariable ui_loadingscreen_fadein_time;
extern ConsoleVariable ui_loadingscreen_mintransition_time;
extern ConsoleVariable hide_gun_when_holding;
