/*
 * Starts, stops and deletes the listed modules, in the order they were added.
 */
#include "Utils/Module.hpp"

ModuleList::~ModuleList() {
    DeleteAll();
}

void ModuleList::Append(Module* module, InstanceSlot slot) {
    list.push_back({module, slot});
}

void ModuleList::InitAll() {
    for (auto& entry : list) {
        if (!entry.module->hasLoaded) {
            entry.module->Init();
        }
    }
}

void ModuleList::ShutdownAll() {
    for (auto& entry : list) {
        entry.module->Shutdown();
        // With the flag cleared, a later InitAll calls Init on this module again instead of
        // skipping it.
        entry.module->hasLoaded = false;
    }
}

void ModuleList::DeleteAll() {
    for (auto& entry : list) {
        DeleteAndClear(entry.module, entry.slot);
    }
    list.clear();
}
