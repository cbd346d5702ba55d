#include "Utils/Command.hpp"

#include <algorithm>

#include "modules/Tier1.hpp"
#include "MOX.hpp"

namespace {
// The engine's markers for a plain function callback taking the argument record.
constexpr std::uint8_t HasCompletion = 1 << 0;
constexpr std::uint8_t UsesFunctionCallback = 1 << 1;
constexpr std::uint8_t UsesInterfaceCallback = 1 << 2;
} // namespace

ConsoleCommand::ConsoleCommand(const char* name, CommandCallback callback, const char* help, int flags,
                               CompletionCallback completion)
    : record(new ConsoleCommandRecord{}) {
    record->name = name;
    record->help = help;
    record->flags = flags;
    record->callback = callback;
    record->completion = completion;
    if (completion != nullptr) {
        record->callbackKind |= HasCompletion;
    }
    record->callbackKind =
        static_cast<std::uint8_t>((record->callbackKind | UsesFunctionCallback) & ~UsesInterfaceCallback);
    GetList().push_back(this);
}

ConsoleCommand::ConsoleCommand(const char* name) : isReference(true) {
    record = tier1 != nullptr ? static_cast<ConsoleCommandRecord*>(tier1->FindCommandBase(name)) : nullptr;
}

// A destroyed wrapper leaves the list, so that registering or unregistering all never reaches it.
ConsoleCommand::~ConsoleCommand() {
    if (!isReference) {
        auto& list = GetList();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        delete record;
    }
}

void ConsoleCommand::Delete(ConsoleCommand* command) {
    delete command;
}

std::vector<ConsoleCommand*>& ConsoleCommand::GetList() {
    static std::vector<ConsoleCommand*> list;
    return list;
}

void ConsoleCommand::Register() {
    if (isRegistered || record == nullptr || tier1 == nullptr) {
        return;
    }
    record->vtable = tier1->commandTable;
    tier1->RegisterConCommand(record);
    // The engine links a new entry at the head of its list.
    tier1->commandList = record;
    isRegistered = true;
}

void ConsoleCommand::Unregister() {
    if (!isRegistered) {
        return;
    }
    tier1->UnregisterConCommand(record);
    isRegistered = false;
}

int ConsoleCommand::RegisterAll() {
    int count = 0;
    for (auto* command : GetList()) {
        if (command->gameMask == 0 || (mox.game != nullptr && mox.game->Is(command->gameMask))) {
            command->Register();
            ++count;
        }
    }
    return count;
}

void ConsoleCommand::UnregisterAll() {
    for (auto* command : GetList()) {
        command->Unregister();
    }
}

bool ConsoleCommand::Hook(const char* name, CommandCallback detour, CommandCallback& previous) {
    ConsoleCommand command(name);
    if (!command) {
        return false;
    }
    previous = command.record->callback;
    command.record->callback = detour;
    return true;
}

bool ConsoleCommand::Unhook(const char* name, CommandCallback previous) {
    ConsoleCommand command(name);
    if (!command || previous == nullptr) {
        return false;
    }
    command.record->callback = previous;
    return true;
}

int CompleteFileNames(const FileCompletion& files, const char* partial, char commands[64][64]) {
    return tier1->CompleteFileNames(files, partial, commands);
}

namespace FileCompletions {
const FileCompletion ghostSetDemo{"ghost_set_demo", nullptr, "dem"};
const FileCompletion ghostSetDemos{"ghost_set_demos", nullptr, "dem"};
const FileCompletion timeDemo{"mox_time_demo", nullptr, "dem"};
const FileCompletion timeDemos{"mox_time_demos", nullptr, "dem"};
const FileCompletion startDemos{"mox_startdemos", nullptr, "dem"};
const FileCompletion replayImport{"mox_replay_import", nullptr, "str"};
const FileCompletion replayImportAdd{"mox_replay_import_add", nullptr, "str"};
const FileCompletion crosshairTexture{"mox_crosshair_set_texture", nullptr, "png"};
} // namespace FileCompletions
