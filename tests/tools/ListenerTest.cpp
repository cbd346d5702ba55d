// The game-event listener and the input mimic: spawn events printed on request, the engine's
// event list dumped, every registration removed at exit, and one player's input copied to the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/GameRecords.hpp"
#include "modules/Client.hpp"
#include "support/PluginInTestbed.hpp"
#include "tools/Imitator.hpp"
#include "Utils/Module.hpp"

namespace {

using support::PluginInTestbed;

// Fires game events and runs split-screen frames in the testbed, then compares the plugin's output
// with the host's own counters and with the commands the client module produced. The fixture does
// not load the plugin: each test does so itself, because one of them has to hide an event from the
// engine first. The last test needs no game and passes two commands straight through the mimic's
// Save and Apply.
class ListenerInTestbed : public testing::Test {
protected:
    // Asks the host for its own count, so the checks do not rest on what the plugin reports about
    // itself.
    int Value(const std::string& name) const { return plugin.host.EngineValue(name); }

    PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
};

TEST_F(ListenerInTestbed, SpawnEventsArePrintedWithTheSessionTickOnlyWhileDebugIsOn) {
    ASSERT_TRUE(plugin.Load());
    EXPECT_EQ(Value("event_listeners"), 2) << "one registration per spawn event";
    host.LoadMap("mp_coop_lobby_3");
    host.RunFrames(5);

    plugin.Mark();
    host.RunLine("@event player_spawn_blue userid=1");
    // The event did reach a listener, so the silence checked next comes from the debug setting and
    // not from a missing registration.
    EXPECT_EQ(Value("events_delivered"), 1);
    EXPECT_TRUE(plugin.PluginPrints().empty()) << testing::PrintToString(plugin.NewTexts());

    host.Execute("mox_debug_listener 1");
    plugin.Mark();
    host.RunLine("@event player_spawn_orange userid=2");
    const auto texts = plugin.NewTexts();
    ASSERT_GE(texts.size(), 3u) << testing::PrintToString(texts);
    int tick = -1;
    char name[64] = {};
    // Reads the tick, which varies, so that the next line can rebuild the whole text and compare
    // it exactly. The width of 63 leaves room for the terminator in name.
    ASSERT_EQ(std::sscanf(texts[0].c_str(), "[%d] Event fired: %63s", &tick, name), 2) << texts[0];
    EXPECT_EQ(texts[0], "[" + std::to_string(tick) + "] Event fired: player_spawn_orange\n");
    EXPECT_GT(tick, 0);
    EXPECT_TRUE(support::IsPluginPrint(plugin.NewLines()[0]));
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(texts[1].rfind("Game event \"player_spawn_orange\", Tick ", 0), 0u) << texts[1];
    EXPECT_EQ(texts[2], "- \"userid\" = \"2\"\n");

    plugin.Mark();
    host.RunLine("@event player_death");
    EXPECT_TRUE(plugin.PluginPrints().empty()) << "only the two spawn events are subscribed";
}

// The engine accepts the first event and refuses the second: the listener stays registered for
// the first, and exit must take it off the engine's list, or the engine calls code that is gone.
TEST_F(ListenerInTestbed, ARefusedSecondEventLeavesNoRegistrationBehindAfterExit) {
    // Has to come before Load, because the plugin registers its events while it loads.
    host.RunLine("@hide_event player_spawn_orange");
    ASSERT_TRUE(plugin.Load());
    // Made visible again only after loading, so the refusal has already happened.
    host.RunLine("@hide_event player_spawn_orange 0");
    const auto warnings = plugin.host.Log();
    const bool warned = std::any_of(warnings.begin(), warnings.end(), [](const testbed::LogLine& line) {
        return line.function == "DevWarning" &&
               line.text == "MOX: Failed to add event listener for player_spawn_orange!\n";
    });
    EXPECT_TRUE(warned);
    EXPECT_EQ(Value("event_listeners"), 1);

    host.Execute("mox_exit");
    host.RunFrames(2);
    ASSERT_FALSE(host.PluginLoaded());
    EXPECT_EQ(Value("event_listeners"), 0);
    // Taken before the event is fired: an unchanged count afterwards means that nobody received
    // it.
    const int delivered = Value("events_delivered");
    host.RunLine("@event player_spawn_blue");
    EXPECT_EQ(Value("events_delivered"), delivered);
}

TEST_F(ListenerInTestbed, DumpListsEveryNamedEventOfTheManager) {
    ASSERT_TRUE(plugin.Load());
    host.RunLine("@nameless_event");
    plugin.Mark();
    host.Execute("mox_dump_events");
    // Taken back before the comparison; the mark still stands, so the dump's lines can be read
    // afterwards.
    host.RunLine("@nameless_event 0");
    // The size of 8 includes the event without a name, so only seven names follow.
    const std::vector<std::string> expected = {
        "m_Size = 8\n",   "player_spawn_blue\n", "player_spawn_orange\n", "player_death\n",
        "portal_fired\n", "player_landed\n",     "player_jump\n",         "challenge_map_complete\n",
    };
    EXPECT_EQ(plugin.PluginPrints(), expected) << "the event without a name is skipped";
}

// Two split-screen players: with the mimic on, the second player's command carries the first's
// movement and buttons; in challenge mode only with cheats.
TEST_F(ListenerInTestbed, TheSecondSplitScreenPlayerMimicsTheFirst) {
    ASSERT_TRUE(plugin.Load());
    host.RunLine("@splitscreen 2");
    host.LoadMap("mp_coop_lobby_3");
    host.RunFrames(3);
    host.Function<void (*)(int, int, float)>("client", "Testbed_Client_SetMove")(0, 0, 1.0f);
    host.Function<void (*)(int, int)>("client", "Testbed_Client_SetButtons")(0, 0x4);
    // Runs two frames so that the new settings reach a fresh command, then fetches the latest one
    // of the second player, who has index 1.
    auto secondCommand = [&] {
        host.RunFrames(2);
        game::UserCommand command{};
        const int sequence = host.Function<int (*)()>("client", "Testbed_Client_LastSequence")();
        EXPECT_TRUE(host.Function<bool (*)(int, int, game::UserCommand*)>("client", "Testbed_Client_Command")(
            1, sequence, &command));
        return command;
    };
    // The baseline: only the first player was given movement, so the second's command has none
    // until the mimic is on.
    EXPECT_EQ(secondCommand().forwardMove, 0.0f);
    host.Execute("mox_mimic 1");
    auto copied = secondCommand();
    EXPECT_GT(copied.forwardMove, 0.0f);
    EXPECT_EQ(copied.buttons & 0x4, 0x4);
    // The mimic stays switched on from here; only challenge mode and then cheats change, so the
    // difference comes from them.
    host.Execute("sv_bonus_challenge 1");
    EXPECT_EQ(secondCommand().forwardMove, 0.0f) << "challenge mode without cheats";
    host.Execute("sv_cheats 1");
    EXPECT_GT(secondCommand().forwardMove, 0.0f);
}

TEST(Imitator, TheSecondPlayerGetsTheSavedAnglesMovementButtonsImpulseAndMouse) {
    auto* mimic = CreateZeroFilled<Imitator>();
    UserCommand first{};
    first.commandNumber = 7;
    first.viewAngles = {10.0f, 20.0f, 30.0f};
    first.forwardMove = 175.0f;
    first.sideMove = -175.0f;
    first.upMove = 5.0f;
    first.buttons = 0x202;
    first.impulse = 101;
    first.mouseDx = -12;
    first.mouseDy = 34;
    mimic->Save(&first);

    UserCommand second{};
    // Number and tick differ from the first command's 7 and 0, so copying the whole record instead
    // of the chosen fields would show below.
    second.commandNumber = 99;
    second.tickCount = 55;
    mimic->Apply(&second);
    EXPECT_EQ(second.viewAngles, first.viewAngles);
    EXPECT_EQ(second.forwardMove, 175.0f);
    EXPECT_EQ(second.sideMove, -175.0f);
    EXPECT_EQ(second.upMove, 5.0f);
    EXPECT_EQ(second.buttons, 0x202);
    EXPECT_EQ(second.impulse, 101);
    EXPECT_EQ(second.mouseDx, -12);
    EXPECT_EQ(second.mouseDy, 34);
    EXPECT_EQ(second.commandNumber, 99) << "the command's own number and tick stay";
    EXPECT_EQ(second.tickCount, 55);
    delete mimic;
}

} // namespace
