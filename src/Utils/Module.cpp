#include "Utils/Module.hpp"

ModuleList::~ModuleList() {
    DeleteAll();
}

void ModuleList::InitAll() {
    for (auto* module : list) {
        if (!module->hasLoaded) {
            module->Init();
        }
    }
}

void ModuleList::ShutdownAll() {
    for (auto* module : list) {
        module->Shutdown();
        module->hasLoaded = false;
    }
}

void ModuleList::DeleteAll() {
    for (auto* module : list) {
        delete module;
    }
    list.clear();
}
