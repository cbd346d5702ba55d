// Loading mox.dll into the testbed's game trees as the engine's plugin loader does.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/Host.hpp"

namespace {

TEST(PluginLoad, UnsupportedGameFailsWithTwoMessages) {
    testbed::Host host("unsupported");
    EXPECT_FALSE(host.LoadPlugin());
    auto log = host.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].text, "MOX: Game not supported!\n");
    EXPECT_EQ(log[0].function, "Warning");
    EXPECT_EQ(log[1].text, "MOX: Failed to load Quillmark!\n");
    EXPECT_EQ(log[1].function, "Warning");
}

std::string CvarSnapshot(const testbed::Host& host) {
    auto snapshot = host.Function<int (*)(char*, int)>("vstdlib", "Testbed_Cvar_Snapshot");
    std::string text(1 << 20, '\0');
    text.resize(static_cast<std::size_t>(snapshot(text.data(), static_cast<int>(text.size()))));
    return text;
}

std::vector<std::string> Texts(const testbed::Host& host) {
    std::vector<std::string> texts;
    for (const auto& line : host.Log()) {
        texts.push_back(line.text);
    }
    return texts;
}

std::vector<std::string> Warnings(const testbed::Host& host) {
    std::vector<std::string> texts;
    for (const auto& line : host.Log()) {
        if (line.function == "Warning") {
            texts.push_back(line.text);
        }
    }
    return texts;
}

// The names of the entries in the engine's console list.
std::set<std::string> ConsoleNames(const testbed::Host& host) {
    std::set<std::string> names;
    std::istringstream lines(CvarSnapshot(host));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("head=", 0) != 0) {
            names.insert(line.substr(0, line.find(' ')));
        }
    }
    return names;
}

// Every own entry; none of them is limited to some of the games yet. A new entry belongs here.
const std::set<std::string> ownEntries = {
    "mox_about",
    "mox_cm_rightwarp",
    "mox_demo_blacklist",
    "mox_demo_blacklist_addcmd",
    "mox_demo_overwrite_bak",
    "mox_exit",
    "mox_hud_demo",
    "mox_load_delay",
    "mox_loads_norender",
    "mox_loads_uncap",
    "mox_nextdemo",
    "mox_pause_at",
    "mox_pause_for",
    "mox_record_at",
    "mox_record_at_demo_name",
    "mox_record_at_increment",
    "mox_record_mkdir",
    "mox_record_prefix",
    "mox_rename",
    "mox_session",
    "mox_skiptodemo",
    "mox_startdemos",
    "mox_startdemosfolder",
    "mox_tas_debug",
    "mox_tick_debug",
    "mox_time_demo",
    "mox_time_demo_dev",
    "mox_time_demos",
};

class SupportedGameLoad : public testing::TestWithParam<const char*> {};

TEST_P(SupportedGameLoad, PrintsTheBannerAndRegistersTheGamesOwnEntries) {
    testbed::Host host(GetParam());
    const auto engineNames = ConsoleNames(host);
    ASSERT_TRUE(host.LoadPlugin());

    const auto log = host.Log();
    ASSERT_FALSE(log.empty());
    const auto& banner = log.back();
    EXPECT_EQ(banner.text, "Loaded Quillmark, Version 1.12.5-pre3-3-gc604ab1\n");
    EXPECT_EQ(banner.function, "ConColorMsg");
    EXPECT_EQ((std::vector<int>{banner.r, banner.g, banner.b}), (std::vector<int>{110, 247, 76}));
    EXPECT_TRUE(Warnings(host).empty());

    std::set<std::string> added;
    for (const auto& name : ConsoleNames(host)) {
        if (engineNames.count(name) == 0) {
            added.insert(name);
        }
    }
    EXPECT_EQ(added, ownEntries);
}

INSTANTIATE_TEST_SUITE_P(Games, SupportedGameLoad,
                         testing::Values("portal2", "aperturetag", "twtm", "mel", "reloaded"));

// Without any one of the engine pieces it needs, the engine module does not load, and the failed
// load leaves the engine exactly as it was.
class EngineModuleLoad : public testing::TestWithParam<const char*> {};

TEST_P(EngineModuleLoad, WithoutARequiredPieceFailsAndLeavesTheEngineUntouched) {
    testbed::Host host("portal2");
    host.Function<void (*)(const char*, int)>("engine", "Testbed_Engine_Withhold")(GetParam(), 1);
    const auto before = host.Capture();
    EXPECT_FALSE(host.LoadPlugin());
    EXPECT_EQ(Warnings(host), (std::vector<std::string>{"MOX: Failed to load engine module!\n",
                                                        "MOX: Failed to load Quillmark!\n"}));
    // The engine frees a plugin that failed to load, with its entry in the plugin list.
    host.UnloadPlugin();
    EXPECT_EQ(host.Capture(), before);
}

INSTANTIATE_TEST_SUITE_P(Pieces, EngineModuleLoad,
                         testing::Values("VEngineClient015", "ISERVERPLUGINHELPERS001",
                                         "EngineTraceServer004"));

TEST(PluginLoad, OptionalEnginePiecesMayBeMissing) {
    testbed::Host host("portal2");
    for (const char* piece : {"GAMEEVENTSMANAGER002", "VDebugOverlay004", "VEngineServer022"}) {
        host.Function<void (*)(const char*, int)>("engine", "Testbed_Engine_Withhold")(piece, 1);
    }
    EXPECT_TRUE(host.LoadPlugin());
}

struct Tier1Failure {
    const char* name;
    const char* piece;
    std::vector<std::string> lines;
};

class Tier1Load : public testing::TestWithParam<Tier1Failure> {};

TEST_P(Tier1Load, WithoutItsEnginePieceFailsWithTheTier1Message) {
    testbed::Host host("portal2");
    host.Function<int (*)(const char*, int)>("vstdlib", "Testbed_Cvar_Switch")(GetParam().piece, 0);
    auto before = CvarSnapshot(host);
    EXPECT_FALSE(host.LoadPlugin());
    EXPECT_EQ(Texts(host), GetParam().lines);
    EXPECT_EQ(CvarSnapshot(host), before);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, Tier1Load,
    testing::Values(Tier1Failure{"NoCvarInterface",
                                 "interface",
                                 {"MOX: Failed to find interface with symbol VEngineCvar007 in "
                                  "vstdlib.dll!\n",
                                  "MOX: Failed to load tier1 module!\n", "MOX: Failed to load Quillmark!\n"}},
                    Tier1Failure{
                        "NoListdemoCompletion",
                        "listdemo_completion",
                        {"MOX: Failed to load tier1 module!\n", "MOX: Failed to load Quillmark!\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PluginLoad, DescriptionIsTheComposedText) {
    testbed::Host host("unsupported");
    host.LoadPlugin();
    EXPECT_EQ(host.Description(), "Are you happy now, Pelko?");
}

} // namespace
