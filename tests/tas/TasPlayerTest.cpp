// TAS scripts played in the testbed as a user plays them: a script file in the folder "tas", the
// play command, and the game's frames; the player's movement checked tick by tick against a model
// of the game's movement written here from the game's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/GameRecords.hpp"
#include "host/DrawRecord.hpp"
#include "support/DemoWriter.hpp"
#include "support/FileSizeLimit.hpp"
#include "support/NewFiles.hpp"
#include "support/PluginInTestbed.hpp"
#include "tas/TasParser.hpp"

namespace {

// The game's movement of one player on the stand-in's flat floor at height 0, one tick at a time,
// from the engine's rules: maximum speed 175 (the player's), ground acceleration 10 with friction 4
// and stop speed 100, air acceleration 5 with the wish speed capped at 60, gravity 600 in two
// halves, jumps 21 units high from a fresh press on the ground but never fully ducked, ducking in
// 0.4 s on the ground (at once in the air) at a third of the speed.
struct MovementModel {
    static constexpr float Dt = 1.0f / 60.0f;
    static constexpr float MaxSpeed = 175.0f;
    static constexpr float Gravity = 600.0f;

    float position[3] = {0.0f, 0.0f, 0.0f};
    float velocity[3] = {0.0f, 0.0f, 0.0f};
    bool grounded = true;
    bool ducked = false;
    float duckTime = 0.0f;
    bool jumpWasDown = false;

    static float Length2D(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1]); }

    void Accelerate(float dirX, float dirY, float wishSpeed, float accelerate, float cap) {
        const float current = velocity[0] * dirX + velocity[1] * dirY;
        const float add = std::min(wishSpeed, cap) - current;
        if (add <= 0.0f) {
            return;
        }
        const float speed = std::min(accelerate * Dt * wishSpeed, add);
        velocity[0] += speed * dirX;
        velocity[1] += speed * dirY;
    }

    void Friction() {
        const float speed =
            std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1] + velocity[2] * velocity[2]);
        if (speed < 0.1f) {
            return;
        }
        const float drop = std::max(speed, 100.0f) * 4.0f * Dt;
        const float scale = std::max(speed - drop, 0.0f) / speed;
        for (float& v : velocity) {
            v *= scale;
        }
    }

    void Tick(float forwardMove, float sideMove, float pitch, float yaw, bool jump, bool duck) {
        const float keys = std::sqrt(forwardMove * forwardMove + sideMove * sideMove);
        if (keys > MaxSpeed) {
            forwardMove *= MaxSpeed / keys;
            sideMove *= MaxSpeed / keys;
        }
        if (!duck) {
            ducked = false;
            duckTime = 0.0f;
        } else if (!ducked) {
            duckTime += Dt;
            ducked = !grounded || duckTime >= 0.4f;
        }
        velocity[2] -= Gravity * 0.5f * Dt;
        if (jump) {
            if (grounded && !jumpWasDown && !ducked) {
                grounded = false;
                velocity[2] += std::sqrt(2.0f * Gravity * 21.0f);
                velocity[2] -= Gravity * 0.5f * Dt;
            }
            jumpWasDown = jump;
        } else {
            jumpWasDown = false;
        }
        if (grounded) {
            velocity[2] = 0.0f;
            Friction();
        }
        const float yawRadians = yaw * 0.017453292f;
        const float forwardScale = grounded ? 1.0f : std::cos(pitch * 0.017453292f);
        float wishX = std::cos(yawRadians) * forwardScale * forwardMove + std::sin(yawRadians) * sideMove;
        float wishY = std::sin(yawRadians) * forwardScale * forwardMove - std::cos(yawRadians) * sideMove;
        if (!grounded && Length2D(velocity) > 300.0f) {
            if (std::fabs(velocity[0]) > 150.0f && wishX * velocity[0] < 0.0f) {
                wishX = 0.0f;
            }
            if (std::fabs(velocity[1]) > 150.0f && wishY * velocity[1] < 0.0f) {
                wishY = 0.0f;
            }
        }
        const float wish = std::sqrt(wishX * wishX + wishY * wishY);
        const float dirX = wish > 0.0f ? wishX / wish : 0.0f;
        const float dirY = wish > 0.0f ? wishY / wish : 0.0f;
        float wishSpeed = std::min(wish, MaxSpeed);
        if (grounded) {
            if (ducked) {
                wishSpeed *= 0.33333334f;
            }
            Accelerate(dirX, dirY, wishSpeed, 10.0f, wishSpeed);
            velocity[2] = 0.0f;
            if (Length2D(velocity) < 1.0f) {
                velocity[0] = velocity[1] = 0.0f;
            } else {
                position[0] += velocity[0] * Dt;
                position[1] += velocity[1] * Dt;
            }
        } else {
            Accelerate(dirX, dirY, wishSpeed, 5.0f, 60.0f);
            for (int i = 0; i < 3; ++i) {
                position[i] += velocity[i] * Dt;
            }
            if (position[2] < 0.0f) {
                position[2] = 0.0f;
                velocity[2] = std::max(velocity[2], 0.0f);
            }
        }
        grounded = position[2] <= 2.0f && velocity[2] <= 140.0f;
        if (grounded) {
            position[2] = 0.0f;
        }
        velocity[2] -= Gravity * 0.5f * Dt;
        if (grounded) {
            velocity[2] = 0.0f;
        }
    }
};

// One framebulk of a test script: the input from its tick on.
struct Bulk {
    int tick;
    float side;
    float forward;
    float yawChange;
    float pitchChange;
    bool jump;
    bool duck;
    std::string command;
};

std::string ScriptLine(const Bulk& bulk) {
    char line[256];
    std::snprintf(line, sizeof(line), "%d>%g %g|%g %g|%c%c|%s", bulk.tick, bulk.side, bulk.forward,
                  bulk.yawChange, bulk.pitchChange, bulk.jump ? 'J' : 'j', bulk.duck ? 'D' : 'd',
                  bulk.command.c_str());
    return line;
}

const Bulk& BulkAt(const std::vector<Bulk>& bulks, int tick) {
    const Bulk* found = &bulks.front();
    for (const Bulk& bulk : bulks) {
        if (bulk.tick <= tick) {
            found = &bulk;
        }
    }
    return *found;
}

class TasPlayerInTestbed : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.Load());
        name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories("tas");
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(ScriptPath(), ignored);
        std::filesystem::remove(RawPath(), ignored);
    }

    std::string ScriptPath() const { return "tas/" + name + ".d2uza"; }
    std::string RawPath() const { return "tas/" + name + "_raw.d2uza"; }

    // The script where a user puts it, under the test's name.
    void WriteScript(const std::string& text, const std::string& file = "") const {
        std::ofstream(file.empty() ? ScriptPath() : file, std::ios::trunc) << text;
    }

    // A file of the game's folder, as the game ships maps and keeps saves.
    void GameFile(const std::string& relative) const {
        const std::filesystem::path path = host.GameDirectory() + "/" + relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::app).close();
    }

    game::PlayerSnapshot Player(int index = 1) const {
        game::PlayerSnapshot state{};
        host.Function<bool (*)(int, game::PlayerSnapshot*)>("server", "Testbed_Server_Snapshot")(index,
                                                                                                 &state);
        return state;
    }

    // The number in the first line printed since the mark that matches the pattern's group.
    int PrintedNumber(const std::string& pattern) const {
        const std::regex expression(pattern);
        for (const auto& text : plugin.NewTexts()) {
            std::smatch match;
            if (std::regex_search(text, match, expression)) {
                return std::stoi(match[1].str());
            }
        }
        return -1;
    }

    int Printed(const std::string& text) const {
        const auto texts = plugin.NewTexts();
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }

    // The TAS tick the HUD shows after the last frame, -1 for "tastick: -".
    int HudTick() const {
        const auto paint = testbed::LastPaint(host, 0);
        for (const auto& text : paint ? paint->PluginTexts() : std::vector<std::string>{}) {
            if (text.rfind("tastick: ", 0) == 0) {
                return text == "tastick: -" ? -1 : std::stoi(text.substr(9));
            }
        }
        return -2;
    }

    void RunUntilPrinted(const std::string& text, int limit = 600) {
        for (int i = 0; i < limit && Printed(text) == 0; ++i) {
            host.RunFrames(1);
        }
        ASSERT_EQ(Printed(text), 1) << text << testing::PrintToString(plugin.NewTexts());
    }

    // Plays a script to its end (with "mox_tas_debug 2", for its start tick) and gives the state of
    // the players on each tick as it was played: origin, velocity and yaw, player by player.
    std::vector<std::vector<float>> PlayAndRecord(const std::string& script, int ticks, int players = 1) {
        std::vector<std::vector<float>> states(static_cast<std::size_t>(ticks));
        plugin.Mark();
        host.Execute("mox_tas_play " + script);
        const std::string end = "TAS script has ended after " + std::to_string(ticks) + " ticks.\n";
        int startTick = -1;
        for (int frame = 0; frame < ticks + 150 && Printed(end) == 0; ++frame) {
            host.RunFrames(1);
            startTick = startTick >= 0 ? startTick : PrintedNumber(R"(Start tick: (-?\d+))");
            const int tick = Player().tickBase - 1 - startTick;
            if (startTick < 0 || tick < 0 || tick >= ticks) {
                continue;
            }
            auto& row = states[static_cast<std::size_t>(tick)];
            row.clear();
            for (int index = 1; index <= players; ++index) {
                const game::PlayerSnapshot state = Player(index);
                row.insert(row.end(), {state.origin[0], state.origin[1], state.origin[2], state.velocity[0],
                                       state.velocity[1], state.velocity[2], state.angles[1]});
            }
        }
        EXPECT_EQ(Printed(end), 1) << script;
        return states;
    }

    static void ExpectSameStates(const std::vector<std::vector<float>>& played,
                                 const std::vector<std::vector<float>>& replayed) {
        ASSERT_EQ(replayed.size(), played.size());
        for (std::size_t tick = 0; tick < played.size(); ++tick) {
            SCOPED_TRACE("tick " + std::to_string(tick));
            ASSERT_FALSE(played[tick].empty());
            ASSERT_EQ(replayed[tick].size(), played[tick].size());
            for (std::size_t i = 0; i < played[tick].size(); ++i) {
                EXPECT_NEAR(replayed[tick][i], played[tick][i], 1e-3f) << i;
            }
        }
    }

    std::string RawText() const {
        std::ifstream file(RawPath(), std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    support::PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
    std::string name;
};

TEST_F(TasPlayerInTestbed, AScriptFromMapStartMovesThePlayerAsTheGamesRulesSay) {
    const std::vector<Bulk> bulks = {
        {0, 0.0f, 1.0f, 0.0f, 0.0f, false, false, ""},
        {12, 0.5f, 1.0f, 2.5f, -1.0f, true, false, "echo tas command at 12"},
        {40, -1.0f, 0.25f, -4.0f, 0.5f, false, false, ""},
        {70, 0.0f, -1.0f, 0.0f, 0.0f, false, true, "echo tas command at 70"},
        {110, 1.0f, 0.0f, 1.0f, 0.0f, true, false, ""},
        {150, 0.0f, 1.0f, 0.0f, 0.0f, false, false, ""},
    };
    const int lastTick = 160;
    std::string script = "start map tas_movement";
    for (const Bulk& bulk : bulks) {
        script += "\n" + ScriptLine(bulk);
    }
    script += "\n" + std::to_string(lastTick) + ">";
    WriteScript(script);
    GameFile("maps/tas_movement.bsp");
    host.LoadMap("sp_a1_intro1");
    host.Execute("mox_tas_debug 2");
    plugin.Mark();

    host.Execute("mox_tas_play " + name);
    RunUntilPrinted("TAS script has been started.\n");
    EXPECT_EQ(host.EngineText("level_name"), "tas_movement");

    MovementModel model;
    const game::PlayerSnapshot spawn = Player();
    std::copy(std::begin(spawn.origin), std::end(spawn.origin), model.position);
    float yaw = spawn.angles[1];
    float pitch = spawn.angles[0];
    int startTick = -1;
    int expected = 0;
    std::vector<int> commandTicks;
    for (int frame = 0; frame < 400 && expected <= lastTick; ++frame) {
        const std::size_t before = host.LogSize();
        host.RunFrames(1);
        for (std::size_t i = before; i < host.LogSize(); ++i) {
            const std::string text = host.Log()[i].text;
            if (text.rfind("tas command at ", 0) == 0) {
                commandTicks.push_back(expected);
            }
        }
        if (startTick < 0) {
            startTick = PrintedNumber(R"(Start tick: (-?\d+))");
            if (startTick < 0) {
                continue;
            }
        }
        const game::PlayerSnapshot state = Player();
        const int tick = state.tickBase - 1 - startTick;
        ASSERT_EQ(tick, expected) << "every tick once, in order";
        const Bulk& bulk = BulkAt(bulks, tick);
        yaw -= bulk.yawChange;
        pitch -= bulk.pitchChange;
        model.Tick(bulk.forward * 175.0f, bulk.side * 175.0f, pitch, yaw, bulk.jump, bulk.duck);
        SCOPED_TRACE("tick " + std::to_string(tick));
        for (int axis = 0; axis < 3; ++axis) {
            ASSERT_NEAR(state.origin[axis], model.position[axis], 1e-3f) << "axis " << axis;
            ASSERT_NEAR(state.velocity[axis], model.velocity[axis], 1e-3f) << "axis " << axis;
        }
        ASSERT_NEAR(std::remainder(state.angles[1] - yaw, 360.0f), 0.0f, 1e-3f) << "the view turned";
        ASSERT_NEAR(state.angles[0], pitch, 1e-3f);
        ASSERT_EQ(state.ducked != 0, model.ducked);
        ASSERT_EQ(state.groundEntity != -1, model.grounded);
        ++expected;
    }
    EXPECT_EQ(expected, lastTick + 1);
    EXPECT_GT(model.position[2] + model.velocity[2], -1.0f);

    // The client's input step runs before the server counts the frame on, so a framebulk's command
    // is run while the server's movement is at the framebulk's tick plus one.
    EXPECT_EQ(commandTicks, (std::vector<int>{13, 71}));
    RunUntilPrinted("TAS script has ended after " + std::to_string(lastTick + 1) + " ticks.\n");
}

// The jump's press and release are each sent to the engine once while the script holds it.
TEST_F(TasPlayerInTestbed, AJumpHeldForTenTicksSendsOnePressAndOneRelease) {
    WriteScript("start now\n0>0 0|0 0|J10\n20>");
    host.LoadMap("sp_a1_intro1");
    const std::size_t executed = host.ExecutionLog().size();
    host.Execute("mox_tas_play " + name);
    std::size_t atEnd = 0;
    for (int frame = 0; frame < 100 && atEnd == 0; ++frame) {
        host.RunFrames(1);
        if (Printed("TAS script has ended after 21 ticks.\n") == 1) {
            atEnd = host.ExecutionLog().size();
        }
    }
    ASSERT_NE(atEnd, 0u);
    host.RunFrames(2);
    std::vector<std::string> jumps;
    std::size_t releaseAtTen = 0;
    const auto log = host.ExecutionLog();
    for (std::size_t i = executed; i < log.size(); ++i) {
        if (log[i].line == "+jump" || log[i].line == "-jump") {
            EXPECT_EQ(log[i].source, TestbedSourceClientCommandUnrestricted) << log[i].line;
            jumps.push_back(log[i].line);
            releaseAtTen = jumps.size() == 3 ? i : releaseAtTen;
        }
    }
    // Activating first stops whatever played, which releases every button; the end of the script
    // releases them again.
    EXPECT_EQ(jumps, (std::vector<std::string>{"-jump", "+jump", "-jump", "-jump"}));
    EXPECT_LT(releaseAtTen, atEnd) << "the hold's own release comes while the script plays";
}

// How each start type gets the script going: the level it loads (none for now and next), what runs
// before the first tick, and where the player is on that tick.
TEST_F(TasPlayerInTestbed, EveryStartTypeStartsTheScriptOnItsLevel) {
    struct StartCase {
        const char* startLine;
        const char* fileToShip;
        const char* command;
        const char* level;
    };
    const StartCase cases[] = {
        {"start map sp_a1_intro2", nullptr, "changelevel sp_a1_intro2", "sp_a1_intro2"},
        {"start cm sp_a2_laser_intro", nullptr, "changelevel sp_a2_laser_intro", "sp_a2_laser_intro"},
        {"start save tas_start_save", "SAVE/tas_start_save.sav", "load tas_start_save", "sp_a1_intro1"},
        {"start now", nullptr, nullptr, "sp_a1_intro1"},
    };
    for (const StartCase& start : cases) {
        SCOPED_TRACE(start.startLine);
        if (start.fileToShip != nullptr) {
            GameFile(start.fileToShip);
        }
        host.LoadMap("sp_a1_intro1");
        host.RunFrames(3);
        host.Execute("sv_bonus_challenge 0");
        WriteScript(std::string(start.startLine) + "\n0>0 1\n30>");
        const float x = Player().origin[0];
        const std::size_t executed = host.ExecutionLog().size();
        plugin.Mark();
        host.Execute("mox_tas_play " + name);
        RunUntilPrinted("TAS script has been started.\n");
        RunUntilPrinted("TAS script has ended after 31 ticks.\n");
        EXPECT_EQ(host.EngineText("level_name"), start.level);
        if (start.command != nullptr) {
            const auto lines = plugin.ExecutedSince(executed);
            EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(start.command) + " @-1"), lines.end())
                << testing::PrintToString(lines);
        }
        EXPECT_EQ(plugin.Value("sv_bonus_challenge"),
                  std::string(start.startLine).find(" cm ") != std::string::npos ? "1" : "0");
        EXPECT_EQ(plugin.Value("sv_cheats"), "1");
        EXPECT_EQ(plugin.Value("phys_timescale"), "1");
        // 31 ticks forward at 175 units per second from a standstill.
        EXPECT_GT(Player().origin[0] -
                      (start.level == std::string("sp_a1_intro1") && start.command == nullptr ? x : 0.0f),
                  70.0f);
    }
}

// A script of the next load waits in its level; the load starts it.
TEST_F(TasPlayerInTestbed, ANextScriptWaitsForTheNextLoad) {
    host.LoadMap("sp_a1_intro1");
    WriteScript("start next\n0>0 1\n10>");
    host.Execute("mox_tas_play " + name);
    host.RunFrames(20);
    EXPECT_EQ(Printed("TAS script has been started.\n"), 0);
    EXPECT_EQ(Player().origin[0], 0.0f);
    host.LoadMap("sp_a1_intro2");
    RunUntilPrinted("TAS script has ended after 11 ticks.\n");
    EXPECT_GT(Player().origin[0], 10.0f);
}

// A script started inside a level counts its first tick in the same server frame.
TEST_F(TasPlayerInTestbed, ANowScriptCountsItsFirstTickInTheFrameItStarts) {
    host.LoadMap("sp_a1_intro1");
    host.Execute("mox_hud_tastick 1");
    host.RunFrames(2);
    EXPECT_EQ(HudTick(), -1);
    WriteScript("start now\n0>0 1\n50>");
    host.Execute("mox_tas_play " + name);
    host.RunFrames(1);
    EXPECT_EQ(Printed("TAS script has been started.\n"), 1);
    EXPECT_EQ(HudTick(), 0);
    EXPECT_GT(Player().velocity[0], 0.0f) << "tick 0 moved the player";
    host.RunFrames(9);
    EXPECT_EQ(HudTick(), 9);
}

TEST_F(TasPlayerInTestbed, PauseAtAndAdvanceStepOneTickAtATime) {
    host.LoadMap("sp_a1_intro1");
    host.Execute("mox_hud_tastick 1");
    host.Execute("mox_tas_pauseat 100");
    WriteScript("start now\n0>0 1\n300>");
    host.Execute("mox_tas_play " + name);
    host.RunFrames(101);
    EXPECT_EQ(HudTick(), 100);
    host.RunFrames(10);
    EXPECT_EQ(HudTick(), 100) << "paused";

    // The pause came before tick 100 was played: the advance plays it, and the script stands at 101.
    host.Execute("mox_tas_advance");
    host.RunFrames(1);
    EXPECT_EQ(HudTick(), 100);
    host.RunFrames(1);
    EXPECT_EQ(HudTick(), 101);
    host.RunFrames(10);
    EXPECT_EQ(HudTick(), 101) << "paused again";

    host.Execute("mox_tas_resume");
    host.RunFrames(5);
    EXPECT_EQ(HudTick(), 105);

    // A pause between two ticks holds none back: the advance plays the next one.
    host.Execute("mox_tas_pause");
    host.RunFrames(3);
    host.Execute("mox_tas_advance");
    host.RunFrames(3);
    EXPECT_EQ(HudTick(), 107);

    // Stopping keeps the pause, so that a script played next waits for a resume.
    host.Execute("mox_tas_pause");
    plugin.Mark();
    host.Execute("mox_tas_stop");
    EXPECT_EQ(plugin.PluginPrints(),
              (std::vector<std::string>{"TAS script has been interrupted after 107 ticks.\n"}));
    host.RunFrames(1);
    EXPECT_EQ(HudTick(), -1);
    host.Execute("mox_tas_pauseat 0");
    host.Execute("mox_tas_play " + name);
    host.RunFrames(5);
    EXPECT_EQ(Printed("TAS script has been started.\n"), 0);
    host.Execute("mox_tas_resume");
    host.RunFrames(1);
    EXPECT_EQ(Printed("TAS script has been started.\n"), 1);
}

// A pause holds the script at its tick, tools and all: after the pause, two advances and the resume
// the script plays on from there to its end, so that its raw copy is that of the script played
// through, the view has turned by every tick's change, and the command of the tick at which it paused
// runs once.
TEST_F(TasPlayerInTestbed, APausedScriptPlaysOnFromTheTickAtWhichItPaused) {
    host.LoadMap("sp_a1_intro1");
    host.Execute("mox_hud_tastick 1");
    host.Execute("mox_tas_autosave_raw 1");
    // The input of the script alone: no rule of the game that looks at the player's state.
    host.Execute("prevent_crouch_jump 0");
    WriteScript("start now\n0>0 1|0 0\n10>1 0.5|1.5 -0.5|J|echo tas at 10|absmov 30\n"
                "20>-0.5 1|-4 0.25|jD||absmov off\n40>");
    auto play = [&](const std::function<void()>& steer) {
        // Both plays start from the same view: the absolute movement goes by it.
        const float view[3] = {0.0f, 10.0f, 0.0f};
        host.Function<int (*)(int, const float*)>("engine", "Testbed_Engine_SetViewAngles")(0, view);
        const std::size_t executed = host.ExecutionLog().size();
        host.Execute("mox_tas_play " + name);
        steer();
        RunUntilPrinted("TAS script has ended after 41 ticks.\n");
        const auto lines = plugin.ExecutedSince(executed);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "echo tas at 10 @-2"), 1);
        return std::pair{RawText(), std::remainder(Player().angles[1] - view[1], 360.0f)};
    };
    plugin.Mark();
    const auto [through, turned] = play([] {});

    host.Execute("mox_tas_pauseat 10");
    plugin.Mark();
    const auto [paused, turnedPaused] = play([&] {
        host.RunFrames(11);
        ASSERT_EQ(HudTick(), 10);
        host.RunFrames(60);
        ASSERT_EQ(HudTick(), 10) << "paused";
        for (int tick = 11; tick <= 12; ++tick) {
            host.Execute("mox_tas_advance");
            host.RunFrames(5);
            ASSERT_EQ(HudTick(), tick);
        }
        host.Execute("mox_tas_resume");
    });
    host.Execute("mox_tas_pauseat 0");
    EXPECT_EQ(paused, through);
    EXPECT_EQ(std::count(paused.begin(), paused.end(), '\n'), 41) << "the start line and every tick";
    EXPECT_NEAR(turnedPaused, turned, 1e-3f);
    EXPECT_NEAR(turned, std::remainder(-10 * 1.5f + 21 * 4.0f, 360.0f), 1e-3f);
}

// Skipping runs the ticks as fast as the engine can: host_framerate's float alone is 1 until the
// skip point, and the variable's own value is back there.
TEST_F(TasPlayerInTestbed, SkippingForcesTheFramerateUntilTheSkipPoint) {
    auto framerate = [&] {
        return host.Function<float (*)(const char*)>("vstdlib", "Testbed_Cvar_Float")("host_framerate");
    };
    host.LoadMap("sp_a1_intro1");
    host.Execute("host_framerate 0.5");
    host.Execute("mox_tas_skipto 20");
    WriteScript("start now\n0>0 1\n40>");
    const int callbacks = host.EngineCounter("host_framerate");
    host.Execute("mox_tas_play " + name);
    host.RunFrames(1);
    EXPECT_EQ(framerate(), 1.0f);
    EXPECT_EQ(plugin.Value("host_framerate"), "0.5") << "the text stays";
    EXPECT_EQ(host.EngineCounter("host_framerate"), callbacks) << "no change callback";
    host.RunFrames(19);
    EXPECT_EQ(framerate(), 1.0f) << "tick 19";
    host.RunFrames(1);
    EXPECT_EQ(framerate(), 0.5f) << "tick 20";

    // A stop in the middle of a skip gives the engine its own value back as well.
    host.Execute("mox_tas_skipto 1000");
    host.Execute("mox_tas_play " + name);
    host.RunFrames(5);
    EXPECT_EQ(framerate(), 1.0f);
    host.Execute("mox_tas_stop");
    EXPECT_EQ(framerate(), 0.5f);
}

TEST_F(TasPlayerInTestbed, AMissingMapOrSaveStopsThePlayerWithItsMessage) {
    host.LoadMap("sp_a1_intro1");
    const std::string level = host.EngineText("level_name");
    const std::pair<const char*, const char*> cases[] = {
        {"start map tas_no_such_map", "Cannot activate TAS file - unknown map 'tas_no_such_map.'\n"},
        {"start cm tas_no_such_map", "Cannot activate TAS file - unknown map 'tas_no_such_map.'\n"},
        {"start save tas_no_such_save", "Cannot activate TAS file - unknown save file 'tas_no_such_save'.\n"},
    };
    for (const auto& [startLine, message] : cases) {
        SCOPED_TRACE(startLine);
        WriteScript(std::string(startLine) + "\n0>0 1\n10>");
        const std::size_t executed = host.ExecutionLog().size();
        plugin.Mark();
        host.Execute("mox_tas_play " + name);
        EXPECT_EQ(plugin.NewTexts("ConColorMsg"),
                  (std::vector<std::string>{"TAS player is no longer active.\n", message,
                                            "TAS player is no longer active.\n"}));
        const auto error = plugin.NewLines()[1];
        EXPECT_EQ((std::vector<int>{error.r, error.g, error.b}), (std::vector<int>{255, 100, 100}));
        host.RunFrames(20);
        EXPECT_EQ(Printed("TAS script has been started.\n"), 0);
        EXPECT_EQ(host.EngineText("level_name"), level);
        for (const auto& line : plugin.ExecutedSince(executed)) {
            EXPECT_EQ(line.find("map"), std::string::npos) << line;
            EXPECT_EQ(line.find("load"), std::string::npos) << line;
        }
    }
}

// In split screen each player's movement step takes the script's input, every tick of the script is
// played, and a command of the script runs once, in the first slot's command buffer: the saved
// location is the first player's (the second stands 64 units beside it).
TEST_F(TasPlayerInTestbed, ATwoPlayerScriptDrivesBothSlotsThroughAllItsTicks) {
    host.Function<void (*)(int)>("engine", "Testbed_Engine_SetSecondSlot")(1);
    host.LoadMap("mp_coop_lobby_3");
    WriteScript("start now\n0>0 1|2 0\n5>|||mox_teleport_setpos\n100>");
    const game::PlayerSnapshot blue = Player(1);
    const game::PlayerSnapshot orange = Player(2);
    host.Execute("mox_tas_play " + name);
    RunUntilPrinted("TAS script has been started.\n");
    std::vector<float> saved;
    for (int frame = 0; frame < 20; ++frame) {
        const float x[] = {Player(1).origin[0], Player(2).origin[0]};
        host.RunFrames(1);
        for (const auto& text : plugin.NewTexts()) {
            float location[3];
            if (std::sscanf(text.c_str(), "Saved location: %f %f %f", &location[0], &location[1],
                            &location[2]) == 3) {
                saved.push_back(location[0]);
                EXPECT_NEAR(location[0], x[0], 5.0f) << "the first player, before this frame's movement";
            }
        }
        plugin.Mark();
    }
    EXPECT_EQ(saved.size(), 1u);
    for (const auto& [before, now] : {std::pair{blue, Player(1)}, std::pair{orange, Player(2)}}) {
        SCOPED_TRACE(before.index);
        EXPECT_GT(std::hypot(now.origin[0] - before.origin[0], now.origin[1] - before.origin[1]), 20.0f);
        EXPECT_NEAR(std::remainder(before.angles[1] - now.angles[1] - 2.0f * 21.0f, 360.0f), 0.0f, 2.0f)
            << "each view turns by 2 degrees a tick";
    }
    RunUntilPrinted("TAS script has ended after 101 ticks.\n", 200);
}

// The raw copy of a two-player game is a script of one line a tick, and played again it moves both
// players as the script did.
TEST_F(TasPlayerInTestbed, TheRawCopyOfATwoPlayerGameReplaysTheSame) {
    host.Function<void (*)(int)>("engine", "Testbed_Engine_SetSecondSlot")(1);
    GameFile("maps/mp_coop_tas_raw.bsp");
    // The views turn back to where they began: the next load keeps them.
    WriteScript("start map mp_coop_tas_raw\n0>0 1|2 0|J\n20>0.5 0.5|-2 0|j\n40>0 0|0 0");
    host.LoadMap("mp_coop_lobby_3");
    host.Execute("mox_tas_debug 2");
    host.Execute("mox_tas_autosave_raw 1");

    const auto played = PlayAndRecord(name, 41, 2);
    TasStartInfo start;
    const auto raw = TasParser::ParseFile(RawPath(), start);
    ASSERT_EQ(raw.size(), 41u);
    for (std::size_t tick = 0; tick < raw.size(); ++tick) {
        EXPECT_EQ(raw[tick].tick, static_cast<int>(tick));
    }
    const auto replayed = PlayAndRecord(name + "_raw", 41, 2);
    ExpectSameStates(played, replayed);
    EXPECT_GT(std::fabs(played[30][7] - played[30][0]), 30.0f) << "both players are recorded";
}

// A raw copy that cannot be written is said, and the earlier copy stays whole: a full disk (a file-size
// limit), and a named pipe at its name, which is refused at once rather than waited on.
TEST_F(TasPlayerInTestbed, ARawCopyThatCannotBeWrittenIsSaidAndTheEarlierOneKept) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has neither file-size limits nor named pipes in its folders";
#else
    WriteScript("start now\n0>0 1|0 0\n10>");
    host.LoadMap("sp_a1_intro1");
    host.Execute("mox_tas_autosave_raw 1");
    const std::string earlier = "EARLIER RAW COPY\n";
    std::ofstream(RawPath(), std::ios::binary) << earlier;
    const std::string reason[] = {"File too large", "it is a named pipe"};
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) {
            std::filesystem::remove(RawPath());
            ASSERT_EQ(mkfifo(RawPath().c_str(), 0644), 0);
        }
        plugin.Mark();
        {
            const support::FileSizeLimit limit(earlier.size() + 8);
            host.Execute("mox_tas_play " + name);
            RunUntilPrinted("TAS script has ended after 11 ticks.\n");
        }
        EXPECT_EQ(Printed("Could not write the raw copy " + RawPath() + ": " + reason[attempt] + "\n"), 1)
            << testing::PrintToString(plugin.NewTexts());
        if (attempt == 0) {
            EXPECT_EQ(RawText(), earlier);
        }
    }
    EXPECT_TRUE(std::filesystem::is_fifo(RawPath()));
    std::filesystem::remove(RawPath());
    EXPECT_FALSE(support::NewFileLeftIn("tas"));
#endif
}

// Each player slot has its own tool state: the tools of a two-player script move the second player
// (who stands 64 units beside the first) exactly as the first, turning each by the script's own
// ticks, and the raw copy, which keeps the first player's step, replays both the same.
TEST_F(TasPlayerInTestbed, ToolsPlayEachPlayerOfATwoPlayerScriptAsTheyPlayOne) {
    host.Function<void (*)(int)>("engine", "Testbed_Engine_SetSecondSlot")(1);
    GameFile("maps/mp_coop_tas_tools.bsp");
    // The views turn back to where they began: the next load keeps them.
    WriteScript("start map mp_coop_tas_tools\n"
                "0>||||setang 10 90 10\n"
                "12>||||autoaim 1000 0 64 4\n"
                "20>||||autoaim off; autojump on; strafe vec max 30deg\n"
                "70>||||autojump off; strafe off; setang 0 0 5\n"
                "80>");
    host.LoadMap("mp_coop_lobby_3");
    host.Execute("mox_tas_debug 2");
    host.Execute("mox_tas_autosave_raw 1");

    const auto played = PlayAndRecord(name, 81, 2);
    float fastest = 0.0f;
    float highestJump = 0.0f;
    for (std::size_t tick = 0; tick < played.size(); ++tick) {
        SCOPED_TRACE("tick " + std::to_string(tick));
        ASSERT_EQ(played[tick].size(), 14u);
        const float* first = played[tick].data();
        const float* second = first + 7;
        EXPECT_NEAR(second[0] - first[0], 64.0f, 1e-3f);
        for (int i = 1; i < 7; ++i) {
            EXPECT_NEAR(second[i], first[i], 1e-3f) << i;
        }
        fastest = std::max(fastest, std::hypot(first[3], first[4]));
        highestJump = std::max(highestJump, first[5]);
    }
    EXPECT_NEAR(played[4][6], 45.0f, 1e-3f) << "setang turns by a tenth of the way a tick";
    EXPECT_NEAR(played[9][6], 90.0f, 1e-3f);
    EXPECT_NEAR(played[15][6], 0.0f, 1e-3f) << "autoaim looks along the x axis";
    EXPECT_GT(fastest, 200.0f) << "the strafe tool speeds the players up";
    EXPECT_GT(highestJump, 100.0f) << "autojump jumps";

    const auto replayed = PlayAndRecord(name + "_raw", 81, 2);
    ExpectSameStates(played, replayed);
}

// The processed copy spells out every tick as the player played it, and the parser reads it back
// to the framebulks of the script: each tick's input in force, its commands on its own tick only.
TEST_F(TasPlayerInTestbed, TheProcessedCopyParsesBackToTheScriptsFramebulks) {
    const std::string script = "start now\n0>0 1|1.5 -0.25|J3|echo tas at 0\n5>-0.5 0.5||D|echo tas at 5\n"
                               "repeat 2\n+2>||o\nend\n12>";
    WriteScript(script);
    host.LoadMap("sp_a1_intro1");
    // The game's own rule would drop the duck while the jump is in the air.
    host.Execute("prevent_crouch_jump 0");
    host.Execute("mox_tas_play " + name);
    RunUntilPrinted("TAS script has ended after 13 ticks.\n");
    host.Execute("mox_tas_save_raw");

    TasStartInfo scriptStart;
    const auto original = TasParser::ParseText("script", script, scriptStart);
    TasStartInfo rawStart{TasStartType::Map, "unread"};
    const auto raw = TasParser::ParseFile(RawPath(), rawStart);
    EXPECT_EQ(rawStart.type, TasStartType::Now);
    ASSERT_EQ(raw.size(), 13u);
    for (int tick = 0; tick <= 12; ++tick) {
        SCOPED_TRACE("tick " + std::to_string(tick));
        const TasFramebulk* inForce = &original.front();
        for (const auto& fb : original) {
            inForce = fb.tick <= tick ? &fb : inForce;
        }
        const TasFramebulk& played = raw[static_cast<std::size_t>(tick)];
        EXPECT_EQ(played.tick, tick);
        EXPECT_EQ(played.moveAnalog, inForce->moveAnalog);
        EXPECT_EQ(played.viewAnalog, inForce->viewAnalog);
        EXPECT_TRUE(std::equal(std::begin(played.buttonStates), std::end(played.buttonStates),
                               std::begin(inForce->buttonStates)));
        std::string commands;
        for (const auto& command : inForce->tick == tick ? inForce->commands : std::vector<std::string>{}) {
            commands += command + ";";
        }
        EXPECT_EQ(played.commands, commands.empty() ? std::vector<std::string>{} : std::vector{commands});
    }
}

// The raw autosave holds the script as played: the tools' work is in its numbers, so the raw copy
// alone moves the player exactly as the script with its tools did. A raw copy is never saved again.
TEST_F(TasPlayerInTestbed, TheRawAutosavePlaysLikeTheScriptItCameFrom) {
    GameFile("maps/tas_raw_replay.bsp");
    // The view turns back to where it began: the next load keeps the view.
    WriteScript(
        "start map tas_raw_replay\n0>|||echo played|absmov 30; autojump on\n40>0 0|3 0||| absmov off\n"
        "50>0 0|-3 0\n60>0 0|0 0");
    host.LoadMap("sp_a1_intro1");
    host.Execute("mox_tas_debug 2");
    host.Execute("mox_tas_autosave_raw 1");

    const auto withTools = PlayAndRecord(name, 61);
    ASSERT_TRUE(std::filesystem::exists(RawPath()));
    std::ifstream rawFile(RawPath());
    std::string firstLine;
    std::getline(rawFile, firstLine);
    EXPECT_EQ(firstLine, "start map tas_raw_replay");

    const auto fromRaw = PlayAndRecord(name + "_raw", 61);
    EXPECT_FALSE(std::filesystem::exists("tas/" + name + "_raw_raw.d2uza"));
    std::filesystem::remove("tas/" + name + "_raw_raw.d2uza");
    ExpectSameStates(withTools, fromRaw);
    EXPECT_GT(withTools[39][2], 1.0f) << "autojump made the player jump";
    EXPECT_GT(withTools[39][4], 1.0f) << "absmov moved the player off the view's straight line";
}

// A script that fails to parse leaves the one that plays as it was, its start included, so that its
// raw copy keeps its own start line.
TEST_F(TasPlayerInTestbed, AScriptThatFailsToParseChangesNothingOfTheRunningOne) {
    host.LoadMap("sp_a1_intro1");
    host.Execute("mox_hud_tastick 1");
    host.Execute("mox_tas_autosave_raw 1");
    WriteScript("start now\n0>0 1\n300>");
    host.Execute("mox_tas_play " + name);
    host.RunFrames(10);
    const std::string broken = "tas/" + name + "_broken.d2uza";
    WriteScript("start map tas_other_start\n0>0 1\n3>x y", broken);
    plugin.Mark();
    host.Execute("mox_tas_play " + name + "_broken");
    std::filesystem::remove(broken);
    const auto printed = plugin.NewLines();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].text, "Error while opening TAS file: [" + broken + ":3] expected vector\n");
    EXPECT_EQ((std::vector<int>{printed[0].r, printed[0].g, printed[0].b}),
              (std::vector<int>{255, 100, 100}));
    host.RunFrames(5);
    EXPECT_EQ(HudTick(), 14) << "still playing";

    host.Execute("mox_tas_stop");
    std::ifstream raw(RawPath());
    std::string firstLine;
    std::getline(raw, firstLine);
    EXPECT_EQ(firstLine, "start now");
}

// The script that played before a new one is saved under its own name and start.
TEST_F(TasPlayerInTestbed, PlayingAnotherScriptSavesTheInterruptedOneUnderItsOwnName) {
    GameFile("maps/tas_second.bsp");
    host.LoadMap("sp_a1_intro1");
    host.Execute("mox_tas_autosave_raw 1");
    WriteScript("start now\n0>0 1\n300>");
    host.Execute("mox_tas_play " + name);
    host.RunFrames(10);
    const std::string second = "tas/" + name + "_second.d2uza";
    WriteScript("start map tas_second\n0>0 1\n10>", second);
    plugin.Mark();
    host.Execute("mox_tas_play " + name + "_second");
    EXPECT_EQ(plugin.PluginPrints(),
              (std::vector<std::string>{"TAS script has been interrupted after 9 ticks.\n",
                                        "TAS script has been activated.\n"}));
    std::ifstream raw(RawPath());
    std::string firstLine;
    std::getline(raw, firstLine);
    EXPECT_EQ(firstLine, "start now");
    EXPECT_FALSE(std::filesystem::exists("tas/" + name + "_second_raw.d2uza"));
    std::filesystem::remove(second);
}

// Without the tools the controller turns the view itself, with mouse counts that stand for the turn:
// whole degrees toward zero, held within the command's 16-bit field.
TEST_F(TasPlayerInTestbed, WithoutToolsTheControllerTurnsTheViewWithMouseCounts) {
    host.LoadMap("sp_a1_intro1");
    host.Execute("mox_tas_tools_enabled 0");
    WriteScript("start now\n0>0 1|50000 -1.5\n1>0 1|-0.4 0\n2>0 1|-50000 1e30\n3>0 1|1.5 0\n4>");
    host.Execute("mox_tas_play " + name);
    auto command = host.Function<bool (*)(int, int, game::UserCommand*)>("client", "Testbed_Client_Command");
    auto sequence = host.Function<int (*)()>("client", "Testbed_Client_LastSequence");
    std::vector<std::pair<int, int>> mouse;
    for (int frame = 0; frame < 8; ++frame) {
        host.RunFrames(1);
        game::UserCommand cmd{};
        ASSERT_TRUE(command(0, sequence(), &cmd));
        if (cmd.forwardMove != 0.0f) {
            mouse.emplace_back(cmd.mouseDx, cmd.mouseDy);
        }
    }
    EXPECT_EQ(mouse,
              (std::vector<std::pair<int, int>>{{-32768, 1}, {0, 0}, {32767, -32768}, {-1, 0}, {-1, 0}}));
    EXPECT_TRUE(host.Function<bool (*)()>("client", "Testbed_Client_MouseActive")())
        << "given back at the end";
}

// The game's rule against crouch jumps: a duck held while the player is in the air from a jump is
// not played, and the processed copy shows it released.
TEST_F(TasPlayerInTestbed, PreventCrouchJumpReleasesTheDuckInTheAirOfAJump) {
    WriteScript("start now\n0>0 0|0 0|J\n5>0 0|0 0|jD\n12>");
    host.LoadMap("sp_a1_intro1");
    host.Execute("mox_tas_play " + name);
    RunUntilPrinted("TAS script has ended after 13 ticks.\n");
    host.Execute("mox_tas_save_raw");
    TasStartInfo start;
    const auto raw = TasParser::ParseFile(RawPath(), start);
    ASSERT_EQ(raw.size(), 13u);
    EXPECT_TRUE(raw[0].buttonStates[TasButtonJump]);
    for (int tick = 5; tick <= 12; ++tick) {
        EXPECT_FALSE(raw[static_cast<std::size_t>(tick)].buttonStates[TasButtonDuck]) << tick;
    }
}

// When this machine stops running the game, the script is reported as interrupted at once.
TEST_F(TasPlayerInTestbed, LeavingTheGameInterruptsTheScript) {
    host.LoadMap("sp_a1_intro1");
    WriteScript("start now\n0>0 1\n300>");
    host.Execute("mox_tas_play " + name);
    host.RunFrames(20);
    plugin.Mark();
    host.Disconnect();
    host.RunFrames(5);
    std::vector<std::string> tasLines;
    for (const auto& text : plugin.PluginPrints()) {
        if (text.rfind("TAS ", 0) == 0) {
            tasLines.push_back(text);
        }
    }
    EXPECT_EQ(tasLines, (std::vector<std::string>{"TAS script has been interrupted after 19 ticks.\n"}));
    EXPECT_TRUE(host.Function<bool (*)()>("client", "Testbed_Client_MouseActive")());
}

// Past the script's last tick the controller lets go of the buttons once, not on every frame that
// the script still counts (the game paused at its end, so that no movement step ends it).
TEST_F(TasPlayerInTestbed, TheButtonsAreReleasedOnceAfterTheLastTick) {
    host.LoadMap("sp_a1_intro1");
    WriteScript("start now\n0>0 1|0 0|J\n10>");
    host.Execute("mox_tas_play " + name);
    host.RunFrames(5);
    host.Execute("pause");
    const std::size_t executed = host.ExecutionLog().size();
    host.RunFrames(30);
    const auto lines = plugin.ExecutedSince(executed);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "-jump @-2"), 1) << testing::PrintToString(lines);
}

TEST_F(TasPlayerInTestbed, ConsoleMistakesGetTheirMessagesAndChangeNothing) {
    host.LoadMap("sp_a1_intro1");
    const std::string playHelp = "mox_tas_play <filename> - plays a TAS script with given name\n";
    const std::pair<std::string, std::string> cases[] = {
        {"mox_tas_play", playHelp},
        {"mox_tas_play one two", playHelp},
        {"mox_tas_save_raw now", "mox_tas_save_raw - saves a processed version of just processed script\n"},
        {"mox_tas_play tas_no_such_script",
         "Error while opening TAS file: [tas/tas_no_such_script.d2uza] failed to open the file\n"},
    };
    for (const auto& [line, message] : cases) {
        plugin.Mark();
        host.Execute(line);
        EXPECT_EQ(plugin.NewTexts("ConColorMsg"), std::vector<std::string>{message}) << line;
    }
    host.Execute("mox_hud_tastick 1");
    host.RunFrames(3);
    EXPECT_EQ(HudTick(), -1) << "nothing plays";
}

// Every script below the folder whose name holds the typed text, as a complete command line; a
// line too long for its entry is cut.
TEST_F(TasPlayerInTestbed, PlayCompletesTheScriptsBelowTheFolder) {
    const std::string folder = "tas/completion_test";
    const std::string longName(70, 'x');
    for (const std::string file : {"/beta.d2uza", "/sub/alpha.d2uza", "/notes.txt", "/sub/other.dem"}) {
        std::filesystem::create_directories(std::filesystem::path(folder + file).parent_path());
        std::ofstream(folder + file) << "start now\n0>";
    }
    std::ofstream(folder + "/" + longName + ".d2uza") << "start now\n0>";
    char out[8192];
    host.Function<int (*)(const char*, char*, int)>("vstdlib", "Testbed_Cvar_Complete")(
        "mox_tas_play completion_test", out, sizeof(out));
    std::filesystem::remove_all(folder);
    std::vector<std::string> lines;
    std::istringstream completions(out);
    for (std::string line; std::getline(completions, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    const std::string prefix = "mox_tas_play completion_test/";
    EXPECT_EQ(lines, (std::vector<std::string>{prefix + "beta", prefix + "sub/alpha",
                                               (prefix + longName).substr(0, 63)}));
}

TEST_F(TasPlayerInTestbed, DebugLinesShowEachFramebulkAndEachInputStep) {
    host.LoadMap("sp_a1_intro1");
    WriteScript("start now\n0>0 1|0.5 0|J|echo hi|autojump on\n3>\n5>");
    host.Execute("mox_tas_debug 1");
    host.Execute("mox_tas_real_controller_debug 4");
    plugin.Mark();
    host.Execute("mox_tas_play " + name);
    RunUntilPrinted("TAS script has ended after 6 ticks.\n");
    const auto texts = plugin.NewTexts();
    EXPECT_EQ(Printed("Length: 6 ticks\n"), 2) << "at the activation and at the start";
    EXPECT_EQ(Printed("[0] mov: (0.000000 1.000000), ang:0.500000 0.000000), btns:100000, cmds: echo hi;, "
                      "tools: {autojump}\n"),
              1);
    EXPECT_EQ(Printed("[3] mov: (0.000000 1.000000), ang:0.500000 0.000000), btns:100000, cmds: , tools:\n"),
              1);
    EXPECT_GE(std::count_if(
                  texts.begin(), texts.end(),
                  [](const std::string& text) { return text.rfind("ControllerMove tick count: ", 0) == 0; }),
              6);
}

// While a demo plays, the play and save commands are silent and do nothing.
TEST_F(TasPlayerInTestbed, DuringDemoPlaybackPlayAndSaveRawDoNothing) {
    DemoWriter demo;
    demo.Header("player", "sp_a1_intro1", 10.0f, 600);
    demo.SignOn(0).SyncTick(0).Packet(1).Packet(600).Stop(600);
    const std::filesystem::path file = std::filesystem::path(host.GameDirectory()) / (name + ".dem");
    demo.Save(file);
    WriteScript("start now\n0>0 1\n10>");
    host.Execute("playdemo " + name);
    host.RunFrames(5);
    std::filesystem::remove(file);
    ASSERT_EQ(plugin.CountNew("Playing demo from "), 1);
    plugin.Mark();
    const std::string lines[] = {"mox_tas_play " + name, "mox_tas_play", "mox_tas_save_raw",
                                 "mox_tas_save_raw x"};
    for (const std::string& line : lines) {
        host.Execute(line);
    }
    host.RunFrames(20);
    EXPECT_EQ(plugin.PluginPrints(), std::vector<std::string>{});
    EXPECT_EQ(plugin.CountNew("Error while opening"), 0);
}

// The controller's other debug lines: the engine's movement values, the time between input steps
// (the first from the clock's zero), and the server's jump input of each movement step.
TEST_F(TasPlayerInTestbed, ControllerDebugLinesShowTheInputSteps) {
    const TestbedClockSource* clock =
        host.Function<const TestbedClockSource* (*)()>("tier0", "TestbedClock")();
    host.LoadMap("sp_a1_intro1");
    host.RunLine("@input forward 1");
    plugin.Mark();
    host.Execute("mox_tas_real_controller_debug 1");
    host.RunFrames(1);
    EXPECT_EQ(plugin.PluginPrints(), std::vector<std::string>{"forwardmove: 175.00000, sidemove: 0.00000\n"});

    plugin.Mark();
    host.Execute("mox_tas_real_controller_debug 2");
    const auto start = clock->nowMs();
    host.RunFrames(1);
    host.AdvanceTime(16);
    host.RunFrames(1);
    // Past 36 minutes the microseconds leave an int's range.
    host.AdvanceTime(40 * 60 * 1000);
    host.RunFrames(1);
    EXPECT_EQ(plugin.PluginPrints(),
              (std::vector<std::string>{
                  "Time since last valid ControllerMove: " + std::to_string(start * 1000) + "us\n",
                  "Time since last valid ControllerMove: 16000us\n",
                  "Time since last valid ControllerMove: 2400000000us\n"}));

    host.Execute("mox_tas_real_controller_debug 3");
    WriteScript("start now\n0>0 0|0 0|J\n2>0 0|0 0|j\n4>");
    host.Execute("mox_tas_play " + name);
    plugin.Mark();
    host.RunFrames(4);
    int jumps = 0;
    int noJumps = 0;
    for (const auto& text : plugin.PluginPrints()) {
        jumps += text.starts_with("Jump input state at tick ") && text.ends_with(": true\n") ? 1 : 0;
        noJumps += text.starts_with("Jump input state at tick ") && text.ends_with(": false\n") ? 1 : 0;
    }
    EXPECT_EQ(jumps, 2);
    EXPECT_EQ(noJumps, 2);
}

// With a game interface window open the controller sends no movement and turns nothing, while the
// script's buttons still hold.
TEST_F(TasPlayerInTestbed, AnOpenGameWindowKeepsTheButtonsButNotTheMovement) {
    host.LoadMap("sp_a1_intro1");
    host.Execute("mox_tas_tools_enabled 0");
    WriteScript("start now\n0>0 1|5 0|J\n100>");
    host.Execute("mox_tas_play " + name);
    host.RunFrames(3);
    auto command = [&] {
        game::UserCommand cmd{};
        const int sequence = host.Function<int (*)()>("client", "Testbed_Client_LastSequence")();
        host.Function<bool (*)(int, int, game::UserCommand*)>("client", "Testbed_Client_Command")(0, sequence,
                                                                                                  &cmd);
        return cmd;
    };
    auto showUi = host.Function<void (*)(bool)>("engine", "Testbed_EngineVGui_SetGameUiVisible");
    const game::UserCommand before = command();
    EXPECT_EQ(before.forwardMove, 175.0f);
    EXPECT_EQ(before.mouseDx, -5);

    showUi(true);
    host.RunFrames(1);
    const game::UserCommand open = command();
    host.RunFrames(1);
    EXPECT_EQ(open.forwardMove, 0.0f);
    EXPECT_EQ(open.mouseDx, 0);
    EXPECT_EQ(open.buttons & game::kInJump, game::kInJump);
    EXPECT_EQ(command().viewAngles[1], open.viewAngles[1]) << "the view stands";

    showUi(false);
    host.RunFrames(1);
    EXPECT_EQ(command().forwardMove, 175.0f);
}

// Each game tree ships the map files of the levels the testbed knows, as the game does: a script
// that starts on one of its game's levels is taken.
TEST(TasStartLevels, EveryGameTreeHasTheMapFilesOfItsLevels) {
    struct TreeLevel {
        const char* game;
        const char* level;
    };
    std::filesystem::create_directories("tas");
    const std::string script = "tas/start_levels.d2uza";
    for (const TreeLevel& tree :
         {TreeLevel{"portal2", "mp_coop_doors"}, TreeLevel{"aperturetag", "gg_intro_wakeup"},
          TreeLevel{"twtm", "sp_a4_finale4"}, TreeLevel{"mel", "sp_a1_tramride"},
          TreeLevel{"reloaded", "sp_a1_pr_map_012"}}) {
        support::PluginInTestbed plugin(tree.game);
        ASSERT_TRUE(plugin.Load()) << tree.game;
        std::ofstream(script, std::ios::trunc) << "start map " << tree.level << "\n0>0 1\n10>";
        plugin.host.Execute("mox_tas_play start_levels");
        const auto printed = plugin.PluginPrints();
        EXPECT_NE(std::find(printed.begin(), printed.end(), "TAS script has been activated.\n"),
                  printed.end())
            << tree.game << " " << testing::PrintToString(plugin.NewTexts());
        plugin.host.Execute("mox_tas_stop");
    }
    std::filesystem::remove(script);
}

} // namespace
