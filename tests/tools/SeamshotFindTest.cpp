// The seamshot finder in the testbed's world of boxes: the lines it draws with the debug overlay
// for an open floor, a floor meeting a wall, and with cheats off.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/PluginInTestbed.hpp"
#include "tools/SeamshotFind.hpp"

namespace {

using support::PluginInTestbed;

class SeamshotInTestbed : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.Load());
        host.LoadMap("sp_a1_intro1");
        host.RunFrames(2);
        host.Execute("sv_cheats 1; mox_seamshot_finder 1");
    }

    // The overlay lines of one tick, looking along the angles.
    std::vector<std::string> LinesLooking(float pitch, float yaw) {
        const float angles[3] = {pitch, yaw, 0.0f};
        host.Function<int (*)(int, const float*)>("engine", "Testbed_Engine_SetViewAngles")(0, angles);
        host.RunFrames(1);
        host.RunLine("@overlay clear");
        host.RunFrames(1);
        std::vector<std::string> lines;
        auto call = host.Function<int (*)(int, char*, int)>("engine", "Testbed_Engine_OverlayCall");
        char text[512];
        for (int i = 0; call(i, text, sizeof(text)) >= 0; ++i) {
            lines.emplace_back(text);
        }
        return lines;
    }

    static int Count(const std::vector<std::string>& lines, const std::string& color) {
        int count = 0;
        for (const auto& line : lines) {
            count += line.find("color=" + color) != std::string::npos ? 1 : 0;
            EXPECT_EQ(line.find("nan"), std::string::npos) << line;
            EXPECT_NE(line.find("nodepth=1 duration=0.06"), std::string::npos) << line;
        }
        return count;
    }

    PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
};

TEST_F(SeamshotInTestbed, AnOpenFloorSeenStraightDownGetsTheBlueCross) {
    const auto lines = LinesLooking(90.0f, 0.0f);
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    EXPECT_EQ(Count(lines, "0 0 255 255"), 3);
    // First the floor's normal, 5 units up from the point below the eye.
    EXPECT_NE(lines[0].find(" 0 0) ("), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" 0 5) color"), std::string::npos) << lines[0];
}

TEST_F(SeamshotInTestbed, AFloorMeetingAWallGetsTheCornerLinesColouredByItsProbes) {
    host.RunLine("@box 5 -100 0 50 100 100 wall");
    const auto lines = LinesLooking(90.0f, 0.0f);
    // The floor and the wall meet without a gap: both probes hit, the seam is closed.
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    EXPECT_EQ(Count(lines, "255 0 0 255"), 3);
}

TEST_F(SeamshotInTestbed, NothingIsDrawnWithoutCheatsWhateverTheVariableSays) {
    host.Execute("sv_cheats 0");
    EXPECT_TRUE(LinesLooking(90.0f, 0.0f).empty());
    host.Execute("sv_cheats 1; mox_seamshot_finder 0");
    EXPECT_TRUE(LinesLooking(90.0f, 0.0f).empty());
}

struct NormalCase {
    const char* name;
    Vector3f normal;
};

class TangentBasis : public testing::TestWithParam<NormalCase> {};

// A normal that is vertical but for rounding would give a tangent of no length with the z axis.
TEST_P(TangentBasis, GivesTwoFiniteUnitTangentsAtRightAngles) {
    Vector3f t1;
    Vector3f t2;
    const Vector3f normal = GetParam().normal;
    SeamshotFind::TangentBasis(normal, t1, t2);
    for (const auto& t : {t1, t2}) {
        ASSERT_TRUE(std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z));
        EXPECT_NEAR(t.Length(), 1.0f, 1e-4f);
        EXPECT_NEAR(t.Dot(normal), 0.0f, 1e-3f);
    }
    EXPECT_NEAR(t1.Dot(t2), 0.0f, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(Normals, TangentBasis,
                         testing::Values(NormalCase{"Floor", {0, 0, 1}}, NormalCase{"Ceiling", {0, 0, -1}},
                                         NormalCase{"NearlyUp", {0, 0, 0.99999994f}},
                                         NormalCase{"NearlyDownRounded", {0, 0, -0.9999999f}},
                                         NormalCase{"Wall", {1, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
