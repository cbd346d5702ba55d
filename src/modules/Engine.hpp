#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "Utils/BytePatch.hpp"
#include "Utils/EngineRecords.hpp"
#include "Utils/Event.hpp"
#include "Utils/Math.hpp"
#include "Utils/Module.hpp"
#include "Utils/Platform.hpp"
#include "Utils/Variable.hpp"
#include "Utils/VtableHook.hpp"

class EngineDemoPlayer;
class EngineDemoRecorder;

// The engine's host-state record.
struct HostState {
    static constexpr int LevelRunning = 4;
    static constexpr std::size_t LocalGameAt = 804;

    int currentState;
    std::uint8_t engineFields[800];
    // Set while this machine runs the game itself; clear on a coop partner that only receives it.
    bool localGame;
};
static_assert(offsetof(HostState, currentState) == 0);
static_assert(offsetof(HostState, localGame) == HostState::LocalGameAt);

// The engine.dll module: the engine's client, tool, trace, server, launcher, game-event and
// debug-overlay interfaces, the engine objects reached through code (client state, host state,
// command buffers, tick counter, interval per tick), the queries every feature reads the game's
// state with, the way back into the engine's console, and the hooks of the main loop.
class Engine : public Module {
public:
    // The message of the engine's tick notification carries the tick here.
    static constexpr std::size_t NetTickMessageTickAt = 16;
    // The client state's sub-object whose table holds the tick-message handler.
    static constexpr std::size_t ClientStateNetChannelAt = 8;
    // The pointer to the Steam-overlay activation callback sits in the object GetSteamCallbacks gives.
    using OverlayCallback = void (*)(const void* data);
    // The value the engine is handed with the exit, quit and own-unload lines.
    static constexpr int ExitCommandValue = 33;

    VtableHook* engineClient;
    VtableHook* clientState;
    VtableHook* gameEventManager;
    VtableHook* engineApi;
    VtableHook* pluginHelpers;
    VtableHook* engineTool;
    VtableHook* engineTrace;
    VtableHook* engineServer;

    void(MOX_THISCALL* getScreenSize)(void* client, int& width, int& height);
    void(MOX_THISCALL* clientCommand)(void* client, const char* text);
    void(MOX_THISCALL* clientCommandUnrestricted)(void* client, const char* text);
    int(MOX_THISCALL* getLocalPlayer)(void* client);
    void(MOX_THISCALL* getViewAngles)(void* client, EulerAngles& angles);
    void(MOX_THISCALL* setViewAngles)(void* client, EulerAngles& angles);
    int (*getMaxClients)();
    const char* (*getGameDirectory)();
    const char*(MOX_THISCALL* getSaveDirectory)(void* client);
    int (*getCommandSlot)();
    bool(MOX_THISCALL* addListener)(void* manager, void* listener, const char* name, bool serverSide);
    void(MOX_THISCALL* removeListener)(void* manager, void* listener);
    void (*addText)(int slot, const char* text, int value);
    int (*screenPosition)(const Vector3f& world, Vector3f& screen);
    // The routine that prints a fired game event; the game-event listener decides how to call it.
    const void* printEvent;
    void* (*getSlotState)(int slot);
    float(MOX_THISCALL* getHostFrameTime)(void* tool);
    float(MOX_THISCALL* getClientTime)(void* tool);
    // The debug overlay's drawing slots are called on this object.
    void* debugOverlay;
    void(MOX_THISCALL* addBoxOverlay)(void* overlay, const Vector3f& origin, const Vector3f& mins,
                                      const Vector3f& maxs, const EulerAngles& angles, int r, int g, int b,
                                      int a, float duration);
    void(MOX_THISCALL* addTriangleOverlay)(void* overlay, const Vector3f& p1, const Vector3f& p2,
                                           const Vector3f& p3, int r, int g, int b, int a, bool noDepth,
                                           float duration);
    void(MOX_THISCALL* addLineOverlay)(void* overlay, const Vector3f& start, const Vector3f& end, int r,
                                       int g, int b, bool noDepth, float duration);
    bool(MOX_THISCALL* isPaused)(void* client);
    void(MOX_THISCALL* traceRay)(void* trace, const Ray& ray, unsigned mask, CTraceFilter* filter,
                                 TraceResult* result);
    bool(MOX_THISCALL* isCaptureBlocked)(void* client);
    const char*(MOX_THISCALL* getLevelName)(void* client);

    EngineDemoPlayer* demoplayer;
    EngineDemoRecorder* demorecorder;

    int* tickCount;
    double* hostTime;
    float* intervalPerTick;
    char* levelName;
    char* pendingSaveName;
    HostState* hostState;
    std::uint8_t* commandBuffer;
    std::uint8_t* waitEnabled;
    std::uint8_t* waitEnabled2;

    int lastSessionTick;
    bool overlayActive;
    bool recordAtDone;
    bool pauseAtDone;
    bool pauseForPending;
    int pauseTick;
    bool fadeoutSeen;
    bool coopSplitDone;
    bool ghostSyncPause;
    BytePatch* smoothingPatch;
    std::uint8_t* customDataCallSite;
    std::uint8_t* commandCallSite;

    ~Engine() override;
    bool Init() override;
    void Shutdown() override;
    const char* Name() override { return "engine.dll"; }

    int GetTick();
    float TicksToSeconds(std::int64_t ticks);
    std::string GetMapName();
    int GetMapIndex(const std::string& map);
    int GetLocalPlayerIndex();
    bool IsCoop();
    bool IsOrange();
    bool IsInGame();
    bool IsPaused();
    bool IsCaptureBlocked();
    EulerAngles GetAngles(int slot);
    void SetAngles(int slot, EulerAngles angles);
    void GetTicks(int& host, int& server, int& client);
    float GetClientTime();
    float GetHostFrameTime();
    int WorldToScreen(const Vector3f& world, Vector3f& screen);
    bool TraceRay(Vector3f start, EulerAngles angles, float distance, CTraceFilter* filter, TraceResult* out);
    // Along the local player's view from its eye, passing through the player itself.
    bool TraceFromCamera(float distance, TraceResult* out);
    void GetScreenSize(int& width, int& height);
    const char* GetGameDirectory();
    const char* GetSaveDirectory();

    void ExecuteCommand(const char* command, bool unrestricted = false);
    void SendToCommandBuffer(const char* text, int value);
    void Exit(const char* command);

    static void PauseAtTick(Event::PreTick tick);
    static void GhostSyncPause(Event::PreTick tick);

private:
    void AcquireClient();
    void HookSteamOverlay();
    void AcquireClientState();
    void AcquireTool();
    void AcquireEngineApi();
    void AcquireGameEvents();
    void PatchDemoPlayback();
    void AcquireDebugOverlay();
    void HookCommands();
    void BindVariables();
    void PatchHelpFormat();
    void UnhookCommands();
    void RestoreDemoPlayback();

    // The object that holds the Steam-overlay callback pointer.
    void* steamCallbacks;
    BytePatch* helpFormatPatch;
};

extern Engine* engine;

// Engine variables the engine modules read and set.
extern ConsoleVariable ss_force_primary_fullscreen;
extern ConsoleVariable host_framerate;
extern ConsoleVariable net_showmsg;
extern ConsoleVariable sv_portal_players;
extern ConsoleVariable fps_max;
extern ConsoleVariable mat_norendering;

extern ConsoleVariable mox_pause_at;
extern ConsoleVariable mox_pause_for;
extern ConsoleVariable mox_tick_debug;
extern ConsoleVariable mox_cm_rightwarp;
