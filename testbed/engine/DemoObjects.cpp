// The engine's demo player and demo recorder, as far as the plugin finds and queries them:
// playback plays a demo's messages tick by tick (DemoPlayback.cpp); recording keeps the name, the part number
// and the recording flag. Both are reached through the client state's Disconnect code.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/EngineState.hpp"

extern "C" {
// Both pointers are null until pointerSetter below runs during static initialization;
// Testbed_Engine_OfferDemoObjects can change them later.
engine::DemoPlayerRecord* Engine_DemoPlayerPointer = nullptr;
engine::DemoRecorderRecord* Engine_DemoRecorderPointer = nullptr;
}

namespace engine {
namespace {

// The size must be that of the whole destination, terminator included; longer text would be cut.
// Going through "%s" keeps a percent sign in a demo name from being read as a format.
void CopyText(char* destination, std::size_t size, const char* text) {
    std::snprintf(destination, size, "%s", text);
}

// The name must not be null. "run" and "run.dem" both give run.dem in the game directory. The
// comparison is case-sensitive, so "run.DEM" becomes "run.DEM.dem".
std::string DemoPath(const char* name) {
    std::string path = std::string(Host().gameDirectory != nullptr ? Host().gameDirectory : "") + "/" + name;
    // The length test comes first because size() - 4 would wrap around for a shorter path.
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".dem") != 0) {
        path += ".dem";
    }
    return path;
}

// ------------------------------------------------------------------ player

int TB_THISCALL GetPlaybackTick(DemoPlayerRecord* player) {
    return player->tick;
}

bool TB_THISCALL StartPlayback(DemoPlayerRecord* player, const char* name, bool) {
    // A name exactly as long as the field is refused too, as its terminator would not fit.
    if (name == nullptr || std::strlen(name) >= sizeof(player->fileName)) {
        return false;
    }
    const std::string path = DemoPath(name);
    // The file comes first: name, flags and tick below are set only after it has opened, so a
    // failed start does not mark the player as playing.
    if (!BeginDemoPlayback(path, *player)) {
        Msg("CDemoFile::Open: couldn't open file %s\n", path.c_str());
        return false;
    }
    CopyText(player->fileName, sizeof(player->fileName), name);
    player->playing = 1;
    player->skipping = 0;
    player->tick = 0;
    Msg("Playing demo from %s.\n", name);
    return true;
}

bool TB_THISCALL IsPlayingBack(DemoPlayerRecord* player) {
    return player->playing != 0;
}

bool TB_THISCALL IsSkipping(DemoPlayerRecord* player) {
    return player->skipping != 0;
}

// The file name is kept, so the demo_file query still answers after the end. This function does
// not test whether a demo is playing; its callers below do that first.
void TB_THISCALL StopPlayback(DemoPlayerRecord* player) {
    EndDemoPlayback(*player);
    player->playing = 0;
    player->tick = 0;
}

const ObjectTable<TableId::DemoPlayer, 20> playerTable({
    {kGetPlaybackTickSlot, SlotOf(&GetPlaybackTick)},
    {kStartPlaybackSlot, SlotOf(&StartPlayback)},
    {kIsPlayingBackSlot, SlotOf(&IsPlayingBack)},
    {kIsSkippingSlot, SlotOf(&IsSkipping)},
    {kStopPlaybackSlot, SlotOf(&StopPlayback)},
});

DemoPlayerRecord player{playerTable.Pointer(), {}, 0, 0, {}, 0, 0};

// ------------------------------------------------------------------ recorder

struct RecorderState {
    // Noted at the start so the closing message can give differences. A start at time 10.0 and
    // tick 660 with a stop at 12.5 and tick 825 reports 2.5 seconds and 165 frames.
    double startTime = 0.0;
    int startTick = 0;
};

RecorderState& Recording() {
    static RecorderState state;
    return state;
}

bool TB_THISCALL StartRecording(DemoRecorderRecord* recorder, const char* name, bool) {
    if (name == nullptr || std::strlen(name) >= sizeof(recorder->baseName)) {
        return false;
    }
    // The record is complete, with name, part number 1 and the recording flag, before
    // StartDemoRecording receives it.
    CopyText(recorder->baseName, sizeof(recorder->baseName), name);
    recorder->demoNumber = 1;
    recorder->recording = 1;
    Recording().startTime = Engine_HostTime;
    Recording().startTick = Engine_HostTickCount;
    StartDemoRecording(recorder);
    return true;
}

void TB_THISCALL RecorderSetSignonState(DemoRecorderRecord* recorder, int state) {
    // Stored before the recording code is told, so the record it receives already shows the new
    // state.
    recorder->signonState = state;
    DemoSignonState(recorder, state);
}

void TB_THISCALL StopRecordingSlot(DemoRecorderRecord* recorder) {
    // Makes a second stop harmless when the slot is called directly: the recording is finished,
    // and its message printed, once.
    if (recorder->recording == 0) {
        return;
    }
    recorder->recording = 0;
    FinishDemoRecording();
    Msg("Completed demo, recording time %.1f, game frames %i.\n", Engine_HostTime - Recording().startTime,
        Engine_HostTickCount - Recording().startTick);
}

void TB_THISCALL RecordCustomData(DemoRecorderRecord* recorder, int index, const void* data, int size) {
    WriteDemoCustomData(index, data, size);
    // Only the count and the last index and size stay in the record, for queries; the data itself
    // goes to WriteDemoCustomData.
    ++recorder->customDataWrites;
    recorder->lastCustomDataIndex = index;
    recorder->lastCustomDataSize = size;
}

const ObjectTable<TableId::DemoRecorder, 16> recorderTable({
    {kRecordingTimeSlot, SlotOf(&Engine_RecordingTimeCode)},
    {kStartRecordingSlot, SlotOf(&StartRecording)},
    {kRecorderSetSignonStateSlot, SlotOf(&RecorderSetSignonState)},
    {kStopRecordingSlot, SlotOf(&StopRecordingSlot)},
    {kRecordCustomDataSlot, SlotOf(&RecordCustomData)},
});

DemoRecorderRecord recorder{recorderTable.Pointer(), 0, 0, 0, 0, {}, {}, {}, 0, 0, 0};

// Defined after player and recorder, and objects of one source file are initialized in order, so
// both are complete when their addresses are published.
struct PointerSetter {
    PointerSetter() {
        Engine_DemoPlayerPointer = &player;
        Engine_DemoRecorderPointer = &recorder;
    }
} pointerSetter;

const RegisteredObject playerObject("demo player", &player, decltype(playerTable)::kSlotCount);
const RegisteredObject recorderObject("demo recorder", &recorder, decltype(recorderTable)::kSlotCount);

const EngineQuery queries[] = {
    {"demo_playing", [] { return static_cast<int>(player.playing); }},
    {"demo_tick", [] { return static_cast<int>(player.tick); }},
    {"demo_skipping", [] { return static_cast<int>(player.skipping); }},
    {"recording", [] { return static_cast<int>(recorder.recording); }},
    {"demo_number", [] { return static_cast<int>(recorder.demoNumber); }},
    {"recorder_signon", [] { return static_cast<int>(recorder.signonState); }},
    {"custom_data_writes", [] { return static_cast<int>(recorder.customDataWrites); }},
};

const EngineQuery textQueries[] = {
    {"demo_file", [] { return std::string(player.fileName); }},
    {"demo_base_name", [] { return std::string(recorder.baseName); }},
};

} // namespace

// Through the objects' current tables, so that a plugin's hooks see every start and stop.
bool PlayDemo(const char* name) {
    // The recorder is tested first, so a refused request leaves everything as it was. A demo
    // already playing is ended through its slot before the next one begins.
    if (recorder.recording != 0) {
        Msg("Can't play a demo while recording.\n");
        return false;
    }
    if (player.playing != 0) {
        CallSlot<void>(&player, kStopPlaybackSlot);
    }
    return CallSlot<bool>(&player, kStartPlaybackSlot, name, false);
}

void StopDemo() {
    if (player.playing != 0) {
        CallSlot<void>(&player, kStopPlaybackSlot);
    }
}

bool Record(const char* name) {
    // Playback and recording exclude each other, and that rule is kept here and in PlayDemo;
    // StartRecording itself checks only the name.
    if (player.playing != 0) {
        Msg("Can't record during demo playback.\n");
        return false;
    }
    if (recorder.recording != 0) {
        Msg("Already recording.\n");
        return false;
    }
    return CallSlot<bool>(&recorder, kStartRecordingSlot, name, false);
}

void StopRecording() {
    if (recorder.recording == 0) {
        Msg("Not recording a demo.\n");
        return;
    }
    CallSlot<void>(&recorder, kStopRecordingSlot);
}

void GoToDemoTick(int tick) {
    if (player.playing == 0) {
        return;
    }
    // Playback only moves forward, so an earlier tick is reached by starting over. From tick 500,
    // going to 200 rewinds, restarts the current map if there is one, and then skips up to 200;
    // going to 800 just skips ahead.
    if (tick < player.tick) {
        RewindDemoPlayback(player);
        if (Engine_LevelNames.levelName[0] != '\0') {
            StartMap(Engine_LevelNames.levelName);
        }
    }
    SkipDemoTo(tick);
}

void AdvanceDemoPlayback() {
    if (player.playing == 0) {
        return;
    }
    // A false result ends playback through the table, as a stop by command would, so hooks see
    // this end too.
    if (!PlayDemoFrame(player)) {
        CallSlot<void>(&player, kStopPlaybackSlot);
    }
}

} // namespace engine

using namespace engine;

// Withholding the demo objects leaves null pointers behind the addresses in the Disconnect code.
TB_EXPORT void Testbed_Engine_OfferDemoObjects(int offerPlayer, int offerRecorder) {
    // Only the published pointers change. The objects keep their state, PlayDemo and Record still
    // reach them directly, and a later call with nonzero arguments offers them again.
    Engine_DemoPlayerPointer = offerPlayer != 0 ? &player : nullptr;
    Engine_DemoRecorderPointer = offerRecorder != 0 ? &recorder : nullptr;
}
