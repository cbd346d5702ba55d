#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "demo/DemoCustomRecord.hpp"
#include "Utils/Module.hpp"
#include "Utils/Platform.hpp"
#include "Utils/Variable.hpp"
#include "Utils/VtableHook.hpp"

// The engine's demo player: whether a demo plays, at which tick, and whether the engine skips
// ahead in it. It parses each demo that starts, reads the plugin's records back out of it, keeps
// the commands a demo may not run and a queue of demos that play one after another. Found
// through the client state's disconnect code; owned by the Engine module.
class EngineDemoPlayer : public Module {
public:
    VtableHook* demoPlayer = nullptr;
    bool(MOX_THISCALL* isPlayingBack)(void* player) = nullptr;
    bool(MOX_THISCALL* isSkipping)(void* player) = nullptr;
    int(MOX_THISCALL* getPlaybackTick)(void* player) = nullptr;
    // The demo being played, as given to the engine.
    char* demoFileName = nullptr;
    int queueCount = 0;
    // The next queued demo to start; -1 without a queue.
    int queueIndex = -1;
    std::vector<std::string> queue;
    // The map of the last demo that started and parsed.
    std::string levelName;
    // The speedrun rules' entry for the records that stand for what the live run saw (entity
    // inputs, portals, challenge flags, crouch-flying); none until the rules take it.
    void (*ruleFeed)(const DemoCustomRecord::Record& record) = nullptr;

    ~EngineDemoPlayer() override { Shutdown(); }
    bool Init() override;
    void Shutdown() override;
    const char* Name() override { return "engine.dll"; }

    // Without the engine's demo player no demo ever plays.
    bool IsPlaying();
    bool IsSkipping();
    int GetTick();

    bool IsBlacklisted(const char* command);
    // The bytes of one custom-data message after the engine's own payload.
    void ReadCustomRecord(const std::uint8_t* data, int size);
    void ClearQueue();
    // The frame hook's step: starts the next queued demo when none plays.
    void PlayQueued();

    // Parses the demo that just started, prints its header and tells the features.
    void OnPlaybackStarted();
    // Stops the playing demo the way the engine's own stopdemo does, which keeps the queue.
    void StopForQueue();
    // Queues the names (already checked), starting from the first, and makes room for it.
    void StartQueue(std::vector<std::string> names);
};

// The commands a demo must not run while mox_demo_blacklist is on, each a prefix of a command as
// the engine runs it.
extern std::vector<std::string> demoBlacklist;

// A demo name that can go into a "playdemo" line: no quote, no ";" and no control character,
// any of which would let the name end the line or start another command.
bool IsSafeDemoName(std::string_view name);

extern ConsoleVariable mox_demo_blacklist;
