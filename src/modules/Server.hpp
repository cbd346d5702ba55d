#pragma once
#include <cstddef>
#include <cstdint>

#include "Utils/EngineRecords.hpp"
#include "Utils/Math.hpp"
#include "Utils/Module.hpp"
#include "Utils/Platform.hpp"
#include "Utils/Variable.hpp"
#include "Utils/VtableHook.hpp"

// The movement record the engine hands the movement functions; only these fields are touched.
struct MoveData {
    static constexpr int JumpButton = 2;

    std::uint8_t engineHead[12];
    EulerAngles viewAngles;
    EulerAngles absViewAngles;
    int buttons;
    int oldButtons;
    float forwardMove;
    float sideMove;
    float upMove;
    float maxSpeed;
    std::uint8_t engineClientMaxSpeed[4];
    Vector3f velocity;
    EulerAngles angles;
    std::uint8_t engineTail[68];
    Vector3f origin;
    // Set while the player is ducking and the duck is not complete yet.
    std::uint8_t unfinishedDuck;
    std::uint8_t enginePadding[7];
};
static_assert(offsetof(MoveData, viewAngles) == 12);
static_assert(offsetof(MoveData, absViewAngles) == 24);
static_assert(offsetof(MoveData, buttons) == 36);
static_assert(offsetof(MoveData, oldButtons) == 40);
static_assert(offsetof(MoveData, forwardMove) == 44);
static_assert(offsetof(MoveData, sideMove) == 48);
static_assert(offsetof(MoveData, upMove) == 52);
static_assert(offsetof(MoveData, maxSpeed) == 56);
static_assert(offsetof(MoveData, velocity) == 64);
static_assert(offsetof(MoveData, angles) == 76);
static_assert(offsetof(MoveData, origin) == 156);
static_assert(offsetof(MoveData, unfinishedDuck) == 168);
static_assert(sizeof(MoveData) == 176);

// One entry of the server's entity list.
struct EntityInfo {
    void* entity;
    int serialNumber;
    std::uint8_t engineFields[16];
};
static_assert(sizeof(EntityInfo) == 24);

// The server.dll module: the server's movement and game-frame hooks, the entity-input and
// challenge end-node detours, challenge-mode flags, the coop progress reset, and the server-side
// player accessors.
class Server : public Module {
public:
    // The challenge end node keeps one byte per player slot here, set once that player reached it.
    static constexpr std::size_t EndNodeReachedAt = 1200;
    // The globals record's frame time.
    static constexpr std::size_t GlobalsFrameTimeAt = 16;
    // The globals record's tick count.
    static constexpr std::size_t GlobalsTickCountAt = 24;
    // The statistics record's seconds.
    static constexpr std::size_t StatsSecondsAt = 12;
    static constexpr int InvalidHandle = -1;

    VtableHook* gameMovement;
    VtableHook* serverGameDll;
    void* (*playerByIndex)(int index);
    const void*(MOX_THISCALL* getServerClassList)(void* gameDll);
    bool(MOX_THISCALL* pauseCountGate)(void* gameDll);
    void*(MOX_THISCALL* createEntityByName)(void* tools, const char* className);
    void(MOX_THISCALL* dispatchSpawn)(void* tools, void* entity);
    bool(MOX_THISCALL* setKeyValueString)(void* tools, void* entity, const char* key, const char* value);
    bool(MOX_THISCALL* setKeyValueFloat)(void* tools, void* entity, const char* key, float value);
    bool(MOX_THISCALL* setKeyValueVector)(void* tools, void* entity, const char* key, const float* value);
    bool(MOX_THISCALL* entityInput)(void* entity, const char* input, void* activator, void* caller,
                                    EntityInputValue value, int outputId);
    std::uint8_t* serverGlobals;
    EntityInfo* entityInfos;
    int tickCount;
    bool jumped;
    float jumpVelocityZ;
    bool inJump;
    // The object the tool functions are called on.
    void* serverTools;

    ~Server() override;
    bool Init() override;
    void Shutdown() override;
    const char* Name() override { return "server.dll"; }

    void* GetPlayer(int index);
    int GetPlayerSlot(void* entity);
    Vector3f GetAbsOrigin(void* entity);
    EulerAngles GetAbsAngles(void* entity);
    Vector3f GetVelocity(void* entity);
    Vector3f GetViewOffset(void* entity);
    // The player stands on something: its ground-entity handle is set (false where it is not found).
    bool IsOnGround(void* entity);
    bool IsDucked(void* entity);
    int GetEFlags(void* entity);
    int GetFlags(void* entity);
    int GetPortalsPlaced(void* entity);
    float GetGravity(void* entity);
    float GetMaxSpeed(void* entity);
    const char* GetEntityName(void* entity);
    const char* GetEntityClassName(void* entity);
    float GetChallengeTime();
    bool IsPlayer(void* entity);
    bool AllowsMovementTweaks();
    void KillEntity(void* entity);
    // The entity a handle refers to while its serial number still matches; null otherwise.
    void* LookupEntity(int handle);
    void SendChallengeFlags(int slot, float time, bool finished);
    void ResetCoopProgress();

    // Messages from the coop partner.
    static void ReceiveCoopReset(const void* data, int size);
    static void ReceiveChallengeFlags(const void* data, int size);

private:
    void HookMovement();
    void PlaceAirControlDetour(std::uintptr_t airMove);
    void AcquireTools();
    void AcquireGameDll();
    void FindDefaultViewVectors();
    void PatchSay();
    void BindVariables();
};

extern Server* server;

// The six bytes of a challenge-mode flags message: slot, seconds (little-endian float), finished.
struct ChallengeFlagsMessage {
    static constexpr int Size = 6;
    std::uint8_t bytes[Size];

    static ChallengeFlagsMessage Encode(int slot, float time, bool finished);
};

extern ConsoleVariable sv_cheats;
extern ConsoleVariable sv_footsteps;
extern ConsoleVariable sv_alternateticks;
extern ConsoleVariable sv_bonus_challenge;
extern ConsoleVariable sv_accelerate;
extern ConsoleVariable sv_airaccelerate;
extern ConsoleVariable sv_paintairacceleration;
extern ConsoleVariable sv_friction;
extern ConsoleVariable sv_maxspeed;
extern ConsoleVariable sv_stopspeed;
extern ConsoleVariable sv_maxvelocity;
extern ConsoleVariable sv_gravity;

// Whether the engine's sv_cheats is on; false while it is not bound.
bool CheatsOn();
