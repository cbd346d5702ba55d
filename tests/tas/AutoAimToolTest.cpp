/*
 * Checks a tool that turns the view onto a world point over a number of ticks. Each application
 * reads the player's state and eye offset and rewrites the framebulk's view change; Turn then
 * feeds that change back into the state for the next tick. The tool counts its ticks in its own
 * params, so successive applications continue one turn until new params are activated.
 */
#include "tas/AutoAimTool.hpp"

#include "TasToolFixture.hpp"

#include <cmath>

namespace {

using AutoAimToolTest = TasToolFixture;

const Vector3f EyeOffset(0.0f, 0.0f, 64.0f);

// Turns the player's view by the framebulk's change, as the player's movement step does.
void Turn(TasPlayerInfo& info, const TasFramebulk& fb) {
    info.angles.y -= fb.viewAnalog.x;
    info.angles.x -= fb.viewAnalog.y;
}

TEST_F(AutoAimToolTest, ReachesTheTargetInExactlyTheGivenTicksThenStaysLocked) {
    TasPlayerInfo info;
    info.position = Vector3f(10.0f, 20.0f, 0.0f);
    info.angles = EulerAngles(10.0f, 170.0f, 0.0f);
    // From the eye at (10, 20, 64): 100 units along -y and 100 up, so yaw -90 and pitch -45.
    Activate(autoAimTool, {"10", "-80", "164", "5"});

    for (int tick = 1; tick <= 8; ++tick) {
        TasFramebulk fb;
        // The script's own turn of 3 degrees each tick must not shift the arrival at tick 5 or
        // break the lock afterwards.
        fb.viewAnalog = Vector3f(3.0f, 3.0f, 0.0f);
        autoAimTool.Apply(fb, info, EyeOffset);
        Turn(info, fb);
        if (tick < 5) {
            EXPECT_GT(std::fabs(info.angles.y - -90.0f), 1.0f) << tick;
        } else {
            // The turn of 100 degrees goes the short way, through 180, and lands on -90 (as 270).
            EXPECT_NEAR(std::remainder(info.angles.y - -90.0f, 360.0f), 0.0f, 1e-3f) << tick;
            EXPECT_NEAR(info.angles.x, -45.0f, 1e-3f) << tick;
        }
    }
    // Tells the two ways round apart: 170 up to 270 is 100 degrees, while 170 down to -90 would be
    // 260.
    EXPECT_GT(info.angles.y, 180.0f);
}

TEST_F(AutoAimToolTest, NoPositiveTicksLocksOnAtOnce) {
    for (const char* ticks : {"0", "-3"}) {
        ResetAll();
        // The target is level with the eye and straight along yaw 0, so the whole turn equals the
        // starting angles, 30 and 20.
        Activate(autoAimTool, {"100", "0", "64", ticks});
        TasPlayerInfo info;
        info.angles = EulerAngles(20.0f, 30.0f, 0.0f);
        TasFramebulk fb;
        autoAimTool.Apply(fb, info, EyeOffset);
        EXPECT_FLOAT_EQ(fb.viewAnalog.x, 30.0f) << ticks;
        EXPECT_FLOAT_EQ(fb.viewAnalog.y, 20.0f) << ticks;
    }
}

TEST_F(AutoAimToolTest, WithoutAPlayerTheViewIsLeftAlone) {
    Activate(autoAimTool, {"1", "2", "3", "4"});
    TasFramebulk fb;
    fb.viewAnalog = Vector3f(1.0f, 2.0f, 0.0f);
    autoAimTool.Apply(fb, TasPlayerInfo(), std::nullopt);
    EXPECT_EQ(fb.viewAnalog.x, 1.0f);
    EXPECT_EQ(fb.viewAnalog.y, 2.0f);
    // The tick still counts without an eye offset, so the turn's schedule runs on.
    EXPECT_EQ(static_cast<AutoAimParams&>(*autoAimTool.GetParams()).elapsed, 1);
}

TEST_F(AutoAimToolTest, OffAndDisabledRecordsDoNothing) {
    Activate(autoAimTool, {"off"});
    TasFramebulk fb;
    fb.viewAnalog = Vector3f(1.0f, 2.0f, 0.0f);
    autoAimTool.Apply(fb, TasPlayerInfo(), EyeOffset);
    EXPECT_EQ(fb.viewAnalog.x, 1.0f);
}

TEST(AutoAimToolParams, Words) {
    EXPECT_FALSE(autoAimTool.ParseParams({"off"})->enabled);
    EXPECT_EQ(autoAimTool.ParseParams({}), nullptr);
    EXPECT_EQ(autoAimTool.ParseParams({"on"}), nullptr);
    EXPECT_EQ(autoAimTool.ParseParams({"1", "2"}), nullptr);
    EXPECT_EQ(autoAimTool.ParseParams({"1", "2", "3", "4", "5"}), nullptr);
    EXPECT_EQ(autoAimTool.ParseParams({"1", "inf", "3"}), nullptr);

    auto three = std::static_pointer_cast<AutoAimParams>(autoAimTool.ParseParams({"1.5", "x", "-3"}));
    ASSERT_TRUE(three);
    EXPECT_TRUE(three->enabled);
    EXPECT_EQ(three->point.x, 1.5f);
    // A word that is no number becomes 0, whereas "inf" above rejects the whole list.
    EXPECT_EQ(three->point.y, 0.0f);
    EXPECT_EQ(three->point.z, -3.0f);
    EXPECT_EQ(three->ticks, 1);
    EXPECT_EQ(three->elapsed, 0);
    EXPECT_EQ(std::static_pointer_cast<AutoAimParams>(autoAimTool.ParseParams({"1", "2", "3", "20"}))->ticks,
              20);
}

} // namespace
