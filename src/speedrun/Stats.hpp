#pragma once
#include <map>
#include <string>
#include <vector>

#include "Utils/Feature.hpp"
#include "Utils/Math.hpp"
#include "Utils/Variable.hpp"

// Movement statistics per split-screen player slot (jumps, steps, speed peaks), fed by the server's
// movement hooks, and each slot's statistics counter: map loads and time per map, completed runs,
// resets, portals and time in game, kept across sessions and game starts in a CSV file.

struct JumpStats {
    int jumps;
    float distance;
    float distancePeak;
    // 1 horizontal, 2 three-dimensional, 0 none yet.
    int distanceType;
    bool isTracing;
    Vector3f takeoff;

    void Reset();
    void StartTrace(Vector3f position);
    void EndTrace(Vector3f landing, bool xyOnly);
};

struct VelocityStats {
    float peak;
    int peakType;

    void Reset();
    void Save(Vector3f velocity, bool xyOnly);
};

struct MapTally {
    int count = 0;
    float seconds = 0.0f;
};

class StatsCounter {
public:
    std::map<std::string, MapTally> cmMaps;
    std::map<std::string, MapTally> fullGameMaps;
    int completedRuns = 0;
    float avgResetTime = 0.0f;
    int resetCount = 0;
    float totalTimeSp = 0.0f;
    int portalCount = 0;
    float totalTimeInGame = 0.0f;

    void RecordSession(int ticks);
    void AddResetTime(float seconds);
    void AddCompletedRun();
    bool Export(const std::string& path);
    bool Import(const std::string& path);
    void Print();

    // The file's full path: inside the game folder, ending in ".csv"; empty for a name that
    // would leave the game folder.
    static std::string FilePath(const std::string& path);
    // The file's text as Export writes it.
    std::string ToCsv();
    // Reads a file's text; false, with nothing changed, when it is not a whole counter file.
    bool FromCsv(const std::string& text);
};

struct PlayerStats {
    JumpStats jumps;
    int steps;
    VelocityStats velocity;
    StatsCounter counter;

    void Reset();
};

class Stats : public Feature {
public:
    std::vector<PlayerStats*> players;

    Stats();
    ~Stats() override;

    // Null for a slot outside the records (a local player index that is not one).
    PlayerStats* SlotRecordAt(int slot);
    // The local player's record, null without a local player.
    PlayerStats* LocalRecord();
    void ResetAll();
};

extern Stats* stats;

extern ConsoleVariable mox_stats_auto_reset;
extern ConsoleVariable mox_stats_jumps_xy;
extern ConsoleVariable mox_stats_velocity_peak_xy;
extern ConsoleVariable mox_statcounter_filePath;
