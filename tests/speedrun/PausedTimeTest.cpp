// Paused time and level loads in the timers' totals, end to end in the testbed: the engine's tick
// count stands while a single-player game is paused and the timers add the paused ticks back only
// when asked to; a coop game's clock (the engine time) counts them by itself; a level load is no
// pause, also for a challenge-mode run; and what the pause timer and the timescale check write
// into a recorded demo.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "host/DrawRecord.hpp"
#include "support/DemoRecords.hpp"
#include "support/PluginInTestbed.hpp"

namespace {

enum class Clock { Speedrun, Plain };

class PausedTime : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin.Load()); }

    void TearDown() override {
        for (const auto& path : created) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }

    void Run(const std::string& line) { ASSERT_TRUE(host.RunLine(line)) << line; }

    // The setting that adds the paused ticks, and the commands that start a run and read its total.
    static std::string Setting(Clock clock, bool on) {
        return std::string(clock == Clock::Speedrun ? "mox_speedrun_time_pauses "
                                                    : "mox_timer_time_pauses ") +
               (on ? "1" : "0");
    }

    static const char* StartCommand(Clock clock) {
        return clock == Clock::Speedrun ? "mox_speedrun_start" : "mox_timer_start";
    }

    int Total(Clock clock) {
        plugin.Mark();
        host.Execute(clock == Clock::Speedrun ? "mox_speedrun_result" : "mox_timer_result");
        const std::string prefix = clock == Clock::Speedrun ? "Total: " : "Result: ";
        for (const auto& line : plugin.NewTexts("ConColorMsg")) {
            if (line.rfind(prefix, 0) == 0) {
                return std::stoi(line.substr(prefix.size()));
            }
        }
        ADD_FAILURE() << "no total printed";
        return -1;
    }

    std::vector<std::string> PauseMessages() const {
        std::vector<std::string> found;
        for (const auto& text : plugin.NewTexts("DevMsg")) {
            if (text.rfind("Paused for ", 0) == 0) {
                found.push_back(text);
            }
        }
        return found;
    }

    // A demo file of the game folder that the test records; removed afterwards.
    std::filesystem::path Demo(const std::string& name) {
        created.push_back(host.GameDirectory() + "/" + name + ".dem");
        return created.back();
    }

    support::PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
    std::vector<std::filesystem::path> created;
};

// --- a pause in the middle of a run ---------------------------------------------------------------

struct PauseCase {
    const char* name;
    const char* map;
    Clock clock;
    bool countPauses;
    // The pause typed at the console between frames, or run from the command buffer inside a frame.
    bool fromBuffer;
    int total;
};

void PrintTo(const PauseCase& c, std::ostream* out) {
    *out << c.name;
}

class PausedRun : public PausedTime, public testing::WithParamInterface<PauseCase> {};

// 100 frames, 40 of them paused. In single player the engine's tick count stands while paused, so
// the run is its 60 simulated ticks, plus the 40 paused ones when the setting asks for them. In coop
// the clock is the engine time, which goes on while paused: the run holds the 40 paused ticks
// whatever the setting, and nothing adds them a second time.
TEST_P(PausedRun, CountsThePausedTicksExactlyWhenAskedTo) {
    const PauseCase& c = GetParam();
    host.LoadMap(c.map);
    host.RunFrames(5);
    host.Execute(Setting(c.clock, c.countPauses));
    host.Execute(StartCommand(c.clock));
    if (c.fromBuffer) {
        host.Execute("wait 30; pause; wait 40; unpause");
        host.RunFrames(100);
    } else {
        host.RunFrames(30);
        host.Execute("pause");
        host.RunFrames(40);
        host.Execute("unpause");
        host.RunFrames(30);
    }
    EXPECT_EQ(host.EngineValue("paused"), 0);
    EXPECT_EQ(Total(c.clock), c.total);
}

INSTANTIATE_TEST_SUITE_P(
    SinglePlayerAndCoop, PausedRun,
    testing::Values(
        PauseCase{"SpeedrunCountingPauses", "sp_a1_intro1", Clock::Speedrun, true, false, 100},
        PauseCase{"SpeedrunNotCountingPauses", "sp_a1_intro1", Clock::Speedrun, false, false, 60},
        PauseCase{"PlainCountingPauses", "sp_a1_intro1", Clock::Plain, true, false, 100},
        PauseCase{"PlainNotCountingPauses", "sp_a1_intro1", Clock::Plain, false, false, 60},
        PauseCase{"SpeedrunPausedFromTheBuffer", "sp_a1_intro1", Clock::Speedrun, true, true, 100},
        PauseCase{"SpeedrunNotCountingFromTheBuffer", "sp_a1_intro1", Clock::Speedrun, false, true, 60},
        PauseCase{"PlainPausedFromTheBuffer", "sp_a1_intro1", Clock::Plain, true, true, 100},
        PauseCase{"CoopSpeedrunCountingPauses", "mp_coop_lobby_3", Clock::Speedrun, true, false, 100},
        PauseCase{"CoopSpeedrunNotCountingPauses", "mp_coop_lobby_3", Clock::Speedrun, false, false, 100},
        PauseCase{"CoopPlainCountingPauses", "mp_coop_lobby_3", Clock::Plain, true, false, 100},
        PauseCase{"CoopPlainNotCountingPauses", "mp_coop_lobby_3", Clock::Plain, false, false, 100}),
    [](const testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

// In coop the pause timer measures nothing: the HUD keeps showing no pause and nothing is printed.
TEST_F(PausedTime, ThePauseTimerMeasuresNoCoopPause) {
    Run("mox_hud_pause_timer 1");
    host.LoadMap("mp_coop_lobby_3");
    host.RunFrames(5);
    plugin.Mark();
    host.Execute("pause");
    host.RunFrames(25);
    host.Execute("unpause");
    host.RunFrames(5);
    EXPECT_EQ(PauseMessages(), std::vector<std::string>{});
    const auto texts = testbed::LastPaint(host, 0)->PluginTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "pause: 0 (0.000)"), texts.end())
        << testing::PrintToString(texts);
}

// --- level loads ---------------------------------------------------------------------------------

struct LoadCase {
    const char* name;
    Clock clock;
    bool countPauses;
    const char* load;
    int total;
};

void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

class LoadedRun : public PausedTime, public testing::WithParamInterface<LoadCase> {};

// Three levels of 10 frames. A load is no pause: the new server's frames while the client signs on
// do not simulate, but the server's pause gate holds in them. The timers count the frames of a load
// before its session ends (two for `map`, which ends the session at sign-on state 1; one for
// `changelevel`, whose host state 2 ends it at the next frame's start), whatever the setting.
TEST_P(LoadedRun, CountsNoPauseForALoad) {
    const LoadCase& c = GetParam();
    host.Execute(Setting(c.clock, c.countPauses));
    host.LoadMap("sp_a1_intro1");
    host.Execute(StartCommand(c.clock));
    plugin.Mark();
    for (const char* map : {"sp_a1_intro2", "sp_a1_intro3"}) {
        host.RunFrames(10);
        Run(std::string(c.load) + " " + map);
    }
    host.RunFrames(10);
    EXPECT_EQ(PauseMessages(), std::vector<std::string>{});
    EXPECT_EQ(Total(c.clock), c.total);
}

INSTANTIATE_TEST_SUITE_P(
    MapAndChangelevel, LoadedRun,
    testing::Values(LoadCase{"PlainCountingPausesOverMap", Clock::Plain, true, "@map", 34},
                    LoadCase{"PlainNotCountingPausesOverMap", Clock::Plain, false, "@map", 34},
                    LoadCase{"SpeedrunCountingPausesOverMap", Clock::Speedrun, true, "@map", 34},
                    LoadCase{"PlainOverChangelevel", Clock::Plain, true, "@changelevel", 32},
                    LoadCase{"SpeedrunOverChangelevel", Clock::Speedrun, true, "@changelevel", 32}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// A pause still on when the game disconnects ends with its level: the load and the next level's
// ticks are no pause. Both timers, counting pauses: the speedrun holds the 10 ticks before the pause,
// the 10 paused ones, the 2 of the map load's frames before its session ends and the next level's
// 10; the plain timer, which stops at the disconnect and starts again with the next level, holds
// the same without the load's 2.
TEST_F(PausedTime, APauseOnAtADisconnectEndsWithItsLevel) {
    host.Execute(Setting(Clock::Speedrun, true));
    host.Execute(Setting(Clock::Plain, true));
    host.LoadMap("sp_a1_intro1");
    host.Execute(StartCommand(Clock::Speedrun));
    host.Execute(StartCommand(Clock::Plain));
    host.RunFrames(10);
    plugin.Mark();
    host.Execute("pause");
    host.RunFrames(10);
    Run("@disconnect");
    EXPECT_EQ(PauseMessages(), std::vector<std::string>{"Paused for 10 non-simulated ticks.\n"});
    plugin.Mark();
    Run("@map sp_a1_intro2");
    host.RunFrames(10);
    EXPECT_EQ(PauseMessages(), std::vector<std::string>{});
    EXPECT_EQ(Total(Clock::Speedrun), 32);
    EXPECT_EQ(Total(Clock::Plain), 30);
}

// In challenge mode the run is the sum of the levels' challenge times. The level a change leaves
// keeps its player until the next level spawns, and the next level's player exists when its session
// begins: the change adds the one tick of the load's first frame, as on the engine's clock, and
// the next level counts from its own time of 0.
TEST_F(PausedTime, AChallengeModeRunAcrossALevelChangeAddsTheLevelsTimes) {
    host.Execute("sv_bonus_challenge 1");
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(5);
    host.Execute("mox_speedrun_start");
    host.RunFrames(11);
    EXPECT_EQ(Total(Clock::Speedrun), 11);
    Run("@changelevel sp_a1_intro2");
    EXPECT_EQ(Total(Clock::Speedrun), 12);
    host.RunFrames(10);
    EXPECT_EQ(Total(Clock::Speedrun), 22);
}

// --- records in a demo ---------------------------------------------------------------------------

// A recording that begins with a level's load holds no pause for the load, and a pause of one tick
// is one record of 1 tick.
TEST_F(PausedTime, ASingleTickPauseWhileRecordingIsOneRecordOfOneTick) {
    const auto demo = Demo("single_tick_pause");
    host.Execute("record single_tick_pause");
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(10);
    plugin.Mark();
    host.Execute("pause");
    host.RunFrames(1);
    host.Execute("unpause");
    host.RunFrames(10);
    host.Execute("stop");
    EXPECT_EQ(PauseMessages(), std::vector<std::string>{"Paused for 1 non-simulated ticks.\n"});
    std::vector<int> pauses;
    for (const auto& record : support::PluginRecords(demo)) {
        if (const auto* pause = std::get_if<DemoCustomRecord::PauseRecord>(&record)) {
            pauses.push_back(pause->ticks);
        }
    }
    EXPECT_EQ(pauses, std::vector<int>{1});
}

// Game time against the host's clock: with the clock moved 8 ms a frame, each window of 30 ticks
// (half a second of game time in 240 ms) is recorded with its ratio; with frames that move the
// clock on by their own tick's time, nothing is.
TEST_F(PausedTime, TheTimescaleCheckRecordsAFastGameAndNotARealTimeOne) {
    host.LoadMap("sp_a1_intro1");
    for (const bool realTime : {false, true}) {
        const std::string name = realTime ? "timescale_real" : "timescale_fast";
        const auto demo = Demo(name);
        Run(realTime ? "@realtime 1" : "@realtime 0");
        host.Execute("record " + name);
        for (int frame = 0; frame < 150; ++frame) {
            if (!realTime) {
                host.AdvanceTime(8);
            }
            host.RunFrames(1);
        }
        host.Execute("stop");
        std::vector<float> ratios;
        for (const auto& record : support::PluginRecords(demo)) {
            if (const auto* timescale = std::get_if<DemoCustomRecord::TimescaleRecord>(&record)) {
                ratios.push_back(timescale->ratio);
            }
        }
        if (realTime) {
            EXPECT_EQ(ratios, std::vector<float>{});
            continue;
        }
        // The 60 ticks of grace after the recording's start end with a first tick to measure from;
        // then a window every 30 ticks: at 90, 120 and 150.
        EXPECT_EQ(ratios.size(), 3u);
        for (const float ratio : ratios) {
            EXPECT_NEAR(ratio, 0.5f / 0.24f, 0.01f);
        }
    }
    Run("@realtime 0");
}

} // namespace
