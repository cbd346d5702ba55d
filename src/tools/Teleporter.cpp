/*
 * Saves the local player's position and view angles per split-screen slot and brings the player
 * back to them on a console command. Both commands turn the engine's player index into a slot and
 * pass it to the global instance, which keeps one record per slot. Saving reads the position from
 * the server; teleporting sets the angles through the engine and then runs a setpos line. A save
 * has to come first, because a record that is not set is refused.
 */
#include "tools/Teleporter.hpp"

#include <cmath>
#include <cstdio>

#include "games/OffsetTable.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/Server.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"

Teleporter* teleporter = nullptr;

namespace {

// "%f" of the largest float has 39 digits before the point and 6 after it, and a sign: three of
// them, the command's name and the blanks fit, so no coordinate is ever cut.
constexpr std::size_t LargestNumberLength = 1 + 39 + 1 + 6;
// sizeof counts the terminator, so this is 8 + 3 * 48 = 152 bytes; the longest line needs 7 + 3 *
// 47 + 2 = 150 characters and its terminator.
constexpr std::size_t SetPosLineSize = sizeof("setpos ") + 3 * (LargestNumberLength + 1);

// Records are indexed from 0 and players from 1: player 1 uses slot 0, and an index of 0 gives -1,
// for which SlotRecordAt returns null.
int LocalSlot() {
    return engine->GetLocalPlayerIndex() - 1;
}

void SaveLocation(const CommandArgs&) {
    if (teleporter != nullptr) {
        teleporter->Save(LocalSlot());
    }
}

void TeleportToLocation(const CommandArgs&) {
    if (teleporter != nullptr) {
        teleporter->Teleport(LocalSlot());
    }
}

} // namespace

MOX_COMMAND(mox_teleport_setpos, "mox_teleport_setpos", SaveLocation,
            "mox_teleport_setpos - saves current location for teleportation\n");
MOX_COMMAND(mox_teleport, "mox_teleport", TeleportToLocation,
            "mox_teleport - teleports the player to the last saved location\n");

Teleporter::Teleporter() {
    for (int slot = 0; slot < Offsets::MaxSplitScreenPlayers; ++slot) {
        // The braces value-initialize the record, so isSet starts false and Teleport refuses the
        // slot until Save has filled it.
        players.push_back(new TeleporterRecord{});
    }
    hasLoaded = true;
}

Teleporter::~Teleporter() {
    for (auto* player : players) {
        delete player;
    }
}

TeleporterRecord* Teleporter::SlotRecordAt(int slot) {
    if (slot < 0 || slot >= static_cast<int>(players.size())) {
        return nullptr;
    }
    return players[static_cast<std::size_t>(slot)];
}

void Teleporter::Save(int slot) {
    TeleporterRecord* record = SlotRecordAt(slot);
    // Adding 1 undoes the subtraction in LocalSlot, since the server is asked by player index.
    void* player = server->GetPlayer(slot + 1);
    if (record == nullptr || player == nullptr) {
        return;
    }
    record->origin = server->GetAbsOrigin(player);
    record->angles = engine->GetAngles(slot);
    record->isSet = true;
    console->Print("Saved location: %.3f %.3f %.3f\n", record->origin.x, record->origin.y, record->origin.z);
}

void Teleporter::Teleport(int slot) {
    if (engine->demoplayer->IsPlaying()) {
        return;
    }
    if (!CheatsOn()) {
        console->Print("Cannot teleport without sv_cheats 1!\n");
        return;
    }
    const TeleporterRecord* record = SlotRecordAt(slot);
    if (record == nullptr || !record->isSet) {
        console->Print("Location not set! Use mox_teleport_setpos.\n");
        return;
    }
    const std::string line = SetPosLine(record->origin);
    // The engine would read "nan" or "inf" as 0 and put the player somewhere else.
    if (line.empty()) {
        console->Print("Cannot teleport to a location that is not finite!\n");
        return;
    }
    // The setpos line carries only the position, so the view is restored separately. Every refusal
    // comes earlier, so a refused teleport leaves the view as it was.
    engine->SetAngles(slot, record->angles);
    engine->ExecuteCommand(line.c_str());
}

std::string Teleporter::SetPosLine(const Vector3f& origin) {
    if (!std::isfinite(origin.x) || !std::isfinite(origin.y) || !std::isfinite(origin.z)) {
        return {};
    }
    char text[SetPosLineSize];
    std::snprintf(text, sizeof(text), "setpos %f %f %f", static_cast<double>(origin.x),
                  static_cast<double>(origin.y), static_cast<double>(origin.z));
    return text;
}
