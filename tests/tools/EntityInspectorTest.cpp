// The entity list's commands and the entity inspector, end to end in the testbed: entities placed in
// a running level, movement steps run by frames, what the console and the HUD showed, the CSV file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "games/OffsetTable.hpp"
#include "host/DrawRecord.hpp"
#include "modules/Server.hpp"
#include "support/PluginInTestbed.hpp"
#include "tools/EntityList.hpp"

namespace {

// Drives the entity commands against a running level and reads the results from the console, the
// HUD's paint and the exported CSV file. The fixture loads the plugin, then the map, then runs two
// frames, so each of its tests starts inside a session. Run sends the testbed's own lines and
// expects them to be accepted, while Printed executes a plugin command and returns the plugin's
// lines; Warnings can then be asked about the same command. Recordings go through start, frames
// and stop before print or export reads their samples. The last test runs no game and resolves
// handles in a table it builds itself.
class EntitiesInTestbed : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.Load());
        plugin.host.LoadMap("sp_a1_intro1");
        plugin.host.RunFrames(2);
    }

    // The assertion leaves only this helper: a refused line fails the test, but the caller's next
    // steps still run.
    void Run(const std::string& line) { ASSERT_TRUE(plugin.host.RunLine(line)) << line; }

    // The plugin's printed lines of one command.
    std::vector<std::string> Printed(const std::string& command) {
        // The mark stays after the command, so Warnings called right after Printed covers the same
        // stretch of output.
        plugin.Mark();
        plugin.host.Execute(command);
        return plugin.PluginPrints();
    }

    // Lines without the entity's address, which differs between runs: "[12] <address> | a | b" reads
    // "[12] | a | b".
    static std::vector<std::string> WithoutAddresses(const std::vector<std::string>& lines) {
        // The group keeps the bracketed number and \S+ takes the address up to the next blank. The
        // heading and the page line have no number in leading brackets and pass unchanged.
        static const std::regex address(R"(^(\[\d+\]) \S+ )");
        std::vector<std::string> result;
        for (const auto& line : lines) {
            result.push_back(std::regex_replace(line, address, "$1 "));
        }
        return result;
    }

    // Covers the output since the last mark, which Printed also sets.
    std::vector<std::string> Warnings() const { return plugin.NewTexts("Warning"); }

    support::PluginInTestbed plugin;
};

// The first spawned entities take the slots after the world and the two player slots.
TEST_F(EntitiesInTestbed, ListingShowsThePageRaisedToOneAndLoweredToTheLast) {
    Run("@spawn prop_weighted_cube box1");
    struct Case {
        std::string argument;
        int page;
    };
    // Covers both ends of the range: no argument, 0 and -5 give page 1, 99 gives page 16, while 2
    // and 16 are taken as they are.
    for (const auto& c :
         {Case{"", 1}, Case{"0", 1}, Case{"-5", 1}, Case{"2", 2}, Case{"16", 16}, Case{"99", 16}}) {
        const auto lines = WithoutAddresses(Printed("mox_list_ents " + c.argument));
        // The heading and the page line are present even on a page without entities, and front and
        // back need them.
        ASSERT_GE(lines.size(), 2u) << c.argument;
        EXPECT_EQ(lines.front(), "[index] address | m_iClassName | m_iName\n");
        EXPECT_EQ(lines.back(), "[page " + std::to_string(c.page) + " of 16]\n") << c.argument;
        const bool showsCube = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
                                   return line.find("| prop_weighted_cube | box1\n") != std::string::npos;
                               }) != lines.end();
        // Compares two truth values, so the cube must be on page 1 and must also be missing from
        // pages 2 and 16.
        EXPECT_EQ(showsCube, c.page == 1) << c.argument;
    }
}

TEST_F(EntitiesInTestbed, FindingByNameReportsOnlyTheLowestSlotAndByClassEveryMatch) {
    // The cube is spawned before the button of the same name and takes the lower slot, so the
    // search by name must answer with the cube's class.
    Run("@spawn prop_weighted_cube twin");
    Run("@spawn prop_button twin");
    Run("@spawn prop_weighted_cube other");

    const auto byName = WithoutAddresses(Printed("mox_find_ent twin"));
    // The heading and a single match, although two entities carry the name.
    ASSERT_EQ(byName.size(), 2u);
    EXPECT_EQ(byName[0], "Results for twin\n");
    // The slot number is left open, so the test does not depend on how many slots the level has
    // taken.
    EXPECT_TRUE(std::regex_match(byName[1], std::regex(R"(\[\d+\] -> prop_weighted_cube\n)"))) << byName[1];

    const auto byClass = WithoutAddresses(Printed("mox_find_ents prop_weighted_cube"));
    // The heading and the two cubes; the button called twin must not appear. A search by class
    // prints names, where the search by name prints the class.
    ASSERT_EQ(byClass.size(), 3u);
    EXPECT_EQ(byClass[0], "Results for prop_weighted_cube\n");
    EXPECT_TRUE(std::regex_match(byClass[1], std::regex(R"(\[\d+\] -> twin\n)"))) << byClass[1];
    EXPECT_TRUE(std::regex_match(byClass[2], std::regex(R"(\[\d+\] -> other\n)"))) << byClass[2];

    // A search without a match still prints its heading, while a call without an argument prints
    // the usage text instead.
    EXPECT_EQ(Printed("mox_find_ent nobody"), std::vector<std::string>{"Results for nobody\n"});
    EXPECT_EQ(Printed("mox_find_ent"),
              std::vector<std::string>{"mox_find_ent <m_iName> - finds entity in the entity list by name\n"});
}

TEST_F(EntitiesInTestbed, TheIndexRefusesNegativeAndTooHighSlots) {
    struct Case {
        const char* command;
        const char* printed;
    };
    // The cases build on one another and must keep their order: after two refused values the index
    // is still 1, then 8191, the highest slot accepted, is taken and shows in the last query.
    for (const auto& c :
         {Case{"mox_inspection_index 8192", "Index cannot be higher than maximum allowed entities!\n"},
          Case{"mox_inspection_index -1", "Index cannot be negative!\n"},
          Case{"mox_inspection_index", "Current index: 1\n"}, Case{"mox_inspection_index 8191", nullptr},
          Case{"mox_inspection_index", "Current index: 8191\n"}}) {
        const auto lines = Printed(c.command);
        // A null text stands for a command that must print nothing.
        EXPECT_EQ(lines,
                  c.printed != nullptr ? std::vector<std::string>{c.printed} : std::vector<std::string>{})
            << c.command;
    }
}

// One sample per session tick while recording, of the first player moved by the test.
TEST_F(EntitiesInTestbed, RecordsPrintsAndExportsTheSamplesOfTheInspectedPlayer) {
    Run("@player 0 pos 10 20 30");
    Run("@player 0 vel 1.5 0 0");
    plugin.Mark();
    // The index is still at its starting value of 1, which is the first player's slot.
    plugin.host.Execute("mox_inspection_start");
    const auto started = plugin.PluginPrints();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(std::regex_match(started[0], std::regex(R"(Started recording data at tick \d+!\n)")));
    // Three frames while recording give the three samples; the two frames after the stop must add
    // none.
    plugin.host.RunFrames(3);
    plugin.host.Execute("mox_inspection_stop");
    plugin.host.RunFrames(2);

    const auto printed = Printed("mox_inspection_print");
    // Each sample takes four lines, so three make twelve, with the tick headings at 0, 4 and 8.
    ASSERT_EQ(printed.size(), 12u);
    EXPECT_TRUE(std::regex_match(printed[0], std::regex(R"(\[1 of 3\] Tick \d+\n)"))) << printed[0];
    EXPECT_TRUE(std::regex_match(printed[8], std::regex(R"(\[3 of 3\] Tick \d+\n)"))) << printed[8];
    // Only z is fixed at the 30 set above; x and y may have any value.
    EXPECT_TRUE(std::regex_match(printed[1], std::regex(R"(    -> pos: \S+ \S+ 30\.\d{6}\n)"))) << printed[1];
    // The 20 characters are the label with its blanks, 12 in all, and the 8 of 1.500000.
    EXPECT_EQ(printed[3].substr(0, 20), "    -> vel: 1.500000");

    const std::string file = plugin.host.GameDirectory() + "/inspected.csv";
    // Removes what an earlier run may have left, so the rows read below come from this export.
    std::remove(file.c_str());
    EXPECT_EQ(Printed("mox_inspection_export inspected.csv"), std::vector<std::string>{"Exported data!\n"});
    std::ifstream csv(file);
    std::vector<std::string> rows;
    for (std::string row; std::getline(csv, row);) {
        rows.push_back(row);
    }
    // Windows neither removes nor replaces a file that is still open.
    csv.close();
    // The heading row and one row per sample.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(
        rows[0],
        "Index,Tick,m_vecAbsOrigin.x,m_vecAbsOrigin.y,m_vecAbsOrigin.z,m_angAbsRotation.x,"
        "m_angAbsRotation.y,m_angAbsRotation.z,m_vecVelocity.x,m_vecVelocity.y,m_vecVelocity.z,m_fFlags,"
        "m_iEFlags,m_flMaxspeed,m_flGravity,m_vecViewOffset.x,m_vecViewOffset.y,m_vecViewOffset.z");
    // A negative value means that no row has been read yet: the first tick is then compared with
    // itself, and each later one must be its predecessor plus one.
    int previousTick = -1;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        std::vector<std::string> columns;
        std::stringstream row(rows[i]);
        for (std::string column; std::getline(row, column, ',');) {
            columns.push_back(column);
        }
        // As many columns as the heading row names. Counted from 0, column 11 is m_fFlags and
        // column 14 is m_flGravity.
        ASSERT_EQ(columns.size(), 18u) << rows[i];
        EXPECT_EQ(columns[0], std::to_string(i));
        const int tick = std::stoi(columns[1]);
        EXPECT_EQ(tick, previousTick < 0 ? tick : previousTick + 1) << "one sample per tick";
        previousTick = tick;
        EXPECT_TRUE(std::regex_match(columns[11], std::regex(R"(-?\d+)"))) << "flags as integers";
        EXPECT_TRUE(std::regex_match(columns[14], std::regex(R"(-?\d+\.\d{6})")))
            << "gravity with 6 decimals";
    }
    std::remove(file.c_str());

    // The extension is added once; a name without it gets it.
    EXPECT_EQ(Printed("mox_inspection_export inspected"), std::vector<std::string>{"Exported data!\n"});
    // The file was removed a few lines above, so finding it again shows that the name without an
    // extension led to inspected.csv.
    EXPECT_TRUE(std::ifstream(file).good());
    std::remove(file.c_str());
}

// Two players moving in one tick: one sample per tick, or one per step when every step is kept.
TEST_F(EntitiesInTestbed, TwoMovementStepsInOneTickAddOneSampleOrTwoWhenEveryStepIsSaved) {
    Run("@splitscreen 2");
    plugin.host.LoadMap("mp_coop_lobby_3");
    plugin.host.RunFrames(2);
    // Four frames give four samples with the setting at 0, and two steps in each of them give
    // eight at 1. The second round would count 12 if a new start kept the old samples.
    for (const int everyTick : {0, 1}) {
        plugin.host.Execute("mox_inspection_save_every_tick " + std::to_string(everyTick));
        plugin.host.Execute("mox_inspection_start");
        plugin.host.RunFrames(4);
        plugin.host.Execute("mox_inspection_stop");
        const auto printed = Printed("mox_inspection_print");
        const std::string expected = everyTick != 0 ? "[1 of 8]" : "[1 of 4]";
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(printed[0].substr(0, expected.size()), expected) << everyTick;
    }
}

TEST_F(EntitiesInTestbed, ASlotEmptiedWhileRecordingKeepsRepeatingTheLastSample) {
    // Calls the server module's exported function, because its return value is the slot needed for
    // the index below.
    const int slot = plugin.host.Function<int (*)(const char*, const char*, float, float, float)>(
        "server", "Testbed_Server_Spawn")("prop_weighted_cube", "doomed", 5, 6, 7);
    ASSERT_GT(slot, 0);
    plugin.host.Execute("mox_inspection_index " + std::to_string(slot));
    plugin.host.Execute("mox_inspection_start");
    plugin.host.RunFrames(2);
    Run("@fire doomed prop_weighted_cube Kill void 0");
    plugin.host.RunFrames(3);
    plugin.host.Execute("mox_inspection_stop");
    const auto printed = Printed("mox_inspection_print");
    // Two frames before the Kill and three after it give five samples of four lines each.
    ASSERT_EQ(printed.size(), 20u);
    // Visits the position lines at 1, 5, 9, 13 and 17. The later ones can no longer come from the
    // entity, yet must show the place where it was spawned.
    for (std::size_t i = 1; i < printed.size(); i += 4) {
        EXPECT_EQ(printed[i], "    -> pos: 5.000000 6.000000 7.000000\n") << i;
    }
}

TEST_F(EntitiesInTestbed, ExportRefusesEmptyRecordingsAndNamesLeavingTheGameFolder) {
    // Nothing has been recorded yet in this test, so there is nothing to write.
    EXPECT_EQ(Printed("mox_inspection_export nothing"), std::vector<std::string>{});
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Failed to export data!\n"});

    plugin.host.Execute("mox_inspection_start");
    plugin.host.RunFrames(2);
    plugin.host.Execute("mox_inspection_stop");
    const std::string outside = plugin.host.GameDirectory() + "/../escaped.csv";
    // A file left from an earlier run would look like an export that got out of the folder.
    std::remove(outside.c_str());
    // A direct step upwards, an absolute path, and a path that goes down first: in the last, the
    // first .. only undoes sub and the second leaves the game folder.
    for (const std::string name : {"../escaped", "/tmp/mox_inspection_absolute", "sub/../../escaped"}) {
        const auto printed = Printed("mox_inspection_export " + name);
        EXPECT_EQ(printed,
                  std::vector<std::string>{"The file name must be a relative path inside the game folder.\n"})
            << name;
        EXPECT_EQ(Warnings(), std::vector<std::string>{"Failed to export data!\n"}) << name;
    }
    EXPECT_FALSE(std::ifstream(outside).good());
    EXPECT_FALSE(std::ifstream("/tmp/mox_inspection_absolute.csv").good());
    // This name is relative and stays inside the game folder, so it passes the name rule; the
    // export fails because the test never creates that folder.
    Printed("mox_inspection_export missing_folder/data");
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Failed to export data!\n"});
}

// Without a paint the list is empty, so the callers' size check stops the test before any text is
// read.
std::vector<std::string> LastPaintTexts(const testbed::Host& host) {
    const auto paint = testbed::LastPaint(host, 0);
    return paint ? paint->PluginTexts() : std::vector<std::string>{};
}

// A name far longer than a HUD line is cut at the line's end, and the lines after it still show.
TEST_F(EntitiesInTestbed, TheHudElementShowsTheEntityAndCutsALongName) {
    const std::string longName(400, 'n');
    const int slot = plugin.host.Function<int (*)(const char*, const char*, float, float, float)>(
        "server", "Testbed_Server_Spawn")("prop_weighted_cube", longName.c_str(), 1, 2, 3);
    ASSERT_GT(slot, 0);
    plugin.host.Execute("mox_hud_inspection 1");
    plugin.host.Execute("mox_inspection_index " + std::to_string(slot));
    plugin.host.Execute("mox_inspection_start");
    plugin.host.RunFrames(2);
    auto texts = LastPaintTexts(plugin.host);
    ASSERT_EQ(texts.size(), 11u);
    EXPECT_EQ(texts[0], "inspection (recording)");
    EXPECT_EQ(texts[1].substr(0, 8), "name: nn");
    // The exact cut is left open. The text includes the 6 characters of the label, so being
    // shorter than 400 means that at least 7 letters were dropped.
    EXPECT_LT(texts[1].size(), longName.size());
    EXPECT_EQ(texts[2], "class: prop_weighted_cube");
    EXPECT_EQ(texts[3], "pos: 1.000 2.000 3.000");
    EXPECT_TRUE(std::regex_match(texts[7], std::regex(R"(flags: -?\d+)"))) << texts[7];

    plugin.host.Execute("mox_inspection_stop");
    // Points the inspector at an empty slot after the recording has stopped. Name and class then
    // turn to dashes, while the position still comes from the samples.
    plugin.host.Execute("mox_inspection_index 4000");
    // The HUD shows the new state only once another frame has been painted.
    plugin.host.RunFrames(1);
    texts = LastPaintTexts(plugin.host);
    ASSERT_EQ(texts.size(), 11u);
    EXPECT_EQ(texts[0], "inspection");
    EXPECT_EQ(texts[1], "name: -");
    EXPECT_EQ(texts[2], "class: -");
    EXPECT_EQ(texts[3], "pos: 1.000 2.000 3.000") << "an empty slot keeps the last sample";
}

TEST_F(EntitiesInTestbed, TheOverlayDrawsTheChosenValueInTheRecordingColour) {
    // In front of the camera, which the host leaves at the origin looking along x.
    Run("@player 0 pos 200 0 0");
    Run("@player 0 vel 3 4 0");
    plugin.host.Execute("mox_ei_hud 3");
    plugin.host.Execute("mox_inspection_start");
    plugin.host.RunFrames(2);
    auto paint = testbed::LastPaint(plugin.host, 0);
    ASSERT_TRUE(paint);
    auto texts = paint->PluginCalls(kTestbedText);
    ASSERT_EQ(texts.size(), 1u);
    // The number in brackets is the length of the velocity: the root of 9 + 16 is 5.
    EXPECT_EQ(texts[0].text, "vel: 3.000 4.000 0.000 (5.000)");
    EXPECT_EQ(texts[0].color, (testbed::DrawColor{153, 23, 9, 255}));

    plugin.host.Execute("mox_inspection_stop");
    // This text cannot be read as a colour, and the value drawn after the stop is expected in
    // plain white.
    plugin.host.Execute("mox_ei_hud_font_color not-a-colour");
    plugin.host.Execute("mox_ei_hud 12");
    plugin.host.RunFrames(1);
    paint = testbed::LastPaint(plugin.host, 0);
    texts = paint->PluginCalls(kTestbedText);
    ASSERT_EQ(texts.size(), 1u);
    // With the setting at 12 the position is drawn; only its label is checked, since the player
    // may have moved.
    EXPECT_EQ(texts[0].text.substr(0, 5), "pos: ");
    EXPECT_EQ(texts[0].color, (testbed::DrawColor{255, 255, 255, 255}));
}

// A handle is the slot and the serial number the slot had: an entity replaced in its slot, a slot
// past the table and the invalid handle give nothing.
TEST(EntityLookup, HandlesResolveOnlyWithTheirSlotsCurrentSerialNumber) {
    // Must run before the next line, which reads the table size from the offsets.
    Offsets::FillDefaults();
    std::vector<EntityInfo> table(static_cast<std::size_t>(Offsets::EntityListSize));
    int entity = 0;
    // Slot 5 holds an entity with serial number 7; the other slots stay empty.
    table[5] = {&entity, 7, {}};
    // The lookup goes through the global server pointer, so it is swapped for this test and put
    // back at the end.
    Server* const savedServer = server;
    server = CreateZeroFilled<Server>();
    server->entityInfos = table.data();
    auto* list = CreateZeroFilled<EntityList>();
    struct Case {
        int handle;
        bool found;
    };
    // The slot is in the low 16 bits and the serial number above them: 5 | 7 << 16 is 0x70005.
    // Serial 8 does not fit slot 5, and EntityListSize is one past the last slot. Slot 6 matches
    // its serial number 0 but holds no entity, so the result is null as well.
    for (const auto& c : {Case{5 | 7 << 16, true}, Case{5 | 8 << 16, false}, Case{-1, false},
                          Case{Offsets::EntityListSize | 7 << 16, false}, Case{6 | 0 << 16, false}}) {
        EXPECT_EQ(list->LookupEntity(c.handle), c.found ? &entity : nullptr) << std::hex << c.handle;
    }
    EXPECT_EQ(list->EntityInfoAt(5), &table[5]);
    delete list;
    // The table belongs to the vector, so the pointer is taken out before the server object is
    // deleted.
    server->entityInfos = nullptr;
    delete server;
    server = savedServer;
}

} // namespace
