// The camera: its path interpolation, and its modes as the client's view shows them in the testbed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/GameRecords.hpp"
#include "demo/Camera.hpp"
#include "modules/Client.hpp"
#include "support/DemoWriter.hpp"
#include "support/FakeEngine.hpp"
#include "support/PluginInTestbed.hpp"

namespace {

namespace fs = std::filesystem;

// --- interpolation ---------------------------------------------------------------------------

struct HermiteCase {
    // Becomes the test's name suffix through the lambda at the end of the suite, so it must be
    // unique and made of letters, digits and underscores.
    const char* name;
    // Rising positions of four points. The curve runs between xs[1] and xs[2]; the outer two serve
    // to shape the tangents there.
    float xs[4];
    float ys[4];
    float x;
    // When true, neighbouring values are brought within half a turn of each other before the curve
    // is computed.
    bool isAngle;
    float expected;
};

// Carries no state; it exists to give the suite its parameter type.
class CameraHermite : public testing::TestWithParam<HermiteCase> {};

TEST_P(CameraHermite, GivesTheCurvesValue) {
    const auto& c = GetParam();
    EXPECT_NEAR(Camera::Hermite(c.xs, c.ys, c.x, c.isAngle), c.expected, 1e-3f);
}

// For "Line" both tangents are 10, so at t = 0.5 the value is 0.5 * 10 + 0.125 * 10 + 0.5 * 20 -
// 0.125 * 10 = 15. The two seam cases share their points and x, so 180 against 0 comes from
// isAngle alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraHermite,
    testing::Values(
        // Evenly spaced points on a line stay on it.
        HermiteCase{"Line", {0, 1, 2, 3}, {0, 10, 20, 30}, 1.5f, false, 15.0f},
        // Outside [x1, x2] the nearer inner point's value.
        HermiteCase{"BeforeTheSpan", {0, 1, 2, 3}, {5, 7, 9, 11}, 0.5f, false, 7.0f},
        HermiteCase{"AfterTheSpan", {0, 1, 2, 3}, {5, 7, 9, 11}, 2.5f, false, 9.0f},
        // Tangents from uneven neighbours: m1 = ((10 - 0) + (0 - 0) / 1) / 2 = 5, m2 = ((40 - 10) / 2 + 10) /
        // 2 = 12.5; at t = 0.5: 0.5 * 0 + 0.125 * 5 + 0.5 * 10 - 0.125 * 12.5.
        HermiteCase{"UnevenNeighbours", {-1, 0, 1, 3}, {0, 0, 10, 40}, 0.5f, false, 4.0625f},
        // Angles go the short way round: -170 is 190 after 170, so halfway is 180, not 0.
        HermiteCase{"AngleAcrossTheSeam", {-600, 0, 600, 1200}, {170, 170, -170, -170}, 300.0f, true, 180.0f},
        // Not wrapped back: past 180 the result goes on growing.
        HermiteCase{
            "AngleNotWrappedBack", {-600, 0, 600, 1200}, {170, 170, -170, -170}, 600.0f, true, 190.0f},
        // Plain values are not unwrapped.
        HermiteCase{
            "PlainValueAcrossTheSeam", {-600, 0, 600, 1200}, {170, 170, -170, -170}, 300.0f, false, 0.0f}),
    [](const testing::TestParamInfo<HermiteCase>& info) { return info.param.name; });

// --- in the testbed --------------------------------------------------------------------------

constexpr int LeftMouse = 107;
// These codes reach Testbed_Input_SetButton unchanged through Button, so they have to match the
// codes the camera polls.
constexpr int RightMouse = 108;
constexpr int KeyW = 33;
constexpr int LeftShift = 79;
constexpr int LeftControl = 83;

// Must be called while a test runs, since current_test_info() is null otherwise. The process id
// keeps test processes that share a game folder apart. The same base used twice in one test gives
// the same name.
std::string UniqueName(const std::string& base) {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->name()) + "_" + std::to_string(getpid()) + "_" + base;
    // Leaves a name that works both as a file name and as a single console word. The cast is
    // needed because isalnum is undefined for negative char values.
    std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '_'; });
    return name;
}

class CameraInTestbed : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here returns before the map is loaded, and gtest then skips the test
        // body but still runs TearDown.
        ASSERT_TRUE(plugin.Load());
        host.LoadMap("sp_a1_intro1");
    }
    void TearDown() override {
        for (const auto& path : written) {
            // With an error_code, remove reports a missing or locked file there instead of
            // throwing out of TearDown.
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }

    // Reads back the view of a frame that has already run, so a command shows up here only after
    // RunFrames. EXPECT is used because ASSERT cannot return from a function with a result; on
    // failure the view stays zeroed.
    game::ViewSetup View() {
        game::ViewSetup view{};
        EXPECT_TRUE(
            host.Function<bool (*)(int, game::ViewSetup*)>("client", "Testbed_Client_LastView")(0, &view));
        return view;
    }

    // A button stays down over as many frames as are run until it is set up again, so a test has
    // to release what should no longer act.
    void Button(int code, bool down) {
        host.Function<void (*)(int, bool)>("inputsystem", "Testbed_Input_SetButton")(code, down);
    }

    // Asks for the newest sequence number first and then for the command stored under it, so it
    // gives the command of the last frame run.
    game::UserCommand LastCommand() {
        game::UserCommand command{};
        const int sequence = host.Function<int (*)()>("client", "Testbed_Client_LastSequence")();
        EXPECT_TRUE(host.Function<bool (*)(int, int, game::UserCommand*)>("client", "Testbed_Client_Command")(
            0, sequence, &command));
        return command;
    }

    // Takes an absolute position. A mouse move is therefore written as an offset from a position
    // read beforehand.
    void Cursor(int x, int y) {
        host.Function<void (*)(int, int)>("inputsystem", "Testbed_Input_SetCursor")(x, y);
    }

    // A demo of the level from tick 0 to lastTick, playing.
    void PlayDemo(int lastTick) {
        DemoWriter demo;
        // The header wants the length in seconds as well as in ticks: at 60 ticks a second, 900
        // ticks are 15 seconds.
        demo.Header("player", "sp_a1_intro1", static_cast<float>(lastTick) / 60.0f, lastTick);
        // Packets at the first and last tick are enough, as the camera tests need the demo's tick
        // to advance and no recorded movement.
        demo.SignOn(0).SyncTick(0).Packet(1).Packet(lastTick).Stop(lastTick);
        const std::string name = UniqueName("camera");
        const fs::path path = fs::path(host.GameDirectory()) / (name + ".dem");
        demo.Save(path);
        // Noted before playback starts, so TearDown removes the file even when the test fails
        // later on.
        written.push_back(path);
        host.Execute("playdemo " + name);
    }

    // Has to stay declared before host, which is a reference into it: members are initialised in
    // the order they are declared.
    support::PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
    std::vector<fs::path> written;
};

TEST_F(CameraInTestbed, ModesAreRefusedWithoutCheatsOrADemoAndTheVariableGoesBack) {
    struct Refusal {
        const char* mode;
        const char* message;
    };
    for (const Refusal& refusal : {Refusal{"1", "Drive mode requires sv_cheats 1 or demo player.\n"},
                                   Refusal{"2", "Cinematic mode cannot be used outside of demo player.\n"},
                                   Refusal{"3", "Follow mode requires sv_cheats 1 or demo player.\n"}}) {
        // The mark limits PluginPrints to what follows. Over three frames exactly one message is
        // expected: the refusal puts the variable back to 0, so it is not repeated on later
        // frames.
        plugin.Mark();
        host.Execute(std::string("mox_cam_control ") + refusal.mode);
        host.RunFrames(3);
        EXPECT_EQ(plugin.PluginPrints(), std::vector<std::string>{refusal.message}) << refusal.mode;
        EXPECT_EQ(plugin.Value("mox_cam_control"), "0") << refusal.mode;
    }
    // With cheats on only cinematic mode still needs a demo.
    host.Execute("sv_cheats 1");
    host.Execute("mox_cam_control 2");
    // Marking after the command shows that the refusal is printed while a frame runs, not when the
    // variable is set.
    plugin.Mark();
    host.RunFrames(1);
    EXPECT_EQ(plugin.PluginPrints(),
              std::vector<std::string>{"Cinematic mode cannot be used outside of demo player.\n"});
    host.Execute("mox_cam_control 1");
    plugin.Mark();
    host.RunFrames(1);
    EXPECT_TRUE(plugin.PluginPrints().empty());
    EXPECT_EQ(plugin.Value("mox_cam_control"), "1");
}

TEST_F(CameraInTestbed, DriveModeFliesWithTheKeysAndTurnsWithTheMouseWhileItsButtonIsHeld) {
    host.Execute("sv_cheats 1");
    host.Execute("mox_cam_control 1");
    host.RunFrames(1);
    host.Execute("mox_cam_setpos 100 200 300");
    host.Execute("mox_cam_setang 0 90 0");
    host.RunFrames(1);
    auto view = View();
    EXPECT_EQ((std::vector<float>{view.origin[0], view.origin[1], view.origin[2]}),
              (std::vector<float>{100, 200, 300}));
    // W flies along the view, yaw 90 being +y, at 175 units a second.
    Button(KeyW, true);
    // Six frames at 60 a second last 0.1 seconds, so 175 units a second move the camera 17.5
    // units, from y 200 to 217.5.
    host.RunFrames(6);
    EXPECT_NEAR(View().origin[1], 200.0f + 6 * 175.0f / 60.0f, 1e-3f);
    // The mouse drives the camera while the left button is held.
    Button(LeftMouse, true);
    // Shift wins over control.
    Button(LeftShift, true);
    // With both modifiers down the speed is 525, three times the plain 175. Six more frames add
    // 52.5 units, which brings y to 270.
    Button(LeftControl, true);
    host.RunFrames(6);
    EXPECT_NEAR(View().origin[1], 200.0f + 6 * (175.0f + 525.0f) / 60.0f, 1e-2f);
    // The keys are let go before the cursor checks, so that from here on the mouse alone changes
    // the view.
    Button(KeyW, false);
    Button(LeftShift, false);
    Button(LeftControl, false);

    // The cursor is held where it was; its moves turn the camera (0.22 degrees a pixel), with the
    // right button they zoom and roll.
    int x = 0;
    int y = 0;
    // Remembers where the cursor rests; the moves below are offsets from it, and it has to be back
    // here after the frame.
    host.Function<void (*)(int*, int*)>("inputsystem", "Testbed_Input_Cursor")(&x, &y);
    Cursor(x + 10, y + 20);
    host.RunFrames(1);
    view = View();
    // Moving 20 pixels down raises pitch by 4.4 degrees, and 10 pixels right lowers yaw from 90 to
    // 87.8.
    EXPECT_NEAR(view.angles[0], 20 * 0.22f, 1e-4f);
    EXPECT_NEAR(view.angles[1], 90 - 10 * 0.22f, 1e-4f);
    int after[2];
    host.Function<void (*)(int*, int*)>("inputsystem", "Testbed_Input_Cursor")(&after[0], &after[1]);
    // Because the cursor was put back, the second Cursor call with the same coordinates is again a
    // move of 10 and 20 pixels rather than no move.
    EXPECT_EQ((std::vector<int>{after[0], after[1]}), (std::vector<int>{x, y}));
    Button(RightMouse, true);
    Cursor(x + 10, y + 20);
    host.RunFrames(1);
    view = View();
    // With both buttons held, the vertical 20 pixels widen the field of view to 94.4 and the
    // horizontal 10 roll the camera by 2.2 degrees.
    EXPECT_NEAR(view.fov, 90 + 20 * 0.22f, 1e-3f);
    EXPECT_NEAR(view.angles[2], 10 * 0.22f, 1e-4f);
    // The player stands still while the camera is flown, and walks again once it is let go.
    host.Function<void (*)(int, int, float)>("client", "Testbed_Client_SetMove")(0, 0, 1.0f);
    host.RunFrames(1);
    EXPECT_FLOAT_EQ(LastCommand().forwardMove, 0.0f);
    // The right button is still down here, so it is the left one alone that decides whether the
    // player's movement is held back.
    Button(LeftMouse, false);
    host.RunFrames(1);
    EXPECT_GT(LastCommand().forwardMove, 0.0f);

    host.Execute("mox_cam_control 0");
    host.RunFrames(1);
    EXPECT_EQ(plugin.Value("r_drawviewmodel"), "1");
}

TEST_F(CameraInTestbed, WhileAModeIsOnTheViewmodelAndPlayerAreHiddenAndComeBackAfter) {
    // Reads a variable's number, whereas plugin.Value reads its text. The test depends on the two
    // differing while the mode is on.
    auto intValue = [this](const char* name) {
        return host.Function<int (*)(const char*)>("vstdlib", "Testbed_Cvar_IntValue")(name);
    };
    host.Execute("sv_cheats 1");
    host.Execute("mox_cam_control 1");
    host.RunFrames(2);
    EXPECT_EQ(intValue("r_drawviewmodel"), 0);
    EXPECT_EQ(intValue("cl_skip_player_render_in_main_view"), 0);
    EXPECT_EQ(intValue("ss_force_primary_fullscreen"), 1);
    // Only the numbers were written: the texts, which configs save, are the user's.
    EXPECT_EQ(plugin.Value("r_drawviewmodel"), "1");
    host.Execute("mox_cam_control 0");
    host.RunFrames(1);
    // Leaving the mode has to turn each of the three numbers back: 0 to 1, 0 to 1 and 1 to 0.
    EXPECT_EQ(intValue("r_drawviewmodel"), 1);
    EXPECT_EQ(intValue("cl_skip_player_render_in_main_view"), 1);
    EXPECT_EQ(intValue("ss_force_primary_fullscreen"), 0);
}

TEST_F(CameraInTestbed, FollowModeKeepsItsOffsetFromThePlayerButNotItsTurns) {
    host.Execute("sv_cheats 1");
    host.RunLine("@player 0 pos 10 20 0");
    host.RunFrames(2);
    const auto before = View();
    // The offset is fixed while the player stands at (10, 20, 0) and the camera is still at the
    // player's own view, so it amounts to 64 units straight up.
    host.Execute("mox_cam_control 3");
    host.RunFrames(1);
    host.RunLine("@player 0 pos 110 -30 0");
    // Turns the player's view while follow mode is on; the yaw compared at the end must not have
    // picked up any of it.
    host.Function<void (*)(int, float, float)>("client", "Testbed_Client_SetTurn")(0, 45.0f, 0.0f);
    host.RunFrames(3);
    host.Function<void (*)(int, float, float)>("client", "Testbed_Client_SetTurn")(0, 0.0f, 0.0f);
    host.RunFrames(1);
    const auto view = View();
    // The player moved by (100, -50), and the camera with them: x and y equal the player's new
    // position, and z keeps the 64 above it.
    EXPECT_NEAR(view.origin[0], 110.0f, 1e-3f);
    EXPECT_NEAR(view.origin[1], -30.0f, 1e-3f);
    EXPECT_NEAR(view.origin[2], 64.0f, 1e-3f);
    EXPECT_FLOAT_EQ(view.angles[1], before.angles[1]);
}

TEST_F(CameraInTestbed, OrthographicViewSpansTheScreenTimesTheScale) {
    host.Execute("mox_cam_ortho 1; mox_cam_ortho_scale 2");
    host.RunFrames(1);
    // The variables are already set, yet the view stays in perspective. Turning cheats on is then
    // enough, without setting them again.
    EXPECT_EQ(View().ortho, 0) << "needs sv_cheats";
    host.Execute("sv_cheats 1");
    host.RunFrames(1);
    const auto view = View();
    EXPECT_EQ(view.ortho, 1);
    // Each edge is half the screen times the scale: for 1280 by 720 at scale 2 that is 1280 and
    // 720 either side of the centre, with top negative.
    EXPECT_EQ((std::vector<float>{view.orthoLeft, view.orthoTop, view.orthoRight, view.orthoBottom}),
              (std::vector<float>{-1280.0f, -720.0f, 1280.0f, 720.0f}));
}

TEST_F(CameraInTestbed, KeyframeCommandsNeedADemoAndRecreateTheirPath) {
    plugin.Mark();
    host.Execute("mox_cam_path_setkf 0");
    // No frame has run since the command, so the keyframe command makes this check itself, unlike
    // the mode variable, which waits for a frame.
    EXPECT_EQ(plugin.PluginPrints(),
              std::vector<std::string>{"Cinematic mode cannot be used outside of demo player.\n"});

    PlayDemo(900);
    host.Execute("sv_cheats 1; mox_cam_control 1");
    host.RunFrames(1);
    host.Execute("mox_cam_setpos 1 2 3; mox_cam_setang 10 20; mox_cam_setfov 75");
    plugin.Mark();
    // A frame number alone keeps the camera's pose; the other numbers replace components in order.
    host.Execute("mox_cam_path_setkf 30");
    // Five numbers cover the position, pitch and yaw; roll 0 and field of view 75 are filled in
    // from the camera.
    host.Execute("mox_cam_path_setkf 5 -1.5 0 0 0 170");
    host.Execute("mox_cam_path_showkf 30");
    host.Execute("mox_cam_path_showkf 31");
    host.Execute("mox_cam_path_showkfs");
    // Prints commands that can be run again to rebuild the path. Both listings go by frame number,
    // so 5 comes before 30 although it was created later.
    host.Execute("mox_cam_path_getkfs");
    EXPECT_EQ(
        plugin.PluginPrints(),
        (std::vector<std::string>{
            "Camera key frame 30 created: pos: 1 2 3; rot: 10 20 0; fov: 75\n",
            "Camera key frame 5 created: pos: -1.5 0 0; rot: 0 170 0; fov: 75\n",
            "pos: 1 2 3; rot: 10 20 0; fov: 75\n",
            "This keyframe does not exist.\n",
            "5: pos: -1.5 0 0; rot: 0 170 0; fov: 75\n",
            "30: pos: 1 2 3; rot: 10 20 0; fov: 75\n",
            "mox_cam_path_setkf 5 -1.500000 0.000000 0.000000 0.000000 170.000000 0.000000 75.000000;\n",
            "mox_cam_path_setkf 30 1.000000 2.000000 3.000000 10.000000 20.000000 0.000000 75.000000;\n",
        }));
    plugin.Mark();
    host.Execute("mox_cam_path_remkf 5");
    host.Execute("mox_cam_path_remkf 5");
    host.Execute("mox_cam_path_remkfs");
    // Prints nothing now that the path is empty, which is why five commands leave only four
    // messages.
    host.Execute("mox_cam_path_showkfs");
    host.Execute("mox_cam_path_showkf");
    EXPECT_EQ(plugin.PluginPrints(),
              (std::vector<std::string>{
                  "Camera path keyframe at frame 5 removed.\n",
                  "This keyframe does not exist.\n",
                  "All camera path keyframes have been removed.\n",
                  "mox_cam_path_showkf <frame> - display information about camera path "
                  "keyframe at specified frame\n",
              }));
}

// A frame that is not a whole number within int's range, or a field of view that is not a finite
// number, prints the command's help and changes nothing: no keyframe, no view, no mode.
TEST_F(CameraInTestbed, NumbersThatDoNotReadAsNumbersChangeNothing) {
    const std::string setkfHelp =
        "mox_cam_path_setkf [frame] [x] [y] [z] [pitch] [yaw] [roll] [fov] - sets the camera path keyframe\n";
    const std::string setfovHelp =
        "mox_cam_setfov <fov> - sets camera field of view (requires camera Drive Mode)\n";
    PlayDemo(900);
    host.Execute("sv_cheats 1");
    plugin.Mark();
    // A valid number would make the command switch to drive mode by itself, so the value has to be
    // checked before that switch.
    host.Execute("mox_cam_setfov nan");
    EXPECT_EQ(plugin.PluginPrints(), std::vector<std::string>{setfovHelp});
    EXPECT_EQ(plugin.Value("mox_cam_control"), "0") << "refused before the camera takes drive mode";

    host.Execute("mox_cam_control 1");
    host.RunFrames(1);
    // Frame 0 is chosen on purpose. Text wrongly read as 0 would overwrite this keyframe with the
    // camera's field of view, 75 instead of 80, and the listing at the end would show it.
    host.Execute("mox_cam_setfov 75; mox_cam_path_setkf 0 5 5 5 0 0 0 80");
    // The two long integers lie one step outside int's range; "5.5" and "7x" begin with a valid
    // number but do not end with it.
    for (const char* bad : {"abc", "2147483648", "-2147483649", "1e20", "nan", "inf", "5.5", "7x"}) {
        plugin.Mark();
        host.Execute(std::string("mox_cam_path_setkf ") + bad);
        EXPECT_EQ(plugin.PluginPrints(), std::vector<std::string>{setkfHelp}) << bad;
    }
    // 1e39 is finite as text but above the largest float, about 3.4e38, so it counts as infinite;
    // 1e20 further down still fits.
    for (const char* bad : {"abc", "nan", "inf", "-inf", "1e39", "75x", ""}) {
        plugin.Mark();
        host.Execute(std::string("mox_cam_setfov \"") + bad + "\"");
        EXPECT_EQ(plugin.PluginPrints(), std::vector<std::string>{setfovHelp}) << bad;
        host.RunFrames(1);
        EXPECT_EQ(View().fov, 75.0f) << bad;
    }
    plugin.Mark();
    host.Execute("mox_cam_path_showkfs");
    EXPECT_EQ(plugin.PluginPrints(), std::vector<std::string>{"0: pos: 5 5 5; rot: 0 0 0; fov: 80\n"});
    // Both values are valid extremes. The keyframe gives no pose of its own, so it takes 1e20 from
    // the camera, set just before on the same line.
    host.Execute("mox_cam_setfov 1e20; mox_cam_path_setkf -2147483648");
    plugin.Mark();
    host.Execute("mox_cam_path_showkf -2147483648");
    const auto shown = plugin.PluginPrints();
    ASSERT_EQ(shown.size(), 1u);
    // Only the end of the line is compared, because this test never sets the camera's position.
    EXPECT_TRUE(shown[0].ends_with("; fov: 1e+20\n"))
        << shown[0] << ": any finite field of view and any frame within int's range are taken";
}

TEST_F(CameraInTestbed, KeyframeCommandsCompleteTheirFrames) {
    PlayDemo(900);
    // The coordinates show the rounding: 1000.4 becomes 1000 and -2000.6 becomes -2001. The longer
    // completion is 42 characters, so neither is cut.
    host.Execute("mox_cam_path_setkf 12 1000.4 -2000.6 3 4 5 6 7; mox_cam_path_setkf 120 1 2 3 4 5 6 100");
    // Returns the suggestions as one string, one per line, in the order the command offers them.
    auto complete = [this](const std::string& partial) {
        char out[8192];
        host.Function<int (*)(const char*, char*, int)>("vstdlib", "Testbed_Cvar_Complete")(partial.c_str(),
                                                                                            out, sizeof(out));
        return std::string(out);
    };
    // Each line is the command and the keyframe's numbers, rounded, cut to 44 characters.
    EXPECT_EQ(complete("mox_cam_path_setkf "),
              "mox_cam_path_setkf 12 1000 -2001 3 4 5 6 7\nmox_cam_path_setkf 120 1 2 3 4 5 6 100");
    // Only the keyframes whose text holds what was typed.
    EXPECT_EQ(complete("mox_cam_path_setkf -2001"), "mox_cam_path_setkf 12 1000 -2001 3 4 5 6 7");
    // The typed text may match anywhere in a keyframe's text, so "12" also finds 120, while "120"
    // on the next line finds just itself.
    EXPECT_EQ(complete("mox_cam_path_remkf 12"), "mox_cam_path_remkf 12\nmox_cam_path_remkf 120");
    EXPECT_EQ(complete("mox_cam_path_showkf 120"), "mox_cam_path_showkf 120");
}

TEST_F(CameraInTestbed, CinematicModeFollowsThePathByDemoTickAndEndsWithTheDemo) {
    PlayDemo(700);
    host.Execute("mox_cam_path_setkf 0 0 0 0 0 170 0 90");
    host.Execute("mox_cam_path_setkf 600 600 0 0 0 -170 0 90");
    host.Execute("mox_cam_control 2");
    // Waits on the demo's own tick rather than on a number of frames, since the path follows that
    // tick. At 700 ticks the demo is still playing when 300 is reached.
    while (host.EngineValue("demo_tick") < 300) {
        host.RunFrames(1);
    }
    const auto view = View();
    // Tick 300 is halfway between the keyframes. Yaw goes from 170 through 180 towards 190, while
    // x is the plain midpoint of 0 and 600.
    EXPECT_NEAR(view.angles[1], 180.0f, 1e-2f);
    EXPECT_NEAR(view.origin[0], 300.0f, 1e-2f);

    host.Execute("stopdemo");
    // Placed after stopdemo so that the check covers just the frames in which the camera notices
    // that the demo is gone.
    plugin.Mark();
    host.RunFrames(2);
    EXPECT_TRUE(plugin.PluginPrints().empty()) << "cinematic mode ends silently with its demo";
    EXPECT_EQ(plugin.Value("mox_cam_control"), "0");
}

// The path clock is anchored at the first view after the demo started, in fractions of a second:
// here the level, and with it the first view, comes 40 ticks into the demo.
TEST(CameraPathClock, IsAnchoredAtTheDemoTickInFractionsOfASecond) {
    // The fixture is not used because its SetUp loads a map, and here the level must arrive while
    // the demo is already running.
    support::PluginInTestbed plugin;
    ASSERT_TRUE(plugin.Load());
    testbed::Host& host = plugin.host;
    DemoWriter demo;
    demo.Header("player", "sp_a1_intro1", 10.0f, 600);
    demo.SignOn(0).SyncTick(0).Packet(1).Packet(600).Stop(600);
    const fs::path path = fs::path(host.GameDirectory()) / ("clock_" + std::to_string(getpid()) + ".dem");
    demo.Save(path);
    host.Execute("playdemo " + path.stem().string());
    host.Execute("mox_cam_path_setkf 0 0 0 0 0 0 0 90");
    host.Execute("mox_cam_path_setkf 600 600 0 0 0 0 0 90");
    host.Execute("mox_cam_control 2");
    host.RunFrames(33);
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(20);
    game::ViewSetup view{};
    ASSERT_TRUE(
        host.Function<bool (*)(int, game::ViewSetup*)>("client", "Testbed_Client_LastView")(0, &view));
    const float frame = static_cast<float>(host.EngineValue("demo_tick"));
    // Two keyframes have no outer neighbours, so the expected curve gets one on each side, a span
    // of 600 ticks away and with the end's own value. Both tangents are then 300; at tick 60, for
    // example, x is 0.081 * 300 + 0.028 * 600 - 0.009 * 300 = 38.4.
    const float xs[] = {-600, 0, 600, 1200};
    const float ys[] = {0, 0, 600, 600};
    // At its slowest, at the keyframes, the curve moves 300 / 600 = 0.5 units a tick, ten times
    // the tolerance, so a clock one tick off fails.
    EXPECT_NEAR(view.origin[0], Camera::Hermite(xs, ys, frame, false), 0.05f);
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Without the engine's demo player (a game whose client state was not found) the camera takes the
// view as ever; there is no demo to anchor its path clock to until there is a demo player.
TEST(CameraWithoutDemoPlayer, TakesTheViewWithoutAnchoringItsPathClock) {
    support::FakeEngine fake;
    delete engine->demoplayer;
    // Null is the state under test, so the deleted pointer must not be left dangling.
    engine->demoplayer = nullptr;
    Camera* taken = CreateZeroFilled<Camera>();
    ViewSetup view{};
    view.origin = Vector3f(1.0f, 2.0f, 3.0f);
    view.fov = 75.0f;
    // Called directly on the plugin's own ViewSetup, without a testbed frame, so nothing but this
    // call can have filled in the state.
    taken->OverrideView(&view);
    EXPECT_FLOAT_EQ(taken->state.origin.y, 2.0f);
    EXPECT_FLOAT_EQ(taken->state.fov, 75.0f);
    // The request to anchor the clock must survive this view, so that it can still be met once a
    // demo player exists.
    EXPECT_TRUE(taken->clockResyncPending);
    delete taken;
}

} // namespace
