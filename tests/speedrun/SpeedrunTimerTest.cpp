// The speedrun timer: its time texts and tick accounting over an engine laid out by the test, and
// runs end to end in the testbed as a runner makes them, in single player and between two coop
// machines.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "speedrun/SpeedrunTimer.hpp"
#include "support/ConsoleCapture.hpp"
#include "support/FakeEngine.hpp"
#include "support/PluginInTestbed.hpp"
#include "support/TestbedProcess.hpp"
#include "Utils/CoopMessages.hpp"

namespace {

// --- time texts ---------------------------------------------------------------------------------

struct FormatCase {
    float seconds;
    // Expected from Format(), which leaves out hours and minutes that are not needed.
    const char* text;
    // Expected from FormatHms(), which shows hours and minutes even when they are zero.
    const char* hms;
};

// The pair around 59.9995 shows where rounding happens: 59.9994 stays 59.999, while 59.9996 rounds
// to 60.000 and has to carry into the minutes as 1:00.000. Rounding the milliseconds after
// splitting off the seconds would lose that carry.
TEST(SpeedrunTimeText, FormatsByTheTimesSizeAndRoundsMillisecondsIntoTheNextSecond) {
    for (const auto& c :
         {FormatCase{0.0f, "0.000", "0:00:00.000"}, FormatCase{59.9994f, "59.999", "0:00:59.999"},
          FormatCase{59.9996f, "1:00.000", "0:01:00.000"}, FormatCase{61.5f, "1:01.500", "0:01:01.500"},
          FormatCase{3600.0f, "1:00:00.000", "1:00:00.000"},
          FormatCase{3723.456f, "1:02:03.456", "1:02:03.456"},
          FormatCase{36000.25f, "10:00:00.250", "10:00:00.250"}}) {
        EXPECT_EQ(SpeedrunTimer::Format(c.seconds), c.text) << c.seconds;
        EXPECT_EQ(SpeedrunTimer::FormatHms(c.seconds), c.hms) << c.seconds;
    }
}

// 2147483647 s is the largest time a text shows; past it an int of whole seconds would wrap.
TEST(SpeedrunTimeText, ShowsTheLargestTimeForAnythingLargerAndZeroForWhatIsNotANumber) {
    // Floats this large are 128 apart, so 2147483520 is the last one below the limit and prints
    // exactly. 2147483647 is stored as 2147483648 and is already capped: 596523 hours, 14 minutes
    // and 7 seconds make 2147483647. Infinity gives zero and not the cap, so values that are not
    // finite are sorted out before the limit is applied.
    for (const auto& c :
         {FormatCase{2147483520.0f, "596523:12:00.000", "596523:12:00.000"},
          FormatCase{2147483647.0f, "596523:14:07.000", "596523:14:07.000"},
          FormatCase{2160000000.0f, "596523:14:07.000", "596523:14:07.000"},
          FormatCase{3.0e38f, "596523:14:07.000", "596523:14:07.000"},
          FormatCase{INFINITY, "0.000", "0:00:00.000"}, FormatCase{-INFINITY, "0.000", "0:00:00.000"},
          FormatCase{NAN, "0.000", "0:00:00.000"}}) {
        EXPECT_EQ(SpeedrunTimer::Format(c.seconds), c.text) << c.seconds;
        EXPECT_EQ(SpeedrunTimer::FormatHms(c.seconds), c.hms) << c.seconds;
    }
}

// Fields are read from the left as hours, minutes, seconds and milliseconds. "1:30" is therefore
// 3600 + 1800 = 5400 seconds, and the ".5" in "0:00:05.5" is 5 milliseconds, not half a second. A
// lone number has too few fields and gives zero, like text that is no time.
TEST(SpeedrunTimeText, ParsesHoursMinutesSecondsAndMillisecondsWithFewerThanTwoFieldsAsZero) {
    EXPECT_FLOAT_EQ(SpeedrunTimer::ParseHms("1:02:03.456"), 3723.456f);
    EXPECT_FLOAT_EQ(SpeedrunTimer::ParseHms("1:30"), 5400.0f) << "hours and minutes";
    EXPECT_FLOAT_EQ(SpeedrunTimer::ParseHms("0:00:05.5"), 5.005f) << "the fraction counts milliseconds";
    EXPECT_EQ(SpeedrunTimer::ParseHms("5"), 0.0f);
    EXPECT_EQ(SpeedrunTimer::ParseHms("soon"), 0.0f);
}

// --- the partner's message ----------------------------------------------------------------------

TEST(SpeedrunTimerMessage, CarriesTypeTickFlagAndNameAndCutsANameTheChatCannotCarry) {
    // The message is one type byte, the tick in four bytes with the lowest first, an optional flag
    // byte and the name without a terminator. Here that is 1 + 4 + 1 + 3 = 9 bytes.
    const std::string message =
        SpeedrunTimer::BuildMessage(SpeedrunTimer::SplitMessage, 0x01020304, "map", 1);
    EXPECT_EQ(message, std::string("\x05\x04\x03\x02\x01\x01map", 9));
    // A newSplit of -1 leaves the flag byte out and nullopt leaves the name out, so just the
    // five-byte header remains. The length is passed explicitly because a message may hold null
    // bytes.
    EXPECT_EQ(SpeedrunTimer::BuildMessage(SpeedrunTimer::PauseMessage, -1, std::nullopt, -1),
              std::string("\x02\xff\xff\xff\xff", 5));

    // Every byte of this name is escaped on the chat line: three characters each.
    const std::string name(200, '\x01');
    // The two types differ in header length: a stop has five bytes before the name, a split has
    // six because of its flag. The cut has to allow for both.
    for (const auto type : {SpeedrunTimer::StopMessage, SpeedrunTimer::SplitMessage}) {
        const std::string cut =
            SpeedrunTimer::BuildMessage(type, 7, name, type == SpeedrunTimer::SplitMessage ? 0 : -1);
        const auto line = CoopMessages::Encode("srtimer", cut.data(), static_cast<int>(cut.size()));
        ASSERT_TRUE(line);
        // The limit applies to the text that is said, so the length of the say command in front of
        // it is taken off first.
        EXPECT_LE(static_cast<int>(line->size() - CoopMessages::SayCommand.size()),
                  CoopMessages::MaxSaidText);
        EXPECT_GT(cut.size(), 50u) << "as much of the name as fits is kept";
        // This name is longer than the one kept in the first message, so BuildMessage has to cut
        // it as well.
        const std::string one = SpeedrunTimer::BuildMessage(type, 7, std::string(cut.size() - 4, '\x01'),
                                                            type == SpeedrunTimer::SplitMessage ? 0 : -1);
        // size() + 1 takes in the string's terminating null, which data() guarantees, and so
        // encodes one byte more than BuildMessage allowed. That line must come within three
        // characters of the limit, which shows that the name was not cut much too early.
        const auto longer = CoopMessages::Encode("srtimer", one.data(), static_cast<int>(one.size() + 1));
        EXPECT_GE(static_cast<int>(longer->size() - CoopMessages::SayCommand.size()),
                  CoopMessages::MaxSaidText - 3);
    }
}

// A cut name stays valid UTF-8: the partner writes it into its CSV. Three leads before the
// three-byte characters put a byte-wise cut at each place within a character.
TEST(SpeedrunTimerMessage, ANameIsCutAtACharacterBoundary) {
    const std::string euro = "\xE2\x82\xAC";
    for (const std::string lead : {"", "x", "xy"}) {
        std::string name = lead;
        for (int i = 0; i < 100; ++i) {
            name += euro;
        }
        const std::string cut = SpeedrunTimer::BuildMessage(SpeedrunTimer::SplitMessage, 7, name, 1);
        // Six bytes of header come before the name in a split message: type, tick and flag.
        const std::string shown = cut.substr(6);
        ASSERT_GT(shown.size(), lead.size()) << lead;
        // After the lead, the name consists of three-byte characters, so any remainder means that
        // part of one was kept.
        EXPECT_EQ((shown.size() - lead.size()) % 3, 0u) << "cut inside a character after '" << lead << "'";
        EXPECT_EQ(shown, name.substr(0, shown.size()));
        const std::string longer = cut + euro;
        // Adding one whole character must go over the limit. Together with the checks above, this
        // shows the cut is the longest one that ends between characters.
        EXPECT_FALSE(CoopMessages::FitsTheChat("srtimer", longer)) << "one character more does not fit";
    }
}

// --- tick accounting over a test engine ---------------------------------------------------------

class TimerSteps : public testing::Test {
protected:
    // The timer's state, the run log and the console variables outlive a fixture, so each test
    // puts them back first. The capture is cleared last, so nothing printed during the setup is
    // counted.
    void SetUp() override {
        fake.level = "sp_a1_intro1";
        setInt(mox_speedrun_offset, 0);
        setInt(mox_speedrun_smartsplit, 1);
        SpeedrunTimer::Reset(false);
        runLog.clear();
        capture.Clear();
    }

    // Writes the variable's record directly and keeps its int and float in step, since the timer
    // may read either. The test of an offset beyond the int's range sets the two apart on purpose.
    static void setInt(ConsoleVariable& variable, int value) {
        variable.Record()->intValue = value;
        variable.Record()->floatValue = static_cast<float>(value);
    }

    // Keeps the lines in the default colour. Toasts such as "Speedrun started!" use another
    // colour, so the lists expected in these tests do not contain them.
    std::vector<std::string> Printed() const {
        std::vector<std::string> lines;
        for (const auto& line : capture.Lines()) {
            if (line.function == "ConColorMsg" && line.color == Console::defaultColor) {
                lines.push_back(line.text);
            }
        }
        return lines;
    }

    // What the result command prints now.
    std::vector<std::string> PrintedResult() {
        capture.Clear();
        SpeedrunTimer::PrintResult();
        return Printed();
    }

    support::FakeEngine fake;
    support::ConsoleCapture capture;
};

// The offset is counted as time already on the timer. With 45 as the offset, a start at tick 100
// and a reading at tick 110 give 45 + 10 = 55.
TEST_F(TimerSteps, BeforeAnyRunTheSegmentAndTotalReadTheOffset) {
    setInt(mox_speedrun_offset, 45);
    EXPECT_EQ(SpeedrunTimer::GetSegmentTicks(), 45);
    EXPECT_EQ(SpeedrunTimer::GetTotalTicks(), 45);
    fake.tick = 100;
    SpeedrunTimer::Start();
    fake.tick = 110;
    EXPECT_EQ(SpeedrunTimer::GetTotalTicks(), 55) << "a run starts with the offset on the timer";
    SpeedrunTimer::Stop("end");
    fake.tick = 500;
    EXPECT_EQ(SpeedrunTimer::GetTotalTicks(), 55) << "a stopped run stays as it stopped";
}

TEST_F(TimerSteps, PausedTimeDoesNotCountAndOnlyRealPausesAndResumesPrint) {
    fake.tick = 10;
    // No run is open yet, so this pause must do nothing and print nothing.
    SpeedrunTimer::Pause();
    SpeedrunTimer::Start();
    fake.tick = 40;
    SpeedrunTimer::Pause();
    SpeedrunTimer::Pause();
    fake.tick = 100;
    // The run counted from tick 10 to the first pause at 40. The second pause must not move that
    // point, and the 60 ticks since then are left out.
    EXPECT_EQ(SpeedrunTimer::GetTotalTicks(), 30);
    SpeedrunTimer::Resume();
    SpeedrunTimer::Resume();
    fake.tick = 105;
    // 30 ticks before the pause and 5 after the resume at tick 100.
    EXPECT_EQ(SpeedrunTimer::GetTotalTicks(), 35);
    EXPECT_EQ(Printed(), (std::vector<std::string>{"Speedrun paused!\n", "Speedrun resumed!\n"}));
}

TEST_F(TimerSteps, TheResultListsSplitsWithTheirSegmentsAndTheCurrentSplit) {
    fake.tick = 100;
    SpeedrunTimer::Start();
    fake.tick = 160;
    // With false as first argument, Split() closes a segment within the current split; with true
    // it closes the split together with its last segment. So "part one" and "chamber", 60 ticks
    // each, form the split "chamber" of 120 ticks.
    SpeedrunTimer::Split(false, "part one", false);
    fake.tick = 220;
    SpeedrunTimer::Split(true, "chamber", false);
    fake.tick = 250;
    SpeedrunTimer::Split(true, "short", false);
    fake.tick = 262;
    SpeedrunTimer::Split(false, "piece", false);
    fake.tick = 268;
    capture.Clear();
    SpeedrunTimer::PrintResult();
    // Each line gives a name, its own time, its ticks and the time of the run up to there. A
    // finished split with a single segment, like "short", is printed without a segment list. The
    // total is 120 + 30 + 12 + 6 = 168 ticks, or 2.8 seconds at 60 ticks a second.
    EXPECT_EQ(Printed(), (std::vector<std::string>{
                             "chamber - 2.000 (120) - 2.000\n",
                             "    part one - 1.000 (60) - 1.000\n",
                             "    chamber - 1.000 (60) - 2.000\n",
                             "short - 0.500 (30) - 2.500\n",
                             "[current split]\n",
                             "    piece - 0.200 (12) - 2.700\n",
                             "    [current segment] - 0.100 (6) - 2.800\n",
                             "Total: 168 (2.800)\n",
                         }));
    SpeedrunTimer::Reset(false);
    capture.Clear();
    SpeedrunTimer::PrintResult();
    EXPECT_EQ(Printed(), std::vector<std::string>{"No active or completed speedrun!\n"});
}

// 2147483647 typed: the engine keeps the float 2147483648 and, converted, the int INT_MIN.
TEST_F(TimerSteps, AnOffsetBeyondTheIntsRangeCountsAsTheLargestInt) {
    // The two fields are set apart from each other as the engine would leave them. The int alone
    // looks like a huge negative offset, and the float shows that the value was too large.
    mox_speedrun_offset.Record()->floatValue = 2147483648.0f;
    mox_speedrun_offset.Record()->intValue = INT_MIN;
    EXPECT_EQ(SpeedrunTimer::GetTotalTicks(), INT_MAX) << "reset: the running segment reads as the offset";
    SpeedrunTimer::Start();
    fake.tick = 5;
    // The five ticks run since the start must not push the sum past the limit.
    EXPECT_EQ(SpeedrunTimer::GetTotalTicks(), INT_MAX);
    const auto printed = PrintedResult();
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back().rfind("Total: 2147483647 (", 0), 0u) << printed.back();
}

// An offset near the int's end: each sum of segments and splits stops at INT_MAX instead of
// wrapping to a negative total.
TEST_F(TimerSteps, SumsNearTheIntsEndSaturateInsteadOfWrapping) {
    // This offset is 647 below INT_MAX. The first 500 ticks still fit, and the next 500 take the
    // split's sum past the end, so "b" is held at INT_MAX.
    setInt(mox_speedrun_offset, 2147483000);
    SpeedrunTimer::Start();
    fake.tick = 500;
    SpeedrunTimer::Split(false, "a", false);
    fake.tick = 1000;
    SpeedrunTimer::Split(true, "b", false);
    EXPECT_EQ(splitTimes["b"], INT_MAX);
    fake.tick = 1600;
    // A split's own length is counted from where it began, at tick 1000, so it stays exact
    // although the total has reached its limit.
    EXPECT_EQ(SpeedrunTimer::GetSplitTicks(), 600);
    EXPECT_EQ(SpeedrunTimer::GetTotalTicks(), INT_MAX);
    SpeedrunTimer::Split(false, "c", false);
    fake.tick = 1700;
    EXPECT_EQ(SpeedrunTimer::GetTotalTicks(), INT_MAX);
    const auto printed = PrintedResult();
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back().rfind("Total: 2147483647 (", 0), 0u) << printed.back();
    for (const auto& line : printed) {
        EXPECT_EQ(line.find("(-"), std::string::npos) << line;
        // The search starts behind ") - ", where the running total begins. Lines without that text
        // give npos, and npos + 4 wraps to 3, so they are searched from their fourth character,
        // where they hold no minus sign either.
        EXPECT_EQ(line.find('-', line.find(") - ") + 4), std::string::npos)
            << "a negative cumulative time: " << line;
    }
}

TEST_F(TimerSteps, ASplitNamedLikeAnEarlierOneOverwritesItsTimeButBothStayInTheSplits) {
    // splitTimes is keyed by name, so the second "same" replaces the 10 ticks of the first with
    // its own 20. The list of splits is a sequence and keeps both.
    SpeedrunTimer::Start();
    fake.tick = 10;
    SpeedrunTimer::Split(true, "same", false);
    fake.tick = 30;
    SpeedrunTimer::Split(true, "same", false);
    EXPECT_EQ(splitTimes, (std::map<std::string, int>{{"same", 20}}));
    ASSERT_EQ(speedrunTimerState.splits.size(), 2u);
    EXPECT_EQ(speedrunTimerState.splits[0].ticks, 10);
    SpeedrunTimer::Stop("done");
    ASSERT_EQ(runLog.size(), 1u);
    // Stop() closes a last split under the name it is given. Stopped at tick 30, right at the
    // previous split, "done" has 0 ticks, and the log receives the times by name with "done" among
    // them.
    EXPECT_EQ(runLog[0], (std::map<std::string, int>{{"same", 20}, {"done", 0}}));
}

// New maps split; a visited map (and the menu) only closes a segment while smart splitting is on.
TEST_F(TimerSteps, MapChangesSplitNamedAfterTheMapLeftAndReturnsCloseSegments) {
    SpeedrunTimer::Start();
    // Sets the clock and the level before Update(), which is where the timer notices that the
    // level is not the one it saw last.
    const auto at = [&](int tick, const char* level) {
        fake.tick = tick;
        fake.level = level;
        SpeedrunTimer::Update();
    };
    at(10, "sp_a1_intro1");
    // The first visit to this map closes the split "sp_a1_intro1" at 20 ticks. The next two
    // changes go to maps already visited and close segments of 30 and 10 ticks.
    at(20, "sp_a1_intro2");
    at(50, "sp_a1_intro1");
    at(60, "sp_a1_intro2");
    EXPECT_TRUE(speedrunTimerState.splitDoneThisLoad);
    setInt(mox_speedrun_smartsplit, 0);
    // With smart splitting off, a visited map splits too. The split began at tick 20, so it has 80
    // ticks in segments of 30, 10 and 40.
    at(100, "sp_a1_intro1");
    ASSERT_EQ(speedrunTimerState.splits.size(), 2u);
    EXPECT_EQ(speedrunTimerState.splits[0].name, "sp_a1_intro1");
    EXPECT_EQ(speedrunTimerState.splits[0].ticks, 20);
    EXPECT_EQ(speedrunTimerState.splits[1].name, "sp_a1_intro2");
    EXPECT_EQ(speedrunTimerState.splits[1].ticks, 80);
    ASSERT_EQ(speedrunTimerState.splits[1].segments.size(), 3u);
    EXPECT_EQ(speedrunTimerState.splits[1].segments[0].name, "sp_a1_intro2");
    EXPECT_EQ(speedrunTimerState.splits[1].segments[1].name, "sp_a1_intro1");

    // A level change reaches the timer twice, through Update() and through this call. The flag set
    // by the first makes the second do no more than clear it; otherwise an empty segment would
    // follow each map change.
    SpeedrunTimer::AddLoadSegment();
    EXPECT_TRUE(speedrunTimerState.segments.empty()) << "the map change already closed the segment";
    EXPECT_FALSE(speedrunTimerState.splitDoneThisLoad);
    fake.tick = 130;
    // The flag is clear now, so a load without a map change closes a segment of its own, from tick
    // 100 to 130.
    SpeedrunTimer::AddLoadSegment();
    ASSERT_EQ(speedrunTimerState.segments.size(), 1u);
    EXPECT_EQ(speedrunTimerState.segments[0].ticks, 30);
}

// This machine as the coop partner: a coop player count and no local game.
class PartnerTimer : public TimerSteps {
protected:
    // The coop partner does not time the run itself but follows the host's messages, which the
    // host side ignores. The state set here has to make IsOrange() true, or the messages sent by
    // the tests would have no effect.
    void SetUp() override {
        TimerSteps::SetUp();
        sv_portal_players = std::move(*ConsoleVariable::Make("sv_portal_players", "2", ""));
        setInt(sv_portal_players, 2);
        fake.hostState.localGame = false;
        session->signonState = 6;
        session->isRunning = true;
        ASSERT_TRUE(engine->IsOrange());
    }
    // The engine object and sv_portal_players are shared with the tests that follow, so they are
    // returned to a local game and an empty variable.
    void TearDown() override {
        fake.hostState.localGame = true;
        engine->IsOrange();
        sv_portal_players = ConsoleVariable();
    }

    // Builds the bytes with the same function the host uses and hands them over as if they had
    // arrived. With the default arguments the message carries neither a name nor a split flag.
    static void Receive(std::uint8_t type, int tick, const std::optional<std::string>& name = std::nullopt,
                        int newSplit = -1) {
        const std::string message = SpeedrunTimer::BuildMessage(type, tick, name, newSplit);
        SpeedrunTimer::OnPartnerMessage(message.data(), static_cast<int>(message.size()));
    }
};

TEST_F(PartnerTimer, ReplaysTheHostsActionsAtTheHostsClockPlusTheLocalTicksSince) {
    // The two clocks are far apart on purpose: the local one reads 5000 when the host's reads
    // 1000. After 30 local ticks the partner shows 1000 + 30, not 5030.
    fake.tick = 5000;
    Receive(SpeedrunTimer::StartMessage, 1000);
    EXPECT_TRUE(SpeedrunTimer::IsRunning());
    fake.tick = 5030;
    EXPECT_EQ(SpeedrunTimer::GetCurrentTick(), 1030);
    // The message's own tick sets the split's time: 1100 - 1000 = 100, although just 30 ticks have
    // passed locally.
    Receive(SpeedrunTimer::SplitMessage, 1100, "chamber", 1);
    ASSERT_EQ(speedrunTimerState.splits.size(), 1u);
    EXPECT_EQ(speedrunTimerState.splits[0].name, "chamber");
    EXPECT_EQ(speedrunTimerState.splits[0].ticks, 100);

    // Without a running session the local ticks stop being added, so the jump to 9000 leaves the
    // clock at the host's last tick.
    session->isRunning = false;
    fake.tick = 9000;
    EXPECT_EQ(SpeedrunTimer::GetCurrentTick(), 1100) << "between sessions the clock stands";
    session->isRunning = true;
    Receive(SpeedrunTimer::StopMessage, 1160, "end");
    EXPECT_FALSE(SpeedrunTimer::IsRunning());
    EXPECT_EQ(SpeedrunTimer::GetTotalTicks(), 160);

    // The length is given because the text contains nulls, at which a plain string literal would
    // end.
    const std::string shortMessage("\x01\x00\x00", 3);
    SpeedrunTimer::OnPartnerMessage(shortMessage.data(), static_cast<int>(shortMessage.size()));
    EXPECT_FALSE(SpeedrunTimer::IsRunning()) << "a message under five bytes is ignored";
}

// The host's tick comes from the other machine; the sum with the local ticks is made wide.
TEST_F(PartnerTimer, AHostTickNearTheIntegerLimitDoesNotOverflowTheSum) {
    fake.tick = 100;
    Receive(SpeedrunTimer::StartMessage, 1000);
    // This sync arrives at local tick 100, and 60 ticks later the sum would be 55 past INT_MAX.
    // The clock stops at the limit, and the total is that limit less the start tick of 1000.
    Receive(SpeedrunTimer::TickSync, INT_MAX - 5);
    fake.tick = 160;
    EXPECT_EQ(SpeedrunTimer::GetCurrentTick(), INT_MAX);
    EXPECT_EQ(SpeedrunTimer::GetTotalTicks(), INT_MAX - 1000);
}

// The host of a coop game sends its clock whenever it is 60 ticks past the last one sent, and at
// once when it went back (a new level's tick count). The partner is not ready here, so the messages
// wait in the channel's queue.
TEST_F(TimerSteps, InCoopTheHostSendsItsClockEverySixtyTicksAndWhenItGoesBack) {
    sv_portal_players = std::move(*ConsoleVariable::Make("sv_portal_players", "2", ""));
    setInt(sv_portal_players, 2);
    fake.maxClients = 2;
    CoopMessages::Reset();
    SpeedrunTimer::lastSyncTick = 0;
    struct Step {
        int tick;
        std::size_t queued;
    };
    for (const auto& step :
         {Step{59, 0}, Step{60, 1}, Step{119, 1}, Step{120, 2}, Step{100, 3}, Step{159, 3}, Step{160, 4}}) {
        fake.tick = step.tick;
        SpeedrunTimer::Update();
        EXPECT_EQ(CoopMessages::QueuedCount(), step.queued) << "at tick " << step.tick;
    }
    // The channel's queue and the player count are shared with other tests, so both are cleared
    // before leaving.
    CoopMessages::Reset();
    sv_portal_players = ConsoleVariable();
}

// The fixture's engine is a local game, so this machine is not the partner. A start message that
// arrives here must not start a run.
TEST_F(TimerSteps, TheHostIgnoresTimerMessages) {
    const std::string message =
        SpeedrunTimer::BuildMessage(SpeedrunTimer::StartMessage, 10, std::nullopt, -1);
    SpeedrunTimer::OnPartnerMessage(message.data(), static_cast<int>(message.size()));
    EXPECT_FALSE(SpeedrunTimer::IsRunning());
}

// --- runs in the testbed ------------------------------------------------------------------------

class TimerInTestbed : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin.Load()); }

    void Run(const std::string& line) { ASSERT_TRUE(host.RunLine(line)) << line; }

    // The plugin's lines in its normal colour and the toasts' echoes, since the mark.
    std::vector<std::string> Printed() const {
        // Accepts the plugin's own prints and lines in the one colour used for the echoes of
        // toasts. The session lines are left out because they appear at level changes and would
        // disturb the expected lists.
        std::vector<std::string> lines;
        for (const auto& line : plugin.NewLines()) {
            if (line.function == "ConColorMsg" && line.text.rfind("Session", 0) != 0 &&
                (support::IsPluginPrint(line) || (line.r == 255 && line.g == 150 && line.b == 50))) {
                lines.push_back(line.text);
            }
        }
        return lines;
    }

    // Sets a new mark, so a test that still needs earlier lines has to read them before it asks
    // for the result.
    std::vector<std::string> Result() {
        plugin.Mark();
        host.Execute("mox_speedrun_result");
        return Printed();
    }

    support::PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
};

TEST_F(TimerInTestbed, ARunnerStartsSplitsPausesResumesStopsAndResetsByCommand) {
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(5);
    plugin.Mark();
    host.Execute("mox_speedrun_start");
    host.RunFrames(60);
    host.Execute("mox_speedrun_split");
    host.RunFrames(30);
    host.Execute("mox_speedrun_pause");
    host.RunFrames(100);
    host.Execute("mox_speedrun_resume");
    host.RunFrames(30);
    host.Execute("mox_speedrun_stop");
    // The second stop finds no run open and adds nothing to the expected prints.
    host.Execute("mox_speedrun_stop");
    // A split's toast shows the name, then the total and the split's own time in brackets. The
    // second split has 30 ticks before the pause and 30 after it. The 100 paused frames do not
    // count, so it reads 2.000 in total and 1.000 for itself.
    EXPECT_EQ(Printed(), (std::vector<std::string>{"Speedrun started!\n", "sp_a1_intro1\n1.000 (1.000)\n",
                                                   "Speedrun paused!\n", "Speedrun resumed!\n",
                                                   "sp_a1_intro1\n2.000 (1.000)\n"}));
    // A stopped run must not grow, so these frames must not appear in the result.
    host.RunFrames(50);
    EXPECT_EQ(Result(),
              (std::vector<std::string>{"sp_a1_intro1 - 1.000 (60) - 1.000\n",
                                        "sp_a1_intro1 - 1.000 (60) - 2.000\n", "Total: 120 (2.000)\n"}));
    plugin.Mark();
    host.Execute("mox_speedrun_reset");
    EXPECT_EQ(Printed(), std::vector<std::string>{"Ready for new speedrun!\n"});
    EXPECT_EQ(Result(), std::vector<std::string>{"No active or completed speedrun!\n"});
}

// Started by the first load, stopped by the menu: the run is the level sessions' ticks, each load
// paused, each new map a split named after the map left.
TEST_F(TimerInTestbed, ARunOverThreeLevelChangesCountsExactlyTheLevelTicks) {
    host.Execute("mox_speedrun_start_on_load 1");
    host.Execute("mox_speedrun_stop_in_menu 1");
    plugin.Mark();
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(30);
    Run("@changelevel sp_a1_intro2");
    host.RunFrames(40);
    Run("@changelevel sp_a1_intro3");
    host.RunFrames(50);
    Run("@changelevel sp_a1_intro4");
    host.RunFrames(20);
    host.Disconnect();
    host.RunFrames(3);

    // The expected times are taken from the session lengths the plugin prints, not from the frames
    // requested, because a load may add ticks of its own.
    std::vector<int> sessions;
    int pauses = 0;
    int resumes = 0;
    for (const auto& line : plugin.NewTexts("ConColorMsg")) {
        std::smatch match;
        if (std::regex_match(line, match, std::regex(R"(Session: (\d+) \(.*\)\n)"))) {
            sessions.push_back(std::stoi(match[1]));
        }
        pauses += line == "Speedrun paused!\n" ? 1 : 0;
        resumes += line == "Speedrun resumed!\n" ? 1 : 0;
    }
    // The first session ended is the one the plugin was loaded in, before any level.
    ASSERT_EQ(sessions.size(), 5u);
    sessions.erase(sessions.begin());
    EXPECT_EQ(pauses, 4) << "at each session end";
    EXPECT_EQ(resumes, 3) << "at each later level's start";

    const auto result = Result();
    // Three map splits, the split the menu stop closes and the total. The fourth level has no
    // later map change, so its ticks are in the "menu" split.
    ASSERT_GE(result.size(), 5u);
    const char* maps[] = {"sp_a1_intro1", "sp_a1_intro2", "sp_a1_intro3"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(result[static_cast<std::size_t>(i)].rfind(std::string(maps[i]) + " - ", 0), 0u)
            << result[i];
        EXPECT_NE(result[static_cast<std::size_t>(i)].find("(" + std::to_string(sessions[i]) + ")"),
                  std::string::npos)
            << result[i];
    }
    // If time between sessions were counted or a session's ticks were lost at a change, the total
    // would differ from this sum.
    const int levelTicks = sessions[0] + sessions[1] + sessions[2] + sessions[3];
    EXPECT_EQ(result.back().rfind("Total: " + std::to_string(levelTicks) + " (", 0), 0u) << result.back();
    EXPECT_EQ(result[3].rfind("menu - ", 0), 0u) << "stopped by the menu" << testing::PrintToString(result);
}

// Both rounds make two loads, so the value set is also the number of starts expected: 1 starts the
// run at the first load and leaves it alone at the second, while 2 starts it at both.
TEST_F(TimerInTestbed, StartOnLoadTwoRestartsTheRunAtEveryLoadAndOneOnlyStartsIt) {
    for (const int value : {1, 2}) {
        // Ends the previous round's run. With one still open, the value 1 would have nothing to
        // start.
        host.Execute("mox_speedrun_reset");
        host.Execute("mox_speedrun_start_on_load " + std::to_string(value));
        plugin.Mark();
        host.LoadMap("sp_a1_intro1");
        host.RunFrames(10);
        Run("@changelevel sp_a1_intro2");
        host.RunFrames(10);
        int starts = 0;
        for (const auto& line : Printed()) {
            starts += line == "Speedrun started!\n" ? 1 : 0;
        }
        EXPECT_EQ(starts, value) << value;
    }
}

// Without stopping in the menu, a menu session resumes the run paused at the disconnect.
TEST_F(TimerInTestbed, TheMenuResumesTheRunUnlessAskedToStopIt) {
    host.LoadMap("sp_a1_intro1");
    host.Execute("mox_speedrun_start");
    host.RunFrames(10);
    plugin.Mark();
    host.Disconnect();
    host.RunFrames(3);
    EXPECT_EQ(Printed(), (std::vector<std::string>{"Speedrun paused!\n", "Speedrun resumed!\n"}));
    host.Execute("mox_speedrun_stop");
    const auto result = Result();
    // The split "(menu)", its two segments for the level and the menu, and the total. The menu did
    // not split by itself, so both lie in the split that the stop closed.
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result[0].rfind("(menu) - ", 0), 0u) << result[0];
    EXPECT_EQ(result[1].rfind("    sp_a1_intro1 - ", 0), 0u)
        << "the level left is a segment: the menu counts as visited";
}

// Coop outside challenge mode: the end-of-level video pauses the run, and the transition's end
// (its fade-out seen, then the fullscreen video let go) resumes it once.
TEST_F(TimerInTestbed, InCoopTheLevelTransitionVideoPausesAndItsEndResumesOnce) {
    host.LoadMap("mp_coop_lobby_3");
    host.Execute("mox_speedrun_start");
    host.RunFrames(10);
    plugin.Mark();
    host.Execute("playvideo_end_level_transition coop_bots_load 1");
    host.RunFrames(20);
    // Letting go of fullscreen can happen without a transition having ended, so this pair before
    // the fade-out must not resume the run.
    host.Execute("ss_force_primary_fullscreen 1");
    host.Execute("ss_force_primary_fullscreen 0");
    EXPECT_EQ(Printed(), std::vector<std::string>{"Speedrun paused!\n"}) << "no resume before the fade-out";
    host.Execute("stop_transition_videos_fadeout");
    host.Execute("ss_force_primary_fullscreen 1");
    host.Execute("ss_force_primary_fullscreen 0");
    // The first pair after the fade-out resumed the run and used that fade-out up. This second
    // pair must not print another resume.
    host.Execute("ss_force_primary_fullscreen 1");
    host.Execute("ss_force_primary_fullscreen 0");
    EXPECT_EQ(Printed(), (std::vector<std::string>{"Speedrun paused!\n", "Speedrun resumed!\n"}));
    EXPECT_EQ(host.EngineCounter("playvideo_end_level_transition"), 1) << "the engine's command still runs";
}

// Two machines: the host's start, split and stop reach the partner, whose run reads the same.
TEST_F(TimerInTestbed, TheHostsRunReachesTheCoopPartnerWithTheSameResult) {
    // The second process plays the partner. It echoes a marker line before it asks for its result,
    // so that the result can be found in its transcript.
    support::CoopPartner partner("coop-timer", "mp_coop_lobby_3", 400,
                                 {"echo partner result:", "mox_speedrun_result"});
    host.RunLine("@coop host " + partner.Link());
    host.LoadMap("mp_coop_lobby_3");
    host.RunFrames(60);
    host.Execute("mox_speedrun_start");
    host.RunFrames(45);
    host.Execute("mox_speedrun_split");
    host.RunFrames(80);
    host.Execute("mox_speedrun_stop");
    const auto hostResult = Result();
    // The host stays connected for a while after its stop, so that the partner can receive the
    // messages and print its result before the host leaves.
    host.RunFrames(300);
    host.RunLine("@coop leave");
    ASSERT_EQ(partner.Join(), 0);

    const std::string transcript = partner.Transcript();
    const auto at = transcript.find("partner result:\n");
    ASSERT_NE(at, std::string::npos) << transcript;
    std::string expected;
    for (const auto& line : hostResult) {
        expected += line;
    }
    ASSERT_EQ(hostResult.size(), 3u);
    // Skips the 16 characters of the marker and its newline. The partner's ticks must match
    // exactly, which works because the messages carry the host's ticks and the partner does not
    // use its own clock for them.
    EXPECT_EQ(transcript.substr(at + 16, expected.size()), expected) << transcript;
    EXPECT_NE(transcript.find("Speedrun started!\n"), std::string::npos) << "the partner's toast";
}

} // namespace
