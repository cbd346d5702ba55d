#include "tools/ReloadedFix.hpp"

#include <cstdio>
#include <cstring>
#include <string>

#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/Server.hpp"
#include "MOX.hpp"

ReloadedFix* reloadedFix = nullptr;

MOX_VARIABLE(mox_fix_reloaded_cheats, "mox_fix_reloaded_cheats", "1", 0, 1,
             "Overrides map execution of specific console commands in Reloaded in "
             "order to separate map usage from player usage for these commands.\n");

namespace {

// The engine's command-buffer target of the server, and the source the fix's lines carry.
constexpr int ServerCommandTarget = 2;
constexpr int MapCommandSource = 0;
// "sv_cheats " is ten characters: the value starts right after them.
constexpr std::size_t CheatsValueAt = 10;

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

const char* CheatsText() {
    return !!sv_cheats ? sv_cheats.GetString() : "0";
}

void Empty(EntityInputValue& value) {
    value.value.text = "";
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
    const char* text = value.value.text;
    if (std::strcmp(className, "point_servercommand") == 0 && std::strcmp(input, "Command") == 0) {
        if (StartsWith(text, "clear")) {
            Empty(value);
        } else if (StartsWith(text, "sv_cheats")) {
            mapCheats = std::strlen(text) > CheatsValueAt && text[CheatsValueAt] != '0';
            Empty(value);
        } else if (StartsWith(text, "change_portalgun_linkage_id")) {
            const std::string command = text;
            Empty(value);
            if (mapCheats) {
                const std::string line = "sv_cheats 1; " + command + "; sv_cheats " + CheatsText();
                engine->addText(ServerCommandTarget, line.c_str(), MapCommandSource);
            }
        }
    }
    if (std::strcmp(input, "RunScriptCode") == 0 && std::strcmp(value.value.text, "setPortalID()") == 0) {
        Empty(value);
        SetPortalLinkage();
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
