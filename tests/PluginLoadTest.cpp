// Loading mox.dll into the testbed's game trees as the engine's plugin loader does.
#include <gtest/gtest.h>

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

// Every supported game is recognised and gets as far as the engine module, which these trees do
// not offer yet; the failed load leaves the engine's console entries exactly as they were.
class SupportedGameLoad : public testing::TestWithParam<const char*> {};

TEST_P(SupportedGameLoad, FailsAtTheEngineModuleAndLeavesTheConsoleUntouched) {
    testbed::Host host(GetParam());
    auto before = CvarSnapshot(host);
    EXPECT_FALSE(host.LoadPlugin());
    EXPECT_EQ(Texts(host), (std::vector<std::string>{"MOX: Failed to load engine module!\n",
                                                     "MOX: Failed to load Quillmark!\n"}));
    EXPECT_EQ(CvarSnapshot(host), before);
}

INSTANTIATE_TEST_SUITE_P(Games, SupportedGameLoad,
                         testing::Values("portal2", "aperturetag", "twtm", "mel", "reloaded"));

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
