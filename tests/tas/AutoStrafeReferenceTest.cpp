#include "tas/AutoStrafeTool.hpp"

#include "tas/AutoJumpTool.hpp"
#include "TasToolFixture.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Fixed player states and tool words whose outputs were recorded on the Linux lane. The maths
// libraries of the two lanes differ in the last bit of some sines and cosines (one output of this
// table differed by one unit in the last place under wine), so both lanes are held to a few units.
// Each case starts from a freshly activated tool, so differences cannot pile up from tick to tick.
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
    // moveAnalog x, y and viewAnalog x, y after one application.
    float expected[4];
};

// clang-format off
const ReferenceCase Cases[] = {
#include "AutoStrafeReference.inc"
};
// clang-format on

constexpr std::int64_t AllowedUlps = 4;

std::int64_t OrderedBits(float value) {
    std::int32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits < 0 ? -static_cast<std::int64_t>(bits & 0x7fffffff) : bits;
}

std::int64_t UlpDistance(float a, float b) {
    std::int64_t d = OrderedBits(a) - OrderedBits(b);
    return d < 0 ? -d : d;
}

std::vector<std::string> Words(const char* text) {
    std::vector<std::string> words;
    std::string word;
    for (const char* c = text;; ++c) {
        if (*c == ' ' || *c == '\0') {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
            if (*c == '\0') {
                return words;
            }
        } else {
            word += *c;
        }
    }
}

using AutoStrafeReferenceTest = TasToolFixture;

TEST_F(AutoStrafeReferenceTest, OutputsMatchTheRecordedTable) {
    const AutoStrafeMovementVars vars{4.0f, 100.0f, 10.0f, 5.0f};
    std::string table;
    bool mismatch = false;
    for (const auto& c : Cases) {
        ResetAll();
        Activate(autoJumpTool, {c.autojump ? "on" : "off"});
        Activate(autoStrafeTool, Words(c.words));
        TasPlayerInfo info;
        info.position = Vector3f(c.position[0], c.position[1], c.position[2]);
        info.velocity = Vector3f(c.velocity[0], c.velocity[1], c.velocity[2]);
        info.angles = EulerAngles(c.pitch, c.yaw, 0.0f);
        info.surfaceFriction = 1.0f;
        info.maxSpeed = 300.0f;
        info.grounded = c.grounded;
        info.ducked = c.ducked;
        TasFramebulk fb;
        fb.viewAnalog.x = c.viewChange;
        autoStrafeTool.Apply(fb, info, vars);

        const float actual[4] = {fb.moveAnalog.x, fb.moveAnalog.y, fb.viewAnalog.x, fb.viewAnalog.y};
        for (int i = 0; i < 4; ++i) {
            if (UlpDistance(actual[i], c.expected[i]) > AllowedUlps) {
                mismatch = true;
                ADD_FAILURE() << c.words << ": output " << i << " is " << actual[i] << ", recorded "
                              << c.expected[i];
            }
        }
        char line[512];
        std::snprintf(line, sizeof(line),
                      "{\"%s\", %s, {%.9g, %.9g, %.9g}, {%.9g, %.9g, %.9g}, %.9g, %.9g, %s, %s, %.9g, "
                      "{%.9g, %.9g, %.9g, %.9g}},\n",
                      c.words, c.autojump ? "true" : "false", c.position[0], c.position[1], c.position[2],
                      c.velocity[0], c.velocity[1], c.velocity[2], c.pitch, c.yaw,
                      c.grounded ? "true" : "false", c.ducked ? "true" : "false", c.viewChange, actual[0],
                      actual[1], actual[2], actual[3]);
        table += line;
    }
    // The table as this build computes it, to record it again when the tool changes on purpose.
    if (mismatch) {
        std::printf("%s", table.c_str());
    }
}

} // namespace
