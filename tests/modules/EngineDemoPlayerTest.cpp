// The demo player: the records read back from played demos, the header printed at playback start,
// the commands a demo may not run, and the queue of demos, in process and in the testbed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "demo/DemoCustomRecord.hpp"
#include "games/OffsetTable.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "support/ConsoleCapture.hpp"
#include "support/DemoWriter.hpp"
#include "support/FakeEngine.hpp"
#include "support/PluginInTestbed.hpp"
#include "Utils/Command.hpp"
#include "Utils/Event.hpp"

// Declared outside the unnamed namespace on purpose. Inside it, the declaration would name a
// separate object with internal linkage and not the plugin's command.
extern ConsoleCommand mox_skiptodemo;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A record: the type byte, then fields given as bytes, texts (zero added) and little-endian words.
class RecordBytes {
public:
    // The type byte comes first in a record, so it is taken by the constructor; the other calls
    // append and return the builder, which lets a record be written as one chain in field order.
    explicit RecordBytes(std::uint8_t type) { bytes.push_back(type); }
    RecordBytes& Byte(std::uint8_t value) {
        bytes.push_back(value);
        return *this;
    }
    RecordBytes& Text(const std::string& text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
        return *this;
    }
    // Adds the characters without a zero, for records whose last text is cut off.
    RecordBytes& Raw(const std::string& text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    // Lowest byte first: 300 is 0x12C and becomes 2C 01 00 00. Signed values go through the same
    // path in two's complement, so 0xFFFFFFFF is read back as -1.
    RecordBytes& Word(std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        }
        return *this;
    }
    // The float's bit pattern is copied and then written as a word, so 1.25 (0x3FA00000) becomes
    // 00 00 A0 3F. A cast to an integer would convert the number and lose the fraction.
    RecordBytes& Float(float value) {
        std::uint32_t raw;
        std::memcpy(&raw, &value, sizeof(raw));
        return Word(raw);
    }
    // Implicit, so that a finished chain can be handed to anything that takes bytes; it yields a
    // copy.
    operator Bytes() const { return bytes; }

private:
    Bytes bytes;
};

// --- decoding -------------------------------------------------------------------------------

class RecordDecoding : public testing::Test {
protected:
    void SetUp() override { Offsets::FillDefaults(); }
};

TEST_F(RecordDecoding, ReadsEveryTypesFields) {
    using namespace DemoCustomRecord;
    // A refused record fails the check on the fault and is replaced by a default one, so the test
    // goes on. The std::get around each call checks the type too: it throws when the variant holds
    // another kind of record.
    auto decode = [](const Bytes& bytes) {
        auto decoded = Decode(bytes);
        EXPECT_EQ(decoded.fault, "");
        return decoded.record.value_or(Record{});
    };

    const auto timescale = std::get<TimescaleRecord>(decode(RecordBytes(1).Float(1.25f)));
    EXPECT_EQ(timescale.ratio, 1.25f);

    const auto cvar = std::get<CvarRecord>(decode(RecordBytes(2).Text("cl_fov").Text("90")));
    EXPECT_EQ(cvar.name, "cl_fov");
    EXPECT_EQ(cvar.value, "90");

    // Types 3 and 4 decode to the same structure. Type 3 has no slot byte and must leave the slot
    // empty rather than 0, since 0 is a valid player. An empty last text is a valid parameter.
    const auto input = std::get<EntityInputRecord>(
        decode(RecordBytes(3).Text("door").Text("prop_door").Text("Open").Text("")));
    EXPECT_EQ(input.slot, std::nullopt);
    EXPECT_EQ(input.targetName, "door");
    EXPECT_EQ(input.className, "prop_door");
    EXPECT_EQ(input.inputName, "Open");
    EXPECT_EQ(input.parameter, "");

    const auto withSlot =
        std::get<EntityInputRecord>(decode(RecordBytes(4).Byte(1).Text("t").Text("c").Text("i").Text("p")));
    EXPECT_EQ(withSlot.slot, 1);
    EXPECT_EQ(withSlot.parameter, "p");

    // The portal byte is 7, not 1, to show that it is tested against zero and not compared with a
    // single value.
    const auto portal =
        std::get<PortalRecord>(decode(RecordBytes(5).Byte(1).Byte(7).Float(1.5f).Float(-2.0f).Float(64.0f)));
    EXPECT_EQ(portal.slot, 1);
    EXPECT_TRUE(portal.orange) << "any non-zero portal byte is the second portal";
    EXPECT_EQ(portal.position.x, 1.5f);
    EXPECT_EQ(portal.position.y, -2.0f);
    EXPECT_EQ(portal.position.z, 64.0f);

    EXPECT_EQ(std::get<ChallengeFlagsRecord>(decode(RecordBytes(6).Byte(1))).slot, 1);
    EXPECT_EQ(std::get<CrouchFlyRecord>(decode(RecordBytes(7).Byte(0))).slot, 0);
    EXPECT_EQ(std::get<PauseRecord>(decode(RecordBytes(8).Word(0xFFFFFFFF))).ticks, -1);

    const auto wait = std::get<WaitRunRecord>(decode(RecordBytes(9).Word(300).Text("echo a; echo b")));
    EXPECT_EQ(wait.tick, 300);
    EXPECT_EQ(wait.command, "echo a; echo b");
}

TEST_F(RecordDecoding, ReadsBackWhatTheRecorderEncodes) {
    using namespace DemoCustomRecord;
    auto decode = [](const std::vector<std::uint8_t>& bytes) {
        auto decoded = Decode(bytes);
        EXPECT_EQ(decoded.fault, "");
        return decoded.record.value_or(Record{});
    };

    EXPECT_EQ(std::get<TimescaleRecord>(decode(EncodeTimescale(0.5f))).ratio, 0.5f);
    const auto cvar = std::get<CvarRecord>(decode(EncodeCvar("host_timescale", "1")));
    EXPECT_EQ(cvar.name + "=" + cvar.value, "host_timescale=1");
    // A null parameter has to be encoded as an empty text: the record still needs its fourth zero,
    // or decoding would find it too short.
    const auto input = std::get<EntityInputRecord>(decode(EncodeEntityInput("a", "b", "c", nullptr)));
    EXPECT_EQ(input.slot, std::nullopt);
    EXPECT_EQ(input.targetName + input.className + input.inputName + "|" + input.parameter, "abc|");
    const auto slotted = std::get<EntityInputRecord>(decode(EncodeEntityInputSlot(1, "a", "b", "c", "d")));
    EXPECT_EQ(slotted.slot, 1);
    EXPECT_EQ(slotted.parameter, "d");
    const auto portal = std::get<PortalRecord>(decode(EncodePortal(1, true, Vector3f(-1.0f, 2.5f, 3.0f))));
    EXPECT_EQ(portal.slot, 1);
    EXPECT_TRUE(portal.orange);
    EXPECT_EQ(portal.position.y, 2.5f);
    EXPECT_EQ(std::get<ChallengeFlagsRecord>(decode(EncodeChallengeFlags(1))).slot, 1);
    EXPECT_EQ(std::get<CrouchFlyRecord>(decode(EncodeCrouchFly(0))).slot, 0);
    EXPECT_EQ(std::get<PauseRecord>(decode(EncodePauseTicks(77))).ticks, 77);
    // The tick is signed, and a negative one must survive the trip through the unsigned bytes.
    const auto wait = std::get<WaitRunRecord>(decode(EncodeWaitRun(-5, "echo x")));
    EXPECT_EQ(wait.tick, -5);
    EXPECT_EQ(wait.command, "echo x");
}

// The fault text is compared in full because it becomes the ending of the message shown for a
// dropped record.
struct BadRecord {
    const char* name;
    Bytes bytes;
    const char* fault;
};

// GoogleTest picks this up to print the parameter. Its fallback for a structure like this one
// would be a dump of raw bytes, pointers included.
void PrintTo(const BadRecord& record, std::ostream* out) {
    *out << record.name;
}

class BadRecords : public RecordDecoding, public testing::WithParamInterface<BadRecord> {};

TEST_P(BadRecords, AreRefusedWithTheirFault) {
    const auto decoded = DemoCustomRecord::Decode(GetParam().bytes);
    EXPECT_FALSE(decoded.record.has_value());
    EXPECT_EQ(decoded.fault, GetParam().fault);
}

// A record must match its layout exactly. A timescale needs 4 bytes after the type and gets 3
// here. A portal is 1 type, 1 slot, 1 colour and 12 position bytes, 15 in all, so 14 is short and
// 16 is long. Slots other than 0 and 1 are refused even when everything else fits, and 255 is one
// of those, not -1.
INSTANTIATE_TEST_SUITE_P(
    Records, BadRecords,
    testing::Values(
        BadRecord{"Empty", {}, "empty record"},
        BadRecord{"TimescaleShort", RecordBytes(1).Byte(0).Byte(0).Byte(0x80),
                  "record ends inside its fields"},
        BadRecord{"CvarValueUnterminated", RecordBytes(2).Text("cl_fov").Raw("90"),
                  "record ends inside its fields"},
        BadRecord{"CvarTrailingByte", RecordBytes(2).Text("a").Text("b").Byte(1),
                  "record longer than its fields"},
        BadRecord{"InputWithThreeTexts", RecordBytes(3).Text("t").Text("c").Text("i"),
                  "record ends inside its fields"},
        BadRecord{"InputLastTextUnterminated", RecordBytes(3).Text("t").Text("c").Text("i").Raw("param"),
                  "record ends inside its fields"},
        BadRecord{"InputSlotOnly", RecordBytes(4).Byte(0), "record ends inside its fields"},
        BadRecord{"InputSlotTwo", RecordBytes(4).Byte(2).Text("t").Text("c").Text("i").Text("p"),
                  "no such player slot"},
        BadRecord{"PortalFourteenBytes",
                  RecordBytes(5).Byte(0).Byte(0).Float(1).Float(2).Byte(0).Byte(0).Byte(0),
                  "record ends inside its fields"},
        BadRecord{"PortalSixteenBytes", RecordBytes(5).Byte(0).Byte(0).Float(1).Float(2).Float(3).Byte(0),
                  "record longer than its fields"},
        BadRecord{"PortalSlot255", RecordBytes(5).Byte(255).Byte(0).Float(1).Float(2).Float(3),
                  "no such player slot"},
        BadRecord{"FlagsWithoutSlot", RecordBytes(6), "record ends inside its fields"},
        BadRecord{"FlagsSlotTwo", RecordBytes(6).Byte(2), "no such player slot"},
        BadRecord{"FlyTwoSlots", RecordBytes(7).Byte(0).Byte(1), "record longer than its fields"},
        BadRecord{"PauseSixBytes", RecordBytes(8).Word(5).Byte(0), "record longer than its fields"},
        BadRecord{"WaitTickCut", RecordBytes(9).Byte(1).Byte(0), "record ends inside its fields"},
        BadRecord{"WaitCommandUnterminated", RecordBytes(9).Word(3).Raw("echo"),
                  "record ends inside its fields"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordDecoding, TypesOfANewerWriterAreNeitherReadNorFaulty) {
    // The known types run from 1 to 9, and these values lie on both sides of them. With neither a
    // record nor a fault, the caller can skip such a record silently, so demos from a newer writer
    // play without complaints.
    for (std::uint8_t type : {0, 10, 255}) {
        const auto decoded = DemoCustomRecord::Decode(Bytes(RecordBytes(type).Byte(1).Byte(2)));
        EXPECT_FALSE(decoded.record.has_value()) << int(type);
        EXPECT_EQ(decoded.fault, "") << int(type);
    }
}

// --- what the player does with the records ----------------------------------------------------

std::vector<DemoCustomRecord::Record> fed;
void Feed(const DemoCustomRecord::Record& record) {
    fed.push_back(record);
}

class RecordFeed : public RecordDecoding {
protected:
    void SetUp() override {
        // The base fixture fills the offsets first. The feed is then set on the player directly,
        // so these tests need no engine and no running playback.
        RecordDecoding::SetUp();
        fed.clear();
        player->ruleFeed = Feed;
    }
    void TearDown() override { delete player; }

    void Read(const Bytes& bytes) { player->ReadCustomRecord(bytes.data(), static_cast<int>(bytes.size())); }

    support::ConsoleCapture console;
    // Zero-filled before the constructor's work shows, which fits the tick of 0 in the messages
    // below: no playback has set another one.
    EngineDemoPlayer* player = CreateZeroFilled<EngineDemoPlayer>();
};

TEST_F(RecordFeed, OnlyTheRecordsOfTheLiveRunsEventsReachTheRules) {
    // One record of each type from 1 to 9, with type 3 last. Timescale, variable, pause and wait
    // records are accepted but not passed on, so five of the nine arrive, in the order they were
    // read.
    Read(RecordBytes(1).Float(2.0f));
    Read(RecordBytes(2).Text("m_yaw").Text("0.022"));
    Read(RecordBytes(4).Byte(1).Text("button").Text("prop_button").Text("Press").Text(""));
    Read(RecordBytes(5).Byte(0).Byte(0).Float(1).Float(2).Float(3));
    Read(RecordBytes(6).Byte(0));
    Read(RecordBytes(7).Byte(1));
    Read(RecordBytes(8).Word(30));
    Read(RecordBytes(9).Word(12).Text("echo later"));
    Read(RecordBytes(3).Text("relay").Text("logic_relay").Text("Trigger").Text(""));

    ASSERT_EQ(fed.size(), 5u);
    const auto& input = std::get<DemoCustomRecord::EntityInputRecord>(fed[0]);
    EXPECT_EQ(input.slot, 1);
    EXPECT_EQ(input.targetName, "button");
    EXPECT_TRUE(std::holds_alternative<DemoCustomRecord::PortalRecord>(fed[1]));
    EXPECT_EQ(std::get<DemoCustomRecord::ChallengeFlagsRecord>(fed[2]).slot, 0);
    EXPECT_EQ(std::get<DemoCustomRecord::CrouchFlyRecord>(fed[3]).slot, 1);
    EXPECT_EQ(std::get<DemoCustomRecord::EntityInputRecord>(fed[4]).slot, std::nullopt);
    // No output means that the four withheld records were left out by their type and not dropped
    // as faulty.
    EXPECT_EQ(console.Text(), "");
}

TEST_F(RecordFeed, ABadRecordIsDroppedWithADeveloperMessage) {
    Read(RecordBytes(6).Byte(3));
    // The size in the message counts the type byte: 1 for the type, 1 for the slot, 2 for "t" with
    // its zero and 12 for the unterminated text make 16.
    Read(RecordBytes(4).Byte(0).Text("t").Raw("unterminated"));

    EXPECT_TRUE(fed.empty());
    ASSERT_EQ(console.Lines().size(), 2u);
    EXPECT_EQ(console.Lines()[0].function, "DevMsg");
    EXPECT_EQ(console.Lines()[0].text,
              "MOX: Dropped a demo record at tick 0 (type 6, 2 bytes): no such player slot.\n");
    EXPECT_EQ(console.Lines()[1].text,
              "MOX: Dropped a demo record at tick 0 (type 4, 16 bytes): record ends inside its fields.\n");
}

// --- playback start and stop, in process -----------------------------------------------------

// An engine demo player as the plugin finds it: the client state's Disconnect code holds, at the
// demo-player address offset, the address of the pointer to the player object.
struct FakeDemoPlayer {
    // Must be the first member, as an object's table pointer is expected in its first word.
    const void* const* table;
    char fileName[260];
};

// Shared by the fake engine functions, which are plain functions without access to the fixture.
// Two members record order instead of counts: playingAtDemoStop tells whether the engine was still
// playing when the stop event arrived, and printsAtDemoStart how many console lines existed when
// the start event did.
struct FakePlayerState {
    bool playing = false;
    bool startSucceeds = true;
    int stops = 0;
    bool playingAtDemoStop = false;
    int demoStarts = 0;
    int demoStops = 0;
    std::size_t printsAtDemoStart = 0;
} fakePlayer;

bool MOX_THISCALL FakeStart(FakeDemoPlayer* player, const char* name, bool) {
    // A refusal leaves the name and the playing state untouched, like an engine that never opened
    // the demo.
    if (!fakePlayer.startSucceeds) {
        return false;
    }
    std::snprintf(player->fileName, sizeof(player->fileName), "%s", name);
    fakePlayer.playing = true;
    return true;
}
void MOX_THISCALL FakeStop(FakeDemoPlayer*) {
    fakePlayer.playing = false;
    ++fakePlayer.stops;
}
bool MOX_THISCALL FakeIsPlaying(FakeDemoPlayer*) {
    return fakePlayer.playing;
}
int MOX_THISCALL FakeNothing(FakeDemoPlayer*) {
    return 0;
}

// The function below returns a pointer into this string, which is valid until the string is next
// changed. It is therefore set before the player's Init and left alone during the test.
std::string fakeGameDirectory;
const char* FakeGameDirectory() {
    return fakeGameDirectory.c_str();
}

class PlaybackEvents : public testing::Test {
protected:
    void SetUp() override {
        Offsets::FillDefaults();
        // The state is global, so counts of an earlier test would otherwise carry over.
        fakePlayer = {};
        // A word before each table, as the compiler lays one out, and a null after the last slot.
        playerTable.fill(reinterpret_cast<const void*>(&FakeNothing));
        playerTable.front() = nullptr;
        playerTable.back() = nullptr;
        // Slot n sits at index n + 1, because index 0 holds the word in front of the table. The 22
        // entries thus leave 20 slots between the leading word and the closing null, and the
        // offsets used must stay within them.
        playerTable[1 + Offsets::StartPlayback] = reinterpret_cast<const void*>(&FakeStart);
        playerTable[1 + Offsets::StopPlayback] = reinterpret_cast<const void*>(&FakeStop);
        playerTable[1 + Offsets::IsPlayingBack] = reinterpret_cast<const void*>(&FakeIsPlaying);
        player.table = playerTable.data() + 1;

        playerPointer = &player;
        const auto pointerAddress = reinterpret_cast<std::uintptr_t>(&playerPointer);
        // Two steps of indirection are kept as in the engine: the code bytes hold the address of
        // playerPointer, and that in turn holds the address of the player. Storing the player's
        // own address here would make its table pointer be taken for the object.
        std::memcpy(disconnectCode.data() + Offsets::DemoPlayerAddress, &pointerAddress,
                    sizeof(pointerAddress));
        // The slots all lead to the same bytes, so the lookup reaches the prepared code whichever
        // index Disconnect has.
        clientTable.fill(disconnectCode.data());
        clientTable.front() = nullptr;
        clientTable.back() = nullptr;
        clientState.table = clientTable.data() + 1;
        engine->clientState = VtableHook::Create(&clientState, false, false);
        engine->getGameDirectory = FakeGameDirectory;
        fakeGameDirectory =
            (fs::temp_directory_path() / ("mox-playback-" + std::to_string(getpid()))).string();
        fs::create_directories(fakeGameDirectory);

        // The counts are taken before this fixture registers its own handlers, so that TearDown
        // can tell how many to remove.
        startHandlers = Event::Handlers<Event::DEMO_START>().size();
        stopHandlers = Event::Handlers<Event::DEMO_STOP>().size();
        Event::Register<Event::DEMO_START>([this](Event::DemoStart) {
            // Counts the lines already printed when the event comes; compared with the final
            // number, this shows whether the header was complete by then.
            ++fakePlayer.demoStarts;
            fakePlayer.printsAtDemoStart = console.Lines().size();
        });
        Event::Register<Event::DEMO_STOP>([](Event::DemoStop) {
            ++fakePlayer.demoStops;
            fakePlayer.playingAtDemoStop = fakePlayer.playing;
        });
        // Comes last: Init follows the faked code to the player and hooks its table, so tables,
        // pointers and directory must be in place by now.
        ASSERT_TRUE(engine->demoplayer->Init());
    }
    void TearDown() override {
        // Hooks come off while the fake player and its table still exist.
        engine->demoplayer->Shutdown();
        auto& starts = Event::Handlers<Event::DEMO_START>();
        // Removes the surplus over the saved count from the front, which relies on Register
        // placing new handlers ahead of older ones: with 3 before and 4 now, the first one goes.
        // The start handler holds this fixture's address and must not outlive it.
        starts.erase(starts.begin(),
                     starts.begin() + static_cast<std::ptrdiff_t>(starts.size() - startHandlers));
        auto& stops = Event::Handlers<Event::DEMO_STOP>();
        stops.erase(stops.begin(), stops.begin() + static_cast<std::ptrdiff_t>(stops.size() - stopHandlers));
        std::error_code ignored;
        fs::remove_all(fakeGameDirectory, ignored);
    }

    bool Start(const char* name) {
        using Function = bool(MOX_THISCALL*)(FakeDemoPlayer*, const char*, bool);
        // Reads the table pointer at the time of the call. After Init that is the hooked table, so
        // the call enters the plugin first, as one from the engine would.
        return reinterpret_cast<Function>(player.table[Offsets::StartPlayback])(&player, name, false);
    }
    void Stop() {
        using Function = void(MOX_THISCALL*)(FakeDemoPlayer*);
        reinterpret_cast<Function>(player.table[Offsets::StopPlayback])(&player);
    }

    std::vector<std::string> Prints() const {
        std::vector<std::string> texts;
        // Keeps the coloured prints alone, so developer messages do not disturb the comparisons
        // with the header lines.
        for (const auto& line : console.Lines()) {
            if (line.function == "ConColorMsg") {
                texts.push_back(line.text);
            }
        }
        return texts;
    }

    support::FakeEngine fake;
    support::ConsoleCapture console;
    FakeDemoPlayer player{};
    FakeDemoPlayer* playerPointer = nullptr;
    std::array<const void*, 22> playerTable{};
    std::array<std::uint8_t, 128> disconnectCode{};
    std::array<const void*, 20> clientTable{};
    struct {
        const void* const* table;
    } clientState{};
    std::size_t startHandlers = 0;
    std::size_t stopHandlers = 0;
};

TEST_F(PlaybackEvents, AParsedDemoPrintsItsHeaderThenStartsTheDemoEvent) {
    auto demo = DemoWriter();
    // The header states 0.5 seconds for 30 ticks, from which the printed rate of 60 follows. The
    // last message is at tick 30 too, so the header's values need no correction.
    demo.Header("runner", "sp_a1_intro3", 0.5f, 30).SignOn(0).SyncTick(0).Packet(30).Stop(30);
    demo.Save(fs::path(fakeGameDirectory) / "good.dem");

    EXPECT_TRUE(Start("good"));
    EXPECT_EQ(fakePlayer.demoStarts, 1);
    EXPECT_EQ(Prints(),
              (std::vector<std::string>{"Client:   runner\n", "Map:      sp_a1_intro3\n", "Ticks:    30\n",
                                        "Time:     0.500\n", "Tickrate: 60.000\n"}));
    // The number of lines at the event equals the number at the end, so nothing was printed after
    // the handlers ran.
    EXPECT_EQ(fakePlayer.printsAtDemoStart, console.Lines().size()) << "the header comes first";
    EXPECT_EQ(engine->demoplayer->levelName, "sp_a1_intro3");
}

TEST_F(PlaybackEvents, NoDemoEventWhenTheEngineRefusesOrTheReaderCannotParse) {
    fakePlayer.startSucceeds = false;
    EXPECT_FALSE(Start("good"));
    EXPECT_TRUE(Prints().empty()) << "nothing to parse when the engine plays nothing";

    fakePlayer.startSucceeds = true;
    // The fake engine accepts any name, so playback starts although no such file exists. The call
    // must still report the engine's success, while the demo event is held back.
    EXPECT_TRUE(Start("missing"));
    EXPECT_EQ(Prints(), std::vector<std::string>{"Could not parse \"missing\"!\n"});
    EXPECT_EQ(fakePlayer.demoStarts, 0);
}

TEST_F(PlaybackEvents, TheStopEventComesBeforeTheEnginesStopAndOnlyWhileADemoPlays) {
    // Playing is set by hand, which lets the stop be tested without a demo file.
    fakePlayer.playing = true;
    Stop();
    EXPECT_EQ(fakePlayer.demoStops, 1);
    // True only if the event ran before the engine's function, as that function clears the playing
    // state.
    EXPECT_TRUE(fakePlayer.playingAtDemoStop);
    EXPECT_EQ(fakePlayer.stops, 1);

    // Nothing plays any more, so no second event is due, but the call must still be passed on.
    Stop();
    EXPECT_EQ(fakePlayer.demoStops, 1);
    EXPECT_EQ(fakePlayer.stops, 2) << "the engine's stop runs all the same";
}

TEST_F(PlaybackEvents, ShutdownGivesThePlayerItsOwnTableBack) {
    EXPECT_NE(player.table, playerTable.data() + 1);
    // TearDown calls Shutdown once more after this, so a repeated call has to be harmless.
    engine->demoplayer->Shutdown();
    EXPECT_EQ(player.table, playerTable.data() + 1);
}

// --- the queue's completion -------------------------------------------------------------------

TEST(SkipToDemoCompletion, OffersQueuedNamesHoldingTheTextCutToTheEnginesLines) {
    support::FakeEngine fake;
    auto& queue = engine->demoplayer->queue;
    // Together with the 70 names added below the queue has 74 entries, more than the 64 lines the
    // engine's buffer has room for.
    queue = {"runs/a", "runs/b", "other", std::string(80, 'x')};
    for (int i = 0; i < 70; ++i) {
        queue.push_back("many/" + std::to_string(i));
    }
    // The buffer has 64 lines of 64 characters, closing zero included. The completion may write
    // neither a 65th line nor beyond the end of one.
    char lines[64][64] = {};
    auto complete = mox_skiptodemo.Record()->completion;

    ASSERT_EQ(complete("mox_skiptodemo runs", lines), 2);
    EXPECT_STREQ(lines[0], "mox_skiptodemo runs/a");
    EXPECT_STREQ(lines[1], "mox_skiptodemo runs/b");

    ASSERT_EQ(complete("mox_skiptodemo xx", lines), 1);
    // A line holds 63 characters besides its zero. The command and its space take 15, so 48 of the
    // 80 letters remain.
    EXPECT_EQ(std::string(lines[0]), "mox_skiptodemo " + std::string(48, 'x'));

    EXPECT_EQ(complete("mox_skiptodemo ", lines), 64);
    EXPECT_STREQ(lines[0], "mox_skiptodemo runs/a");
    EXPECT_STREQ(lines[63], "mox_skiptodemo many/59");
}

// --- in the testbed ---------------------------------------------------------------------------

// The game directory is shared by the test processes that run side by side: names carry the
// test's name and the process.
std::string UniqueName(const std::string& base) {
    // The same base gives the same name throughout a test, which lets a test ask for a name again
    // instead of storing it. Characters other than letters, digits and the underscore are removed,
    // so the result needs no quoting on a command line.
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->name()) + "_" + std::to_string(getpid()) + "_" + base;
    std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '_'; });
    return name;
}

// A demo of a level from tick 0 to lastTick, with room for messages in between.
DemoWriter Demo(int lastTick, const std::string& map = "sp_a1_intro1") {
    DemoWriter demo;
    // The time is derived from the ticks, which fixes the rate at 60 whatever the length. The
    // result is not complete: the caller adds its messages and then closes the demo with End.
    demo.Header("player", map, static_cast<float>(lastTick) / 60.0f, lastTick);
    demo.SignOn(0).SyncTick(0).Packet(1);
    return demo;
}

// Closes the demo passed in and returns that same object, so the caller's variable is changed as
// well.
DemoWriter& End(DemoWriter& demo, int lastTick) {
    return demo.Packet(lastTick).Stop(lastTick);
}

// A custom-data message as the engine records it: the engine's 8 bytes, then the record.
DemoWriter& CustomRecord(DemoWriter& demo, int tick, const Bytes& record, int callbackIndex = 0) {
    demo.MessageStart(8, tick)
        .Int32(callbackIndex)
        .Int32(static_cast<std::int32_t>(8 + record.size()))
        .Fill(8);
    for (auto byte : record) {
        demo.Byte(byte);
    }
    return demo;
}

class DemoPlayerInTestbed : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin.Load()); }
    void TearDown() override {
        // Errors are ignored because a file may be gone already, for instance when its folder is
        // in the list too.
        for (const auto& path : written) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }

    // Saves the demo as name.dem below the game directory; gives the name.
    std::string Save(const std::string& name, const DemoWriter& demo) {
        const fs::path path = fs::path(host.GameDirectory()) / (name + ".dem");
        // The name may contain a folder, as the folder test uses, so missing parents are created
        // first.
        fs::create_directories(path.parent_path());
        demo.Save(path);
        written.push_back(path);
        return name;
    }

    // The demos the engine started since the mark, in order.
    std::vector<std::string> Started() const {
        std::vector<std::string> names;
        for (const auto& text : plugin.NewTexts("Msg")) {
            constexpr std::string_view prefix = "Playing demo from ";
            if (text.starts_with(prefix)) {
                // Cuts off the prefix and the last two characters of the text, which follow the
                // name.
                names.push_back(text.substr(prefix.size(), text.size() - prefix.size() - 2));
            }
        }
        return names;
    }

    std::vector<std::string> PluginPrints() const { return plugin.PluginPrints(); }

    support::PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
    std::vector<fs::path> written;
};

TEST_F(DemoPlayerInTestbed, PrintsTheParsedHeaderWhenADemoStarts) {
    auto demo = Demo(90);
    const auto name = Save(UniqueName("header"), End(demo, 90));
    // Tick 150 is past the header's 90: the time comes from the last message, at the header's rate.
    auto longer = Demo(45, "sp_a2_laser_relays");
    const auto longerName = Save(UniqueName("longer"), End(longer, 150));

    host.Execute("playdemo " + name);
    EXPECT_EQ(PluginPrints(),
              (std::vector<std::string>{"Client:   player\n", "Map:      sp_a1_intro1\n", "Ticks:    90\n",
                                        "Time:     1.500\n", "Tickrate: 60.000\n"}));
    // Moves the mark past the first header, so that the second comparison sees the second demo's
    // lines alone.
    plugin.Mark();
    host.Execute("playdemo " + longerName);
    EXPECT_EQ(PluginPrints(),
              (std::vector<std::string>{"Client:   player\n", "Map:      sp_a2_laser_relays\n",
                                        "Ticks:    150\n", "Time:     2.500\n", "Tickrate: 60.000\n"}));
}

TEST_F(DemoPlayerInTestbed, ADemoTheEnginePlaysButTheReaderRefusesIsNamed) {
    auto demo = Demo(20);
    // The fake engine steps over this message while the plugin's reader rejects it. The two
    // therefore disagree, and the engine's playback must go on regardless.
    demo.MessageStart(12, 5).Int32(0);
    const auto name = Save(UniqueName("odd"), demo);

    host.Execute("playdemo " + name);
    EXPECT_EQ(host.EngineValue("demo_playing"), 1);
    EXPECT_EQ(PluginPrints(), std::vector<std::string>{"Could not parse \"" + name + "\"!\n"});
}

// Each line of the demo, whether it runs while mox_demo_blacklist is on (with the entries "sv_",
// "echo secret" and "say", the last added in quotes; an empty one is refused) and while it is off, and the
// commands the engine then runs (the line itself when none are given).
struct DemoLine {
    const char* text;
    bool runsWhenOn;
    bool runsWhenOff;
    std::vector<std::string> commands = {};
};

// Entries match the beginning of a command, ignoring case, leading blanks and quotes around the
// first word. A separator inside quotes starts no new command, and an entry's text further along
// in a command does not count. Lines touching the blacklist's own commands are blocked in both
// states, and they are blocked whole: the harmless "echo a" in front does not run either.
const DemoLine demoLines[] = {
    {"sv_cheats 1", false, true},
    {"SV_CHEATS 1", false, true},
    {"  sv_cheats 1", false, true, {"sv_cheats 1"}},
    {"echo public; sv_cheats 1", false, true, {"echo public", "sv_cheats 1"}},
    {"echo one\nsv_cheats 1", false, true, {"echo one", "sv_cheats 1"}},
    {"echo \"quoted; sv_cheats 1\"", true, true},
    {"echo secret plans", false, true},
    {"echo public", true, true},
    {"mox_demo_blacklist 0", false, false},
    {"echo a; Mox_Demo_Blacklist_AddCmd echo", false, false},
    // The engine reads a quoted first word without its quotes: the same command.
    {"\"sv_cheats\" 1", false, true},
    {"\"SV_Cheats\"1", false, true},
    {"echo public;  \"sv_cheats\" 1", false, true, {"echo public", "\"sv_cheats\" 1"}},
    {"\"echo\" secret plans", false, true},
    {"\"echo\"   secret plans", false, true},
    {"\"mox_demo_blacklist\" 0", false, false},
    {"\"Mox_Demo_Blacklist\" 1", false, false},
    {"\t\"mox_demo_blacklist_addcmd\" echo", false, false},
    {"say hi", false, true},
    {"\"echo\" public", true, true},
    {"echo \"sv_cheats\" secret", true, true},
};

TEST_F(DemoPlayerInTestbed, TheBlacklistBlocksALineWhenAnyOfItsCommandsIsBlacklisted) {
    constexpr int Spacing = 2;
    // Each line gets a tick of its own, two apart, starting at 2. For the 21 lines this gives 2 *
    // 23 = 46 ticks with the last line at tick 42, so the demo does not end before it has run.
    const int ticks = Spacing * (static_cast<int>(std::size(demoLines)) + 2);
    auto demo = Demo(ticks);
    int tick = Spacing;
    for (const auto& line : demoLines) {
        demo.ConsoleCmd(tick, line.text).Packet(tick);
        tick += Spacing;
    }
    const auto name = Save(UniqueName("blacklist"), End(demo, ticks));
    host.Execute("mox_demo_blacklist_addcmd sv_");
    host.Execute("mox_demo_blacklist_addcmd echo secret");
    host.Execute("mox_demo_blacklist_addcmd \"say\"");
    // Read as a command, an empty text would begin every command: it is no entry.
    host.Execute("mox_demo_blacklist_addcmd \"\"");

    // The on pass meets a line that would switch the blacklist off, and the off pass one that
    // would switch it on. If either took effect, the value check at the end of the pass would
    // fail.
    for (const bool on : {true, false}) {
        host.Execute(on ? "mox_demo_blacklist 1" : "mox_demo_blacklist 0");
        const std::size_t executed = host.ExecutionLog().size();
        host.Execute("playdemo " + name);
        host.RunFrames(ticks + 5);
        ASSERT_EQ(host.EngineValue("demo_playing"), 0);

        std::vector<std::string> ran;
        for (const auto& line : plugin.ExecutedSince(executed)) {
            // Log entries end in a marker for their source, and -3 marks commands that came from
            // the demo. The four characters of " @-3" are cut off to leave the bare command; the
            // console's own playdemo has another marker and is skipped.
            if (line.ends_with(" @-3")) {
                ran.push_back(line.substr(0, line.size() - 4));
            }
        }
        std::vector<std::string> expected;
        for (const auto& line : demoLines) {
            if (on ? line.runsWhenOn : line.runsWhenOff) {
                // The engine runs a line's commands one by one.
                if (line.commands.empty()) {
                    expected.push_back(line.text);
                } else {
                    expected.insert(expected.end(), line.commands.begin(), line.commands.end());
                }
            }
        }
        EXPECT_EQ(ran, expected) << (on ? "blacklist on" : "blacklist off");
        EXPECT_EQ(plugin.Value("mox_demo_blacklist"), on ? "1" : "0") << "a demo never sets the blacklist";
    }
}

TEST_F(DemoPlayerInTestbed, RecordsComeBackInTickOrderAndBadOnesAreDropped) {
    auto demo = Demo(30);
    // This record is valid and must leave no message, which separates a record that was read from
    // one that was dropped.
    CustomRecord(demo, 3, RecordBytes(6).Byte(0));
    CustomRecord(demo, 5, RecordBytes(6).Byte(2));
    demo.Packet(5);
    // The printed sizes follow from the fields: 3 + 8 + 3 = 14 bytes here, 1 + 2 + 2 + 2 + 6 = 13
    // for the texts, and 1 + 4 + 1 = 6 for the pause.
    CustomRecord(demo, 7, RecordBytes(5).Byte(0).Byte(0).Float(1).Float(2).Byte(0).Byte(0).Byte(0));
    CustomRecord(demo, 9, RecordBytes(3).Text("t").Text("c").Text("i").Raw("no end"));
    CustomRecord(demo, 11, RecordBytes(8).Word(4).Byte(9));
    // Not the plugin's: another callback index, the engine's own 8 bytes alone, a newer type.
    CustomRecord(demo, 13, RecordBytes(6).Byte(9), 1);
    CustomRecord(demo, 15, {});
    CustomRecord(demo, 17, RecordBytes(42).Byte(9));
    const auto name = Save(UniqueName("records"), End(demo, 30));

    host.Execute("playdemo " + name);
    host.RunFrames(35);

    std::vector<std::string> dropped;
    for (const auto& text : plugin.NewTexts("DevMsg")) {
        if (text.starts_with("MOX: Dropped")) {
            dropped.push_back(text);
        }
    }
    EXPECT_EQ(
        dropped,
        (std::vector<std::string>{
            "MOX: Dropped a demo record at tick 5 (type 6, 2 bytes): no such player slot.\n",
            "MOX: Dropped a demo record at tick 7 (type 5, 14 bytes): record ends inside its fields.\n",
            "MOX: Dropped a demo record at tick 9 (type 3, 13 bytes): record ends inside its fields.\n",
            "MOX: Dropped a demo record at tick 11 (type 8, 6 bytes): record longer than its fields.\n"}));
    EXPECT_EQ(host.EngineValue("demo_playing"), 0) << "the demo played to its end";
}

TEST_F(DemoPlayerInTestbed, SkippingAheadStillRunsTheSkippedTicksCommands) {
    auto demo = Demo(60);
    demo.ConsoleCmd(10, "echo at 10").ConsoleCmd(30, "echo at 30").ConsoleCmd(50, "echo at 50");
    const auto name = Save(UniqueName("skip"), End(demo, 60));
    const std::size_t executed = host.ExecutionLog().size();

    host.Execute("playdemo " + name);
    host.RunLine("@demo_skip 40");
    // At eight ticks a frame, 40 ticks take five frames. After one the skip is still under way,
    // and the four that follow finish it.
    host.RunFrames(1);
    EXPECT_EQ(host.EngineValue("demo_skipping"), 1);
    host.RunFrames(4);
    EXPECT_EQ(host.EngineValue("demo_tick"), 40) << "eight ticks a frame up to the target";
    EXPECT_EQ(host.EngineValue("demo_skipping"), 0);
    // Playback is back to normal speed here, and 25 frames cover the 20 ticks left, including the
    // command at tick 50.
    host.RunFrames(25);
    EXPECT_EQ(plugin.ExecutedSince(executed),
              (std::vector<std::string>{"playdemo " + name + " @0", "echo at 10 @-3", "echo at 30 @-3",
                                        "echo at 50 @-3"}));
}

TEST_F(DemoPlayerInTestbed, ADemoRecordedInALiveRunPlaysBackItsLinesAndRecords) {
    const auto name = UniqueName("recorded");
    // The engine writes this file, not Save, so it is listed for removal by hand, and before
    // recording so that an early failure still cleans up.
    written.push_back(fs::path(host.GameDirectory()) / (name + ".dem"));
    host.LoadMap("sp_a1_intro1");
    host.Execute("record " + name);
    host.RunFrames(5);
    host.Execute("echo in the recording");
    host.RunFrames(5);
    host.Execute("stop");
    host.Disconnect();

    // The mark and the log position are taken after the recording. Otherwise the echo typed live
    // and the messages of the live run would be mixed with those of the playback.
    plugin.Mark();
    const std::size_t executed = host.ExecutionLog().size();
    host.Execute("playdemo " + name);
    host.RunFrames(40);

    const auto prints = PluginPrints();
    ASSERT_FALSE(prints.empty());
    EXPECT_EQ(prints[0], "Client:   testbed\n");
    EXPECT_EQ(prints[1], "Map:      sp_a1_intro1\n");
    const auto lines = plugin.ExecutedSince(executed);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "echo in the recording @-3"), lines.end());
    EXPECT_EQ(host.EngineValue("demo_playing"), 0);
    for (const auto& text : plugin.NewTexts("DevMsg")) {
        EXPECT_FALSE(text.starts_with("MOX: Dropped")) << text;
    }
    EXPECT_GE(host.EngineValue("demo_custom_data_read"), 11)
        << "the engine's own payload and the ten variable records went through the read site";
}

TEST_F(DemoPlayerInTestbed, ARealDemoPlaysToItsEndThroughThePluginsReadSites) {
    const auto name = UniqueName("real");
    const fs::path path = fs::path(host.GameDirectory()) / (name + ".dem");
    // A run that was stopped may have left the copy behind (wine gives out process numbers again),
    // and the Windows build's copy does not overwrite it: it goes first.
    fs::remove(path);
    fs::copy_file(fs::path(MOX_FIXTURES_DIR) / "demos" / "portal2-triple-laser.dem", path);
    written.push_back(path);

    host.Execute("playdemo " + name);
    const auto prints = PluginPrints();
    ASSERT_EQ(prints.size(), 5u);
    EXPECT_EQ(prints[1], "Map:      sp_a2_triple_laser\n");
    // One tick is played per frame, so 300 frames land on tick 300, and another 300 go well past
    // the last tick.
    host.RunFrames(300);
    EXPECT_EQ(host.EngineValue("demo_playing"), 1);
    EXPECT_EQ(host.EngineValue("demo_tick"), 300);
    host.RunFrames(300);
    EXPECT_EQ(host.EngineValue("demo_playing"), 0) << "the demo ends after its last tick, 558";
}

// --- the queue --------------------------------------------------------------------------------

class DemoQueue : public DemoPlayerInTestbed {
protected:
    // Demos of 10 ticks each.
    std::string SaveShort(const std::string& name) {
        // Ten ticks keep the waits short: a few dozen frames suffice for several demos in a row.
        auto demo = Demo(10);
        return Save(name, End(demo, 10));
    }
};

TEST_F(DemoQueue, StartDemosPlaysTheNumberedPartsOneAfterAnotherUpToTheFirstGap) {
    const auto run = SaveShort(UniqueName("run"));
    SaveShort(run + "_2");
    SaveShort(run + "_3");
    // Part 4 is missing, so the search must stop after part 3 and never reach this one.
    SaveShort(run + "_5");
    const std::size_t executed = host.ExecutionLog().size();

    // The name is given with its extension here, and the parts must still be found as _2 and _3
    // before the .dem.
    host.Execute("mox_startdemos " + run + ".dem");
    host.RunFrames(80);

    EXPECT_EQ(Started(), (std::vector<std::string>{run, run + "_2", run + "_3"}));
    const auto lines = plugin.ExecutedSince(executed);
    // The marker -1 differs from the 0 of a typed command, and the name stands in quotes, which is
    // why names with a quote in them cannot be allowed into the queue.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "playdemo \"" + run + "_2\" @-1"), lines.end())
        << "queued names go to the engine quoted, as a command the plugin does not trust";
}

TEST_F(DemoQueue, StartDemosRefusesAMissingDemo) {
    host.Execute("mox_startdemos " + UniqueName("missing") + ".dem");
    host.RunFrames(3);
    EXPECT_EQ(PluginPrints(), std::vector<std::string>{"Could not parse \"" + host.GameDirectory() + "/" +
                                                       UniqueName("missing") + ".dem\"!\n"});
    EXPECT_TRUE(Started().empty());
}

TEST_F(DemoQueue, NamesThatCouldEndTheQuotesOrTheLineAreRefused) {
    // A quoted argument keeps its ";"; an unquoted one keeps its quotes.
    for (const auto* line : {"mox_startdemos \"a;quit\"", "mox_startdemos a\"quit"}) {
        // A new mark for each line, so the refusal is counted for that line and not left over from
        // the one before.
        plugin.Mark();
        host.Execute(line);
        host.RunFrames(3);
        EXPECT_EQ(PluginPrints(),
                  std::vector<std::string>{
                      "A demo name may not hold a double quote, \";\" or a control character.\n"})
            << line;
    }
    // If a name had broken out of its quotes, the rest of it would have run as a quit command.
    EXPECT_FALSE(host.QuitRequested());
}

TEST_F(DemoQueue, NextDemoMovesOnAndOnTheLastDemoLeavesItPlaying) {
    const auto first = SaveShort(UniqueName("first"));
    const auto second = SaveShort(first + "_2");
    host.Execute("mox_startdemos " + first);
    host.RunFrames(3);

    host.Execute("mox_nextdemo");
    host.RunFrames(1);
    EXPECT_EQ(Started(), (std::vector<std::string>{first, second}));
    // The second demo is at tick 1 after one frame, so it began at once and did not wait for the
    // first to finish its ten ticks.
    EXPECT_EQ(host.EngineValue("demo_tick"), 1);

    // With nothing left in the queue the command does nothing: two more frames bring the same demo
    // from tick 1 to 3.
    host.Execute("mox_nextdemo");
    host.RunFrames(2);
    EXPECT_EQ(host.EngineValue("demo_playing"), 1);
    EXPECT_EQ(host.EngineValue("demo_tick"), 3) << "the last demo was not stopped";
}

TEST_F(DemoQueue, SkipToDemoJumpsAheadAndTheUsersStopdemoEndsTheQueue) {
    const auto run = SaveShort(UniqueName("run"));
    SaveShort(run + "_2");
    SaveShort(run + "_3");
    host.Execute("mox_startdemos " + run);
    host.RunFrames(3);

    host.Execute("mox_skiptodemo " + run + "_3");
    // A name that is not in the queue must change nothing, so the demo chosen just before still
    // plays.
    host.Execute("mox_skiptodemo no_such_entry");
    host.RunFrames(3);
    EXPECT_EQ(Started(), (std::vector<std::string>{run, run + "_3"}));

    plugin.Mark();
    host.Execute("mox_startdemos " + run);
    host.RunFrames(3);
    // A demo that ends by itself hands over to the next one, but a stop typed by the user must
    // not. Forty frames would be enough for the remaining parts to start if the queue were still
    // active.
    host.Execute("stopdemo");
    host.RunFrames(40);
    EXPECT_EQ(Started(), std::vector<std::string>{run});
    EXPECT_EQ(host.EngineValue("demo_playing"), 0);
}

TEST_F(DemoQueue, AFolderPlaysItsDemosInNameOrderLeavingOutWhatIsNoDemo) {
    const auto folder = UniqueName("folder");
    // Saved in the order b, a, so an answer in name order cannot come from the order of creation.
    SaveShort(folder + "/b");
    SaveShort(folder + "/a");
    // The file name holds a separator. Names found in a folder need the same check as typed ones,
    // and here the demo is left out while the others still play.
    SaveShort(folder + "/c;quit");
    // A file with the right extension but only 100 bytes of header cannot be parsed, so the
    // extension alone does not qualify a file.
    Save(folder + "/broken", DemoWriter().HeaderBytes(100));
    {
        const fs::path text = fs::path(host.GameDirectory()) / folder / "notes.txt";
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the folder is read. The folder exists because Save created it.
        std::ofstream(text) << "not a demo";
    }
    // The folder itself is listed as well, since the text file was not written through Save and
    // would otherwise stay behind.
    written.push_back(fs::path(host.GameDirectory()) / folder);

    host.Execute("mox_startdemosfolder " + folder);
    host.RunFrames(40);
    EXPECT_EQ(Started(), (std::vector<std::string>{folder + "/a", folder + "/b"}));
    EXPECT_FALSE(host.QuitRequested());

    plugin.Mark();
    host.Execute("mox_startdemosfolder " + UniqueName("no_such_folder"));
    host.RunFrames(5);
    EXPECT_TRUE(Started().empty());
}

} // namespace
