// Demo ghosts and the ghost entity's settings, end to end: a recorded player replayed beside the
// live one, tick by tick, across the demos of a run.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host/DrawRecord.hpp"
#include "support/DemoWriter.hpp"
#include "support/PluginInTestbed.hpp"
#include "Utils/Utils.hpp"

namespace {

// A demo whose player stands at x = base + step per tick, for `ticks` ticks.
void WriteRun(const std::string& path, const std::string& map, int ticks, float base, float step = 10) {
    DemoWriter demo;
    // The length in seconds follows from 60 ticks a second; the final times the tests expect rest
    // on this.
    demo.Header("Runner", map, ticks / 60.0f, ticks);
    demo.SignOn(0).SyncTick(0).Packet(0, {base, 0, 0, 0, 0, 0});
    for (int tick = 1; tick <= ticks; ++tick) {
        // With base 0 and step 10, tick 3 stands at x = 30, so a test can tell the demo tick from
        // the prop's x.
        demo.Packet(tick, {base + step * tick, 0, 0, 0, 90, 0});
    }
    demo.Stop(ticks).Save(path);
}

// The overlay calls of one frame.
std::vector<std::string> FrameOverlay(testbed::Host& host) {
    // Clears the calls left by earlier frames, so that the list holds those of the one frame run
    // next. That frame also moves running ghosts on by a tick, which callers have to count.
    host.Function<void (*)()>("engine", "Testbed_Engine_ClearOverlay")();
    host.RunFrames(1);
    std::vector<std::string> calls;
    auto call = host.Function<int (*)(int, char*, int)>("engine", "Testbed_Engine_OverlayCall");
    char text[512];
    // A negative result marks the index after the last call and ends the loop.
    for (int i = 0; call(i, text, sizeof(text)) >= 0; ++i) {
        calls.emplace_back(text);
    }
    return calls;
}

// Loads the plugin but no map: some tests need the menu, and the others choose their level after
// setting up the ghosts.
class DemoGhosts : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.Load());
        // Serves as the base of the demo file names, so tests do not overwrite each other's demos.
        name = testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        for (const auto& file : written) {
            std::filesystem::remove(file);
        }
    }

    // The const helpers below reach plugin.host directly, because this accessor is not const.
    testbed::Host& host() { return plugin.host; }

    // Writes the file and returns its name without folder or extension, the form the ghost
    // commands take. A suffix such as "_2" makes it a later part of a run.
    std::string Demo(const std::string& suffix, const std::string& map, int ticks, float base,
                     float step = 10) {
        const std::string path = host().GameDirectory() + "/" + name + suffix + ".dem";
        WriteRun(path, map, ticks, base, step);
        written.push_back(path);
        return name + suffix;
    }

    // The x of the ghost's prop, or -1 while it has none or was never placed.
    float PropX() const {
        int index = -1;
        auto count = plugin.host.Function<int (*)(const char*, int*)>("server", "Testbed_Server_CountNamed");
        // Two props also count as none here, so a leftover prop cannot pass for a correct
        // position.
        if (count("_ghost_normal", &index) != 1) {
            return -1;
        }
        char text[128] = "";
        if (plugin.host.Function<int (*)(int, const char*, char*, int)>("server", "Testbed_Server_EntityKey")(
                index, "origin", text, sizeof(text)) < 0) {
            return -1;
        }
        float x = -1;
        // Reads the first number of the "x y z" text. As -1 also stands for "no prop", the demos
        // here use positions from 0 upwards.
        std::sscanf(text, "%f", &x);
        return x;
    }

    // A real recorded demo, under the game folder as <test name><suffix>.dem.
    std::string RealDemo(const std::string& suffix, const char* fixture) {
        const std::string path = host().GameDirectory() + "/" + name + suffix + ".dem";
        // Overwriting matters because copy_file otherwise reports an error when a file from an
        // earlier run is still there.
        std::filesystem::copy_file(std::filesystem::path(MOX_FIXTURES_DIR) / "demos" / fixture, path,
                                   std::filesystem::copy_options::overwrite_existing);
        written.push_back(path);
        return name + suffix;
    }

    // The prop's "origin" text, empty while there is none.
    std::string PropOrigin() const {
        // Compares the whole text rather than x alone, since a recorded player may move along any
        // axis.
        int index = -1;
        auto count = plugin.host.Function<int (*)(const char*, int*)>("server", "Testbed_Server_CountNamed");
        char text[128] = "";
        if (count("_ghost_normal", &index) != 1 ||
            plugin.host.Function<int (*)(int, const char*, char*, int)>("server", "Testbed_Server_EntityKey")(
                index, "origin", text, sizeof(text)) < 0) {
            return "";
        }
        return text;
    }

    // Runs frames until the console shows `text` after `from`, at most `frames` of them.
    bool RunUntilPrinted(std::size_t from, const std::string& text, int frames) {
        // Looks before each batch of ten frames and once more after the last, so the text may be
        // up to ten frames old when it is found. Each look reads everything since `from`, so text
        // printed earlier counts too.
        for (int i = 0; i < frames; i += 10) {
            if (Printed(from).find(text) != std::string::npos) {
                return true;
            }
            host().RunFrames(10);
        }
        return Printed(from).find(text) != std::string::npos;
    }

    // Takes an offset from LogSize(), read before the command whose output is wanted.
    std::string Printed(std::size_t from) const { return plugin.host.Transcript(from); }

    support::PluginInTestbed plugin;
    std::string name;
    std::vector<std::string> written;
};

TEST_F(DemoGhosts, AGhostFollowsItsDemoOneTickPerSessionTick) {
    host().Execute("ghost_type 3");
    std::size_t from = host().LogSize();
    // 120 ticks at 60 a second give the 2.000 seconds checked next.
    host().Execute("ghost_set_demo " + Demo("", "sp_a1_intro1", 120, 0));
    EXPECT_NE(Printed(from).find("Ghost successfully created! Final time of the ghost: 2.000\n"),
              std::string::npos);
    host().LoadMap("sp_a1_intro1");
    from = host().LogSize();
    host().Execute("ghost_start");
    EXPECT_NE(Printed(from).find("All ghosts have started.\n"), std::string::npos);

    std::vector<float> xs;
    for (int i = 0; i < 5; ++i) {
        host().RunFrames(1);
        xs.push_back(PropX());
    }
    // Demo tick 0 holds no pose: the ghost has no prop until tick 1, whose pose it takes as it is.
    EXPECT_EQ(xs[0], -1.0f);
    // The first pose is taken without blending from anywhere, so x is exactly 10; the following
    // frames should give 20, 30 and 40.
    EXPECT_FLOAT_EQ(xs[1], 10.0f);
    for (std::size_t i = 2; i < xs.size(); ++i) {
        EXPECT_FLOAT_EQ(xs[i] - xs[i - 1], 10.0f) << "one demo tick per frame " << testing::PrintToString(xs);
    }
    // Well past the demo's 120 ticks, so playback has certainly ended.
    host().RunFrames(200);
    EXPECT_EQ(PropX(), -1) << "an ended single demo removes its prop";
}

// Poses from a demo file that are not finite, and a midpoint that a float sum would take to infinity:
// the ghost keeps its last finite pose, for the prop (type 3) and the overlay marker (type 1) alike.
// A demo without any pose draws nothing at all.
TEST_F(DemoGhosts, OnlyFinitePosesAreShownAndADemoWithoutPosesShowsNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::string path = host().GameDirectory() + "/" + name + ".dem";
    DemoWriter demo;
    demo.Header("Runner", "sp_a1_intro1", 1.0f, 60);
    demo.SignOn(0).SyncTick(0).Packet(0);
    // Tick 5 holds no pose: the ghost stands halfway between the poses of ticks 4 and 6.
    const std::pair<int, DemoWriter::Pose> recorded[] = {
        {1, {10, 0, 0, 0, 0, 0}},    {2, {nan, 0, 0, 0, 0, 0}},   {3, {20, inf, 0, 0, 0, 0}},
        {4, {3e38f, 0, 0, 0, 0, 0}}, {6, {3e38f, 0, 0, 0, 0, 0}}, {7, {30, 0, 0, 0, nan, 0}},
        {8, {40, 0, 0, 0, 0, 0}},    {9, {50, 0, 0, 0, 0, 0}}};
    for (const auto& [tick, pose] : recorded) {
        demo.Packet(tick, pose);
    }
    demo.Stop(60).Save(path);
    written.push_back(path);
    const std::string empty = name + "_empty";
    // Its packet carries no pose, so a ghost made from it has nothing to fall back on.
    DemoWriter()
        .Header("Runner", "sp_a1_intro1", 1.0f, 60)
        .SignOn(0)
        .SyncTick(0)
        .Packet(0)
        .Stop(60)
        .Save(host().GameDirectory() + "/" + empty + ".dem");
    written.push_back(host().GameDirectory() + "/" + empty + ".dem");

    host().LoadMap("sp_a1_intro1");
    host().Execute("ghost_type 3");
    host().Execute("ghost_set_demo " + name);
    host().Execute("ghost_start");
    std::vector<float> xs;
    // The first frame after ghost_start shows demo tick 0, so the loop counter equals the demo
    // tick.
    for (int tick = 0; tick <= 8; ++tick) {
        host().RunFrames(1);
        xs.push_back(PropX());
    }
    // Ticks 2 and 3 keep the 10 of tick 1, even though tick 3 has a finite x of 20. Tick 5 is the
    // midpoint 3e38. Tick 7 drops its x of 30 because of the angle and keeps 3e38.
    EXPECT_EQ(xs, (std::vector<float>{-1, 10, 10, 10, 3e38f, 3e38f, 3e38f, 3e38f, 40}));

    host().Execute("ghost_type 1");
    // Starting again rewinds the ghost to tick 0, so the same ticks are now checked for the
    // overlay.
    host().Execute("ghost_start");
    for (int tick = 0; tick <= 8; ++tick) {
        const auto calls = FrameOverlay(host());
        // Ticks with a bad pose still draw the full six triangles, at the last finite pose; just
        // tick 0, before any pose, draws none.
        EXPECT_EQ(calls.size(), tick == 0 ? 0u : 6u) << tick;
        for (const auto& call : calls) {
            EXPECT_EQ(call.find("nan"), std::string::npos) << tick << ": " << call;
            EXPECT_EQ(call.find("inf"), std::string::npos) << tick << ": " << call;
        }
    }

    // Removes the first ghost, so that anything drawn from here on would have to come from the
    // demo without poses.
    host().Execute("ghost_delete_all");
    host().Execute("ghost_set_demo " + empty);
    for (const char* type : {"1", "3"}) {
        host().Execute(std::string("ghost_type ") + type);
        host().Execute("ghost_start");
        for (int frame = 0; frame < 5; ++frame) {
            // FrameOverlay runs the frame, so the prop is looked up after that same frame.
            EXPECT_TRUE(FrameOverlay(host()).empty()) << type;
            EXPECT_EQ(PropX(), -1) << type;
        }
    }
}

TEST_F(DemoGhosts, AnOffsetHoldsTheGhostBackThatManyTicks) {
    host().Execute("ghost_type 3");
    host().Execute("ghost_set_demo " + Demo("", "sp_a1_intro1", 120, 0));
    const std::size_t from = host().LogSize();
    host().Execute("ghost_offset 30");
    // 120 ticks of demo and 30 of offset make 150 ticks, or 2.5 seconds.
    EXPECT_NE(Printed(from).find("Final time of ghost 0: 2.500\n"), std::string::npos) << "30 ticks later";
    host().LoadMap("sp_a1_intro1");
    host().Execute("ghost_start");
    // 25 frames stay below the offset of 30. The 15 after them reach about demo tick 10, x near
    // 100, which the bounds of 0 and 150 enclose loosely.
    host().RunFrames(25);
    EXPECT_EQ(PropX(), -1) << "not drawn while its offset runs";
    host().RunFrames(15);
    EXPECT_GE(PropX(), 0.0f);
    EXPECT_LE(PropX(), 150.0f);
}

TEST_F(DemoGhosts, AnOffsetIsAWholeNumberWithinIntRange) {
    host().Execute("ghost_type 3");
    host().Execute("ghost_set_demo " + Demo("", "sp_a1_intro1", 120, 0));
    const std::string help = "ghost_offset <offset> <ID> - delay the ghost start by <offset> frames\n";
    // -2147483648 fits an int but is refused: the range is the same in both directions. 4294967296
    // as an ID is 2^32, which would turn into ghost 0 if cut to 32 bits. The last entry has one
    // argument too many.
    for (const char* bad : {"2147483648", "-2147483648", "99999999999", "abc", "12abc", "1.5", "+5", "5 1x",
                            "5 4294967296", "5 0 0"}) {
        const std::size_t from = host().LogSize();
        host().Execute(std::string("ghost_offset ") + bad);
        EXPECT_NE(Printed(from).find(help), std::string::npos) << bad;
        // A missing final time shows that the offset was not applied, not merely that help was
        // printed.
        EXPECT_EQ(Printed(from).find("Final time"), std::string::npos) << bad;
    }
    host().LoadMap("sp_a1_intro1");
    // A start 2147483647 frames late ends that much later; one as far into the demo, before it starts.
    for (const auto& [edge, time] :
         {std::pair{"2147483647", "9942:03:16"}, std::pair{"-2147483647", "-35791392.000"}}) {
        const std::size_t from = host().LogSize();
        host().Execute(std::string("ghost_offset ") + edge);
        // 2147483647 + 120 ticks is more than an int holds; divided by 60 it is 35791396 seconds,
        // or 9942:03:16. The negative edge gives -35791392.117 seconds, shown as .000 because
        // floats of this size are 4 apart.
        EXPECT_NE(Printed(from).find(std::string("Final time of ghost 0: ") + time), std::string::npos)
            << edge << ": " << Printed(from);
        host().Execute("ghost_start");
        host().RunFrames(5);
        EXPECT_EQ(PropX(), -1) << edge << ": the demo is not reached";
    }
    const std::size_t from = host().LogSize();
    // Names the ghost explicitly this time. The result of 2.500 also shows that a new offset
    // replaces the old one instead of adding to it.
    host().Execute("ghost_offset 30 0");
    EXPECT_NE(Printed(from).find("Final time of ghost 0: 2.500\n"), std::string::npos) << Printed(from);
}

TEST_F(DemoGhosts, AFullRunChainsItsDemosAndWaitsOnItsNextMap) {
    host().Execute("ghost_type 3");
    host().Execute("ghost_sync 1");
    // The parts are named run, run_2 and run_4. The gap at _3 is deliberate, and each part has its
    // own range of x, so a position tells which part is playing.
    const std::string run = Demo("", "sp_a1_intro1", 30, 0);
    Demo("_2", "sp_a1_intro2", 30, 1000);
    Demo("_4", "sp_a1_intro3", 30, 2000);
    std::size_t from = host().LogSize();
    // Gets the first part's name only and finds the later ones by their numbered suffix.
    host().Execute("ghost_set_demos " + run);
    EXPECT_NE(Printed(from).find("Ghost successfully created! Final time of the ghost: 1.000\n"),
              std::string::npos)
        << "two parts of 30 ticks";
    from = host().LogSize();
    host().Execute("ghost_recap");
    EXPECT_NE(Printed(from).find("Recap of all ghosts :\n"), std::string::npos);
    EXPECT_NE(Printed(from).find("    [1 of 1] Runner: sp_a1_intro1 -> sp_a1_intro2 in 1.000\n"),
              std::string::npos)
        << Printed(from);
    host().LoadMap("sp_a1_intro1");
    from = host().LogSize();
    host().Execute("ghost_start");
    host().RunFrames(10);
    EXPECT_LT(PropX(), 1000.0f);
    // 50 frames in all are past the first part's 30 ticks, so the ghost has moved on to the second
    // map while the player is still on the first.
    host().RunFrames(40);
    EXPECT_EQ(PropX(), -1) << "the second part plays on a map the player is not on";
    EXPECT_NE(Printed(from).find("Runner is now on sp_a1_intro2\n"), std::string::npos);

    host().ChangeLevel("sp_a1_intro2");
    host().RunFrames(5);
    // About 20 frames went by since the first part ended. Without waiting, x would be near 1200 or
    // beyond; below 1100 means fewer than ten ticks of the second part have played.
    EXPECT_GE(PropX(), 1000.0f) << "the second part on its own map, where it waited";
    EXPECT_LT(PropX(), 1100.0f);
    // Twice the length of the second part, so the run is over before its end position is noted.
    host().RunFrames(60);
    const float end = PropX();
    host().RunFrames(10);
    // A finished run keeps its prop, unlike the single demo in
    // AGhostFollowsItsDemoOneTickPerSessionTick, which loses it.
    EXPECT_EQ(PropX(), end) << "the finished ghost stays where its run ended";
    EXPECT_NE(Printed(from).find("Runner has finished\n"), std::string::npos);
    EXPECT_GE(end, 1000.0f);
    EXPECT_LT(end, 2000.0f) << "run_3 is missing: the run ends after run_2, run_4 is never loaded";
}

// Parts that each run to the largest tick an int holds: the run's total stops there instead of
// wrapping to a negative time.
TEST_F(DemoGhosts, ARunOfPartsOfTheLargestTickCountTotalsNoMoreThanIt) {
    for (const char* suffix : {"", "_2"}) {
        const std::string path = host().GameDirectory() + "/" + name + suffix + ".dem";
        DemoWriter demo;
        demo.Header("Runner", suffix[0] == '\0' ? "sp_a1_intro1" : "sp_a1_intro2", 2147483647 / 60.0f,
                    INT_MAX);
        // The late SyncTick and Stop carry the demo to INT_MAX without writing the packets in
        // between. Two such parts add up to 4294967294, which would be -2 in 32 bits.
        demo.SignOn(0).SyncTick(0).Packet(0).SyncTick(INT_MAX).Stop(INT_MAX).Save(path);
        written.push_back(path);
    }
    // Returns what follows the prefix, line break included. When no time was printed it returns
    // the whole output with a mark in front, so that a failed check shows why.
    const auto finalTime = [this](const std::string& command) {
        const std::size_t from = host().LogSize();
        host().Execute(command);
        const std::string printed = Printed(from);
        const std::string prefix = "Final time of the ghost: ";
        const std::size_t at = printed.find(prefix);
        return at == std::string::npos ? "(none) " + printed : printed.substr(at + prefix.size());
    };
    const std::string one = finalTime("ghost_set_demo " + name + " 7");
    EXPECT_EQ(one.find('-'), std::string::npos) << one;
    EXPECT_NE(one, "0.000\n") << "the part's ticks are read";
    // Compares the printed texts: the total is held at the value of a single part, not at twice
    // that.
    EXPECT_EQ(finalTime("ghost_set_demos " + name), one) << "two parts of INT_MAX ticks total INT_MAX";
}

// Two demos recorded in the game make one run. Once it has finished, a synchronised level load and a
// reset leave it finished (it has no track left to read), and only a new start plays it again.
TEST_F(DemoGhosts, ARealRunPlaysToItsEndAndStaysFinishedUntilStartedAgain) {
    host().Execute("ghost_type 3");
    host().Execute("ghost_sync 1");
    // The recordings are copied as run and run_2, so they chain like the written demos above.
    const std::string run = RealDemo("", "portal2-laser-relays.dem");
    RealDemo("_2", "portal2-triple-laser.dem");
    std::size_t from = host().LogSize();
    host().Execute("ghost_set_demos " + run);
    ASSERT_NE(Printed(from).find("Ghost successfully created!"), std::string::npos) << Printed(from);

    host().LoadMap("sp_a2_laser_relays");
    from = host().LogSize();
    host().Execute("ghost_start");
    // The position after exactly 120 frames is kept, because the restarted run has to reach the
    // same one after the same number of frames.
    host().RunFrames(120);
    const std::string early = PropOrigin();
    host().RunFrames(240);
    EXPECT_NE(PropOrigin(), "");
    EXPECT_NE(PropOrigin(), early) << "the recorded player moves";
    ASSERT_TRUE(RunUntilPrinted(from, "UncraftedName is now on sp_a2_triple_laser\n", 1500));
    // The second part waits until the player is on its map, so without this change of level the
    // run would never finish.
    host().ChangeLevel("sp_a2_triple_laser");
    ASSERT_TRUE(RunUntilPrinted(from, "UncraftedName has finished\n", 900));
    host().RunFrames(2);
    const std::string end = PropOrigin();
    host().RunFrames(30);
    EXPECT_EQ(PropOrigin(), end) << "a finished run stands where it ended";

    // A later map: the finished ghost is neither on it nor ahead of it.
    from = host().LogSize();
    host().ChangeLevel("sp_a2_bts1");
    host().RunFrames(30);
    // Both the level change and the reset are tried on the finished run; neither may make it
    // announce a map or an end again.
    host().Execute("ghost_reset");
    host().RunFrames(30);
    EXPECT_NE(Printed(from).find("All ghost have been reset.\n"), std::string::npos);
    EXPECT_EQ(Printed(from).find("is now on"), std::string::npos) << Printed(from);
    EXPECT_EQ(Printed(from).find("has finished"), std::string::npos) << "it stays finished, silently";
    EXPECT_TRUE(FrameOverlay(host()).empty());

    host().ChangeLevel("sp_a2_laser_relays");
    host().Execute("ghost_start");
    host().RunFrames(120);
    const std::string restarted = PropOrigin();
    // Exact equality holds because playback depends on the count of frames since ghost_start, not
    // on where the previous run stopped.
    EXPECT_EQ(restarted, early) << "the run plays again from its first demo";
    host().RunFrames(240);
    EXPECT_NE(PropOrigin(), restarted);
}

TEST_F(DemoGhosts, CommandsReportWhatTheyCouldNotDo) {
    std::size_t from = host().LogSize();
    // The fixture has loaded no map yet, so the session is still in the menu.
    host().Execute("ghost_start");
    EXPECT_NE(Printed(from).find("Can't start ghosts in menu.\n"), std::string::npos);

    from = host().LogSize();
    host().Execute("ghost_set_demo nothing_here");
    // The message gives the full path in the game folder, without an extension.
    EXPECT_NE(Printed(from).find("Could not parse \"" + host().GameDirectory() + "/nothing_here\"!\n"),
              std::string::npos);

    from = host().LogSize();
    // No ghost has been made yet, so no ID can match.
    host().Execute("ghost_offset 10 4");
    EXPECT_NE(Printed(from).find("No ghost with that ID\n"), std::string::npos);

    from = host().LogSize();
    host().Execute("ghost_set_demos nothing_here 5");
    EXPECT_NE(Printed(from).find("Could not parse"), std::string::npos);

    // The trailing 3 is the ghost's ID, which the deletion below refers to.
    host().Execute("ghost_set_demo " + Demo("", "sp_a1_intro1", 30, 0) + " 3");
    from = host().LogSize();
    host().Execute("ghost_delete_by_ID 3");
    host().Execute("ghost_delete_all");
    EXPECT_NE(Printed(from).find("Ghost 3 has been deleted!\n"), std::string::npos);
    EXPECT_NE(Printed(from).find("All ghosts have been deleted!\n"), std::string::npos);
}

// An id that is not a whole number within int's range is not ghost 0's: help, and no ghost deleted.
TEST_F(DemoGhosts, DeleteByIdRefusesIdsThatAreNotWholeNumbers) {
    const std::string help = "ghost_delete_by_ID <ID> - delete the ghost selected\n";
    // The ghost gets ID 0 because that is what a failed conversion would typically yield; if bad
    // text were read as 0, this ghost would vanish.
    host().Execute("ghost_set_demo " + Demo("", "sp_a1_intro1", 30, 0) + " 0");
    for (const char* bad : {"abc", "2147483648", "-2147483649", "1e20", "nan", "inf", "0x", ""}) {
        const std::size_t from = host().LogSize();
        host().Execute(std::string("ghost_delete_by_ID \"") + bad + "\"");
        // Equality rather than a search: nothing beyond the help may be printed, in particular no
        // deletion.
        EXPECT_EQ(Printed(from), help) << bad;
    }
    std::size_t from = host().LogSize();
    host().Execute("ghost_recap");
    // The recap lists ghosts by the player name in the demo header, which is how the test sees
    // whether the ghost exists.
    EXPECT_NE(Printed(from).find("Runner"), std::string::npos) << "ghost 0 is still there: " << Printed(from);
    from = host().LogSize();
    host().Execute("ghost_delete_by_ID 0");
    host().Execute("ghost_recap");
    EXPECT_NE(Printed(from).find("Ghost 0 has been deleted!\n"), std::string::npos);
    EXPECT_EQ(Printed(from).find("Runner"), std::string::npos) << Printed(from);
}

TEST_F(DemoGhosts, TypeChangesWarnOnceForPropsAndRefuseOtherValues) {
    const std::string warning = "WARNING: This ghost_type will invalidate your run!";
    std::size_t from = host().LogSize();
    host().Execute("ghost_type 2");
    host().Execute("ghost_type 2");
    const std::string printed = Printed(from);
    EXPECT_NE(printed.find(warning), std::string::npos);
    // The first and the last occurrence being the same means the warning appears once. The check
    // before it rules out that both are npos.
    EXPECT_EQ(printed.find(warning), printed.rfind(warning)) << "the same type again does nothing";
    for (const char* bad : {"4", "-1", "two", "1x"}) {
        from = host().LogSize();
        host().Execute(std::string("ghost_type ") + bad);
        EXPECT_NE(Printed(from).find("ghost_type <0/1/2/3>:"), std::string::npos) << bad;
    }
}

TEST_F(DemoGhosts, SetColorReadsSixHexadecimalDigitsAsSrgb) {
    struct Case {
        const char* code;
        bool accepted;
    };
    // Seven digits pass, with the extra one ignored, and so does a leading "#". Five digits or a
    // letter outside a to f are refused.
    const Case cases[] = {
        {"ff8000", true}, {"#ff8000", true}, {"ff8000a", true}, {"ff800", false}, {"gg8000", false}};
    for (const auto& c : cases) {
        // Sets distinct known values first, so that a refused code can be seen to leave all three
        // channels alone.
        host().Execute("ghost_color_r 1; ghost_color_g 2; ghost_color_b 3");
        const std::size_t from = host().LogSize();
        host().Execute(std::string("ghost_set_color ") + c.code);
        const bool refused = Printed(from).find("Invalid color code!\n") != std::string::npos;
        EXPECT_EQ(!refused, c.accepted) << c.code;
        // The variables hold linear values, so the digits are converted before comparing; a
        // refused code keeps the 1, 2 and 3 set above.
        const int r = c.accepted ? Utils::SrgbToLinear(0xff) : 1;
        const int g = c.accepted ? Utils::SrgbToLinear(0x80) : 2;
        const int b = c.accepted ? Utils::SrgbToLinear(0x00) : 3;
        EXPECT_EQ(plugin.Value("ghost_color_r"), std::to_string(r)) << c.code;
        EXPECT_EQ(plugin.Value("ghost_color_g"), std::to_string(g)) << c.code;
        EXPECT_EQ(plugin.Value("ghost_color_b"), std::to_string(b)) << c.code;
    }
}

TEST_F(DemoGhosts, ANewModelReplacesThePropsOfTheDemoGhosts) {
    host().Execute("ghost_type 3");
    host().Execute("ghost_set_demo " + Demo("", "sp_a1_intro1", 600, 0));
    host().LoadMap("sp_a1_intro1");
    host().Execute("ghost_start");
    // Gives the prop time to appear with the old model, so that the change has something to
    // replace.
    host().RunFrames(3);
    host().Execute("ghost_prop_model models/props/metal_box.mdl");
    host().RunFrames(3);
    int index = -1;
    auto count = host().Function<int (*)(const char*, int*)>("server", "Testbed_Server_CountNamed");
    // A prop left over from before the change would make this 2. The call also fills in the index
    // used to read the model.
    EXPECT_EQ(count("_ghost_normal", &index), 1) << "the old prop is gone";
    char model[128] = "";
    host().Function<int (*)(int, const char*, char*, int)>("server", "Testbed_Server_EntityKey")(
        index, "model", model, sizeof(model));
    EXPECT_STREQ(model, "models/props/metal_box.mdl");
}

TEST_F(DemoGhosts, TheMarkerIsADiscOrAPyramidInTheGhostColour) {
    // With the proximity fade at 0, the opacity of 128 should reach the overlay unchanged as the
    // fourth colour number.
    host().Execute("ghost_proximity_fade 0; ghost_opacity 128; ghost_color_r 10; ghost_color_g 20; "
                   "ghost_color_b 30");
    host().Execute("ghost_set_demo " + Demo("", "sp_a1_intro1", 600, 0));
    host().LoadMap("sp_a1_intro1");
    host().Execute("ghost_start");
    host().RunFrames(5);
    struct Case {
        const char* type;
        std::size_t triangles;
    };
    // The type changes while one ghost keeps running. Type 3 shows a prop, so it draws no
    // triangles at all.
    for (const Case c : {Case{"0", 30}, Case{"1", 6}, Case{"3", 0}}) {
        host().Execute(std::string("ghost_type ") + c.type);
        const auto calls = FrameOverlay(host());
        EXPECT_EQ(calls.size(), c.triangles) << "type " << c.type;
        for (const auto& call : calls) {
            // rfind with position 0 tests whether the text starts with "triangle ".
            EXPECT_EQ(call.rfind("triangle ", 0), 0u) << call;
            EXPECT_NE(call.find("color=10 20 30 128 nodepth=0 duration=0"), std::string::npos) << call;
        }
    }
}

TEST_F(DemoGhosts, AGhostFadesOutAsThePlayerComesNear) {
    host().Execute("ghost_type 1; ghost_proximity_fade 100");
    host().LoadMap("sp_a1_intro1");
    auto setPlayer = host().Function<bool (*)(int, const char*, float, float, float)>(
        "server", "Testbed_Server_SetPlayer");
    struct Case {
        float distance;
        const char* alpha;
    };
    // The values fit a straight ramp from half the fade distance to all of it: 40 is below 50 and
    // gives 0, 75 gives (75 - 50) / 50 * 255 = 127.5, cut to 127, and 120 is beyond 100 and gives
    // 255. The leading space keeps " 0" from matching a longer number.
    for (const Case c : {Case{40, " 0 nodepth"}, Case{75, " 127 nodepth"}, Case{120, " 255 nodepth"}}) {
        // Without this, the previous distance's ghost would still draw and the count of six would
        // not hold.
        host().Execute("ghost_delete_all");
        // Step 0 keeps the recorded player at x = distance for the whole demo, so the frame that
        // is looked at does not matter.
        host().Execute("ghost_set_demo " + Demo(std::to_string(static_cast<int>(c.distance)), "sp_a1_intro1",
                                                600, c.distance, 0));
        host().Execute("ghost_start");
        // Gravity and velocity are cleared so that the player stays at the origin during the
        // frames that follow.
        setPlayer(0, "gravity", 0, 0, 0);
        setPlayer(0, "vel", 0, 0, 0);
        setPlayer(0, "pos", 0, 0, 0);
        host().RunFrames(2);
        const auto calls = FrameOverlay(host());
        ASSERT_EQ(calls.size(), 6u);
        EXPECT_NE(calls[0].find(c.alpha), std::string::npos) << c.distance << ": " << calls[0];
    }
}

TEST_F(DemoGhosts, TheNameLineWritesTheGhostsNameAboveItAsText) {
    const std::string demo = Demo("", "sp_a1_intro1", 600, 0);
    host().Execute("ghost_set_demo " + demo);
    host().LoadMap("sp_a1_intro1");
    host().Execute("ghost_start");
    // The camera stands behind the ghost, looking along +x.
    const float origin[3] = {-200, 0, 0};
    const float angles[3] = {0, 0, 0};
    host().Function<void (*)(const float*, const float*, float)>("engine", "Testbed_Engine_SetView")(
        origin, angles, 90);
    // After five frames the ghost is at about x = 40, in front of the camera at x = -200.
    host().RunFrames(5);
    auto paint = testbed::LastPaint(host(), 0);
    ASSERT_TRUE(paint);
    int names = 0;
    // Counts exact matches among the plugin's text calls, so a name drawn twice would fail as
    // well.
    for (const auto& call : paint->PluginCalls(kTestbedText)) {
        names += call.text == "Runner" ? 1 : 0;
    }
    EXPECT_EQ(names, 1);

    // A yaw of 180 turns the camera around on the same spot, which puts the ghost behind it.
    const float behind[3] = {0, 180, 0};
    host().Function<void (*)(const float*, const float*, float)>("engine", "Testbed_Engine_SetView")(
        origin, behind, 90);
    // One frame is needed for a new paint; LastPaint would otherwise still return the one with the
    // name in it.
    host().RunFrames(1);
    paint = testbed::LastPaint(host(), 0);
    ASSERT_TRUE(paint);
    for (const auto& call : paint->PluginCalls(kTestbedText)) {
        EXPECT_NE(call.text, "Runner") << "a ghost behind the camera has no name on the screen";
    }
}

} // namespace
