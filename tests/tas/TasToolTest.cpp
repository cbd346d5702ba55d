/*
 * Checks the TAS tools in two ways, driven directly and fed with records that the script parser
 * made. A tool receives its settings record through the fixture's Activate or through SetParams,
 * and Apply then writes its result into a framebulk, where the tests read the view change or the
 * jump button. The list from TasTool::GetList is shared between tools and is reordered by
 * activation, so the order tests need it in its starting order. The last tests cover number
 * reading, yaw wrapping and a framebulk's debug text without the fixture.
 */
#include "tas/TasTool.hpp"

#include "support/ConsoleCapture.hpp"
#include "tas/AbsoluteMoveTool.hpp"
#include "tas/AutoJumpTool.hpp"
#include "tas/SetAngleTool.hpp"
#include "tas/TasParser.hpp"
#include "TasToolFixture.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace {

using TasToolTest = TasToolFixture;

// Takes a snapshot of the shared list, so it has to be called again after each activation.
std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (TasTool* tool : TasTool::GetList()) {
        names.emplace_back(tool->name);
    }
    return names;
}

TEST_F(TasToolTest, ToolsStartInTheirFixedOrder) {
    EXPECT_EQ(Names(), (std::vector<std::string>{"autoaim", "setang", "absmov", "autojump", "strafe"}));
}

TEST_F(TasToolTest, ActivatedToolMovesToTheEndAndRunsACopyOfItsRecord) {
    auto params = Activate(setAngleTool, {"0", "90", "4"});
    EXPECT_EQ(Names(), (std::vector<std::string>{"autoaim", "absmov", "autojump", "strafe", "setang"}));
    // The pointer form of dynamic_cast gives null for a record of another type, and the assertion
    // then stops the test before the reads below.
    const auto* running = dynamic_cast<SetAngleParams*>(setAngleTool.GetParams().get());
    ASSERT_NE(running, nullptr);
    // Ticks are counted in the record, so a run on the caller's own record would change it.
    EXPECT_NE(running, params.get());
    EXPECT_TRUE(running->enabled);
    EXPECT_EQ(running->yaw, 90.0f);
    EXPECT_EQ(running->ticks, 4);

    // Switching a tool off counts as an activation too: autoaim leaves the front and goes to the
    // end.
    Activate(autoAimTool, {"off"});
    EXPECT_EQ(Names(), (std::vector<std::string>{"absmov", "autojump", "strafe", "setang", "autoaim"}));
}

TEST_F(TasToolTest, ToolCommandNamesTheToolAndItsRecord) {
    auto command = TasParser::ParseToolCommand({"absmov", "45"});
    ASSERT_TRUE(command);
    EXPECT_EQ(command->tool, &absoluteMoveTool);
    EXPECT_EQ(static_cast<AbsoluteMoveToolParams&>(*command->params).angle, 45.0f);
    // No words at all give an empty result, while a known tool without its argument throws.
    EXPECT_FALSE(TasParser::ParseToolCommand({}));
    EXPECT_THROW(TasParser::ParseToolCommand({"autojump"}), TasParserException);
}

// The tool activated last runs last: autoaim replaces the view change, setang adds to it.
TEST_F(TasToolTest, MostRecentlyActivatedToolWins) {
    TasPlayerInfo info;
    info.angles = EulerAngles(0.0f, 0.0f, 0.0f);
    const Vector3f eyeOffset(0.0f, 0.0f, 0.0f);
    const AutoStrafeMovementVars vars{};

    // From the origin the point (100, 100) lies at yaw 45, and a left turn is a negative x.
    // Autoaim runs second and overwrites setang's -10 with -45.
    Activate(setAngleTool, {"0", "10"});
    Activate(autoAimTool, {"100", "100", "0"});
    TasFramebulk aimLast;
    ApplyAll(aimLast, info, eyeOffset, vars);
    EXPECT_FLOAT_EQ(aimLast.viewAnalog.x, -45.0f);

    // Clears the first half's activations, so that only the new order decides the second result.
    ResetAll();
    Activate(autoAimTool, {"100", "100", "0"});
    Activate(setAngleTool, {"0", "10"});
    TasFramebulk turnLast;
    ApplyAll(turnLast, info, eyeOffset, vars);
    EXPECT_FLOAT_EQ(turnLast.viewAnalog.x, -45.0f - 10.0f);
}

TEST_F(TasToolTest, ReleaseFramebulkRepeatingSetangFindsItDone) {
    TasStartInfo start;
    auto framebulks = TasParser::ParseText("tas/x.d2uza", "start now\n0>||J1||setang 0 90", start);
    ASSERT_EQ(framebulks.size(), 2u);
    ASSERT_EQ(framebulks[1].toolCommands.size(), 1u);
    // Both commands hold the same record, which is how the tool can tell a repeat from a new
    // setang.
    EXPECT_EQ(framebulks[0].toolCommands[0].params, framebulks[1].toolCommands[0].params);

    TasPlayerInfo info;
    TasFramebulk first = framebulks[0];
    setAngleTool.SetParams(first.toolCommands[0].params);
    setAngleTool.Apply(first, info);
    EXPECT_FLOAT_EQ(first.viewAnalog.x, -90.0f);

    TasFramebulk release = framebulks[1];
    setAngleTool.SetParams(release.toolCommands[0].params);
    setAngleTool.Apply(release, info);
    // Applied a second time to show that a finished turn adds nothing on later ticks either.
    setAngleTool.Apply(release, info);
    EXPECT_EQ(release.viewAnalog.x, 0.0f);
    EXPECT_FALSE(setAngleTool.GetParams()->enabled);
}

// Lines with the same setang text, written out or copied by a loop, each turn anew: the tool
// counts its ticks in the record, so every line needs one of its own.
TEST_F(TasToolTest, EachSetangLineTurnsAgain) {
    // The loop version yields one written line and two copies, so both scripts give three
    // framebulks, at ticks 0, 5 and 10.
    for (const char* script : {"start now\n0>||||setang 0 90\n+5>||||setang 0 90\n+5>||||setang 0 90",
                               "start now\n0>||||setang 0 90\nrepeat 2\n+5>||||setang 0 90\nend"}) {
        TasStartInfo start;
        auto framebulks = TasParser::ParseText("tas/x.d2uza", script, start);
        ASSERT_EQ(framebulks.size(), 3u) << script;
        // The angles stay at zero because no result is fed back, so each line must give the full
        // -90 again.
        TasPlayerInfo info;
        for (const auto& fb : framebulks) {
            ASSERT_EQ(fb.toolCommands.size(), 1u) << script;
            TasFramebulk applied = fb;
            setAngleTool.SetParams(fb.toolCommands[0].params);
            setAngleTool.Apply(applied, info);
            EXPECT_FLOAT_EQ(applied.viewAnalog.x, -90.0f) << script << " at " << fb.tick;
        }
    }
}

// Both players of a two-player script step through the tools once a tick each: one framebulk's
// record activated in both slots turns and jumps each player as it would turn and jump one.
TEST_F(TasToolTest, EachSlotRunsTheSameRecordOnItsOwn) {
    TasStartInfo start;
    auto framebulks =
        TasParser::ParseText("tas/x.d2uza", "start now\n0>||||setang 0 90 4; autojump on", start);
    ASSERT_EQ(framebulks.size(), 1u);
    TasPlayerInfo players[2];
    for (int slot = 0; slot < 2; ++slot) {
        players[slot].slot = slot;
        players[slot].grounded = true;
        for (const auto& command : framebulks[0].toolCommands) {
            command.tool->SetParams(command.params, slot);
        }
    }
    // Each tick turns by the remaining angle divided by the ticks left. The player's angles never
    // change here, so 90 degrees remain each time: 90/4, 90/3, 90/2, 90/1, then nothing.
    const float turns[] = {-22.5f, -30.0f, -45.0f, -90.0f, 0.0f};
    const bool jumps[] = {true, false, true, false, true};
    for (std::size_t tick = 0; tick < std::size(turns); ++tick) {
        // The slots alternate within a tick. With one shared counter the second player would
        // already get -30 at tick 0.
        for (const TasPlayerInfo& info : players) {
            SCOPED_TRACE("slot " + std::to_string(info.slot) + " tick " + std::to_string(tick));
            TasFramebulk fb;
            setAngleTool.Apply(fb, info);
            autoJumpTool.Apply(fb, info);
            EXPECT_FLOAT_EQ(fb.viewAnalog.x, turns[tick]);
            EXPECT_EQ(fb.buttonStates[TasButtonJump], jumps[tick]);
        }
    }
}

TEST_F(TasToolTest, AutojumpLinesWithTheSameTextAllJump) {
    TasStartInfo start;
    auto framebulks = TasParser::ParseText(
        "tas/x.d2uza", "start now\n0>||||autojump on\n+1>||||autojump off\n+1>||||autojump on", start);
    ASSERT_EQ(framebulks.size(), 3u);
    TasPlayerInfo info;
    info.grounded = true;
    // The third line repeats the first one's text and still has to press the button on its very
    // first tick.
    const bool expected[] = {true, false, true};
    for (std::size_t i = 0; i < framebulks.size(); ++i) {
        TasFramebulk applied = framebulks[i];
        autoJumpTool.SetParams(framebulks[i].toolCommands[0].params);
        autoJumpTool.Apply(applied, info);
        EXPECT_EQ(applied.buttonStates[TasButtonJump], expected[i]) << i;
    }
}

TEST_F(TasToolTest, DebugLinesShowEachToolsResult) {
    support::ConsoleCapture capture;
    // The variable outlives this test, so it is set back to 0 below, which also lets the last
    // check expect silence.
    mox_tas_debug.Record()->intValue = 1;
    Activate(autoAimTool, {"100", "100", "0"});
    Activate(setAngleTool, {"0", "10", "2"});
    Activate(absoluteMoveTool, {"0"});
    TasPlayerInfo info;
    TasFramebulk fb;
    ApplyAll(fb, info, Vector3f(), AutoStrafeMovementVars{});
    mox_tas_debug.Record()->intValue = 0;
    // Each tool works on the previous one's result: autoaim gives -45, setang adds half of its 10
    // degrees for -50, and absmov turns world direction 0 into sin 50 = 0.766 sideways and cos 50
    // = 0.643 forward.
    EXPECT_EQ(capture.Text(), "autoaim pitch:-0.00 yaw:45.00\nsetang -50.000 0.000\nabsmov 0.766 0.643\n");

    capture.Clear();
    ApplyAll(fb, info, Vector3f(), AutoStrafeMovementVars{});
    EXPECT_EQ(capture.Text(), "");
}

TEST(TasToolNumbers, ReadLikeAtofAndAtoiButRejectWhatDoesNotFit) {
    EXPECT_EQ(TasTool::ReadFloat("12.5"), 12.5f);
    EXPECT_EQ(TasTool::ReadFloat("abc"), 0.0f);
    EXPECT_EQ(TasTool::ReadFloat("3x"), 3.0f);
    // Text that is no number reads as 0, but a value that is not finite or too large for the type
    // gives no value.
    EXPECT_EQ(TasTool::ReadFloat("nan"), std::nullopt);
    EXPECT_EQ(TasTool::ReadFloat("-inf"), std::nullopt);
    EXPECT_EQ(TasTool::ReadFloat("1e39"), std::nullopt);
    EXPECT_EQ(TasTool::ReadInt("42"), 42);
    EXPECT_EQ(TasTool::ReadInt("x"), 0);
    // Reading stops at the point, so the fraction is dropped and not rounded.
    EXPECT_EQ(TasTool::ReadInt("-7.9"), -7);
    EXPECT_EQ(TasTool::ReadInt("2147483648"), std::nullopt);
    EXPECT_EQ(TasTool::ReadInt("-2147483649"), std::nullopt);
}

TEST(TasToolNumbers, YawDifferenceTakesTheShortWay) {
    struct Case {
        float difference;
        float expected;
    };
    // The result lies above -180 and up to 180 inclusive, so -180 becomes 180. Whole turns drop
    // out: -720.5 + 720 = -0.5.
    const Case cases[] = {
        {350.0f, -10.0f},  {-350.0f, 10.0f}, {180.0f, 180.0f}, {-180.0f, 180.0f},
        {190.0f, -170.0f}, {-720.5f, -0.5f}, {0.0f, 0.0f},     {-1e-30f, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TasTool::ShortestYawDifference(c.difference), c.expected) << c.difference;
    }
    // A yaw driven far off by a script's view changes still ends in range, at once.
    float wrapped = TasTool::ShortestYawDifference(-1e30f);
    // Near 1e30 adding 360 does not change a float, so a loop of single turns would never end.
    // Only the range is checked, as the exact remainder means little at that size.
    EXPECT_TRUE(wrapped > -180.0f && wrapped <= 180.0f) << wrapped;
}

TEST(TasFramebulkTest, DebugText) {
    TasStartInfo start;
    auto framebulks =
        TasParser::ParseText("tas/x.d2uza", "start now\n4>0.5 1|2 -3|JB|say hi|autojump on", start);
    // Numbers print with six decimals, the two held buttons appear as ones among six places, and a
    // tool shows its name without its arguments.
    EXPECT_EQ(framebulks.front().ToString(), "[4] mov: (0.500000 1.000000), ang:2.000000 -3.000000), "
                                             "btns:100010, cmds: say hi;, tools: {autojump}");
}

} // namespace
