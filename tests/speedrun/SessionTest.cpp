// Sessions over engine data laid out by the test: ticks, begin and end steps, their events and lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "games/OffsetTable.hpp"
#include "support/ConsoleCapture.hpp"
#include "support/FakeEngine.hpp"
#include "support/PluginInTestbed.hpp"
#include "Utils/Event.hpp"

namespace {

// What the session's event handlers saw, in order; registered once for the whole program, as the
// plugin's own handlers are.
std::vector<std::string> events;

// Called from each SetUp, but the static local's initializer runs a single time, so the handlers
// are registered once and a session event adds one entry. The handlers outlive every fixture, so
// they write to the file-level list and capture nothing.
void ListenToSessionEvents() {
    static const bool registered = [] {
        Event::Register<Event::SESSION_START>([](Event::SessionStart) {
            // The text records the running flag at the moment of the event. The tests expect plain
            // "start" and "end", which pins the order: start fires while the flag is still false,
            // end while it is still true.
            events.push_back(session->isRunning ? "start while running" : "start");
        });
        Event::Register<Event::SESSION_END>(
            [](Event::SessionEnd) { events.push_back(session->isRunning ? "end" : "end while stopped"); });
        return true;
    }();
    static_cast<void>(registered);
}

class SessionSteps : public testing::Test {
protected:
    void SetUp() override {
        Offsets::FillDefaults();
        ListenToSessionEvents();
        // The list is shared by the whole program, so entries of an earlier test would otherwise
        // show up in this one's comparison.
        events.clear();
    }

    // Keeps just the ConColorMsg texts, in print order; a line printed through another console
    // function does not reach the comparisons.
    std::vector<std::string> Printed() const {
        std::vector<std::string> lines;
        for (const auto& line : capture.Lines()) {
            if (line.function == "ConColorMsg") {
                lines.push_back(line.text);
            }
        }
        return lines;
    }

    support::FakeEngine fake;
    support::ConsoleCapture capture;
};

// The session is already running from tick 0, so state 2 at tick 300 ends one of 300 ticks, shown
// as 5.000 seconds at 60 ticks a second. State 4 does nothing. State 6 starts the next session
// with base 500, so tick 560 gives 60.
TEST_F(SessionSteps, ALevelLoadEndsTheSessionAndSignonFullStartsTheNextOne) {
    fake.tick = 300;
    session->HandleSignonState(2);
    fake.tick = 500;
    session->HandleSignonState(4);
    session->HandleSignonState(6);
    fake.tick = 560;

    EXPECT_EQ(events, (std::vector<std::string>{"end", "start"}));
    EXPECT_EQ(Printed(), (std::vector<std::string>{"Session: 300 (5.000)\n", "Session Started!\n"}));
    EXPECT_EQ(session->lastSession, 300);
    EXPECT_EQ(session->SessionTicks(), 60);
    EXPECT_EQ(session->signonState, 6);
}

// The second end finds the session stopped and the second state 6 finds it running, so neither
// fires another event.
TEST_F(SessionSteps, BeginAndEndAreIdempotent) {
    session->EndSession();
    session->EndSession();
    session->HandleSignonState(6);
    session->HandleSignonState(6);
    EXPECT_EQ(events, (std::vector<std::string>{"end", "start"}));
}

// With tick and base both 0 the session has length 0: the 42 stored before must survive rather
// than be replaced by 0.
TEST_F(SessionSteps, AnEmptySessionPrintsNoLineAndKeepsTheLastOne) {
    session->lastSession = 42;
    fake.tick = 0;
    session->EndSession();
    EXPECT_EQ(Printed(), std::vector<std::string>{});
    EXPECT_EQ(session->lastSession, 42);
}

TEST_F(SessionSteps, TicksAreNeverNegativeAfterTheTickCounterFallsBelowTheBase) {
    fake.tick = 1000;
    // State 6 does nothing while a session runs, so the flag is cleared first to make the call
    // below take 1000 as the new base. Tick 10 then lies 990 below it, and the result is held at
    // 0.
    session->isRunning = false;
    session->HandleSignonState(6);
    fake.tick = 10;
    EXPECT_EQ(session->SessionTicks(), 0);
    EXPECT_EQ(session->CurrentSessionValue().ticks, 0);
}

// The tick stays at 120 after the end, so the current value is 0 because the session is stopped,
// not because the counter was reset.
TEST_F(SessionSteps, TheSessionLineShowsZeroBetweenSessionsAndTheLastKeepsTheEndedOne) {
    fake.tick = 120;
    session->EndSession();
    EXPECT_EQ(session->CurrentSessionValue().ticks, 0);
    EXPECT_EQ(session->LastSessionValue().ticks, 120);
    EXPECT_FLOAT_EQ(session->LastSessionValue().seconds, 2.0f);
}

// The state, localGame and maxClients are inputs; running and lines are what must hold after the
// host state change.
struct HostStateCase {
    const char* name;
    int state;
    bool localGame;
    int maxClients;
    bool running;
    std::vector<std::string> lines;
};

class SessionHostState : public SessionSteps, public testing::WithParamInterface<HostStateCase> {};

TEST_P(SessionHostState, ChangesEndTheSessionOrStartAMenuSession) {
    const auto& param = GetParam();
    fake.tick = 30;
    // States 2, 3 and 5 need a running session to end; the state 4 cases begin stopped, so a
    // session running afterwards was started by the call.
    session->isRunning = param.state == 2 || param.state == 3 || param.state == 5;
    fake.hostState.currentState = param.state;
    fake.hostState.localGame = param.localGame;
    fake.maxClients = param.maxClients;
    session->OnHostStateChanged();
    EXPECT_EQ(session->isRunning, param.running);
    EXPECT_EQ(Printed(), param.lines);
    // The equality checks both directions: state 4 must leave the list empty, and the ending
    // states must have added an event.
    EXPECT_TRUE(events.empty() == (param.state == 4)) << "a menu session fires no event";
}

// A menu session needs state 4, no local game and a single client. The last two cases each change
// one of these conditions and expect no session.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionHostState,
    testing::Values(
        HostStateCase{"NewGameEnds", 2, true, 1, false, {"Session: 30 (0.500)\n"}},
        HostStateCase{"ChangeLevelEnds", 3, true, 1, false, {"Session: 30 (0.500)\n"}},
        HostStateCase{"ShutdownEnds", 5, true, 1, false, {"Session: 30 (0.500)\n"}},
        HostStateCase{
            "RunningWithoutLocalGameStartsAMenuSession", 4, false, 1, true, {"Session started! (menu)\n"}},
        HostStateCase{"RunningWithoutLocalGameInCoopStartsNothing", 4, false, 2, false, {}},
        HostStateCase{"RunningWithLocalGameStartsNothing", 4, true, 1, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The third call comes after the end, so it changes neither the kept count of 2 nor the current
// count of 0.
TEST_F(SessionSteps, FramesCountWhileASessionRunsAndTheLastCountIsKeptAtItsEnd) {
    session->CountFrame();
    session->CountFrame();
    session->EndSession();
    session->CountFrame();
    EXPECT_EQ(session->LastFrameValue(), 2);
    EXPECT_EQ(session->CurrentFrameValue(), 0);
}

// --- sessions in the testbed ----------------------------------------------------------------

class SessionInTestbed : public testing::Test {
protected:
    // A failed load is a fatal failure here, so the test body does not run without the plugin.
    void SetUp() override { ASSERT_TRUE(plugin.Load()); }

    // The session lines: the plugin's prints and the developer traces of loads.
    std::vector<std::string> SessionLines() const {
        std::vector<std::string> lines;
        for (const auto& line : plugin.NewLines()) {
            if (support::IsPluginPrint(line) || line.text.rfind("Load took", 0) == 0) {
                lines.push_back(line.text);
            }
        }
        return lines;
    }

    // Starts a level transition and runs frames until the session has ended.
    void LeaveTheLevel(const char* map) {
        host.Function<void (*)(const char*)>("engine", "Testbed_Engine_ChangeLevel")(map);
        // Needs a fully loaded level, at sign-on state 6. The loop stops at the first frame that
        // leaves it, with the load still unfinished.
        while (host.EngineValue("signon") == 6) {
            host.RunFrames(1);
        }
    }

    // A level load driven frame by frame, with the clock moved on before each frame.
    void ChangeLevelSlowly(const char* map, int millisecondsPerFrame) {
        host.Function<void (*)(const char*)>("engine", "Testbed_Engine_ChangeLevel")(map);
        while (host.EngineValue("load_pending") == 1) {
            host.AdvanceTime(millisecondsPerFrame);
            host.RunFrames(1);
        }
    }

    support::PluginInTestbed plugin;
    // Declared after plugin, since its initializer reads plugin.host.
    testbed::Host& host = plugin.host;
};

// A session also counts the frame in which the engine began the transition.
TEST_F(SessionInTestbed, LevelLoadsEndAndStartSessionsAndTimeTheLoad) {
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(30);
    plugin.Mark();
    ChangeLevelSlowly("sp_a1_intro2", 50);
    host.RunFrames(12);
    host.Disconnect();
    host.RunFrames(2);
    // The 31 ticks are the 30 frames plus the transition's one, 31 / 60 = 0.517 seconds. The 250
    // ms are five timed frames of 50 ms.
    EXPECT_EQ(SessionLines(),
              (std::vector<std::string>{"Session: 31 (0.517)\n", "Session Started!\n", "Load took: 250ms\n",
                                        "Session: 13 (0.217)\n", "Session started! (menu)\n"}));
}

// The delay at the end of a load holds the game's thread while its time passes on the engine's
// clock.
TEST_F(SessionInTestbed, TheLoadDelayLetsItsTimePass) {
    const TestbedClockSource* clock =
        host.Function<const TestbedClockSource* (*)()>("tier0", "TestbedClock")();
    const auto start = clock->nowMs();
    host.Execute("mox_load_delay 1000");
    host.LoadMap("sp_a1_intro1");
    EXPECT_EQ(clock->nowMs() - start, 1000);

    host.Execute("mox_load_delay 0");
    host.LoadMap("sp_a1_intro2");
    // Measured from the same start as before, so an unchanged 1000 shows that a load with delay 0
    // moves the clock by nothing.
    EXPECT_EQ(clock->nowMs() - start, 1000);
}

TEST_F(SessionInTestbed, UncappedLoadsSetFpsMaxToZeroUntilTheSpawn) {
    host.Execute("fps_max 300");
    host.Execute("mox_loads_uncap 1");
    host.Execute("mox_loads_norender 1");
    host.LoadMap("sp_a1_intro1");
    host.Function<void (*)(const char*)>("engine", "Testbed_Engine_ChangeLevel")("sp_a1_intro2");
    std::vector<std::string> seen;
    // Stepping frame by frame exposes the values in mid-load; a finished LoadMap would show them
    // already restored. One sample of "0/1 at 3" is enough: fps_max 0 and mat_norendering 1 at
    // sign-on state 3.
    while (host.EngineValue("load_pending") == 1) {
        host.RunFrames(1);
        seen.push_back(plugin.Value("fps_max") + "/" + plugin.Value("mat_norendering") + " at " +
                       std::to_string(host.EngineValue("signon")));
    }
    EXPECT_NE(std::find(seen.begin(), seen.end(), "0/1 at 3"), seen.end()) << testing::PrintToString(seen);
    EXPECT_EQ(plugin.Value("fps_max"), "300");
    EXPECT_EQ(plugin.Value("mat_norendering"), "0");
}

TEST_F(SessionInTestbed, AFpsMaxChangedDuringTheLoadIsKept) {
    host.Execute("fps_max 300");
    host.Execute("mox_loads_uncap 1");
    host.LoadMap("sp_a1_intro1");
    LeaveTheLevel("sp_a1_intro2");
    // Confirms that the uncap is in force before the value is changed; otherwise the 120 would be
    // set outside the window under test. The finished load must then keep 120 instead of restoring
    // 300.
    ASSERT_EQ(plugin.Value("fps_max"), "0");
    host.Execute("fps_max 120");
    host.LoadMap("sp_a1_intro2");
    EXPECT_EQ(plugin.Value("fps_max"), "120");
}

// The same steps bring fps_max to 0 in the single-player test above; here, as the partner, it must
// still be 300 once the session has ended.
TEST_F(SessionInTestbed, TheCoopPartnerNeverUncapsAtASessionEnd) {
    host.RunLine("@coop_partner");
    host.Execute("fps_max 300");
    host.Execute("mox_loads_uncap 1");
    host.LoadMap("mp_coop_doors");
    LeaveTheLevel("mp_coop_race_2");
    EXPECT_EQ(plugin.Value("fps_max"), "300");
}

} // namespace
