/*
 * Checks the strafing tool both as single formulas and over long simulated runs. In a run, the
 * player's state goes to the tools, their framebulk turns the view and drives one tick of
 * simulated movement, and the new state feeds the next tick. The tool is a shared object that
 * keeps its params, its line and its last side between ticks, so a test that compares several
 * cases calls ResetAll before activating the tools again. Expected values come from a brute-force
 * search, from targets named in the words, or from the formulas written out.
 */
#include "tas/AutoStrafeTool.hpp"

#include "support/SourceMovement.hpp"
#include "tas/AutoJumpTool.hpp"
#include "tas/TasParserException.hpp"
#include "TasToolFixture.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The game's defaults: sv_friction 4, sv_stopspeed 100, sv_accelerate 10, sv_paintairacceleration 5.
const AutoStrafeMovementVars GameVars{4.0f, 100.0f, 10.0f, 5.0f};
// Used for the simulation and for the state handed to the tool, so both work with the same
// friction, maximum speed and tick length.
const MovementSettings Game;

// In degrees, counterclockwise from +x: (0, 100) gives 90. A zero vector gives 0.
float Yaw(const Vector3f& v) {
    return std::atan2(v.y, v.x) * 57.29578f;
}

// The smallest angle from a to b, signed.
float AngleBetween(float a, float b) {
    // The remainder lies between -180 and 180, so crossing the wrap stays small: from 170 to -170
    // the raw difference of -340 becomes 20. A positive result is a turn to the left.
    return std::remainder(b - a, 360.0f);
}

TasPlayerInfo InfoOf(const SimulatedPlayer& player) {
    TasPlayerInfo info;
    info.position = player.position;
    info.velocity = player.velocity;
    info.angles = EulerAngles(player.pitch, player.yaw, 0.0f);
    info.surfaceFriction = Game.surfaceFriction;
    info.maxSpeed = Game.maxSpeed;
    info.grounded = player.grounded;
    info.tickInterval = Game.tickInterval;
    return info;
}

// The most 2D speed one tick can give, over every wish direction at full strength: a sweep in
// half degrees, then a fine one around the best.
float BestSpeedAfter(const SimulatedPlayer& player) {
    // Full forward input along a chosen yaw stands for a wish direction. The tick runs on a copy,
    // so the search leaves the real player untouched.
    auto speedFacing = [&](float yaw) {
        SimulatedPlayer next = player;
        next.yaw = yaw;
        next.jumpHeld = true;
        SimulateTick(next, Game, 0.0f, 1.0f, false);
        return next.velocity.Length2D();
    };
    float best = 0.0f;
    float bestYaw = 0.0f;
    for (int step = 0; step < 720; ++step) {
        float yaw = step * 0.5f;
        if (float speed = speedFacing(yaw); speed > best) {
            best = speed;
            bestYaw = yaw;
        }
    }
    // Covers half a degree to each side of the coarse best, the whole gap to its neighbours, in
    // steps of a thousandth. It starts from the coarse result, so it can only raise it.
    for (int step = -500; step <= 500; ++step) {
        best = std::max(best, speedFacing(bestYaw + step * 0.001f));
    }
    return best;
}

class AutoStrafeToolTest : public TasToolFixture {
protected:
    // One tick as the TAS player runs it: the tools over an empty framebulk, the view turned by
    // the result, then the game's movement.
    TasFramebulk Tick(SimulatedPlayer& player) {
        // The state is taken before the view turns, because the tools plan from the old angles and
        // return a change. The movement must run after the turn, since the analog values are
        // relative to the new view.
        TasPlayerInfo info = InfoOf(player);
        TasFramebulk fb;
        ApplyAll(fb, info, Vector3f(), GameVars);
        player.yaw = info.angles.y - fb.viewAnalog.x;
        player.pitch = info.angles.x - fb.viewAnalog.y;
        SimulateTick(player, Game, fb.moveAnalog.x, fb.moveAnalog.y, fb.buttonStates[TasButtonJump]);
        return fb;
    }

    static SimulatedPlayer Player(Vector3f velocity, bool grounded) {
        SimulatedPlayer player;
        player.velocity = velocity;
        player.grounded = grounded;
        // High enough that an airborne run never lands.
        player.position = Vector3f(0.0f, 0.0f, grounded ? 0.0f : 100000.0f);
        return player;
    }

    // The params the tool currently holds, not a copy. The tool writes the angle or speed it
    // settles on at activation into them, which is what the tests read back. The pointer is
    // dereferenced unchecked, so a test must activate the tool first.
    AutoStrafeParams& Params() { return static_cast<AutoStrafeParams&>(*autoStrafeTool.GetParams()); }
};

struct MaxScenario {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in the suite.
    const char* name;
    std::vector<std::string> words;
    Vector3f velocity;
    bool grounded;
    int ticks;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw
// bytes.
void PrintTo(const MaxScenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

// Where (wish speed - acceleration) / speed lies between 0 and 1, the rule's angle is the one that
// gains most. Outside that range the rule takes a right angle, which gains less on the ground and
// slowly in the air (see AccelerationAngleIsARightAngleOutsideZeroToOne).
class AutoStrafeMaxTest : public AutoStrafeToolTest, public testing::WithParamInterface<MaxScenario> {};

TEST_P(AutoStrafeMaxTest, EveryTickGainsAsMuchAsTheBestDirection) {
    const auto& scenario = GetParam();
    Activate(autoStrafeTool, scenario.words);
    SimulatedPlayer player = Player(scenario.velocity, scenario.grounded);
    for (int tick = 0; tick < scenario.ticks; ++tick) {
        float before = player.velocity.Length2D();
        // Has to be searched before Tick, which moves the player on; both speeds then start from
        // the same state.
        float best = BestSpeedAfter(player);
        Tick(player);
        float after = player.velocity.Length2D();
        // The small allowance covers float rounding and the finite step of the search.
        ASSERT_GE(after, best - 2e-3f) << "tick " << tick << " from " << before;
        // A gain is demanded only where the best direction offers a clear one; closer to the
        // limit, rounding could hide it.
        if (best > before + 1e-2f) {
            ASSERT_GT(after, before) << "tick " << tick;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, AutoStrafeMaxTest,
    testing::Values(
        MaxScenario{"AlongTheView", {"vec", "max"}, Vector3f(40.0f, 10.0f, 0.0f), false, 300},
        MaxScenario{"TurningToATarget", {"vec", "max", "90deg"}, Vector3f(250.0f, 0.0f, 0.0f), false, 300},
        MaxScenario{"TurningTheView", {"ang", "max", "90deg"}, Vector3f(250.0f, 0.0f, 0.0f), false, 200},
        MaxScenario{"ViewFollowing", {"veccam", "max", "-90deg"}, Vector3f(250.0f, 0.0f, 0.0f), false, 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoStrafeToolTest, BunnyHopsGainSpeedAcrossJumps) {
    Activate(autoJumpTool, {"on"});
    Activate(autoStrafeTool, {"vec", "max"});
    SimulatedPlayer player = Player(Vector3f(), true);
    std::vector<float> landingSpeeds;
    for (int tick = 0; tick < 600; ++tick) {
        // Read before the tick, because the jump button answers the state the tick starts from,
        // and a landing is a change from air to ground within it.
        bool wasGrounded = player.grounded;
        TasFramebulk fb = Tick(player);
        EXPECT_EQ(fb.buttonStates[TasButtonJump], wasGrounded) << tick;
        if (!wasGrounded && player.grounded) {
            landingSpeeds.push_back(player.velocity.Length2D());
        }
    }
    // Without enough landings the comparison below would pass with little or nothing to compare.
    ASSERT_GE(landingSpeeds.size(), 5u);
    for (std::size_t i = 1; i < landingSpeeds.size(); ++i) {
        EXPECT_GT(landingSpeeds[i], landingSpeeds[i - 1]);
    }
}

TEST_F(AutoStrafeToolTest, KeepHoldsTheSpeedAtActivation) {
    struct Case {
        Vector3f velocity;
        bool grounded;
    };
    // One airborne start at about 206 units per second and one on the ground at 200, where the
    // strafe also has to make up for friction.
    for (const Case& c :
         {Case{Vector3f(200.0f, 50.0f, 0.0f), false}, Case{Vector3f(0.0f, -200.0f, 0.0f), true}}) {
        ResetAll();
        Activate(autoStrafeTool, {"vec", "keep"});
        SimulatedPlayer player = Player(c.velocity, c.grounded);
        const float start = c.velocity.Length2D();
        for (int tick = 0; tick < 300; ++tick) {
            Tick(player);
            ASSERT_NEAR(player.velocity.Length2D(), start, 1e-2f) << tick;
        }
        // Parsing "keep" leaves the default speed of 10000 in the params; the tool replaces it
        // with the speed it finds at activation, and it must not drift over the run.
        EXPECT_NEAR(Params().speed, start, 1e-3f);
    }
}

TEST_F(AutoStrafeToolTest, SpeedTargetsAreReachedAndHeld) {
    struct Case {
        std::vector<std::string> words;
        Vector3f velocity;
        bool grounded;
        float target;
    };
    // On the ground the rule's right angle below (wish speed - acceleration) holds a strafe near
    // 139 units per second, so ground targets lie below that.
    const Case cases[] = {
        {{"vec", "200ups"}, Vector3f(250.0f, 0.0f, 0.0f), false, 200.0f},
        {{"vec", "130ups"}, Vector3f(), true, 130.0f},
        {{"vec", "100ups"}, Vector3f(250.0f, 30.0f, 0.0f), true, 100.0f},
        {{"ang", "150.5ups"}, Vector3f(0.0f, 250.0f, 0.0f), false, 150.5f},
    };
    for (const auto& c : cases) {
        ResetAll();
        Activate(autoStrafeTool, c.words);
        SimulatedPlayer player = Player(c.velocity, c.grounded);
        for (int tick = 0; tick < 400; ++tick) {
            Tick(player);
            // The first 120 ticks are left for reaching the target; from then on every tick must
            // hold it.
            if (tick >= 120) {
                ASSERT_NEAR(player.velocity.Length2D(), c.target, 1e-2f) << c.words[1] << " tick " << tick;
            }
        }
    }
}

// Strafing zigzags the velocity around the target direction, a few degrees in the air and more
// on the ground (up to the arc sine of one tick's acceleration over the speed: 50 over 130 is
// 22.6 degrees); what converges is the path: it runs along the target direction and stays on a
// line.
TEST_F(AutoStrafeToolTest, AngleTargetsAreReachedAndHeldAlongALine) {
    struct Case {
        std::vector<std::string> words;
        Vector3f velocity;
        bool grounded;
        float target;
        float zigzag;
    };
    const Case cases[] = {
        {{"vec", "max", "90deg"}, Vector3f(250.0f, 0.0f, 0.0f), false, 90.0f, 15.0f},
        {{"veccam", "max", "180deg"}, Vector3f(0.0f, 250.0f, 0.0f), false, 180.0f, 15.0f},
        {{"vec", "130ups", "45deg"}, Vector3f(0.0f, -120.0f, 0.0f), true, 45.0f, 25.0f},
    };
    for (const auto& c : cases) {
        ResetAll();
        Activate(autoStrafeTool, c.words);
        SimulatedPlayer player = Player(c.velocity, c.grounded);
        const float a = c.target * 0.017453292f;
        // The signed distance of the player from the line through the origin in the target
        // direction. For a target of 90 degrees it is simply x, and for 180 it is y, up to
        // rounding.
        auto offLine = [&] { return player.position.x * std::sin(a) - player.position.y * std::cos(a); };

        // Time to turn onto the target; neither direction nor distance is checked until the turn
        // is over.
        for (int tick = 0; tick < 90; ++tick) {
            Tick(player);
        }
        const Vector3f arrival = player.position;
        const float offLineAtArrival = offLine();
        for (int tick = 90; tick < 400; ++tick) {
            Tick(player);
            ASSERT_LT(std::fabs(AngleBetween(Yaw(player.velocity), c.target)), c.zigzag)
                << c.words[2] << " " << tick;
            // Measured against the place of arrival, because the line the player ends up on lies
            // wherever the turn finished and need not pass through the origin.
            ASSERT_LT(std::fabs(offLine() - offLineAtArrival), 12.0f) << c.words[2] << " tick " << tick;
        }
        // The overall path from arrival to the end, where the zigzag averages out, so one degree
        // is enough although single ticks may differ by 15 or 25.
        EXPECT_LT(std::fabs(AngleBetween(Yaw(player.position - arrival), c.target)), 1.0f) << c.words[2];
        EXPECT_TRUE(autoStrafeTool.lines[0].followingLine) << c.words[2];
    }
}

TEST_F(AutoStrafeToolTest, LeftTurnsEveryTickAndNeverFollowsALine) {
    Activate(autoStrafeTool, {"vec", "left", "250ups"});
    SimulatedPlayer player = Player(Vector3f(100.0f, 0.0f, 0.0f), false);
    float yaw = Yaw(player.velocity);
    for (int tick = 0; tick < 400; ++tick) {
        Tick(player);
        float next = Yaw(player.velocity);
        // Each tick is compared with the one before through AngleBetween, so the repeated full
        // turns past 180 still count as turning left.
        ASSERT_GT(AngleBetween(yaw, next), 0.0f) << tick;
        ASSERT_FALSE(autoStrafeTool.lines[0].followingLine) << tick;
        ASSERT_EQ(autoStrafeTool.lines[0].lastSign, 1) << tick;
        yaw = next;
    }
}

TEST_F(AutoStrafeToolTest, ForwardvelFollowsTheVelocityLineAtOnce) {
    Activate(autoStrafeTool, {"vec", "forwardvel"});
    // The velocity points to 90 while the view points to 30, so the angle checked at the end can
    // only have come from the velocity. The position is off the origin to show that the line is
    // anchored at the player.
    TasPlayerInfo info = InfoOf(Player(Vector3f(0.0f, 100.0f, 0.0f), false));
    info.position = Vector3f(5.0f, 6.0f, 7.0f);
    info.angles = EulerAngles(0.0f, 30.0f, 0.0f);
    TasFramebulk fb;
    autoStrafeTool.Apply(fb, info, GameVars);
    EXPECT_TRUE(autoStrafeTool.lines[0].followingLine);
    EXPECT_EQ(autoStrafeTool.lines[0].anchor.x, 5.0f);
    EXPECT_EQ(autoStrafeTool.lines[0].anchor.y, 6.0f);
    EXPECT_FLOAT_EQ(Params().angle, 90.0f);
}

TEST_F(AutoStrafeToolTest, ForwardTakesTheViewAtActivationAndLevelsIt) {
    Activate(autoStrafeTool, {"vec", "forward"});
    TasPlayerInfo info = InfoOf(Player(Vector3f(100.0f, 0.0f, 0.0f), false));
    info.angles = EulerAngles(12.0f, -70.0f, 0.0f);
    TasFramebulk fb;
    fb.viewAnalog = Vector3f(5.0f, 1.0f, 0.0f);
    autoStrafeTool.Apply(fb, info, GameVars);
    // The yaw before the script's change of 5 is taken: -70, not -75.
    EXPECT_EQ(Params().angle, -70.0f);
    // Subtracting 12 from the pitch of 12 gives a level view, so the script's pitch change of 1 is
    // replaced. The yaw change stays, as "vec" steers by movement and not by the view.
    EXPECT_EQ(fb.viewAnalog.y, 12.0f);
    EXPECT_EQ(fb.viewAnalog.x, 5.0f);
}

// No speed: the acceleration angle is 0 and the velocity's yaw is 0, so the movement points to
// the world's yaw 0 whatever the target.
TEST_F(AutoStrafeToolTest, StandingPlayerMovesTowardsWorldYawZero) {
    Activate(autoStrafeTool, {"vec", "max", "90deg"});
    TasPlayerInfo info = InfoOf(Player(Vector3f(), false));
    info.angles = EulerAngles(0.0f, 30.0f, 0.0f);
    EXPECT_EQ(AutoStrafeTool::MaxAccelAngle(info, GameVars), 0.0f);
    EXPECT_EQ(AutoStrafeTool::GetVelocityAngles(info), Vector3f());
    TasFramebulk fb;
    autoStrafeTool.Apply(fb, info, GameVars);
    // World yaw 0 seen from a view at 30 is -30 degrees, so the movement is about 0.5 to the right
    // and 0.87 forward. The comparison is exact, so the expression has to round as the tool's
    // does.
    const float d = (0.0f - 30.0f) * 0.017453292f;
    EXPECT_EQ(fb.moveAnalog.x, -std::sin(d));
    EXPECT_EQ(fb.moveAnalog.y, std::cos(d));
}

TEST_F(AutoStrafeToolTest, WithAutojumpTheGroundIsPlannedAsAir) {
    // Returns the movement planned for one state. The jump tool is activated but not applied here,
    // so the plan depends on its being switched on, not on a jump in the framebulk.
    auto plan = [&](bool grounded, bool autojump) {
        ResetAll();
        Activate(autoJumpTool, {autojump ? "on" : "off"});
        Activate(autoStrafeTool, {"vec", "max", "45deg"});
        TasPlayerInfo info = InfoOf(Player(Vector3f(200.0f, 20.0f, 0.0f), grounded));
        TasFramebulk fb;
        autoStrafeTool.Apply(fb, info, GameVars);
        return std::make_pair(fb.moveAnalog.x, fb.moveAnalog.y);
    };
    EXPECT_EQ(plan(true, true), plan(false, false));
    // Shows that ground and air plans differ for this state, without which the equality above
    // would say nothing.
    EXPECT_NE(plan(true, false), plan(false, false));
}

TEST(AutoStrafePrediction, AirControlDropsOpposingComponentsAbove300) {
    struct Case {
        Vector3f velocity;
        float forward;
        float side;
        float x;
        float y;
    };
    // The view is at yaw 0, so forward is +x and right is -y. A component is dropped only if the
    // total speed exceeds 300, the velocity along that axis exceeds 150 and the input opposes it.
    // In the last case both components are above 150, but their length is about 297, so the input
    // stays.
    const Case cases[] = {
        {Vector3f(400.0f, 200.0f, 0.0f), -1.0f, 0.0f, 0.0f, 0.0f},  // backwards against x
        {Vector3f(400.0f, 200.0f, 0.0f), 0.0f, 1.0f, 0.0f, 0.0f},   // right, against y
        {Vector3f(400.0f, 100.0f, 0.0f), 0.0f, 1.0f, 0.0f, -1.0f},  // y below 150 is kept
        {Vector3f(250.0f, 160.0f, 0.0f), -1.0f, 0.0f, -1.0f, 0.0f}, // not above 300 in total
    };
    for (const auto& c : cases) {
        TasPlayerInfo r;
        r.velocity = c.velocity;
        Vector3f dir = AutoStrafeTool::CreateWishDir(r, c.forward, c.side);
        EXPECT_EQ(dir.x, c.x);
        EXPECT_EQ(dir.y, c.y);
    }
}

// (wish speed - acceleration) / speed below 0 becomes 1.5707964, which is above 1, and above 1
// becomes 0: both give exactly the float nearest a right angle. In between the angle is its
// arc cosine.
TEST(AutoStrafePrediction, AccelerationAngleIsARightAngleOutsideZeroToOne) {
    struct Case {
        const char* name;
        Vector3f velocity;
        bool grounded;
        float airAccelerate;
        float angle;
    };
    // In the air one tick's acceleration is 25 (1/60 of 300 times 5), the wish speed 60; on the
    // ground 50 and 300.
    const float airAccel = 1.0f * (1.0f / 60.0f) * 300.0f * 5.0f;
    // Ground friction comes off the speed first: 100 loses 100 * 4 / 60 = 6.7, and (300 - 50) /
    // 93.3 gives the 2.7. In the third case an air acceleration factor of 20 makes one tick worth
    // 100, so (60 - 100) / 20 = -2. Exactly 1 still goes through the arc cosine and gives 0, and a
    // standing player gets 0 without being treated as out of range.
    const Case cases[] = {
        {"slow in the air, quotient 1.75", Vector3f(20.0f, 0.0f, 0.0f), false, 5.0f, 1.5707964f},
        {"slow on the ground, quotient 2.7", Vector3f(100.0f, 0.0f, 0.0f), true, 5.0f, 1.5707964f},
        {"acceleration above the wish speed, quotient -2", Vector3f(20.0f, 0.0f, 0.0f), false, 20.0f,
         1.5707964f},
        {"quotient 1 is kept", Vector3f(35.0f, 0.0f, 0.0f), false, 5.0f, std::acos(1.0f)},
        {"quotient 0.1", Vector3f(350.0f, 0.0f, 0.0f), false, 5.0f, std::acos((60.0f - airAccel) / 350.0f)},
        {"no speed", Vector3f(), false, 5.0f, 0.0f},
    };
    for (const auto& c : cases) {
        TasPlayerInfo r;
        r.maxSpeed = 300.0f;
        r.surfaceFriction = 1.0f;
        r.velocity = c.velocity;
        r.grounded = c.grounded;
        AutoStrafeMovementVars vars = GameVars;
        vars.airAccelerate = c.airAccelerate;
        EXPECT_EQ(AutoStrafeTool::MaxAccelAngle(r, vars), c.angle) << c.name;
    }
}

// -acceleration / speed below -1 becomes 0: a right angle; otherwise its arc cosine.
TEST(AutoStrafePrediction, DecelerationAngleIsARightAngleBelowMinusOne) {
    TasPlayerInfo r;
    r.maxSpeed = 300.0f;
    r.surfaceFriction = 1.0f;
    // One tick's acceleration of 25 against a speed of 20 gives -1.25, outside the arc cosine's
    // domain. At 100 below the quotient is -0.25, an angle of about 104 degrees, which points
    // partly against the velocity.
    r.velocity = Vector3f(20.0f, 0.0f, 0.0f);
    EXPECT_EQ(AutoStrafeTool::MaxDecelAngle(r, GameVars), 1.5707964f);
    r.velocity = Vector3f(100.0f, 0.0f, 0.0f);
    const float accel = 1.0f * (1.0f / 60.0f) * 300.0f * 5.0f;
    EXPECT_EQ(AutoStrafeTool::MaxDecelAngle(r, GameVars), std::acos(-accel / 100.0f));
}

// A target within 0.001 of the speed counts as reached: the angle keeps the speed.
TEST_F(AutoStrafeToolTest, ATargetWithinAThousandthOfTheSpeedKeepsIt) {
    TasPlayerInfo r = InfoOf(Player(Vector3f(200.0f, 0.0f, 0.0f), false));
    // StrafeAngle is called directly, without an activation or Apply, so the line state it reads
    // is set by hand.
    autoStrafeTool.lines[0].followingLine = false;
    autoStrafeTool.lines[0].lastSign = 0;
    AutoStrafeParams params;
    params.speed = 200.0009f;
    EXPECT_EQ(autoStrafeTool.StrafeAngle(r, params, GameVars),
              AutoStrafeTool::KeepSpeedAngle(r, 200.0009f, GameVars));
    // Cleared again so that the second call also starts without a side, whatever the first one
    // left.
    autoStrafeTool.lines[0].lastSign = 0;
    params.speed = 250.0f;
    EXPECT_EQ(autoStrafeTool.StrafeAngle(r, params, GameVars), AutoStrafeTool::MaxAccelAngle(r, GameVars));
}

TEST(AutoStrafeParams, Words) {
    struct Case {
        std::vector<std::string> words;
        bool enabled;
        int type;
        int directionType;
        bool fromVelocity;
        float angle;
        int speedType;
        float speed;
    };
    // Words are read so that "off" disables the record wherever it stands, and a word that means
    // nothing is skipped but still leaves the record enabled with type 1. Of two speed words the
    // later wins: "keep" then "max" gives speed type 0 and 10000. An angle after "right" is
    // stored, yet the direction type stays 0. A bare "ups" or "deg" is skipped.
    const Case cases[] = {
        {{}, false, 0, 1, true, 0.0f, 0, 10000.0f},
        {{"off", "vec"}, false, 0, 1, true, 0.0f, 0, 10000.0f},
        {{"vec", "off"}, false, 0, 1, true, 0.0f, 0, 10000.0f},
        {{"whatever"}, true, 1, 1, false, 0.0f, 0, 10000.0f},
        {{"ang", "keep", "forwardvel"}, true, 2, 1, true, 0.0f, 1, 10000.0f},
        {{"veccam", "299.5ups", "left"}, true, 3, 0, false, 10000.0f, 0, 299.5f},
        {{"right", "-45deg", "keep", "max"}, true, 1, 0, false, -45.0f, 0, 10000.0f},
        {{"ups", "deg", "12deg", "forward"}, true, 1, 1, false, 12.0f, 0, 10000.0f},
    };
    for (const auto& c : cases) {
        auto params = std::static_pointer_cast<AutoStrafeParams>(autoStrafeTool.ParseParams(c.words));
        ASSERT_TRUE(params);
        std::string words;
        for (const auto& word : c.words) {
            words += word + " ";
        }
        EXPECT_EQ(params->enabled, c.enabled) << words;
        EXPECT_EQ(params->type, c.type) << words;
        EXPECT_EQ(params->directionType, c.directionType) << words;
        EXPECT_EQ(params->directionFromVelocity, c.fromVelocity) << words;
        EXPECT_EQ(params->angle, c.angle) << words;
        EXPECT_EQ(params->speedType, c.speedType) << words;
        EXPECT_EQ(params->speed, c.speed) << words;
    }
    // A suffix with something in front of it must carry a finite float: "max" is no number, 1e99
    // exceeds the float range and "nan" is refused.
    EXPECT_THROW(autoStrafeTool.ParseParams({"maxups"}), TasParserException);
    EXPECT_THROW(autoStrafeTool.ParseParams({"1e99ups"}), TasParserException);
    EXPECT_THROW(autoStrafeTool.ParseParams({"nandeg"}), TasParserException);
}

// States at the edges of the formulas (no speed, no acceleration, the line followed from rest,
// enormous values): the tool always hands on numbers.
TEST_F(AutoStrafeToolTest, DegenerateStatesGiveFiniteInput) {
    struct State {
        const char* name;
        Vector3f velocity;
        float surfaceFriction;
        float maxSpeed;
        float yaw;
        AutoStrafeMovementVars vars;
    };
    // Finite itself, but its square exceeds the float maximum of about 3.4e38, so a length
    // computed in floats becomes infinite. The tiny speed of 1e-20 is the opposite case: its
    // square falls below the smallest normal float.
    const float huge = 1e30f;
    const State states[] = {
        {"standing", Vector3f(), 1.0f, 300.0f, 0.0f, GameVars},
        {"no friction surface", Vector3f(100.0f, 0.0f, 0.0f), 0.0f, 300.0f, 0.0f, GameVars},
        {"no max speed", Vector3f(100.0f, 50.0f, 0.0f), 1.0f, 0.0f, 0.0f, GameVars},
        {"no acceleration", Vector3f(0.0f, 100.0f, 0.0f), 1.0f, 300.0f, 0.0f, AutoStrafeMovementVars{}},
        {"negative acceleration",
         Vector3f(30.0f, 0.0f, 0.0f),
         1.0f,
         300.0f,
         0.0f,
         {4.0f, 100.0f, -10.0f, -5.0f}},
        {"enormous speed", Vector3f(huge, huge, 0.0f), 1.0f, 300.0f, 0.0f, GameVars},
        {"enormous yaw", Vector3f(100.0f, 0.0f, 0.0f), 1.0f, 300.0f, huge, GameVars},
        {"tiny speed", Vector3f(1e-20f, 0.0f, 0.0f), 1.0f, 300.0f, 0.0f, GameVars},
    };
    // Together the modes cover the three strafe types, turning to one side, following a line, and
    // speed targets from 0 up to 1e30. Each runs in every state, on the ground and in the air.
    const std::vector<std::vector<std::string>> modes = {
        {"vec", "max"},           {"vec", "keep", "forwardvel"}, {"ang", "0ups", "left"},
        {"veccam", "forwardvel"}, {"vec", "100ups", "-30deg"},   {"ang", "1e30ups", "right"},
    };
    for (const auto& state : states) {
        for (bool grounded : {false, true}) {
            for (const auto& words : modes) {
                ResetAll();
                Activate(autoStrafeTool, words);
                TasPlayerInfo info;
                info.velocity = state.velocity;
                info.surfaceFriction = state.surfaceFriction;
                info.maxSpeed = state.maxSpeed;
                info.angles.y = state.yaw;
                info.grounded = grounded;
                // The player's state stays the same, but the line and side left by one tick feed
                // the next, so a bad value kept in the tool would show up later.
                for (int tick = 0; tick < 3; ++tick) {
                    TasFramebulk fb;
                    autoStrafeTool.Apply(fb, info, state.vars);
                    ASSERT_TRUE(std::isfinite(fb.moveAnalog.x) && std::isfinite(fb.moveAnalog.y) &&
                                std::isfinite(fb.viewAnalog.x) && std::isfinite(fb.viewAnalog.y))
                        << state.name << " " << words[0] << " " << words[1];
                }
            }
        }
    }
}

TEST_F(AutoStrafeToolTest, PlayerStateWithoutANumberLeavesTheInputAlone) {
    Activate(autoStrafeTool, {"vec", "max"});
    TasPlayerInfo info;
    info.velocity = Vector3f(std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.0f);
    info.maxSpeed = 300.0f;
    info.surfaceFriction = 1.0f;
    TasFramebulk fb;
    // Recognisable input that "max" would otherwise overwrite, so finding it unchanged shows that
    // nothing was written.
    fb.moveAnalog = Vector3f(0.25f, 0.5f, 0.0f);
    autoStrafeTool.Apply(fb, info, GameVars);
    EXPECT_EQ(fb.moveAnalog.x, 0.25f);
    EXPECT_EQ(fb.moveAnalog.y, 0.5f);
}

// The outputs of one fixed bunny-hop run, bit for bit the same on every run of one build.
TEST_F(AutoStrafeToolTest, SameRunGivesTheSameBits) {
    auto run = [&] {
        // Clears what the previous run left in the tools; otherwise the second run would start
        // from a different line and side.
        ResetAll();
        Activate(autoJumpTool, {"on"});
        Activate(autoStrafeTool, {"veccam", "max", "30deg"});
        SimulatedPlayer player = Player(Vector3f(), true);
        std::vector<float> outputs;
        for (int tick = 0; tick < 600; ++tick) {
            TasFramebulk fb = Tick(player);
            outputs.insert(outputs.end(),
                           {fb.moveAnalog.x, fb.moveAnalog.y, fb.viewAnalog.x, fb.viewAnalog.y});
        }
        return outputs;
    };
    auto first = run();
    auto second = run();
    // Must stop the test on a mismatch, since memcmp reads the first run's length from both
    // buffers.
    ASSERT_EQ(first.size(), second.size());
    // Comparing bytes is stricter than comparing floats: it tells 0 from -0.
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
}

} // namespace
