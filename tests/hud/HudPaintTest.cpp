// The text HUD in the testbed: the lines the plugin draws after the engine's paint, their order,
// places, font and colours, the states of the game they show in, the split-screen passes, the
// background, and the plugin's other drawing-side hooks (progress bar, input sleep, materials).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "host/DrawRecord.hpp"
#include "support/DemoWriter.hpp"
#include "support/PluginInTestbed.hpp"

#include <lodepng.h>

namespace {

using support::PluginInTestbed;
using testbed::DrawCall;
using testbed::DrawColor;

// The HUD font of the stand-in scheme ("DefaultFixedOutline") and its height.
constexpr int HudFont = 6;
constexpr int HudFontHeight = 14;
// Every character of that fixed font measures 8.45 pixels, counted as 9.
constexpr double HudCharAdvance = 8.45;
// The background is sized from whole pixels per character, 9 here, while the picture test works
// with the fractional advance of 8.45. Ten characters count as 90 pixels for the background but
// cover 84.5 on the screen, so the two constants cannot replace each other.
constexpr int HudCharWidth = 9;

// The variables are switched on in the reverse of the paint order, so a plugin that painted lines
// in the order of their activation would fail the order checks.
const char* const sessionLines = "mox_hud_last_frame 1; mox_hud_frame 1; mox_hud_demo 1; "
                                 "mox_hud_last_session 1; mox_hud_session 1";

// The prefixes of those lines in their default order.
const std::vector<std::string> defaultOrder = {
    "session: ", "last session: ", "demo: ", "frame: ", "last frame: "};

// Each test gets its own loaded plugin and reads results back from the host's record of the last
// paint. The helpers look at nothing but the plugin's calls, so what the engine itself draws does
// not disturb the counts.
class HudInTestbed : public testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can take a loaded
    // plugin for granted.
    void SetUp() override { ASSERT_TRUE(plugin.Load()); }

    // The texts the plugin drew in the last paint of a slot.
    std::vector<DrawCall> Texts(int slot = 0) const {
        // A slot that was not painted gives an empty list, just like a paint without text. A test
        // that has to tell the two apart must look at the optional from LastPaint itself.
        auto paint = testbed::LastPaint(host, slot);
        return paint ? paint->PluginCalls(kTestbedText) : std::vector<DrawCall>{};
    }

    std::vector<std::string> Prefixes(int slot = 0) const {
        std::vector<std::string> prefixes;
        for (const auto& call : Texts(slot)) {
            // Keeps the text up to the colon and the space after it: in "demo: -" the colon is at
            // 4, so six characters, "demo: ", remain. Without a colon, npos + 2 wraps to 1 and a
            // single character is left, which matches no expected prefix.
            prefixes.push_back(call.text.substr(0, call.text.find(':') + 2));
        }
        return prefixes;
    }

    // There is no filter by kind here, so the calls that start and finish drawing are included.
    // The orange-only test counts on this when it expects exactly two calls on a slot without
    // lines.
    std::vector<DrawCall> PluginCalls(int slot = 0) const {
        auto paint = testbed::LastPaint(host, slot);
        return paint ? paint->PluginCalls() : std::vector<DrawCall>{};
    }

    // Most tests start from this state: five lines switched on, a map loaded, and a few frames run
    // so that a finished paint is on record.
    void ShowSessionLines() {
        host.Execute(sessionLines);
        host.LoadMap("sp_a1_intro1");
        host.RunFrames(5);
    }

    PluginInTestbed plugin;
    // A reference into the member above, so plugin has to stay declared first: members are
    // initialised in the order of their declaration.
    testbed::Host& host = plugin.host;
};

TEST_F(HudInTestbed, LinesArePaintedInTheDefaultOrderOneRowBelowTheOther) {
    ShowSessionLines();
    const auto texts = Texts();
    ASSERT_EQ(Prefixes(), defaultOrder);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].text);
        EXPECT_EQ(texts[i].x0, 2);
        // Rows are one font height plus the default spacing of 1 apart, so the five lines start at
        // 2, 17, 32, 47 and 62.
        EXPECT_EQ(texts[i].y0, 2 + static_cast<int>(i) * (HudFontHeight + 1));
        EXPECT_EQ(texts[i].font, HudFont);
        EXPECT_EQ(texts[i].color, (DrawColor{255, 255, 255, 255}));
        EXPECT_TRUE(texts[i].drawing) << "drawn between the engine's start and finish routines";
        EXPECT_EQ(texts[i].format, "%s") << "the text reaches the engine as data, never as a format";
    }
    std::smatch match;
    // This has to be a fatal check: without a match the groups are empty, and std::stoi would
    // throw on the empty string below.
    ASSERT_TRUE(std::regex_match(texts[0].text, match, std::regex(R"(session: (\d+) \((\d+\.\d{3})\))")));
    const int ticks = std::stoi(match[1]);
    EXPECT_GT(ticks, 0);
    char seconds[32];
    // The seconds are worked out again from the printed ticks at 60 ticks a second and compared as
    // text, so rounding counts too: 5 ticks must read 0.083.
    std::snprintf(seconds, sizeof(seconds), "%.3f", ticks / 60.0f);
    EXPECT_EQ(match[2].str(), seconds);
    // Index 2 is the demo line in the default order; with no demo playing it shows a dash in place
    // of a name and a tick.
    EXPECT_EQ(texts[2].text, "demo: -");
}

TEST_F(HudInTestbed, LayoutFollowsTheVariablesOnTheNextPaint) {
    ShowSessionLines();
    // Index 3 after the HUD font is the stand-in's "Trebuchet18", 18 pixels high.
    host.Execute("mox_hud_x 10; mox_hud_y 20; mox_hud_spacing 4; mox_hud_font_index 3");
    host.Execute("mox_hud_font_color \"255 0 0 128\"");
    host.RunFrames(1);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), defaultOrder.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i].x0, 10);
        // The row step follows the new font's height as well as the new spacing: 18 + 4 = 22, so
        // the lines start at 20, 42, 64, 86 and 108.
        EXPECT_EQ(texts[i].y0, 20 + static_cast<int>(i) * (18 + 4));
        EXPECT_EQ(texts[i].font, HudFont + 3);
        EXPECT_EQ(texts[i].color, (DrawColor{255, 0, 0, 128}));
    }

    struct ColorCase {
        const char* text;
        DrawColor expected;
    };
    // Hexadecimal text carries its alpha in the last pair (80 is 128), and three decimal numbers
    // get an alpha of 255. Text that is no colour, or has too few numbers, gives white and not the
    // colour set before it: "purple" comes right after "10 20 30".
    const ColorCase colors[] = {
        {"#00FF0080", {0, 255, 0, 128}},
        {"10 20 30", {10, 20, 30, 255}},
        {"purple", {255, 255, 255, 255}},
        {"1 2", {255, 255, 255, 255}},
    };
    for (const auto& c : colors) {
        host.Execute(std::string("mox_hud_font_color \"") + c.text + "\"");
        host.RunFrames(1);
        texts = Texts();
        // Fatal, because the next line reads the first element.
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts[0].color, c.expected) << c.text;
    }
}

TEST_F(HudInTestbed, OrderCommandsMoveLinesAndResetRestoresTheDefault) {
    ShowSessionLines();
    struct Step {
        const char* line;
        const char* message;
        std::vector<std::string> order;
    };
    // The steps build on each other: each starts from the order the one before it left. Unknown
    // names and wrong argument counts must therefore repeat the previous order unchanged.
    // "SESSION" shows that names match regardless of case and that the message repeats the name as
    // it was typed.
    const Step steps[] = {
        {"mox_hud_order_top last_frame",
         "Moved HUD element last_frame to top.\n",
         {"last frame: ", "session: ", "last session: ", "demo: ", "frame: "}},
        {"mox_hud_order_bottom SESSION",
         "Moved HUD element SESSION to bottom.\n",
         {"last frame: ", "last session: ", "demo: ", "frame: ", "session: "}},
        {"mox_hud_order_top nope",
         "Unknown HUD element name!\n",
         {"last frame: ", "last session: ", "demo: ", "frame: ", "session: "}},
        {"mox_hud_order_top",
         "Orders hud element to top: mox_hud_order_top <name>\n",
         {"last frame: ", "last session: ", "demo: ", "frame: ", "session: "}},
        {"mox_hud_order_bottom a b",
         "mox_hud_order_bottom <name> - orders hud element to bottom\n",
         {"last frame: ", "last session: ", "demo: ", "frame: ", "session: "}},
        {"mox_hud_order_reset", "Reset default HUD element order!\n", defaultOrder},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        // Marks the current end of the captured output, so that the comparison below sees this
        // command's message alone; a second message would fail it as well.
        plugin.Mark();
        host.Execute(step.line);
        host.RunFrames(1);
        EXPECT_EQ(plugin.NewTexts("ConColorMsg"), std::vector<std::string>{step.message});
        EXPECT_EQ(Prefixes(), step.order);
    }
}

// What shows in each state of the game: the session lines are shown in every state, the demo
// line in game, paused and loading only; a demo playing or a coop partner counts as in game.
TEST_F(HudInTestbed, EachStateOfTheGameShowsTheElementsThatAllowIt) {
    host.Execute(sessionLines);
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(2);
    EXPECT_EQ(Prefixes(), defaultOrder) << "in game";

    // Leaving the game must take away the demo line and nothing else; the other four keep their
    // relative order.
    host.Disconnect();
    host.RunFrames(2);
    EXPECT_EQ(Prefixes(),
              (std::vector<std::string>{"session: ", "last session: ", "frame: ", "last frame: "}))
        << "in the menu";

    const std::string demo = "hud_test_demo";
    // A header and a stop message are enough for a demo that can be played: 600 ticks in 10
    // seconds, the same 60 ticks a second as the session line uses.
    DemoWriter()
        .Header("player", "sp_a1_intro1", 10.0f, 600)
        .Stop(600)
        .Save(host.GameDirectory() + "/" + demo + ".dem");
    host.Execute("playdemo " + demo);
    host.RunFrames(3);
    // The frames to be checked are already painted, so the file can go now; removing it before the
    // fatal check below keeps a failure from leaving it in the game directory.
    std::filesystem::remove(host.GameDirectory() + "/" + demo + ".dem");
    EXPECT_EQ(Prefixes(), defaultOrder) << "during demo playback";
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), defaultOrder.size());
    // During playback the dash gives way to the demo's name, a tick and the seconds. The name
    // holds letters and underscores alone, so it can go into the pattern without escaping.
    EXPECT_TRUE(std::regex_match(texts[2].text, std::regex("demo: " + demo + R"( \d+ \(\d+\.\d{3}\))")))
        << texts[2].text;
}

TEST_F(HudInTestbed, TheCoopPartnerCountsAsInGame) {
    host.RunLine("@coop_partner");
    host.Execute(sessionLines);
    host.LoadMap("mp_coop_doors");
    host.RunFrames(3);
    EXPECT_EQ(Prefixes(), defaultOrder);
}

TEST_F(HudInTestbed, SecondSplitScreenPlayerGetsItsFlaggedLinesAndIgnoresOrangeOnly) {
    ShowSessionLines();
    // From here on a frame paints two slots, and each slot keeps its own last paint, which is why
    // the helpers take a slot number.
    testbed::SetPaintedSlots(host, 2);
    host.RunFrames(1);
    EXPECT_EQ(Prefixes(0), defaultOrder);
    EXPECT_EQ(Prefixes(1), defaultOrder);
    auto second = testbed::LastPaint(host, 1);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->slot, 1);

    host.Execute("mox_hud_orange_only 1");
    host.RunFrames(1);
    EXPECT_TRUE(PluginCalls(0).size() == 2u) << "only the start and finish of drawing on slot 0";
    EXPECT_EQ(Prefixes(1), defaultOrder);
}

TEST_F(HudInTestbed, TheHudIsDrawnOnlyInThePassWithTheUiPanels) {
    ShowSessionLines();
    // The missing text alone could also mean that painting had stopped. Going back to mode 1 and
    // finding all the lines again shows that the mode made the difference.
    testbed::SetPaintMode(host, 2);
    host.RunFrames(1);
    EXPECT_TRUE(Texts().empty());
    testbed::SetPaintMode(host, 1);
    host.RunFrames(1);
    EXPECT_EQ(Prefixes(), defaultOrder);
}

int RoundedBackgroundWidth(int textWidth) {
    // Rounds up to a multiple of five and then adds four pixels of padding: 198 becomes 200 and
    // then 204. A width of 0 stays 0, because padding an empty HUD would leave a visible strip.
    const int rounded = (textWidth + 4) / 5 * 5;
    return rounded == 0 ? 0 : rounded + 4;
}

TEST_F(HudInTestbed, BackgroundFollowsThePreviousPaintAndShrinksOnlyAfterAHundredPaints) {
    ShowSessionLines();
    host.Execute("mox_hud_bg 1");
    host.RunFrames(1);
    auto texts = Texts();
    std::size_t longest = 0;
    for (const auto& text : texts) {
        // In a fixed font the character count decides the width, so the longest text is also the
        // widest line.
        longest = std::max(longest, text.text.size());
    }
    auto rects = testbed::LastPaint(host, 0)->PluginCalls(kTestbedFilledRect);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].color, (DrawColor{0, 0, 0, 192}));
    EXPECT_EQ(rects[0].x0, 0);
    EXPECT_EQ(rects[0].y0, 0);
    EXPECT_EQ(rects[0].x1, RoundedBackgroundWidth(static_cast<int>(longest) * HudCharWidth));
    // Five rows of 14, four gaps of 1 and 4 pixels of padding make 78.
    EXPECT_EQ(rects[0].y1, 5 * HudFontHeight + 4 * 1 + 4);
    const int wide = rects[0].x1;

    // Only the shorter lines remain: the background keeps its width for a hundred paints.
    host.Execute("mox_hud_last_session 0; mox_hud_last_frame 0; mox_hud_demo 0");
    // After 99 paints the old width must still hold, while the height has already followed the two
    // remaining lines: 28 + 1 + 4 = 33. Holding the width keeps the box from jittering as digits
    // come and go.
    host.RunFrames(99);
    rects = testbed::LastPaint(host, 0)->PluginCalls(kTestbedFilledRect);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].x1, wide);
    EXPECT_EQ(rects[0].y1, 2 * HudFontHeight + 1 + 4);
    // These two bring the count to 101 paints since the lines were switched off, just past the
    // hundred for which the width is held.
    host.RunFrames(2);
    rects = testbed::LastPaint(host, 0)->PluginCalls(kTestbedFilledRect);
    ASSERT_EQ(rects.size(), 1u);
    std::size_t remaining = 0;
    for (const auto& text : Texts()) {
        remaining = std::max(remaining, text.text.size());
    }
    EXPECT_EQ(rects[0].x1, RoundedBackgroundWidth(static_cast<int>(remaining) * HudCharWidth));
    // Without this check the test could pass with a width that never shrank, if the remaining
    // lines happened to round to the same value.
    EXPECT_LT(rects[0].x1, wide);

    host.Execute("mox_hud_session 0; mox_hud_frame 0");
    // Another 101 paints let the held width run out once more. The rectangle is still drawn, but
    // with no size, so neither direction keeps its padding.
    host.RunFrames(101);
    rects = testbed::LastPaint(host, 0)->PluginCalls(kTestbedFilledRect);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].y1, 0) << "no lines, no height";
    EXPECT_EQ(rects[0].x1, 0);
}

// The values are sent to the engine's progress function in this order, and reached lists those
// that must arrive there. The name becomes part of the test's name, so it has to consist of
// letters, digits or underscores.
struct ProgressCase {
    const char* name;
    int mode;
    std::vector<int> values;
    std::vector<int> reached;
};

class ProgressThrottle : public HudInTestbed, public testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressThrottle, PassesTheUpdatesTheModeAllows) {
    host.Execute("mox_disable_progress_bar_update " + std::to_string(GetParam().mode));
    auto update = host.Function<int (*)(int)>("engine", "Testbed_EngineVGui_UpdateProgress");
    auto calls = host.Function<int (*)()>("engine", "Testbed_EngineVGui_ProgressCalls");
    auto value = host.Function<int (*)(int)>("engine", "Testbed_EngineVGui_ProgressValue");
    ASSERT_NE(update, nullptr);
    // The engine's counter may have moved before this point, so only the calls from here on are
    // read back.
    const int before = calls();
    std::vector<int> results;
    for (int v : GetParam().values) {
        results.push_back(update(v));
    }
    std::vector<int> reached;
    for (int i = before; i < calls(); ++i) {
        reached.push_back(value(i));
    }
    EXPECT_EQ(reached, GetParam().reached);
    // The hook's answer is checked against what arrived: 1 for an update passed on, 0 for one that
    // was held back. Both views must give the same count.
    const auto passed = static_cast<int>(std::count(results.begin(), results.end(), 1));
    EXPECT_EQ(passed, static_cast<int>(reached.size())) << "a swallowed update returns 0";
}

// Mode 1 compares a value with the last one, not with all those seen before: in 5, 5, 5, 6, 6, 5
// the final 5 passes again because a 6 came between.
INSTANTIATE_TEST_SUITE_P(Modes, ProgressThrottle,
                         testing::Values(ProgressCase{"Off", 0, {5, 5, 5, 6}, {5, 5, 5, 6}},
                                         ProgressCase{"FirstOfEachValue", 1, {5, 5, 5, 6, 6, 5}, {5, 6, 5}},
                                         ProgressCase{"None", 2, {5, 6, 7}, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HudInTestbed, FontGetNamePrintsTheEnginesFontName) {
    struct Case {
        const char* line;
        const char* printed;
    };
    // An index without a font still prints a line, with an empty name; a missing or an extra
    // argument prints the usage text instead.
    const Case cases[] = {
        {"mox_font_get_name 6", "DefaultFixedOutline\n"},
        {"mox_font_get_name 999", "\n"},
        {"mox_font_get_name", "mox_font_get_name <id> - gets the name of a font from its index\n"},
        {"mox_font_get_name 1 2", "mox_font_get_name <id> - gets the name of a font from its index\n"},
    };
    for (const auto& c : cases) {
        plugin.Mark();
        host.Execute(c.line);
        EXPECT_EQ(plugin.NewTexts("ConColorMsg"), std::vector<std::string>{c.printed}) << c.line;
    }
}

TEST_F(HudInTestbed, UnfocusedSleepIsSkippedWhileTheVariableIsOn) {
    auto setFocus = host.Function<void (*)(bool, int)>("inputsystem", "Testbed_Input_SetFocus");
    auto lastSleep = host.Function<int (*)()>("inputsystem", "Testbed_Input_LastSleep");
    auto sleepCalls = host.Function<int (*)()>("inputsystem", "Testbed_Input_SleepCalls");
    ASSERT_NE(setFocus, nullptr);
    setFocus(false, 50);
    int calls = sleepCalls();
    host.RunFrames(2);
    EXPECT_EQ(sleepCalls(), calls + 2);
    EXPECT_EQ(lastSleep(), 50);
    host.Execute("mox_disable_no_focus_sleep 1");
    calls = sleepCalls();
    host.RunFrames(2);
    // The sleep call itself still happens once a frame; what the variable changes is its length,
    // which becomes 0. Counting the calls shows that the 0 comes from new calls.
    EXPECT_EQ(sleepCalls(), calls + 2);
    EXPECT_EQ(lastSleep(), 0);
}

TEST_F(HudInTestbed, MaterialCleanUpIsTimedAndCanKeepItsSnapshot) {
    auto duration = host.Function<void (*)(int)>("materialsystem", "Testbed_Materials_SetUncacheDuration");
    auto uncache = host.Function<void (*)(bool)>("materialsystem", "Testbed_Materials_Uncache");
    auto lastRecompute = host.Function<int (*)()>("materialsystem", "Testbed_Materials_LastRecompute");
    auto passThrough =
        host.Function<void (*)(int, int)>("materialsystem", "Testbed_Materials_CallPassedThroughSlot");
    auto passed =
        host.Function<int (*)(int*, int*)>("materialsystem", "Testbed_Materials_PassedThroughCalls");
    ASSERT_NE(uncache, nullptr);
    duration(37);
    struct Case {
        const char* variable;
        bool given;
        int reached;
    };
    // All four combinations: the flag gets through as true only when it was given as true and the
    // variable is off. The last case shows that the plugin does not turn a false into a true. The
    // timing message appears in each of them.
    for (const auto& c : {Case{"0", true, 1}, Case{"1", true, 0}, Case{"1", false, 0}, Case{"0", false, 0}}) {
        host.Execute(std::string("mox_prevent_mat_snapshot_recompute ") + c.variable);
        plugin.Mark();
        uncache(c.given);
        EXPECT_EQ(lastRecompute(), c.reached);
        EXPECT_EQ(plugin.NewTexts("DevMsg"), std::vector<std::string>{"UncacheUnusedMaterials - 37ms\n"});
    }
    int first = 0, second = 0;
    // Reads the count before the call; the same function also hands out the last arguments, so one
    // query afterwards shows both that the call went through once and that 3 and 4 arrived in
    // their order.
    const int before = passed(&first, &second);
    passThrough(3, 4);
    EXPECT_EQ(passed(&first, &second), before + 1);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 4);
}

// The picture shows what the draw list says: each line's text (strokes on the outline font's black
// rim) inside that line's box, the HUD background's shade around the lines, the screen elsewhere.
TEST_F(HudInTestbed, APictureOfTheHudShowsTheTextWhereTheDrawListPutsIt) {
    constexpr int width = 640;
    constexpr int height = 360;
    ShowSessionLines();
    host.Execute("mox_hud_bg 1");
    host.RunFrames(1);
    const auto paint = testbed::LastPaint(host, 0);
    ASSERT_TRUE(paint);
    const auto texts = paint->PluginCalls(kTestbedText);
    const auto backgrounds = paint->PluginCalls(kTestbedFilledRect);
    ASSERT_EQ(texts.size(), defaultOrder.size());
    ASSERT_EQ(backgrounds.size(), 1u);

    const std::string path = testing::TempDir() + "hud_picture.png";
    // A picture left by an earlier run must not be taken for the new one if writing fails.
    std::filesystem::remove(path);
    host.RunLine("@png " + path + " " + std::to_string(width) + " " + std::to_string(height));
    unsigned char* decoded = nullptr;
    unsigned decodedWidth = 0;
    unsigned decodedHeight = 0;
    ASSERT_EQ(lodepng_decode32_file(&decoded, &decodedWidth, &decodedHeight, path.c_str()), 0u);
    // The pixels are copied, four bytes each, so that the decoder's malloc-allocated buffer can be
    // freed at once, before any check can leave the test.
    const std::vector<std::uint8_t> pixels(decoded, decoded + std::size_t(decodedWidth) * decodedHeight * 4);
    std::free(decoded);
    std::filesystem::remove(path);
    // The lookup below uses the constants for its indices, so a picture of another size has to
    // stop the test here.
    ASSERT_EQ(decodedWidth, unsigned(width));
    ASSERT_EQ(decodedHeight, unsigned(height));
    auto pixel = [&](int x, int y) {
        // Rows follow each other without gaps: pixel (3, 2) starts at byte (2 * 640 + 3) * 4 =
        // 5132.
        const std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
        return DrawColor{p[0], p[1], p[2], p[3]};
    };

    // A line's box: as wide as its characters' advances, as high as its font; the rim may reach one
    // pixel further.
    auto inBox = [](const DrawCall& text, int x, int y, int margin) {
        // The right edge stays fractional: seven characters starting at 2 end at 61.15, not at 65
        // as whole-pixel widths would give.
        const double right = text.x0 + static_cast<double>(text.text.size()) * HudCharAdvance;
        return x >= text.x0 - margin && x < right + margin && y >= text.y0 - margin &&
               y < text.y0 + HudFontHeight + margin;
    };
    const DrawCall& background = backgrounds[0];
    const DrawColor screen = testbed::kScreenBackground;
    const int alpha = background.color.a;
    const auto over = [&](int source, int under) {
        // Ordinary alpha blending in integers, where the 127 rounds to the nearest value. Black
        // with alpha 192 over 100 gives (100 * 63 + 127) / 255 = 25.
        return (source * alpha + under * (255 - alpha) + 127) / 255;
    };
    const DrawColor shade{over(background.color.r, screen.r), over(background.color.g, screen.g),
                          over(background.color.b, screen.b), 255};
    const DrawColor ink = texts[0].color;
    const DrawColor rim{0, 0, 0, 255};

    std::vector<int> inkPerLine(texts.size(), 0);
    int misplaced = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const DrawColor colour = pixel(x, y);
            bool inText = false;
            bool inRim = false;
            for (std::size_t line = 0; line < texts.size(); ++line) {
                const bool inLine = inBox(texts[line], x, y, 0);
                inText = inText || inLine;
                inRim = inRim || inBox(texts[line], x, y, 1);
                inkPerLine[line] += colour == ink && inLine ? 1 : 0;
            }
            const bool inBackground =
                x >= background.x0 && x < background.x1 && y >= background.y0 && y < background.y1;
            // Inside a box the shade is as acceptable as ink, since glyphs do not fill it.
            // Outside, ink is an error, and black is allowed one pixel further for the rim. The
            // colours must match exactly, so a blended edge pixel would count as misplaced.
            const bool expected = (inText && colour == ink) || (inRim && colour == rim) ||
                                  colour == (inBackground ? shade : screen);
            // The increment is reached for unexpected pixels alone, so misplaced counts them all,
            // while the detailed messages stop after five.
            if (!expected && misplaced++ < 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << colour.r << " " << colour.g << " "
                              << colour.b;
            }
        }
    }
    EXPECT_EQ(misplaced, 0);
    for (std::size_t line = 0; line < texts.size(); ++line) {
        // The loop above would accept a picture without any text. Requiring eight ink pixels a
        // character on average, spaces included, proves that each line was really drawn.
        EXPECT_GE(inkPerLine[line], 8 * static_cast<int>(texts[line].text.size())) << texts[line].text;
    }
}

// Missing drawing pieces leave the plugin loaded and drawing nothing.
struct MissingPiece {
    const char* module;
    const char* offer;
};

// This does not build on HudInTestbed, whose SetUp loads the plugin before a test could take a
// piece away.
class DrawingWithout : public testing::TestWithParam<MissingPiece> {};

TEST_P(DrawingWithout, ThePluginLoadsAndDrawsNoText) {
    PluginInTestbed plugin;
    // Has to come before Load, so that the plugin already finds the piece missing while it starts.
    plugin.host.Function<void (*)(bool)>(GetParam().module, GetParam().offer)(false);
    ASSERT_TRUE(plugin.Load());
    plugin.host.Execute(sessionLines);
    plugin.host.LoadMap("sp_a1_intro1");
    plugin.host.RunFrames(3);
    auto paint = testbed::LastPaint(plugin.host, 0);
    // The engine must still have painted; otherwise the absence of text would prove nothing about
    // the plugin.
    ASSERT_TRUE(paint.has_value());
    EXPECT_TRUE(paint->PluginCalls(kTestbedText).empty());
    plugin.host.Function<void (*)(bool)>(GetParam().module, GetParam().offer)(true);
}

// The module names serve as test names, so they must differ from each other.
INSTANTIATE_TEST_SUITE_P(Pieces, DrawingWithout,
                         testing::Values(MissingPiece{"vguimatsurface", "Testbed_Draw_Offer"},
                                         MissingPiece{"vgui2", "Testbed_Scheme_Offer"},
                                         MissingPiece{"engine", "Testbed_EngineVGui_Offer"}),
                         [](const auto& info) { return std::string(info.param.module); });

} // namespace
