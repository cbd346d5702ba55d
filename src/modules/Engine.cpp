/*
 * Ties the plugin to the engine library: Engine::Init finds interfaces, follows calls and
 * addresses inside engine code to reach what no interface offers, and installs hooks, which
 * Engine::Shutdown takes out again. The hooks in the unnamed namespace run when the engine calls
 * them, do the plugin's work and mostly hand on to the function saved in the matching original
 * pointer. Once per engine frame the frame hook drives the session, the timer, the tick events and
 * queued work. The acquiring steps build on each other: the frame is hooked only after the tick
 * counter, host state and level name have been found. The remaining methods wrap the engine
 * functions found this way for the rest of the plugin.
 */
#include "modules/Engine.hpp"

#include "demo/Renderer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>

#include "demo/GhostNetClient.hpp"
#include "games/Game.hpp"
#include "games/OffsetTable.hpp"
#include "modules/Client.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/EngineDemoRecorder.hpp"
#include "modules/Server.hpp"
#include "MOX.hpp"
#include "speedrun/Session.hpp"
#include "speedrun/SpeedrunExports.hpp"
#include "speedrun/SpeedrunTimer.hpp"
#include "tas/TasPlayer.hpp"
#include "tools/Cheats.hpp"
#include "tools/Cvars.hpp"
#include "tools/PlayerResizer.hpp"
#include "tools/Scripting.hpp"
#include "tools/Stitcher.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/CoopMessages.hpp"
#include "Utils/Detour.hpp"
#include "Utils/Event.hpp"
#include "Utils/FunctionHook.hpp"
#include "Utils/GameThread.hpp"
#include "Utils/Memory.hpp"
#include "Utils/PatternScanner.hpp"
#include "Utils/Signatures.hpp"
#include "Utils/Utils.hpp"

Engine* engine = nullptr;

// Wrappers of variables the engine owns; BindVariables attaches them by name, and until then they
// refer to nothing.
ConsoleVariable ss_force_primary_fullscreen;
ConsoleVariable host_framerate;
ConsoleVariable net_showmsg;
ConsoleVariable sv_portal_players;
ConsoleVariable fps_max;
ConsoleVariable mat_norendering;

// A value of 0 works without cheats, while values above 0 need sv_cheats; PauseAtTick checks this.
MOX_VARIABLE(mox_pause_at, "mox_pause_at", "-1", -1.0f,
             "Pause at the specified tick. -1 to deactivate it.\n");
// Counted from the server tick at which mox_pause_at paused the game; with 0 the pause lasts until
// something else ends it.
MOX_VARIABLE(mox_pause_for, "mox_pause_for", "0", 0.0f, "Pause for this amount of ticks.\n");
// Level 1 prints NET_Tick messages, level 2 adds signon states and frames in which the server or
// client tick moved, and level 3 prints every frame.
MOX_VARIABLE(mox_tick_debug, "mox_tick_debug", "0", 0.0f, 3.0f,
             "Output debugging information to the console related to ticks and frames.\n");
MOX_VARIABLE(mox_cm_rightwarp, "mox_cm_rightwarp", "0", "Fix CM wrongwarp.\n");

// Functions called from hand-written entries: kept although only assembly names them, and
// realigning the stack, which engine code leaves aligned to 4 bytes only.
#define MOX_ASM_CALLEE static __attribute__((used, force_align_arg_pointer))

namespace {

using FrameFunction = void(MOX_THISCALL*)(void* api);
using SetSignonStateFunction = bool(MOX_THISCALL*)(void* clientState, int state, int a, int b);
using DisconnectFunction = void(MOX_THISCALL*)(void* clientState, bool flag);
using NetTickFunction = bool(MOX_THISCALL*)(void* channel, const void* message);
using CustomDataReader = int(MOX_THISCALL*)(void* buffer, int* callbackIndex, std::uint8_t** data);
using CommandReader = const char*(MOX_THISCALL*)(void* buffer);

// Where the hooks go on to. They are filled while the hooks are installed, and for the two demo
// readers a null also means that the call was not redirected.
FrameFunction originalFrame;
SetSignonStateFunction originalSetSignonState;
DisconnectFunction originalDisconnect;
Engine::OverlayCallback originalOverlayCallback;
CustomDataReader originalCustomDataReader;
CommandReader originalCommandReader;

// The detour target in the demo smoother and where its cases go on: the parse loop's head, the
// case dispatch (command types 3 to 9) and the default case.
std::uint8_t* smoothingTarget;
// Fixed distances from smoothingTarget, worked out in PatchDemoPlayback once the detour is
// enabled.
std::uintptr_t smoothingLoop;
std::uintptr_t smoothingDispatch;
std::uintptr_t smoothingDefault;

// The ticks last printed by TraceFrame, which lets level 2 leave out frames that changed neither.
int lastTracedServerTick;
int lastTracedClientTick;

// The commands' former callbacks. A null one marks a command that is not hooked, which
// UnhookCommands relies on.
CommandCallback originalPluginLoad;
CommandCallback originalPluginUnload;
CommandCallback originalExit;
CommandCallback originalQuit;
CommandCallback originalLoad;
CommandCallback originalGive;
CommandCallback originalHelp;
CommandCallback originalGameUiActivate;
CommandCallback originalFadeoutVideos;
CommandCallback originalEndLevelVideo;

// The cast takes its type from the destination, so nothing checks it: the pointer's declared
// signature and calling convention must match the engine's function in that slot.
template <typename T>
void TakeSlot(const VtableHook* object, int index, T& out) {
    out = reinterpret_cast<T>(object->OriginalSlot(index));
}

// Follows a relative call inside engine code, where offset counts from the start of the function.
// The destination may be a function pointer or a plain address that is searched further.
template <typename T>
void TakeRelativeTarget(std::uintptr_t code, int offset, T& out) {
    Memory::RelativeTargetTo(code + static_cast<std::uintptr_t>(offset), out);
}

// Accepts a null hook, so that callers can test one pointer whether the interface was missing or
// has no object.
void* Object(const VtableHook* hook) {
    return hook != nullptr ? hook->ThisPtr() : nullptr;
}

// Points a relative call in engine code at another function and gives the former destination.
std::uintptr_t RedirectCall(std::uint8_t* operand, const void* destination) {
    // Has to be read first, since the write below replaces the only record of where the call went.
    const std::uintptr_t former = Memory::RelativeTarget(reinterpret_cast<std::uintptr_t>(operand));
    // A relative call counts from the end of its 4-byte operand. With the operand at 0x1000 and
    // the destination at 0x1800 this gives 0x1800 - 0x1004 = 0x7FC; a destination at 0x800 wraps
    // to 0xFFFFF7FC, which the processor reads as a step backwards.
    const auto displacement = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(destination) -
                                                         (reinterpret_cast<std::uintptr_t>(operand) + 4));
    std::array<std::uint8_t, sizeof(displacement)> bytes;
    std::memcpy(bytes.data(), &displacement, sizeof(displacement));
    // A failed write gives 0, which the callers store as the original; RestoreCall then leaves the
    // site alone.
    return Memory::WriteCode(operand, bytes) ? former : 0;
}

void RestoreCall(std::uint8_t* operand, std::uintptr_t destination) {
    // Either one is missing when the pattern was not found or the redirecting write failed, and
    // then there is nothing to put back.
    if (operand == nullptr || destination == 0) {
        return;
    }
    RedirectCall(operand, reinterpret_cast<const void*>(destination));
}

void TraceFrame() {
    const int level = mox_tick_debug.GetInt();
    if (level < 2) {
        return;
    }
    int host, server, client;
    engine->GetTicks(host, server, client);
    // At level 2 several frames within one tick print one line; level 3 skips the comparison.
    if (level >= 3 || server != lastTracedServerTick || client != lastTracedClientTick) {
        console->Print("CEngine::Frame (host=%d server=%d client=%d)\n", host, server, client);
        lastTracedServerTick = server;
        lastTracedClientTick = client;
    }
}

// The demo player exists only between AcquireClientState and Shutdown, so the pointer is tested
// before use.
bool DemoPlaying() {
    return engine->demoplayer != nullptr && engine->demoplayer->IsPlaying();
}

// The frame's own work; gives back the engine's frame function, which the entry below jumps to,
// so that no frame of the plugin is on the stack while the engine's frame runs: the engine may
// unload the plugin from a command it runs there.
MOX_ASM_CALLEE FrameFunction EngineFrameWork(void*) asm("mox_EngineFrameWork");
FrameFunction EngineFrameWork(void*) {
    TraceFrame();
    Scripting::NewFrame();
    // Used without a null test because AcquireEngineApi hooks the frame only when hostState,
    // levelName and tickCount are known.
    const int hostState = engine->hostState->currentState;
    // Compared with the previous frame, so a state that lasts many frames is reported once. The
    // stored value is updated after the call, which leaves the old state readable inside
    // OnHostStateChanged.
    if (hostState != session->lastHostState) {
        session->OnHostStateChanged();
    }
    session->lastHostState = hostState;
    // Here and not in the timer's update: a coop partner inside a level does not run that, and its
    // outside timers would miss every later action.
    SpeedrunTimer::ClearExternalActionWhenDue();
    // A coop partner inside a level follows the host's timer instead.
    if (engine->hostState->localGame || engine->levelName[0] == '\0') {
        SpeedrunTimer::Update();
    }
    // In demo playback and for the coop partner the tick events are raised from the frame. A frame
    // without a new tick raises nothing, and one in which the tick went from 100 to 103 raises a
    // single pair, for 103.
    if (DemoPlaying() || engine->IsOrange()) {
        const int tick = session->SessionTicks();
        if (tick != engine->lastSessionTick) {
            Event::Trigger<Event::PRE_TICK>({false, tick});
            Event::Trigger<Event::POST_TICK>({false, tick});
        }
    }
    if (engine->demoplayer != nullptr) {
        engine->demoplayer->PlayQueued();
    }
    // Stored in every frame, also when no events were raised above, so that the first frame of a
    // demo compares with the frame before it and not with a value from an earlier demo.
    engine->lastSessionTick = session->SessionTicks();
    renderer.OnFrame();
    CoopMessages::Update();
    // Also outside a level, where no tick runs: what a ghost server sends must not pile up.
    GhostNetClient::RunQueued();
    GameThread::RunPending();
    session->CountFrame();
    // A script plays only where the game runs: a coop partner or the menu ends it.
    if (!engine->hostState->localGame && tasPlayer != nullptr && tasPlayer->IsRunning()) {
        tasPlayer->Stop(true);
    }
    return originalFrame;
}

// thiscall (engine API object): the object stays in ECX for the engine's frame function.
__attribute__((naked)) void FrameHook() {
    // The first push saves the object and the second is the argument of the C call. After both are
    // removed the stack is as the engine left it, so the jump enters the engine's frame function
    // as if called directly, and that function returns straight to the engine's caller.
    asm("push %ecx\n\t"
        "push %ecx\n\t"
        "call mox_EngineFrameWork\n\t"
        "add $4, %esp\n\t"
        "pop %ecx\n\t"
        "jmp *%eax\n\t");
}

bool MOX_THISCALL SetSignonStateHook(void* clientState, int state, int a, int b) {
    if (mox_tick_debug.GetInt() >= 2) {
        int host, server, client;
        engine->GetTicks(host, server, client);
        console->Print("CClientState::SetSignonState %d (host=%d server=%d client=%d)\n", state, host, server,
                       client);
    }
    // The resizer acts before the engine handles state 1, whereas the session is told of a state
    // only after the engine has handled it.
    if (state == 1 && playerResizer != nullptr) {
        playerResizer->Apply();
    }
    const bool result = originalSetSignonState(clientState, state, a, b);
    session->HandleSignonState(state);
    return result;
}

void MOX_THISCALL DisconnectHook(void* clientState, bool flag) {
    // The plugin closes its own session first, while the engine's connection data has not yet been
    // touched by the disconnect.
    session->EndSession();
    CoopMessages::EndGame();
    originalDisconnect(clientState, flag);
}

// Declared ahead because the hook object needs the function's address and the function needs the
// hook object to reach the original.
bool MOX_THISCALL NetTickHook(void* channel, const void* message);

FunctionHook netTickHook(reinterpret_cast<void*>(&NetTickHook));

bool MOX_THISCALL NetTickHook(void* channel, const void* message) {
    if (mox_tick_debug.GetInt() >= 1) {
        // The tick is copied out of the raw message by offset, which avoids any assumption about
        // the message's type or alignment.
        int tick;
        std::memcpy(&tick, static_cast<const std::uint8_t*>(message) + Engine::NetTickMessageTickAt,
                    sizeof(tick));
        int host, server, client;
        engine->GetTicks(host, server, client);
        console->Print("NET_Tick %d (host=%d server=%d client=%d)\n", tick, host, server, client);
    }
    return netTickHook.Original<NetTickFunction>()(channel, message);
}

void SteamOverlayHook(const void* data) {
    // The first byte of the callback's data tells whether the overlay is open. GameUiActivateHook
    // reads the stored flag later.
    engine->overlayActive = *static_cast<const std::uint8_t*>(data) != 0;
    // The slot may have been empty when HookSteamOverlay took it over.
    if (originalOverlayCallback != nullptr) {
        originalOverlayCallback(data);
    }
}

// Type 8 is the custom-data message that the plugin's own records travel in: the engine's smoother
// cannot parse it, so it is read with the engine's own reader and skipped.
MOX_ASM_CALLEE std::uintptr_t SmoothingContinuation(int type,
                                                    std::uint8_t* demoFile) asm("mox_SmoothingContinuation");
std::uintptr_t SmoothingContinuation(int type, std::uint8_t* demoFile) {
    constexpr int CustomData = 8;
    if (type == CustomData) {
        // Called only to move the read position past the message, so both outputs and the size are
        // dropped. This is the engine's reader and not DemoCustomDataHook, so the smoother does
        // not run the plugin's records. It cannot be null here, as the detour is not installed
        // without it.
        originalCustomDataReader(demoFile + 4, nullptr, nullptr);
        return smoothingLoop;
    }
    // Types 3 to 7 and 9 go back to the engine's dispatch; 2 or 10, for example, take its default
    // case.
    return type >= 3 && type <= 9 ? smoothingDispatch : smoothingDefault;
}

// At the smoother's type switch: the type in EAX, the demo file in EDI. The continuation is
// entered by a return, with the type back in EAX; EBX, ESI, EDI and EBP are kept.
__attribute__((naked)) void SmoothingInfoDetour() {
    // The first push saves the type, and the next two pass the arguments from right to left. With
    // the arguments removed, the exchange puts the type back into EAX and the continuation on top
    // of the stack, where the return takes it; the stack pointer ends where it started.
    asm("push %eax\n\t"
        "push %edi\n\t"
        "push %eax\n\t"
        "call mox_SmoothingContinuation\n\t"
        "add $8, %esp\n\t"
        "xchg %eax, (%esp)\n\t"
        "ret\n\t");
}

// The first 8 bytes of a custom-data message under callback index 0 are the engine's own; the
// plugin's record follows them. Engine code calls both readers with the stack aligned to 4 only.
__attribute__((force_align_arg_pointer)) int MOX_THISCALL DemoCustomDataHook(void* buffer, int* callbackIndex,
                                                                             std::uint8_t** data) {
    constexpr int EnginePayload = 8;
    // Runs first because it fills in the index and the data pointer that the test below reads.
    const int size = originalCustomDataReader(buffer, callbackIndex, data);
    if (callbackIndex != nullptr && data != nullptr && *data != nullptr && *callbackIndex == 0 &&
        size > EnginePayload && engine->demoplayer != nullptr) {
        // A message of 20 bytes hands over a record of 12, and one of 8 bytes or fewer holds no
        // record. The engine still gets the full size back.
        engine->demoplayer->ReadCustomRecord(*data + EnginePayload, size - EnginePayload);
    }
    return size;
}

// An empty text makes the engine run nothing of a line the demo may not run.
__attribute__((force_align_arg_pointer)) const char* MOX_THISCALL DemoCommandHook(void* buffer) {
    // The line is read in either case, so the demo's read position moves past it even when its
    // text is withheld.
    const char* text = originalCommandReader(buffer);
    if (engine->demoplayer != nullptr && engine->demoplayer->IsBlacklisted(text)) {
        return "";
    }
    return text;
}

// Compares endings only, so a path in front of the name is accepted too.
bool NamesThisPlugin(const char* argument) {
    return Utils::EndsWith(argument, "mox.dll") || Utils::EndsWith(argument, "mox");
}

void PluginLoadHook(const CommandArgs& args) {
    if (args.ArgC() > 1 && NamesThisPlugin(args[1])) {
        // This hook runs only while the plugin is loaded, so a request to load it again is
        // answered here and not passed on, even when its entry in the plugin list is not found.
        if (mox.FindPluginEntry()) {
            static_cast<char*>(mox.plugin->entry)[PluginList::DisableFlagAt] = 1;
            console->PrintHighlight("MOX: Plugin fully loaded!\n");
        }
        return;
    }
    originalPluginLoad(args);
}

// Only a whole number is an index: "plugin_unload one" must not unload the plugin at index 0.
bool IsIndex(const char* text, int index) {
    return Utils::ParseInt(text) == index;
}

void PluginUnloadHook(const CommandArgs& args) {
    if (args.ArgC() > 1 && mox.FindPluginEntry() && IsIndex(args[1], mox.plugin->index)) {
        // A null command makes Exit run the plugin's own exit without closing the game afterwards.
        engine->Exit(nullptr);
        return;
    }
    originalPluginUnload(args);
}

// The saved callback is not called from here; Exit puts the command's name into the command buffer
// behind mox_exit, so the plugin's exit is asked for first. The same holds for quit.
void ExitHook(const CommandArgs&) {
    engine->Exit("exit");
}

void QuitHook(const CommandArgs&) {
    engine->Exit("quit");
}

void LoadHook(const CommandArgs& args) {
    if (ghostNetClient.isConnected) {
        ghostNetClient.skipNextSync = true;
    }
    if (mox_cm_rightwarp.GetBool()) {
        // Looked up at each load and tested before use, since the variable need not exist. It is
        // switched off before the engine starts loading.
        ConsoleVariable challenge("sv_bonus_challenge");
        if (challenge.Record() != nullptr && challenge.GetBool()) {
            challenge.SetValue(0);
        }
    }
    originalLoad(args);
}

void GiveHook(const CommandArgs& args) {
    // The name is compared without regard to case. Other entities, and this one under sv_cheats,
    // go through to the engine.
    if (!CheatsOn() && args.ArgC() > 1 && Utils::EqualsIgnoreCase(args[1], "challenge_mode_end_node")) {
        console->Print("This is cheating! If you really want to do it, set sv_cheats 1\n");
        return;
    }
    originalGive(args);
}

// The plugin's help also shows the default value and the flags of an entry.
void HelpHook(const CommandArgs& args) {
    // The engine's callback is saved but not called; it is kept so that UnhookCommands can put it
    // back.
    Cvars::PrintHelp(args);
}

// Steam's overlay opens the game menu, which pauses a single-player game; a runner may keep playing.
void GameUiActivateHook(const CommandArgs& args) {
    if (mox_disable_steam_pause.GetBool() && engine->overlayActive) {
        return;
    }
    originalGameUiActivate(args);
}

// Coop outside challenge mode: the run pauses for the level transition and resumes when its
// fullscreen video ends.
bool CoopOutsideChallengeMode() {
    // The partner is left out because inside a level its timer follows the host's. The client
    // module is tested before it is asked, as it may be absent.
    return engine->getMaxClients() >= 2 && !engine->IsOrange() && client != nullptr &&
           client->GetChallengeModeState() != 0;
}

void EndLevelVideoHook(const CommandArgs& args) {
    if (CoopOutsideChallengeMode()) {
        // Paused before the original callback runs, so the timer already stands when the video is
        // started.
        SpeedrunTimer::Pause();
    }
    originalEndLevelVideo(args);
}

void FullscreenChangeCallback(void*, const char*, float) {
    // Acts when the variable changes to 0 after the fade-out command was seen. Changes to another
    // value, or before the fade-out, are passed over.
    if (CoopOutsideChallengeMode() && ss_force_primary_fullscreen.GetInt() == 0 && engine->fadeoutSeen &&
        !engine->coopSplitDone) {
        // Set before the timer resumes: while it stays set, further changes of the variable do not
        // resume or split again.
        engine->coopSplitDone = true;
        SpeedrunTimer::Resume();
        SpeedrunTimer::OnLoad();
    }
}

void FadeoutVideosHook(const CommandArgs& args) {
    // Set before the original runs, so that a fullscreen change made during it already counts.
    engine->fadeoutSeen = true;
    originalFadeoutVideos(args);
}

// The original member points at the variable that receives the former callback, which lets one
// table serve both installing and removing.
struct HookedCommand {
    const char* name;
    CommandCallback detour;
    CommandCallback* original;
};

// HookCommands and UnhookCommands both walk this table from top to bottom, so a new command needs
// only a row here and its own original pointer.
const HookedCommand hookedCommands[] = {
    {"plugin_load", PluginLoadHook, &originalPluginLoad},
    {"plugin_unload", PluginUnloadHook, &originalPluginUnload},
    {"exit", ExitHook, &originalExit},
    {"quit", QuitHook, &originalQuit},
    {"load", LoadHook, &originalLoad},
    {"help", HelpHook, &originalHelp},
    {"give", GiveHook, &originalGive},
    {"gameui_activate", GameUiActivateHook, &originalGameUiActivate},
    {"stop_transition_videos_fadeout", FadeoutVideosHook, &originalFadeoutVideos},
    // Installed before the Client module's hook on the same command, which chains on top.
    {"playvideo_end_level_transition", EndLevelVideoHook, &originalEndLevelVideo},
};

// Gives 0 while there is no server module.
int ServerTicks() {
    return server != nullptr ? server->tickCount : 0;
}

} // namespace

Engine::~Engine() {
    // Shutdown sets the pointers it releases to null, so a call here after an explicit one does
    // not free them twice.
    Shutdown();
}

// Two flags carry the state from tick to tick: pauseAtDone says that the pause was made or ruled
// out, and pauseForPending that an unpause is still owed. With mox_pause_at 0 and mox_pause_for
// 30, a pause made at server tick 500 is lifted at the first event from server tick 530 on.
void Engine::PauseAtTick(Event::PreTick tick) {
    if (DemoPlaying()) {
        return;
    }
    const int pauseAt = mox_pause_at.GetInt();
    if (pauseAt == -1 || (pauseAt > 0 && !CheatsOn())) {
        // The flag is set just below, so the notice appears once and not at every tick.
        if (pauseAt != -1 && !engine->pauseAtDone) {
            console->Print("mox_pause_at values over 0 are only usable with sv_cheats\n");
        }
        // Also set when the feature is off: giving the variable a value later has no effect until
        // the flag is cleared.
        engine->pauseAtDone = true;
        engine->pauseForPending = false;
        return;
    }
    // Uses at least, not equal, because the exact tick may not be seen: with a setting of 0, a
    // first event at tick 1 still pauses.
    if (!engine->pauseAtDone && session->isRunning && tick.tick >= pauseAt) {
        engine->ExecuteCommand("pause", true);
        engine->pauseAtDone = true;
        engine->pauseForPending = true;
        engine->pauseTick = ServerTicks();
        return;
    }
    // The server's counter goes on while the game is paused: it counts every game frame.
    const int pauseFor = mox_pause_for.GetInt();
    if (pauseFor > 0 && engine->pauseForPending && ServerTicks() >= engine->pauseTick + pauseFor) {
        engine->ExecuteCommand("unpause", true);
        engine->pauseForPending = false;
    }
}

void Engine::GhostSyncPause(Event::PreTick tick) {
    // A request made before the session reaches tick 0 stays pending, and once carried out it is
    // cleared so that it pauses only once.
    if (engine->ghostSyncPause && tick.tick >= 0) {
        engine->ExecuteCommand("pause", true);
        engine->ghostSyncPause = false;
    }
}

bool Engine::Init() {
    AcquireClient();
    // These steps read the functions of the client interface and cannot run without it. The later
    // ones stand on their own or test for what they need.
    if (engineClient != nullptr) {
        HookSteamOverlay();
        engineServer = VtableHook::Acquire(Name(), "VEngineServer022", false, false);
        AcquireClientState();
        engineTrace = VtableHook::Acquire(Name(), "EngineTraceServer004", true, true);
        if (engineTrace != nullptr) {
            TakeSlot(engineTrace, Offsets::TraceRay, traceRay);
        }
    }
    // Must come before AcquireEngineApi, which needs the level name found here as well as the tick
    // counter and host state from AcquireClientState; otherwise it leaves the frame unhooked.
    AcquireTool();
    AcquireEngineApi();
    AcquireGameEvents();
    PatchDemoPlayback();
    AcquireDebugOverlay();
    HookCommands();
    BindVariables();
    PatchHelpFormat();
    // Only these parts decide whether the module counts as loaded. A missing tool interface, event
    // manager or debug overlay does not make Init fail, but leaves the functions taken from it
    // null.
    hasLoaded = engineClient != nullptr && pluginHelpers != nullptr && demoplayer != nullptr &&
                demorecorder != nullptr && engineTrace != nullptr;
    return hasLoaded;
}

void Engine::AcquireClient() {
    engineClient = VtableHook::Acquire(Name(), "VEngineClient015", false, false);
    pluginHelpers = VtableHook::Acquire(Name(), "ISERVERPLUGINHELPERS001", false, false);
    if (engineClient == nullptr) {
        return;
    }
    TakeSlot(engineClient, Offsets::GetScreenSize, getScreenSize);
    TakeSlot(engineClient, Offsets::ClientCommand, clientCommand);
    TakeSlot(engineClient, Offsets::ClientCommandUnrestricted, clientCommandUnrestricted);
    TakeSlot(engineClient, Offsets::GetLocalPlayer, getLocalPlayer);
    TakeSlot(engineClient, Offsets::GetViewAngles, getViewAngles);
    TakeSlot(engineClient, Offsets::SetViewAngles, setViewAngles);
    TakeSlot(engineClient, Offsets::GetMaxClients, getMaxClients);
    TakeSlot(engineClient, Offsets::GetGameDirectory, getGameDirectory);
    TakeSlot(engineClient, Offsets::GetSaveDirectory, getSaveDirectory);
    TakeSlot(engineClient, Offsets::GetCommandSlot, getCommandSlot);
    TakeSlot(engineClient, Offsets::IsPaused, isPaused);
    TakeSlot(engineClient, Offsets::IsCaptureBlocked, isCaptureBlocked);
    TakeSlot(engineClient, Offsets::GetLevelName, getLevelName);

    // No interface offers the command buffer, so it is reached in two steps: a call inside
    // ClientCommand leads to addText, and the buffer's address is then read out of addText's own
    // code.
    const auto clientCommandCode = engineClient->OriginalSlot(Offsets::ClientCommand);
    TakeRelativeTarget(clientCommandCode, Offsets::AddTextCall, addText);
    Memory::Read(reinterpret_cast<std::uintptr_t>(addText) + Offsets::CommandBufferAddress, commandBuffer);
    // GetAngles and SetAngles use the plain interface functions instead when this stays null.
    TakeRelativeTarget(engineClient->OriginalSlot(Offsets::SetViewAngles), Offsets::GetSlotStateCall,
                       getSlotState);
    // Two flags of the same kind, one command buffer stride apart.
    waitEnabled = commandBuffer + Offsets::WaitEnabled;
    waitEnabled2 = waitEnabled + Offsets::CommandBufferStride;
}

void Engine::HookSteamOverlay() {
    // This slot is called as a plain function without an object.
    auto getSteamCallbacks =
        reinterpret_cast<void* (*)()>(engineClient->OriginalSlot(Offsets::GetSteamCallbacks));
    steamCallbacks = getSteamCallbacks();
    if (steamCallbacks == nullptr) {
        return;
    }
    auto* slot = reinterpret_cast<OverlayCallback*>(static_cast<char*>(steamCallbacks) +
                                                    Offsets::OverlayCallbackOffset);
    // The callback is swapped inside Steam's own record and not through a hook class, so Shutdown
    // has to write this value back to the same offset.
    originalOverlayCallback = *slot;
    *slot = SteamOverlayHook;
}

void Engine::AcquireClientState() {
    void* (*getClientState)() = nullptr;
    TakeRelativeTarget(engineClient->OriginalSlot(Offsets::ClientCommand), Offsets::GetClientStateCall,
                       getClientState);
    // The client state is not a named interface; its address comes from a function that
    // ClientCommand calls.
    clientState = VtableHook::Create(getClientState(), true, true);
    if (clientState == nullptr) {
        return;
    }
    // Players that already exist are kept. Since they are created only after the client state was
    // found, Init fails without it.
    if (demoplayer == nullptr) {
        demoplayer = CreateZeroFilled<EngineDemoPlayer>();
    }
    if (demorecorder == nullptr) {
        demorecorder = CreateZeroFilled<EngineDemoRecorder>();
    }
    // SetSignonState sits directly before Disconnect in the table, so both slots follow from one
    // offset.
    clientState->Replace(reinterpret_cast<const void*>(&SetSignonStateHook), originalSetSignonState,
                         Offsets::Disconnect - 1);
    clientState->Replace(reinterpret_cast<const void*>(&DisconnectHook), originalDisconnect,
                         Offsets::Disconnect);

    // The handler object lies inside the client state, and its virtual slot leads to the function
    // that processes tick messages. The addresses of the tick counter and the interval are read
    // from that function's code before the hook is set on it.
    auto* channel = static_cast<char*>(clientState->ThisPtr()) + ClientStateNetChannelAt;
    const auto netTickHandler = Memory::VirtualSlot(channel, Offsets::NetTickHandler);
    Memory::Read(netTickHandler + Offsets::HostTickAddress, tickCount);
    Memory::Read(netTickHandler + Offsets::IntervalPerTickAddress, intervalPerTick);
    if (intervalPerTick != nullptr) {
        SpeedrunTimer::SetIntervalPerTick(*intervalPerTick);
    }
    netTickHook.SetTarget(reinterpret_cast<void*>(netTickHandler), true);

    std::uintptr_t hostStateFunction = 0;
    // Starts from the engine's own SetSignonState, as the live slot now holds the plugin's hook.
    TakeRelativeTarget(clientState->OriginalSlot(Offsets::Disconnect - 1), Offsets::HostStateCall,
                       hostStateFunction);
    Memory::Read(hostStateFunction + Offsets::HostStateAddress, hostState);
}

void Engine::AcquireTool() {
    engineTool = VtableHook::Acquire(Name(), "VENGINETOOL003", false, false);
    if (engineTool == nullptr) {
        return;
    }
    Memory::Read(engineTool->OriginalSlot(Offsets::LevelNameLocator) + Offsets::LevelNameAddress, levelName);
    // Lies at a fixed distance from the level name, so both are found or missed together.
    pendingSaveName = levelName + Offsets::PendingSaveName;
    TakeSlot(engineTool, Offsets::GetHostFrameTime, getHostFrameTime);
    TakeSlot(engineTool, Offsets::GetClientTime, getClientTime);
}

void Engine::AcquireEngineApi() {
    auto* launcher = VtableHook::Acquire(Name(), "VENGINE_LAUNCHER_API_VERSION004", false, false);
    if (launcher == nullptr) {
        return;
    }
    auto* api = Memory::Deref2(launcher->OriginalSlot(Offsets::EngineApiLocator) + Offsets::EngineApiAddress);
    engineApi = VtableHook::Create(api, true, true);
    // EngineFrameWork uses these pointers without testing them, so the frame stays unhooked if one
    // is missing.
    if (engineApi != nullptr && tickCount != nullptr && hostState != nullptr && levelName != nullptr) {
        engineApi->Replace(reinterpret_cast<const void*>(&FrameHook), originalFrame, Offsets::Frame);
    }
    std::uintptr_t videoModeFunction = 0;
    TakeRelativeTarget(launcher->OriginalSlot(Offsets::VideoModeLocator), Offsets::VideoModeCall,
                       videoModeFunction);
    void* videoMode = videoModeFunction != 0
                          ? Memory::Deref2<void*>(videoModeFunction + Offsets::VideoModeAddress)
                          : nullptr;
    // Called even without a video mode, unlike the stitcher; Shutdown ends the renderer in either
    // case.
    renderer.Init(videoMode);
    if (videoMode != nullptr) {
        Stitcher::Init(videoMode);
    }
    // The launcher interface served only to find the engine API object and the video mode.
    VtableHook::Delete(launcher);
}

void Engine::AcquireGameEvents() {
    gameEventManager = VtableHook::Acquire(Name(), "GAMEEVENTSMANAGER002", false, false);
    if (gameEventManager == nullptr) {
        return;
    }
    TakeSlot(gameEventManager, Offsets::AddListener, addListener);
    TakeSlot(gameEventManager, Offsets::RemoveListener, removeListener);
    std::uintptr_t eventFunction = 0;
    TakeRelativeTarget(gameEventManager->OriginalSlot(Offsets::GameEventLocator), Offsets::GameEventCall,
                       eventFunction);
    // Lies two calls deep: the event manager's function leads to one that in turn calls the
    // printing function.
    TakeRelativeTarget(eventFunction, Offsets::PrintEventCall, printEvent);
}

void Engine::PatchDemoPlayback() {
    if (auto site = PatternScanner::Scan(Name(), SigDemoCustomDataRead, SigDemoCustomDataReadOffset)) {
        customDataCallSite = reinterpret_cast<std::uint8_t*>(site);
        // RedirectCall gives back the reader that was called before. The smoother's detour below
        // depends on it, so this site has to be handled first.
        originalCustomDataReader = reinterpret_cast<CustomDataReader>(
            RedirectCall(customDataCallSite, reinterpret_cast<const void*>(&DemoCustomDataHook)));
    }
    if (auto site = PatternScanner::Scan(Name(), SigDemoCommandRead, SigDemoCommandReadOffset)) {
        commandCallSite = reinterpret_cast<std::uint8_t*>(site);
        originalCommandReader = reinterpret_cast<CommandReader>(
            RedirectCall(commandCallSite, reinterpret_cast<const void*>(&DemoCommandHook)));
    }

    auto match = PatternScanner::Scan(Name(), SigParseSmoothingInfo);
    auto* target =
        match != 0 ? reinterpret_cast<std::uint8_t*>(match + SigParseSmoothingInfoOffset) : nullptr;
    console->DevMsg("CDemoSmootherPanel::ParseSmoothingInfo = %p\n", static_cast<void*>(target));
    // The detour skips custom data with the engine's own reader; without it there is nothing to do.
    if (target == nullptr || originalCustomDataReader == nullptr) {
        return;
    }
    Detour::Initialize();
    // No pointer to the original code is asked for, because the detour replaces the type switch
    // and continues at one of three addresses.
    if (Detour::Create(target, reinterpret_cast<void*>(&SmoothingInfoDetour), nullptr) !=
        Detour::Status::Ok) {
        return;
    }
    // Noted before enabling, so that RestoreDemoPlayback also removes a detour that was created
    // but could not be enabled.
    smoothingTarget = target;
    if (Detour::Enable(target) != Detour::Status::Ok) {
        return;
    }
    const auto at = reinterpret_cast<std::uintptr_t>(target);
    // For a target at 0x2000 the loop head is 0x1FE3, the dispatch 0x2008 and the default case
    // 0x2085. The dispatch starts right after the 5-byte jump and its 3 filler bytes.
    smoothingLoop = at - 29;
    smoothingDispatch = at + 8;
    smoothingDefault = at + 133;
    // The rest of the instruction the 5-byte jump cut into; only ever reached by a jump past the detour.
    static constexpr std::uint8_t nops[] = {0x90, 0x90, 0x90};
    smoothingPatch = new BytePatch();
    smoothingPatch->Execute(at + 5, nops);
}

void Engine::AcquireDebugOverlay() {
    auto* overlay = VtableHook::Acquire(Name(), "VDebugOverlay004", false, false);
    if (overlay == nullptr) {
        return;
    }
    // The object belongs to the engine, so it and the functions taken below stay usable after the
    // wrapper is deleted.
    debugOverlay = overlay->ThisPtr();
    TakeSlot(overlay, Offsets::ScreenPosition, screenPosition);
    TakeSlot(overlay, Offsets::AddBoxOverlay, addBoxOverlay);
    TakeSlot(overlay, Offsets::AddTriangleOverlay, addTriangleOverlay);
    TakeSlot(overlay, Offsets::AddLineOverlay, addLineOverlay);
    VtableHook::Delete(overlay);
}

void Engine::HookCommands() {
    for (const auto& command : hookedCommands) {
        // Hook stores the former callback through the row's pointer, where the detour finds it
        // when it runs.
        ConsoleCommand::Hook(command.name, command.detour, *command.original);
    }
}

void Engine::BindVariables() {
    ss_force_primary_fullscreen = ConsoleVariable("ss_force_primary_fullscreen");
    // This is how the end of the coop transition video is noticed.
    ss_force_primary_fullscreen.AddCallback(&FullscreenChangeCallback);
    host_framerate = ConsoleVariable("host_framerate");
    net_showmsg = ConsoleVariable("net_showmsg");
    sv_portal_players = ConsoleVariable("sv_portal_players");
    fps_max = ConsoleVariable("fps_max");
    mat_norendering = ConsoleVariable("mat_norendering");
}

// Descriptions listed by the engine's help are no longer cut at 80 characters.
void Engine::PatchHelpFormat() {
    const auto text = PatternScanner::Scan(Name(), SigHelpFormat);
    if (text == 0) {
        return;
    }
    static constexpr char format[] = "%-80s - %s";
    helpFormatPatch = new BytePatch();
    // The size includes the closing zero: 10 characters and the zero make 11 bytes, so the
    // engine's string must offer that much room.
    helpFormatPatch->Execute(text, std::span(reinterpret_cast<const std::uint8_t*>(format), sizeof(format)));
}

void Engine::Shutdown() {
    if (engineClient != nullptr && steamCallbacks != nullptr) {
        // Writes the saved callback back, even a null one. Clearing steamCallbacks keeps a second
        // Shutdown from writing again.
        auto* slot = reinterpret_cast<OverlayCallback*>(static_cast<char*>(steamCallbacks) +
                                                        Offsets::OverlayCallbackOffset);
        *slot = originalOverlayCallback;
        steamCallbacks = nullptr;
    }
    renderer.Shutdown();
    for (auto** hook : {&engineClient, &pluginHelpers, &clientState, &engineApi, &gameEventManager,
                        &engineTool, &engineTrace, &engineServer}) {
        VtableHook::Delete(*hook);
        *hook = nullptr;
    }
    // Done before the demo player is deleted below, because the redirected readers pass their data
    // to it.
    RestoreDemoPlayback();
    UnhookCommands();
    // The engine's text is put back too: nothing the plugin changed outlives it.
    delete helpFormatPatch;
    helpFormatPatch = nullptr;
    netTickHook.Disable();
    // Each part undoes its own changes before it is deleted, and the cleared pointer is what
    // DemoPlaying and the demo hooks test.
    for (auto** part : {reinterpret_cast<Module**>(&demoplayer), reinterpret_cast<Module**>(&demorecorder)}) {
        if (*part != nullptr) {
            (*part)->Shutdown();
            delete *part;
            *part = nullptr;
        }
    }
    // ss_force_primary_fullscreen keeps its wrapper: the engine's callback list it changed is put
    // back with every other variable's at exit, which needs the wrapper still bound.
    for (auto* variable : {&host_framerate, &net_showmsg, &sv_portal_players, &fps_max, &mat_norendering}) {
        *variable = ConsoleVariable();
    }
}

void Engine::RestoreDemoPlayback() {
    RestoreCall(customDataCallSite, reinterpret_cast<std::uintptr_t>(originalCustomDataReader));
    RestoreCall(commandCallSite, reinterpret_cast<std::uintptr_t>(originalCommandReader));
    customDataCallSite = nullptr;
    commandCallSite = nullptr;
    // The detour's jump and the filler bytes behind it were written by different means, so each is
    // undone separately.
    if (smoothingTarget != nullptr) {
        Detour::Disable(smoothingTarget);
        Detour::Remove(smoothingTarget);
        smoothingTarget = nullptr;
    }
    if (smoothingPatch != nullptr) {
        smoothingPatch->Restore();
        delete smoothingPatch;
        smoothingPatch = nullptr;
    }
}

void Engine::UnhookCommands() {
    for (const auto& command : hookedCommands) {
        // Skips commands that were not found or are already unhooked. The pointer is cleared
        // afterwards, so a second pass does nothing.
        if (*command.original != nullptr) {
            ConsoleCommand::Unhook(command.name, *command.original);
            *command.original = nullptr;
        }
    }
}

int Engine::GetTick() {
    // Only the host time counts ticks on a coop partner; without the demo recorder it is unknown.
    if (getMaxClients() < 2 || DemoPlaying() || hostTime == nullptr) {
        return *tickCount;
    }
    // The conversion cuts off the fraction, so adding a half rounds to the nearest tick: at 60
    // ticks per second a time that works out as 119.999 ticks gives 120 and not 119.
    return static_cast<int>(static_cast<float>(*hostTime) / *intervalPerTick + 0.5f);
}

float Engine::TicksToSeconds(std::int64_t ticks) {
    // Every supported game runs at 60 ticks per second; the engine's own value is not needed to load.
    constexpr float DefaultIntervalPerTick = 1.0f / 60.0f;
    // With the default interval, 90 ticks are 1.5 seconds.
    return static_cast<float>(ticks) *
           (intervalPerTick != nullptr ? *intervalPerTick : DefaultIntervalPerTick);
}

std::string Engine::GetMapName() {
    static std::string mapName;
    const char* name = getLevelName(engineClient->ThisPtr());
    if (name == nullptr) {
        name = "";
    }
    // Between sessions an empty name does not replace the last one, so callers still get the map
    // played before. During a session the engine's name is taken even when empty.
    if (session->isRunning || name[0] != '\0') {
        mapName = name;
        // Backslashes become slashes, so that names have one form whichever separator the engine
        // used.
        std::replace(mapName.begin(), mapName.end(), '\\', '/');
    }
    return mapName;
}

// The comparison is exact, upper and lower case included, and the first match counts; a map not in
// the list gives -1.
int Engine::GetMapIndex(const std::string& map) {
    auto found = std::find(mapList.begin(), mapList.end(), map);
    return found != mapList.end() ? static_cast<int>(found - mapList.begin()) : -1;
}

int Engine::GetLocalPlayerIndex() {
    return getLocalPlayer(engineClient->ThisPtr());
}

bool Engine::IsCoop() {
    // The record is tested first, as the variable may not exist; only the value 2 counts as coop.
    return sv_portal_players.Record() != nullptr && sv_portal_players.GetInt() == 2;
}

bool Engine::IsOrange() {
    static bool orange = false;
    // The answer is renewed only in signon state 6 and kept in between, so it does not flip while
    // a level change or disconnect alters the host state.
    if (session->signonState == 6) {
        orange = IsCoop() && !hostState->localGame;
    }
    return orange;
}

bool Engine::IsInGame() {
    // Both are needed: a player on someone else's host gets false even inside a running level.
    return hostState->localGame && hostState->currentState == HostState::LevelRunning;
}

bool Engine::IsPaused() {
    return isPaused(engineClient->ThisPtr());
}

bool Engine::IsCaptureBlocked() {
    return isCaptureBlocked(engineClient->ThisPtr());
}

EulerAngles Engine::GetAngles(int slot) {
    EulerAngles angles;
    // The fallback reads the view through the interface and cannot take the slot into account.
    if (getSlotState == nullptr) {
        getViewAngles(engineClient->ThisPtr(), angles);
        return angles;
    }
    // A slot without a record gives the angles as they were constructed.
    if (auto* record = static_cast<std::uint8_t*>(getSlotState(slot))) {
        std::memcpy(&angles, record + Offsets::SlotViewAngles, sizeof(angles));
    }
    return angles;
}

void Engine::SetAngles(int slot, EulerAngles angles) {
    if (getSlotState == nullptr) {
        setViewAngles(engineClient->ThisPtr(), angles);
        return;
    }
    auto* record = static_cast<std::uint8_t*>(getSlotState(slot));
    if (record == nullptr) {
        return;
    }
    // The angles go straight into the slot's record, past the interface function, so they are
    // normalised here; the fallback above hands them over as given.
    const EulerAngles normalized(Math::AngleNormalize(angles.x), Math::AngleNormalize(angles.y),
                                 Math::AngleNormalize(angles.z));
    std::memcpy(record + Offsets::SlotViewAngles, &normalized, sizeof(normalized));
}

void Engine::GetTicks(int& host, int& server, int& client) {
    // All three stay 0 without the tool interface. The parameters server and client hide the
    // module pointers of the same names.
    host = server = client = 0;
    if (void* tool = Object(engineTool)) {
        host = Memory::CallSlot<int>(tool, Offsets::GetHostTick);
        server = Memory::CallSlot<int>(tool, Offsets::GetServerTick);
        client = Memory::CallSlot<int>(tool, Offsets::GetClientTick);
    }
}

float Engine::GetClientTime() {
    return getClientTime(engineTool->ThisPtr());
}

float Engine::GetHostFrameTime() {
    return getHostFrameTime(engineTool->ThisPtr());
}

int Engine::WorldToScreen(const Vector3f& world, Vector3f& screen) {
    // Without the debug overlay every point counts as behind the camera.
    if (screenPosition == nullptr) {
        return 1;
    }
    return screenPosition(world, screen);
}

bool Engine::TraceRay(Vector3f start, EulerAngles angles, float distance, CTraceFilter* filter,
                      TraceResult* out) {
    constexpr float degrees = 0.017453292f;
    const float pitch = angles.x * degrees;
    const float yaw = angles.y * degrees;
    // Turns the view angles into a unit direction; roll plays no part. Positive pitch looks down,
    // hence the minus: pitch 0 and yaw 90 over distance 100 give about (0, 100, 0), and pitch 90
    // gives (0, 0, -100).
    const Vector3f forward(std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw),
                           -std::sin(pitch));
    const Vector3f delta = forward * distance;
    Ray ray;
    ray.start = AlignedVector(start.x, start.y, start.z);
    ray.delta = AlignedVector(delta.x, delta.y, delta.z);
    ray.isRay = true;
    // A ray of zero length is marked as not moving.
    ray.isSwept = delta.Dot(delta) != 0.0f;
    constexpr unsigned mask = 0x2004003;
    traceRay(engineTrace->ThisPtr(), ray, mask, filter, out);
    // The fraction is the part of the way covered before a hit, so 1 means that nothing was
    // struck. The result record must not be null.
    return out->fraction < 1.0f;
}

// False means either that nothing was hit or that no trace was made, and in the second case the
// result record is left untouched.
bool Engine::TraceFromCamera(float distance, TraceResult* out) {
    if (server == nullptr) {
        return false;
    }
    const int index = GetLocalPlayerIndex();
    void* player = index != -1 ? server->GetPlayer(index) : nullptr;
    if (player == nullptr) {
        return false;
    }
    const Vector3f eye = server->GetAbsOrigin(player) + server->GetViewOffset(player);
    CTraceFilterSimple filter;
    // The ray starts inside the player, who would otherwise be the first thing it hits.
    filter.passEntity = player;
    // Player indices start at 1 and slots at 0, so player 1 looks through slot 0.
    return TraceRay(eye, GetAngles(index - 1), distance, &filter, out);
}

void Engine::GetScreenSize(int& width, int& height) {
    getScreenSize(engineClient->ThisPtr(), width, height);
}

const char* Engine::GetGameDirectory() {
    return getGameDirectory();
}

const char* Engine::GetSaveDirectory() {
    return getSaveDirectory(engineClient->ThisPtr());
}

void Engine::ExecuteCommand(const char* command, bool unrestricted) {
    (unrestricted ? clientCommandUnrestricted : clientCommand)(engineClient->ThisPtr(), command);
}

void Engine::SendToCommandBuffer(const char* text, int value) {
    // The command buffer is chosen by the slot the engine reports at this moment.
    addText(getCommandSlot(), text, value);
}

void Engine::Exit(const char* command) {
    // Order matters: the listeners hear of the exit first, while the plugin is still in place,
    // then mox_exit is requested, and the engine's own command follows it.
    Event::Trigger<Event::EXIT>();
    ExecuteCommand("mox_exit", false);
    if (command != nullptr) {
        SendToCommandBuffer(command, ExitCommandValue);
    }
}
