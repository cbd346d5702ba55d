#include "tools/Cheats.hpp"

#include "Utils/Command.hpp"
#include "Utils/Variable.hpp"

ConsoleVariable mox_aircontrol("mox_aircontrol", "0", 0.0f, 2.0f,
                               "Enables more air-control on the server.\n");
ConsoleVariable mox_autojump("mox_autojump", "0", 0.0f, 1.0f, "Enables automatic jumping on the server.\n");
ConsoleVariable
    mox_duckjump("mox_duckjump", "0", 0.0f, 1.0f,
                 "Allows duck-jumping even when fully crouched, similar to prevent_crouch_jump.\n");
ConsoleVariable mox_jumpboost("mox_jumpboost", "0", 0.0f,
                              "Enables special game movement on the server.\n0 = Default,\n1 = Orange Box "
                              "Engine,\n2 = Pre-OBE.\n");
ConsoleVariable mox_show_entinp("mox_show_entinp", "0", 0.0f, 1.0f, "Print all entity inputs to console.\n");

void Cheats::Init() {
    ConsoleVariable::RegisterAll();
    ConsoleCommand::RegisterAll();
}

void Cheats::Shutdown() {
    ConsoleVariable::UnregisterAll();
    ConsoleCommand::UnregisterAll();
}
