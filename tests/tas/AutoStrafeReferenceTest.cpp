#include "tas/AutoStrafeTool.hpp"

#include "StrafeRule.hpp"
#include "support/SourceMovement.hpp"
#include "tas/AutoJumpTool.hpp"
#include "TasToolFixture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Fixed player states and tool words. Each case starts from a freshly activated tool.
struct ReferenceCase {
    const char* words;
    bool autojump;
    float position[3];
    float velocity[3];
    float pitch;
    float yaw;
    bool grounded;
    bool ducked;
    float viewChange;
};

// clang-format off
const ReferenceCase Cases[] = {
#include "AutoStrafeReference.inc"
};
// clang-format on

const AutoStrafeMovementVars Vars{4.0f, 100.0f, 10.0f, 5.0f};
const strafe_rule::Vars RuleVars{4.0f, 100.0f, 10.0f, 5.0f};

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (c != ' ') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

strafe_rule::Record RecordOf(const std::vector<std::string>& words) {
    auto params = std::static_pointer_cast<AutoStrafeParams>(autoStrafeTool.ParseParams(words));
    return {params->type,  params->directionType, params->directionFromVelocity,
            params->angle, params->speedType,     params->speed};
}

bool SameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// The tool and the rule side by side, from the same activation.
class ToolAndRule : public TasToolFixture {
protected:
    void Activate(const std::string& words, bool autojump) {
        ResetAll();
        TasToolFixture::Activate(autoJumpTool, {autojump ? "on" : "off"});
        TasToolFixture::Activate(autoStrafeTool, Words(words));
        record = RecordOf(Words(words));
        updated = true;
        jumping = autojump;
        rule = strafe_rule::Rule(RuleVars);
    }

    // One application of both to a framebulk whose view the script turned by `viewChange`;
    // false, with a failure naming the output, when they differ in any bit.
    bool ApplyBoth(const TasPlayerInfo& info, float viewChange, const std::string& what) {
        TasFramebulk fb;
        fb.viewAnalog.x = viewChange;
        autoStrafeTool.Apply(fb, info, Vars);

        strafe_rule::Player player;
        player.position = {info.position.x, info.position.y, info.position.z};
        player.velocity = {info.velocity.x, info.velocity.y, info.velocity.z};
        player.pitch = info.angles.x;
        player.yaw = info.angles.y;
        player.surfaceFriction = info.surfaceFriction;
        player.maxSpeed = info.maxSpeed;
        player.tickInterval = info.tickInterval;
        player.grounded = info.grounded;
        player.ducked = info.ducked;
        strafe_rule::Vec move;
        strafe_rule::Vec view{viewChange, 0.0f, 0.0f};
        rule.Apply(record, updated, jumping, player, move, view);

        const float tool[4] = {fb.moveAnalog.x, fb.moveAnalog.y, fb.viewAnalog.x, fb.viewAnalog.y};
        float expected[4] = {move.x, move.y, view.x, view.y};
        // Where the rule gives no number, the script's own input goes to the engine instead.
        unnumbered =
            !std::all_of(std::begin(expected), std::end(expected), [](float f) { return std::isfinite(f); });
        if (unnumbered) {
            const float written[4] = {0.0f, 0.0f, viewChange, 0.0f};
            std::copy(std::begin(written), std::end(written), std::begin(expected));
        }
        bool same = true;
        for (int i = 0; i < 4; ++i) {
            if (!SameBits(tool[i], expected[i])) {
                ADD_FAILURE() << what << ": output " << i << " is " << tool[i] << ", the rule gives "
                              << expected[i];
                same = false;
            }
        }
        if (autoStrafeTool.lines[0].followingLine != rule.followingLine ||
            autoStrafeTool.lines[0].lastSign != rule.lastSign) {
            ADD_FAILURE() << what << ": the line state differs from the rule's";
            same = false;
        }
        last = fb;
        return same;
    }

    strafe_rule::Rule rule{RuleVars};
    strafe_rule::Record record;
    bool updated = false;
    bool jumping = false;
    TasFramebulk last;
    // The rule gave no number at the last application.
    bool unnumbered = false;
};

TEST_F(ToolAndRule, OneApplicationGivesTheRulesOutputsBitForBit) {
    for (const auto& c : Cases) {
        Activate(c.words, c.autojump);
        TasPlayerInfo info;
        info.position = Vector3f(c.position[0], c.position[1], c.position[2]);
        info.velocity = Vector3f(c.velocity[0], c.velocity[1], c.velocity[2]);
        info.angles = EulerAngles(c.pitch, c.yaw, 0.0f);
        info.surfaceFriction = 1.0f;
        info.maxSpeed = 300.0f;
        info.grounded = c.grounded;
        info.ducked = c.ducked;
        ApplyBoth(info, c.viewChange, c.words);
    }
}

TasPlayerInfo AirPlayer(Vector3f velocity) {
    TasPlayerInfo info;
    info.velocity = velocity;
    info.surfaceFriction = 1.0f;
    info.maxSpeed = 300.0f;
    return info;
}

// Following the line, a speed below one tick's acceleration (25 in the air) makes the greatest
// deviation no number: no direction is too far off, and the line is kept even for a velocity
// that points back.
TEST_F(ToolAndRule, TheLineIsKeptWhileOneTicksAccelerationExceedsTheSpeed) {
    Activate("vec forwardvel", false);
    ASSERT_TRUE(ApplyBoth(AirPlayer(Vector3f(100.0f, 0.0f, 0.0f)), 0.0f, "activation"));
    ASSERT_TRUE(autoStrafeTool.lines[0].followingLine);
    TasPlayerInfo back = AirPlayer(Vector3f(-10.0f, 1.0f, 0.0f));
    back.position = Vector3f(2.0f, 3.0f, 0.0f);
    EXPECT_TRUE(ApplyBoth(back, 0.0f, "slow and backwards"));
    EXPECT_TRUE(autoStrafeTool.lines[0].followingLine);
}

// A speed to keep that one tick's acceleration cannot hold (ground speed 10, 3.3 after friction,
// against an acceleration of 50) has no angle under the rule: the framebulk keeps the script's
// input.
TEST_F(ToolAndRule, ASpeedOneTickCannotKeepLeavesTheScriptsInput) {
    Activate("vec keep", false);
    TasPlayerInfo slow = AirPlayer(Vector3f(0.0f, 10.0f, 0.0f));
    slow.grounded = true;
    EXPECT_TRUE(ApplyBoth(slow, 2.0f, "keep 10 on the ground"));
    EXPECT_TRUE(unnumbered);
}

struct RunCase {
    const char* words;
    bool autojump;
    Vector3f velocity;
    bool grounded;
};

void PrintTo(const RunCase& c, std::ostream* out) {
    *out << c.words << (c.autojump ? " with autojump" : "")
         << (c.grounded ? " on the ground" : " in the air");
}

class ToolAndRuleRuns : public ToolAndRule, public testing::WithParamInterface<RunCase> {};

// Runs of the game's movement steered by the tool, the rule applied to the same state each tick:
// the line state and the side carry from tick to tick, so the whole run must agree.
TEST_P(ToolAndRuleRuns, EveryTickGivesTheRulesOutputsBitForBit) {
    const RunCase& c = GetParam();
    Activate(c.words, c.autojump);
    const MovementSettings game;
    SimulatedPlayer player;
    player.velocity = c.velocity;
    player.grounded = c.grounded;
    player.position = Vector3f(0.0f, 0.0f, c.grounded ? 0.0f : 100000.0f);
    for (int tick = 0; tick < 400; ++tick) {
        TasPlayerInfo info;
        info.position = player.position;
        info.velocity = player.velocity;
        info.angles = EulerAngles(player.pitch, player.yaw, 0.0f);
        info.surfaceFriction = game.surfaceFriction;
        info.maxSpeed = game.maxSpeed;
        info.grounded = player.grounded;
        info.tickInterval = game.tickInterval;
        ASSERT_TRUE(ApplyBoth(info, 0.0f, std::string(c.words) + " tick " + std::to_string(tick)));
        player.yaw = info.angles.y - last.viewAnalog.x;
        player.pitch = info.angles.x - last.viewAnalog.y;
        SimulateTick(player, game, last.moveAnalog.x, last.moveAnalog.y, c.autojump && player.grounded);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ToolAndRuleRuns,
    testing::Values(RunCase{"vec max", false, Vector3f(40.0f, 10.0f, 0.0f), false},
                    RunCase{"vec max", false, Vector3f(), true}, RunCase{"vec max", true, Vector3f(), true},
                    RunCase{"vec max 90deg", false, Vector3f(250.0f, 0.0f, 0.0f), false},
                    RunCase{"veccam max 30deg", true, Vector3f(), true},
                    RunCase{"ang max -135deg", false, Vector3f(400.0f, 0.0f, 0.0f), false},
                    RunCase{"vec keep", false, Vector3f(200.0f, 50.0f, 0.0f), false},
                    RunCase{"vec keep", false, Vector3f(0.0f, -200.0f, 0.0f), true},
                    RunCase{"vec 200ups", false, Vector3f(250.0f, 0.0f, 0.0f), false},
                    RunCase{"vec 130ups 45deg", false, Vector3f(0.0f, -120.0f, 0.0f), true},
                    RunCase{"veccam forwardvel", false, Vector3f(300.0f, 300.0f, 0.0f), false},
                    RunCase{"vec left 250ups", false, Vector3f(100.0f, 0.0f, 0.0f), false}));

} // namespace
