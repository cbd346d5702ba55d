// The plugin's console output and logging listener against the stand-in tier0.dll.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/StandInConsole.hpp"
#include "Utils/Console.hpp"
#include "Utils/ProcessModules.hpp"

namespace {

using ConsoleOutput = StandInConsole;

// The first text goes in as an argument full of conversion specifiers and must arrive unchanged:
// were the finished text used as a format again, %n and %s would read arguments nobody passed.
TEST_F(ConsoleOutput, PrintHandsTextsToTheEngineUnchangedInItsColours) {
    console->Print("%s", "100%n %s %d done\n");
    console->PrintHighlight("%s=%d %.1f\n", "ticks", 42, 1.5f);
    auto lines = NewLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].function, "ConColorMsg");
    EXPECT_EQ(lines[0].text, "100%n %s %d done\n");
    EXPECT_EQ((std::vector{lines[0].r, lines[0].g, lines[0].b, lines[0].a}),
              (std::vector{247, 214, 68, 255}));
    EXPECT_EQ(lines[1].function, "ConColorMsg");
    EXPECT_EQ(lines[1].text, "ticks=42 1.5\n");
    EXPECT_EQ((std::vector{lines[1].r, lines[1].g, lines[1].b, lines[1].a}),
              (std::vector{110, 247, 76, 255}));
}

TEST_F(ConsoleOutput, ListenerHearsOnlyTheConsoleChannelAndPopsItsLoggingState) {
    auto logOnChannel = Symbol<void (*)(int, const char*)>("tier0", "Testbed_LogOnChannel");
    auto loggingDepth = Symbol<int (*)()>("tier0", "Testbed_LoggingDepth");
    const int depthBefore = loggingDepth();
    // Declared outside the block because the callback holds a reference to it and the list is read
    // after the listener is gone.
    std::vector<std::string> heard;
    {
        // Construction pushes one logging state and leaving the block pops it, so the depth is
        // compared with its starting value, not with a fixed number.
        ConsoleListener listener([&heard](const char* message) { heard.emplace_back(message); });
        EXPECT_EQ(loggingDepth(), depthBefore + 1);
        logOnChannel(0, "console channel\n");
        logOnChannel(1, "developer channel\n");
        console->Print("printed %d\n", 7);
        console->DevMsg("developer message\n");
    }
    EXPECT_EQ(loggingDepth(), depthBefore);
    logOnChannel(0, "after the listener\n");
    // Two of the five messages arrive. Those from channel 1, from DevMsg and from after the block
    // must be absent.
    EXPECT_EQ(heard, (std::vector<std::string>{"console channel\n", "printed 7\n"}));
}

// A tier0.dll that lacks one export, hidden through the stand-in's switch for the test's length.
class Tier0Without : public StandInModules {
protected:
    // The name is remembered once the switch has answered 1, so TearDown undoes just what took
    // effect. The pointer is kept, not a copy, so the text must live until then, as string
    // literals do.
    void Hide(const char* name) {
        auto hide = Symbol<int (*)(const char*, int)>("tier0", "Testbed_Tier0_HideExport");
        ASSERT_EQ(hide(name, 1), 1) << name;
        hidden = name;
    }

    void TearDown() override {
        if (hidden != nullptr) {
            Symbol<int (*)(const char*, int)>("tier0", "Testbed_Tier0_HideExport")(hidden, 0);
        }
        StandInModules::TearDown();
    }

    const char* hidden = nullptr;
};

struct MissingExport {
    const char* test;
    const char* name;
    bool loads;
    // Gives one function pointer as a plain address, so that fields of different types fit one
    // table.
    const void* (*field)(const Console&);
};

class ConsoleInit : public Tier0Without, public testing::WithParamInterface<MissingExport> {};

// Hiding Warning makes Init return false. Hiding HasTag lets it succeed with that field null, so
// hasLoaded alone does not prove that a logging field is set.
TEST_P(ConsoleInit, NeedsTheFiveOutputsAndNotTheLoggingSystem) {
    Hide(GetParam().name);
    Console module;
    EXPECT_EQ(module.Init(), GetParam().loads);
    EXPECT_EQ(module.hasLoaded, GetParam().loads);
    EXPECT_EQ(GetParam().field(module), nullptr);
}

// The member pointer is a template argument, which makes each instantiation an ordinary function
// that fits MissingExport::field.
template <auto Field>
const void* FieldOf(const Console& module) {
    return reinterpret_cast<const void*>(module.*Field);
}

// The first string becomes the test's name suffix, where GoogleTest does not accept the '?' and
// '@' of decorated export names. The second must match the export exactly.
INSTANTIATE_TEST_SUITE_P(
    Exports, ConsoleInit,
    testing::Values(MissingExport{"Msg", "Msg", false, FieldOf<&Console::Msg>},
                    MissingExport{"ConColorMsg", "?ConColorMsg@@YAXABVColor@@PBDZZ", false,
                                  FieldOf<&Console::ConColorMsg>},
                    MissingExport{"Warning", "Warning", false, FieldOf<&Console::Warning>},
                    MissingExport{"DevMsg", "?DevMsg@@YAXPBDZZ", false, FieldOf<&Console::DevMsg>},
                    MissingExport{"DevWarning", "?DevWarning@@YAXPBDZZ", false,
                                  FieldOf<&Console::DevWarning>},
                    MissingExport{"PushLoggingState", "LoggingSystem_PushLoggingState", true,
                                  FieldOf<&Console::PushLoggingState>},
                    MissingExport{"PopLoggingState", "LoggingSystem_PopLoggingState", true,
                                  FieldOf<&Console::PopLoggingState>},
                    MissingExport{"RegisterLoggingListener", "LoggingSystem_RegisterLoggingListener", true,
                                  FieldOf<&Console::RegisterLoggingListener>},
                    MissingExport{"HasTag", "LoggingSystem_HasTag", true, FieldOf<&Console::HasTag>},
                    MissingExport{"SetChannelSpewLevelByTag", "LoggingSystem_SetChannelSpewLevelByTag", true,
                                  FieldOf<&Console::SetChannelSpewLevelByTag>}),
    [](const auto& info) { return std::string(info.param.test); });

// Hide is not called here, so hidden stays null and TearDown leaves the switch alone.
TEST_F(Tier0Without, NoTier0ModuleFailsTheConsoleInit) {
    // A process whose module list holds no tier0.dll at all.
    ModuleInfo other{};
    std::snprintf(other.name, sizeof(other.name), "other.dll");
    // Replaces the whole list with this single entry, so the search for tier0.dll has nothing to
    // find.
    ProcessModules::List().assign(1, other);
    Console module;
    EXPECT_FALSE(module.Init());
    EXPECT_FALSE(module.hasLoaded);
}

} // namespace
