// Scaling the player's movement steps, on the plugin code linked into the test program.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "modules/Engine.hpp"
#include "modules/Server.hpp"
#include "support/StandInConsole.hpp"
#include "tools/PlayerResizer.hpp"

namespace {

struct StepCase {
    const char* name;
    bool cheats;
    float scale;
    Vector3f velocity;
    Vector3f newOrigin;
    Vector3f expected;
};

class ScaleMovement : public StandInConsole, public testing::WithParamInterface<StepCase> {
protected:
    void SetUp() override {
        StandInConsole::SetUp();
        sv_cheats = ConsoleVariable("sv_cheats");
        ASSERT_FALSE(!sv_cheats);
        resizer = CreateZeroFilled<PlayerResizer>();
    }

    void TearDown() override {
        sv_cheats.SetValue(0);
        delete resizer;
        sv_cheats = ConsoleVariable();
        StandInConsole::TearDown();
    }

    PlayerResizer* resizer = nullptr;
};

// From (100, 0, 0): a step of the speed's distance per tick is scaled, a jump far from it is not.
TEST_P(ScaleMovement, ScalesOnlyOrdinaryStepsWhileShrunkWithCheats) {
    const auto& param = GetParam();
    sv_cheats.SetValue(param.cheats ? 1 : 0);
    resizer->scale = param.scale;
    MoveData move{};
    move.velocity = param.velocity;
    move.origin = param.newOrigin;
    resizer->ScaleMovement(&move, Vector3f(100.0f, 0.0f, 0.0f));
    EXPECT_EQ(move.origin, param.expected);
    EXPECT_EQ(resizer->scale, param.cheats ? param.scale : 1.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScaleMovement,
    testing::Values(
        StepCase{"OrdinaryStepHalved", true, 0.5f, {600, 0, 0}, {110, 0, 0}, {105, 0, 0}},
        StepCase{"StepWithinTenUnitsOfTheSpeed", true, 0.5f, {0, 0, 0}, {109, 0, 0}, {104.5f, 0, 0}},
        StepCase{"TeleportKept", true, 0.5f, {600, 0, 0}, {500, 0, 0}, {500, 0, 0}},
        StepCase{"GrowingKeepsTheStep", true, 2.0f, {600, 0, 0}, {110, 0, 0}, {110, 0, 0}},
        StepCase{"WithoutCheatsTheScaleIsOne", false, 0.5f, {600, 0, 0}, {110, 0, 0}, {110, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlayerResizerStart, SizesAreTheEnginesButNothingIsPending) {
    auto* resizer = CreateZeroFilled<PlayerResizer>();
    EXPECT_FALSE(resizer->pending);
    EXPECT_EQ(resizer->scale, 1.0f);
    EXPECT_EQ(resizer->vectors[PlayerResizer::StandingView], Vector3f(0, 0, 64));
    EXPECT_EQ(resizer->vectors[PlayerResizer::DuckView], Vector3f(0, 0, 28));
    EXPECT_EQ(resizer->vectors[PlayerResizer::StandingHullMax], Vector3f(16, 16, 72));
    EXPECT_EQ(resizer->vectors[PlayerResizer::DuckHullMin], Vector3f(-16, -16, 0));
    delete resizer;
}

// Built over memory that holds garbage, as a resizer made by a plain new may be, and destroyed
// where there is no engine and no server: nothing may be written back to an engine that is not
// there.
TEST(PlayerResizerStart, DestroyedWithoutAnEngineWritesNothing) {
    Engine* const savedEngine = engine;
    Server* const savedServer = server;
    engine = nullptr;
    server = nullptr;
    alignas(PlayerResizer) unsigned char storage[sizeof(PlayerResizer)];
    std::memset(storage, 0xA5, sizeof(storage));
    // Keeps the compiler from dropping the garbage as stores the constructor overwrites.
    asm volatile("" : : "r"(storage) : "memory");
    auto* resizer = new (storage) PlayerResizer();
    EXPECT_EQ(resizer->defaultViewVectors, nullptr);
    EXPECT_FALSE(resizer->pending);
    resizer->~PlayerResizer();
    engine = savedEngine;
    server = savedServer;
}

} // namespace
