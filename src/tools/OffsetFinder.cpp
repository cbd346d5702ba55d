/*
 * Turns a class name and a property name into a byte offset by walking the linked class lists of
 * the client and server modules. The two entry tables pair such names with global integers; for
 * each row the list is fetched, the class found, its property table searched depth first, and a
 * hit stored through the row's pointer. The search templates serve both sides because they use
 * only field names that the two layouts share. Two console commands run the same lookup on typed
 * names.
 */
#include "tools/OffsetFinder.hpp"

#include <cstdint>
#include <cstring>

#include "games/OffsetTable.hpp"
#include "tools/NetworkClasses.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/Memory.hpp"
#include "Utils/VtableHook.hpp"

OffsetFinder* offsetFinder = nullptr;

namespace NetPropOffsets {

// Namespace-scope integers start at 0, which is also the value for not found, so readers see the
// same thing before the search as after a miss.
int C_m_vecVelocity;
int C_m_vecViewOffset;
int C_m_hGroundEntity;
int C_m_iBonusChallenge;
int C_m_StatsThisLevel;

int S_m_nWaterLevel;
int S_m_iName;
int S_m_vecVelocity;
int S_m_fFlags;
int S_m_flMaxspeed;
int S_m_vecViewOffset;
int S_m_hGroundEntity;
int S_m_bDucked;
int S_m_flFriction;
int S_m_nTickBase;
int S_m_InAirState;
int S_m_StatsThisLevel;
int S_iNumPortalsPlaced;
int S_m_hActiveWeapon;
int S_m_bActivated;
int S_m_bIsPortal2;
int S_m_bCanFirePortal1;
int S_m_bCanFirePortal2;
int S_m_hPrimaryPortal;
int S_m_hSecondaryPortal;
int S_m_iPortalLinkageGroupID;

// The length is fixed in the header and must change together with the rows: too many rows do not
// compile, while too few leave entries with null names that could reach std::strcmp.
const Entry clientSide[ClientCount] = {
    {"CBasePlayer", "m_vecVelocity[0]", &C_m_vecVelocity},
    {"CBasePlayer", "m_vecViewOffset[0]", &C_m_vecViewOffset},
    {"CBasePlayer", "m_hGroundEntity", &C_m_hGroundEntity},
    {"CBasePlayer", "m_iBonusChallenge", &C_m_iBonusChallenge},
    {"CPortal_Player", "m_StatsThisLevel", &C_m_StatsThisLevel},
};

// Names are compared whole and case-sensitively, so the [0] in "m_vecVelocity[0]" is part of what
// has to match.
const Entry serverSide[ServerCount] = {
    {"CBasePlayer", "m_nWaterLevel", &S_m_nWaterLevel},
    {"CBasePlayer", "m_iName", &S_m_iName},
    {"CBasePlayer", "m_vecVelocity[0]", &S_m_vecVelocity},
    {"CBasePlayer", "m_fFlags", &S_m_fFlags},
    {"CBasePlayer", "m_flMaxspeed", &S_m_flMaxspeed},
    {"CBasePlayer", "m_vecViewOffset[0]", &S_m_vecViewOffset},
    {"CBasePlayer", "m_hGroundEntity", &S_m_hGroundEntity},
    {"CBasePlayer", "m_bDucked", &S_m_bDucked},
    {"CBasePlayer", "m_flFriction", &S_m_flFriction},
    {"CBasePlayer", "m_nTickBase", &S_m_nTickBase},
    {"CPortal_Player", "m_InAirState", &S_m_InAirState},
    {"CPortal_Player", "m_StatsThisLevel", &S_m_StatsThisLevel},
    {"CPortal_Player", "iNumPortalsPlaced", &S_iNumPortalsPlaced},
    {"CPortal_Player", "m_hActiveWeapon", &S_m_hActiveWeapon},
    {"CProp_Portal", "m_bActivated", &S_m_bActivated},
    {"CProp_Portal", "m_bIsPortal2", &S_m_bIsPortal2},
    {"CWeaponPortalgun", "m_bCanFirePortal1", &S_m_bCanFirePortal1},
    {"CWeaponPortalgun", "m_bCanFirePortal2", &S_m_bCanFirePortal2},
    {"CWeaponPortalgun", "m_hPrimaryPortal", &S_m_hPrimaryPortal},
    {"CWeaponPortalgun", "m_hSecondaryPortal", &S_m_hSecondaryPortal},
    {"CWeaponPortalgun", "m_iPortalLinkageGroupID", &S_m_iPortalLinkageGroupID},
};

// Each row is looked up on its own, so one miss does not stop the rest.
void FindClientSide() {
    for (const auto& entry : clientSide) {
        OffsetFinder::ClientSide(entry.className, entry.propName, entry.offset);
    }
}

void FindServerSide() {
    for (const auto& entry : serverSide) {
        OffsetFinder::ServerSide(entry.className, entry.propName, entry.offset);
    }
}

} // namespace NetPropOffsets

using namespace NetworkClasses;

namespace {

// The game nests a handful of tables deep; a table that (wrongly) contains itself must not
// recurse forever.
constexpr int MaxNesting = 32;

// Only the engine's name may be null; the wanted one goes to std::strcmp unchecked.
bool NameIs(const char* name, const char* wanted) {
    return name != nullptr && std::strcmp(name, wanted) == 0;
}

// The property's offset inside the table, with nested tables' offsets added up in 16 bits as the
// engine stores them; 0 is a miss, so a property at offset 0 of its table reads as missing too.
template <typename Table>
std::int16_t SearchTable(const Table* table, const char* propName, int depth) {
    // The class's own table is depth 0, so tables down to depth 32 are searched and anything
    // deeper counts as a miss.
    if (table == nullptr || table->props == nullptr || depth > MaxNesting) {
        return 0;
    }
    for (std::int32_t i = 0; i < table->count; ++i) {
        const auto& prop = table->props[i];
        // The name is tested before the type, so a property holding a nested table can itself be
        // found by name, without a look inside it.
        if (NameIs(prop.name, propName)) {
            return static_cast<std::int16_t>(prop.offset);
        }
        if (prop.type == NestedTableType) {
            // A match at 24 in a table whose property sits at 1000 gives 1024. A nested result of
            // 0 counts as a miss, and the loop goes on to the next property.
            if (const auto nested = SearchTable(prop.dataTable, propName, depth + 1); nested != 0) {
                return static_cast<std::int16_t>(prop.offset + nested);
            }
        }
    }
    return 0;
}

// Only the first class of that name is searched, found or not.
template <typename Class>
int SearchClasses(const Class* first, const char* className, const char* propName) {
    // A null list, as ClassList returns without the interface, skips the loop and reads as a miss.
    for (const auto* entry = first; entry != nullptr; entry = entry->next) {
        if (NameIs(entry->name, className)) {
            return SearchTable(entry->table, propName, 0);
        }
    }
    return 0;
}

// The list head comes from calling the virtual function at the given slot of the module's
// interface object, so the slot must belong to that very interface.
template <typename Class>
const Class* ClassList(const char* moduleName, const char* interfaceName, int slot) {
    void* object = GetInterface(moduleName, interfaceName);
    return object != nullptr ? Memory::CallSlot<const Class*>(object, slot) : nullptr;
}

// The hit is stored before the second check, so that check warns only if the target still holds 0.
// A target with an offset from an earlier search keeps it on a miss, and a null target gets no
// warning.
void Report(const char* className, const char* propName, int found, int* out, const char* side) {
    if (found != 0) {
        console->DevMsg("Found %s::%s at %i (%s)\n", className, propName, found, side);
        if (out != nullptr) {
            *out = found;
        }
    }
    if (out != nullptr && *out == 0) {
        console->DevWarning("Failed to find offset for: %s::%s (%s)\n", className, propName, side);
    }
}

// The lookup is a template argument, so one body serves both commands. The count of 3 includes the
// command's own name.
template <void (*Find)(const char*, const char*, int*)>
void FindCommand(const CommandArgs& args, const char* help) {
    if (args.ArgC() != 3) {
        console->Print("%s", help);
        return;
    }
    // Starts at 0 so that a miss prints 0 and also triggers the warning in Report.
    int offset = 0;
    Find(args[1], args[2], &offset);
    console->Print("%s::%s = %d\n", args[1], args[2], offset);
}

constexpr const char* clientHelp =
    "mox_find_client_offset <class_name> <prop_name> - finds prop offset in specified client class\n";
constexpr const char* serverHelp =
    "mox_find_server_offset <class_name> <prop_name> - finds prop offset in specified server class\n";

} // namespace

OffsetFinder::OffsetFinder() {
    hasLoaded = true;
}

void OffsetFinder::ClientSide(const char* className, const char* propName, int* out) {
    const auto* classes = ClassList<ClientClass>("client.dll", "VClient016", Offsets::GetClientClassList);
    Report(className, propName, SearchClasses(classes, className, propName), out, "client-side");
}

void OffsetFinder::ServerSide(const char* className, const char* propName, int* out) {
    const auto* classes =
        ClassList<ServerClass>("server.dll", "ServerGameDLL005", Offsets::GetServerClassList);
    Report(className, propName, SearchClasses(classes, className, propName), out, "server-side");
}

// The lambda adds the help text, which the callback's single parameter does not carry.
MOX_COMMAND(
    mox_find_client_offset, "mox_find_client_offset",
    [](const CommandArgs& args) { FindCommand<OffsetFinder::ClientSide>(args, clientHelp); }, clientHelp);
MOX_COMMAND(
    mox_find_server_offset, "mox_find_server_offset",
    [](const CommandArgs& args) { FindCommand<OffsetFinder::ServerSide>(args, serverHelp); }, serverHelp);
