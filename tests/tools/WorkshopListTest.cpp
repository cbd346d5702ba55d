// The workshop map list (Portal 2 and Aperture Tag) and Portal Reloaded's map-command fix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/PluginInTestbed.hpp"

namespace {

using support::PluginInTestbed;
namespace fs = std::filesystem;

// Runs console lines with the plugin loaded and no map started. Tests that write map files belong
// in the derived fixture, which clears the shared folder around each test.
class WorkshopInTestbed : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin.Load()); }

    void AddMap(const std::string& item, const std::string& file) {
        fs::create_directories(folder / item);
        std::ofstream(folder / item / file) << "VBSP";
    }

    std::vector<std::string> Run(const std::string& line) {
        plugin.Mark();
        host.Execute(line);
        return plugin.PluginPrints();
    }

    std::vector<std::string> Executed(const std::string& line) {
        // The log length is taken before the line runs, so earlier commands stay out of the
        // result.
        const std::size_t first = host.ExecutionLog().size();
        host.Execute(line);
        host.RunFrames(1);
        auto lines = plugin.ExecutedSince(first);
        // The first new entry is the typed line itself. Dropping it leaves just what the plugin
        // ran because of it.
        lines.erase(lines.begin());
        return lines;
    }

    // Joined as a path, so the expected text uses the separator of the platform, as the printed
    // list does.
    static std::string Name(const std::string& item, const std::string& map) {
        return (fs::path(item) / map).string();
    }

    PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
    // Built from host, so it must stay declared after plugin and host.
    fs::path folder = fs::path(host.GameDirectory()) / "maps" / "workshop";
};

// The game folder is shared by the test cases that run side by side: only this case writes the
// workshop folder.
class WorkshopFolder : public WorkshopInTestbed {
protected:
    void SetUp() override {
        // Leftovers of an interrupted run are removed before the plugin loads, so that the first
        // update starts from a missing folder.
        fs::remove_all(folder);
        WorkshopInTestbed::SetUp();
    }
    void TearDown() override { fs::remove_all(folder); }

    std::vector<std::string> Completions(const std::string& line) {
        // The zeroed buffer reads as an empty string when nothing is offered. Otherwise it holds
        // one completion per line, and the returned count must agree with the number of lines.
        char out[64 * 64 + 64] = {};
        const int count = host.Function<int (*)(const char*, char*, int)>("vstdlib", "Testbed_Cvar_Complete")(
            line.c_str(), out, sizeof(out));
        std::vector<std::string> offered;
        std::istringstream lines(out);
        for (std::string entry; std::getline(lines, entry);) {
            offered.push_back(entry);
        }
        EXPECT_EQ(count, static_cast<int>(offered.size()));
        // Sorted because the order of a directory listing is not fixed.
        std::sort(offered.begin(), offered.end());
        return offered;
    }
};

TEST_F(WorkshopFolder, UpdatesCountAddedAndRemovedMapsOneMapPerItemFolderAndCompletesThem) {
    EXPECT_EQ(Run("mox_workshop_update"),
              std::vector<std::string>{"Added or removed 0 map(s) to or from the list.\n"})
        << "a missing workshop folder is an empty list";

    AddMap("100", "towers.bsp");
    AddMap("200", "first.bsp");
    AddMap("200", "second.bsp");
    // The content is the same as that of the maps, so only the file name can keep it off the list.
    AddMap("300", "readme.txt");
    std::ofstream(folder / "loose.bsp") << "VBSP";
    // Items 100 and 200 count once each. Item 300 holds no .bsp file and loose.bsp lies outside an
    // item folder, so the total is 2 and not 4.
    EXPECT_EQ(Run("mox_workshop_update"),
              std::vector<std::string>{"Added or removed 2 map(s) to or from the list.\n"});
    auto listed = Run("mox_workshop_list");
    std::sort(listed.begin(), listed.end());
    ASSERT_EQ(listed.size(), 2u) << testing::PrintToString(listed);
    EXPECT_EQ(listed[0], Name("100", "towers") + "\n");
    // Which of the two maps stands for item 200 depends on the directory order, so either is
    // accepted.
    EXPECT_TRUE(listed[1] == Name("200", "first") + "\n" || listed[1] == Name("200", "second") + "\n")
        << listed[1];

    EXPECT_EQ(Run("mox_workshop_update"),
              std::vector<std::string>{"Added or removed 0 map(s) to or from the list.\n"});
    fs::remove_all(folder / "100");
    AddMap("400", "new.bsp");
    // The number is the change in the size of the list: two maps before and two after give 0,
    // although one of them is different.
    EXPECT_EQ(Run("mox_workshop_update"),
              std::vector<std::string>{"Added or removed 0 map(s) to or from the list.\n"})
        << "one map removed and one added";
    listed = Run("mox_workshop_list");
    // The list must have been replaced even though the update reported 0.
    EXPECT_NE(std::find(listed.begin(), listed.end(), Name("400", "new") + "\n"), listed.end());

    AddMap("100", "towers.bsp");
    AddMap("500", "tower_two.bsp");
    // The list grows from 2 maps to 4, as item 100 is back and item 500 is new.
    EXPECT_EQ(Run("mox_workshop_update"),
              std::vector<std::string>{"Added or removed 2 map(s) to or from the list.\n"});
    // The typed text may stand anywhere in the entry, here after the item folder. The maps of
    // items 200 and 400 do not contain it and are left out.
    EXPECT_EQ(Completions("mox_workshop tower"),
              (std::vector<std::string>{"mox_workshop " + Name("100", "towers"),
                                        "mox_workshop " + Name("500", "tower_two")}))
        << "completion offers the listed maps containing the typed text";
    // The size falls from 4 to 0 and is reported as 4, so the difference is printed without a
    // sign.
    fs::remove_all(folder);
    EXPECT_EQ(Run("mox_workshop_update"),
              std::vector<std::string>{"Added or removed 4 map(s) to or from the list.\n"});
}

// Uploaders choose the names: a ';' inside one must not run a second command.
TEST_F(WorkshopInTestbed, StartsTheMapQuotedWithTheChosenCommand) {
    struct Case {
        const char* line;
        const char* expected;
    };
    // The file gets the workshop/ prefix and quotes. The second argument is compared with its
    // case, so "ss" gives ss_map while "SS" falls back to map. In the last case the quotes keep
    // ";quit" part of the map name.
    const Case cases[] = {
        {"mox_workshop 100/towers", "map \"workshop/100/towers\" @-1"},
        {"mox_workshop 100/towers ss", "ss_map \"workshop/100/towers\" @-1"},
        {"mox_workshop 100/towers SS", "map \"workshop/100/towers\" @-1"},
        {"mox_workshop \"100/a;quit\"", "map \"workshop/100/a;quit\" @-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Executed(c.line), std::vector<std::string>{c.expected});
    }
    // Checked apart from the logged text: a quit split off from the name would have reached the
    // host.
    EXPECT_FALSE(host.QuitRequested());

    EXPECT_EQ(
        Run("mox_workshop"),
        std::vector<std::string>{
            "mox_workshop <file> [ss/changelevel] - same as \"map\" command but lists workshop maps\n"});
    // A name with a quote in it would end the quoted argument early, so no command is run for it.
    const auto refused = Executed("mox_workshop 'a\"b'");
    EXPECT_TRUE(refused.empty()) << testing::PrintToString(refused);
}

TEST(WorkshopInOtherGames, IsOnlyRegisteredInPortal2AndApertureTag) {
    PluginInTestbed plugin("reloaded");
    ASSERT_TRUE(plugin.Load());
    plugin.Mark();
    plugin.host.Execute("mox_workshop_list");
    // The answer is that of an unknown command, so the command was never registered for this game,
    // not just switched off.
    EXPECT_EQ(plugin.NewTexts(), std::vector<std::string>{"Unknown command \"mox_workshop_list\"\n"});
}

// --- Portal Reloaded's map commands ----------------------------------------------------------

class ReloadedFixInTestbed : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.Load());
        host.LoadMap("sp_a1_intro1");
        host.RunFrames(2);
    }

    // What the game's handler received as the value of the last input.
    std::string Received() {
        // Needs at least one input to have been fired, since it reads the record at count - 1.
        auto count = host.Function<int (*)()>("server", "Testbed_Server_InputCount");
        auto at = host.Function<int (*)(int, char*, int)>("server", "Testbed_Server_InputAt");
        char text[512];
        at(count() - 1, text, sizeof(text));
        std::string record = text;
        // target|class|input|value|activator|caller
        for (int i = 0; i < 3; ++i) {
            // Each round cuts one field off the front. From
            // "-|point_servercommand|Command|clear|..." three rounds leave "clear|...", and the
            // text before the next bar is the value. A value that itself contains a bar would come
            // back cut short.
            record = record.substr(record.find('|') + 1);
        }
        return record.substr(0, record.find('|'));
    }

    std::vector<std::string> Fire(const std::string& className, const std::string& input,
                                  const std::string& value) {
        const std::size_t first = host.ExecutionLog().size();
        // The directive splits its line into words, so a value with spaces has to be passed in
        // quotes, as the tests do. The quotes are not part of the value the game gets.
        host.RunLine("@fire - " + className + " " + input + " string " + value);
        host.RunFrames(1);
        return plugin.ExecutedSince(first);
    }

    // A command line of the map, given to the game as it stands (no directive reads it first).
    std::vector<std::string> MapCommand(const std::string& text) {
        auto fire = host.Function<bool (*)(const char*, const char*, const char*, int, const char*, int)>(
            "server", "Testbed_Server_Fire");
        const std::size_t first = host.ExecutionLog().size();
        constexpr int TextValue = 2;
        // The text is handed over untouched, so quotes, capitals and semicolons reach the plugin
        // just as a map would write them.
        EXPECT_TRUE(fire("-", "point_servercommand", "Command", TextValue, text.c_str(), -1));
        host.RunFrames(1);
        return plugin.ExecutedSince(first);
    }

    PluginInTestbed plugin{"reloaded"};
    testbed::Host& host = plugin.host;
};

TEST_F(ReloadedFixInTestbed, MapCheatCommandsAreEmptiedAndLinkageChangesRunUnderTheirOwnCheats) {
    EXPECT_TRUE(Fire("point_servercommand", "Command", "clear").empty());
    // The input still reaches the game's handler, but with an empty value, so the handler has
    // nothing to run.
    EXPECT_EQ(Received(), "");
    EXPECT_EQ(host.EngineCounter("clear"), 0);

    // The map turns cheats off: a linkage change then runs nothing.
    Fire("point_servercommand", "Command", "\"sv_cheats 0\"");
    EXPECT_EQ(Received(), "");
    // An empty log here means that neither the change nor the cheat lines around it were run.
    EXPECT_TRUE(Fire("point_servercommand", "Command", "\"change_portalgun_linkage_id 3\"").empty());
    EXPECT_EQ(Received(), "");

    Fire("point_servercommand", "Command", "\"sv_cheats 1\"");
    // The map's request is only remembered by the plugin; the real variable does not change.
    EXPECT_EQ(plugin.Value("sv_cheats"), "0") << "the player's setting is the player's";
    const auto lines = Fire("point_servercommand", "Command", "\"change_portalgun_linkage_id 3\"");
    // Cheats are on just for the one command and are put back to the player's 0 right after it.
    // The order matters, as the change has to run between the two.
    EXPECT_EQ(lines, (std::vector<std::string>{"sv_cheats 1 @0", "change_portalgun_linkage_id 3 @0",
                                               "sv_cheats 0 @0"}));

    // A long command from the map is passed on whole.
    const std::string tail(300, 'x');
    const auto longLines =
        Fire("point_servercommand", "Command", "\"change_portalgun_linkage_id 3 " + tail + "\"");
    EXPECT_EQ(longLines,
              (std::vector<std::string>{"sv_cheats 1 @0", "change_portalgun_linkage_id 3 " + tail + " @0",
                                        "sv_cheats 0 @0"}));

    // A bare "sv_cheats" (9 characters) clears the request again.
    Fire("point_servercommand", "Command", "sv_cheats");
    EXPECT_TRUE(Fire("point_servercommand", "Command", "\"change_portalgun_linkage_id 3\"").empty());
}

// However the map writes a command, the engine would run it by its name: quoted, capitalised or
// after another command of the same line.
TEST_F(ReloadedFixInTestbed, MapCommandsAreKnownByTheNameTheEngineRunsThemBy) {
    // Only the cheat command is taken out of the line; the echo before it still runs.
    EXPECT_EQ(MapCommand("echo before; \"SV_Cheats\" \"1\""), std::vector<std::string>{"echo before @0"});
    // The game gets an empty value although the echo ran, so the plugin itself executed what was
    // left of the line.
    EXPECT_EQ(Received(), "");
    EXPECT_EQ(plugin.Value("sv_cheats"), "0");
    // This works because the quoted and capitalised request above was recognised. The command is
    // run with its quotes as the map wrote them.
    EXPECT_EQ(MapCommand("\"change_portalgun_linkage_id\" 2"),
              (std::vector<std::string>{"sv_cheats 1 @0", "\"change_portalgun_linkage_id\" 2 @0",
                                        "sv_cheats 0 @0"}));
    EXPECT_EQ(Received(), "");

    EXPECT_TRUE(MapCommand("\"clear\"").empty());
    EXPECT_EQ(host.EngineCounter("clear"), 0);

    // Leading spaces and a quoted argument must not hide the command, and the next check shows
    // that the 0 was understood.
    EXPECT_TRUE(MapCommand("  sv_cheats \"0\"").empty());
    EXPECT_TRUE(MapCommand("Change_PortalGun_Linkage_Id 2").empty()) << "the map turned its cheats off";

    // Only the first word names the command.
    MapCommand("echo \"sv_cheats 1\"");
    EXPECT_EQ(Received(), "echo \"sv_cheats 1\"");
}

TEST_F(ReloadedFixInTestbed, SetPortalIdTeleportsByTheSideOfThePlayer) {
    Fire("point_servercommand", "Command", "\"sv_cheats 1\"");
    // The negative y puts the player on the side for which linkage id 0 is expected below.
    host.RunLine("@player 0 pos 0 -50 0");
    host.RunFrames(2);
    const auto lines = Fire("logic_script", "RunScriptCode", "setPortalID()");
    EXPECT_EQ(Received(), "");
    // The script call is emptied and replaced by these commands. The linkage id changes first,
    // inside its own cheats, and the two triggers fire after cheats are back at 0.
    EXPECT_EQ(lines, (std::vector<std::string>{"sv_cheats 1 @-1", "change_portalgun_linkage_id 0 @-1",
                                               "sv_cheats 0 @-1", "ent_fire @present_teleport Trigger @-1",
                                               "ent_fire @draw_ghosting Trigger @-1"}));
    // One extra semicolon makes it a different text, so the script reaches the game as written and
    // nothing is run in its place.
    const auto other = Fire("logic_script", "RunScriptCode", "setPortalID();");
    EXPECT_TRUE(other.empty()) << "only the exact call is replaced";
    EXPECT_EQ(Received(), "setPortalID();");
}

TEST_F(ReloadedFixInTestbed, InputsPassUnchangedWhenTheFixIsOff) {
    // With the setting at 0 even "clear", which is emptied otherwise, arrives as the map sent it.
    host.Execute("mox_fix_reloaded_cheats 0");
    Fire("point_servercommand", "Command", "clear");
    EXPECT_EQ(Received(), "clear");
}

TEST(ReloadedFixInOtherGames, LeavesInputsAlone) {
    PluginInTestbed plugin("portal2");
    ASSERT_TRUE(plugin.Load());
    plugin.host.LoadMap("sp_a1_intro1");
    plugin.host.RunFrames(2);
    plugin.host.RunLine("@fire - point_servercommand Command string clear");
    auto at = plugin.host.Function<int (*)(int, char*, int)>("server", "Testbed_Server_InputAt");
    auto count = plugin.host.Function<int (*)()>("server", "Testbed_Server_InputCount");
    char text[512];
    at(count() - 1, text, sizeof(text));
    // The bars on both sides make this match the whole value: the emptied form would read
    // "|Command||".
    EXPECT_NE(std::string(text).find("|Command|clear|"), std::string::npos) << text;
}

} // namespace
