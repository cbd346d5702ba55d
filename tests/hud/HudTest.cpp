// The HUD framework's own rules: which game state shows what, the paint order of the text lines,
// position words and their completion, number precision, and the label and circle drawing that
// must stay within its bounds whatever the caller hands it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "games/OffsetTable.hpp"
#include "host/DrawRecord.hpp"
#include "hud/Hud.hpp"
#include "modules/Surface.hpp"
#include "modules/VGui.hpp"
#include "support/ConsoleCapture.hpp"
#include "support/FakeEngine.hpp"
#include "support/StandInModules.hpp"

namespace {

// --- visibility by game state ----------------------------------------------------------------

struct StateCase {
    const char* name;
    // In the order of the flags, the cases below show: the first alone gives InGame; without the
    // second it is Menu; the third gives Paused; the fourth then decides between InGame and
    // Loading.
    HudGameState state;
    int bit;
};

class HudStates : public testing::TestWithParam<StateCase> {};

TEST_P(HudStates, TheFirstMatchingRuleGivesTheStateBit) {
    EXPECT_EQ(HudStateBit(GetParam().state), GetParam().bit);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, HudStates,
    testing::Values(StateCase{"InGame", {false, true, false, true}, HudType::InGame},
                    StateCase{"Paused", {false, true, true, true}, HudType::Paused},
                    StateCase{"Loading", {false, true, false, false}, HudType::Loading},
                    StateCase{"Menu", {false, false, false, false}, HudType::Menu},
                    // A demo or the partner's game shows as in game, even without a local game.
                    StateCase{"DemoInMenu", {true, false, false, false}, HudType::InGame},
                    StateCase{"DemoWhilePaused", {true, true, true, true}, HudType::InGame},
                    // The menu wins over a pause timer left running.
                    StateCase{"MenuWithPauseTimer", {false, false, true, true}, HudType::Menu}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HudVisibility, ElementsShowWhenTheirTypeHasTheStateBitAndTheirVariableIsOn) {
    support::FakeEngine fake;
    // Its type is Menu, so in spite of its name it is hidden as soon as a game loads; it has no
    // variable that could switch it off.
    static HudElement alwaysOn(
        "mox_hud_test_fixed", [](HudContext*) {}, HudType::Menu, false, 0);
    static HudElement loadingOnly(
        "mox_hud_test_loading", [](HudContext*) {}, HudType::Loading, false, 0);

    fake.hostState.localGame = false;
    EXPECT_TRUE(alwaysOn.ShouldDraw()) << "menu";
    EXPECT_FALSE(loadingOnly.ShouldDraw()) << "menu";

    fake.hostState.localGame = true;
    // A local game whose session is not running counts as loading, so the two elements swap roles
    // without any change to the elements themselves.
    session->isRunning = false;
    EXPECT_FALSE(alwaysOn.ShouldDraw()) << "loading";
    EXPECT_TRUE(loadingOnly.ShouldDraw()) << "loading";

    // The engine found no host state: a game is taken to run here.
    engine->hostState = nullptr;
    // The session is still not running, so taking a game to run here leads to the loading state
    // and not to the menu.
    EXPECT_TRUE(loadingOnly.ShouldDraw());
}

// Lives at file scope because the static element below keeps using it: being constructed first, it
// is destroyed after that element.
const ConsoleVariable::Owned testMode =
    ConsoleVariable::Make("mox_hud_test_mode", "0", 0.0f, 3.0f, "Mode of a test line.\n");

TEST(HudVisibility, AModeElementShowsForANonZeroModeAndHandsItOver) {
    support::FakeEngine fake;
    // Starts at a value that is no valid mode, so a Paint that never calls the function cannot
    // pass. It is static so that the lambda can use it without a capture.
    static int seenMode = -1;
    static HudModeElement element(
        testMode.get(), [](HudContext*, int mode) { seenMode = mode; }, 15, true, 0);
    auto* record = testMode->Record();
    // The record is written directly, without the console, and set back to 0 at the end because
    // the variable outlives the test.
    record->intValue = 0;
    EXPECT_FALSE(element.ShouldDraw());
    record->intValue = 2;
    EXPECT_TRUE(element.ShouldDraw());
    HudContext ctx{};
    element.Paint(&ctx);
    EXPECT_EQ(seenMode, 2);
    record->intValue = 0;
}

// --- paint order -----------------------------------------------------------------------------

// The plugin's own elements, linked into the test program.
HudElement& LinkedElement(std::string_view name) {
    const auto& list = HudElement::GetList();
    return **std::find_if(list.begin(), list.end(), [&](const HudElement* element) {
        return std::string_view(element->GetName()) == name;
    });
}

TEST(HudOrder, LinesOutsideTheDefaultOrderComeFirstInTheirTableOrderThenTheDefaultOrder) {
    support::ConsoleCapture console;
    // The default order is a global, so it is copied here and put back right after use, before any
    // check can leave the test. The order indices given to the elements stay as applied.
    const auto saved = defaultElementOrder;
    // Names compare ignoring case; a name without an element is reported and the others still apply.
    defaultElementOrder[0] = "TEXT";
    defaultElementOrder.push_back("no_such_line");
    HudElement::ApplyDefaultOrder();
    defaultElementOrder = saved;

    HudElement& text = LinkedElement("mox_hud_text");
    HudElement& position = LinkedElement("mox_hud_position");
    HudElement& inspection = LinkedElement("mox_hud_inspection");
    HudElement& tastick = LinkedElement("mox_hud_tastick");
    HudElement& ghostName = LinkedElement("mox_hud_ghost_show_name");
    HudElement& groundFrames = LinkedElement("mox_hud_groundframes");
    // An element's index is its place in the default order, and -1 marks one that is not listed
    // there. Index 0 for this element shows that "TEXT" found it in spite of its case.
    EXPECT_EQ(text.orderIndex, 0);
    EXPECT_EQ(position.orderIndex, 1);
    EXPECT_EQ(inspection.orderIndex, 23);
    EXPECT_EQ(tastick.orderIndex, -1);

    // The input is shuffled on purpose. tastick stands before ghostName although both have no
    // place in the default order, so a stable sort by index alone would leave them the wrong way
    // round.
    std::vector<HudElement*> list = {&inspection, &tastick, &text, &ghostName, &position, &groundFrames};
    VGui::SortByOrder(list);
    std::vector<std::string> names;
    for (const auto* element : list) {
        names.push_back(element->GetName());
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"mox_hud_ghost_show_name", "mox_hud_groundframes", "mox_hud_tastick",
                                        "mox_hud_text", "mox_hud_position", "mox_hud_inspection"}));

    const std::string warnings = console.Text();
    EXPECT_NE(warnings.find("HUD name no_such_line is not in element list!\n"), std::string::npos);
    // The unknown name must be the sole cause of a warning; "TEXT" is included because a
    // comparison by case would have reported it.
    for (const char* name : {"TEXT", "position", "angles", "velocity", "velang", "groundspeed"}) {
        EXPECT_EQ(warnings.find(std::string("HUD name ") + name + " is not"), std::string::npos) << name;
    }
}

// --- positions -------------------------------------------------------------------------------

class SizedHud : public Hud {
public:
    SizedHud() : Hud(15, false, 0) {}
    // Positions are resolved against the room that is left, so this size enters every expected
    // value: 1920 - 200 = 1720 horizontally and 1080 - 100 = 980 vertically.
    bool GetCurrentSize(int& width, int& height) override {
        width = 200;
        height = 100;
        return true;
    }
    void Paint(int) override {}
};

SizedHud sizedHud;

// Put in place of the engine's member function, hence the calling convention and the unused first
// parameter, which receives the object.
void MOX_THISCALL ScreenSize(void*, int& width, int& height) {
    width = 1920;
    height = 1080;
}

struct PositionCase {
    const char* text;
    bool horizontal;
    float expected;
};

TEST(HudPosition, WordsNumbersAndPercentagesResolveAgainstTheScreenAndTheDisplay) {
    support::FakeEngine fake;
    engine->getScreenSize = ScreenSize;
    // Worked out with the room left beside the display: center is 1720 / 2 = 860, 25% is 430, and
    // -10 counts back from the far edge to 1710. Fractions are kept, as 979.5 shows. Words match
    // by case, so "Center" resolves to 0, as does empty text.
    const PositionCase cases[] = {
        {"center", true, 860.0f}, {"-10", true, 1710.0f},    {"25%", true, 430.0f},  {"left", false, 0.0f},
        {"top", false, 0.0f},     {"bottom", false, 980.0f}, {"end", false, 980.0f}, {"right", true, 1720.0f},
        {"15", true, 15.0f},      {"", true, 0.0f},          {"Center", true, 0.0f}, {"-0.5", false, 979.5f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(sizedHud.ResolvePosition(c.text, c.horizontal), c.expected)
            << c.text << (c.horizontal ? " horizontal" : " vertical");
    }
}

std::vector<std::string> Complete(const char* partial) {
    char lines[64][64] = {};
    const int count = PositionCompletion(partial, lines);
    // Stepping through the array moves by whole rows of 64 characters, so each completion becomes
    // one string.
    return {lines, lines + count};
}

TEST(HudPosition, CompletionOffersTheWordsOfTheAxisBeingTypedAndNumbers) {
    using Lines = std::vector<std::string>;
    // The first word is the vertical position, the second the horizontal one, so the words on
    // offer change after "top ".
    EXPECT_EQ(Complete("mox_ihud_setpos c"), Lines{"mox_ihud_setpos center"});
    EXPECT_EQ(Complete("mox_ihud_setpos top 1"), (Lines{"mox_ihud_setpos top 1", "mox_ihud_setpos top 1%"}));
    // The typed part may stand anywhere in a word: "e" finds left, begin, middle, center and end,
    // and leaves out right, which has no e.
    EXPECT_EQ(Complete("mox_ihud_setpos top e"),
              (Lines{"mox_ihud_setpos top left", "mox_ihud_setpos top begin", "mox_ihud_setpos top middle",
                     "mox_ihud_setpos top center", "mox_ihud_setpos top end"}));
    EXPECT_EQ(Complete("mox_ihud_setpos "),
              (Lines{"mox_ihud_setpos top", "mox_ihud_setpos begin", "mox_ihud_setpos middle",
                     "mox_ihud_setpos center", "mox_ihud_setpos bottom", "mox_ihud_setpos end"}));
    EXPECT_EQ(Complete("mox_ihud_setpos  left"), Lines{}) << "no first word";
    // A number still being typed is accepted with its sign and a trailing point and offered both
    // plain and as a percentage; a letter after the digits ends the offers.
    EXPECT_EQ(Complete("mox_ihud_setpos -5."), (Lines{"mox_ihud_setpos -5.", "mox_ihud_setpos -5.%"}));
    EXPECT_EQ(Complete("mox_ihud_setpos 5x"), Lines{});
}

// --- numbers and pixels ----------------------------------------------------------------------

TEST(HudNumbers, PrecisionIsNeverNegativeAndCappedWithoutCheats) {
    support::FakeEngine fake;
    struct Case {
        int precision;
        int velocityPrecision;
        int expected;
        int expectedVelocity;
    };
    // General numbers are capped at 6 digits and velocities at 2, each on its own: 10 and 5 become
    // 6 and 2. The last case sits on the general limit and must pass unchanged.
    for (const auto& c : {Case{3, 2, 3, 2}, Case{10, 5, 6, 2}, Case{-3, -1, 0, 0}, Case{6, 1, 6, 1}}) {
        mox_hud_precision.Record()->intValue = c.precision;
        mox_hud_velocity_precision.Record()->intValue = c.velocityPrecision;
        EXPECT_EQ(HudPrecision(false), c.expected) << c.precision;
        EXPECT_EQ(HudPrecision(true), c.expectedVelocity) << c.velocityPrecision;
    }
    // Both variables are global and outlive the test, so they are left at usable values.
    mox_hud_precision.Record()->intValue = 3;
    mox_hud_velocity_precision.Record()->intValue = 2;
}

TEST(HudNumbers, PixelsAreTruncatedAndKeptOnAReachableRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int pixel;
    };
    // The range has to be limited before the conversion, since converting NaN or a double beyond
    // int's range is undefined in C++. The limit of 1 << 24 is 16777216, up to which a float still
    // holds each whole number exactly.
    for (const auto& c : {Case{12.9, 12}, Case{-12.9, -12}, Case{nan, 0}, Case{1e30, 1 << 24},
                          Case{-inf, -(1 << 24)}, Case{inf, 1 << 24}}) {
        EXPECT_EQ(HudPixel(c.value), c.pixel) << c.value;
    }
}

// --- drawing on the stand-in surface ---------------------------------------------------------

class HudDrawing : public StandInModules {
protected:
    void SetUp() override {
        StandInModules::SetUp();
        Offsets::FillDefaults();
        surface = CreateZeroFilled<Surface>();
        ASSERT_TRUE(surface->Init());
        testbed::ResetDrawing(host);
    }
    // Runs in the reverse order of SetUp: the surface goes while the modules are still there, and
    // the global pointer is cleared so that it does not dangle.
    void TearDown() override {
        delete surface;
        surface = nullptr;
        StandInModules::TearDown();
    }

    // These tests draw without a paint running, so their calls are read from the stray ones and
    // not from a slot's last paint.
    std::vector<testbed::DrawCall> Calls(int kind) const {
        return testbed::StrayCalls(host).PluginCalls(kind);
    }

    HudContext Context() const {
        HudContext ctx{};
        ctx.font = 6;
        ctx.fontSize = 14;
        ctx.spacing = 1;
        ctx.textColor = Color(255, 255, 255, 255);
        // The slot and the width below are marks as well as inputs: tests compare them afterwards
        // to see that a write to the group table did not spill into the fields beside it.
        ctx.slot = 1;
        ctx.maxWidth = 77;
        return ctx;
    }

    support::ConsoleCapture console;
};

TEST_F(HudDrawing, LabelsOfAGroupStackAndGroupsOutsideTheTableStayAtTheirAnchor) {
    HudContext ctx = Context();
    ctx.DrawElementOnScreen(3, 100.0f, 50.0f, "ab");
    ctx.DrawElementOnScreen(3, 100.0f, 50.0f, "ab");
    ctx.DrawElementOnScreen(255, 10.0f, 20.0f, "x");
    // 255 is the last group of the table, so 256 and -1 lie just outside it on either side. The
    // large values would reach far beyond the object if they were used as an index.
    for (int group : {256, -1, 1000000, std::numeric_limits<int>::min()}) {
        ctx.DrawElementOnScreen(group, 10.0f, 20.0f, "x");
    }
    const auto texts = Calls(kTestbedText);
    ASSERT_EQ(texts.size(), 7u);
    // "ab" measures 18 pixels in the stand-in's fixed font: centred means 9 to the left.
    EXPECT_EQ(texts[0].x0, 91);
    EXPECT_EQ(texts[0].y0, 50);
    // The second label of the group moves down by font height plus spacing: 50 + 14 + 1 = 65.
    EXPECT_EQ(texts[1].y0, 65);
    // Group 255 is at its anchor because this is its first label; the other four are there because
    // they are not counted at all.
    for (std::size_t i = 2; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i].y0, 20) << i;
    }
    EXPECT_EQ(ctx.groupLines[3], 2);
    EXPECT_EQ(ctx.groupLines[255], 1);
    EXPECT_EQ(ctx.slot, 1) << "the field after the groups";
    EXPECT_EQ(ctx.maxWidth, 77) << "the field before the groups";
    // Labels at free positions do not use up rows of the text HUD.
    EXPECT_EQ(ctx.elements, 0);
}

// Rows far below or above the screen are drawn at the clamped pixel; a row beyond the kept lines
// is measured at once.
TEST_F(HudDrawing, RowsFarOffScreenAreDrawnAtClampedPixels) {
    HudContext ctx = Context();
    struct Case {
        int padding;
        int spacing;
        int row;
        int y;
    };
    // The first two cases overflow int in both the row height and its multiple, so the position
    // needs wider arithmetic before it is clamped. The last two are ordinary sums, 40 and 1400,
    // the latter in a row past the kept lines.
    for (const auto& c :
         {Case{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 3, 1 << 24},
          Case{std::numeric_limits<int>::min(), std::numeric_limits<int>::min(), 3, -(1 << 24)},
          Case{10, 1, 2, 10 + 2 * 15}, Case{-100, 1, 100, -100 + 100 * 15}}) {
        testbed::ResetDrawing(host);
        ctx.yPadding = c.padding;
        ctx.spacing = c.spacing;
        ctx.elements = c.row;
        ctx.DrawElement("abcdefghijk");
        const auto texts = Calls(kTestbedText);
        ASSERT_EQ(texts.size(), 1u) << c.row;
        EXPECT_EQ(texts[0].y0, c.y) << c.padding << " " << c.spacing << " " << c.row;
    }
    // Eleven characters of the stand-in's fixed font: 99 pixels, wider than the 77 before.
    EXPECT_EQ(ctx.maxWidth, 99) << "the row beyond the kept lines";
}

TEST_F(HudDrawing, LabelsAtCoordinatesThatAreNotNumbersOrFarOffScreenAreDrawnAtClampedPixels) {
    HudContext ctx = Context();
    ctx.DrawElementOnScreen(0, std::nanf(""), 1e30f, "x");
    ctx.DrawElementOnScreen(1, -1e30f, -std::numeric_limits<float>::infinity(), "x");
    const auto texts = Calls(kTestbedText);
    ASSERT_EQ(texts.size(), 2u);
    // Exactly 0, although a centred "x" is shifted to the left by about half of its 9 pixels: the
    // shift comes before the clamping, otherwise it would show in this value.
    EXPECT_EQ(texts[0].x0, 0);
    EXPECT_EQ(texts[0].y0, 1 << 24);
    EXPECT_EQ(texts[1].x0, -(1 << 24));
    EXPECT_EQ(texts[1].y0, -(1 << 24));
}

TEST_F(HudDrawing, LinesAreCutToTheLineBufferAndMeasuredForTheBackground) {
    HudContext ctx = Context();
    // Starts from 0 so that the widest line at the end can come from the two lines drawn here
    // alone.
    ctx.maxWidth = 0;
    ctx.xPadding = 2;
    ctx.yPadding = 2;
    const std::string longText(300, 'w');
    ctx.DrawElement("%s", longText.c_str());
    // Even without arguments the text is treated as a format, so the doubled percent sign becomes
    // a single one.
    ctx.DrawElement("100%%");
    const auto texts = Calls(kTestbedText);
    ASSERT_EQ(texts.size(), 2u);
    // The buffer has room for 127 characters and the terminating null; the other 173 are dropped.
    EXPECT_EQ(texts[0].text, std::string(127, 'w'));
    EXPECT_EQ(texts[1].text, "100%");
    EXPECT_EQ(texts[1].y0, 17);
    EXPECT_EQ(ctx.elements, 2);
    // Measured after the cut: 127 * 9 = 1143 pixels, not the 2700 of the full text.
    EXPECT_EQ(ctx.WidestLine(), 127 * 9);
}

// A line that reads as at the last paint is kept, formatting and width; each step below paints
// the same row again and changes one thing that has to show.
TEST_F(HudDrawing, ALineIsMadeAgainWhenAnythingItIsMadeOfChanges) {
    // Both arrays keep their address while steps below change their contents, so a line that was
    // recognised by its pointers alone would wrongly show the old text.
    char buffer[16] = "abc";
    char format[16] = "x%i";
    struct Step {
        std::function<void(HudContext&)> draw;
        const char* text;
    };
    // The second step repeats the first and may reuse its line; the later ones vary a double, an
    // int, a precision, a string's contents and the format's contents. The two %lld values are
    // equal in their low 32 bits, so an argument has to be compared in full width.
    const Step steps[] = {
        {[](HudContext& ctx) { ctx.DrawElement("%i (%.3f)", 1, 2.0); }, "1 (2.000)"},
        {[](HudContext& ctx) { ctx.DrawElement("%i (%.3f)", 1, 2.0); }, "1 (2.000)"},
        {[](HudContext& ctx) { ctx.DrawElement("%i (%.3f)", 1, 3.0); }, "1 (3.000)"},
        {[](HudContext& ctx) { ctx.DrawElement("%i (%.3f)", 2, 3.0); }, "2 (3.000)"},
        {[](HudContext& ctx) { ctx.DrawElement("%.*f", 1, 2.0); }, "2.0"},
        {[](HudContext& ctx) { ctx.DrawElement("%.*f", 2, 2.0); }, "2.00"},
        {[&](HudContext& ctx) { ctx.DrawElement("%s|%d", buffer, 5); }, "abc|5"},
        {[&](HudContext& ctx) {
             std::strcpy(buffer, "abd");
             ctx.DrawElement("%s|%d", buffer, 5);
         },
         "abd|5"},
        {[&](HudContext& ctx) { ctx.DrawElement(format, 1); }, "x1"},
        {[&](HudContext& ctx) {
             format[0] = 'y';
             ctx.DrawElement(format, 1);
         },
         "y1"},
        {[](HudContext& ctx) { ctx.DrawElement("%lld %c %s", 1LL << 40, 'q', "+"); }, "1099511627776 q +"},
        {[](HudContext& ctx) { ctx.DrawElement("%lld %c %s", 1LL << 41, 'q', "-"); }, "2199023255552 q -"},
    };
    for (const auto& step : steps) {
        testbed::ResetDrawing(host);
        // A new context starts at row 0 again, so each step draws the very row that the step
        // before it has filled.
        HudContext ctx = Context();
        step.draw(ctx);
        const auto texts = Calls(kTestbedText);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, step.text);
    }
}

// A line whose values change at every paint is made without its key; once it stays, it is keyed
// again. Through both, each paint shows and measures the line's values of that paint.
TEST_F(HudDrawing, ALineIsRightAtEveryPaintWhileItChangesAndAfterItSettles) {
    // The sequence mixes values that change at each paint, runs of three that settle, and returns
    // to values shown earlier, so a line kept from an older paint would show up as a wrong text or
    // width.
    for (const int value : {1, 22, 333, 333, 333, 4444, 4444, 55555, 1, 1, 1, 22}) {
        testbed::ResetDrawing(host);
        HudContext ctx = Context();
        ctx.maxWidth = 0;
        ctx.DrawElement("%d", value);
        const std::string expected = std::to_string(value);
        const auto texts = Calls(kTestbedText);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, expected);
        // The width is compared with a direct measurement, since a kept width could belong to a
        // previous value while the text is already right.
        EXPECT_EQ(ctx.WidestLine(), surface->MeasureText(ctx.font, expected.c_str())) << expected;
    }
}

TEST_F(HudDrawing, AKeptLineIsMeasuredAgainInAnotherFont) {
    // Text and row stay the same and only the font changes, there and back, so the width has to
    // depend on the font as well.
    for (const auto& [font, width] : {std::pair{6, 18}, std::pair{5, 16}, std::pair{6, 18}}) {
        HudContext ctx = Context();
        ctx.maxWidth = 0;
        ctx.font = font;
        ctx.DrawElement("ab");
        // The stand-in's fixed fonts: 8.45 and 7.55 pixels a character, each rounded up from .4.
        EXPECT_EQ(ctx.WidestLine(), width) << "font " << font;
    }
}

// Widths are kept per character and its two neighbours: a character measured beside others
// earlier gives its width beside its own neighbours, as the engine measures kerned pairs.
TEST_F(HudDrawing, TextsMeasureEachCharacterBetweenItsOwnNeighbours) {
    // Works out the expected width from the engine's function directly, without going through any
    // kept widths.
    const auto characterWidth = [](int font, char c, char previous, char next) {
        const float width = surface->getCharacterWidth(
            surface->surface->ThisPtr(), font, static_cast<unsigned char>(c),
            static_cast<unsigned char>(previous), static_cast<unsigned char>(next));
        // A fraction from .4 upwards counts as a whole pixel: 8.45 gives 9, 7.55 gives 8, and 8.3
        // stays 8.
        return static_cast<int>(std::floor(width + 0.6f));
    };
    // The same letters return with other neighbours: T stands between two o's, then at the start,
    // then at the end, then alone. A width kept for the letter by itself would be wrong in some of
    // them.
    const char* const texts[] = {"oTo", "To", "oT", "T", "ToTo", "AVa", "Va", "VAV", "o", "LTo."};
    // The proportional "Default" font and the HUD's fixed one, in turns.
    for (const int font : {1, 6, 1}) {
        for (const std::string_view text : texts) {
            int expected = 0;
            for (std::size_t i = 0; i < text.size(); ++i) {
                // At either end of the text the missing neighbour is passed as a null character.
                expected += characterWidth(font, text[i], i > 0 ? text[i - 1] : '\0',
                                           i + 1 < text.size() ? text[i + 1] : '\0');
            }
            EXPECT_EQ(surface->MeasureText(font, std::string(text).c_str()), expected)
                << "\"" << text << "\" in font " << font;
        }
    }
    EXPECT_NE(surface->MeasureText(6, "To"), surface->MeasureText(6, "oT")) << "a kerned pair";
}

// Widths are kept under a tag of their font, of which there are a few hundred: past them, a tag
// moves to the next font met, and that font never reads the widths of the one it had.
TEST_F(HudDrawing, WidthsOfFontsPastTheTagsAreNotMixedUp) {
    const int width = surface->MeasureText(1, "ab");
    // The width must not be 0, because 0 is what the fonts below measure and a mix-up would then
    // go unnoticed.
    ASSERT_GT(width, 0);
    // Handles the stand-in has no font for: every character of them is 0 pixels wide.
    for (int font = 1000; font < 1600; ++font) {
        ASSERT_EQ(surface->MeasureText(font, "ab"), 0) << "font " << font;
    }
    // After 600 other fonts, more than there are tags, the first font must give its own width
    // again and not one of their zeros.
    EXPECT_EQ(surface->MeasureText(1, "ab"), width);
}

struct CircleCase {
    float radius;
    // Half the width of each row, from the top of the circle to the bottom.
    std::vector<int> halves;
};

TEST_F(HudDrawing, FilledCirclesAreDrawnRowByRowAndOnlyForASaneRadius) {
    // A circle has twice its whole radius plus one rows: five for 2, one for 0.5. One row off the
    // centre, a radius of 2 gives the square root of 3, about 1.73, drawn as 2. A negative radius
    // and NaN draw nothing.
    const CircleCase cases[] = {
        {0.5f, {0}},
        {2.0f, {0, 2, 2, 2, 0}},
        {-1.0f, {}},
        {std::nanf(""), {}},
    };
    for (const auto& c : cases) {
        testbed::ResetDrawing(host);
        surface->DrawFilledCircle(100, 100, c.radius, Color(1, 2, 3, 4));
        const auto lines = Calls(kTestbedLine);
        std::vector<int> halves;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The half width is taken from the right end, and the left end is then checked against
            // it, so a lopsided row fails.
            halves.push_back(lines[i].x1 - 100);
            EXPECT_EQ(lines[i].x0, 100 - halves.back());
            EXPECT_EQ(lines[i].y0, lines[i].y1);
            EXPECT_EQ(lines[i].color, (testbed::DrawColor{1, 2, 3, 4}));
        }
        EXPECT_EQ(halves, c.halves) << c.radius;
        if (!lines.empty()) {
            EXPECT_EQ(lines.front().y0, 100 - static_cast<int>(c.radius));
        }
    }
    testbed::ResetDrawing(host);
    surface->DrawFilledCircle(0, 0, 1e9f, Color(1, 2, 3, 4));
    // The radius is limited to 16384, which gives 32769 rows; without a limit the loop would run
    // over some two billion of them.
    EXPECT_EQ(Calls(kTestbedLine).size(), 2u * 16384u + 1u) << "bounded by the largest radius";
}

TEST_F(HudDrawing, BoxedTextIsCentredInItsBox) {
    // The edges add up to odd sums, 121 and 51, so the centre is rounded down from 60.5 and 25.5.
    // The text then starts at 42, 18.
    surface->DrawRectAndCenterText(Color(0, 0, 0, 255), 10, 10, 111, 41, 6, Color(9, 9, 9, 255), "%d", 1234);
    const auto rects = Calls(kTestbedFilledRect);
    const auto texts = Calls(kTestbedText);
    ASSERT_EQ(rects.size(), 1u);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ((std::vector<int>{rects[0].x0, rects[0].y0, rects[0].x1, rects[0].y1}),
              (std::vector<int>{10, 10, 111, 41}));
    // Centre (60, 25); the text is 36 by 14 pixels.
    EXPECT_EQ(texts[0].x0, 60 - 18);
    EXPECT_EQ(texts[0].y0, 25 - 7);
    EXPECT_EQ(texts[0].text, "1234");
}

} // namespace
