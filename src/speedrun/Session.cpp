/*
 * Follows the engine from level to level: sign-on and host state changes arrive at
 * HandleSignonState and OnHostStateChanged, which begin or end the one running session.
 * BeginSession and EndSession both return early on isRunning, so overlapping signals for the same
 * change do no harm. Ticks are the distance from baseTick, which is set again at each start.
 * Ending a session passes its ticks to the summary, the statistics and the HUD values, pauses or
 * stops the timers and applies the load shortcuts; the next sign-on state 4 or menu session undoes
 * the shortcuts.
 */
#include "speedrun/Session.hpp"

#include "demo/DemoGhostDirector.hpp"
#include "demo/GhostNetClient.hpp"
#include "hud/Hud.hpp"
#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/EngineDemoRecorder.hpp"
#include "modules/Server.hpp"
#include "speedrun/SpeedrunTimer.hpp"
#include "speedrun/Stats.hpp"
#include "speedrun/Summary.hpp"
#include "speedrun/Timer.hpp"
#include "speedrun/TimescaleDetect.hpp"
#include "tas/ReplayPlayer.hpp"
#include "tools/Listener.hpp"
#include "Utils/Clock.hpp"
#include "Utils/Console.hpp"
#include "Utils/CoopMessages.hpp"
#include "Utils/Event.hpp"

Session* session = nullptr;

MOX_VARIABLE(mox_load_delay, "mox_load_delay", "0", 0.0f,
             "Delay for this number of milliseconds at the end of a load.\n");
MOX_VARIABLE(mox_loads_uncap, "mox_loads_uncap", "0", "Temporarily set fps_max to 0 during loads\n");
MOX_VARIABLE(mox_loads_norender, "mox_loads_norender", "0",
             "Temporarily set mat_norendering to 1 during loads\n");

namespace {

constexpr int SignonFull = 6;
// The one state besides SignonFull that does not end the session: it comes during a load, after a
// lower state has already ended it.
constexpr int SignonSpawn = 4;

} // namespace

Session::Session() {
    hasLoaded = true;
}

void Session::HandleSignonState(int state) {
    console->DevMsg("state = %i\n", state);
    signonState = state;
    if (state == SignonSpawn && ghostNetClient.isConnected) {
        GhostEntity::RemoveAllProps();
    }
    if (state == SignonFull) {
        if (timescaleDetect != nullptr) {
            timescaleDetect->Reset();
        }
        if (client != nullptr) {
            client->FlushChatQueue();
        }
        BeginSession(false);
        // Taken before the optional sleep, so the printed time leaves mox_load_delay out: a
        // loadStart of 10000 and a loadEnd of 13500 print 3500ms.
        loadEnd = Clock::NowMs();
        console->DevMsg("Load took: %dms\n", static_cast<int>(loadEnd - loadStart));
        if (const int delay = mox_load_delay.GetInt(); delay != 0) {
            Clock::SleepFor(delay);
        }
    } else if (state == SignonSpawn) {
        // Undoes what EndSession applied at the start of this load, ahead of the session that
        // begins at state 6.
        RestoreLoadSettings();
        SpeedrunTimer::AddLoadSegment();
    } else {
        EndSession();
    }
}

// A running level without a local game counts as the menu only with at most one client slot, which
// keeps a connection to a multiplayer server from starting a menu session.
void Session::OnHostStateChanged() {
    const int state = engine->hostState->currentState;
    console->DevMsg("m_currentState = %i\n", state);
    if (state == 2 || state == 3 || state == 5) {
        EndSession();
    } else if (state == HostState::LevelRunning && !engine->hostState->localGame &&
               engine->getMaxClients() <= 1) {
        BeginSession(true);
    }
}

// The menu path fires no SESSION_START and leaves the plain timer alone; it only sets a new base
// tick and decides whether the speedrun stops or goes on. Each path sets isRunning as its last
// step.
void Session::BeginSession(bool menu) {
    if (isRunning) {
        return;
    }
    if (!menu) {
        console->Print("Session Started!\n");
        BeginLevelSession();
        return;
    }
    console->Print("Session started! (menu)\n");
    baseTick = engine->GetTick();
    if (mox_speedrun_stop_in_menu.IsRegistered() && mox_speedrun_stop_in_menu.GetBool()) {
        SpeedrunTimer::Stop("menu");
    } else {
        SpeedrunTimer::Resume();
    }
    // The menu is entered from a host state, not from sign-on state 4, so the load shortcuts are
    // undone here as well.
    if (!engine->IsOrange()) {
        RestoreLoadSettings();
    }
    isRunning = true;
}

// Sets baseTick before the timer and the event, so a start handler that asks for SessionTicks
// already counts from the new base. It has its own isRunning check because it can be called
// without BeginSession.
void Session::BeginLevelSession() {
    if (isRunning) {
        return;
    }
    baseTick = engine->GetTick();
    if (timer != nullptr) {
        timer->Resume(baseTick);
    }
    // Handlers still see the session as not running.
    Event::Trigger<Event::SESSION_START>();
    // Cleared after the start event: handlers still see these flags as the last session left them,
    // and a value they set here would not last.
    engine->recordAtDone = false;
    engine->pauseAtDone = false;
    engine->pauseForPending = false;
    engine->fadeoutSeen = false;
    engine->coopSplitDone = false;
    if (server != nullptr) {
        server->tickCount = 0;
    }
    currentFrame = 0;
    isRunning = true;
}

// The tick count is taken once, before any handler runs, so that the printout, the summary and the
// statistics agree on it. Handlers of SESSION_END still see the session as running, since
// isRunning falls only at the very end.
void Session::EndSession() {
    if (!isRunning) {
        return;
    }
    previousMap = engine->GetMapName();
    const int ticks = SessionTicks();
    Event::Trigger<Event::SESSION_END>();
    // A session of zero ticks prints nothing and leaves the HUD's last value standing, yet the
    // summary and the statistics below still receive it.
    if (ticks != 0) {
        console->Print("Session: %i (%.3f)\n", ticks, engine->TicksToSeconds(ticks));
        lastSession = ticks;
    }
    AddToSummary(ticks);
    PauseOrStopTimer();
    AutoResetStats();
    if (engine->demorecorder != nullptr) {
        engine->demorecorder->currentDemoName.clear();
    }
    lastFrame = currentFrame;
    currentFrame = 0;
    ReplayPlayer::StopAll();
    CoopMessages::ClearPeerReady();
    // The partner pauses on the host's word.
    if (!engine->IsOrange()) {
        SpeedrunTimer::Pause();
    }
    if (listener != nullptr) {
        listener->Reset();
    }
    // AutoResetStats has already run, so a reset cannot wipe the session that is recorded here.
    if (stats != nullptr) {
        if (PlayerStats* record = stats->LocalRecord()) {
            record->counter.RecordSession(ticks);
        }
    }
    demoGhostDirector.DeleteGhostEntities();
    ghostNetClient.DeleteGhostEntities();
    if (ghostNetClient.isConnected) {
        ghostNetClient.splitTicks = -1;
    }
    // The load is timed from here to loadEnd in HandleSignonState.
    loadStart = Clock::NowMs();
    if (!engine->demoplayer->IsPlaying() && !engine->IsOrange()) {
        ApplyLoadSettings();
    }
    isRunning = false;
}

void Session::AddToSummary(int ticks) {
    if (summary == nullptr || !summary->isRunning) {
        return;
    }
    summary->Add(ticks, engine->TicksToSeconds(ticks), engine->GetMapName());
    console->Print("Total: %i (%.3f)\n", summary->totalTicks, engine->TicksToSeconds(summary->totalTicks));
}

// With mox_timer_always_running on, the timer is only paused, and BeginLevelSession resumes it
// from the next base tick; otherwise the session's end stops it.
void Session::PauseOrStopTimer() {
    if (timer == nullptr || !timer->isRunning) {
        return;
    }
    const int now = engine->GetTick();
    if (mox_timer_always_running.GetBool()) {
        timer->Pause(now);
        console->Print("Timer paused: %i (%.3f)!\n", timer->totalTicks,
                       engine->TicksToSeconds(timer->totalTicks));
    } else {
        timer->Stop(now);
        console->Print("Timer stopped!\n");
    }
}

// Value 1 resets only when the engine has no save to load: after a restart or a disconnect.
void Session::AutoResetStats() {
    const int mode = mox_stats_auto_reset.GetInt();
    if (stats == nullptr || mode <= 0) {
        return;
    }
    const bool noPendingSave = engine->pendingSaveName == nullptr || engine->pendingSaveName[0] == '\0';
    // Values of 2 and more reset at every session end, whatever save is pending; 0 and below never
    // get here.
    if (mode >= 2 || noPendingSave) {
        stats->ResetAll();
    }
}

// A tick counter that has fallen below the base gives 0, not a negative length: base 500 and tick
// 740 give 240, base 500 and tick 100 give 0.
int Session::SessionTicks() const {
    const int ticks = engine->GetTick() - baseTick;
    return ticks < 0 ? 0 : ticks;
}

// Remembers fps_max before setting it to 0. EndSession calls this once per session, which keeps a
// second call in the same load from saving that 0 as the player's value.
void Session::ApplyLoadSettings() {
    if (mox_loads_uncap.GetBool() && fps_max.Record() != nullptr) {
        savedFpsMax = fps_max.GetInt();
        fps_max.SetValue(0);
    }
    if (mox_loads_norender.GetBool() && mat_norendering.Record() != nullptr) {
        mat_norendering.SetValue(1);
    }
}

// fps_max is written back only while it is still 0, so a value set by hand during the load stays:
// a saved 300 returns over 0 but not over 60. No earlier value is kept for mat_norendering, which
// goes to 0.
void Session::RestoreLoadSettings() {
    if (mox_loads_uncap.GetBool() && fps_max.Record() != nullptr && fps_max.GetInt() == 0) {
        fps_max.SetValue(savedFpsMax);
    }
    if (mox_loads_norender.GetBool() && mat_norendering.Record() != nullptr) {
        mat_norendering.SetValue(0);
    }
}

void Session::CountFrame() {
    if (isRunning) {
        ++currentFrame;
    }
}

// Between sessions baseTick belongs to the session that has ended, so the value is 0 until the
// next one begins.
Session::TickValue Session::CurrentSessionValue() const {
    const int ticks = isRunning ? SessionTicks() : 0;
    return {ticks, engine->TicksToSeconds(ticks)};
}

Session::TickValue Session::LastSessionValue() const {
    return {lastSession, engine->TicksToSeconds(lastSession)};
}

MOX_VARIABLE(mox_hud_session, "mox_hud_session", "0", "Draws current session tick.\n");
MOX_VARIABLE(mox_hud_last_session, "mox_hud_last_session", "0", "Draws value of latest completed session.\n");
MOX_VARIABLE(mox_hud_frame, "mox_hud_frame", "0", "Draws current frame count.\n");
MOX_VARIABLE(mox_hud_last_frame, "mox_hud_last_frame", "0", "Draws last saved frame value.\n");

namespace {

constexpr int EveryState = HudType::InGame | HudType::Paused | HudType::Menu | HudType::Loading;

HudElement sessionHud(
    &mox_hud_session,
    [](HudContext* ctx) {
        const auto value = session->CurrentSessionValue();
        ctx->DrawElement("session: %i (%.3f)", value.ticks, value.seconds);
    },
    EveryState, true, 0);

HudElement lastSessionHud(
    &mox_hud_last_session,
    [](HudContext* ctx) {
        const auto value = session->LastSessionValue();
        ctx->DrawElement("last session: %i (%.3f)", value.ticks, value.seconds);
    },
    EveryState, true, 0);

HudElement frameHud(
    &mox_hud_frame, [](HudContext* ctx) { ctx->DrawElement("frame: %i", session->CurrentFrameValue()); },
    EveryState, true, 0);

HudElement lastFrameHud(
    &mox_hud_last_frame,
    [](HudContext* ctx) { ctx->DrawElement("last frame: %i", session->LastFrameValue()); }, EveryState, true,
    0);

} // namespace
