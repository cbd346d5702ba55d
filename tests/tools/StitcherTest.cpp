// The image stitcher in the testbed: the render settings it takes over, a region selected with the
// mouse and captured from the screen, the viewer's keys, and the exported TGA images and JSON
// read back byte by byte; its composition rules on regions laid out here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/GameRecords.hpp"
#include "host/DrawRecord.hpp"
#include "support/PluginInTestbed.hpp"
#include "tools/Stitcher.hpp"

namespace {

using support::PluginInTestbed;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, so callers check the size before they index
// into it.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Joins two bytes with the low one first, the order of the 16-bit fields in a TGA header.
int Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8);
}

// The folder the export goes to is the process's current one: each test gets a fresh one, or the
// one MOX_PERIPHERY_FILES names, where outside readers look at the files afterwards.
class StitcherInTestbed : public testing::Test {
protected:
    void SetUp() override {
        const char* kept = std::getenv("MOX_PERIPHERY_FILES");
        keep = kept != nullptr;
        folder = keep ? fs::path(kept)
                      : fs::temp_directory_path() /
                            ("mox-stitch-" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(folder);
        // Remembered before the change below, since TearDown has to put the whole process back for
        // the tests that follow.
        previous = fs::current_path();
        fs::current_path(folder);
        ASSERT_TRUE(plugin.Load());
        host.LoadMap("sp_a1_intro1");
        host.RunFrames(2);
        // A fixed position makes world coordinates predictable: the view is centred on x 100 and y
        // 200, and the expected regions follow from that.
        host.RunLine("@player 0 pos 100 200 0");
        host.RunFrames(1);
    }
    void TearDown() override {
        // Switched off with one more frame to act on it, while the plugin is still loaded.
        host.Execute("mox_stitcher 0");
        host.RunFrames(1);
        // The process leaves the folder before it is deleted, as some systems refuse to remove a
        // current directory.
        fs::current_path(previous);
        if (!keep) {
            fs::remove_all(folder);
        }
    }

    // Each change gets a frame of its own, so the press and release of a Tap are never folded into
    // the same frame.
    void Key(const std::string& key, bool down) {
        host.RunLine("@button " + key + (down ? " down" : " up"));
        host.RunFrames(1);
    }
    void Tap(const std::string& key) {
        Key(key, true);
        Key(key, false);
    }
    void Turn(float yaw, float pitch) {
        host.Function<void (*)(int, float, float)>("client", "Testbed_Client_SetTurn")(0, yaw, pitch);
    }

    // Drags the mouse from the screen's centre 50 pixels right and down, then captures.
    void CaptureSquare() {
        Key("MOUSE_LEFT", true);
        // Each frame the mouse moves 10 counts right and 10 down.
        Turn(-0.22f, 0.22f);
        // Five frames of 10 counts move the cursor from (640,360) to (690,410). The turn is then
        // set to zero before the button is let go, because releasing it and tapping ENTER run
        // frames too and would stretch the rectangle.
        host.RunFrames(5);
        Turn(0.0f, 0.0f);
        Key("MOUSE_LEFT", false);
        Tap("ENTER");
    }

    std::vector<testbed::DrawCall> Painted(int kind) {
        // No paint yet and a paint without calls of this kind both give an empty list.
        auto paint = testbed::LastPaint(host, 0);
        return paint ? paint->PluginCalls(kind) : std::vector<testbed::DrawCall>{};
    }

    PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
    fs::path folder;
    fs::path previous;
    bool keep = false;
};

TEST_F(StitcherInTestbed, TakesOverTheRenderSettingsWithCheatsAndGivesThemBack) {
    host.Execute("mox_stitcher 1");
    host.RunFrames(1);
    // The variable alone is not enough. Once cheats are on, the next frame takes the settings over
    // without the stitcher being switched on again.
    EXPECT_EQ(plugin.Value("r_novis"), "0") << "without cheats the stitcher stays off";
    host.Execute("sv_cheats 1");
    host.RunFrames(1);
    const char* names[] = {"r_portalsopenall", "r_novis",      "r_drawviewmodel", "gl_clear",
                           "crosshair",        "mat_specular", "fog_override",    "fog_enable"};
    // Matches names by index, as does the list of earlier values below it; a setting added to one
    // has to be added to all three, and to the loops' count of 8.
    const char* taken[] = {"1", "1", "0", "1", "0", "0", "1", "0"};
    const char* before[] = {"0", "0", "1", "0", "1", "1", "0", "1"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(plugin.Value(names[i]), taken[i]) << names[i];
    }
    EXPECT_TRUE(Painted(kTestbedText).empty()) << "the stitcher owns the screen";
    // The view looks straight down from 100 units above the player, orthographic over the screen.
    game::ViewSetup view{};
    ASSERT_TRUE(
        host.Function<bool (*)(int, game::ViewSetup*)>("client", "Testbed_Client_LastView")(0, &view));
    EXPECT_EQ((std::vector<float>{view.origin[0], view.origin[1], view.origin[2]}),
              (std::vector<float>{100.0f, 200.0f, 100.0f}));
    EXPECT_EQ((std::vector<float>{view.angles[0], view.angles[1], view.angles[2]}),
              (std::vector<float>{90.0f, 90.0f, 0.0f}));
    EXPECT_EQ(view.ortho, 1);
    // Half of 1280 by 720 to each side, so one screen pixel covers one world unit and the centre
    // pixel is the player's position.
    EXPECT_EQ((std::vector<float>{view.orthoLeft, view.orthoTop, view.orthoRight, view.orthoBottom}),
              (std::vector<float>{-640.0f, -360.0f, 640.0f, 360.0f}));
    EXPECT_EQ(view.zNear, 1.0f);
    EXPECT_EQ(view.noPostProcessing, 1);
    host.Execute("mox_stitcher 0");
    host.RunFrames(1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(plugin.Value(names[i]), before[i]) << names[i];
    }
}

TEST_F(StitcherInTestbed, CapturesTheDraggedRectangleAndExportsItFlippedWithItsMask) {
    host.Execute("sv_cheats 1; mox_stitcher 1");
    host.RunFrames(2);
    // The cursor is an arrow at the screen's centre until a selection starts.
    const auto arrow = Painted(kTestbedLine);
    ASSERT_EQ(arrow.size(), 33u);
    EXPECT_EQ(arrow[0].x0, 640);
    EXPECT_EQ(arrow[0].y0, 360);

    plugin.Mark();
    CaptureSquare();
    // The drag goes right and down from the player at (100,200). A pixel is a unit and down the
    // screen is towards smaller y, so x spans 100 to 150 and y 200 - 50 = 150 to 200.
    EXPECT_EQ(plugin.PluginPrints(),
              (std::vector<std::string>{"adding region from (100,150) to (150,200)\n",
                                        "updating maximum extents: (100,150) to (150,200)\n"}));

    // Export belongs to the viewer, so TAB has to leave the capturing view before E is pressed.
    Tap("TAB");
    const auto texts = Painted(kTestbedText);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Viewing stitch with 1 regions");
    Tap("E");

    const auto image = ReadBytes("stitch_export/image.tga");
    // An 18-byte header and four bytes for each of 50 by 50 pixels, 10018 in all. Asserted because
    // the checks below index into the buffer.
    ASSERT_EQ(image.size(), 18u + 50 * 50 * 4);
    // Type 2 is uncompressed true colour. Width and height are the words at 12 and 14, byte 16
    // holds the bits per pixel, and a descriptor of 0 at byte 17 puts the first row at the bottom.
    EXPECT_EQ(image[2], 2);
    EXPECT_EQ(Word(image, 12), 50);
    EXPECT_EQ(Word(image, 14), 50);
    EXPECT_EQ(image[16], 32);
    EXPECT_EQ(image[17], 0);
    // The stand-in's screen has blue = x and green = y; the file's rows run bottom to top.
    for (int row : {0, 17, 49}) {
        for (int column : {0, 23, 49}) {
            const std::size_t at = 18 + (static_cast<std::size_t>(row) * 50 + column) * 4;
            // A channel keeps only the low eight bits of the coordinate: column 0 is x 640, stored
            // as 128.
            EXPECT_EQ(image[at], (640 + column) & 0xFF) << row << " " << column;
            // The selection covers y 360 to 409, so file row 0 is its last screen row: 409, stored
            // as 153.
            EXPECT_EQ(image[at + 1], (410 - 1 - row) & 0xFF) << row << " " << column;
            EXPECT_EQ(image[at + 3], 0) << "the screen's alpha 255 is inverted";
        }
    }
    const auto mask = ReadBytes("stitch_export/mask.tga");
    ASSERT_EQ(mask.size(), image.size());
    // Pixels are stored blue, green, red, alpha, so these four bytes are opaque red, the FF0000
    // the JSON names for the region.
    EXPECT_EQ((std::vector<int>{mask[18], mask[19], mask[20], mask[21]}), (std::vector<int>{0, 0, 255, 255}));

    std::ifstream metaFile("stitch_export/meta.json");
    std::stringstream metaText;
    metaText << metaFile.rdbuf();
    // With exceptions off, malformed text gives a discarded value, and the assertion can then show
    // the text itself.
    const auto meta = nlohmann::json::parse(metaText.str(), nullptr, false);
    ASSERT_FALSE(meta.is_discarded()) << metaText.str();
    // The middle of the extents: (100 + 150) / 2, and (150 + 200) / 2 for y.
    EXPECT_EQ(meta["center_x"], 125.0);
    EXPECT_EQ(meta["center_y"], 175.0);
    ASSERT_EQ(meta["regions"].size(), 1u);
    EXPECT_EQ(meta["regions"][0]["mask"], "FF0000");
    EXPECT_EQ(meta["regions"][0]["x0"], 100);
    EXPECT_EQ(meta["regions"][0]["y1"], 200);
    EXPECT_EQ(metaText.str().find("},"), std::string::npos) << "no comma after the only region";
}

// Paused for ten seconds, the viewer's first step is at most a tenth of a second: zooming out
// while the stitcher comes back must not turn the zoom negative and the picture inside out.
TEST_F(StitcherInTestbed, TheFirstStepAfterALongPauseIsCapped) {
    host.Execute("sv_cheats 1; mox_stitcher 1");
    host.RunFrames(2);
    CaptureSquare();
    Tap("TAB");
    host.Execute("mox_stitcher 0");
    host.RunFrames(600);
    // Held down before the stitcher returns, so that its very first step, the one with the long
    // gap behind it, already zooms.
    host.RunLine("@button SPACE down");
    host.Execute("mox_stitcher 1");
    host.RunFrames(1);
    host.RunLine("@button SPACE up");
    const auto pictures = Painted(kTestbedTexturedRect);
    ASSERT_EQ(pictures.size(), 1u);
    // A negative zoom would swap the picture's edges, so left before right and top before bottom
    // shows that it stayed positive.
    EXPECT_LT(pictures[0].x0, pictures[0].x1);
    EXPECT_LT(pictures[0].y0, pictures[0].y1);
}

TEST_F(StitcherInTestbed, TheViewersSelectionKeysDoNothingWithoutRegions) {
    host.Execute("sv_cheats 1; mox_stitcher 1");
    host.RunFrames(2);
    Tap("TAB");
    // Each of these keys acts on a selected region or on the whole stitch, and with an empty list
    // there is no valid index to select, move or delete.
    for (const char* key : {"RIGHT", "LEFT", "UP", "DOWN", "DELETE", "E"}) {
        Tap(key);
    }
    const auto texts = Painted(kTestbedText);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Viewing stitch with 0 regions");
    EXPECT_FALSE(fs::exists("stitch_export")) << "nothing to export";
}

// --- composition, on regions laid out here -----------------------------------------------------

Stitcher::Region Solid(int x0, int y0, int x1, int y1, std::uint8_t value, Color mask) {
    // The region takes both x sides before both y sides, while the parameters here come as corner
    // pairs; mixing them up gives wrong sizes without a compile error.
    Stitcher::Region region{x0, x1, y0, y1, 0, mask, {}, 0};
    // All four channels get the same value, so a test can look at any byte of a pixel.
    region.pixels.assign(static_cast<std::size_t>(x1 - x0) * (y1 - y0) * 4, value);
    return region;
}

TEST(StitcherCompose, LaterRegionsWinWhereTheyOverlap) {
    std::vector<Stitcher::Region> regions;
    regions.push_back(Solid(0, 0, 4, 4, 10, Color(255, 0, 0)));
    // Overlaps the first region in x and y 2 to 3, so (3,3) belongs to both and must show the 20
    // of the later one.
    regions.push_back(Solid(2, 2, 6, 6, 20, Color(0, 255, 0)));
    Stitcher::Composite out{};
    std::string error;
    // The bounds are x0, x1, y0, y1 and make a 6 by 6 picture, the row length used by the index
    // below.
    ASSERT_TRUE(Stitcher::Compose(regions, {0, 6, 0, 6}, out, error)) << error;
    auto pixel = [&](const std::vector<std::uint8_t>& buffer, int x, int y) {
        // Reads a pixel's first byte, which is blue in the mask; green is one byte further on.
        return buffer[(static_cast<std::size_t>(y) * 6 + x) * 4];
    };
    EXPECT_EQ(pixel(out.image, 0, 0), 10);
    EXPECT_EQ(pixel(out.image, 3, 3), 20);
    EXPECT_EQ(pixel(out.image, 5, 0), 0) << "outside every region";
    EXPECT_EQ(pixel(out.mask, 3, 3), 0) << "blue of the later region's green mask";
    EXPECT_EQ(out.mask[(3 * 6 + 3) * 4 + 1], 255);
}

TEST(StitcherCompose, RefusesSidesTheImageFormatCannotHoldOrMemoryCannotTake) {
    const std::vector<Stitcher::Region> none;
    Stitcher::Composite out{};
    std::string error;
    EXPECT_FALSE(Stitcher::Compose(none, {0, 70000, 0, 10}, out, error));
    EXPECT_NE(error.find("65535"), std::string::npos) << error;
    // The width of 4000000000 does not fit an int. Wrapped it would be -294967296, so the sides
    // have to be measured in a wider type or refused before that.
    EXPECT_FALSE(Stitcher::Compose(none, {-2000000000, 2000000000, 0, 10}, out, error));
    EXPECT_FALSE(Stitcher::Compose(none, {0, 0, 0, 10}, out, error));
    // Sides the format holds whose four bytes a pixel do not fit a 32-bit process.
    EXPECT_FALSE(Stitcher::Compose(none, {0, 65535, 0, 65535}, out, error));
    // 65535 * 65535 * 4 is 17179344900 bytes, far beyond 32-bit addressing. The refusal must come
    // back as an error text, not as an exception that escapes.
    EXPECT_NE(error.find("memory"), std::string::npos) << error;
    EXPECT_TRUE(out.image.empty());
}

TEST(StitcherMasks, PaletteColoursAreReusedAndTheThirteenthIsRandom) {
    std::vector<Stitcher::Region> regions;
    for (int i = 0; i < 12; ++i) {
        // Each colour is chosen against the regions added so far, so the twelve calls use up the
        // palette one by one.
        regions.push_back(Solid(0, 0, 1, 1, 0, Stitcher::NextMaskColor(regions)));
    }
    EXPECT_EQ(regions[0].mask, Color(255, 0, 0));
    EXPECT_EQ(regions[11].mask, Color(100, 255, 255));
    const Color random = Stitcher::NextMaskColor(regions);
    // The palette colours checked here each have a channel at 255, so a random colour that stays
    // below it in all three cannot be mistaken for one of them.
    EXPECT_LT(random.Red(), 255);
    EXPECT_LT(random.Green(), 255);
    EXPECT_LT(random.Blue(), 255);
    // The choice goes by which colours are in use, not by how many regions there are: with eleven
    // left, a count would pick the twelfth colour, which is still taken.
    regions.erase(regions.begin() + 3);
    EXPECT_EQ(Stitcher::NextMaskColor(regions), Color(255, 255, 0))
        << "a deleted region's colour is free again";
}

TEST(StitcherMeta, ListsRegionsWithCommasBetweenThem) {
    std::vector<Stitcher::Region> regions;
    regions.push_back(Solid(0, 0, 2, 2, 0, Color(255, 0, 0)));
    regions.push_back(Solid(-4, 2, 0, 6, 0, Color(0, 0, 255)));
    regions[1].camZ = 300;
    // The bounds are again x0, x1, y0, y1, so the centre is (-4 + 2) / 2 = -1 and (0 + 6) / 2 = 3.
    // The whole text is compared, so tabs, the ".0" and the missing comma after the last region
    // are all fixed by this test.
    const std::string meta = Stitcher::MetaJson(regions, {-4, 2, 0, 6});
    EXPECT_EQ(meta,
              "{\n\t\"center_x\": -1.0,\n\t\"center_y\": 3.0,\n\t\"regions\": [\n"
              "\t\t{ \"mask\": \"FF0000\", \"x0\": 0, \"y0\": 0, \"x1\": 2, \"y1\": 2, \"cam_z\": 0 },\n"
              "\t\t{ \"mask\": \"0000FF\", \"x0\": -4, \"y0\": 2, \"x1\": 0, \"y1\": 6, \"cam_z\": 300 }\n"
              "\t]\n}\n");
}

} // namespace
