// The demo recorder in the testbed: numbered parts across level loads with their checksum
// message, names, backups, folders and prefixes; and the pieces of it that need no engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demo/DemoCustomRecord.hpp"
#include "demo/DemoReader.hpp"
#include "modules/EngineDemoRecorder.hpp"
#include "support/ConsoleCapture.hpp"
#include "support/HexBytes.hpp"
#include "support/PluginInTestbed.hpp"
#include "Utils/DemoChecksum.hpp"

namespace {

namespace fs = std::filesystem;
using support::PluginInTestbed;

// A file that can't be opened gives an empty vector, because the iterator of a failed stream
// already equals the end iterator. Callers therefore check the size before they index into the
// result.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // text is on disk before the test goes on. Existing contents are replaced.
    std::ofstream(path, std::ios::binary) << text;
}

// Expands a strftime format with the local time, to predict the file name a dated prefix leads to.
std::string Today(const char* format) {
    const std::time_t now = std::time(nullptr);
    char text[64];
    std::strftime(text, sizeof(text), format, std::localtime(&now));
    return text;
}

// Loads the plugin into a testbed host for one test and afterwards deletes what the test
// registered through Path(). Derived fixtures add only their parameter type, so the loading and
// cleanup here serve the folder, prefix and tick cases as well.
class RecorderInTestbed : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so tests can rely on a loaded
        // plugin and a set directory.
        ASSERT_TRUE(plugin.Load());
        directory = host.GameDirectory();
    }

    void TearDown() override {
        // With an error code remove_all doesn't throw, and a name that was never created is no
        // error. It also takes whole folders, so registering a folder covers the demos in it.
        std::error_code error;
        for (const auto& name : created) {
            fs::remove_all(directory + "/" + name, error);
        }
    }

    // A file or folder of the game directory the test makes or expects; removed afterwards.
    std::string Path(const std::string& name) {
        // Registered before anything exists on disk, so the file is cleaned up even if the test
        // fails halfway. Asking twice for one name is harmless: the second removal finds nothing.
        created.push_back(name);
        return directory + "/" + name;
    }

    bool Recording() { return host.EngineValue("recording") == 1; }

    // Records one short part in a running level under the name as typed.
    void RecordShortPart(const std::string& name) {
        // The name is appended without quotes or escaping, so the console parses it just as typed.
        // One case depends on that to pass an empty name as two quote characters.
        host.Execute("record " + name);
        host.RunFrames(5);
        host.Execute("stop");
    }

    PluginInTestbed plugin;
    // Refers into plugin, so it must stay declared after it: members are initialised in
    // declaration order.
    testbed::Host& host = plugin.host;
    std::string directory;
    std::vector<std::string> created;
};

// The file ends with the stop message and one checksum message over everything before it.
void ExpectOneChecksumAfterTheStop(const std::vector<std::uint8_t>& demo, const std::string& name) {
    // Keeps the subtraction and the indexing below within the file; a missing demo arrives here as
    // an empty vector. A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_GT(demo.size(), 1072 + 6 + DemoChecksum::MessageSize) << name;
    // Offset at which the checksum message begins. The stop message takes the 6 bytes before it,
    // and a second checksum message would push that one out of place and fail the check on its
    // first byte.
    const std::size_t end = demo.size() - DemoChecksum::MessageSize;
    EXPECT_EQ(demo[end - 6], 7) << name << ": no stop message right before the checksum";
    // The checksum covers the bytes from 0 up to end, stop message included. The comparison stops
    // at PluginCrcAt, so whatever the message holds from there on may differ from the 0 passed
    // here.
    const auto expected = DemoChecksum::BuildMessage(DemoChecksum::Crc32(demo.data(), end), 0);
    EXPECT_EQ(HexText(demo.data() + end, DemoChecksum::PluginCrcAt),
              HexText(expected.data(), DemoChecksum::PluginCrcAt))
        << name;
}

TEST_F(RecorderInTestbed, RecordsEachLevelAsANumberedPartWithItsChecksum) {
    const char* maps[] = {"sp_a1_intro1", "sp_a1_intro2", "sp_a1_intro3"};
    // The first part has the plain name and numbering starts with _2 at the second level, so three
    // levels must give exactly these files.
    const char* parts[] = {"parts.dem", "parts_2.dem", "parts_3.dem"};
    host.LoadMap(maps[0]);
    host.Execute("record parts");
    host.RunFrames(20);
    // No stop and no new record command is sent between the levels: the load itself has to finish
    // one part and begin the next.
    host.LoadMap(maps[1]);
    host.RunFrames(30);
    host.LoadMap(maps[2]);
    // Past the timescale check's grace period: with the host's clock standing still, the check
    // finds no time passed and must not record a timescale.
    host.RunFrames(140);
    host.Execute("stop");
    EXPECT_FALSE(Recording());
    EXPECT_FALSE(fs::exists(Path("parts_4.dem")));

    for (int i = 0; i < 3; ++i) {
        const std::string path = Path(parts[i]);
        ASSERT_TRUE(fs::exists(path)) << parts[i];
        DemoInfo info{};
        {
            // Holds back what the reader prints while it parses. The block ends the capture before
            // the remaining checks run.
            const support::ConsoleCapture quiet;
            ASSERT_TRUE(DemoReader().Parse(path, &info, false, nullptr)) << parts[i];
        }
        EXPECT_STREQ(info.mapName, maps[i]);
        // Guards the back() below, which is undefined on an empty list.
        ASSERT_FALSE(info.ticks.empty()) << parts[i];
        EXPECT_EQ(info.playbackTicks, info.ticks.back()) << parts[i];
        EXPECT_GT(info.playbackTicks, 0) << parts[i];
        ExpectOneChecksumAfterTheStop(ReadFile(path), parts[i]);
        // Setting this variable to an existing folder keeps a copy of the recorded parts, which
        // TearDown would otherwise delete. Without it nothing is copied.
        if (const char* keep = std::getenv("MOX_RECORDED_PARTS")) {
            fs::copy_file(path, fs::path(keep) / parts[i], fs::copy_options::overwrite_existing);
        }
    }
}

TEST_F(RecorderInTestbed, ARecordingStartedInTheMenuBeginsWithTheNextLevel) {
    host.Execute("record from_menu");
    // The command alone must not create a file; the part is opened by the level load that follows.
    EXPECT_FALSE(fs::exists(Path("from_menu.dem")));
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(10);
    host.Execute("stop");
    ExpectOneChecksumAfterTheStop(ReadFile(Path("from_menu.dem")), "from_menu.dem");
    // The wait in the menu doesn't count as a part, so the first level gets the name without a
    // number.
    EXPECT_FALSE(fs::exists(Path("from_menu_2.dem")));
}

TEST_F(RecorderInTestbed, ADisconnectFinishesThePartOnce) {
    host.LoadMap("sp_a1_intro1");
    host.Execute("record cut_short");
    host.RunFrames(10);
    host.Disconnect();
    // The part is already finished by the disconnect. Neither this stop nor the next level load
    // may write to it again or open a second part.
    host.Execute("stop");
    host.LoadMap("sp_a1_intro2");
    host.RunFrames(5);
    EXPECT_FALSE(Recording());
    EXPECT_FALSE(fs::exists(Path("cut_short_2.dem")));
    ExpectOneChecksumAfterTheStop(ReadFile(Path("cut_short.dem")), "cut_short.dem");
}

// One name to record under. A null file means the recording must be refused with message, in which
// %s stands for the full path of folder; otherwise file must exist and message is unused.
struct FolderCase {
    const char* name;
    bool inLevel;
    const char* mkdir;
    const char* folder;
    const char* file;
    const char* message;
};

class RecorderFolders : public RecorderInTestbed, public testing::WithParamInterface<FolderCase> {};

TEST_P(RecorderFolders, AreMadeOrRefused) {
    const FolderCase& c = GetParam();
    // Registers the folder for removal and gives the full path that the message is expected to
    // print.
    const std::string folder = Path(c.folder);
    if (c.inLevel) {
        host.LoadMap("sp_a1_intro1");
    }
    host.Execute(std::string("mox_record_mkdir ") + c.mkdir);
    // Marked after the setting is changed, so only the output of the recording itself is compared.
    plugin.Mark();
    RecordShortPart(c.name);
    const auto printed = plugin.NewTexts("ConColorMsg");
    if (c.file != nullptr) {
        EXPECT_TRUE(fs::exists(directory + "/" + c.file));
    } else {
        // A refused name must leave no folder behind either, even with mox_record_mkdir on, as in
        // runs_up/../../escaped/a.
        EXPECT_FALSE(fs::exists(folder));
        ASSERT_EQ(printed.size(), 1u);
        std::string message = c.message;
        // For runs_off this turns "directory %s does not exist" into the same text with the game
        // directory followed by /runs_off. Messages without %s are compared unchanged.
        const auto at = message.find("%s");
        if (at != std::string::npos) {
            message.replace(at, 2, folder);
        }
        EXPECT_EQ(printed[0], message);
    }
}

// With mkdir on, runs_made is created in a level, but runs_menu, asked for in the menu, is
// reported as missing. The name of two quote characters reaches the recorder empty, which is why
// its message ends right after the colon.
INSTANTIATE_TEST_SUITE_P(
    Names, RecorderFolders,
    testing::Values(
        FolderCase{"runs_made/a", true, "1", "runs_made", "runs_made/a.dem", nullptr},
        FolderCase{"runs_off/a", true, "0", "runs_off", nullptr, "directory %s does not exist\n"},
        FolderCase{"runs_menu/a", false, "1", "runs_menu", nullptr, "directory %s does not exist\n"},
        FolderCase{"../escaped/a", true, "1", "../escaped", nullptr,
                   "Demo names must stay inside the game folder: ../escaped/a\n"},
        FolderCase{"runs_up/../../escaped/a", true, "1", "runs_up", nullptr,
                   "Demo names must stay inside the game folder: runs_up/../../escaped/a\n"},
        FolderCase{"\"\"", true, "1", ".dem", nullptr, "Demo names must stay inside the game folder: \n"},
        FolderCase{"runs_named_not/", true, "1", "runs_named_not", nullptr,
                   "Demo names must stay inside the game folder: runs_named_not/\n"}));

// The file the engine writes has ticks of its own: the recorder's tick is the one the console line
// is recorded with, counted from the start of the recording rather than of the level.
TEST_F(RecorderInTestbed, MoxSessionPrintsTheRecordersTickWhileRecording) {
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(30);
    host.Execute("record session_tick");
    host.RunFrames(60);
    plugin.Mark();
    host.Execute("mox_session");
    host.Execute("stop");
    const auto printed = plugin.NewTexts("ConColorMsg");
    ASSERT_EQ(printed.size(), 2u) << testing::PrintToString(printed);
    // The session counts from the level load: 30 frames before the recording and 60 during it make
    // 90 ticks, printed as 1.5 seconds at 60 ticks a second.
    EXPECT_EQ(printed[0], "Session Tick: 90 (1.500)\n");

    std::vector<std::string> commands;
    {
        const support::ConsoleCapture capture;
        DemoReader reader;
        reader.outputMode = 1;
        DemoInfo info{};
        ASSERT_TRUE(reader.Parse(Path("session_tick.dem"), &info, false, nullptr));
        for (const auto& line : capture.Lines()) {
            // Picks out the recorded console command, which the reader prints after its tick in
            // brackets, as in "[60] mox_session".
            if (line.text.ends_with("] mox_session\n")) {
                commands.push_back(line.text);
            }
        }
    }
    ASSERT_EQ(commands.size(), 1u);
    // Cuts out the text between the brackets: in "[60] mox_session" the closing one is at index 3,
    // so two characters are taken from index 1.
    const std::string tick = commands[0].substr(1, commands[0].find(']') - 1);
    EXPECT_EQ(tick, "60");
    // Built from the tick read back out of the demo, so the printed value and the recorded one are
    // shown to agree.
    EXPECT_EQ(printed[1], "Demo Recorder Tick: " + tick + " (1.000)\n");

    plugin.Mark();
    host.Execute("mox_session");
    EXPECT_EQ(plugin.NewTexts("ConColorMsg").size(), 1u) << "printed a recorder tick after the stop";
}

// Asked for in the menu, the recording has no part yet: the engine records, at tick 0.
TEST_F(RecorderInTestbed, MoxSessionPrintsTickZeroForARecordingThatWaitsForItsLevel) {
    // A level is played and left first, so that a tick count carried over from it would show up as
    // something other than 0.
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(30);
    host.Disconnect();
    host.RunFrames(30);
    host.Execute("record waiting_for_level");
    plugin.Mark();
    host.Execute("mox_session");
    const auto printed = plugin.NewTexts("ConColorMsg");
    ASSERT_EQ(printed.size(), 2u) << testing::PrintToString(printed);
    EXPECT_EQ(printed[1], "Demo Recorder Tick: 0 (0.000)\n");
    host.Execute("stop");
    EXPECT_FALSE(fs::exists(Path("waiting_for_level.dem")));
}

// In the menu no tick forces the field of view; in a level the variable may have changed since the
// last tick. Either way the recording starts with the forced value.
TEST_F(RecorderInTestbed, ARecordingStartsWithTheForcedFieldOfView) {
    host.Execute("mox_force_fov 100");
    host.Execute("cl_fov 75");
    host.Execute("record fov_from_menu");
    EXPECT_EQ(plugin.Value("cl_fov"), "100");
    host.Execute("stop");

    host.LoadMap("sp_a1_intro1");
    host.RunFrames(5);
    // Both commands are on one line, so no frame runs between them that could put the forced value
    // back before the recording starts.
    host.Execute("cl_fov 80; record fov_in_level");
    EXPECT_EQ(plugin.Value("cl_fov"), "100");
    host.Execute("stop");
    EXPECT_TRUE(fs::exists(Path("fov_in_level.dem")));
    // Called only to register the file for removal, should the menu recording have left one.
    Path("fov_from_menu.dem");
}

TEST_F(RecorderInTestbed, AnAbsoluteNameIsRefused) {
    host.LoadMap("sp_a1_intro1");
    const fs::path outside = fs::temp_directory_path() / "mox_outside_demo";
    plugin.Mark();
    RecordShortPart(outside.string());
    EXPECT_FALSE(fs::exists(outside.string() + ".dem"));
    EXPECT_EQ(plugin.NewTexts("ConColorMsg"),
              (std::vector<std::string>{"Demo names must stay inside the game folder: " + outside.string() +
                                        "\n"}));
}

TEST_F(RecorderInTestbed, AnOverwrittenDemoIsKeptAsBackupWhenAsked) {
    host.LoadMap("sp_a1_intro1");
    // The same overwrite runs with the setting off and on. The old file is gone in both cases, and
    // only with the setting on does its text survive in the _bak file.
    for (const char* backup : {"0", "1"}) {
        const std::string name = std::string("backup_") + backup;
        WriteFile(Path(name + ".dem"), "old demo");
        host.Execute(std::string("mox_demo_overwrite_bak ") + backup);
        RecordShortPart(name);
        const auto recorded = ReadFile(Path(name + ".dem"));
        ASSERT_GE(recorded.size(), 8u);
        // Demo files of the Source engine begin with these seven letters, so the old text has
        // really been replaced by a recording.
        EXPECT_EQ(std::string(recorded.begin(), recorded.begin() + 7), "HL2DEMO");
        const std::string kept = Path(name + "_bak.dem");
        EXPECT_EQ(fs::exists(kept), backup[0] == '1');
        if (fs::exists(kept)) {
            const auto bytes = ReadFile(kept);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old demo");
        }
    }
}

// The challenge-mode auto-stop gives the demo the run's time in its name, but never over another
// file: the second run, of the same time, keeps its own name and the first run's demo stays whole.
TEST_F(RecorderInTestbed, ChallengeModeAutoStopRenamesWithoutReplacingAnotherDemo) {
    host.Execute("mox_challenge_autostop 2");
    // Sends no stop command, so Recording() being false at the end shows that the auto-stop ended
    // the recording. Both runs go through the same frames and thus end with the same time.
    const auto run = [&](const std::string& name) {
        host.LoadMap("sp_a1_intro1");
        host.Execute("record " + name);
        host.RunLine("@spawn challenge_mode_end_node");
        host.RunFrames(5);
        host.RunLine("@endnode 0");
        host.RunFrames(2);
        EXPECT_FALSE(Recording()) << name;
    };
    const std::string first = "cm_autostop_first";
    run(first);
    // Registered although the file should be renamed, so it is also removed when the rename fails.
    Path(first + ".dem");
    std::string time;
    // The time in the name isn't known beforehand, so it is read from the file the first run left.
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with(first + "_") && file.ends_with(".dem")) {
            // Drops the name, the underscore and ".dem". For "cm_autostop_first_5-00.dem", 26
            // characters with a name of 17, this takes 26 - 17 - 5 = 4 characters from index 18:
            // "5-00".
            time = file.substr(first.size() + 1, file.size() - first.size() - 5);
            Path(file);
        }
    }
    ASSERT_FALSE(time.empty()) << "the first run's demo was not renamed";

    const std::string second = "cm_autostop_second";
    const std::string taken = Path(second + "_" + time + ".dem");
    // Occupies the very name the second run will want, so its rename has to be given up.
    WriteFile(taken, "another run");
    plugin.Mark();
    run(second);
    const auto kept = ReadFile(taken);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "another run");
    const auto recorded = ReadFile(Path(second + ".dem"));
    ASSERT_GE(recorded.size(), 8u);
    EXPECT_EQ(std::string(recorded.begin(), recorded.begin() + 7), "HL2DEMO");
    const std::string from = directory + "/" + second + ".dem";
    // After the level's session lines.
    const auto prints = plugin.PluginPrints();
    ASSERT_FALSE(prints.empty());
    EXPECT_EQ(prints.back(), "Could not rename demo '" + from + "': '" + taken + "' already exists\n");
}

// Each case records under a name of its own: test processes run side by side in one game folder.
struct PrefixCase {
    const char* name;
    const char* prefix;
    const char* dateFormat;
    bool fails;
};

class RecorderPrefixes : public RecorderInTestbed, public testing::WithParamInterface<PrefixCase> {};

TEST_P(RecorderPrefixes, ArePutBeforeTheNameOrReportedAsFailed) {
    const PrefixCase& c = GetParam();
    host.LoadMap("sp_a1_intro1");
    host.Execute(std::string("mox_record_prefix \"") + c.prefix + "\"");
    plugin.Mark();
    RecordShortPart(c.name);
    // A prefix that can't be expanded doesn't stop the recording; it is only left out. A good one
    // goes in front: "%%run_" gives "%run_prefixed_percent.dem".
    const std::string expected = (c.fails ? "" : Today(c.dateFormat)) + c.name + ".dem";
    EXPECT_TRUE(fs::exists(Path(expected))) << expected;
    const auto printed = plugin.NewTexts("ConColorMsg");
    // A prefix that works prints nothing, so the list must be empty rather than merely lack the
    // failure text.
    EXPECT_EQ(printed, c.fails ? std::vector<std::string>{"failed to add mox_record_prefix\n"}
                               : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Prefixes, RecorderPrefixes,
                         testing::Values(PrefixCase{"prefixed_date", "%Y-%m-%d_", "%Y-%m-%d_", false},
                                         PrefixCase{"prefixed_percent", "%%run_", "%%run_", false},
                                         PrefixCase{"prefixed_unknown", "%Q_", "", true},
                                         PrefixCase{"prefixed_modifier", "%E", "", true},
                                         PrefixCase{"prefixed_trailing", "run%", "", true}));

// The demo name as typed in the console, and the command line it must lead to. A null line means
// the name has to be refused and nothing recorded.
struct RecordAtCase {
    const char* typed;
    const char* line;
};

class RecordAtTick : public RecorderInTestbed, public testing::WithParamInterface<RecordAtCase> {};

// The tick handlers run on a coop partner, whose engine frame drives them.
TEST_P(RecordAtTick, RecordsTheNamedDemoOnceOrRefusesANameThatBreaksTheLine) {
    const RecordAtCase& c = GetParam();
    ASSERT_TRUE(host.RunLine("@coop_partner 1"));
    host.Execute("mox_record_at 3");
    host.Execute(std::string("mox_record_at_demo_name ") + c.typed);
    // Taken after the setup commands, because the line that sets the name contains "echo injected"
    // itself and would trip the search below.
    const std::size_t executed = host.ExecutionLog().size();
    plugin.Mark();
    host.LoadMap("mp_coop_lobby_3");
    host.RunFrames(20);
    // Read before the stop, which would make it false in either case.
    const bool recording = Recording();
    host.Execute("stop");

    const auto lines = plugin.ExecutedSince(executed);
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("echo injected"), std::string::npos) << line;
    }
    if (c.line != nullptr) {
        EXPECT_TRUE(recording);
        // Exactly one: the level runs on well after the recording has begun, and later ticks must
        // not send the command again.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(c.line) + " @-2"), 1);
        EXPECT_TRUE(fs::exists(Path("at_tick.dem")));
    } else {
        EXPECT_FALSE(recording);
        EXPECT_EQ(plugin.CountNew("mox_record_at: the demo name must not hold"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, RecordAtTick,
                         testing::Values(RecordAtCase{"at_tick", "record \"at_tick\""},
                                         RecordAtCase{"\"a;echo injected\"", nullptr},
                                         RecordAtCase{"x\"; echo injected; \"", nullptr}));

// --- the pieces without an engine ------------------------------------------------------------

TEST(DemoCustomRecord, EncodesEachTypeAfterItsTypeByte) {
    const struct {
        const char* name;
        DemoCustomRecord::Bytes bytes;
        const char* hex;
    } cases[] = {
        {"timescale", DemoCustomRecord::EncodeTimescale(1.5f), "01 00 00 C0 3F"},
        {"cvar", DemoCustomRecord::EncodeCvar("m_yaw", "0.022"), "02 6D 5F 79 61 77 00 30 2E 30 32 32 00"},
        {"entity input", DemoCustomRecord::EncodeEntityInput("door", "prop", "Open", ""),
         "03 64 6F 6F 72 00 70 72 6F 70 00 4F 70 65 6E 00 00"},
        {"entity input of a player", DemoCustomRecord::EncodeEntityInputSlot(1, "a", "b", "c", "d"),
         "04 01 61 00 62 00 63 00 64 00"},
        {"missing texts", DemoCustomRecord::EncodeEntityInput(nullptr, "b", nullptr, "d"),
         "03 00 62 00 00 64 00"},
        {"portal", DemoCustomRecord::EncodePortal(1, true, Vector3f(1.0f, -2.0f, 0.5f)),
         "05 01 01 00 00 80 3F 00 00 00 C0 00 00 00 3F"},
        {"blue portal", DemoCustomRecord::EncodePortal(0, false, Vector3f()),
         "05 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"challenge flags", DemoCustomRecord::EncodeChallengeFlags(1), "06 01"},
        {"crouch fly", DemoCustomRecord::EncodeCrouchFly(0), "07 00"},
        {"pause ticks", DemoCustomRecord::EncodePauseTicks(0x01020304), "08 04 03 02 01"},
        {"negative pause ticks", DemoCustomRecord::EncodePauseTicks(-2), "08 FE FF FF FF"},
        {"wait run", DemoCustomRecord::EncodeWaitRun(300, "echo hi"),
         "09 2C 01 00 00 65 63 68 6F 20 68 69 00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexText(c.bytes.data(), c.bytes.size()), c.hex) << c.name;
    }
}

TEST(RecorderPrefix, AcceptsOnlyTheConversionsEveryLibraryKnows) {
    std::tm time{};
    // std::tm counts years from 1900 and months from 0, so 121 and 9 mean October 2021.
    time.tm_year = 2021 - 1900;
    time.tm_mon = 9;
    time.tm_mday = 31;
    time.tm_hour = 16;
    time.tm_min = 49;
    time.tm_sec = 17;
    const struct {
        const char* prefix;
        const char* expected;
    } cases[] = {
        {"%Y-%m-%d_", "2021-10-31_"},
        {"%H.%M.%S ", "16.49.17 "},
        {"100%%_", "100%_"},
        {"plain_", "plain_"},
        {"%F_", nullptr},
        {"%Ec", nullptr},
        {"%#d", nullptr},
        {"%", nullptr},
        {"day%", nullptr},
        {"%p", "PM"},
    };
    for (const auto& c : cases) {
        // A sentinel: a refused prefix must leave the output string as it was, not half expanded
        // or cleared.
        std::string out = "untouched";
        const bool expanded = EngineDemoRecorder::ExpandPrefix(c.prefix, time, out);
        EXPECT_EQ(expanded, c.expected != nullptr) << c.prefix;
        EXPECT_EQ(out, c.expected != nullptr ? c.expected : "untouched") << c.prefix;
    }
}

// An overlong prefix must be reported as a failure rather than cut short. 260 characters still fit
// and 300 don't; the exact limit in between is left open.
TEST(RecorderPrefix, AnExpansionThatDoesNotFitFails) {
    std::tm time{};
    std::string out;
    const std::string longPrefix(300, 'x');
    EXPECT_FALSE(EngineDemoRecorder::ExpandPrefix(longPrefix.c_str(), time, out));
    EXPECT_TRUE(EngineDemoRecorder::ExpandPrefix(longPrefix.substr(0, 260).c_str(), time, out));
    EXPECT_EQ(out.size(), 260u);
}

// Hours, minutes, seconds and hundredths are joined by dashes, with leading zero units dropped
// down to the seconds. The first number is unpadded and the rest have two digits: 3725.5 is 1 h 2
// min 5.5 s, so "1-02-05-50". Hundredths are cut, not rounded, so 59.999 stays "59-99" and doesn't
// become a minute.
TEST(RecorderRunTime, NamesTheLargestUnitThatIsNotZero) {
    const struct {
        float seconds;
        const char* text;
    } cases[] = {
        {83.456f, "1-23-45"},
        {3725.5f, "1-02-05-50"},
        {5.0f, "5-00"},
        {0.0f, "0-00"},
        {59.999f, "59-99"},
        {60.0f, "1-00-00"},
        {3600.0f, "1-00-00-00"},
        // As every time text: at most the largest time the timer shows, 0 for what is no time.
        {3.0e9f, "596523-14-07-00"},
        {INFINITY, "0-00"},
        {NAN, "0-00"},
        {-5.0f, "0-00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EngineDemoRecorder::RunTimeText(c.seconds), c.text) << c.seconds;
    }
}

// Quotes, semicolons and control characters, 0x7F included, are refused. UTF-8 bytes from 0x80 up
// must pass, although they are negative where char is signed, so a plain comparison with the space
// character would wrongly refuse them. An empty name passes here and is caught by NamesAFile.
TEST(RecorderNames, ThatWouldBreakOutOfACommandLineAreRefused) {
    const struct {
        const char* name;
        bool safe;
    } cases[] = {
        {"chamber", true},  {"runs/a b", true},    {"a\"; quit; \"", false}, {"a;quit", false},
        {"a\nquit", false}, {"a\rquit", false},    {"tab\there", false},     {"", true},
        {"\x7f", false},    {"caf\xc3\xa9", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EngineDemoRecorder::IsSafeCommandName(c.name), c.safe) << c.name;
    }
}

// What counts is whether text follows the last slash or backslash. That is why "." is accepted
// here; where a path leads is judged separately by StaysInGameFolder.
TEST(RecorderNames, ThatLeaveNoFileNameAreRefused) {
    const struct {
        const char* name;
        bool namesAFile;
    } cases[] = {
        {"demo", true}, {"runs/a", true}, {"runs\\a", true}, {".", true},
        {"", false},    {"runs/", false}, {"runs\\", false}, {"/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EngineDemoRecorder::NamesAFile(c.name), c.namesAFile) << c.name;
    }
}

// Slash and backslash both separate folders, and ".." counts only as a whole component, so
// "..demo" and "a..b/c" stay inside. In "runs/../../a" the first ".." returns to the game folder
// and the second leaves it. A drive letter is refused even without a slash, as in "c:a".
TEST(RecorderNames, ThatLeaveTheGameFolderAreRefused) {
    const struct {
        const char* name;
        bool inside;
    } cases[] = {
        {"demo", true},    {"runs/a", true},         {"runs\\a", true},
        {"..demo", true},  {"a..b/c", true},         {"..", false},
        {"../a", false},   {"runs/../../a", false},  {"runs\\..\\..\\a", false},
        {"/tmp/a", false}, {"\\\\server\\a", false}, {"C:/a", false},
        {"c:a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EngineDemoRecorder::StaysInGameFolder(c.name), c.inside) << c.name;
    }
}

} // namespace
