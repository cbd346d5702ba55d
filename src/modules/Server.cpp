/*
 * Hooks the server's movement, frame and entity-input code, feeds what passes through to the
 * statistics, HUD, TAS, demo and speedrun parts, and applies the optional jump and air-control
 * changes. Init finds the interfaces, addresses and variables; the two entity hooks have to wait
 * for a frame in which a suitable entity exists. The jump hooks work as a pair: TweakedCheckJump
 * leaves the old vertical speed and a marker in the server object, and JumpVelocityHook acts on
 * them while the check runs. Challenge times go out as events and, in coop, as messages to the
 * partner. Shutdown takes hooks and patches out again.
 */
#include "modules/Server.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "demo/DemoCustomRecord.hpp"
#include "games/OffsetTable.hpp"
#include "hud/GroundFramesCounter.hpp"
#include "hud/InputHud.hpp"
#include "hud/ScrollSpeedHud.hpp"
#include "hud/StrafeQualityHud.hpp"
#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoRecorder.hpp"
#include "speedrun/Session.hpp"
#include "speedrun/SpeedrunRules.hpp"
#include "speedrun/Stats.hpp"
#include "speedrun/StepCounter.hpp"
#include "tas/TasController.hpp"
#include "tas/TasPlayer.hpp"
#include "tools/Cheats.hpp"
#include "tools/EntityInspector.hpp"
#include "tools/OffsetFinder.hpp"
#include "tools/PlayerResizer.hpp"
#include "tools/ReloadedFix.hpp"
#include "Utils/BytePatch.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/CoopMessages.hpp"
#include "Utils/Detour.hpp"
#include "Utils/Event.hpp"
#include "Utils/FunctionHook.hpp"
#include "Utils/InitCallbacks.hpp"
#include "Utils/Memory.hpp"
#include "Utils/PatternScanner.hpp"
#include "Utils/Signatures.hpp"

Server* server = nullptr;

// Unbound until BindVariables looks them up, and unbound again after Shutdown.
ConsoleVariable sv_cheats;
ConsoleVariable sv_footsteps;
ConsoleVariable sv_alternateticks;
ConsoleVariable sv_bonus_challenge;
ConsoleVariable sv_accelerate;
ConsoleVariable sv_airaccelerate;
ConsoleVariable sv_paintairacceleration;
ConsoleVariable sv_friction;
ConsoleVariable sv_maxspeed;
ConsoleVariable sv_stopspeed;
ConsoleVariable sv_maxvelocity;
ConsoleVariable sv_gravity;

// Functions called from hand-written entries: kept although only assembly names them, and
// realigning the stack, which engine code leaves aligned to 4 bytes only.
#define MOX_ASM_CALLEE static __attribute__((used, force_align_arg_pointer))

namespace {

using ProcessMovementFunction = void(MOX_THISCALL*)(void* movement, void* player, MoveData* move);
using MovementFunction = void(MOX_THISCALL*)(void* movement);
using CheckJumpFunction = bool(MOX_THISCALL*)(void* movement);
using GameFrameFunction = void(MOX_THISCALL*)(void* gameDll, bool simulating);
using EntityInputFunction = bool(MOX_THISCALL*)(void* entity, const char* input, void* activator,
                                                void* caller, EntityInputValue value, int outputId);
using EndNodeTouchFunction = void(MOX_THISCALL*)(void* node, void* entity);
using GlobalStateIndexFunction = int (*)(const char* name);
using GlobalStateSetFunction = void (*)(int index, int state);

constexpr int FlagOnGround = 1;
constexpr int FlagDucking = 2;
constexpr int FlagFrozen = 1 << 5;
constexpr int FlagAtControls = 1 << 6;
constexpr int MoveTypeNoclip = 8;
constexpr int MoveTypeLadder = 9;
constexpr float JumpHeight = 21.0f;
// The air-control check: the instruction there, and where the code after the limit starts.
constexpr int AirControlCheckAt = 679;
// Counted from the check, not from the start of the function: the skip address lies 679 + 142 =
// 821 bytes into the air move.
constexpr int AirControlSkip = 142;

// Filled in when the hooks are placed; through these the hooks reach the engine's own code.
ProcessMovementFunction originalProcessMovement;
MovementFunction originalPlayerMove;
MovementFunction originalAirMove;
MovementFunction originalFinishGravity;
CheckJumpFunction originalCheckJump;
GameFrameFunction originalGameFrame;
// The base class's versions of two functions that the game's movement class has in its own table.
// HookMovement reads them from the base table, and the tweaks call them to go around the game's
// version.
MovementFunction baseAirMove;
CheckJumpFunction baseCheckJump;

// Set once the detour is enabled, so that Shutdown knows whether there is one to take out.
std::uint8_t* airControlTarget;
// Entered by jumps from the detour: the trampoline runs the displaced instruction and goes on
// after it; the skip address lies past the limit.
void* airControlContinue;
void* airControlSkip;

// The addresses of these two hooks can be read only from a live entity, so GameFrameHook keeps
// trying until the flags are set. Shutdown clears them, which lets a later Init place the hooks
// anew.
bool entityInputPlaced;
bool endNodePlaced;
GlobalStateIndexFunction globalStateIndex;
GlobalStateSetFunction globalStateSet;
// Owned here: made by PatchSay, deleted by Shutdown, and null if the say command could not be
// patched.
BytePatch* sayPatch;

bool MOX_THISCALL EntityInputHook(void* entity, const char* input, void* activator, void* caller,
                                  EntityInputValue value, int outputId);
void MOX_THISCALL ChallengeEndNodeHook(void* node, void* entity);

FunctionHook entityInputHook(reinterpret_cast<void*>(&EntityInputHook));
FunctionHook endNodeHook(reinterpret_cast<void*>(&ChallengeEndNodeHook));

template <typename T>
T Field(const void* entity, int offset) {
    // Offset 0 stands for an offset that is not known. It and a null entity both give a zeroed
    // value, so a pointer field reads as null and a number as 0; a caller for whom 0 means
    // something must test the offset itself.
    T value{};
    if (entity != nullptr && offset != 0) {
        std::memcpy(&value, static_cast<const std::uint8_t*>(entity) + offset, sizeof(T));
    }
    return value;
}

// Most movement hooks get just the movement object; the move in progress and its player are read
// out of it here and in PlayerOf.
MoveData* MoveOf(void* movement) {
    return Field<MoveData*>(movement, Offsets::MovementMoveData);
}

void* PlayerOf(void* movement) {
    return Field<void*>(movement, Offsets::MovementPlayer);
}

// The tests for cheats, footsteps and challenge mode ask this first, so an engine variable that
// was not found counts as off there.
bool Bound(const ConsoleVariable& variable) {
    return !!variable.Record();
}

// Where the variable is not registered the tweak counts as off, and its value is not read.
bool DuckJumpOn() {
    return mox_duckjump.IsRegistered() && mox_duckjump.GetBool();
}

void TasMovement(void* player, MoveData* move) {
    if (tasPlayer == nullptr) {
        return;
    }
    // The debug print does not depend on a running script; it needs the TAS player and an unpaused
    // game.
    if (mox_tas_real_controller_debug.GetInt() == 3 && !engine->IsPaused()) {
        console->Print("Jump input state at tick %d: %s\n", tasPlayer->GetPlayerInfo(player, move).tick,
                       (move->buttons & MoveData::JumpButton) != 0 ? "true" : "false");
    }
    // Only while the script counts its ticks: before, a tick from the player's tick base means
    // nothing, and the player moves as its user moves it while the script waits for its load.
    if (tasPlayer->IsRunning() && mox_tas_tools_enabled.GetBool()) {
        tasPlayer->PostProcess(player, move);
    }
}

void MOX_THISCALL ProcessMovementHook(void* movement, void* player, MoveData* move) {
    // Runs first so that whatever the script does to the move is already in it when the counters,
    // the input display and the engine read it.
    TasMovement(player, move);
    // Read before the engine moves the player, so it tells whether the player stood on something
    // when this move began.
    const bool grounded = Field<int>(player, NetPropOffsets::S_m_hGroundEntity) != Server::InvalidHandle;
    const int slot = server->GetPlayerSlot(player);
    if (groundFramesCounter != nullptr) {
        groundFramesCounter->Update(slot, grounded);
    }
    StrafeQualityHud::OnMovement(slot, grounded);
    if ((move->buttons & MoveData::JumpButton) != 0) {
        ScrollSpeedHud::OnJumpInput(slot);
    }
    inputHud.SetInputInfo(slot, move->buttons, {move->sideMove, move->forwardMove, move->upMove});
    Event::Trigger<Event::PROCESS_MOVEMENT>({slot, true});
    // The engine changes the origin in place; the resizer needs the position from before the move
    // to scale the distance covered.
    const Vector3f previous = move->origin;
    originalProcessMovement(movement, player, move);
    if (playerResizer != nullptr) {
        playerResizer->ScaleMovement(move, previous);
    }
}

// A jump counts as a step too, and its distance is measured from here to the landing.
void CountJump(void* movement) {
    void* player = PlayerOf(movement);
    PlayerStats* record = stats != nullptr ? stats->SlotRecordAt(server->GetPlayerSlot(player)) : nullptr;
    // There is no record when statistics are not set up or the slot has none; the jump itself is
    // not affected.
    if (record != nullptr) {
        record->jumps.jumps += 1;
        record->steps += 1;
        record->jumps.StartTrace(server->GetAbsOrigin(player));
    }
}

// Runs the jump check with the tweaks applied. What it stores in the server object is meant for
// JumpVelocityHook, which the engine reaches from inside the check.
bool TweakedCheckJump(void* movement) {
    MoveData* move = MoveOf(movement);
    // The engine takes a jump key that is also in the old buttons as still held and refuses the
    // jump. Clearing the bit makes a held key look freshly pressed. After a successful jump the
    // bit is left alone for one check: jumped is then set, this check skips the clearing, and the
    // next one clears again.
    if (mox_autojump.GetBool() && !server->jumped) {
        move->oldButtons &= ~MoveData::JumpButton;
    }
    server->jumped = false;
    // Saved before the check because the engine's jump changes the vertical speed, and DuckJump
    // needs the value from before it.
    server->jumpVelocityZ = move->velocity.z;
    // The marker must enclose the call exactly: left on, it would make JumpVelocityHook boost
    // ordinary gravity steps as well.
    server->inJump = true;
    // With duck jumping on, the base class's check stands in for the game's own.
    const bool result = (DuckJumpOn() ? baseCheckJump : originalCheckJump)(movement);
    server->inJump = false;
    server->jumped = result;
    return result;
}

bool MOX_THISCALL CheckJumpHook(void* movement) {
    // Without permission for tweaks the original runs alone and inJump stays off, so
    // JumpVelocityHook changes nothing either. The jump is counted on both paths.
    const bool result =
        server->AllowsMovementTweaks() ? TweakedCheckJump(movement) : originalCheckJump(movement);
    if (result) {
        CountJump(movement);
    }
    return result;
}

void DuckJump(void* player, MoveData* move) {
    // Stays 1 when the player has no surface data, which leaves the jump speed unscaled.
    float factor = 1.0f;
    if (const auto* surface = Field<const std::uint8_t*>(player, Offsets::SurfaceData)) {
        std::memcpy(&factor, surface + Offsets::JumpFactor, sizeof(factor));
    }
    // The take-off speed that reaches the jump height under the current gravity, from v² = 2gh. At
    // a gravity of 600 it is the root of 600 * 2 * 21 = 25200, about 158.7.
    const float velocity = std::sqrt(sv_gravity.GetFloat() * 2.0f * JumpHeight);
    const bool ducked = Field<std::uint8_t>(player, NetPropOffsets::S_m_bDucked) != 0 ||
                        (server->GetFlags(player) & FlagDucking) != 0;
    // A ducked player gets exactly the jump speed; a standing one keeps the vertical speed from
    // before the jump on top. With factor 1 and 50 units per second upwards, that is 158.7 ducked
    // and 208.7 standing.
    move->velocity.z = ducked ? factor * velocity : factor * velocity + server->jumpVelocityZ;
}

// The boost of the older engines: a share of the forward key along the view, which value 1 limits
// to one and a half times the maximum speed on the ground plane (a tenth more when ducking).
void JumpBoost(void* player, MoveData* move, int mode) {
    Vector3f forward;
    Math::AngleForward(move->viewAngles, forward);
    // Flattened before it is normalized, so that looking up or down does not shorten the push on
    // the ground plane.
    forward.z = 0.0f;
    Math::NormalizeVector(forward);
    const bool ducked =
        move->unfinishedDuck != 0 || Field<std::uint8_t>(player, NetPropOffsets::S_m_bDucked) != 0;
    const float share = ducked ? 0.1f : 0.5f;
    // Worked out as a size without direction, so that the limit below treats forward and backward
    // keys alike; the sign comes back afterwards.
    float boost = std::fabs(move->forwardMove * share);
    if (mode == 1) {
        // Example for a standing player with maximum speed 175 and forward move 175: the limit is
        // 262.5 and the boost 87.5. At a speed of 250 the sum is 337.5, 75 too much, so 12.5
        // remains. At 300 the excess is 125 and the boost turns into -37.5, which pulls against
        // the key's direction. Modes above 1 skip this.
        const float limit = move->maxSpeed * share + move->maxSpeed;
        const float speed = move->velocity.Length2D() + boost;
        if (speed > limit) {
            boost -= speed - limit;
        }
    }
    if (move->forwardMove < 0.0f) {
        boost = -boost;
    }
    move->velocity = move->velocity + forward * boost;
}

void MOX_THISCALL JumpVelocityHook(void* movement) {
    // Set only while TweakedCheckJump waits for the engine's check, so the changes reach the
    // gravity call made within a jump and leave those of normal movement alone.
    if (server->inJump) {
        void* player = PlayerOf(movement);
        MoveData* move = MoveOf(movement);
        if (DuckJumpOn()) {
            DuckJump(player, move);
        }
        // Comes after DuckJump, but the two do not disturb each other: that one sets the vertical
        // speed, this one pushes along the ground plane.
        if (const int mode = mox_jumpboost.GetInt(); mode > 0) {
            JumpBoost(player, move, mode);
        }
    }
    // Called in every case and after the changes, so the engine's gravity step works on the
    // changed velocity.
    originalFinishGravity(movement);
}

void UpdateStats(void* movement) {
    void* player = PlayerOf(movement);
    const int slot = server->GetPlayerSlot(player);
    PlayerStats* record = stats != nullptr ? stats->SlotRecordAt(slot) : nullptr;
    if (record == nullptr || player == nullptr) {
        return;
    }
    const int flags = server->GetFlags(player);
    const int moveType = Field<std::uint8_t>(player, Offsets::MoveType);
    const bool onGround = (flags & FlagOnGround) != 0;
    // Closes the distance that CountJump opened at take-off. A trace is not ended in noclip, even
    // if the ground flag is set; it stays open until the player is on the ground in another move
    // type.
    if (record->jumps.isTracing && onGround && moveType != MoveTypeNoclip) {
        record->jumps.EndTrace(server->GetAbsOrigin(player), mox_stats_jumps_xy.GetBool());
    }
    if (stepCounter != nullptr) {
        // The step timer runs down by one frame's time per move. If the globals are not known,
        // Field gives 0 and the timer stands still.
        stepCounter->ReduceStepTime(slot, Field<float>(server->serverGlobals, Server::GlobalsFrameTimeAt));
        const Vector3f velocity = MoveOf(movement)->velocity;
        const bool footsteps = Bound(sv_footsteps) && sv_footsteps.GetInt() != 0;
        // A step counts when the timer has run out, footsteps are on and the player is neither
        // frozen nor at controls, and then either moves on the ground or is on a ladder.
        // ComputeStepTime sets the wait until the next one, so steps are not counted on every
        // move.
        if (stepCounter->StepTime(slot) <= 0.0f && moveType != MoveTypeNoclip && footsteps &&
            (flags & (FlagFrozen | FlagAtControls)) == 0 &&
            ((onGround && velocity.Length2D() > 0.0001f) || moveType == MoveTypeLadder)) {
            stepCounter->ComputeStepTime(slot, flags, moveType, velocity,
                                         Field<std::uint8_t>(player, NetPropOffsets::S_m_nWaterLevel));
            record->steps += 1;
        }
    }
    // Taken on every move, whether or not a step or landing was counted, so that no peak between
    // them is missed.
    record->velocity.Save(server->GetVelocity(player), mox_stats_velocity_peak_xy.GetBool());
}

void MOX_THISCALL PlayerMoveHook(void* movement) {
    // Before the original, so statistics and inspector see the player as the previous move left
    // them.
    UpdateStats(movement);
    if (entityInspector != nullptr) {
        entityInspector->Update();
    }
    originalPlayerMove(movement);
}

void MOX_THISCALL AirMoveHook(void* movement) {
    // From value 2 on, the base class's air move replaces the game's. Value 1 stays in the game's
    // own function, where the detour skips the limit.
    const bool full = mox_aircontrol.GetInt() >= 2 && server->AllowsMovementTweaks();
    (full ? baseAirMove : originalAirMove)(movement);
}

// Where the game's air move goes on: past the limit, or through the trampoline that runs the
// displaced instruction.
MOX_ASM_CALLEE void* AirControlContinuation() asm("mox_AirControlContinuation");
// Asked on every pass through the air move, so the variable and the permission for tweaks take
// effect without patching again.
void* AirControlContinuation() {
    const bool skip = mox_aircontrol.GetBool() && server->AllowsMovementTweaks();
    return skip ? airControlSkip : airControlContinue;
}

// Inside the game's air move: EAX, ECX and EDX are kept around the call, EBX, ESI, EDI and EBP
// by the callee; the continuation is entered by a return.
__attribute__((naked)) void AirControlDetour() {
    // The first four bytes are room for the address to go on at. Three registers of four bytes
    // each are pushed on top, which puts that room at 12(%esp), where the returned address is
    // stored. Once the registers are popped it is the top of the stack, and ret jumps there with
    // the stack as it was on entry.
    asm("sub $4, %esp\n\t"
        "push %eax\n\t"
        "push %ecx\n\t"
        "push %edx\n\t"
        "call mox_AirControlContinuation\n\t"
        "mov %eax, 12(%esp)\n\t"
        "pop %edx\n\t"
        "pop %ecx\n\t"
        "pop %eax\n\t"
        "ret\n\t");
}

void TraceGameFrame(bool simulating) {
    const int level = mox_tick_debug.GetInt();
    // Level 2 prints simulating frames, level 3 and above print the others too.
    if (level > 2 || (level > 1 && simulating)) {
        int host, serverTick, client;
        engine->GetTicks(host, serverTick, client);
        console->Print("CServerGameDLL::GameFrame %s (host=%d server=%d client=%d)\n",
                       simulating ? "simulating" : "non-simulating", host, serverTick, client);
    }
}

void PlaceEntityInputHook() {
    if (entityInputPlaced) {
        return;
    }
    // Entry 0 of the list is the world. It is null while no map is loaded, and the attempt is then
    // repeated in the next frame.
    void* world = server->entityInfos[0].entity;
    if (world == nullptr) {
        return;
    }
    // Also kept in the server object, because KillEntity sends its input through this pointer.
    server->entityInput =
        reinterpret_cast<EntityInputFunction>(Memory::VirtualSlot(world, Offsets::AcceptInput));
    entityInputHook.SetTarget(reinterpret_cast<void*>(server->entityInput), true);
    entityInputPlaced = true;
}

bool IsEndNode(void* entity) {
    const char* className = server->GetEntityClassName(entity);
    return className != nullptr && std::strcmp(className, "challenge_mode_end_node") == 0;
}

// The first entity of the list that is an end node; the list's size if none is. Runs every frame
// on maps without an end node, over a list that is nearly all empty: a group of entries is tested
// for any entity at once, and only a group that holds one is read entry by entry.
int FindEndNode(const EntityInfo* infos, int size) {
    // The pointers of a group are joined by OR, and the result is 0 exactly when all 32 are null.
    // One branch then replaces 32.
    constexpr int Group = 32;
    int i = 0;
    for (; i + Group <= size; i += Group) {
        std::uintptr_t any = 0;
#pragma GCC unroll 32
        for (int k = 0; k < Group; ++k) {
            any |= reinterpret_cast<std::uintptr_t>(infos[i + k].entity);
        }
        if (any == 0) {
            continue;
        }
        for (int k = 0; k < Group; ++k) {
            if (infos[i + k].entity != nullptr && IsEndNode(infos[i + k].entity)) {
                return i + k;
            }
        }
    }
    // The entries left over when the size is no multiple of 32: with 70 entries the groups cover 0
    // to 63, and this loop reads 64 to 69.
    for (; i < size; ++i) {
        if (infos[i].entity != nullptr && IsEndNode(infos[i].entity)) {
            return i;
        }
    }
    return size;
}

void PlaceEndNodeHook() {
    if (endNodePlaced) {
        return;
    }
    // Any end node will do, since the address comes from the class's table. The search is repeated
    // in every frame until one is found.
    const int found = FindEndNode(server->entityInfos, Offsets::EntityListSize);
    if (found == Offsets::EntityListSize) {
        return;
    }
    void* entity = server->entityInfos[found].entity;
    endNodeHook.SetTarget(reinterpret_cast<void*>(Memory::VirtualSlot(entity, Offsets::EndNodeTouch)), true);
    endNodePlaced = true;
}

void MOX_THISCALL GameFrameHook(void* gameDll, bool simulating) {
    // Without the entity list neither hook can find an entity to read its address from.
    if (server->entityInfos != nullptr) {
        PlaceEntityInputHook();
        PlaceEndNodeHook();
    }
    if (tasPlayer != nullptr) {
        tasPlayer->Update();
    }
    TraceGameFrame(simulating);
    // Read once before the frame, so that the events before and after it carry the same number
    // even if the session's count moves on in between.
    const int tick = session->SessionTicks();
    Event::Trigger<Event::PRE_TICK>({simulating, tick});
    originalGameFrame(gameDll, simulating);
    Event::Trigger<Event::POST_TICK>({simulating, tick});
    // Counts frames of both kinds, simulating or not.
    ++server->tickCount;
}

void RecordEntityInput(std::optional<int> slot, const char* target, const char* className, const char* input,
                       const char* parameter) {
    EngineDemoRecorder* recorder = engine != nullptr ? engine->demorecorder : nullptr;
    // Inputs reach the demo only while a recording is in progress; at other times nothing is
    // encoded.
    if (recorder == nullptr || !recorder->isRecording) {
        return;
    }
    // An input that a player set off uses the record form that carries the slot as well.
    const auto record =
        slot ? DemoCustomRecord::EncodeEntityInputSlot(*slot, target, className, input, parameter)
             : DemoCustomRecord::EncodeEntityInput(target, className, input, parameter);
    recorder->WriteCustomData(record.data(), static_cast<int>(record.size()));
}

bool MOX_THISCALL EntityInputHook(void* entity, const char* input, void* activator, void* caller,
                                  EntityInputValue value, int outputId) {
    // Names can be missing. They become empty strings here because the comparisons, the record and
    // the rules below work on text.
    const char* target = server->GetEntityName(entity);
    if (target == nullptr) {
        target = "";
    }
    const char* className = server->GetEntityClassName(entity);
    if (className == nullptr) {
        className = "";
    }
    const char* inputName = input != nullptr ? input : "";
    // A copy: the text of a number lives in one shared buffer, which an input sent while the rules
    // act (inside this call) would overwrite.
    const std::string parameter = value.ToString();
    // Stays empty when no player caused the input. That differs from slot 0, which is the first
    // player.
    std::optional<int> slot;
    if (activator != nullptr && server->IsPlayer(activator)) {
        slot = server->GetPlayerSlot(activator);
    }
    // Recorded before the rules are tested: a stop rule may stop the recording, and the demo must
    // still hold the input that ended the run so that its playback fires the same rule.
    RecordEntityInput(slot, target, className, inputName, parameter.c_str());
    SpeedrunRules::TestEntityInput(target, className, inputName, parameter, slot);
    if (mox_show_entinp.GetBool() && CheatsOn()) {
        console->Print("%.4d %s.%s(%s)\n", session->SessionTicks(), target, input, parameter.c_str());
    }
    // Outside challenge mode no end node reports the time, so the level's end does it. In coop
    // both slots get the same time, but only the second is marked finished, so the run is reported
    // as finished once.
    if (std::strcmp(className, "portal_stats_controller") == 0 && std::strcmp(inputName, "OnLevelEnd") == 0 &&
        client != nullptr && client->GetChallengeModeState() == 0) {
        const float time = server->GetChallengeTime();
        if (engine->IsCoop()) {
            server->SendChallengeFlags(0, time, false);
            server->SendChallengeFlags(1, time, true);
        } else {
            server->SendChallengeFlags(0, time, true);
        }
    }
    if (reloadedFix != nullptr) {
        reloadedFix->OnEntityInput(className, input, value);
    }
    // Last, because the input may change or remove the entity, and everything above still reads
    // its names.
    return entityInputHook.Original<EntityInputFunction>()(entity, input, activator, caller, value, outputId);
}

void MOX_THISCALL ChallengeEndNodeHook(void* node, void* entity) {
    if (entity != nullptr && server->IsPlayer(entity)) {
        const int slot = server->GetPlayerSlot(entity);
        const auto* reached = static_cast<const std::uint8_t*>(node) + Server::EndNodeReachedAt;
        // Read before the original handles the touch: a 0 means that this player has not reached
        // the node yet, so touching it again sends nothing.
        if (reached[slot] == 0) {
            // In coop the run is finished when the other slot is already there: the first player
            // to arrive sends false, the second true. Alone, the first touch finishes it.
            const bool finished = !engine->IsCoop() || reached[slot == 0 ? 1 : 0] != 0;
            server->SendChallengeFlags(slot, server->GetChallengeTime(), finished);
        }
    }
    endNodeHook.Original<EndNodeTouchFunction>()(node, entity);
}

void CoopResetProgress(const CommandArgs&) {
    if (!engine->IsCoop()) {
        return;
    }
    // The partner resets on receiving this and this machine resets itself below; its own copy of
    // the message is ignored by ReceiveCoopReset.
    CoopMessages::Send("coop-reset", nullptr, 0);
    server->ResetCoopProgress();
}

InitCallbacks challengeFlagsMessages([] {
    CoopMessages::Register("cm-flags", Server::ReceiveChallengeFlags);
});

} // namespace

bool CheatsOn() {
    return Bound(sv_cheats) && sv_cheats.GetBool();
}

MOX_COMMAND(mox_coop_reset_progress, "mox_coop_reset_progress", CoopResetProgress,
            "mox_coop_reset_progress - resets all coop progress\n");

// Layout: the slot, four bytes of the time with the lowest first, then the finished flag. Slot 1
// with a time of 1.0 (bits 3F800000) and finished gives 01 00 00 80 3F 01. ReceiveChallengeFlags
// reads the same layout, so the two must change together.
ChallengeFlagsMessage ChallengeFlagsMessage::Encode(int slot, float time, bool finished) {
    ChallengeFlagsMessage message{};
    message.bytes[0] = static_cast<std::uint8_t>(slot);
    std::uint32_t bits;
    // Copies the float's bits instead of converting its value, so the fraction survives.
    std::memcpy(&bits, &time, sizeof(bits));
    for (int i = 0; i < 4; ++i) {
        message.bytes[1 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    message.bytes[5] = finished ? 1 : 0;
    return message;
}

Server::~Server() {
    Shutdown();
}

bool Server::Init() {
    HookMovement();
    AcquireTools();
    AcquireGameDll();
    FindDefaultViewVectors();
    // A pattern that is not found gives a null pointer here and below; ResetCoopProgress tests
    // both before it calls them.
    globalStateIndex =
        reinterpret_cast<GlobalStateIndexFunction>(PatternScanner::Scan(Name(), SigGlobalStateIndex));
    globalStateSet =
        reinterpret_cast<GlobalStateSetFunction>(PatternScanner::Scan(Name(), SigGlobalStateSet));
    PatchSay();
    CoopMessages::Register("coop-reset", Server::ReceiveCoopReset);
    NetPropOffsets::FindServerSide();
    BindVariables();
    // Movement and game interface decide whether the module counts as loaded. Tools, patterns and
    // the say patch may be missing, and what depends on them then stays off.
    hasLoaded = gameMovement != nullptr && serverGameDll != nullptr;
    return hasLoaded;
}

void Server::HookMovement() {
    gameMovement = VtableHook::Acquire(Name(), "GameMovement001", true, true);
    if (gameMovement == nullptr) {
        return;
    }
    gameMovement->Replace(reinterpret_cast<const void*>(&CheckJumpHook), originalCheckJump,
                          Offsets::CheckJumpButton);
    gameMovement->Replace(reinterpret_cast<const void*>(&PlayerMoveHook), originalPlayerMove,
                          Offsets::PlayerMove);
    gameMovement->Replace(reinterpret_cast<const void*>(&ProcessMovementHook), originalProcessMovement,
                          Offsets::ProcessMovement);
    gameMovement->Replace(reinterpret_cast<const void*>(&JumpVelocityHook), originalFinishGravity,
                          Offsets::FinishGravity);
    gameMovement->Replace(reinterpret_cast<const void*>(&AirMoveHook), originalAirMove, Offsets::AirMove);

    // The base class's table has no name to look up, so it is reached through code: the function
    // in slot 0 contains a call into the base class, and the code called there contains the
    // table's address. Both tables share their slot order, so the same offsets pick the base
    // versions.
    std::uintptr_t baseCall = 0;
    Memory::RelativeTargetTo(gameMovement->OriginalSlot(0) + Offsets::MovementBaseCall, baseCall);
    const std::uintptr_t* baseTable = nullptr;
    Memory::Read(baseCall + Offsets::MovementBaseVtableAddress, baseTable);
    baseAirMove = reinterpret_cast<MovementFunction>(baseTable[Offsets::AirMove]);
    baseCheckJump = reinterpret_cast<CheckJumpFunction>(baseTable[Offsets::CheckJumpButton]);

    // The slot itself already leads to AirMoveHook; the detour belongs in the engine's function,
    // hence the original address.
    PlaceAirControlDetour(gameMovement->OriginalSlot(Offsets::AirMove));
}

void Server::PlaceAirControlDetour(std::uintptr_t airMove) {
    static constexpr std::uint8_t expected[] = {0xF3, 0x0F, 0x10, 0x50, 0x40};
    auto* target = reinterpret_cast<std::uint8_t*>(airMove + AirControlCheckAt);
    void* trampoline = nullptr;
    Detour::Initialize();
    // The bytes are compared before anything is written. If the code at that place differs, the
    // detour is not created, and a warning tells that value 1 has no effect.
    if (std::memcmp(target, expected, sizeof(expected)) != 0 ||
        Detour::Create(target, reinterpret_cast<void*>(&AirControlDetour), &trampoline) !=
            Detour::Status::Ok) {
        console->Warning("MOX: Failed to enable mox_aircontrol 1 style!\n");
        return;
    }
    // Both addresses must be in place before the detour is enabled, since the very next air move
    // may jump to one of them.
    airControlContinue = trampoline;
    airControlSkip = target + AirControlSkip;
    if (Detour::Enable(target) != Detour::Status::Ok) {
        // Created but not enabled: it is removed here, because Shutdown deals only with a detour
        // whose target was stored.
        Detour::Remove(target);
        console->Warning("MOX: Failed to enable mox_aircontrol 1 style!\n");
        return;
    }
    airControlTarget = target;
    console->DevMsg("MOX: Verified mox_aircontrol 1!\n");
}

void Server::AcquireTools() {
    auto* tools = VtableHook::Acquire(Name(), "VSERVERTOOLS001", false, false);
    if (tools == nullptr) {
        return;
    }
    // The object and its functions belong to the server library, so these pointers stay usable
    // after the hook object is deleted at the end.
    serverTools = tools->ThisPtr();
    // The list has no getter; its address is read out of the machine code of a function that uses
    // it. The frame hook and LookupEntity test for null before they use the list.
    Memory::Read(tools->OriginalSlot(Offsets::EntityListLocator) + Offsets::EntityListAddress, entityInfos);
    createEntityByName =
        reinterpret_cast<decltype(createEntityByName)>(tools->OriginalSlot(Offsets::CreateEntityByName));
    dispatchSpawn = reinterpret_cast<decltype(dispatchSpawn)>(tools->OriginalSlot(Offsets::DispatchSpawn));
    setKeyValueString =
        reinterpret_cast<decltype(setKeyValueString)>(tools->OriginalSlot(Offsets::SetKeyValueString));
    setKeyValueFloat =
        reinterpret_cast<decltype(setKeyValueFloat)>(tools->OriginalSlot(Offsets::SetKeyValueFloat));
    setKeyValueVector =
        reinterpret_cast<decltype(setKeyValueVector)>(tools->OriginalSlot(Offsets::SetKeyValueVector));
    VtableHook::Delete(tools);
}

void Server::AcquireGameDll() {
    serverGameDll = VtableHook::Acquire(Name(), "ServerGameDLL005", true, true);
    if (serverGameDll == nullptr) {
        return;
    }
    // The function is found by following a call inside another one. It has to come first, because
    // the globals below are read out of its code.
    Memory::RelativeTargetTo(serverGameDll->OriginalSlot(Offsets::PlayerByIndexLocator) +
                                 Offsets::PlayerByIndexCall,
                             playerByIndex);
    serverGlobals = Memory::Deref2<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(playerByIndex) +
                                                  Offsets::GlobalVarsAddress);
    getServerClassList = reinterpret_cast<decltype(getServerClassList)>(
        serverGameDll->OriginalSlot(Offsets::GetServerClassList));
    pauseCountGate =
        reinterpret_cast<decltype(pauseCountGate)>(serverGameDll->OriginalSlot(Offsets::PauseCountGate));
    serverGameDll->Replace(reinterpret_cast<const void*>(&GameFrameHook), originalGameFrame,
                           Offsets::GameFrame);
}

void Server::FindDefaultViewVectors() {
    const auto match = PatternScanner::Scan(Name(), SigDefaultViewVectors);
    if (match == 0) {
        return;
    }
    // The match plus the offset is the address of the values themselves, not of a pointer to them.
    const auto address = match + SigDefaultViewVectorsOffset;
    if (playerResizer != nullptr) {
        playerResizer->SetDefaultViewVectors(reinterpret_cast<float*>(address));
    }
    console->Print("g_defaultViewVectors: %08X\n", static_cast<unsigned>(address));
}

// The engine drops a player's chat line said within 0.66 s of the previous one; coop messages are
// carried in chat lines, so the guard's branch is pointed at the delivery.
void Server::PatchSay() {
    constexpr int GuardBranchAt = 54;
    static constexpr std::uint8_t toDelivery[] = {0x5C};
    ConsoleCommand say("say");
    // Without the command or its callback there is nothing to patch, and sayPatch stays null.
    if (!say || say.Record()->callback == nullptr) {
        return;
    }
    sayPatch = new BytePatch();
    sayPatch->Execute(reinterpret_cast<std::uintptr_t>(say.Record()->callback) + GuardBranchAt, toDelivery);
}

void Server::BindVariables() {
    sv_cheats = ConsoleVariable("sv_cheats");
    sv_footsteps = ConsoleVariable("sv_footsteps");
    sv_alternateticks = ConsoleVariable("sv_alternateticks");
    sv_bonus_challenge = ConsoleVariable("sv_bonus_challenge");
    sv_accelerate = ConsoleVariable("sv_accelerate");
    sv_airaccelerate = ConsoleVariable("sv_airaccelerate");
    sv_paintairacceleration = ConsoleVariable("sv_paintairacceleration");
    sv_friction = ConsoleVariable("sv_friction");
    sv_maxspeed = ConsoleVariable("sv_maxspeed");
    sv_stopspeed = ConsoleVariable("sv_stopspeed");
    sv_maxvelocity = ConsoleVariable("sv_maxvelocity");
    sv_gravity = ConsoleVariable("sv_gravity");
}

// Also run by the destructor. Pointers and flags are reset along the way, so that a second run
// does not take the same detour or patch out twice and a later Init starts afresh.
void Server::Shutdown() {
    if (airControlTarget != nullptr) {
        Detour::Disable(airControlTarget);
        Detour::Remove(airControlTarget);
        airControlTarget = nullptr;
    }
    entityInputHook.Disable();
    endNodeHook.Disable();
    entityInputPlaced = false;
    endNodePlaced = false;
    // The engine's own flood guard is back once the plugin is gone.
    delete sayPatch;
    sayPatch = nullptr;
    VtableHook::Delete(gameMovement);
    gameMovement = nullptr;
    VtableHook::Delete(serverGameDll);
    serverGameDll = nullptr;
    for (auto* variable : {&sv_cheats, &sv_footsteps, &sv_alternateticks, &sv_bonus_challenge, &sv_accelerate,
                           &sv_airaccelerate, &sv_paintairacceleration, &sv_friction, &sv_maxspeed,
                           &sv_stopspeed, &sv_maxvelocity, &sv_gravity}) {
        *variable = ConsoleVariable();
    }
}

void* Server::GetPlayer(int index) {
    return playerByIndex != nullptr ? playerByIndex(index) : nullptr;
}

// Players are numbered from 1 and slots from 0, so player 2 has slot 1. Null or an entity that is
// no player gives 0, like the first player; where the difference matters, ask IsPlayer first.
int Server::GetPlayerSlot(void* entity) {
    for (int i = 0; i < Offsets::MaxSplitScreenPlayers; ++i) {
        if (entity != nullptr && GetPlayer(i + 1) == entity) {
            return i;
        }
    }
    return 0;
}

Vector3f Server::GetAbsOrigin(void* entity) {
    return Field<Vector3f>(entity, Offsets::m_vecAbsOrigin);
}

EulerAngles Server::GetAbsAngles(void* entity) {
    return Field<EulerAngles>(entity, Offsets::m_angAbsRotation);
}

Vector3f Server::GetVelocity(void* entity) {
    return Field<Vector3f>(entity, NetPropOffsets::S_m_vecVelocity);
}

Vector3f Server::GetViewOffset(void* entity) {
    return Field<Vector3f>(entity, NetPropOffsets::S_m_vecViewOffset);
}

bool Server::IsOnGround(void* entity) {
    // With an unknown offset Field would give 0, which is not the invalid handle and would pass
    // for standing on something.
    return NetPropOffsets::S_m_hGroundEntity != 0 &&
           Field<int>(entity, NetPropOffsets::S_m_hGroundEntity) != InvalidHandle;
}

bool Server::IsDucked(void* entity) {
    return Field<std::uint8_t>(entity, NetPropOffsets::S_m_bDucked) != 0;
}

int Server::GetEFlags(void* entity) {
    return Field<int>(entity, Offsets::m_iEFlags);
}

int Server::GetFlags(void* entity) {
    return Field<int>(entity, NetPropOffsets::S_m_fFlags);
}

int Server::GetPortalsPlaced(void* entity) {
    return Field<int>(entity, NetPropOffsets::S_iNumPortalsPlaced);
}

float Server::GetGravity(void* entity) {
    return Field<float>(entity, Offsets::m_flGravity);
}

float Server::GetMaxSpeed(void* entity) {
    return Field<float>(entity, NetPropOffsets::S_m_flMaxspeed);
}

const char* Server::GetEntityName(void* entity) {
    return Field<const char*>(entity, NetPropOffsets::S_m_iName);
}

const char* Server::GetEntityClassName(void* entity) {
    return Field<const char*>(entity, Offsets::m_iClassName);
}

float Server::GetChallengeTime() {
    void* player = GetPlayer(1);
    // The offset is tested here because Field cannot do it: with the position of the seconds
    // added, the sum is no longer 0 even if the base is unknown.
    if (player == nullptr || NetPropOffsets::S_m_StatsThisLevel == 0) {
        return 0.0f;
    }
    return Field<float>(player, NetPropOffsets::S_m_StatsThisLevel + static_cast<int>(StatsSecondsAt));
}

// Calls through the entity's own table, so the entity must not be null; both hooks that ask test
// that beforehand.
bool Server::IsPlayer(void* entity) {
    return Memory::CallSlot<bool>(entity, Offsets::IsPlayer);
}

// Tweaks are refused only in a challenge without cheats. If the challenge variable was not found,
// they are allowed.
bool Server::AllowsMovementTweaks() {
    const bool challenge = Bound(sv_bonus_challenge) && sv_bonus_challenge.GetBool();
    return !challenge || CheatsOn();
}

void Server::KillEntity(void* entity) {
    // The pointer is set when the entity-input hook is placed, so nothing can be removed before
    // the first frame with a world.
    if (entityInput == nullptr || entity == nullptr) {
        return;
    }
    void* player = GetPlayer(1);
    entityInput(entity, "Kill", player, player, EntityInputValue{}, 0);
}

void* Server::LookupEntity(int handle) {
    if (entityInfos == nullptr || handle == InvalidHandle) {
        return nullptr;
    }
    // The low 16 bits are the index and the next 16 the serial number: 0x00030005 is entry 5 with
    // serial 3.
    const int index = handle & 0xFFFF;
    if (index >= Offsets::EntityListSize) {
        return nullptr;
    }
    const EntityInfo& info = entityInfos[index];
    // An entry is used again after its entity is gone. A differing serial number means the handle
    // is of an earlier entity, and the result is null. The mask drops the sign bits that the shift
    // brings into a negative handle.
    return info.serialNumber == (handle >> 16 & 0xFFFF) ? info.entity : nullptr;
}

void Server::SendChallengeFlags(int slot, float time, bool finished) {
    // Listeners on this machine hear of it first and in every mode; only coop also sends it to the
    // partner.
    Event::Trigger<Event::CM_FLAGS>({slot, time, finished});
    if (engine->IsCoop()) {
        const auto message = ChallengeFlagsMessage::Encode(slot, time, finished);
        CoopMessages::Send("cm-flags", message.bytes, ChallengeFlagsMessage::Size);
    }
}

void Server::ResetCoopProgress() {
    // Without these functions the spoken flags stay as they are, while the two commands below
    // still run.
    if (globalStateIndex != nullptr && globalStateSet != nullptr) {
        for (const char* name : {"glados_spoken_flags0", "glados_spoken_flags1", "glados_spoken_flags2",
                                 "glados_spoken_flags3"}) {
            globalStateSet(globalStateIndex(name), 0);
        }
    }
    engine->ExecuteCommand("mp_mark_all_maps_incomplete", true);
    engine->ExecuteCommand("mp_lock_all_taunts", true);
}

// Every chat line also reaches the machine that said it: only the partner's word resets here, or the
// sender would reset twice and anyone saying the line by hand would reset both machines.
void Server::ReceiveCoopReset(const void*, int) {
    if (server != nullptr && CoopMessages::FromPartner()) {
        server->ResetCoopProgress();
    }
}

void Server::ReceiveChallengeFlags(const void* data, int size) {
    // The exact size comes first, because the bytes up to index 5 are read below. Only the orange
    // player's machine takes the message, and only from the partner, so a copy of its own cannot
    // fire the event twice.
    if (size != ChallengeFlagsMessage::Size || !engine->IsOrange() || !CoopMessages::FromPartner()) {
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        // Puts the bits together lowest byte first, as Encode took them apart: 00 00 80 3F becomes
        // 3F800000, the float 1.0.
        bits |= static_cast<std::uint32_t>(bytes[1 + i]) << (8 * i);
    }
    float time;
    std::memcpy(&time, &bits, sizeof(time));
    // A partner's slot outside the split-screen players, or a time that is no time, is not a flag.
    if (bytes[0] >= Offsets::MaxSplitScreenPlayers || !std::isfinite(time) || time < 0.0f) {
        return;
    }
    // Fires the event directly instead of calling SendChallengeFlags, which would send the message
    // back.
    Event::Trigger<Event::CM_FLAGS>({bytes[0], time, bytes[5] != 0});
}
