// The built-in text lines of the HUD and the user's own coloured lines: how a text splits into
// colour runs, and end to end in the testbed every line of the default order, the movement lines'
// figures, the text commands with their messages, and the deprecated single-line variable.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/DrawRecord.hpp"
#include "hud/HudText.hpp"
#include "support/PluginInTestbed.hpp"

namespace {

using testbed::DrawCall;
using testbed::DrawColor;

// --- colour runs -----------------------------------------------------------------------------------

struct TextRun {
    // An empty optional means the run has no colour code in front of it. Such a run is painted in
    // its line's colour, so it must stay distinct from a run that is white by its own code.
    std::optional<DrawColor> color;
    std::string text;
    // The defaulted comparison lets EXPECT_EQ compare whole vectors of runs, colour and text
    // together.
    bool operator==(const TextRun&) const = default;
};

// Copies what ParseRuns returns into the local type, so that expected runs can be written with the
// testbed's DrawColor. A run without a colour keeps its empty optional instead of getting a
// default colour here.
std::vector<TextRun> Runs(std::string_view text) {
    std::vector<TextRun> runs;
    for (const auto& run : HudText::ParseRuns(text)) {
        std::optional<DrawColor> color;
        if (run.color) {
            color = DrawColor{run.color->Red(), run.color->Green(), run.color->Blue(), run.color->Alpha()};
        }
        runs.push_back({color, run.text});
    }
    return runs;
}

// Alpha is 255 because a six-digit code names no alpha and the parsed runs come out opaque.
constexpr DrawColor Red{255, 0, 0, 255};
constexpr DrawColor Green{0, 255, 0, 255};

// The text before the first code is a run of its own even when it is empty, so
// "#ff0000red#00ff00green" gives three runs: "", "red" and "green". Only the wholly empty text
// gives no run at all.
TEST(HudTextRuns, ColourCodesStartRunsAndEverythingElseIsText) {
    struct Case {
        const char* text;
        std::vector<TextRun> runs;
    };
    // A doubled "#" stands for one literal "#". In "###ff0000" the first two make that literal and
    // the third starts a red run, which stays empty and is dropped, leaving "#". Two equal codes
    // in a row give one red run with "x", with no empty run between them.
    const Case cases[] = {
        {"#ff0000red#00ff00green", {{std::nullopt, ""}, {Red, "red"}, {Green, "green"}}},
        {"a##b", {{std::nullopt, "a#b"}}},
        {"#xyz", {{std::nullopt, "#xyz"}}},
        {"#ff0000#ff0000x", {{std::nullopt, ""}, {Red, "x"}}},
        {"#FF0000a#ff0001b", {{std::nullopt, ""}, {Red, "a"}, {DrawColor{255, 0, 1, 255}, "b"}}},
        {"plain", {{std::nullopt, "plain"}}},
        // A code at the end starts a run that stays empty and is dropped.
        {"x#00ff00", {{std::nullopt, "x"}}},
        {"", {}},
        // Only six hexadecimal digits make a code: no sign, blank or short code.
        {"#12345", {{std::nullopt, "#12345"}}},
        {"#-1-1-1x", {{std::nullopt, "#-1-1-1x"}}},
        {"# 1 2 3", {{std::nullopt, "# 1 2 3"}}},
        {"end#", {{std::nullopt, "end#"}}},
        {"###ff0000", {{std::nullopt, "#"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Runs(c.text), c.runs) << c.text;
    }
}

// An empty optional means "no id". The number must fill the whole text: "2x" is refused rather
// than read as 2, and 2147483648, one above the largest int, is refused rather than wrapped. A
// leading "+" is accepted, and -2 is valid although -1 is not.
TEST(HudTextIds, AWholeDecimalNumberWithinIntExceptMinusOne) {
    struct Case {
        const char* text;
        std::optional<int> id;
    };
    const Case cases[] = {
        {"0", 0},
        {"-2", -2},
        {"+3", 3},
        {"2147483647", 2147483647},
        {"-1", std::nullopt},
        {"2x", std::nullopt},
        {"", std::nullopt},
        {"0x10", std::nullopt},
        {"2147483648", std::nullopt},
        {"-99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HudText::ParseId(c.text), c.id) << c.text;
    }
}

// --- end to end ------------------------------------------------------------------------------------

constexpr DrawColor White{255, 255, 255, 255};
// The HUD font's row: 14 pixels and the default spacing of 1.
constexpr int RowHeight = 15;

// GoogleTest builds a new fixture object for each test, so texts, variables and player state set
// by one test do not reach the next.
class TextLinesInTestbed : public testing::Test {
protected:
    // The plugin is loaded before the map so that its HUD is there when the first frames are
    // painted. A fatal failure in here keeps GoogleTest from running the test body.
    void SetUp() override {
        ASSERT_TRUE(plugin.Load());
        Run("@floor 0");
        plugin.host.LoadMap("sp_a1_intro1");
        plugin.host.RunFrames(3);
    }

    // Returns void because ASSERT_TRUE needs that. A refused line marks the test as failed but
    // leaves only this helper; the calling test goes on with its next statement.
    void Run(const std::string& line) { ASSERT_TRUE(plugin.host.RunLine(line)) << line; }

    // Runs one frame before reading the paint, so the result shows the commands given just before.
    // Each call therefore also moves the game on by a frame, which matters wherever the player has
    // a velocity.
    std::vector<DrawCall> Texts() {
        plugin.host.RunFrames(1);
        auto paint = testbed::LastPaint(plugin.host, 0);
        // Without a paint the result is an empty list, so a caller sees zero texts instead of
        // reading an empty optional.
        return paint ? paint->PluginCalls(kTestbedText) : std::vector<DrawCall>{};
    }

    // Like Texts, this paints a new frame; it does not reuse an earlier result.
    std::vector<std::string> TextsOnly() {
        std::vector<std::string> texts;
        for (const auto& call : Texts()) {
            texts.push_back(call.text);
        }
        return texts;
    }

    // The only text drawn, as the line shows it.
    std::string Line() {
        // With any other number of texts the count is returned in brackets, such as "(0 texts)".
        // That matches no expected line, and the failure message then tells how many were drawn.
        const auto texts = TextsOnly();
        return texts.size() == 1 ? texts[0] : "(" + std::to_string(texts.size()) + " texts)";
    }

    // Mark comes before the command so that only what this line prints is compared, without the
    // output of loading or of earlier commands.
    std::vector<std::string> Prints(const std::string& line) {
        plugin.Mark();
        Run(line);
        return plugin.PluginPrints();
    }

    support::PluginInTestbed plugin;
};

// Turns on every line, compares the order from top to bottom and the place of each row, then moves
// two elements and resets the order.
TEST_F(TextLinesInTestbed, EveryLineOfTheDefaultOrderPaintsInThatOrder) {
    // The names stand in the default order and double as the endings of the variables that switch
    // the lines on. A line added to that order needs an entry here and its prefix in the expected
    // list below.
    const char* const names[] = {"position", "angles",       "velocity",  "velang",        "groundspeed",
                                 "session",  "last_session", "sum",       "timer",         "avg",
                                 "cps",      "pause_timer",  "demo",      "jumps",         "portals",
                                 "steps",    "jump",         "jump_peak", "velocity_peak", "trace",
                                 "frame",    "last_frame",   "inspection"};
    for (const char* name : names) {
        Run(std::string("mox_hud_") + name + " 1");
    }
    Run("mox_hud_set_text 0 user line");
    const auto texts = Texts();
    // Keeps each text only up to its first colon, because the figures behind it vary. A text
    // without a colon, such as the user line or the inspection heading, is compared whole.
    std::vector<std::string> prefixes;
    for (const auto& call : texts) {
        const std::size_t colon = call.text.find(':');
        prefixes.push_back(colon == std::string::npos ? call.text : call.text.substr(0, colon + 1));
    }
    // The user line comes first although it is set last. The single name "inspection" accounts for
    // the last eleven rows, a heading and ten fields, which is why "pos:", "ang:" and "vel:"
    // appear twice.
    const std::vector<std::string> expected = {
        "user line",     "pos:",        "ang:",       "vel:",    "velang:",    "groundspeed:", "session:",
        "last session:", "sum:",        "timer:",     "avg:",    "last cp:",   "pause:",       "demo:",
        "jumps:",        "portals:",    "steps:",     "jump:",   "jump peak:", "vel peak:",    "trace:",
        "frame:",        "last frame:", "inspection", "name:",   "class:",     "pos:",         "off:",
        "ang:",          "vel:",        "flags:",     "eflags:", "maxspeed:",  "gravity:"};
    ASSERT_EQ(prefixes, expected);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i].x0, 2) << texts[i].text;
        // Rows follow each other without a gap: the first is at y 2, the third at 2 + 2 * 15 = 32.
        EXPECT_EQ(texts[i].y0, 2 + static_cast<int>(i) * RowHeight) << texts[i].text;
        EXPECT_EQ(texts[i].format, "%s") << "drawn as data";
    }

    // The element is called "position" above; the capitals check that the order commands ignore
    // case.
    Run("mox_hud_order_top POSITION");
    Run("mox_hud_order_bottom text");
    const auto moved = TextsOnly();
    ASSERT_EQ(moved.size(), texts.size());
    EXPECT_EQ(moved.front().substr(0, 4), "pos:");
    EXPECT_EQ(moved.back(), "user line");
    // After the reset the user line is first again, so both moves are undone by one command.
    Run("mox_hud_order_reset");
    EXPECT_EQ(TextsOnly().front(), "user line");
}

// Searches the log that SetUp's load has left behind. Collecting the messages instead of counting
// them makes a failure show which names are missing.
TEST_F(TextLinesInTestbed, NoLoadReportsANameOfTheDefaultOrderWithoutItsLine) {
    std::vector<std::string> missing;
    for (const auto& line : plugin.host.Log()) {
        if (line.text.ends_with(" is not in element list!\n")) {
            missing.push_back(line.text);
        }
    }
    EXPECT_EQ(missing, std::vector<std::string>{});
}

TEST_F(TextLinesInTestbed, MovementLinesShowThePlayersFigures) {
    // Each Line() runs another frame, so gravity would change the vertical speed of -120 between
    // two cases. The height of 1000 set next keeps the player clear of the floor.
    Run("sv_gravity 0");
    Run("@player 0 pos 100 -200 1000");
    Run("@player 0 vel 300 400 -120");
    plugin.host.RunFrames(2);
    struct Case {
        const char* setting;
        std::string line;
    };
    // The cases run in order and build on each other: the two precision rows still show mode 4.
    // For (300, 400, -120) the horizontal speed is sqrt(300² + 400²) = 500, and the full speed is
    // sqrt(500² + 120²) = 514.198, shown as 514.20.
    const Case velocities[] = {
        {"mox_hud_velocity 1", "vel: 300.00 400.00 -120.00"},
        {"mox_hud_velocity 2", "vel: 500.00"},
        {"mox_hud_velocity 3", "vel: 500.00 -120.00"},
        {"mox_hud_velocity 4", "vel: 514.20"},
        {"mox_hud_velocity_precision 0", "vel: 514"},
        // Without cheats a speed shows at most two digits.
        {"mox_hud_velocity_precision 5", "vel: 514.20"},
    };
    for (const auto& c : velocities) {
        Run(c.setting);
        EXPECT_EQ(Line(), c.line) << c.setting;
    }
    // The velocity line must be off before another is turned on, because Line() accepts exactly
    // one text. The precision goes back to 2 after the last case left it at 5.
    Run("mox_hud_velocity 0");
    Run("mox_hud_velocity_precision 2");
    Run("mox_hud_velang 1");
    // The angle of the horizontal velocity: atan2(400, 300) is 53.13 degrees. With both signs
    // turned it is 53.13 - 180 = -126.87, so the quadrant is kept.
    EXPECT_EQ(Line(), "velang: 53.13");
    Run("@player 0 vel -300 -400 0");
    plugin.host.RunFrames(1);
    EXPECT_EQ(Line(), "velang: -126.87");
    Run("mox_hud_velang 0");

    // With the velocity at 0 the player stays where the next line puts it while the frames run.
    Run("@player 0 vel 0 0 0");
    Run("@player 0 pos 100.75 -200 1000");
    Run("mox_hud_position 1");
    EXPECT_EQ(Line(), "pos: 100.750 -200.000 1000.000");
    Run("mox_hud_precision 1");
    // One digit rounds 100.750 to 100.8. This precision stays in force for the eye position and
    // the angles further down.
    EXPECT_EQ(Line(), "pos: 100.8 -200.0 1000.0");
    Run("mox_hud_position 2");
    const std::string eye = Line();
    // The first 18 characters are "pos: 100.8 -200.0 " with the trailing blank; what follows is
    // the height alone, which stod reads. Mode 2 changes only that height, from the feet to the
    // camera.
    EXPECT_EQ(eye.substr(0, 18), "pos: 100.8 -200.0 ") << eye;
    EXPECT_GT(std::stod(eye.substr(18)), 1000.0) << "the camera is above the feet";
    Run("mox_hud_position 0");

    Run("@input view 10 -45");
    // Mode 1 shows two angles and mode 2 adds the third, which is 0 here.
    Run("mox_hud_angles 1");
    EXPECT_EQ(Line(), "ang: 10.0 -45.0");
    Run("mox_hud_angles 2");
    EXPECT_EQ(Line(), "ang: 10.0 -45.0 0.0");
}

// The figure is taken at the change from ground to air, so neither a speed while standing nor a
// later speed in the air may alter it.
TEST_F(TextLinesInTestbed, GroundSpeedKeepsTheSpeedOfTheLastGroundFrame) {
    Run("mox_hud_groundspeed 1");
    Run("@player 0 pos 0 0 0");
    plugin.host.RunFrames(2);
    EXPECT_EQ(Line(), "groundspeed: 0.00") << "nothing before the first take-off";
    Run("@player 0 vel 250 0 0");
    plugin.host.RunFrames(1);
    EXPECT_EQ(Line(), "groundspeed: 0.00") << "standing shows the last take-off";
    // Off the ground: the first paint in the air shows the speed the ground frame had.
    Run("@player 0 pos 0 0 500");
    Run("@player 0 vel 320 0 0");
    const std::string takeOff = Line();
    // Only a non-zero figure is required here; the exact value is left open, and the next check
    // asks that it stays the same at 900 units of air speed.
    EXPECT_NE(takeOff, "groundspeed: 0.00");
    Run("@player 0 vel 900 0 0");
    EXPECT_EQ(Line(), takeOff) << "air speed does not change it";
}

// Each run is a draw call of its own, placed where the run before it ended. The empty first run is
// drawn too but takes no width, so "red" still starts at x 2.
TEST_F(TextLinesInTestbed, SetTextPaintsEachRunInItsColourOneAfterTheOther) {
    Run("mox_hud_set_text 0 #ff0000red#00ff00green");
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 3u) << "an empty uncoloured run, then red and green";
    EXPECT_EQ(texts[0].text, "");
    EXPECT_EQ(texts[1].text, "red");
    EXPECT_EQ(texts[1].color, Red);
    EXPECT_EQ(texts[2].text, "green");
    EXPECT_EQ(texts[2].color, Green);
    EXPECT_EQ(texts[1].x0, 2);
    // "red" is three characters of the fixed font, 8.45 pixels each, counted as 9.
    EXPECT_EQ(texts[2].x0, 2 + 27);
    EXPECT_EQ(texts[2].y0, texts[1].y0);
    EXPECT_EQ(texts[2].format, "%s");

    // The percent signs must come out unchanged, and the blank before the colour code belongs to
    // the first run. That run has no code and the line was given no colour, so it is white.
    Run("mox_hud_set_text 0 %s%n #0000ffblue");
    const auto raw = Texts();
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0].text, "%s%n ") << "a text is never a format";
    EXPECT_EQ(raw[0].color, White);
}

// The lines are created in the order 5, -2, 3 and drawn as -2, 3, 5, so the number decides and not
// the time of creation.
TEST_F(TextLinesInTestbed, LinesAreDrawnInNumberOrderAndHiddenOnesTakeNoRow) {
    Run("mox_hud_set_text 5 five");
    Run("mox_hud_set_text -2 minus two");
    Run("mox_hud_set_text 3 three");
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].text, "minus two");
    EXPECT_EQ(texts[1].text, "three");
    EXPECT_EQ(texts[2].text, "five");
    EXPECT_EQ(texts[2].y0, 2 + 2 * RowHeight);

    Run("mox_hud_hide_text 3");
    // The new text is stored while the line is hidden and appears with the later show command.
    // Until then "five" moves up one row, from y 32 to y 17.
    Run("mox_hud_set_text 3 changed");
    texts = Texts();
    ASSERT_EQ(texts.size(), 2u) << "setting a hidden line's text keeps it hidden";
    EXPECT_EQ(texts[1].text, "five");
    EXPECT_EQ(texts[1].y0, 2 + RowHeight);
    Run("mox_hud_show_text 3");
    EXPECT_EQ(TextsOnly(), (std::vector<std::string>{"minus two", "changed", "five"}));
}

TEST_F(TextLinesInTestbed, ALineMadeByShowOrHideIsWhiteOnceItHasText) {
    // Both commands create an entry for a number that does not exist yet. Such an entry must begin
    // with the same white as one made by setting a text.
    Run("mox_hud_show_text 7");
    Run("mox_hud_hide_text 8");
    EXPECT_EQ(Texts().size(), 0u) << "lines without text take no row";
    Run("mox_hud_set_text 7 seven");
    Run("mox_hud_set_text 8 eight");
    Run("mox_hud_show_text 8");
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].color, White) << "not the default colour with alpha 0";
    EXPECT_EQ(texts[1].color, White);
}

TEST_F(TextLinesInTestbed, TextColourByCodeOrComponents) {
    // Gives an uncoloured run followed by a blue one: the line's colour must reach the first and
    // leave the second alone.
    Run("mox_hud_set_text 0 line #0000ffblue");
    struct Case {
        const char* command;
        std::vector<std::string> prints;
        DrawColor color;
    };
    // The cases share one line, so each refused command expects the colour left by "-1 2 3".
    // Decimal components wrap to a byte: 300 becomes 300 - 256 = 44 and -1 becomes 255. A code
    // works without "#" too: 102030 is hexadecimal 10, 20, 30, or 16, 32, 48.
    const Case cases[] = {
        {"mox_hud_set_text_color 0 #00ff00", {}, Green},
        {"mox_hud_set_text_color 0 102030", {}, DrawColor{16, 32, 48, 255}},
        {"mox_hud_set_text_color 0 300 0 0", {}, DrawColor{44, 0, 0, 255}},
        {"mox_hud_set_text_color 0 -1 2 3", {}, DrawColor{255, 2, 3, 255}},
        {"mox_hud_set_text_color 0 #zz0000", {"Invalid color code '#zz0000'\n"}, DrawColor{255, 2, 3, 255}},
        {"mox_hud_set_text_color 0 ff00", {"Invalid color code 'ff00'\n"}, DrawColor{255, 2, 3, 255}},
        {"mox_hud_set_text_color 0 1 2x 3", {"Invalid color component '2x'\n"}, DrawColor{255, 2, 3, 255}},
        {"mox_hud_set_text_color 0 1 2 \"\"", {"Invalid color component ''\n"}, DrawColor{255, 2, 3, 255}},
        {"mox_hud_set_text_color 0 1 2",
         {"mox_hud_set_text_color <id> <color> - sets the color of the nth text value in the HUD\n"},
         DrawColor{255, 2, 3, 255}},
        {"mox_hud_set_text_color -1 #ffffff",
         {"mox_hud_set_text_color <id> <color> - sets the color of the nth text value in the HUD\n"},
         DrawColor{255, 2, 3, 255}},
    };
    for (const auto& c : cases) {
        // The refused "1 2x 3" must not leave its first component behind: red stays 255 and does
        // not become 1.
        EXPECT_EQ(Prints(c.command), c.prints) << c.command;
        const auto texts = Texts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].color, c.color) << c.command;
        EXPECT_EQ(texts[1].color, (DrawColor{0, 0, 255, 255})) << "a run's own colour wins";
    }
}

// A missing id, a missing text and an id that ParseId refuses all lead to the command's own help.
TEST_F(TextLinesInTestbed, MisusedTextCommandsPrintTheirHelpAndChangeNothing) {
    const std::string setHelp =
        "mox_hud_set_text <id> <text>... - sets and shows the nth text value in the HUD\n";
    const std::string showHelp = "mox_hud_show_text <id> - shows the nth text value in the HUD\n";
    const std::string hideHelp = "mox_hud_hide_text <id> - hides the nth text value in the HUD\n";
    struct Case {
        const char* command;
        std::string help;
    };
    const Case cases[] = {
        {"mox_hud_set_text", setHelp},         {"mox_hud_set_text 1", setHelp},
        {"mox_hud_set_text -1 text", setHelp}, {"mox_hud_set_text 2x text", setHelp},
        {"mox_hud_show_text", showHelp},       {"mox_hud_show_text -1", showHelp},
        {"mox_hud_hide_text abc", hideHelp},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Prints(c.command), std::vector<std::string>{c.help}) << c.command;
    }
    // None of the refused commands may have created a visible line. The valid id -2 then prints
    // nothing and shows its text.
    EXPECT_EQ(Texts().size(), 0u);
    EXPECT_EQ(Prints("mox_hud_set_text -2 fine"), std::vector<std::string>{});
    EXPECT_EQ(Line(), "fine");
}

// The text is what follows the id on the command line. The blanks in front of it are dropped and
// those inside it are kept, which joining single arguments with one blank would not do. Quotes
// around just the first word remain, while a quoted id is still read as 0.
TEST_F(TextLinesInTestbed, QuotedTextLosesItsQuotesOnlyWhenItIsTheWholeText) {
    Run("mox_hud_set_text 0 \"two words\"");
    EXPECT_EQ(Line(), "two words");
    Run("mox_hud_set_text \"0\" \"quoted\" word");
    EXPECT_EQ(Line(), "\"quoted\" word");
    Run("mox_hud_set_text 0    spaced   out");
    EXPECT_EQ(Line(), "spaced   out");
}

TEST_F(TextLinesInTestbed, DeprecatedVariableSetsLineZeroWithAWarning) {
    // The line is made green first, so the white seen below can only come from the run that the
    // variable writes.
    Run("mox_hud_set_text_color 0 #00ff00");
    const auto prints = Prints("mox_hud_text \"old text\"");
    EXPECT_EQ(prints,
              std::vector<std::string>{"WARNING: mox_hud_text is deprecated. Please use mox_hud_set_text "
                                       "instead.\n"});
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "old text");
    EXPECT_EQ(texts[0].color, White) << "the variable's run is white whatever the line's colour";
    Run("mox_hud_text \"\"");
    EXPECT_EQ(Texts().size(), 0u) << "an empty value hides the line";
    Run("mox_hud_set_text 0 #ff0000new");
    EXPECT_EQ(Texts().size(), 0u) << "and it stays hidden";
}

} // namespace
