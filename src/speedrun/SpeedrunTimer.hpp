#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Utils/Event.hpp"
#include "Utils/Variable.hpp"

// The speedrun timer: a run measured in engine ticks, closed into segments (at level loads and
// returns to a visited map) and splits (at new maps, rules and commands). It starts, splits,
// pauses, resumes, stops and resets on commands, on level loads and on map changes, pauses while
// levels load, and keeps a coop partner's timer in step through "srtimer" messages: only the host
// sends, and the partner replays the host's actions at the host's clock.
//
// Everything runs on the game thread. The state below is one global record; the operations are
// free functions in the SpeedrunTimer namespace.

struct SpeedrunSegment {
    std::string name;
    int ticks;
};

struct SpeedrunSplit {
    std::vector<SpeedrunSegment> segments;
    std::string name;
    int ticks;
};

struct SpeedrunTimerState {
    bool isRunning;
    bool isPaused;
    // Reset and no run started since: the running segment reads as mox_speedrun_offset.
    bool isReset;
    // A map-change split already closed the segment during the current load.
    bool splitDoneThisLoad;
    // Ticks of the running segment before baseTick (the offset at a start, the frozen value while
    // paused).
    int savedTicks;
    int baseTick;
    std::vector<SpeedrunSegment> segments;
    std::vector<SpeedrunSplit> splits;
    std::vector<std::string> visitedMaps;
    std::string lastMap;
};

extern SpeedrunTimerState speedrunTimerState;
// Split name to split ticks of the current run; a later split of the same name overwrites.
extern std::map<std::string, int> splitTimes;
// One copy of splitTimes per run that stopped or was reset while running.
extern std::vector<std::map<std::string, int>> runLog;

namespace SpeedrunTimer {

// The "srtimer" message types.
enum MessageType : std::uint8_t {
    TickSync = 0,
    StartMessage = 1,
    PauseMessage = 2,
    ResumeMessage = 3,
    StopMessage = 4,
    SplitMessage = 5,
    ResetMessage = 6,
};

// The timer's clock, in ticks: the engine's tick, the challenge-mode time in challenge mode, and on
// the coop partner the host's clock at its latest message plus the local ticks since.
int GetCurrentTick();
// The running segment (the offset while reset, 0 when not running, never negative).
int GetSegmentTicks();
// The closed segments of the current split plus the running segment.
int GetSplitTicks();
// Every closed split plus the current split: the run's time.
int GetTotalTicks();
bool IsRunning();

void Start();
// Closes the running segment under the name; with newSplit also closes a split of the segments.
void Split(bool newSplit, const std::string& name, bool sendToPartner);
void Pause();
void Resume();
void Stop(const std::string& name);
void Reset(bool notify);
// Sign-on state 4 of a load: closes a segment unless a map change already did.
void AddLoadSegment();
// After a level load: starts a run when mox_speedrun_start_on_load asks for it.
void OnLoad();
// Every engine frame while this machine runs the game, or while no level is loaded. (The external
// block's action is cleared by the frame hook on every machine: a coop partner in a level does not
// come here.)
void Update();
// Once at plugin load: also creates the external timer block.
void Init();

// The largest time the texts show: a larger one shows as this, one that is not finite as 0.
constexpr double MaxSeconds = 2147483647.0;

// "%i.%03i", "%i:%02i.%03i" or "%i:%02i:%02i.%03i" by the time's size.
std::string Format(float seconds);
// Always "%i:%02i:%02i.%03i".
std::string FormatHms(float seconds);
// "h:m:s.ms" back to seconds; 0 for text with fewer than two fields.
float ParseHms(const std::string& text);
// The same in double, which tells a time past MaxSeconds from MaxSeconds itself.
double ParseHmsWide(const std::string& text);
// The map's name, or "(menu)" without one.
std::string GetMapOrMenu();
void PrintResult();

// The "srtimer" payload: type, tick (little-endian), newSplit when not -1, the name; the name is cut
// (at a character boundary) to what one chat line carries, so that the action reaches the partner
// even with a long name.
std::string BuildMessage(std::uint8_t type, int tick, const std::optional<std::string>& name, int newSplit);
// On the host in coop: sends the message with the current tick; an optional name and newSplit (-1
// for none).
void SendToPartner(std::uint8_t type, const std::optional<std::string>& name = std::nullopt,
                   int newSplit = -1);
void OnPartnerMessage(const void* data, int size);

// Event handlers.
void MarkDemoAtSessionStart(Event::SessionStart);
void OnSessionStart(Event::SessionStart);
void ClearDemoAtSessionStart(Event::SessionStart);
// After a simulated tick, or a played-back one: the rules' per-tick scan.
void TickRules(Event::PostTick tick);
// While the single-player server stands paused each tick adds to the running segment.
void CountPausedTick(Event::PreTick);

// The coop partner's clock: the host's tick at its latest message and the local tick then, and
// the local tick at the latest query while a session ran.
extern int lastSyncTick;
extern int syncLocalTick;
extern int orangeLocalTick;
extern bool demoAtSessionStart;

} // namespace SpeedrunTimer

extern ConsoleVariable mox_speedrun_smartsplit;
extern ConsoleVariable mox_speedrun_time_pauses;
extern ConsoleVariable mox_speedrun_stop_in_menu;
extern ConsoleVariable mox_speedrun_start_on_load;
extern ConsoleVariable mox_speedrun_offset;
