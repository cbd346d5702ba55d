// Several hooks on one engine command, removed in any order, against the stand-in console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "games/OffsetTable.hpp"
#include "modules/Tier1.hpp"
#include "support/StandInModules.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"

namespace {

// The order in which the hooks ran. It lives outside the fixture because hooks are plain functions
// and have no object to reach.
std::vector<std::string> calls;
CommandCallback belowPrevious;
CommandCallback abovePrevious;

void BelowHook(const CommandArgs& args) {
    calls.push_back("below");
    belowPrevious(args);
}

void AboveHook(const CommandArgs& args) {
    calls.push_back("above");
    abovePrevious(args);
}

class CommandHookChain : public StandInModules {
protected:
    void SetUp() override {
        StandInModules::SetUp();
        Offsets::FillDefaults();
        console = CreateZeroFilled<Console>();
        ASSERT_TRUE(console->Init());
        tier1 = CreateZeroFilled<Tier1>();
        ASSERT_TRUE(tier1->Init());
        calls.clear();
        // Read before the first hook goes in; afterwards the record holds a hook instead of the
        // engine's function.
        engineEcho = static_cast<ConsoleCommandRecord*>(tier1->FindCommandBase("echo"))->callback;
        ASSERT_TRUE(ConsoleCommand::Hook("echo", BelowHook, belowPrevious));
        // Hooked second, so its previous callback is at first BelowHook, not the engine's.
        ASSERT_TRUE(ConsoleCommand::Hook("echo", AboveHook, abovePrevious));
    }

    void TearDown() override {
        // Hooks go while the console objects still exist. One that a test has already removed has
        // a null previous callback and is skipped.
        Unhook(abovePrevious);
        Unhook(belowPrevious);
        delete tier1;
        tier1 = nullptr;
        delete console;
        console = nullptr;
        StandInModules::TearDown();
    }

    // As the modules do: a hook removed is forgotten.
    static bool Unhook(CommandCallback& previous) {
        const bool removed = previous != nullptr && ConsoleCommand::Unhook("echo", previous);
        previous = nullptr;
        return removed;
    }

    CommandCallback EchoCallback() const {
        return static_cast<ConsoleCommandRecord*>(tier1->FindCommandBase("echo"))->callback;
    }

    // The host counts over its whole life, so tests compare the difference between two readings.
    int EngineEchoRuns() const {
        return host.Function<int (*)(const char*)>("vstdlib", "Testbed_Cvar_Counter")("echo");
    }

    CommandCallback engineEcho = nullptr;
};

TEST_F(CommandHookChain, TheLaterHookRunsFirstAndBothReachTheEngine) {
    const int before = EngineEchoRuns();
    host.Execute("echo chained");
    EXPECT_EQ(calls, (std::vector<std::string>{"above", "below"}));
    EXPECT_EQ(EngineEchoRuns(), before + 1);
}

TEST_F(CommandHookChain, RemovingTheEarlierHookFirstKeepsTheLaterOneWorkingAndEndsWithTheEngine) {
    // Removing the lower hook must also redirect abovePrevious to the engine. Otherwise AboveHook
    // would still call BelowHook, whose own previous callback is null by now.
    ASSERT_TRUE(Unhook(belowPrevious));
    const int before = EngineEchoRuns();
    host.Execute("echo still hooked");
    EXPECT_EQ(calls, (std::vector<std::string>{"above"}));
    EXPECT_EQ(EngineEchoRuns(), before + 1);

    ASSERT_TRUE(Unhook(abovePrevious));
    EXPECT_EQ(EchoCallback(), engineEcho);
}

TEST_F(CommandHookChain, RemovingInReverseOrderEndsWithTheEngine) {
    ASSERT_TRUE(Unhook(abovePrevious));
    EXPECT_EQ(EchoCallback(), &BelowHook);
    ASSERT_TRUE(Unhook(belowPrevious));
    EXPECT_EQ(EchoCallback(), engineEcho);
    host.Execute("echo unhooked");
    EXPECT_TRUE(calls.empty());
}

} // namespace
