#include "tools/Cheats.hpp"

#include "Utils/Command.hpp"
#include "Utils/Variable.hpp"

ConsoleVariable mox_disable_no_focus_sleep("mox_disable_no_focus_sleep", "0", 0.0f, 1.0f,
                                           "Does not yield the CPU when game is not focused.\n");
ConsoleVariable mox_disable_progress_bar_update("mox_disable_progress_bar_update", "0", 0.0f, 2.0f,
                                                "Disables excessive usage of progress bar.\n");
ConsoleVariable mox_prevent_mat_snapshot_recompute(
    "mox_prevent_mat_snapshot_recompute", "0", 0.0f, 1.0f,
    "Shortens loading times by preventing state snapshot recomputation.\n");

void Cheats::Init() {
    ConsoleVariable::RegisterAll();
    ConsoleCommand::RegisterAll();
}

void Cheats::Shutdown() {
    ConsoleVariable::UnregisterAll();
    ConsoleCommand::UnregisterAll();
}
