// The player trace in the testbed: traces recorded while the player moves, their segments, boxes
// and hover marker as the debug overlay lists them for the last frame, the speed texts the HUD
// paints, and the commands that clear traces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "host/DrawRecord.hpp"
#include "support/PluginInTestbed.hpp"

namespace {

using support::PluginInTestbed;

// One line call of the debug overlay, read back from the host's text listing. The flags and
// colours stay plain ints so that tests can compare the exact numbers passed to the overlay.
struct Segment {
    float from[3];
    float to[3];
    int r, g, b;
    int noDepth;
    float duration;

    // The distance in three dimensions. Tests use it to prove that neither standing still nor a
    // teleport produced a line.
    float Length() const { return std::hypot(to[0] - from[0], to[1] - from[1], to[2] - from[2]); }
};

// mins and maxs are relative to origin. A standing player at height 100 is listed with origin z
// 136 and a z range of -36 to 36, which spans 100 to 172.
struct OverlayBox {
    float origin[3];
    float mins[3];
    float maxs[3];
    int r, g, b, a;
    float duration;
};

// Segments and boxes keep the order of the listing, which tests index into. Calls that match
// neither format go to unread, so a changed listing makes a test fail instead of looking like an
// empty frame.
struct FrameOverlay {
    std::vector<Segment> segments;
    std::vector<OverlayBox> boxes;
    std::vector<std::string> unread;

    // Counts exact matches on all three channels; a shade that is off by one is not counted.
    int SegmentsColoured(int r, int g, int b) const {
        int count = 0;
        for (const auto& segment : segments) {
            count += segment.r == r && segment.g == g && segment.b == b ? 1 : 0;
        }
        return count;
    }
};

// Each test gets its own host with the plugin loaded, a map running and cheats on. Lines beginning
// with @ steer the testbed through Run, while console text goes through host.Execute.
class PlayerTraceInTestbed : public testing::Test {
protected:
    // The player is placed after the map load and given five frames to settle before a test
    // records anything. Cheats go on last because the trace is drawn only while they are on.
    void SetUp() override {
        ASSERT_TRUE(plugin.Load());
        Run("@floor 0");
        host.LoadMap("sp_a1_intro1");
        Run("@player 0 pos 100 0 0");
        host.RunFrames(5);
        host.Execute("sv_cheats 1");
    }

    // A failed assertion here leaves just this function; the calling test records the failure and
    // carries on.
    void Run(const std::string& line) { ASSERT_TRUE(host.RunLine(line)) << line; }

    // The overlay calls of the last frame, from the host's listing on the console.
    FrameOverlay LastFrame() {
        // The mark comes right before the listing, so the loop sees this listing's lines and not
        // those of an earlier one. Callers must run a frame after changing a setting, because what
        // is listed is the last frame already drawn.
        plugin.Mark();
        Run("@overlay frame");
        FrameOverlay frame;
        for (const auto& text : plugin.NewTexts()) {
            constexpr std::string_view lead = "testbed: ";
            // rfind with position 0 tests for a prefix; other console lines are passed over.
            if (text.rfind(lead, 0) != 0) {
                continue;
            }
            const std::string call = text.substr(lead.size());
            Segment s{};
            OverlayBox b{};
            // Eleven values must be stored: two points of three, three colours, the depth flag and
            // the duration. The fourth colour number is read with %*d, which does not count. A box
            // needs fourteen, and its angles are literal zeros, so a rotated box stops matching
            // there and ends up in unread.
            if (std::sscanf(call.c_str(),
                            "line (%f %f %f) (%f %f %f) color=%d %d %d %*d nodepth=%d duration=%f",
                            &s.from[0], &s.from[1], &s.from[2], &s.to[0], &s.to[1], &s.to[2], &s.r, &s.g,
                            &s.b, &s.noDepth, &s.duration) == 11) {
                frame.segments.push_back(s);
            } else if (std::sscanf(call.c_str(),
                                   "box origin=(%f %f %f) mins=(%f %f %f) maxs=(%f %f %f) angles=(0 0 0) "
                                   "color=%d %d %d %d duration=%f",
                                   &b.origin[0], &b.origin[1], &b.origin[2], &b.mins[0], &b.mins[1],
                                   &b.mins[2], &b.maxs[0], &b.maxs[1], &b.maxs[2], &b.r, &b.g, &b.b, &b.a,
                                   &b.duration) == 14) {
                frame.boxes.push_back(b);
            } else {
                frame.unread.push_back(call);
            }
        }
        // EXPECT and not ASSERT, because the fatal form cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(frame.unread.empty()) << testing::PrintToString(frame.unread);
        return frame;
    }

    // The texts the plugin painted in the last frame.
    std::vector<std::string> PaintedTexts() {
        // A missing paint fails the test before the empty list is returned, so a test that expects
        // no texts cannot pass merely because nothing was painted at all.
        auto paint = testbed::LastPaint(host, 0);
        EXPECT_TRUE(paint);
        return paint ? paint->PluginTexts() : std::vector<std::string>{};
    }

    // One recorded point per frame at each of the places (the movement hook reads the player
    // before it moves).
    void RecordAt(int trace, const std::vector<std::vector<float>>& places) {
        RecordAt(std::to_string(trace), places);
    }

    // The same into the trace that a value of the record variable names.
    void RecordAt(const std::string& trace, const std::vector<std::vector<float>>& places) {
        // Recording is on just for the loop, so the number of points equals the number of places.
        // Setting the variable back to 0 ends the recording and keeps the trace.
        host.Execute("mox_player_trace_record " + trace);
        for (const auto& p : places) {
            // to_string writes six decimals, enough to keep a place such as 100.0005 apart from
            // 100.
            Run("@player 0 pos " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " +
                std::to_string(p[2]));
            host.RunFrames(1);
        }
        host.Execute("mox_player_trace_record 0");
    }

    // A straight flight through the air along x at the given y, one point every 10 units.
    void RecordFlight(int trace, float y, int points) {
        // The x values are 100, 110 and so on, so n points give n - 1 segments: ten points run
        // from 100 to 190 and draw nine lines.
        std::vector<std::vector<float>> places;
        for (int i = 0; i < points; ++i) {
            places.push_back({100.0f + 10.0f * static_cast<float>(i), y, 100.0f});
        }
        RecordAt(trace, places);
    }

    // Exact comparison works because the tests place their flights at whole y values. Both ends
    // must match, so a line joining two traces would not count for either.
    static bool AnySegmentAtY(const FrameOverlay& frame, float y) {
        for (const auto& segment : frame.segments) {
            if (segment.from[1] == y && segment.to[1] == y) {
                return true;
            }
        }
        return false;
    }

    PluginInTestbed plugin;
    // Must be declared after plugin: members are initialised in order, and this reference is bound
    // to a part of it.
    testbed::Host& host = plugin.host;
};

// A walk gives the ground colour, then four flights at height 500 give one air colour each. All of
// it goes into one trace, so the test also shows that the jumps between the parts are left out.
TEST_F(PlayerTraceInTestbed, APathWalkedAndFlownIsDrawnInTheColoursOfGroundAndSpeed) {
    host.Execute("mox_player_trace_record 3; mox_player_trace_draw 1");
    Run("@input forward 175");
    host.RunFrames(20);
    Run("@input stop");
    // Each flight starts far from the last point: the jump between them is no segment.
    struct Flight {
        const char* velocity;
        float x;
    };
    // The starts lie 400 units apart, so a line drawn across a gap would break the length limit of
    // 127 below. Four frames give four points and three segments for each flight, of which two
    // must have the expected colour. The last flight has a negative x speed, so colour has to
    // follow the size of the speed and not its sign.
    for (const auto& flight : {Flight{"100 0 0", 400}, Flight{"400 0 0", 800}, Flight{"400 100 0", 1200},
                               Flight{"-400 400 0", 1600}}) {
        Run("@player 0 pos " + std::to_string(flight.x) + " 0 500");
        Run("@player 0 vel " + std::string(flight.velocity));
        host.RunFrames(4);
    }
    const FrameOverlay frame = LastFrame();
    EXPECT_GT(frame.SegmentsColoured(255, 0, 0), 5) << "walking: on the ground for a second tick";
    EXPECT_GE(frame.SegmentsColoured(255, 255, 255), 2) << "in the air at 100";
    EXPECT_GE(frame.SegmentsColoured(0, 255, 0), 2) << "in the air at 400 along x";
    EXPECT_GE(frame.SegmentsColoured(255, 220, 0), 2) << "in the air at 400 and 100";
    EXPECT_GE(frame.SegmentsColoured(150, 75, 0), 2) << "in the air at 400 on both axes";
    for (const auto& segment : frame.segments) {
        EXPECT_GT(segment.Length(), 0.001f);
        EXPECT_LT(segment.Length(), 127.0f) << "a teleport is not drawn";
        EXPECT_EQ(segment.noDepth, 1);
        EXPECT_FLOAT_EQ(segment.duration, 0.05f);
    }

    // The checks above ran with the default, which draws through walls. A new frame is needed
    // before the change shows in the listing.
    host.Execute("mox_player_trace_draw_through_walls 0");
    host.RunFrames(1);
    // Binding the range to a member of the returned object keeps the whole temporary alive for the
    // loop. Going through a function that returns a reference would not do so before C++23.
    for (const auto& segment : LastFrame().segments) {
        EXPECT_EQ(segment.noDepth, 0);
    }
}

// Cheats gate the drawing and the painted texts but not the recording. Turning them on later,
// without recording again, must show the complete path.
TEST_F(PlayerTraceInTestbed, WithoutCheatsNothingIsDrawnButRecordingGoesOn) {
    host.Execute("sv_cheats 0; mox_player_trace_draw 1");
    RecordFlight(3, 0.0f, 10);
    host.RunFrames(1);
    EXPECT_TRUE(LastFrame().segments.empty());
    EXPECT_TRUE(PaintedTexts().empty());

    host.Execute("sv_cheats 1");
    host.RunFrames(1);
    const FrameOverlay frame = LastFrame();
    ASSERT_EQ(frame.segments.size(), 9u) << "ten points recorded while cheats were off";
    EXPECT_EQ(frame.segments.front().from[0], 100.0f);
    EXPECT_EQ(frame.segments.back().to[0], 190.0f);
}

// The third place is 0.0005 units from the first, too near to be drawn. Drawing goes from 100 to
// 110 and then to 120; had the near point become the new start, the first segment would begin at
// 100.0005 and the exact comparison would fail.
TEST_F(PlayerTraceInTestbed, PointsThatDoNotMoveAreNeitherDrawnNorANewStart) {
    host.Execute("mox_player_trace_draw 1");
    RecordAt(
        3, {{100, 0, 100}, {100, 0, 100}, {100.0005f, 0, 100}, {110, 0, 100}, {110, 0, 100}, {120, 0, 100}});
    host.RunFrames(1);
    const FrameOverlay frame = LastFrame();
    ASSERT_EQ(frame.segments.size(), 2u);
    EXPECT_EQ(frame.segments[0].from[0], 100.0f) << "the near point did not become the start";
    EXPECT_EQ(frame.segments[0].to[0], 110.0f);
    EXPECT_EQ(frame.segments[1].from[0], 110.0f);
    EXPECT_EQ(frame.segments[1].to[0], 120.0f);
}

// The two flights are told apart by their y value, 0 for trace 3 and 500 for trace 5, so the test
// can see which one a command removed.
TEST_F(PlayerTraceInTestbed, TracesAreClearedByIndexWithTheCommandsMessages) {
    host.Execute("mox_player_trace_draw 1");
    RecordFlight(3, 0.0f, 5);
    RecordFlight(5, 500.0f, 5);
    host.RunFrames(1);
    FrameOverlay frame = LastFrame();
    EXPECT_TRUE(AnySegmentAtY(frame, 0.0f));
    EXPECT_TRUE(AnySegmentAtY(frame, 500.0f)) << "recording into 5 kept 3";

    struct Case {
        const char* line;
        std::vector<std::string> printed;
    };
    const std::string help = "mox_player_trace_clear <index> - Clear the index player trace\n";
    // None of these lines may remove a trace. They cover a negative index, too few and too many
    // arguments, text without a number, and a number followed by a letter, which must not be read
    // as 3. An index with no trace is accepted in silence.
    for (const auto& c : {Case{"mox_player_trace_clear -1", {"Trace index must be 0 or positive.\n"}},
                          Case{"mox_player_trace_clear", {help}}, Case{"mox_player_trace_clear 3 5", {help}},
                          Case{"mox_player_trace_clear three", {"Trace index must be a whole number.\n"}},
                          Case{"mox_player_trace_clear 3x", {"Trace index must be a whole number.\n"}},
                          Case{"mox_player_trace_clear 9", {}}}) {
        plugin.Mark();
        host.Execute(c.line);
        EXPECT_EQ(plugin.PluginPrints(), c.printed) << c.line;
    }
    // Traces are checked after all the refused commands together, then again after a valid clear,
    // which must take trace 3 and leave trace 5.
    host.RunFrames(1);
    frame = LastFrame();
    EXPECT_TRUE(AnySegmentAtY(frame, 0.0f)) << "nothing above removed a trace";
    EXPECT_TRUE(AnySegmentAtY(frame, 500.0f));

    host.Execute("mox_player_trace_clear 3");
    host.RunFrames(1);
    frame = LastFrame();
    EXPECT_FALSE(AnySegmentAtY(frame, 0.0f));
    EXPECT_TRUE(AnySegmentAtY(frame, 500.0f));

    host.Execute("mox_player_trace_clear_all");
    host.RunFrames(1);
    EXPECT_TRUE(LastFrame().segments.empty());
}

// The engine turns a record value past the int range into INT_MIN; the clear command reads its
// number the same way, so that the value that recorded a trace also clears it.
TEST_F(PlayerTraceInTestbed, AValuePastTheIntRangeClearsTheTraceItRecorded) {
    // Trace 3 is there to show that clearing by the huge number removes just the trace recorded
    // under it.
    host.Execute("mox_player_trace_draw 1");
    RecordFlight(3, 0.0f, 5);
    RecordAt("1e20", {{100, 500, 100}, {110, 500, 100}, {120, 500, 100}});
    host.RunFrames(1);
    ASSERT_TRUE(AnySegmentAtY(LastFrame(), 500.0f));

    plugin.Mark();
    host.Execute("mox_player_trace_clear 1e20");
    EXPECT_TRUE(plugin.PluginPrints().empty());
    host.RunFrames(1);
    FrameOverlay frame = LastFrame();
    EXPECT_FALSE(AnySegmentAtY(frame, 500.0f));
    EXPECT_TRUE(AnySegmentAtY(frame, 0.0f));

    // 2147483647 is no float either: it rounds to 2^31 and names the same trace.
    RecordAt("2147483647", {{100, 500, 100}, {110, 500, 100}, {120, 500, 100}});
    host.Execute("mox_player_trace_clear 1e20");
    host.RunFrames(1);
    EXPECT_FALSE(AnySegmentAtY(LastFrame(), 500.0f));
    // In the int range but not whole, so it is refused instead of being cut to 1. The mark is
    // still the one set before the first clear, hence the look at the last print only.
    host.Execute("mox_player_trace_clear 1.5");
    EXPECT_EQ(plugin.PluginPrints().back(), "Trace index must be a whole number.\n");
}

// Five points give four segments, which must outlive the first map change. The second change, with
// autoclear on, must leave none; the drawing switch itself is never touched in between.
TEST_F(PlayerTraceInTestbed, ASessionStartClearsTheTracesUnlessAutoclearIsOff) {
    host.Execute("mox_player_trace_draw 1; mox_player_trace_autoclear 0");
    RecordFlight(3, 0.0f, 5);
    host.LoadMap("sp_a1_intro2");
    host.RunFrames(2);
    EXPECT_EQ(LastFrame().segments.size(), 4u);

    host.Execute("mox_player_trace_autoclear 1");
    host.LoadMap("sp_a1_intro3");
    host.RunFrames(2);
    EXPECT_TRUE(LastFrame().segments.empty());
}

// Tick 10 is inside the trace of fifteen points, at x = 100 + 10 * 10 = 200. The trace of four
// points has no such tick, so its last point is used, at x = 130.
TEST_F(PlayerTraceInTestbed, ThePlayerBoxStandsAtTheTickOrAtTheEndOfAShorterTrace) {
    host.Execute("mox_player_trace_draw 1");
    RecordFlight(3, 0.0f, 4);
    RecordFlight(5, 200.0f, 15);
    host.RunFrames(1);
    EXPECT_TRUE(LastFrame().boxes.empty()) << "no box while mox_player_trace_bbox_at is -1";

    host.Execute("mox_player_trace_bbox_at 10");
    host.RunFrames(1);
    const FrameOverlay frame = LastFrame();
    ASSERT_EQ(frame.boxes.size(), 4u);
    struct Expected {
        float origin[3];
        float half[3];
        int r, g, b;
    };
    // Traces come in order of index, each with the player's box followed by a small box on the
    // recorded point. The point is at the player's feet, so a box 72 high is centred 36 above it:
    // 100 + 36 = 136.
    const Expected expected[] = {
        {{130, 0, 136}, {16, 16, 36}, 255, 255, 0}, // trace 3 ends at its fourth point
        {{130, 0, 100}, {1, 1, 1}, 0, 255, 0},
        {{200, 200, 136}, {16, 16, 36}, 255, 255, 0}, // trace 5 at tick 10
        {{200, 200, 100}, {1, 1, 1}, 0, 255, 0},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const OverlayBox& box = frame.boxes[i];
        const Expected& e = expected[i];
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(box.origin[axis], e.origin[axis]) << "box " << i << " axis " << axis;
            EXPECT_EQ(box.mins[axis], -e.half[axis]) << "box " << i;
            EXPECT_EQ(box.maxs[axis], e.half[axis]) << "box " << i;
        }
        EXPECT_EQ((std::vector<int>{box.r, box.g, box.b, box.a}), (std::vector<int>{e.r, e.g, e.b, 1}))
            << "box " << i << ": the through-walls switch in the byte after the colour";
        EXPECT_FLOAT_EQ(box.duration, 0.05f);
    }
}

// The 30 frames before recording let the duck finish, so tick 0 already holds a ducked player.
// Half the height is now 18 instead of 36, and the centre lies 18 above the small box on the
// point.
TEST_F(PlayerTraceInTestbed, ADuckedPlayersBoxIsHalfAsHigh) {
    host.Execute("mox_player_trace_draw 1; mox_player_trace_bbox_at 0");
    Run("@input buttons duck");
    host.RunFrames(30);
    host.Execute("mox_player_trace_record 3");
    host.RunFrames(3);
    host.Execute("mox_player_trace_record 0");
    Run("@input stop");
    host.RunFrames(1);
    const FrameOverlay frame = LastFrame();
    ASSERT_EQ(frame.boxes.size(), 2u);
    EXPECT_EQ(frame.boxes[0].maxs[2], 18.0f);
    EXPECT_EQ(frame.boxes[0].origin[2] - frame.boxes[1].origin[2], 18.0f);
}

// Texts follow the order of the trace. Five frames of standing give a change of 0, lifting the
// player to 20 with a speed of 150 gives +150, and the 40 frames leave time to fall and land.
TEST_F(PlayerTraceInTestbed, SpeedDeltasArePaintedWhereThePlayerLandsAndTakesOff) {
    host.Execute("mox_player_trace_draw 1; mox_player_trace_record 3");
    host.RunFrames(5);
    Run("@player 0 pos 100 0 20");
    Run("@player 0 vel 150 0 0");
    host.RunFrames(40);
    host.Execute("mox_player_trace_record 0");
    host.RunFrames(1);
    const auto texts = PaintedTexts();
    ASSERT_EQ(texts.size(), 3u) << testing::PrintToString(texts);
    EXPECT_EQ(texts[0], "      0.00") << "standing: the second ground tick";
    EXPECT_EQ(texts[1], "    150.00") << "taking off at 150";
    // stof skips the padding in front of the number. The loss on landing depends on friction, so
    // only its sign and its limit are checked: more than 150 cannot be lost.
    const float landing = std::stof(texts[2]);
    EXPECT_LT(landing, 0.0f) << "the ground's friction slowed the landing player";
    EXPECT_GT(landing, -150.0f);

    host.Execute("mox_player_trace_draw_speed_deltas 0");
    host.RunFrames(1);
    EXPECT_TRUE(PaintedTexts().empty());
}

TEST_F(PlayerTraceInTestbed, APointLookedAtIsMarkedWithItsPositionAndSpeedUnlessAWallHidesIt) {
    host.Execute("mox_player_trace_draw 1");
    // Three equal places draw no segment, so the one box in the frame must be the marker.
    RecordAt(3, {{100, 0, 0}, {100, 0, 0}, {100, 0, 0}});
    // From 200 units away, looking down at the trace's point.
    Run("@player 0 pos 300 0 0");
    // The eyes are 64 above the feet and the point is 200 away, which gives a pitch of about 17.7
    // degrees. Positive pitch looks down, and a yaw of 180 faces back along x.
    const float pitch = static_cast<float>(std::atan2(64.0, 200.0) * 180.0 / std::numbers::pi);
    const float angles[3] = {pitch, 180.0f, 0.0f};
    host.Function<int (*)(int, const float*)>("engine", "Testbed_Engine_SetViewAngles")(0, angles);
    host.RunFrames(5);
    FrameOverlay frame = LastFrame();
    ASSERT_EQ(frame.boxes.size(), 1u);
    EXPECT_EQ(
        (std::vector<float>{frame.boxes[0].origin[0], frame.boxes[0].origin[1], frame.boxes[0].origin[2]}),
        (std::vector<float>{100, 0, 0}));
    EXPECT_EQ((std::vector<int>{frame.boxes[0].r, frame.boxes[0].g, frame.boxes[0].b, frame.boxes[0].a}),
              (std::vector<int>{255, 0, 255, 1}));
    EXPECT_EQ(PaintedTexts(), (std::vector<std::string>{"pos: 100.0 0.0 0.0", "horiz. speed: 0.00"}));

    // The wall stands halfway, from x 190 to 210. The line of sight passes x = 200 at height 32,
    // well inside its range of -10 to 200. It must not matter until drawing through walls is
    // switched off.
    Run("@box 190 -50 -10 210 50 200");
    host.RunFrames(1);
    EXPECT_EQ(LastFrame().boxes.size(), 1u) << "drawn through walls";
    host.Execute("mox_player_trace_draw_through_walls 0");
    host.RunFrames(1);
    EXPECT_TRUE(LastFrame().boxes.empty()) << "the wall hides the point";
    EXPECT_TRUE(PaintedTexts().empty());
}

} // namespace
