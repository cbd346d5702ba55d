#pragma once

// Detours placed anywhere in engine code, also in the middle of a function: the first
// instructions at the target are moved into a trampoline and replaced by a 5-byte jump to
// the detour; calling (or jumping to) the trampoline runs the moved instructions and goes
// on at the target right after them.
//
// Only for the game's main thread: the jump is written without stopping other threads.
// Every trampoline is freed, and every target restored, by Remove or Uninitialize, and at
// the latest when the plugin is unloaded.
namespace Detour {

enum class Status {
    Ok,
    AlreadyInitialized,
    NotInitialized,
    AlreadyCreated,
    NotCreated,
    Enabled,
    Disabled,
    // The instructions at the target cannot be moved: unknown encodings, a branch that has no
    // 32-bit form or leads back into the moved bytes, or code that ends before 5 bytes.
    UnsupportedFunction,
    MemoryAlloc,
    MemoryProtect,
};

Status Initialize();
// Disables and removes every hook.
Status Uninitialize();

Status Create(void* target, void* detour, void** trampoline);

// A trampoline of the caller's own for the code at the target, in sealed code memory, or null
// when the instructions there cannot be moved. Freed by FreeTrampoline.
void* MakeTrampoline(void* target);
void FreeTrampoline(void* trampoline);
Status Enable(void* target);
Status Disable(void* target);
Status Remove(void* target);

} // namespace Detour
