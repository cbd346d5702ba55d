// The tracer and the teleporter: distances between two saved places on the console and the HUD,
// and teleports back to a saved place, in the testbed with the player put where the test wants it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/GameRecords.hpp"
#include "host/DrawRecord.hpp"
#include "support/PluginInTestbed.hpp"
#include "tools/Teleporter.hpp"

namespace {

using support::PluginInTestbed;

// Every test here starts with the plugin loaded and the player standing in a running map. The
// helpers read back two things: texts the plugin printed since a mark, and console lines found in
// the execution log after an index that the test took beforehand.
class TracerInTestbed : public testing::Test {
protected:
    // A fatal failure inside Run leaves only Run, not its caller. In SetUp that still makes gtest
    // skip the test body, but in a test body the lines after a failed Run go on.
    void SetUp() override {
        ASSERT_TRUE(plugin.Load());
        Run("@floor 0");
        host.LoadMap("sp_a1_intro1");
        host.RunFrames(5);
    }

    // The plugin and host members are still alive here. A path that was never created does no
    // harm, since remove just returns false for it.
    void TearDown() override {
        for (const auto& path : written) {
            std::filesystem::remove(path);
        }
    }

    void Run(const std::string& line) { ASSERT_TRUE(host.RunLine(line)) << line; }

    // What the plugin printed for the console line, run right after the player was put at the place.
    std::vector<std::string> PrintsAt(const std::string& place, const std::string& line) {
        // The move comes before the mark set in Prints, so nothing printed by the move is in the
        // result. No frame is run in between, which keeps the saved height exact.
        Run("@player 0 pos " + place);
        return Prints(line);
    }

    std::vector<std::string> Prints(const std::string& line) {
        plugin.Mark();
        host.Execute(line);
        return plugin.PluginPrints();
    }

    std::vector<std::string> PaintedTexts() {
        // The frame makes the HUD paint with the current settings. If there is no paint, the
        // expectation fails and an empty list is returned, so a test that expects no text cannot
        // pass by accident.
        host.RunFrames(1);
        auto paint = testbed::LastPaint(host, 0);
        EXPECT_TRUE(paint);
        return paint ? paint->PluginTexts() : std::vector<std::string>{};
    }

    std::vector<float> ViewAngles() {
        float angles[3] = {};
        host.Function<int (*)(int, float*)>("engine", "Testbed_Engine_ViewAngles")(0, angles);
        return {angles[0], angles[1], angles[2]};
    }

    void SetViewAngles(float pitch, float yaw) {
        const float angles[3] = {pitch, yaw, 0.0f};
        host.Function<int (*)(int, const float*)>("engine", "Testbed_Engine_SetViewAngles")(0, angles);
    }

    game::PlayerSnapshot Player() {
        game::PlayerSnapshot state{};
        host.Function<bool (*)(int, game::PlayerSnapshot*)>("server", "Testbed_Server_Snapshot")(1, &state);
        return state;
    }

    // The index must be taken from the execution log before the action under test. Only lines that
    // begin with "setpos" count, so the typed mox_teleport_setpos is not mistaken for one.
    std::vector<std::string> SetPosLinesSince(std::size_t first) {
        std::vector<std::string> lines;
        for (const auto& line : plugin.ExecutedSince(first)) {
            if (line.rfind("setpos", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    PluginInTestbed plugin;
    // Members are initialised in the order of declaration, so plugin has to stay above this
    // reference.
    testbed::Host& host = plugin.host;
    std::vector<std::filesystem::path> written;
};

// Builds the seven printed lines in their order. The deltas are signed and run from A to B, dXY
// leaves out the height and dXYZ is the full length.
std::vector<std::string> Result(const char* a, const char* b, const char* dx, const char* dy, const char* dz,
                                const char* dxy, const char* dxyz) {
    return {std::string("A: ") + a + "\n",      std::string("B: ") + b + "\n",
            std::string("dX: ") + dx + "\n",    std::string("dY: ") + dy + "\n",
            std::string("dZ: ") + dz + "\n",    std::string("dXY: ") + dxy + "\n",
            std::string("dXYZ: ") + dxyz + "\n"};
}

TEST_F(TracerInTestbed, MeasuresBetweenTheSavedPlacesWithUnsavedOnesAtTheOrigin) {
    const auto zeros =
        Result("0.000/0.000/0.000", "0.000/0.000/0.000", "0.000", "0.000", "0.000", "0.000", "0.000");
    EXPECT_EQ(Prints("mox_trace_result"), zeros);

    EXPECT_EQ(PrintsAt("10 20 30", "mox_trace_a"),
              std::vector<std::string>{"Saved location A for tracing!\n"});
    // B is unsaved and counts as the origin, so dX is 0 - 10 = -10. The lengths are sqrt(100 +
    // 400) = 22.361 and sqrt(100 + 400 + 900) = 37.417.
    EXPECT_EQ(Prints("mox_trace_result"), Result("10.000/20.000/30.000", "0.000/0.000/0.000", "-10.000",
                                                 "-20.000", "-30.000", "22.361", "37.417"));

    EXPECT_EQ(PrintsAt("13 24 42", "mox_trace_b"),
              std::vector<std::string>{"Saved location B for tracing!\n"});
    // The deltas 3, 4 and 12 give whole lengths: sqrt(9 + 16) = 5 and sqrt(25 + 144) = 13.
    EXPECT_EQ(Prints("mox_trace_result"), Result("10.000/20.000/30.000", "13.000/24.000/42.000", "3.000",
                                                 "4.000", "12.000", "5.000", "13.000"));

    EXPECT_TRUE(Prints("mox_trace_reset").empty());
    EXPECT_EQ(Prints("mox_trace_result"), zeros);
}

TEST_F(TracerInTestbed, TheHudLineShowsTheFullOrTheHorizontalDistance) {
    PrintsAt("10 20 30", "mox_trace_a");
    PrintsAt("13 24 42", "mox_trace_b");
    struct Case {
        const char* mode;
        const char* line;
    };
    // Only the leading number depends on the mode; the deltas in brackets stay the same. Mode 0
    // comes last, so it shows that a line already on the HUD goes away again.
    for (const auto& c : {Case{"1", "trace: 13.000 (3.000/4.000/12.000)"},
                          Case{"2", "trace: 5.000 (3.000/4.000/12.000)"}, Case{"0", nullptr}}) {
        host.Execute(std::string("mox_hud_trace ") + c.mode);
        const auto texts = PaintedTexts();
        if (c.line == nullptr) {
            EXPECT_TRUE(texts.empty()) << testing::PrintToString(texts);
        } else {
            EXPECT_EQ(texts, std::vector<std::string>{c.line}) << "mode " << c.mode;
        }
    }
}

TEST_F(TracerInTestbed, TeleportsBackToTheSavedPlaceAndViewOnlyWithCheats) {
    std::size_t executed = host.ExecutionLog().size();
    // No place is saved yet either, so this message shows that cheats are checked before the
    // place.
    EXPECT_EQ(Prints("mox_teleport"), std::vector<std::string>{"Cannot teleport without sv_cheats 1!\n"});
    host.Execute("sv_cheats 1");
    EXPECT_EQ(Prints("mox_teleport"),
              std::vector<std::string>{"Location not set! Use mox_teleport_setpos.\n"});
    // The index was taken before both refusals, so this covers the two of them.
    EXPECT_TRUE(SetPosLinesSince(executed).empty());

    SetViewAngles(10.0f, 45.0f);
    EXPECT_EQ(PrintsAt("10 20 30", "mox_teleport_setpos"),
              std::vector<std::string>{"Saved location: 10.000 20.000 30.000\n"});
    host.Execute("sv_cheats 0");
    EXPECT_EQ(Prints("mox_teleport"), std::vector<std::string>{"Cannot teleport without sv_cheats 1!\n"});
    host.Execute("sv_cheats 1");

    // The player and the view are moved away from the saved values, so that only a real teleport
    // can bring them back.
    Run("@player 0 pos 500 -300 0");
    SetViewAngles(0.0f, 0.0f);
    host.RunFrames(2);
    executed = host.ExecutionLog().size();
    EXPECT_TRUE(Prints("mox_teleport").empty());
    host.RunFrames(1);
    // The coordinates are written with six decimals, and the log adds the source of the command
    // after the @.
    EXPECT_EQ(SetPosLinesSince(executed),
              std::vector<std::string>{"setpos 10.000000 20.000000 30.000000 @" +
                                       std::to_string(TestbedSourceClientCommand)});
    const auto player = Player();
    EXPECT_EQ(player.origin[0], 10.0f);
    EXPECT_EQ(player.origin[1], 20.0f);
    EXPECT_NEAR(player.origin[2], 30.0f, 1.0f) << "one tick of falling since";
    // The setpos line carries no angles, so the view has to be restored apart from it.
    EXPECT_EQ(ViewAngles(), (std::vector<float>{10.0f, 45.0f, 0.0f}));

    host.LoadMap("sp_a1_intro2");
    host.RunFrames(5);
    executed = host.ExecutionLog().size();
    host.Execute("mox_teleport");
    host.RunFrames(1);
    EXPECT_EQ(SetPosLinesSince(executed).size(), 1u) << "the place is kept over a level change";
}

// A far place used to be cut to 63 characters, and the engine took the rest of the line as given.
TEST_F(TracerInTestbed, AFarPlaceIsReachedWhole) {
    host.Execute("sv_cheats 1");
    // With six decimals these take 28, 24 and 13 characters, which makes a line of 74 with the
    // command name and spaces, well past 63.
    const float far[3] = {1e20f, -3e15f, 123456.5f};
    host.Function<bool (*)(int, const char*, float, float, float)>("server", "Testbed_Server_SetPlayer")(
        0, "pos", far[0], far[1], far[2]);
    host.Execute("mox_teleport_setpos");
    Run("@player 0 pos 0 0 0");
    const std::size_t executed = host.ExecutionLog().size();
    host.Execute("mox_teleport");
    host.RunFrames(1);
    const auto lines = SetPosLinesSince(executed);
    ASSERT_EQ(lines.size(), 1u);
    std::istringstream words(lines[0]);
    std::string name;
    std::string x;
    std::string y;
    std::string z;
    words >> name >> x >> y >> z;
    EXPECT_EQ(std::strtof(x.c_str(), nullptr), far[0]) << lines[0];
    EXPECT_EQ(std::strtof(y.c_str(), nullptr), far[1]) << lines[0];
    EXPECT_EQ(std::strtof(z.c_str(), nullptr), far[2]) << lines[0];
    // The height is not compared, because the player may fall during the frame.
    EXPECT_EQ(Player().origin[0], far[0]);
    EXPECT_EQ(Player().origin[1], far[1]);
}

TEST_F(TracerInTestbed, APlaceThatIsNotFiniteIsRefused) {
    host.Execute("sv_cheats 1");
    SetViewAngles(10.0f, 45.0f);
    host.Function<bool (*)(int, const char*, float, float, float)>("server", "Testbed_Server_SetPlayer")(
        0, "pos", std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f);
    host.Execute("mox_teleport_setpos");
    Run("@player 0 pos 0 0 0");
    // This view differs from the one saved with the place, so a teleport that set the angles
    // before refusing the place would be noticed.
    SetViewAngles(0.0f, 90.0f);
    const std::size_t executed = host.ExecutionLog().size();
    EXPECT_EQ(Prints("mox_teleport"),
              std::vector<std::string>{"Cannot teleport to a location that is not finite!\n"});
    host.RunFrames(1);
    EXPECT_TRUE(SetPosLinesSince(executed).empty());
    EXPECT_EQ(ViewAngles(), (std::vector<float>{0.0f, 90.0f, 0.0f})) << "the view is kept too";
}

TEST_F(TracerInTestbed, NothingHappensWhileADemoPlays) {
    host.Execute("sv_cheats 1");
    PrintsAt("10 20 30", "mox_teleport_setpos");
    // The process ID keeps test processes that run side by side from writing the same demo file.
    const std::string name = "teleport_demo_" + std::to_string(getpid());
    // The path is noted before recording starts, so TearDown removes the demo even if a later step
    // fails.
    written.push_back(std::filesystem::path(host.GameDirectory()) / (name + ".dem"));
    host.Execute("record " + name);
    host.RunFrames(3);
    host.Execute("stop");
    host.Disconnect();
    host.Execute("playdemo " + name);
    host.RunFrames(2);
    const std::size_t executed = host.ExecutionLog().size();
    // Missing cheats or a missing place would print a message. The empty list therefore shows that
    // the command stops silently before those checks.
    EXPECT_TRUE(Prints("mox_teleport").empty());
    host.RunFrames(1);
    EXPECT_TRUE(SetPosLinesSince(executed).empty());
}

// The name becomes the suffix of the test name, so it must be unique and made of letters, digits
// or underscores.
struct PlaceCase {
    const char* name;
    Vector3f origin;
};

class SetPosLine : public testing::TestWithParam<PlaceCase> {};

TEST_P(SetPosLine, CarriesEveryCoordinateWhole) {
    const Vector3f origin = GetParam().origin;
    const std::string line = Teleporter::SetPosLine(origin);
    std::istringstream words(line);
    std::string name;
    std::string x;
    std::string y;
    std::string z;
    std::string rest;
    words >> name >> x >> y >> z >> rest;
    EXPECT_EQ(name, "setpos");
    EXPECT_EQ(std::strtof(x.c_str(), nullptr), origin.x) << line;
    EXPECT_EQ(std::strtof(y.c_str(), nullptr), origin.y) << line;
    EXPECT_EQ(std::strtof(z.c_str(), nullptr), origin.z) << line;
    // Exactly four words are allowed: a fifth would mean that a coordinate was split or something
    // was appended.
    EXPECT_TRUE(rest.empty()) << line;
}

// Written with six decimals, its negative takes 47 characters: a sign, 39 digits, the point and 6
// decimals. Three of them make a line of 150 characters, the longest a finite place can give.
constexpr float Largest = std::numeric_limits<float>::max();

INSTANTIATE_TEST_SUITE_P(Places, SetPosLine,
                         testing::Values(PlaceCase{"Small", {1.5f, -2.25f, 64.0f}},
                                         PlaceCase{"LargestOfAll", {-Largest, -Largest, -Largest}},
                                         PlaceCase{"Mixed", {1e20f, -3e15f, 123456.5f}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SetPosLineRefusal, APlaceThatIsNotANumberGivesNoLine) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Each case spoils a different coordinate, so a check that skips one of the three would fail.
    for (const Vector3f& origin : {Vector3f(nan, 0, 0), Vector3f(0, inf, 0), Vector3f(0, 0, -inf)}) {
        EXPECT_EQ(Teleporter::SetPosLine(origin), "");
    }
}

} // namespace
