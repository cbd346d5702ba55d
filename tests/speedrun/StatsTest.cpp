// Movement statistics and the statistics counter: the counter file's text read and refused, the
// step spacing, and end to end in the testbed the jumps, steps, portals and speed peaks of a moving
// player, their commands and HUD lines, and the counter file written at exit by one testbed process
// and imported by the next.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "host/DrawRecord.hpp"
#include "speedrun/Stats.hpp"
#include "speedrun/StepCounter.hpp"
#include "support/FakeEngine.hpp"
#include "support/FileSizeLimit.hpp"
#include "support/NewFiles.hpp"
#include "support/PluginInTestbed.hpp"
#include "support/TestbedProcess.hpp"

namespace {

// --- the counter file's text ----------------------------------------------------------------------

const char* const GoodFile = "sep=,\n"
                             "Map Name,CM Retries,CM Time Spent,FullGame Reloads,FullGame Time Spent\n"
                             "sp_a1_intro1,2,0:00:10.500,3,1:00:00.250\n"
                             "Completed Runs,Avg Reset Time,Nb Reset,Total Time SP,Portal Count\n"
                             "4,0:00:30.000,5,1:00:00.250,42\n"
                             "Total Time In-Game\n"
                             "1:00:10.750";

// The counter starts with a map that GoodFile does not name, so the read is checked as a merge:
// maps in the text are overwritten and others stay. Times read as hours:minutes:seconds, so
// 1:00:00.250 becomes 3600.25 seconds and 1:00:10.750 becomes 3610.75.
TEST(StatsCounterFile, ReadsEveryFieldAndKeepsMapsTheFileLacks) {
    StatsCounter counter;
    counter.fullGameMaps["sp_a2_laser_intro"] = {7, 70.0f};
    ASSERT_TRUE(counter.FromCsv(GoodFile));
    EXPECT_EQ(counter.cmMaps["sp_a1_intro1"].count, 2);
    EXPECT_FLOAT_EQ(counter.cmMaps["sp_a1_intro1"].seconds, 10.5f);
    EXPECT_EQ(counter.fullGameMaps["sp_a1_intro1"].count, 3);
    EXPECT_FLOAT_EQ(counter.fullGameMaps["sp_a1_intro1"].seconds, 3600.25f);
    EXPECT_EQ(counter.fullGameMaps["sp_a2_laser_intro"].count, 7)
        << "a map missing from the file keeps its value";
    EXPECT_EQ(counter.completedRuns, 4);
    EXPECT_FLOAT_EQ(counter.avgResetTime, 30.0f);
    EXPECT_EQ(counter.resetCount, 5);
    EXPECT_FLOAT_EQ(counter.totalTimeSp, 3600.25f);
    EXPECT_EQ(counter.portalCount, 42);
    EXPECT_FLOAT_EQ(counter.totalTimeInGame, 3610.75f);
}

// Text written with plain line ends must also be readable once each has become a carriage return
// and line feed. A reader that left the carriage return in a line's last cell would fail here,
// because that cell is a time or a count.
TEST(StatsCounterFile, WrittenTextReadsBackTheSameWithWindowsLineEnds) {
    StatsCounter written;
    ASSERT_TRUE(written.FromCsv(GoodFile));
    std::string text = written.ToCsv();
    text = std::regex_replace(text, std::regex("\n"), "\r\n");
    StatsCounter read;
    ASSERT_TRUE(read.FromCsv(text));
    // Equal texts alone would also pass if both counters held nothing, so two values are checked
    // against GoodFile as well.
    EXPECT_EQ(read.ToCsv(), written.ToCsv());
    EXPECT_EQ(read.completedRuns, 4);
    EXPECT_FLOAT_EQ(read.totalTimeInGame, 3610.75f);
}

// One way to spoil GoodFile: the first place where the text from occurs is replaced by the text
// to, and what names the case in a failure message.
struct BadFile {
    const char* what;
    std::string from;
    std::string to;
};

// A file that is not a whole counter file changes nothing: no value of it is taken, and nothing
// throws or reads past a line's cells.
TEST(StatsCounterFile, AFileThatIsNotWholeChangesNothing) {
    const std::string good = GoodFile;
    // Each from text must pick out one place in GoodFile. The time 1:00:00.250 ends both the map
    // line and a cell of the run line, so the case for the run line adds ",42" to reach the second
    // one.
    for (const auto& bad : {
             BadFile{"another header", "Map Name,CM Retries", "Map,CM Retries"},
             BadFile{"a count that is no number", "sp_a1_intro1,2,", "sp_a1_intro1,two,"},
             BadFile{"a count too large for an int", "4,0:00:30.000", "99999999999999999999,0:00:30.000"},
             BadFile{"hours too large for an int", "0:00:10.500,3", "99999999999:00:10.500,3"},
             BadFile{"a time past the largest a text shows", "0:00:10.500,3", "600000:00:00.000,3"},
             BadFile{"a total time one second past it", "\n1:00:10.750", "\n596523:14:08.000"},
             BadFile{"a time that is no time", "1:00:00.250,42", "soon,42"},
             BadFile{"a map line of four cells", "sp_a1_intro1,2,0:00:10.500,3,1:00:00.250",
                     "sp_a1_intro1,2,0:00:10.500,3"},
             BadFile{"a run line of four cells", "4,0:00:30.000,5,1:00:00.250,42",
                     "4,0:00:30.000,5,1:00:00.250"},
             BadFile{"no in-game header", "Total Time In-Game", "Total Time"},
             BadFile{"no in-game time", "\n1:00:10.750", ""},
             BadFile{"an empty file", good, ""},
         }) {
        std::string text = good;
        // If GoodFile is edited so that a from text is no longer found, find gives npos and
        // replace throws std::out_of_range, so a stale case fails instead of passing unnoticed.
        // For the empty file, from is the whole text and nothing remains.
        text.replace(text.find(bad.from), bad.from.size(), bad.to);
        StatsCounter counter;
        // These starting values differ from the file's 4 runs and 2 retries, so a reader that
        // stored cells before finding the bad one would show up. The portal count is left at 0 for
        // the same reason, against the file's 42.
        counter.completedRuns = 9;
        counter.cmMaps["sp_a1_intro1"] = {1, 1.0f};
        EXPECT_FALSE(counter.FromCsv(text)) << bad.what;
        EXPECT_EQ(counter.completedRuns, 9) << bad.what;
        EXPECT_EQ(counter.cmMaps["sp_a1_intro1"].count, 1) << bad.what;
        EXPECT_EQ(counter.portalCount, 0) << bad.what;
    }
}

// The largest time a text shows reads back and is written again as it was.
TEST(StatsCounterFile, TheLargestTimeReadsBackAndIsWrittenTheSame) {
    std::string text = GoodFile;
    // The replaced time is 11 characters long. The new one is the largest int in seconds: 596523
    // hours are 2147482800 seconds, and 14 minutes 7 seconds add 847, which makes 2147483647. One
    // second more is refused in the test above.
    text.replace(text.find("1:00:10.750"), 11, "596523:14:07.000");
    StatsCounter counter;
    ASSERT_TRUE(counter.FromCsv(text));
    const std::string written = counter.ToCsv();
    // The text must end right after the last time, with no line end behind it, just as GoodFile
    // does.
    EXPECT_TRUE(written.ends_with("Total Time In-Game\n596523:14:07.000")) << written;
    StatsCounter again;
    EXPECT_TRUE(again.FromCsv(written)) << written;
}

// A refused name gives an empty path. The list covers absolute names, names that climb out
// directly or after entering a folder, and Windows drive and share names, which must be refused on
// every platform the test runs on.
TEST(StatsCounterFile, NamesThatLeaveTheGameFolderAreRefused) {
    for (const char* name :
         {"/tmp/stats", "..", "../stats", "Stats/../../stats", "C:\\stats", "\\\\server\\stats"}) {
        EXPECT_EQ(StatsCounter::FilePath(name), "") << name;
    }
}

// A count imported at the int's end stays there when a level, a run or a reset adds to it.
TEST(StatsCounter, CountsAtTheIntsEndSaturate) {
    // The fake engine must exist before RecordSession runs, and its level is the map whose entry
    // the session is expected to reach.
    support::FakeEngine fake;
    fake.level = "sp_a1_intro1";
    StatsCounter counter;
    counter.fullGameMaps["sp_a1_intro1"].count = INT_MAX;
    counter.completedRuns = INT_MAX;
    counter.resetCount = INT_MAX;
    counter.avgResetTime = 10.0f;
    // The 60 passed here must come out as 1 second in the map's entry. The time still grows
    // although the count beside it can no longer rise.
    counter.RecordSession(60);
    counter.AddCompletedRun();
    counter.AddResetTime(10.0f);
    EXPECT_EQ(counter.fullGameMaps["sp_a1_intro1"].count, INT_MAX);
    EXPECT_FLOAT_EQ(counter.fullGameMaps["sp_a1_intro1"].seconds, 1.0f);
    EXPECT_EQ(counter.completedRuns, INT_MAX);
    EXPECT_EQ(counter.resetCount, INT_MAX);
    // Adding a reset equal to the mean must leave the mean at 10, even with the count at INT_MAX.
    // A count that wrapped to a negative number would spoil the division.
    EXPECT_FLOAT_EQ(counter.avgResetTime, 10.0f);
}

// The mean must weigh each reset equally: after three resets it is (10 + 20 + 60) / 3 = 30.
// Averaging only the old mean with the new time would give 15 and then 37.5.
TEST(StatsCounter, AverageResetTimeIsTheMeanOfAllResets) {
    StatsCounter counter;
    counter.AddResetTime(10.0f);
    counter.AddResetTime(20.0f);
    counter.AddResetTime(60.0f);
    EXPECT_EQ(counter.resetCount, 3);
    EXPECT_FLOAT_EQ(counter.avgResetTime, 30.0f);
}

// --- jumps, speed peaks and steps -------------------------------------------------------------------

TEST(PlayerStats, PeaksKeepTheLargerValueWhileTheTypeFollowsTheSwitch) {
    VelocityStats velocity{};
    // With the switch off all three axes count: 300 and 400 make 500 across the ground, and 500
    // with 1200 makes 1300.
    velocity.Save({300.0f, 400.0f, 1200.0f}, false);
    EXPECT_FLOAT_EQ(velocity.peak, 1300.0f);
    EXPECT_EQ(velocity.peakType, 2);
    velocity.Save({300.0f, 400.0f, 1200.0f}, true);
    EXPECT_FLOAT_EQ(velocity.peak, 1300.0f) << "the horizontal 500 is smaller";
    // The type changes to 1 although the peak of 1300 was measured with type 2, so the type tells
    // the latest mode and not how the stored peak came about.
    EXPECT_EQ(velocity.peakType, 1);

    JumpStats jump{};
    jump.StartTrace({0.0f, 0.0f, 0.0f});
    // With the switch on the height is ignored: 30 and 40 give 50, while the drop of 120 would
    // have made it 130.
    jump.EndTrace({30.0f, 40.0f, -120.0f}, true);
    EXPECT_FLOAT_EQ(jump.distance, 50.0f);
    jump.StartTrace({0.0f, 0.0f, 0.0f});
    // The shorter second jump replaces the distance but not the peak, and the type becomes 2
    // because this trace ended with the switch off.
    jump.EndTrace({3.0f, 4.0f, 0.0f}, false);
    EXPECT_FLOAT_EQ(jump.distance, 5.0f);
    EXPECT_FLOAT_EQ(jump.distancePeak, 50.0f);
    EXPECT_EQ(jump.distanceType, 2);
    EXPECT_FALSE(jump.isTracing);
}

// One row of the spacing table. Speed is along one horizontal axis, stepTime is the expected wait
// in milliseconds, and flags is 2 in the ducked rows and 0 in the others.
struct StepCase {
    const char* what;
    int flags;
    int moveType;
    float speed;
    int waterLevel;
    float stepTime;
};

// Ducking adds 100 ms in water and when walking: 600 becomes 700, 400 becomes 500 and 300 becomes
// 400. The speed that counts as fast is lower when ducked, since 100 is fast there while 150 is
// still slow when standing.
TEST(StepCounter, SpacesStepsByLadderWaterDuckAndSpeed) {
    for (const auto& c : {
             StepCase{"ladder", 0, 9, 100.0f, 0, 450.0f},
             StepCase{"waist-deep water", 0, 2, 250.0f, 2, 600.0f},
             StepCase{"waist-deep water ducked", 2, 2, 250.0f, 2, 700.0f},
             StepCase{"slow walk", 0, 2, 150.0f, 0, 400.0f},
             StepCase{"slow walk ducked", 2, 2, 70.0f, 0, 500.0f},
             StepCase{"fast walk", 0, 2, 250.0f, 0, 300.0f},
             StepCase{"fast walk ducked", 2, 2, 100.0f, 0, 400.0f},
         }) {
        StepCounter counter;
        // Slot 1 is used so that a counter which ignored the slot and wrote to the first one would
        // fail the check on slot 0.
        counter.ComputeStepTime(1, c.flags, c.moveType, {c.speed, 0.0f, 0.0f}, c.waterLevel);
        EXPECT_FLOAT_EQ(counter.StepTime(1), c.stepTime) << c.what;
        EXPECT_FLOAT_EQ(counter.StepTime(0), 0.0f) << "the other slot's time stays: " << c.what;
    }
    StepCounter counter;
    counter.stepTime = {20.0f, 100.0f};
    // The frame time is in seconds and the step time in milliseconds, so 0.015 takes away 15: 20
    // becomes 5, and the second call stops at 0 instead of going to -10.
    counter.ReduceStepTime(0, 0.015f);
    EXPECT_FLOAT_EQ(counter.StepTime(0), 5.0f);
    counter.ReduceStepTime(0, 0.015f);
    EXPECT_FLOAT_EQ(counter.StepTime(0), 0.0f) << "never below 0";
    EXPECT_FLOAT_EQ(counter.StepTime(1), 100.0f);
    // Slots 2 and -1 have no entry in the two-element array, so both calls must return without
    // touching it.
    counter.ComputeStepTime(2, 0, 2, {250.0f, 0.0f, 0.0f}, 0);
    counter.ReduceStepTime(-1, 0.015f);
    EXPECT_FLOAT_EQ(counter.StepTime(2), 0.0f) << "a slot outside the two keeps no time";
}

// --- end to end ---------------------------------------------------------------------------------------

class StatsInTestbed : public testing::Test {
protected:
    void SetUp() override {
        // The plugin is loaded first, then the map, and the player is placed after the map load. A
        // few frames follow so that tests start with the player already simulated on the floor.
        ASSERT_TRUE(plugin.Load());
        Run("@floor 0");
        plugin.host.LoadMap("sp_a1_intro1");
        Run("@player 0 pos 0 0 0");
        plugin.host.RunFrames(5);
    }

    // A failed ASSERT in a helper leaves only the helper, so a test goes on after a refused line
    // and may report further failures. The first message names the line.
    void Run(const std::string& line) { ASSERT_TRUE(plugin.host.RunLine(line)) << line; }

    std::vector<std::string> Printed(const std::string& command) {
        // The mark limits the result to what this command prints, which lets tests compare the
        // whole list or its size.
        plugin.Mark();
        plugin.host.Execute(command);
        return plugin.PluginPrints();
    }

    // The number after a printed label ("Jumps: 3\n" gives 3).
    int PrintedNumber(const std::string& command, const std::string& label) {
        for (const auto& line : Printed(command)) {
            // Searching backwards from position 0 can match only at the start of the line, so a
            // label in the middle of another line is not taken.
            if (line.rfind(label, 0) == 0) {
                return std::atoi(line.c_str() + label.size());
            }
        }
        ADD_FAILURE() << command << " printed no " << label;
        // No count can be -1, so the caller's comparison fails too, after the failure recorded
        // above.
        return -1;
    }

    // Walking forward, holds jump until the player leaves the ground, then lets go until it lands.
    void JumpOnce() {
        // Each call must leave exactly one finished jump, because tests compare the jump count
        // exactly. The 80 frames, about 1.3 seconds, must be long enough for the landing, or the
        // next call would start in the air.
        Run("@input forward 200 buttons jump");
        plugin.host.RunFrames(2);
        Run("@input forward 200 buttons none");
        plugin.host.RunFrames(80);
        Run("@input stop");
    }

    // GoogleTest builds a new fixture for each test, so this object is not shared between them.
    // SetUp has to load it before the helpers are of use.
    support::PluginInTestbed plugin;
};

TEST_F(StatsInTestbed, JumpsCountAsStepsAndMeasureTheirDistance) {
    // Set before the jumps so that they are measured without height, which the printed line then
    // marks with (vec2).
    Run("mox_stats_jumps_xy 1");
    JumpOnce();
    JumpOnce();
    EXPECT_EQ(PrintedNumber("mox_stats_jump", "Jumps: "), 2);
    EXPECT_GE(PrintedNumber("mox_stats_steps", "Steps: "), 2) << "each jump is a step";
    const auto lines = Printed("mox_stats_jump");
    // The command prints exactly three lines, and the checks below read the first two by position.
    ASSERT_EQ(lines.size(), 3u);
    const float distance = std::strtof(lines[0].c_str() + std::string("Distance: ").size(), nullptr);
    EXPECT_GT(distance, 1.0f) << lines[0];
    EXPECT_NE(lines[1].find(" (vec2)"), std::string::npos) << lines[1];

    Run("mox_stats_jumps_reset");
    EXPECT_EQ(PrintedNumber("mox_stats_jump", "Jumps: "), 0);
    EXPECT_GE(PrintedNumber("mox_stats_steps", "Steps: "), 2) << "the step count stays";
}

TEST_F(StatsInTestbed, WalkingCountsStepsSpacedByTheirTimeAndNotWhileFrozenOrWithoutFootsteps) {
    // The input stays held until the test ends, so the player would go on stepping in the later
    // phases. This is what gives the checks for an unchanged count their meaning.
    Run("@input forward 200");
    plugin.host.RunFrames(120);
    // Two seconds of a walk above 220 units a second: a step every 300 ms or so.
    const int walked = PrintedNumber("mox_stats_steps", "Steps: ");
    // At 300 ms a step, 2000 ms give between 6 and 7 steps. The range leaves room for the start of
    // the walk and for rounding to whole frames.
    EXPECT_GE(walked, 5);
    EXPECT_LE(walked, 8);

    // The value 32 freezes the player. A second without the freeze would add about three steps, so
    // an equal count shows that none was taken.
    Run("@player 0 flags 32");
    plugin.host.RunFrames(60);
    EXPECT_EQ(PrintedNumber("mox_stats_steps", "Steps: "), walked) << "frozen";
    Run("@player 0 flags 0");
    // The engine keeps the variable hidden from the console; unlocked it is a cheat.
    Run("mox_cvars_unlock");
    Run("sv_cheats 1");
    Run("sv_footsteps 0");
    plugin.host.RunFrames(60);
    EXPECT_EQ(PrintedNumber("mox_stats_steps", "Steps: "), walked) << "footsteps off";
    Run("sv_footsteps 1");
    Run("@player 0 waterlevel 2");
    // Reset after the water level is set, so the count holds only wading: 2000 ms at 600 ms a step
    // give about 3.
    Run("mox_stats_steps_reset");
    plugin.host.RunFrames(120);
    const int wading = PrintedNumber("mox_stats_steps", "Steps: ");
    EXPECT_GE(wading, 2);
    EXPECT_LE(wading, 4) << "a step every 600 ms in waist-deep water";
}

// Split screen: the second player walks while the first stands. The standing player's movement
// must not count down the walker's step time (with one time for both, the walker would step twice
// as often), nor take its steps.
TEST_F(StatsInTestbed, EachPlayerOfSplitScreenStepsByItsOwnTime) {
    // Both slots have to be painted, since the counts are read from each slot's HUD and not from a
    // printed command.
    testbed::SetPaintedSlots(plugin.host, 2);
    plugin.host.LoadMap("mp_coop_doors");
    Run("@player 0 pos 0 0 0");
    Run("@player 1 pos 0 200 0");
    plugin.host.RunFrames(5);
    Run("@input 1 forward 200");
    plugin.host.RunFrames(120);
    Run("@input 1 stop");
    // The line is switched on only after the walk, and one more frame is needed so that the last
    // paint contains it.
    Run("mox_hud_steps 1");
    plugin.host.RunFrames(1);
    // Each slot's paint shows its own player's steps.
    const auto steps = [&](int slot) {
        // A slot may have no paint at all. An empty list then stands in for its texts, and the
        // search ends in the failure below instead of reading an empty optional.
        const auto paint = testbed::LastPaint(plugin.host, slot);
        for (const auto& text : paint ? paint->PluginTexts() : std::vector<std::string>{}) {
            if (text.rfind("steps: ", 0) == 0) {
                // Skips the 7 characters of "steps: " to reach the number.
                return std::atoi(text.c_str() + 7);
            }
        }
        ADD_FAILURE() << "no steps line on slot " << slot;
        return -1;
    };
    EXPECT_EQ(steps(0), 0) << "the first player stood";
    // Two seconds of a walk above 220 units a second: a step every 300 ms or so.
    const int walked = steps(1);
    EXPECT_GE(walked, 5);
    EXPECT_LE(walked, 8);
}

TEST_F(StatsInTestbed, VelocityPeakFollowsThePlayerAndResetsClearAllButTheCounter) {
    // The player is put high above the floor, so that it stays in the air while the speed is
    // sampled. The sideways speed is 500 from 300 and 400, and falling can only add to it in the
    // three-axis measure.
    Run("@player 0 pos 0 0 500");
    Run("@player 0 vel 300 400 0");
    plugin.host.RunFrames(3);
    const auto lines = Printed("mox_stats_velocity");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Current: ", 0), 0u);
    // Skips the 6 characters of "Peak: "; strtof stops at the space before the type.
    float peak = std::strtof(lines[1].c_str() + 6, nullptr);
    EXPECT_GE(peak, 500.0f) << lines[1];
    EXPECT_NE(lines[1].find("(vec3)"), std::string::npos);

    Run("mox_stats_reset");
    // No frame runs between the reset and this command, because the player is still moving and a
    // frame would record a new peak. The space after 0.000 belongs to the expected text, with no
    // type behind it.
    const auto reset = Printed("mox_stats_velocity");
    ASSERT_EQ(reset.size(), 2u);
    EXPECT_EQ(reset[1], "Peak: 0.000 \n");
    EXPECT_EQ(PrintedNumber("mox_stats_jump", "Jumps: "), 0);
}

TEST_F(StatsInTestbed, WithoutALocalPlayerTheCommandsDoNothingButSaySo) {
    // Neither index gives a local player, so both must lead to the same message and to nothing
    // else being printed.
    for (const char* index : {"-1", "0"}) {
        Run(std::string("@local_player ") + index);
        for (const char* command :
             {"mox_stats_jump", "mox_stats_reset", "mox_export_stats", "mox_import_stats"}) {
            EXPECT_EQ(Printed(command),
                      (std::vector<std::string>{"There's no local player to keep statistics of!\n"}))
                << command << " with local player " << index;
        }
        // The session end records into no slot's counter.
        plugin.host.LoadMap("sp_a1_intro2");
    }
}

TEST_F(StatsInTestbed, HudLinesShowTheSlotsFigures) {
    // Two portals are placed, one of each colour, and the HUD must count them as 2.
    Run("@portal 0 blue 64 0 64");
    Run("@portal 0 orange 128 0 64");
    JumpOnce();
    Run("mox_hud_jumps 1");
    Run("mox_hud_portals 1");
    Run("mox_hud_steps 1");
    plugin.host.RunFrames(1);
    const auto paint = testbed::LastPaint(plugin.host, 0);
    ASSERT_TRUE(paint);
    const auto texts = paint->PluginTexts();
    const auto has = [&](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    EXPECT_TRUE(has("jumps: 1"));
    EXPECT_TRUE(has("portals: 2"));
    // Only the presence of the steps line is checked, since walking before and after the jump adds
    // a number of steps that is not fixed.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.rfind("steps: ", 0) == 0; }));
}

TEST_F(StatsInTestbed, ExportListsEveryMapAndRefusesNamesOutsideTheGameFolder) {
    const std::string directory = plugin.host.GameDirectory();
    // Without the folder the default name cannot be written, which shows that the export reports a
    // missing folder and does not create it.
    std::filesystem::remove_all(directory + "/Stats");
    EXPECT_EQ(
        Printed("mox_export_stats"),
        (std::vector<std::string>{"Couldn't write to this path. Please verify you actually can write here or "
                                  "the folder exits: \"Stats/zorbelliQRNT.csv\".\n"}));
    EXPECT_EQ(
        Printed("mox_export_stats ../outside"),
        (std::vector<std::string>{"Statistics files must stay inside the game folder: \"../outside\".\n"}));
    EXPECT_FALSE(std::filesystem::exists(directory + "/../outside.csv"));

    // The name set through the variable passes the same check as a name given to the command.
    Run("mox_statcounter_filePath /tmp/mox-stats-outside");
    EXPECT_EQ(Printed("mox_export_stats"),
              (std::vector<std::string>{
                  "Statistics files must stay inside the game folder: \"/tmp/mox-stats-outside\".\n"}));

    // The variable still holds the refused name here, so this success also shows that a name given
    // to the command takes its place.
    EXPECT_EQ(Printed("mox_export_stats mine"),
              (std::vector<std::string>{"Datas has been successfully exported.\n"}));
    std::vector<std::string> lines;
    {
        // Closed before the removal below: Windows refuses to remove an open file.
        std::ifstream file(directory + "/mine.csv");
        ASSERT_TRUE(file);
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
    }
    // Seven is the smallest whole file: the separator line, the map header, one map, the run
    // header, the run line, the in-game header and its time. It also keeps the indexes below in
    // range.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "sep=,");
    // This is the map being played right now. It reads 0 because a session is added to the counter
    // when it ends, not while it runs.
    EXPECT_EQ(lines[2].rfind("sp_a1_intro1,0,0:00:00.000,0,0:00:00.000", 0), 0u)
        << "maps never played read 0";
    EXPECT_GT(lines.size(), 50u) << "every map of the game's list";
    EXPECT_EQ(lines[lines.size() - 2], "Total Time In-Game");
    std::filesystem::remove(directory + "/mine.csv");
}

// One testbed process plays two levels and exits; the exit writes the counter file. The next process
// imports it and prints what the first one counted.
#ifndef _WIN32
// The counter file is written through a new file renamed over it: a disk that fills part way, or
// a full device, leaves the good file it would have replaced whole, and the command says so.
TEST_F(StatsInTestbed, AFailedExportLeavesTheFileItWouldReplaceWhole) {
    // A folder of the test's own: the game folder is shared by the test programs that run at once.
    const std::filesystem::path own = support::FreshFolder("counter", plugin.host.GameDirectory());
    // The command takes a name relative to the game folder and without the ending, while the test
    // reads the file by its full path with .csv added.
    const std::string kept = own.filename().string() + "/counter-kept";
    const std::string path = own.string() + "/counter-kept.csv";
    const std::string failure =
        "Couldn't write to this path. Please verify you actually can write here or the "
        "folder exits: \"";
    ASSERT_EQ(Printed("mox_export_stats " + kept),
              (std::vector<std::string>{"Datas has been successfully exported.\n"}));
    const auto read = [](const std::string& name) {
        std::ifstream file(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    const std::string before = read(path);
    // The file needs some size, so that half of it is a real cut in the middle of the data.
    ASSERT_GT(before.size(), 100u);
    {
        // The limit lasts only for this block. It has to end before the later steps, which write
        // files again.
        const support::FileSizeLimit limit(before.size() / 2);
        EXPECT_EQ(Printed("mox_export_stats " + kept), (std::vector<std::string>{failure + kept + "\".\n"}));
    }
    EXPECT_EQ(read(path), before);
    // The unfinished new file must be gone as well, not just kept apart from the good one.
    EXPECT_FALSE(support::NewFileLeftIn(own));

    const std::string full = own.filename().string() + "/counter-full";
    // On Linux each write to /dev/full fails for lack of space. The link carries the .csv ending
    // so that the export reaches the device through the name it builds.
    std::filesystem::create_symlink("/dev/full", own / "counter-full.csv");
    EXPECT_EQ(Printed("mox_export_stats " + full), (std::vector<std::string>{failure + full + "\".\n"}));
    std::filesystem::remove_all(own);
}
#endif

TEST(StatsCounterAcrossProcesses, TheExitWritesTheFileTheNextGameImports) {
    const auto folder = support::FreshFolder("stats-counter");
    const std::filesystem::path first = folder / "first.txt";
    const std::filesystem::path second = folder / "second.txt";
    // The fresh folder's name becomes part of the counter file's name, so that the file can be
    // told apart from others in the game folder.
    const std::string file = "stats-across-" + folder.filename().string();
    // The stream is a temporary that closes at the end of the statement, so the script is complete
    // on disk before the testbed starts. Loading the second map ends the first session, and
    // mox_exit ends the second one.
    std::ofstream(first)
        << "mox_statcounter_filePath " << file << "\n"
        << "@map sp_a1_intro1\n@frames 120\n@map sp_a1_intro2\n@frames 60\n@portal 0 blue 64 0 64\n"
        << "@frames 2\nmox_exit\n@frames 2\n";
    std::ofstream(second) << "mox_statcounter_filePath " << file << "\n"
                          << "mox_import_stats\nmox_print_stats\n";
    const std::filesystem::path out1 = folder / "first.out";
    const std::filesystem::path out2 = folder / "second.out";
    // The first process has to finish before the second starts, because the file is written on its
    // way out.
    ASSERT_TRUE(support::RunTestbed({first.string()}, out1)) << support::FileText(out1);
    const auto transcript = support::RunTestbed({second.string()}, out2);
    ASSERT_TRUE(transcript) << support::FileText(out2);
    const std::string& text = *transcript;
    EXPECT_NE(text.find("Datas has been successfully loaded.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[1 of "), std::string::npos) << text;
    // Only the whole seconds are compared: 120 frames give 2 seconds, and the few frames around a
    // map load may change the fraction.
    EXPECT_NE(text.find("Map sp_a1_intro1\n    -> CM retries: 0\n    -> CM time spent: 0.000\n"
                        "    -> Full Game reloads: 1\n    -> Full Game time spent: 2."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Map sp_a1_intro2\n    -> CM retries: 0\n    -> CM time spent: 0.000\n"
                        "    -> Full Game reloads: 1\n    -> Full Game time spent: 1."),
              std::string::npos)
        << "the session cut short by the exit\n"
        << text;
    // The single blue portal of the first process must have travelled through the file, as the
    // second process places none.
    EXPECT_NE(text.find("    -> Total Portal count: 1\n"), std::string::npos) << text;
    std::filesystem::remove_all(folder);
    // The counter file lies in the game folder and not in the test's own, so it is searched for by
    // its unique name. The loop stops right after the removal and does not step on from an entry
    // that is gone.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             std::filesystem::path(TESTBED_MODULES_DIR).parent_path())) {
        if (entry.path().filename() == file + ".csv") {
            std::filesystem::remove(entry.path());
            break;
        }
    }
}

} // namespace
