#pragma once
#include "Utils/Variable.hpp"

// Binds engine variables and registers every own console entry of the running game at load;
// undoes it at exit.
class Cheats {
public:
    void Init();
    void Shutdown();
};

extern ConsoleVariable mox_disable_no_focus_sleep;
extern ConsoleVariable mox_disable_progress_bar_update;
extern ConsoleVariable mox_prevent_mat_snapshot_recompute;
