// Recognising the game from the engine modules' folders, and what each game tells.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "games/ApertureTag.hpp"
#include "games/Game.hpp"
#include "games/Portal2.hpp"
#include "games/PortalReloaded.hpp"
#include "games/PortalStoriesMel.hpp"
#include "games/ThinkingWithTimeMachine.hpp"
#include "host/Host.hpp"
#include "Utils/ProcessModules.hpp"

namespace {

struct TreeCase {
    const char* tree;
    int version;
    const char* name;
};

class DetectInGameTree : public testing::TestWithParam<TreeCase> {
protected:
    // The list outlives the test, and entries left in it would decide what a later test detects.
    void TearDown() override { ProcessModules::List().clear(); }
};

// The stand-in engine modules of the tree are what the plugin's module list holds.
TEST_P(DetectInGameTree, RecognisesTheTreesGame) {
    // The host must exist before Detect runs; clearing the list after building it keeps stale
    // entries from answering in its place.
    testbed::Host host(GetParam().tree);
    ProcessModules::List().clear();
    std::unique_ptr<Game> game(Game::Detect());
    // Version 0 marks a tree where Detect must return null. Returning here keeps the checks below
    // from dereferencing that null, and is why such a case can leave its name null.
    if (GetParam().version == 0) {
        EXPECT_EQ(game, nullptr);
        return;
    }
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->version, GetParam().version);
    EXPECT_STREQ(game->Version(), GetParam().name);
}

// The tree name doubles as the test's name, so it may hold only letters, digits and underscores
// and must be unique in this list.
INSTANTIATE_TEST_SUITE_P(
    Trees, DetectInGameTree,
    testing::Values(TreeCase{"portal2", GameVersion::Portal2, "Portal 2 (7293)"},
                    TreeCase{"aperturetag", GameVersion::ApertureTag, "Aperture Tag (7054)"},
                    TreeCase{"twtm", GameVersion::ThinkingWithTimeMachine,
                             "Thinking with Time Machine (5723)"},
                    TreeCase{"mel", GameVersion::PortalStoriesMel, "Portal Stories: Mel (7054)"},
                    TreeCase{"reloaded", GameVersion::PortalReloaded, "Portal Reloaded"},
                    TreeCase{"unsupported", 0, nullptr}),
    [](const auto& info) { return std::string(info.param.tree); });

// A null engine or server path leaves that module out of the list; version 0 means no game may be
// recognised.
struct LayoutCase {
    const char* test;
    const char* engine;
    const char* server;
    int version;
};

// Builds a zeroed entry holding just a name and a path. snprintf cuts text that does not fit the
// field and still terminates it, so an overlong path in a case would be shortened silently.
ModuleInfo Module(const char* name, const char* path) {
    ModuleInfo module{};
    std::snprintf(module.name, sizeof(module.name), "%s", name);
    std::snprintf(module.path, sizeof(module.path), "%s", path);
    return module;
}

class DetectInLayout : public testing::TestWithParam<LayoutCase> {
protected:
    void TearDown() override { ProcessModules::List().clear(); }
};

// Module lists laid out as installs may be: the engine's folder is tested before the server's.
TEST_P(DetectInLayout, EngineFolderFirstThenServerFolderIgnoringCase) {
    auto& list = ProcessModules::List();
    // This unrelated entry replaces whatever the list held and keeps it from being empty, even in
    // the case where both engine modules are absent.
    list.assign(1, Module("launcher.dll", "/games/launcher.dll"));
    if (GetParam().engine != nullptr) {
        list.push_back(Module("engine.dll", GetParam().engine));
    }
    if (GetParam().server != nullptr) {
        list.push_back(Module("server.dll", GetParam().server));
    }
    std::unique_ptr<Game> game(Game::Detect());
    // Null is folded into 0, so recognised and unrecognised layouts share one comparison.
    EXPECT_EQ(game != nullptr ? game->version : 0, GetParam().version);
}

// In the first case the engine's folder is "Aperture Tag" and the server's is "portal2": the
// engine's folder wins, giving Aperture Tag. EngineFolderNamedLikeAMod shows the limit of that:
// "portal2" above the engine's bin does not count, and the server's "hl2" matches nothing, so the
// result is 0.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DetectInLayout,
    testing::Values(
        LayoutCase{"Portal2TreeRootedAtApertureTag", "C:\\Steam\\Aperture Tag\\bin\\engine.dll",
                   "C:\\Steam\\Aperture Tag\\portal2\\bin\\server.dll", GameVersion::ApertureTag},
        LayoutCase{"Portal2TreeRootedAtTimeMachine", "/steam/Thinking with Time Machine/bin/engine.dll",
                   "/steam/Thinking with Time Machine/portal2/bin/server.dll",
                   GameVersion::ThinkingWithTimeMachine},
        LayoutCase{"ApertureTagInCapitals", "/steam/APERTURE TAG/bin/engine.dll",
                   "/steam/APERTURE TAG/aperturetag/bin/server.dll", GameVersion::ApertureTag},
        LayoutCase{"Portal2InCapitals", "C:\\Steam\\Portal 2\\bin\\engine.dll",
                   "C:\\Steam\\Portal 2\\PORTAL2\\bin\\server.dll", GameVersion::Portal2},
        LayoutCase{"MelInMixedCase", "/steam/Portal Stories Mel/bin/engine.dll",
                   "/steam/Portal Stories Mel/Portal_Stories/bin/server.dll", GameVersion::PortalStoriesMel},
        LayoutCase{"Reloaded", "/steam/Portal Reloaded/bin/engine.dll",
                   "/steam/Portal Reloaded/portalreloaded/bin/server.dll", GameVersion::PortalReloaded},
        LayoutCase{"OtherMod", "/steam/Half-Life 2/bin/engine.dll", "/steam/Half-Life 2/hl2/bin/server.dll",
                   0},
        LayoutCase{"EngineFolderNamedLikeAMod", "/steam/portal2/bin/engine.dll",
                   "/steam/portal2/hl2/bin/server.dll", 0},
        LayoutCase{"NoServerModule", "/steam/Portal 2/bin/engine.dll", nullptr, 0},
        LayoutCase{"NoEngineModules", nullptr, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.test); });

// Both kinds of slash separate folders, and a doubled slash is skipped: "/steam/Portal
// 2//bin/engine.dll" still gives "Portal 2". With nothing above bin, or a path shorter than the
// module name such as "x", the answer is empty.
TEST(Game, FolderOfPathIsTheFolderAboveBinOrEmpty) {
    struct {
        const char* path;
        const char* module;
        const char* folder;
    } cases[] = {
        {"C:\\Program Files\\Steam\\Portal 2\\bin\\engine.dll", "engine.dll", "Portal 2"},
        {"/steam/Portal 2/portal2/bin/server.dll", "server.dll", "portal2"},
        {"/steam/Portal 2//bin/engine.dll", "engine.dll", "Portal 2"},
        {"Portal 2/bin/engine.dll", "engine.dll", "Portal 2"},
        {"/bin/engine.dll", "engine.dll", ""},
        {"\\bin\\engine.dll", "engine.dll", ""},
        {"bin/engine.dll", "engine.dll", ""},
        {"engine.dll", "engine.dll", ""},
        {"x", "engine.dll", ""},
        {"", "engine.dll", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Game::FolderOfPath(c.path, c.module), c.folder) << c.path;
    }
    // The only listed module has a usable folder, so an empty answer proves that the lookup goes
    // by module name.
    ProcessModules::List().assign(1, Module("launcher.dll", "/steam/Portal 2/bin/launcher.dll"));
    EXPECT_EQ(Game::FolderOf("engine.dll"), "");
    ProcessModules::List().clear();
}

TEST(Game, VersionNamesListsTheKnownBitsInOrder) {
    EXPECT_EQ(Game::VersionNames(0x801), "Portal 2\nPortal Reloaded\n");
    EXPECT_EQ(Game::VersionNames(0), "");
    // 0x8E1 is 0x800 + 0x80 + 0x40 + 0x20 + 0x1, and the names come out from the lowest bit to the
    // highest, each ending in a newline. Unknown bits, as in the last check, add nothing.
    EXPECT_EQ(Game::VersionNames(0x8E1),
              "Portal 2\nAperture Tag\nPortal Stories: Mel\nThinking with Time Machine\nPortal Reloaded\n");
    EXPECT_EQ(Game::VersionNames(0x60), "Aperture Tag\nPortal Stories: Mel\n");
    EXPECT_EQ(Game::VersionNames(0x1000 | 0x10 | 0x2), "");
}

// Holds a factory instead of a game, so each test makes its own object when it runs.
struct GameCase {
    const char* test;
    Game* (*make)();
    int version;
    const char* name;
    std::size_t maps;
    const char* firstMap;
    const char* lastMap;
};

// Gives every game class the same plain function signature for the table. The caller owns the
// returned object.
template <typename T>
Game* Make() {
    return new T();
}

class EachGame : public testing::TestWithParam<GameCase> {};

TEST_P(EachGame, TellsItsVersionTickrateAndMaps) {
    std::unique_ptr<Game> game(GetParam().make());
    EXPECT_EQ(game->version, GetParam().version);
    EXPECT_STREQ(game->Version(), GetParam().name);
    EXPECT_EQ(game->Tickrate(), 60.0f);
    // mapList is shared, not a member of the game, so it is read only after the game is made. A
    // wrong size ends the test here, since front and back are undefined on an empty list.
    ASSERT_EQ(mapList.size(), GetParam().maps);
    EXPECT_STREQ(mapList.front(), GetParam().firstMap);
    EXPECT_STREQ(mapList.back(), GetParam().lastMap);
    for (std::size_t i = 0; i < mapList.size(); ++i) {
        // Compares the text of each pair once, 1891 pairs for 62 maps, so a map entered twice is
        // caught.
        for (std::size_t j = i + 1; j < mapList.size(); ++j) {
            EXPECT_STRNE(mapList[i], mapList[j]);
        }
    }
}

// Is takes a mask: no bits match nothing, and all bits but the game's own must fail too. 0x21
// joins the Portal 2 and Aperture Tag flags, so exactly those two games accept it.
TEST_P(EachGame, IsMatchesOnlyItsOwnFlag) {
    std::unique_ptr<Game> game(GetParam().make());
    EXPECT_FALSE(game->Is(0));
    EXPECT_TRUE(game->Is(GetParam().version));
    EXPECT_FALSE(game->Is(~GetParam().version));
    EXPECT_EQ(game->Is(0x21),
              GetParam().version == GameVersion::Portal2 || GetParam().version == GameVersion::ApertureTag);
}

INSTANTIATE_TEST_SUITE_P(
    Games, EachGame,
    testing::Values(GameCase{"Portal2", Make<Portal2>, GameVersion::Portal2, "Portal 2 (7293)", 62,
                             "sp_a1_intro1", "sp_a4_finale4"},
                    GameCase{"ApertureTag", Make<ApertureTag>, GameVersion::ApertureTag,
                             "Aperture Tag (7054)", 27, "gg_intro_wakeup", "gg_stage_theend"},
                    GameCase{"ThinkingWithTimeMachine", Make<ThinkingWithTimeMachine>,
                             GameVersion::ThinkingWithTimeMachine, "Thinking with Time Machine (5723)", 62,
                             "sp_a1_intro1", "sp_a4_finale4"},
                    GameCase{"PortalStoriesMel", Make<PortalStoriesMel>, GameVersion::PortalStoriesMel,
                             "Portal Stories: Mel (7054)", 22, "sp_a1_tramride", "sp_a4_finale"},
                    GameCase{"PortalReloaded", Make<PortalReloaded>, GameVersion::PortalReloaded,
                             "Portal Reloaded", 12, "sp_a1_pr_map_001", "sp_a1_pr_map_012"}),
    [](const auto& info) { return std::string(info.param.test); });

} // namespace
