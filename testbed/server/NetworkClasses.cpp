// The server's networked classes and their property tables, nested as the game nests them: a
// player's properties sit in its own table, in its local-data table, in the local block inside
// that, and in the tables of its base classes, so that a search has to walk nested tables and
// add up their offsets.
#include <cstddef>

#include "server/ServerRecords.hpp"

namespace server {
namespace {

// The braces zero whatever is not assigned here, so a plain property has a null dataTable and zero
// flags. The offset counts from the start of the block its table describes, which is not
// necessarily the start of the entity.
constexpr SendProp Prop(const char* name, int type, std::size_t offset) {
    SendProp prop{};
    prop.type = type;
    prop.name = name;
    prop.offset = static_cast<std::int32_t>(offset);
    return prop;
}

// The offset is where the nested block starts, and a search adds it to the offsets inside. For
// m_flDucktime the path from the portal player is baseclass 0, localdata 0, m_Local 1040, then 8
// within the block, giving 1048.
constexpr SendProp Nested(const char* name, SendTable* table, std::size_t offset) {
    SendProp prop = Prop(name, kPropDataTable, offset);
    prop.dataTable = table;
    return prop;
}

// The array is taken by reference so that its length is deduced and cannot drift from the count.
// The table keeps a pointer to the array, not a copy, so the array needs static storage.
template <std::size_t Count>
constexpr SendTable Table(const char* name, SendProp (&props)[Count]) {
    // The values are positional and follow SendTable's field order: props, count, name, precalc,
    // initialized, padding.
    return {props, static_cast<std::int32_t>(Count), name, nullptr, 1, {}};
}

#define FIELD(name) offsetof(ServerEntity, name)

// Every table below is filled by the compiler, not by code run at start-up: an initialiser that
// stores two addresses and returns would match the data-map initialisers' signature.

SendProp baseEntityProps[] = {
    Prop("m_flSimulationTime", kPropInt, 116),
    Prop("m_vecOrigin", kPropVector, FIELD(localOrigin)),
    Prop("m_angRotation", kPropVector, FIELD(localAngles)),
    Prop("m_nModelIndex", kPropInt, 120),
    Prop("m_fEffects", kPropInt, 212),
    Prop("m_iTeamNum", kPropInt, FIELD(teamNumber)),
    Prop("m_iName", kPropString, FIELD(name)),
};
// The literal offsets 116, 120 and 212 above fall inside padding of ServerEntity, so no named
// field backs them. If that padding is rearranged, these numbers do not follow by themselves as
// the FIELD entries do.
SendTable baseEntity = Table("DT_BaseEntity", baseEntityProps);

// A base class table is nested at 0 because its offsets already count from the start of the same
// entity.
SendProp combatCharacterProps[] = {
    Nested("baseclass", &baseEntity, 0),
    Prop("m_flNextAttack", kPropFloat, 604),
    Prop("m_hActiveWeapon", kPropInt, FIELD(activeWeapon)),
};
// No entry in the class list points here; the table is reached through the player's "baseclass"
// property.
SendTable combatCharacter = Table("DT_BaseCombatCharacter", combatCharacterProps);

// These offsets are relative to PlayerLocal, so they are too small on their own: m_bDucked is 16
// here and 1040 + 16 = 1056 in the entity.
SendProp localProps[] = {
    Prop("m_iHideHUD", kPropInt, offsetof(PlayerLocal, hideHud)),
    Prop("m_flFallVelocity", kPropFloat, offsetof(PlayerLocal, fallVelocity)),
    Prop("m_flDucktime", kPropFloat, offsetof(PlayerLocal, duckTime)),
    Prop("m_flDuckJumpTime", kPropFloat, offsetof(PlayerLocal, duckJumpTime)),
    Prop("m_bDucked", kPropInt, offsetof(PlayerLocal, ducked)),
    Prop("m_bDucking", kPropInt, offsetof(PlayerLocal, ducking)),
    Prop("m_bInDuckJump", kPropInt, offsetof(PlayerLocal, inDuckJump)),
    Prop("m_flStepSize", kPropFloat, offsetof(PlayerLocal, stepSize)),
};
SendTable local = Table("DT_Local", localProps);

// Vectors are published here as three floats, each with its index in the name and 4 bytes further
// on: the view offset is at 1012, 1016 and 1020. Apart from m_Local's contents, offsets count from
// the entity itself.
SendProp localPlayerProps[] = {
    Nested("m_Local", &local, FIELD(local)),
    Prop("m_vecViewOffset[0]", kPropFloat, FIELD(viewOffset)),
    Prop("m_vecViewOffset[1]", kPropFloat, FIELD(viewOffset) + 4),
    Prop("m_vecViewOffset[2]", kPropFloat, FIELD(viewOffset) + 8),
    Prop("m_flFriction", kPropFloat, FIELD(friction)),
    Prop("m_nTickBase", kPropInt, FIELD(tickBase)),
    Prop("m_nNextThinkTick", kPropInt, FIELD(nextThinkTick)),
    Prop("m_vecVelocity[0]", kPropFloat, FIELD(velocity)),
    Prop("m_vecVelocity[1]", kPropFloat, FIELD(velocity) + 4),
    Prop("m_vecVelocity[2]", kPropFloat, FIELD(velocity) + 8),
    Prop("m_nWaterLevel", kPropInt, FIELD(waterLevel)),
};
SendTable localPlayer = Table("DT_LocalPlayerExclusive", localPlayerProps);

// Offset 0 is within the "pl" block, which the player table nests at 1104, directly after the
// 64-byte local block at 1040.
SendProp playerStateProps[] = {
    Prop("deadflag", kPropInt, 0),
};
SendTable playerState = Table("DT_PlayerState", playerStateProps);

SendProp basePlayerProps[] = {
    Nested("baseclass", &combatCharacter, 0),
    Nested("localdata", &localPlayer, 0),
    Nested("pl", &playerState, 1104),
    Prop("m_iHealth", kPropInt, FIELD(health)),
    Prop("m_lifeState", kPropInt, FIELD(lifeState)),
    Prop("m_fFlags", kPropInt, FIELD(flags)),
    Prop("m_flMaxspeed", kPropFloat, FIELD(maxSpeed)),
    Prop("m_hGroundEntity", kPropInt, FIELD(groundEntity)),
    Prop("m_iBonusChallenge", kPropInt, FIELD(bonusChallenge)),
};
SendTable basePlayer = Table("DT_BasePlayer", basePlayerProps);

// The offsets mirror the four stats fields starting at statsSteps: 2008 + 12 = 2020 is
// statsSeconds. Reordering those fields means changing these numbers too.
SendProp statisticsProps[] = {
    Prop("iNumStepsTaken", kPropInt, 0),
    Prop("iNumPortalsPlaced", kPropInt, 4),
    Prop("fDistanceTaken", kPropFloat, 8),
    Prop("fNumSecondsTaken", kPropFloat, 12),
};
SendTable statistics = Table("DT_PortalPlayerStatistics", statisticsProps);

SendProp portalLocalProps[] = {
    Prop("m_hTractorBeam", kPropInt, offsetof(PortalLocal, tractorBeam)),
    Prop("m_nTractorBeamCount", kPropInt, offsetof(PortalLocal, tractorBeamCount)),
};
SendTable portalLocal = Table("DT_PortalLocal", portalLocalProps);

// The name iNumPortalsPlaced occurs twice: inside m_StatsThisLevel at 2008 + 4 = 2012, and
// directly at 2004. A depth-first search by name alone meets the nested one first, so the
// enclosing table matters.
SendProp portalPlayerProps[] = {
    Nested("baseclass", &basePlayer, 0),
    Prop("m_InAirState", kPropInt, FIELD(inAirState)),
    Nested("m_StatsThisLevel", &statistics, FIELD(statsSteps)),
    Prop("iNumPortalsPlaced", kPropInt, FIELD(portalsPlaced)),
    Nested("m_PortalLocal", &portalLocal, FIELD(portalLocal)),
};
SendTable portalPlayer = Table("DT_Portal_Player", portalPlayerProps);

SendProp combatWeaponProps[] = {
    Nested("baseclass", &baseEntity, 0),
    Prop("m_iClip1", kPropInt, 1600),
    Prop("m_hOwner", kPropInt, 1604),
};
SendTable combatWeapon = Table("DT_BaseCombatWeapon", combatWeaponProps);

// The type does not tell the width. The first three are single bytes at 2100, 2101 and 2102
// although they are published as integers, so a four-byte read at 2100 would mix them together.
SendProp portalgunProps[] = {
    Nested("baseclass", &combatWeapon, 0),
    Prop("m_bCanFirePortal1", kPropInt, FIELD(canFirePortal1)),
    Prop("m_bCanFirePortal2", kPropInt, FIELD(canFirePortal2)),
    Prop("m_iPortalLinkageGroupID", kPropInt, FIELD(linkageGroup)),
    Prop("m_hPrimaryPortal", kPropInt, FIELD(primaryPortal)),
    Prop("m_hSecondaryPortal", kPropInt, FIELD(secondaryPortal)),
};
SendTable portalgun = Table("DT_WeaponPortalgun", portalgunProps);

SendProp portalProps[] = {
    Nested("baseclass", &baseEntity, 0),
    Prop("m_bActivated", kPropInt, FIELD(activated)),
    Prop("m_bIsPortal2", kPropInt, FIELD(isPortal2)),
    Prop("m_hLinkedPortal", kPropInt, FIELD(linkedPortal)),
};
SendTable portal = Table("DT_Prop_Portal", portalProps);

SendProp worldProps[] = {
    Nested("baseclass", &baseEntity, 0),
    Prop("m_flWaveHeight", kPropFloat, 1700),
};
SendTable world = Table("DT_WORLD", worldProps);

// A table without properties, as the game has for some classes.
SendTable tempEntity{nullptr, 0, "DT_BaseTempEntity", nullptr, 1, {}};

#undef FIELD

// In list order: each class's next is the one after it.
constinit ServerClass classes[8] = {
    {"CWorld", &world, &classes[1], 0, 0},
    {"CBaseEntity", &baseEntity, &classes[2], 1, 0},
    {"CBaseTempEntity", &tempEntity, &classes[3], 2, 0},
    {"CBasePlayer", &basePlayer, &classes[4], 3, 0},
    {"CPortal_Player", &portalPlayer, &classes[5], 4, 0},
    {"CProp_Portal", &portal, &classes[6], 5, 0},
    {"CBaseCombatWeapon", &combatWeapon, &classes[7], 6, 0},
    {"CWeaponPortalgun", &portalgun, nullptr, 7, 0},
};

} // namespace

// The array is private to this source file, so this head pointer is the way in; callers follow
// next until it is null after the portal gun's class.
ServerClass* ServerClassList() {
    return &classes[0];
}

} // namespace server
