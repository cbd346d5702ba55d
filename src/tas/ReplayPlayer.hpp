#pragma once
#include "Utils/Event.hpp"
#include "Utils/Feature.hpp"
#include "Utils/Variable.hpp"

class Replay;
struct UserCommand;

// Plays one player view of the current replay back into that player's input. The first player
// plays view 0, the second view 1.
class ReplayPlayer : public Feature {
public:
    int viewIndex;
    bool isPlaying = false;

    ReplayPlayer();
    ~ReplayPlayer() override;

    // Starts from the view's first frame when playback is allowed (cheats on, or neither a speedrun
    // nor challenge mode running) and the replay has this player's view; false when it did not start.
    bool Start(Replay* replay);
    void Stop() { isPlaying = false; }
    bool IsPlaying() const { return isPlaying; }
    void Play(Replay* replay, UserCommand* command);

    // The client's input step of a split-screen slot: a playing player replaces the command, else a
    // recording recorder keeps it. Empty commands (number 0) are left alone.
    static void OnUserCommand(int slot, UserCommand* command);
    static void OnSessionStart(Event::SessionStart);
    // Every recorder and player stops.
    static void StopAll();

private:
    static int instances;
};

extern ReplayPlayer* replayPlayer1;
extern ReplayPlayer* replayPlayer2;

extern ConsoleVariable mox_replay_autoloop;
extern ConsoleVariable mox_replay_mode;
extern ConsoleVariable mox_replay_viewmode;

// Two-view play: the engine serves at least two players and the replay has at least two views.
bool ReplayTwoViewPlay(const Replay* replay);
