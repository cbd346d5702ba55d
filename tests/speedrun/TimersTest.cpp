// The session summary, the plain timer with its average and checkpoints, and the pause timer, end to
// end in the testbed: levels loaded and played for counted frames, the game paused, the commands'
// printed lines read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/DrawRecord.hpp"
#include "speedrun/Timer.hpp"
#include "support/PluginInTestbed.hpp"

namespace {

// The clock is passed in by hand, so the totals can be followed on paper: 100 to 130 gives 30, 400
// to 410 adds 10, and the stop at 420 leaves 50.
TEST(PlainTimer, CountsFromItsStartAndKeepsTheTotalWhilePaused) {
    Timer timer;
    EXPECT_EQ(timer.GetTick(50), 0) << "stopped";
    timer.Start(100);
    EXPECT_EQ(timer.GetTick(130), 30);
    EXPECT_EQ(timer.GetTick(90), 0) << "a clock below the base adds nothing";
    timer.Pause(130);
    // Were this pause counted again from the base of 100, the total would grow past the 30
    // expected below.
    timer.Pause(200);
    EXPECT_EQ(timer.GetTick(300), 30) << "a second pause keeps the total";
    timer.Resume(400);
    EXPECT_EQ(timer.GetTick(410), 40);
    timer.Stop(420);
    // If this resume took effect, the reading at 600 would be 150 instead of 50.
    timer.Resume(500);
    EXPECT_EQ(timer.GetTick(600), 50) << "a stopped timer does not resume";

    TimerAverage average;
    average.Start();
    average.Add(100, 1.0f, "a");
    average.Add(200, 2.0f, "b");
    // The sum is 601, so the tick average drops a third: 601 / 3 = 200. The seconds average stays
    // a float, 6 / 3 = 2.
    average.Add(301, 3.0f, "c");
    EXPECT_EQ(average.averageTicks, 200) << "integer division";
    EXPECT_FLOAT_EQ(average.averageSeconds, 2.0f);
}

class TimersInTestbed : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without the
        // plugin.
        ASSERT_TRUE(plugin.Load());
        plugin.host.LoadMap("sp_a1_intro1");
        plugin.host.RunFrames(2);
    }

    // The assertion returns from this helper only; the calling test is marked failed but goes on.
    void Run(const std::string& line) { ASSERT_TRUE(plugin.host.RunLine(line)) << line; }

    std::vector<std::string> Printed(const std::string& command) {
        // Marking first keeps earlier prints out of the returned list.
        plugin.Mark();
        plugin.host.Execute(command);
        return plugin.PluginPrints();
    }

    std::string ResultText(int ticks) {
        char text[64];
        // Sixty ticks make a second, so 200 ticks read "Result: 200 (3.333)".
        std::snprintf(text, sizeof(text), "Result: %i (%.3f)\n", ticks, ticks / 60.0f);
        return text;
    }

    support::PluginInTestbed plugin;
};

TEST_F(TimersInTestbed, SummaryAddsUpTheSessionsWithTheirMaps) {
    EXPECT_EQ(Printed("mox_sum_result"), (std::vector<std::string>{"There's no result of a summary!\n"}));
    EXPECT_EQ(Printed("mox_sum_stop"), (std::vector<std::string>{"There's no summary to stop!\n"}));
    Run("mox_sum_here");
    EXPECT_EQ(Printed("mox_sum_here"), (std::vector<std::string>{"Summary has already started!\n"}));
    plugin.host.RunFrames(60);
    // Loading the next map ends the first session and prints its lines, so the mark has to come
    // before the load.
    plugin.Mark();
    plugin.host.LoadMap("sp_a1_intro2");
    const auto atEnd = plugin.PluginPrints();
    ASSERT_GE(atEnd.size(), 2u);
    ASSERT_EQ(atEnd[0].rfind("Session: ", 0), 0u) << atEnd[0];
    // "Session: " is nine characters long, and stoi stops at the first character after the number.
    const int first = std::stoi(atEnd[0].substr(9));
    EXPECT_EQ(atEnd[1], "Total: " + atEnd[0].substr(9));
    plugin.host.RunFrames(30);
    const auto running = Printed("mox_sum_result");
    // One printed line can span several entries, which are joined below. The exact count also
    // guards the fixed indexes.
    ASSERT_EQ(running.size(), 12u) << testing::PrintToString(running);
    EXPECT_EQ(running[0], "Summary of 2 sessions:\n");
    EXPECT_EQ(running[1] + running[2], "sp_a1_intro1 -> " + std::to_string(first) + " ticks");
    EXPECT_EQ(running[4] + running[5] + running[6], "sp_a1_intro2 -> 30 ticks (0.500)\n");
    // While a session runs, the first number holds the finished sessions and the one in
    // parentheses adds the running 30 ticks.
    EXPECT_EQ(running[8] + running[9],
              "Total Ticks: " + std::to_string(first) + " (" + std::to_string(first + 30) + ")\n");

    Run("mox_sum_stop");
    const auto stopped = Printed("mox_sum_result");
    EXPECT_EQ(stopped[0], "Summary of 2 sessions:\n");
    EXPECT_EQ(stopped[stopped.size() - 2], "Total Ticks: " + std::to_string(first + 30) + "\n")
        << "the running session was added at the stop";
}

// The ticks of a printed "...: N (seconds)" line.
int TicksOf(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& line : lines) {
        // Searching backwards from position 0 can match only at the start of the line.
        if (line.rfind(prefix, 0) == 0) {
            return std::stoi(line.substr(prefix.size()));
        }
    }
    // ADD_FAILURE is used because gtest's fatal assertions need a void function. The -1 lets the
    // test carry on to its other checks.
    ADD_FAILURE() << "no " << prefix << " in " << testing::PrintToString(lines);
    return -1;
}

// A level, the menu, another level: each level counts once, the menu and the loads not at all.
TEST_F(TimersInTestbed, TimerCountsLevelsOnceAcrossTheMenu) {
    Run("mox_timer_start");
    plugin.host.RunFrames(100);
    plugin.Mark();
    plugin.host.Disconnect();
    const int firstLevel = TicksOf(plugin.PluginPrints(), "Timer paused: ");
    // The disconnect ends the session in its first frame, after that frame's tick.
    EXPECT_EQ(firstLevel, 101);
    plugin.host.RunFrames(50);
    plugin.host.LoadMap("sp_a1_intro2");
    plugin.host.RunFrames(20);
    // The checkpoint falls 20 frames into the level, 30 before the result is read, hence the
    // subtraction of 30 below: 151 - 30 = 121.
    Run("mox_cps_add");
    plugin.host.RunFrames(30);
    const int bothSoFar = TicksOf(Printed("mox_timer_result"), "Result: ");
    // The level's 50 frames; not the 50 frames of the menu, nor the load, which is no pause.
    EXPECT_EQ(bothSoFar, firstLevel + 50) << "the menu is not counted";
    plugin.Mark();
    plugin.host.Disconnect();
    const int bothLevels = TicksOf(plugin.PluginPrints(), "Timer paused: ");
    // Stopping a timer that the disconnect has already paused must leave its total as it was.
    Run("mox_timer_stop");
    EXPECT_EQ(Printed("mox_timer_result"), (std::vector<std::string>{ResultText(bothLevels)}))
        << "kept in the menu";
    const auto checkpoints = Printed("mox_cps_result");
    ASSERT_EQ(checkpoints.size(), 5u) << testing::PrintToString(checkpoints);
    EXPECT_EQ(checkpoints[0], "Result of 1 checkpoint:\n");
    EXPECT_EQ(checkpoints[2], std::to_string(bothSoFar - 30) + " ticks")
        << "the value at the checkpoint's tick";
    EXPECT_EQ(checkpoints[4], ResultText(bothLevels));
}

TEST_F(TimersInTestbed, AverageOfThreeAttempts) {
    EXPECT_EQ(Printed("mox_avg_result"), (std::vector<std::string>{"No result!\n"}));
    Run("mox_avg_start");
    for (int frames : {100, 200, 300}) {
        // Each start has to begin from zero. Were the total carried over, the attempts would be
        // 100, 300 and 600, and the average 333 instead of 200.
        Run("mox_timer_start");
        plugin.host.RunFrames(frames);
        // The stop is what hands the attempt to the running average; no other command adds it.
        Run("mox_timer_stop");
    }
    const auto average = Printed("mox_avg_result");
    ASSERT_EQ(average.size(), 11u) << testing::PrintToString(average);
    EXPECT_EQ(average[0], "Average of 3:\n");
    EXPECT_EQ(average.back(), ResultText(200));
}

// While the single-player game stands paused, the pause timer counts and the engine's tick count
// stands: the plain timer holds the 15 simulated ticks, and adds each paused tick with
// mox_timer_time_pauses.
TEST_F(TimersInTestbed, PausedTicksCountIntoThePauseTimerAndThePlainTimer) {
    Run("mox_hud_pause_timer 1");
    // Kept outside the lambda so that the messages of the latest run can be checked after it
    // returns.
    std::vector<std::string> developer;
    const auto pausedRun = [&](bool countPauses) {
        Run(countPauses ? "mox_timer_time_pauses 1" : "mox_timer_time_pauses 0");
        Run("mox_timer_start");
        plugin.host.RunFrames(10);
        Run("pause");
        plugin.host.RunFrames(25);
        // Set after the paused frames, so the developer messages collected below start with the
        // unpause.
        plugin.Mark();
        Run("unpause");
        plugin.host.RunFrames(5);
        // Read before Printed, which sets a new mark of its own.
        developer = plugin.NewTexts("DevMsg");
        return TicksOf(Printed("mox_timer_result"), "Result: ");
    };
    // Only the 10 frames before the pause and the 5 after it count.
    EXPECT_EQ(pausedRun(false), 15);
    EXPECT_NE(std::find(developer.begin(), developer.end(), "Paused for 25 non-simulated ticks.\n"),
              developer.end())
        << testing::PrintToString(developer);
    // The last paint still shows the first run's pause, 25 / 60 = 0.417 seconds, so it is read
    // before the second run.
    const auto texts = testbed::LastPaint(plugin.host, 0)->PluginTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "pause: 25 (0.417)"), texts.end())
        << testing::PrintToString(texts);
    // Now the paused frames count as well: 10 + 25 + 5 = 40.
    EXPECT_EQ(pausedRun(true), 40);
}

} // namespace
