// The engine's demo recorder writing real demo files (protocol 4, little-endian): the 1072-byte
// header, the sign-on data a level load produces, a sync tick, then one packet and one user
// command per tick, the console lines that run, custom data, and a stop message. A packet holds
// each local player's view (eye position and angles) and, as its network data, the players' states
// the client last received, so that playback moves the players as the recording saw them. A recording
// spans level loads as numbered parts: sign-on state 3 closes the running part and counts the
// next one, state 6 opens it as base name + "_" + number (the first part has no number). The
// sign-on data is kept in memory from state 3 to 6, so the file name is taken at state 6, after
// a plugin had its say about the part number.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/EngineState.hpp"

TB_CALLED_FROM_CODE engine::SlotClientRecord* Engine_GetSlotState(int slot);

namespace engine {
namespace {

constexpr int32_t kDemoProtocol = 4;
constexpr int32_t kNetworkProtocol = 2001;
constexpr std::size_t kTextSize = 260;
constexpr std::size_t kHeaderSize = 1072;
constexpr long kPlaybackTimeAt = 1056;

enum MessageType : uint8_t {
    SignOn = 1,
    Packet = 2,
    SyncTick = 3,
    ConsoleCommand = 4,
    UserCommand = 5,
    DataTables = 6,
    Stop = 7,
    CustomData = 8,
    StringTables = 9,
};

class Bytes {
public:
    void Byte(uint8_t value) { data.push_back(value); }
    void Int(int32_t value) { Raw(&value, sizeof(value)); }
    void Float(float value) { Raw(&value, sizeof(value)); }
    void Raw(const void* bytes, std::size_t size) {
        const auto* begin = static_cast<const uint8_t*>(bytes);
        data.insert(data.end(), begin, begin + size);
    }
    void Text(const char* text, std::size_t size) {
        const std::size_t length = std::min(std::strlen(text), size - 1);
        Raw(text, length);
        data.insert(data.end(), size - length, 0);
    }
    void Header(MessageType type, int32_t tick) {
        Byte(type);
        Int(tick);
        Byte(0);
    }

    std::vector<uint8_t> data;
};

struct Part {
    std::FILE* file = nullptr;
    std::string path;
    // Sign-on data gathered between states 3 and 6; `loading` while it is gathered.
    Bytes signon;
    bool loading = false;
    int startHostTick = 0;
    int lastTick = 0;
    int frames = 0;
    int sequence = 0;
};

Part& Current() {
    static Part part;
    return part;
}

// By entity index - 1; a new level forgets them.
std::array<std::optional<game::PlayerSnapshot>, game::kMaxSplitScreenPlayers>& Received() {
    static std::array<std::optional<game::PlayerSnapshot>, game::kMaxSplitScreenPlayers> states;
    return states;
}

std::string GameFolderName() {
    std::string directory = Host().gameDirectory != nullptr ? Host().gameDirectory : "";
    const std::size_t slash = directory.find_last_of("/\\");
    return slash == std::string::npos ? directory : directory.substr(slash + 1);
}

std::string PartName(const DemoRecorderRecord& recorder) {
    std::string name = recorder.baseName;
    if (recorder.demoNumber > 1) {
        name += "_" + std::to_string(recorder.demoNumber);
    }
    return name + ".dem";
}

// The tick of a message in the running part; the header's playback ticks are the last one.
int PartTick() {
    Part& part = Current();
    part.lastTick = std::max(part.lastTick, Engine_HostTickCount - part.startHostTick);
    return Engine_HostTickCount - part.startHostTick;
}

void Put(const Bytes& bytes) {
    Part& part = Current();
    if (part.file != nullptr) {
        std::fwrite(bytes.data.data(), 1, bytes.data.size(), part.file);
    } else if (part.loading) {
        part.signon.Raw(bytes.data.data(), bytes.data.size());
    }
}

// One record per split-screen slot: flags, then view origin, view angles and local view angles,
// then the same nine floats again for the second view (the same here). The view origin is the
// slot's player's eye once the client has received its state.
void ViewRecords(Bytes& bytes) {
    for (int slot = 0; slot < kMaxSplitScreenPlayers; ++slot) {
        bytes.Int(0);
        float origin[3] = {static_cast<float>(slot), 0.0f, 64.0f};
        if (const auto& state = Received()[static_cast<std::size_t>(slot)]) {
            for (int i = 0; i < 3; ++i) {
                origin[i] = state->origin[i] + state->viewOffset[i];
            }
        }
        float angles[3] = {};
        if (const SlotClientRecord* record = Engine_GetSlotState(slot)) {
            std::memcpy(angles, record->viewAngles, sizeof(angles));
        }
        for (int view = 0; view < 2; ++view) {
            for (const float* three : {static_cast<const float*>(origin), static_cast<const float*>(angles),
                                       static_cast<const float*>(angles)}) {
                for (int i = 0; i < 3; ++i) {
                    bytes.Float(three[i]);
                }
            }
        }
    }
}

Bytes Filler(std::size_t size) {
    Bytes bytes;
    bytes.data.assign(size, 0x5A);
    return bytes;
}

// The network data of a packet: the tag, the count, then each received player state.
Bytes PlayerStates() {
    Bytes bytes;
    bytes.Raw(kPlayerStatesTag, sizeof(kPlayerStatesTag));
    const auto& states = Received();
    bytes.Int(static_cast<int32_t>(
        std::count_if(states.begin(), states.end(), [](const auto& state) { return state.has_value(); })));
    for (const auto& state : states) {
        if (state) {
            bytes.Raw(&*state, sizeof(*state));
        }
    }
    return bytes;
}

void NetworkMessage(MessageType type, int tick, const Bytes& payload) {
    Part& part = Current();
    Bytes bytes;
    bytes.Header(type, tick);
    ViewRecords(bytes);
    bytes.Int(part.sequence);
    bytes.Int(part.sequence);
    ++part.sequence;
    bytes.Int(static_cast<int32_t>(payload.data.size()));
    bytes.Raw(payload.data.data(), payload.data.size());
    Put(bytes);
}

void LengthMessage(MessageType type, int tick, std::size_t payload) {
    Bytes bytes;
    bytes.Header(type, tick);
    bytes.Int(static_cast<int32_t>(payload));
    bytes.Raw(std::vector<uint8_t>(payload, 0x3C).data(), payload);
    Put(bytes);
}

Bytes FileHeader(float seconds, int ticks, int frames, int signonLength) {
    Bytes bytes;
    bytes.Raw("HL2DEMO", 8);
    bytes.Int(kDemoProtocol);
    bytes.Int(kNetworkProtocol);
    bytes.Text("localhost:27015", kTextSize);
    bytes.Text("testbed", kTextSize);
    bytes.Text(Engine_LevelNames.levelName, kTextSize);
    bytes.Text(GameFolderName().c_str(), kTextSize);
    bytes.Float(seconds);
    bytes.Int(ticks);
    bytes.Int(frames);
    bytes.Int(signonLength);
    return bytes;
}

// State 3: the level's sign-on data, kept until the file is named.
void BeginSignon() {
    Part& part = Current();
    part.signon.data.clear();
    part.loading = true;
    part.sequence = 0;
    NetworkMessage(SignOn, 0, Filler(96));
    NetworkMessage(SignOn, 0, Filler(48));
}

// State 6: the file, its header, the sign-on data and the sync tick; packets follow per frame.
void OpenPart(DemoRecorderRecord& recorder) {
    Part& part = Current();
    const std::string name = PartName(recorder);
    part.path = std::string(Host().gameDirectory != nullptr ? Host().gameDirectory : "") + "/" + name;
    part.file = std::fopen(part.path.c_str(), "wb");
    part.loading = false;
    if (part.file == nullptr) {
        Msg("CDemoRecorder::StartupDemoFile: couldn't open file %s\n", part.path.c_str());
        part.signon.data.clear();
        return;
    }
    const Bytes header = FileHeader(0.0f, 0, 0, static_cast<int>(part.signon.data.size()));
    std::fwrite(header.data.data(), 1, header.data.size(), part.file);
    std::fwrite(part.signon.data.data(), 1, part.signon.data.size(), part.file);
    part.startHostTick = Engine_HostTickCount;
    part.lastTick = 0;
    part.frames = 0;
    Bytes sync;
    sync.Header(SyncTick, 0);
    Put(sync);
    LengthMessage(DataTables, 0, 64);
    LengthMessage(StringTables, 0, 32);
    Msg("Recording to %s...\n", name.c_str());
    // The engine's own custom data under callback index 0 (the cursor of the radial menu), eight
    // bytes, through the current table as every custom-data write.
    const int32_t cursor[2] = {ScreenWidth() / 2, ScreenHeight() / 2};
    CallSlot<void>(&recorder, kRecordCustomDataSlot, 0, static_cast<const void*>(cursor),
                   static_cast<int>(sizeof(cursor)));
}

// The stop message, then the header's totals; the signon length stays as written.
void ClosePart() {
    Part& part = Current();
    part.loading = false;
    part.signon.data.clear();
    if (part.file == nullptr) {
        return;
    }
    Bytes stop;
    stop.Header(Stop, part.lastTick);
    Put(stop);
    const float seconds = static_cast<float>(part.lastTick) * kIntervalPerTick;
    std::fseek(part.file, kPlaybackTimeAt, SEEK_SET);
    Bytes totals;
    totals.Float(seconds);
    totals.Int(part.lastTick);
    totals.Int(part.frames);
    std::fwrite(totals.data.data(), 1, totals.data.size(), part.file);
    std::fclose(part.file);
    part.file = nullptr;
}

} // namespace

static_assert(kPlaybackTimeAt == kHeaderSize - 16);

void StartDemoRecording(DemoRecorderRecord* recorder) {
    // Already in a level: the engine goes through the sign-on states again (through the current
    // table) so that the part starts as after a load.
    if (LevelRunning()) {
        CallSlot<void>(recorder, kRecorderSetSignonStateSlot, 3);
        CallSlot<void>(recorder, kRecorderSetSignonStateSlot, 6);
    }
}

void DemoSignonState(DemoRecorderRecord* recorder, int state) {
    if (state == 3) {
        if (Current().file != nullptr) {
            ClosePart();
            ++recorder->demoNumber;
        }
        if (recorder->recording != 0) {
            BeginSignon();
        }
    } else if (state == 6 && recorder->recording != 0 && Current().loading) {
        OpenPart(*recorder);
    }
}

void FinishDemoRecording() {
    ClosePart();
}

void WriteDemoCustomData(int index, const void* data, int size) {
    if (size < 0 || (size > 0 && data == nullptr)) {
        return;
    }
    Bytes bytes;
    bytes.Header(CustomData, Current().file != nullptr ? PartTick() : 0);
    bytes.Int(index);
    bytes.Int(size);
    bytes.Raw(data, static_cast<std::size_t>(size));
    Put(bytes);
}

void WriteDemoCommand(const char* text) {
    if (Current().file == nullptr || text == nullptr) {
        return;
    }
    Bytes bytes;
    bytes.Header(ConsoleCommand, PartTick());
    bytes.Int(static_cast<int32_t>(std::strlen(text) + 1));
    bytes.Raw(text, std::strlen(text) + 1);
    Put(bytes);
}

void AdvanceDemoRecording() {
    Part& part = Current();
    if (part.file == nullptr || !LevelRunning() || Paused()) {
        return;
    }
    const int tick = PartTick();
    ++part.frames;
    NetworkMessage(Packet, tick, PlayerStates());
    Bytes command;
    command.Header(UserCommand, tick);
    command.Int(part.sequence);
    command.Int(8);
    command.Int(part.sequence);
    command.Int(tick);
    Put(command);
}

void ForgetPlayerStates() {
    Received() = {};
}

void NotePlayerState(const game::PlayerSnapshot& state) {
    if (state.index >= 1 && state.index <= game::kMaxSplitScreenPlayers) {
        Received()[static_cast<std::size_t>(state.index - 1)] = state;
    }
}

const EngineQuery textQueries[] = {
    {"recording_file", [] { return Current().file != nullptr ? Current().path : std::string(); }},
};

} // namespace engine
