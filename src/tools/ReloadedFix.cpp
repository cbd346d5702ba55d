#include "tools/ReloadedFix.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/Server.hpp"
#include "MOX.hpp"
#include "Utils/ConsoleLine.hpp"

ReloadedFix* reloadedFix = nullptr;

MOX_VARIABLE(mox_fix_reloaded_cheats, "mox_fix_reloaded_cheats", "1", 0, 1,
             "Overrides map execution of specific console commands in Reloaded in "
             "order to separate map usage from player usage for these commands.\n");

namespace {

// The engine's command-buffer target of the server, and the source the fix's lines carry.
constexpr int ServerCommandTarget = 2;
constexpr int MapCommandSource = 0;

const char* CheatsText() {
    return !!sv_cheats ? sv_cheats.GetString() : "0";
}

void Empty(EntityInputValue& value) {
    value.value.text = "";
}

enum class MapCommand { Other, Clear, Cheats, Linkage };

// By the name the engine runs the command by, so that a quoted or capitalised name is taken over
// as well.
MapCommand Kind(std::string_view command) {
    if (ConsoleLine::NameBeginsWith(command, "clear")) {
        return MapCommand::Clear;
    }
    if (ConsoleLine::NameBeginsWith(command, "sv_cheats")) {
        return MapCommand::Cheats;
    }
    if (ConsoleLine::NameBeginsWith(command, "change_portalgun_linkage_id")) {
        return MapCommand::Linkage;
    }
    return MapCommand::Other;
}

void QueueForServer(const std::string& line) {
    engine->addText(ServerCommandTarget, line.c_str(), MapCommandSource);
}

} // namespace

ReloadedFix::ReloadedFix() {
    hasLoaded = true;
}

void ReloadedFix::OnEntityInput(const char* className, const char* input, EntityInputValue& value) {
    if (mox.game == nullptr || !mox.game->Is(GameVersion::PortalReloaded) ||
        !mox_fix_reloaded_cheats.GetBool() || className == nullptr || input == nullptr) {
        return;
    }
    // Only text values carry commands and scripts.
    if (value.type != EntityInputValue::Text || value.value.text == nullptr) {
        return;
    }
    if (std::strcmp(className, "point_servercommand") == 0 && std::strcmp(input, "Command") == 0) {
        TakeOverMapCommands(value);
    }
    if (std::strcmp(input, "RunScriptCode") == 0 && std::strcmp(value.value.text, "setPortalID()") == 0) {
        Empty(value);
        SetPortalLinkage();
    }
}

void ReloadedFix::TakeOverMapCommands(EntityInputValue& value) {
    const auto commands = ConsoleLine::Commands(value.value.text);
    if (std::none_of(commands.begin(), commands.end(),
                     [](std::string_view command) { return Kind(command) != MapCommand::Other; })) {
        return;
    }
    // The line goes to the server's buffer in parts instead, in its order: what the fix takes over
    // must not run with the map's text, and the map's other commands still run.
    Empty(value);
    for (const auto command : commands) {
        switch (Kind(command)) {
        case MapCommand::Clear:
            break;
        case MapCommand::Cheats: {
            const auto setting = ConsoleLine::VariableValue(command);
            mapCheats = !setting.empty() && setting.front() != '0';
            break;
        }
        case MapCommand::Linkage:
            if (mapCheats) {
                QueueForServer("sv_cheats 1; " + std::string(command) + "; sv_cheats " + CheatsText());
            }
            break;
        case MapCommand::Other:
            QueueForServer(std::string(command));
            break;
        }
    }
}

void ReloadedFix::SetPortalLinkage() {
    void* player = client->GetPlayer(engine->GetLocalPlayerIndex());
    if (player == nullptr) {
        return;
    }
    const float y = client->GetAbsOrigin(player).y;
    const int linkage = y >= 0.0f ? 1 : 0;
    if (mapCheats) {
        char line[LineSize];
        std::snprintf(line, sizeof(line), "sv_cheats 1;change_portalgun_linkage_id %d;sv_cheats %s", linkage,
                      CheatsText());
        engine->ExecuteCommand(line);
    }
    engine->ExecuteCommand(y < 0.0f ? "ent_fire @present_teleport Trigger"
                                    : "ent_fire @future_teleport Trigger");
    engine->ExecuteCommand("ent_fire @draw_ghosting Trigger");
}
