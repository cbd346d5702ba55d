/*
 * Checks how the angle tool spreads a turn over several ticks and which word lists it accepts.
 * Apply adds a view change to the framebulk, where a positive value lowers the angle, and
 * ParseParams returns null for words it rejects.
 */
#include "tas/SetAngleTool.hpp"

#include "TasToolFixture.hpp"

namespace {

using SetAngleToolTest = TasToolFixture;

TEST_F(SetAngleToolTest, TurnsTheShortWayOverTheTicksAddingToTheScriptsChange) {
    TasPlayerInfo info;
    info.angles = EulerAngles(-20.0f, 175.0f, 0.0f);
    // -175 is 350 degrees away one way and 10 the other.
    Activate(setAngleTool, {"10", "-175", "2"});

    TasFramebulk fb;
    fb.viewAnalog = Vector3f(1.0f, 0.0f, 0.0f);
    setAngleTool.Apply(fb, info);
    EXPECT_FLOAT_EQ(fb.viewAnalog.x, 1.0f - 5.0f);
    EXPECT_FLOAT_EQ(fb.viewAnalog.y, -15.0f);

    // The player is moved by hand as the first tick would turn it, leaving 15 degrees of pitch and
    // 5 of yaw, the latter across the 180 wrap.
    info.angles = EulerAngles(-5.0f, 180.0f, 0.0f);
    TasFramebulk second;
    setAngleTool.Apply(second, info);
    EXPECT_FLOAT_EQ(second.viewAnalog.x, -5.0f);
    EXPECT_FLOAT_EQ(second.viewAnalog.y, -15.0f);
    EXPECT_TRUE(setAngleTool.GetParams()->enabled);

    TasFramebulk done;
    // The tool is still enabled after its last turning tick and switches off on the call after it.
    setAngleTool.Apply(done, info);
    EXPECT_EQ(done.viewAnalog.x, 0.0f);
    EXPECT_FALSE(setAngleTool.GetParams()->enabled);
}

TEST(SetAngleToolParams, Words) {
    EXPECT_EQ(setAngleTool.ParseParams({"1"}), nullptr);
    EXPECT_EQ(setAngleTool.ParseParams({"off"}), nullptr);
    EXPECT_EQ(setAngleTool.ParseParams({"1", "2", "3", "4"}), nullptr);
    EXPECT_EQ(setAngleTool.ParseParams({"1", "nan"}), nullptr);
    auto two = std::static_pointer_cast<SetAngleParams>(setAngleTool.ParseParams({"-10", "45"}));
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->enabled);
    EXPECT_EQ(two->pitch, -10.0f);
    EXPECT_EQ(two->yaw, 45.0f);
    EXPECT_EQ(two->ticks, 1);
    EXPECT_EQ(std::static_pointer_cast<SetAngleParams>(setAngleTool.ParseParams({"0", "0", "30"}))->ticks,
              30);
}

} // namespace
