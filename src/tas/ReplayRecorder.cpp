/*
 * Adds player input to the current replay and offers the console commands that start recording.
 * Those commands set a recorder's flag once their checks pass; the frames come later, one for each
 * command handed to Record, which picks the view by the recorder's own index. Both commands ask
 * ReplayTwoViewPlay whether a second view takes part.
 */
#include "tas/ReplayRecorder.hpp"

#include <cstdlib>

#include "modules/Client.hpp"
#include "tas/ReplayPlayer.hpp"
#include "tas/ReplayProvider.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"

ReplayRecorder* replayRecorder1 = nullptr;
ReplayRecorder* replayRecorder2 = nullptr;

// Counts the recorders alive, so that a plugin loaded again in the same process numbers its views
// from 0 again.
int ReplayRecorder::instances = 0;

ReplayRecorder::ReplayRecorder() : viewIndex(instances++) {
    hasLoaded = true;
}

// Views are numbered by this count, so both recorders have to be gone before a new pair is made:
// with one left, the next would get index 1.
ReplayRecorder::~ReplayRecorder() {
    --instances;
}

void ReplayRecorder::Record(Replay* replay, const UserCommand* command) {
    if (replay == nullptr || command == nullptr) {
        return;
    }
    ReplayView* view = replay->GetView(viewIndex);
    if (view == nullptr) {
        return;
    }
    // A replay beyond the bound could be neither exported nor imported.
    if (view->frames.size() >= ReplayFile::MaxFrames(replay->GetViewCount())) {
        // This clears the flag and nothing else. Record does not read it, so the caller has to
        // test IsRecording for the recording to end here.
        Stop();
        console->Print(
            "Recording of view %i stopped: the replay holds as many frames as a replay file can!\n",
            viewIndex);
        return;
    }
    view->AddFrame(ReplayFrame::From(*command));
}

namespace {

// The command handlers use these five pointers without further checks, so each handler tests this
// first.
bool Ready() {
    return replayProvider != nullptr && replayRecorder1 != nullptr && replayRecorder2 != nullptr &&
           replayPlayer1 != nullptr && replayPlayer2 != nullptr;
}

void Truncate(Replay* replay, const ReplayRecorder* recorder) {
    if (ReplayView* view = replay->GetView(recorder->GetViewIndex())) {
        view->TruncateAtPlayIndex();
    }
}

void RecordCommand(const CommandArgs&) {
    if (!Ready()) {
        return;
    }
    Replay* replay = replayProvider->GetCurrentReplay();
    const bool twoViews = ReplayTwoViewPlay(replay);
    // With two views, one running recorder is not enough to return: the command goes on and starts
    // the other, and Start changes nothing on the one already recording.
    if (replayRecorder1->IsRecording() && (!twoViews || replayRecorder2->IsRecording())) {
        console->Print("Recording active!\n");
        return;
    }
    // Recording goes on from where playback stands: the input after it is dropped.
    const bool playing = replayPlayer1->IsPlaying() || replayPlayer2->IsPlaying();
    // One running player is enough for both views to be cut.
    if (playing) {
        Truncate(replay, replayRecorder1);
        if (twoViews) {
            Truncate(replay, replayRecorder2);
        }
    }
    replayRecorder1->Start();
    if (twoViews) {
        replayRecorder2->Start();
    }
    console->Print(playing ? "Recording!\n" : "Re-Recording!\n");
}

// Declared ahead because the command below needs the handler, and the handler's body needs the
// command for its help text.
void RecordViewCommand(const CommandArgs& args);

} // namespace

MOX_COMMAND(mox_replay_record, "mox_replay_record", RecordCommand,
            "mox_replay_record - starts recording a replay\n");
MOX_COMMAND(mox_replay_record_view, "mox_replay_record_view", RecordViewCommand,
            "mox_replay_record_view <view_index> - starts recording a specific view for a replay\n");

namespace {

void RecordViewCommand(const CommandArgs& args) {
    // The count includes the command's own name, so 2 means exactly one argument.
    if (args.ArgC() != 2) {
        console->Print("%s", mox_replay_record_view.Help());
        return;
    }
    const int view = std::atoi(args[1]);
    if (view != 0 && view != 1) {
        console->Print("Invalid view index!\n");
        return;
    }
    if (!Ready()) {
        return;
    }
    if (!ReplayTwoViewPlay(replayProvider->GetCurrentReplay())) {
        console->Print("Cannot record in single player or a single player replay!\n");
        return;
    }
    ReplayRecorder* recorder = view == 0 ? replayRecorder1 : replayRecorder2;
    if (recorder->IsRecording()) {
        console->Print("Recording active!\n");
        return;
    }
    recorder->Start();
    const ReplayPlayer* player = view == 0 ? replayPlayer1 : replayPlayer2;
    console->Print(player->IsPlaying() ? "Recording!\n" : "Re-Recording!\n");
}

} // namespace
