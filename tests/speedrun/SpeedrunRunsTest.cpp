// Runs timed by the rules, end to end in the testbed: a whole single-player Portal 2 run started,
// split and ended by the built-in category and replayed from its demo; each other game's built-in
// start and end; portal, crouch-fly and zone rules fed by the per-tick scan; the boxes drawn; and
// the console commands over categories and rules with their refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/PluginInTestbed.hpp"
#include "support/TestbedProcess.hpp"

namespace {

// The rule tests work through the console. Splits() and Running() both go through Typed(), so
// calling either one sets a new mark, and a later PluginPrints() starts from there.
class RulesInTestbed : public testing::Test {
protected:
    // The default argument lets TEST_F build the fixture without arguments. A derived fixture can
    // name another game, as ReloadedRules does.
    explicit RulesInTestbed(const std::string& game = "portal2") : plugin(game) {}

    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a plugin
    // that did not load.
    void SetUp() override { ASSERT_TRUE(plugin.Load()); }

    // An ASSERT in a helper returns from the helper alone. A refused line fails the test, but the
    // body carries on with its next statement.
    void Run(const std::string& line) { ASSERT_TRUE(host.RunLine(line)) << line; }

    // What the console shows for one line typed into it: the plugin's own lines.
    std::vector<std::string> Typed(const std::string& line) {
        // The mark has to be set before the line runs, because PluginPrints() gives back what came
        // after it. An empty result means the plugin printed nothing, which is how the command
        // tables below recognise an accepted command.
        plugin.Mark();
        host.Execute(line);
        return plugin.PluginPrints();
    }

    // The names of the run's splits, from mox_speedrun_result, and its total line.
    std::vector<std::string> Splits() {
        // Split lines start in the first column, segment lines are indented and the current
        // split's header starts with a bracket. So "sp_a1_intro1 - 1.000 (60) - 1.000" gives
        // "sp_a1_intro1", and "Total: 120 (2.000)" is kept whole without its newline. With no run
        // the command prints one sentence without " - ", and the vector stays empty.
        std::vector<std::string> names;
        for (const std::string& line : Typed("mox_speedrun_result")) {
            if (line.rfind("Total: ", 0) == 0) {
                names.push_back(line.substr(0, line.size() - 1));
            } else if (line[0] != ' ' && line[0] != '[' && line.find(" - ") != std::string::npos) {
                // The name ends at the first " - ", so a split whose own name contains that text
                // would come back shortened.
                names.push_back(line.substr(0, line.find(" - ")));
            }
        }
        return names;
    }

    // The result shows the "[current split]" header while a run is open and drops it once the run
    // has stopped, so the header's presence is the test.
    bool Running() {
        const auto lines = Typed("mox_speedrun_result");
        return std::find(lines.begin(), lines.end(), "[current split]\n") != lines.end();
    }

    // Fire("camera_1", "TeleportToView") runs: @fire camera_1 info_target TeleportToView string
    // "". The quotes keep spaces in the value, which the "BBPortalPlaced() " case depends on. The
    // one frame afterwards gives the plugin a tick to act before the caller checks anything.
    void Fire(const std::string& target, const std::string& input, const std::string& value = "") {
        Run("@fire " + target + " info_target " + input + " string \"" + value + "\"");
        host.RunFrames(1);
    }

    // Reads back the overlay calls the testbed engine has recorded, by index from 0 until the
    // function returns a negative number. The list grows until "@overlay clear", so tests clear it
    // before they count.
    std::vector<std::string> Overlay() {
        std::vector<std::string> calls;
        auto call = host.Function<int (*)(int, char*, int)>("engine", "Testbed_Engine_OverlayCall");
        char text[512];
        for (int i = 0; call(i, text, sizeof(text)) >= 0; ++i) {
            calls.emplace_back(text);
        }
        return calls;
    }

    // Must be declared before host: members are initialised in declaration order, and the
    // reference binds to a member of this object.
    support::PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
};

// --- a whole single-player run ------------------------------------------------------------------

TEST_F(RulesInTestbed, AWholePortal2RunStartsSplitsAndEndsByItsRulesAndItsDemoFiresThemAgain) {
    // Five maps mean four level changes. The first and last are where the start and end inputs are
    // fired; the ones between just have to be new to the run so that each change splits.
    const std::vector<std::string> maps = {"sp_a1_intro1", "sp_a1_intro2", "sp_a2_laser_intro", "sp_a3_01",
                                           "sp_a4_finale4"};
    host.LoadMap(maps[0]);
    host.RunFrames(10);
    // The run's stop ends the recording; the record of the input that stopped it is in the demo.
    host.Execute("mox_speedrun_autostop 1");
    // Recording begins before the run does, so the input that starts the run is in the first demo
    // and can fire the start again on playback.
    host.Execute("record rules_run");
    host.RunFrames(10);
    Fire("camera_1", "TeleportToView");
    EXPECT_FALSE(Running()) << "another entity's input";
    Fire("camera_intro", "TeleportToView");
    ASSERT_TRUE(Running()) << "Container Ride Start";
    host.RunFrames(30);
    // Fired during the run, this input adds no split: the count below is used up by the four map
    // changes, the end rule and the total line.
    Fire("camera_1", "TeleportPlayerToProxy");
    for (std::size_t i = 1; i < maps.size(); ++i) {
        Run("@changelevel " + maps[i]);
        host.RunFrames(20);
    }
    // The trailing space is the whole difference from the next call, so a rule that trimmed the
    // value or matched only its beginning would end the run here.
    Fire("@glados", "RunScriptCode", "BBPortalPlaced() ");
    EXPECT_TRUE(Running()) << "the value must be exactly BBPortalPlaced()";
    Fire("@glados", "RunScriptCode", "BBPortalPlaced()");
    EXPECT_FALSE(Running()) << "Moon Shot";
    auto splits = Splits();
    // Four map splits, the split of the end rule and the total line make six, which is maps.size()
    // + 1.
    ASSERT_EQ(splits.size(), maps.size() + 1) << testing::PrintToString(splits);
    for (std::size_t i = 0; i + 1 < maps.size(); ++i) {
        EXPECT_EQ(splits[i], maps[i]) << "every map change splits, named after the map left";
    }
    EXPECT_EQ(splits[maps.size() - 1], "Moon Shot");
    EXPECT_EQ(host.EngineValue("recording"), 0) << "the stop rule stopped the recording";
    host.RunFrames(5);

    // Played back on the same levels, the demo's records fire the start and the end again.
    host.Execute("mox_speedrun_reset");
    // The reset before this drops the finished run, so what Running() reports next can come only
    // from the playback.
    host.LoadMap(maps[0]);
    host.Execute("playdemo rules_run");
    host.RunFrames(40);
    EXPECT_TRUE(Running()) << "the start fired from the demo's record";
    host.Execute("stopdemo");
    host.LoadMap(maps.back());
    // The engine numbers the demos of one recording by level: the first is rules_run, the second
    // rules_run_2, and the fifth map's is rules_run_5. The end input was fired on that map, so its
    // record is in that demo.
    host.Execute("playdemo rules_run_" + std::to_string(maps.size()));
    host.RunFrames(40);
    EXPECT_FALSE(Running());
    splits = Splits();
    ASSERT_FALSE(splits.empty());
    // The last entry is the total line, so the one before it is the last split. Counting from the
    // end leaves out the split that loading the last map added to the replayed run.
    EXPECT_EQ(splits[splits.size() - 2], "Moon Shot") << "the end fired from the demo's record";
}

// Follows the run log through category choices and resets by probing it after each one. Where the
// log is expected to be emptied, a run is logged beforehand, so an already empty log cannot pass
// for a cleared one.
TEST_F(RulesInTestbed, ACategoryChangeOrAResetKeepsTheRunLogOnlyWhereItShould) {
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(2);
    // An export to a name outside the game folder writes nothing and keeps the log; it says
    // whether the log holds a run.
    auto logged = [&] {
        return Typed("mox_speedrun_export_all ../probe") !=
               std::vector<std::string>{"No completed runs to export!\n"};
    };
    // A run enters the log when it stops, so a start, a few ticks and a stop are enough to fill
    // it.
    auto logRun = [&] {
        host.Execute("mox_speedrun_start");
        host.RunFrames(3);
        host.Execute("mox_speedrun_stop");
    };
    logRun();
    ASSERT_TRUE(logged());

    EXPECT_EQ(Typed("mox_speedrun_category Singleplayer"),
              std::vector<std::string>{"Using category 'Singleplayer'\n"});
    EXPECT_TRUE(logged()) << "choosing the current category keeps the log";
    // Names are compared with case. An unknown one is answered with the current category and its
    // rules, then with the list of categories, and the current choice stays as it was.
    EXPECT_EQ(Typed("mox_speedrun_category singleplayer"),
              (std::vector<std::string>{"Category singleplayer does not exist!\n",
                                        "Using 'Singleplayer' with 3 rules:\n", "    Container Ride Start\n",
                                        "    Vault Start\n", "    Moon Shot\n", "\n",
                                        "Available categories:\n", "    Coop (2 rules)\n",
                                        "    Coop AC (2 rules)\n", "    Singleplayer (3 rules)\n"}));
    EXPECT_TRUE(logged()) << "a category that does not exist changes nothing";
    EXPECT_EQ(Typed("mox_speedrun_category Coop"), std::vector<std::string>{"Using category 'Coop'\n"});
    EXPECT_FALSE(logged()) << "a category change empties the log";
    // On this map the same input starts a run under Singleplayer, as the whole-run test shows, so
    // silence here comes from the category and not from a wrong input.
    Fire("camera_intro", "TeleportToView");
    EXPECT_FALSE(Running()) << "only the current category's rules fire";

    // The change to Coop emptied the log, so it is filled again before the reset is tried.
    logRun();
    ASSERT_TRUE(logged());
    EXPECT_EQ(Typed("mox_speedrun_reset_categories"),
              std::vector<std::string>{"WARNING: this will delete all custom categories! Run "
                                       "'mox_speedrun_reset_categories yes' to confirm.\n"});
    EXPECT_TRUE(logged()) << "an unconfirmed reset keeps the log";
    EXPECT_TRUE(Typed("mox_speedrun_reset_categories yes").empty());
    EXPECT_FALSE(logged()) << "a confirmed reset empties the log";
}

// --- every other game's built-in category -------------------------------------------------------

struct GameRun {
    // Passed to the testbed to select the game, and also used as the test's name suffix. gtest
    // accepts only letters, digits and underscores there.
    const char* game;
    const char* category;
    const char* startMap;
    const char* startTarget;
    const char* startInput;
    // Sent with the start input; the end input is sent with an empty value for all the games.
    const char* startValue;
    const char* endMap;
    const char* endTarget;
    const char* endInput;
    // The end rule's name as it appears in the result, because the final split is named after the
    // rule that stopped the run.
    const char* endRule;
};

// gtest finds this overload by argument lookup and uses it to describe the parameter. Without it a
// failure would show the struct as raw bytes.
void PrintTo(const GameRun& run, std::ostream* out) {
    *out << run.game;
}

// Parameterised tests need TestWithParam as their base, so this fixture holds its own plugin and
// host. GetParam() can be used in the member initialiser because gtest sets the parameter before
// it constructs the fixture.
class BuiltinRun : public testing::TestWithParam<GameRun> {
protected:
    void SetUp() override { ASSERT_TRUE(plugin.Load()); }

    support::PluginInTestbed plugin{GetParam().game};
    testbed::Host& host = plugin.host;
};

TEST_P(BuiltinRun, TheGamesDefaultCategoryStartsAndEndsTheRun) {
    const GameRun& run = GetParam();
    plugin.Mark();
    host.Execute("mox_speedrun_category");
    ASSERT_FALSE(plugin.PluginPrints().empty());
    // The closing quote is part of the compared text, so a category whose name merely begins with
    // the expected one does not match.
    EXPECT_EQ(plugin.PluginPrints()[0].rfind(std::string("Using '") + run.category + "'", 0), 0u)
        << plugin.PluginPrints()[0];

    host.LoadMap(run.startMap);
    host.RunFrames(5);
    host.RunLine(std::string("@fire ") + run.startTarget + " info_target " + run.startInput + " string \"" +
                 run.startValue + "\"");
    host.RunFrames(30);
    // Loading the end map while the run is open produces the first split, named after the start
    // map. The end rule's split then becomes the second one.
    host.LoadMap(run.endMap);
    host.RunFrames(5);
    plugin.Mark();
    host.Execute("mox_speedrun_result");
    const auto started = plugin.PluginPrints();
    ASSERT_FALSE(started.empty());
    EXPECT_NE(started[0], "No active or completed speedrun!\n") << "the start did not fire";
    host.RunLine(std::string("@fire ") + run.endTarget + " info_target " + run.endInput + " string \"\"");
    host.RunFrames(5);
    plugin.Mark();
    host.Execute("mox_speedrun_result");
    const auto result = plugin.PluginPrints();
    // The three lines are the start map's split, the end rule's split and the total. This check
    // protects the indexing below, and the equality at the end rules out extra splits.
    ASSERT_GE(result.size(), 3u);
    EXPECT_EQ(result[0].rfind(std::string(run.startMap) + " - ", 0), 0u) << result[0];
    EXPECT_EQ(result[1].rfind(std::string(run.endRule) + " - ", 0), 0u) << result[1];
    EXPECT_EQ(result.back().rfind("Total: ", 0), 0u) << "no current split: the run stopped";
    EXPECT_EQ(result.size(), 3u);
}

// Each row becomes a test of its own, named by the lambda after its game, for example
// Games/BuiltinRun.TheGamesDefaultCategoryStartsAndEndsTheRun/mel.
INSTANTIATE_TEST_SUITE_P(
    Games, BuiltinRun,
    testing::Values(GameRun{"aperturetag", "RTA", "gg_intro_wakeup", "tele_out_shower", "Enable", "",
                            "gg_stage_theend", "credits_video", "PlayMovie", "Bad Ending"},
                    GameRun{"twtm", "RTA", "tm_intro_01", "wall_fall", "SetAnimation", "fall2",
                            "tm_map_final", "player_br", "Enable", "Finish"},
                    GameRun{"mel", "RTA", "sp_a1_tramride", "Intro_Viewcontroller", "Disable", "",
                            "sp_a4_finale", "soundscape", "Kill", "Advanced - End"},
                    GameRun{"reloaded", "Chambers RTA", "sp_a1_pr_map_002", "@wportal1", "Open", "",
                            "sp_a1_pr_map_012", "finale-escape_ending", "EnableRefire", "Escape Ending"}),
    [](const testing::TestParamInfo<GameRun>& info) { return std::string(info.param.game); });

class ReloadedRules : public RulesInTestbed {
protected:
    ReloadedRules() : RulesInTestbed("reloaded") {}
};

// Walks the player through two zone boxes and back into the first, then checks when the boxes are
// drawn. The run is started on the map before, so the result opens with that map's split.
TEST_F(ReloadedRules, EachChamberBoxSplitsOnceWhenThePlayerStandsInsideIt) {
    host.LoadMap("sp_a1_pr_map_002");
    host.RunFrames(2);
    Fire("announcer1", "Trigger");
    ASSERT_TRUE(Running());
    host.LoadMap("sp_a1_pr_map_003");
    Run("@floor 20");
    // "02" stands at (336, 432, 100), 150 by 150 and 200 high; "03" at (-2400, -2080, 100).
    Run("@player 0 pos 336 510 20");
    host.RunFrames(5);
    // Box "02" reaches from 357 to 507 in y, which is 432 with 75 on either side. The earlier y of
    // 510 lies 3 units outside, and 500 lies inside.
    Run("@player 0 pos 336 500 20");
    host.RunFrames(5);
    Run("@player 0 pos -2400 -2080 20");
    host.RunFrames(5);
    // A second visit to "02", at its centre in x and y. The expected list has a single "02", so a
    // rule that has fired does not fire again in the same run.
    Run("@player 0 pos 336 432 20");
    host.RunFrames(5);
    const auto splits = Splits();
    // The total depends on tick counts that are not the subject here, so the last element is
    // compared with itself and only the split names before it are tested.
    EXPECT_EQ(splits, (std::vector<std::string>{"sp_a1_pr_map_002", "02", "03", splits.back()}));

    Run("sv_cheats 1");
    Run("@overlay clear");
    host.RunFrames(2);
    EXPECT_TRUE(Overlay().empty()) << "only with mox_speedrun_draw_triggers";
    Run("mox_speedrun_draw_triggers 1");
    host.RunFrames(35);
    const auto calls = Overlay();
    ASSERT_EQ(calls.size(), 6u) << "three boxes on this map, drawn twice in 35 ticks";
    // The corners are half the box's size on either side of its origin: 150, 150 and 200 become
    // 75, 75 and 100. The duration is 31 ticks at 60 ticks a second, 31 / 60 = 0.516667.
    EXPECT_EQ(calls[0], "box origin=(336 432 100) mins=(-75 -75 -100) maxs=(75 75 100) angles=(0 0 0) "
                        "color=140 6 195 100 duration=0.516667");
    Run("sv_cheats 0");
    Run("@overlay clear");
    host.RunFrames(40);
    EXPECT_TRUE(Overlay().empty()) << "never without sv_cheats";
}

// Records a walk through both boxes with no run open, then plays it back during a run. The splits
// must then come from the positions in the demo.
TEST_F(ReloadedRules, ChamberBoxesSplitAgainWhenTheDemoOfThePlayerWalkingThroughThemPlays) {
    host.LoadMap("sp_a1_pr_map_003");
    Run("@floor 20");
    Run("@player 0 pos 0 0 20");
    host.RunFrames(2);
    Run("record chambers");
    host.RunFrames(5);
    Run("@player 0 pos 336 432 20");
    host.RunFrames(5);
    Run("@player 0 pos -2400 -2080 20");
    host.RunFrames(5);
    Run("stop");
    EXPECT_EQ(Splits(), std::vector<std::string>{}) << "no run while it was recorded";

    // The player stands outside every box while the demo plays: only the played positions are in them.
    Run("@player 0 pos 0 0 20");
    host.RunFrames(2);
    // The demo was recorded without a run, so it holds nothing that would start one, and the
    // command does it here.
    Run("mox_speedrun_start");
    Run("playdemo chambers");
    host.RunFrames(30);
    const auto splits = Splits();
    EXPECT_EQ(splits, (std::vector<std::string>{"02", "03", splits.back()}));
}

// --- the per-tick scan --------------------------------------------------------------------------

TEST_F(RulesInTestbed, PortalPlacementsAndTheStartOfCrouchFlyingFireTheirRules) {
    // Builds one chain of four rules: "go" starts on crouch-flying, "orange" splits on an orange
    // portal, "again" waits for "orange" and "flew" waits for "again". The category and the rules
    // are created first, because adding a rule refuses names that do not exist.
    for (const char* line : {
             "mox_speedrun_category_create scan",
             "mox_speedrun_rule_create go fly action=start map=sp_a1_intro1",
             "mox_speedrun_rule_create orange portal action=split map=sp_a1_intro1 center=100,0,0 "
             "size=10,10,10 "
             "angle=0 portal=orange",
             "mox_speedrun_rule_create again portal action=split map=sp_a1_intro1 center=100,0,0 "
             "size=10,10,10 "
             "angle=0 after=orange",
             "mox_speedrun_rule_create flew fly action=stop map=sp_a1_intro1 after=again",
             "mox_speedrun_category_add_rule scan go",
             "mox_speedrun_category_add_rule scan orange",
             "mox_speedrun_category_add_rule scan again",
             "mox_speedrun_category_add_rule scan flew",
             "mox_speedrun_category scan",
         }) {
        Run(line);
    }
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(2);
    Run("@player 0 tractorbeam 1 5");
    host.RunFrames(2);
    EXPECT_FALSE(Running()) << "held by a beam that still exists";
    // The first number stays 1 and the second goes from 5 to -1, so the player still counts as
    // held while no beam is there. That combination begins crouch-flying.
    Run("@player 0 tractorbeam 1 -1");
    host.RunFrames(2);
    ASSERT_TRUE(Running());

    Run("@portal 0 blue 100 0 0");
    host.RunFrames(2);
    // The one entry is the total line: no split has been made yet.
    EXPECT_EQ(Splits().size(), 1u) << "a blue portal does not match";
    Run("@portal 0 orange 100 0 0");
    host.RunFrames(2);
    Run("@portal 0 orange 100 0 0");
    host.RunFrames(2);
    EXPECT_EQ(Splits(), (std::vector<std::string>{"orange", Splits().back()}))
        << "the same position again reports nothing";
    // Half a unit up is still within the box, which reaches 5 units from its centre on each axis.
    // The move counts as a new placement, and "again" takes it because "orange" has fired.
    Run("@portal 0 orange 100 0 0.5");
    host.RunFrames(2);
    EXPECT_EQ(Splits().size(), 3u) << "moved by any amount";

    host.RunFrames(10);
    // "flew" is now free to fire and the player is still flying, so a scan that reported the state
    // on each tick would have stopped the run during these ten frames.
    EXPECT_TRUE(Running()) << "crouch-flying is reported once, when it begins";
    Run("@player 0 tractorbeam 0 -1");
    host.RunFrames(2);
    // The count of 0 before this ended the first flight. Going to 2 with no beam begins another
    // one, and that new beginning fires "flew".
    Run("@player 0 tractorbeam 2 -1");
    host.RunFrames(2);
    EXPECT_FALSE(Running());
}

TEST_F(RulesInTestbed, APortalThatStopsTheRunWithAutoStopIsStillInTheDemoItEnds) {
    // The portal has to be written to the demo before the stop rule ends the recording. The test
    // proves it by playing the demo back into a new run.
    for (const char* line : {
             "mox_speedrun_category_create shot",
             "mox_speedrun_rule_create end portal action=stop map=sp_a1_intro1 center=100,0,0 "
             "size=10,10,10 angle=0",
             "mox_speedrun_category_add_rule shot end",
             "mox_speedrun_category shot",
             "mox_speedrun_autostop 1",
         }) {
        Run(line);
    }
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(2);
    Run("record portal_end");
    Run("mox_speedrun_start");
    host.RunFrames(5);
    Run("@portal 0 blue 100 0 0");
    host.RunFrames(2);
    ASSERT_FALSE(Running());
    ASSERT_EQ(host.EngineValue("recording"), 0) << "the stop rule stopped the recording";

    // Moves the live portal out of the rule's box, so a stop during playback has to come from the
    // demo's record.
    Run("@portal 0 blue 0 0 0");
    Run("mox_speedrun_reset");
    host.LoadMap("sp_a1_intro1");
    Run("mox_speedrun_start");
    Run("playdemo portal_end");
    host.RunFrames(20);
    EXPECT_FALSE(Running()) << "the portal record that ended the run fires the stop again";
}

TEST_F(RulesInTestbed, PortalsAreReadOnlyFromAPortalGun) {
    for (const char* line : {
             "mox_speedrun_category_create guns",
             "mox_speedrun_rule_create shot portal action=start map=sp_a1_intro1 center=100,0,0 "
             "size=10,10,10 angle=0",
             "mox_speedrun_category_add_rule guns shot",
             "mox_speedrun_category guns",
         }) {
        Run(line);
    }
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(2);
    // The other weapon holds the gun's portal handles where a portal gun keeps them.
    Run("@player 0 otherweapon 1");
    // The portal stands at the centre of the rule's box, so reading it from this weapon would
    // start the run at once.
    Run("@portal 0 blue 100 0 0");
    host.RunFrames(3);
    EXPECT_FALSE(Running()) << "fields of another weapon were read as a portal gun's";
}

// --- commands -----------------------------------------------------------------------------------

struct CommandCase {
    const char* line;
    // The plugin's whole answer, line by line and in order. An empty list means the command must
    // print nothing.
    std::vector<std::string> printed;
};

TEST_F(RulesInTestbed, CategoryAndRuleCommandsChangeTheStoresOrRefuseWithTheirMessages) {
    const std::string warning = "WARNING: this will delete all custom categories! Run "
                                "'mox_speedrun_reset_categories yes' to confirm.\n";
    // The rows run in order on the same stores, so each depends on those before it: r1 can be
    // removed only after both categories have dropped it, and Any% only after Coop has become
    // current. Of two equal options the later wins, so map=a map=b keeps b, and an option is split
    // at its first equals sign, so inputname=a=b has the value a=b.
    const CommandCase cases[] = {
        {"mox_speedrun_category_create",
         {"mox_speedrun_category_create <category> - create a new speedrun "
          "category with the given name\n"}},
        {"mox_speedrun_category_create Any%", {}},
        {"mox_speedrun_category_create Any%", {"Category Any% already exists\n"}},
        {"mox_speedrun_category_create \"\"", {"Category name cannot be empty\n"}},
        {"mox_speedrun_rule_create r1 flags action=start map=x junk", {"Invalid argument 'junk'\n"}},
        {"mox_speedrun_rule r1", {"Rule r1 does not exist!\n"}},
        {"mox_speedrun_rule_create r1 flags action=start map=a map=b", {}},
        {"mox_speedrun_rule r1", {"r1 [flags] action=start map=b\n"}},
        {"mox_speedrun_rule r1 r2", {}},
        {"mox_speedrun_rule_create r2 entity action=stop map=b",
         {"inputname not specified\n", "Failed to create rule\n"}},
        {"mox_speedrun_rule_create r2 entity action=stop map=b inputname=a=b", {}},
        {"mox_speedrun_rule r2", {"r2 [entity] action=stop map=b inputname=a=b\n"}},
        {"mox_speedrun_category_add_rule Any% r1", {}},
        {"mox_speedrun_category_add_rule Any% r1", {"Rule r1 already in category Any%\n"}},
        {"mox_speedrun_category_add_rule Nope r1", {"Category Nope does not exist\n"}},
        {"mox_speedrun_category_add_rule Any% r9", {"Rule r9 does not exist\n"}},
        {"mox_speedrun_category_add_rule Coop r1", {}},
        {"mox_speedrun_rule_remove r1",
         {"Cannot delete rule r1 as it exists in the category Any%\n",
          "Cannot delete rule r1 as it exists in the category Coop\n"}},
        {"mox_speedrun_rule_remove r9", {"Rule r9 does not exist\n"}},
        {"mox_speedrun_category_remove_rule Any% r2", {"Rule r2 is not in category Any%\n"}},
        {"mox_speedrun_category_remove_rule Nope r1", {"Category Nope does not exist\n"}},
        {"mox_speedrun_category_remove_rule Any% r1", {}},
        {"mox_speedrun_category_remove_rule Coop r1", {}},
        {"mox_speedrun_rule_remove r1", {}},
        {"mox_speedrun_rule r1", {"Rule r1 does not exist!\n"}},
        {"mox_speedrun_category Any%", {"Using category 'Any%'\n"}},
        {"mox_speedrun_category_remove Any%", {"Cannot delete the current category\n"}},
        {"mox_speedrun_category_remove Nope", {"Category Nope does not exist\n"}},
        {"mox_speedrun_category Coop", {"Using category 'Coop'\n"}},
        {"mox_speedrun_category_remove Any%", {}},
        {"mox_speedrun_category Any%",
         {"Category Any% does not exist!\n", "Using 'Coop' with 2 rules:\n", "    Coop Start\n",
          "    Coop Course 5 End\n", "\n", "Available categories:\n", "    Coop (2 rules)\n",
          "    Coop AC (2 rules)\n", "    Singleplayer (3 rules)\n"}},
        {"mox_speedrun_reset_categories", {warning}},
        {"mox_speedrun_reset_categories Yes", {warning}},
        {"mox_speedrun_reset_categories yes please", {warning}},
        {"mox_speedrun_rule r2", {"r2 [entity] action=stop map=b inputname=a=b\n"}},
        {"mox_speedrun_reset_categories yes", {}},
        {"mox_speedrun_rule r2", {"Rule r2 does not exist!\n"}},
        {"mox_speedrun_category Singleplayer", {"Using category 'Singleplayer'\n"}},
    };
    // EXPECT lets the table go on after a mismatch, but a command that went wrong can make later
    // rows fail too. The first failing row is the one to look at.
    for (const auto& c : cases) {
        EXPECT_EQ(Typed(c.line), c.printed) << c.line;
    }
    // The last row made Singleplayer current, so this shows that the built-in category still has
    // its three rules after the reset.
    const auto current = Typed("mox_speedrun_category");
    ASSERT_FALSE(current.empty());
    EXPECT_EQ(current[0], "Using 'Singleplayer' with 3 rules:\n") << "the reset restored the game's default";
}

// --- the category creator -----------------------------------------------------------------------

TEST_F(RulesInTestbed, TheCategoryCreatorMakesPrefixedRulesWithSharedOptionsAndRefusesOutOfOrderSteps) {
    // The rows build one category step by step, so their order matters. Options given to cc_start
    // are defaults a rule can override: End takes map=sp_a1_intro2 but would otherwise get
    // sp_a1_intro1. Rule names get the category as prefix, and ccafter=Start is stored as
    // after=Any% - Start. A cc_start that fails leaves no creation in progress, as the row after
    // the Coop refusal shows.
    const CommandCase cases[] = {
        {"mox_speedrun_cc_rule Start flags", {"[cc] no category creation in progress\n"}},
        {"mox_speedrun_cc_finish", {"[cc] no category creation in progress\n"}},
        {"mox_speedrun_cc_start",
         {"mox_speedrun_cc_start <category name> [default options]... - start the "
          "category creator\n"}},
        {"mox_speedrun_cc_start Bad junk", {"Invalid argument 'junk'\n", "[cc] failed to parse options\n"}},
        {"mox_speedrun_cc_start Coop",
         {"Category Coop already exists\n", "[cc] failed to create category\n"}},
        {"mox_speedrun_cc_rule Start flags", {"[cc] no category creation in progress\n"}},
        {"mox_speedrun_cc_start Any% map=sp_a1_intro1 action=split", {}},
        {"mox_speedrun_cc_start Other", {"[cc] category creation already in progress\n"}},
        {"mox_speedrun_cc_rule Start entity action=start targetname=camera_intro inputname=TeleportToView",
         {}},
        {"mox_speedrun_cc_rule End entity action=stop inputname=Kill ccafter=Start map=sp_a1_intro2", {}},
        {"mox_speedrun_cc_rule End flags",
         {"Rule Any% - End already exists\n", "[cc] failed to create rule\n"}},
        {"mox_speedrun_rule \"Any% - Start\"",
         {"Any% - Start [entity] action=start map=sp_a1_intro1 targetname=camera_intro "
          "inputname=TeleportToView\n"}},
        {"mox_speedrun_rule \"Any% - End\"",
         {"Any% - End [entity] action=stop map=sp_a1_intro2 after=Any% - Start inputname=Kill\n"}},
        {"mox_speedrun_cc_place_start Box zone", {"[cc] trigger placement cannot occur without sv_cheats\n"}},
        {"mox_speedrun_cc_place", {"[cc] trigger placement cannot occur without sv_cheats\n"}},
        {"sv_cheats 1", {}},
        {"mox_speedrun_cc_place", {"[cc] no trigger placement in progress\n"}},
        {"mox_speedrun_cc_place_start Box entity", {"[cc] 'entity' is not a valid trigger-ey rule type\n"}},
        {"mox_speedrun_cc_place_start Box portal x",
         {"Invalid argument 'x'\n", "[cc] failed to parse options\n"}},
        {"mox_speedrun_cc_place_start Box portal portal=orange", {}},
        {"mox_speedrun_cc_place_start Box zone", {"[cc] trigger placement already in progress\n"}},
    };
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(2);
    for (const auto& c : cases) {
        EXPECT_EQ(Typed(c.line), c.printed) << c.line;
    }

    // Aimed at nothing the trace fails, and the placement waits for a corner it can use.
    const std::vector<std::string> nothing{"[cc] nothing under the aim: no corner placed\n"};
    EXPECT_EQ(Typed("mox_speedrun_cc_place"), nothing);
    EXPECT_EQ(Typed("mox_speedrun_cc_finish"),
              std::vector<std::string>{"[cc] a trigger placement is still in progress\n"})
        << "still waiting for the first corner";
    // A wall whose near face is at x = 100. The player at the origin aims along x, so the trace
    // now has something to hit.
    Run("@box 100 -500 -500 110 500 500");
    Run("@player 0 pos 0 0 0");
    EXPECT_EQ(Typed("mox_speedrun_cc_place"), std::vector<std::string>{});
    // Clearing first makes sure the boxes read next were drawn after the first corner was placed.
    Run("@overlay clear");
    host.RunFrames(2);
    const auto overlay = Overlay();
    ASSERT_FALSE(overlay.empty()) << "the box follows the aim";
    EXPECT_NE(overlay.back().find("color=255 0 0 0"), std::string::npos) << overlay.back();
    Run("@player 0 pos 200 30 20");
    EXPECT_EQ(Typed("mox_speedrun_cc_place"), nothing) << "past the box: the first corner stays";
    // Back in front of the wall, 30 to the side and 20 higher than at the first corner. Both
    // traces end on the same face, so the corners differ by 0, 30 and 20.
    Run("@player 0 pos 0 30 20");
    EXPECT_EQ(Typed("mox_speedrun_cc_place"), std::vector<std::string>{});
    const auto box = Typed("mox_speedrun_rule \"Any% - Box\"");
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0].rfind("Any% - Box [portal] action=split map=sp_a1_intro1 center=", 0), 0u) << box[0];
    EXPECT_NE(box[0].find(",15.000000,"), std::string::npos) << "the corners' middle: " << box[0];
    // The sizes are those differences plus one: 1, 31 and 21. The middle in y is half of 30, hence
    // the 15 checked before.
    EXPECT_NE(box[0].find(" size=1.000000,31.000000,21.000000 angle=0.000000 portal=orange\n"),
              std::string::npos)
        << "the corners' distance plus one on each axis for a portal box: " << box[0];
    EXPECT_EQ(Typed("mox_speedrun_cc_finish"), std::vector<std::string>{"[cc] created category 'Any%'\n"});
    EXPECT_EQ(Typed("mox_speedrun_cc_finish"),
              std::vector<std::string>{"[cc] no category creation in progress\n"});
    const auto listing = Typed("mox_speedrun_category");
    // Start, End and the placed Box make three, so the second corner both created the rule and
    // added it to the category.
    EXPECT_NE(std::find(listing.begin(), listing.end(), "    Any% (3 rules)\n"), listing.end());
    EXPECT_EQ(listing[0], "Using 'Singleplayer' with 3 rules:\n") << "a new category is not made current";
}

// --- a whole coop run ---------------------------------------------------------------------------

// The end of a coop level as the game runs it: the transition video, the load of the next level,
// then the end of the fullscreen transition.
void CoopTransition(testbed::Host& host, const std::string& map) {
    host.Execute("playvideo_end_level_transition coop_bots_load 1");
    host.RunFrames(5);
    host.ChangeLevel(map);
    host.RunFrames(5);
    // The fade-out has to come before the fullscreen pair. The timer paused by the video resumes
    // when fullscreen is let go only if the fade-out was seen first.
    host.Execute("stop_transition_videos_fadeout");
    host.Execute("ss_force_primary_fullscreen 1");
    host.Execute("ss_force_primary_fullscreen 0");
    host.RunFrames(5);
}

TEST_F(RulesInTestbed, ACoopRunOfTheCoopCategoryReadsTheSameOnBothMachines) {
    support::CoopPartner partner("coop-rules", "mp_coop_start", 600,
                                 {"echo partner result:", "mox_speedrun_result"});
    Run("@coop host " + partner.Link());
    host.Execute("mox_speedrun_category Coop");
    host.LoadMap("mp_coop_start");
    host.RunFrames(60);
    Fire("teleport_start", "Enable");
    host.RunFrames(30);
    CoopTransition(host, "mp_coop_doors");
    host.RunFrames(30);
    CoopTransition(host, "mp_coop_paint_longjump_intro");
    host.RunFrames(30);
    Fire("vault-movie_outro", "PlayMovieForAllPlayers");
    // Taken right after the end rule fired, as the text the partner's output is compared with.
    const auto hostResult = Typed("mox_speedrun_result");
    host.RunFrames(400);
    Run("@coop leave");
    ASSERT_EQ(partner.Join(), 0);

    // Two map splits, the end rule's split and the total line.
    ASSERT_GE(hostResult.size(), 4u);
    EXPECT_EQ(hostResult[0].rfind("mp_coop_start - ", 0), 0u) << hostResult[0];
    EXPECT_EQ(hostResult[hostResult.size() - 2].rfind("Coop Course 5 End - ", 0), 0u);
    const std::string transcript = partner.Transcript();
    const auto at = transcript.find("partner result:\n");
    ASSERT_NE(at, std::string::npos) << transcript;
    std::string expected;
    for (const auto& line : hostResult) {
        expected += line;
    }
    // "partner result:" and its newline are 16 characters, so the comparison starts at the
    // partner's first result line. The host's lines keep their newlines and can simply be joined,
    // which makes this an exact match of names, ticks and times.
    EXPECT_EQ(transcript.substr(at + 16, expected.size()), expected) << transcript;
}

} // namespace
