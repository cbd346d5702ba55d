/*
 * Checks the demo reader, its timing rule, the printed results of the timing commands and the demo
 * line of the HUD. Input comes from recordings in the fixtures directory, from byte streams
 * assembled with DemoWriter, and from copies of a recording that are patched or extended. Tests
 * built on DemoReaderTest swap the global mox.game for a 30-tick game and filter the captured
 * console lines by the function that printed them. A parse test passes bytes or a path to
 * ParseBuffer or Parse, then inspects the DemoInfo and, in ghost mode, the pose map. AdjustTime
 * has to come after checks of the raw header, because it overwrites playback time and ticks.
 */
#include "demo/DemoReader.hpp"

#include "MOX.hpp"
#include "support/ConsoleCapture.hpp"
#include "support/DemoWriter.hpp"
#include "Utils/Command.hpp"
#include "Utils/Variable.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// A folder of its own per test, standing in for the game directory.
class DemoFolder {
public:
    // Must be constructed while a test is running: outside one, current_test_info() returns null
    // and the name cannot be built.
    DemoFolder() {
        // CTest runs tests in parallel processes, so the name must differ between processes.
        auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "-" + test->name();
        // Names of parameterized tests contain slashes, which would turn the name into nested
        // folders. The cast matters because isalnum is undefined for negative char values.
        std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '-'; });
        path = fs::temp_directory_path() / ("mox-" + name + "-" + std::to_string(std::random_device{}()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~DemoFolder() {
        // The overload taking an error code does not throw on a failed removal. An exception
        // leaving a destructor would terminate the whole test run.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // The destructor deletes the folder, so a copy would remove it while the other object still
    // used it.
    DemoFolder(const DemoFolder&) = delete;
    DemoFolder& operator=(const DemoFolder&) = delete;

    std::string Save(const std::string& name, const DemoWriter& demo) const {
        // The name may contain a subfolder, as in "runs/chamber.dem", which has to exist before
        // the writer can create the file in it.
        fs::create_directories((path / name).parent_path());
        demo.Save(path / name);
        return (path / name).string();
    }
    std::string Dir() const { return path.string(); }

private:
    fs::path path;
};

// The usual shape of a recording: sign-on, sync tick, then play from tick 0.
DemoWriter PlainDemo(int lastTick, float headerTime, int headerTicks) {
    DemoWriter demo;
    demo.Header("runner", "sp_a2_laser_relays", headerTime, headerTicks);
    // These four messages all carry tick 0, so a parse lists them ahead of the play ticks. The
    // sync tick must come before the packets, since firstPositiveTick counts only play messages
    // after it.
    demo.SignOn(0).DataTables(0).SyncTick(0).StringTables(0);
    // The last tick is included: PlainDemo(240, ...) writes packets and user commands for ticks 0
    // to 240. The header's time and ticks are independent of this, so a test can give a header of
    // 300 ticks to a demo that ends at 240.
    for (int tick = 0; tick <= lastTick; ++tick)
        demo.Packet(tick).UserCmd(tick);
    return demo.Stop(lastTick);
}

// The game whose rate a demo falls back on; 30 ticks a second so that no
// test can pass on a rate written into the reader.
class SlowGame : public Game {
public:
    void FillOffsets() override {}
    float Tickrate() override { return 30.0f; }
};

// Every test runs with a capturing console and a running game.
class DemoReaderTest : public ::testing::Test {
protected:
    // The body runs after all members are built, so mox.game receives a complete object. Restoring
    // it in the destructor body happens before game is destroyed, which keeps the global from
    // pointing at a dead object.
    DemoReaderTest() : previousGame(mox.game) { mox.game = &game; }
    ~DemoReaderTest() override { mox.game = previousGame; }

    // Returns the texts in printing order. The name has to match exactly, so asking for "Warning"
    // does not return lines printed through "DevWarning".
    std::vector<std::string> Printed(const std::string& function) const {
        std::vector<std::string> texts;
        for (const auto& line : capture.Lines()) {
            if (line.function == function)
                texts.push_back(line.text);
        }
        return texts;
    }

    support::ConsoleCapture capture;
    SlowGame game;
    Game* previousGame;
};

} // namespace

// Recordings made in the games: what the reader's timing rule gives for them.
struct FixtureCase {
    const char* file;
    int demoProtocol;
    const char* client;
    const char* map;
    // Counts list entries, not distinct ticks: several messages can share one tick, which is how
    // 2093 entries fit a recording that ends at tick 1210.
    std::size_t messagesWithTick;
    int lastTick;
    int firstPositiveTick;
    // Poses are keyed by tick, so messages sharing a tick add one entry at most. That makes this
    // smaller than messagesWithTick.
    std::size_t ghostPoses;
    // Kept as text with three decimals, so the comparison is made at the precision shown to users
    // and not on raw floats.
    const char* time;
    const char* tickrate;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FixtureCase. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const FixtureCase& c, std::ostream* out) {
    *out << c.file;
}

class DemoReaderFixture : public DemoReaderTest, public ::testing::WithParamInterface<FixtureCase> {
protected:
    static std::string PathOf(const char* file) { return std::string(MOX_FIXTURES_DIR) + "/demos/" + file; }
};

TEST_P(DemoReaderFixture, ReadsHeaderTicksAndTiming) {
    const auto& expected = GetParam();
    DemoReader reader;
    DemoInfo info{};
    ASSERT_TRUE(reader.Parse(PathOf(expected.file), &info, false, nullptr));
    RecordProperty("demo", expected.file);
    // This runs before the assertion that ticks is not empty, and back() on an empty vector is
    // undefined, hence the -1.
    RecordProperty("lastTick", info.ticks.empty() ? -1 : info.ticks.back());

    EXPECT_EQ(info.demoProtocol, expected.demoProtocol);
    EXPECT_STREQ(info.clientName, expected.client);
    EXPECT_STREQ(info.mapName, expected.map);
    EXPECT_EQ(info.ticks.size(), expected.messagesWithTick);
    ASSERT_FALSE(info.ticks.empty());
    EXPECT_EQ(info.ticks.back(), expected.lastTick);
    EXPECT_EQ(info.firstPositiveTick, expected.firstPositiveTick);
    EXPECT_EQ(info.segmentTick, -1);

    // From here on playbackTicks and playbackTime no longer hold the header's values. The ticks
    // become the last message's tick and the time is that tick times the header's seconds per
    // tick: 1210 ticks at 60 per second give 20.167.
    DemoReader::AdjustTime(&info);
    EXPECT_EQ(info.playbackTicks, expected.lastTick);
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", info.playbackTime);
    EXPECT_STREQ(text, expected.time);
    std::snprintf(text, sizeof text, "%.3f", info.Tickrate());
    EXPECT_STREQ(text, expected.tickrate);
}

TEST_P(DemoReaderFixture, GhostModeKeepsOnePosePerTickOfPlay) {
    const auto& expected = GetParam();
    DemoReader reader;
    DemoInfo info{};
    GhostPoses poses;
    ASSERT_TRUE(reader.Parse(PathOf(expected.file), &info, true, &poses));
    EXPECT_EQ(poses.size(), expected.ghostPoses);
    // The map is ordered by tick, so its first and last keys bound all the others. Tick 0 itself
    // gives no pose.
    EXPECT_GT(poses.begin()->first, 0);
    EXPECT_EQ(poses.rbegin()->first, expected.lastTick);
}

TEST_P(DemoReaderFixture, MemoryAndFileGiveTheSameDemo) {
    const auto& expected = GetParam();
    std::FILE* file = std::fopen(PathOf(expected.file).c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<std::byte> bytes(fs::file_size(PathOf(expected.file)));
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);

    DemoReader reader;
    DemoInfo fromFile{}, fromMemory{};
    GhostPoses posesFromFile, posesFromMemory;
    ASSERT_TRUE(reader.Parse(PathOf(expected.file), &fromFile, true, &posesFromFile));
    ASSERT_TRUE(reader.ParseBuffer(bytes, &fromMemory, true, &posesFromMemory));
    EXPECT_EQ(fromFile.ticks, fromMemory.ticks);
    EXPECT_EQ(fromFile.firstPositiveTick, fromMemory.firstPositiveTick);
    ASSERT_EQ(posesFromFile.size(), posesFromMemory.size());
    for (const auto& [tick, pose] : posesFromFile) {
        // operator[] below would insert a default pose for a missing tick and compare against
        // that, so presence is asserted first.
        ASSERT_TRUE(posesFromMemory.contains(tick));
        EXPECT_EQ(posesFromMemory[tick].x, pose.x);
        EXPECT_EQ(posesFromMemory[tick].yaw, pose.yaw);
    }
}

// Whole messages in the read buffer are taken in one step, others field by field, and packets
// whose views are printed always field by field: from a file (whose buffer ends inside messages)
// or from memory, printing or not, a demo gives the same ticks.
TEST_P(DemoReaderFixture, EveryWayOfReadingGivesTheSameTicks) {
    const auto path = PathOf(GetParam().file);
    std::vector<std::byte> bytes(fs::file_size(path));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);

    DemoInfo quietFromFile{};
    DemoReader quiet;
    ASSERT_TRUE(quiet.Parse(path, &quietFromFile, false, nullptr));
    // Two sources times two modes give four runs against one baseline. Mode 2 is the one that
    // prints views and so forces packets through the field-by-field path.
    for (const bool fromFile : {true, false}) {
        for (const int outputMode : {0, 2}) {
            DemoReader reader;
            reader.outputMode = outputMode;
            DemoInfo info{};
            ASSERT_TRUE(fromFile ? reader.Parse(path, &info, false, nullptr)
                                 : reader.ParseBuffer(bytes, &info, false, nullptr));
            EXPECT_EQ(info.ticks, quietFromFile.ticks) << fromFile << " " << outputMode;
            EXPECT_EQ(info.firstPositiveTick, quietFromFile.firstPositiveTick)
                << fromFile << " " << outputMode;
            EXPECT_EQ(info.segmentTick, quietFromFile.segmentTick) << fromFile << " " << outputMode;
        }
    }
}

// The times follow from the last ticks: 558 / 60 = 9.300 for the protocol 4 recording, and 843 /
// 66.667 = 12.645 for the protocol 3 one.
INSTANTIATE_TEST_SUITE_P(
    RealDemos, DemoReaderFixture,
    ::testing::Values(FixtureCase{"portal2-laser-relays.dem", 4, "UncraftedName", "sp_a2_laser_relays", 2093,
                                  1210, 20, 596, "20.167", "60.000"},
                      FixtureCase{"portal2-triple-laser.dem", 4, "BANANA BOYE", "sp_a2_triple_laser", 1577,
                                  558, 14, 273, "9.300", "60.000"},
                      FixtureCase{"portal1-testchmb-a-02.dem", 3, "evanlin96069", "testchmb_a_02", 2198, 843,
                                  3, 815, "12.645", "66.667"}),
    [](const auto& info) {
        std::string name = info.param.file;
        // GoogleTest rejects parameter names with characters such as '-' or '.', so
        // "portal2-laser-relays.dem" becomes "portal2laserrelaysdem". Names must also stay
        // distinct after this.
        std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
        return name;
    });

// Damaged and hostile files: each gives its result without a crash or a hang.
struct MalformedCase {
    const char* name;
    DemoWriter demo;
    // False means a fault in the data, such as a negative length or an unknown type. Data that
    // merely ends too early still parses once the header is complete.
    bool parses;
    // Checked for failed parses too: ticks gathered before the fault stay in the list.
    std::vector<int> ticks;
};

// A protocol 4 demo at 60 ticks per second. Offsets in the tests rely on its sizes: a 1072-byte
// header, then 186 bytes for a default packet, made of 6 for type, tick and alignment byte, 152
// for two views, 12 for sequence data and length, and 16 of payload.
DemoWriter Modern() {
    DemoWriter demo(4);
    demo.Header("c", "m", 1.0f, 60);
    return demo;
}

// A protocol 3 demo. Its messages have no alignment byte, its packets hold one view, and type 8
// means string tables instead of custom data.
DemoWriter Older() {
    DemoWriter demo(3);
    demo.Header("c", "m", 1.0f, 66);
    return demo;
}

void PrintTo(const MalformedCase& c, std::ostream* out) {
    *out << c.name;
}

// The list is built before any test runs, so entries may use DemoWriter but not DemoFolder, which
// needs a current test.
std::vector<MalformedCase> MalformedCases() {
    std::vector<MalformedCase> cases;
    // An incomplete header is a failure, unlike a body that is cut: both 0 and 600 bytes are short
    // of the 1072 needed.
    cases.push_back({"EmptyFile", DemoWriter().HeaderBytes(0), false, {}});
    cases.push_back({"HeaderCutShort", DemoWriter().HeaderBytes(600), false, {}});
    cases.push_back({"HeaderAlone", Modern(), true, {}});
    // The cut keeps the header, both 170-byte packet starts, the first packet's 16 payload bytes
    // and 100 of the second's 400. Tick 1 is listed all the same, because a tick is recorded
    // before the payload is reached.
    cases.push_back({"BodyCutInsidePacketPayload",
                     Modern().Packet(0).Packet(1, {}, 400).Truncated(1072 + 2 * (6 + 152 + 12) + 16 + 100),
                     true,
                     {0, 1}});
    // Stops 40 bytes into the second packet's 152 bytes of views, after its tick has been read.
    cases.push_back({"BodyCutInsideViewRecord",
                     Modern().Packet(0).Packet(1).Truncated(1072 + 186 + 6 + 40),
                     true,
                     {0, 1}});
    // Three bytes of the second message remain: its type and two of the four tick bytes. With no
    // whole tick to read, only tick 0 is listed.
    cases.push_back({"BodyCutInsideTick", Modern().Packet(0).Packet(1).Truncated(1072 + 186 + 3), true, {0}});
    // The stop message ends the parse and adds no tick of its own: one entry remains for tick 0,
    // and the packet at tick 5 is not read.
    cases.push_back({"StopEndsTheLoop", Modern().Packet(0).Stop(0).Packet(5), true, {0}});
    cases.push_back({"EndsWithoutStop", Modern().Packet(0).Packet(1), true, {0, 1}});
    cases.push_back({"NegativeTicksAreNotListed", Modern().Packet(-1).SyncTick(-5).Packet(0), true, {0}});
    // Following a length of -200 would move the position back beyond this message's own 170-byte
    // start and read the same bytes again. A negative length therefore fails the parse instead of
    // counting as a short file.
    cases.push_back({"NegativePacketLength",
                     Modern().Packet(0).MessageStart(2, 1).Fill(152 + 8).Int32(-200).Packet(2),
                     false,
                     {0, 1}});
    // A length that reaches beyond the data is treated like a cut file, so the parse succeeds. The
    // packet at tick 2 lies inside the claimed payload and is not listed.
    cases.push_back({"HugePacketLength",
                     Modern().Packet(0).MessageStart(2, 1).Fill(160).Int32(0x7fffffff).Packet(2),
                     true,
                     {0, 1}});
    cases.push_back({"NegativeCommandLength",
                     Modern().ConsoleCmd(3, "x").MessageStart(4, 4).Int32(-1).Packet(5),
                     false,
                     {3, 4}});
    cases.push_back({"HugeCommandLength", Modern().MessageStart(4, 4).Int32(0x7ffffff0).Fill(64), true, {4}});
    // A user command has a number before its length, so the first value is valid and the second,
    // -8, is the fault.
    cases.push_back(
        {"NegativeUserCommandLength", Modern().MessageStart(5, 2).Int32(1).Int32(-8), false, {2}});
    cases.push_back({"NegativeDataTablesLength", Modern().MessageStart(6, 0).Int32(-1000000), false, {0}});
    cases.push_back({"NegativeCustomDataLength", Modern().MessageStart(8, 0).Int32(0).Int32(-4), false, {0}});
    // The tick is listed before the type is judged, so tick 1 appears although its message fails
    // the parse.
    cases.push_back({"UnknownTypeZero", Modern().Packet(0).MessageStart(0, 1).Packet(2), false, {0, 1}});
    cases.push_back({"UnknownTypeTen", Modern().Packet(0).MessageStart(10, 1), false, {0, 1}});
    cases.push_back({"UnknownTypeHigh", Modern().MessageStart(255, 9), false, {9}});
    // Type 9 exists in protocol 4 only. The same number is accepted two cases further down, where
    // it carries string tables.
    cases.push_back({"OlderProtocolWithType9", Older().Packet(0).MessageStart(9, 1).Int32(0), false, {0, 1}});
    cases.push_back(
        {"OlderProtocolStringTablesInType8", Older().StringTables(0).Packet(1).Stop(1), true, {0, 1}});
    // Protocol 4 moves string tables to type 9 and uses type 8 for custom data. Reading either
    // with the other's layout would lose the position of the packet that follows.
    cases.push_back(
        {"ModernStringTablesInType9", Modern().StringTables(0).CustomData(0).Packet(1), true, {0, 0, 1}});
    return cases;
}

class DemoReaderMalformed : public DemoReaderTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(DemoReaderMalformed, FromMemory) {
    const auto& c = GetParam();
    DemoReader reader;
    DemoInfo info{};
    GhostPoses poses;
    // Ghost mode is on here, while the file variant below parses without it and prints in mode 2.
    // Between them the damaged data meets both sources and both styles of reading.
    EXPECT_EQ(reader.ParseBuffer(c.demo.Bytes(), &info, true, &poses), c.parses);
    EXPECT_EQ(info.ticks, c.ticks);
}

TEST_P(DemoReaderMalformed, FromFile) {
    const auto& c = GetParam();
    DemoFolder folder;
    auto path = folder.Save("case.dem", c.demo);
    DemoReader reader;
    reader.outputMode = 2;
    DemoInfo info{};
    EXPECT_EQ(reader.Parse(path, &info, false, nullptr), c.parses);
    EXPECT_EQ(info.ticks, c.ticks);
}

// The names become part of the test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(WrittenDemos, DemoReaderMalformed, ::testing::ValuesIn(MalformedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DemoReaderTest, FaultsAreNamedForDevelopers) {
    DemoReader reader;
    DemoInfo info{};
    auto demo = Modern().Packet(0).MessageStart(42, 1);
    EXPECT_FALSE(reader.ParseBuffer(demo.Bytes(), &info, false, nullptr));
    auto warnings = Printed("DevWarning");
    ASSERT_EQ(warnings.size(), 1u);
    // The offset is where the message starts, not where reading stopped: 1072 header bytes plus
    // one 186-byte packet make 1258.
    EXPECT_EQ(warnings[0], "Demo message of type 42 at byte 1258 is malformed.\n");
}

TEST_F(DemoReaderTest, HeaderTextsAreTerminatedEvenWhenTheFileFillsThem) {
    DemoWriter demo;
    demo.Header("", "", 1.0f, 60);
    auto bytes = demo.Bytes();
    // Bytes 16 to 1055 are the four text fields of 260 bytes each. Filling them all leaves no NUL
    // in the file, so the reader has to give up the last byte of each, which leaves 259
    // characters.
    for (std::size_t i = 16; i < 1056; ++i)
        bytes[i] = std::byte{'A'};
    DemoReader reader;
    DemoInfo info{};
    ASSERT_TRUE(reader.ParseBuffer(bytes, &info, false, nullptr));
    for (const char* text : {info.serverName, info.clientName, info.mapName, info.gameDirectory})
        EXPECT_EQ(std::string(text), std::string(259, 'A'));
}

TEST_F(DemoReaderTest, SegmentMarkersSetTheLastSegmentTickAndAreAnnouncedInGreen) {
    // The second marker sits inside other text, so any occurrence in a command counts. The header
    // gives 1/60 second per tick, which turns ticks 120 and 300 into 2.000 and 5.000 seconds.
    auto demo =
        Modern().Packet(0).ConsoleCmd(120, "echo __END__").Packet(121).ConsoleCmd(300, "say x__END__y");
    for (bool ghostMode : {false, true}) {
        // The capture lasts for the whole test, so without clearing it the second mode would also
        // see the lines of the first.
        capture.Clear();
        DemoReader reader;
        DemoInfo info{};
        GhostPoses poses;
        ASSERT_TRUE(reader.ParseBuffer(demo.Bytes(), &info, ghostMode, &poses));
        EXPECT_EQ(info.segmentTick, 300);
        std::vector<std::string> green;
        for (const auto& line : capture.Lines()) {
            if (line.function == "ConColorMsg" && line.color == Color(0, 255, 0, 255))
                green.push_back(line.text);
        }
        EXPECT_EQ(green, (std::vector<std::string>{"Segment length -> 120 ticks: 2.000s\n",
                                                   "Segment length -> 300 ticks: 5.000s\n"}));
    }
}

TEST_F(DemoReaderTest, WithoutMarkerTheSegmentTickStaysUnset) {
    // Near misses: the first text lacks the final underscore, the second has the right shape in
    // lower case.
    auto demo = Modern().Packet(0).ConsoleCmd(10, "echo __END_").ConsoleCmd(11, "__end__");
    DemoReader reader;
    DemoInfo info{};
    ASSERT_TRUE(reader.ParseBuffer(demo.Bytes(), &info, false, nullptr));
    EXPECT_EQ(info.segmentTick, -1);
}

// Quiet parses take commands in the fast pass over the buffer, printing ones one by one: both
// look for the marker only in the text before the first NUL.
TEST_F(DemoReaderTest, MarkerCountsOnlyWholeAndBeforeTheFirstNul) {
    struct Case {
        std::string text;
        int segmentTick;
    };
    // Lengths are given because a plain literal would end at its first NUL. Cases such as
    // "___END__" and "__EN__END__" begin with a partial match, so a search that fails to step back
    // correctly would miss the real marker; "__END_\0_" has its marker split by a NUL.
    const Case cases[] = {
        {std::string("__END__", 7), 5},
        {std::string("x__END__\0", 9), 5},
        {std::string("___END__", 8), 5},
        {std::string("say\0__END__", 11), -1},
        {std::string("__END_\0_", 8), -1},
        {std::string("_", 1), -1},
        {std::string("", 0), -1},
        {std::string("__EN__END__", 11), 5},
        {std::string("END__END__", 10), 5},
        {std::string("D_N_E__END__", 12), 5},
        {std::string("dsp_dist_min \"0\" __END__\0", 25), 5},
        {std::string("_END__E", 7), -1},
    };
    for (const auto& c : cases) {
        for (int outputMode : {0, 1}) {
            SCOPED_TRACE(testing::PrintToString(c.text) + " output mode " + std::to_string(outputMode));
            auto demo = Modern().Packet(0);
            // Written field by field so that the length and bytes are exactly those of the text,
            // with or without a NUL.
            demo.MessageStart(4, 5).Int32(static_cast<std::int32_t>(c.text.size()));
            for (char ch : c.text)
                demo.Byte(static_cast<std::uint8_t>(ch));
            demo.Packet(6);
            DemoReader reader;
            reader.outputMode = outputMode;
            DemoInfo info{};
            ASSERT_TRUE(reader.ParseBuffer(demo.Bytes(), &info, false, nullptr));
            EXPECT_EQ(info.segmentTick, c.segmentTick);
            // Tick 6 shows that the full stated length was consumed. Had reading stopped at a NUL,
            // the leftover text would have been taken for the next message.
            EXPECT_EQ(info.ticks, (std::vector<int>{0, 5, 6}));
        }
    }
}

TEST_F(DemoReaderTest, CommandTextEndsAtItsFirstNulOrAtItsLength) {
    auto demo = Modern();
    // The 12 bytes are the 7-character marker, a NUL and "tail", of which only the marker is
    // printed. The second command has no NUL at all, so its length of 5 is what ends it.
    demo.MessageStart(4, 7).Int32(12);
    for (char c : std::string("__END__\0tail", 12))
        demo.Byte(static_cast<std::uint8_t>(c));
    demo.MessageStart(4, 8).Int32(5);
    for (char c : std::string("abcde"))
        demo.Byte(static_cast<std::uint8_t>(c));
    demo.Packet(9);
    DemoReader reader;
    reader.outputMode = 1;
    DemoInfo info{};
    ASSERT_TRUE(reader.ParseBuffer(demo.Bytes(), &info, false, nullptr));
    EXPECT_EQ(Printed("Msg"), (std::vector<std::string>{"[7] __END__\n", "[8] abcde\n"}));
    EXPECT_EQ(info.segmentTick, 7);
}

TEST_F(DemoReaderTest, FirstPositiveTickIsTheFirstPlayMessageAfterTheSyncTick) {
    struct Case {
        const char* name;
        DemoWriter demo;
        int firstPositiveTick;
    };
    // In the first case tick 6 comes too early and tick 0 is not positive, so 9 is taken. Sign-on
    // messages count as play here, as the second case shows, and the value stays 0 when nothing
    // qualifies.
    Case cases[] = {
        {"packet before the sync tick",
         Modern().SignOn(5).Packet(6).SyncTick(0).Packet(0).Packet(9).Packet(10), 9},
        {"sign-on after the sync tick", Modern().SyncTick(0).SignOn(4).Packet(8), 4},
        {"other messages do not count", Modern().SyncTick(0).ConsoleCmd(3, "x").UserCmd(4).Packet(6), 6},
        {"no sync tick", Modern().Packet(0).Packet(1).Packet(2), 0},
        {"no play after the sync tick", Modern().Packet(3).SyncTick(0).Packet(0), 0},
    };
    for (const auto& c : cases) {
        DemoReader reader;
        DemoInfo info{};
        ASSERT_TRUE(reader.ParseBuffer(c.demo.Bytes(), &info, false, nullptr)) << c.name;
        EXPECT_EQ(info.firstPositiveTick, c.firstPositiveTick) << c.name;
    }
}

TEST_F(DemoReaderTest, GhostPosesStartAtTheFirstTickZeroAndFirstMessageOfATickWins) {
    auto pose = [](float x) { return DemoWriter::Pose{x, x + 1, x + 2, x + 3, x + 4, x + 5}; };
    // The packet at tick 3 precedes the first tick 0 and is dropped, and the sign-on at tick 0
    // only opens the collection. Tick 1 takes 10, ignores 11 as a repeat of the same tick, and is
    // overwritten by 12 once tick 2 has come between. The negative tick adds nothing.
    auto demo = Modern()
                    .Packet(3, pose(-1))
                    .SignOn(0, pose(0))
                    .Packet(1, pose(10))
                    .Packet(1, pose(11))
                    .Packet(2, pose(20))
                    .ConsoleCmd(2, "x")
                    .Packet(1, pose(12))
                    .Packet(-4, pose(-4));
    DemoReader reader;
    DemoInfo info{};
    GhostPoses poses;
    ASSERT_TRUE(reader.ParseBuffer(demo.Bytes(), &info, true, &poses));
    // Checked before any indexing, since operator[] on the map would add the missing tick and
    // change the size.
    ASSERT_EQ(poses.size(), 2u);
    EXPECT_EQ(poses[1].x, 12.0f) << "a tick that comes back later is overwritten";
    EXPECT_EQ(poses[2].x, 20.0f);
    const auto& p = poses[2];
    EXPECT_EQ((std::vector<float>{p.x, p.y, p.z, p.pitch, p.yaw, p.roll}),
              (std::vector<float>{20, 21, 22, 23, 24, 25}));

    auto consecutive = Modern().Packet(0).Packet(1, pose(10)).Packet(1, pose(11));
    // The earlier demo also left a pose at tick 1, so the map is emptied to make sure the value
    // comes from this one.
    poses.clear();
    ASSERT_TRUE(reader.ParseBuffer(consecutive.Bytes(), &info, true, &poses));
    EXPECT_EQ(poses[1].x, 10.0f) << "the first message of a tick wins";
}

TEST_F(DemoReaderTest, WithoutATickZeroPlayMessageNoPoseIsTaken) {
    // Sync ticks and console commands at tick 0 do not start the collection of poses; only a
    // sign-on or packet does.
    auto demo = Modern().SyncTick(0).ConsoleCmd(0, "x").Packet(1).Packet(2).Packet(3);
    DemoReader reader;
    DemoInfo info{};
    GhostPoses poses;
    ASSERT_TRUE(reader.ParseBuffer(demo.Bytes(), &info, true, &poses));
    EXPECT_TRUE(poses.empty());
}

TEST_F(DemoReaderTest, OlderProtocolHasOneViewAndNoAlignmentByte) {
    // The pose values differ per field so that a wrong offset shows. Expecting an alignment byte
    // or a second view would shift the reading of everything after the first message.
    auto demo =
        Older().SignOn(0).Packet(1, {7, 8, 9, 1, 2, 3}).ConsoleCmd(2, "x").Packet(2, {5, 5, 5, 5, 5, 5});
    DemoReader reader;
    DemoInfo info{};
    GhostPoses poses;
    ASSERT_TRUE(reader.ParseBuffer(demo.Bytes(), &info, true, &poses));
    EXPECT_FALSE(reader.hasAlignmentByte);
    EXPECT_EQ(reader.maxSplitScreenClients, 1);
    EXPECT_EQ(info.ticks, (std::vector<int>{0, 1, 2, 2}));
    EXPECT_EQ(poses[1].x, 7.0f);
    EXPECT_EQ(poses[1].roll, 3.0f);

    // The same reader is reused on purpose: settings left over from the protocol 3 demo would make
    // this protocol 4 one unreadable.
    DemoInfo modern{};
    ASSERT_TRUE(reader.ParseBuffer(PlainDemo(3, 1, 60).Bytes(), &modern, false, nullptr));
    EXPECT_TRUE(reader.hasAlignmentByte) << "the settings follow each file's own protocol";
    EXPECT_EQ(reader.maxSplitScreenClients, 2);
    EXPECT_EQ(modern.ticks.back(), 3);
}

TEST_F(DemoReaderTest, OutputModesPrintCommandsAndViewRecords) {
    auto demo = Modern().Packet(5, {1.5f, -2, 3, 10, 20, 30}).ConsoleCmd(6, "sv_cheats 1");
    struct Case {
        int outputMode;
        bool ghostMode;
        std::vector<std::string> printed;
    };
    // Mode 1 prints commands, mode 2 adds one line per packet even though a protocol 4 packet
    // holds two views. Ghost mode silences both kinds, whatever the mode.
    Case cases[] = {
        {0, false, {}},
        {1, false, {"[6] sv_cheats 1\n"}},
        {2,
         false,
         {"[5] flags: 1 | view origin: 1.500/-2.000/3.000 | view angles: 10.000/20.000/30.000 | local view "
          "angles: "
          "0.000/0.000/0.000\n",
          "[6] sv_cheats 1\n"}},
        {2, true, {}},
    };
    for (const auto& c : cases) {
        capture.Clear();
        DemoReader reader;
        reader.outputMode = c.outputMode;
        DemoInfo info{};
        GhostPoses poses;
        ASSERT_TRUE(reader.ParseBuffer(demo.Bytes(), &info, c.ghostMode, &poses));
        EXPECT_EQ(Printed("Msg"), c.printed) << "mode " << c.outputMode;
    }
}

TEST_F(DemoReaderTest, LargePayloadsAcrossTheReadBufferParseAsInMemory) {
    DemoWriter demo;
    demo.Header("runner", "big", 10.0f, 600);
    // Payloads of 200000 and 70001 bytes, and commands growing from 0 to 14950 bytes, make
    // messages start and end at ever different places in the read buffer.
    demo.SignOn(0, {}, 200000).SyncTick(0);
    for (int tick = 0; tick < 300; ++tick)
        demo.Packet(tick, {static_cast<float>(tick), 0, 0, 0, 0, 0}, tick % 7 == 0 ? 70001 : 1500)
            .ConsoleCmd(tick, std::string(tick * 50, 'c'));
    demo.Stop(299);
    DemoFolder folder;
    auto path = folder.Save("big.dem", demo);

    DemoReader reader;
    DemoInfo fromFile{}, fromMemory{};
    GhostPoses posesFromFile, posesFromMemory;
    ASSERT_TRUE(reader.Parse(path, &fromFile, true, &posesFromFile));
    ASSERT_TRUE(reader.ParseBuffer(demo.Bytes(), &fromMemory, true, &posesFromMemory));
    // 300 packets and 300 commands plus the sign-on and the sync tick make 602; the stop message
    // is not listed.
    EXPECT_EQ(fromFile.ticks.size(), 602u);
    EXPECT_EQ(fromFile.ticks, fromMemory.ticks);
    // Ticks 1 to 299 each give one pose, since tick 0 only starts the collection.
    ASSERT_EQ(posesFromFile.size(), 299u);
    EXPECT_EQ(posesFromFile[298].x, 298.0f);
    EXPECT_EQ(posesFromMemory[298].x, 298.0f);
}

TEST_F(DemoReaderTest, ExtensionIsAddedUnlessThePathEndsInItExactly) {
    DemoFolder folder;
    folder.Save("run.dem", PlainDemo(4, 1, 60));
    // Each file ends at a different tick, so the last tick tells which one was opened. "upper.DEM"
    // has to lead to "upper.DEM.dem" with tick 9, although a file of exactly the given name exists
    // and ends at tick 1.
    folder.Save("upper.DEM.dem", PlainDemo(9, 1, 60));
    folder.Save("upper.DEM", PlainDemo(1, 1, 60));
    struct Case {
        std::string name;
        int lastTick;
    };
    for (const auto& c : {Case{"run", 4}, Case{"run.dem", 4}, Case{"upper.DEM", 9}}) {
        capture.Clear();
        DemoReader reader;
        DemoInfo info{};
        ASSERT_TRUE(reader.Parse(folder.Dir() + "/" + c.name, &info, false, nullptr)) << c.name;
        EXPECT_EQ(info.ticks.back(), c.lastTick) << c.name;
        auto traces = Printed("DevMsg");
        ASSERT_EQ(traces.size(), 1u);
        auto full = folder.Dir() + "/" + c.name + (c.name.ends_with(".dem") ? "" : ".dem");
        EXPECT_EQ(traces[0], "Trying to parse \"" + full + "\"...\n");
    }
}

TEST_F(DemoReaderTest, MissingFilesAndFoldersDoNotParse) {
    DemoFolder folder;
    // Its name ends in the right extension, so only a check of the file's kind can reject it: on
    // Linux, fopen opens a folder for reading without an error.
    fs::create_directories(folder.Dir() + "/folder.dem");
    DemoReader reader;
    DemoInfo info{};
    EXPECT_FALSE(reader.Parse(folder.Dir() + "/absent", &info, false, nullptr));
    EXPECT_FALSE(reader.Parse(folder.Dir() + "/folder", &info, false, nullptr));
#ifndef _WIN32
    // opening a named pipe for reading would wait for a writer that never comes
    ASSERT_EQ(mkfifo((folder.Dir() + "/pipe.dem").c_str(), 0600), 0);
    EXPECT_FALSE(reader.Parse(folder.Dir() + "/pipe", &info, false, nullptr));
#endif
    EXPECT_TRUE(Printed("Warning").empty());
}

// A demo past 2 GiB opens and reads as it did below (a 32-bit offset cannot reach its end): here a
// recording followed by a hole that makes the file 2 GiB and more.
TEST_F(DemoReaderTest, ADemoPastTwoGibibytesParses) {
    DemoFolder folder;
    const std::string big = folder.Dir() + "/big.dem";
    fs::copy_file(std::string(MOX_FIXTURES_DIR) + "/demos/portal2-triple-laser.dem", big);
    DemoReader reader;
    DemoInfo small{};
    ASSERT_TRUE(reader.Parse(big, &small, false, nullptr));
    // The shift is done in a wide type because 1 << 31 does not fit a 32-bit int. The added bytes
    // read as zero, and a message of type 0 fails a parse, so success below means that reading
    // ended before the hole.
    fs::resize_file(big, (std::uintmax_t{1} << 31) + 4096);
    DemoInfo large{};
    ASSERT_TRUE(reader.Parse(big, &large, false, nullptr));
    EXPECT_EQ(large.ticks, small.ticks);
}

TEST_F(DemoReaderTest, AdjustTimeUsesTheLastMessageTickAndTheHeadersSecondsPerTick) {
    struct Case {
        const char* name;
        float headerTime;
        int headerTicks;
        std::vector<int> ticks;
        int ticksAfter;
        float timeAfter;
        float tickrate;
    };
    // The last message decides, not the highest tick: {0, 5, 100, 90} gives 90 x 20 / 1000 = 1.8
    // seconds. A header rate is used if time and ticks are both negative, as -3 / -200 = 0.015,
    // but not if their signs differ, either is zero or the time is not finite; then 30 ticks per
    // second apply.
    Case cases[] = {
        {"header rate", 20.0f, 1000, {0, 5, 100, 90}, 90, 1.8f, 50.0f},
        {"last message at tick 0", 20.0f, 1000, {0, 5, 0}, 0, 0.0f, 30.0f},
        {"header without ticks", 20.0f, 0, {0, 120}, 120, 4.0f, 30.0f},
        {"header without time", 0.0f, 500, {0, 30}, 30, 1.0f, 30.0f},
        {"negative header fields", -3.0f, -200, {0, 60}, 60, 0.9f, 66.6667f},
        {"negative time only", -3.0f, 200, {0, 60}, 60, 2.0f, 30.0f},
        {"negative ticks only", 3.0f, -200, {0, 60}, 60, 2.0f, 30.0f},
        {"header time without a number", std::nanf(""), 200, {0, 60}, 60, 2.0f, 30.0f},
        {"infinite header time", std::numeric_limits<float>::infinity(), 200, {0, 60}, 60, 2.0f, 30.0f},
        {"no messages keeps the header's ticks", 4.0f, 400, {}, 400, 4.0f, 100.0f},
        {"no messages and negative header ticks", 4.0f, -400, {}, 0, 0.0f, 30.0f},
    };
    for (const auto& c : cases) {
        DemoInfo info{};
        info.playbackTime = c.headerTime;
        info.playbackTicks = c.headerTicks;
        info.ticks = c.ticks;
        DemoReader::AdjustTime(&info);
        EXPECT_EQ(info.playbackTicks, c.ticksAfter) << c.name;
        EXPECT_NEAR(info.playbackTime, c.timeAfter, 1e-5) << c.name;
        // The rate is worked out from the adjusted fields. A demo ending at tick 0 therefore
        // reports the game's 30, although its header alone would have given 50.
        EXPECT_NEAR(info.Tickrate(), c.tickrate, 1e-3) << c.name;
    }
}

TEST_F(DemoReaderTest, IntervalPerTickFallsBackToTheRunningGamesRate) {
    DemoInfo info{};
    EXPECT_FLOAT_EQ(info.IntervalPerTick(), 1.0f / 30.0f);
    EXPECT_FLOAT_EQ(info.Tickrate(), 30.0f);
    // One tick in the smallest positive float: the time is not zero, yet its inverse overflows to
    // infinity. A check for zero alone would let that through.
    info.playbackTicks = 1;
    info.playbackTime = 1e-45f;
    EXPECT_FLOAT_EQ(info.Tickrate(), 30.0f) << "an infinite rate is no rate";
    info.playbackTicks = 2000;
    info.playbackTime = 30.0f;
    EXPECT_FLOAT_EQ(info.IntervalPerTick(), 0.015f);
    EXPECT_NEAR(info.Tickrate(), 66.6667f, 1e-3);
}

TEST_F(DemoReaderTest, TimeDemoPrintsTheDemoBlock) {
    DemoFolder folder;
    // The header's 5 seconds over 300 ticks only supply the rate of 60. The demo ends at tick 240,
    // so 4.000 seconds are expected, not 5.
    folder.Save("runs/chamber.dem", PlainDemo(240, 5.0f, 300));
    TimeDemo(folder.Dir(), "runs/chamber", 0);
    auto printed = Printed("ConColorMsg");
    EXPECT_EQ(printed, (std::vector<std::string>{"Demo:     runs/chamber\n", "Client:   runner\n",
                                                 "Map:      sp_a2_laser_relays\n", "Ticks:    240\n",
                                                 "Time:     4.000\n", "Tickrate: 60.000\n"}));
    for (const auto& line : capture.Lines()) {
        if (line.function == "ConColorMsg") {
            EXPECT_EQ(line.color, Console::defaultColor);
        }
    }
}

TEST_F(DemoReaderTest, TimeDemoOfAFixture) {
    TimeDemo(MOX_FIXTURES_DIR "/demos", "portal2-triple-laser.dem", 0);
    EXPECT_EQ(Printed("ConColorMsg"),
              (std::vector<std::string>{"Demo:     portal2-triple-laser.dem\n", "Client:   BANANA BOYE\n",
                                        "Map:      sp_a2_triple_laser\n", "Ticks:    558\n",
                                        "Time:     9.300\n", "Tickrate: 60.000\n"}));
}

// Some demos the game writes carry negative header fields, such as -1.02 s over -68 ticks:
// their ratio, 66.667 ticks per second, is still the demo's rate.
TEST_F(DemoReaderTest, TimeDemoOfARealDemoWhoseHeaderFieldsAreNegative) {
    const std::string source = MOX_FIXTURES_DIR "/demos/portal2-triple-laser.dem";
    std::vector<char> bytes(fs::file_size(source));
    std::FILE* file = std::fopen(source.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    // The header's playback time and ticks, little-endian, where the file format puts them.
    const float time = -1.02f;
    const std::int32_t ticks = -68;
    // The time sits at 1056, after 16 bytes of fixed fields and four texts of 260 bytes, and the
    // ticks follow it directly. memcpy avoids writing through a pointer that may not be aligned
    // for the type.
    std::memcpy(bytes.data() + 1056, &time, sizeof time);
    std::memcpy(bytes.data() + 1060, &ticks, sizeof ticks);
    DemoFolder folder;
    std::FILE* copy = std::fopen((folder.Dir() + "/negative.dem").c_str(), "wb");
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), copy), bytes.size());
    std::fclose(copy);

    // The ratio of -1.02 to -68 is 0.015 seconds per tick, and the recording's last tick of 558
    // turns that into 8.370 seconds.
    TimeDemo(folder.Dir(), "negative", 0);
    EXPECT_EQ(Printed("ConColorMsg"),
              (std::vector<std::string>{"Demo:     negative\n", "Client:   BANANA BOYE\n",
                                        "Map:      sp_a2_triple_laser\n", "Ticks:    558\n",
                                        "Time:     8.370\n", "Tickrate: 66.667\n"}));
}

TEST_F(DemoReaderTest, TimeDemoOfAFileThatDoesNotParse) {
    DemoFolder folder;
    // The header is complete, so the failure comes from the message of type 0. A broken file and a
    // missing one print the same line.
    folder.Save("bad.dem", Modern().MessageStart(0, 0));
    TimeDemo(folder.Dir(), "bad", 0);
    TimeDemo(folder.Dir(), "absent", 0);
    EXPECT_EQ(Printed("ConColorMsg"),
              (std::vector<std::string>{"Could not parse \"bad\"!\n", "Could not parse \"absent\"!\n"}));
}

TEST_F(DemoReaderTest, TimeDemosTotalsOnlyWhatParsed) {
    DemoFolder folder;
    folder.Save("a.dem", PlainDemo(120, 5.0f, 300));
    folder.Save("b.dem", PlainDemo(60, 1.0f, 60));
    std::vector<std::string> names{"missing", "a", "b"};
    TimeDemos(folder.Dir(), names, 0);
    // A demo that fails adds its error line but no separator and nothing to the totals: 120 + 60
    // ticks and 2.000 + 1.000 seconds.
    std::vector<std::string> expected{"Could not parse \"missing\"!\n",
                                      "Demo:     a\n",
                                      "Client:   runner\n",
                                      "Map:      sp_a2_laser_relays\n",
                                      "Ticks:    120\n",
                                      "Time:     2.000\n",
                                      "Tickrate: 60.000\n",
                                      "---------------\n",
                                      "Demo:     b\n",
                                      "Client:   runner\n",
                                      "Map:      sp_a2_laser_relays\n",
                                      "Ticks:    60\n",
                                      "Time:     1.000\n",
                                      "Tickrate: 60.000\n",
                                      "---------------\n",
                                      "Total Ticks: 180\n",
                                      "Total Time: 3.000\n"};
    EXPECT_EQ(Printed("ConColorMsg"), expected);
}

TEST_F(DemoReaderTest, TimeDemosWithNothingParsedPrintsNoTotals) {
    DemoFolder empty;
    std::vector<std::string> names{"x", "y"};
    TimeDemos(empty.Dir(), names, 0);
    EXPECT_EQ(Printed("ConColorMsg"),
              (std::vector<std::string>{"Could not parse \"x\"!\n", "Could not parse \"y\"!\n"}));
}

TEST_F(DemoReaderTest, TimeDemosTotalsDoNotOverflow) {
    DemoFolder folder;
    // The last tick is 2147483392, just under the limit of a 32-bit int, so adding the second demo
    // already needs a wider total. Three of them make 6442450176.
    folder.Save("far.dem", Modern().Packet(0).Packet(0x7fffff00));
    std::vector<std::string> names{"far", "far", "far"};
    TimeDemos(folder.Dir(), names, 0);
    auto printed = Printed("ConColorMsg");
    ASSERT_GE(printed.size(), 2u);
    // The two total lines are printed last, ticks before time, so the ticks are the second line
    // from the end.
    EXPECT_EQ(printed[printed.size() - 2], "Total Ticks: " + std::to_string(3LL * 0x7fffff00) + "\n");
}

// Looks a command up among the registered ones by the text of its name, skipping those without a
// record. Returns null if there is none, so callers check before using the result.
ConsoleCommandRecord* CommandRecord(std::string_view name) {
    for (auto* command : ConsoleCommand::GetList()) {
        if (command->Record() && name == command->Record()->name)
            return command->Record();
    }
    return nullptr;
}

TEST_F(DemoReaderTest, TimingCommandsUsedWronglyPrintTheirHelp) {
    struct Case {
        const char* command;
        std::vector<const char*> words;
        const char* help;
    };
    const char* timeDemoHelp =
        "mox_time_demo <demo_name> - parses a demo and prints some information about it\n";
    const char* timeDemosHelp = "mox_time_demos <demo_name> [demo_name2]... - parses multiple demos and "
                                "prints the total sum of them\n";
    // The command's own name is the first word, so a count of 1 means no demo was given and 3
    // means two. mox_time_demo takes exactly one demo, while mox_time_demos is wrong only without
    // any.
    Case cases[] = {
        {"mox_time_demo", {"mox_time_demo"}, timeDemoHelp},
        {"mox_time_demo", {"mox_time_demo", "a", "b"}, timeDemoHelp},
        {"mox_time_demos", {"mox_time_demos"}, timeDemosHelp},
    };
    for (const auto& c : cases) {
        auto* record = CommandRecord(c.command);
        ASSERT_NE(record, nullptr) << c.command;
        EXPECT_STREQ(record->help, c.help);
        EXPECT_NE(record->completion, nullptr) << "completes demo file names";
        CommandArgs args{};
        args.count = static_cast<int>(c.words.size());
        for (std::size_t i = 0; i < c.words.size(); ++i)
            args.arguments[i] = c.words[i];
        capture.Clear();
        // The callback is called directly, without a console to split a command line, so the count
        // and words above must be filled in as one would.
        record->callback(args);
        EXPECT_EQ(Printed("ConColorMsg"), std::vector<std::string>{c.help}) << c.command;
    }
}

TEST(DemoReaderVariables, DefaultsBoundsAndHelp) {
    struct Case {
        ConsoleVariable* variable;
        const char* name;
        bool hasMaximum;
        float maximum;
        const char* help;
    };
    Case cases[] = {
        {&mox_time_demo_dev, "mox_time_demo_dev", false, 0.0f,
         "Printing mode when using mox_time_demo.\n0 = Default,\n1 = Console commands,\n2 = Console commands "
         "& "
         "packets.\n"},
        {&mox_hud_demo, "mox_hud_demo", true, 2.0f, "Draws name, tick and time of current demo.\n"},
    };
    for (const auto& c : cases) {
        const auto* record = c.variable->Record();
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->name, c.name);
        EXPECT_STREQ(record->defaultValue, "0");
        EXPECT_EQ(record->flags, 0x1000);
        EXPECT_TRUE(record->hasMinimum);
        EXPECT_EQ(record->minimum, 0.0f);
        EXPECT_EQ(record->hasMaximum, c.hasMaximum);
        // The maximum has meaning only if the record says it has one; mox_time_demo_dev is bounded
        // below but not above.
        if (c.hasMaximum) {
            EXPECT_EQ(record->maximum, c.maximum);
        }
        EXPECT_STREQ(record->help, c.help);
    }
}

TEST(DemoHudText, ShowsRecordingFirstThenPlayback) {
    struct Case {
        const char* name;
        int mode;
        DemoHudState state;
        const char* text;
    };
    // Mode 1 shows the full name and the time, as 120 ticks x 1/60 = 2.000; mode 2 shows the part
    // after the last slash or backslash and drops the time. A recording goes before playback
    // unless its name is empty, in which case playback is shown. With a save pending neither
    // appears, even if both are active.
    Case cases[] = {
        {"nothing", 1, {false, false, nullptr, 0, false, nullptr, 0, 1 / 60.0f}, "demo: -"},
        {"recording",
         1,
         {false, true, "runs/a_2", 120, true, "b", 7, 1 / 60.0f},
         "demo: runs/a_2 120 (2.000)"},
        {"recording short",
         2,
         {false, true, "runs\\sub/a_2", 120, false, nullptr, 0, 1 / 60.0f},
         "demo: a_2 120"},
        {"recording without name",
         1,
         {false, true, "", 5, true, "demos\\b", 30, 1 / 60.0f},
         "demo: demos\\b 30 (0.500)"},
        {"playback short", 2, {false, false, nullptr, 0, true, "demos\\b", 30, 1 / 60.0f}, "demo: b 30"},
        {"name without separator",
         2,
         {false, false, nullptr, 0, true, "plain", 3, 1 / 60.0f},
         "demo: plain 3"},
        {"save pending", 1, {true, true, "a", 1, true, "b", 1, 1 / 60.0f}, "demo: -"},
    };
    for (const auto& c : cases) {
        char out[128];
        DemoHudText(c.mode, c.state, out);
        EXPECT_STREQ(out, c.text) << c.name;
    }
}

TEST(DemoHudText, LongNamesAreCutToTheLine) {
    std::string name(300, 'n');
    DemoHudState state{false, true, name.c_str(), 1, false, nullptr, 0, 1 / 60.0f};
    char out[128];
    DemoHudText(1, state, out);
    // The 128 bytes hold "demo: " with 6, then 121 characters of the name and the terminating NUL.
    // The tick and time would follow the name, so they are cut off entirely.
    EXPECT_EQ(std::string(out), "demo: " + std::string(121, 'n'));
}
