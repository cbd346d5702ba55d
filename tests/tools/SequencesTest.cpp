// seq, wait and the event-bound command lists in the testbed, and what they put into demos.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/PluginInTestbed.hpp"
#include "tools/Sequences.hpp"

namespace {

namespace fs = std::filesystem;

// An unreadable count reads as 0, so "x" relative to tick 30 gives 30. Counts and sums past the
// range of int stop at its ends: 2147483647 plus 10 stays INT_MAX. A sum that wrapped would turn
// negative and name a tick long gone.
TEST(WaitTarget, CountsAndTargetsSaturate) {
    struct Case {
        const char* count;
        bool relative;
        int now;
        int target;
    };
    const Case cases[] = {
        {"100", false, 30, 100},
        {"100", true, 30, 130},
        {"x", true, 30, 30},
        {"99999999999", false, 0, INT_MAX},
        {"2147483647", true, 10, INT_MAX},
        {"99999999999", true, 10, INT_MAX},
        {"-99999999999", false, 10, INT_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sequences::TargetTick(c.count, c.relative, c.now), c.target) << c.count << " at " << c.now;
    }
}

class SequencesInTestbed : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin.Load()); }
    // Runs after a failed assertion too, so no demo is left in the game directory. The error_code
    // overload keeps a file that was never written from throwing.
    void TearDown() override {
        for (const auto& path : written) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }

    // The lines the engine ran in each of the next frames whose text starts with "echo".
    std::vector<std::vector<std::string>> EchoesPerFrame(int frames) {
        std::vector<std::vector<std::string>> perFrame;
        for (int frame = 0; frame < frames; ++frame) {
            // The log position is taken before the frame, so the lines read back below are this
            // frame's alone.
            const std::size_t first = host.ExecutionLog().size();
            host.RunFrames(1);
            std::vector<std::string> echoes;
            for (const auto& line : plugin.ExecutedSince(first)) {
                // Searching from position 0 backwards can only match at the start, which makes
                // this a prefix test.
                if (line.rfind("echo", 0) == 0) {
                    echoes.push_back(line);
                }
            }
            // A frame without echoes still adds an empty list, so an index in the result is the
            // number of frames run before it.
            perFrame.push_back(echoes);
        }
        return perFrame;
    }

    // How many times the engine ran the line since the position of its log.
    int Ran(const std::string& line, std::size_t since = 0) {
        // Lines are compared whole, with the "@" suffix the log puts after them. With no position
        // given the count covers the log from its start, across all sessions of the test.
        const auto lines = plugin.ExecutedSince(since);
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    // The session length the plugin printed when the level ended.
    int EndSessionTicks() {
        // Marking first leaves out what was printed for earlier sessions. The disconnect then ends
        // the level, and the number is read from behind the 9 characters of "Session: "; -1 means
        // no such line was printed.
        plugin.Mark();
        host.Disconnect();
        for (const auto& text : plugin.PluginPrints()) {
            if (text.rfind("Session: ", 0) == 0) {
                return std::stoi(text.substr(9));
            }
        }
        return -1;
    }

    support::PluginInTestbed plugin;
    // Refers into plugin, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    testbed::Host& host = plugin.host;
    std::vector<fs::path> written;
};

using Frames = std::vector<std::vector<std::string>>;

TEST_F(SequencesInTestbed, SeqRunsOneLinePerTickAndSequencesInterleave) {
    host.LoadMap("sp_a1_intro1");
    plugin.Mark();
    // Nothing runs in the frame counted first. After it each argument takes one tick, the empty
    // one too: a in frame 1, b in frame 2, nothing in frame 3, c in frame 4. Both sequences
    // advance in the same frame, in the order they were entered.
    host.Execute("seq \"echo a\" \"echo b\" \"\" \"echo c\"; seq \"echo 1\" \"echo 2\"");
    EXPECT_EQ(
        EchoesPerFrame(6),
        (Frames{{}, {"echo a @-2", "echo 1 @-2"}, {"echo b @-2", "echo 2 @-2"}, {}, {"echo c @-2"}, {}}));
    EXPECT_EQ(plugin.PluginPrints(), std::vector<std::string>{});
}

TEST_F(SequencesInTestbed, TooFewArgumentsPrintTheHelp) {
    // Pairs of a line one argument short and the exact help it must print. wait needs both a tick
    // and a command, so "wait 5" is still too short.
    const std::pair<const char*, const char*> cases[] = {
        {"seq", "seq <commands>... - runs a sequence of commands one tick after one another\n"},
        {"wait 5", "wait <tick> <commands> - wait for the amount of ticks specified\n"},
        {"mox_on_load", "mox_on_load <command> [args]... - registers a command to be run on level load\n"},
        {"mox_on_exit", "mox_on_exit <command> [args]... - registers a command to be run on game exit\n"},
        {"mox_on_demo_start",
         "mox_on_demo_start <command> [args]... - registers a command to be run when demo playback starts\n"},
        {"mox_on_demo_stop",
         "mox_on_demo_stop <command> [args]... - registers a command to be run when demo playback stops\n"},
        {"mox_on_flags",
         "mox_on_flags <command> [args]... - registers a command to be run when CM flags are hit\n"},
    };
    // The engine's own wait is the command buffer's; the plugin's is reached with it switched off.
    host.Execute("mox_togglewait");
    for (const auto& [line, help] : cases) {
        // A mark for each line keeps the previous command's help out of the comparison, which also
        // fails if anything else is printed.
        plugin.Mark();
        host.Execute(line);
        EXPECT_EQ(plugin.PluginPrints(), std::vector<std::string>{help}) << line;
    }
}

TEST_F(SequencesInTestbed, TheEnginesWaitPacesTheBufferUntilSwitchedOffThenThePluginsRuns) {
    host.LoadMap("sp_a1_intro1");
    host.Execute("echo one; wait 3; echo two");
    // The suffix tells the two waits apart: the rest of the engine's paced buffer runs as @0, the
    // plugin's lines as @-2. With the same count of 3, the engine's line comes in the third frame
    // and the plugin's in the fourth.
    EXPECT_EQ(EchoesPerFrame(4), (Frames{{}, {}, {"echo two @0"}, {}}));
    host.Execute("mox_togglewait");
    // In this mode the count is added to the current tick. As an absolute target, 3 could already
    // have passed in the running level.
    host.Execute("wait_mode 1");
    host.Execute("wait 3 echo from the plugin's wait");
    EXPECT_EQ(EchoesPerFrame(5), (Frames{{}, {}, {}, {"echo from the plugin's wait @-2"}, {}}));
}

TEST_F(SequencesInTestbed, AbsoluteWaitsRunAtTheirTickAndEarlierOnesAreDeferred) {
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(30);
    host.Execute("mox_togglewait");
    // Thirty frames into the level, tick 5 has passed while tick 60 is still ahead. The quoted and
    // unquoted forms of the command must give the same line.
    host.Execute("wait 60 echo first; wait 60 echo second; wait 5 echo deferred; wait 60 \"echo third\"");
    std::size_t frames = 0;
    const std::size_t start = host.ExecutionLog().size();
    // The limit of 100 frames turns a wait that never fires into a failure at the assertion below
    // instead of an endless loop.
    while (Ran("echo first @-2", start) == 0 && frames < 100) {
        host.RunFrames(1);
        ++frames;
    }
    const auto lines = plugin.ExecutedSince(start);
    auto first = std::find(lines.begin(), lines.end(), "echo first @-2");
    ASSERT_NE(first, lines.end());
    // The three must stand next to each other in the order entered, so the deferred line may not
    // slip in between.
    EXPECT_EQ(std::vector<std::string>(first, first + 3),
              (std::vector<std::string>{"echo first @-2", "echo second @-2", "echo third @-2"}));
    // Due at the pre-tick of tick 60, run at the start of the next frame; the disconnect's own frame
    // ends the session a tick later.
    EXPECT_EQ(EndSessionTicks(), 62);
    host.LoadMap("sp_a1_intro2");
    // Twenty frames take the new session past tick 5, where the deferred line would have run had
    // it been kept.
    host.RunFrames(20);
    EXPECT_EQ(Ran("echo deferred @-2"), 0) << "dropped at the session end";
}

TEST_F(SequencesInTestbed, PersistentWaitsCarryADeferredLineIntoTheNextSession) {
    host.Execute("mox_togglewait");
    host.Execute("wait_mode 1");
    host.Execute("wait_persist_across_loads 1");
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(10);
    // A relative wait of 0 targets the current tick, which counts as already due, so the line is
    // held back instead of being run at once.
    host.Execute("wait 0 echo next session");
    // Adding the current tick would overflow, so the target stays at INT_MAX. Wrapped to a
    // negative tick it would be due early, and the last check would find the line.
    host.Execute("wait 2147483647 echo never");
    host.RunFrames(5);
    EXPECT_EQ(Ran("echo next session @-2"), 0) << "already due when made: deferred";
    host.LoadMap("sp_a1_intro2");
    host.RunFrames(20);
    EXPECT_EQ(Ran("echo next session @-2"), 1) << "once the new session's tick reaches the target";
    // Another load shows that a carried line is used up when it runs: the count covers the whole
    // log and must stay at 1.
    host.LoadMap("sp_a1_intro3");
    host.RunFrames(5);
    EXPECT_EQ(Ran("echo next session @-2"), 1);
    EXPECT_EQ(Ran("echo never @-2"), 0) << "a relative target past the last tick stays there";
}

// Waits carried across a load run in the next level, at that level's ticks: none during the load
// (whose tick still counts from the old level), each in the frame in which a wait for the same tick
// entered in the new level runs.
TEST_F(SequencesInTestbed, PersistentWaitsRunAtTheirTicksOfTheNextLevel) {
    host.Execute("mox_togglewait");
    host.Execute("wait_persist_across_loads 1");
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(40);
    host.Execute("wait 5 echo P5; wait 30 echo P30");
    const std::size_t start = host.ExecutionLog().size();
    host.LoadMap("sp_a1_intro2");
    EXPECT_EQ(Ran("echo P5 @-2", start), 0) << "not during the load";
    EXPECT_EQ(Ran("echo P30 @-2", start), 0);
    // Persistence goes off only after the load, so the two earlier waits have been carried over
    // and the two entered next are ordinary waits to compare with.
    host.Execute("wait_persist_across_loads 0");
    host.Execute("wait 5 echo N5; wait 30 echo N30");
    const auto frames = EchoesPerFrame(40);
    const auto frameOf = [&frames](const std::string& line) {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // Only a frame that holds the line exactly once counts; a line run twice in one frame
            // is reported as -1, like one that never ran.
            if (std::count(frames[i].begin(), frames[i].end(), line) == 1) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    // Needed before the comparisons: if neither line ran, both would be -1 and pass as equal.
    EXPECT_GT(frameOf("echo N5 @-2"), 0) << "a wait for tick 5 made in the new level waits";
    EXPECT_EQ(frameOf("echo P5 @-2"), frameOf("echo N5 @-2"));
    EXPECT_EQ(frameOf("echo P30 @-2"), frameOf("echo N30 @-2"));
    // The distance between the targets, 30 - 5. It also rules out that the later pair is equal
    // only because neither line ran.
    EXPECT_EQ(frameOf("echo P30 @-2") - frameOf("echo P5 @-2"), 25);
}

TEST_F(SequencesInTestbed, EventListsRunAtTheirEvents) {
    host.Execute("mox_on_load echo loaded");
    // One quoted argument and separate words register the same line, and a duplicate is kept
    // rather than merged: two entries over two loads make the 4 runs expected below.
    host.Execute("mox_on_load \"echo twice\"");
    host.Execute("mox_on_load echo twice");
    host.Execute("mox_on_exit echo \"leaving now\"");
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(1);
    host.LoadMap("sp_a1_intro2");
    host.RunFrames(1);
    EXPECT_EQ(Ran("echo loaded @-2"), 2);
    EXPECT_EQ(Ran("echo twice @-2"), 4);
    host.Execute("exit");
    host.RunFrames(1);
    // Separate arguments are joined again with their quotes, so the line that runs still has
    // "leaving now" as a single argument.
    EXPECT_EQ(Ran("echo \"leaving now\" @-1"), 1) << "exit commands run restricted";
}

TEST_F(SequencesInTestbed, FlagsAndDemoListsRunRestricted) {
    host.Execute("mox_on_flags echo flags");
    host.Execute("mox_on_demo_start echo demo started");
    host.Execute("mox_on_demo_stop echo demo stopped");
    host.LoadMap("sp_a1_intro1");
    host.RunLine("@spawn challenge_mode_end_node");
    host.RunFrames(1);
    host.RunLine("@endnode 0");
    host.RunFrames(2);
    EXPECT_EQ(Ran("echo flags @-1"), 1);

    // The process id keeps test runs going on at the same time from writing the same demo.
    const std::string name = "sequences_demo_" + std::to_string(getpid());
    // Noted before recording starts, so the file is removed even if a later check ends the test.
    written.push_back(fs::path(host.GameDirectory()) / (name + ".dem"));
    host.Execute("record " + name);
    host.RunFrames(3);
    host.Execute("stop");
    host.Disconnect();
    host.Execute("playdemo " + name);
    host.RunFrames(30);
    EXPECT_EQ(Ran("echo demo started @-1"), 1);
    EXPECT_EQ(Ran("echo demo stopped @-1"), 1);
}

// The plugin's records of type 9 in a demo file: (tick, command) in file order.
std::vector<std::pair<int, std::string>> WaitRecords(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::pair<int, std::string>> records;
    // One pass for each prefix: all "echo s" records come first, then the "echo w" ones, each
    // group in file order. The recording test relies on this for its indices.
    for (const char* prefix : {"echo s", "echo w"}) {
        const std::string needle(prefix);
        for (auto at = bytes.begin();
             (at = std::search(at, bytes.end(), needle.begin(), needle.end())) != bytes.end(); ++at) {
            const auto offset = at - bytes.begin();
            // The type byte sits five bytes before the text, with the four bytes of the tick
            // between them. Other places where the same text occurs in the demo are dropped by
            // this check, and offsets below 5 have no room for a record head.
            if (offset < 5 || bytes[static_cast<std::size_t>(offset - 5)] != 9) {
                continue;
            }
            std::int32_t tick;
            // Copied because the tick can lie at any offset in the file, aligned or not.
            std::memcpy(&tick, &bytes[static_cast<std::size_t>(offset - 4)], 4);
            // The command is read up to its terminating zero byte.
            records.emplace_back(tick, std::string(&*at));
        }
    }
    return records;
}

// Lines of scripting commands stay out of the demo; the lines they run go in, and the plugin's own
// records say when. Playback runs each line once, never the scripting command again.
TEST_F(SequencesInTestbed, ARecordedDemoPlaysTheRunLinesBackOnce) {
    const std::string name = "sequences_recorded_" + std::to_string(getpid());
    const fs::path path = fs::path(host.GameDirectory()) / (name + ".dem");
    written.push_back(path);
    host.LoadMap("sp_a1_intro1");
    host.Execute("mox_togglewait");
    host.Execute("wait_mode 1");
    host.Execute("record " + name);
    host.RunFrames(2);
    host.Execute("seq \"echo s1\" \"\" \"echo s2\"");
    // Entered at tick 10, for example, the wait is due at 14 and the sequence runs s1 at 11 and s2
    // at 13, which gives the distances of 3 and 2 checked below.
    host.Execute("wait 4 echo w1");
    host.RunFrames(8);
    host.Execute("stop");
    host.Disconnect();

    const auto records = WaitRecords(path);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].first, records[0].first + 2) << "one tick per line of seq, the empty one included";
    EXPECT_EQ(records[2].first, records[0].first + 3) << "the wait's target is its tick plus 4";
    EXPECT_EQ(records[0].second, "echo s1");
    EXPECT_EQ(records[1].second, "echo s2");
    EXPECT_EQ(records[2].second, "echo w1");

    // Taken after recording, so the runs of the same lines while the demo was made do not count.
    // Those played back carry @-3.
    const std::size_t start = host.ExecutionLog().size();
    host.Execute("playdemo " + name);
    host.RunFrames(40);
    for (const char* line : {"echo s1 @-3", "echo s2 @-3", "echo w1 @-3"}) {
        EXPECT_EQ(Ran(line, start), 1) << line;
    }
    for (const auto& line : plugin.ExecutedSince(start)) {
        EXPECT_TRUE(line.rfind("seq", 0) != 0 && line.rfind("wait", 0) != 0 && line.rfind("mox_", 0) != 0)
            << line;
    }
}

} // namespace
