/*
 * Checks that a movement tool given a world yaw writes the analog movement that carries the player
 * that way, whatever the view. A test activates the shared tool with words, then applies it to a
 * hand-built framebulk and player state and reads the movement back.
 */
#include "tas/AbsoluteMoveTool.hpp"

#include "tas/TasParserException.hpp"
#include "TasToolFixture.hpp"

namespace {

using AbsoluteMoveToolTest = TasToolFixture;

TEST_F(AbsoluteMoveToolTest, MovesTowardsTheWorldDirectionFromTheNewView) {
    struct Case {
        float yaw;
        float viewChange;
        const char* angle;
        float x;
        float y;
    };
    const Case cases[] = {
        {30.0f, 0.0f, "30", 0.0f, 1.0f},   // along the view: straight forward
        {30.0f, 0.0f, "-60", 1.0f, 0.0f},  // 90 degrees to the right
        {30.0f, 0.0f, "120", -1.0f, 0.0f}, // to the left
        {30.0f, 0.0f, "210", 0.0f, -1.0f}, // behind
        {30.0f, -60.0f, "90", 0.0f, 1.0f}, // the view turns to 90 this tick
    };
    for (const auto& c : cases) {
        Activate(absoluteMoveTool, {c.angle});
        TasPlayerInfo info;
        info.angles = EulerAngles(0.0f, c.yaw, 0.0f);
        TasFramebulk fb;
        // The view change is subtracted from the yaw, so 30 with a change of -60 faces 90, and the
        // target 90 is then straight forward.
        fb.viewAnalog.x = c.viewChange;
        absoluteMoveTool.Apply(fb, info);
        EXPECT_NEAR(fb.moveAnalog.x, c.x, 1e-6f) << c.angle;
        EXPECT_NEAR(fb.moveAnalog.y, c.y, 1e-6f) << c.angle;
    }
}

TEST_F(AbsoluteMoveToolTest, OffLeavesTheMovement) {
    // The 45 after "off" must have no effect.
    Activate(absoluteMoveTool, {"off", "45"});
    TasFramebulk fb;
    fb.moveAnalog = Vector3f(0.25f, 0.5f, 0.0f);
    absoluteMoveTool.Apply(fb, TasPlayerInfo());
    EXPECT_EQ(fb.moveAnalog.x, 0.25f);
    EXPECT_EQ(fb.moveAnalog.y, 0.5f);
}

TEST(AbsoluteMoveToolParams, Words) {
    EXPECT_EQ(absoluteMoveTool.ParseParams({}), nullptr);
    auto angle =
        std::static_pointer_cast<AbsoluteMoveToolParams>(absoluteMoveTool.ParseParams({"45.5deg", "x"}));
    EXPECT_TRUE(angle->enabled);
    EXPECT_EQ(angle->angle, 45.5f);
    EXPECT_THROW(absoluteMoveTool.ParseParams({"north"}), TasParserException);
    // "nan" must be refused like a word that is no number.
    EXPECT_THROW(absoluteMoveTool.ParseParams({"nan"}), TasParserException);
}

} // namespace
