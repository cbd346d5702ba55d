/*
 * Steers playback and recording of player input, with one player object and one recorder for each
 * split-screen slot. OnUserCommand hands a command to the slot's player while that one is playing,
 * or else to its recorder if it is recording, and both work on the provider's current replay.
 * Playback begins through Start, from a session start or a console command, and lasts until the
 * view's frames run out, the view is missing or Stop is called. The session and command code
 * dereferences the five global objects directly, so Ready has to be checked first.
 */
#include "tas/ReplayPlayer.hpp"

#include <cstdlib>

#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/Server.hpp"
#include "speedrun/SpeedrunTimer.hpp"
#include "tas/ReplayProvider.hpp"
#include "tas/ReplayRecorder.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"

ReplayPlayer* replayPlayer1 = nullptr;
ReplayPlayer* replayPlayer2 = nullptr;

MOX_VARIABLE(mox_replay_autoloop, "mox_replay_autoloop", "0", 0.0f, 1.0f,
             "Plays replay again when it ended.\n");
MOX_VARIABLE(mox_replay_mode, "mox_replay_mode", "0", 0.0f,
             "Mode of the replay system at each session start:\n"
             "0 = Default,\n"
             "1 = Automatic recording after a load,\n"
             "2 = Automatic playback after a load.\n");
MOX_VARIABLE(mox_replay_viewmode, "mox_replay_viewmode", "0", 0.0f,
             "Fallback mode of the replay system when mox_replay_mode is 0:\n"
             "0 = Default,\n"
             "1 = Automatic recording of the first view and playback of the second "
             "view after a load,\n"
             "2 = Automatic recording of the second view and playback of the first "
             "view after a load.\n");

// Counts the players alive, so that a plugin loaded again in the same process numbers its views
// from 0 again.
int ReplayPlayer::instances = 0;

namespace {

// Without an engine, or without its player count function, this counts as one player, which rules
// out two-view play.
int EnginePlayers() {
    return engine != nullptr && engine->getMaxClients != nullptr ? engine->getMaxClients() : 1;
}

// A variable that tests false counts as off, and its value is not read.
bool IsOn(const ConsoleVariable& variable) {
    return !!variable && variable.GetBool();
}

// Recorded input must not drive a timed run or a challenge-mode attempt unless cheats are on.
bool PlaybackAllowed() {
    return IsOn(sv_cheats) || (!SpeedrunTimer::IsRunning() && !IsOn(sv_bonus_challenge));
}

bool Ready() {
    return replayProvider != nullptr && replayRecorder1 != nullptr && replayRecorder2 != nullptr &&
           replayPlayer1 != nullptr && replayPlayer2 != nullptr;
}

} // namespace

bool ReplayTwoViewPlay(const Replay* replay) {
    return EnginePlayers() >= 2 && replay != nullptr && replay->GetViewCount() >= 2;
}

// The view number comes from the order of construction, so the object for the first slot has to be
// built before the one for the second.
ReplayPlayer::ReplayPlayer() : viewIndex(instances++) {
    hasLoaded = true;
}

// The count only gives fresh numbers once both objects are gone: if view 0 is destroyed while view
// 1 lives, the count is 1 and the next object would also become view 1.
ReplayPlayer::~ReplayPlayer() {
    --instances;
}

bool ReplayPlayer::Start(Replay* replay) {
    if (!PlaybackAllowed() || replay == nullptr) {
        return false;
    }
    ReplayView* view = replay->GetView(viewIndex);
    if (view == nullptr) {
        return false;
    }
    // The play position lives in the view, not in this object, so a start during a running
    // playback rewinds it to frame 0.
    view->ResetPlayIndex();
    isPlaying = true;
    return true;
}

void ReplayPlayer::Play(Replay* replay, UserCommand* command) {
    ReplayView* view = replay != nullptr ? replay->GetView(viewIndex) : nullptr;
    // The current replay may have changed to one without this view since the start.
    if (view == nullptr) {
        isPlaying = false;
        return;
    }
    // The command that meets the end keeps its own input, also when looping. With 3 frames,
    // commands 1 to 3 take frames 0 to 2, command 4 only rewinds, and command 5 takes frame 0
    // again. A view without frames never gets past this branch, which keeps the index below from
    // reaching outside the vector.
    if (view->IsEnd()) {
        if (mox_replay_autoloop.GetBool()) {
            view->ResetPlayIndex();
        } else {
            isPlaying = false;
        }
        return;
    }
    view->frames[static_cast<std::size_t>(view->playIndex)].WriteInto(*command);
    ++view->playIndex;
}

void ReplayPlayer::OnUserCommand(int slot, UserCommand* command) {
    if (command == nullptr || command->commandNumber == 0 || !Ready() || slot < 0 || slot > 1) {
        return;
    }
    ReplayPlayer* player = slot == 0 ? replayPlayer1 : replayPlayer2;
    ReplayRecorder* recorder = slot == 0 ? replayRecorder1 : replayRecorder2;
    // Playback wins over recording in the same slot, so replayed input is not handed to the
    // recorder. The current replay is fetched for each command because an import or a merge can
    // change it between two commands.
    if (player->IsPlaying()) {
        player->Play(replayProvider->GetCurrentReplay(), command);
    } else if (recorder->IsRecording()) {
        recorder->Record(replayProvider->GetCurrentReplay(), command);
    }
}

// Each pointer is tested by itself instead of through Ready, so whatever exists is stopped even
// when some of the objects do not.
void ReplayPlayer::StopAll() {
    for (auto* recorder : {replayRecorder1, replayRecorder2}) {
        if (recorder != nullptr) {
            recorder->Stop();
        }
    }
    for (auto* player : {replayPlayer1, replayPlayer2}) {
        if (player != nullptr) {
            player->Stop();
        }
    }
}

void ReplayPlayer::OnSessionStart(Event::SessionStart) {
    if (!Ready()) {
        return;
    }
    if (const int mode = mox_replay_mode.GetInt(); mode != 0) {
        // Mode 1 appends a new replay, so earlier ones are kept. Any other nonzero mode plays the
        // current replay and does nothing when there is none.
        if (mode == 1) {
            replayProvider->CreateReplay();
            replayRecorder1->Start();
            if (replayProvider->GetCurrentReplay()->GetViewCount() > 1) {
                replayRecorder2->Start();
            }
        } else if (replayProvider->HasReplays()) {
            Replay* replay = replayProvider->GetCurrentReplay();
            replayPlayer1->Start(replay);
            if (EnginePlayers() > 1 && replay->GetViewCount() > 1) {
                replayPlayer2->Start(replay);
            }
        }
        return;
    }
    // Reached only when mox_replay_mode is 0. One view is recorded while the other plays from the
    // same replay, so that replay must already exist with two views.
    const int viewMode = mox_replay_viewmode.GetInt();
    if (viewMode == 0 || !replayProvider->HasReplays() ||
        !ReplayTwoViewPlay(replayProvider->GetCurrentReplay())) {
        return;
    }
    Replay* replay = replayProvider->GetCurrentReplay();
    if (viewMode == 1) {
        replayRecorder1->Start();
        replayPlayer2->Start(replay);
    } else {
        replayRecorder2->Start();
        replayPlayer1->Start(replay);
    }
}

namespace {

// In two-view play this is true only when both recorders run; one recorder alone leaves the other
// view free to play. Dereferences the recorders, so the caller checks Ready first.
bool RecordingActive(const Replay* replay) {
    return replayRecorder1->IsRecording() && (!ReplayTwoViewPlay(replay) || replayRecorder2->IsRecording());
}

void PlayCommand(const CommandArgs&) {
    if (!Ready() || !replayProvider->HasReplays()) {
        console->Print("Nothing has been recorded or imported!\n");
        return;
    }
    Replay* replay = replayProvider->GetCurrentReplay();
    if (RecordingActive(replay)) {
        console->Print("Recording active!\n");
        return;
    }
    // Only the first view's result decides the message.
    const bool started = replayPlayer1->Start(replay);
    if (ReplayTwoViewPlay(replay)) {
        replayPlayer2->Start(replay);
    }
    // A playback that is not allowed stays silent.
    if (started) {
        console->Print("Playing!\n");
    }
}

// Declared ahead because the command object below needs the handler, while the handler prints that
// object's help text.
void PlayViewCommand(const CommandArgs& args);

void StopCommand(const CommandArgs&) {
    ReplayPlayer::StopAll();
    console->Print("Stopped playing and recording!\n");
}

} // namespace

MOX_COMMAND(mox_replay_play, "mox_replay_play", PlayCommand, "mox_replay_play - plays back a replay\n");
MOX_COMMAND(mox_replay_play_view, "mox_replay_play_view", PlayViewCommand,
            "mox_replay_play_view <view_index> - plays back a specific view of a replay\n");
MOX_COMMAND(mox_replay_stop, "mox_replay_stop", StopCommand,
            "mox_replay_stop - stops recording or playing user inputs\n");

namespace {

void PlayViewCommand(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", mox_replay_play_view.Help());
        return;
    }
    const int view = std::atoi(args[1]);
    if (view != 0 && view != 1) {
        console->Print("Invalid view index!\n");
        return;
    }
    if (!Ready() || !replayProvider->HasReplays()) {
        console->Print("Nothing has been recorded or imported!\n");
        return;
    }
    Replay* replay = replayProvider->GetCurrentReplay();
    // Even view 0 needs a two-view replay and two players here; mox_replay_play is the command
    // that also plays single-view replays.
    if (!ReplayTwoViewPlay(replay)) {
        console->Print("Cannot play in single player or a single player replay!\n");
        return;
    }
    // Only the recorder of the chosen view matters, so the other view can go on recording while
    // this one plays.
    if ((view == 0 ? replayRecorder1 : replayRecorder2)->IsRecording()) {
        console->Print("Recording active!\n");
        return;
    }
    if ((view == 0 ? replayPlayer1 : replayPlayer2)->Start(replay)) {
        console->Print("Playing view %i!\n", view);
    }
}

} // namespace
