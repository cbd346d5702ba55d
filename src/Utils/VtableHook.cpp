/*
 * Finds interface objects through a module's CreateInterface export and redirects their virtual
 * calls by pointing them at an edited copy of their table. Acquire passes the object to Create,
 * which measures and copies the table; Replace edits the copy, and EnableHooks and DisableHooks
 * switch the object between copy and original. The object must outlive an enabled hook, whose
 * destruction writes the original table pointer back into it.
 */
#include "Utils/VtableHook.hpp"

#include <cstring>

#include "Utils/Console.hpp"
#include "Utils/ProcessModules.hpp"

void* GetInterface(const char* moduleName, const char* interfaceName) {
    HMODULE module = ProcessModules::GetHandle(moduleName);
    if (module == nullptr) {
        console->DevWarning("MOX: Failed to open module %s!\n", moduleName);
        return nullptr;
    }
    using Factory = void* (*)(const char*, int*);
    auto factory = ProcAddress<Factory>(module, "CreateInterface");
    if (factory == nullptr) {
        console->DevWarning("MOX: Failed to find symbol CreateInterface for %s!\n", moduleName);
        return nullptr;
    }
    int returnCode = 0;
    void* object = factory(interfaceName, &returnCode);
    if (returnCode != 0) {
        console->DevWarning("MOX: Failed to find interface with symbol %s in %s!\n", interfaceName,
                            moduleName);
        return nullptr;
    }
    return object;
}

VtableHook* VtableHook::Acquire(const char* moduleName, const char* interfaceName, bool copy, bool install) {
    void* object = GetInterface(moduleName, interfaceName);
    return object != nullptr ? Create(object, copy, install) : nullptr;
}

VtableHook* VtableHook::Create(void* object, bool copy, bool install) {
    if (object == nullptr) {
        return nullptr;
    }
    auto* hook = new VtableHook();
    hook->object = object;
    hook->original = *static_cast<std::uintptr_t**>(object);
    while (hook->original[hook->count] != 0) {
        ++hook->count;
    }
    if (copy) {
        hook->copy = new std::uintptr_t[hook->count + 1];
        // The copy starts one word before the first slot, so the word ahead of the table stays
        // readable. Three slots give four words, with slot i at copy[i + 1].
        std::memcpy(hook->copy, hook->original - 1, (hook->count + 1) * sizeof(std::uintptr_t));
        if (install) {
            hook->EnableHooks();
        }
    }
    return hook;
}

void VtableHook::Delete(VtableHook* hook) {
    delete hook;
}

VtableHook::~VtableHook() {
    DisableHooks();
    delete[] copy;
}

void VtableHook::EnableHooks() {
    if (!isHooked && copy != nullptr) {
        *static_cast<std::uintptr_t**>(object) = copy + 1;
        isHooked = true;
    }
}

void VtableHook::DisableHooks() {
    if (isHooked) {
        *static_cast<std::uintptr_t**>(object) = original;
        isHooked = false;
    }
}

bool VtableHook::Replace(const void* detour, void* previous, int index) {
    if (index < 0 || index >= count || copy == nullptr) {
        return false;
    }
    // previous is filled from the original table, so replacing a slot twice still yields the
    // engine's function, not the first detour.
    copy[index + 1] = reinterpret_cast<std::uintptr_t>(detour);
    *static_cast<std::uintptr_t*>(previous) = original[index];
    return true;
}

// With follow set, the entry must start with a five-byte relative jump or call: entry 0x1000 with
// displacement 0x20 leads to 0x1025.
std::uintptr_t VtableHook::OriginalSlot(int index, bool follow) const {
    std::uintptr_t entry = original[index];
    if (!follow) {
        return entry;
    }
    std::int32_t displacement;
    std::memcpy(&displacement, reinterpret_cast<const void*>(entry + 1), sizeof(displacement));
    return entry + 5 + static_cast<std::uintptr_t>(displacement);
}
