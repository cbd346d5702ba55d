#pragma once
#include <string>

#include "Utils/Event.hpp"
#include "Utils/Variable.hpp"

// Command lines that run later than when they are typed: `seq` runs its arguments one per tick,
// `wait` runs a line once the session tick reaches a target, and the event-bound lists
// (`mox_on_load` and the like) run theirs whenever their event fires. Lines that `seq` and `wait`
// are given while a demo records also go into the demo as records of their own.
namespace Sequences {

// Pre-tick: every sequence runs its next line, older sequences first.
void AdvanceSequences(Event::PreTick tick);
// Pre-tick: the pending waits whose target the tick reached run, in the order they were entered;
// none runs between sessions.
void RunDueWaits(Event::PreTick tick);
// Session end: waits that persist are carried into the next session, the others dropped.
void CarryWaits(Event::SessionEnd);

void RunLoadList(Event::SessionStart);
void RunExitList(Event::Exit);
void RunDemoStartList(Event::DemoStart);
void RunDemoStopList(Event::DemoStop);
void RunFlagsList(Event::CmFlags);

// Drops every sequence, pending wait and event-bound line, so that a later load in the same process
// runs none of them.
void Reset();

// The target tick of a `wait`: the typed count, plus the current tick when relative; saturated.
int TargetTick(const char* count, bool relative, int currentTick);

} // namespace Sequences

extern ConsoleVariable wait_mode;
extern ConsoleVariable wait_persist_across_loads;
