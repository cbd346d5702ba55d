/*
 * Adds up the ticks of several sessions between a start and a stop command, keeping one entry per
 * session with its map. Add appends an entry and raises the running total together, so the total
 * matches the list. The session in progress is not stored until it is added; the result command
 * and the HUD element therefore read its ticks live and add them to the stored total for display,
 * without changing it.
 */
#include "speedrun/Summary.hpp"

#include <utility>

#include "hud/Hud.hpp"
#include "modules/Engine.hpp"
#include "speedrun/Session.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"

Summary* summary = nullptr;

MOX_VARIABLE(mox_sum_during_session, "mox_sum_during_session", "1", 0.0f, 1.0f,
             "Updates the summary counter automatically during a session.\n");

Summary::Summary() {
    hasLoaded = true;
}

void Summary::Start() {
    items.clear();
    totalTicks = 0;
    isRunning = true;
}

void Summary::Add(int ticks, float seconds, std::string map) {
    items.push_back({ticks, seconds, std::move(map)});
    totalTicks += ticks;
}

namespace {

void HereCommand(const CommandArgs&) {
    // Start empties the list and the total, so a second start is refused rather than losing the
    // sessions gathered so far.
    if (summary->isRunning) {
        console->Print("Summary has already started!\n");
        return;
    }
    summary->Start();
}

void StopCommand(const CommandArgs&) {
    if (!summary->isRunning) {
        console->Print("There's no summary to stop!\n");
        return;
    }
    // The current session has no entry yet, so it is stored here before the summary closes. With
    // the variable off, the total stays as it was.
    if (mox_sum_during_session.GetBool()) {
        const int ticks = session->SessionTicks();
        summary->Add(ticks, engine->TicksToSeconds(ticks), engine->GetMapName());
    }
    summary->isRunning = false;
}

void PrintItem(const TimeEntry& item) {
    console->Print("%s -> ", item.map.c_str());
    console->Print("%i ticks", item.ticks);
    console->Print("(%.3f)\n", item.seconds);
}

void ResultCommand(const CommandArgs&) {
    const int count = static_cast<int>(summary->items.size());
    if (summary->isRunning) {
        if (count == 0) {
            console->Print("Summary of this session:\n");
        } else {
            // The extra one is the session in progress: two stored entries print as 3 sessions.
            console->Print("Summary of %i sessions:\n", count + 1);
        }
    } else if (count > 0) {
        console->Print("Summary of %i session%s:\n", count, count == 1 ? "" : "s");
    } else {
        console->Print("There's no result of a summary!\n");
        return;
    }
    for (const auto& item : summary->items) {
        PrintItem(item);
    }
    // Converted from the tick total instead of summing the entries' seconds, so both total lines
    // describe the same number.
    const float totalSeconds = engine->TicksToSeconds(summary->totalTicks);
    if (!summary->isRunning) {
        console->Print("---------------\n");
        console->Print("Total Ticks: %i\n", summary->totalTicks);
        console->Print("Total Time: %.3f\n", totalSeconds);
        return;
    }
    const int ticks = session->SessionTicks();
    const float seconds = engine->TicksToSeconds(ticks);
    console->PrintHighlight("%s -> ", engine->GetMapName().c_str());
    console->PrintHighlight("%i ticks ", ticks);
    console->PrintHighlight("(%.3f)\n", seconds);
    console->Print("---------------\n");
    console->Print("Total Ticks: %i ", summary->totalTicks);
    // The brackets hold the total including the live session: with 1000 stored ticks and 250 in
    // progress, the line reads 1000 (1250).
    console->PrintHighlight("(%i)\n", summary->totalTicks + ticks);
    console->Print("Total Time: %.3f ", totalSeconds);
    console->PrintHighlight("(%.3f)\n", totalSeconds + seconds);
}

MOX_COMMAND(mox_sum_here, "mox_sum_here", HereCommand,
            "mox_sum_here - starts counting total ticks of sessions\n");
MOX_COMMAND(mox_sum_stop, "mox_sum_stop", StopCommand, "mox_sum_stop - stops summary counter\n");
MOX_COMMAND(mox_sum_result, "mox_sum_result", ResultCommand, "mox_sum_result - prints result of summary\n");

MOX_VARIABLE(mox_hud_sum, "mox_hud_sum", "0", 0.0f, 1.0f, "Draws summary value of sessions.\n");

constexpr int EveryState = HudType::InGame | HudType::Paused | HudType::Menu | HudType::Loading;

HudElement sumHud(
    &mox_hud_sum,
    [](HudContext* ctx) {
        if (summary->isRunning && mox_sum_during_session.GetBool()) {
            // Outside a running session nothing is added, and the stored total is shown by itself.
            const int ticks = session->isRunning ? session->SessionTicks() : 0;
            ctx->DrawElement("sum: %i (%.3f)", summary->totalTicks + ticks,
                             engine->TicksToSeconds(summary->totalTicks) + engine->TicksToSeconds(ticks));
        } else {
            ctx->DrawElement("sum: %i (%.3f)", summary->totalTicks,
                             engine->TicksToSeconds(summary->totalTicks));
        }
    },
    EveryState, true, 0);

} // namespace
