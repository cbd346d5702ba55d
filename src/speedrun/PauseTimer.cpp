/*
 * Counts the ticks a single-player game spends paused during a session. Each pre-tick compares the
 * simulating flag with the timer's state to start or end a pause, then adds to the count. Ending a
 * pause, by resuming or by the session's end, writes the count into a demo being recorded.
 */
#include "speedrun/PauseTimer.hpp"

#include "demo/DemoCustomRecord.hpp"
#include "hud/Hud.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/EngineDemoRecorder.hpp"
#include "modules/Server.hpp"
#include "speedrun/Session.hpp"
#include "Utils/Console.hpp"

PauseTimer* pauseTimer = nullptr;

namespace {

// The server game's own pause query; without it no pause is ever started.
bool PauseCountsHere() {
    if (server == nullptr || server->pauseCountGate == nullptr || server->serverGameDll == nullptr) {
        return false;
    }
    // A pause counts when the game's query answers false and there is one client at most.
    return !server->pauseCountGate(server->serverGameDll->ThisPtr()) && engine->getMaxClients() == 1;
}

void EndPause() {
    pauseTimer->Stop();
    // Stop leaves the count in place, so it can still be printed here; Start is what resets it.
    console->DevMsg("Paused for %d non-simulated ticks.\n", pauseTimer->ticks);
}

} // namespace

PauseTimer::PauseTimer() {
    hasLoaded = true;
}

void PauseTimer::Start() {
    ticks = 0;
    isActive = true;
}

void PauseTimer::Stop() {
    isActive = false;
    EngineDemoRecorder* recorder = engine->demorecorder;
    // The record is written only into a running recording, and not at session tick 0.
    if (recorder != nullptr && recorder->isRecording && session->SessionTicks() != 0) {
        const auto record = DemoCustomRecord::EncodePauseTicks(ticks);
        recorder->WriteCustomData(record.data(), static_cast<int>(record.size()));
    }
}

void PauseTimer::OnPreTick(Event::PreTick tick) {
    if (pauseTimer == nullptr || engine->IsOrange() || engine->demoplayer->IsPlaying()) {
        return;
    }
    if (PauseCountsHere()) {
        if (!tick.simulating && !pauseTimer->isActive) {
            pauseTimer->Start();
        } else if (tick.simulating && pauseTimer->isActive) {
            EndPause();
        }
    }
    // Runs after the start and end checks, so the first paused tick counts and the resuming one
    // does not: three paused ticks in a running session give 3.
    if (pauseTimer->isActive && session->isRunning) {
        pauseTimer->ticks += 1;
    }
}

// Without this, a pause still open at the session's end would not be written to the demo.
void PauseTimer::OnSessionEnd(Event::SessionEnd) {
    if (pauseTimer != nullptr && pauseTimer->isActive) {
        EndPause();
    }
}

namespace {

MOX_VARIABLE(mox_hud_pause_timer, "mox_hud_pause_timer", "0", 0.0f, 1.0f,
             "Draws current value of pause timer.\n");

HudElement pauseTimerHud(
    &mox_hud_pause_timer,
    [](HudContext* ctx) {
        ctx->DrawElement("pause: %i (%.3f)", pauseTimer->ticks, engine->TicksToSeconds(pauseTimer->ticks));
    },
    HudType::InGame | HudType::Paused, false, 0);

} // namespace
