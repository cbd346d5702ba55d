#pragma once
// The client's records as the game lays them out: client entities, the networked class tables
// (RecvTable side), the input object with its per-user command rings, the client modes, the HUD
// and its elements. Plugins read these bytes directly, so every offset they read is checked here.
#include <cstddef>
#include <cstdint>

#include "common/GameRecords.hpp"
#include "common/Testbed.hpp"

namespace client {

inline constexpr int kMaxUsers = game::kMaxSplitScreenPlayers;
inline constexpr int kMaxClientEntities = 64;

// The player's local block (DT_Local) as the client keeps it.
struct LocalBlock {
    std::int32_t hideHud;
    float fallVelocity;
    float duckTime;
    float duckJumpTime;
    std::uint8_t ducked;
    std::uint8_t ducking;
    std::uint8_t inDuckJump;
    std::uint8_t padding;
    float stepSize;
    std::uint8_t tail[40];
};
static_assert(offsetof(LocalBlock, ducked) == 16);
static_assert(sizeof(LocalBlock) == 64);

// The testbed's own state of a client entity, after the engine's fields.
struct ClientBookkeeping {
    std::int32_t index;
    std::int32_t oldButtons;
    std::uint8_t jumped;
    std::uint8_t padding[3];
};

struct ClientEntity {
    const void* const* table;
    std::uint8_t pad0[152];
    float absOrigin[3];
    float networkOrigin[3];
    float networkAngles[3];
    float absAngles[3];
    std::int32_t teamNumber;
    std::uint8_t pad1[24];
    std::int32_t flags;
    std::uint8_t pad2[8];
    float velocity[3];
    std::uint8_t pad3[4];
    float viewOffset[3];
    std::uint8_t pad4[28];
    std::int32_t groundEntity;
    std::int32_t bonusChallenge;
    std::int32_t tickBase;
    float maxSpeed;
    std::uint8_t pad5[4];
    LocalBlock local;
    std::uint8_t pad6[16];
    // m_StatsThisLevel: portals placed, steps taken (ints), distance, seconds (floats).
    std::uint8_t stats[16];
    std::uint8_t pad7[4];
    std::int32_t inAirState;
    std::uint8_t pad8[16];
    std::int32_t activeWeapon;
    float friction;
    std::int32_t waterLevel;
    std::int32_t health;
    std::int32_t portalsPlaced;
    std::uint8_t pad9[564];
    ClientBookkeeping testbed;
    std::uint8_t pad10[1012];
};
static_assert(offsetof(ClientEntity, absOrigin) == 156);
static_assert(offsetof(ClientEntity, networkOrigin) == 168);
static_assert(offsetof(ClientEntity, absAngles) == 192);
static_assert(offsetof(ClientEntity, teamNumber) == 204);
static_assert(offsetof(ClientEntity, flags) == 232);
static_assert(offsetof(ClientEntity, velocity) == 244);
static_assert(offsetof(ClientEntity, viewOffset) == 260);
static_assert(offsetof(ClientEntity, groundEntity) == 300);
static_assert(offsetof(ClientEntity, bonusChallenge) == 304);
static_assert(offsetof(ClientEntity, tickBase) == 308);
static_assert(offsetof(ClientEntity, maxSpeed) == 312);
static_assert(offsetof(ClientEntity, local) == 320);
static_assert(offsetof(ClientEntity, stats) == 400);
static_assert(offsetof(ClientEntity, inAirState) == 420);
static_assert(offsetof(ClientEntity, activeWeapon) == 440);
static_assert(offsetof(ClientEntity, portalsPlaced) == 456);
static_assert(offsetof(ClientEntity, testbed) == 1024);
static_assert(sizeof(ClientEntity) == 2048);

// Networked classes and their property tables (RecvTable side).
inline constexpr int kPropInt = 0;
inline constexpr int kPropFloat = 1;
inline constexpr int kPropVector = 2;
inline constexpr int kPropDataTable = 6;

struct RecvTable;

struct RecvProp {
    const char* name;
    std::int32_t type;
    std::int32_t flags;
    std::int32_t stringBufferSize;
    std::uint8_t insideArray;
    std::uint8_t padding[3];
    const void* extraData;
    RecvProp* arrayProp;
    void* arrayLengthProxy;
    void* proxy;
    void* dataTableProxy;
    RecvTable* dataTable;
    std::int32_t offset;
    std::int32_t elementStride;
    std::int32_t elements;
    const char* parentArrayName;
};
static_assert(offsetof(RecvProp, name) == 0);
static_assert(offsetof(RecvProp, type) == 4);
static_assert(offsetof(RecvProp, dataTable) == 40);
static_assert(offsetof(RecvProp, offset) == 44);
static_assert(sizeof(RecvProp) == 60);

struct RecvTable {
    RecvProp* props;
    std::int32_t count;
    void* decoder;
    const char* name;
    std::uint8_t initialized;
    std::uint8_t inMainList;
    std::uint8_t padding[2];
};
static_assert(offsetof(RecvTable, props) == 0);
static_assert(offsetof(RecvTable, count) == 4);
static_assert(offsetof(RecvTable, name) == 12);
static_assert(sizeof(RecvTable) == 20);

struct ClientClass {
    void* create;
    void* createEvent;
    const char* name;
    RecvTable* table;
    ClientClass* next;
    std::int32_t classId;
};
static_assert(offsetof(ClientClass, name) == 8);
static_assert(offsetof(ClientClass, table) == 12);
static_assert(offsetof(ClientClass, next) == 16);
static_assert(sizeof(ClientClass) == 24);

ClientClass* ClientClassList();

// The per-user record of the input object. The ring of user commands hangs at 244 in most games
// and at 228 in the two that moved it; the other word stays null.
struct PerUserInput {
    std::uint8_t head[228];
    game::UserCommand* commandsMoved;
    std::uint8_t middle[12];
    game::UserCommand* commands;
    std::uint8_t tail[128];
};
static_assert(offsetof(PerUserInput, commandsMoved) == 228);
static_assert(offsetof(PerUserInput, commands) == 244);
static_assert(sizeof(PerUserInput) == 376);

inline constexpr int kCommandRingSize = 150;

// Keyboard buttons of one user (the engine's +/- commands).
enum Key {
    kKeyForward,
    kKeyBack,
    kKeyMoveLeft,
    kKeyMoveRight,
    kKeyJump,
    kKeyDuck,
    kKeyUse,
    kKeyAttack,
    kKeyAttack2,
    kKeyZoom,
    kKeyCount
};

// A button of the game's input (kbutton_t): the codes of the two keys holding it down (-1 for a
// command typed without one) and its state bits.
struct KeyButton {
    static constexpr std::int32_t kDown = 1;
    // Went down, or up, since the buttons were last read.
    static constexpr std::int32_t kImpulseDown = 2;
    static constexpr std::int32_t kImpulseUp = 4;

    std::int32_t down[2];
    std::int32_t state;
};

// What the testbed scripts for one user, besides the keys.
struct ScriptedInput {
    float forward;
    float side;
    float up;
    std::int32_t buttons;
    float turnYaw;
    float turnPitch;
};

// The input object: its table is the first word of the first user's record.
struct InputObject;
// The input object's current table.
const void* const* TableOf(const InputObject& input);

struct InputObject {
    PerUserInput users[kMaxUsers];
    std::uint8_t mouseActive;
    KeyButton keys[kMaxUsers][kKeyCount];
    ScriptedInput scripted[kMaxUsers];
    float viewAngles[kMaxUsers][3];
    std::int32_t lastSequence;
};

// Input table slots.
inline constexpr int kInputSlotCount = 64;
inline constexpr int kGetButtonBitsSlot = 2;
inline constexpr int kCreateMoveSlot = 3;
inline constexpr int kDecodeUserCommandSlot = 7;
inline constexpr int kGetUserCommandSlot = 8;
inline constexpr int kInputActivateMouseSlot = 15;
inline constexpr int kInputDeactivateMouseSlot = 16;
inline constexpr int kControllerMoveSlot = 58;

// A client mode (one per split-screen user).
struct ClientMode {
    const void* const* table;
    std::int32_t slot;
};
inline constexpr int kClientModeSlotCount = 40;
inline constexpr int kOverrideViewSlot = 18;
inline constexpr int kClientModeCreateMoveSlot = 24;

// VClient016 slots.
inline constexpr int kClientSlotCount = 64;
inline constexpr int kLevelInitPreEntitySlot = 5;
inline constexpr int kLevelInitPostEntitySlot = 6;
inline constexpr int kLevelShutdownSlot = 7;
inline constexpr int kGetAllClassesSlot = 8;
inline constexpr int kHudVidInitSlot = 10;
inline constexpr int kActivateMouseSlot = 15;
inline constexpr int kDeactivateMouseSlot = 16;
// What the engine calls every frame: the user commands, then the view.
inline constexpr int kEngineCreateMoveSlot = 21;
inline constexpr int kEngineRenderViewSlot = 26;

// VClientEntityList003 slots.
inline constexpr int kEntityListSlotCount = 16;
inline constexpr int kGetClientEntitySlot = 3;
inline constexpr int kGetClientEntityFromHandleSlot = 4;
inline constexpr int kNumberOfEntitiesSlot = 5;
inline constexpr int kGetHighestEntityIndexSlot = 6;

// HUD elements.
inline constexpr int kHudElementSlotCount = 32;
inline constexpr int kChallengeStatsSlot = 10;
inline constexpr int kShouldDrawSlot = 11;
inline constexpr int kChatPrintfSlot = 22;
inline constexpr int kChatUserMessageSlot = 26;

struct HudElement {
    const void* const* table;
    const char* name;
    // Whether the element wants to be drawn (the leaderboard, a save in progress, ...).
    std::uint8_t active;
    std::uint8_t padding[3];
    char text[128];
};

inline constexpr int kHudElementCount = 5;

struct Hud {
    HudElement* elements[kHudElementCount];
    std::int32_t count;
};

// The client-side movement object (GameMovement001 of client.dll).
struct ClientMovement {
    const void* const* table;
    ClientEntity* player;
    game::MoveData* mv;
};
inline constexpr int kMovementSlotCount = 64;

} // namespace client

// Hand-placed code and data of the client (client.S).
extern "C" {
extern client::ClientMode* Testbed_ClientModes[client::kMaxUsers];
extern client::InputObject* Testbed_InputPointer;
extern std::int32_t Testbed_ActiveUser;
void Testbed_LeaderboardCallback(const void* args);
void Testbed_HudVidInit();
void Testbed_GetClientMode();
void Testbed_ActivateMouse();
void Testbed_DeactivateMouse();
}
