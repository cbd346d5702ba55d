// The game's button commands in the stand-in client: "+name" and "-name" press and release a button
// of the split-screen player whose command buffer runs them, a button held by two keys stays down
// until both let go, and a key's press and release within one frame still reach that frame's command.
#include <gtest/gtest.h>

#include <string>

#include "common/GameRecords.hpp"
#include "host/Host.hpp"

namespace {

class ButtonCommands : public testing::Test {
protected:
    // The buttons of the user's command built in the last frame.
    int Buttons(int user) const {
        game::UserCommand command{};
        const int sequence = host.Function<int (*)()>("client", "Testbed_Client_LastSequence")();
        host.Function<bool (*)(int, int, game::UserCommand*)>("client", "Testbed_Client_Command")(
            user, sequence, &command);
        return command.buttons;
    }

    // Text appended to a slot's command buffer, as the engine's client command does for that slot.
    void Queue(int slot, const std::string& text) {
        host.Function<int (*)(int)>("engine", "Testbed_Engine_SetActiveSlot")(slot);
        using ClientCommand = void(__attribute__((thiscall))*)(void*, const char*);
        void* client = host.Function<void* (*)(const char*, int*)>("engine", "CreateInterface")(
            "VEngineClient015", nullptr);
        auto* table = *static_cast<void* const**>(client);
        reinterpret_cast<ClientCommand>(table[104])(client, text.c_str());
        host.Function<int (*)(int)>("engine", "Testbed_Engine_SetActiveSlot")(0);
    }

    testbed::Host host;
};

TEST_F(ButtonCommands, KeysHoldAButtonUntilTheLastOneLetsGo) {
    host.LoadMap("sp_a1_intro1");
    struct Step {
        const char* line;
        bool held;
    };
    const Step steps[] = {
        {"+jump 32", true}, {"+jump 33", true}, {"-jump 32", true}, {"-jump 33", false},
        {"+duck", false},   {"-duck", false},   {"+jump", true},    {"-jump", false},
    };
    for (const Step& step : steps) {
        host.Execute(step.line);
        host.RunFrames(1);
        EXPECT_EQ((Buttons(0) & game::kInJump) != 0, step.held) << step.line;
    }
    // A key's press and release within one frame still reach that frame's command; a typed release
    // (without a key) clears the button whole.
    host.Execute("+duck 40; -duck 40");
    host.RunFrames(1);
    EXPECT_NE(Buttons(0) & game::kInDuck, 0) << "pressed and released within the frame";
    host.RunFrames(1);
    EXPECT_EQ(Buttons(0) & game::kInDuck, 0);
    host.Execute("+duck; -duck");
    host.RunFrames(1);
    host.RunFrames(1);
    EXPECT_EQ(Buttons(0) & game::kInDuck, 0);
}

TEST_F(ButtonCommands, ASlotsBufferPressesThatSlotsButton) {
    host.Function<void (*)(int)>("engine", "Testbed_Engine_SetSecondSlot")(1);
    host.LoadMap("mp_coop_lobby_3");
    Queue(1, "+attack");
    host.RunFrames(2);
    EXPECT_NE(Buttons(1) & game::kInAttack, 0);
    EXPECT_EQ(Buttons(0) & game::kInAttack, 0);
    Queue(1, "-attack");
    host.RunFrames(2);
    EXPECT_EQ(Buttons(1) & game::kInAttack, 0);
}

} // namespace
