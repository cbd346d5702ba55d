// `cond`: the condition language over answers the test gives, then the command in the testbed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/PluginInTestbed.hpp"
#include "tools/Conditions.hpp"

namespace {

// The answers the atoms get; every query counts its calls, so that short-circuits show.
struct World {
    bool orange = false;
    bool coop = false;
    bool challengeMode = false;
    // The defaults describe a single-player session with no previous map. A test that needs
    // another answer changes the field after SetUp has run.
    std::string map = "sp_a1_intro1";
    std::string previousMap;
    std::string game = "portal2";
    // The value of the one svar the queries know. Other names read as an empty string, which is
    // why `var:y=1` comes out false.
    std::string x = "1";
    int calls = 0;
};
// The query lambdas capture nothing, so the answers have to sit in a global that they can read and
// a test can change between two evaluations.
World world;

// In each lambda the comma operator raises the count first and then yields the answer, so an atom
// that was asked leaves a trace even when its answer is false or empty.
const CondQueries testQueries{
    [] { return ++world.calls, world.orange; },
    [] { return ++world.calls, world.coop; },
    [] { return ++world.calls, world.challengeMode; },
    [] { return ++world.calls, world.map; },
    [] { return ++world.calls, world.previousMap; },
    [] { return ++world.calls, world.game; },
    [](const std::string& name) { return ++world.calls, name == "x" ? world.x : std::string(); },
};

// The condition's value, or its parser's message.
std::string Evaluate(const char* condition) {
    std::string error;
    CondNode* tree = Cond::Parse(Cond::Lex(condition, std::strlen(condition)), error);
    // A null tree means the parse failed and `error` holds the reason. There is nothing to
    // evaluate or free on this path.
    if (tree == nullptr) {
        return error;
    }
    // The result is copied out before the tree is freed, because Eval walks the nodes that Free
    // releases.
    const bool value = Cond::Eval(tree, testQueries);
    Cond::Free(tree);
    // A result and a parser message share one return type. The messages expected below end in a
    // newline, so neither can pass for "true" or "false".
    return value ? "true" : "false";
}

class Conditions : public testing::Test {
protected:
    // Puts the answers and the call count back before each test; otherwise a map or a flag set by
    // one test would decide the conditions of the next.
    void SetUp() override { world = World{}; }
};

TEST_F(Conditions, LexingSplitsAtOperatorsAndBlanksOnly) {
    // Blanks at both ends and a tab in the middle must vanish, while the colon, dash and dot
    // inside `var:a-b.c` must not split the word.
    const char* text = " map=x\t(coop|var:a-b.c)! ";
    std::vector<std::string> words;
    for (const auto& token : Cond::Lex(text, std::strlen(text))) {
        // Each entry is the token's type number, a colon and its text, so `6:var:a-b.c` is a type
        // 6 token holding `var:a-b.c`. The text is cut by its length, since the token covers just
        // a part of the condition. The expected list thereby also pins the numeric values of the
        // token types it uses.
        words.push_back(std::to_string(token.type) + ":" + std::string(token.text, token.length));
    }
    EXPECT_EQ(words, (std::vector<std::string>{"6:map", "5:=", "6:x", "0:(", "6:coop", "4:|", "6:var:a-b.c",
                                               "1:)", "2:!"}));
}

TEST_F(Conditions, AtomsAskTheGame) {
    // All of these run against the default answers. `same_map` is false because the previous map
    // is empty and the current one is not; the upper-case map name is false because names are
    // compared with regard to case; blanks around `=` make no difference.
    const std::pair<const char*, const char*> cases[] = {
        {"coop & !orange", "false"},    {"!coop | cm", "true"},        {"menu", "false"},
        {"workshop", "false"},          {"same_map", "false"},         {"map=sp_a1_intro1", "true"},
        {"map = sp_a1_intro1", "true"}, {"map=SP_A1_INTRO1", "false"}, {"prev_map=sp_a1_intro1", "false"},
        {"game=portal2", "true"},       {"game=srm", "false"},         {"var:x=1", "true"},
        {"var:y=1", "false"},
    };
    for (const auto& [condition, value] : cases) {
        EXPECT_EQ(Evaluate(condition), value) << condition;
    }
    // From here the answers change step by step and earlier changes stay: orange is set while coop
    // is still true, so the same condition flips back to false.
    world.coop = true;
    EXPECT_EQ(Evaluate("coop & !orange"), "true");
    world.orange = true;
    EXPECT_EQ(Evaluate("coop & !orange"), "false");
    world.map = "workshop/123/x";
    EXPECT_EQ(Evaluate("workshop"), "true");
    // An empty map name is what `menu` looks for, and two empty names count as the same map, so
    // both halves hold.
    world.map = "";
    world.previousMap = "";
    EXPECT_EQ(Evaluate("menu & same_map"), "true");
}

TEST_F(Conditions, NotBindsTighterThanAndThanOr) {
    // Each atom true or false by its name: t is the svar x holding 1.
    world.x = "1";
    // The first case tells the two precedences apart: with true | false & false, grouping the
    // `and` first gives true, whereas reading strictly from left to right would give false. The
    // second case forces that other grouping with parentheses and gets false.
    const std::pair<const char*, const char*> cases[] = {
        {"var:x=1 | var:x=0 & var:x=0", "true"},                                    // a | (b & c)
        {"(var:x=1 | var:x=0) & var:x=0", "false"}, {"!var:x=0 & var:x=1", "true"}, // (not a) & b
        {"!(var:x=1 & var:x=0)", "true"},           {"!!var:x=1", "true"},
        {"var:x=0 | var:x=0 | var:x=1", "true"},
    };
    for (const auto& [condition, value] : cases) {
        EXPECT_EQ(Evaluate(condition), value) << condition;
    }
}

TEST_F(Conditions, AndAndOrEvaluateTheRightOnlyWhenNeeded) {
    EXPECT_EQ(Evaluate("coop & orange"), "false");
    // coop is false, which settles the `and`, so orange is never asked and a single query is
    // counted.
    EXPECT_EQ(world.calls, 1);
    // Evaluate does not reset the count, so it is cleared by hand before the second condition.
    // There `!coop` is already true and settles the `or` after one query.
    world.calls = 0;
    EXPECT_EQ(Evaluate("!coop | orange"), "true");
    EXPECT_EQ(world.calls, 1);
}

TEST_F(Conditions, MalformedConditionsSayWhy) {
    // `ora` and `oranges` show that an atom must match as a whole word, neither shortened nor
    // extended. In `map=a b` the value ends at the blank, so `b` is read as an atom of its own and
    // rejected, while `coop orange` has two good atoms with no operator between them.
    const std::pair<const char*, const char*> cases[] = {
        {"ora", "Bad token 'ora'\n"},
        {"oranges", "Bad token 'oranges'\n"},
        {"var:", "Bad token 'var:'\n"},
        {"coop & map", "Expected = after 'map'\n"},
        {"prev_map coop", "Expected = after 'prev_map'\n"},
        {"map= ", "Expected string token after 'map='\n"},
        {"var:abc=(", "Expected string token after 'var:abc='\n"},
        {"map=a b", "Bad token 'b'\n"},
        {"coop orange", "Malformed input\n"},
        {"", "Malformed input\n"},
        {"coop &", "Malformed input\n"},
        {"!", "Malformed input\n"},
        {")", "Unmatched parentheses\n"},
        {"(coop", "Unmatched parentheses\n"},
        {"coop)", "Unmatched parentheses\n"},
        {"= coop", "Unexpected '=' token\n"},
        {"(!)", "Malformed input\n"},
    };
    for (const auto& [condition, message] : cases) {
        EXPECT_EQ(Evaluate(condition), message) << condition;
    }
}

// --- in the testbed ----------------------------------------------------------------------------

class CondInTestbed : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a plugin
    // that did not load.
    void SetUp() override { ASSERT_TRUE(plugin.Load()); }

    // The lines a cond ran over the next frame (nothing runs before it), with their sources.
    std::vector<std::string> Runs(const std::string& line) {
        // The log also records the cond line itself, as the aperturetag test below shows; adding
        // one skips that entry and leaves what the cond ran.
        const std::size_t first = host.ExecutionLog().size() + 1;
        // Starts a new window for PluginPrints, so a test reads the prints of its latest cond and
        // not those of earlier ones.
        plugin.Mark();
        host.Execute(line);
        host.RunFrames(1);
        return plugin.ExecutedSince(first);
    }

    support::PluginInTestbed plugin;
    // Declared after `plugin` because members are initialised in order and this reference points
    // into it.
    testbed::Host& host = plugin.host;
};

TEST_F(CondInTestbed, ATrueConditionRunsItsLineRestrictedWithTheArgumentsQuoted) {
    host.LoadMap("sp_a1_intro1");
    EXPECT_EQ(Runs("cond \"coop & !orange\" echo hi"), std::vector<std::string>{});
    // The blank in `a b` survives because each argument is quoted separately: `a b` and `c` go out
    // as two quoted words. The `@-1` is the source of a line run by cond, while a line typed
    // through the host shows `@0`.
    EXPECT_EQ(Runs("cond \"!coop | cm\" echo \"a b\" c"), std::vector<std::string>{"echo \"a b\" \"c\" @-1"});
    EXPECT_EQ(Runs("cond map=sp_a1_intro1 echo here"), std::vector<std::string>{"echo \"here\" @-1"});
    EXPECT_EQ(plugin.PluginPrints(), std::vector<std::string>{});
}

TEST_F(CondInTestbed, CoopHostAndPartner) {
    host.LoadMap("mp_coop_doors");
    // On this map the session is coop and the player is not orange, so this condition holds and
    // the one below, which needs single player or challenge mode, does not.
    EXPECT_EQ(Runs("cond \"coop & !orange\" echo host"), std::vector<std::string>{"echo \"host\" @-1"});
    EXPECT_EQ(Runs("cond \"!coop | cm\" echo single"), std::vector<std::string>{});
}

TEST_F(CondInTestbed, MapsOfThisAndThePreviousSession) {
    host.LoadMap("sp_a1_intro1");
    // Loading the same map a second time makes it both the current and the previous one, which
    // `same_map` needs.
    host.LoadMap("sp_a1_intro1");
    EXPECT_EQ(Runs("cond same_map echo again"), std::vector<std::string>{"echo \"again\" @-1"});
    host.LoadMap("sp_a1_intro2");
    EXPECT_EQ(Runs("cond same_map echo again"), std::vector<std::string>{});
    EXPECT_EQ(Runs("cond \"prev_map=sp_a1_intro1 & map=sp_a1_intro2 & !menu\" echo on"),
              std::vector<std::string>{"echo \"on\" @-1"});
}

TEST_F(CondInTestbed, ParseErrorsPrintTheReasonAndRunNothing) {
    host.Execute("svar_set x 1");
    EXPECT_EQ(Runs("cond var:x=1 echo one"), std::vector<std::string>{"echo \"one\" @-1"});
    EXPECT_EQ(Runs("cond \"map coop\" echo no"), std::vector<std::string>{});
    // Two prints in order: the parser's own reason, then cond's notice that parsing failed.
    EXPECT_EQ(plugin.PluginPrints(),
              (std::vector<std::string>{"Expected = after 'map'\n", "Condition parsing failed\n"}));
    // A condition without a command is answered with the usage text, even though the condition
    // itself is well formed.
    EXPECT_EQ(Runs("cond coop"), std::vector<std::string>{});
    EXPECT_EQ(
        plugin.PluginPrints(),
        std::vector<std::string>{
            "cond <condition> <command> [args]... - runs a command only if a given condition is met\n"});
}

// Each further argument goes out in double quotes: one holding a quote could close them and run a
// command of its own, so it is refused whatever the condition.
TEST_F(CondInTestbed, AnArgumentHoldingADoubleQuoteIsRefusedAndNothingRuns) {
    host.LoadMap("sp_a1_intro1");
    const std::string refused = "cond: an argument cannot hold a double quote\n";
    for (const char* line :
         {"cond !coop echo a\"b;echo INJECTED\"c", "cond coop echo a\"b", "cond !coop echo ok x\""}) {
        EXPECT_EQ(Runs(line), std::vector<std::string>{}) << line;
        // The second line has a false condition outside coop and still prints the refusal, so the
        // arguments are checked whatever the condition yields.
        EXPECT_EQ(plugin.PluginPrints(), std::vector<std::string>{refused}) << line;
    }
    // The command word is not quoted, so `echo a` may bring an argument of its own; just the
    // following `b` gets quotes.
    EXPECT_EQ(Runs("cond !coop \"echo a\" b"), std::vector<std::string>{"echo a \"b\" @-1"})
        << "the command itself goes as it stands";
}

// The outside mod is looked for once, at the first game= condition.
TEST_F(CondInTestbed, TheOutsideModCountsOnlyWhenLoadedAtTheFirstAsk) {
    host.RunLine("@plugin_entry Speedrun Mod was a mistake.");
    EXPECT_EQ(Runs("cond game=srm echo srm"), std::vector<std::string>{"echo \"srm\" @-1"});
    // Once the mod is found the game counts as srm instead of portal2, so the two conditions
    // exclude each other.
    EXPECT_EQ(Runs("cond game=portal2 echo portal2"), std::vector<std::string>{});
}

TEST_F(CondInTestbed, AModLoadedAfterTheFirstAskDoesNotCount) {
    // This first ask settles the answer, so the entry added below comes too late to change it.
    EXPECT_EQ(Runs("cond game=portal2 echo portal2"), std::vector<std::string>{"echo \"portal2\" @-1"});
    host.RunLine("@plugin_entry Speedrun Mod was a mistake.");
    EXPECT_EQ(Runs("cond game=srm echo srm"), std::vector<std::string>{});
}

} // namespace

namespace {

// A suite of its own: one game tree per process.
TEST(CondInApertureTag, TheGameIsNamedAptag) {
    support::PluginInTestbed plugin("aperturetag");
    ASSERT_TRUE(plugin.Load());
    // No one is added here, unlike in Runs, so the two cond lines appear in the log with source
    // `@0`. The echo comes after both of them: cond queues its command behind the lines already
    // waiting.
    const std::size_t first = plugin.host.ExecutionLog().size();
    plugin.host.Execute("cond game=aptag echo aptag");
    plugin.host.Execute("cond game=portal2 echo portal2");
    plugin.host.RunFrames(1);
    EXPECT_EQ(plugin.ExecutedSince(first),
              (std::vector<std::string>{"cond game=aptag echo aptag @0", "cond game=portal2 echo portal2 @0",
                                        "echo \"aptag\" @-1"}));
}

} // namespace
