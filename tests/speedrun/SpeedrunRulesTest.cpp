// Speedrun rules over a test engine: making rules from options with every refusal, their text
// form, the box test, the common test, which rule of a category fires, and the argument completion
// of the category commands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "speedrun/SpeedrunRules.hpp"
#include "speedrun/SpeedrunTimer.hpp"
#include "support/ConsoleCapture.hpp"
#include "support/FakeEngine.hpp"

namespace {

// The rule store, the categories, the current category's name and the timer are shared by the
// whole process, so each test starts by emptying them and leaves the store and categories empty
// behind it. Tests fill the store with CreateRule or Add, send events through the Test functions,
// and read the outcome from the timer's state and each rule's fired flag.
class Rules : public testing::Test {
protected:
    void SetUp() override {
        // Rules fire only on the map they name, so most rules below name this level.
        fake.level = "sp_a1_intro1";
        SpeedrunRules::Rules().clear();
        SpeedrunRules::Categories().clear();
        SpeedrunRules::CurrentCategoryName() = "Test";
        // The index operator creates the empty category, which the current name must refer to
        // before a test adds rules to it.
        SpeedrunRules::Categories()["Test"];
        SpeedrunTimer::Reset(false);
        // Comes last so that nothing printed while setting up shows in a test's output.
        capture.Clear();
    }
    void TearDown() override {
        SpeedrunRules::Rules().clear();
        SpeedrunRules::Categories().clear();
    }

    std::string Printed() const { return capture.Text(); }

    // Makes a rule and puts it at the end of the current category.
    void Add(const std::string& name, const std::string& type, const RuleOptions& options) {
        // A fatal assertion in a helper leaves only the helper: the rule is then not listed in the
        // category and the test goes on, already marked as failed.
        ASSERT_TRUE(SpeedrunRules::CreateRule(name, type, options)) << Printed();
        CurrentRules().push_back(name);
    }

    // Returns the live list, not a copy, so tests can insert unknown names or clear it.
    static std::vector<std::string>& CurrentRules() { return SpeedrunRules::GetCurrentCategory().rules; }

    support::FakeEngine fake;
    support::ConsoleCapture capture;
};

// --- making rules -------------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    const char* type;
    RuleOptions options;
    // The whole expected output, so one line too many fails the case as well.
    const char* printed;
};

TEST_F(Rules, EveryRefusalPrintsItsMessageAndLeavesTheStoreAndTheZoneIdsAlone) {
    ASSERT_TRUE(SpeedrunRules::CreateRule("taken", "flags", {{"action", "start"}, {"map", "m"}}));
    // Zone and portal rules take their id from this counter, so it shows whether a refused rule
    // used one up.
    const int zoneId = nextZoneId;
    // Valid for a zone as it stands; the copies below each change one thing, so each refusal has a
    // single cause.
    const RuleOptions box = {
        {"action", "split"}, {"map", "m"}, {"center", "0,0,0"}, {"size", "1,1,1"}, {"angle", "0"}};
    RuleOptions blue = box;
    blue["portal"] = "Blue";
    RuleOptions noAngle = box;
    noAngle.erase("angle");
    // Types, actions and colours are case-sensitive: "Zone", "Start" and "Blue" are all refused. A
    // fault in the options of one type prints its own line and then the general failure line,
    // while an unknown type prints the general line alone.
    const RefusalCase cases[] = {
        {"", "flags", {{"action", "start"}, {"map", "m"}}, "Rule name cannot be empty\n"},
        {"taken", "flags", {{"action", "start"}, {"map", "m"}}, "Rule taken already exists\n"},
        {"r", "flags", {{"map", "m"}}, "action not specified\n"},
        {"r", "flags", {{"action", "Start"}, {"map", "m"}}, "Unknown action Start\n"},
        {"r", "flags", {{"action", "start"}}, "map not specified\n"},
        {"r", "Zone", box, "Failed to create rule\n"},
        {"r",
         "entity",
         {{"action", "start"}, {"map", "m"}},
         "inputname not specified\nFailed to create rule\n"},
        {"r", "zone", noAngle, "center, size, and angle must all be specified\nFailed to create rule\n"},
        {"r", "portal", blue, "Invalid portal color 'Blue'\nFailed to create rule\n"},
    };
    for (const auto& c : cases) {
        capture.Clear();
        EXPECT_FALSE(SpeedrunRules::CreateRule(c.name, c.type, c.options)) << c.printed;
        EXPECT_EQ(Printed(), c.printed);
    }
    // The one rule is "taken", made before the loop.
    EXPECT_EQ(SpeedrunRules::Rules().size(), 1u);
    EXPECT_EQ(nextZoneId, zoneId) << "a refused colour takes no id";
}

TEST_F(Rules, OptionsSetActionMapAfterAndASlotThatLoadRulesIgnore) {
    // An after rule that does not exist and an option nobody knows are both accepted without a
    // message; the check for empty output at the end covers them.
    ASSERT_TRUE(SpeedrunRules::CreateRule("e", "entity",
                                          {{"action", "force_start"},
                                           {"map", "m"},
                                           {"after", "nowhere"},
                                           {"player", "abc"},
                                           {"inputname", "Open"},
                                           {"unknown", "kept quiet"}}));
    ASSERT_TRUE(SpeedrunRules::CreateRule("l", "load", {{"action", "pause"}, {"map", "m"}, {"player", "1"}}));
    // The player text is read as a number with leading spaces skipped and reading stopped at the
    // first character that does not fit, so " -1x" gives -1.
    ASSERT_TRUE(
        SpeedrunRules::CreateRule("A", "fly", {{"action", "resume"}, {"map", "m"}, {"player", " -1x"}}));
    ASSERT_TRUE(SpeedrunRules::CreateRule("a", "fly", {{"action", "resume"}, {"map", "m"}}));
    const SpeedrunRule& entity = *SpeedrunRules::FindRule("e");
    EXPECT_EQ(entity.action, ActionForceStart);
    EXPECT_EQ(entity.after, "nowhere");
    EXPECT_EQ(entity.slot, 0) << "a player text without digits reads as 0";
    // The load rule was given player 1 but holds no slot at all, which differs from slot 0.
    EXPECT_FALSE(SpeedrunRules::FindRule("l")->slot);
    EXPECT_EQ(SpeedrunRules::FindRule("A")->slot, -1);
    EXPECT_NE(SpeedrunRules::FindRule("A"), SpeedrunRules::FindRule("a")) << "names are case-sensitive";
    EXPECT_EQ(Printed(), "");
}

TEST_F(Rules, DescribeGivesTheTypeTheCommonPartAndTheGivenFieldsWithTheAngleInRadians) {
    // Fixes the ids checked below: the zone takes 100 and the portal, next in line, 101. The
    // entity and flags rules take none.
    nextZoneId = 100;
    ASSERT_TRUE(SpeedrunRules::CreateRule("e", "entity",
                                          {{"action", "stop"},
                                           {"map", "sp_a4_finale4"},
                                           {"after", "s"},
                                           {"player", "1"},
                                           {"targetname", "@glados"},
                                           {"inputname", "RunScriptCode"},
                                           {"parameter", ""}}));
    // The centre has only two numbers and the third reads as 0. The angle is given in degrees but
    // kept in radians, so 90 prints as 1.570796.
    ASSERT_TRUE(SpeedrunRules::CreateRule(
        "z", "zone",
        {{"action", "split"}, {"map", "m"}, {"center", "1,2"}, {"size", "100,20,50"}, {"angle", "90"}}));
    ASSERT_TRUE(SpeedrunRules::CreateRule("p", "portal",
                                          {{"action", "split"},
                                           {"map", "m"},
                                           {"center", "1.5,2,3"},
                                           {"size", "4,5,6"},
                                           {"angle", "0"},
                                           {"portal", "orange"}}));
    // The map has to be given but may be empty; leaving it out is what gets refused.
    ASSERT_TRUE(SpeedrunRules::CreateRule("f", "flags", {{"action", "resume"}, {"map", ""}}));
    // The parameter was given as an empty text and is printed with nothing behind the equals sign.
    // Fields that were not given are left out altogether, as the flags rule below shows for after
    // and player.
    EXPECT_EQ(SpeedrunRules::FindRule("e")->Describe(),
              "[entity] action=stop map=sp_a4_finale4 after=s player=1 targetname=@glados "
              "inputname=RunScriptCode parameter=");
    EXPECT_EQ(
        SpeedrunRules::FindRule("z")->Describe(),
        "[zone] action=split map=m center=1.000000,2.000000,0.000000 size=100.000000,20.000000,50.000000 "
        "angle=1.570796");
    EXPECT_EQ(SpeedrunRules::FindRule("p")->Describe(),
              "[portal] action=split map=m center=1.500000,2.000000,3.000000 size=4.000000,5.000000,6.000000 "
              "angle=0.000000 portal=orange");
    EXPECT_EQ(SpeedrunRules::FindRule("f")->Describe(), "[flags] action=resume map=");
    EXPECT_EQ(std::get<ZoneRule>(SpeedrunRules::FindRule("z")->rule).id, 100);
    EXPECT_EQ(std::get<PortalRule>(SpeedrunRules::FindRule("p")->rule).id, 101);
    // A number outside the known actions gets a placeholder text.
    EXPECT_STREQ(RuleActionName(9), "(unknown)");

    // Huge numbers print whole: three 39-digit centre components and a 299-digit angle.
    ASSERT_TRUE(SpeedrunRules::CreateRule("huge", "zone",
                                          {{"action", "split"},
                                           {"map", "m"},
                                           {"center", "3e38,3e38,3e38"},
                                           {"size", "1,1,1"},
                                           {"angle", "1e300"}}));
    const std::string huge = SpeedrunRules::FindRule("huge")->Describe();
    const std::size_t center = huge.find(" center=");
    const std::size_t size = huge.find(" size=");
    const std::size_t angle = huge.find(" angle=");
    ASSERT_TRUE(center != std::string::npos && size != std::string::npos && angle != std::string::npos)
        << huge;
    // The 8 is the length of " center=". Each number has 39 digits, a dot and six decimals, 46
    // characters, so three of them and two commas make 140.
    EXPECT_EQ(size - center - 8, 3 * (39 + 7) + 2u) << huge;
    const std::string radians = huge.substr(angle + 7);
    // 1e300 degrees times pi over 180 is about 1.745e298, a number of 299 digits, followed by a
    // dot and six decimals: 306 characters.
    EXPECT_EQ(radians.size(), 299 + 7u) << radians;
    // Only the leading digits are compared, since the far ones depend on rounding. A find that may
    // match only at position 0 is a test for the beginning.
    EXPECT_EQ(radians.rfind("1745329251994", 0), 0u) << radians;
    EXPECT_EQ(radians.substr(radians.size() - 7), ".000000");
}

TEST_F(Rules, ZoneIdsRunFrom100To255AndStartOver) {
    nextZoneId = 100;
    const RuleOptions box = {
        {"action", "split"}, {"map", "m"}, {"center", "0,0,0"}, {"size", "1,1,1"}, {"angle", "0"}};
    // The ids 100 to 255 are 156 numbers, so z155 gets the last one and the 157th rule, z156,
    // starts over at 100. Zones and portals take turns to show that both draw on the same counter.
    // The portals name no colour, which is allowed.
    for (int i = 0; i < 157; ++i) {
        ASSERT_TRUE(SpeedrunRules::CreateRule("z" + std::to_string(i), i % 2 == 0 ? "zone" : "portal", box));
    }
    EXPECT_EQ(std::get<PortalRule>(SpeedrunRules::FindRule("z155")->rule).id, 255);
    EXPECT_EQ(std::get<ZoneRule>(SpeedrunRules::FindRule("z156")->rule).id, 100);
}

// --- the box ------------------------------------------------------------------------------------

struct BoxCase {
    Vector3f point;
    // Degrees for reading; the test turns them into the radians the function takes.
    double degrees;
    bool inside;
};

TEST(RotatedBox, TurnsAboutTheVerticalAxisAndLeavesFacesAndNaNOutside) {
    const Vector3f center(0, 0, 0);
    // Full edge lengths, so the box reaches 50, 10 and 25 from its centre. A point 40 along x is
    // inside and one 40 along y is not, until a turn by 90 degrees swaps the two. Points exactly
    // on a face, such as 50 or a height of 25, count as outside.
    const Vector3f size(100, 20, 50);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& c : {
             BoxCase{{40, 0, 0}, 0, true},
             BoxCase{{0, 40, 0}, 0, false},
             BoxCase{{0, 40, 0}, 90, true},
             BoxCase{{40, 0, 0}, 90, false},
             BoxCase{{50, 0, 0}, 0, false},
             BoxCase{{49.99f, 9.99f, 24.99f}, 0, true},
             BoxCase{{0, 0, 25}, 0, false},
             BoxCase{{0, 0, -24}, 45, true},
             BoxCase{{nan, 0, 0}, 0, false},
         }) {
        EXPECT_EQ(RotatedBoxContains(c.point, center, size, c.degrees / 360.0 * 6.28318530718), c.inside)
            << c.point.x << "," << c.point.y << "," << c.point.z << " at " << c.degrees;
    }
    EXPECT_TRUE(RotatedBoxContains({110, 205, 300}, {100, 200, 300}, size, 0)) << "relative to the centre";
    // Even the centre itself is outside, so the sign of a size is not dropped.
    EXPECT_FALSE(RotatedBoxContains({0, 0, 0}, {0, 0, 0}, {-10, 10, 10}, 0))
        << "a negative size holds nothing";
}

// --- matching -----------------------------------------------------------------------------------

TEST_F(Rules, EntityFieldsCompareExactlyAndAnEmptyParameterMatchesOnlyAnEmptyValue) {
    // Names neither a target nor a parameter, so it accepts any entity and any value as long as
    // the input name fits.
    Add("any entity", "entity", {{"action", "start"}, {"map", "sp_a1_intro1"}, {"inputname", "Trigger"}});
    Add("empty value", "entity",
        {{"action", "stop"}, {"map", "sp_a1_intro1"}, {"inputname", "Kill"}, {"parameter", ""}});
    SpeedrunRules::TestEntityInput("x", "y", "trigger", "", std::nullopt);
    EXPECT_FALSE(SpeedrunTimer::IsRunning()) << "case matters";
    SpeedrunRules::TestEntityInput("relay", "logic_relay", "Trigger", "anything", std::nullopt);
    EXPECT_TRUE(SpeedrunTimer::IsRunning());
    // A single space is not the empty text the rule asks for, so the timer keeps running.
    SpeedrunRules::TestEntityInput("a", "b", "Kill", " ", std::nullopt);
    EXPECT_TRUE(SpeedrunTimer::IsRunning()) << "nothing is trimmed";
    SpeedrunRules::TestEntityInput("a", "b", "Kill", "", std::nullopt);
    EXPECT_FALSE(SpeedrunTimer::IsRunning());
}

TEST_F(Rules, TheMapTheSlotAndTheAfterRuleMustAllHold) {
    Add("go", "entity", {{"action", "start"}, {"map", "sp_a1_intro1"}, {"inputname", "Go"}, {"player", "1"}});
    Add("other map", "entity", {{"action", "stop"}, {"map", "sp_a1_intro2"}, {"inputname", "End"}});
    Add("needs ghost", "entity",
        {{"action", "stop"}, {"map", "sp_a1_intro1"}, {"inputname", "End"}, {"after", "ghost"}});
    Add("needs go", "entity",
        {{"action", "stop"}, {"map", "sp_a1_intro1"}, {"inputname", "End"}, {"after", "go"}});
    // Neither an unknown player nor player 0 satisfies a rule for player 1.
    SpeedrunRules::TestEntityInput("", "", "Go", "", std::nullopt);
    SpeedrunRules::TestEntityInput("", "", "Go", "", 0);
    EXPECT_FALSE(SpeedrunTimer::IsRunning()) << "a rule naming a player needs that player";
    SpeedrunRules::TestEntityInput("", "", "Go", "", 1);
    ASSERT_TRUE(SpeedrunTimer::IsRunning());
    // The walk passes the rule for the other map and the one waiting for "ghost", then reaches
    // "needs go", whose condition holds since "go" has fired. A rule that does not match does not
    // end the walk.
    SpeedrunRules::TestEntityInput("", "", "End", "", std::nullopt);
    EXPECT_FALSE(SpeedrunTimer::IsRunning());
    EXPECT_FALSE(SpeedrunRules::FindRule("other map")->fired);
    EXPECT_FALSE(SpeedrunRules::FindRule("needs ghost")->fired) << "an after rule that does not exist";
    EXPECT_TRUE(SpeedrunRules::FindRule("needs go")->fired);
}

TEST_F(Rules, OnlyTheFirstMatchingRuleFiresAndAFiredRuleWaitsForTheNextReset) {
    Add("start", "entity", {{"action", "start"}, {"map", "sp_a1_intro1"}, {"inputname", "Go"}});
    Add("first", "entity", {{"action", "split"}, {"map", "sp_a1_intro1"}, {"inputname", "Hit"}});
    Add("second", "entity", {{"action", "split"}, {"map", "sp_a1_intro1"}, {"inputname", "Hit"}});
    auto& rules = CurrentRules();
    // A category may list a name the store does not hold. Standing first, it would stop all the
    // others if the walk did not step over it.
    rules.insert(rules.begin(), "gone");
    SpeedrunRules::TestEntityInput("", "", "Go", "", std::nullopt);
    fake.tick = 10;
    SpeedrunRules::TestEntityInput("", "", "Hit", "", std::nullopt);
    fake.tick = 25;
    SpeedrunRules::TestEntityInput("", "", "Hit", "", std::nullopt);
    fake.tick = 30;
    SpeedrunRules::TestEntityInput("", "", "Hit", "", std::nullopt);
    // Each time counts from the previous split: 10 ticks for the first, then 25 - 10 = 15. At tick
    // 25 the first rule had already fired, which let the second one match; at tick 30 both had
    // fired and nothing was added.
    EXPECT_EQ(splitTimes, (std::map<std::string, int>{{"first", 10}, {"second", 15}}));
    EXPECT_TRUE(SpeedrunRules::FindRule("start")->fired) << "the start stands fired after its reset";

    SpeedrunRules::TestEntityInput("", "", "Go", "", std::nullopt);
    EXPECT_EQ(speedrunTimerState.splits.size(), 2u) << "a fired start does not start again";
    // The reset clears the fired marks, so the same start rule works again below.
    SpeedrunTimer::Reset(false);
    EXPECT_FALSE(SpeedrunRules::FindRule("first")->fired);
    SpeedrunRules::TestEntityInput("", "", "Go", "", std::nullopt);
    EXPECT_TRUE(SpeedrunTimer::IsRunning());
}

// Stands for a callback of the timer that edits the rule lists while a rule fires.
void EmptyTheListsOnPause(const Color&, const char* format, ...) {
    // The timer prints this message while the pause rule is still firing, so the print callback is
    // a way into the middle of the walk. Other messages are dropped.
    if (std::strcmp(format, "Speedrun paused!\n") == 0) {
        SpeedrunRules::Rules().clear();
        SpeedrunRules::GetCurrentCategory().rules = {};
    }
}

// The walk over the category holds no name or rule across the firing; the address sanitizer
// catches a write into the freed rule.
TEST_F(Rules, AFiringThatEmptiesTheRuleListsLeavesNothingDangling) {
    // The name is too long for the string's built-in buffer, so a use of it after the lists are
    // cleared touches freed heap memory, which the sanitizer can see.
    Add("a rule whose name needs the heap", "flags", {{"action", "pause"}, {"map", "sp_a1_intro1"}});
    // A pause rule fires only while the timer runs.
    SpeedrunTimer::Start();
    const auto print = console->ConColorMsg;
    // Swapped in for the one firing and put back before the checks, since the console is used
    // beyond this test.
    console->ConColorMsg = EmptyTheListsOnPause;
    SpeedrunRules::TestFlags(0);
    console->ConColorMsg = print;
    // Shows that the rule really fired; without that the test would prove nothing about the walk.
    EXPECT_TRUE(speedrunTimerState.isPaused);
    EXPECT_TRUE(SpeedrunRules::Rules().empty());
    EXPECT_TRUE(CurrentRules().empty());
}

TEST_F(Rules, WithTheTimerStoppedOnlyStartsFireAndForceStartFiresAgainAndAgain) {
    for (const char* action : {"split", "stop", "pause", "resume"}) {
        Add(action, "flags", {{"action", action}, {"map", "sp_a1_intro1"}});
    }
    SpeedrunRules::TestFlags(0);
    for (const char* action : {"split", "stop", "pause", "resume"}) {
        EXPECT_FALSE(SpeedrunRules::FindRule(action)->fired) << action;
    }
    // Takes the four rules out of the category, so that only the force start is tried; they remain
    // in the store.
    CurrentRules().clear();
    Add("again", "fly", {{"action", "force_start"}, {"map", "sp_a1_intro1"}});
    SpeedrunRules::TestFly(0);
    fake.tick = 40;
    // Gives the run a split that only a fresh start would remove, which makes the second firing
    // visible although the timer is running before and after it.
    SpeedrunTimer::Split(true, "piece", false);
    // The rule has already fired and there was no reset between, which would hold back an ordinary
    // start.
    SpeedrunRules::TestFly(1);
    EXPECT_TRUE(SpeedrunTimer::IsRunning());
    EXPECT_TRUE(speedrunTimerState.splits.empty()) << "a running run started over";
}

TEST_F(Rules, EachFeedFiresOnlyRulesOfItsOwnType) {
    Add("zone", "zone",
        {{"action", "start"},
         {"map", "sp_a1_intro1"},
         {"center", "0,0,0"},
         {"size", "10,10,10"},
         {"angle", "0"}});
    Add("blue", "portal",
        {{"action", "split"},
         {"map", "sp_a1_intro1"},
         {"center", "100,0,0"},
         {"size", "10,10,10"},
         {"angle", "0"},
         {"portal", "blue"}});
    Add("load", "load", {{"action", "pause"}, {"map", "sp_a1_intro1"}});
    // The point lies in the middle of the zone's box, so only the type of the event keeps the
    // start rule from firing.
    SpeedrunRules::TestPortal({0, 0, 0}, 0, false);
    SpeedrunRules::TestLoad();
    EXPECT_FALSE(SpeedrunTimer::IsRunning());
    SpeedrunRules::TestZone({1, 1, 1}, 0);
    ASSERT_TRUE(SpeedrunTimer::IsRunning());
    // The last argument is true for an orange portal and false for a blue one; place and map fit
    // the rule both times.
    SpeedrunRules::TestPortal({100, 0, 0}, 0, true);
    EXPECT_TRUE(speedrunTimerState.splits.empty()) << "an orange portal does not match a blue rule";
    SpeedrunRules::TestPortal({100, 0, 0}, 0, false);
    EXPECT_EQ(speedrunTimerState.splits.size(), 1u);
    SpeedrunRules::TestLoad();
    EXPECT_TRUE(speedrunTimerState.isPaused);
}

// --- completion ---------------------------------------------------------------------------------

std::vector<std::string> Complete(const std::string& line) {
    // The completion fills at most 64 slots of 64 characters each, closing zero included.
    char entries[64][64];
    // The list holds one source of names for each argument position: categories for the first,
    // rules for the second.
    const int count = SpeedrunRules::CompleteArgs(line.c_str(), "mox_speedrun_category_add_rule", entries,
                                                  {SpeedrunRules::CategoryNames, SpeedrunRules::RuleNames});
    // Only the first count slots are read, each up to its closing zero; the array is not
    // initialised, so the rest holds nothing usable.
    return {entries, entries + count};
}

TEST_F(Rules, CompletionOffersCategoriesThenRulesQuotedWhenSpacedAndAtMost64) {
    SpeedrunRules::Categories()["Any%"];
    SpeedrunRules::Categories()["Coop AC"];
    ASSERT_TRUE(SpeedrunRules::CreateRule("Start", "flags", {{"action", "start"}, {"map", "m"}}));
    ASSERT_TRUE(SpeedrunRules::CreateRule("Split one", "flags", {{"action", "split"}, {"map", "m"}}));
    // Without a space behind the command no argument has begun, so nothing is offered.
    EXPECT_EQ(Complete("mox_speedrun_category_add_rule"), std::vector<std::string>{});
    EXPECT_EQ(Complete("mox_speedrun_category_add_rule "),
              (std::vector<std::string>{"mox_speedrun_category_add_rule Any%",
                                        "mox_speedrun_category_add_rule \"Coop AC\"",
                                        "mox_speedrun_category_add_rule Test"}));
    // Each offer is the whole line: the first argument is kept, with its quotes, and only the
    // second is completed. Names come in sorted order and are quoted only when they contain a
    // space.
    EXPECT_EQ(Complete("mox_speedrun_category_add_rule \"Coop AC\" S"),
              (std::vector<std::string>{"mox_speedrun_category_add_rule \"Coop AC\" \"Split one\"",
                                        "mox_speedrun_category_add_rule \"Coop AC\" Start"}));
    EXPECT_EQ(Complete("mox_speedrun_category_add_rule \"Co"),
              std::vector<std::string>{"mox_speedrun_category_add_rule \"Coop AC\""})
        << "an open quote runs to the end";
    // The trailing space begins a third argument, for which there is no source of names.
    EXPECT_EQ(Complete("mox_speedrun_category_add_rule Test Start "), std::vector<std::string>{});
    EXPECT_EQ(Complete("mox_speedrun_category_add_rulex "), std::vector<std::string>{}) << "a longer command";
    EXPECT_EQ(Complete("mox_speedrun_category_add_rule t"), std::vector<std::string>{}) << "case matters";

    for (int i = 0; i < 70; ++i) {
        // Counting from 100 keeps all the numbers at three digits. The 60 letters behind them make
        // each entry longer than a slot.
        SpeedrunRules::Categories()["many " + std::to_string(100 + i) + std::string(60, 'x')];
    }
    const auto many = Complete("mox_speedrun_category_add_rule m");
    ASSERT_EQ(many.size(), 64u);
    // Uncut, the entry would have 101 characters: 30 for the command, a space, and 70 for the
    // quoted name. A slot keeps 63 and the closing zero.
    EXPECT_EQ(many[0].size(), 63u) << "cut to what one slot holds";
}

} // namespace
