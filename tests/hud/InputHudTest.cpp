// The input display: the view stick's deflection rule, the buttons kept between paints, and end to
// end in the testbed the presets' grids, buttons lit by the player's input, both sticks, the
// commands with their messages, and sizes that would otherwise overflow or turn negative.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "host/DrawRecord.hpp"
#include "hud/InputHud.hpp"
#include "support/PluginInTestbed.hpp"

namespace {

using testbed::DrawCall;
using testbed::DrawColor;

// --- rules on plain numbers --------------------------------------------------------------------------

TEST(InputHudViewStick, YawTakesTheShortWayAndSmallTurnsAreExaggerated) {
    // The yaw is both input and result: ViewDeflection writes the turn, brought into half a turn
    // either way, back through its reference. The deflections dx and dy are pure results.
    struct Case {
        float yaw, pitch;
        float normalisedYaw, dx, dy;
    };
    // The deflection is the fifth root of the turn's share of 180 degrees. A turn of 90 degrees
    // gives 0.5^0.2, about 0.87, and one of 2 degrees still gives about 0.41, where a linear scale
    // would show 0.01.
    const float quarter = std::pow(0.5f, 0.2f);
    // A negative pitch gives a positive dy, and a yaw of exactly 180 stays positive. Infinite and
    // NaN turns count as no turn, so no such value reaches the drawing.
    const Case cases[] = {
        {90.0f, 0.0f, 90.0f, quarter, 0.0f},
        {0.0f, -90.0f, 0.0f, 0.0f, quarter},
        {180.0f, 0.0f, 180.0f, 1.0f, 0.0f},
        // From 179 to -179 is 2 degrees to the left, not 358 to the right.
        {358.0f, 0.0f, -2.0f, -std::pow(2.0f / 180.0f, 0.2f), 0.0f},
        {-358.0f, 0.0f, 2.0f, std::pow(2.0f / 180.0f, 0.2f), 0.0f},
        {720.0f + 45.0f, 0.0f, 45.0f, std::pow(0.25f, 0.2f), 0.0f},
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {INFINITY, 0.0f, 0.0f, 0.0f, 0.0f},
        {NAN, NAN, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        float yaw = c.yaw;
        // Starts outside the range of valid deflections, so a result that is left unwritten fails
        // the comparison, also in the cases that expect 0.
        float dx = -9.0f;
        float dy = -9.0f;
        InputHud::ViewDeflection(yaw, c.pitch, dx, dy);
        EXPECT_NEAR(yaw, c.normalisedYaw, 1e-3f) << c.yaw;
        EXPECT_NEAR(dx, c.dx, 1e-5f) << c.yaw;
        EXPECT_NEAR(dy, c.dy, 1e-5f) << c.yaw;
    }
}

// At this size neighbouring floats lie much further apart than one turn, so no exact angle can be
// expected. The test asks only for an end within the bounds.
TEST(InputHudViewStick, AHugeYawEndsWithinHalfATurn) {
    // x + 360 == x for such a value: adding turns until it is in range would never end.
    for (float huge : {1e30f, -1e30f, 3.0e38f}) {
        float yaw = huge;
        float dx = 0.0f;
        float dy = 0.0f;
        InputHud::ViewDeflection(yaw, 0.0f, dx, dy);
        EXPECT_LE(std::fabs(yaw), 180.0f) << huge;
        EXPECT_LE(std::fabs(dx), 1.0f) << huge;
    }
}

TEST(InputHudInput, ButtonsBetweenTwoPaintsAddUpAndTheNextCommandAfterAPaintReplacesThem) {
    // This works on the global inputHud without a testbed, so the test sets the state it depends
    // on by itself.
    InputHudSlot& input = inputHud.slots[0];
    // Clearing the flag stands for a paint that has used up the buttons. The next command then
    // replaces them, and further ones are added until the flag is cleared again.
    input.pending = false;
    inputHud.SetInputInfo(0, 2, {0.0f, 0.0f, 0.0f});
    // Buttons are combined as bits, 2 | 4 = 6, while the movement is simply overwritten.
    inputHud.SetInputInfo(0, 4, {1.0f, 2.0f, 3.0f});
    EXPECT_EQ(input.buttons, 6) << "jump pressed and released between paints still shows";
    EXPECT_EQ(input.movement, (Vector3f{1.0f, 2.0f, 3.0f})) << "movement is the last command's";
    input.pending = false;
    // The result is 8 and not 6 | 8 = 14, because the flag was cleared just before.
    inputHud.SetInputInfo(0, 8, {});
    EXPECT_EQ(input.buttons, 8);
    // Slot 1 is the last valid one, so it would show a number that is clamped into range instead
    // of ignored.
    const int before = inputHud.slots[1].buttons;
    inputHud.SetInputInfo(2, 1, {});
    inputHud.SetInputInfo(-1, 1, {});
    EXPECT_EQ(inputHud.slots[1].buttons, before) << "slots outside the two are ignored";
}

// --- end to end ---------------------------------------------------------------------------------------

constexpr DrawColor White{255, 255, 255, 255};
// The translucent black behind a button that is not pressed.
constexpr DrawColor Shade{0, 0, 0, 200};

// The corners of a filled rectangle without its colour, so that a layout can be compared as a
// whole.
struct Box {
    int x0, y0, x1, y1;
    bool operator==(const Box&) const = default;
};

// The shared start of the end-to-end tests: a loaded map, the player at the origin and the input
// display switched on. Each test gets a fresh testbed of its own.
class InputHudInTestbed : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.Load());
        Run("@floor 0");
        plugin.host.LoadMap("sp_a1_intro1");
        Run("@player 0 pos 0 0 0");
        Run("mox_ihud 1");
        plugin.host.RunFrames(3);
    }

    void Run(const std::string& line) { ASSERT_TRUE(plugin.host.RunLine(line)) << line; }

    // Runs a frame and returns the plugin's draw calls of one kind from the latest paint. Two
    // calls in a row look at two different paints, which the tests of pressed buttons and of the
    // view stick have to allow for.
    std::vector<DrawCall> Calls(int kind = 0) {
        plugin.host.RunFrames(1);
        auto paint = testbed::LastPaint(plugin.host, 0);
        return paint ? paint->PluginCalls(kind) : std::vector<DrawCall>{};
    }

    std::vector<DrawCall> Rects() { return Calls(kTestbedFilledRect); }

    // The boxes keep the order in which they were drawn, and the tests find an element by its
    // index in that order.
    std::vector<Box> Boxes() {
        std::vector<Box> boxes;
        for (const auto& call : Rects()) {
            boxes.push_back({call.x0, call.y0, call.x1, call.y1});
        }
        return boxes;
    }

    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const auto& call : Calls(kTestbedText)) {
            texts.push_back(call.text);
        }
        return texts;
    }

    // Marks the log first, so only the output of this command is returned.
    std::vector<std::string> Prints(const std::string& line) {
        plugin.Mark();
        Run(line);
        return plugin.PluginPrints();
    }

    support::PluginInTestbed plugin;
};

// The "normal" grid: 60-pixel cells 2 apart from (2, 2), in element order.
const std::vector<Box> normalGrid = {
    {126, 2, 186, 62},    // forward
    {126, 64, 186, 124},  // back
    {64, 64, 124, 124},   // moveleft
    {188, 64, 248, 124},  // moveright
    {64, 126, 248, 186},  // jump, three cells wide
    {2, 126, 62, 186},    // duck
    {188, 2, 248, 62},    // use
    {250, 126, 310, 186}, // attack
    {312, 126, 372, 186}, // attack2
};

TEST_F(InputHudInTestbed, NormalPresetLaysOutNineButtonsAndLightsThePressedOnes) {
    // A column or row is 60 + 2 = 62 pixels on from the one before. Jump starts in column 1 at 2 +
    // 62 = 64 and spans 3 * 60 + 2 * 2 = 184 pixels, so it ends at 248.
    EXPECT_EQ(Boxes(), normalGrid);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"W", "S", "A", "D", "Jump", "Duck", "+use", "LMB", "RMB"}));

    Run("@input buttons jump,attack2");
    const auto rects = Rects();
    ASSERT_EQ(rects.size(), normalGrid.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        // Index 4 is jump and index 8 is attack2 in the order of the grid above.
        const bool pressed = i == 4 || i == 8;
        EXPECT_EQ(rects[i].color, pressed ? White : Shade) << i;
    }
    // A colour may be a code or plain numbers; the quotes keep the blanks of the second form
    // inside one argument. Jump is still held from the step before, so the highlight colours are
    // the ones painted.
    Run("mox_ihud_modify jump texthighlight=#ff0000 \"highlight=0 0 255\"");
    const auto texts = Calls(kTestbedText);
    ASSERT_EQ(texts.size(), 9u);
    EXPECT_EQ(texts[4].text, "Jump");
    EXPECT_EQ(texts[4].color, (DrawColor{255, 0, 0, 255}));
    EXPECT_EQ(texts[4].format, "%s");
    EXPECT_EQ(texts[0].color, White);
    EXPECT_EQ(Rects()[4].color, (DrawColor{0, 0, 255, 255}));

    Run("@input stop");
    // The extra frames let the release reach the display before the box is checked.
    plugin.host.RunFrames(2);
    EXPECT_EQ(Rects()[4].color, Shade);

    Run("mox_ihud 0");
    EXPECT_EQ(Rects().size(), 0u);
}

TEST_F(InputHudInTestbed, ModifyChangesNamedParametersAndReportsWhatItCannot) {
    const std::string help = mox_ihud_modify.Help();
    struct Case {
        const char* command;
        std::vector<std::string> prints;
    };
    // The cases build on one another. An unknown name is reported, a word without "=" is passed
    // over in silence, and the parameters after them still apply. A value that does not parse
    // leaves the old one without any message.
    const Case cases[] = {
        {"mox_ihud_modify", {help}},
        {"mox_ihud_modify jump", {help}},
        {"mox_ihud_modify nothing enabled=1", {"Input HUD element nothing doesn't exist.\n"}},
        {"mox_ihud_modify jump colour=1 skipped text=J", {"Unknown input HUD parameter colour.\n"}},
        // One number is no position; two move the box and keep its size.
        {"mox_ihud_modify jump pos=7", {}},
        {"mox_ihud_modify jump \"pos=4 0\"", {}},
        {"mox_ihud_modify duck background=notacolour", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Prints(c.command), c.prints) << c.command;
    }
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 9u);
    // Column 4 starts at 2 + 4 * 62 = 250, and the kept width of 184 pixels ends at 434.
    EXPECT_EQ(boxes[4], (Box{250, 2, 434, 62})) << "jump at column 4, row 0, three cells wide";
    EXPECT_EQ(Texts()[4], "J") << "the parameter after an unknown one still applies";
    EXPECT_EQ(Rects()[5].color, Shade) << "a colour that does not parse leaves it";

    Run("mox_ihud_modify all enabled=0 text=X");
    EXPECT_EQ(Rects().size(), 0u);
    // "all" also reaches the two sticks, which the normal preset leaves off, so eleven labels
    // appear instead of nine.
    Run("mox_ihud_modify all enabled=1");
    const auto texts = Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "X"), 11) << "nine buttons and the two sticks' labels";
}

TEST_F(InputHudInTestbed, PresetsByCommandSetTheirGridSize) {
    // A size that differs from those of the presets used here, so the check after the unknown
    // preset shows that the old value was kept.
    Run("mox_ihud_grid_size 30");
    EXPECT_EQ(Prints("mox_ihud_preset fancy"), std::vector<std::string>{"Unknown input hud preset fancy!\n"});
    EXPECT_EQ(plugin.Value("mox_ihud_grid_size"), "30");
    EXPECT_EQ(
        Prints("mox_ihud_preset"),
        std::vector<std::string>{"mox_ihud_preset <preset> - modifies input hud based on given preset\n"});

    Run("mox_ihud_preset tas");
    EXPECT_EQ(plugin.Value("mox_ihud_grid_size"), "40");
    const auto tasTexts = Texts();
    EXPECT_EQ(std::count(tasTexts.begin(), tasTexts.end(), "move analog"), 1);
    EXPECT_EQ(std::count(tasTexts.begin(), tasTexts.end(), "view analog"), 1);
    EXPECT_EQ(std::count(tasTexts.begin(), tasTexts.end(), "W"), 0) << "the direction keys are off";

    // A preset must also undo the one before it: the direction keys come back and the movement
    // stick that "tas" turned on disappears.
    Run("mox_ihud_preset normal_mouse");
    EXPECT_EQ(plugin.Value("mox_ihud_grid_size"), "60");
    const auto boxes = Boxes();
    // Nine buttons, then the view stick's cell over columns 4-5 and rows 1-2.
    ASSERT_EQ(boxes.size(), 10u);
    EXPECT_EQ(boxes[0], (Box{64, 2, 124, 62})) << "forward moved left";
    // Two cells and the gap between them make 2 * 60 + 2 = 122 pixels, from 250 to 372 across and
    // from 64 to 186 down.
    EXPECT_EQ(boxes[9], (Box{250, 64, 372, 186}));
    const auto texts = Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "move analog"), 0) << "the movement stick is off again";
}

// Both places are required, the vertical one first: in "10 right" the 10 goes to y and "right" to
// x. A single word prints the help.
TEST_F(InputHudInTestbed, SetPosPlacesTheGridByWords) {
    EXPECT_EQ(Prints("mox_ihud_setpos top"), std::vector<std::string>{mox_ihud_setpos.Help()});
    Run("mox_ihud_setpos 10 right");
    EXPECT_EQ(plugin.Value("mox_ihud_x"), "right");
    EXPECT_EQ(plugin.Value("mox_ihud_y"), "10");
    const auto paint = Boxes();
    ASSERT_EQ(paint.size(), 9u);
    // The grid is 6 cells (370 pixels) wide: its right edge meets the screen's.
    EXPECT_EQ(paint[8].x1, 1280);
    EXPECT_EQ(paint[0].y0, 10);
}

// Finds the stick's parts by text or colour, because the remaining buttons of the preset draw into
// the same paint.
TEST_F(InputHudInTestbed, MovementStickPointsWhereThePlayerMoves) {
    Run("mox_ihud_preset tas");
    Run("@input forward 1 side -0.5");
    const auto texts = Calls(kTestbedText);
    const auto label =
        std::find_if(texts.begin(), texts.end(), [](const DrawCall& c) { return c.text == "move analog"; });
    ASSERT_NE(label, texts.end());
    // Cell 208 pixels from (2, 2); the 18-pixel font leaves a square of 208 - 39.6 = 168.
    EXPECT_EQ(label->x0, 22);
    EXPECT_EQ(label->y0, 22 - 18);
    const auto x =
        std::find_if(texts.begin(), texts.end(), [](const DrawCall& c) { return c.text.starts_with("x:"); });
    ASSERT_NE(x, texts.end());
    EXPECT_EQ(x->text, "x:-0.500");
    EXPECT_EQ(x->y0, 22 + 168 + 2);
    // Relies on the y figure being drawn directly after the x figure. It starts at the middle of
    // the square, half of 168 to the right.
    EXPECT_EQ((x + 1)->text, "y:1.000");
    EXPECT_EQ((x + 1)->x0, 22 + 84);

    const auto lines = Calls(kTestbedLine);
    // The stick is the line that starts at the centre, 22 + 84 = 106, in its own colour; other
    // lines may share the paint.
    const auto stick = std::find_if(lines.begin(), lines.end(), [](const DrawCall& c) {
        return c.x0 == 106 && c.y0 == 106 && c.color == DrawColor{255, 150, 0, 255};
    });
    ASSERT_NE(stick, lines.end());
    // Each axis is scaled by the half side of 84 on its own: -0.5 gives 42 pixels to the left and
    // 1 gives 84 up, since y grows downwards on the screen.
    EXPECT_EQ(stick->x1, 106 - 42);
    EXPECT_EQ(stick->y1, 106 - 84) << "forward is up";

    // Without a side speed there is no deflection to show, rather than a division by 0.
    Run("cl_sidespeed 0");
    const auto still = Texts();
    EXPECT_NE(std::find(still.begin(), still.end(), "x:0.000"), still.end());
}

// Every helper call paints once, so a turn shows in just one of them. The order of the view
// commands and the calls is part of this test.
TEST_F(InputHudInTestbed, ViewStickShowsTheTurnBetweenTwoPaints) {
    Run("mox_ihud_preset tas");
    Run("@input view 0 10");
    // These frames paint the yaw of 10, so that the next paint measures its turn from there: 10 -
    // (-80) = 90, positive to the right.
    plugin.host.RunFrames(2);
    Run("@input view 0 -80");
    const auto texts = Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "x:90.000"), texts.end());
    // This is a second paint at the same yaw, so the stick has gone back to its centre.
    const auto lines = Calls(kTestbedLine);
    // The view cell starts at column 5: its centre is 210 pixels right of the movement stick's.
    const auto stick = std::find_if(lines.begin(), lines.end(), [](const DrawCall& c) {
        return c.x0 == 316 && c.y0 == 106 && c.color == DrawColor{0, 150, 255, 255};
    });
    ASSERT_NE(stick, lines.end());
    EXPECT_EQ(stick->x1, 316) << "no turn since the last paint";

    Run("@input view 0 10");
    const auto turned = Calls(kTestbedLine);
    const auto right = std::find_if(turned.begin(), turned.end(), [](const DrawCall& c) {
        return c.x0 == 316 && c.y0 == 106 && c.color == DrawColor{0, 150, 255, 255};
    });
    ASSERT_NE(right, turned.end());
    // The turn back gives -90 degrees, so the tip is 84 * 0.87, about 73 pixels, left of the
    // centre. The cast cuts 242.87 to 242.
    EXPECT_EQ(right->x1, static_cast<int>(316 - 84 * std::pow(0.5f, 0.2f))) << "90 degrees left";
    EXPECT_EQ(right->y1, 106);
}

TEST_F(InputHudInTestbed, SizesThatWouldOverflowOrTurnNegativeStayOnTheScreensScale) {
    Run("mox_ihud_preset tas");
    Run("mox_ihud_modify movement font=-100");
    // A negative font draws no label or numbers and gives the whole cell to the stick.
    auto circles = Calls(kTestbedCircle);
    ASSERT_FALSE(circles.empty());
    // Without the room for a label the stick takes the full cell of 208 pixels, so the radius is
    // 104.
    EXPECT_FLOAT_EQ(circles[0].radius, 104.0f);

    Run("mox_ihud_grid_size 0");
    for (const auto& circle : Calls(kTestbedCircle)) {
        EXPECT_GE(circle.radius, 0.0f) << "a cell lower than its label leaves a stick of size 0";
    }

    Run("mox_ihud_grid_size 1000000");
    // The second number does not even fit into an int, and the others would overflow as soon as
    // they were multiplied by the cell size.
    Run("mox_ihud_modify jump \"pos=2147483647 4294967295 2147483647 2147483647\"");
    Run("mox_ihud_modify duck width=-5");
    const auto rects = Rects();
    ASSERT_FALSE(rects.empty());
    // Checks both kinds of damage: a negative width must not put the right edge before the left
    // one, and the right and lower edges must stay within 1 << 25 = 33554432 pixels.
    for (const auto& rect : rects) {
        EXPECT_GE(rect.x1, rect.x0);
        EXPECT_GE(rect.y1, rect.y0);
        EXPECT_LE(std::abs(rect.x1), 1 << 25);
        EXPECT_LE(std::abs(rect.y1), 1 << 25);
    }
    // A percentage position depends on the size of the whole grid, so this brings the huge cells
    // into that calculation as well.
    Run("mox_ihud_setpos 50% 50%");
    plugin.host.RunFrames(2);
    EXPECT_FALSE(Rects().empty()) << "the size of such a grid is no overflow either";
}

// The default font plus a huge offset is the largest font handle, not a wrapped negative one.
TEST_F(InputHudInTestbed, AHugeFontOffsetGivesTheLargestFontNotAWrappedOne) {
    Run("mox_ihud_modify jump font=2147483647");
    Run("mox_ihud_modify duck font=-2147483648");
    const auto texts = Calls(kTestbedText);
    ASSERT_EQ(texts.size(), 9u);
    EXPECT_EQ(texts[4].text, "Jump");
    // The sum of the default font and the offset stops at the largest int. Wrapped round, it would
    // be negative, and a negative font draws no label.
    EXPECT_EQ(texts[4].font, INT_MAX);
    EXPECT_EQ(texts[5].text, "Duck");
    EXPECT_LT(texts[5].font, 0) << "a low offset stays below the default font";
}

} // namespace
