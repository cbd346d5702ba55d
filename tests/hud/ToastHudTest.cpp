// Toasts end to end in the testbed: posted by command (and by the coop partner), drawn at each paint
// with their fade and slide, on the testbed's clock, which only the test moves.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "games/OffsetTable.hpp"
#include "host/DrawRecord.hpp"
#include "hud/ToastHud.hpp"
#include "modules/Surface.hpp"
#include "support/PluginInTestbed.hpp"
#include "support/StandInModules.hpp"
#include "support/TestbedProcess.hpp"

namespace {

using testbed::DrawCall;

// Runs the plugin in a testbed host with a map loaded, so each test drives toasts by console
// command and judges them by what the last paint drew or what the console printed. A test usually
// posts with Execute, moves the clock and paints with PaintAfter, then reads Texts and Boxes. A
// plugin that fails to load ends SetUp at once, and the test's body is then not run.
class ToastsInTestbed : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.Load());
        host.LoadMap("sp_a1_intro1");
        host.RunFrames(2);
    }

    // ASSERT_TRUE returns only from this helper, so a refused line marks the test failed but does
    // not stop its remaining steps.
    void Run(const std::string& line) { ASSERT_TRUE(host.RunLine(line)) << line; }

    // The advance, then one frame with its paint.
    void PaintAfter(int milliseconds) {
        host.AdvanceTime(milliseconds);
        host.RunFrames(1);
    }

    // With no recorded paint this gives an empty list, the same as a paint without calls of that
    // kind. Tests that expect emptiness therefore also check, before or after, that a toast does
    // show.
    std::vector<DrawCall> Calls(int kind) const {
        const auto paint = testbed::LastPaint(host, 0);
        return paint ? paint->PluginCalls(kind) : std::vector<DrawCall>{};
    }
    std::vector<DrawCall> Texts() const { return Calls(kTestbedText); }
    std::vector<DrawCall> Boxes() const { return Calls(kTestbedFilledRect); }

    // What the console printed since the mark, with the colour of each line.
    std::vector<std::string> Echoed() const {
        std::vector<std::string> lines;
        for (const auto& line : plugin.NewLines()) {
            // Only coloured prints count. Each becomes "r g b text" with the text's own newline
            // kept, which is why expected strings end in \n.
            if (line.function == "ConColorMsg") {
                lines.push_back(std::to_string(line.r) + " " + std::to_string(line.g) + " " +
                                std::to_string(line.b) + " " + line.text);
            }
        }
        return lines;
    }

    support::PluginInTestbed plugin;
    // Bound to a member of plugin, so it must stay declared after it: members are initialised in
    // the order of their declaration.
    testbed::Host& host = plugin.host;
};

TEST_F(ToastsInTestbed, FadesInOverThreeHundredMillisecondsAndOutBeforeItsEnd) {
    host.Execute("mox_toast_create note \"hello there\"");
    struct Step {
        int advance;
        int alpha;
    };
    // The advances add up to ages of 150, 300, 4700 and 4850 ms out of a duration of 5000. Halfway
    // through either 300 ms fade the alpha is 255 * 150 / 300, cut down to 127.
    for (const auto& step : {Step{150, 127}, Step{150, 255}, Step{4400, 255}, Step{150, 127}}) {
        PaintAfter(step.advance);
        const auto texts = Texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, "hello there");
        EXPECT_EQ(texts[0].color.a, step.alpha) << "after " << step.advance;
        ASSERT_EQ(Boxes().size(), 1u);
        // The box is black at 192 of 255 when fully shown and fades with its text: a text alpha of
        // 127 gives 127 * 192 / 255 = 95 in whole numbers.
        EXPECT_EQ(Boxes()[0].color, (testbed::DrawColor{0, 0, 0, step.alpha * 192 / 255}));
    }
    PaintAfter(150);
    EXPECT_TRUE(Texts().empty()) << "gone at 5000 ms";
}

// One line in the normal layout: a box h + 12 high (6 of spacing above, 6 below) that slides in
// from h + 22 above its place (the box and its gap of 10), at 0.2 screen heights a second.
TEST_F(ToastsInTestbed, OneLineBoxHasItsHeightAndSlidesInFromItsOwnDistance) {
    host.Execute("mox_toast_create note hi");
    // A frame without an advance paints the toast at age zero, where the slide has not yet moved.
    host.RunFrames(1);
    auto boxes = Boxes();
    auto texts = Texts();
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(texts.size(), 1u);
    // Takes the 12 of padding off the box, so the expected positions follow whatever height the
    // font has instead of a fixed number.
    const int h = boxes[0].y1 - boxes[0].y0 - 12;
    ASSERT_GT(h, 0);
    EXPECT_EQ(boxes[0].y0, 10 - (h + 22)) << "at its start the whole distance is left";
    EXPECT_EQ(boxes[0].x0, 10);
    EXPECT_EQ(texts[0].x0, 16) << "side padding";
    EXPECT_EQ(texts[0].y0, boxes[0].y0 + 6);

    PaintAfter(1000);
    boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].y0, 10) << "slid into place";
}

TEST_F(ToastsInTestbed, TheSecondOfTwoToastsAtOnceSlidesTheFirstsRemainingDistanceToo) {
    host.Execute("mox_toast_create note first");
    host.Execute("mox_toast_create note second");
    host.RunFrames(1);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    const int h = boxes[0].y1 - boxes[0].y0 - 12;
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "second") << "newest first";
    // Both toasts arrive at the same moment, so the newest has its own h + 22 to cover and the
    // first one's h + 22 as well.
    EXPECT_EQ(boxes[0].y0, 10 - 2 * (h + 22));
    // Worked through, the older box starts at 10 - 2(h + 22) + (h + 12) + 10 = 10 - (h + 22), just
    // where a single toast would start.
    EXPECT_EQ(boxes[1].y0, boxes[0].y1 + 10) << "the older box follows after the gap";
}

TEST_F(ToastsInTestbed, DurationsApplyToToastsAlreadyShownAndBadOnesChangeNothing) {
    host.Execute("mox_toast_tag_set_duration x forever");
    host.Execute("mox_toast_create x kept");
    // Two steps because PaintAfter takes an int, which ends at 2147483647. Together they make
    // 4000000000 ms, a little over 46 days.
    PaintAfter(2000000000);
    PaintAfter(2000000000);
    ASSERT_EQ(Texts().size(), 1u) << "forever outlasts 46 days";

    // Marked after the toast was created, so its own echo is not counted among the six errors.
    plugin.Mark();
    for (const char* bad : {"inf", "nan", "-1", "1e", "abc", "-inf"}) {
        host.Execute(std::string("mox_toast_tag_set_duration x ") + bad);
    }
    const auto echoed = Echoed();
    ASSERT_EQ(echoed.size(), 6u);
    EXPECT_EQ(echoed[0], "247 214 68 Invalid duration 'inf'\n");
    EXPECT_EQ(echoed[2], "247 214 68 Invalid duration '-1'\n");
    PaintAfter(1);
    ASSERT_EQ(Texts().size(), 1u) << "the bad durations left forever in place";

    // The duration belongs to the tag and is looked up for toasts already on screen: "kept" is
    // billions of milliseconds old and expires, while "fresh" is 400 ms into its 500.
    host.Execute("mox_toast_tag_set_duration x 0.5");
    host.Execute("mox_toast_create x fresh");
    PaintAfter(400);
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u) << "the older toast is past half a second";
    EXPECT_EQ(texts[0].text, "fresh");
}

// A huge duration is held at 4294967 seconds instead of overflowing the milliseconds.
TEST_F(ToastsInTestbed, AHugeDurationIsClampedToTheLongestThatFits) {
    host.Execute("mox_toast_tag_set_duration x 1e30");
    host.Execute("mox_toast_create x long");
    PaintAfter(2000000000);
    PaintAfter(2000000000);
    // The three advances reach 4294966999 ms, one short of 4294967 seconds, so the toast must
    // still be there. The next single millisecond ends it.
    PaintAfter(294966999);
    EXPECT_EQ(Texts().size(), 1u);
    PaintAfter(1);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(ToastsInTestbed, TagColoursFromHexOrComponentsAndTheirErrors) {
    host.Execute("mox_toast_tag_set_color a #00ff00");
    host.Execute("mox_toast_tag_set_color b 0 255 0");
    plugin.Mark();
    // Each of these fails in its own way: a component that is no number, a single word that is no
    // six-digit code, a component above 255, and no colour at all, which prints the usage.
    host.Execute("mox_toast_tag_set_color b 0 255 gx");
    host.Execute("mox_toast_tag_set_color b 00ff0");
    host.Execute("mox_toast_tag_set_color b 300 0 0");
    host.Execute("mox_toast_tag_set_color b");
    EXPECT_EQ(Echoed(),
              (std::vector<std::string>{
                  "247 214 68 Invalid color component 'gx'\n", "247 214 68 Invalid color code '00ff0'\n",
                  "247 214 68 Invalid color component '300'\n",
                  "247 214 68 mox_toast_tag_set_color <tag> <color> - set the color of the specified "
                  "toast tag to an sRGB color\n"}));
    host.Execute("mox_toast_create a one");
    host.Execute("mox_toast_create b two");
    PaintAfter(1000);
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    // Newest first, so this is tag b. It still has the green set before the four failed commands,
    // which shows that a refused colour leaves the old one alone.
    EXPECT_EQ(texts[0].color, (testbed::DrawColor{0, 255, 0, 255}));
    EXPECT_EQ(texts[1].color, (testbed::DrawColor{0, 255, 0, 255}));
}

TEST_F(ToastsInTestbed, EchoesInTheTagsColourOrOrangeForWhite) {
    host.Execute("mox_toast_tag_set_color blue 0 0 255");
    plugin.Mark();
    host.Execute("mox_toast_create plain \"first toast\"");
    host.Execute("mox_toast_create blue second");
    // The tag "plain" was never given a colour, so its echo comes out in the orange, while "blue"
    // echoes in the colour just set.
    EXPECT_EQ(Echoed(), (std::vector<std::string>{"255 150 50 first toast\n", "0 0 255 second\n"}));
}

TEST_F(ToastsInTestbed, ALongWordIsCutIntoPiecesThatFitTheWidth) {
    host.Execute("mox_toast_width 112");
    const std::string word(40, 'W');
    host.Execute("mox_toast_create note " + word);
    PaintAfter(1000);
    const auto texts = Texts();
    ASSERT_GT(texts.size(), 1u);
    std::string joined;
    for (const auto& text : texts) {
        joined += text.text;
    }
    // The pieces are drawn in reading order, and joining them without a separator must give the
    // word back: a cut inside a word neither drops a character nor adds one.
    EXPECT_EQ(joined, word);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_LE(boxes[0].x1 - boxes[0].x0, 112) << "every piece fits the width";
}

// Positions and widths past the int's range draw at the far end of the displays' range, never
// wrapped to the other.
TEST_F(ToastsInTestbed, PositionsPastTheIntsRangeAreClampedNotWrapped) {
    // The loop paints six times, a second apart, which would outlast the 5000 ms a toast otherwise
    // has.
    host.Execute("mox_toast_tag_set_duration note forever");
    host.Execute("mox_toast_create note hi");
    host.Execute("mox_toast_x 99999999999");
    host.Execute("mox_toast_y 99999999999");
    for (const char* align : {"0", "1", "2"}) {
        for (const char* background : {"1", "2"}) {
            host.Execute(std::string("mox_toast_align ") + align);
            host.Execute(std::string("mox_toast_background ") + background);
            PaintAfter(1000);
            const auto boxes = Boxes();
            const auto texts = Texts();
            ASSERT_EQ(boxes.size(), 1u) << align << background;
            ASSERT_EQ(texts.size(), 1u) << align << background;
            EXPECT_EQ(boxes[0].x1, LargestPixel) << align << background;
            EXPECT_EQ(boxes[0].y0, LargestPixel) << align << background;
            // The left edge is only checked to be in the far half, since it depends on the text's
            // width. A wrapped value would come out negative or small and fail here.
            EXPECT_GT(boxes[0].x0, LargestPixel / 2) << align << background;
            EXPECT_GT(texts[0].x0, LargestPixel / 2) << align << background;
            EXPECT_EQ(texts[0].y0, LargestPixel) << align << background;
        }
    }
    host.Execute("mox_toast_width 99999999999");
    host.Execute("mox_toast_x 10");
    host.Execute("mox_toast_y 10");
    host.Execute("mox_toast_align 1");
    PaintAfter(1000);
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "hi") << "a width past the int's range wraps nothing";
    EXPECT_GT(texts[0].x0, LargestPixel / 2) << "centred in the wide width";
}

TEST_F(ToastsInTestbed, DismissingAllOrOneTagsToasts) {
    host.Execute("mox_toast_create a one");
    host.Execute("mox_toast_create b two");
    host.Execute("mox_toast_create a three");
    // The tag's toasts stand on both sides of "two", so dismissing must remove them from either
    // end and leave the one between.
    host.Execute("mox_toast_tag_dismiss_all a");
    PaintAfter(1000);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "two");
    // The extra words are ignored and every toast goes, whatever its tag.
    host.Execute("mox_toast_dismiss_all extra words");
    PaintAfter(1);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(ToastsInTestbed, SetPosAnchorsAtTheTopForAnyWordButBottom) {
    struct Case {
        const char* words;
        const char* anchor;
        const char* align;
    };
    for (const auto& c :
         {Case{"middle left", "1", "0"}, Case{"bottom right", "0", "2"}, Case{"top center", "1", "1"}}) {
        host.Execute(std::string("mox_toast_setpos ") + c.words);
        EXPECT_EQ(plugin.Value("mox_toast_anchor"), c.anchor) << c.words;
        EXPECT_EQ(plugin.Value("mox_toast_align"), c.align) << c.words;
    }
    // The loop left the position at top center, so it has to be set again before the box is
    // measured.
    host.Execute("mox_toast_setpos bottom right");
    host.Execute("mox_toast_create note hi");
    PaintAfter(1000);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // 250 is the toasts' width and 10 the margin. The margin added here is taken off again below,
    // so the box must end at mox_toast_x + 250 and its bottom at mox_toast_y itself.
    const int width = std::stoi(plugin.Value("mox_toast_x")) + 250 + 10;
    const int height = std::stoi(plugin.Value("mox_toast_y")) + 10;
    EXPECT_EQ(boxes[0].x1, width - 10) << "right-aligned within the toasts' width";
    EXPECT_EQ(boxes[0].y1, height - 10) << "growing upwards from the bottom";
}

TEST_F(ToastsInTestbed, DisabledToastsAreNotPaintedAndNetToastsOutsideCoopShowHere) {
    host.Execute("mox_toast_net_create solo alone");
    host.Execute("mox_toast_disable 1");
    PaintAfter(1000);
    EXPECT_TRUE(Texts().empty());
    // The toast was kept while disabled, not dropped: at 1001 ms of age it is drawn as soon as
    // painting is allowed again.
    host.Execute("mox_toast_disable 0");
    PaintAfter(1);
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0].text, "alone");
}

// Frames in real time move the clock by a tick's time each: 299 frames are 4983 ms, 301 are 5017.
TEST_F(ToastsInTestbed, InRealTimeFramesAToastLastsItsDurationInTicks) {
    Run("@realtime 1");
    host.Execute("mox_toast_create note timed");
    // 300 frames would land on 5000 ms itself, so the test looks one frame to either side of it.
    host.RunFrames(299);
    EXPECT_EQ(Texts().size(), 1u);
    host.RunFrames(2);
    EXPECT_TRUE(Texts().empty());
}

// The host's net toast reaches the partner through the chat; a payload without its final zero,
// said by hand, shows nothing.
TEST_F(ToastsInTestbed, ANetToastShowsOnThePartnerAndAMalformedOneNowhere) {
    // The partner has to exist before the host connects, since the host's line needs its link.
    support::CoopPartner partner("net-toast", "mp_coop_lobby_3", 300);
    host.RunLine("@coop host " + partner.Link());
    host.LoadMap("mp_coop_lobby_3");
    host.RunFrames(60);
    plugin.Mark();
    host.Execute("mox_toast_net_create ghost \"hello partner\"");
    host.Execute("say !MOX:nettoast:" + std::string("broken"));
    std::string accents;
    // Each character is two bytes in UTF-8, so the text holds 300 bytes, and a cut at an odd count
    // would split a character.
    for (int i = 0; i < 150; ++i) {
        accents += "\xC3\xA9";
    }
    host.Execute("mox_toast_net_create ghost \"long " + accents + "\"");
    host.RunFrames(200);
    host.RunLine("@coop leave");
    // The transcript is read only after the partner has ended, and a zero here means it ended
    // without a failure.
    ASSERT_EQ(partner.Join(), 0);

    const std::string transcript = partner.Transcript();
    EXPECT_NE(transcript.find("hello partner\n"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("broken"), std::string::npos) << transcript;
    // Too long for the chat whole: cut to fit, between two characters.
    const auto at = transcript.find("long \xC3\xA9");
    ASSERT_NE(at, std::string::npos) << transcript;
    const auto end = transcript.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    // Skips the five bytes of "long " and stops before the newline, leaving only the accented
    // characters that got through.
    const std::string shown = transcript.substr(at + 5, end - at - 5);
    EXPECT_LT(shown.size(), accents.size());
    EXPECT_EQ(shown, accents.substr(0, shown.size()));
    EXPECT_EQ(shown.size() % 2, 0u) << "cut inside a character";
}

// Wrapping measured by the stand-in surface in this process (a console line cannot carry a newline).
class ToastWrap : public StandInModules {
protected:
    void SetUp() override {
        StandInModules::SetUp();
        Offsets::FillDefaults();
        surface = CreateZeroFilled<Surface>();
        ASSERT_TRUE(surface->Init());
    }
    void TearDown() override {
        delete surface;
        surface = nullptr;
        StandInModules::TearDown();
    }

    static constexpr int Font = 12;
};

TEST_F(ToastWrap, ANewlineEndsALineEvenWhenShortAndStaysAtItsEnd) {
    EXPECT_EQ(ToastHud::WrapText(Font, "ab\ncd", 200), (std::vector<std::string>{"ab\n", "cd"}));
    // Empty text gives no lines at all, not one empty line.
    EXPECT_EQ(ToastHud::WrapText(Font, "", 200), std::vector<std::string>{});
}

TEST_F(ToastWrap, LinesBreakAtTheLastBlankThatFitsAndEveryLineFits) {
    const std::string text = "the quick brown fox jumps over the lazy dog";
    // The limit is exactly the width of the expected first line, so a line that fills the width to
    // the last pixel must still count as fitting.
    const int width = surface->GetTextWidth(Font, "%s", "the quick brown");
    const auto lines = ToastHud::WrapText(Font, text, width);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "the quick brown");
    std::string joined;
    for (const auto& line : lines) {
        EXPECT_LE(surface->GetTextWidth(Font, "%s", line.c_str()), width) << line;
        // The blank at a break belongs to neither line, so one is put back between each pair to
        // rebuild the text.
        joined += (joined.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(joined, text);
}

// Blanks are as wide as any character: a long run of them breaks like a word, one blank going
// with each break.
TEST_F(ToastWrap, ARunOfBlanksCountsTowardTheWidth) {
    const std::string text = "a" + std::string(80, ' ') + "b";
    const int width = 48;
    const auto lines = ToastHud::WrapText(Font, text, width);
    ASSERT_GT(lines.size(), 1u);
    std::string joined;
    for (const auto& line : lines) {
        EXPECT_LE(surface->GetTextWidth(Font, "%s", line.c_str()), width) << '"' << line << '"';
        // The first line starts with "a", so joined is empty only once and no blank is lost in
        // rebuilding. With n lines, n - 1 of the 80 blanks went with the breaks.
        joined += (joined.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(joined, text);
}

TEST_F(ToastWrap, ACharacterWiderThanTheWidthIsALineOfItsOwn) {
    // No character fits a width of 1, yet each line must still take one, or wrapping would never
    // get through the text.
    EXPECT_EQ(ToastHud::WrapText(Font, "WWW", 1), (std::vector<std::string>{"W", "W", "W"}));
}

} // namespace
