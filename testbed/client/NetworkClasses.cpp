// The client's networked classes and their property tables: the same class and table names as
// the server's, with the client entity's own offsets.
#include <cstddef>

#include "client/ClientRecords.hpp"

namespace client {
namespace {

// Builds a tree of property tables that leads from a class name to byte offsets in ClientEntity.
// Prop makes a leaf, Nested a link to a further table, and Table wraps an array together with its
// length; the classes array then chains the root tables into the linked list that ClientClassList
// hands out. A property's place in the entity is the sum of the offsets along its path through the
// nested tables. Definitions run from base to derived, because each table has to be declared
// before another can nest it.
RecvProp Prop(const char* name, int type, std::size_t offset) {
    RecvProp prop{};
    prop.name = name;
    prop.type = type;
    prop.offset = static_cast<std::int32_t>(offset);
    return prop;
}

RecvProp Nested(const char* name, RecvTable* table, std::size_t offset) {
    RecvProp prop = Prop(name, kPropDataTable, offset);
    prop.dataTable = table;
    return prop;
}

// Count is deduced from the array, so adding a property needs no second edit. The array must
// outlive the table, which points into it.
template <std::size_t Count>
RecvTable Table(const char* name, RecvProp (&props)[Count]) {
    return {props, static_cast<std::int32_t>(Count), nullptr, name, 1, 1, {}};
}

#define FIELD(name) offsetof(ClientEntity, name)

RecvProp baseEntityProps[] = {
    Prop("m_vecOrigin", kPropVector, FIELD(networkOrigin)),
    Prop("m_angRotation", kPropVector, FIELD(networkAngles)),
    Prop("m_iTeamNum", kPropInt, FIELD(teamNumber)),
};
RecvTable baseEntity = Table("DT_BaseEntity", baseEntityProps);

RecvProp combatCharacterProps[] = {
    Nested("baseclass", &baseEntity, 0),
    Prop("m_hActiveWeapon", kPropInt, FIELD(activeWeapon)),
};
RecvTable combatCharacter = Table("DT_BaseCombatCharacter", combatCharacterProps);

// These offsets count from the start of LocalBlock; the m_Local link in the next table adds the
// block's place in the entity.
RecvProp localProps[] = {
    Prop("m_iHideHUD", kPropInt, offsetof(LocalBlock, hideHud)),
    Prop("m_flFallVelocity", kPropFloat, offsetof(LocalBlock, fallVelocity)),
    Prop("m_flDucktime", kPropFloat, offsetof(LocalBlock, duckTime)),
    Prop("m_bDucked", kPropInt, offsetof(LocalBlock, ducked)),
    Prop("m_bDucking", kPropInt, offsetof(LocalBlock, ducking)),
};
RecvTable local = Table("DT_Local", localProps);

// Vectors sent by element are three separate floats, 4 bytes apart, so the z of the view offset
// lies at FIELD(viewOffset) + 8.
RecvProp localPlayerProps[] = {
    Nested("m_Local", &local, FIELD(local)),
    Prop("m_vecViewOffset[0]", kPropFloat, FIELD(viewOffset)),
    Prop("m_vecViewOffset[1]", kPropFloat, FIELD(viewOffset) + 4),
    Prop("m_vecViewOffset[2]", kPropFloat, FIELD(viewOffset) + 8),
    Prop("m_flFriction", kPropFloat, FIELD(friction)),
    Prop("m_nTickBase", kPropInt, FIELD(tickBase)),
    Prop("m_vecVelocity[0]", kPropFloat, FIELD(velocity)),
    Prop("m_vecVelocity[1]", kPropFloat, FIELD(velocity) + 4),
    Prop("m_vecVelocity[2]", kPropFloat, FIELD(velocity) + 8),
    Prop("m_nWaterLevel", kPropInt, FIELD(waterLevel)),
};
RecvTable localPlayer = Table("DT_LocalPlayerExclusive", localPlayerProps);

// Both links have offset 0 because the tables behind them already measure from the start of the
// entity; another value would shift all their fields.
RecvProp basePlayerProps[] = {
    Nested("baseclass", &combatCharacter, 0),
    Nested("localdata", &localPlayer, 0),
    Prop("m_iHealth", kPropInt, FIELD(health)),
    Prop("m_fFlags", kPropInt, FIELD(flags)),
    Prop("m_flMaxspeed", kPropFloat, FIELD(maxSpeed)),
    Prop("m_hGroundEntity", kPropInt, FIELD(groundEntity)),
    Prop("m_iBonusChallenge", kPropInt, FIELD(bonusChallenge)),
};
RecvTable basePlayer = Table("DT_BasePlayer", basePlayerProps);

RecvProp statisticsProps[] = {
    Prop("iNumPortalsPlaced", kPropInt, 0),
    Prop("iNumStepsTaken", kPropInt, 4),
    Prop("fDistanceTaken", kPropFloat, 8),
    Prop("fNumSecondsTaken", kPropFloat, 12),
};
RecvTable statistics = Table("DT_PortalPlayerStatistics", statisticsProps);

// iNumPortalsPlaced is reachable twice: inside m_StatsThisLevel and directly at portalsPlaced. A
// search by name alone gets whichever it visits first, so the order here matters.
RecvProp portalPlayerProps[] = {
    Nested("baseclass", &basePlayer, 0),
    Prop("m_InAirState", kPropInt, FIELD(inAirState)),
    Nested("m_StatsThisLevel", &statistics, FIELD(stats)),
    Prop("iNumPortalsPlaced", kPropInt, FIELD(portalsPlaced)),
};
RecvTable portalPlayer = Table("DT_Portal_Player", portalPlayerProps);

#undef FIELD

// Each entry points to its successor and the last holds null, so an added class must also be
// linked from the entry before it.
ClientClass classes[] = {
    {nullptr, nullptr, "CBaseEntity", &baseEntity, &classes[1], 0},
    {nullptr, nullptr, "CBasePlayer", &basePlayer, &classes[2], 1},
    {nullptr, nullptr, "CPortal_Player", &portalPlayer, nullptr, 2},
};

} // namespace

ClientClass* ClientClassList() {
    return &classes[0];
}

} // namespace client
