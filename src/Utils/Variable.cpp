#include "Utils/Variable.hpp"

#include <algorithm>
#include <utility>

#include "games/OffsetTable.hpp"
#include "modules/Tier1.hpp"
#include "MOX.hpp"
#include "Utils/ListedEntries.hpp"
#include "Utils/Memory.hpp"

ConsoleVariable::ConsoleVariable(const char* name) : isReference(true) {
    record = tier1 != nullptr ? static_cast<ConsoleVariableRecord*>(tier1->FindCommandBase(name)) : nullptr;
}

void ConsoleVariable::Deleter::operator()(ConsoleVariable* variable) const {
    LeaveList(variable);
    variable->RestoreOwnCallbacks();
    if (!variable->isReference && variable->record != &variable->own) {
        delete variable->record;
    }
    delete variable;
}

// An own record lives in its wrapper: the records change places with their wrappers' contents.
ConsoleVariable& ConsoleVariable::operator=(ConsoleVariable&& other) noexcept {
    const bool ownHere = record == &own;
    const bool ownThere = other.record == &other.own;
    std::swap(own, other.own);
    std::swap(firstCallback, other.firstCallback);
    std::swap(record, other.record);
    if (ownThere) {
        record = &own;
    }
    if (ownHere) {
        other.record = &other.own;
    }
    // A list of the first callback alone points at the wrapper that held it.
    for (auto* variable : {this, &other}) {
        auto& list = variable->own.callbacks;
        if (list.elements == &firstCallback || list.elements == &other.firstCallback) {
            list.storage = &variable->firstCallback;
            list.elements = &variable->firstCallback;
        }
    }
    std::swap(isReference, other.isReference);
    std::swap(gameMask, other.gameMask);
    return *this;
}

void ConsoleVariable::Track() {
    auto& list = GetList();
    if (std::find(list.begin(), list.end(), this) == list.end()) {
        list.push_back(this);
    }
}

MOX_LISTED_BOUNDS(ConsoleVariable, mox_variables, ListedVariables)

std::vector<ConsoleVariable*>& ConsoleVariable::GetList() {
    static EntryList<ConsoleVariable> list{ListedVariables()};
    return list.entries;
}

void ConsoleVariable::SetValue(int value) {
    Memory::CallSlot<void, int>(record, Offsets::SetValueInt, value);
}

void ConsoleVariable::SetValue(const char* value) {
    Memory::CallSlot<void, const char*>(record, Offsets::SetValueString, value);
}

void ConsoleVariable::AddCallback(ChangeCallback callback) {
    if (callback == nullptr || record == nullptr) {
        return;
    }
    auto& list = record->callbacks;
    // The engine's own list is saved once; later additions go to the list kept here, which from
    // then on is the list the record shows.
    if (!hasCustomCallback) {
        savedCallbacks = list;
        hasCustomCallback = true;
        Track();
    }
    if (list.count + 1 > list.allocated) {
        list.allocated += list.growth > 0 ? list.growth : 1;
    }
    const int room = std::max(list.allocated, list.count + 1);
    if (room > ownCallbackRoom) {
        auto* grown = new ChangeCallback[static_cast<std::size_t>(room)];
        std::copy_n(list.elements, list.count, grown);
        delete[] ownCallbacks;
        ownCallbacks = grown;
        ownCallbackRoom = room;
    }
    ownCallbacks[list.count] = callback;
    list.storage = ownCallbacks;
    list.elements = ownCallbacks;
    ++list.count;
}

void ConsoleVariable::ReleaseOwnCallbacks() {
    hasCustomCallback = false;
    delete[] ownCallbacks;
    ownCallbacks = nullptr;
    ownCallbackRoom = 0;
}

void ConsoleVariable::RestoreOwnCallbacks() {
    if (hasCustomCallback && record != nullptr) {
        record->callbacks = savedCallbacks;
        ReleaseOwnCallbacks();
    }
}

void ConsoleVariable::RestoreCallbacks() {
    for (auto* variable : GetList()) {
        variable->RestoreOwnCallbacks();
    }
}

void ConsoleVariable::MuteCallbacks() {
    if (record != nullptr) {
        savedCallbackCount = record->callbacks.count;
        record->callbacks.count = 0;
    }
}

void ConsoleVariable::UnmuteCallbacks() {
    if (record != nullptr) {
        record->callbacks.count = savedCallbackCount;
    }
}

void ConsoleVariable::Unlock(bool asCheat) {
    if (record == nullptr) {
        return;
    }
    // A second unlock keeps the flags saved by the first, so that locking restores the engine's.
    if (!isUnlocked) {
        savedFlags = record->flags;
    }
    RemoveFlag(VariableFlags::DevelopmentOnly | VariableFlags::Hidden);
    if (asCheat) {
        AddFlag(VariableFlags::Cheat);
    }
    if (isReference) {
        isUnlocked = true;
        Track();
    }
}

void ConsoleVariable::Lock() {
    if (record == nullptr || !isUnlocked) {
        return;
    }
    record->flags = savedFlags;
    SetValue(record->defaultValue);
    isUnlocked = false;
}

void ConsoleVariable::Register() {
    if (isRegistered || isReference || record == nullptr || tier1 == nullptr) {
        return;
    }
    isRegistered = true;
    const ConsoleVariableRecord& old = *record;
    ChangeCallback first = old.callbacks.count > 0 ? old.callbacks.elements[0] : nullptr;
    record = new ConsoleVariableRecord{};
    record->name = old.name;
    record->defaultValue = old.defaultValue;
    record->flags = old.flags;
    record->help = old.help;
    record->hasMinimum = old.hasMinimum;
    record->minimum = old.minimum;
    record->hasMaximum = old.hasMaximum;
    record->maximum = old.maximum;
    // The saved list belonged to the unregistered record; the engine now owns the callback storage.
    ReleaseOwnCallbacks();
    record->vtable = tier1->variableTable;
    record->interfaceVtable = tier1->variableInterfaceTable;
    tier1->createVariable(record, record->name, record->defaultValue, record->flags, record->help,
                          record->hasMinimum, record->minimum, record->hasMaximum, record->maximum, first);
}

void ConsoleVariable::Unregister() {
    if (!isRegistered || isReference || record == nullptr) {
        return;
    }
    isRegistered = false;
    // The library may stay mapped after the engine frees it (it does on Linux), and a later load
    // registers the same wrapper again: it gets back an unregistered record as built, with its
    // default value and the first change callback, which the engine kept.
    auto* old = record;
    ChangeCallback first = old->callbacks.count > 0 ? old->callbacks.elements[0] : nullptr;
    Define(old->name, old->defaultValue, old->help, old->flags, old->hasMinimum, old->minimum,
           old->hasMaximum, old->maximum, first);
    tier1->UnregisterConCommand(old);
    tier1->destroyVariable(old, 0);
    delete old;
}

int ConsoleVariable::RegisterAll() {
    int count = 0;
    for (auto* variable : GetList()) {
        if (variable->gameMask == 0 || (mox.game != nullptr && mox.game->Is(variable->gameMask))) {
            variable->Register();
            ++count;
        }
    }
    return count;
}

void ConsoleVariable::UnregisterAll() {
    for (auto* variable : GetList()) {
        variable->Unregister();
    }
}
