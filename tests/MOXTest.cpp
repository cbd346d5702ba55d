// The plugin object's export, its commands, its search for its own entry and the banner's thread, on
// the plugin code linked into the test program with the stand-ins loaded.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "modules/Engine.hpp"
#include "MOX.hpp"
#include "support/Environment.hpp"
#include "support/StandInConsole.hpp"
#include "Utils/Clock.hpp"
#include "Utils/Command.hpp"
#include "Utils/GameThread.hpp"
#include "Utils/Variable.hpp"

// Exercises the plugin object from outside: the interface export, the mox_rename command, the
// search that disables the plugin's own list entry, and the June banner. The export needs no
// fixture, while RenameCommand drives the console and PluginThreads supplies the global console
// and, where a test asks for it, the global engine. Deferred work waits for the test:
// GameThread::RunPending runs the search and Advance moves the clock past the banner's delay,
// after which the host's log shows what was printed.
extern "C" void* CreateInterface(const char* name, int* returnCode);
extern ConsoleCommand mox_rename;

namespace {

TEST(CreateInterface, OnlyThePluginInterfaceNameGivesThePlugin) {
    int returnCode = -1;
    EXPECT_EQ(CreateInterface("ISERVERPLUGINCALLBACKS002", &returnCode), &mox);
    EXPECT_EQ(returnCode, 0);
    EXPECT_EQ(CreateInterface("ISERVERPLUGINCALLBACKS002", nullptr), &mox);
    // Near misses of the accepted name: another last digit, lower case, one character short and
    // one too many. They pin the comparison to the whole name with its case, so a prefix match
    // would fail here.
    for (const char* other :
         {"ISERVERPLUGINCALLBACKS001", "iserverplugincallbacks002", "ISERVERPLUGINCALLBACKS00",
          "ISERVERPLUGINCALLBACKS0022", "", "VEngineCvar007"}) {
        returnCode = -1;
        EXPECT_EQ(CreateInterface(other, &returnCode), nullptr) << other;
        EXPECT_EQ(returnCode, 1) << other;
        EXPECT_EQ(CreateInterface(other, nullptr), nullptr) << other;
    }
}

// Shared with the callback, which is a plain function and has no fixture to write to; SetUp clears
// it so that no test sees another's changes.
std::vector<std::string> nameChanges;

void NameChanged(void*, const char* oldText, float) {
    nameChanges.emplace_back(oldText);
}

class RenameCommand : public StandInConsole {
protected:
    void SetUp() override {
        StandInConsole::SetUp();
        mox_rename.Register();
        nameChanges.clear();
    }
    void TearDown() override {
        mox_rename.Unregister();
        StandInConsole::TearDown();
    }
};

TEST_F(RenameCommand, OtherArgumentCountsPrintTheHelpAndChangeNothing) {
    ConsoleVariable name("name");
    ASSERT_FALSE(!name);
    for (const char* line : {"mox_rename", "mox_rename Quill Mark"}) {
        host.Execute(line);
        auto lines = NewLines();
        ASSERT_EQ(lines.size(), 1u) << line;
        EXPECT_EQ(lines[0].text, "mox_rename <name> - changes your name\n");
        EXPECT_EQ(lines[0].function, "ConColorMsg");
        EXPECT_STREQ(name.GetString(), "unnamed");
    }
}

TEST_F(RenameCommand, OneArgumentSetsTheNameWithoutRunningChangeCallbacks) {
    const auto name = ConsoleVariable::Make("name");
    name->AddCallback(NameChanged);
    host.Execute("mox_rename \"Quill Mark\"");
    EXPECT_STREQ(name->GetString(), "Quill Mark");
    EXPECT_TRUE(nameChanges.empty());
    // The callback is still attached, so the empty list above means it was passed over, not
    // removed.
    EXPECT_EQ(name->Record()->callbacks.count, 1);
    EXPECT_EQ(NewText(), "");

    // Setting the variable by its own name does run the callback. The old text it receives is
    // Quill Mark, which also shows that the rename was stored as the variable's value.
    host.Execute("name Other");
    EXPECT_EQ(nameChanges, std::vector<std::string>{"Quill Mark"});
    ConsoleVariable::RestoreCallbacks();
}

// The search for the plugin's entry waits for the game's next frame, which the test runs as the
// engine's frame does; the banner's thread sleeps on the host's clock, which moves only when the
// test moves it.
class PluginThreads : public StandInModules {
protected:
    void SetUp() override {
        StandInModules::SetUp();
        console = CreateZeroFilled<Console>();
        ASSERT_TRUE(console->Init());
    }

    void TearDown() override {
        // Pending tasks and the banner's thread go first, before the engine and console they could
        // use are deleted. Both pointers are globals that outlive the fixture, so they are nulled.
        // Where Exit has already nulled the console, deleting it again does nothing.
        GameThread::Clear();
        PrideMonthBanner::Stop();
        *mox.plugin = {};
        delete engine;
        engine = nullptr;
        delete console;
        console = nullptr;
        StandInModules::TearDown();
    }

    // The search reads the engine's plugin list through the Engine module's plugin helpers.
    void UsePluginHelpers() {
        engine = CreateZeroFilled<Engine>();
        engine->pluginHelpers = VtableHook::Acquire("engine.dll", "ISERVERPLUGINHELPERS001", false, false);
        ASSERT_NE(engine->pluginHelpers, nullptr);
    }

    int AddPlugin(const char* description) {
        return Symbol<int (*)(const char*)>("engine", "Testbed_Engine_AddPlugin")(description);
    }
    int Disabled(int index) { return Symbol<int (*)(int)>("engine", "Testbed_Engine_PluginDisabled")(index); }

    // The clock moves once every helper thread is asleep, so that none misses a step.
    void Advance(int milliseconds) {
        host.AdvanceTime(0);
        host.AdvanceTime(milliseconds);
    }
};

TEST_F(PluginThreads, SearchDisablesThePluginsOwnEntryAtTheNextFrame) {
    // With the other plugin added first, the own entry does not get the first index, which a
    // record reset to zero could match by accident.
    const int other = AddPlugin("Some other plugin");
    const int own = AddPlugin(mox.Description());
    UsePluginHelpers();
    mox.StartPluginSearch();
    EXPECT_EQ(Disabled(own), 0);
    GameThread::RunPending();
    EXPECT_EQ(Disabled(own), 1);
    EXPECT_EQ(Disabled(other), 0);
    EXPECT_EQ(mox.plugin->index, own);
    EXPECT_EQ(host.LogSize(), 0u);
}

TEST_F(PluginThreads, SearchWithoutAnEntryWarnsTheDeveloper) {
    AddPlugin("Are you happy now, Pelko");
    UsePluginHelpers();
    mox.StartPluginSearch();
    GameThread::RunPending();
    auto log = host.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].function, "DevWarning");
    EXPECT_EQ(log[0].text, "MOX: Failed to find MOX in the plugin list!\nTry again with \"plugin_load\".\n");
    EXPECT_EQ(Disabled(0), 0);
}

TEST_F(PluginThreads, ExitDropsTheSearchNotYetRun) {
    const int own = AddPlugin(mox.Description());
    MOX plugin;
    plugin.StartPluginSearch();
    plugin.Exit();
    auto log = host.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, "Cya :)\n");
    EXPECT_EQ(console, nullptr);
    // Would run the search if Exit had left it queued; the entry staying enabled and the log
    // keeping its one line show that it was dropped.
    GameThread::RunPending();
    EXPECT_EQ(Disabled(own), 0);
    EXPECT_EQ(host.LogSize(), 1u);
}

// 2023-06-15 12:00 UTC and other days: mid-day, so that every time zone has the same month.
constexpr std::int64_t June15 = 1686830400;
constexpr std::int64_t Day = 24 * 60 * 60;

// Turns a coloured piece of output into one letter so that the banner can be compared as text. The
// match is exact in all four channels, alpha 255 included; another colour gives "?", which no
// expected row holds, so a shade off by one fails.
std::string ColourCode(const testbed::LogLine& line) {
    static const struct {
        int r, g, b;
        char code;
    } colours[] = {
        {255, 0, 0, 'R'},     {255, 155, 0, 'O'}, {230, 255, 0, 'Y'},   {25, 160, 0, 'G'},
        {0, 10, 170, 'B'},    {160, 0, 150, 'V'}, {255, 255, 255, 'W'}, {255, 160, 220, 'P'},
        {120, 220, 255, 'L'}, {70, 40, 30, 'N'},  {0, 0, 0, 'K'},
    };
    for (const auto& colour : colours) {
        if (line.r == colour.r && line.g == colour.g && line.b == colour.b && line.a == 255) {
            return std::string(1, colour.code);
        }
    }
    return "?";
}

TEST_F(PluginThreads, JuneBannerPrintsThreeSecondsAfterTheStart) {
    host.SetWallTime(June15);
    PrideMonthBanner::Start();
    Advance(2999);
    EXPECT_EQ(host.LogSize(), 0u);
    Advance(1);

    std::vector<std::string> rows;
    std::string text;
    for (const auto& line : host.Log()) {
        text += line.text;
        if (line.text == "\n     ") {
            rows.emplace_back();
        } else if (line.text == "#") {
            ASSERT_FALSE(rows.empty());
            rows.back() += ColourCode(line);
        }
    }
    // Twelve rows of 40 cells, two for each stripe colour. The wedge on the left grows by three
    // cells a row to 15 in the middle two rows and shrinks again, and the stripe takes the rest,
    // such as 6 + 34 or 15 + 25.
    const std::vector<std::string> expected = {
        "", // the blank line that opens the banner
        std::string(40, 'R'),
        "KKK" + std::string(37, 'R'),
        "NNNKKK" + std::string(34, 'O'),
        "LLLNNNKKK" + std::string(31, 'O'),
        "PPPLLLNNNKKK" + std::string(28, 'Y'),
        "WWWPPPLLLNNNKKK" + std::string(25, 'Y'),
        "WWWPPPLLLNNNKKK" + std::string(25, 'G'),
        "PPPLLLNNNKKK" + std::string(28, 'G'),
        "LLLNNNKKK" + std::string(31, 'B'),
        "NNNKKK" + std::string(34, 'B'),
        "KKK" + std::string(37, 'V'),
        std::string(40, 'V'),
        "", // the blank line before the greeting
    };
    EXPECT_EQ(rows, expected);
    const std::string greeting = "\nHappy pride month to all members of the LGBTQ+ community!\n\n";
    ASSERT_GE(text.size(), greeting.size());
    EXPECT_EQ(text.substr(text.size() - greeting.size()), greeting);

    // Collects the single-character pieces other than "#" with their colours. The result reads in
    // pairs: L in R, G in O, B in Y, T in G, Q in B and + in V, the stripe colours in order.
    std::string letters;
    for (const auto& line : host.Log()) {
        if (line.text.size() == 1 && line.text != "#") {
            letters += line.text + ColourCode(line);
        }
    }
    EXPECT_EQ(letters, "LRGOBYTGQB+V");
}

TEST_F(PluginThreads, BannerOnlyInJune) {
    for (std::int64_t wallTime : {June15 - 15 * Day, June15 + 16 * Day, June15 - 365 * Day + 200 * Day}) {
        host.SetWallTime(wallTime);
        PrideMonthBanner::Start();
        Advance(10000);
        EXPECT_EQ(host.LogSize(), 0u) << wallTime;
    }
}

// The C library reads the time zone variable ("UTC-14" is 14 hours ahead of UTC) again.
void ReadTimeZone() {
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
}

// On the first and last day of a UTC month the local date can lie in the next or former month.
TEST_F(PluginThreads, BannerFollowsTheLocalDateAtMonthEdges) {
    // The sign in a zone is the reverse of the usual one, so UTC+12 is 12 hours behind UTC. July 1
    // 06:00 UTC appears twice: in UTC+12 it is June 30 18:00 and the banner prints, in UTC0 it
    // stays July 1 and nothing does, so the zone alone decides.
    const struct {
        const char* zone;
        std::int64_t wallTime;
        bool banner;
    } cases[] = {
        {"UTC0", June15 - 15 * Day, false},                  // May 31 12:00
        {"UTC-14", June15 - 15 * Day, true},                 // June 1 02:00 local
        {"UTC-14", June15 + 15 * Day, false},                // June 30 12:00 UTC, July 1 local
        {"UTC+12", June15 - 14 * Day - 13 * 60 * 60, false}, // June 1 00:00 UTC, May 31 local
        {"UTC+12", June15 + 16 * Day - 6 * 60 * 60, true},   // July 1 06:00 UTC, June 30 local
        {"UTC0", June15 + 16 * Day - 6 * 60 * 60, false},
    };
    for (const auto& c : cases) {
        const auto before = host.LogSize();
        host.SetWallTime(c.wallTime);
        {
            // The zone holds only while Start runs and is restored before the clock moves, so the
            // month must be decided inside Start, not when the three seconds are over.
            support::ScopedEnvironment zone("TZ", c.zone);
            ReadTimeZone();
            PrideMonthBanner::Start();
        }
        ReadTimeZone();
        Advance(3000);
        EXPECT_EQ(host.LogSize() != before, c.banner) << c.zone << " " << c.wallTime;
        PrideMonthBanner::Stop();
    }
}

TEST_F(PluginThreads, StopJoinsTheSleepingBanner) {
    host.SetWallTime(June15);
    PrideMonthBanner::Start();
    // One of the three seconds passes. The clock then stands still, so Stop has to end the sleep
    // early to return, and the 5000 ms after it take the total to 6000 without a banner.
    host.AdvanceTime(1000);
    PrideMonthBanner::Stop();
    host.AdvanceTime(5000);
    EXPECT_EQ(host.LogSize(), 0u);
}

} // namespace
