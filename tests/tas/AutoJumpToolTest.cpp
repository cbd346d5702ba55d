/*
 * Checks the automatic jump by feeding the tool one ground state per tick and reading the jump
 * button as a string. The tool remembers its last jump between applications, so the order of ticks
 * matters and consecutive Jumps calls continue one sequence.
 */
#include "tas/AutoJumpTool.hpp"

#include "TasToolFixture.hpp"

#include <string>

namespace {

using AutoJumpToolTest = TasToolFixture;

// One letter per tick: g grounded, d grounded and ducked, a in the air. Gives J for a jump.
std::string Jumps(const std::string& ground, bool scriptJump = false) {
    std::string jumps;
    for (char state : ground) {
        TasPlayerInfo info;
        info.grounded = state != 'a';
        info.ducked = state == 'd';
        TasFramebulk fb;
        fb.buttonStates[TasButtonJump] = scriptJump;
        autoJumpTool.Apply(fb, info);
        jumps += fb.buttonStates[TasButtonJump] ? 'J' : '.';
    }
    return jumps;
}

TEST_F(AutoJumpToolTest, JumpsOnLandingTicksOnly) {
    Activate(autoJumpTool, {"on"});
    // The second g of "gg" gets no jump because the tick before jumped; the last g jumps straight
    // after grounded ducked ticks.
    EXPECT_EQ(Jumps("gaaaaggadddg"), "J....J.....J");
}

TEST_F(AutoJumpToolTest, TurnedOffLeavesTheScriptsJumpAndForgetsTheLastJump) {
    Activate(autoJumpTool, {"on"});
    EXPECT_EQ(Jumps("g"), "J");
    Activate(autoJumpTool, {"off"});
    EXPECT_EQ(Jumps("ga", true), "JJ");
    EXPECT_EQ(Jumps("ga", false), "..");
    Activate(autoJumpTool, {"on"});
    EXPECT_EQ(Jumps("g"), "J");
}

TEST(AutoJumpToolParams, Words) {
    EXPECT_EQ(autoJumpTool.ParseParams({}), nullptr);
    EXPECT_TRUE(autoJumpTool.ParseParams({"on"})->enabled);
    EXPECT_FALSE(autoJumpTool.ParseParams({"off"})->enabled);
    // The words are case sensitive.
    EXPECT_FALSE(autoJumpTool.ParseParams({"ON"})->enabled);
}

} // namespace
