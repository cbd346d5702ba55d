#pragma once

#include <string>
#include <vector>

#include "tas/TasFramebulk.hpp"
#include "tas/TasParser.hpp"
#include "tas/TasPlayerInfo.hpp"
#include "Utils/Feature.hpp"
#include "Utils/Variable.hpp"

class TasController;
struct MoveData;

// Plays a parsed TAS script: loads its start, waits for the level session to begin, counts ticks
// from there, feeds the framebulk in force to the controller on the client's input path and, on the
// server's movement path, runs the tools over it and writes the result into the player's movement.
class TasPlayer : public Feature {
public:
    // A script is loaded and playing or waiting to start.
    bool active = false;
    // The start condition has been met.
    bool ready = false;
    bool paused = false;
    // The server tick of the script's tick 0; -1 while not counting.
    int startTick = 0;
    int currentTick = 0;
    // The highest tick of any raw framebulk.
    int lastTick = 0;
    // Playback pauses at this tick; 0 is none.
    int pauseTick = 0;
    TasStartInfo startInfo;
    std::string scriptName;
    std::vector<TasFramebulk> framebulks;
    // One entry per tick that went through the tools.
    std::vector<TasFramebulk> processedFramebulks;

    TasPlayer();
    ~TasPlayer() override;

    void SetFramebulks(std::vector<TasFramebulk> framebulks);
    void SetStartInfo(TasStartInfo info);
    void SetScriptName(std::string name);

    // Stops whatever plays and starts playing the stored framebulks.
    void Activate();
    // The script parsed from `path` replaces the one stored, after whatever played has stopped (so
    // that its raw copy keeps its own name and start), and starts playing.
    void Play(const std::string& path, const TasStartInfo& info, std::vector<TasFramebulk> parsed);
    void Start();
    void StartTicking();
    void Stop(bool interrupted);
    // First in every server game frame.
    void Update();
    bool IsRunning() const { return active && startTick != -1; }

    // The input step of a split-screen slot.
    void FetchInputs(TasController* controller, int slot);
    TasPlayerInfo GetPlayerInfo(void* player, const MoveData* move);
    void PostProcess(void* player, MoveData* move);
    TasFramebulk GetRawFramebulkAt(int tick) const;
    void AdvanceTick();
    void SaveProcessedScript();

private:
    void Begin();
    bool LoadStart();
    // The raw framebulk in force at a tick, null before the first one.
    const TasFramebulk* RawFramebulkAt(int tick) const;
    static int ServerTickCount();
    // The first counting frame after a pause; false when it plays the tick the pause held back
    // rather than counting on.
    bool ResumeCounting();
    void SkipFrames();
    void RestoreFramerate();

    // The player set host_framerate's float to skip ticks and has not given it back yet.
    bool framerateForced = false;
    // The pause came before currentTick was played: it is played when the script goes on.
    bool tickHeld = false;
    // Server frames passed while the counting script was paused.
    bool resuming = false;
    // The tick whose commands were queued last.
    int commandsTick = -1;
};

extern TasPlayer* tasPlayer;

extern ConsoleVariable mox_tas_autosave_raw;
extern ConsoleVariable mox_tas_pauseat;
extern ConsoleVariable mox_tas_skipto;
extern ConsoleVariable mox_tas_tools_enabled;
extern ConsoleVariable mox_hud_tastick;
