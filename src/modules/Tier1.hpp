/*
 * Keeps raw engine function pointers next to thin wrappers that supply the interface's object as
 * the first argument. Everything starts null or zero and is filled by Init. The wrappers check
 * nothing before calling, so they may run only once Init has found the interface and before
 * Shutdown clears it.
 */
#pragma once
#include "Utils/Command.hpp"
#include "Utils/Module.hpp"
#include "Utils/Platform.hpp"
#include "Utils/Variable.hpp"
#include "Utils/VtableHook.hpp"

// The engine's console-variable interface: registering, finding and removing console entries,
// and the engine's file-name completion routine.
class Tier1 : public Module {
public:
    using CreateVariableFunction = void(MOX_THISCALL*)(void* record, const char* name, const char* value,
                                                       int flags, const char* help, bool hasMinimum,
                                                       float minimum, bool hasMaximum, float maximum,
                                                       ChangeCallback callback);
    using DestroyVariableFunction = void(MOX_THISCALL*)(void* record, int free);
    using FileCompletionFunction = int(MOX_THISCALL*)(const FileCompletion* files, const char* partial,
                                                      char commands[64][64]);

    VtableHook* cvar = nullptr;
    void(MOX_THISCALL* registerConCommand)(void* cvar, void* record) = nullptr;
    void(MOX_THISCALL* unregisterConCommand)(void* cvar, void* record) = nullptr;
    void*(MOX_THISCALL* findCommandBase)(void* cvar, const char* name) = nullptr;
    // Kept as plain addresses, since no signature is declared for these two slots.
    std::uintptr_t cvarSlot19 = 0;
    std::uintptr_t cvarSlot20 = 0;
    // An address inside the interface object itself, so it is valid only as long as that object
    // is.
    void* commandList = nullptr;
    const void* commandTable = nullptr;
    const void* variableTable = nullptr;
    const void* variableInterfaceTable = nullptr;
    FileCompletionFunction fileCompletion = nullptr;
    DestroyVariableFunction destroyVariable = nullptr;
    CreateVariableFunction createVariable = nullptr;

    // Within a destructor the virtual call resolves to this class's own Shutdown.
    ~Tier1() override { Shutdown(); }
    bool Init() override;
    void Shutdown() override;
    // Init also passes this name to Acquire, as the library to search for the interface.
    const char* Name() override { return "vstdlib.dll"; }

    void RegisterConCommand(void* record) { registerConCommand(cvar->ThisPtr(), record); }
    void UnregisterConCommand(void* record) { unregisterConCommand(cvar->ThisPtr(), record); }
    // The result is untyped: the caller must know whether the name is a command or a variable
    // before casting it, as Init does.
    void* FindCommandBase(const char* name) { return findCommandBase(cvar->ThisPtr(), name); }
    int CompleteFileNames(const FileCompletion& files, const char* partial, char commands[64][64]);
};

extern Tier1* tier1;
