/*
 * Acquires the engine's console-variable interface and turns slots of its table into callable
 * pointers. It then looks up two entries, listdemo and sv_lan, and reads the vtables and helper
 * functions for commands and variables off their records. The slot pointers have to be in place
 * before these look-ups, because FindCommandBase calls through one of them.
 */
#include "modules/Tier1.hpp"

#include "games/OffsetTable.hpp"
#include "Utils/Memory.hpp"

Tier1* tier1 = nullptr;

bool Tier1::Init() {
    cvar = VtableHook::Acquire(Name(), "VEngineCvar007", false, true);
    if (cvar != nullptr) {
        void* object = cvar->ThisPtr();
        registerConCommand = reinterpret_cast<decltype(registerConCommand)>(
            Memory::VirtualSlot(object, Offsets::RegisterCommand));
        unregisterConCommand = reinterpret_cast<decltype(unregisterConCommand)>(
            Memory::VirtualSlot(object, Offsets::UnregisterCommand));
        findCommandBase =
            reinterpret_cast<decltype(findCommandBase)>(Memory::VirtualSlot(object, Offsets::FindCommand));
        cvarSlot19 = Memory::VirtualSlot(object, Offsets::CvarSlot19);
        cvarSlot20 = Memory::VirtualSlot(object, Offsets::CvarSlot20);
        commandList = static_cast<char*>(object) + Offsets::CommandListNode;

        // The record gives the command vtable. The file completion has no slot of its own, so its
        // address is resolved from a relative reference inside listdemo's completion code.
        if (auto* listdemo = static_cast<ConsoleCommandRecord*>(FindCommandBase("listdemo"))) {
            commandTable = listdemo->vtable;
            if (listdemo->completion != nullptr) {
                Memory::RelativeTargetTo(reinterpret_cast<std::uintptr_t>(listdemo->completion) +
                                             Offsets::FileCompletionCall,
                                         fileCompletion);
            }
        }
        if (auto* svLan = static_cast<ConsoleVariableRecord*>(FindCommandBase("sv_lan"))) {
            variableTable = svLan->vtable;
            variableInterfaceTable = svLan->interfaceVtable;
            auto* slots = static_cast<const std::uintptr_t*>(variableInterfaceTable);
            destroyVariable = reinterpret_cast<DestroyVariableFunction>(slots[Offsets::DestroyVariable]);
            createVariable = reinterpret_cast<CreateVariableFunction>(slots[Offsets::CreateVariable]);
        }
    }
    // Acquiring the interface is not enough: if either sample entry is not found, the module
    // counts as not loaded.
    hasLoaded = cvar != nullptr && commandTable != nullptr && variableTable != nullptr &&
                variableInterfaceTable != nullptr && fileCompletion != nullptr;
    return hasLoaded;
}

void Tier1::Shutdown() {
    // The destructor runs Shutdown again, so the pointer is cleared to keep a deleted hook from
    // being passed twice.
    VtableHook::Delete(cvar);
    cvar = nullptr;
}

int Tier1::CompleteFileNames(const FileCompletion& files, const char* partial, char commands[64][64]) {
    return fileCompletion(&files, partial, commands);
}
