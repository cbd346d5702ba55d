/*
 * Looks up the console object once, at construction, and sends every later call through numbered
 * slots of its table, so the slot numbers and signatures in the casts must match that table.
 * Commands and variables added here are allocated here, kept in two lists and registered by
 * address, which ties their lifetime to the GameConsole. Reads and writes by name go through one
 * lookup that turns commands away. Without a console object, adding returns null, reads give their
 * fallback and writes do nothing.
 */
#pragma once
// How a game module (client.dll, server.dll) meets the engine's console: through vstdlib's
// VEngineCvar007 object, as the game's own modules do. A module registers its commands and
// variables when it is loaded and takes them back out when it is unloaded, so that the console
// never holds records of a module that is gone.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/GameModule.hpp"
#include "common/Testbed.hpp"
#include "common/Traps.hpp"
#include "vstdlib/Records.hpp"

namespace game {

class GameConsole {
public:
    using Callback = void (*)(const vstdlib::CommandArgs* args);

    // `moduleCode` is code of the module the console belongs to: it finds its game tree's vstdlib.
    explicit GameConsole(const void* moduleCode) : cvar(FindCvar(moduleCode)) {
        commandTable = MakeTraps<CommandTableName, vstdlib::kCommandSlotCount>();
        // Variable() calls this slot on whatever Find returns, so a command's table must answer it
        // with true. Every other slot keeps what MakeTraps put there.
        commandTable[vstdlib::kIsCommandSlot] = Slot(&IsCommandSlot);
    }

    ~GameConsole() {
        if (cvar == nullptr) {
            return;
        }
        // Each record leaves the console before it is freed, or the console would keep a dangling
        // pointer. The command table is a member, so it still exists while this body runs.
        for (auto* command : commands) {
            Unregister(&command->base);
            delete command;
        }
        using Destroy = void(TB_THISCALL*)(vstdlib::VariableRecord*, int);
        for (auto* variable : variables) {
            Unregister(&variable->base);
            reinterpret_cast<Destroy>(variable->interfaceTable[vstdlib::kDestroySlot])(variable, 0);
            delete variable;
        }
    }

    // A copy would free the same records a second time, and the commands' table pointers lead into
    // this one object.
    GameConsole(const GameConsole&) = delete;
    GameConsole& operator=(const GameConsole&) = delete;

    bool Available() const { return cvar != nullptr; }

    vstdlib::CommandRecord* AddCommand(const char* name, Callback callback, const char* help, int flags = 0) {
        if (cvar == nullptr) {
            return nullptr;
        }
        auto* record = new vstdlib::CommandRecord{};
        // The record keeps the name and help pointers as given, so both strings must outlive it;
        // string literals do.
        record->base.table = commandTable.data();
        record->base.name = name;
        record->base.help = help;
        record->base.flags = flags;
        record->callback = reinterpret_cast<void*>(callback);
        record->callbackFlags = vstdlib::kCallbackTakesArgs;
        commands.push_back(record);
        using Register = void(TB_THISCALL*)(vstdlib::CvarObject*, vstdlib::EntryRecord*);
        reinterpret_cast<Register>(cvar->table[vstdlib::kRegisterSlot])(cvar, &record->base);
        return record;
    }

    // Made as the engine makes variables: with the tables of an engine variable and its create slot.
    vstdlib::VariableRecord* AddVariable(const char* name, const char* defaultValue, const char* help,
                                         int flags = 0) {
        // Any failed lookup of sv_lan, including one without a console object, ends here with null
        // and nothing allocated. Otherwise the new variable borrows both of its table pointers,
        // which must be set before the create slot can be called through them.
        auto* model = reinterpret_cast<vstdlib::VariableRecord*>(Find("sv_lan"));
        if (model == nullptr) {
            return nullptr;
        }
        auto* record = new vstdlib::VariableRecord{};
        record->base.table = model->base.table;
        record->interfaceTable = model->interfaceTable;
        using Create = void(TB_THISCALL*)(vstdlib::VariableRecord*, const char*, const char*, int,
                                          const char*, bool, float, bool, float, vstdlib::ChangeCallback);
        reinterpret_cast<Create>(record->interfaceTable[vstdlib::kCreateSlot])(
            record, name, defaultValue, flags, help, false, 0.0f, false, 0.0f, nullptr);
        variables.push_back(record);
        return record;
    }

    vstdlib::EntryRecord* Find(const char* name) const {
        if (cvar == nullptr) {
            return nullptr;
        }
        using FindSlot = vstdlib::EntryRecord*(TB_THISCALL*)(vstdlib::CvarObject*, const char*);
        return reinterpret_cast<FindSlot>(cvar->table[vstdlib::kFindSlot])(cvar, name);
    }

    // A variable's value; `fallback` when the engine has no such variable.
    float Float(const char* name, float fallback = 0.0f) const {
        auto* variable = Variable(name);
        // The value is read through the parent record, not from the record that was found.
        return variable != nullptr ? variable->parent->floatValue : fallback;
    }

    int Int(const char* name, int fallback = 0) const {
        auto* variable = Variable(name);
        return variable != nullptr ? variable->parent->intValue : fallback;
    }

    const char* Text(const char* name, const char* fallback = "") const {
        auto* variable = Variable(name);
        // A variable whose text pointer is null also gives the fallback.
        return variable != nullptr && variable->parent->text != nullptr ? variable->parent->text : fallback;
    }

    // Sets a variable through its own table, as the console does.
    void Set(const char* name, const char* value) const {
        auto* variable = Variable(name);
        if (variable != nullptr) {
            using SetText = void(TB_THISCALL*)(vstdlib::VariableRecord*, const char*);
            reinterpret_cast<SetText>(variable->base.table[vstdlib::kSetValueTextSlot])(variable, value);
        }
    }

    // Takes out only variables added through this object; a name not in the list changes nothing.
    // The comparison is case-sensitive. Pointers that AddVariable returned for the variable are
    // invalid afterwards.
    void Remove(const char* name) {
        for (auto it = variables.begin(); it != variables.end(); ++it) {
            if (std::strcmp((*it)->base.name, name) == 0) {
                using Destroy = void(TB_THISCALL*)(vstdlib::VariableRecord*, int);
                Unregister(&(*it)->base);
                reinterpret_cast<Destroy>((*it)->interfaceTable[vstdlib::kDestroySlot])(*it, 0);
                delete *it;
                variables.erase(it);
                // The erase invalidates the iterator, so the loop must not go on.
                return;
            }
        }
    }

private:
    struct CommandTableName {
        static constexpr const char* value = "game module command";
    };

    static bool TB_THISCALL IsCommandSlot(const vstdlib::CommandRecord*) { return true; }

    static vstdlib::CvarObject* FindCvar(const void* moduleCode) {
        Factory factory = EngineFactory(moduleCode, "vstdlib.dll");
        return factory != nullptr ? static_cast<vstdlib::CvarObject*>(factory("VEngineCvar007", nullptr))
                                  : nullptr;
    }

    // Null for an unknown name and for a command: Int("x", 7) gives 7 when x is a command. The
    // cast back from the entry relies on base being the first member of VariableRecord.
    vstdlib::VariableRecord* Variable(const char* name) const {
        auto* entry = Find(name);
        if (entry == nullptr) {
            return nullptr;
        }
        using IsCommand = bool(TB_THISCALL*)(const vstdlib::EntryRecord*);
        if (reinterpret_cast<IsCommand>(entry->table[vstdlib::kIsCommandSlot])(entry)) {
            return nullptr;
        }
        return reinterpret_cast<vstdlib::VariableRecord*>(entry);
    }

    // Does not check cvar; callers get here only with records that were added, which needs a
    // console object.
    void Unregister(vstdlib::EntryRecord* entry) const {
        using UnregisterSlot = void(TB_THISCALL*)(vstdlib::CvarObject*, vstdlib::EntryRecord*);
        reinterpret_cast<UnregisterSlot>(cvar->table[vstdlib::kUnregisterSlot])(cvar, entry);
    }

    vstdlib::CvarObject* cvar;
    TrapTable<vstdlib::kCommandSlotCount> commandTable{};
    std::vector<vstdlib::CommandRecord*> commands;
    std::vector<vstdlib::VariableRecord*> variables;
};

} // namespace game
