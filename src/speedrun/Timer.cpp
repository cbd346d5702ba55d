/*
 * Times a run in engine ticks, with an average over stopped runs and a list of checkpoints beside
 * it. The time has two parts: totalTicks holds what is already banked, and baseTick marks where
 * the open span began. GetTick adds the two, while Pause and Stop move the open span into
 * totalTicks. The console commands pass in the engine's current tick, and the HUD elements read
 * the same state whenever they draw.
 */
#include "speedrun/Timer.hpp"

#include <utility>

#include "hud/Hud.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "speedrun/PauseTimer.hpp"
#include "speedrun/Session.hpp"
#include "speedrun/Stats.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"

Timer* timer = nullptr;

MOX_VARIABLE(mox_timer_always_running, "mox_timer_always_running", "1", 0.0f, 1.0f,
             "Timer will save current value when disconnecting.\n");
MOX_VARIABLE(mox_timer_time_pauses, "mox_timer_time_pauses", "1", 0.0f, 1.0f,
             "Timer adds non-simulated ticks when server pauses.\n");

// Begins a fresh average: earlier results are dropped. Switching the average off later clears just
// the flag, so the results can still be printed.
void TimerAverage::Start() {
    results.clear();
    averageTicks = 0;
    averageSeconds = 0.0f;
    isEnabled = true;
}

void TimerAverage::Add(int ticks, float seconds, std::string map) {
    results.push_back({ticks, seconds, std::move(map)});
    // Both averages are recomputed from the whole list, which holds at least the entry just
    // pushed, so the count is never zero. The wide sum keeps many long runs from overflowing an
    // int.
    long long tickSum = 0;
    float secondSum = 0.0f;
    for (const auto& result : results) {
        tickSum += result.ticks;
        secondSum += result.seconds;
    }
    const auto count = static_cast<long long>(results.size());
    // Integer division drops the fraction: runs of 100 and 101 ticks average to 100.
    averageTicks = static_cast<int>(tickSum / count);
    averageSeconds = secondSum / static_cast<float>(count);
}

void TimerCheckPoints::Add(int ticks, float seconds, std::string map) {
    points.push_back({ticks, seconds, std::move(map)});
    // Copies of the newest point, so the HUD can draw it without looking into a list that may be
    // empty.
    latestTicks = ticks;
    latestSeconds = seconds;
}

void TimerCheckPoints::Clear() {
    points.clear();
    latestTicks = 0;
    latestSeconds = 0.0f;
}

Timer::Timer() : avg(new TimerAverage()), cps(new TimerCheckPoints()) {
    hasLoaded = avg != nullptr && cps != nullptr;
}

// The timer owns both helpers, and they live exactly as long as it does.
Timer::~Timer() {
    delete avg;
    delete cps;
}

int Timer::GetTick(int now) const {
    // Without an open span the banked ticks are the whole answer. A current tick below baseTick,
    // as after the engine's count starts over, would make the span negative, so it is left out.
    if (!isRunning || isPaused || now < baseTick) {
        return totalTicks;
    }
    // Started at 100, paused at 350 and resumed at 400, the timer reads 250 + (460 - 400) = 310 at
    // tick 460.
    return totalTicks + (now - baseTick);
}

void Timer::Start(int now) {
    isRunning = true;
    isPaused = false;
    baseTick = now;
    totalTicks = 0;
}

void Timer::Pause(int now) {
    // The span has to be banked before the flag is set, because GetTick ignores it once the timer
    // is paused. Pausing again therefore changes nothing.
    totalTicks = GetTick(now);
    isPaused = true;
}

void Timer::Resume(int now) {
    if (isRunning) {
        // Ticks that passed during the pause are skipped by moving the base. The time before it
        // must already be in totalTicks, which Pause sees to.
        baseTick = now;
        isPaused = false;
    }
}

void Timer::Stop(int now) {
    // Pause comes first since GetTick needs isRunning to count the open span. Afterwards GetTick
    // returns the final time whatever tick it is given.
    Pause(now);
    isRunning = false;
}

void Timer::CountPausedTick(Event::PreTick) {
    if (timer == nullptr || engine->IsOrange() || engine->demoplayer->IsPlaying()) {
        return;
    }
    if (session->isRunning && pauseTimer != nullptr && pauseTimer->isActive && timer->isRunning &&
        mox_timer_time_pauses.GetBool()) {
        // Added straight to the banked part, so it shows up in GetTick without touching the open
        // span, and a later Pause keeps it.
        timer->totalTicks += 1;
    }
}

namespace {

int Now() {
    return engine->GetTick();
}

void PrintEntry(const TimeEntry& entry, bool highlight) {
    if (highlight) {
        console->PrintHighlight("%s -> ", entry.map.c_str());
        console->PrintHighlight("%i ticks", entry.ticks);
        console->PrintHighlight("(%.3f)\n", entry.seconds);
    } else {
        console->Print("%s -> ", entry.map.c_str());
        console->Print("%i ticks", entry.ticks);
        console->Print("(%.3f)\n", entry.seconds);
    }
}

void PrintResult(int ticks, float seconds) {
    // Highlighting marks a value that is still moving because the timer runs.
    if (timer->isRunning) {
        console->PrintHighlight("Result: %i (%.3f)\n", ticks, seconds);
    } else {
        console->Print("Result: %i (%.3f)\n", ticks, seconds);
    }
}

void StartCommand(const CommandArgs&) {
    if (timer->isRunning) {
        console->DevMsg("Restarting timer!\n");
    } else {
        console->DevMsg("Starting timer!\n");
    }
    // Restarting throws away the current time without adding it to the average; that happens in
    // the stop command. Checkpoints stay in the list.
    timer->Start(Now());
    // Values above 1 tie the statistics reset to the timer start.
    if (mox_stats_auto_reset.GetInt() > 1 && stats != nullptr) {
        stats->ResetAll();
    }
}

void StopCommand(const CommandArgs&) {
    // Without this check, repeated stops would each enter the same time into the average.
    if (!timer->isRunning) {
        console->DevMsg("Timer isn't running!\n");
        return;
    }
    timer->Stop(Now());
    if (timer->avg->isEnabled) {
        // Read after the stop, so this is the frozen final time and not a newer tick count.
        const int ticks = timer->GetTick(Now());
        timer->avg->Add(ticks, engine->TicksToSeconds(ticks), engine->GetMapName());
    }
}

void ResultCommand(const CommandArgs&) {
    const int ticks = timer->GetTick(Now());
    PrintResult(ticks, engine->TicksToSeconds(ticks));
}

void AverageResultCommand(const CommandArgs&) {
    const auto& results = timer->avg->results;
    if (results.empty()) {
        console->Print("No result!\n");
        return;
    }
    console->Print("Average of %i:\n", static_cast<int>(results.size()));
    for (const auto& result : results) {
        PrintEntry(result, false);
    }
    PrintResult(timer->avg->averageTicks, timer->avg->averageSeconds);
}

void CheckPointAddCommand(const CommandArgs&) {
    if (!timer->isRunning) {
        console->DevMsg("Timer isn't running!\n");
        return;
    }
    const int ticks = timer->GetTick(Now());
    timer->cps->Add(ticks, engine->TicksToSeconds(ticks), engine->GetMapName());
}

void CheckPointResultCommand(const CommandArgs&) {
    const auto& points = timer->cps->points;
    if (points.empty()) {
        console->Print("No result!\n");
        return;
    }
    const int count = static_cast<int>(points.size());
    console->Print("Result of %i checkpoint%s:\n", count, count == 1 ? "" : "s");
    for (std::size_t i = 0; i < points.size(); ++i) {
        // While the timer runs, the newest checkpoint stands out. Once it has stopped, no entry is
        // highlighted and the final time follows the list.
        PrintEntry(points[i], timer->isRunning && i + 1 == points.size());
    }
    if (!timer->isRunning) {
        const int ticks = timer->GetTick(Now());
        console->Print("Result: %i (%.3f)\n", ticks, engine->TicksToSeconds(ticks));
    }
}

MOX_COMMAND(mox_timer_start, "mox_timer_start", StartCommand, "mox_timer_start - starts timer\n");
MOX_COMMAND(mox_timer_stop, "mox_timer_stop", StopCommand, "mox_timer_stop - stops timer\n");
MOX_COMMAND(mox_timer_result, "mox_timer_result", ResultCommand,
            "mox_timer_result - prints result of timer\n");
MOX_COMMAND(
    mox_avg_start, "mox_avg_start", [](const CommandArgs&) { timer->avg->Start(); },
    "mox_avg_start - starts calculating the average when using timer\n");
MOX_COMMAND(
    mox_avg_stop, "mox_avg_stop", [](const CommandArgs&) { timer->avg->isEnabled = false; },
    "mox_avg_stop - stops average calculation\n");
MOX_COMMAND(mox_avg_result, "mox_avg_result", AverageResultCommand,
            "mox_avg_result - prints result of average\n");
MOX_COMMAND(mox_cps_add, "mox_cps_add", CheckPointAddCommand, "mox_cps_add - saves current time of timer\n");
MOX_COMMAND(
    mox_cps_clear, "mox_cps_clear", [](const CommandArgs&) { timer->cps->Clear(); },
    "mox_cps_clear - resets saved times of timer\n");
MOX_COMMAND(mox_cps_result, "mox_cps_result", CheckPointResultCommand,
            "mox_cps_result - prints result of timer checkpoints\n");

MOX_VARIABLE(mox_hud_timer, "mox_hud_timer", "0", 0.0f, 1.0f, "Draws current value of timer.\n");
MOX_VARIABLE(mox_hud_avg, "mox_hud_avg", "0", 0.0f, 1.0f, "Draws calculated average of timer.\n");
MOX_VARIABLE(mox_hud_cps, "mox_hud_cps", "0", 0.0f, 1.0f, "Draws latest checkpoint of timer.\n");

constexpr int InGameOrPaused = HudType::InGame | HudType::Paused;

HudElement timerHud(
    &mox_hud_timer,
    [](HudContext* ctx) {
        const int ticks = timer->GetTick(Now());
        ctx->DrawElement("timer: %i (%.3f)", ticks, engine->TicksToSeconds(ticks));
    },
    InGameOrPaused, true, 0);
HudElement averageHud(
    &mox_hud_avg,
    [](HudContext* ctx) {
        // Shows the stored average, which changes when a run is added or a new average starts, not
        // while the timer ticks.
        ctx->DrawElement("avg: %i (%.3f)", timer->avg->averageTicks, timer->avg->averageSeconds);
    },
    InGameOrPaused, true, 0);
HudElement checkPointHud(
    &mox_hud_cps,
    [](HudContext* ctx) {
        ctx->DrawElement("last cp: %i (%.3f)", timer->cps->latestTicks, timer->cps->latestSeconds);
    },
    InGameOrPaused, true, 0);

} // namespace
