// The speedrun-timer, strafe-sync, strafe-quality, scroll-speed, velocity-graph and ground-frame
// displays: their rules on plain numbers, and end to end in the testbed with the player moved and
// the mouse turned by the host, read from what the paint drew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host/DrawRecord.hpp"
#include "hud/ScrollSpeedHud.hpp"
#include "hud/StrafeQualityHud.hpp"
#include "hud/VelocityGraph.hpp"
#include "support/FakeEngine.hpp"
#include "support/PluginInTestbed.hpp"

namespace {

// --- rules on plain numbers ---------------------------------------------------------------------------

TEST(ScrollSpeed, RatesABurstOfJumpInputsPerSecondAndStartsAnotherAfterAGap) {
    // Six inputs land on ticks 100, 102 and so on to 110. Both ends count, so the span is 110 -
    // 100 + 1 = 11 ticks, and at 60 ticks a second the rate is 6 / 11 * 60 = 32.727. The step of
    // two ticks stays within the gap a burst allows.
    support::FakeEngine fake;
    session->baseTick = 0;
    ScrollSpeedHud::OnSessionStart({});
    for (int tick = 100; tick <= 110; tick += 2) {
        fake.tick = tick;
        ScrollSpeedHud::OnJumpInput(0);
        ScrollSpeedHud::OnPostTick({});
    }
    const auto state = ScrollSpeedHud::State(0);
    EXPECT_EQ(state.span, 11);
    EXPECT_EQ(state.count, 6);
    EXPECT_NEAR(state.rate, 6.0f / 11.0f * 60.0f, 1e-4f) << "32.7, not the 0 of integer division";
    EXPECT_EQ(ScrollSpeedHud::State(1).count, 0) << "the other slot";

    // Tick 117 comes 7 after the last input at 110, past the limit of 5, so span and count fall
    // back to 1. The rate is not worked out again from that single input, which by the same sum
    // would give 60.
    fake.tick = 117;
    ScrollSpeedHud::OnJumpInput(0);
    ScrollSpeedHud::OnPostTick({});
    EXPECT_EQ(ScrollSpeedHud::State(0).span, 1) << "a gap of more than 5 ticks starts a new burst";
    EXPECT_EQ(ScrollSpeedHud::State(0).count, 1);
    EXPECT_NEAR(ScrollSpeedHud::State(0).rate, 32.727f, 1e-3f) << "a short burst keeps the rate";
}

TEST(VelocityGraphColour, RainbowSectorsFollowTheHue) {
    struct Case {
        float hue;
        int r, g, b;
    };
    // The hues sit on multiples of 60, where a channel is either full or empty, so rounding cannot
    // blur the expected numbers. Hue 420 expects the magenta of 300 and not the yellow of 60: a
    // hue past the circle is not wrapped round by 360.
    for (const auto& c : {Case{0.0f, 255, 0, 0}, Case{120.0f, 0, 255, 0}, Case{240.0f, 0, 0, 255},
                          Case{60.0f, 255, 255, 0}, Case{300.0f, 255, 0, 255}, Case{420.0f, 255, 0, 255}}) {
        const Color color = VelocityGraph::HsvToRgb(c.hue, 100.0f, 100.0f);
        EXPECT_EQ((std::vector<int>{color.Red(), color.Green(), color.Blue(), color.Alpha()}),
                  (std::vector<int>{c.r, c.g, c.b, 255}))
            << c.hue;
    }
}

TEST(StrafeQualityScore, OnlyAirTicksWithOneStrafeKeyScoreAndTurningWithTheKeyIsGood) {
    struct Case {
        StrafeQualitySample sample;
        int good;
        int total;
    };
    // The total is the size of the mouse movement, and good is either all of it or nothing: key
    // value 1 goes with -30, key value 2 with +30. The last case repeats the first with its first
    // flag set, and that alone takes the total from 30 to 0.
    for (const auto& c : {
             Case{{false, false, false, 1, -30}, 30, 30},
             Case{{false, false, false, 1, 30}, 0, 30},
             Case{{false, false, false, 2, 30}, 30, 30},
             Case{{false, false, false, 0, 30}, 0, 0},
             Case{{true, false, false, 1, -30}, 0, 0},
         }) {
        const auto score = StrafeQualityHud::ScoreOf(c.sample);
        EXPECT_EQ(score.good, c.good);
        EXPECT_EQ(score.total, c.total);
    }
}

// --- end to end ---------------------------------------------------------------------------------------

class MovementDisplays : public testing::Test {
protected:
    // Each test starts with the player standing on a floor at height 0, which the ground rules
    // depend on; tests that need the air lift the player themselves. A failed ASSERT in here keeps
    // GoogleTest from running the test body.
    void SetUp() override {
        ASSERT_TRUE(plugin.Load());
        Run("@floor 0");
        plugin.host.LoadMap("sp_a1_intro1");
        Run("@player 0 pos 0 0 0");
        plugin.host.RunFrames(5);
    }

    // An ASSERT leaves only the function it stands in: a refused line marks the test failed, but
    // the calling test goes on with its next statement.
    void Run(const std::string& line) { ASSERT_TRUE(plugin.host.RunLine(line)) << line; }

    // Reading a display moves the game on, since each call runs one frame before it fetches the
    // record. Tests that count ticks must include that frame. The check is an EXPECT because the
    // bare return of an ASSERT does not compile in a function that returns a value.
    testbed::PaintRecord Paint() {
        plugin.host.RunFrames(1);
        auto paint = testbed::LastPaint(plugin.host, 0);
        EXPECT_TRUE(paint);
        return paint ? *paint : testbed::PaintRecord{};
    }

    static std::vector<testbed::DrawCall> Texts(const testbed::PaintRecord& paint) {
        std::vector<testbed::DrawCall> texts;
        for (const auto& call : paint.PluginCalls()) {
            if (!call.text.empty()) {
                texts.push_back(call);
            }
        }
        return texts;
    }

    // The timer's time among the texts (the run's start also shows a toast).
    static std::vector<testbed::DrawCall> TimerTexts(const testbed::PaintRecord& paint) {
        auto texts = Texts(paint);
        // The timer is told from the toast by its place alone, x 0 and y 100. If that place
        // changes, this filter drops the timer's text and the size checks fail first.
        std::erase_if(texts, [](const testbed::DrawCall& call) { return call.x0 != 0 || call.y0 != 100; });
        return texts;
    }

    support::PluginInTestbed plugin;
};

TEST_F(MovementDisplays, TimerDisplayShowsTheRunInItsFontAndColour) {
    Run("mox_sr_hud 1");
    Run("mox_sr_hud_font_color 255 0 0 255");
    Run("mox_speedrun_start");
    // These 90 frames and the one in Paint make 91, about 1.5 seconds at 60 a second. Only the
    // leading "1." is compared, so the test does not hang on the exact tick the run began.
    plugin.host.RunFrames(90);
    auto texts = TimerTexts(Paint());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text.substr(0, 2), "1.") << texts[0].text;
    EXPECT_EQ(texts[0].x0, 0);
    EXPECT_EQ(texts[0].y0, 100);
    EXPECT_EQ((std::vector<int>{texts[0].color.r, texts[0].color.g, texts[0].color.b}),
              (std::vector<int>{255, 0, 0}));
    const int timerFont = texts[0].font;

    Run("mox_sr_hud_font_color no-colour");
    Run("mox_hud_font_index 0");
    texts = TimerTexts(Paint());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ((std::vector<int>{texts[0].color.r, texts[0].color.g, texts[0].color.b}),
              (std::vector<int>{255, 255, 255}))
        << "a colour that does not parse draws white";
    // Index 0 gives the handle the others are counted from, so the default index shows as the
    // difference of two handles without the test knowing either handle's own value.
    Run("mox_sr_hud_font_index 0");
    const auto base = TimerTexts(Paint());
    ASSERT_EQ(base.size(), 1u);
    EXPECT_EQ(timerFont - base[0].font, 70) << "the default index, a font the stand-in has";
}

// The figure computed here from the mouse counts the stand-in puts into each command.
TEST_F(MovementDisplays, StrafeSyncIsTheShareOfMouseMovementWithTheKey) {
    Run("mox_strafesync 1");
    Run("mox_strafesync_noground 0");
    Run("m_yaw 0.022");
    // At 0.022 degrees a count, a turn of 1 degree takes lround(45.45) = 45 counts and half a
    // degree lround(22.73) = 23. Thirty frames with the key and twenty against it give 1350 /
    // (1350 + 460), shown as 74.59. The unequal turns tell a share of movement from a share of
    // ticks, which would be 60.00.
    const int with = static_cast<int>(std::lround(1.0 / 0.022));
    const int against = static_cast<int>(std::lround(0.5 / 0.022));
    Run("@input buttons moveleft turn 1 0");
    plugin.host.RunFrames(30);
    Run("@input buttons moveleft turn -0.5 0");
    plugin.host.RunFrames(20);
    Run("@input buttons moveleft,moveright turn -1 0");
    plugin.host.RunFrames(10);
    Run("@input buttons none turn -1 0");
    plugin.host.RunFrames(10);
    Run("@input stop");
    const double expected = 100.0 * 30 * with / (30 * with + 20 * against);
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", expected);
    auto texts = Texts(Paint());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].text, text) << "both keys or none count nothing";
    EXPECT_EQ(texts[0].x0, 1280 / 2);
    EXPECT_EQ(texts[0].y0, 1000);

    // This split has to vanish at the reset, after which nothing has been counted and the figure
    // reads 100.00. The three later splits then follow the live figure as texts 1 to 3, numbered
    // from 0 again.
    Run("mox_strafesync_split");
    Run("mox_strafesync_reset");
    EXPECT_EQ(Texts(Paint())[0].text, "100.00");
    Run("mox_strafesync_split");
    Run("mox_strafesync_split");
    Run("mox_strafesync_split");
    texts = Texts(Paint());
    ASSERT_EQ(texts.size(), 4u) << "the reset cleared the earlier split";
    EXPECT_EQ(texts[1].text, "0: 100.00  ");
    EXPECT_EQ(texts[3].text, "2: 100.00  ");
    EXPECT_LT(texts[1].x0, texts[2].x0);
}

TEST_F(MovementDisplays, StrafeSyncOnTheGroundCountsNothingByDefault) {
    Run("mox_strafesync 1");
    // Turning by -1 while holding moveleft is movement against the key, so counting it gives 0.00,
    // while nothing counted reads 100.00. Repeating the input with the ground rule off shows that
    // the first result came from the rule and not from the input.
    Run("@input buttons moveleft turn -1 0");
    plugin.host.RunFrames(20);
    Run("@input stop");
    EXPECT_EQ(Texts(Paint())[0].text, "100.00");
    Run("mox_strafesync_noground 0");
    Run("@input buttons moveleft turn -1 0");
    plugin.host.RunFrames(20);
    Run("@input stop");
    EXPECT_EQ(Texts(Paint())[0].text, "0.00");
}

// With a session time the session starts afresh once that many seconds of the clock have passed.
TEST_F(MovementDisplays, StrafeSyncSessionRestartsAfterItsTime) {
    Run("mox_strafesync 1");
    Run("mox_strafesync_noground 0");
    Run("mox_strafesync_session_time 2");
    Run("@input buttons moveleft turn -1 0");
    plugin.host.RunFrames(10);
    EXPECT_EQ(Texts(Paint())[0].text, "0.00");
    // The two advances, 1900 and 100 milliseconds, add up to the session time of 2 seconds. No
    // input stop follows, so the turns with the key go on after the restart and are then the only
    // ones in the figure.
    Run("@advance 1900");
    Run("@input buttons moveleft turn 1 0");
    plugin.host.RunFrames(10);
    EXPECT_NE(Texts(Paint())[0].text, "100.00") << "not yet two seconds";
    Run("@advance 100");
    plugin.host.RunFrames(10);
    EXPECT_EQ(Texts(Paint())[0].text, "100.00") << "only the turns since the restart count";
}

TEST_F(MovementDisplays, GroundFramesCountFromTheLandingAndHoldInTheAir) {
    Run("mox_hud_groundframes 1");
    Run("@player 0 pos 0 0 40");
    plugin.host.RunFrames(60);
    const auto count = [&] {
        for (const auto& call : Texts(Paint())) {
            if (call.text.rfind("groundframes: ", 0) == 0) {
                // The prefix is 14 characters long, so stoi gets the number alone. Without such a
                // line the lambda returns -1, which cannot pass for the landing tick's 0.
                return std::stoi(call.text.substr(14));
            }
        }
        ADD_FAILURE() << "no groundframes line";
        return -1;
    };
    Run("@player 0 pos 0 0 40");
    int seen = count();
    // Each count() is one tick, so this loop cannot step over the single tick that shows 0. The 60
    // tries bound the wait if the landing never comes.
    for (int i = 0; i < 60 && seen != 0; ++i) {
        seen = count();
    }
    ASSERT_EQ(seen, 0) << "the landing tick";
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(count(), 2);
    Run("@player 0 pos 0 0 200");
    const int held = count();
    EXPECT_EQ(count(), held) << "in the air the count stays";
}

// Speeds held in the air for a number of ticks: the graph's line runs at their heights, the older
// speed right of the newer one, and the landing label shows the landing speed.
TEST_F(MovementDisplays, VelocityGraphFollowsTheSpeedTheHostDrove) {
    Run("mox_velocitygraph 1");
    Run("@player 0 pos 0 0 2000");
    Run("@player 0 vel 320 0 0");
    plugin.host.RunFrames(40);
    Run("@player 0 vel 160 0 0");
    plugin.host.RunFrames(40);
    Run("@player 0 vel 700 0 0");
    plugin.host.RunFrames(20);
    const auto paint = Paint();
    const int gx = 1280 / 2 + 250;
    const int gy = 720 - 175;
    std::map<int, std::vector<int>> xsByHeight;
    for (const auto& call : paint.PluginCalls(kTestbedLine)) {
        // Keeps the one-pixel steps, which run from right to left, and leaves out those ending on
        // the base line.
        if (call.y1 != gy && call.x0 - call.x1 == 1) {
            xsByHeight[gy - call.y1].push_back(call.x1);
        }
    }
    // At 75 pixels for 320 units, 160 gives 37.5, cut to 37, and 700 would give 164 but stops at
    // 140. These checks must come before the indexing below: operator[] adds an empty list for a
    // missing height, and min_element of an empty list may not be dereferenced.
    ASSERT_EQ(xsByHeight.count(75), 1u) << "320 units a second draw 75 pixels high";
    ASSERT_EQ(xsByHeight.count(37), 1u) << "160 draw 37";
    ASSERT_EQ(xsByHeight.count(140), 1u) << "700 draws at the cap";
    EXPECT_GE(xsByHeight[75].size(), 35u);
    EXPECT_GE(xsByHeight[37].size(), 35u);
    EXPECT_GT(*std::min_element(xsByHeight[75].begin(), xsByHeight[75].end()),
              *std::max_element(xsByHeight[37].begin(), xsByHeight[37].end()))
        << "the oldest samples are at the right";
    EXPECT_GT(*std::min_element(xsByHeight[37].begin(), xsByHeight[37].end()),
              *std::max_element(xsByHeight[140].begin(), xsByHeight[140].end()));
    EXPECT_LE(*std::max_element(xsByHeight[75].begin(), xsByHeight[75].end()), gx);

    const auto texts = Texts(paint);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().text.substr(0, 3), "700");
}

// Split screen: the second player takes off while the first stands. Its take-off speed is the
// speed it left the ground with, not the speed of every frame in the air, as it would be when the
// first player's ground state stood for both.
TEST_F(MovementDisplays, VelocityGraphJudgesEachSlotsTakeOffByItsOwnGround) {
    testbed::SetPaintedSlots(plugin.host, 2);
    plugin.host.LoadMap("mp_coop_doors");
    Run("mox_velocitygraph 1");
    Run("@player 0 pos 0 0 0");
    Run("@player 1 pos 100 0 0");
    plugin.host.RunFrames(10);
    // Lift and speed are both set before the next frame, so player 1 leaves the ground at 100. The
    // 300 comes five frames later in the air and must change only the first number of the label.
    Run("@player 1 pos 100 0 2000");
    Run("@player 1 vel 100 0 0");
    plugin.host.RunFrames(5);
    Run("@player 1 vel 300 0 0");
    plugin.host.RunFrames(5);
    const auto second = testbed::LastPaint(plugin.host, 1);
    ASSERT_TRUE(second);
    const auto texts = Texts(*second);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().text, "300 (100)\n");
    const auto first = testbed::LastPaint(plugin.host, 0);
    ASSERT_TRUE(first);
    ASSERT_FALSE(Texts(*first).empty());
    EXPECT_EQ(Texts(*first).back().text.find('('), std::string::npos)
        << "the first player never left the ground";
}

TEST_F(MovementDisplays, StrafeQualityDrawsOneColumnPerTickOnceTheWindowIsFull) {
    Run("mox_strafe_quality 1");
    const auto columns = [&] {
        int count = 0;
        for (const auto& call : Paint().PluginCalls(kTestbedFilledRect)) {
            count += call.x1 - call.x0 == 1 && call.y1 - call.y0 == 50 ? 1 : 0;
        }
        return count;
    };
    plugin.host.RunFrames(60);
    const int before = columns();
    EXPECT_GT(before, 0);
    // Nine frames and the one columns() runs itself make the ten ticks of the next check.
    plugin.host.RunFrames(9);
    EXPECT_EQ(columns(), before + 10) << "one more column a tick";
    Run("mox_strafe_quality_ticks 1000");
    EXPECT_EQ(columns(), 0) << "fewer samples than the window";
}

// The strip keeps its width tick after tick once full, through every change of the settings that
// bound how many samples are kept.
TEST_F(MovementDisplays, StrafeQualityKeepsItsWidthTickAfterTick) {
    Run("mox_strafe_quality 1");
    const auto columns = [&] {
        std::vector<int> xs;
        for (const auto& call : Paint().PluginCalls(kTestbedFilledRect)) {
            if (call.x1 - call.x0 == 1 && call.y1 - call.y0 == 50) {
                xs.push_back(call.x0);
            }
        }
        std::sort(xs.begin(), xs.end());
        // A gap or a doubled column between sorted neighbours turns the result into -1, so a strip
        // with the right number of columns but a hole in it fails too.
        const bool adjoining =
            std::adjacent_find(xs.begin(), xs.end(), [](int a, int b) { return b != a + 1; }) == xs.end();
        return adjoining ? static_cast<int>(xs.size()) : -1;
    };
    plugin.host.RunFrames(400);
    EXPECT_EQ(columns(), 300) << "the default width";
    Run("mox_strafe_quality_width 20");
    Run("mox_strafe_quality_ticks 10");
    for (int tick = 0; tick < 70; ++tick) {
        ASSERT_EQ(columns(), 20) << "tick " << tick;
    }
    // Widening does not bring back samples already dropped: nine frames and the one in columns()
    // add ten columns to the 20 kept. Sixty more ticks are ample for the last ten.
    Run("mox_strafe_quality_width 40");
    plugin.host.RunFrames(9);
    EXPECT_EQ(columns(), 30) << "ten more ticks kept";
    plugin.host.RunFrames(60);
    EXPECT_EQ(columns(), 40);
}

} // namespace
