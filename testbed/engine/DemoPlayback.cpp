// The demo player's playback: a demo file read into its messages, played one tick per frame (or
// several while skipping ahead). Console commands go through the engine's command read site and
// custom data through its custom-data read site, both in the stand-in's own stream layout, so
// that whatever a plugin put on those sites sees every message in tick order. The players' states a
// packet of the stand-in's own recordings holds replace what the client receives from the server
// while the demo plays, so the players move as they did when it was recorded.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "engine/EngineState.hpp"

extern "C" {
int Testbed_DemoCustomDataSite(void* file);
const char* Testbed_DemoCommandSite(void* file, int tick);
}

namespace engine {
namespace {

constexpr std::size_t kHeaderSize = 1072;
constexpr std::size_t kProtocolOffset = 8;
constexpr std::size_t kPlaybackTicksOffset = 1060;
// One view record: flags, then two sets of origin, angles and local angles.
constexpr std::size_t kViewRecordSize = 76;
// Ticks played per frame while skipping ahead.
constexpr int kSkipTicksPerFrame = 8;

enum MessageType : uint8_t {
    kSignOn = 1,
    kPacket = 2,
    kSyncTick = 3,
    kConsoleCmd = 4,
    kUserCmd = 5,
    kDataTables = 6,
    kStop = 7,
    kCustomData = 8,
    kStringTables = 9,
};

struct DemoMessage {
    uint8_t type;
    int32_t tick;
    int32_t callbackIndex;
    std::vector<uint8_t> data;
};

// The read buffer of a demo file as the engine's read sites take it (see signatures.S).
struct DemoFileObject {
    int32_t tag;
    const uint8_t* cursor;
    const uint8_t* end;
};

class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : bytes(bytes) {}

    bool Int(int32_t& value) {
        if (bytes.size() - at < 4) {
            return false;
        }
        std::memcpy(&value, bytes.data() + at, 4);
        at += 4;
        return true;
    }
    bool Byte(uint8_t& value) {
        if (at >= bytes.size()) {
            return false;
        }
        value = bytes[at++];
        return true;
    }
    bool Skip(std::size_t count) {
        if (bytes.size() - at < count) {
            return false;
        }
        at += count;
        return true;
    }
    // A length-prefixed block; a negative or overlong length is no demo's.
    bool Block(std::vector<uint8_t>& out) {
        int32_t length = 0;
        if (!Int(length) || length < 0 || bytes.size() - at < static_cast<std::size_t>(length)) {
            return false;
        }
        out.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(length)));
        at += static_cast<std::size_t>(length);
        return true;
    }
    void Seek(std::size_t position) { at = position; }

private:
    const std::vector<uint8_t>& bytes;
    std::size_t at = 0;
};

// One message after its type and tick; false where the file stops making sense, which ends the
// demo there as the engine's reader would.
bool ReadBody(Reader& reader, int protocol, DemoMessage& message) {
    std::vector<uint8_t> skipped;
    int32_t word = 0;
    switch (message.type) {
    case kSignOn:
        return reader.Skip((protocol == 4 ? 2 : 1) * kViewRecordSize + 8) && reader.Block(skipped);
    case kPacket:
        return reader.Skip((protocol == 4 ? 2 : 1) * kViewRecordSize + 8) && reader.Block(message.data);
    case kSyncTick:
    case kStop:
        return true;
    case kConsoleCmd:
        return reader.Block(message.data);
    case kUserCmd:
        return reader.Int(word) && reader.Block(skipped);
    case kDataTables:
        return reader.Block(skipped);
    case kCustomData:
        if (protocol != 4) {
            return reader.Block(skipped);
        }
        return reader.Int(message.callbackIndex) && reader.Block(message.data);
    case kStringTables:
        return protocol == 4 && reader.Block(skipped);
    default:
        return false;
    }
}

struct LoadedDemo {
    std::vector<DemoMessage> messages;
    int lastTick = 0;
};

std::optional<LoadedDemo> LoadDemo(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), "HL2DEMO", 8) != 0) {
        return std::nullopt;
    }
    int32_t protocol = 0;
    int32_t headerTicks = 0;
    std::memcpy(&protocol, bytes.data() + kProtocolOffset, 4);
    std::memcpy(&headerTicks, bytes.data() + kPlaybackTicksOffset, 4);

    LoadedDemo demo;
    demo.lastTick = std::max(headerTicks, 0);
    Reader reader(bytes);
    reader.Seek(kHeaderSize);
    for (;;) {
        DemoMessage message{};
        uint8_t alignment = 0;
        if (!reader.Byte(message.type) || !reader.Int(message.tick) ||
            (protocol == 4 && !reader.Byte(alignment)) || !ReadBody(reader, protocol, message)) {
            break;
        }
        if (message.type == kStop) {
            demo.lastTick = std::max(message.tick, 0);
            break;
        }
        demo.lastTick = std::max(demo.lastTick, message.tick);
        demo.messages.push_back(std::move(message));
    }
    return demo;
}

struct Playback {
    LoadedDemo demo;
    std::size_t next = 0;
    int skipTarget = -1;
    // Counts starts and stops, so that a message that started or stopped a demo ends the frame.
    unsigned generation = 0;
    // Custom-data messages handed to the read site since the engine started.
    int customDataRead = 0;
    // The players' states of the last packet played, by entity index - 1.
    std::array<std::optional<game::PlayerSnapshot>, game::kMaxSplitScreenPlayers> players;
};

Playback& Current() {
    static Playback playback;
    return playback;
}

void RunConsoleCommand(const DemoMessage& message, int tick) {
    const auto length = std::find(message.data.begin(), message.data.end(), 0) - message.data.begin();
    std::vector<uint8_t> stream(4);
    const int32_t size = static_cast<int32_t>(length + 1);
    std::memcpy(stream.data(), &size, 4);
    stream.insert(stream.end(), message.data.begin(), message.data.begin() + length);
    stream.push_back(0);
    DemoFileObject file{0, stream.data(), stream.data() + stream.size()};
    const char* text = Testbed_DemoCommandSite(&file, tick);
    if (text != nullptr && text[0] != '\0') {
        ExecuteNow(text, TestbedSourceDemo);
    }
}

void HandCustomData(const DemoMessage& message) {
    std::vector<uint8_t> stream(8);
    const int32_t size = static_cast<int32_t>(message.data.size());
    std::memcpy(stream.data(), &message.callbackIndex, 4);
    std::memcpy(stream.data() + 4, &size, 4);
    stream.insert(stream.end(), message.data.begin(), message.data.end());
    DemoFileObject file{0, stream.data(), stream.data() + stream.size()};
    Testbed_DemoCustomDataSite(&file);
    ++Current().customDataRead;
}

// A packet's network data: the stand-in's tag, a count and that many whole states. Packets of
// other recordings hold the game's own network data, which carries none.
void ReadPlayerStates(const DemoMessage& message) {
    const std::vector<uint8_t>& data = message.data;
    int32_t count = 0;
    if (data.size() < 8 || std::memcmp(data.data(), kPlayerStatesTag, sizeof(kPlayerStatesTag)) != 0) {
        return;
    }
    std::memcpy(&count, data.data() + 4, 4);
    if (count < 0 || count > game::kMaxSplitScreenPlayers ||
        data.size() != 8 + static_cast<std::size_t>(count) * sizeof(game::PlayerSnapshot)) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        game::PlayerSnapshot state;
        std::memcpy(&state, data.data() + 8 + static_cast<std::size_t>(i) * sizeof(state), sizeof(state));
        if (state.index >= 1 && state.index <= game::kMaxSplitScreenPlayers) {
            Current().players[static_cast<std::size_t>(state.index - 1)] = state;
        }
    }
}

const EngineQuery queries[] = {
    {"demo_custom_data_read", [] { return Current().customDataRead; }},
};

} // namespace

bool BeginDemoPlayback(const std::string& path, DemoPlayerRecord& player) {
    auto demo = LoadDemo(path);
    if (!demo) {
        return false;
    }
    Playback& playback = Current();
    player.lastTick = demo->lastTick;
    playback.demo = std::move(*demo);
    playback.next = 0;
    playback.skipTarget = -1;
    playback.players = {};
    ++playback.generation;
    return true;
}

void EndDemoPlayback(DemoPlayerRecord& player) {
    Playback& playback = Current();
    playback.demo = {};
    playback.next = 0;
    playback.skipTarget = -1;
    playback.players = {};
    ++playback.generation;
    player.skipping = 0;
}

void SkipDemoTo(int tick) {
    Current().skipTarget = tick;
}

void RewindDemoPlayback(DemoPlayerRecord& player) {
    Current().next = 0;
    Current().skipTarget = -1;
    Current().players = {};
    player.tick = 0;
    player.skipping = 0;
}

bool PlayDemoFrame(DemoPlayerRecord& player) {
    Playback& playback = Current();
    const unsigned generation = playback.generation;
    int steps = 1;
    if (playback.skipTarget > player.tick) {
        player.skipping = 1;
        steps = std::min(kSkipTicksPerFrame, playback.skipTarget - player.tick);
    }
    for (int step = 0; step < steps; ++step) {
        ++player.tick;
        auto& messages = playback.demo.messages;
        while (playback.next < messages.size() && messages[playback.next].tick <= player.tick) {
            const DemoMessage message = messages[playback.next++];
            if (message.type == kConsoleCmd) {
                RunConsoleCommand(message, player.tick);
            } else if (message.type == kCustomData) {
                HandCustomData(message);
            } else if (message.type == kPacket) {
                ReadPlayerStates(message);
            }
            // A command of the demo started another demo or stopped this one.
            if (playback.generation != generation || player.playing == 0) {
                return true;
            }
        }
        if (player.tick > player.lastTick) {
            return false;
        }
    }
    if (player.tick >= playback.skipTarget) {
        player.skipping = 0;
        playback.skipTarget = -1;
    }
    return true;
}

void ReplacePlayerStateFromDemo(game::PlayerSnapshot& state) {
    if (state.index < 1 || state.index > game::kMaxSplitScreenPlayers) {
        return;
    }
    if (const auto& played = Current().players[static_cast<std::size_t>(state.index - 1)]) {
        state = *played;
    }
}

} // namespace engine

TB_EXPORT void Testbed_Engine_DemoSkipTo(int tick) {
    engine::SkipDemoTo(tick);
}

// The host carries each player's state from the server to the client through here, as the engine's
// network channel does: the recorder keeps it for the next packet, and while a demo plays, the
// client gets the state the demo's packets hold instead.
TB_EXPORT void Testbed_Engine_DeliverPlayerState(game::PlayerSnapshot* state) {
    engine::NotePlayerState(*state);
    engine::ReplacePlayerStateFromDemo(*state);
}
