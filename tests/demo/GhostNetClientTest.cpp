// The network ghost client against a ghost server of the tests' own (Python, on loopback): joins,
// poses, peers, chat, countdowns and synchronised starts, and servers that send what they should
// not. Sockets live in real time, so these tests run frames for real time too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/DrawRecord.hpp"
#include "support/GhostServer.hpp"
#include "support/PluginInTestbed.hpp"
#include "support/ProcessMemory.hpp"
#include "support/TestbedProcess.hpp"

namespace {

using nlohmann::json;
using support::GhostServer;

constexpr std::uint32_t Peer = 7;

json Pose(float x, float y = 0, float z = 0) {
    return json::array({"pose", {x, y, z, 0, 90, 0}});
}

json Str(const std::string& text) {
    return json::array({"str", text});
}

// A server action: `message` at `ms` after the client joined.
json At(int ms, json message, const std::string& via = "tcp") {
    return {{"at_ms", ms}, {"send", std::move(message)}, {"via", via}};
}

json PeerJoin(int ms, const std::string& name = "Bob", const std::string& map = "sp_a1_intro1",
              const std::string& model = "models/props/metal_box.mdl") {
    return At(ms, {2, Peer, Str(name), Pose(100), Str(model), Str(map)});
}

class GhostNet : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.Load());
        host().LoadMap("sp_a1_intro1");
        host().Execute("ghost_name Alice");
    }

    testbed::Host& host() { return plugin.host; }

    static std::string ConnectLine(GhostServer& server) {
        return "ghost_connect 127.0.0.1 " + std::to_string(server.Port());
    }

    // The chat lines that end a `ghost_connect`: its success or one of its failures.
    int ConnectResults() const {
        return ChatCount("Successfully connected") + ChatCount("Timeout reached!") +
               ChatCount("Cannot connect") + ChatCount("Error\n");
    }

    // `ghost_connect` returns at once; frames run until its result is in the chat.
    void Connect(GhostServer& server) {
        const int results = ConnectResults();
        host().Execute(ConnectLine(server));
        EXPECT_TRUE(RunUntil([&] { return ConnectResults() > results; }, 10000))
            << "the connect has no result";
    }

    // Runs frames in real time until `done` holds, at most `ms` milliseconds.
    bool RunUntil(const std::function<bool()>& done, int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) {
                return true;
            }
            host().RunWallClock(50);
        }
        return done();
    }

    int ChatCount(const std::string& text) const {
        int count = 0;
        for (const auto& line : support::ChatLines(plugin.host)) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    bool Connected() {
        const std::size_t from = host().LogSize();
        host().Execute("ghost_name Alice");
        return host().Transcript(from).find("Cannot change name while connected") != std::string::npos;
    }

    int Props() const {
        return plugin.host.Function<int (*)(const char*, int*)>("server", "Testbed_Server_CountNamed")(
            "_ghost_normal", nullptr);
    }

    std::string PropKey(const char* key) const {
        int index = -1;
        plugin.host.Function<int (*)(const char*, int*)>("server", "Testbed_Server_CountNamed")(
            "_ghost_normal", &index);
        char text[256] = "";
        if (index < 0 || plugin.host.Function<int (*)(int, const char*, char*, int)>(
                             "server", "Testbed_Server_EntityKey")(index, key, text, sizeof(text)) < 0) {
            return "(none)";
        }
        return text;
    }

    // How often the console showed a line since the plugin loaded (toasts are echoed there).
    int Shown(const std::string& line) const {
        int count = 0;
        for (const auto& entry : plugin.host.Log()) {
            count += entry.text == line ? 1 : 0;
        }
        return count;
    }

    // A dropped connection reads as gone before the network thread has handed its toast to the
    // game thread: frames run until the toast shows, then a few more, and it shows once.
    void ExpectDisconnectedShownOnce() {
        EXPECT_TRUE(RunUntil([&] { return Shown("You have been disconnected\n") > 0; }));
        host().RunFrames(2);
        EXPECT_EQ(Shown("You have been disconnected\n"), 1);
    }

    int Executed(const std::string& line) const {
        int count = 0;
        for (const auto& entry : plugin.host.ExecutionLog()) {
            count += entry.line == line ? 1 : 0;
        }
        return count;
    }

    // Frames the game gets through in a second of wall clock, each frame paced as RunWallClock
    // paces them.
    double FramesPerSecond(int ms) {
        const auto start = std::chrono::steady_clock::now();
        int frames = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms)) {
            host().RunWallClock(1);
            ++frames;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return frames / took.count();
    }

    // Waits in real time, running no frame, until `done` holds, at most `ms` milliseconds.
    static bool WaitWithoutFrames(const std::function<bool()>& done, int ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    support::PluginInTestbed plugin;
};

TEST_F(GhostNet, JoinsSendsItsPoseByUdpAndLeaves) {
    GhostServer server;
    const auto start = std::chrono::steady_clock::now();
    Connect(server);
    EXPECT_EQ(ChatCount("Successfully connected to the server!\n0 other players connected\n"), 1);
    ASSERT_TRUE(Connected());

    const auto joins = server.Received("JOIN");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0]["name"], "Alice");
    EXPECT_EQ(joins[0]["map"], "sp_a1_intro1");
    EXPECT_EQ(joins[0]["model"], "models/props/food_can/food_can_open.mdl");
    EXPECT_EQ(joins[0]["tcp_only"], 0);
    EXPECT_NE(joins[0]["udp_port"], 0);
    EXPECT_EQ(joins[0]["unread"], "");

    // Four poses may take longer on a loaded machine; however long it took, there is at most one
    // every 50 ms since the connection began.
    host().RunWallClock(600);
    RunUntil([&] { return server.Received("POSE").size() >= 4; });
    const auto poses = server.Received("POSE");
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(poses.size(), 4u);
    EXPECT_LE(poses.size(), static_cast<std::size_t>(elapsed.count() / 50 + 1))
        << "at most one pose every 50 ms";
    for (const auto& pose : poses) {
        EXPECT_EQ(pose["via"], "udp");
        EXPECT_EQ(pose["id"], 1);
        EXPECT_EQ(pose["unread"], "");
    }

    host().Execute("ghost_disconnect");
    EXPECT_FALSE(Connected());
    EXPECT_TRUE(RunUntil([&] { return server.Received("LEAVE").size() == 1; }, 3000));
    ExpectDisconnectedShownOnce();
    EXPECT_EQ(host().OffThreadCalls(), std::vector<std::string>{});
}

TEST_F(GhostNet, RefusesToConnectWithoutANameOrTwice) {
    GhostServer server;
    host().Execute("ghost_name");
    std::size_t from = host().LogSize();
    host().Execute(ConnectLine(server));
    EXPECT_NE(host().Transcript(from).find("Please change your name with \"ghost_name\" before connecting"),
              std::string::npos);
    EXPECT_TRUE(server.Received("JOIN").empty());

    host().Execute("ghost_name Alice");
    Connect(server);
    from = host().LogSize();
    host().Execute(ConnectLine(server));
    EXPECT_NE(host().Transcript(from).find("You must disconnect from your current ghost server"),
              std::string::npos);
    EXPECT_EQ(server.Received("JOIN").size(), 1u);
}

TEST_F(GhostNet, APeerBecomesAGhostThatFollowsOnlyTheServersPoses) {
    host().Execute("ghost_type 3");
    GhostServer server(json::array({
        PeerJoin(100),
        At(200, {2, 8, Str("Carol"), Pose(0), Str(""), Str("")}),
        At(300, {9, Peer, Pose(200, 10, 0)}, "udp"),
        At(600, {9, Peer, Pose(5000, 5000, 0)}, "udp_other"),
        At(600, {7, Peer, Str("hi %n %s")}),
        At(600, {7, 99, Str("from nobody")}),
        At(700, {6, 0, json::array({"u32", 0xABCD})}, "udp"),
        At(700, {10, Peer, Str("1:23.456")}),
        At(800, {3, 8}),
    }));
    Connect(server);
    ASSERT_TRUE(RunUntil([&] { return ChatCount("Bob: hi %n %s") == 1; }));
    host().RunWallClock(500);
    EXPECT_EQ(Shown("Bob has connected in sp_a1_intro1!\n"), 1);
    EXPECT_EQ(Shown("Carol has connected in the menu!\n"), 1);
    EXPECT_EQ(Shown("Bob has finished in 1:23.456\n"), 1);
    EXPECT_EQ(Shown("Carol has disconnected!\n"), 1);

    EXPECT_EQ(Props(), 1);
    EXPECT_EQ(PropKey("model"), "models/props/metal_box.mdl");
    EXPECT_EQ(PropKey("origin"), "200.000000 10.000000 16.000000")
        << "the pose from another port is not the server's";
    EXPECT_EQ(ChatCount("from nobody"), 0) << "a player the client does not know says nothing";

    const auto keepAlives = server.Received("KEEP_ALIVE");
    ASSERT_EQ(keepAlives.size(), 1u);
    EXPECT_EQ(keepAlives[0]["via"], "udp");
    EXPECT_EQ(keepAlives[0]["token"], 0xABCD);

    host().Execute("ghost_disconnect");
    // the engine removes killed entities at its next frame
    host().RunFrames(1);
    EXPECT_EQ(Props(), 0) << "disconnecting removes the ghosts' props";
    EXPECT_EQ(host().OffThreadCalls(), std::vector<std::string>{});
}

TEST_F(GhostNet, ChatAndPingGoToTheServer) {
    GhostServer server;
    std::size_t from = host().LogSize();
    host().Execute("ghost_message hi");
    EXPECT_NE(host().Transcript(from).find("You are not connected to a ghost server.\n"), std::string::npos);
    EXPECT_EQ(ChatCount("Alice: hi"), 0) << "nothing is shown as sent";
    Connect(server);
    host().Execute("ghost_message hello  there");
    EXPECT_EQ(ChatCount("Alice: hello there"), 1);
    host().Execute("ghost_ping");
    ASSERT_TRUE(RunUntil([&] { return ChatCount("Ping: ") == 1; }));
    const auto chats = server.Received("CHAT");
    ASSERT_EQ(chats.size(), 1u) << "the message typed before connecting was not kept";
    EXPECT_EQ(chats[0]["text"], "hello there");
    EXPECT_EQ(server.Received("PING").size(), 1u);
}

TEST_F(GhostNet, ALevelChangeIsAnnouncedAndAPeersLevelChangeMovesItsProp) {
    host().Execute("ghost_type 3");
    GhostServer server(json::array({
        PeerJoin(100),
        At(1500, {5, Peer, Str("sp_a1_intro3"), json::array({"u32", 120}), json::array({"u32", 900})}),
    }));
    Connect(server);
    ASSERT_TRUE(RunUntil([&] { return Shown("Bob has connected in sp_a1_intro1!\n") == 1; }));
    host().ChangeLevel("sp_a1_intro2");
    ASSERT_TRUE(RunUntil([&] { return !server.Received("LEVEL_CHANGE").empty(); }));
    const auto change = server.Received("LEVEL_CHANGE").front();
    EXPECT_EQ(change["map"], "sp_a1_intro2");
    EXPECT_EQ(change["split"], 0xFFFFFFFFu);
    EXPECT_EQ(change["total"], 0xFFFFFFFFu);
    EXPECT_EQ(Shown("Alice is now on sp_a1_intro2\n"), 1);
    EXPECT_EQ(Props(), 0) << "the peer stayed behind on the first map";

    host().ChangeLevel("sp_a1_intro3");
    EXPECT_TRUE(RunUntil([&] { return Props() == 1; })) << "the peer's level change brings it to ours";
    EXPECT_EQ(Shown("Bob is now on sp_a1_intro3 (2.000 -> 15.000)\n"), 1);
    EXPECT_EQ(host().OffThreadCalls(), std::vector<std::string>{});
}

TEST_F(GhostNet, TheRunsSplitsAndFinishReachTheServer) {
    GhostServer server;
    Connect(server);
    host().Execute("mox_speedrun_start");
    host().RunFrames(60);
    host().ChangeLevel("sp_a1_intro2");
    ASSERT_TRUE(RunUntil([&] { return !server.Received("LEVEL_CHANGE").empty(); }));
    const auto change = server.Received("LEVEL_CHANGE").front();
    EXPECT_EQ(change["map"], "sp_a1_intro2");
    EXPECT_GT(change["split"], 59);
    EXPECT_EQ(change["split"], change["total"]) << "the first split is the whole run so far";

    host().Execute("mox_speedrun_stop");
    ASSERT_TRUE(RunUntil([&] { return !server.Received("RUN_FINISHED").empty(); }));
    const std::string time = server.Received("RUN_FINISHED").front()["text"];
    EXPECT_EQ(time.find('.'), 1u) << time;
    EXPECT_EQ(Shown("Alice has finished in " + time + "\n"), 1);
    host().Execute("mox_speedrun_reset");
    host().ChangeLevel("sp_a1_intro3");
    ASSERT_TRUE(RunUntil([&] { return server.Received("LEVEL_CHANGE").size() == 2; }));
    EXPECT_EQ(server.Received("LEVEL_CHANGE")[1]["total"], 0xFFFFFFFFu) << "a reset forgets the run's total";
    EXPECT_EQ(server.Received("LEVEL_CHANGE")[1]["split"], 0xFFFFFFFFu) << "a session end forgets the split";
}

TEST_F(GhostNet, AServerCountdownCountsDownOnceAndRunsItsCommandsOnTheRestrictedPath) {
    GhostServer server(json::array({
        At(100, {8, 0, json::array({"u8", 0}), json::array({"u32", 3}), Str("echo before-countdown"),
                 Str("echo after-countdown")}),
        At(200, {8, 0, json::array({"u8", 1})}),
        At(300, {8, 0, json::array({"u8", 1})}, "udp"),
    }));
    Connect(server);
    ASSERT_TRUE(RunUntil([&] { return ChatCount("0! GO!") == 1; }, 12000));
    host().RunWallClock(2500);

    for (const char* number : {"3...", "2...", "1..."}) {
        EXPECT_EQ(ChatCount(number), 1) << number;
    }
    EXPECT_EQ(ChatCount("0! GO!"), 1);
    EXPECT_EQ(ChatCount("-1..."), 0) << "the repeated step 1 starts nothing";
    const auto log = plugin.ExecutedSince(0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "echo before-countdown @-1"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "echo after-countdown @-1"), 1);
    const auto acks = server.Received("COUNTDOWN");
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0]["step"], 1);
    EXPECT_EQ(acks[0]["via"], "tcp");
}

TEST_F(GhostNet, ACountdownOfTheLargestCountCountsItAsUnsigned) {
    GhostServer server(json::array({
        At(100, {8, 0, json::array({"u8", 0}), json::array({"u32", 0xFFFFFFFFu}), Str(""), Str("")}),
        At(200, {8, 0, json::array({"u8", 1})}),
    }));
    Connect(server);
    EXPECT_TRUE(RunUntil([&] { return ChatCount("4294967295...") == 1; }, 10000));
    EXPECT_EQ(ChatCount("-1..."), 0);
    const auto acks = server.Received("COUNTDOWN");
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0]["step"], 1);
}

TEST_F(GhostNet, TheServerStoppingDisconnectsAndRemovesTheGhosts) {
    host().Execute("ghost_type 3");
    GhostServer server(json::array({PeerJoin(100), {{"at_ms", 800}, {"server_stop", true}}}));
    Connect(server);
    ASSERT_TRUE(RunUntil([&] { return Props() == 1; }));
    EXPECT_TRUE(RunUntil([&] { return !Connected(); }));
    ExpectDisconnectedShownOnce();
    EXPECT_EQ(Props(), 0);
    EXPECT_EQ(host().OffThreadCalls(), std::vector<std::string>{});

    GhostServer next;
    Connect(next);
    EXPECT_TRUE(Connected()) << "a new connection after the old thread ended";
}

// Each case: a server that sends something it should not; the game goes on, nothing is run, the
// ghosts stay as they were.
struct HostileCase {
    const char* what;
    json script;
    const char* chat;
    int props;
    bool staysConnected;
    // The prop's origin: a ghost stands at the origin until its first pose.
    const char* origin = "0.000000 0.000000 16.000000";
};

TEST_F(GhostNet, HostileServersLeaveTheGameRunningAndUnchanged) {
    const std::string longName(10000, 'n');
    const HostileCase cases[] = {
        {"a string of 0xFFFFFFFF bytes",
         json::array({{{"at_ms", 100}, {"frame_hex", "0700000007ffffffff41"}}}), nullptr, 0, true},
        {"a NaN pose",
         json::array({PeerJoin(100), At(200, {9, Peer, Pose(200, 10, 0)}, "udp"),
                      At(300, {9, Peer, Pose(200, 10, 0)}, "udp"),
                      At(400,
                         {9, Peer,
                          json::array({"raw", "0000c07f0000000000000000000000000000"
                                              "000000000000"})},
                         "udp"),
                      // Again later, for a loaded machine whose client took its first poses late.
                      At(700, {9, Peer, Pose(200, 10, 0)}, "udp"),
                      At(750,
                         {9, Peer,
                          json::array({"raw", "0000c07f0000000000000000000000000000"
                                              "000000000000"})},
                         "udp")}),
         nullptr, 1, true, "200.000000 10.000000 16.000000"},
        {"a duplicate JOIN id", json::array({PeerJoin(100), PeerJoin(300, "Bob2")}), nullptr, 1, true},
        {"poses at the ends of the float range",
         json::array({PeerJoin(100), At(200, {9, Peer, Pose(3e38f, -3e38f, 0)}, "udp"),
                      At(300, {9, Peer, Pose(-3e38f, 3e38f, 0)}, "udp")}),
         nullptr, 1, true, nullptr},
        {"a countdown from another address",
         json::array({At(100,
                         {8, 0, json::array({"u8", 0}), json::array({"u32", 0}), Str("echo pwned"),
                          Str("echo pwned")},
                         "udp_other"),
                      At(200, {8, 0, json::array({"u8", 1})}, "udp_other")}),
         nullptr, 0, true},
        {"a step 1 without a step 0", json::array({At(100, {8, 0, json::array({"u8", 1})})}), nullptr, 0,
         true},
        {"a name made of conversions", json::array({PeerJoin(100, "%s%n%d"), At(300, {7, Peer, Str("x")})}),
         "%s%n%d: x", 1, true},
        {"a name of ten thousand characters",
         json::array({PeerJoin(100, longName), At(300, {7, Peer, Str("x")})}), "nnnnnnnn", 1, true},
        {"a model outside models/",
         json::array({PeerJoin(100, "Bob", "sp_a1_intro1", "models/../../cfg/autoexec.mdl")}), nullptr, 1,
         true},
        {"a frame cut short, then silence",
         json::array({{{"at_ms", 100}, {"stream_hex", "0000001007000000"}}}), nullptr, 0, true},
        {"a frame over 1 MiB", json::array({{{"at_ms", 100}, {"stream_hex", "00100001"}}}),
         "larger than 1 MiB", 0, false},
    };
    host().Execute("ghost_type 3");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GhostServer server(c.script);
        Connect(server);
        ASSERT_TRUE(Connected());
        host().RunWallClock(800);
        // What the case waits for may come later on a loaded machine; what must not happen has
        // had its time by then.
        if (c.chat != nullptr) {
            RunUntil([&] { return ChatCount(c.chat) > 0; });
        }
        if (!c.staysConnected) {
            RunUntil([&] { return !Connected(); });
        }
        EXPECT_EQ(Props(), c.props);
        if (c.props == 1 && c.origin == nullptr) {
            for (int frame = 0; frame < 10; ++frame) {
                host().RunWallClock(20);
                const std::string origin = PropKey("origin");
                EXPECT_EQ(origin.find("inf"), std::string::npos) << origin;
                EXPECT_EQ(origin.find("nan"), std::string::npos) << origin;
            }
        } else if (c.props == 1) {
            RunUntil([&] { return PropKey("origin") == c.origin; });
            EXPECT_EQ(PropKey("origin"), c.origin);
            EXPECT_EQ(PropKey("model"), c.what == std::string("a model outside models/")
                                            ? "models/props/food_can/food_can_open.mdl"
                                            : "models/props/metal_box.mdl");
        }
        if (c.chat != nullptr) {
            EXPECT_EQ(ChatCount(c.chat), 1);
        }
        EXPECT_EQ(Executed("echo pwned"), 0);
        EXPECT_EQ(Connected(), c.staysConnected);
        const auto start = std::chrono::steady_clock::now();
        host().Execute("ghost_disconnect");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        host().RunFrames(1);
        EXPECT_EQ(Props(), 0);
    }
    EXPECT_EQ(host().OffThreadCalls(), std::vector<std::string>{});
}

// A server that floods the client: the game keeps its pace (frames per wall-clock second against
// the same without a flood, loosely), its memory stays bounded, what could not be shown is counted
// on the console, and the client stays connected. In a level and in the menu, where no tick runs.
TEST_F(GhostNet, AFloodingServerLeavesTheGameRunningInBoundedMemory) {
    struct Case {
        const char* what;
        json flood;
        bool inMenu;
        const char* line;
    };
    const Case cases[] = {
        {"a chat flood", {{"kind", "chat"}, {"seconds", 4}}, false, "lines dropped.\n"},
        {"a chat flood in the menu", {{"kind", "chat"}, {"seconds", 4}}, true, "lines dropped.\n"},
        {"a JOIN flood", {{"kind", "join"}, {"seconds", 4}}, false, "the others are not shown.\n"},
    };
    // What the client may keep: a mebibyte of queued text, a thousand ghosts, the sanitizer's
    // quarantine of freed blocks. Without bounds a flood took gigabytes in seconds.
    constexpr std::uint64_t GrowthBound = 256u << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.inMenu) {
            host().Disconnect();
        }
        double calm = 0;
        {
            GhostServer server;
            Connect(server);
            ASSERT_TRUE(Connected());
            calm = FramesPerSecond(2000);
            host().Execute("ghost_disconnect");
        }
        GhostServer server(json::array(), {{"flood", c.flood}});
        const std::uint64_t before = support::ResidentBytes();
        const int ticksBefore = host().EngineValue("server_tick");
        Connect(server);
        ASSERT_TRUE(Connected());
        const double flooded = FramesPerSecond(3000);
        const std::uint64_t after = support::ResidentBytes();
        EXPECT_GT(flooded, calm / 4) << "calm " << calm << " frames/s, flooded " << flooded;
        EXPECT_LT(after - std::min(after, before), GrowthBound) << before << " -> " << after;
        if (!c.inMenu) {
            EXPECT_GT(host().EngineValue("server_tick") - ticksBefore, flooded) << "the ticks went on";
        }
        EXPECT_TRUE(RunUntil([&] {
            std::size_t shown = 0;
            for (const auto& entry : plugin.host.Log()) {
                shown += entry.text.find(c.line) != std::string::npos ? 1 : 0;
            }
            return shown >= 1;
        }));
        EXPECT_TRUE(Connected());
        const auto start = std::chrono::steady_clock::now();
        host().Execute("ghost_disconnect");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        host().RunFrames(2);
        EXPECT_EQ(Props(), 0);
        if (c.inMenu) {
            host().LoadMap("sp_a1_intro1");
        }
    }
    EXPECT_EQ(Shown("The ghost server sent more than 1024 players: the others are not shown.\n"), 1);
    EXPECT_EQ(host().OffThreadCalls(), std::vector<std::string>{});
}

// A connection's end ends what it started: its countdown, pending or running, and the lines and
// commands it queued. The next server's countdown steps find nothing of the first one's.
TEST_F(GhostNet, ACountdownEndsWithItsConnection) {
    const json stepZero =
        At(100, {8, 0, json::array({"u8", 0}), json::array({"u32", 3}), Str(""), Str("echo first-server")});
    const json stepOne = At(200, {8, 0, json::array({"u8", 1})});
    struct Case {
        const char* what;
        json script;
        bool userDisconnects;
    };
    const Case cases[] = {
        {"pending, then ghost_disconnect", json::array({stepZero}), true},
        {"running, then ghost_disconnect", json::array({stepZero, stepOne}), true},
        {"running, then the connection is lost",
         json::array({stepZero, stepOne, {{"at_ms", 400}, {"close", true}}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            GhostServer first(c.script);
            Connect(first);
            ASSERT_TRUE(RunUntil([&] { return first.Received("COUNTDOWN").size() == 1; }));
            host().RunWallClock(400);
            if (c.userDisconnects) {
                host().Execute("ghost_disconnect");
            }
            ASSERT_TRUE(RunUntil([&] { return !Connected(); }));
        }
        // The second server sends a step 1 of its own, which must not start the first's countdown.
        GhostServer second(json::array({At(100, {8, 0, json::array({"u8", 1})})}));
        Connect(second);
        host().RunWallClock(5000);
        EXPECT_EQ(ChatCount("3..."), 0);
        EXPECT_EQ(ChatCount("0! GO!"), 0);
        EXPECT_EQ(Executed("echo first-server"), 0);
        host().Execute("ghost_disconnect");
    }
}

TEST_F(GhostNet, ALostConnectionDropsTheLinesItQueued) {
    host().Execute("ghost_type 3");
    GhostServer server(json::array({PeerJoin(100),
                                    At(200, {7, Peer, Str("a last word")}),
                                    At(200, {8, 0, json::array({"u8", 0}), json::array({"u32", 0}),
                                             Str("echo queued-command"), Str("")}),
                                    {{"at_ms", 300}, {"close", true}}}));
    host().Execute(ConnectLine(server));
    // No frame runs from the connect on: what the server sent stays queued until the connection is
    // gone. A message typed tells whether the client is connected.
    auto connected = [&] {
        const std::size_t from = host().LogSize();
        host().Execute("ghost_message still there");
        return host().Transcript(from).find("You are not connected") == std::string::npos;
    };
    ASSERT_TRUE(WaitWithoutFrames(connected));
    ASSERT_TRUE(WaitWithoutFrames([&] { return !connected(); }));
    ExpectDisconnectedShownOnce();
    EXPECT_EQ(ChatCount("Successfully connected to the server!\n0 other players connected\n"), 1);
    EXPECT_EQ(ChatCount("a last word"), 0);
    EXPECT_EQ(Shown("Bob has connected in sp_a1_intro1!\n"), 0);
    EXPECT_EQ(Executed("echo queued-command"), 0);
    EXPECT_EQ(Props(), 0);
    EXPECT_EQ(host().OffThreadCalls(), std::vector<std::string>{});
}

// A server that stops reading while it asks for replies: the game thread never waits for it (a
// send that waited held the sends of the game thread for two seconds), and the client gives up on
// it.
TEST_F(GhostNet, AServerThatStopsReadingNeverHoldsTheGame) {
    GhostServer server(json::array(),
                       {{"stop_reading", true}, {"flood", {{"kind", "keep_alive"}, {"seconds", 80}}}});
    Connect(server);
    ASSERT_TRUE(Connected());
    std::chrono::steady_clock::duration longest{};
    // The replies fill the socket's buffer (megabytes on loopback) before the server is left. Under
    // wine the client's sends were not seen to stall within the test's time: there only the game's
    // pace is checked.
#ifdef _WIN32
    constexpr bool leavesTheServer = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
#else
    constexpr bool leavesTheServer = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(70);
#endif
    // Long lines fill the buffers on the way soon, however slowly a loaded machine runs the game.
    const std::string line = "ghost_message " + std::string(2000, 'x');
    while (Connected() && std::chrono::steady_clock::now() < end) {
        const auto start = std::chrono::steady_clock::now();
        host().Execute(line);
        host().RunWallClock(1);
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
    }
    EXPECT_LT(longest, std::chrono::milliseconds(1500));
    if (leavesTheServer) {
        EXPECT_FALSE(Connected()) << "a server that takes nothing is left";
        ExpectDisconnectedShownOnce();
    }
}

// A server that keeps taking a little of what it asks for is never left for taking nothing: what
// waits to be sent to it grows with its requests until the client leaves it, with one line, before
// a mebibyte waits. Before, that queue grew as long as the server went on.
TEST_F(GhostNet, AServerThatReadsTooLittleIsLeftBeforeWhatWaitsForItPassesAMebibyte) {
    GhostServer server(json::array(), {{"slow_reader", {{"bytes", 2048}, {"every_ms", 200}}},
                                       {"flood", {{"kind", "keep_alive"}, {"seconds", 90}}}});
    // What the client keeps for the server (one mebibyte, in a vector that may double), and the
    // sanitizer's quarantine of freed blocks.
#ifdef __SANITIZE_ADDRESS__
    constexpr std::uint64_t GrowthBound = 256u << 20;
#else
    constexpr std::uint64_t GrowthBound = 16u << 20;
#endif
    // Under wine the client's sends were not seen to stall (as with a server that stops reading):
    // nothing waits in the client, whose memory alone is checked there.
#ifdef _WIN32
    constexpr bool leavesTheServer = false;
    constexpr int waitMs = 10000;
#else
    constexpr bool leavesTheServer = true;
    constexpr int waitMs = 80000;
#endif
    const std::uint64_t before = support::ResidentBytes();
    Connect(server);
    ASSERT_TRUE(Connected());
    const std::string left =
        "The ghost server takes less than the game sends (1024 KiB waiting): disconnected.\n";
    const bool wasLeft = RunUntil([&] { return Shown(left) > 0; }, waitMs);
    const std::uint64_t after = support::ResidentBytes();
    EXPECT_LT(after - std::min(after, before), GrowthBound) << before << " -> " << after;
    if (leavesTheServer) {
        EXPECT_TRUE(wasLeft);
        EXPECT_FALSE(Connected());
        ExpectDisconnectedShownOnce();
        EXPECT_EQ(Shown(left), 1);
    }
}

// A chat flood: the console tells of the lines it drops as the flood begins, then at most every
// five seconds while it goes on, and once more when a second has passed without a drop; the lines
// together count every line the game did not show. Before, every frame that saw no new drop said so.
TEST_F(GhostNet, TheLinesAFloodDropsAreToldAtMostEveryFiveSecondsAndOnceMoreAfterIt) {
    host().Execute("ghost_update_rate 1000");
    GhostServer server(json::array(), {{"flood", {{"kind", "chat"}, {"seconds", 6}}}});
    const std::string prefix = "The ghost server sent more than the game can show: ";
    struct Report {
        std::int64_t at;
        unsigned count;
    };
    std::vector<Report> reports;
    std::size_t read = plugin.host.LogSize();
    auto takeReports = [&] {
        const auto log = plugin.host.Log();
        for (; read < log.size(); ++read) {
            unsigned count = 0;
            if (log[read].text.rfind(prefix, 0) == 0 &&
                std::sscanf(log[read].text.c_str() + prefix.size(), "%u lines dropped.", &count) == 1) {
                reports.push_back({host().NowMs(), count});
            }
        }
    };
    auto dropped = [&] {
        unsigned sum = 0;
        for (const auto& report : reports) {
            sum += report.count;
        }
        return static_cast<int>(sum);
    };
    // A report closer than five seconds to the one before comes after a second without a drop.
    auto floodTold = [&](std::int64_t floodOver) {
        if (reports.empty() || reports.back().at < floodOver) {
            return false;
        }
        const bool quiet = reports.size() > 1 && reports.back().at - reports[reports.size() - 2].at < 5000;
        return quiet || host().NowMs() - reports.back().at > 5500;
    };
    // One frame at a time, the clock moving with real time as the flood does, from the connect
    // until the flood is over and its last report has come.
    host().Execute(ConnectLine(server));
    int flooded = -1;
    std::int64_t floodOver = 0;
    for (int frame = 0; frame < 6000 && !(flooded >= 0 && floodTold(floodOver)); ++frame) {
        host().RunWallClock(1);
        takeReports();
        if (flooded < 0 && frame % 20 == 0 && (flooded = server.Flooded()) >= 0) {
            floodOver = host().NowMs();
        }
    }
    ASSERT_GE(flooded, 0) << "the flood did not end";
    ASSERT_TRUE(Connected());
    // The lines still waiting are shown with the clock moved on: they were not dropped.
    for (int frame = 0; frame < 400 && dropped() + ChatCount("Flooder: flood line") < flooded; ++frame) {
        host().AdvanceTime(1000);
        host().RunFrames(1);
        takeReports();
    }

    std::string told = "flood over at " + std::to_string(floodOver) + " ms; reports:";
    for (const auto& report : reports) {
        told += " " + std::to_string(report.count) + " at " + std::to_string(report.at);
    }
    ASSERT_GE(reports.size(), 3u) << "as the flood began, five seconds later, and after it\n" << told;
    for (std::size_t i = 1; i < reports.size(); ++i) {
        const std::int64_t gap = reports[i].at - reports[i - 1].at;
        EXPECT_GE(gap, i + 1 < reports.size() ? 5000 : 1000) << told;
    }
    for (const auto& report : reports) {
        EXPECT_GT(report.count, 0u);
    }
    EXPECT_EQ(dropped() + ChatCount("Flooder: flood line"), flooded) << told;
    EXPECT_TRUE(Connected());
}

TEST_F(GhostNet, AMalformedJoinReplyIsAnErrorAndConnectsNothing) {
    for (const char* reply : {"00000001ffffffff", "0000000100000001000000020000"}) {
        SCOPED_TRACE(reply);
        GhostServer server(json::array(), {{"join_reply_hex", reply}});
        const int errors = ChatCount("Error\n");
        Connect(server);
        EXPECT_EQ(ChatCount("Error\n"), errors + 1);
        EXPECT_FALSE(Connected());
    }
}

// The payload bytes, as hexadecimal text, of one player record of a join reply.
std::string RecordHex(std::uint32_t id, const std::string& name) {
    auto u32 = [](std::size_t value) {
        char text[9];
        std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(value));
        return std::string(text);
    };
    auto str = [&](const std::string& text) {
        std::string hex = u32(text.size());
        for (const unsigned char c : text) {
            char byte[3];
            std::snprintf(byte, sizeof(byte), "%02x", c);
            hex += byte;
        }
        return hex;
    };
    return u32(id) + str(name) + std::string(48, '0') + str("models/props/metal_box.mdl") +
           str("sp_a1_intro1");
}

TEST_F(GhostNet, AnIdTheJoinReplyHoldsTwiceIsOnePlayer) {
    host().Execute("ghost_type 3");
    const std::string reply = "00000001"
                              "00000002" +
                              RecordHex(Peer, "Bob") + RecordHex(Peer, "Bob2");
    GhostServer server(json::array({At(1000, {3, Peer})}), {{"join_reply_hex", reply}});
    Connect(server);
    EXPECT_EQ(ChatCount("Successfully connected to the server!\n1 other players connected\n"), 1);
    ASSERT_TRUE(RunUntil([&] { return Props() == 1; }));
    EXPECT_TRUE(RunUntil([&] { return Shown("Bob2 has disconnected!\n") == 1; }));
    host().RunFrames(2);
    EXPECT_EQ(Props(), 0) << "the one LEAVE removes the player";
}

TEST_F(GhostNet, AnAddressThatDoesNotResolveIsNamedAsTyped) {
    const auto start = std::chrono::steady_clock::now();
    host().Execute("ghost_connect not_an_address.invalid 5");
    const std::string refused =
        "Timeout reached! Cannot connect to the server at not_an_address.invalid:5.\n";
    // The connect time-out bounds the look-up; a margin for a loaded machine.
    EXPECT_TRUE(RunUntil([&] { return ChatCount(refused) > 0; }, 8000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(ChatCount(refused), 1);
    EXPECT_FALSE(Connected());
}

// A server that accepts and never answers: the game goes on through the thirty seconds the join
// waits (it stood still for them), a second connect and a new name are refused meanwhile, and then
// the wait ends with its message.
TEST_F(GhostNet, AServerThatNeverRepliesTimesOutAfterThirtySecondsWhileTheGameGoesOn) {
    GhostServer server(json::array(), {{"no_join_reply", true}});
    const auto start = std::chrono::steady_clock::now();
    host().Execute(ConnectLine(server));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1))
        << "the command returns at once";
    ASSERT_TRUE(RunUntil([&] { return !server.Received("JOIN").empty(); }));
    const std::size_t from = host().LogSize();
    host().Execute(ConnectLine(server));
    host().Execute("ghost_name Bob");
    host().Execute("ghost_ping");
    const std::string refusals = host().Transcript(from);
    EXPECT_NE(
        refusals.find("You must disconnect from your current ghost server before connecting to another.\n"),
        std::string::npos)
        << refusals;
    EXPECT_NE(refusals.find("Cannot change name while connected to a server.\n"), std::string::npos)
        << refusals;

    const std::string timeout =
        "Timeout reached! Can't connect to the server 127.0.0.1:" + std::to_string(server.Port()) + ".\n";
    const int ticks = host().EngineValue("server_tick");
    std::chrono::steady_clock::duration longest{};
    while (ChatCount(timeout) == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(45)) {
        const auto before = std::chrono::steady_clock::now();
        host().RunWallClock(50);
        longest = std::max(longest, std::chrono::steady_clock::now() - before);
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ChatCount(timeout), 1);
    EXPECT_GE(waited, std::chrono::seconds(29));
    EXPECT_LT(waited, std::chrono::seconds(40));
    EXPECT_LT(longest, std::chrono::seconds(2)) << "no frame waited for the server";
    EXPECT_GT(host().EngineValue("server_tick") - ticks, 300) << "the game ran through the wait";
    EXPECT_FALSE(Connected());
    EXPECT_EQ(server.Log().size(), 1u)
        << "the join request alone: the second connect and the ping sent nothing";
}

// A connect still waiting for its server ends at a disconnect, without a word, even when its
// result has been handed over but not yet shown; and at the unload, which then waits for no server.
TEST_F(GhostNet, AConnectUnderWayEndsAtADisconnectOrTheUnload) {
    auto quiet = [&] {
        return ChatCount("Successfully connected") + ChatCount("Timeout reached!") + ChatCount("Error\n") +
                   Shown("You have been disconnected\n") ==
               0;
    };
    {
        SCOPED_TRACE("the server has not answered");
        GhostServer silent(json::array(), {{"no_join_reply", true}});
        host().Execute(ConnectLine(silent));
        ASSERT_TRUE(RunUntil([&] { return !silent.Received("JOIN").empty(); }));
        const auto start = std::chrono::steady_clock::now();
        host().Execute("ghost_disconnect");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        host().RunWallClock(300);
        EXPECT_TRUE(quiet());
        EXPECT_FALSE(Connected());
    }
    {
        SCOPED_TRACE("the server has answered, no frame has run since");
        GhostServer server;
        host().Execute(ConnectLine(server));
        // A ping goes out only once the join is complete; the game thread has not yet seen it.
        ASSERT_TRUE(WaitWithoutFrames([&] {
            host().Execute("ghost_ping");
            return !server.Received("PING").empty();
        }));
        host().Execute("ghost_disconnect");
        host().RunWallClock(300);
        EXPECT_TRUE(quiet());
        EXPECT_FALSE(Connected());
    }
    GhostServer next;
    Connect(next);
    EXPECT_EQ(ChatCount("Successfully connected to the server!\n0 other players connected\n"), 1);
    host().Execute("ghost_disconnect");

    GhostServer silent(json::array(), {{"no_join_reply", true}});
    host().Execute(ConnectLine(silent));
    ASSERT_TRUE(RunUntil([&] { return !silent.Received("JOIN").empty(); }));
    const auto start = std::chrono::steady_clock::now();
    host().UnloadPlugin();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
        << "the unload waits for no server";
}

// The game goes on while the join waits for the server: a level loaded meanwhile is told to the
// server once the join is complete, as the join itself carried the level before.
TEST_F(GhostNet, ALevelLoadedWhileTheJoinWaitsIsToldToTheServer) {
    GhostServer server(json::array(), {{"join_reply_after_ms", 1500}});
    host().Execute(ConnectLine(server));
    host().ChangeLevel("sp_a1_intro2");
    ASSERT_TRUE(RunUntil([&] { return ConnectResults() > 0; }));
    ASSERT_TRUE(RunUntil([&] { return !server.Received("LEVEL_CHANGE").empty(); }));
    host().RunWallClock(300);
    const auto joins = server.Received("JOIN");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0]["map"], "sp_a1_intro1");
    const auto changes = server.Received("LEVEL_CHANGE");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]["map"], "sp_a1_intro2");
    EXPECT_EQ(Shown("Alice is now on sp_a1_intro2\n"), 1);
}

TEST_F(GhostNet, ANewLevelIsHeldWhileAnotherPlayerIsOnAnEarlierMapAndGoesOnOnceItArrives) {
    host().Execute("ghost_sync 1");
    GhostServer server(json::array({
        PeerJoin(100),
        At(6000, {5, Peer, Str("sp_a1_intro2"), json::array({"u32", 120}), json::array({"u32", 900})}),
    }));
    Connect(server);
    // The peer is known on the first map before the level changes (a loaded machine is slow).
    ASSERT_TRUE(RunUntil([&] { return Shown("Bob has connected in sp_a1_intro1!\n") == 1; }));
    host().ChangeLevel("sp_a1_intro2");
    host().RunFrames(3);
    EXPECT_EQ(Executed("pause"), 1) << "held: the peer is still on the first map";
    EXPECT_EQ(host().EngineValue("paused"), 1);
    EXPECT_EQ(Executed("unpause"), 0);

    // The peer arrives: three seconds of countdown on the paused overlay, then the game goes on.
    EXPECT_TRUE(RunUntil([&] { return Executed("unpause") == 1; }, 20000));
    EXPECT_EQ(host().EngineValue("paused"), 0);
}

TEST_F(GhostNet, AHeldLevelGoesOnWhenThePlayerItWaitsForLeaves) {
    host().Execute("ghost_sync 1");
    GhostServer server(json::array({PeerJoin(100), At(1500, {3, Peer})}));
    Connect(server);
    host().RunWallClock(300);
    host().ChangeLevel("sp_a1_intro2");
    host().RunFrames(3);
    ASSERT_EQ(host().EngineValue("paused"), 1);
    EXPECT_TRUE(RunUntil([&] { return Executed("unpause") == 1; }, 8000));
    EXPECT_EQ(host().EngineValue("paused"), 0);
}

// Whichever way the connection ends during a hold, the hold ends with it: the game goes on and
// the overlay does not come back at a later pause.
TEST_F(GhostNet, ADisconnectDuringAHeldLevelEndsTheHold) {
    struct Case {
        const char* what;
        json end;
        const char* map;
    };
    const Case cases[] = {
        {"ghost_disconnect", nullptr, "sp_a1_intro2"},
        {"the server stops", {{"at_ms", 1500}, {"server_stop", true}}, "sp_a1_intro3"},
        {"the connection is lost", {{"at_ms", 1500}, {"close", true}}, "sp_a1_intro4"},
    };
    host().Execute("ghost_sync 1");
    auto overlayShown = [&] {
        const auto paint = testbed::LastPaint(host(), 0);
        if (!paint) {
            return false;
        }
        for (const auto& call : paint->PluginCalls(kTestbedText)) {
            if (call.text == "Waiting for:") {
                return true;
            }
        }
        return false;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json script = json::array({PeerJoin(100)});
        if (!c.end.is_null()) {
            script.push_back(c.end);
        }
        GhostServer server(script);
        Connect(server);
        host().RunWallClock(300);
        const int unpaused = Executed("unpause");
        host().ChangeLevel(c.map);
        host().RunFrames(3);
        ASSERT_EQ(host().EngineValue("paused"), 1);
        EXPECT_TRUE(overlayShown());
        if (c.end.is_null()) {
            host().Execute("ghost_disconnect");
        }
        EXPECT_TRUE(RunUntil([&] { return !Connected(); }, 5000));
        EXPECT_TRUE(RunUntil([&] { return host().EngineValue("paused") == 0; }, 3000));
        EXPECT_EQ(Executed("unpause"), unpaused + 1);

        host().Execute("pause");
        host().RunFrames(3);
        EXPECT_EQ(host().EngineValue("paused"), 1);
        EXPECT_FALSE(overlayShown());
        host().Execute("unpause");
        host().RunFrames(1);
    }
}

// Another player arriving on this map while nothing is held starts no countdown: the player's own
// pause later stays.
TEST_F(GhostNet, APlayersArrivalOutsideAHoldLeavesTheNextPauseAlone) {
    host().Execute("ghost_sync 1");
    GhostServer server(json::array({
        PeerJoin(100, "Bob", "sp_a1_intro2"),
        At(800, {5, Peer, Str("sp_a1_intro1"), json::array({"u32", 120}), json::array({"u32", 900})}),
    }));
    Connect(server);
    host().RunWallClock(1500);
    ASSERT_EQ(Executed("pause"), 0);
    host().Execute("pause");
    host().RunWallClock(4500);
    EXPECT_EQ(host().EngineValue("paused"), 1);
    EXPECT_EQ(Executed("unpause"), 0);
}

// A peer behind the player is waited for at each new level; a reload of the level the player is on
// is no new level and holds nothing, while the next level does hold.
TEST_F(GhostNet, AReloadOfTheSameLevelIsNotHeld) {
    host().Execute("ghost_sync 1");
    host().ChangeLevel("sp_a1_intro2");
    GhostServer server(json::array({PeerJoin(100, "Bob", "sp_a1_intro1")}));
    Connect(server);
    host().RunWallClock(300);
    host().ChangeLevel("sp_a1_intro2");
    host().RunFrames(3);
    EXPECT_EQ(Executed("pause"), 0);
    host().ChangeLevel("sp_a1_intro3");
    host().RunFrames(3);
    EXPECT_EQ(Executed("pause"), 1) << "the peer is behind: a new level is held";
}

// The process ends with the plugin loaded while a connect waits for a silent server: the exit
// ends the connect within the network thread's short wait, as the unload does.
TEST(GhostNetProcesses, AConnectUnderWayEndsWithTheProcess) {
    GhostServer silent(json::array(), {{"no_join_reply", true}});
    const auto folder = support::FreshFolder("ghost-exit");
    const auto script = folder / "exit.txt";
    std::ofstream(script) << "ghost_name Alice\n"
                          << "@map sp_a1_intro1\n"
                          << "ghost_connect 127.0.0.1 " << silent.Port() << "\n"
                          << "@wallclock 1000\n"
                          << "@exit\n";
    const auto start = std::chrono::steady_clock::now();
    const auto transcript = support::RunTestbed({script.string()}, folder / "exit.out");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(transcript.has_value()) << support::FileText(folder / "exit.out");
    EXPECT_EQ(silent.Received("JOIN").size(), 1u) << *transcript;
    EXPECT_LT(took, std::chrono::seconds(20)) << "the exit waited for the server";
    EXPECT_EQ(transcript->find("Timeout reached!"), std::string::npos) << *transcript;
}

// Two plugin processes on one server see each other move and hear each other.
TEST(GhostNetProcesses, TwoPlayersSeeEachOther) {
    GhostServer server;
    const auto folder = support::FreshFolder("ghost-peers");
    const auto script = folder / "bob.txt";
    const auto output = folder / "bob.out";
    std::ofstream(script) << "ghost_name Bob\n"
                          << "ghost_type 3\n"
                          << "@map sp_a1_intro1\n"
                          << "ghost_connect 127.0.0.1 " << server.Port() << "\n"
                          << "@wallclock 3000\n"
                          << "ghost_message hello from bob\n"
                          << "@wallclock 3000\n"
                          << "@off_thread_calls\n"
                          << "ghost_disconnect\n";
    support::PluginInTestbed alice;
    ASSERT_TRUE(alice.Load());
    alice.host.LoadMap("sp_a1_intro1");
    alice.host.Execute("ghost_name Alice");
    alice.host.Execute("ghost_type 3");
    alice.host.Execute("ghost_connect 127.0.0.1 " + std::to_string(server.Port()));

    std::atomic<int> status{-1};
    std::thread bob(
        [&] { status = std::system(support::TestbedCommand({script.string()}, output).c_str()); });
    auto props = alice.host.Function<int (*)(const char*, int*)>("server", "Testbed_Server_CountNamed");
    bool sawBob = false;
    for (int i = 0; i < 200 && !sawBob; ++i) {
        alice.host.RunWallClock(50);
        sawBob = props("_ghost_normal", nullptr) == 1;
    }
    EXPECT_TRUE(sawBob);
    alice.host.Execute("ghost_message hello from alice");
    for (int i = 0; i < 120; ++i) {
        alice.host.RunWallClock(50);
    }
    bob.join();
    ASSERT_EQ(status, 0);

    std::ifstream read(output);
    const std::string transcript((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
    EXPECT_NE(transcript.find("Successfully connected to the server!"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("Alice: hello from alice"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("testbed: 0 engine calls off the main thread"), std::string::npos)
        << transcript;
    bool heard = false;
    for (const auto& line : support::ChatLines(alice.host)) {
        heard = heard || line.find("Bob: hello from bob") != std::string::npos;
    }
    EXPECT_TRUE(heard);

    int bobPoses = 0, alicePoses = 0;
    for (const auto& entry : server.Received("POSE")) {
        (entry["from"] == 1 ? alicePoses : bobPoses) += 1;
    }
    EXPECT_GT(alicePoses, 10);
    EXPECT_GT(bobPoses, 10);
    EXPECT_EQ(alice.host.OffThreadCalls(), std::vector<std::string>{});
}

} // namespace
