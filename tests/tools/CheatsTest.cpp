// The tweak variables, the game masks, the fast-load presets, `wait` toggling, clearing drawline
// overlays and deleting the engine's aliases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/PluginInTestbed.hpp"
#include "tools/Cheats.hpp"

namespace {

using support::PluginInTestbed;

// --- finding the alias-freeing routine --------------------------------------------------------

// One signature match as the scan reports it: the address of the pushed text, followed by the two
// relative calls of the sequence.
struct ShutdownSequence {
    // The operand of the push, not its opcode: a match address points here, so the first call's
    // opcode is at offset 4 and the second's at offset 9.
    std::uint32_t pushed;
    std::uint8_t firstCall = 0xE8;
    std::int32_t firstTarget = 0;
    std::uint8_t secondCall = 0xE8;
    std::int32_t secondTarget = 0;
} __attribute__((packed));
// Packing gives 4 + 1 + 4 + 1 + 4 = 14 bytes, as in an instruction stream. With natural alignment
// each opcode would be padded to four bytes, giving 20, and the displacements would no longer
// follow their opcodes directly.
static_assert(sizeof(ShutdownSequence) == 14);

std::uintptr_t Address(const void* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

// The second call's destination, as the engine's code would reach it.
std::uintptr_t SecondCallTarget(const ShutdownSequence& sequence) {
    // A relative call counts from the end of its four-byte displacement, hence the + 4. The cast
    // sign-extends, so a negative displacement wraps round to an address before the call.
    return Address(&sequence.secondTarget) + 4 + static_cast<std::uintptr_t>(sequence.secondTarget);
}

class CmdShutdownSearch : public testing::Test {
protected:
    // A stand-in image holding the texts the sequences push.
    static constexpr std::size_t imageSize = 64;
    // Each text gets its own 32-byte half. The longer takes 16 bytes with its terminator, so the
    // two never overlap, and the rest stays zero.
    alignas(4) char image[imageSize] = {};
    const char* other = image;
    const char* wanted = image + 32;

    void SetUp() override {
        std::strcpy(image, "Host_Shutdown()");
        std::strcpy(image + 32, "Cmd_Shutdown()");
    }

    // Builds a match whose first call keeps displacement 0. A search that followed the first call
    // instead of the second would therefore return a different address.
    ShutdownSequence Pushing(const char* text, std::int32_t target) {
        ShutdownSequence sequence;
        // The pushed word holds 32 bits, so the comparison with the image range only works where
        // addresses fit in that width.
        sequence.pushed = static_cast<std::uint32_t>(Address(text));
        sequence.secondTarget = target;
        return sequence;
    }
};

TEST_F(CmdShutdownSearch, TakesTheSecondCallOfTheFirstMatchPushingItsName) {
    // Distinct displacements tell the candidates apart. Counted from the start of the array, the
    // second element begins at 14 and its second call ends at 28, so the expected result is 28 +
    // 0x200. The third element, which pushes the same name, would give 42 + 0x300.
    std::array<ShutdownSequence, 3> code = {Pushing(other, 0x100), Pushing(wanted, 0x200),
                                            Pushing(wanted, 0x300)};
    const std::uintptr_t matches[] = {Address(&code[0]), Address(&code[1]), Address(&code[2])};
    EXPECT_EQ(CmdShutdown::Find(matches, Address(image), imageSize), SecondCallTarget(code[1]));
}

// The pushed words of other matches are not always texts: an address outside the image is
// skipped without being read (reading this one would fault).
TEST_F(CmdShutdownSearch, NeverReadsAPushedAddressOutsideTheImage) {
    ShutdownSequence outside = Pushing(nullptr, 0x100);
    outside.pushed = 0x10;
    // The valid match comes second, so the search must carry on past the rejected address rather
    // than give up at it.
    std::array<ShutdownSequence, 2> code = {outside, Pushing(wanted, 0x200)};
    const std::uintptr_t matches[] = {Address(&code[0]), Address(&code[1])};
    EXPECT_EQ(CmdShutdown::Find(matches, Address(image), imageSize), SecondCallTarget(code[1]));
}

TEST_F(CmdShutdownSearch, ATextCutByTheImagesEndOrNoMatchGivesNothing) {
    // The wanted name starts at offset 32 and needs 14 characters, up to offset 46. With a size of
    // 40 only "Cmd_Shut" is inside, so the second match cannot count, and the first pushes another
    // name.
    std::array<ShutdownSequence, 2> code = {Pushing(other, 0x100), Pushing(wanted, 0x200)};
    const std::uintptr_t matches[] = {Address(&code[0]), Address(&code[1])};
    // The image ends inside "Cmd_Shutdown()": its last bytes lie beyond.
    EXPECT_EQ(CmdShutdown::Find(matches, Address(image), 40), 0u);
    // With no matches the result is 0 as well, so a caller sees one value for both kinds of
    // failure.
    EXPECT_EQ(CmdShutdown::Find({}, Address(image), imageSize), 0u);
}

// --- in the testbed ---------------------------------------------------------------------------

class CheatsInTestbed : public testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so no test runs against a
    // plugin that failed to load.
    void SetUp() override { ASSERT_TRUE(plugin.Load()); }

    std::vector<std::string> PluginPrints() const { return plugin.PluginPrints(); }

    // Reads the values as text in the order of the names, so the result can be compared directly
    // with a list written in that order.
    std::vector<std::string> Values(const std::vector<std::string>& names) {
        std::vector<std::string> values;
        for (const auto& name : names) {
            values.push_back(plugin.Value(name));
        }
        return values;
    }

    // Must stay declared before the reference below, which is bound to its member: members are
    // initialised in declaration order.
    PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
};

// Keeps the first word of each captured line that contains " record=" and ignores other lines. A
// line "abc record=1" would yield "abc". The set makes the comparison independent of line order.
std::set<std::string> ConsoleNames(const testbed::Host& host) {
    std::istringstream lines(host.Capture());
    std::set<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" record=") != std::string::npos) {
            names.insert(line.substr(0, line.find(' ')));
        }
    }
    return names;
}

struct GameMasks {
    const char* game;
    bool challengeStatsHud;
};

class CheatsGameMasks : public testing::TestWithParam<GameMasks> {};

TEST_P(CheatsGameMasks, TheChallengeHudSwitchIsPortal2OnlyAndNothingOwnOutlivesTheExit) {
    // Created in the body rather than in a fixture because the game comes from the parameter and
    // the engine's names have to be collected before the plugin loads.
    PluginInTestbed plugin(GetParam().game);
    const auto engineNames = ConsoleNames(plugin.host);
    ASSERT_TRUE(plugin.Load());
    const auto loaded = ConsoleNames(plugin.host);
    EXPECT_EQ(loaded.count("mox_disable_challenge_stats_hud"), GetParam().challengeStatsHud ? 1u : 0u);
    EXPECT_EQ(loaded.count("mox_aircontrol"), 1u);
    EXPECT_EQ(loaded.count("mox_fast_load_preset"), 1u);

    plugin.host.Execute("mox_exit");
    plugin.host.RunFrames(2);
    // Set equality works both ways: a name left behind by the plugin fails it, and so does an
    // engine name lost on exit.
    EXPECT_EQ(ConsoleNames(plugin.host), engineNames);
    EXPECT_EQ(plugin.host.Capture(), plugin.before);
}

INSTANTIATE_TEST_SUITE_P(Games, CheatsGameMasks,
                         testing::Values(GameMasks{"portal2", true}, GameMasks{"aperturetag", false},
                                         GameMasks{"mel", false}, GameMasks{"reloaded", false},
                                         GameMasks{"twtm", false}),
                         [](const auto& info) { return std::string(info.param.game); });

TEST_F(CheatsInTestbed, TweakVariablesHaveTheirBounds) {
    // Three values lie outside their bounds and are clamped: 5 to 2, -3 to -1 and 2 to 1. The jump
    // boost of 7 comes back unchanged.
    host.Execute("mox_aircontrol 5; mox_autorecord -3; mox_jumpboost 7; mox_autojump 2");
    EXPECT_EQ(Values({"mox_aircontrol", "mox_autorecord", "mox_jumpboost", "mox_autojump"}),
              (std::vector<std::string>{"2", "-1", "7", "1"}));
}

// The order matters twice: entry i pairs with entry i of a preset's values, and the test expects
// the lines to run in this sequence.
const std::vector<std::string> presetVariables = {"ui_loadingscreen_transition_time",
                                                  "ui_loadingscreen_fadein_time",
                                                  "ui_loadingscreen_mintransition_time",
                                                  "mox_disable_progress_bar_update",
                                                  "mox_prevent_mat_snapshot_recompute",
                                                  "mox_loads_uncap",
                                                  "mox_loads_norender"};

struct Preset {
    const char* name;
    // One text per preset variable, seven in all. They are compared as strings, so "0.0" and "0"
    // are different here.
    std::vector<std::string> values;
};

// The parameter interface is added separately because the fixture already derives from the
// framework's test class; the combined parameter class would bring in that base a second time.
class FastLoadPresets : public CheatsInTestbed, public testing::WithParamInterface<Preset> {};

TEST_P(FastLoadPresets, RunSevenRestrictedLinesInOrder) {
    // Start away from every preset's values.
    host.Execute("mox_fast_load_preset full");
    host.RunFrames(1);
    // The full preset leaves both at 0.0, which two other presets also use. No preset uses 3, so a
    // correct value afterwards must have been written by the preset under test.
    host.Execute("ui_loadingscreen_transition_time 3; ui_loadingscreen_mintransition_time 3");
    // Taken after the frame has run, so the lines of the preparatory preset are not counted.
    const std::size_t first = host.ExecutionLog().size();

    host.Execute(std::string("mox_fast_load_preset ") + GetParam().name);
    host.RunFrames(1);

    // The typed line is logged with @0 and the seven it causes with @-1. For sla the list starts
    // with "mox_fast_load_preset sla @0", then "ui_loadingscreen_transition_time 0.0 @-1", and
    // ends with "mox_loads_norender 0 @-1".
    std::vector<std::string> expected = {std::string("mox_fast_load_preset ") + GetParam().name + " @0"};
    for (std::size_t i = 0; i < presetVariables.size(); ++i) {
        expected.push_back(presetVariables[i] + " " + GetParam().values[i] + " @-1");
    }
    EXPECT_EQ(plugin.ExecutedSince(first), expected);
    EXPECT_EQ(Values(presetVariables), GetParam().values);
}

// From sla to normal only mox_loads_uncap changes; from normal to full the progress bar value goes
// from 1 to 2 and mox_loads_norender is switched on.
INSTANTIATE_TEST_SUITE_P(Presets, FastLoadPresets,
                         testing::Values(Preset{"none", {"1.0", "1.0", "0.5", "0", "0", "0", "0"}},
                                         Preset{"sla", {"0.0", "0.0", "0.0", "1", "1", "0", "0"}},
                                         Preset{"normal", {"0.0", "0.0", "0.0", "1", "1", "1", "0"}},
                                         Preset{"full", {"0.0", "0.0", "0.0", "2", "1", "1", "1"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheatsInTestbed, APresetTwiceLeavesWhatItLeftOnce) {
    host.Execute("mox_fast_load_preset full");
    host.RunFrames(1);
    const auto once = Values(presetVariables);
    // The whole capture is compared too, so a change outside the seven variables would also show.
    const auto capture = host.Capture();
    host.Execute("mox_fast_load_preset full");
    host.RunFrames(1);
    EXPECT_EQ(Values(presetVariables), once);
    EXPECT_EQ(host.Capture(), capture);
}

TEST_F(CheatsInTestbed, PresetNamesAreCaseSensitiveAndOneArgumentIsNeeded) {
    const std::string usage = "mox_fast_load_preset <preset> - sets all loading fixes to preset values\n";
    const std::size_t first = host.ExecutionLog().size();
    plugin.Mark();
    host.Execute("mox_fast_load_preset Full");
    EXPECT_EQ(PluginPrints(), (std::vector<std::string>{"Unknown preset Full!\n", usage}));
    for (const char* line : {"mox_fast_load_preset", "mox_fast_load_preset full sla"}) {
        // Marking again in each round limits the check to the output of that one line.
        plugin.Mark();
        host.Execute(line);
        EXPECT_EQ(PluginPrints(), (std::vector<std::string>{usage})) << line;
    }
    host.RunFrames(1);
    // The three entries are the typed lines themselves. Had "full sla" been accepted as full, the
    // frame would have added seven more.
    EXPECT_EQ(plugin.ExecutedSince(first).size(), 3u);
}

TEST_F(CheatsInTestbed, PresetCompletionOffersTheFourNames) {
    // The signature is supplied here by hand, so it has to agree with the exported function. The
    // calls return the number of suggestions and write them as complete command lines separated by
    // newlines.
    auto complete = host.Function<int (*)(const char*, char*, int)>("vstdlib", "Testbed_Cvar_Complete");
    char out[1024];
    EXPECT_EQ(complete("mox_fast_load_preset ", out, sizeof(out)), 4);
    EXPECT_STREQ(out, "mox_fast_load_preset none\nmox_fast_load_preset sla\nmox_fast_load_preset "
                      "normal\nmox_fast_load_preset full");
    EXPECT_EQ(complete("mox_fast_load_preset n", out, sizeof(out)), 2);
    EXPECT_STREQ(out, "mox_fast_load_preset none\nmox_fast_load_preset normal");
}

TEST_F(CheatsInTestbed, ToggleWaitFlipsBothBuffersAndTwiceRestoresTheEngines) {
    // The checks below expect a flip from 1 to 0 and back, so a different starting state ends the
    // test at once.
    ASSERT_EQ(host.EngineValue("wait_allowed0"), 1);
    plugin.Mark();
    host.Execute("mox_togglewait");
    EXPECT_EQ(host.EngineValue("wait_allowed0"), 0);
    EXPECT_EQ(host.EngineValue("wait_allowed1"), 0);

    // Without permission, a wait does not hold the rest of the line back: the buffer hands it to the
    // console, where the plugin's own wait asks for a tick and a command.
    host.Execute("echo before; wait; echo after");
    host.Execute("mox_togglewait");
    EXPECT_EQ(host.EngineValue("wait_allowed0"), 1);
    EXPECT_EQ(host.EngineValue("wait_allowed1"), 1);
    EXPECT_EQ(plugin.NewTexts(),
              (std::vector<std::string>{"Disabled wait!\n", "before\n",
                                        "wait <tick> <commands> - wait for the amount of ticks specified\n",
                                        "after\n", "Enabled wait!\n"}));

    plugin.Mark();
    host.Execute("echo before; wait; echo after");
    EXPECT_EQ(plugin.NewTexts(), (std::vector<std::string>{"before\n"}));
    host.RunFrames(1);
    // Reading the texts does not consume them: this second look still includes "before" from the
    // same mark. Only "after" had been held until the next frame.
    EXPECT_EQ(plugin.NewTexts(), (std::vector<std::string>{"before\n", "after\n"}));
}

TEST_F(CheatsInTestbed, ClearLinesPushesEveryDrawlineOverlayOut) {
    host.Execute("drawline 0 0 0 10 0 0; drawline 0 0 0 0 10 0; drawline 1 2 3 4 5 6");
    ASSERT_EQ(host.EngineValue("drawline_visible"), 3);
    const std::size_t first = host.ExecutionLog().size();
    host.Execute("mox_clear_lines");
    host.RunFrames(1);
    EXPECT_EQ(host.EngineValue("drawline_visible"), 0);
    const auto lines = plugin.ExecutedSince(first);
    // Counting the matching lines leaves out the typed command, which is in the log as well.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "drawline 0 0 0 0 0 0 @-2"), 20);

    // Nothing to clear: the 20 lines run all the same.
    host.Execute("mox_clear_lines");
    host.RunFrames(1);
    const auto again = plugin.ExecutedSince(first);
    // The starting index is unchanged, so this total covers both runs: 20 + 20.
    EXPECT_EQ(std::count(again.begin(), again.end(), "drawline 0 0 0 0 0 0 @-2"), 40);
}

TEST_F(CheatsInTestbed, DeleteAliasCommandsEmptiesTheEnginesAliasTable) {
    // The quotes keep the inner semicolons within the first alias, so this line defines exactly
    // two.
    host.Execute("alias jump_once \"+jump; wait; -jump\"; alias Sl \"mox_fast_load_preset sla\"");
    ASSERT_EQ(host.EngineValue("alias_count"), 2);
    plugin.Mark();
    host.Execute("mox_delete_alias_cmds");
    EXPECT_EQ(host.EngineValue("alias_count"), 0);
    EXPECT_TRUE(PluginPrints().empty());

    // The routine found is kept and keeps working.
    host.Execute("alias again \"echo again\"");
    host.Execute("mox_delete_alias_cmds");
    EXPECT_EQ(host.EngineValue("alias_count"), 0);
}

} // namespace
