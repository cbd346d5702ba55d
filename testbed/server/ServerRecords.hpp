/*
 * Fixes the memory layout of the records that server code and outside readers share, using
 * explicit padding and compile-time offset checks. The layout assumes 4-byte pointers, so a 64-bit
 * build fails the checks. Entities refer to their shadows, surface and local blocks, while class
 * records lead to property tables whose entries may lead to further tables. Slot numbers index the
 * function tables that objects such as the movement object carry in their first field. When a
 * field is added or resized, the neighbouring padding has to absorb the difference so that later
 * offsets stay put.
 */
#pragma once
// The server's records as the game lays them out: entities and players, the entity list, the
// networked class tables, the movement object, the globals. Plugins read these bytes directly,
// so every offset they read is checked here.
#include <cstddef>
#include <cstdint>

#include "common/GameRecords.hpp"
#include "common/Testbed.hpp"

namespace server {

// At 24 bytes an entry, the list takes 8192 * 24 = 196608 bytes.
inline constexpr int kEntityListSize = 8192;
inline constexpr int kMaxPlayers = game::kMaxSplitScreenPlayers;

// Entity table slots.
inline constexpr int kAcceptInputSlot = 40;
inline constexpr int kIsPlayerSlot = 85;
inline constexpr int kEndNodeTouchSlot = 102;
// Slots count from 0, so the last valid index is 103. A new slot constant must stay below this
// count.
inline constexpr int kEntitySlotCount = 104;

// Physics-object table slots.
inline constexpr int kPhysicsIsAsleepSlot = 2;
inline constexpr int kPhysicsIsCollisionEnabledSlot = 6;
inline constexpr int kPhysicsIsGravityEnabledSlot = 7;
inline constexpr int kPhysicsIsMotionEnabledSlot = 8;
inline constexpr int kPhysicsIsMoveableSlot = 9;
inline constexpr int kPhysicsEnableGravitySlot = 13;
inline constexpr int kPhysicsSetPositionSlot = 46;
inline constexpr int kPhysicsGetPositionSlot = 48;
inline constexpr int kPhysicsSetVelocitySlot = 50;
inline constexpr int kPhysicsGetVelocitySlot = 52;
inline constexpr int kPhysicsSlotCount = 56;

// Declared ahead because the list entry and the physics object hold pointers to entities before
// the record is defined.
struct ServerEntity;

// The entry size is the stride of the list: the entry for index 3 starts at byte 72. The unused
// words keep that stride at 24.
struct EntityInfo {
    ServerEntity* entity;
    std::int32_t serial;
    std::int32_t unused[4];
};
static_assert(sizeof(EntityInfo) == 24);

// The surface properties a player stands on; only the jump factor is read.
struct SurfaceData {
    std::uint8_t head[68];
    // Read by the movement code through the player's surfaceData; when that pointer is null a
    // factor of 1.0 is used instead.
    float jumpFactor;
    std::uint8_t tail[12];
};
static_assert(offsetof(SurfaceData, jumpFactor) == 68);

// A physics object (the player's standing and crouching shadows).
struct PhysicsObject {
    // First in the record, so a virtual call that loads the table from the object's first word
    // works on it.
    const void* const* table;
    float position[3];
    float angles[3];
    float velocity[3];
    float angularVelocity[3];
    // The four one-byte flags fill exactly one word, which keeps the owner pointer aligned without
    // hidden padding.
    std::uint8_t asleep;
    std::uint8_t collisionEnabled;
    std::uint8_t gravityEnabled;
    std::uint8_t motionEnabled;
    ServerEntity* owner;
};

// The player's local block (DT_Local).
struct PlayerLocal {
    std::int32_t hideHud;
    float fallVelocity;
    float duckTime;
    float duckJumpTime;
    // The movement code receives the addresses of ducked, ducking and duckTime, not copies, so
    // what it writes there lands directly in the player.
    std::uint8_t ducked;
    std::uint8_t ducking;
    std::uint8_t inDuckJump;
    std::uint8_t padding;
    float stepSize;
    // Fills the block up to 64 bytes: stepSize ends at 24, and 24 + 40 = 64.
    std::uint8_t tail[40];
};
static_assert(offsetof(PlayerLocal, ducked) == 16);
static_assert(sizeof(PlayerLocal) == 64);

// The portal player's local block (DT_PortalLocal), at PortalLocal in the player.
struct PortalLocal {
    std::uint8_t head[268];
    // Standing hull min and max, ducked hull min and max, used instead of the defaults while
    // useHulls is set.
    float hulls[12];
    // The twelve hull floats end at 268 + 48 = 316, and 70 more bytes put useHulls at 386.
    std::uint8_t middle[70];
    std::uint8_t useHulls;
    // Explicit bytes from 387 to 391, so that the handle after them starts at the aligned offset
    // 392.
    std::uint8_t padding[5];
    std::int32_t tractorBeam;
    std::int32_t tractorBeamCount;
};
static_assert(offsetof(PortalLocal, hulls) == 268);
static_assert(offsetof(PortalLocal, useHulls) == 386);
static_assert(offsetof(PortalLocal, tractorBeam) == 392);
static_assert(offsetof(PortalLocal, tractorBeamCount) == 396);
static_assert(sizeof(PortalLocal) == 400);

// The testbed's own state of an entity, after the engine's fields.
struct EntityBookkeeping {
    std::int32_t index;
    // Carries the buttons from one command to the next: RunCommand loads them into the move record
    // and stores the record's value back afterwards.
    std::int32_t oldButtons;
    std::uint8_t jumped;
    std::uint8_t removePending;
    std::uint8_t reachedEndNode;
    std::uint8_t padding;
    // Holds the full view angles of the last command, whereas the body rotation receives just the
    // yaw.
    float eyeAngles[3];
    void* extra;
};

// One record for every entity (players need the most room); a field an entity does not use stays 0.
struct ServerEntity {
    // Must stay first: virtual calls find the function table through the entity's first word.
    const void* const* table;
    std::uint8_t pad0[92];
    const char* className;
    std::uint8_t pad1[4];
    const char* name;
    std::uint8_t pad2[92];
    std::int32_t eFlags;
    std::uint8_t pad3[4];
    std::int32_t flags;
    std::uint8_t pad4[6];
    // The move type is one byte; the three after it stay 0 so that the word there reads the same.
    std::uint8_t moveType;
    // Bytes 219 to 221. They belong to the word that starts at the unaligned offset 218.
    std::uint8_t moveTypeTail[3];
    std::uint8_t pad5[2];
    std::uint8_t waterLevel;
    // Kept 0 because the water level is published as an integer at 224: on little-endian x86 a
    // four-byte read then gives the same value as the byte.
    std::uint8_t waterLevelTail[3];
    std::int32_t health;
    std::uint8_t lifeState;
    std::uint8_t pad6[3];
    std::int32_t teamNumber;
    std::uint8_t pad7[80];
    // RunCommand writes the same result here and to absVelocity, as it does for the two origins;
    // code that changes one of a pair by hand should change the other.
    float velocity[3];
    std::uint8_t pad8[32];
    float absVelocity[3];
    float localOrigin[3];
    float localAngles[3];
    std::uint8_t pad9[60];
    float absOrigin[3];
    float absRotation[3];
    std::uint8_t pad10[116];
    std::int32_t activeWeapon;
    std::uint8_t pad11[168];
    float gravity;
    std::uint8_t pad12[224];
    // An entity handle, not a pointer. Being off the ground is stored as game::kInvalidHandle, as
    // setpos does, and not as 0.
    std::int32_t groundEntity;
    float maxSpeed;
    std::int32_t bonusChallenge;
    float viewOffset[3];
    float friction;
    // Advanced by one for each command that RunCommand processes.
    std::int32_t tickBase;
    std::int32_t nextThinkTick;
    std::uint8_t pad13[4];
    PlayerLocal local;
    // Not all idle space: the property tables place the "pl" block at its first byte, 1104.
    std::uint8_t pad14[96];
    // The challenge end node: one byte per player slot, set when that player has reached it.
    std::uint8_t endNodeReached[2];
    std::uint8_t pad15[798];
    std::int32_t inAirState;
    std::int32_t portalsPlaced;
    // m_StatsThisLevel: steps taken, portals placed (ints), distance, seconds (floats).
    std::int32_t statsSteps;
    std::int32_t statsPortals;
    // Grows with each command by the horizontal distance moved; just the x and y changes enter, so
    // height gained or lost does not count.
    float statsDistance;
    float statsSeconds;
    std::uint8_t pad16[76];
    std::uint8_t canFirePortal1;
    std::uint8_t canFirePortal2;
    std::uint8_t linkageGroup;
    std::uint8_t pad17;
    std::int32_t primaryPortal;
    std::int32_t secondaryPortal;
    std::uint8_t pad18[88];
    std::uint8_t activated;
    std::uint8_t isPortal2;
    std::uint8_t pad19[2];
    std::int32_t linkedPortal;
    std::uint8_t pad20[952];
    PhysicsObject* shadowStand;
    PhysicsObject* shadowCrouch;
    std::uint8_t pad21[700];
    // May be null, so check it before reading the jump factor.
    SurfaceData* surfaceData;
    std::uint8_t pad22[224];
    float surfaceFriction;
    std::uint8_t pad23[960];
    PortalLocal portalLocal;
    std::uint8_t pad24[140];
    // Starts at 5600, behind the engine's fields, and takes 28 bytes. Growing it means shrinking
    // pad25 by the same amount to keep the record at 6144.
    EntityBookkeeping testbed;
    std::uint8_t pad25[516];
};
// The checks run in field order, so the first one that fails points to the stretch where a size
// went wrong; the ones after it usually fail as a consequence.
static_assert(offsetof(ServerEntity, className) == 96);
static_assert(offsetof(ServerEntity, name) == 104);
static_assert(offsetof(ServerEntity, eFlags) == 200);
static_assert(offsetof(ServerEntity, flags) == 208);
static_assert(offsetof(ServerEntity, moveType) == 218);
static_assert(offsetof(ServerEntity, waterLevel) == 224);
static_assert(offsetof(ServerEntity, health) == 228);
static_assert(offsetof(ServerEntity, velocity) == 320);
static_assert(offsetof(ServerEntity, absVelocity) == 364);
static_assert(offsetof(ServerEntity, localOrigin) == 376);
static_assert(offsetof(ServerEntity, absOrigin) == 460);
static_assert(offsetof(ServerEntity, absRotation) == 472);
static_assert(offsetof(ServerEntity, activeWeapon) == 600);
static_assert(offsetof(ServerEntity, gravity) == 772);
static_assert(offsetof(ServerEntity, groundEntity) == 1000);
static_assert(offsetof(ServerEntity, maxSpeed) == 1004);
static_assert(offsetof(ServerEntity, bonusChallenge) == 1008);
static_assert(offsetof(ServerEntity, viewOffset) == 1012);
static_assert(offsetof(ServerEntity, friction) == 1024);
static_assert(offsetof(ServerEntity, tickBase) == 1028);
static_assert(offsetof(ServerEntity, local) == 1040);
static_assert(offsetof(ServerEntity, endNodeReached) == 1200);
static_assert(offsetof(ServerEntity, inAirState) == 2000);
static_assert(offsetof(ServerEntity, portalsPlaced) == 2004);
static_assert(offsetof(ServerEntity, statsSteps) == 2008);
static_assert(offsetof(ServerEntity, statsSeconds) == 2020);
static_assert(offsetof(ServerEntity, canFirePortal1) == 2100);
static_assert(offsetof(ServerEntity, linkageGroup) == 2102);
static_assert(offsetof(ServerEntity, primaryPortal) == 2104);
static_assert(offsetof(ServerEntity, secondaryPortal) == 2108);
static_assert(offsetof(ServerEntity, activated) == 2200);
static_assert(offsetof(ServerEntity, isPortal2) == 2201);
static_assert(offsetof(ServerEntity, shadowStand) == 3160);
static_assert(offsetof(ServerEntity, shadowCrouch) == 3164);
static_assert(offsetof(ServerEntity, surfaceData) == 3868);
static_assert(offsetof(ServerEntity, surfaceFriction) == 4096);
static_assert(offsetof(ServerEntity, portalLocal) == 5060);
static_assert(offsetof(ServerEntity, testbed) == 5600);
static_assert(sizeof(ServerEntity) == 6144);

// Networked classes and their property tables (SendTable side).
inline constexpr int kPropInt = 0;
inline constexpr int kPropFloat = 1;
inline constexpr int kPropVector = 2;
inline constexpr int kPropString = 4;
// Marks a property that stands for a whole table: dataTable is then set, and the offset is the
// base for everything inside it.
inline constexpr int kPropDataTable = 6;

// Properties and tables point at each other, so one of the two has to be declared first.
struct SendTable;

// Properties lie back to back in an array, so a reader steps 84 bytes at a time. The tables here
// fill in type, name, offset and, for nested ones, dataTable; the other fields stay zero.
struct SendProp {
    const void* table;
    void* matchingRecvProp;
    std::int32_t type;
    std::int32_t bits;
    float lowValue;
    float highValue;
    SendProp* arrayProp;
    void* arrayLengthProxy;
    std::int32_t elements;
    std::int32_t elementStride;
    const char* excludeName;
    const char* parentArrayName;
    const char* name;
    float highLowMultiplier;
    // Together with its padding this fills the word at 56, so flags starts at 60.
    std::uint8_t priority;
    std::uint8_t padding[3];
    std::int32_t flags;
    void* proxy;
    void* dataTableProxy;
    SendTable* dataTable;
    std::int32_t offset;
    const void* extraData;
};
static_assert(offsetof(SendProp, type) == 8);
static_assert(offsetof(SendProp, name) == 48);
static_assert(offsetof(SendProp, dataTable) == 72);
static_assert(offsetof(SendProp, offset) == 76);
static_assert(sizeof(SendProp) == 84);

// Tables are built with positional initialisers, so the field order matters to the source as well
// as to readers of the bytes.
struct SendTable {
    SendProp* props;
    std::int32_t count;
    const char* name;
    void* precalc;
    std::uint8_t initialized;
    std::uint8_t padding[3];
};
static_assert(offsetof(SendTable, props) == 0);
static_assert(offsetof(SendTable, count) == 4);
static_assert(offsetof(SendTable, name) == 8);
static_assert(sizeof(SendTable) == 20);

struct ServerClass {
    const char* name;
    SendTable* table;
    // Null in the last class, which is what ends a walk.
    ServerClass* next;
    // In the list built here the number equals the class's position, from 0 to 7.
    std::int32_t classId;
    std::int32_t instanceBaselineIndex;
};
static_assert(offsetof(ServerClass, name) == 0);
static_assert(offsetof(ServerClass, table) == 4);
static_assert(offsetof(ServerClass, next) == 8);
static_assert(sizeof(ServerClass) == 20);

ServerClass* ServerClassList();

// The server globals (gpGlobals).
struct ServerGlobals {
    float realTime;
    std::int32_t frameCount;
    float absoluteFrameTime;
    float curTime;
    // Becomes the time step of the movement settings each time they are read.
    float frameTime;
    std::int32_t maxClients;
    std::int32_t tickCount;
    float intervalPerTick;
    float interpolationAmount;
    std::int32_t simulationTicksThisFrame;
    std::int32_t networkProtocol;
    void* saveData;
    std::uint8_t client;
    std::uint8_t padding[3];
    std::int32_t timestampNetworkingBase;
    std::int32_t timestampRandomizeWindow;
    const char* mapName;
    std::uint8_t tail[64];
};
static_assert(offsetof(ServerGlobals, curTime) == 12);
static_assert(offsetof(ServerGlobals, frameTime) == 16);
static_assert(offsetof(ServerGlobals, maxClients) == 20);
static_assert(offsetof(ServerGlobals, tickCount) == 24);

// The movement object (GameMovement001).
struct GameMovement {
    // Read again at each call, so replacing this pointer or an entry of the table affects the next
    // step, even within a running move.
    const void* const* table;
    // Null until the process-movement step stores the player and the record; the other steps read
    // both, so they depend on that step having run first.
    ServerEntity* player;
    // Points at a record on RunCommand's stack, so it is meaningful just while that command is
    // being processed.
    game::MoveData* mv;
};
static_assert(offsetof(GameMovement, player) == 4);
static_assert(offsetof(GameMovement, mv) == 8);

// Sizes both the game's and the base movement table, which are copied whole from one to the other.
inline constexpr int kMovementSlotCount = 64;
inline constexpr int kProcessMovementSlot = 1;
inline constexpr int kPlayerMoveSlot = 17;
inline constexpr int kAirMoveSlot = 25;
// Reached from two places: the player move's steps and a successful jump, which runs it between
// the impulse and the jump's completion.
inline constexpr int kFinishGravitySlot = 34;
// One of two entries that differ between the tables: the base version permits a jump while fully
// ducked, the game's does not.
inline constexpr int kCheckJumpButtonSlot = 36;

// ServerGameDLL005 slots.
inline constexpr int kGameDllSlotCount = 48;
inline constexpr int kLevelInitSlot = 2;
inline constexpr int kServerActivateSlot = 3;
inline constexpr int kGameFrameSlot = 4;
inline constexpr int kLevelShutdownSlot = 6;
inline constexpr int kGetServerClassListSlot = 10;
inline constexpr int kPauseCountGateSlot = 24;
inline constexpr int kPlayerByIndexLocatorSlot = 31;

// VSERVERTOOLS001 slots.
inline constexpr int kToolsSlotCount = 24;
inline constexpr int kEntityListLocatorSlot = 1;
inline constexpr int kSetKeyValueVectorSlot = 11;
inline constexpr int kSetKeyValueFloatSlot = 12;
inline constexpr int kSetKeyValueStringSlot = 13;
inline constexpr int kCreateEntityByNameSlot = 14;
inline constexpr int kDispatchSpawnSlot = 15;

} // namespace server

// Hand-placed code and data of the server (server.S) and what it calls.
extern "C" {
extern server::EntityInfo Testbed_ServerEntityList[server::kEntityListSize];
// A pointer to the globals rather than the record itself, so a reader has to dereference it once
// more to reach the fields.
extern server::ServerGlobals* Testbed_ServerGlobalsPointer;
// Declared without parameters because C++ just takes its address for the table. The real call
// comes through the air-move slot and passes the movement object, so it must not be called by this
// declaration.
void Testbed_GameAirMove();
void Testbed_MovementDestructor();
void Testbed_PlayerNameByIndex();
void Testbed_PlayerByIndex();
void Testbed_EntityByIndex();
void Testbed_EntityAcceptInput();
void Testbed_EndNodeTouch();
void Testbed_SayCallback(const void* args);
}
