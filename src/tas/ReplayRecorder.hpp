#pragma once
#include "Utils/Feature.hpp"

class Replay;
struct UserCommand;

// Records one player view's input into the current replay. The first recorder records view 0, the
// second view 1.
class ReplayRecorder : public Feature {
public:
    int viewIndex;
    bool isRecording = false;

    ReplayRecorder();
    ~ReplayRecorder() override;

    void Start() { isRecording = true; }
    void Stop() { isRecording = false; }
    bool IsRecording() const { return isRecording; }
    int GetViewIndex() const { return viewIndex; }
    // A replay without this recorder's view records nothing; a view that holds as many frames as a
    // replay file can ends the recording.
    void Record(Replay* replay, const UserCommand* command);

private:
    static int instances;
};

extern ReplayRecorder* replayRecorder1;
extern ReplayRecorder* replayRecorder2;
