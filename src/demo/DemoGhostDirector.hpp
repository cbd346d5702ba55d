#pragma once
#include <string>
#include <vector>

#include "demo/DemoReader.hpp"
#include "demo/GhostEntity.hpp"
#include "Utils/Event.hpp"
#include "Utils/Variable.hpp"

struct HudContext;

// One demo of a ghost: its poses by demo tick and its header after the time adjustment.
struct DemoTrack {
    GhostPoses poses;
    DemoInfo info;
};

// A ghost that replays the recorded player of one demo, or of a chain of demos making up a run.
class DemoDrivenGhost : public GhostEntity {
public:
    GhostPoses poses;
    int currentTrack = 0;
    int lastSessionTick = 0;
    // Negative while a start offset still runs.
    int demoTick = 0;
    int demoTickCount = 0;
    std::vector<DemoTrack> tracks;
    std::string demoMap;
    int totalTicks = 0;
    std::string firstMap;
    std::string lastMap;
    bool hasFinished = false;
    // `ghost_offset` N stores -N.
    int offset = 0;
    bool mapAhead = false;
    // The current demo has reached its first finite pose: until then the ghost draws nothing and
    // has no prop, rather than standing at the world's origin.
    bool hasPose = false;

    DemoDrivenGhost(std::uint32_t id, DemoTrack first);

    void LoadTrack();
    void Restart();
    void Start();
    void Update(bool fullRun);
    void NextDemo();
    void Advance(int ticks);
    float GetTime() const;
    // Creates the prop once the ghost has a pose to show.
    void ShowProp();

private:
    // The pose of the current demo tick: its own, or between the last one and the next tick's.
    void TakePose();
};

// The demo ghosts: loads their demos, starts, resets and synchronises them at session starts and
// moves them every session tick.
class DemoGhostDirector {
public:
    std::vector<DemoDrivenGhost> ghosts;
    bool isActive = false;
    int lastTick = 0;
    bool isFullRun = false;

    bool LoadDemo(const std::string& path, std::uint32_t id);
    DemoDrivenGhost* FindById(std::uint32_t id);
    void DeleteById(std::uint32_t id);
    void DeleteGhostEntities();
    void SpawnAll();
    void StartAll();
    void Reset();
    void SyncAll();
    void CheckSameMap();
    void SetModel(const std::string& model);
    void DrawNames(HudContext* ctx);
    void Recap();
    void UpdateAll();
    // Drops every ghost; their props go with them.
    void Clear();

    static void OnPreTick(Event::PreTick tick);
    static void OnSessionStart(Event::SessionStart start);
};

extern DemoGhostDirector demoGhostDirector;

extern ConsoleVariable ghost_sync;
