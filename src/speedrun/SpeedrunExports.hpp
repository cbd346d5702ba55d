#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "Utils/Variable.hpp"

// What the speedrun timer shows outside the game: the CSV export of the latest run and of the run
// log, the block in memory that outside timer programs find by its markers, and the renaming of a
// run's recorded demo parts with the run time.

// Read by other processes while the game runs, found by its two markers; little-endian.
struct ExternalTimerBlock {
    char startMarker[16];
    std::int32_t totalTicks;
    float intervalPerTick;
    std::int32_t action;
    char endMarker[14];
    char padding[2];
};
static_assert(sizeof(ExternalTimerBlock) == 44);
static_assert(offsetof(ExternalTimerBlock, totalTicks) == 16);
static_assert(offsetof(ExternalTimerBlock, intervalPerTick) == 20);
static_assert(offsetof(ExternalTimerBlock, action) == 24);
static_assert(offsetof(ExternalTimerBlock, endMarker) == 28);

// The latest timer event, as outside timers read it.
enum class TimerAction : std::int32_t {
    None = 0,
    Start = 1,
    Restart = 2,
    Split = 3,
    Stop = 4,
    Reset = 5,
};

namespace SpeedrunTimer {

// How long an action stays in the block, so that a reader polling now and then sees it.
constexpr std::int64_t ActionPulseMs = 50;

// Allocated at the first plugin load; a later load after an unload allocates its own.
void CreateExternalBlock();
// The markers go at exit: a new load's block must be the only one outside readers find.
void RetireExternalBlock();
ExternalTimerBlock* GetExternalBlock();

void SetExternalAction(TimerAction action);
// Every frame, on every machine: the action goes back to 0 once its pulse is over.
void ClearExternalActionWhenDue();
void SetExternalTotal(int ticks);
void SetIntervalPerTick(float seconds);

void ClearRunLog();
// At the end of a stop, by mox_speedrun_autostop, with the run's total ticks.
void AutoStopDemo(int totalTicks);

} // namespace SpeedrunTimer

namespace SpeedrunExports {

// The file an export writes: the name as given, ".csv" appended unless it already ends so.
std::string FileName(const std::string& argument);
// One CSV cell: quoted (its quotes doubled) only when it holds a separator, a quote or a line end.
std::string Cell(const std::string& text);
// The time text a demo name carries: the run time with ':' and '.' turned into '-'.
std::string DemoTimeText(float seconds);

} // namespace SpeedrunExports

extern ConsoleVariable mox_speedrun_autostop;
