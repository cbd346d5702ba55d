#pragma once
#include <cstdint>
#include <string>

#include "Utils/Feature.hpp"
#include "Utils/Variable.hpp"

// The stretch of play between two level loads: a level session begins at sign-on state 6, a menu
// session when the engine runs without a local game; a session ends when the sign-on falls back,
// the host state changes level or shuts down, or the client disconnects. Counts session ticks,
// fires the session events, times loads and applies the load shortcuts.
class Session : public Feature {
public:
    // A value shown by the session's HUD lines: ticks and their seconds.
    struct TickValue {
        int ticks;
        float seconds;
    };

    int baseTick = 0;
    int lastSession = 0;
    // True from the start: the plugin may be loaded in the middle of a level.
    bool isRunning = true;
    int currentFrame = 0;
    int lastFrame = 0;
    int lastHostState = 4;
    std::string previousMap;
    int savedFpsMax = 0;
    std::int64_t loadStart = 0;
    std::int64_t loadEnd = 0;
    int signonState = 6;

    Session();
    virtual void OnHostStateChanged();

    void HandleSignonState(int state);
    void BeginSession(bool menu);
    void BeginLevelSession();
    void EndSession();
    void AddToSummary(int ticks);
    void PauseOrStopTimer();
    void AutoResetStats();
    int SessionTicks() const;
    void ApplyLoadSettings();
    void RestoreLoadSettings();
    // Frames are counted per engine frame while a session runs.
    void CountFrame();

    TickValue CurrentSessionValue() const;
    TickValue LastSessionValue() const;
    int CurrentFrameValue() const { return currentFrame; }
    int LastFrameValue() const { return lastFrame; }
};

extern Session* session;

extern ConsoleVariable mox_load_delay;
extern ConsoleVariable mox_loads_uncap;
extern ConsoleVariable mox_loads_norender;
