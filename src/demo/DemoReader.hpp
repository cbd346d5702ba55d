#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

class ConsoleVariable;

// One player pose as a demo's first view record holds it.
struct GhostPose {
    float x, y, z;
    float pitch, yaw, roll;
};

// The file header exactly as the engine writes it (little-endian, packed).
struct DemoHeader {
    char stamp[8] = {};
    std::int32_t demoProtocol = 0;
    std::int32_t networkProtocol = 0;
    char serverName[260] = {};
    char clientName[260] = {};
    char mapName[260] = {};
    char gameDirectory[260] = {};
    float playbackTime = 0;
    std::int32_t playbackTicks = 0;
    std::int32_t playbackFrames = 0;
    std::int32_t signOnLength = 0;
};

// One parsed demo; every field starts at zero, as each parse expects.
struct DemoInfo : DemoHeader {
    std::vector<int> ticks;
    int firstPositiveTick = 0;
    int segmentTick = 0;

    // The header's own seconds per tick, or the running game's when the
    // header cannot give a sane one.
    float IntervalPerTick() const;
    float Tickrate() const;
};

using GhostPoses = std::map<int, GhostPose>;

class DemoReader {
public:
    // 0 quiet, 1 prints console commands, 2 also prints view records.
    int outputMode = 0;
    bool hasAlignmentByte = true;
    int maxSplitScreenClients = 2;

    // Appends ".dem" unless the path ends in it. False when the file does not
    // open, is shorter than its header, or holds a message that cannot be a
    // demo's; a file that merely ends early parses up to where it ends.
    bool Parse(std::string path, DemoInfo* info, bool ghostMode, GhostPoses* poses);
    // The same parse over a demo held in memory.
    bool ParseBuffer(std::span<const std::byte> bytes, DemoInfo* info, bool ghostMode, GhostPoses* poses);

    // A demo's time is its last message tick times the header's seconds per tick.
    static void AdjustTime(DemoInfo* info);
};

// The console lines of mox_time_demo for one demo below the game directory.
void TimeDemo(const std::string& gameDirectory, const std::string& name, int outputMode);
// The console lines of mox_time_demos.
void TimeDemos(const std::string& gameDirectory, std::span<const std::string> names, int outputMode);

// What the engine tells about the demo being recorded or played back.
struct DemoHudState {
    bool savePending;
    bool recording;
    const char* recordingName;
    int recordingTick;
    bool playing;
    const char* playingName;
    int playingTick;
    float intervalPerTick;
};

// The text of the mox_hud_demo line for a mode of 1 or 2.
void DemoHudText(int mode, const DemoHudState& state, char (&out)[128]);

extern ConsoleVariable mox_time_demo_dev;
extern ConsoleVariable mox_hud_demo;
