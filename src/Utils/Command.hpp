#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "Utils/ListedEntries.hpp"

// The engine's argument record handed to a command callback.
class CommandArgs {
public:
    static constexpr int MaxArguments = 64;
    static constexpr std::size_t ArgumentsAt = 1032;

    int ArgC() const { return count; }
    // Outside the argument count (the index may come from console input) the text is empty.
    const char* Arg(int index) const {
        return index >= 0 && index < count && index < MaxArguments ? arguments[index] : "";
    }
    const char* operator[](int index) const { return Arg(index); }

    int count;
    int firstArgumentSize;
    char argumentText[512];
    char buffer[512];
    const char* arguments[MaxArguments];
};
static_assert(offsetof(CommandArgs, arguments) == CommandArgs::ArgumentsAt);

using CommandCallback = void (*)(const CommandArgs& args);
using CompletionCallback = int (*)(const char* partial, char commands[64][64]);

// The engine's command record, as the engine reads it once registered.
struct ConsoleCommandRecord {
    const void* vtable;
    void* next;
    bool registered;
    const char* name;
    const char* help;
    int flags;
    CommandCallback callback;
    CompletionCallback completion;
    std::uint8_t callbackKind;
};
static_assert(sizeof(ConsoleCommandRecord) == 36);
static_assert(offsetof(ConsoleCommandRecord, next) == 4);
static_assert(offsetof(ConsoleCommandRecord, registered) == 8);
static_assert(offsetof(ConsoleCommandRecord, name) == 12);
static_assert(offsetof(ConsoleCommandRecord, help) == 16);
static_assert(offsetof(ConsoleCommandRecord, flags) == 20);
static_assert(offsetof(ConsoleCommandRecord, callback) == 24);
static_assert(offsetof(ConsoleCommandRecord, completion) == 28);
static_assert(offsetof(ConsoleCommandRecord, callbackKind) == 32);

namespace CommandKinds {
// The engine's markers for a plain function callback taking the argument record.
constexpr std::uint8_t HasCompletion = 1 << 0;
constexpr std::uint8_t UsesFunctionCallback = 1 << 1;
} // namespace CommandKinds

// A console command of the plugin's own, or a reference to an engine command found by name.
class ConsoleCommand {
public:
    // Deletes a command made at run time; it leaves the list so that exit never reaches it.
    struct Deleter {
        void operator()(ConsoleCommand* command) const;
    };
    using Owned = std::unique_ptr<ConsoleCommand, Deleter>;
    // A command made at run time: it joins the list until it is deleted.
    static Owned Make(const char* name, CommandCallback callback, const char* help, int flags = 0,
                      CompletionCallback completion = nullptr);

    // The same command, made as a constant: for the definitions of MOX_COMMAND, whose list is the
    // image's section rather than a registration at start-up.
    struct Listed {};
    constexpr ConsoleCommand(Listed, const char* name, CommandCallback callback, const char* help,
                             int flags = 0)
        : ConsoleCommand(Listed{}, name, callback, help, flags, CompletionCallback{}) {
        own.callbackKind = CommandKinds::UsesFunctionCallback;
    }
    constexpr ConsoleCommand(Listed, const char* name, CommandCallback callback, const char* help, int flags,
                             CompletionCallback completion)
        : own{.vtable = nullptr,
              .next = nullptr,
              .registered = false,
              .name = name,
              .help = help,
              .flags = flags,
              .callback = callback,
              .completion = completion,
              .callbackKind = CommandKinds::HasCompletion | CommandKinds::UsesFunctionCallback},
          record(&own) {}
    ConsoleCommand(Listed, const char* name, CommandCallback callback, const char* help, int flags,
                   std::nullptr_t) = delete;
    explicit ConsoleCommand(const char* name);
    ConsoleCommand(const ConsoleCommand&) = delete;
    ConsoleCommand& operator=(const ConsoleCommand&) = delete;

    ConsoleCommand* UniqueFor(int mask) {
        gameMask = mask;
        return this;
    }
    bool IsRegistered() const { return isRegistered; }
    bool IsReference() const { return isReference; }
    int GameMask() const { return gameMask; }
    ConsoleCommandRecord* Record() const { return record; }
    const char* Help() const { return record != nullptr ? record->help : ""; }
    bool operator!() const { return record == nullptr; }

    void Register();
    void Unregister();

    static std::vector<ConsoleCommand*>& GetList();
    static int RegisterAll();
    static void UnregisterAll();
    static bool Hook(const char* name, CommandCallback detour, CommandCallback& previous);
    static bool Unhook(const char* name, CommandCallback previous);

private:
    ConsoleCommand(const char* name, CommandCallback callback, const char* help, int flags,
                   CompletionCallback completion);

    // The record the engine links while the command is registered.
    ConsoleCommandRecord own{};
    ConsoleCommandRecord* record = nullptr;
    int gameMask = 0;
    bool isRegistered = false;
    bool isReference = false;
};

// Nothing runs for the image's commands when it is unloaded.
static_assert(std::is_trivially_destructible_v<ConsoleCommand>);

// A command defined at namespace scope: MOX_COMMAND(name, arguments of a constructor).
#define MOX_COMMAND(name, ...) MOX_LISTED_ENTRY(ConsoleCommand, mox_commands, name, __VA_ARGS__)

// A command whose completion lists files of the game folder with one extension.
struct FileCompletion {
    const char* name;
    const char* subdirectory;
    const char* extension;
};

int CompleteFileNames(const FileCompletion& files, const char* partial, char commands[64][64]);

template <const FileCompletion& Files>
int CompleteFiles(const char* partial, char commands[64][64]) {
    return CompleteFileNames(Files, partial, commands);
}

namespace FileCompletions {
extern const FileCompletion ghostSetDemo;
extern const FileCompletion ghostSetDemos;
extern const FileCompletion timeDemo;
extern const FileCompletion timeDemos;
extern const FileCompletion startDemos;
extern const FileCompletion replayImport;
extern const FileCompletion replayImportAdd;
extern const FileCompletion crosshairTexture;
} // namespace FileCompletions
