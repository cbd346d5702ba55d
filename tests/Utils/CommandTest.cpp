// Own and engine console commands against the stand-in vstdlib.dll.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "games/Portal2.hpp"
#include "MOX.hpp"
#include "support/StandInConsole.hpp"
#include "Utils/Command.hpp"

namespace {

// One entry for each run of a command, with its arguments. It outlives the single tests, so the
// fixture empties it before each one.
std::vector<std::vector<std::string>> calls;

// Records what it was given, including reads past the argument count.
void RecordArguments(const CommandArgs& args) {
    std::vector<std::string> call;
    for (int i = 0; i < args.ArgC(); ++i) {
        call.emplace_back(args[i]);
    }
    for (int outside : {-1, args.ArgC(), CommandArgs::MaxArguments, INT_MAX}) {
        // The brackets make an empty text visible: each of these four reads is expected to give
        // "[]".
        call.emplace_back(std::string("[") + args[outside] + "]");
    }
    calls.push_back(call);
}

CommandCallback engineEcho = nullptr;

// Passes the call on through the callback that Hook stored, so the engine's echo still prints.
void EchoDetour(const CommandArgs& args) {
    calls.push_back({"detour", args[1]});
    engineEcho(args);
}

class ConsoleCommands : public StandInConsole {
protected:
    void SetUp() override {
        StandInConsole::SetUp();
        calls.clear();
    }

    // The console's state as text; equal texts before and after a test show that nothing was left
    // behind. The first call, without a buffer, only asks for the length. One more character makes
    // room for the closing zero, which is dropped at the end: a length of 10 needs 11 and gives
    // back 10.
    std::string Snapshot() {
        auto snapshot = Symbol<int (*)(char*, int)>("vstdlib", "Testbed_Cvar_Snapshot");
        std::string text(static_cast<std::size_t>(snapshot(nullptr, 0)) + 1, '\0');
        snapshot(text.data(), static_cast<int>(text.size()));
        text.pop_back();
        return text;
    }
};

TEST(CommandArgs, ReadsOutsideTheCountGiveTheEmptyText) {
    const char* garbage = "garbage";
    CommandArgs args{};
    args.count = 2;
    // Each slot gets a readable text, so a read that ignores the count shows up as "garbage"
    // instead of happening to be empty.
    for (auto& argument : args.arguments) {
        argument = garbage;
    }
    args.arguments[0] = "mox_test";
    args.arguments[1] = "one";
    EXPECT_STREQ(args[0], "mox_test");
    EXPECT_STREQ(args.Arg(1), "one");
    for (int outside :
         {2, 3, CommandArgs::MaxArguments - 1, CommandArgs::MaxArguments, INT_MAX, -1, INT_MIN}) {
        EXPECT_STREQ(args[outside], "") << outside;
    }
    // A count larger than the array: the last slot can still be read, but the index after it must
    // be stopped by the array's size, since the count no longer stops it.
    args.count = 1000;
    EXPECT_STREQ(args[CommandArgs::MaxArguments - 1], garbage);
    EXPECT_STREQ(args[CommandArgs::MaxArguments], "");
}

// Registering or unregistering all walks the list: a command that is gone must not be in it.
TEST(ConsoleCommand, ACommandMadeAtRunTimeLeavesTheListWhenItIsDeleted) {
    // A reference follows the list as it changes, while the copy below keeps what it held at the
    // start.
    const auto& list = ConsoleCommand::GetList();
    const auto before = list;
    {
        const auto scoped = ConsoleCommand::Make("mox_test_scoped", RecordArguments, "help\n");
        ASSERT_EQ(list.size(), before.size() + 1);
        EXPECT_EQ(list.back(), scoped.get());
    }
    EXPECT_EQ(list, before);
}

TEST_F(ConsoleCommands, RegisteredCommandRunsWithItsArgumentsUntilUnregistered) {
    const std::string before = Snapshot();
    {
        const auto command =
            ConsoleCommand::Make("mox_test_args", RecordArguments, "mox_test_args - records\n");
        command->Register();
        EXPECT_TRUE(command->IsRegistered());
        // The newest command becomes the head of the engine's list.
        EXPECT_EQ(tier1->commandList, command->Record());
        host.Execute("mox_test_args one \"two words\"");
        ASSERT_EQ(calls.size(), 1u);
        // The quoted words arrive as one argument. The four "[]" come from the reads outside the
        // count.
        EXPECT_EQ(calls[0],
                  (std::vector<std::string>{"mox_test_args", "one", "two words", "[]", "[]", "[]", "[]"}));
        // Done before the command object goes at the end of the block, so the engine does not keep
        // a pointer to a deleted record.
        command->Unregister();
        EXPECT_FALSE(command->IsRegistered());
        host.Execute("mox_test_args again");
        EXPECT_EQ(calls.size(), 1u);
    }
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(ConsoleCommands, RegisterAllLeavesOutCommandsOfOtherGames) {
    Portal2 portal2;
    Game* detected = mox.game;
    // RegisterAll decides by the current game, so Portal 2 stands in for the detected one during
    // that call. The pointer is put back right after it, before the local object ends.
    mox.game = &portal2;
    const auto everyGame = ConsoleCommand::Make("mox_test_every_game", RecordArguments, "help\n");
    const auto melOnly = ConsoleCommand::Make("mox_test_mel_only", RecordArguments, "help\n");
    melOnly->UniqueFor(GameVersion::PortalStoriesMel);
    ConsoleCommand::RegisterAll();
    mox.game = detected;
    EXPECT_TRUE(everyGame->IsRegistered());
    EXPECT_FALSE(melOnly->IsRegistered());
    host.Execute("mox_test_mel_only");
    EXPECT_TRUE(calls.empty());
    // Must run while both commands exist, because the engine still holds the record of the
    // registered one.
    ConsoleCommand::UnregisterAll();
    EXPECT_EQ(tier1->FindCommandBase("mox_test_every_game"), nullptr);
}

TEST_F(ConsoleCommands, HookingAnEngineCommandAndUnhookingPutsItsCallbackBack) {
    const std::string before = Snapshot();
    auto* echo = static_cast<ConsoleCommandRecord*>(tier1->FindCommandBase("echo"));
    ASSERT_NE(echo, nullptr);
    const CommandCallback own = echo->callback;

    ASSERT_TRUE(ConsoleCommand::Hook("echo", EchoDetour, engineEcho));
    EXPECT_EQ(engineEcho, own);
    host.Execute("echo hooked");
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"detour", "hooked"}}));
    EXPECT_EQ(NewText(), "hooked\n");

    // A null callback is refused and the detour stays in place, so removing a hook that was never
    // set cannot clear the engine's command.
    EXPECT_FALSE(ConsoleCommand::Unhook("echo", nullptr));
    EXPECT_EQ(echo->callback, &EchoDetour);
    EXPECT_TRUE(ConsoleCommand::Unhook("echo", engineEcho));
    EXPECT_EQ(echo->callback, own);
    host.Execute("echo plain");
    // Still one entry: the second echo went straight to the engine.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(NewText(), "plain\n");
    EXPECT_EQ(Snapshot(), before);

    CommandCallback previous = nullptr;
    // A failed hook leaves the caller's callback null, so there is nothing to call or to put back
    // by mistake.
    EXPECT_FALSE(ConsoleCommand::Hook("mox_no_such_command", EchoDetour, previous));
    EXPECT_EQ(previous, nullptr);
    EXPECT_FALSE(ConsoleCommand::Unhook("mox_no_such_command", own));
}

// A game folder of its own, so that the files listed are exactly the test's.
class FileCompletionTest : public ConsoleCommands {
protected:
    // The random number keeps runs at the same time apart. The files cover the edges of the
    // matching: an extension in capitals, one with .txt after it, one of another kind and one in a
    // subfolder.
    void SetUp() override {
        ConsoleCommands::SetUp();
        folder = std::filesystem::temp_directory_path() /
                 ("mox-completion-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder / "sub");
        for (const char* name :
             {"run1.dem", "run2.DEM", "other.dem", "run3.dem.txt", "run.str", "sub/run4.dem"}) {
            std::ofstream(folder / name) << "x";
        }
        SetGameDirectory(folder.string());
    }

    void TearDown() override {
        // The host's own folder is set again before this one is removed, so the console does not
        // keep pointing at a folder that is gone.
        SetGameDirectory(host.GameDirectory());
        std::filesystem::remove_all(folder);
        ConsoleCommands::TearDown();
    }

    void SetGameDirectory(const std::string& path) {
        Symbol<void (*)(const char*)>("vstdlib", "Testbed_Cvar_SetGameDirectory")(path.c_str());
    }

    // Gives the number of suggestions and, through the second argument, their text with one
    // suggestion to a line.
    int Complete(const std::string& partial, std::string& lines) {
        char out[64 * 64 + 64] = {};
        int count = Symbol<int (*)(const char*, char*, int)>("vstdlib", "Testbed_Cvar_Complete")(
            partial.c_str(), out, sizeof(out));
        lines = out;
        return count;
    }

    std::filesystem::path folder;
};

TEST_F(FileCompletionTest, CompletionListsTheMatchingFilesOfTheGameFolder) {
    const auto demos = ConsoleCommand::Make("mox_startdemos", RecordArguments, "help\n", 0,
                                            CompleteFiles<FileCompletions::startDemos>);
    const auto replays = ConsoleCommand::Make("mox_replay_import", RecordArguments, "help\n", 0,
                                              CompleteFiles<FileCompletions::replayImport>);
    demos->Register();
    replays->Register();
    // Suggestions are full command lines without the extension, in order of name. The empty start
    // gives three demos: run2.DEM counts despite its capitals, while run3.dem.txt and sub/run4.dem
    // do not. Adding "r" drops other, and the replay command finds only run.str.
    struct {
        const char* partial;
        int count;
        const char* lines;
    } cases[] = {
        {"mox_startdemos ", 3, "mox_startdemos other\nmox_startdemos run1\nmox_startdemos run2"},
        {"mox_startdemos r", 2, "mox_startdemos run1\nmox_startdemos run2"},
        {"mox_startdemos run1", 1, "mox_startdemos run1"},
        {"mox_startdemos x", 0, ""},
        {"mox_replay_import ", 1, "mox_replay_import run"},
    };
    for (const auto& c : cases) {
        std::string lines;
        EXPECT_EQ(Complete(c.partial, lines), c.count) << c.partial;
        EXPECT_EQ(lines, c.lines) << c.partial;
    }
    demos->Unregister();
    replays->Unregister();
}

} // namespace
