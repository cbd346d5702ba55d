/*
 * Switches each hook between two states: the target with its own bytes, or with a jump and a
 * trampoline that stands in for the covered instructions. SetTarget names the function, Enable
 * patches it and Disable undoes that. The members change after the code write has succeeded, so a
 * failed Enable leaves the hook as it was.
 */
#include "Utils/FunctionHook.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Utils/Detour.hpp"
#include "Utils/Memory.hpp"

namespace {

// Created on first use: hooks of other units register during static initialisation, in an
// order the language leaves open.
std::vector<FunctionHook*>& Registry() {
    // Completed within the first hook's constructor, so at exit it outlives hooks that are static
    // objects.
    static std::vector<FunctionHook*> hooks;
    return hooks;
}

} // namespace

FunctionHook::FunctionHook(void* detour) : detour(detour) {
    Registry().push_back(this);
}

FunctionHook::~FunctionHook() {
    Disable();
    auto& hooks = Registry();
    hooks.erase(std::remove(hooks.begin(), hooks.end(), this), hooks.end());
}

void FunctionHook::SetTarget(void* address, bool enable) {
    Disable();
    target = address;
    if (enable)
        Enable();
}

bool FunctionHook::Enable() {
    if (isEnabled || !target || !detour)
        return false;
    std::array<std::uint8_t, JumpLength> jump{0xE9};
    // The jump counts from its own end: from 0x1000 to 0x5000 it is 0x5000 - 0x1000 - 5 = 0x3FFB.
    // A detour below the target wraps to a negative displacement.
    const auto displacement = static_cast<std::uint32_t>(
        reinterpret_cast<std::uintptr_t>(detour) - reinterpret_cast<std::uintptr_t>(target) - JumpLength);
    std::memcpy(jump.data() + 1, &displacement, sizeof displacement);
    std::array<std::uint8_t, JumpLength> found;
    std::memcpy(found.data(), target, JumpLength);
    // Made while the target still has its own instructions, since the jump overwrites them.
    void* code = Detour::MakeTrampoline(target);
    if (!code)
        return false;
    if (!Memory::WriteCode(target, jump)) {
        Detour::FreeTrampoline(code);
        return false;
    }
    savedBytes = found;
    trampoline = code;
    isEnabled = true;
    return true;
}

bool FunctionHook::Disable() {
    if (!isEnabled || !target || !detour)
        return false;
    // The bytes go back before the trampoline is freed, or a call through the hook could reach
    // freed code. If this write fails, the hook stays enabled and keeps its trampoline.
    if (!Memory::WriteCode(target, savedBytes))
        return false;
    Detour::FreeTrampoline(trampoline);
    trampoline = nullptr;
    isEnabled = false;
    return true;
}

void FunctionHook::DisableAll() {
    for (FunctionHook* hook : Registry())
        hook->Disable();
}
