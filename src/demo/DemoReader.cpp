#include "demo/DemoReader.hpp"

#include "hud/Hud.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/EngineDemoRecorder.hpp"
#include "MOX.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/Utils.hpp"
#include "Utils/Variable.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

static_assert(std::endian::native == std::endian::little,
              "the demo header is copied from the file as it lies");
static_assert(sizeof(DemoHeader) == 1072);
static_assert(offsetof(DemoHeader, demoProtocol) == 8);
static_assert(offsetof(DemoHeader, networkProtocol) == 12);
static_assert(offsetof(DemoHeader, serverName) == 16);
static_assert(offsetof(DemoHeader, clientName) == 276);
static_assert(offsetof(DemoHeader, mapName) == 536);
static_assert(offsetof(DemoHeader, gameDirectory) == 796);
static_assert(offsetof(DemoHeader, playbackTime) == 1056);
static_assert(offsetof(DemoHeader, playbackTicks) == 1060);
static_assert(offsetof(DemoHeader, playbackFrames) == 1064);
static_assert(offsetof(DemoHeader, signOnLength) == 1068);

namespace {

constexpr const char* IssueTracker = "https://github.com/qzon/Quillmark/issues";
constexpr int ModernDemoProtocol = 4;
constexpr int ViewRecordSize = 76;
constexpr std::uint64_t MaxReservedTicks = 1 << 16;
// The engine names every chamber-segment end in a demo with this command text.
constexpr std::string_view SegmentMarker = "__END__";
// How far the marker search may step when a window of the text ends in a given byte: to the next
// place where that byte would line up with the same byte in the marker.
constexpr auto MarkerSteps = [] {
    std::array<std::uint8_t, 256> steps{};
    steps.fill(static_cast<std::uint8_t>(SegmentMarker.size()));
    for (std::size_t i = 0; i + 1 < SegmentMarker.size(); ++i) {
        steps[static_cast<unsigned char>(SegmentMarker[i])] =
            static_cast<std::uint8_t>(SegmentMarker.size() - 1 - i);
    }
    return steps;
}();
// Segment lengths are announced in the games' fixed rate, whatever the header says.
constexpr double SegmentTickrate = 60.0;

enum MessageType : std::uint8_t {
    SignOn = 1,
    Packet = 2,
    SyncTick = 3,
    ConsoleCmd = 4,
    UserCmd = 5,
    DataTables = 6,
    Stop = 7,
    CustomDataOrStringTables = 8,
    StringTables = 9,
};

struct ViewRecord {
    std::int32_t flags;
    float viewOrigin[3];
    float viewAngles[3];
    float localViewAngles[3];
    float secondView[9];
};
static_assert(sizeof(ViewRecord) == ViewRecordSize);

// Reads a demo from a file through a buffer, or from memory, and always knows
// how many bytes are left: no length inside the file can reach past its end.
// A demo is mostly small fields, so a read that the buffer holds is a plain
// copy; only a read across the buffer's end goes the long way.
class DemoStream {
public:
    explicit DemoStream(std::span<const std::byte> bytes)
        : base(bytes.data()), next(bytes.data()), end(bytes.data() + bytes.size()) {}

    // A demo of up to 1 MiB is read whole in one call; a longer one in
    // blocks of that size, with a seek over each block's end that a message
    // skips across. Every read and seek is a call into the system, which under
    // an emulator costs more than the parse of the messages it brings.
    DemoStream(std::FILE* file, std::uint64_t size)
        : file(file), bufferSize(static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, MaxBufferSize))),
          buffer(std::make_unique_for_overwrite<std::byte[]>(bufferSize)), base(buffer.get()),
          next(buffer.get()), end(buffer.get()), unreadInFile(size) {}

    std::uint64_t Remaining() const { return Buffered() + unreadInFile; }
    std::span<const std::byte> InBuffer() const { return {next, end}; }
    std::uint64_t Position() const { return baseOffset + static_cast<std::size_t>(next - base); }

    bool Read(void* out, std::size_t size) {
        if (size <= Buffered()) {
            std::memcpy(out, next, size);
            Advance(size);
            return true;
        }
        return ReadAcross(static_cast<std::byte*>(out), size);
    }

    template <typename T>
    bool Read(T& value) {
        return Read(&value, sizeof value);
    }

    // The next `size` bytes, seen in the buffer where it holds them all, else
    // copied into `storage`; none when the demo ends first.
    std::optional<std::string_view> ReadView(std::size_t size, std::string& storage) {
        if (size <= Buffered()) {
            std::string_view view(reinterpret_cast<const char*>(next), size);
            Advance(size);
            return view;
        }
        if (size > Remaining())
            return std::nullopt;
        storage.resize(size);
        if (!ReadAcross(reinterpret_cast<std::byte*>(storage.data()), size))
            return std::nullopt;
        return std::string_view(storage);
    }

    bool Skip(std::uint64_t size) {
        if (size <= Buffered()) {
            Advance(static_cast<std::size_t>(size));
            return true;
        }
        return SkipAcross(size);
    }

private:
    static constexpr std::uint64_t MaxBufferSize = 1 << 20;

    std::size_t Buffered() const { return static_cast<std::size_t>(end - next); }

    void Advance(std::size_t size) { next += size; }

    // Everything buffered counts as read; the buffer starts afresh at the file's position.
    void DropBuffer() {
        baseOffset += static_cast<std::size_t>(end - base);
        next = end = base;
    }

    bool ReadAcross(std::byte* to, std::size_t size) {
        if (size > Remaining())
            return false;
        while (size > 0) {
            if (Buffered() == 0 && !Refill())
                return false;
            auto part = std::min<std::size_t>(size, Buffered());
            std::memcpy(to, next, part);
            Advance(part);
            to += part;
            size -= part;
        }
        return true;
    }

    bool SkipAcross(std::uint64_t size) {
        if (size > Remaining())
            return false;
        size -= Buffered();
        DropBuffer();
        // Every length in a demo is a 32-bit int, so one relative seek covers it.
        if (std::fseek(file, static_cast<long>(size), SEEK_CUR) != 0)
            return false;
        unreadInFile -= size;
        baseOffset += size;
        return true;
    }

    bool Refill() {
        if (!file || unreadInFile == 0)
            return false;
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, unreadInFile));
        DropBuffer();
        auto got = std::fread(buffer.get(), 1, want, file);
        end = next + got;
        unreadInFile -= got;
        // A file that shrinks under the reader ends where it ends.
        if (got != want)
            unreadInFile = 0;
        return got > 0;
    }

    std::FILE* file = nullptr;
    std::size_t bufferSize = 0;
    std::unique_ptr<std::byte[]> buffer;
    // The bytes in hand run from `base` to `end`; `base` lies at `baseOffset` in the demo. The
    // position is worked out when asked for, so that the many small reads only move `next`.
    const std::byte* base;
    const std::byte* next;
    const std::byte* end;
    std::uint64_t baseOffset = 0;
    std::uint64_t unreadInFile = 0;
};

enum class Step { Next, EndOfData, Malformed };

float RunningGameTickrate() {
    return mox.game->Tickrate();
}

// The header's own seconds per tick. Real headers may hold negative time and ticks, whose ratio
// is still the demo's; a zero field, mixed signs or a ratio that is no number give none.
std::optional<float> HeaderIntervalPerTick(const DemoHeader& header) {
    if (header.playbackTicks == 0) {
        return std::nullopt;
    }
    const float interval = header.playbackTime / header.playbackTicks;
    const float rate = header.playbackTicks / header.playbackTime;
    if (!std::isfinite(interval) || !(interval > 0) || !std::isfinite(rate) || !(rate > 0)) {
        return std::nullopt;
    }
    return interval;
}

template <std::size_t N>
void Terminate(char (&text)[N]) {
    text[N - 1] = '\0';
}

// One parse: the reader's settings plus what the message loop remembers.
class MessageLoop {
public:
    MessageLoop(DemoReader& reader, DemoStream& stream, DemoInfo* info, bool ghostMode, GhostPoses* poses)
        : reader(reader), stream(stream), info(info), ghostMode(ghostMode), poses(poses) {}

    bool Run() {
        if (!ReadHeader())
            return false;
        for (;;) {
            if (BufferedMessages())
                continue;
            auto start = stream.Position();
            std::uint8_t type;
            if (!stream.Read(type) || type == Stop)
                return true;
            std::int32_t tick;
            if (!stream.Read(tick))
                return true;
            if (tick >= 0)
                info->ticks.push_back(tick);
            if (reader.hasAlignmentByte && !stream.Skip(1))
                return true;
            switch (Message(type, tick)) {
            case Step::Next:
                break;
            case Step::EndOfData:
                return true;
            case Step::Malformed:
                console->DevWarning("Demo message of type %d at byte %llu is malformed.\n", type,
                                    static_cast<unsigned long long>(start));
                return false;
            }
        }
    }

private:
    static std::int32_t Int32At(const std::byte* at) {
        std::int32_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }

    // The messages that lie whole at the front of the stream's buffer, of the kinds that make up
    // most of a demo, are taken in one pass over the bytes: the same effects as the general path
    // below, without a check of the bytes left before every field. The first message it cannot
    // take is left to that path. False when it took none. Kept out of the message loop: inlined
    // there, the pass keeps its values in memory instead of registers.
    [[gnu::noinline]] bool BufferedMessages() {
        const std::span<const std::byte> bytes = stream.InBuffer();
        const std::byte* const first = bytes.data();
        const std::byte* const end = first + bytes.size();
        const std::size_t header = reader.hasAlignmentByte ? 6 : 5;
        std::vector<int>& ticks = info->ticks;
        const std::byte* at = first;
        for (;;) {
            const auto left = static_cast<std::size_t>(end - at);
            if (left < header)
                break;
            const auto type = static_cast<std::uint8_t>(at[0]);
            const std::uint16_t fields = fieldsBefore[type];
            if (fields == NotTaken)
                break;
            const std::int32_t tick = Int32At(at + 1);
            std::size_t size = header;
            if (fields == HeaderAlone) {
                syncTickSeen = true;
            } else {
                size += fields + 4u;
                if (left < size)
                    break;
                // a negative length reads as one longer than any buffer
                const auto length = static_cast<std::uint32_t>(Int32At(at + size - 4));
                if (left - size < length)
                    break;
                if (type == ConsoleCmd)
                    Command(tick, {reinterpret_cast<const char*>(at + size), length});
                else if (type != UserCmd && !firstPositiveTickFound)
                    NoteFirstPositiveTick(tick);
                size += length;
            }
            if (tick >= 0)
                ticks.push_back(tick);
            at += size;
        }
        stream.Skip(static_cast<std::size_t>(at - first));
        return at != first;
    }

    bool ReadHeader() {
        DemoHeader& header = *info;
        if (!stream.Read(header)) {
            console->DevWarning("The file is shorter than a demo header.\n");
            return false;
        }
        // The texts are printed later; the file does not promise their ends.
        Terminate(header.serverName);
        Terminate(header.clientName);
        Terminate(header.mapName);
        Terminate(header.gameDirectory);

        info->ticks.clear();
        // Real demos hold a message with a tick for every 200 bytes or so: the list rarely grows.
        info->ticks.reserve(
            static_cast<std::size_t>(std::min<std::uint64_t>(stream.Remaining() / 128, MaxReservedTicks)));
        info->firstPositiveTick = 0;
        info->segmentTick = -1;
        modern = header.demoProtocol == ModernDemoProtocol;
        reader.hasAlignmentByte = modern;
        reader.maxSplitScreenClients = modern ? 2 : 1;
        MakeFieldsBefore();
        return true;
    }

    // What the one-pass loop does with each type of message, looked up rather than tested type by
    // type (every test is a branch, which the emulator pays for): the bytes of the fields before
    // the length of its block, or that it is its header alone, or that it is left to the general
    // path. Sign-on and packet messages are skipped whole unless their view is looked at, and
    // console commands are taken there unless they are printed.
    void MakeFieldsBefore() {
        fieldsBefore.fill(NotTaken);
        fieldsBefore[SyncTick] = HeaderAlone;
        fieldsBefore[UserCmd] = 4;
        if (reader.outputMode != 2 && !ghostMode) {
            fieldsBefore[Packet] = fieldsBefore[SignOn] =
                static_cast<std::uint16_t>(reader.maxSplitScreenClients * ViewRecordSize + 2 * 4);
        }
        if (reader.outputMode == 0 || ghostMode)
            fieldsBefore[ConsoleCmd] = 0;
    }

    Step Message(std::uint8_t type, int tick) {
        switch (type) {
        case SignOn:
        case Packet:
            return PacketMessage(tick);
        case SyncTick:
            syncTickSeen = true;
            return Step::Next;
        case ConsoleCmd:
            return CommandMessage(tick);
        case UserCmd:
            return SkipFields(1);
        case DataTables:
            return SkipFields(0);
        case CustomDataOrStringTables:
            // Custom data carries a callback index before its length; the
            // older format keeps string tables here.
            return SkipFields(modern ? 1 : 0);
        case StringTables:
            return modern ? SkipFields(0) : Step::Malformed;
        default:
            return Step::Malformed;
        }
    }

    // Skips the given number of 32-bit fields, then a length and its bytes.
    Step SkipFields(int fields) {
        if (!stream.Skip(4u * fields))
            return Step::EndOfData;
        return SkipBlock();
    }

    Step SkipBlock() {
        std::int32_t length;
        if (!stream.Read(length))
            return Step::EndOfData;
        if (length < 0)
            return Step::Malformed;
        return stream.Skip(static_cast<std::uint32_t>(length)) ? Step::Next : Step::EndOfData;
    }

    void NoteFirstPositiveTick(int tick) {
        if (!firstPositiveTickFound && syncTickSeen && tick > 0) {
            info->firstPositiveTick = tick;
            firstPositiveTickFound = true;
        }
    }

    Step PacketMessage(int tick) {
        NoteFirstPositiveTick(tick);
        auto otherViews = static_cast<std::uint32_t>(reader.maxSplitScreenClients - 1) * ViewRecordSize;
        auto sequences = 2u * 4u;
        if (reader.outputMode != 2 && !ghostMode) {
            if (!stream.Skip(ViewRecordSize + otherViews + sequences))
                return Step::EndOfData;
            return SkipBlock();
        }
        // Only the first split-screen slot's view is ever looked at.
        ViewRecord view;
        if (!stream.Read(view))
            return Step::EndOfData;
        FirstView(tick, view);
        if (!stream.Skip(otherViews + sequences))
            return Step::EndOfData;
        return SkipBlock();
    }

    void FirstView(int tick, const ViewRecord& view) {
        if (!ghostMode) {
            console->Msg(
                "[%i] flags: %i | view origin: %.3f/%.3f/%.3f | view angles: %.3f/%.3f/%.3f | local view "
                "angles: %.3f/%.3f/%.3f\n",
                tick, view.flags, view.viewOrigin[0], view.viewOrigin[1], view.viewOrigin[2],
                view.viewAngles[0], view.viewAngles[1], view.viewAngles[2], view.localViewAngles[0],
                view.localViewAngles[1], view.localViewAngles[2]);
            return;
        }
        // The player's pose is only meaningful from the first message of play on.
        if (tick == 0) {
            poseCaptureArmed = true;
            return;
        }
        if (!poses || !poseCaptureArmed || tick < 0 || tick == lastPoseTick)
            return;
        (*poses)[tick] = GhostPose{view.viewOrigin[0], view.viewOrigin[1], view.viewOrigin[2],
                                   view.viewAngles[0], view.viewAngles[1], view.viewAngles[2]};
        lastPoseTick = tick;
    }

    Step CommandMessage(int tick) {
        std::int32_t length;
        if (!stream.Read(length))
            return Step::EndOfData;
        if (length < 0)
            return Step::Malformed;
        std::string storage;
        const auto stored = stream.ReadView(static_cast<std::size_t>(length), storage);
        if (!stored)
            return Step::EndOfData;
        if (reader.outputMode > 0 && !ghostMode)
            console->Msg("[%i] %s\n", tick, std::string(CommandText(*stored)).c_str());
        Command(tick, *stored);
        return Step::Next;
    }

    // The stored text ends with a NUL; the command is what comes before it.
    static std::string_view CommandText(std::string_view stored) {
        return stored.substr(0, stored.find('\0'));
    }

    // Whether the command before the stored text's NUL holds the segment marker. Most demos hold
    // hundreds of commands and the marker is rare, so the search steps over every window whose
    // last byte cannot end the marker by as far as that byte allows; the text before a found
    // marker is looked at for a NUL only then.
    static bool HoldsSegmentMarker(std::string_view stored) {
        constexpr std::size_t last = SegmentMarker.size() - 1;
        for (std::size_t i = 0; i + last < stored.size();) {
            const char end = stored[i + last];
            if (end == SegmentMarker[last] &&
                std::equal(SegmentMarker.begin(), SegmentMarker.end() - 1, stored.begin() + i)) {
                return stored.substr(0, i).find('\0') == std::string_view::npos;
            }
            i += MarkerSteps[static_cast<unsigned char>(end)];
        }
        return false;
    }

    // A command holding the segment marker ends a chamber segment at its tick.
    void Command(int tick, std::string_view stored) {
        if (HoldsSegmentMarker(stored)) {
            console->ConColorMsg(Color(0, 255, 0, 255), "Segment length -> %d ticks: %.3fs\n", tick,
                                 tick / SegmentTickrate);
            info->segmentTick = tick;
        }
    }

    DemoReader& reader;
    DemoStream& stream;
    DemoInfo* info;
    bool ghostMode;
    GhostPoses* poses;
    static constexpr std::uint16_t HeaderAlone = 0xfffe;
    static constexpr std::uint16_t NotTaken = 0xffff;
    std::array<std::uint16_t, 256> fieldsBefore{};
    bool modern = true;
    bool syncTickSeen = false;
    bool firstPositiveTickFound = false;
    bool poseCaptureArmed = false;
    int lastPoseTick = 0;
};

bool RunGuarded(DemoReader& reader, DemoStream& stream, DemoInfo* info, bool ghostMode, GhostPoses* poses) {
    try {
        return MessageLoop(reader, stream, info, ghostMode, poses).Run();
    } catch (const std::exception& error) {
        console->Warning(
            "MOX: Error occurred when trying to parse the demo file.\nIf you think this is an issue, "
            "report it at: %s\n%s\n",
            IssueTracker, error.what());
        return false;
    }
}

void PrintDemo(const std::string& name, const DemoInfo& info) {
    console->Print("Demo:     %s\n", name.c_str());
    console->Print("Client:   %s\n", info.clientName);
    console->Print("Map:      %s\n", info.mapName);
    console->Print("Ticks:    %i\n", info.playbackTicks);
    console->Print("Time:     %.3f\n", info.playbackTime);
    console->Print("Tickrate: %.3f\n", info.Tickrate());
}

// Demo names reach the plugin with either kind of path separator.
const char* BaseName(const char* path) {
    const char* base = path;
    for (const char* c = path; *c; ++c) {
        if (*c == '/' || *c == '\\')
            base = c + 1;
    }
    return base;
}

struct DemoOnHud {
    const char* name;
    int tick;
};

// A recording in progress wins over a playback; nothing shows while a save loads.
std::optional<DemoOnHud> ShownDemo(const DemoHudState& state) {
    if (state.savePending)
        return std::nullopt;
    if (state.recording && state.recordingName && *state.recordingName)
        return DemoOnHud{state.recordingName, state.recordingTick};
    if (state.playing && state.playingName)
        return DemoOnHud{state.playingName, state.playingTick};
    return std::nullopt;
}

} // namespace

float DemoInfo::IntervalPerTick() const {
    if (auto interval = HeaderIntervalPerTick(*this)) {
        return *interval;
    }
    return 1.0f / RunningGameTickrate();
}

float DemoInfo::Tickrate() const {
    if (HeaderIntervalPerTick(*this)) {
        return playbackTicks / playbackTime;
    }
    return RunningGameTickrate();
}

bool DemoReader::Parse(std::string path, DemoInfo* info, bool ghostMode, GhostPoses* poses) {
    if (!path.ends_with(".dem"))
        path += ".dem";
    console->DevMsg("Trying to parse \"%s\"...\n", path.c_str());

    auto opened = Utils::OpenRegularFile(path);
    if (!opened)
        return false;
    // The stream keeps a buffer of its own; a second one in stdio would only copy.
    std::setvbuf(opened->file.get(), nullptr, _IONBF, 0);
    DemoStream stream(opened->file.get(), opened->size);
    return RunGuarded(*this, stream, info, ghostMode, poses);
}

bool DemoReader::ParseBuffer(std::span<const std::byte> bytes, DemoInfo* info, bool ghostMode,
                             GhostPoses* poses) {
    DemoStream stream(bytes);
    return RunGuarded(*this, stream, info, ghostMode, poses);
}

void DemoReader::AdjustTime(DemoInfo* info) {
    float interval = info->IntervalPerTick();
    if (!info->ticks.empty())
        info->playbackTicks = info->ticks.back();
    else if (info->playbackTicks < 0)
        info->playbackTicks = 0;
    info->playbackTime = info->playbackTicks * interval;
}

void TimeDemo(const std::string& gameDirectory, const std::string& name, int outputMode) {
    DemoReader reader;
    reader.outputMode = outputMode;
    DemoInfo info{};
    if (!reader.Parse(gameDirectory + "/" + name, &info, false, nullptr)) {
        console->Print("Could not parse \"%s\"!\n", name.c_str());
        return;
    }
    DemoReader::AdjustTime(&info);
    PrintDemo(name, info);
}

void TimeDemos(const std::string& gameDirectory, std::span<const std::string> names, int outputMode) {
    DemoReader reader;
    reader.outputMode = outputMode;
    // Wide enough that no number of demos can overflow it.
    long long totalTicks = 0;
    double totalTime = 0;
    bool anyParsed = false;
    for (const auto& name : names) {
        DemoInfo info{};
        if (!reader.Parse(gameDirectory + "/" + name, &info, false, nullptr)) {
            console->Print("Could not parse \"%s\"!\n", name.c_str());
            continue;
        }
        DemoReader::AdjustTime(&info);
        PrintDemo(name, info);
        console->Print("---------------\n");
        totalTicks += info.playbackTicks;
        totalTime += info.playbackTime;
        anyParsed = true;
    }
    if (anyParsed) {
        console->Print("Total Ticks: %lld\n", totalTicks);
        console->Print("Total Time: %.3f\n", totalTime);
    }
}

void DemoHudText(int mode, const DemoHudState& state, char (&out)[128]) {
    auto shown = ShownDemo(state);
    if (!shown)
        std::snprintf(out, sizeof out, "demo: -");
    else if (mode == 2)
        std::snprintf(out, sizeof out, "demo: %s %i", BaseName(shown->name), shown->tick);
    else
        std::snprintf(out, sizeof out, "demo: %s %i (%.3f)", shown->name, shown->tick,
                      shown->tick * state.intervalPerTick);
}

MOX_VARIABLE(mox_time_demo_dev, "mox_time_demo_dev", "0", 0.0f,
             "Printing mode when using mox_time_demo.\n0 = Default,\n1 = Console commands,\n2 = "
             "Console commands & packets.\n");
MOX_VARIABLE(mox_hud_demo, "mox_hud_demo", "0", 0.0f, 2.0f, "Draws name, tick and time of current demo.\n");

namespace {

DemoHudState CurrentDemoHudState() {
    DemoHudState state{};
    state.savePending = engine->pendingSaveName != nullptr && engine->pendingSaveName[0] != '\0';
    if (auto* recorder = engine->demorecorder) {
        state.recording = recorder->engineRecording != nullptr && *recorder->engineRecording;
        state.recordingName = recorder->currentDemoName.c_str();
        state.recordingTick = recorder->GetTick();
    }
    if (auto* player = engine->demoplayer; player != nullptr && player->IsPlaying()) {
        state.playing = true;
        state.playingName = player->demoFileName != nullptr ? player->demoFileName : "";
        state.playingTick = player->GetTick();
    }
    state.intervalPerTick = engine->TicksToSeconds(1);
    return state;
}

void PaintDemoHud(HudContext* ctx, int mode) {
    char text[HudContext::LineBufferSize];
    DemoHudText(mode, CurrentDemoHudState(), text);
    ctx->DrawElement("%s", text);
}

HudModeElement demoHud(&mox_hud_demo, PaintDemoHud, HudType::InGame | HudType::Paused | HudType::Loading,
                       true, 0);

} // namespace

namespace {

constexpr const char* TimeDemoHelp =
    "mox_time_demo <demo_name> - parses a demo and prints some information about it\n";
constexpr const char* TimeDemosHelp =
    "mox_time_demos <demo_name> [demo_name2]... - parses multiple demos and prints the total sum of them\n";

void TimeDemoCommand(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", TimeDemoHelp);
        return;
    }
    std::string name = args[1];
    if (name.empty()) {
        const char* playing = engine->demoplayer ? engine->demoplayer->demoFileName : nullptr;
        if (!playing || !*playing) {
            console->Print("No demo was recorded or played back!\n");
            return;
        }
        name = playing;
    }
    TimeDemo(engine->GetGameDirectory(), name, mox_time_demo_dev.GetInt());
}

void TimeDemosCommand(const CommandArgs& args) {
    if (args.ArgC() < 2) {
        console->Print("%s", TimeDemosHelp);
        return;
    }
    std::vector<std::string> names;
    for (int i = 1; i < args.ArgC(); ++i)
        names.emplace_back(args[i]);
    TimeDemos(engine->GetGameDirectory(), names, mox_time_demo_dev.GetInt());
}

} // namespace

MOX_COMMAND(mox_time_demo, "mox_time_demo", TimeDemoCommand, TimeDemoHelp, 0,
            CompleteFiles<FileCompletions::timeDemo>);
MOX_COMMAND(mox_time_demos, "mox_time_demos", TimeDemosCommand, TimeDemosHelp, 0,
            CompleteFiles<FileCompletions::timeDemos>);
