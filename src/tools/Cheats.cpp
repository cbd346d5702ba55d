#include "tools/Cheats.hpp"

#include "Utils/Command.hpp"
#include "Utils/Variable.hpp"

void Cheats::Init() {
    ConsoleVariable::RegisterAll();
    ConsoleCommand::RegisterAll();
}

void Cheats::Shutdown() {
    ConsoleVariable::UnregisterAll();
    ConsoleCommand::UnregisterAll();
}
