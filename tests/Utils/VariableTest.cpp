// Own and engine console variables against the stand-in vstdlib.dll.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "games/Game.hpp"
#include "games/Portal2.hpp"
#include "MOX.hpp"
#include "support/StandInConsole.hpp"
#include "Utils/Command.hpp"
#include "Utils/Variable.hpp"

namespace {

// Drives console variables through the testbed's engine: a test makes or wraps a variable, changes
// it with console lines, then checks both the wrapper and the engine's record behind it. Many
// tests take a snapshot of the engine's variables first and compare it at the end, so whatever
// they register, unlock or set must be undone by then. The callbacks are plain functions with no
// object to write to, so they log into this shared list, which the fixture empties before each
// test. The last test needs no engine and walks the plugin's own lists.
std::vector<std::string> changes;

// Logs the text the variable had before the change, so going from 0 to 1 adds "first 0". The
// prefix tells the two callbacks apart and lets a test check their order.
void FirstCallback(void*, const char* oldText, float) {
    changes.push_back(std::string("first ") + oldText);
}
void SecondCallback(void*, const char* oldText, float) {
    changes.push_back(std::string("second ") + oldText);
}

class ConsoleVariables : public StandInConsole {
protected:
    void SetUp() override {
        StandInConsole::SetUp();
        changes.clear();
        // Kept after the base set-up has run, so TearDown gives back the game as the base left it.
        detected = mox.game;
    }

    void TearDown() override {
        // Put back before the base tears down, since a test may have pointed mox.game at an object
        // that lived only in its own body.
        mox.game = detected;
        StandInConsole::TearDown();
    }

    // Asks twice: the call with no buffer returns the length, the second fills the text. The extra
    // character makes room for the terminating null, which is then dropped so that two snapshots
    // compare by their text alone.
    std::string Snapshot() {
        auto snapshot = Symbol<int (*)(char*, int)>("vstdlib", "Testbed_Cvar_Snapshot");
        std::string text(static_cast<std::size_t>(snapshot(nullptr, 0)) + 1, '\0');
        snapshot(text.data(), static_cast<int>(text.size()));
        text.pop_back();
        return text;
    }

    // The count runs on across changes, so callers compare it with an earlier reading and not with
    // a fixed number.
    int EngineCallbackRuns(const char* name) {
        return Symbol<int (*)(const char*)>("vstdlib", "Testbed_Cvar_Counter")(name);
    }

    Game* detected = nullptr;
};

// Registered for the scope, so that a failing test leaves no record of its own in the engine.
class Registered {
public:
    // Only a reference is kept, so the variable must outlive this object.
    explicit Registered(ConsoleVariable& variable) : variable(variable) { variable.Register(); }
    ~Registered() { variable.Unregister(); }
    // A copy would unregister the same variable a second time when it went out of scope.
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;

private:
    ConsoleVariable& variable;
};

TEST_F(ConsoleVariables, NumericVariableWithoutBoundsIsClampedToZeroAndOne) {
    // Taken outside the inner block, whose end unregisters and deletes the variables before the
    // second snapshot.
    const std::string before = Snapshot();
    {
        // The first two are both made without bounds, yet only the one made with 0x1000 is held to
        // 0 and 1; with flags 0 the text variable takes 5 and -3 as they are. A single bound is a
        // minimum and leaves the top open, so 1000 passes.
        const auto made = std::array{
            ConsoleVariable::Make("mox_test_switch", "0", "mox_test_switch - a switch\n", 0x1000),
            ConsoleVariable::Make("mox_test_text", "", "mox_test_text - a text\n", 0),
            ConsoleVariable::Make("mox_test_minimum", "1", 1.0f, "mox_test_minimum - at least 1\n"),
            ConsoleVariable::Make("mox_test_range", "50", 10.0f, 100.0f, "mox_test_range - 10 to 100\n"),
        };
        ConsoleVariable& numeric = *made[0];
        ConsoleVariable& text = *made[1];
        ConsoleVariable& minimum = *made[2];
        ConsoleVariable& range = *made[3];
        // Declared after the variables so that it is destroyed before them. Copying is deleted,
        // but C++17 builds each element in place, so no copy is needed.
        Registered registrations[] = {Registered(numeric), Registered(text), Registered(minimum),
                                      Registered(range)};
        ASSERT_TRUE(numeric.IsRegistered());
        // The lines run in order and each leaves its value behind. The values are exact as floats,
        // 0.25 included, so plain equality is enough.
        struct {
            const char* line;
            ConsoleVariable& variable;
            float value;
        } cases[] = {
            {"mox_test_switch 5", numeric, 1},        {"mox_test_switch -3", numeric, 0},
            {"mox_test_switch 0.25", numeric, 0.25f}, {"mox_test_text 5", text, 5},
            {"mox_test_text -3", text, -3},           {"mox_test_minimum -5", minimum, 1},
            {"mox_test_minimum 1000", minimum, 1000}, {"mox_test_range 5", range, 10},
            {"mox_test_range 500", range, 100},       {"mox_test_range 42", range, 42},
        };
        for (const auto& c : cases) {
            host.Execute(c.line);
            EXPECT_EQ(c.variable.GetFloat(), c.value) << c.line;
        }
        // The text follows the last line run on this variable, "mox_test_text -3".
        EXPECT_STREQ(text.GetString(), "-3");
        // Setting from code is clamped just as a console line is: 7 becomes 1.
        numeric.SetValue(7);
        EXPECT_EQ(numeric.GetInt(), 1);
        numeric.SetValue("0");
        EXPECT_FALSE(numeric.GetBool());
    }
    EXPECT_EQ(Snapshot(), before);
}

// The engine's int of a float beyond int's range is INT_MIN, whatever its sign.
TEST_F(ConsoleVariables, IntReadSaturatesValuesBeyondIntsRangeAndKeepsTheRecordsIntWithin) {
    const auto made = ConsoleVariable::Make("mox_test_int", "0", "mox_test_int - any number\n", 0);
    ConsoleVariable& variable = *made;
    const Registered registration(variable);
    // The value passes through a float. 2147483647 rounds up to 2147483648, one past int's range,
    // so it saturates to INT_MAX; 2147483520 is the largest float below that and comes back
    // unchanged. Fractions are cut towards zero, so -7.5 reads as -7, and nan reads as 0.
    struct {
        const char* value;
        int read;
    } cases[] = {
        {"2147483647", INT_MAX},    {"-2147483648", INT_MIN},     {"1e20", INT_MAX},  {"-1e20", INT_MIN},
        {"3.4e38", INT_MAX},        {"-3.4e38", INT_MIN},         {"1e999", INT_MAX}, {"nan", 0},
        {"2147483520", 2147483520}, {"-2147483520", -2147483520}, {"42.9", 42},       {"-7.5", -7},
    };
    for (const auto& c : cases) {
        host.Execute(std::string("mox_test_int ") + c.value);
        EXPECT_EQ(variable.GetInt(), c.read) << c.value;
        EXPECT_EQ(variable.GetBool(), c.read != 0) << c.value;
    }
    // A record whose int is written alone, as for an engine variable driven by its int.
    host.Execute("mox_test_int 0");
    // The line above left the float at 0, so reading 5 shows that GetInt also heeds the record's
    // int and does not work from the float alone.
    variable.Record()->intValue = 5;
    EXPECT_EQ(variable.GetInt(), 5);
}

TEST_F(ConsoleVariables, RegisterAllLeavesOutVariablesOfOtherGames) {
    Portal2 portal2;
    // Points at a local object; the fixture's TearDown puts the detected game back.
    mox.game = &portal2;
    const auto everyGame = ConsoleVariable::Make("mox_test_every_game", "0", "help\n");
    const auto portal2Too = ConsoleVariable::Make("mox_test_portal2_too", "0", "help\n");
    const auto melOnly = ConsoleVariable::Make("mox_test_mel_only", "0", "help\n");
    // The versions are bits joined in a mask, and sharing one bit with the running game is enough.
    // The mask must be set before RegisterAll, which decides by it.
    portal2Too->UniqueFor(GameVersion::Portal2 | GameVersion::PortalStoriesMel);
    melOnly->UniqueFor(GameVersion::PortalStoriesMel);
    ConsoleVariable::RegisterAll();
    EXPECT_TRUE(everyGame->IsRegistered());
    EXPECT_TRUE(portal2Too->IsRegistered());
    EXPECT_FALSE(melOnly->IsRegistered());
    // Asks the engine itself, so the wrapper's own idea of being registered is not taken on trust.
    EXPECT_NE(tier1->FindCommandBase("mox_test_portal2_too"), nullptr);
    EXPECT_EQ(tier1->FindCommandBase("mox_test_mel_only"), nullptr);
    // Takes the variables out of the engine while they still exist; they are deleted at the end of
    // the test.
    ConsoleVariable::UnregisterAll();
    EXPECT_EQ(tier1->FindCommandBase("mox_test_every_game"), nullptr);
}

TEST_F(ConsoleVariables, OnlyTheCallbackGivenAtConstructionSurvivesRegistration) {
    const auto variable = ConsoleVariable::Make("mox_test_callbacks", "0", "help\n", 0x1000, FirstCallback);
    // Added before registration on purpose: registering leaves the record with just the callback
    // given to Make, so the change below logs one entry and the count is 1.
    variable->AddCallback(SecondCallback);
    Registered registration(*variable);
    host.Execute("mox_test_callbacks 1");
    EXPECT_EQ(changes, std::vector<std::string>{"first 0"});
    EXPECT_EQ(variable->Record()->callbacks.count, 1);
}

// Variables made at run time are listed while their owners hold them: one of the plugin's own from
// its making, a by-name wrapper once it has callbacks of its own. Deleting the wrapper gives the
// engine its list of callbacks back.
TEST_F(ConsoleVariables, RunTimeVariablesAreListedUntilDeleted) {
    const std::string snapshot = Snapshot();
    const std::size_t before = ConsoleVariable::GetList().size();
    auto own = ConsoleVariable::Make("mox_test_made", "0", "help\n", 0x1000, FirstCallback);
    auto wrapper = ConsoleVariable::Make("sv_cheats");
    // A copy of the list's fields, pointers included, to compare with once the wrapper has
    // replaced them.
    const CallbackList former = wrapper->Record()->callbacks;
    // Kept apart because the record belongs to the engine and is still read after the wrapper is
    // gone.
    ConsoleVariableRecord* const engineRecord = wrapper->Record();
    // One more and not two: the variable of the plugin's own is listed at once, while the wrapper
    // for sv_cheats joins with its first callback.
    EXPECT_EQ(ConsoleVariable::GetList().size(), before + 1);
    wrapper->AddCallback(SecondCallback);
    EXPECT_EQ(ConsoleVariable::GetList().size(), before + 2);
    // The wrapper moves the callbacks to an array of its own instead of writing into the engine's,
    // which is what lets the old one be given back.
    EXPECT_NE(engineRecord->callbacks.elements, former.elements);

    // The list of callbacks grows past its first room, keeping what it held.
    own->AddCallback(SecondCallback);
    own->AddCallback(FirstCallback);
    const CallbackList& callbacks = own->Record()->callbacks;
    ASSERT_EQ(callbacks.count, 3);
    EXPECT_EQ(callbacks.elements[0], &FirstCallback);
    EXPECT_EQ(callbacks.elements[1], &SecondCallback);
    EXPECT_EQ(callbacks.elements[2], &FirstCallback);

    own.reset();
    wrapper.reset();
    EXPECT_EQ(ConsoleVariable::GetList().size(), before);
    EXPECT_EQ(engineRecord->callbacks.storage, former.storage);
    // Equal pointers mean that the engine has its own array back, not a copy with the same
    // contents.
    EXPECT_EQ(engineRecord->callbacks.elements, former.elements);
    EXPECT_EQ(engineRecord->callbacks.count, former.count);
    EXPECT_EQ(Snapshot(), snapshot);
}

struct RestoreCase {
    const char* name;
    int added;
};

// The parameter comes through WithParamInterface because the fixture already brings its test base
// from ConsoleVariables.
class RestoreCallbacks : public ConsoleVariables, public testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreCallbacks, PutsTheEngineListBackWordForWord) {
    const std::string before = Snapshot();
    const auto variable = ConsoleVariable::Make(GetParam().name);
    // The operator ! is true for a wrapper whose name the engine does not know; the record is read
    // next, so the test must stop here in that case.
    ASSERT_FALSE(!*variable);
    const CallbackList former = variable->Record()->callbacks;
    const int engineRuns = EngineCallbackRuns(GetParam().name);
    const int engineCallbacks = former.count;

    variable->AddCallback(FirstCallback);
    if (GetParam().added == 2) {
        variable->AddCallback(SecondCallback);
    }
    host.Execute(std::string(GetParam().name) + " 1");
    // The plugin's callbacks run in the order they were added, each given the old text "0".
    std::vector<std::string> expected{"first 0"};
    if (GetParam().added == 2) {
        expected.emplace_back("second 0");
    }
    EXPECT_EQ(changes, expected);
    // The engine's own callbacks must still run, once each, beside the added ones.
    EXPECT_EQ(EngineCallbackRuns(GetParam().name), engineRuns + engineCallbacks);

    ConsoleVariable::RestoreCallbacks();
    const CallbackList& restored = variable->Record()->callbacks;
    EXPECT_EQ(restored.storage, former.storage);
    EXPECT_EQ(restored.allocated, former.allocated);
    EXPECT_EQ(restored.growth, former.growth);
    EXPECT_EQ(restored.count, former.count);
    EXPECT_EQ(restored.elements, former.elements);

    changes.clear();
    host.Execute(std::string(GetParam().name) + " 0");
    EXPECT_TRUE(changes.empty());
    // Two changes since the first reading, so each engine callback has run twice: with two of them
    // the count is up by 4. The plugin's callbacks stay silent this time.
    EXPECT_EQ(EngineCallbackRuns(GetParam().name), engineRuns + 2 * engineCallbacks);
    // Holds only because the value was set back to 0 above as well as the list restored.
    EXPECT_EQ(Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(EngineVariables, RestoreCallbacks,
                         testing::Values(RestoreCase{"sv_cheats", 1}, RestoreCase{"sv_cheats", 2},
                                         RestoreCase{"host_framerate", 1}, RestoreCase{"host_framerate", 2}),
                         [](const auto& info) {
                             // GoogleTest wants unique names made of letters, digits and
                             // underscores; the number tells the two rows of a variable apart, as
                             // in sv_cheats_1 and sv_cheats_2.
                             return std::string(info.param.name) + "_" + std::to_string(info.param.added);
                         });

TEST_F(ConsoleVariables, UnlockTwiceThenLockRestoresTheEngineFlags) {
    const auto hidden = ConsoleVariable::Make("sv_laser_cube_autoaim");
    ASSERT_FALSE(!*hidden);
    ASSERT_EQ(hidden->GetFlags(), 0x12);
    hidden->Unlock();
    EXPECT_EQ(hidden->GetFlags(), 0x4000);
    // A second unlock must neither change the flags nor save them again: saving 0x4000 over the
    // remembered 0x12 would make Lock restore the wrong flags.
    hidden->Unlock(false);
    EXPECT_EQ(hidden->GetFlags(), 0x4000);
    EXPECT_TRUE(hidden->IsUnlocked());
    host.Execute("sv_cheats 1");
    host.Execute("sv_laser_cube_autoaim 1");
    EXPECT_EQ(hidden->GetInt(), 1);

    hidden->Lock();
    EXPECT_EQ(hidden->GetFlags(), 0x12);
    // Lock also undoes the value set while unlocked, from 1 back to 0, so no changed value stays
    // behind in a hidden variable.
    EXPECT_EQ(hidden->GetInt(), 0);
    EXPECT_FALSE(hidden->IsUnlocked());
    host.Execute("sv_cheats 0");
}

TEST_F(ConsoleVariables, UnlockWithoutTheCheatFlagOnlyShowsTheVariable) {
    const auto hidden = ConsoleVariable::Make("sv_laser_cube_autoaim");
    hidden->Unlock(false);
    // From the locked state, passing false leaves no flags at all, where the default call leaves
    // 0x4000.
    EXPECT_EQ(hidden->GetFlags(), 0);
    hidden->Lock();
    EXPECT_EQ(hidden->GetFlags(), 0x12);
}

TEST_F(ConsoleVariables, LockOnANeverUnlockedVariableChangesNothing) {
    const std::string before = Snapshot();
    ConsoleVariable fov("cl_fov");
    host.Execute("cl_fov 100");
    const int flags = fov.GetFlags();
    fov.Lock();
    EXPECT_EQ(fov.GetFlags(), flags);
    // Lock resets a value only after an unlock; here the player's 100 must survive it.
    EXPECT_EQ(fov.GetInt(), 100);
    // Puts the starting value back so that the snapshots match.
    host.Execute("cl_fov 90");
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(ConsoleVariables, OperationsOnAnAbsentVariableDoNothing) {
    const std::string before = Snapshot();
    // The engine has no variable of this name, so there is no record behind the wrapper and each
    // call below has to notice that before touching one.
    ConsoleVariable absent("mox_no_such_variable");
    EXPECT_TRUE(!absent);
    absent.AddCallback(FirstCallback);
    absent.Unlock();
    absent.Lock();
    absent.MuteCallbacks();
    absent.UnmuteCallbacks();
    absent.Register();
    ConsoleVariable::RestoreCallbacks();
    EXPECT_FALSE(absent.IsRegistered());
    EXPECT_EQ(Snapshot(), before);
}

// The variables and commands defined across the plugin's units are read from the image: each is in
// its list once, whole, whichever unit defines it.
TEST(ListedEntries, EveryUnitsVariablesAndCommandsAreListedOnce) {
    std::map<std::string, int> names;
    for (const auto* variable : ConsoleVariable::GetList()) {
        ASSERT_NE(variable, nullptr);
        // References wrap engine variables by name and are skipped, so that only the plugin's own
        // entries are counted.
        if (!variable->IsReference()) {
            ASSERT_NE(variable->Record(), nullptr);
            ++names[variable->Record()->name];
        }
    }
    for (const auto* command : ConsoleCommand::GetList()) {
        ASSERT_NE(command, nullptr);
        ASSERT_NE(command->Record(), nullptr);
        // Commands share the map with the variables, so a name used for one of each would count 2
        // and fail as well.
        ++names[command->Record()->name];
    }
    for (const char* name : {"mox_hud_bg", "mox_toast_background", "mox_tas_debug", "mox_timer_start",
                             "mox_hud_set_text_color", "mox_startdemos"}) {
        // The lookup adds a missing name with 0, so an entry absent from the lists fails here with
        // its name.
        EXPECT_EQ(names[name], 1) << name;
    }
    for (const auto& [name, count] : names) {
        EXPECT_EQ(count, 1) << name;
    }
    // The loop above would pass on nearly empty lists; this floor catches entries lost in bulk.
    EXPECT_GT(names.size(), 300u);
}

} // namespace
