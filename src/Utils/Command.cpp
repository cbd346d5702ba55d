#include "Utils/Command.hpp"

#include <algorithm>

#include "modules/Tier1.hpp"
#include "MOX.hpp"

namespace {
// One hook on an engine command: the callback it replaced lives in its owner's variable, which its
// detour calls.
struct CommandHook {
    ConsoleCommandRecord* record;
    CommandCallback detour;
    CommandCallback* previous;
};

std::vector<CommandHook>& CommandHooks() {
    static std::vector<CommandHook> hooks;
    return hooks;
}
} // namespace

// Made at run time, a command joins the list itself; the list finds those made as listed.
ConsoleCommand::ConsoleCommand(const char* name, CommandCallback callback, const char* help, int flags,
                               CompletionCallback completion)
    : ConsoleCommand(Listed{}, name, callback, help, flags, completion) {
    if (completion == nullptr) {
        own.callbackKind = CommandKinds::UsesFunctionCallback;
    }
    GetList().push_back(this);
}

ConsoleCommand::ConsoleCommand(const char* name) : isReference(true) {
    record = tier1 != nullptr ? static_cast<ConsoleCommandRecord*>(tier1->FindCommandBase(name)) : nullptr;
}

ConsoleCommand::Owned ConsoleCommand::Make(const char* name, CommandCallback callback, const char* help,
                                           int flags, CompletionCallback completion) {
    return Owned(new ConsoleCommand(name, callback, help, flags, completion));
}

void ConsoleCommand::Deleter::operator()(ConsoleCommand* command) const {
    LeaveList(command);
    delete command;
}

MOX_LISTED_BOUNDS(ConsoleCommand, mox_commands, ListedCommands)

std::vector<ConsoleCommand*>& ConsoleCommand::GetList() {
    static EntryList<ConsoleCommand> list{ListedCommands()};
    return list.entries;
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
    CommandHooks().push_back({command.record, detour, &previous});
    return true;
}

// Hooks chained on one command may be removed in any order: a hook installed later keeps calling
// what the removed one called, so that the engine's own callback is in place once all are gone.
bool ConsoleCommand::Unhook(const char* name, CommandCallback previous) {
    ConsoleCommand command(name);
    if (!command || previous == nullptr) {
        return false;
    }
    auto& hooks = CommandHooks();
    auto* record = command.record;
    auto own = std::find_if(hooks.begin(), hooks.end(), [&](const CommandHook& hook) {
        return hook.record == record && *hook.previous == previous;
    });
    if (own == hooks.end()) {
        record->callback = previous;
        return true;
    }
    auto above = std::find_if(hooks.begin(), hooks.end(), [&](const CommandHook& hook) {
        return hook.record == record && *hook.previous == own->detour;
    });
    if (above != hooks.end()) {
        *above->previous = previous;
    } else {
        record->callback = previous;
    }
    hooks.erase(own);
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
