// The coop channel between two machines: this process hosts a coop game with the plugin loaded,
// a second testbed process joins it as the partner with its own copy of the plugin. Messages go
// both ways as chat lines; the host holds its messages until the partner has announced itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/FakeEngine.hpp"
#include "support/PluginInTestbed.hpp"
#include "support/StandInConsole.hpp"
#include "support/TestbedProcess.hpp"
#include "Utils/CoopMessages.hpp"
#include "Utils/QueueBound.hpp"

namespace {

class CoopChannel : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin.Load()); }

    std::vector<std::string> ChatLines() const { return support::ChatLines(host); }

    int Executed(const std::string& line) const {
        const auto log = host.ExecutionLog();
        return static_cast<int>(std::count_if(
            log.begin(), log.end(), [&](const testbed::ExecutedLine& entry) { return entry.line == line; }));
    }

    support::PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
};

TEST_F(CoopChannel, HostQueuesUntilThePartnerIsReadyAndOnlyThePartnersWordIsActedOn) {
    const std::filesystem::path folder = support::FreshFolder("coop-channel");
    const std::filesystem::path script = folder / "partner.txt";
    const std::filesystem::path output = folder / "partner.out";
    // The partner loads its level late, so that the host's message waits for it.
    std::ofstream(script) << "@coop partner " << folder.generic_string() << "\n"
                          << "name orange\n"
                          << "@frames 60\n"
                          << "@map mp_coop_lobby_3\n"
                          << "@frames 60\n"
                          << "say hello from orange\n"
                          << "@frames 60\n"
                          << "say !MOX:coop-reset:#G0\n"
                          << "@frames 60\n"
                          << "name x: !MOX:coop-reset:\n"
                          << "say hi\n"
                          << "@frames 60\n"
                          << "@coop leave\n";
    const std::string command = support::TestbedCommand({script.string()}, output);
    std::atomic<int> status{-1};
    std::thread partner([&] { status = std::system(command.c_str()); });

    host.RunLine("@coop host " + folder.generic_string());
    host.Execute("name blue");
    host.LoadMap("mp_coop_lobby_3");
    host.Execute("mox_coop_reset_progress");
    host.RunFrames(5);
    EXPECT_EQ(Executed("mp_mark_all_maps_incomplete"), 1) << "the host resets its own progress at once";
    EXPECT_EQ(Executed("say !MOX:coop-reset:"), 0) << "held back: the partner has not announced itself";

    host.RunFrames(400);
    host.RunLine("@coop leave");
    partner.join();
    ASSERT_EQ(status, 0);

    EXPECT_EQ(Executed("say !MOX:coop-reset:"), 1) << "sent once the partner was ready";
    EXPECT_EQ(Executed("mp_mark_all_maps_incomplete"), 1)
        << "its own line coming back, a malformed line and a name holding the marker reset nothing";
    EXPECT_EQ(ChatLines(),
              (std::vector<std::string>{"orange: hello from orange\n", "orange: !MOX:coop-reset:#G0\n",
                                        "x: !MOX:coop-reset:: hi\n"}))
        << "the sync and the reset are kept off the host's chat; the rest is plain chat";

    const std::string transcript = support::FileText(output);
    EXPECT_EQ(transcript.find("!MOX:__sync"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("blue: !MOX:coop-reset:\n"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("mp_mark_all_maps_incomplete"), std::string::npos)
        << "the partner reset its progress on the host's word\n"
        << transcript;
    EXPECT_NE(transcript.find("orange: hello from orange\n"), std::string::npos) << transcript;
    std::filesystem::remove_all(folder);
}

TEST_F(CoopChannel, OutsideCoopNothingIsSentOrQueued) {
    host.LoadMap("sp_a1_intro1");
    host.Execute("mox_coop_reset_progress");
    host.RunFrames(5);
    EXPECT_EQ(Executed("mp_mark_all_maps_incomplete"), 0);
    host.Execute("say !MOX:coop-reset:");
    host.RunFrames(5);
    EXPECT_TRUE(ChatLines().empty()) << "a message said by hand is still kept off the chat";
    EXPECT_EQ(Executed("mp_mark_all_maps_incomplete"), 0) << "but this machine's own word resets nothing";
}

// The host holds its messages for a partner that has not announced itself across a level change
// within the coop game, as the timer's messages at a level's end need, and not beyond the game,
// which ends when the host leaves the server (before, the menu's session said them into the void).
// The partner's announcement sends what is held, in order.
TEST_F(CoopChannel, TheHostHoldsItsMessagesAcrossLevelChangesUntilItLeavesTheGame) {
    host.LoadMap("mp_coop_lobby_3");
    host.Execute("mox_toast_net_create held before");
    host.Disconnect();
    host.LoadMap("mp_coop_lobby_3");
    host.Execute("mox_toast_net_create held 1");
    host.Execute("mox_toast_net_create held 2");
    host.ChangeLevel("mp_coop_doors");
    host.Execute("mox_toast_net_create held 3");
    const std::size_t sent = host.ExecutionLog().size();
    host.Function<void (*)(int, const char*, const char*)>("server", "Testbed_Server_SayAs")(
        2, "orange", "!MOX:__sync:ready#00");
    host.RunFrames(3);

    const auto log = host.ExecutionLog();
    auto said = [&](std::size_t from, std::size_t to) {
        std::vector<std::string> lines;
        for (std::size_t i = from; i < to; ++i) {
            if (log[i].line.rfind("say !MOX:nettoast:", 0) == 0) {
                lines.push_back(log[i].line);
            }
        }
        return lines;
    };
    EXPECT_EQ(said(0, sent), std::vector<std::string>{}) << "nothing is said before, not even in the menu";
    EXPECT_EQ(said(sent, log.size()),
              (std::vector<std::string>{"say !MOX:nettoast:held#001#00", "say !MOX:nettoast:held#002#00",
                                        "say !MOX:nettoast:held#003#00"}));
}

// The sender in this process, bound to the stand-in console; the engine is the test's.
class CoopSender : public StandInConsole {
protected:
    void SetUp() override {
        StandInConsole::SetUp();
        sv_portal_players = ConsoleVariable("sv_portal_players");
    }

    void TearDown() override {
        CoopMessages::Reset();
        sv_portal_players = ConsoleVariable();
        StandInConsole::TearDown();
    }

    support::FakeEngine fake;
};

TEST_F(CoopSender, RefusesAMessageLongerThanAChatLineCanCarryAndQueuesOneThatFits) {
    sv_portal_players.SetValue(2);
    // "!MOX:test:" and the payload: the said text may have 221 characters.
    const std::string fits(221 - 10, 'a');
    const std::string tooLong(fits.size() + 1, 'a');
    CoopMessages::Send("test", tooLong.data(), static_cast<int>(tooLong.size()));
    EXPECT_EQ(CoopMessages::QueuedCount(), 0u);
    const auto lines = NewLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].function, "Warning");
    EXPECT_EQ(lines[0].text,
              "MOX: Coop message \"test\" is too long for the chat (222 characters, at most 221).\n");

    CoopMessages::Send("test", fits.data(), static_cast<int>(fits.size()));
    EXPECT_EQ(CoopMessages::QueuedCount(), 1u) << "held until the partner is ready";
    EXPECT_TRUE(NewLines().empty());

    // Escaped bytes count three characters each.
    const std::string escaped(71, ' ');
    CoopMessages::Send("test", escaped.data(), static_cast<int>(escaped.size()));
    EXPECT_EQ(CoopMessages::QueuedCount(), 1u);
}

// A partner that never announces itself: the queue keeps a bound's worth and the console says once
// that the rest is dropped; once the coop game ends the queue is empty and a new game may say so again.
TEST_F(CoopSender, HoldsABoundedQueueAndSaysOnceThatItDropsTheRest) {
    sv_portal_players.SetValue(2);
    for (int game = 0; game < 2; ++game) {
        SCOPED_TRACE(game);
        for (std::size_t i = 0; i < QueueBound::MaxEntries + 5; ++i) {
            CoopMessages::Send("test", "ab", 2);
        }
        EXPECT_EQ(CoopMessages::QueuedCount(), QueueBound::MaxEntries);
        const auto lines = NewLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].function, "Warning");
        EXPECT_EQ(lines[0].text, "MOX: The coop partner has not announced itself: 1024 messages wait for it, "
                                 "later ones are dropped.\n");
        CoopMessages::EndGame();
        EXPECT_EQ(CoopMessages::QueuedCount(), 0u);
    }
}

TEST_F(CoopSender, OutsideCoopNothingIsQueued) {
    sv_portal_players.SetValue(1);
    CoopMessages::Send("test", "ab", 2);
    EXPECT_EQ(CoopMessages::QueuedCount(), 0u);
    EXPECT_TRUE(NewLines().empty());
}

} // namespace
