// Script variables, aliases, functions and expansion: the pieces that need no engine, then the
// commands in the testbed.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/ConsoleCapture.hpp"
#include "support/PluginInTestbed.hpp"
#include "tools/Scripting.hpp"

namespace {

using Scripting::Operation;

// The expected results are those of 32-bit two's complement arithmetic, with division by zero
// defined as 0.
struct ArithmeticCase {
    Operation operation;
    int left;
    int right;
    int result;
};

// Signed overflow and division by zero are undefined in C++, and INT_MIN / -1 raises a processor
// trap on x86, so a plain operator on console input could end the game. Results wrap instead:
// 65536 * 65536 is 2^32, which leaves 0. Division cuts toward zero, so -7 / 2 is -3 with remainder
// -1.
TEST(ScriptArithmetic, WrapsAndNeverTraps) {
    const ArithmeticCase cases[] = {
        {Operation::Add, 7, 5, 12},
        {Operation::Subtract, 12, -3, 15},
        {Operation::Multiply, -4, 6, -24},
        {Operation::Divide, -7, 2, -3},
        {Operation::Remainder, -7, 2, -1},
        {Operation::Divide, 12, 0, 0},
        {Operation::Remainder, 12, 0, 0},
        {Operation::Add, INT_MAX, 1, INT_MIN},
        {Operation::Subtract, INT_MIN, 1, INT_MAX},
        {Operation::Multiply, 65536, 65536, 0},
        {Operation::Multiply, INT_MIN, -1, INT_MIN},
        {Operation::Divide, INT_MIN, -1, INT_MIN},
        {Operation::Remainder, INT_MIN, -1, 0},
        {Operation::Divide, 9, -1, -9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Scripting::Arithmetic(c.operation, c.left, c.right), c.result)
            << static_cast<int>(c.operation) << " on " << c.left << " and " << c.right;
    }
}

// Reading skips leading spaces, takes one sign and stops at the first character that is no digit:
// 5x gives 5, and 0x10 gives 0 because it stops at the x. Numbers too large are held at the
// limits, where atoi leaves the result undefined.
TEST(ScriptArithmetic, LeadingIntegersReadLikeAtoiButSaturate) {
    const std::pair<const char*, int> cases[] = {
        {"12", 12},
        {"  -3", -3},
        {"+8", 8},
        {"007", 7},
        {"5x", 5},
        {"x5", 0},
        {"", 0},
        {"0x10", 0},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(Scripting::LeadingInteger(text), value) << text;
    }
}

TEST(ScriptExpansion, SubstitutesInOnePass) {
    struct Case {
        const char* text;
        std::vector<const char*> arguments;
        const char* expanded;
    };
    // $$ gives a dollar sign, $' a double quote and $- nothing, and a $ before anything else stays
    // as it is. Arguments count from 1, so $0 is empty, as is a number past the last argument.
    // Inserted text is not scanned again: an argument holding $1 $$ comes out unchanged.
    const Case cases[] = {
        {"echo $$ $' $", {}, "echo $ \" $"},
        {"$1-$2-$3", {"a", "b"}, "a-b-"},
        {"$9$1x", {"one"}, "onex"},
        {"$0", {"zero"}, ""},
        {"a$-b", {}, "ab"},
        {"$ $.", {}, "$ $."},
        {"$1", {"$1 $$"}, "$1 $$"},
        {"tail $", {}, "tail $"},
    };
    for (const auto& c : cases) {
        // The count is passed beside the pointer, and for a case without arguments it is 0, so the
        // pointer is not to be read.
        EXPECT_EQ(Scripting::Expand(c.text, static_cast<int>(c.arguments.size()), c.arguments.data()),
                  c.expanded)
            << c.text;
    }
}

// --- in the testbed ----------------------------------------------------------------------------

class ScriptingInTestbed : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin.Load()); }

    // What a console line printed through the plugin, in order.
    std::vector<std::string> Run(const std::string& line) {
        plugin.Mark();
        host.Execute(line);
        return plugin.PluginPrints();
    }

    // Gives the whole printed line, such as "a = 7" with its line feed. If the command did not
    // print exactly one line, the count is returned instead, so a comparison fails with a readable
    // text and not with a bad index.
    std::string Svar(const std::string& name) {
        const auto printed = Run("svar_get " + name);
        return printed.size() == 1 ? printed[0] : "(" + std::to_string(printed.size()) + " lines)";
    }

    // The console lines the engine ran over the next frames, with their sources.
    std::vector<std::string> LinesOverFrames(int frames) {
        // The start is taken after the typed command has run, so what remains is what the plugin
        // queued and the engine ran later. The number after the @ is the source: -2 on the lines
        // queued by the plugin, 0 on those executed directly by the host.
        const std::size_t first = host.ExecutionLog().size();
        host.RunFrames(frames);
        return plugin.ExecutedSince(first);
    }

    support::PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
};

// The steps build on each other, so their order matters. An svar holds text: 007 stays 007 until
// arithmetic rewrites it as 7. An operand that is not wholly a number is taken as a variable's
// name, so 5x is an undefined variable worth 0 and 7 * 5x gives 0, not 35.
TEST_F(ScriptingInTestbed, ArithmeticOnSvarsKeepsDecimalText) {
    struct Step {
        const char* line;
        const char* variable;
        const char* value;
    };
    const Step steps[] = {
        {"svar_set a 7", "a", "a = 7\n"},           {"svar_add a 5", "a", "a = 12\n"},
        {"svar_sub a -3", "a", "a = 15\n"},         {"svar_set b 007", "b", "b = 007\n"},
        {"svar_add b nothing", "b", "b = 7\n"},     {"svar_mul b 5x", "b", "b = 0\n"},
        {"svar_set c 3", "c", "c = 3\n"},           {"svar_mul a c", "a", "a = 45\n"},
        {"svar_div a 0", "a", "a = 0\n"},           {"svar_set a 2147483647", "a", "a = 2147483647\n"},
        {"svar_add a 1", "a", "a = -2147483648\n"}, {"svar_div a -1", "a", "a = -2147483648\n"},
        {"svar_mod a -1", "a", "a = 0\n"},
    };
    // Each value is read right after its step, because a later step on the same variable would
    // cover up a wrong one.
    for (const auto& step : steps) {
        host.Execute(step.line);
        EXPECT_EQ(Svar(step.variable), step.value) << step.line;
    }
    // Just a, b and c exist: using nothing and 5x as operands did not define them.
    EXPECT_EQ(Run("svar_count"), std::vector<std::string>{"3 svar defined\n"});
    EXPECT_EQ(Svar("undefined"), "undefined = \n");
}

// Every case must print its help and nothing else. Several of them name the variable a, whose
// value is checked afterwards to show that a refused command did no part of its work. An empty
// alias name counts as wrong usage too.
TEST_F(ScriptingInTestbed, WrongArgumentCountsPrintTheHelpAndChangeNothing) {
    host.Execute("svar_set a 1");
    const std::pair<const char*, const char*> cases[] = {
        {"svar_count x", "svar_count - prints a count of all the defined svars\n"},
        {"svar_set a", "svar_set <variable> <value> - set a svar (MOX variable) to a given value\n"},
        {"svar_get", "svar_get <variable> - get the value of a svar\n"},
        {"svar_add a 1 2", "svar_add <variable> <variable|value> - perform the given operation on an svar\n"},
        {"svar_mod a", "svar_mod <variable> <variable|value> - perform the given operation on an svar\n"},
        {"svar_from_cvar a",
         "svar_from_cvar <variable> <cvar> - capture a cvars's value and place it into an "
         "svar, removing newlines\n"},
        {"svar_capture a",
         "svar_capture <variable> <command> [args]... - capture a command's output and place "
         "it into an svar, removing newlines\n"},
        {"mox_alias_run", "mox_alias_run <name> [args]... - run a MOX alias, passing on any additional "
                          "arguments\n"},
        {"mox_function_run", "mox_function_run <name> [args]... - run a function with the given arguments\n"},
        {"mox_expand", "mox_expand [cmd]... - run a command after expanding svar substitutions\n"},
        {"mox_alias \"\" echo",
         "mox_alias <name> [command] [args]... - create an alias, similar to the 'alias' "
         "command but not requiring quoting. If no command is specified, prints the given "
         "alias\n"},
    };
    for (const auto& [line, help] : cases) {
        EXPECT_EQ(Run(line), std::vector<std::string>{help}) << line;
    }
    EXPECT_EQ(Svar("a"), "a = 1\n");
    // nop takes whatever it is given and prints nothing, not even help.
    EXPECT_EQ(Run("nop anything \"at all\""), std::vector<std::string>{});
}

// The integer variable arrives as 1 without decimals, and the text keeps its space. A command or
// an unknown name must not even create an empty svar, which the final count of 2 proves.
TEST_F(ScriptingInTestbed, SvarFromCvarTakesNumbersAsIntegersAndTextAsIs) {
    host.Execute("mox_record_at_increment 1");
    host.Execute("svar_from_cvar n mox_record_at_increment");
    host.Execute("mox_record_at_demo_name \"two words\"");
    host.Execute("svar_from_cvar t mox_record_at_demo_name");
    EXPECT_EQ(Svar("n"), "n = 1\n");
    EXPECT_EQ(Svar("t"), "t = two words\n");
    // A command has no value (and a shorter record than a variable's): nothing happens.
    EXPECT_EQ(Run("svar_from_cvar c echo"), std::vector<std::string>{});
    EXPECT_EQ(Run("svar_from_cvar c no_such_variable"), std::vector<std::string>{});
    EXPECT_EQ(Run("svar_count"), std::vector<std::string>{"2 svar defined\n"});
}

// The body is kept with its quotes and spacing, so it runs later exactly as typed. If the whole
// body is one quoted argument, the outer quotes are dropped.
TEST_F(ScriptingInTestbed, AliasesKeepTheirBodyAsTypedAndPassTheirArgumentsOn) {
    host.Execute("mox_alias shout echo \"a  b\"   c");
    host.Execute("mox_alias quoted \"echo inside quotes\"");
    EXPECT_EQ(Run("mox_alias shout"), std::vector<std::string>{"echo \"a  b\"   c\n"});
    EXPECT_EQ(Run("mox_alias quoted"), std::vector<std::string>{"echo inside quotes\n"});
    EXPECT_EQ(Run("mox_alias missing"), std::vector<std::string>{"Alias missing does not exist\n"});

    host.Execute("shout 1 2");
    // An alias takes two steps: its own command queues mox_alias_run with the typed name and
    // arguments, and that queues the body with the arguments added at the end. Both run within one
    // frame.
    EXPECT_EQ(LinesOverFrames(1),
              (std::vector<std::string>{"mox_alias_run shout 1 2 @-2", "echo \"a  b\"   c 1 2 @-2"}));
    host.Execute("SHOUT");
    EXPECT_EQ(LinesOverFrames(1),
              (std::vector<std::string>{"mox_alias_run SHOUT @-2", "echo \"a  b\"   c @-2"}))
        << "the engine finds commands ignoring case, and so does the alias";

    // Defining an existing alias again replaces its body; the ban on shadowing commands does not
    // apply to the alias's own command.
    host.Execute("mox_alias shout echo replaced");
    EXPECT_EQ(Run("mox_alias shout"), std::vector<std::string>{"echo replaced\n"});
}

// The ban covers the engine's commands, the plugin's own commands and the names of functions. A
// refused definition must leave no trace: asking for the alias echo still reports that it does not
// exist.
TEST_F(ScriptingInTestbed, AnAliasNeverShadowsACommand) {
    EXPECT_EQ(Run("mox_alias echo nop"),
              std::vector<std::string>{"Command echo already exists! Cannot shadow.\n"});
    EXPECT_EQ(Run("mox_alias svar_get nop"),
              std::vector<std::string>{"Command svar_get already exists! Cannot shadow.\n"});
    EXPECT_EQ(Run("mox_function mox_alias nop"),
              std::vector<std::string>{"Command mox_alias already exists! Cannot shadow.\n"});
    EXPECT_EQ(Run("mox_alias echo"), std::vector<std::string>{"Alias echo does not exist\n"});
    // The engine prints this line itself, so it is missing from the plugin's prints and has to be
    // looked up in the transcript since the mark.
    EXPECT_EQ(Run("echo still the engine's"), std::vector<std::string>{});
    EXPECT_EQ(host.Transcript(plugin.mark), "still the engine's\n");

    // An alias redefined under a function's name: its own command goes first, then the name is taken.
    host.Execute("mox_function twice echo $1 $1");
    EXPECT_EQ(Run("mox_alias twice nop"),
              std::vector<std::string>{"Command twice already exists! Cannot shadow.\n"});
    host.Execute("mox_alias first echo 1");
    host.Execute("mox_alias first nop");
    EXPECT_EQ(Run("mox_alias first"), std::vector<std::string>{"nop\n"});
}

// Unlike an alias, a function puts its arguments where the body names them and adds nothing at the
// end. The quotes around b c group it into one argument and are gone from the result, and the
// missing third argument leaves empty brackets.
TEST_F(ScriptingInTestbed, FunctionsReplaceTheirArguments) {
    host.Execute("mox_function show echo [$1] [$2] [$3]");
    EXPECT_EQ(Run("mox_function show"), std::vector<std::string>{"echo [$1] [$2] [$3]\n"});
    EXPECT_EQ(Run("mox_function none"), std::vector<std::string>{"Function none does not exist\n"});
    EXPECT_EQ(Run("mox_function_run none"), std::vector<std::string>{"Function none does not exist\n"});
    host.Execute("show a \"b c\"");
    EXPECT_EQ(LinesOverFrames(1),
              (std::vector<std::string>{"mox_function_run show a \"b c\" @-2", "echo [a] [b c] [] @-2"}));
}

TEST_F(ScriptingInTestbed, ExpansionReplacesSvarReferencesOnce) {
    host.Execute("svar_set name ab");
    host.Execute("svar_set self $name");
    // Step by step: $name becomes ab, $- ends the name so that x can follow directly, $$ becomes $
    // and $' a double quote. $self becomes the text $name, which is not expanded again. There is
    // no first argument, so $1 leaves two spaces side by side, and the last $ stays.
    host.Execute("mox_expand echo $name$-x $$ $' $self $1 $");
    host.Execute("mox_expand \"echo $name\"");
    EXPECT_EQ(LinesOverFrames(1), (std::vector<std::string>{"echo abx $ \" $name  $ @-2", "echo ab @-2"}));
}

// Expanded values run as console text: a ';' in a value starts another command.
TEST_F(ScriptingInTestbed, AnExpandedSemicolonStartsAnotherCommand) {
    // The quotes keep the engine from splitting this line at the semicolon, so both commands are
    // stored as one value.
    host.Execute("svar_set cmd \"svar_set x 1; svar_set y 2\"");
    host.Execute("mox_expand $cmd");
    host.RunFrames(1);
    EXPECT_EQ(Svar("x"), "x = 1\n");
    EXPECT_EQ(Svar("y"), "y = 2\n");
}

// The captured command runs from the queue, so the svar is complete only after a frame. Line feeds
// are removed and nothing is put in their place: the lines one and two become onetwo.
TEST_F(ScriptingInTestbed, CaptureStoresACommandsOutputWithoutLineFeeds) {
    host.Execute("svar_capture out echo hello world");
    host.RunFrames(1);
    EXPECT_EQ(Svar("out"), "out = hello world\n");
    host.Execute("svar_capture two \"echo one; echo two\"");
    host.RunFrames(1);
    EXPECT_EQ(Svar("two"), "two = onetwo\n");
    // The depth is 1 when no capture runs and 2 during one, so a 1 here means the capture removed
    // its listener.
    EXPECT_EQ(host.Function<int (*)()>("tier0", "Testbed_LoggingDepth")(), 1) << "every listener is gone";
}

// A capture whose stop line waits behind a `wait` ends with the session; the late stop line then
// finds no capture and changes nothing.
TEST_F(ScriptingInTestbed, ASessionEndEndsACaptureWhoseStopLineDidNotRun) {
    auto depth = host.Function<int (*)()>("tier0", "Testbed_LoggingDepth");
    host.LoadMap("sp_a1_intro1");
    host.Execute("svar_capture out \"echo before; wait 300\"");
    host.RunFrames(1);
    ASSERT_EQ(depth(), 2);
    // The stop line is still waiting behind 300 frames, so it is the end of the session that has
    // to remove the listener and store the text.
    host.Disconnect();
    EXPECT_EQ(depth(), 1);
    host.Execute("echo after the session");
    const std::string captured = Svar("out");
    // Only the beginning is compared, since other console output may have been captured before the
    // session ended. What was printed after it must not be there.
    EXPECT_EQ(captured.rfind("out = before", 0), 0u) << captured;
    EXPECT_EQ(captured.find("after"), std::string::npos) << captured;
    // Running 310 frames passes the wait of 300, so the old stop line does run. The new value
    // shows that it does not store its capture a second time.
    host.Execute("svar_set out kept");
    host.RunFrames(310);
    EXPECT_EQ(Svar("out"), "out = kept\n");
}

// The first capture is still waiting when the second begins. It must be closed with the text heard
// so far, and its stop line, which comes later, must not cut the second capture short.
TEST_F(ScriptingInTestbed, ASecondCaptureEndsTheFirst) {
    auto depth = host.Function<int (*)()>("tier0", "Testbed_LoggingDepth");
    host.Execute("svar_capture first \"echo one; wait 5\"");
    host.RunFrames(1);
    host.Execute("svar_capture second echo two");
    EXPECT_EQ(depth(), 2) << "one listener at a time";
    // Eight frames pass the wait of 5, so both stop lines have run before the values are read.
    host.RunFrames(8);
    EXPECT_EQ(depth(), 1);
    EXPECT_EQ(Svar("first").rfind("first = one", 0), 0u);
    EXPECT_EQ(Svar("second"), "second = two\n");
}

// The exit command must remove the listener at once, although the unloading itself waits in the
// queue behind the 100 frames. A listener left behind would make the engine call into code that is
// no longer loaded.
TEST_F(ScriptingInTestbed, ExitEndsARunningCapture) {
    auto depth = host.Function<int (*)()>("tier0", "Testbed_LoggingDepth");
    host.Execute("svar_capture out \"echo one; wait 100\"");
    host.RunFrames(1);
    ASSERT_EQ(depth(), 2);
    host.Execute("mox_exit");
    EXPECT_EQ(depth(), 1);
    // The unload queued behind the wait; the engine then prints on without the plugin.
    host.RunFrames(110);
    EXPECT_FALSE(host.PluginLoaded());
    // Prints through the engine's listeners after the plugin is gone, which would crash if one of
    // them still belonged to it.
    host.Execute("echo the engine prints on");
}

// A loop that ends by itself completes, however many steps it takes (two alias runs a step here),
// and a loop paced by `wait` takes one run a frame and goes on. (The testbed's engine runs at most
// 4096 lines of a buffer a frame and spreads the rest over the next frames; the game's runs them
// all in one, where the guard below stops a loop that never ends.)
TEST_F(ScriptingInTestbed, LoopsThatEndOrWaitAreNeverStopped) {
    host.Execute("mox_alias loop \"svar_add i 1; step\"");
    // Runs loop again as long as i is not 1500, so the two aliases call each other until the count
    // is reached. That makes about 3000 alias runs, far below the limit of 65536.
    host.Execute("mox_alias step \"cond !var:i=1500 loop\"");
    plugin.Mark();
    host.Execute("svar_set i 0; loop");
    host.RunFrames(3);
    EXPECT_EQ(plugin.CountNew("Stopped"), 0);
    EXPECT_EQ(Svar("i"), "i = 1500\n");

    // Redefines loop with a wait, so it runs once a frame and never ends by itself. The variable n
    // is not set beforehand; an undefined svar counts as 0.
    host.Execute("mox_alias loop \"svar_add n 1; wait; loop\"");
    host.Execute("loop");
    host.RunFrames(100);
    // substr(4) skips "n = ", and reading stops at the line feed. A hundred frames should give
    // about a hundred rounds; 90 leaves room for the start.
    EXPECT_GE(Scripting::LeadingInteger(Svar("n").substr(4)), 90);
}

} // namespace

namespace {

// Every alias, function and mox_expand run of a frame counts against one guard: 65536 runs go,
// the next is refused with one message naming the first name refused, and each frame starts the
// count again.
TEST(ScriptingRunGuard, AllowsExactly65536RunsAFrameAndSaysSoOnce) {
    support::ConsoleCapture capture;
    // The count belongs to the whole program and may hold runs from an earlier test, so it is
    // reset before counting.
    Scripting::NewFrame();
    int allowed = 0;
    // The bound of 100000 ends the loop even if the guard never refuses. The call that ends it is
    // run 65537, refused under the name a, which is why the message names a; the later refusal of
    // f adds no second message.
    while (allowed < 100000 && Scripting::TakeRun("a")) {
        ++allowed;
    }
    EXPECT_EQ(allowed, 65536);
    EXPECT_FALSE(Scripting::TakeRun("f"));
    EXPECT_EQ(capture.Text(),
              "Stopped a: more than 65536 alias, function and expansion runs in one frame (a loop without "
              "wait?)\n");
    Scripting::NewFrame();
    EXPECT_TRUE(Scripting::TakeRun("mox_expand"));
    Scripting::NewFrame();
}

// Without the engine's logging listeners a capture cannot hear the console: it says so and runs
// nothing.
TEST(ScriptingWithoutLogging, ACaptureSaysItCannotListen) {
    // Does not use the fixture above, because the export has to be hidden before the plugin loads,
    // and the fixture loads it during setup.
    support::PluginInTestbed plugin;
    auto hide = plugin.host.Function<int (*)(const char*, int)>("tier0", "Testbed_Tier0_HideExport");
    ASSERT_EQ(hide("LoggingSystem_RegisterLoggingListener", 1), 1);
    ASSERT_TRUE(plugin.Load());
    const std::size_t executed = plugin.host.ExecutionLog().size();
    plugin.host.Execute("svar_capture out echo hi");
    plugin.host.RunFrames(1);
    plugin.host.Execute("svar_count");
    // The svar count of 0 shows that the refused capture did not create its variable either.
    EXPECT_EQ(plugin.PluginPrints(),
              (std::vector<std::string>{"svar_capture: the engine offers no console listener\n",
                                        "0 svar defined\n"}));
    // The log holds just the two typed lines, both from source 0: neither the echo nor a line to
    // stop the capture was queued.
    EXPECT_EQ(plugin.ExecutedSince(executed),
              (std::vector<std::string>{"svar_capture out echo hi @0", "svar_count @0"}));
    hide("LoggingSystem_RegisterLoggingListener", 0);
}

} // namespace
