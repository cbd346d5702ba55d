// The Engine module in the testbed: its frame, sign-on, tick and command hooks, its demo patches,
// and the ways out of the plugin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/PluginInTestbed.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using support::PluginInTestbed;

class EngineInTestbed : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin.Load()); }

    int Counter(const std::string& name) const { return plugin.host.EngineCounter(name); }

    PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
};

// --- the ways out ---------------------------------------------------------------------------

struct ExitPath {
    const char* name;
    const char* line;
    bool quits;
};

class ExitPaths : public EngineInTestbed, public testing::WithParamInterface<ExitPath> {};

TEST_P(ExitPaths, SayGoodbyeLastQueueTheUnloadAndLeaveTheEngineAsItWas) {
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(10);
    const int index = host.PluginIndex();
    const std::size_t executed = host.ExecutionLog().size();
    plugin.Mark();

    host.Execute(GetParam().line);
    host.RunFrames(3);

    EXPECT_FALSE(host.PluginLoaded());
    EXPECT_EQ(host.Capture(), plugin.before);
    EXPECT_EQ(host.QuitRequested(), GetParam().quits);

    std::vector<std::string> printed;
    for (const auto& line : plugin.NewLines()) {
        if (support::IsPluginPrint(line)) {
            printed.push_back(line.text);
        }
    }
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back(), "Cya :)\n");

    const auto lines = plugin.ExecutedSince(executed);
    const std::string unload = "plugin_unload " + std::to_string(index) + " @33";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), unload), 1) << testing::PrintToString(lines);
}

INSTANTIATE_TEST_SUITE_P(Lines, ExitPaths,
                         testing::Values(ExitPath{"MoxExit", "mox_exit", false},
                                         ExitPath{"Exit", "exit", true}, ExitPath{"Quit", "quit", true},
                                         ExitPath{"PluginUnload", "plugin_unload 0", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineInTestbed, ExitAndQuitRunTheEnginesCommandAfterTheExitWithTheirValue) {
    const std::size_t executed = host.ExecutionLog().size();
    host.Execute("quit");
    host.RunFrames(2);
    const auto lines = plugin.ExecutedSince(executed);
    const auto exit = std::find(lines.begin(), lines.end(), "mox_exit @-1");
    const auto quit = std::find(lines.begin(), lines.end(), "quit @33");
    ASSERT_NE(exit, lines.end()) << testing::PrintToString(lines);
    ASSERT_NE(quit, lines.end()) << testing::PrintToString(lines);
    EXPECT_LT(exit, quit);
    EXPECT_EQ(Counter("quit"), 1);
}

TEST_F(EngineInTestbed, UnloadingAnotherPluginPassesThrough) {
    const int other = host.Function<int (*)(const char*)>("engine", "Testbed_Engine_AddPlugin")("other");
    const int runs = Counter("plugin_unload");
    host.Execute("plugin_unload " + std::to_string(other));
    host.RunFrames(2);
    EXPECT_EQ(Counter("plugin_unload"), runs + 1);
    EXPECT_TRUE(host.PluginLoaded());
}

TEST_F(EngineInTestbed, AnUnloadArgumentThatIsNoWholeNumberIsNoIndex) {
    ASSERT_EQ(host.PluginIndex(), 0);
    const int runs = Counter("plugin_unload");
    for (const char* argument : {"one", "0x", "0 "}) {
        host.Execute(std::string("plugin_unload \"") + argument + "\"");
    }
    host.RunFrames(2);
    EXPECT_EQ(Counter("plugin_unload"), runs + 3);
    EXPECT_TRUE(host.PluginLoaded());
}

TEST_F(EngineInTestbed, TheSearchFindsThePluginsEntryThroughThePluginHelpersAtTheFirstFrame) {
    const auto disabled = host.Function<int (*)(int)>("engine", "Testbed_Engine_PluginDisabled");
    EXPECT_EQ(disabled(host.PluginIndex()), 0);
    host.RunFrames(1);
    EXPECT_EQ(disabled(host.PluginIndex()), 1);
}

// What one cycle of play showed: the plugin's entries in the engine's console list (a name twice
// would be an entry registered twice) and the lines printed while it played.
struct CyclePlay {
    std::vector<std::string> entries;
    std::vector<std::string> printed;

    long Count(const std::string& text) const { return std::count(printed.begin(), printed.end(), text); }
    // The first printed line that begins with the text.
    std::string Line(const std::string& prefix) const {
        for (const auto& line : printed) {
            if (line.rfind(prefix, 0) == 0) {
                return line;
            }
        }
        return "(none)";
    }
};

std::vector<std::string> ConsoleEntries(const testbed::Host& host) {
    std::vector<std::string> names;
    std::istringstream lines(host.Capture());
    bool inList = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind('[', 0) == 0) {
            inList = line == "[vstdlib]";
        } else if (inList && line.rfind("head=", 0) != 0) {
            names.push_back(line.substr(0, line.find(' ')));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Plays a little in a freshly loaded plugin: what the cycle before may have left (an svar, an
// alias, a variable's value), then a level with the frame hook's trace, the plugin's wait, an
// alias and a load-bound line of this cycle's own, a plugin command and a timer run.
CyclePlay Play(PluginInTestbed& plugin) {
    testbed::Host& host = plugin.host;
    CyclePlay play{ConsoleEntries(host), {}};
    plugin.Mark();
    host.Execute("svar_get marker");
    host.Execute("hello");
    host.Execute("mox_hud_session");
    host.Execute("svar_set marker set");
    host.Execute("mox_alias hello \"echo hello from the alias\"");
    host.Execute("mox_on_load echo the load line ran");
    host.Execute("mox_hud_session 1");
    host.LoadMap("sp_a1_intro1");
    // The engine's wait off, so that `wait` is the plugin's.
    host.Execute("mox_togglewait");
    host.Execute("wait_mode 1");
    host.Execute("wait 2 echo the plugin's wait ran");
    host.Execute("mox_tick_debug 2");
    host.RunFrames(4);
    host.Execute("mox_tick_debug 0");
    host.Execute("hello");
    host.Execute("mox_session");
    host.Execute("mox_speedrun_start");
    host.RunFrames(30);
    host.Execute("mox_speedrun_stop");
    host.Execute("mox_speedrun_result");
    host.ChangeLevel("sp_a1_intro2");
    // A wait kept for the next session, still pending when the plugin goes.
    host.Execute("wait_persist_across_loads 1");
    host.Execute("wait 0 echo a wait of the cycle before");
    host.Execute("mox_togglewait");
    host.RunFrames(1);
    play.printed = plugin.NewTexts();
    return play;
}

// Another holder of the plugin's library, which keeps it mapped while the engine unloads the
// plugin: its statics are then as the unload left them when the next load comes. The Linux build
// is in that case in the testbed program, where a library that cannot be unloaded binds symbols
// of the plugin.
class LibraryHold {
public:
    explicit LibraryHold(bool hold) {
        if (hold) {
#ifdef _WIN32
            handle = LoadLibraryA(MOX_DLL_PATH);
#else
            handle = dlopen(MOX_DLL_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
        }
    }
    ~LibraryHold() {
        if (handle != nullptr) {
#ifdef _WIN32
            FreeLibrary(static_cast<HMODULE>(handle));
#else
            dlclose(handle);
#endif
        }
    }
    LibraryHold(const LibraryHold&) = delete;
    LibraryHold& operator=(const LibraryHold&) = delete;

    bool Holds() const {
        return handle != nullptr;
    }

private:
    void* handle = nullptr;
};

struct UnloadPath {
    const char* name;
    std::function<void(testbed::Host&)> unload;
};

class EngineCycles : public testing::TestWithParam<bool> {};

// The engine may unload the plugin and load it again in one process, whether or not the library
// stays mapped in between: every load works as the first one, and every unload leaves the engine
// as it was.
TEST_P(EngineCycles, EveryLoadAfterAnUnloadInOneProcessWorksAsTheFirst) {
    const UnloadPath paths[] = {
        {"mox_exit", [](testbed::Host& host) { host.Execute("mox_exit"); }},
        {"plugin_unload",
         [](testbed::Host& host) { host.Execute("plugin_unload " + std::to_string(host.PluginIndex())); }},
        // The engine frees the plugin without a command (its unload operation runs).
        {"freed", [](testbed::Host& host) { host.UnloadPlugin(); }},
    };
    PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
    const std::string engine = host.Capture();
    LibraryHold hold(GetParam());
    ASSERT_EQ(hold.Holds(), GetParam());
    std::vector<CyclePlay> plays;
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        plugin.Mark();
        if (plays.empty()) {
            ASSERT_TRUE(host.LoadPlugin());
        } else {
            host.Execute(std::string("plugin_load \"") + MOX_DLL_PATH + "\"");
            ASSERT_TRUE(host.PluginLoaded());
        }
        EXPECT_EQ(plugin.NewTexts("Warning"), std::vector<std::string>{});
        EXPECT_EQ(plugin.NewTexts("DevWarning"), std::vector<std::string>{});
        EXPECT_EQ(plugin.CountNew("Loaded Quillmark, Version "), 1);
        // The plugin-list search of this load finds the entry at the next frame.
        host.RunFrames(1);
        EXPECT_EQ(host.Function<int (*)(int)>("engine", "Testbed_Engine_PluginDisabled")(host.PluginIndex()),
                  1);

        plays.push_back(Play(plugin));
        const auto& play = plays.back();
        const auto shown = testing::PrintToString(play.printed);
        EXPECT_EQ(std::count(play.entries.begin(), play.entries.end(), "mox_session"), 1);
        EXPECT_EQ(std::adjacent_find(play.entries.begin(), play.entries.end()), play.entries.end());
        // Nothing of the cycle before: the svar, the alias, the variable's value, the wait.
        EXPECT_EQ(play.Count("marker = \n"), 1) << shown;
        EXPECT_EQ(play.Count("Unknown command \"hello\"\n"), 1) << shown;
        EXPECT_EQ(play.Count("\"mox_hud_session\" = \"0\""), 1) << shown;
        EXPECT_EQ(play.Count("a wait of the cycle before\n"), 0) << shown;
        // Commands, event handlers and hooks, each there once.
        EXPECT_EQ(play.Count("hello from the alias\n"), 1) << shown;
        EXPECT_EQ(play.Count("the load line ran\n"), 2) << "a level and the next; " << shown;
        EXPECT_EQ(play.Count("the plugin's wait ran\n"), 1) << shown;
        EXPECT_EQ(plugin.CountNew("CEngine::Frame "), 4);
        EXPECT_EQ(plugin.CountNew("Session Tick: "), 1);
        EXPECT_EQ(plugin.CountNew("Total: "), 1);

        path.unload(host);
        host.RunFrames(2);
        EXPECT_FALSE(host.PluginLoaded());
        EXPECT_EQ(host.Capture(), engine);
        host.Disconnect();
    }
    for (std::size_t cycle = 1; cycle < plays.size(); ++cycle) {
        EXPECT_EQ(plays[cycle].entries, plays[0].entries) << cycle;
        EXPECT_EQ(plays[cycle].Line("Session Tick: "), plays[0].Line("Session Tick: ")) << cycle;
        EXPECT_EQ(plays[cycle].Line("Total: "), plays[0].Line("Total: ")) << cycle;
    }
}

INSTANTIATE_TEST_SUITE_P(Library, EngineCycles, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "KeptMapped" : "FreedEachTime"; });

TEST(EngineUnload, TheEngineFreeingALoadedPluginLeavesNothingBehind) {
    PluginInTestbed plugin;
    ASSERT_TRUE(plugin.Load());
    plugin.host.LoadMap("sp_a1_intro1");
    plugin.host.UnloadPlugin();
    EXPECT_EQ(plugin.host.Capture(), plugin.before);
    plugin.host.RunFrames(3);
    plugin.Mark();
    plugin.host.Execute("help give");
    EXPECT_EQ(plugin.NewTexts(), (std::vector<std::string>{std::string("give") + std::string(76, ' ') +
                                                           " - Give item to player.\n"}));
}

// --- the main loop --------------------------------------------------------------------------

// The frame in which the hook sees the engine's new host state at the start of a level load: the
// trace, the session's reaction to the host state, then the engine's frame, which runs the command
// buffers and takes the load's next step (the server spawns the level), and the new level's first
// server frame, which does not simulate while the client signs on.
TEST_F(EngineInTestbed, FrameHookTracesAndFollowsTheHostStateBeforeTheEnginesFrame) {
    host.Execute("mox_tick_debug 3");
    host.Function<void (*)(const char*)>("engine", "Testbed_Engine_Map")("sp_a1_intro1");
    host.RunFrames(1);
    host.Execute("wait; echo from the buffer");
    plugin.Mark();
    host.RunFrames(1);
    EXPECT_EQ(plugin.NewTexts(),
              (std::vector<std::string>{
                  "CEngine::Frame (host=1 server=0 client=0)\n", "m_currentState = 0\n", "from the buffer\n",
                  "CClientState::SetSignonState 1 (host=2 server=0 client=0)\n", "state = 1\n",
                  "Session: 2 (0.033)\n",
                  "CServerGameDLL::GameFrame non-simulating (host=2 server=0 client=0)\n"}));
}

struct TickDebugCase {
    const char* name;
    int level;
    int netTicks;
    int frames;
    int signons;
};

class TickDebug : public EngineInTestbed, public testing::WithParamInterface<TickDebugCase> {};

TEST_P(TickDebug, LevelsAddTheirLines) {
    host.Execute("mox_tick_debug " + std::to_string(GetParam().level));
    plugin.Mark();
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(4);
    host.Execute("pause");
    host.RunFrames(3);
    EXPECT_EQ(plugin.CountNew("NET_Tick "), GetParam().netTicks);
    EXPECT_EQ(plugin.CountNew("CEngine::Frame "), GetParam().frames);
    EXPECT_EQ(plugin.CountNew("CClientState::SetSignonState "), GetParam().signons);
}

// The load takes 7 frames, the last of which runs the level's first tick; then 4 frames of the
// level (a tick message each) and 3 paused frames. Ticks change in 5 frames: those of the level
// and the first paused one, which sees the last tick for the first time.
INSTANTIATE_TEST_SUITE_P(Levels, TickDebug,
                         testing::Values(TickDebugCase{"Off", 0, 0, 0, 0},
                                         TickDebugCase{"NetTicks", 1, 5, 0, 0},
                                         TickDebugCase{"ChangedTicks", 2, 5, 5, 6},
                                         TickDebugCase{"EveryFrame", 3, 5, 14, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineInTestbed, MoxSessionPrintsTheSessionTick) {
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(60);
    plugin.Mark();
    host.Execute("mox_session");
    EXPECT_EQ(plugin.NewTexts("ConColorMsg"), (std::vector<std::string>{"Session Tick: 60 (1.000)\n"}));
}

TEST_F(EngineInTestbed, MoxAboutPrintsTheGameAndTheVersion) {
    host.Execute("mox_about foo");
    const auto texts = plugin.NewTexts("ConColorMsg");
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "Quillmark is a speedrun plugin for Source Engine games.\n");
    EXPECT_EQ(texts[1].rfind("More information at: ", 0), 0u);
    EXPECT_NE(texts[1].find(" or "), std::string::npos);
    EXPECT_EQ(texts[2], "Game: Portal 2 (7293)\n");
    EXPECT_EQ(texts[3], "Version: 1.12.5-pre3-3-gc604ab1\n");
    EXPECT_EQ(texts[4], "Built: 15:10:09 Nov 13 2021\n");
}

TEST_F(EngineInTestbed, MoxRenameSetsTheNameOrPrintsItsHelp) {
    host.Execute("mox_rename Chell");
    EXPECT_EQ(plugin.Value("name"), "Chell");
    plugin.Mark();
    host.Execute("mox_rename");
    host.Execute("mox_rename Chell Wheatley");
    EXPECT_EQ(plugin.NewTexts("ConColorMsg"),
              (std::vector<std::string>(2, "mox_rename <name> - changes your name\n")));
    EXPECT_EQ(plugin.Value("name"), "Chell");
}

// The coop partner simulates nothing: the frame hook gives it a pre-tick for every new session tick.
class PauseAt : public EngineInTestbed {
protected:
    void SetUp() override {
        EngineInTestbed::SetUp();
        host.RunLine("@coop_partner");
    }

    int Pauses(std::size_t from) const {
        const auto lines = plugin.ExecutedSince(from);
        return static_cast<int>(std::count(lines.begin(), lines.end(), "pause @-2"));
    }
};

TEST_F(PauseAt, ZeroPausesOnceAtTheStartOfEverySession) {
    host.Execute("mox_pause_at 0");
    const std::size_t executed = host.ExecutionLog().size();
    host.LoadMap("mp_coop_doors");
    host.RunFrames(5);
    EXPECT_EQ(Pauses(executed), 1);
    host.ChangeLevel("mp_coop_race_2");
    host.RunFrames(5);
    EXPECT_EQ(Pauses(executed), 2);
}

TEST_F(PauseAt, ATickPastZeroNeedsCheatsAndSaysSoOncePerSession) {
    host.Execute("mox_pause_at 3");
    const std::size_t executed = host.ExecutionLog().size();
    host.LoadMap("mp_coop_doors");
    host.RunFrames(10);
    host.ChangeLevel("mp_coop_race_2");
    host.RunFrames(10);
    EXPECT_EQ(plugin.CountNew("mox_pause_at values over 0 are only usable with sv_cheats"), 2);
    EXPECT_EQ(Pauses(executed), 0);

    host.Execute("sv_cheats 1");
    host.ChangeLevel("mp_coop_doors");
    const std::size_t cheating = host.ExecutionLog().size();
    host.RunFrames(2);
    EXPECT_EQ(Pauses(cheating), 0);
    host.RunFrames(3);
    EXPECT_EQ(Pauses(cheating), 1);
}

// In single player the server's game frames give the pre-ticks, and its tick counter goes on
// while the game is paused, so that the pause lasts the given number of server frames.
TEST_F(EngineInTestbed, PauseForUnpausesWhenTheServerCounterHasAdvancedThatFar) {
    host.Execute("mox_pause_at 0");
    host.Execute("mox_pause_for 60");
    const std::size_t executed = host.ExecutionLog().size();
    host.LoadMap("sp_a1_intro1");
    int framesToPause = 0;
    const auto count = [&](const char* line) {
        const auto lines = plugin.ExecutedSince(executed);
        return std::count(lines.begin(), lines.end(), std::string(line) + " @-2");
    };
    while (count("pause") == 0 && framesToPause < 10) {
        host.RunFrames(1);
        ++framesToPause;
    }
    ASSERT_EQ(count("pause"), 1);
    host.RunFrames(59);
    EXPECT_EQ(count("unpause"), 0);
    host.RunFrames(2);
    EXPECT_EQ(count("unpause"), 1);
    host.RunFrames(120);
    EXPECT_EQ(count("pause"), 1);
    EXPECT_EQ(count("unpause"), 1);
}

// --- the hooked engine commands -------------------------------------------------------------

struct CommandCase {
    const char* name;
    std::vector<const char*> setup;
    const char* line;
    const char* engineCommand;
    bool engineRuns;
    const char* printed;
};

class HookedCommands : public EngineInTestbed, public testing::WithParamInterface<CommandCase> {};

TEST_P(HookedCommands, RunTheEnginesCommandUnlessTheHookStopsIt) {
    for (const char* line : GetParam().setup) {
        host.RunLine(line);
    }
    const int runs = Counter(GetParam().engineCommand);
    plugin.Mark();
    host.Execute(GetParam().line);
    EXPECT_EQ(Counter(GetParam().engineCommand), runs + (GetParam().engineRuns ? 1 : 0));
    const std::vector<std::string> printed = GetParam().printed != nullptr
                                                 ? std::vector<std::string>{GetParam().printed}
                                                 : std::vector<std::string>{};
    EXPECT_EQ(plugin.NewTexts("ConColorMsg"), printed);
}

constexpr const char* cheating = "This is cheating! If you really want to do it, set sv_cheats 1\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, HookedCommands,
    testing::Values(
        CommandCase{"GiveEndNode", {}, "give challenge_mode_end_node", "give", false, cheating},
        CommandCase{"GiveEndNodeInAnyCase", {}, "give Challenge_Mode_End_Node", "give", false, cheating},
        CommandCase{
            "GiveEndNodeWithCheats", {"sv_cheats 1"}, "give challenge_mode_end_node", "give", true, nullptr},
        CommandCase{"GiveAnythingElse", {}, "give weapon_portalgun", "give", true, nullptr},
        CommandCase{"PluginLoadOfThisPlugin",
                    {},
                    "plugin_load addons/mox",
                    "plugin_load",
                    false,
                    "MOX: Plugin fully loaded!\n"},
        CommandCase{"PluginLoadOfAnother", {}, "plugin_load addons/other.dll", "plugin_load", true, nullptr},
        CommandCase{"Load", {}, "load quick", "load", true, nullptr},
        CommandCase{"GameUiWithTheOverlayShown",
                    {"@steam_overlay 1"},
                    "gameui_activate",
                    "gameui_activate",
                    true,
                    nullptr},
        CommandCase{"GameUiKeptFromTheOverlay",
                    {"mox_disable_steam_pause 1", "@steam_overlay 1"},
                    "gameui_activate",
                    "gameui_activate",
                    false,
                    nullptr},
        CommandCase{"GameUiWithoutTheOverlay",
                    {"mox_disable_steam_pause 1", "@steam_overlay 0"},
                    "gameui_activate",
                    "gameui_activate",
                    true,
                    nullptr},
        CommandCase{"FadeoutVideos",
                    {},
                    "stop_transition_videos_fadeout",
                    "stop_transition_videos_fadeout",
                    true,
                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineInTestbed, PluginLoadOfThisPluginDisablesItsEntry) {
    host.Execute("plugin_load mox.dll");
    EXPECT_EQ(host.Function<int (*)(int)>("engine", "Testbed_Engine_PluginDisabled")(host.PluginIndex()), 1);
}

TEST_F(EngineInTestbed, LoadSwitchesTheBonusChallengeOffOnlyWithTheRightwarpFix) {
    host.Execute("sv_bonus_challenge 1");
    host.Execute("load quick");
    EXPECT_EQ(plugin.Value("sv_bonus_challenge"), "1");
    host.Execute("mox_cm_rightwarp 1");
    host.Execute("load quick");
    EXPECT_EQ(plugin.Value("sv_bonus_challenge"), "0");
}

// --- demo playback patches ------------------------------------------------------------------

struct DemoFile {
    int tag;
    const std::uint8_t* cursor;
    const std::uint8_t* end;
};

// A packet, a sync tick, a console command, custom data as the plugin records it, the stop.
const std::vector<std::uint8_t> demoWithCustomData = {
    2, 2, 0, 0, 0, 0xAA, 0xBB, 3, 4, 4, 0, 0, 0, 'a', 'b', 'c', 0, 8, 0, 0, 0, 0, 2, 0, 0, 0, 0xCC, 0xDD, 7};

TEST_F(EngineInTestbed, TheSmootherReadsPastThePluginsRecordsWhileLoaded) {
    const auto parse = host.Function<int (*)(DemoFile*)>("engine", "Testbed_ParseSmoothingInfo");
    const auto* counts = host.Function<const int*>("engine", "Testbed_SmootherCounts");
    DemoFile file{0, demoWithCustomData.data(), demoWithCustomData.data() + demoWithCustomData.size()};
    EXPECT_EQ(parse(&file), 5);
    EXPECT_EQ(file.cursor, file.end);
    EXPECT_EQ(counts[8], 1);

    host.Execute("mox_exit");
    host.RunFrames(2);
    file = {0, demoWithCustomData.data(), demoWithCustomData.data() + demoWithCustomData.size()};
    EXPECT_EQ(parse(&file), -1) << "the engine's own smoother stops at custom data";
}

TEST_F(EngineInTestbed, DemoReadsGoThroughThePluginAndStillReadTheDemo) {
    const std::vector<std::uint8_t> custom = {0, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3};
    DemoFile file{0, custom.data(), custom.data() + custom.size()};
    EXPECT_EQ(host.Function<int (*)(DemoFile*)>("engine", "Testbed_DemoCustomDataSite")(&file), 3);
    EXPECT_EQ(file.cursor, file.end);

    const std::vector<std::uint8_t> command = {5, 0, 0, 0, 'e', 'c', 'h', 'o', 0};
    file = {0, command.data(), command.data() + command.size()};
    using CommandSite = const char* (*)(DemoFile*, int);
    EXPECT_STREQ(host.Function<CommandSite>("engine", "Testbed_DemoCommandSite")(&file, 7), "echo");
}

// The plugin answers `help` itself; other listings of the engine use the widened format.
TEST_F(EngineInTestbed, HelpListsWholeDescriptions) {
    const auto* format = reinterpret_cast<const char*>(host.Symbol("engine", "Testbed_HelpFormat"));
    ASSERT_NE(format, nullptr);
    EXPECT_STREQ(format, "%-80s - %s");
}

} // namespace
