#pragma once
#include "Utils/EngineRecords.hpp"
#include "Utils/Feature.hpp"
#include "Utils/Variable.hpp"

// Portal Reloaded's maps run console commands through entity inputs: turning cheats on and off,
// clearing the console, changing the portal gun's linkage. This keeps the map's use of sv_cheats
// apart from the player's and replaces the map's setPortalID() script.
class ReloadedFix : public Feature {
public:
    // Lines the fix runs are formatted into buffers of this size.
    static constexpr int LineSize = 128;

    // The map's last sv_cheats command asked for cheats.
    bool mapCheats;

    ReloadedFix();

    // May empty the value, so that the game's handler receives an empty command.
    void OnEntityInput(const char* className, const char* input, EntityInputValue& value);
    void SetPortalLinkage();

private:
    // Empties a command line of the map that holds a command the fix takes over.
    void TakeOverMapCommands(EntityInputValue& value);
};

extern ReloadedFix* reloadedFix;

extern ConsoleVariable mox_fix_reloaded_cheats;
