// Unlocking and locking engine variables, the listing, `help`, and the two dump files, read back
// by a parser of their own and compared with the engine's console list.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/PluginInTestbed.hpp"
#include "Utils/Command.hpp"
#include "Utils/Memory.hpp"

namespace {

using support::PluginInTestbed;

// One entry of the engine's console list as the testbed shows it.
struct ListedEntry {
    std::string name;
    int flags;
};

// Reads the entries out of the host's text capture and keeps their order, which the game dump test
// compares position by position.
std::vector<ListedEntry> ConsoleList(const testbed::Host& host) {
    std::vector<ListedEntry> entries;
    std::istringstream lines(host.Capture());
    for (std::string line; std::getline(lines, line);) {
        const auto flags = line.find(" flags=0x");
        // Other lines of the capture are skipped; an entry is recognised by having both a record
        // and a flags field.
        if (line.find(" record=") == std::string::npos || flags == std::string::npos) {
            continue;
        }
        // The name runs up to the first blank. The 9 is the length of ` flags=0x`, so parsing
        // begins at the first hex digit and stops at the first character that is not one:
        // `flags=0x2100` gives 8448.
        entries.push_back({line.substr(0, line.find(' ')), std::stoi(line.substr(flags + 9), nullptr, 16)});
    }
    return entries;
}

// Looks up flags by name and gives up the list's order; if a name occurred twice, the later entry
// would win.
std::map<std::string, int> FlagsByName(const testbed::Host& host) {
    std::map<std::string, int> flags;
    for (const auto& entry : ConsoleList(host)) {
        flags[entry.name] = entry.flags;
    }
    return flags;
}

struct DumpRecord {
    std::string name;
    // The current value for a variable in the game dump; for a command, the word `cmd` in both
    // dumps.
    std::string value;
    // The one field whose meaning depends on the dump: decimal flags in game.cvars, the games an
    // entry belongs to in mox.cvars.
    std::string third;
    std::string help;
};

// Records of four fields, each field closed by its marker; anything else fails the test.
std::vector<DumpRecord> ParseDump(const std::string& text) {
    std::vector<DumpRecord> records;
    const std::string field = "[cvar_data]";
    const std::string end = "[end_of_cvar]";
    std::size_t at = 0;
    // The text must end exactly after a closing marker. Even a single trailing newline would start
    // another record, find no marker and fail the test.
    while (at < text.size()) {
        std::string parts[4];
        for (int i = 0; i < 4; ++i) {
            // The first three fields end at the field marker and the fourth at the end marker, as
            // in `cl_fov[cvar_data]90[cvar_data]640[cvar_data]Client-side fov[end_of_cvar]`.
            // Newlines inside a help text are kept, since nothing but the markers divides the
            // text.
            const std::string& marker = i < 3 ? field : end;
            const auto next = text.find(marker, at);
            if (next == std::string::npos) {
                // A fatal assertion cannot be used in a function that returns a value, so the
                // failure is recorded and the records read so far are handed back.
                ADD_FAILURE() << "record " << records.size() << " is cut at byte " << at;
                return records;
            }
            parts[i] = text.substr(at, next - at);
            at = next + marker.size();
        }
        records.push_back({parts[0], parts[1], parts[2], parts[3]});
    }
    return records;
}

std::string ReadFile(const std::filesystem::path& path) {
    // Binary mode keeps the line ends as they were written. A file that cannot be opened reads as
    // an empty string, which ParseDump turns into no records.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The dumps go to the process's current folder: each test gets a fresh one.
class CvarsInTestbed : public testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("mox-cvars-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left, so a dump read by a test was
        // written by that test.
        std::filesystem::remove_all(folder);
        // Creates parents too: the name of a parameterised test contains a slash, which makes its
        // folder a nested one.
        std::filesystem::create_directories(folder);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        // Must be read before the plugin loads, because loading unlocks variables and adds
        // entries. The tests use it both as the locked state and to tell engine entries from the
        // plugin's own.
        engineFlags = FlagsByName(host);
        ASSERT_TRUE(plugin.Load());
    }

    void TearDown() override {
        // The process leaves the folder before it is deleted, since Windows does not remove a
        // folder that is still some process's current one.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }

    std::vector<std::string> PluginPrints() const { return plugin.PluginPrints(); }

    std::filesystem::path folder;
    std::filesystem::path previous;
    PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
    std::map<std::string, int> engineFlags;
};

struct UnlockedVariable {
    const char* name;
    int engineFlags;
    // Worked out from the engine flags: sv_maxvelocity has 0x2102, loses 0x2 and gains 0x4000,
    // which makes 0x6100. sv_bonus_challenge has neither flag to lose and is not marked as a
    // cheat, so it stays at 0x2000.
    int unlockedFlags;
};

// The testbed's variables carry the flags they have in the game; hidden (0x10) and
// development-only (0x2) go, the cheat flag (0x4000) comes for the marked ones.
const UnlockedVariable unlockedVariables[] = {
    {"sv_accelerate", 0x2100, 0x6100},
    {"sv_airaccelerate", 0x2100, 0x6100},
    {"sv_friction", 0x2100, 0x6100},
    {"sv_maxspeed", 0x2100, 0x6100},
    {"sv_stopspeed", 0x2100, 0x6100},
    {"sv_maxvelocity", 0x2102, 0x6100},
    {"sv_footsteps", 0x2102, 0x6100},
    {"net_showmsg", 0x0, 0x4000},
    {"sv_bonus_challenge", 0x2000, 0x2000},
    {"sv_laser_cube_autoaim", 0x12, 0x4000},
    {"ui_loadingscreen_transition_time", 0x2, 0x0},
    {"ui_loadingscreen_fadein_time", 0x2, 0x0},
    {"ui_loadingscreen_mintransition_time", 0x12, 0x0},
    {"hide_gun_when_holding", 0x10, 0x0},
};

void ExpectFlags(const std::map<std::string, int>& flags, bool unlocked) {
    for (const auto& variable : unlockedVariables) {
        // Checked first because `at` throws for a missing name. The assertion ends this helper
        // alone; the calling test goes on.
        ASSERT_EQ(flags.count(variable.name), 1u) << variable.name;
        EXPECT_EQ(flags.at(variable.name), unlocked ? variable.unlockedFlags : variable.engineFlags)
            << variable.name << (unlocked ? " unlocked" : " locked");
    }
}

TEST_F(CvarsInTestbed, LoadingUnlocksAndLockingRestoresTheEnginesFlags) {
    // The flags saved before loading must match the table's engine column; otherwise the
    // comparison after locking would prove nothing.
    ExpectFlags(engineFlags, false);
    ExpectFlags(FlagsByName(host), true);
    host.Execute("mox_cvars_lock");
    ExpectFlags(FlagsByName(host), false);
    // Unlocking again after a lock must give the same flags as loading did, so neither step may
    // lose or pile up bits.
    host.Execute("mox_cvars_unlock");
    ExpectFlags(FlagsByName(host), true);
}

TEST_F(CvarsInTestbed, LockingResetsValuesOnceAndUnlockingKeepsThem) {
    // sv_cheats comes first because the unlocked sv_accelerate carries the cheat flag and would
    // otherwise refuse its new value.
    host.Execute("sv_cheats 1; sv_accelerate 15; sv_bonus_challenge 2; hide_gun_when_holding 1");
    // Makes sure the value really changed; without this, finding 10 after the lock could just mean
    // that it was never set.
    ASSERT_EQ(plugin.Value("sv_accelerate"), "15");
    host.Execute("mox_cvars_lock");
    EXPECT_EQ(plugin.Value("sv_accelerate"), "10");
    EXPECT_EQ(plugin.Value("sv_bonus_challenge"), "0");
    EXPECT_EQ(plugin.Value("hide_gun_when_holding"), "0");

    // A second lock does nothing: what was set since stays.
    host.Execute("sv_bonus_challenge 1; mox_cvars_lock");
    EXPECT_EQ(plugin.Value("sv_bonus_challenge"), "1");
    ExpectFlags(FlagsByName(host), false);

    host.Execute("mox_cvars_unlock");
    // The value set while locked survives the unlock: of the two directions, just locking resets
    // values.
    EXPECT_EQ(plugin.Value("sv_bonus_challenge"), "1");
    ExpectFlags(FlagsByName(host), true);
}

TEST_F(CvarsInTestbed, UnlockedCheatVariablesNeedCheatsAndHiddenOnesAreReachable) {
    plugin.Mark();
    host.Execute("sv_footsteps 0; ui_loadingscreen_fadein_time 0.25");
    // One text for two commands: the cheat variable is refused, and the loading screen variable is
    // set without a message, as its value confirms.
    EXPECT_EQ(
        plugin.NewTexts(),
        (std::vector<std::string>{"Can't use cheat cvar sv_footsteps in multiplayer, unless the server has "
                                  "sv_cheats set to 1.\n"}));
    EXPECT_EQ(plugin.Value("ui_loadingscreen_fadein_time"), "0.25");

    host.Execute("mox_cvars_lock");
    plugin.Mark();
    // Locking has given the development-only flag back, so the console answers as if the name did
    // not exist.
    host.Execute("ui_loadingscreen_fadein_time");
    EXPECT_EQ(plugin.NewTexts(),
              (std::vector<std::string>{"Unknown command \"ui_loadingscreen_fadein_time\"\n"}));
}

int CountText(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

TEST_F(CvarsInTestbed, ListingShowsOwnEntriesAndUnlockedEngineVariablesOnce) {
    // Two rounds of locking and unlocking, because a list that grew with each unlock would show a
    // variable more than once.
    host.Execute("mox_cvars_lock; mox_cvars_unlock; mox_cvars_lock; mox_cvars_unlock");
    plugin.Mark();
    host.Execute("mox_cvarlist");
    const auto texts = plugin.NewTexts();
    const auto prints = PluginPrints();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "Commands:\n");
    EXPECT_EQ(CountText(texts, "\nVariables:\n"), 1);

    EXPECT_EQ(CountText(prints, "\nmox_cvarlist\n"), 1);
    const auto command = std::find(texts.begin(), texts.end(), "\nmox_cvarlist\n");
    ASSERT_NE(command, texts.end());
    // The texts are separate prints in order, so the one after the entry's heading is its help.
    EXPECT_EQ(*(command + 1), "mox_cvarlist - lists all MOX cvars and unlocked engine cvars\n");

    // A variable's heading comes in pieces: the name with a trailing blank, then its value range,
    // then the help.
    const auto variable = std::find(texts.begin(), texts.end(), "\nmox_aircontrol ");
    ASSERT_NE(variable, texts.end());
    EXPECT_EQ(*(variable + 1), "<number>\n");
    EXPECT_EQ(*(variable + 2), "Enables more air-control on the server.\n");

    for (const auto& unlocked : unlockedVariables) {
        // Counted over all the plugin's prints: a count of 0 would be a missing variable, and 2 a
        // duplicate.
        EXPECT_EQ(CountText(prints, std::string("\n") + unlocked.name + " (unlocked)\n"), 1) << unlocked.name;
    }
    const auto reference = std::find(texts.begin(), texts.end(), "\nsv_friction (unlocked)\n");
    ASSERT_NE(reference, texts.end());
    EXPECT_EQ(*(reference + 1), "World friction.\n");

    host.Execute("mox_cvars_lock");
    plugin.Mark();
    host.Execute("mox_cvarlist");
    // A locked variable is still listed, but without the mark; the blank that stood before the
    // mark remains.
    EXPECT_EQ(CountText(PluginPrints(), "\nsv_friction \n"), 1);
}

struct HelpCase {
    const char* name;
    const char* line;
    std::vector<std::string> texts;
};

// Joins the fixture with a parameter, so each help line gets its own loaded plugin and its own
// folder.
class CvarsHelp : public CvarsInTestbed, public testing::WithParamInterface<HelpCase> {};

TEST_P(CvarsHelp, ReplacesTheEnginesHelp) {
    // Counts how often the engine's own help has run. If the number is unchanged afterwards, the
    // texts came from the plugin's replacement.
    const int engineHelp = host.EngineCounter("help");
    plugin.Mark();
    host.Execute(GetParam().line);
    EXPECT_EQ(plugin.NewTexts(), GetParam().texts);
    EXPECT_EQ(host.EngineCounter("help"), engineHelp);
}

// Flags are printed in decimal, so the 16384 of the unlocked sv_laser_cube_autoaim is 0x4000. The
// upper-case MOX_CVARS_LOCK shows that lookup ignores case and prints the registered name. A
// missing argument and a surplus one get the same usage line. The lambda at the end names each
// test after its case.
INSTANTIATE_TEST_SUITE_P(
    Lines, CvarsHelp,
    testing::Values(
        HelpCase{"OwnVariable",
                 "help mox_aircontrol",
                 {"mox_aircontrol\n", "Default: 0\n", "Flags: 4096\n",
                  "Description: Enables more air-control on the server.\n\n"}},
        HelpCase{"OwnCommand",
                 "help MOX_CVARS_LOCK",
                 {"mox_cvars_lock\n", "Flags: 0\n",
                  "Description: mox_cvars_lock - restores default flags of unlocked cvars\n\n"}},
        HelpCase{"EngineVariable",
                 "help cl_fov",
                 {"cl_fov\n", "Default: 90\n", "Flags: 640\n", "Description: Client-side fov\n"}},
        HelpCase{
            "EngineCommand", "help give", {"give\n", "Flags: 0\n", "Description: Give item to player.\n"}},
        HelpCase{"UnlockedVariable",
                 "help sv_laser_cube_autoaim",
                 {"sv_laser_cube_autoaim\n", "Default: 0\n", "Flags: 16384\n", "Description: \n"}},
        HelpCase{"Unknown", "help no_such_entry", {"Unknown cvar name!\n"}},
        HelpCase{"NoArgument", "help", {"Prints help string of cvar. Usage: help <cvar>\n"}},
        HelpCase{"TwoArguments", "help give map", {"Prints help string of cvar. Usage: help <cvar>\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CvarsInTestbed, GameDumpListsTheConsoleWithTheEnginesOwnFlagsAndChangesNothing) {
    // A value other than the default, so that a dump which reset variables on its way would be
    // noticed.
    host.Execute("sv_bonus_challenge 1");
    const auto capture = host.Capture();
    plugin.Mark();
    host.Execute("mox_cvars_dump");
    // The file must show the locked flags while the console stays unlocked, so the whole capture
    // has to be the same before and after.
    EXPECT_EQ(host.Capture(), capture);
    EXPECT_EQ(plugin.Value("sv_bonus_challenge"), "1");

    const auto records = ParseDump(ReadFile(folder / "game.cvars"));
    const auto listed = ConsoleList(host);
    EXPECT_EQ(PluginPrints(), (std::vector<std::string>{"Dumped " + std::to_string(listed.size()) +
                                                        " cvars to game.cvars!\n"}));
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(records.size(), listed.size());
    std::map<std::string, int> unlockedEngineFlags;
    for (const auto& variable : unlockedVariables) {
        unlockedEngineFlags[variable.name] = variable.engineFlags;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].name, listed[i].name) << i;
        const auto engine = unlockedEngineFlags.find(records[i].name);
        // The console list shows the live, unlocked flags, so for those variables the table's
        // engine flags are expected instead: sv_friction is listed with 0x6100 but dumped as 8448,
        // which is 0x2100. Other entries must match the list as it stands.
        const int flags = engine != unlockedEngineFlags.end() ? engine->second : listed[i].flags;
        EXPECT_EQ(records[i].third, std::to_string(flags)) << records[i].name;
    }

    std::map<std::string, DumpRecord> byName;
    for (const auto& record : records) {
        byName[record.name] = record;
    }
    // Indexing a name the dump lacks creates an empty record, so a missing entry shows up as a
    // failed comparison.
    EXPECT_EQ(byName["give"].value, "cmd");
    EXPECT_EQ(byName["give"].help, "Give item to player.");
    EXPECT_EQ(byName["cl_fov"].value, "90");
    EXPECT_EQ(byName["ui_loadingscreen_mintransition_time"].value, "0.5");
    EXPECT_EQ(
        byName["mox_jumpboost"].help,
        "Enables special game movement on the server.\n0 = Default,\n1 = Orange Box Engine,\n2 = Pre-OBE.\n");
    EXPECT_EQ(byName["mox_jumpboost"].third, "4096");
}

// An entry the engine links after the plugin's own ones is at the head of the list: the dump walks
// the list as it is when it runs.
TEST_F(CvarsInTestbed, GameDumpStartsAtTheListsCurrentHead) {
    // Positions in the virtual table of the engine's cvar interface, through which the test calls
    // it directly.
    constexpr int registerSlot = 9;
    constexpr int unregisterSlot = 10;
    constexpr int findSlot = 13;
    auto factory = host.Function<void* (*)(const char*, int*)>("vstdlib", "CreateInterface");
    void* cvar = factory("VEngineCvar007", nullptr);
    ASSERT_NE(cvar, nullptr);
    auto* give = Memory::CallSlot<ConsoleCommandRecord*, const char*>(cvar, findSlot, "give");
    ASSERT_NE(give, nullptr);
    ConsoleCommandRecord late{};
    // The vtable is borrowed from a real command, so the engine and the dump can handle this
    // record as one; hence the `cmd` value expected below.
    late.vtable = give->vtable;
    late.name = "late_entry";
    late.help = "linked after the plugin";
    // The engine now links to an object on this function's stack, so it has to be taken out again
    // before the function returns.
    Memory::CallSlot<void, void*>(cvar, registerSlot, &late);

    host.Execute("mox_cvars_dump");
    const auto records = ParseDump(ReadFile(folder / "game.cvars"));
    // Done before the assertions, since a fatal one would return at once and leave the list
    // pointing at a record that no longer exists.
    Memory::CallSlot<void, void*>(cvar, unregisterSlot, &late);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().name, "late_entry");
    EXPECT_EQ(records.front().value, "cmd");
    EXPECT_EQ(records.front().help, "linked after the plugin");
}

TEST_F(CvarsInTestbed, DocDumpListsEveryOwnEntryWithItsGames) {
    std::vector<std::string> ownNames;
    for (const auto& entry : ConsoleList(host)) {
        // What is in the list now but was not there before loading belongs to the plugin.
        if (engineFlags.count(entry.name) == 0) {
            ownNames.push_back(entry.name);
        }
    }
    plugin.Mark();
    host.Execute("mox_cvars_dump_doc");
    const auto records = ParseDump(ReadFile(folder / "mox.cvars"));
    EXPECT_EQ(PluginPrints(), (std::vector<std::string>{"Dumped " + std::to_string(records.size()) +
                                                        " cvars to mox.cvars!\n"}));

    std::vector<std::string> dumpedNames;
    std::map<std::string, DumpRecord> byName;
    bool commandsBegun = false;
    for (const auto& record : records) {
        dumpedNames.push_back(record.name);
        byName[record.name] = record;
        // Variables first, then commands.
        commandsBegun = commandsBegun || record.value == "cmd";
        // Once a command has been seen the flag stays set, so any variable after it fails.
        EXPECT_TRUE(!commandsBegun || record.value == "cmd") << record.name;
    }
    // Entries of other games are documented too, though this game does not register them.
    ownNames.push_back("mox_fix_reloaded_cheats");
    // The console and the documentation order their entries differently, so both are sorted;
    // comparing whole lists also catches missing and doubled names.
    std::sort(ownNames.begin(), ownNames.end());
    std::sort(dumpedNames.begin(), dumpedNames.end());
    EXPECT_EQ(dumpedNames, ownNames);

    EXPECT_EQ(byName["mox_disable_challenge_stats_hud"].third, "Portal 2\n");
    // The games field stays empty for an entry that names no particular game.
    EXPECT_EQ(byName["mox_aircontrol"].third, "");
    EXPECT_EQ(byName["mox_aircontrol"].value, "0");
    EXPECT_EQ(byName["mox_autorecord"].help, "Enables or disables automatic demo recording.\n");
    EXPECT_EQ(byName["mox_togglewait"].value, "cmd");
    EXPECT_EQ(byName["mox_togglewait"].third, "");
    EXPECT_EQ(byName["mox_togglewait"].help,
              "mox_togglewait - enables or disables \"wait\" for the command buffer\n");
}

// Entries not registered for the running game are documented all the same.
TEST(CvarsDocDump, ListsEntriesOfOtherGames) {
    const auto folder = std::filesystem::temp_directory_path() / "mox-cvars-other-games";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    {
        // The inner block destroys the plugin and its host before the process leaves the folder
        // and deletes it.
        PluginInTestbed plugin("aperturetag");
        ASSERT_TRUE(plugin.Load());
        plugin.host.Execute("mox_cvars_dump_doc");
        std::string hud;
        for (const auto& record : ParseDump(ReadFile(folder / "mox.cvars"))) {
            // Keeps the games field of the one entry looked for. If it were absent the string
            // would stay empty and the check below would fail.
            hud = record.name == "mox_disable_challenge_stats_hud" ? record.third : hud;
        }
        EXPECT_EQ(hud, "Portal 2\n");
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
}

TEST_F(CvarsInTestbed, ADumpThatCannotOpenItsFileWarnsAndClaimsNothing) {
    // A folder that already has the dump's name makes opening the file for writing fail.
    std::filesystem::create_directory(folder / "game.cvars");
    std::filesystem::create_directory(folder / "mox.cvars");
    plugin.Mark();
    host.Execute("mox_cvars_dump; mox_cvars_dump_doc");
    EXPECT_EQ(plugin.NewTexts("Warning"),
              (std::vector<std::string>{"Unable to open game.cvars!\n", "Unable to open mox.cvars!\n"}));
    // Neither dump may report a count of written cvars after its file could not be opened.
    EXPECT_TRUE(PluginPrints().empty());
}

} // namespace
