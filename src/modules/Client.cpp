/*
 * Ties the program to the game's client library. Init acquires the interfaces, then finds the HUD
 * elements, the input object and the client modes through them, replacing virtual table slots with
 * the hooks defined here. A hook passes what it sees to the features and forwards to the engine
 * function saved in its original pointer, before or after depending on who must have the last
 * word. The accessors read entities at offsets found at load. Shutdown puts the slots back and
 * clears the pointers that the accessors test.
 */
#include "modules/Client.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "demo/Camera.hpp"
#include "games/OffsetTable.hpp"
#include "hud/GroundFramesCounter.hpp"
#include "hud/InputHud.hpp"
#include "hud/ScrollSpeedHud.hpp"
#include "hud/StrafeQualityHud.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/Server.hpp"
#include "speedrun/Session.hpp"
#include "speedrun/Sync.hpp"
#include "tas/ReplayPlayer.hpp"
#include "tas/TasController.hpp"
#include "tools/FovChanger.hpp"
#include "tools/Imitator.hpp"
#include "tools/OffsetFinder.hpp"
#include "tools/Stitcher.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/CoopMessages.hpp"
#include "Utils/Event.hpp"
#include "Utils/Memory.hpp"

// The hooks are free functions without a Client of their own and reach it through this pointer.
Client* client = nullptr;

// Unbound until Init looks the engine's variables up by name. One may be missing from a game, so
// uses that depend on it test the wrapper first.
ConsoleVariable cl_showpos;
ConsoleVariable cl_sidespeed;
ConsoleVariable cl_forwardspeed;
ConsoleVariable cl_backspeed;
ConsoleVariable prevent_crouch_jump;
ConsoleVariable crosshair;
ConsoleVariable cl_fov;
ConsoleVariable in_forceuser;

MOX_VARIABLE(mox_disable_coop_score_hud, "mox_disable_coop_score_hud", "0",
             "Disables the coop score HUD which appears in demo playback.\n");
MOX_VARIABLE(mox_disable_save_status_hud, "mox_disable_save_status_hud", "0",
             "Disables the saving/saved HUD which appears when you make a save.\n");

// next points behind the word being consumed, so the bits taken are the fetched words times 32
// less bitsLeft. With one word fetched, 24 bits left in it and 10 data bytes, that is 32 - 24 = 8
// taken and 80 - 8 = 72 remaining. Inconsistent pointers count as nothing left, which makes each
// Read fail.
std::int64_t BitReader::Remaining() const {
    if (first == nullptr || next == nullptr || next < first) {
        return 0;
    }
    const std::int64_t taken = static_cast<std::int64_t>(next - first) * 32 - bitsLeft;
    const std::int64_t total = static_cast<std::int64_t>(dataBytes) * 8;
    return taken >= 0 && taken < total ? total - taken : 0;
}

// Takes bits from the low end of each word. A request outside 1 to 32, or beyond the data, fails
// before anything changes, so reader and value keep their state.
bool BitReader::Read(int n, std::uint32_t& value) {
    if (n < 1 || n > 32 || Remaining() < n) {
        return false;
    }
    value = 0;
    int taken = 0;
    while (taken < n) {
        // A value may straddle two words: for 8 bits with 5 left, the first round takes 5 and the
        // second places 3 more above them.
        const int now = n - taken < bitsLeft ? n - taken : bitsLeft;
        // Shifting a 32-bit value by 32 is undefined in C++, so a whole word is handled apart here
        // and in the shift below.
        const std::uint32_t mask = now == 32 ? 0xFFFFFFFFu : (1u << now) - 1;
        value |= (word & mask) << taken;
        word = now == 32 ? 0 : word >> now;
        bitsLeft -= now;
        taken += now;
        if (bitsLeft == 0) {
            // The message's last word may be the buffer's last: nothing past it is fetched.
            word = next < end ? *next : 0;
            // Advances even when no word was fetched, because Remaining derives its count from
            // next: after one full word it needs 2 * 32 - 32 = 32 bits taken.
            ++next;
            bitsLeft = 32;
        }
    }
    return true;
}

// Layout: a byte for the speaker, then characters up to a zero byte. Only a line with its
// terminator succeeds; on failure line may hold a partial text and must not be used.
bool ReadChatLine(BitReader& reader, ChatLine& line) {
    std::uint32_t value;
    if (!reader.Read(8, value)) {
        return false;
    }
    line.speaker = static_cast<int>(value);
    line.text.clear();
    while (reader.Read(8, value)) {
        if (value == 0) {
            return true;
        }
        // Tested after the terminator check, so a text of exactly MaxChatText characters is still
        // accepted when the zero follows.
        if (static_cast<int>(line.text.size()) == ChatLine::MaxChatText) {
            return false;
        }
        line.text += static_cast<char>(value);
    }
    return false;
}

namespace {

using ProcessMovementFunction = void(MOX_THISCALL*)(void* movement, void* player, void* move);
using LevelInitFunction = void(MOX_THISCALL*)(void* client, const char* name);
using TextFunction = const char*(MOX_THISCALL*)(void* element);
using ShouldDrawFunction = bool(MOX_THISCALL*)(void* element);
using ChatMessageFunction = bool(MOX_THISCALL*)(void* element, BitReader* reader);
using DecodeFunction = void(MOX_THISCALL*)(void* input, int user, BitReader* reader, int sequence);
using ButtonBitsFunction = int(MOX_THISCALL*)(void* input, bool reset);
using InputCreateMoveFunction = void(MOX_THISCALL*)(void* input, int sequence, float frameTime, bool active);
using ControllerMoveFunction = void(MOX_THISCALL*)(void* input, int user, float frameTime,
                                                   UserCommand* command);
using CreateMoveFunction = bool(MOX_THISCALL*)(void* mode, float frameTime, UserCommand* command);
using OverrideViewFunction = void(MOX_THISCALL*)(void* mode, void* view);
using GetHudFunction = void* (*)(int slot);
using FindElementFunction = void*(MOX_THISCALL*)(void* hud, const char* name);

// Filled when the matching hook is installed. A hook calls the engine through its pointer; calling
// the slot again would lead back into the hook.
ProcessMovementFunction originalProcessMovement;
LevelInitFunction originalLevelInit;
TextFunction originalChallengeStats;
ShouldDrawFunction originalCoopScoreShouldDraw;
ShouldDrawFunction originalSaveStatusShouldDraw;
ChatMessageFunction originalChatMessage;
DecodeFunction originalDecodeUserCommand;
ButtonBitsFunction originalButtonBits;
InputCreateMoveFunction originalInputCreateMove;
ControllerMoveFunction originalControllerMove;
CreateMoveFunction originalCreateMove;
CreateMoveFunction originalCreateMove2;
OverrideViewFunction originalOverrideView;
CommandCallback originalEndLevelVideo;

// Starts at -1 so that tick 0 also counts as new.
int lastMovementTick = -1;

// Handles carry the entity's slot in their low 16 bits and its serial number above; -1 is none.
constexpr int NoHandle = -1;
constexpr std::uint32_t HandleSlotMask = 0xFFFF;

// Gets a slot's function for calling and leaves the slot as it is, in contrast to Hook.
template <typename T>
void TakeSlot(const VtableHook* object, int index, T& out) {
    out = reinterpret_cast<T>(object->OriginalSlot(index));
}

// original is taken by reference so that Replace can store the engine's function there. T ties the
// detour and that pointer to one signature.
template <typename T>
void Hook(VtableHook* object, T detour, T& original, int index) {
    object->Replace(reinterpret_cast<const void*>(detour), original, index);
}

// An offset of 0 marks a field that was not found. That and a null entity both give a zero value,
// so a caller cannot tell them from a real zero.
template <typename T>
T ReadField(void* entity, int offset) {
    T value{};
    if (entity != nullptr && offset != 0) {
        std::memcpy(&value, static_cast<const std::uint8_t*>(entity) + offset, sizeof(value));
    }
    return value;
}

// The movement displays of one slot for one tick.
void FeedMovement(int slot, bool grounded) {
    if (groundFramesCounter != nullptr) {
        groundFramesCounter->Update(slot, grounded);
    }
    StrafeQualityHud::OnMovement(slot, grounded);
}

// Covers the orange side while a session runs. However often the engine calls this within a tick,
// the features are fed once, and before the engine moves the player, so they see the ground state
// from before the move.
void MOX_THISCALL ProcessMovementHook(void* movement, void* player, void* move) {
    if (engine->IsOrange() && session->isRunning) {
        const int tick = session->SessionTicks();
        if (tick != lastMovementTick) {
            lastMovementTick = tick;
            const int slot = client->GetPlayerSlot(player);
            FeedMovement(slot, client->GetGroundEntity(player) != NoHandle);
            if ((static_cast<const MoveData*>(move)->buttons & MoveData::JumpButton) != 0) {
                ScrollSpeedHud::OnJumpInput(slot);
            }
            Event::Trigger<Event::PROCESS_MOVEMENT>({slot, false});
        }
    }
    originalProcessMovement(movement, player, move);
}

void MOX_THISCALL LevelInitHook(void* self, const char* name) {
    // Stored before the engine's own handling, so code running during the level's start already
    // sees the new name.
    client->lastLevelName = name != nullptr ? name : "";
    originalLevelInit(self, name);
}

bool ChallengeStatsHidden();

// The engine expects text here, so hiding the element means handing it an empty string.
const char* MOX_THISCALL ChallengeStatsHook(void* element) {
    if (ChallengeStatsHidden()) {
        return "";
    }
    return originalChallengeStats(element);
}

// The variable is tested first, so the engine's function is not called while the element is
// hidden; the save status hook works the same way.
bool MOX_THISCALL CoopScoreShouldDrawHook(void* element) {
    return !mox_disable_coop_score_hud.GetBool() && originalCoopScoreShouldDraw(element);
}

bool MOX_THISCALL SaveStatusShouldDrawHook(void* element) {
    return !mox_disable_save_status_hud.GetBool() && originalSaveStatusShouldDraw(element);
}

// The chat line is read from a copy of the engine's reader: a line that is no coop message, or
// that cannot be read within its bounds, goes to the engine untouched.
bool MOX_THISCALL ChatMessageHook(void* element, BitReader* reader) {
    if (reader != nullptr) {
        BitReader copy = *reader;
        ChatLine line;
        // Only the copy moves while the line is examined. Receive decides whether the text was a
        // coop message.
        if (ReadChatLine(copy, line) && CoopMessages::Receive(line.text, line.speaker)) {
            std::uint32_t flag;
            // Passes over the byte after the text before the copy's position is handed back. If
            // fewer than 8 bits remain, Read fails and the position stays behind the text.
            copy.Read(8, flag);
            *reader = copy;
            return false;
        }
    }
    return originalChatMessage(element, reader);
}

// Strafe sync (while its display is on) and strafe quality read every command of a slot.
void FeedCommand(int slot, const UserCommand& command) {
    if (mox_strafesync.GetBool() && strafeSync != nullptr) {
        strafeSync->UpdateSync(slot, command);
    }
    StrafeQualityHud::OnUserCommand(slot, &command);
}

// The vector's order is side, forward, up.
void FeedInputHud(int slot, const UserCommand& command) {
    inputHud.SetInputInfo(slot, command.buttons, {command.sideMove, command.forwardMove, command.upMove});
}

// The double negation tests whether the wrapper is bound, so a game without in_forceuser counts as
// not forced.
bool ForcedUser() {
    return !!in_forceuser && in_forceuser.GetBool();
}

void MOX_THISCALL DecodeUserCommandHook(void* input, int user, BitReader* reader, int sequence) {
    // Comes first because it decodes the command that is looked up below.
    originalDecodeUserCommand(input, user, reader, sequence);
    // The slot indexes per-user data further down, so an unexpected user stops here, after the
    // engine has done its part.
    if (user < 0 || user >= Offsets::MaxSplitScreenPlayers) {
        return;
    }
    UserCommand* command = client->GetUserCommand(user, sequence);
    if (command != nullptr) {
        // The first user's input also shows in the second slot's display.
        if (user == 0) {
            FeedInputHud(0, *command);
        }
        FeedInputHud(1, *command);
        FeedCommand(user, *command);
    }
    // Looked up separately from the command: either can be missing without the other, and movement
    // is fed whenever the player exists.
    if (void* player = client->GetPlayer(user + 1)) {
        FeedMovement(user, client->GetGroundEntity(player) != NoHandle);
        Event::Trigger<Event::PROCESS_MOVEMENT>({user, false});
    }
}

// The input and client-mode hooks are where each split-screen user's command passes on its way to the
// engine; the features that read or replace commands (replays, the input HUD, strafe sync, the TAS
// controller, the camera) hook in here, before the engine's function.
int MOX_THISCALL ButtonBitsHook(void* input, bool reset) {
    return originalButtonBits(input, reset);
}

void MOX_THISCALL InputCreateMoveHook(void* input, int sequence, float frameTime, bool active) {
    originalInputCreateMove(input, sequence, frameTime, active);
}

void MOX_THISCALL ControllerMoveHook(void* input, int user, float frameTime, UserCommand* command) {
    // The engine adds its controller input first, so the TAS controller works on the result and
    // has the last word.
    originalControllerMove(input, user, frameTime, command);
    if (tasController != nullptr) {
        tasController->ControllerMove(user, command);
    }
}

bool MOX_THISCALL CreateMoveHook(void* mode, float frameTime, UserCommand* command) {
    // Runs before the other features, so whatever a replay puts into the command is what they
    // record and display. It also receives a null command; the steps that need one check for it.
    ReplayPlayer::OnUserCommand(0, command);
    // Saves the first player's command for CreateMove2Hook, which applies it to the second.
    if (command != nullptr && imitator != nullptr && mox_mimic.IsRegistered() && mox_mimic.GetBool()) {
        imitator->Save(command);
    }
    // With a forced user, CreateMove2Hook feeds the display instead. Feeding it here, ahead of the
    // camera and the stitcher, shows the input as it was before they change it.
    if (command != nullptr && !ForcedUser()) {
        FeedInputHud(engine->IsCoop() && engine->IsOrange() ? 1 : 0, *command);
    }
    // Camera control replaces player movement, so it needs cheats and a game hosted on this
    // machine.
    if (command != nullptr && camera != nullptr && CheatsOn() && engine->hostState != nullptr &&
        engine->hostState->localGame) {
        camera->OverrideMovement(command);
    }
    if (engine->hostState != nullptr && engine->hostState->localGame) {
        Stitcher::OverrideInput(command);
    }
    if (command != nullptr) {
        // Comes after the overrides, so sync and strafe quality judge the command that goes on to
        // the engine.
        FeedCommand(engine->IsOrange() ? 1 : 0, *command);
    }
    return originalCreateMove(mode, frameTime, command);
}

// In challenge mode the second player may copy the first only with cheats.
bool MimicAllowed() {
    const bool challenge = !!sv_bonus_challenge && sv_bonus_challenge.GetBool();
    const bool cheats = CheatsOn();
    return mox_mimic.GetBool() && (!challenge || cheats);
}

bool MOX_THISCALL CreateMove2Hook(void* mode, float frameTime, UserCommand* command) {
    ReplayPlayer::OnUserCommand(1, command);
    // Applied before the display and the strafe statistics are fed, so they show the copied input
    // for the second player.
    if (command != nullptr && imitator != nullptr && MimicAllowed()) {
        imitator->Apply(command);
    }
    if (command != nullptr && ForcedUser()) {
        FeedInputHud(1, *command);
    }
    if (command != nullptr) {
        FeedCommand(1, *command);
    }
    return originalCreateMove2(mode, frameTime, command);
}

// Camera and stitcher edit the view in turn before the engine's function receives it. Where both
// write the same field, the stitcher's value stands.
void MOX_THISCALL OverrideViewHook(void* mode, void* view) {
    if (view != nullptr && camera != nullptr) {
        camera->OverrideView(static_cast<ViewSetup*>(view));
    }
    Stitcher::OverrideView(static_cast<ViewSetup*>(view));
    originalOverrideView(mode, view);
}

// Logs the arguments to the developer console, then lets the game's command run as usual.
void EndLevelVideoHook(const CommandArgs& args) {
    console->DevMsg("%s\n", args.argumentText);
    originalEndLevelVideo(args);
}

// A demo sets the recorded field of view; a forced one wins.
void FovChangeCallback(void*, const char*, float) {
    if (engine->demoplayer != nullptr && engine->demoplayer->IsPlaying() && fovChanger != nullptr) {
        fovChanger->Force();
    }
}

// Looks the variable up by name at each call, since no wrapper for it is declared here. If it is
// not registered, the element stays visible.
bool ChallengeStatsHidden() {
    ConsoleVariable hidden("mox_disable_challenge_stats_hud");
    return hidden.Record() != nullptr && hidden.GetBool();
}

} // namespace

Client::~Client() {
    Shutdown();
}

// Succeeds with the client library and the entity list alone. Missing HUD elements, input, client
// modes or game movement just leave their hooks out, so other methods must check those pointers.
bool Client::Init() {
    clientDll = VtableHook::Acquire(Name(), "VClient016", true, true);
    entityList = VtableHook::Acquire(Name(), "VClientEntityList003", false, false);
    gameMovement = VtableHook::Acquire(Name(), "GameMovement001", true, true);
    if (gameMovement != nullptr) {
        Hook(gameMovement, &ProcessMovementHook, originalProcessMovement, Offsets::ProcessMovement);
    }
    if (clientDll != nullptr) {
        TakeSlot(clientDll, Offsets::GetClientClassList, getAllClasses);
        Hook(clientDll, &LevelInitHook, originalLevelInit, Offsets::ClientLevelInit);
        AcquireHudElements();
        AcquireInput();
        AcquireClientModes();
    }
    if (entityList != nullptr) {
        TakeSlot(entityList, Offsets::GetClientEntity, getClientEntity);
    }
    NetPropOffsets::FindClientSide();
    cl_showpos = ConsoleVariable("cl_showpos");
    cl_sidespeed = ConsoleVariable("cl_sidespeed");
    cl_forwardspeed = ConsoleVariable("cl_forwardspeed");
    cl_backspeed = ConsoleVariable("cl_backspeed");
    prevent_crouch_jump = ConsoleVariable("prevent_crouch_jump");
    crosshair = ConsoleVariable("crosshair");
    cl_fov = ConsoleVariable("cl_fov");
    // Later changes of cl_fov reach the callback, which restores the forced value during demo
    // playback.
    cl_fov.AddCallback(&FovChangeCallback);
    hasLoaded = clientDll != nullptr && entityList != nullptr;
    return hasLoaded;
}

// The HUD lookup functions have no exported name, so they are found through the code of the
// +leaderboard command, which calls both. Without that command no element is acquired, and the
// chat and crosshair methods do nothing.
void Client::AcquireHudElements() {
    ConsoleCommand leaderboard("+leaderboard");
    if (!leaderboard) {
        return;
    }
    const auto code = reinterpret_cast<std::uintptr_t>(leaderboard.Record()->callback);
    GetHudFunction getHud = nullptr;
    FindElementFunction findElement = nullptr;
    // A relative call stores a distance, not an address; the helper resolves the one at this place
    // into the function it reaches. The offsets must fit the game's build, or the pointers called
    // below are wrong.
    Memory::RelativeTargetTo(code + Offsets::GetHudCall, getHud);
    Memory::RelativeTargetTo(code + Offsets::FindElementCall, findElement);
    auto element = [&](const char* name) {
        return VtableHook::Create(findElement(getHud(-1), name), true, true);
    };
    challengeStatsHud = element("CHUDChallengeStats");
    quickInfoHud = element("CHUDQuickInfo");
    chatHud = element("CHudChat");
    coopScoreHud = element("CHudMultiplayerBasicInfo");
    saveStatusHud = element("CHudSaveStatus");
    // The elements are independent: one that was not found skips its own hooks and leaves the
    // others working.
    if (challengeStatsHud != nullptr) {
        Hook(challengeStatsHud, &ChallengeStatsHook, originalChallengeStats, Offsets::ChallengeStatsSlot);
    }
    if (quickInfoHud != nullptr) {
        // Not replaced, just kept for ShouldDrawCrosshair to call.
        TakeSlot(quickInfoHud, Offsets::ShouldDraw, quickInfoShouldDraw);
    }
    if (chatHud != nullptr) {
        TakeSlot(chatHud, Offsets::ChatPrintf, chatPrintf);
        Hook(chatHud, &ChatMessageHook, originalChatMessage, Offsets::ChatUserMessage);
    }
    if (coopScoreHud != nullptr) {
        Hook(coopScoreHud, &CoopScoreShouldDrawHook, originalCoopScoreShouldDraw, Offsets::ShouldDraw);
    }
    if (saveStatusHud != nullptr) {
        Hook(saveStatusHud, &SaveStatusShouldDrawHook, originalSaveStatusShouldDraw, Offsets::ShouldDraw);
    }
}

void Client::AcquireInput() {
    TakeSlot(clientDll, Offsets::ActivateMouse, activateMouse);
    TakeSlot(clientDll, Offsets::DeactivateMouse, deactivateMouse);
    // The input object's address is embedded in the code of activateMouse, so that slot has to be
    // taken before this line.
    auto* object =
        Memory::Deref2(reinterpret_cast<std::uintptr_t>(activateMouse) + Offsets::InputObjectAddress);
    input = VtableHook::Create(object, true, true);
    if (input != nullptr) {
        Hook(input, &DecodeUserCommandHook, originalDecodeUserCommand, Offsets::DecodeUserCommand);
        Hook(input, &ButtonBitsHook, originalButtonBits, Offsets::InputPassThrough);
        Hook(input, &ControllerMoveHook, originalControllerMove, Offsets::ControllerMove);
    }
    in_forceuser = ConsoleVariable("in_forceuser");
    // This slot is hooked only in games that have in_forceuser.
    if (input != nullptr && !!in_forceuser) {
        Hook(input, &InputCreateMoveHook, originalInputCreateMove, Offsets::InputPassThrough + 1);
    }
    // The engine's callback is saved in originalEndLevelVideo; Shutdown needs it to undo the hook
    // and takes null to mean that none was installed.
    ConsoleCommand::Hook("playvideo_end_level_transition", &EndLevelVideoHook, originalEndLevelVideo);
}

// Follows a chain in the client's code: the locator slot contains a call to the function that
// selects a client mode, and that function's code contains the address of the mode array. If the
// array cannot be read, no mode is hooked.
void Client::AcquireClientModes() {
    std::uintptr_t getClientMode = 0;
    Memory::RelativeTargetTo(clientDll->OriginalSlot(Offsets::ClientModeLocator) + Offsets::GetClientModeCall,
                             getClientMode);
    void** modes = nullptr;
    Memory::Read(getClientMode + Offsets::ClientModeArrayAddress, modes);
    if (modes == nullptr) {
        return;
    }
    clientMode[0] = VtableHook::Create(modes[0], true, true);
    clientMode[1] = VtableHook::Create(modes[1], true, true);
    if (clientMode[0] != nullptr) {
        // CreateMove's arguments carry no slot number, so each mode gets a hook of its own with
        // its own original pointer. The view is hooked for the first mode alone.
        Hook(clientMode[0], &CreateMoveHook, originalCreateMove, Offsets::CreateMove);
        Hook(clientMode[0], &OverrideViewHook, originalOverrideView, Offsets::OverrideView);
    }
    if (clientMode[1] != nullptr) {
        Hook(clientMode[1], &CreateMove2Hook, originalCreateMove2, Offsets::CreateMove);
    }
}

void Client::Shutdown() {
    // Takes the addresses of the members so that the loop can both release a hook and null the
    // member holding it.
    for (auto** hook : {&clientDll, &clientMode[0], &clientMode[1], &challengeStatsHud, &entityList, &input,
                        &quickInfoHud, &chatHud, &coopScoreHud, &saveStatusHud, &gameMovement}) {
        VtableHook::Delete(*hook);
        *hook = nullptr;
    }
    if (originalEndLevelVideo != nullptr) {
        ConsoleCommand::Unhook("playvideo_end_level_transition", originalEndLevelVideo);
        originalEndLevelVideo = nullptr;
    }
    // cl_fov keeps its wrapper: the engine's callback list it changed is put back with every other
    // variable's at exit, which needs the wrapper still bound.
    for (auto* variable : {&cl_showpos, &cl_sidespeed, &cl_forwardspeed, &cl_backspeed, &prevent_crouch_jump,
                           &crosshair, &in_forceuser}) {
        *variable = ConsoleVariable();
    }
    // These point into the client library. Cleared, they make GetPlayer, ShouldDrawCrosshair and
    // Chat return early; SetMouseActivated is stopped by the null input instead.
    getClientEntity = nullptr;
    quickInfoShouldDraw = nullptr;
    chatPrintf = nullptr;
    // A tick number from before a reload must not make the first new tick look already handled.
    lastMovementTick = -1;
}

// index is a position in the entity list. Players start at 1, so callers holding a slot pass slot
// + 1. Gives null before Init and after Shutdown.
void* Client::GetPlayer(int index) {
    if (entityList == nullptr || getClientEntity == nullptr) {
        return nullptr;
    }
    return getClientEntity(entityList->ThisPtr(), index);
}

// Compares the entity with each slot's player. The result 0 also stands for null or an entity that
// is no local player, so it does not prove a match.
int Client::GetPlayerSlot(void* entity) {
    for (int slot = 0; slot < Offsets::MaxSplitScreenPlayers; ++slot) {
        if (entity != nullptr && GetPlayer(slot + 1) == entity) {
            return slot;
        }
    }
    return 0;
}

// Like the readers after it, gives zeros for a null entity.
Vector3f Client::GetAbsOrigin(void* entity) {
    return ReadField<Vector3f>(entity, Offsets::ClientAbsOrigin);
}

EulerAngles Client::GetAbsAngles(void* entity) {
    return ReadField<EulerAngles>(entity, Offsets::ClientAbsAngles);
}

Vector3f Client::GetVelocity(void* entity) {
    return ReadField<Vector3f>(entity, NetPropOffsets::C_m_vecVelocity);
}

Vector3f Client::GetViewOffset(void* entity) {
    return ReadField<Vector3f>(entity, NetPropOffsets::C_m_vecViewOffset);
}

// Gives the entity index the player stands on, or -1 in the air. Index 0 is the world, so callers
// must compare with -1 and not test for zero.
int Client::GetGroundEntity(void* entity) {
    // The missing offset is caught here because ReadField would return 0 for it, which would read
    // as standing on the world.
    if (entity == nullptr || NetPropOffsets::C_m_hGroundEntity == 0) {
        return NoHandle;
    }
    const int handle = ReadField<int>(entity, NetPropOffsets::C_m_hGroundEntity);
    if (handle == NoHandle) {
        return NoHandle;
    }
    // Drops the serial number: a handle of 0x00050003 gives index 3. An index beyond the entity
    // list counts as no ground.
    const auto index = static_cast<int>(static_cast<std::uint32_t>(handle) & HandleSlotMask);
    return index < Offsets::EntityListSize ? index : NoHandle;
}

// Returns 0 when a challenge is running, 1 when just the variable says so, and 2 for none.
int Client::GetChallengeModeState() {
    constexpr int Running = 0;
    constexpr int VariableOnly = 1;
    constexpr int None = 2;
    const bool challenge = !!sv_bonus_challenge && sv_bonus_challenge.GetBool();
    // The orange side decides by the variable alone and does not look at a player, so it never
    // returns 1.
    if (engine->IsOrange()) {
        return challenge ? Running : None;
    }
    void* player = GetPlayer(1);
    if (player == nullptr) {
        return None;
    }
    // The player's networked value outranks the variable. A property that was not found falls
    // through to the variable.
    if (NetPropOffsets::C_m_iBonusChallenge != 0 &&
        ReadField<int>(player, NetPropOffsets::C_m_iBonusChallenge) != 0) {
        return Running;
    }
    return challenge ? VariableOnly : None;
}

// Does nothing without the input object, which both functions take as their this pointer.
void Client::SetMouseActivated(bool on) {
    if (input == nullptr) {
        return;
    }
    (on ? activateMouse : deactivateMouse)(input->ThisPtr());
}

bool Client::ShouldDrawCrosshair() {
    if (quickInfoHud == nullptr || quickInfoShouldDraw == nullptr) {
        return false;
    }
    // With the variable missing or non-zero, the engine's answer can be used directly.
    if (!crosshair || crosshair.GetInt() != 0) {
        return quickInfoShouldDraw(quickInfoHud->ThisPtr());
    }
    // With the crosshair turned off, the variable is set to 1 for the length of the call, so the
    // answer reflects the game's situation and not the player's setting. The 0 put back afterwards
    // is the value that led into this branch.
    crosshair.SetValue(1);
    const bool draw = quickInfoShouldDraw(quickInfoHud->ThisPtr());
    crosshair.SetValue(0);
    return draw;
}

void Client::Chat(int colour, const char* format, ...) {
    if (chatHud == nullptr || chatPrintf == nullptr) {
        return;
    }
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    // Text is cut to 1023 characters. It is formatted here first and then passed as an argument,
    // so a percent sign in the result is not interpreted a second time.
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    // The colour travels as a single character in front of the text.
    chatPrintf(chatHud->ThisPtr(), 0, 0, "%c%s", colour, text);
}

void Client::FlushChatQueue() {
    for (const auto& line : chatQueue) {
        // Queued text goes through "%s" because it may itself contain percent signs.
        Chat(line.colour, "%s", line.text.c_str());
    }
    // The queue is emptied even when Chat had no element to print to, so those lines are not
    // retried later.
    chatQueue.clear();
}

// Finds the user's record inside the input object, then the entry in its command ring. The result
// points into the engine's own memory: changes take effect there, and a later command reuses the
// entry. The stored sequence is not compared, so an old number yields whatever occupies its place
// now.
UserCommand* Client::GetUserCommand(int user, int sequence) {
    if (input == nullptr || user < 0 || user >= Offsets::MaxSplitScreenPlayers) {
        return nullptr;
    }
    auto* record = static_cast<std::uint8_t*>(input->ThisPtr()) + user * Offsets::PerUserInputSize;
    std::uint8_t* ring = nullptr;
    std::memcpy(&ring, record + Offsets::UserCommands, sizeof(ring));
    if (ring == nullptr) {
        return nullptr;
    }
    // A sequence number read from a demo may be negative; the ring index never is.
    const int count = Offsets::UserCommandCount;
    // C++ keeps the sign in a remainder, hence the second step: if the count were 150, sequence -1
    // would give (-1 + 150) % 150 = 149.
    const int index = ((sequence % count) + count) % count;
    return reinterpret_cast<UserCommand*>(ring + index * Offsets::UserCommandSize);
}
