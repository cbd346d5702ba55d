// The minimap, least-portals, physics-shadow, aim-point and watermark displays in the testbed:
// what they paint (checked in a PNG of the paint where it matters), their commands' messages on
// good and bad input, and files a user may hand them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <lodepng.h>

#include "host/DrawRecord.hpp"
#include "hud/MinimapHud.hpp"
#include "support/PluginInTestbed.hpp"

namespace {

using support::PluginInTestbed;
using testbed::DrawCall;
using testbed::DrawColor;
namespace fs = std::filesystem;

// Base of the fixtures below: the plugin loaded and a map running. Run executes a command and
// returns what it printed, asking for no frame itself; Calls runs one frame and returns what the
// plugin drew in it. A command's effect on the screen is therefore read by the next Calls, and two
// Calls in a row look at two different paints.
class DisplaysInTestbed : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.Load());
        host.LoadMap("sp_a1_intro1");
        host.RunFrames(2);
    }

    std::vector<DrawCall> Calls(int kind = 0) {
        host.RunFrames(1);
        // A missing paint and a paint with no matching call both come back as an empty list, so
        // tests check the size before they index into it.
        auto paint = testbed::LastPaint(host, 0);
        return paint ? paint->PluginCalls(kind) : std::vector<DrawCall>{};
    }

    std::vector<std::string> Run(const std::string& line) {
        // The mark is set before the command, so the texts returned are those printed since then.
        // It stays in place until the next Run, which is why a test can still ask NewLines()
        // afterwards which function a line came through.
        plugin.Mark();
        host.Execute(line);
        return plugin.NewTexts();
    }

    PluginInTestbed plugin;
    // Bound to a member of plugin, so plugin must stay declared above it: members are initialised
    // in the order of their declaration.
    testbed::Host& host = plugin.host;
};

// --- minimap -----------------------------------------------------------------------------------

class MinimapInTestbed : public DisplaysInTestbed {
protected:
    void SetUp() override {
        DisplaysInTestbed::SetUp();
        // One folder per test: the tests of a suite may run side by side in one game tree.
        name = std::string("minimaps_") + testing::UnitTest::GetInstance()->current_test_info()->name();
        folder = fs::path(host.GameDirectory()) / name;
        fs::create_directories(folder);
    }
    // GoogleTest calls this after a failed assertion in the test body as well, so the pictures and
    // metadata of a failed test do not stay in the game tree.
    void TearDown() override { fs::remove_all(folder); }

    // Writes a picture of one opaque green, (0, 200, 0), which the pixel check of the paint looks
    // for later. The parameter hides the member of the same name; folder already carries the
    // member's value. Width is widened before the multiplication, so the byte count is worked out
    // in size_t.
    void Picture(const std::string& name, unsigned width, unsigned height) {
        std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * height * 4);
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = 0;
            rgba[i + 1] = 200;
            rgba[i + 2] = 0;
            rgba[i + 3] = 255;
        }
        ASSERT_EQ(lodepng::encode((folder / name).string(), rgba, width, height), 0u);
    }

    void Metadata(const std::string& file, const std::string& text) {
        // The stream is a temporary that ends with this statement, which flushes and closes the
        // file before a command tries to read it.
        std::ofstream(folder / file) << Named(text);
    }

    // A metadata text with the folder's name in place of "minimaps".
    std::string Named(std::string text) const {
        // The folder's name itself begins with "minimaps", so the search goes on behind the text
        // just put in; starting again from the front would find the same word for ever. In a test
        // called X, "minimaps/level.png" becomes "minimaps_X/level.png". Command names such as
        // mox_minimap_load hold no "minimaps" and pass through unchanged.
        for (std::size_t at = text.find("minimaps"); at != std::string::npos;
             at = text.find("minimaps", at + name.size())) {
            text.replace(at, 8, name);
        }
        return text;
    }

    // A 1000 by 500 picture of the world from (-1000, -1000) to (1000, 1000), loaded.
    void LoadLevel() {
        Picture("level.png", 1000, 500);
        Metadata(
            "level.json",
            R"({"image_path": "minimaps/level.png", "top": 1000, "left": -1000, "bottom": -1000, "right": 1000})");
        ASSERT_EQ(Run(Named("mox_minimap_load minimaps/level")),
                  std::vector<std::string>{"Minimap loaded!\n"});
    }

    std::string name;
    fs::path folder;
};

TEST_F(MinimapInTestbed, DrawsThePictureInTheCornerWithAMarkerWhereThePlayerIs) {
    LoadLevel();
    // The frame is drawn before the marker, so rects[0] is the frame and rects[1] the marker. The
    // 1000 by 500 picture is scaled to fit a width of 500, which makes the frame 500 by 250, from
    // 1280 - 10 - 500 = 770 to 1270.
    const auto rects = Calls(kTestbedFilledRect);
    ASSERT_EQ(rects.size(), 2u);
    // 500 by 250, 10 pixels from the right and top edges of the 1280 by 720 screen.
    EXPECT_EQ((std::vector<int>{rects[0].x0, rects[0].y0, rects[0].x1, rects[0].y1}),
              (std::vector<int>{770, 10, 1270, 260}));
    EXPECT_EQ(rects[0].color, (DrawColor{0, 0, 0, 192}));
    // The picture lies 5 pixels inside the frame on each side, 490 by 240, so its middle is (1020,
    // 135). The marker is 10 pixels square round that point, from (1015, 130) to (1025, 140).
    const auto pictures = Calls(kTestbedTexturedRect);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ((std::vector<int>{pictures[0].x0, pictures[0].y0, pictures[0].x1, pictures[0].y1}),
              (std::vector<int>{775, 15, 1265, 255}));
    // The player stands at the world's origin, the middle of the mapped area.
    EXPECT_EQ((std::vector<int>{rects[1].x0, rects[1].y0, rects[1].x1, rects[1].y1}),
              (std::vector<int>{1015, 130, 1025, 140}));
    EXPECT_EQ(rects[1].color, (DrawColor{255, 0, 0, 255}));

    const auto paint = testbed::LastPaint(host, 0);
    const std::string png = (folder / "paint.png").string();
    std::string error;
    ASSERT_TRUE(testbed::WritePaintPicture(host, *paint, 1280, 720, png, error)) << error;
    std::vector<unsigned char> pixels;
    unsigned width = 0;
    unsigned height = 0;
    ASSERT_EQ(lodepng::decode(pixels, width, height, png), 0u);
    // The decoded picture has four bytes a pixel, row after row; alpha is left out of the
    // comparison. The three points below fall inside the marker, on the picture away from the
    // marker, and outside the frame.
    auto at = [&](int x, int y) {
        const auto* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(at(1020, 135), (std::vector<int>{255, 0, 0})) << "the marker";
    EXPECT_EQ(at(900, 100), (std::vector<int>{0, 200, 0})) << "the picture";
    EXPECT_EQ(at(100, 100), (std::vector<int>{40, 44, 52})) << "the screen elsewhere";

    // A second load of the same picture creates no texture.
    const int textures =
        static_cast<int>(testbed::StrayCalls(host).PluginCalls(kTestbedCreateTexture).size());
    // The same metadata file, this time with its extension written out: the command takes the name
    // with or without .json. Only the number of texture creations before and after is compared.
    Run(Named("mox_minimap_load minimaps/level.json"));
    EXPECT_EQ(static_cast<int>(testbed::StrayCalls(host).PluginCalls(kTestbedCreateTexture).size()),
              textures);
}

// Sizes and positions past the screen are clamped, not wrapped round: the frame and the picture
// keep their corners in order and the picture inside the frame.
TEST_F(MinimapInTestbed, HugeSizesAndPositionsKeepThePictureInsideItsFrame) {
    LoadLevel();
    const char* const settings[] = {
        "mox_minimap_max_width 2147483520; mox_minimap_max_height 2147483520; mox_minimap_x 10",
        "mox_minimap_max_width 2147483520; mox_minimap_max_height 2147483520; mox_minimap_x 2147483520",
        "mox_minimap_max_height 2147483520; mox_minimap_y 2147483520",
    };
    for (const char* setting : settings) {
        // Each round first goes back to the same four values, so nothing carries over from the
        // setting before. The third setting relies on this, as it names neither the largest width
        // nor x and is tried with 500 and -10.
        host.Execute(
            "mox_minimap_max_width 500; mox_minimap_max_height 1000; mox_minimap_x -10; mox_minimap_y 10");
        host.Execute(setting);
        const auto rects = Calls(kTestbedFilledRect);
        const auto pictures = Calls(kTestbedTexturedRect);
        ASSERT_FALSE(rects.empty()) << setting;
        ASSERT_EQ(pictures.size(), 1u) << setting;
        const auto& frame = rects[0];
        const auto& picture = pictures[0];
        // The checks form a chain on each axis: frame start, picture start, picture end, frame
        // end. A sum that wrapped round to a negative number would break one of its links.
        EXPECT_LE(frame.x0, picture.x0) << setting;
        EXPECT_LE(picture.x0, picture.x1) << setting;
        EXPECT_LE(picture.x1, frame.x1) << setting;
        EXPECT_LE(frame.y0, picture.y0) << setting;
        EXPECT_LE(picture.y0, picture.y1) << setting;
        EXPECT_LE(picture.y1, frame.y1) << setting;
    }
}

// Extents near a float's end are finite, but the span between them is not: the player at the
// world's origin is still marked in the middle of the picture.
TEST_F(MinimapInTestbed, ExtentsNearAFloatsEndStillPlaceTheMarker) {
    Picture("level.png", 1000, 500);
    // 3.4e38 lies just below the largest float, about 3.403e38, but right minus left is 6.8e38 and
    // becomes infinite in float. Dividing by that would give 0 and put the marker at the picture's
    // edge. The expected box is the one from the test with extents of 1000.
    Metadata(
        "far.json",
        R"({"image_path": "minimaps/level.png", "top": 3.4e38, "left": -3.4e38, "bottom": -3.4e38, "right": 3.4e38})");
    ASSERT_EQ(Run(Named("mox_minimap_load minimaps/far")), std::vector<std::string>{"Minimap loaded!\n"});
    const auto rects = Calls(kTestbedFilledRect);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ((std::vector<int>{rects[1].x0, rects[1].y0, rects[1].x1, rects[1].y1}),
              (std::vector<int>{1015, 130, 1025, 140}));
}

TEST_F(MinimapInTestbed, BadFilesReportTheirFaultAndRemoveTheMinimap) {
    Picture("level.png", 10, 10);
    // Only one side is too long, so the limit must hold for each side by itself and not just for
    // the number of pixels.
    Picture("huge.png", 4097, 1);
    Metadata("good.json",
             R"({"image_path": "minimaps/level.png", "top": 1, "left": 0, "bottom": 0, "right": 1})");
    Metadata("top.json",
             R"({"image_path": "minimaps/level.png", "top": "1", "left": 0, "bottom": 0, "right": 1})");
    Metadata("path.json", R"({"image_path": 5, "top": 1, "left": 0, "bottom": 0, "right": 1})");
    Metadata("broken.json", R"({"image_path": )");
    Metadata("absolute.json",
             R"({"image_path": "/etc/hosts", "top": 1, "left": 0, "bottom": 0, "right": 1})");
    // One folder down and two up ends above the game directory, although the path starts inside
    // it.
    Metadata("climbs.json",
             R"({"image_path": "minimaps/../../x.png", "top": 1, "left": 0, "bottom": 0, "right": 1})");
    Metadata("huge.json",
             R"({"image_path": "minimaps/huge.png", "top": 1, "left": 0, "bottom": 0, "right": 1})");
    // More than 70 KiB of spaces before an empty object. As JSON this would parse and then lack
    // its fields, so the expected "Failed to read" shows that the length is refused before
    // parsing.
    Metadata("long.json", std::string(70 * 1024, ' ') + "{}");
    // 1e300 is a number to a JSON parser but beyond a float, as is the -3.5e38 in the next file.
    // Both are reported like a value of the wrong type. The test above has the other side of the
    // limit, where 3.4e38 still loads.
    Metadata("far.json",
             R"({"image_path": "minimaps/level.png", "top": 1, "left": 1e300, "bottom": 0, "right": 1})");
    Metadata("beyond.json",
             R"({"image_path": "minimaps/level.png", "top": 1, "left": 0, "bottom": -3.5e38, "right": 1})");

    // The expected lines are written with the plain folder name and go through Named in the loop,
    // as the metadata and the commands do, so that all three speak of this test's own folder.
    const std::string base = host.GameDirectory() + "/minimaps/";
    struct Case {
        const char* name;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"top",
         {"Expected 'top' of type 'number' in " + base + "top.json\n", "Failed to load minimap metadata\n"}},
        {"path",
         {"Expected 'image_path' of type 'string' in " + base + "path.json\n",
          "Failed to load minimap metadata\n"}},
        {"broken", {"Failed to parse " + base + "broken.json\n", "Failed to load minimap metadata\n"}},
        {"far",
         {"Expected 'left' of type 'number' in " + base + "far.json\n", "Failed to load minimap metadata\n"}},
        {"beyond",
         {"Expected 'bottom' of type 'number' in " + base + "beyond.json\n",
          "Failed to load minimap metadata\n"}},
        {"missing", {"Failed to open " + base + "missing.json\n", "Failed to load minimap metadata\n"}},
        {"long", {"Failed to read " + base + "long.json\n", "Failed to load minimap metadata\n"}},
        {"absolute",
         {"The minimap image must lie below the game directory: /etc/hosts\n",
          "Failed to load minimap image\n"}},
        {"climbs",
         {"The minimap image must lie below the game directory: minimaps/../../x.png\n",
          "Failed to load minimap image\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A good minimap is loaded before each bad file. Without it the check for an empty paint
        // would also pass if a failed load left the screen as it was.
        EXPECT_EQ(Run(Named("mox_minimap_load minimaps/good")),
                  std::vector<std::string>{"Minimap loaded!\n"});
        std::vector<std::string> expected;
        for (const auto& line : c.expected) {
            expected.push_back(Named(line));
        }
        EXPECT_EQ(Run(Named(std::string("mox_minimap_load minimaps/") + c.name)), expected);
        EXPECT_TRUE(Calls(kTestbedTexturedRect).empty()) << "a failed load removes the minimap";
    }
    const auto huge = Run(Named("mox_minimap_load minimaps/huge"));
    ASSERT_EQ(huge.size(), 2u) << testing::PrintToString(huge);
    EXPECT_NE(huge[0].find("4097 x 1"), std::string::npos) << huge[0];
    // This asks for the lines since the mark set by the Run above, so it has to stand before the
    // next Run. The picture's size is sought in the first line, and the rest of that wording is
    // left open.
    EXPECT_EQ(plugin.NewLines()[0].function, "Warning");
    EXPECT_EQ(huge[1], "Failed to load minimap image\n");
    EXPECT_EQ(Run("mox_minimap_load"),
              std::vector<std::string>{"mox_minimap_load <filename> - load a minimap from a JSON file.\n"});
}

TEST(MinimapImagePath, StaysBelowTheGameDirectory) {
    struct Case {
        const char* path;
        bool safe;
    };
    // Two dots are refused only as a whole path component, between either kind of slash:
    // "a..b.png" is accepted, while "a/.." is refused even though it does not leave the directory.
    // A leading slash or backslash, a drive letter and an empty path are refused as well.
    const Case cases[] = {{"maps/a.png", true}, {"a..b.png", true},  {"/abs.png", false},
                          {"\\abs.png", false}, {"C:/a.png", false}, {"../a.png", false},
                          {"a/../../b", false}, {"a\\..\\b", false}, {"a/..", false},
                          {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(MinimapHud::IsSafeImagePath(c.path), c.safe) << c.path;
    }
}

// --- least portals -----------------------------------------------------------------------------

TEST_F(DisplaysInTestbed, LeastPortalsCountEndsOneDigitInsideTheRightEdge) {
    // The counter's own font index (92 by default) names no font of the stand-in scheme.
    host.Execute("mox_lphud 1; mox_lphud_font 0");
    struct Case {
        int count;
        int digits;
    };
    // The label's distance d from the box's left edge is the unit for the number's place too. With
    // 7 the number starts at x1 - 2d, with 12 at x1 - 3d. The 0 is entered with no digits, so it
    // starts at x1 - d.
    for (const Case c : {Case{0, 0}, Case{7, 1}, Case{12, 2}}) {
        host.Execute("mox_lphud_set " + std::to_string(c.count));
        const auto rects = Calls(kTestbedFilledRect);
        const auto texts = Calls(kTestbedText);
        ASSERT_EQ(rects.size(), 1u);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].text, "Portals:");
        EXPECT_EQ(texts[1].text, std::to_string(c.count));
        const int d = texts[0].x0 - rects[0].x0;
        EXPECT_GT(d, 0);
        EXPECT_EQ(texts[1].x0, rects[0].x1 - d * (c.digits + 1)) << c.count;
    }
    EXPECT_EQ(Run("mox_lphud_set"), std::vector<std::string>{"you twat.\n"});
    EXPECT_EQ(Run("mox_lphud_set -3"), std::vector<std::string>{"The portal count cannot be negative.\n"});
    // Neither the missing nor the negative argument changed the count: it is still the 12 from the
    // last round of the loop.
    EXPECT_EQ(Calls(kTestbedText)[1].text, "12");

    // Turning the counter off and on starts it again at 0.
    host.Execute("mox_lphud 0");
    EXPECT_TRUE(Calls(kTestbedText).empty());
    host.Execute("mox_lphud 1");
    EXPECT_EQ(Calls(kTestbedText)[1].text, "0");

    // A new map keeps the count.
    host.Execute("mox_lphud_set 4");
    host.LoadMap("sp_a1_intro2");
    host.RunFrames(3);
    EXPECT_EQ(Calls(kTestbedText)[1].text, "4");

    // The first word, top, ends up in the y variable and the second, left, in the x variable.
    host.Execute("mox_lphud_setpos top left");
    EXPECT_EQ(plugin.Value("mox_lphud_x"), "left");
    EXPECT_EQ(plugin.Value("mox_lphud_y"), "top");
}

TEST_F(DisplaysInTestbed, LeastPortalsCountsThePortalsThePlayerPlaces) {
    host.Execute("mox_lphud 1; mox_lphud_font 0");
    EXPECT_EQ(Calls(kTestbedText)[1].text, "0");
    host.RunLine("@portal 0 blue 100 0 64");
    host.RunLine("@portal 0 orange 0 100 64");
    host.RunFrames(2);
    EXPECT_EQ(Calls(kTestbedText)[1].text, "2") << "each placed portal adds one";

    // A count set to the largest number stays there.
    host.Execute("mox_lphud_set 2147483647");
    host.RunLine("@portal 0 blue 0 -100 64");
    host.RunFrames(2);
    EXPECT_EQ(Calls(kTestbedText)[1].text, "2147483647");
}

// --- physics shadows ---------------------------------------------------------------------------

TEST_F(DisplaysInTestbed, ShadowCommandsCheckDemoCheatsAndArgumentsAndChangeOneShadow) {
    EXPECT_EQ(Run("mox_vphys_setspin 1 5"),
              std::vector<std::string>{"Cannot use mox_vphys_setspin without sv_cheats set to 1.\n"});
    // Cheats are switched on only here, after the first command has been refused without them.
    // From this point a command gets as far as the checks of its arguments.
    host.Execute("sv_cheats 1; mox_vphys_hud 1");
    EXPECT_EQ(Run("mox_vphys_setspin 1"),
              std::vector<std::string>{"mox_vphys_setspin <hitbox> <angvel> - sets rotation speed to either "
                                       "standing (0) or crouching (1) havok collision shadow\n"});
    // 1e999 is beyond a double and reads as infinity, so it is a number by its form and must be
    // caught by the test for finite values.
    EXPECT_EQ(Run("mox_vphys_setspin 1 1e999"),
              std::vector<std::string>{"The value must be a finite number.\n"});
    // Spin and gravity go to shadow 1, the crouching one, and the angle to shadow 0, the standing
    // one. Each change can then be looked for in one block of lines, and the standing spin below
    // must still begin with 0.
    EXPECT_TRUE(Run("mox_vphys_setspin 1 5").empty());
    EXPECT_TRUE(Run("mox_vphys_setangle 0 45").empty());
    EXPECT_TRUE(Run("mox_vphys_setgravity 1 0").empty());

    std::vector<std::string> texts;
    for (const auto& call : Calls(kTestbedText)) {
        texts.push_back(call.text);
    }
    ASSERT_EQ(texts.size(), 18u) << testing::PrintToString(texts);
    EXPECT_EQ(texts[0].rfind("m_hTractorBeam: ", 0), 0u);
    EXPECT_EQ(texts[2].rfind("m_pShadowStand (0X", 0), 0u) << texts[2];
    EXPECT_EQ(texts[4].substr(texts[4].size() - 9), ", 45.000)") << "standing angle's third component";
    EXPECT_EQ(texts[6].rfind("angVel: (0.000, ", 0), 0u) << "the standing shadow keeps its spin";
    EXPECT_EQ(texts[10].rfind("m_pShadowCrouch (0X", 0), 0u) << texts[10];
    EXPECT_EQ(texts[14].rfind("angVel: (5.000, ", 0), 0u) << texts[14];
    EXPECT_EQ(texts[16], "IsGravityEnabled(): false");
}

// --- aim point and watermark -------------------------------------------------------------------

TEST_F(DisplaysInTestbed, AimPointMarksTheFloorAndFreezesPoints) {
    host.Execute("sv_cheats 1; mox_aim_point_hud 1");
    // Turning the display on draws nothing until a frame runs, and no Calls has come in between,
    // so there is no point to freeze yet.
    EXPECT_EQ(Run("mox_aim_point_add"), std::vector<std::string>{"Cannot freeze aimpoint; no point\n"})
        << "before any paint there is no point";
    // A pitch of 90 degrees looks straight down. From an eye at (0, 0, 64) the ray meets the floor
    // at the origin, which makes the expected point all zeros.
    const float down[3] = {90.0f, 0.0f, 0.0f};
    host.Function<int (*)(int, const float*)>("engine", "Testbed_Engine_SetViewAngles")(0, down);
    const float eye[3] = {0.0f, 0.0f, 64.0f};
    host.Function<void (*)(const float*, const float*, float)>("engine", "Testbed_Engine_SetView")(eye, down,
                                                                                                   90.0f);
    // The overlay's record is emptied just before the one frame that Calls runs, so the lines
    // counted below belong to a single paint.
    host.RunLine("@overlay clear");
    const auto texts = Calls(kTestbedText);
    ASSERT_EQ(texts.size(), 1u);
    // Starting from 1 and not 0 keeps a number that was never read from passing as the expected
    // zero.
    float point[3] = {1, 1, 1};
    ASSERT_EQ(std::sscanf(texts[0].text.c_str(), "%f %f %f", &point[0], &point[1], &point[2]), 3)
        << texts[0].text;
    // The blank before 0.000 belongs to the check: a height printed as -0.000 would fail it.
    EXPECT_EQ(texts[0].text.substr(texts[0].text.size() - 6), " 0.000") << texts[0].text;
    EXPECT_NEAR(point[0], 0.0f, 1e-3f);
    EXPECT_NEAR(point[1], 0.0f, 1e-3f);
    auto call = host.Function<int (*)(int, char*, int)>("engine", "Testbed_Engine_OverlayCall");
    std::vector<std::string> lines;
    char text[512];
    // The number of lines is not known beforehand; a negative result from the call ends the list.
    for (int i = 0; call(i, text, sizeof(text)) >= 0; ++i) {
        lines.emplace_back(text);
    }
    ASSERT_EQ(lines.size(), 6u) << "the upward axis is the floor's normal: " << testing::PrintToString(lines);
    EXPECT_NE(lines[5].find("color=255 0 0 255 nodepth=0 duration=0.06"), std::string::npos) << lines[5];
    // The last line reaches from the floor at height 0 to height 7, along the floor's upward
    // normal.
    EXPECT_NE(lines[5].find(" 0 7)"), std::string::npos) << lines[5];

    EXPECT_TRUE(Run("mox_aim_point_add").empty());
    EXPECT_EQ(Calls(kTestbedText).size(), 2u) << "the frozen point and the current one";
    EXPECT_EQ(Run("mox_aim_point_clear"), std::vector<std::string>{"Unfreezing all aimpoints\n"});
    EXPECT_EQ(Calls(kTestbedText).size(), 1u);
}

TEST_F(DisplaysInTestbed, TheWatermarkDrawsNothing) {
    EXPECT_TRUE(Calls(kTestbedText).empty());
    EXPECT_TRUE(Calls(kTestbedFilledRect).empty());
}

// --- crosshair and quick-HUD -------------------------------------------------------------------

std::vector<int> Box(const DrawCall& call) {
    return {call.x0, call.y0, call.x1, call.y1};
}

TEST_F(DisplaysInTestbed, CustomCrosshairBarsAndDotAroundTheScreenCentre) {
    EXPECT_TRUE(Calls(kTestbedFilledRect).empty()) << "nothing while every mode is 0";
    host.Execute("mox_crosshair_mode 1");
    auto bars = Calls(kTestbedFilledRect);
    // Left, right, top, bottom and dot, in that order. The centre pixel covers 640 to 641, so the
    // left bar ends at 640 - 5 = 635 while the right one starts at 641 + 5 = 646. A thickness of 0
    // still gives bars one pixel thick.
    ASSERT_EQ(bars.size(), 5u);
    // The 1280 by 720 screen's centre is (640, 360); gap 5, size 5, thickness 0.
    EXPECT_EQ(Box(bars[0]), (std::vector<int>{630, 360, 635, 361}));
    EXPECT_EQ(Box(bars[1]), (std::vector<int>{646, 360, 651, 361}));
    EXPECT_EQ(Box(bars[2]), (std::vector<int>{640, 350, 641, 355}));
    EXPECT_EQ(Box(bars[3]), (std::vector<int>{640, 366, 641, 371}));
    EXPECT_EQ(Box(bars[4]), (std::vector<int>{640, 360, 641, 361}));
    EXPECT_EQ(bars[0].color, (DrawColor{0, 255, 0, 255}));
    EXPECT_TRUE(bars[0].drawing);
    host.Execute("cl_crosshair_t 1; cl_crosshairdot 0");
    bars = Calls(kTestbedFilledRect);
    // With the top bar gone the bottom one moves up from index 3 to 2, and its box must be the
    // same as before.
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(Box(bars[2]), (std::vector<int>{640, 366, 641, 371}))
        << "only the top bar and the dot are gone";
}

TEST_F(DisplaysInTestbed, QuickHudCirclesFollowThePlacedPortals) {
    host.Execute("mox_quickhud_mode 1");
    auto circles = Calls(kTestbedCircle);
    // The circles stand 45 pixels either side of the centre, at 595 and 685, blue on the left and
    // orange on the right.
    ASSERT_EQ(circles.size(), 2u) << "a dual portal gun with no portal placed: two outlines";
    EXPECT_EQ(circles[0].x0, 595);
    EXPECT_EQ(circles[0].color, (DrawColor{111, 184, 255, 255}));
    EXPECT_EQ(circles[1].x0, 685);
    EXPECT_EQ(circles[1].color, (DrawColor{255, 184, 86, 255}));

    host.RunLine("@portal 0 blue 100 0 64");
    circles = Calls(kTestbedCircle);
    ASSERT_EQ(circles.size(), 1u) << "the blue circle is filled now";
    EXPECT_EQ(circles[0].x0, 685);
    // A filled circle is drawn as a row of lines and not as a circle call, so the blue one leaves
    // the circle list and turns up among the lines.
    EXPECT_FALSE(Calls(kTestbedLine).empty());

    // With cheats the first game's style tests the aimed surface instead: the floor takes portals,
    // a surface flagged as taking none does not.
    host.Execute("mox_quickhud_mode 0; mox_crosshair_P1 1; sv_cheats 1");
    const float down[3] = {90.0f, 0.0f, 0.0f};
    host.Function<int (*)(int, const float*)>("engine", "Testbed_Engine_SetViewAngles")(0, down);
    // No outline is left because the floor under the view takes portals; both circles are filled.
    // The box flagged as taking none then turns both back into outlines.
    EXPECT_TRUE(Calls(kTestbedCircle).empty());
    host.RunLine("@box -50 -50 0 50 50 10 glass 32");
    EXPECT_EQ(Calls(kTestbedCircle).size(), 2u);

    host.RunLine("@fire - weapon_portalgun Kill void 0");
    host.RunFrames(1);
    EXPECT_TRUE(Calls(kTestbedCircle).empty()) << "without a held portal gun nothing is drawn";
    EXPECT_TRUE(Calls(kTestbedLine).empty());
}

// Sums of huge settings do not wrap round: every bar stays on its side of the centre, ordered, and
// the quick-HUD's circles stay left and right of it and below it. (2147483520 is the largest
// value below 2^31 that the engine's float variables hold; 2147483647 reads as INT_MIN.)
TEST_F(DisplaysInTestbed, HugeCrosshairAndQuickHudSettingsKeepEveryShapeOnItsSide) {
    host.Execute("mox_crosshair_mode 1; mox_quickhud_mode 1");
    const char* const settings[] = {
        "cl_crosshairgap 2000000000; cl_crosshairsize 2000000000",
        "cl_crosshairsize 2147483520",
        "cl_crosshairgap 2147483520; cl_crosshairsize 2147483520; cl_crosshairthickness 2147483520",
        "mox_quickhud_x 2147483520; mox_quickhud_y 2147483520",
    };
    for (const char* setting : settings) {
        host.Execute(setting);
        const auto bars = Calls(kTestbedFilledRect);
        ASSERT_EQ(bars.size(), 5u) << setting;
        for (const auto& bar : bars) {
            EXPECT_LE(bar.x0, bar.x1) << setting;
            EXPECT_LE(bar.y0, bar.y1) << setting;
        }
        // The indices stand for left, right, top and bottom, which is why the number of bars is
        // checked first. A sum past the integer range would change sign and throw its bar to the
        // other side of 640 or 360.
        EXPECT_LE(bars[0].x1, 640) << setting;
        EXPECT_GE(bars[1].x0, 640) << setting;
        EXPECT_LE(bars[2].y1, 360) << setting;
        EXPECT_GE(bars[3].y0, 360) << setting;
        const auto circles = Calls(kTestbedCircle);
        ASSERT_EQ(circles.size(), 2u) << setting;
        EXPECT_LE(circles[0].x0, 640) << setting;
        EXPECT_GE(circles[1].x0, 640) << setting;
        EXPECT_GE(circles[0].y0, 360) << setting;
        host.Execute("cl_crosshairgap 5; cl_crosshairsize 5; cl_crosshairthickness 0; mox_quickhud_x 45; "
                     "mox_quickhud_y 0");
    }
}

// A quick-HUD circle larger than the screen is drawn as large as the screen's larger side, an
// outline as a filled one (which costs a line per pixel of its height); a negative size draws none.
TEST_F(DisplaysInTestbed, QuickHudCirclesAreNoLargerThanTheScreen) {
    host.Execute("mox_quickhud_mode 1");
    // With only the blue portal placed, one paint holds both kinds of circle, a blue disc and an
    // orange outline, so each size is tested on both at once.
    host.RunLine("@portal 0 blue 100 0 64");
    // A radius of -1 in this table means that nothing is drawn. 1280 and 1281 lie on either side
    // of the limit, the wider side of the 1280 by 720 screen. 2147483647 must give the largest
    // circle and -2147483648 none, so the two may not be read as the same integer.
    const struct {
        const char* size;
        float radius;
    } cases[] = {{"8", 8.0f},       {"1280", 1280.0f},   {"1281", 1280.0f}, {"2147483647", 1280.0f},
                 {"1e20", 1280.0f}, {"3.4e38", 1280.0f}, {"-5", -1.0f},     {"-2147483648", -1.0f},
                 {"-1e20", -1.0f}};
    for (const auto& c : cases) {
        host.Execute(std::string("mox_quickhud_size ") + c.size);
        const auto outlines = Calls(kTestbedCircle);
        const auto lines = Calls(kTestbedLine);
        if (c.radius < 0.0f) {
            EXPECT_TRUE(outlines.empty()) << c.size;
            EXPECT_TRUE(lines.empty()) << c.size;
            continue;
        }
        ASSERT_EQ(outlines.size(), 1u) << c.size << ": the orange portal's outline";
        EXPECT_EQ(outlines[0].radius, c.radius) << c.size;
        // A disc of radius r takes one line for each row from -r to r: 17 lines for 8 and 2561 for
        // 1280. Without the limit a huge size would cost billions of lines.
        EXPECT_EQ(lines.size(), 2 * static_cast<std::size_t>(c.radius) + 1) << c.size << ": the blue disc";
    }
}

// Adds two folders of its own to the fixture: one for single pictures, one for the numbered
// quick-HUD sets. Their names carry the test's name, and Picture chooses the folder by how the
// file name begins.
class TexturesInTestbed : public DisplaysInTestbed {
protected:
    void SetUp() override {
        DisplaysInTestbed::SetUp();
        name = std::string("textures_") + testing::UnitTest::GetInstance()->current_test_info()->name();
        folder = fs::path(host.GameDirectory()) / name;
        fs::create_directories(folder);
        // The quick-HUD sets in a folder of their own: a scan stops at a folder's first picture.
        sets = fs::path(host.GameDirectory()) / (name + "_sets");
        fs::create_directories(sets);
    }
    void TearDown() override {
        fs::remove_all(folder);
        fs::remove_all(sets);
    }

    void Picture(const std::string& file) {
        std::vector<unsigned char> rgba(4 * 4 * 4, 255);
        // A name that begins with "set" goes to the folder of sets and other names to the first
        // one, so a single picture must not be given such a name.
        const fs::path path = file.rfind("set", 0) == 0 ? sets / file : folder / file;
        ASSERT_EQ(lodepng::encode(path.string(), rgba, 4, 4), 0u);
    }

    std::string name;
    fs::path folder;
    fs::path sets;
};

TEST_F(TexturesInTestbed, CrosshairAndQuickHudPicturesLoadOrSayWhichFileFailed) {
    host.Execute("mox_crosshair_mode 2; mox_quickhud_mode 2; cl_crosshairsize 10");
    EXPECT_TRUE(Calls(kTestbedTexturedRect).empty()) << "no picture loaded yet";

    // The expected path has no extension although the command below gives one: the .png is taken
    // off before the message is made.
    const std::string missing = host.GameDirectory() + "/" + name + "/none";
    EXPECT_EQ(Run("mox_crosshair_set_texture " + name + "/none.png"),
              std::vector<std::string>{"Failed to load \"" + missing +
                                       "\"\nMake sure both the path and the filename are correct.\n"});
    EXPECT_EQ(plugin.NewLines()[0].function, "Warning");
    EXPECT_TRUE(Calls(kTestbedTexturedRect).empty());

    Picture("cross.png");
    EXPECT_TRUE(Run("mox_crosshair_set_texture " + name + "/cross.png").empty())
        << "the name with .png is the same";
    auto pictures = Calls(kTestbedTexturedRect);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(Box(pictures[0]), (std::vector<int>{635, 355, 645, 365}));

    // The third of four pictures is left out on purpose. The message must name that file, and the
    // two found before it must not be drawn as half a set.
    Picture("set1.png");
    Picture("set2.png");
    Picture("set4.png");
    const std::string third = host.GameDirectory() + "/" + name + "_sets/set3.png";
    EXPECT_EQ(Run("mox_quickhud_set_texture " + name + "_sets/set"),
              std::vector<std::string>{"Failed to load \"" + third +
                                       "\"\nMake sure both the path and the filename are correct.\n"});
    EXPECT_EQ(Calls(kTestbedTexturedRect).size(), 1u)
        << "only the crosshair: the quick-HUD set is not loaded";
    Picture("set3.png");
    EXPECT_TRUE(Run("mox_quickhud_set_texture " + name + "_sets/set").empty());
    pictures = Calls(kTestbedTexturedRect);
    // The crosshair comes first and the two quick-HUD images after it.
    ASSERT_EQ(pictures.size(), 3u);
    // Size 15 halves to 7; the images stand 45 pixels beside the centre.
    EXPECT_EQ(Box(pictures[1]), (std::vector<int>{581, 353, 595, 367}));
    EXPECT_EQ(Box(pictures[2]), (std::vector<int>{685, 353, 699, 367}));

    // The string made from out stops at the first terminator, so only the first suggestion is
    // compared. The check ends at "textures_" because the cut falls within the test's long name.
    char out[64 * 64 + 64] = {};
    host.Function<int (*)(const char*, char*, int)>("vstdlib", "Testbed_Cvar_Complete")(
        ("mox_quickhud_set_texture " + name).c_str(), out, sizeof(out));
    // The set's name (cut to the engine's 63 characters) is offered.
    EXPECT_EQ(std::string(out).find("mox_quickhud_set_texture textures_"), 0u) << out;
}

// --- portal gun ---------------------------------------------------------------------------------

TEST_F(DisplaysInTestbed, PortalGunLinesShowTheLinkageAndBothPortals) {
    host.Execute("sv_cheats 1; mox_portalgun_hud 1");
    host.RunLine("@portal 0 orange 1 2 3");
    auto texts = Calls(kTestbedText);
    // One line for the linkage and two for each portal, its handle line and its origin. Only the
    // orange portal was placed, yet the primary one also exists and is shown, coloured as closed.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0].text, "linkage: 0");
    EXPECT_EQ(texts[1].text.rfind("primary: 0x", 0), 0u) << texts[1].text;
    EXPECT_EQ(texts[1].color, (DrawColor{255, 200, 150, 255})) << "a closed portal";
    EXPECT_EQ(texts[2].x0, texts[1].x0 + 20) << "each existing portal's origin below it";
    EXPECT_EQ(texts[3].text.rfind("secondary: 0x", 0), 0u);
    EXPECT_EQ(texts[3].color, (DrawColor{150, 255, 150, 255})) << "an open portal";
    EXPECT_EQ(texts[4].text, "1.000, 2.000, 3.000");
    host.RunLine("@fire - weapon_portalgun Kill void 0");
    host.RunFrames(1);
    texts = Calls(kTestbedText);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "no held portalgun");
}

// A game's font may be far taller than the testbed's: the lines below a high first line stay below
// it, within the displays' range, rather than wrapping round to the top.
TEST_F(DisplaysInTestbed, PortalGunLinesOfATallFontStayBelowAHighFirstLine) {
    auto setTall = host.Function<void (*)(int, int)>("vguimatsurface", "Testbed_Draw_SetFontTall");
    // The heights are set for a whole range of fonts, so the test need not know which of them the
    // display draws with. A first line at 2000000000 plus one height of 1000000000 is already past
    // the largest 32-bit int.
    for (int font = 1; font <= 100; ++font) {
        setTall(font, 1000000000);
    }
    host.Execute("sv_cheats 1; mox_portalgun_hud 1; mox_portalgun_hud_y 2000000000");
    host.RunLine("@portal 0 orange 1 2 3");
    const auto texts = Calls(kTestbedText);
    ASSERT_EQ(texts.size(), 5u);
    for (const auto& text : texts) {
        EXPECT_EQ(text.y0, LargestPixel) << text.text;
    }
}

// Another weapon's record is not a portal gun's: its bytes where a portal gun keeps the portal
// handles are not read as portals.
TEST_F(DisplaysInTestbed, AWeaponThatIsNoPortalGunShowsNoHeldPortalGun) {
    host.Execute("sv_cheats 1; mox_portalgun_hud 1");
    // A portal stands in the world here too, so the single line below comes from the kind of
    // weapon held and not from a lack of portals. It is the same text as when the gun has been
    // removed.
    host.RunLine("@portal 0 orange 1 2 3");
    host.RunLine("@player 0 otherweapon 1");
    host.RunFrames(1);
    const auto texts = Calls(kTestbedText);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "no held portalgun");
    EXPECT_EQ(texts[0].color, (DrawColor{255, 150, 150, 255}));
}

} // namespace
