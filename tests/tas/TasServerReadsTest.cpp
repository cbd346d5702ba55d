// The TAS tools' reads of the game through the Server module, bound to the stand-in server.dll
// loaded into the test process.
#include <gtest/gtest.h>

#include <optional>

#include "modules/Server.hpp"
#include "support/FakeEngine.hpp"
#include "support/StandInConsole.hpp"
#include "tas/AutoAimTool.hpp"
#include "tas/AutoStrafeTool.hpp"
#include "Utils/FunctionHook.hpp"

namespace {

// Gives each test a newly initialised Server in the global pointer, with a map loaded. The base
// set-up runs first and its tear-down last, so the console surrounds the module's whole life.
class TasServerReads : public StandInConsole {
protected:
    void SetUp() override {
        StandInConsole::SetUp();
        server = CreateZeroFilled<Server>();
        // A fatal failure here skips the test body, but TearDown still runs and deletes the
        // object.
        ASSERT_TRUE(server->Init());
        host.LoadMap("sp_a1_intro1");
    }

    void TearDown() override {
        // Hooks go off while the Server still exists, so no hooked call can reach a deleted
        // object.
        FunctionHook::DisableAll();
        delete server;
        server = nullptr;
        StandInConsole::TearDown();
    }

    support::FakeEngine fake;
};

TEST_F(TasServerReads, AutoAimTakesTheEyeOfTheSlotsPlayer) {
    const auto* defaults = host.Function<const float*>("server", "Testbed_DefaultViewVectors");
    ASSERT_NE(defaults, nullptr);
    TasPlayerInfo info;
    const std::optional<Vector3f> eye = AutoAimTool::PlayerViewOffset(info);
    ASSERT_TRUE(eye.has_value());
    EXPECT_EQ(*eye, Vector3f(defaults[0], defaults[1], defaults[2]));
    // Guards against a match between two all-zero vectors.
    EXPECT_GT(eye->z, 0.0f);

    info.slot = 1;
    EXPECT_FALSE(AutoAimTool::PlayerViewOffset(info).has_value()) << "no second player in single player";
}

TEST_F(TasServerReads, AutoStrafePlansWithTheEnginesMovementVariables) {
    auto vars = AutoStrafeTool::ServerMovementVars();
    ASSERT_TRUE(vars.has_value());
    EXPECT_EQ(vars->friction, 4.0f);
    EXPECT_EQ(vars->stopSpeed, 100.0f);
    EXPECT_EQ(vars->accelerate, 10.0f);
    EXPECT_EQ(vars->airAccelerate, 5.0f) << "the air takes sv_paintairacceleration";

    // Changing the variables between two calls shows that values are read anew each time: friction
    // goes from 4 to 5.5.
    host.Execute("sv_friction 5.5");
    host.Execute("sv_paintairacceleration 15");
    vars = AutoStrafeTool::ServerMovementVars();
    ASSERT_TRUE(vars.has_value());
    EXPECT_EQ(vars->friction, 5.5f);
    EXPECT_EQ(vars->airAccelerate, 15.0f);

    // One unbound variable is enough to empty the whole result.
    sv_friction = ConsoleVariable();
    EXPECT_FALSE(AutoStrafeTool::ServerMovementVars().has_value()) << "a variable the engine lacks";
    // The variable is global, so it is bound again by name for whatever test runs next.
    sv_friction = ConsoleVariable("sv_friction");
}

} // namespace
