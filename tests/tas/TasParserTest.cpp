/*
 * Pins down the TAS script parser by its results: framebulks are flattened into text lines and
 * compared with expected ones, and failures are compared by their whole message. Two tables, one
 * of valid and one of invalid scripts, each feed one parameterized test. Number words are held
 * against strtol and strtof, and the single pass of ParseText against a pipeline built from
 * Tokenize, ExpandLoops, ParseStartLine and ParseFramebulks, both with generated input from fixed
 * seeds. Further tests cover token splitting, memory budgets and start information. The file tests
 * work in a temporary folder that their fixture creates and removes.
 */
#include "tas/TasParser.hpp"

#include "tas/TasTool.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ParseText gets the script itself as text, so this path serves as a label: it comes back in the
// "[path:line]" prefix, which the expected errors spell out literally. Changing it means changing
// those too.
const std::string ScriptPath = "tas/x.d2uza";

// One framebulk as a line of text: tick, movement, view, buttons (upper case = held), commands
// in brackets, tool names in braces.
std::string Describe(const TasFramebulk& fb) {
    char numbers[128];
    // Nine significant digits are enough to tell any two different finite floats apart, so equal
    // text means equal values. A negative zero prints as "-0" and therefore counts as a difference
    // as well.
    std::snprintf(numbers, sizeof(numbers), " m(%.9g %.9g) v(%.9g %.9g) ", fb.moveAnalog.x, fb.moveAnalog.y,
                  fb.viewAnalog.x, fb.viewAnalog.y);
    std::string text = std::to_string(fb.tick) + numbers;
    // Indexed by button number, so the order has to follow buttonStates and there must be a letter
    // for each index below TasButtonCount.
    const char* letters = "jduzbo";
    for (int button = 0; button < TasButtonCount; ++button) {
        // Shifts the letter to upper case, 'j' - 'a' + 'A' giving 'J'. The sum is an int; the cast
        // makes both branches a char, so a character is appended.
        text += fb.buttonStates[button] ? static_cast<char>(letters[button] - 'a' + 'A') : letters[button];
    }
    for (const auto& command : fb.commands) {
        text += " [" + command + "]";
    }
    for (const auto& toolCommand : fb.toolCommands) {
        // The tool's parameters stay out of the text, so tests that compare through Describe check
        // which tools are named and in what order, not their settings.
        text += std::string(" {") + toolCommand.tool->name + "}";
    }
    return text;
}

// Lets a TasParserException pass through: a script expected to be valid that fails to parse then
// fails its test with the exception.
std::vector<std::string> ParseAndDescribe(const std::string& script) {
    TasStartInfo start;
    std::vector<std::string> lines;
    for (const auto& fb : TasParser::ParseText(ScriptPath, script, start)) {
        lines.push_back(Describe(fb));
    }
    return lines;
}

// With no limits given, the defaults of TasParserLimits apply; the "more than 64 MiB" message in
// the invalid table depends on them.
std::string ParseError(const std::string& script, const TasParserLimits& limits = {}) {
    TasStartInfo start;
    try {
        TasParser::ParseText(ScriptPath, script, start, limits);
    } catch (const TasParserException& e) {
        return e.what();
    }
    // Equals none of the expected messages, so a script that parses against expectation shows up
    // as an ordinary mismatch of strings.
    return "(no error)";
}

// The name becomes the suffix of the gtest test name, so it must be unique within the table and
// made of letters, digits and underscores only.
struct ValidScript {
    const char* name;
    std::string script;
    std::vector<std::string> framebulks;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of the type.
// Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const ValidScript& script, std::ostream* out) {
    *out << script.name;
}

class TasParserValidTest : public testing::TestWithParam<ValidScript> {};

// Comparing whole vectors also checks count and order, so a missing or surplus release framebulk
// fails. For "0>1 0||J3" followed by "10>" there must be three: the press at tick 0, a release at
// 3 that still carries the movement 1 0, and the line at 10. When a line sits exactly on the
// release tick, as "5>||J" does after "0>||J5", the two share one framebulk and the new press
// wins.
TEST_P(TasParserValidTest, GivesExactlyTheseFramebulks) {
    EXPECT_EQ(ParseAndDescribe(GetParam().script), GetParam().framebulks);
}

// Every tool-using line restores the list order it changed, so these tests do not move tools.
INSTANTIATE_TEST_SUITE_P(
    Scripts, TasParserValidTest,
    testing::Values(
        ValidScript{"AllFields",
                    "start now\n120>0 1|2.5 0|JD5|sv_cheats 1|strafe vec max; autojump on",
                    {"120 m(0 1) v(2.5 0) JDuzbo [sv_cheats 1] {strafe} {autojump}",
                     // The release repeats the line's commands and tool commands.
                     "125 m(0 1) v(2.5 0) Jduzbo [sv_cheats 1] {strafe} {autojump}"}},
        ValidScript{"OnlyATick", "start now\n5>", {"5 m(0 0) v(0 0) jduzbo"}},
        ValidScript{"ReleaseBetweenLines",
                    "start now\n0>1 0||J3\n10>",
                    {"0 m(1 0) v(0 0) Jduzbo", "3 m(1 0) v(0 0) jduzbo", "10 m(1 0) v(0 0) jduzbo"}},
        ValidScript{"ReleaseAfterLastLineRepeatsCommand",
                    "start now\n0>||J2|say hi",
                    {"0 m(0 0) v(0 0) Jduzbo [say hi]", "2 m(0 0) v(0 0) jduzbo [say hi]"}},
        ValidScript{"HoldsEndingAtDifferentTicksEachGetARelease",
                    "start now\n0>||J1D10u",
                    {"0 m(0 0) v(0 0) JDuzbo", "1 m(0 0) v(0 0) jDuzbo", "10 m(0 0) v(0 0) jduzbo"}},
        ValidScript{"HoldsEndingTogetherShareARelease",
                    "start now\n0>||J4B4\n",
                    {"0 m(0 0) v(0 0) JduzBo", "4 m(0 0) v(0 0) jduzbo"}},
        ValidScript{"LineAtReleaseTickMayPressAgain",
                    "start now\n0>||J5\n5>||J",
                    {"0 m(0 0) v(0 0) Jduzbo", "5 m(0 0) v(0 0) Jduzbo"}},
        ValidScript{"EarlyReleaseStillEndsTheHoldLater",
                    "start now\n0>||J5\n2>1 1||j|x",
                    {"0 m(0 0) v(0 0) Jduzbo", "2 m(1 1) v(0 0) jduzbo [x]", "5 m(1 1) v(0 0) jduzbo [x]"}},
        ValidScript{
            "EmptyFieldsKeepValuesButNotCommands",
            "start now\n0>0.5 -1|1 2|B|cmd\n+5>||||\n+1>|-3 0",
            {"0 m(0.5 -1) v(1 2) jduzBo [cmd]", "5 m(0.5 -1) v(1 2) jduzBo", "6 m(0.5 -1) v(-3 0) jduzBo"}},
        ValidScript{
            "NumbersInAnyNotation", "start now\n0>+1 -0.25|1e1 .5", {"0 m(1 -0.25) v(10 0.5) jduzbo"}},
        ValidScript{"IntegerTooLongForAnIntIsStillAFloat",
                    "start now\n0>99999999999 0",
                    {"0 m(9.9999998e+10 0) v(0 0) jduzbo"}},
        ValidScript{"Comments",
                    "// header\nstart now // go\n\n0>1 1 // move\n// 5>\n10>|||say a // said",
                    {"0 m(1 1) v(0 0) jduzbo", "10 m(1 1) v(0 0) jduzbo [say a ]"}},
        ValidScript{"CommandKeepsQuotedBarAndSlashesAndSemicolons",
                    "start now\n0>|||say \"a|b // c\"; echo d|autojump on",
                    {"0 m(0 0) v(0 0) jduzbo [say \"a|b // c\"; echo d] {autojump}"}},
        ValidScript{"EmptyToolGroupIsSkipped",
                    "start now\n0>||||strafe;;autojump on;",
                    {"0 m(0 0) v(0 0) jduzbo {strafe} {autojump}"}},
        ValidScript{"RelativeTicks",
                    "start now\n3>\n+2>\n+10>",
                    {"3 m(0 0) v(0 0) jduzbo", "5 m(0 0) v(0 0) jduzbo", "15 m(0 0) v(0 0) jduzbo"}},
        ValidScript{"RepeatCopiesTheBlock",
                    "start now\n0>\nrepeat 2\n+1>|||a\nrepeat 2\n+2>\nend\nend\nrepeat 0\n+1>|||never\nend",
                    {"0 m(0 0) v(0 0) jduzbo", "1 m(0 0) v(0 0) jduzbo [a]", "3 m(0 0) v(0 0) jduzbo",
                     "5 m(0 0) v(0 0) jduzbo", "6 m(0 0) v(0 0) jduzbo [a]", "8 m(0 0) v(0 0) jduzbo",
                     "10 m(0 0) v(0 0) jduzbo"}},
        ValidScript{"CarriageReturnsDoNotReachCommands",
                    "start now\r\n0>|||say hi\r\n",
                    {"0 m(0 0) v(0 0) jduzbo [say hi]"}},
        // Only the ticks at which holds end are visited; a per-tick walk would not finish.
        ValidScript{"LongGapAfterAHold",
                    "start now\n0>||J5\n1000000000>",
                    {"0 m(0 0) v(0 0) Jduzbo", "5 m(0 0) v(0 0) jduzbo", "1000000000 m(0 0) v(0 0) jduzbo"}},
        ValidScript{"EmptyBodyRepeatedTwoBillionTimes",
                    "start now\nrepeat 2000000000\nrepeat 2000000000\nend\nend\n0>",
                    {"0 m(0 0) v(0 0) jduzbo"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The error is compared character by character, so the newline that ends the token-count messages
// for the start line is part of the expected text.
struct InvalidScript {
    const char* name;
    std::string script;
    std::string error;
};

// A separate overload is needed because gtest picks the printer by the type of the parameter.
void PrintTo(const InvalidScript& script, std::ostream* out) {
    *out << script.name;
}

class TasParserInvalidTest : public testing::TestWithParam<InvalidScript> {};

TEST_P(TasParserInvalidTest, FailsWithThisMessage) {
    EXPECT_EQ(ParseError(GetParam().script), GetParam().error);
}

// The limit is inclusive: a line at 1000000000 parses, while 1000000001 fails. Holds are measured
// by their end, so "J1" on a line at 1000000000 is already out of range.
const std::string TickRange = "tick out of range (largest tick is 1000000000)";
const std::string TooLarge = "script too large (more than 64 MiB in memory)";

// Where a text breaks more than one rule, the entry also fixes which one is reported.
// "-99999999999>" is negative and too big for an int, and must be called negative, while
// "99999999999>" must be called out of range. For "strafe maxups" the message shows "max", because
// the unit is cut off before the number is read.
INSTANTIATE_TEST_SUITE_P(
    Scripts, TasParserInvalidTest,
    testing::Values(
        InvalidScript{"Empty", "", "[tas/x.d2uza] no lines in TAS script"},
        InvalidScript{"OnlyComments", "// a\n\n  // b", "[tas/x.d2uza] no lines in TAS script"},
        InvalidScript{"OnlyAStartLine", "start now", "[tas/x.d2uza] no framebulks in TAS script"},
        InvalidScript{"NotAStartLine", "0>\n1>", "[tas/x.d2uza:1] expected start line"},
        InvalidScript{"StartAlone", "start",
                      "[tas/x.d2uza:1] invalid start line; expected at least 2 tokens"},
        InvalidScript{"StartCmWithoutMap", "start cm",
                      "[tas/x.d2uza:1] invalid start line; expected 3 tokens, got 2\n"},
        InvalidScript{"StartNowWithName", "start now x",
                      "[tas/x.d2uza:1] invalid start line; expected 2 tokens, got 3\n"},
        InvalidScript{"UnknownStart", "start Map x", "[tas/x.d2uza:1] invalid start type 'Map'"},
        InvalidScript{"FirstRelative", "start now\n+3>",
                      "[tas/x.d2uza:2] first framebulk in file is relative"},
        InvalidScript{"SameTickTwice", "start now\n3>\n3>", "[tas/x.d2uza:3] expected tick > 3"},
        InvalidScript{"RepeatedAbsoluteTick", "start now\nrepeat 2\n0>\nend",
                      "[tas/x.d2uza:3] expected tick > 0"},
        InvalidScript{"NoTick", "start now\nx>", "[tas/x.d2uza:2] expected tick at start of line"},
        InvalidScript{"TickWithoutGreater", "start now\n5", "[tas/x.d2uza:2] expected at least 2 tokens"},
        InvalidScript{"TickThenWord", "start now\n5 x", "[tas/x.d2uza:2] expected > after tick"},
        InvalidScript{"NegativeTick", "start now\n-1>", "[tas/x.d2uza:2] expected non-negative tick"},
        InvalidScript{"PlusAlone", "start now\n0>\n+5", "[tas/x.d2uza:3] expected at least 3 tokens"},
        InvalidScript{"PlusWord", "start now\n0>\n+x>", "[tas/x.d2uza:3] expected integer after +"},
        InvalidScript{"PlusWithoutGreater", "start now\n0>\n+5 6", "[tas/x.d2uza:3] expected > after tick"},
        InvalidScript{"ZeroDelta", "start now\n0>\n+0>", "[tas/x.d2uza:3] expected positive tick delta"},
        InvalidScript{"HalfAVector", "start now\n0>1", "[tas/x.d2uza:2] unexpected eol; expected vector"},
        InvalidScript{"WordInVector", "start now\n0>x 1", "[tas/x.d2uza:2] expected vector"},
        InvalidScript{"ThirdNumberStartsAVector", "start now\n0>1 2 3|",
                      "[tas/x.d2uza:2] expected vector B 2 '|'"},
        InvalidScript{"CountBeforeLetter", "start now\n0>||j5", "[tas/x.d2uza:2] expected string token"},
        InvalidScript{"HoldForZeroTicks", "start now\n0>||J0",
                      "[tas/x.d2uza:2] button pressed for less than one tick"},
        InvalidScript{"UnknownButton", "start now\n0>||a", "[tas/x.d2uza:2] invalid button character"},
        InvalidScript{"SemicolonStartsCommands", "start now\n0>|||; x",
                      "[tas/x.d2uza:2] unexpected token in command field"},
        InvalidScript{"SixthField", "start now\n0>||||autojump on|x", "[tas/x.d2uza:2] unexpected |"},
        InvalidScript{"UnknownTool", "start now\n0>||||jump on", "[tas/x.d2uza:2] unknown tool jump"},
        InvalidScript{"ToolNamesAreCaseSensitive", "start now\n0>||||Strafe",
                      "[tas/x.d2uza:2] unknown tool Strafe"},
        InvalidScript{"BadToolParameters", "start now\n0>||||autoaim 1 2",
                      "[tas/x.d2uza:2] bad parameters for tool autoaim"},
        InvalidScript{"AbsmovAngleNotANumber", "start now\n0>||||absmov north",
                      "[tas/x.d2uza:2] north is not a number"},
        InvalidScript{"StrafeSpeedNotANumber", "start now\n0>||||strafe maxups",
                      "[tas/x.d2uza:2] max is not a number"},
        InvalidScript{"RepeatWithoutCount", "start now\nrepeat",
                      "[tas/x.d2uza:2] invalid repeat line; expected 2 tokens"},
        InvalidScript{"RepeatWord", "start now\nrepeat x",
                      "[tas/x.d2uza:2] invalid repeat line; expected integer"},
        InvalidScript{"RepeatNegative", "start now\nrepeat -1",
                      "[tas/x.d2uza:2] invalid repeat line; expected integer >= 0"},
        InvalidScript{"EndWithWord", "start now\nrepeat 1\nend x",
                      "[tas/x.d2uza:3] invalid end line; unexpected token"},
        InvalidScript{"EndOutsideLoop", "start now\n0>\nend", "[tas/x.d2uza:3] end line outside of a loop"},
        InvalidScript{"UnterminatedLoops", "start now\nrepeat 2\nrepeat 3\n0>",
                      "unterminated loop on line 3; in an unterminated loop on line 2"},
        // Numbers that are no finite value, or beyond what a tick can be.
        InvalidScript{"NanInMovement", "start now\n0>nan 0",
                      "[tas/x.d2uza:2] vector component 'nan' is not a finite number"},
        InvalidScript{"InfinityInView", "start now\n0>0 0|0 -inf",
                      "[tas/x.d2uza:2] vector component '-inf' is not a finite number"},
        InvalidScript{"FloatOverflow", "start now\n0>1e39 0",
                      "[tas/x.d2uza:2] vector component '1e39' is not a finite number"},
        InvalidScript{"TickBeyondInt", "start now\n99999999999>", "[tas/x.d2uza:2] " + TickRange},
        InvalidScript{"TickBeyondLimit", "start now\n1000000001>", "[tas/x.d2uza:2] " + TickRange},
        InvalidScript{"NegativeTickBeyondInt", "start now\n-99999999999>",
                      "[tas/x.d2uza:2] expected non-negative tick"},
        InvalidScript{"DeltaOverflow", "start now\n5>\n+2147483647>", "[tas/x.d2uza:3] " + TickRange},
        InvalidScript{"HoldOverflow", "start now\n1000000000>||J1",
                      "[tas/x.d2uza:2] button hold out of range (largest tick is 1000000000)"},
        InvalidScript{"HoldBeyondInt", "start now\n0>||J99999999999",
                      "[tas/x.d2uza:2] button hold out of range (largest tick is 1000000000)"},
        InvalidScript{"RepeatBeyondInt", "start now\nrepeat 99999999999",
                      "[tas/x.d2uza:2] invalid repeat line; repeat count out of range"},
        InvalidScript{"NestedRepeatsExplode", "start now\nrepeat 100000\nrepeat 100000\n+1>\nend\nend",
                      "[tas/x.d2uza:6] " + TooLarge},
        InvalidScript{"AutoaimNan", "start now\n0>||||autoaim nan 0 0",
                      "[tas/x.d2uza:2] bad parameters for tool autoaim"},
        InvalidScript{"SetangBeyondFloat", "start now\n0>||||setang 1e300 0",
                      "[tas/x.d2uza:2] bad parameters for tool setang"},
        InvalidScript{"AutoaimTicksBeyondInt", "start now\n0>||||autoaim 0 0 0 99999999999",
                      "[tas/x.d2uza:2] bad parameters for tool autoaim"},
        InvalidScript{"StrafeSpeedNan", "start now\n0>||||strafe nanups",
                      "[tas/x.d2uza:2] nan is not a finite number"},
        InvalidScript{"AbsmovInfinity", "start now\n0>||||absmov inf",
                      "[tas/x.d2uza:2] inf is not a finite number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TasParserTest, StartLineGivesTypeAndName) {
    struct Case {
        const char* line;
        TasStartType type;
        const char* param;
    };
    const Case cases[] = {
        {"start map sp_a1_intro1", TasStartType::Map, "sp_a1_intro1"},
        {"start cm sp_a2_laser", TasStartType::ChallengeMode, "sp_a2_laser"},
        {"start save quick", TasStartType::Save, "quick"},
        {"start now", TasStartType::Now, ""},
        {"start next", TasStartType::Next, ""},
    };
    for (const auto& c : cases) {
        TasStartInfo start;
        // The "0>" line is there because a script without framebulks is an error of its own.
        TasParser::ParseText(ScriptPath, std::string(c.line) + "\n0>", start);
        EXPECT_EQ(start.type, c.type) << c.line;
        EXPECT_EQ(start.param, c.param) << c.line;
    }
}

// The start line is parsed and stored before the line that fails, and the exception does not roll
// the out parameter back. Callers can therefore see a filled TasStartInfo after a failed parse.
TEST(TasParserTest, StartInfoIsKeptWhenALaterLineFails) {
    TasStartInfo start;
    EXPECT_THROW(TasParser::ParseText(ScriptPath, "start map sp_a1\n0>x", start), TasParserException);
    EXPECT_EQ(start.type, TasStartType::Map);
    EXPECT_EQ(start.param, "sp_a1");
}

TEST(TasParserTest, LineNumbersCountEveryTextLine) {
    // Blank and comment-only lines produce no entry but still count. The six text lines leave
    // three entries, numbered 1, 5 and 6, so an index into the result is not a line number.
    auto lines = TasParser::Tokenize("start now\n\n// note\n  \n0>\n1> // x");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].lineNumber, 1);
    EXPECT_EQ(lines[1].lineNumber, 5);
    EXPECT_EQ(lines[2].lineNumber, 6);
}

// How text splits depends on the field it stands in. Among the buttons each letter is a token of
// its own while digits stay together, so "JD10u" gives J, D, 10 and u. A command is one token up
// to the end of its field, inner semicolons and trailing blanks included. A line without '>' such
// as "repeat 3" splits into words.
TEST(TasParserTest, TokensFollowTheFieldRules) {
    struct Case {
        const char* line;
        // Type and text are compared here; the numeric values of tokens are checked by
        // NumberWordsReadAsStrtolThenStrtofReadThem.
        std::vector<std::pair<TasTokenType, std::string>> tokens;
    };
    using T = TasTokenType;
    const Case cases[] = {
        // '+' and '>' are punctuation only before the first '>'.
        {"+5>1e+5 -2",
         {{T::Plus, "+"}, {T::Integer, "5"}, {T::Greater, ">"}, {T::Float, "1e+5"}, {T::Integer, "-2"}}},
        {"0>||JD10u",
         {{T::Integer, "0"},
          {T::Greater, ">"},
          {T::Bar, "|"},
          {T::Bar, "|"},
          {T::String, "J"},
          {T::String, "D"},
          {T::Integer, "10"},
          {T::String, "u"}}},
        // A ';' that opens the commands field is a token; later it is part of the command.
        {"0>|||;a; b ",
         {{T::Integer, "0"},
          {T::Greater, ">"},
          {T::Bar, "|"},
          {T::Bar, "|"},
          {T::Bar, "|"},
          {T::Semicolon, ";"},
          {T::String, "a; b "}}},
        {"10//x", {{T::Integer, "10"}}},
        {"repeat 3", {{T::String, "repeat"}, {T::Integer, "3"}}},
    };
    for (const auto& c : cases) {
        auto lines = TasParser::Tokenize(c.line);
        // Has to be an ASSERT, since lines[0] is read right after it.
        ASSERT_EQ(lines.size(), 1u) << c.line;
        std::vector<std::pair<TasTokenType, std::string>> tokens;
        for (const auto& token : lines[0].tokens) {
            tokens.emplace_back(token.type, token.text);
        }
        EXPECT_EQ(tokens, c.tokens) << c.line;
    }
}

// The first value limits the size of a file, the second the memory a parse may take. Tests that
// need other budgets pass the two in this order.
const TasParserLimits OneMiB{1u << 20, 1u << 20};

TEST(TasParserTest, TokenizerRefusesMoreTokensThanTheBudget) {
    // Fifty thousand one-letter words take more than a MiB as tokens.
    std::string words;
    // The text itself is only about 100000 bytes, far below the budget, so it is the tokens made
    // from it that run over. A line break after every 64th word spreads them over several hundred
    // lines.
    for (int i = 0; i < 50000; ++i) {
        words += (i % 64 == 63) ? "a\n" : "a ";
    }
    // The first line is no start line either, yet the size error must win, and without a line
    // number, just as when all text is tokenized before any line is interpreted.
    EXPECT_EQ(ParseError(words, OneMiB), "[tas/x.d2uza] script too large (more than 1 MiB in memory)");
}

TEST(TasParserTest, FramebulksWithinTheLineBudgetCanStillExceedIt) {
    // Each line's command is copied into six release framebulks as well as its own.
    std::string script = "start now\n0>\nrepeat 300\n+7>||J1D2U3Z4B5O6|" + std::string(1000, 'x') + "\nend";
    TasStartInfo start;
    // 2101 is the single "0>" plus 300 times 7: the line itself and one release for each of the
    // holds of 1 to 6 ticks. The step of +7 keeps all six releases ahead of the next line; with a
    // smaller step some would coincide with it or be cut short by it.
    EXPECT_EQ(TasParser::ParseText(ScriptPath, script, start, {1u << 20, 4u << 20}).size(), 2101u);
    EXPECT_EQ(ParseError(script, OneMiB), "[tas/x.d2uza:4] script too large (more than 1 MiB in memory)");
}

TEST(TasParserTest, ParseNumberReadsALeadingNumber) {
    EXPECT_EQ(TasParser::ParseNumber("299.5"), 299.5f);
    EXPECT_EQ(TasParser::ParseNumber("  -45xyz"), -45.0f);
    // Underflow is accepted and gives zero, unlike overflow, which the failures below expect to be
    // an error.
    EXPECT_EQ(TasParser::ParseNumber("1e-50"), 0.0f);
    // A view ends where it ends, whatever the text goes on with: "320ups" gives its speed.
    const std::string_view speed = "320ups";
    EXPECT_EQ(TasParser::ParseNumber(speed.substr(0, 3)), 320.0f);
    const std::string_view exponent = "1e5000";
    // The exponent is what makes a read past the end of the view visible: "1e5" followed by the
    // remaining zeros would overflow and throw. With "320ups" such a read would still give 320.
    EXPECT_EQ(TasParser::ParseNumber(exponent.substr(0, 3)), 1e5f);
    EXPECT_EQ(TasParser::ParseNumber(exponent.substr(0, 1)), 1.0f);
    struct Case {
        const char* text;
        const char* error;
    };
    // The offending text opens the message, so for empty text it begins with the blank before
    // "is".
    const Case failures[] = {
        {"", " is not a number"},
        {"abc", "abc is not a number"},
        {"nan", "nan is not a finite number"},
        {"1e40", "1e40 is not a finite number"},
    };
    for (const auto& c : failures) {
        try {
            TasParser::ParseNumber(c.text);
            // Reached only when no exception was thrown. It is not fatal, so the remaining cases
            // still run.
            ADD_FAILURE() << c.text;
        } catch (const TasParserException& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// Words become Integer tokens as strtol reads them and Float tokens as strtof reads them when the
// conversion takes the whole word.
struct ReferenceWord {
    TasTokenType type;
    int intValue;
    float floatValue;
    // Set for integers that do not fit an int, which stay Integer tokens with the value 0. A float
    // that overflows does not set it; it keeps the infinity strtof returns.
    bool outOfRange;
};

// The order of the attempts decides the type: a word is an Integer if strtol takes all of it, else
// a Float if strtof does, else a String. For "1e5" strtol stops at the 'e', so it becomes a Float.
// The word must not be empty, since strtol would then seem to have read it whole.
ReferenceWord ReadAsTheCLibraryDoes(const std::string& word) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a leftover ERANGE would mark a good
    // number as out of range.
    errno = 0;
    // Base 10 keeps "00012" at twelve instead of reading it as octal, and leaves "0x10" to strtof,
    // which reads it as hexadecimal.
    const long integer = std::strtol(word.c_str(), &end, 10);
    if (end == word.c_str() + word.size()) {
        // Both checks are needed because the width of long differs between platforms. With 64 bits
        // 2147483648 fits and only the comparison with INT_MAX catches it; with 32 bits strtol
        // clamps the value and only ERANGE tells.
        const bool outOfRange = errno == ERANGE || integer < INT_MIN || integer > INT_MAX;
        return {TasTokenType::Integer, outOfRange ? 0 : static_cast<int>(integer), 0.0f, outOfRange};
    }
    const float number = std::strtof(word.c_str(), &end);
    // Overflow is deliberately no obstacle here: "1e40" is read whole and counts as a Float
    // holding infinity. Refusing values that are not finite is left to whatever uses the token.
    if (end == word.c_str() + word.size()) {
        return {TasTokenType::Float, 0, number, false};
    }
    return {TasTokenType::String, 0, 0.0f, false};
}

// Joins one to five fragments, so that exponents, hexadecimal prefixes, signs and dots meet in
// valid and broken combinations. No fragment may contain a blank, '|', '/' or '>', because the
// caller counts on the word staying a single token.
std::string RandomNumberWord(std::mt19937& random) {
    static const char* const fragments[] = {"0",        "1",  "7", "9",  "00",  "123", "4567", "99999999",
                                            "16777217", ".",  "e", "E",  "e-",  "e+",  "-",    "+",
                                            "x",        "0x", "p", "p-", "inf", "nan", "3"};
    std::string word;
    const int count = 1 + static_cast<int>(random() % 5);
    for (int i = 0; i < count; ++i) {
        word += fragments[random() % std::size(fragments)];
    }
    return word;
}

TEST(TasParserTest, NumberWordsReadAsStrtolThenStrtofReadThem) {
    // Many entries sit on either side of a border. 2147483647 is the last value an int holds and
    // 2147483648 the first beyond it. 3.4028235e38 rounds to the largest float and 3.4028236e38 to
    // infinity; 1.4e-45 gives the smallest subnormal and 7e-46 rounds to zero.
    std::vector<std::string> words = {
        "0",
        "-0",
        "+7",
        "00012",
        "2147483647",
        "2147483648",
        "-2147483648",
        "-2147483649",
        "9999999999",
        "99999999999999999999",
        "0.5",
        "-0.0",
        ".5",
        "5.",
        "+.25",
        "1.2.3",
        "300ups",
        "-45deg",
        "1e5x",
        ".5f",
        "2e+-3",
        "0.1234567",
        "0.12345678",
        "12345678.5",
        "0.30000001",
        "1.00000005",
        "0.00000000001",
        "0.0000000001",
        "1e3",
        "1E-3",
        "1e",
        "1e+",
        "1e40",
        "-1e40",
        "1e-50",
        "1.4e-45",
        "7e-46",
        "3.4028235e38",
        "3.4028236e38",
        "1.17549435e-38",
        "0x10",
        "0X1P3",
        "-0x.8p1",
        "0x1p-150",
        "0x1p200",
        "0x",
        "0x-1",
        "0xinfinity",
        "inf",
        "-INF",
        "infinity",
        "infin",
        "nan",
        "-nan",
        "NaN(12_ab)",
        "nan()",
        "nan(",
        "--1",
        "+-1",
        "-",
        "+",
        ".",
        "12ups",
    };
    // The standard fixes the output of mt19937 for a given seed, and taking remainders avoids the
    // distribution classes, whose results vary between libraries. A failing word therefore turns
    // up again on the next run.
    std::mt19937 random(6101);
    for (int i = 0; i < 20000; ++i) {
        words.push_back(RandomNumberWord(random));
    }
    for (const auto& word : words) {
        // The "0>" in front moves the word into a field, where a leading '+' belongs to the number
        // instead of being a token of its own. The word is then always the third token, after the
        // tick and the '>'.
        const auto lines = TasParser::Tokenize("0>" + word);
        ASSERT_EQ(lines.size(), 1u);
        ASSERT_EQ(lines[0].tokens.size(), 3u) << word;
        const TasToken& token = lines[0].tokens[2];
        const ReferenceWord expected = ReadAsTheCLibraryDoes(word);
        ASSERT_EQ(token.type, expected.type) << word;
        EXPECT_EQ(token.outOfRange, expected.outOfRange) << word;
        EXPECT_EQ(token.intValue, expected.intValue) << word;
        // NaN compares unequal to itself and its payload may differ between readers, so only being
        // NaN and the sign are compared. All other values are compared by their bits, which also
        // tells -0.0 from 0.0.
        if (std::isnan(expected.floatValue)) {
            EXPECT_TRUE(std::isnan(token.floatValue)) << word;
            EXPECT_EQ(std::signbit(token.floatValue), std::signbit(expected.floatValue)) << word;
        } else {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(token.floatValue),
                      std::bit_cast<std::uint32_t>(expected.floatValue))
                << word;
        }
    }
}

// The parse as the interface's stages give it, one after the other: every line read as tokens.
std::string StagedParse(const std::string& script, const TasParserLimits& limits, TasStartInfo& start) {
    std::string result;
    try {
        std::vector<TasScriptLine> lines;
        try {
            lines = TasParser::Tokenize(script, limits);
        } catch (const TasParserException& e) {
            // Tokenize is not given the path, so the prefix is added here, as it is for
            // ParseStartLine below. ExpandLoops and ParseFramebulks receive the path and their
            // messages are taken as they come.
            throw TasParserException("[" + ScriptPath + "] " + e.message);
        }
        // Loops are expanded before the start line is looked at, so a loop error is reported ahead
        // of a bad start line. The check for no lines comes after it, because a "repeat 0" block
        // can remove everything there was.
        lines = TasParser::ExpandLoops(ScriptPath, std::move(lines), limits);
        if (lines.empty()) {
            throw TasParserException("[" + ScriptPath + "] no lines in TAS script");
        }
        try {
            // Assigned only when ParseStartLine returns, so an error up to this point leaves the
            // caller's value untouched. The comparison test checks that ParseText does the same.
            start = TasParser::ParseStartLine(lines.front());
        } catch (const TasParserException& e) {
            throw TasParserException("[" + ScriptPath + ":" + std::to_string(lines.front().lineNumber) +
                                     "] " + e.message);
        }
        // ParseFramebulks expects framebulk lines alone, so the start line has to be taken out
        // first.
        lines.erase(lines.begin());
        const auto framebulks = TasParser::ParseFramebulks(ScriptPath, lines, limits);
        if (framebulks.empty()) {
            throw TasParserException("[" + ScriptPath + "] no framebulks in TAS script");
        }
        for (const auto& fb : framebulks) {
            result += Describe(fb) + "\n";
        }
    } catch (const TasParserException& e) {
        result = e.message;
    }
    return result;
}

// Gives its result in the same form as StagedParse, either the framebulk lines or the error
// message, so that one string comparison covers success and failure alike.
std::string WholeParse(const std::string& script, const TasParserLimits& limits, TasStartInfo& start) {
    std::string result;
    try {
        for (const auto& fb : TasParser::ParseText(ScriptPath, script, start, limits)) {
            result += Describe(fb) + "\n";
        }
    } catch (const TasParserException& e) {
        result = e.message;
    }
    return result;
}

// A fragment of a line: mostly one of the usual ones, now and then one that reads another way or
// fails, so that a generated script gets far before its first error.
template <std::size_t Usual, std::size_t Odd>
const char* Fragment(std::mt19937& random, const char* const (&usual)[Usual], const char* const (&odd)[Odd]) {
    return random() % 10 != 0 ? usual[random() % Usual] : odd[random() % Odd];
}

// Lines of the usual shapes, and of every shape near them.
std::string RandomLine(std::mt19937& random) {
    // The usual ticks are relative, so they stay valid after any earlier line and inside a
    // repeated block. An absolute tick such as "5>" fails as soon as the script has reached tick
    // 5.
    static const char* const ticks[] = {"+1>", "+3>", " + 2 >", "+1 >"};
    static const char* const oddTicks[] = {"5>", "40>",         "0>",          "+0>",  "-1>", "+x>",
                                           "+1", "1000000001>", "0000000007>", "+2>>", "3 >", "+0000000001>"};
    static const char* const numbers[] = {
        "0",  "1",    "-1",        "0.25",          "-0.5",  "+0.75", ".5",          "5.",
        "-0", "-0.0", "0.1234567", "00000000012.5", "-3.25", "100",   "0.123456791", "-179.999969482"};
    // Some entries do more than give an odd number: "1//c" opens a comment that swallows the rest
    // of the line, later fields included.
    static const char* const oddNumbers[] = {"0.12345678",
                                             "12345678",
                                             "1e3",
                                             "0x10",
                                             "inf",
                                             "x",
                                             "1;",
                                             "1//c",
                                             "1/2",
                                             "0.00000000001",
                                             "1.2.3",
                                             "-",
                                             ".",
                                             "1.00000005960464478",
                                             "12345678901234567890.5"};
    static const char* const buttons[] = {"J", "j", "D3", "u", "Z", "b", "O2", "J 4", "JD10u", "B1"};
    // The long holds lie at the tick limit: "B999999999" on a line at tick 2 would end at
    // 1000000001, one past the largest tick.
    static const char* const oddButtons[] = {"j5", "J0", "x",   "B999999999", "B1000000000",
                                             ";",  "/",  "//c", "7"};
    static const char* const commands[] = {"sv_cheats 1", "say \"a|b\"", "echo x // c", "say \"//\" y",
                                           "a;b "};
    static const char* const oddCommands[] = {"; x", "\"open|", ""};
    static const char* const tools[] = {"", " ", "// c", "autojump on"};
    static const char* const oddTools[] = {"x y", "|", "; autojump on", "strafe vec max"};
    // Three of sixteen lines are a repeat, an end or an empty line. Since repeat and end are drawn
    // independently, stray ends and unterminated loops occur along with proper nesting. Counts of
    // 0 to 2 keep the expansion small and include the block that disappears.
    switch (random() % 16) {
    case 0:
        return "repeat " + std::to_string(random() % 3);
    case 1:
        return "end";
    case 2:
        return random() % 2 ? "// only a comment" : " \t";
    default:
        break;
    }
    std::string line = Fragment(random, ticks, oddTicks);
    const int fields = static_cast<int>(random() % 6);
    for (int field = 0; field < fields; ++field) {
        if (field > 0) {
            line += random() % 10 ? "|" : " | ";
        }
        if (field <= 1) {
            // A quarter of the vectors are left empty, and a tenth of the others get a single
            // number, which is an error. The rest have the two numbers a vector needs.
            const int count = random() % 4 == 0 ? 0 : random() % 10 == 0 ? 1 : 2;
            for (int i = 0; i < count; ++i) {
                line += std::string(Fragment(random, numbers, oddNumbers)) + (random() % 3 ? " " : "\t");
            }
        } else if (field == 2) {
            const int count = static_cast<int>(random() % 4);
            for (int i = 0; i < count; ++i) {
                line += Fragment(random, buttons, oddButtons);
            }
        } else if (field == 3) {
            // An empty field is wanted as well: it must not carry over the commands of the line
            // before, while empty movement and view fields do keep their values.
            line += random() % 3 ? Fragment(random, commands, oddCommands) : "";
        } else {
            line += Fragment(random, tools, oddTools);
        }
    }
    if (random() % 8 == 0) {
        line += " // note";
    }
    // Comes last on the line, after any note, so that together with the newline added by the
    // caller it forms a CR LF line ending.
    if (random() % 20 == 0) {
        line += "\r";
    }
    return line;
}

// The whole parse reads the script in one pass, making framebulks as the lines come; its results,
// and the order of its loops and errors, are what the interface's stages give one after the other.
TEST(TasParserTest, OnePassGivesWhatTheStagesGive) {
    std::mt19937 random(61010);
    // The two small budgets make memory run out partway through a script, so both parses must also
    // agree on the line at which that happens. Repeating 1 MiB lets three rounds in five, on
    // average, run without that limit getting in the way.
    const std::size_t budgets[] = {1u << 20, 1u << 20, 1u << 20, 2048, 8192};
    for (int round = 0; round < 4000; ++round) {
        // One script in eight goes without the start line and the first absolute tick, which
        // reaches the errors for a bad start line and for scripts with no lines at all.
        std::string script = random() % 8 ? "start now\n0>\n" : "";
        const int lines = static_cast<int>(random() % 24);
        for (int i = 0; i < lines; ++i) {
            script += RandomLine(random) + "\n";
        }
        const TasParserLimits limits{1u << 20, budgets[random() % std::size(budgets)]};
        // Both begin with the same value, one that a fresh TasStartInfo does not have. A parse
        // that fails before its start line must leave it alone, and an unwanted reset would show
        // as a difference.
        TasStartInfo staged{TasStartType::Save, "before"};
        TasStartInfo whole{TasStartType::Save, "before"};
        ASSERT_EQ(WholeParse(script, limits, whole), StagedParse(script, limits, staged)) << script;
        EXPECT_EQ(whole.type, staged.type) << script;
        EXPECT_EQ(whole.param, staged.param) << script;
    }
}

class TasParserFileTest : public testing::Test {
protected:
    void SetUp() override {
        // The name of the running test is part of the folder name, so tests of this fixture do not
        // see or delete each other's files when run in parallel.
        folder = std::filesystem::temp_directory_path() /
                 ("mox_tas_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(folder);
    }
    // gtest calls this after a failed ASSERT too, so the folder does not outlive a failing test.
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string Write(const std::string& name, const std::string& content) {
        auto path = (folder / name).string();
        // Binary mode keeps the line endings exactly as given; text mode on Windows would turn
        // "\n" into "\r\n". The stream is a temporary, closed at the end of this statement, so the
        // content is written out before the path is handed back.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path folder;
};

TEST_F(TasParserFileTest, ReadsTheFileLikeTheText) {
    const std::string script = "start map sp_a1\r\n0>1 0||J2|say hi\r\n// end";
    auto path = Write("route.d2uza", script);
    TasStartInfo fromFile;
    TasStartInfo fromText;
    auto fileBulks = TasParser::ParseFile(path, fromFile);
    auto textBulks = TasParser::ParseText(path, script, fromText);
    // An ASSERT, because the loop indexes both lists by the size of the first.
    ASSERT_EQ(fileBulks.size(), textBulks.size());
    for (std::size_t i = 0; i < fileBulks.size(); ++i) {
        EXPECT_EQ(Describe(fileBulks[i]), Describe(textBulks[i]));
    }
    // The start line ends in CR LF, so this also checks that the carriage return does not end up
    // in the name.
    EXPECT_EQ(fromFile.param, "sp_a1");
}

TEST_F(TasParserFileTest, MissingFileFails) {
    auto path = (folder / "none.d2uza").string();
    TasStartInfo start;
    try {
        TasParser::ParseFile(path, start);
        ADD_FAILURE();
    } catch (const TasParserException& e) {
        EXPECT_EQ(std::string(e.what()), "[" + path + "] failed to open the file");
    }
}

TEST_F(TasParserFileTest, OversizedFileFailsBeforeParsing) {
    // A valid script padded with blanks to 15 bytes over the limit, so its size is the only reason
    // to refuse it.
    auto path = Write("huge.d2uza", "start map a\n0>\n" + std::string(OneMiB.fileBytes, ' '));
    TasStartInfo start;
    try {
        TasParser::ParseFile(path, start, OneMiB);
        ADD_FAILURE();
    } catch (const TasParserException& e) {
        EXPECT_EQ(std::string(e.what()), "[" + path + "] file too large (more than 1 MiB)");
    }
    // The text starts with "start map a", so a type still at Now shows that the size was refused
    // before the start line was parsed.
    EXPECT_EQ(start.type, TasStartType::Now);
}

} // namespace
