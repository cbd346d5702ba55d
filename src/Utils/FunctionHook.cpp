#include "Utils/FunctionHook.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Utils/Memory.hpp"

namespace {

// Created on first use: hooks of other units register during static initialisation, in an
// order the language leaves open.
std::vector<FunctionHook*>& Registry() {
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
    const Memory::UnprotectCode writable(target, JumpLength);
    if (!writable)
        return false;
    std::memcpy(savedBytes.data(), target, JumpLength);
    const auto displacement = static_cast<std::uint32_t>(
        reinterpret_cast<std::uintptr_t>(detour) - reinterpret_cast<std::uintptr_t>(target) - JumpLength);
    auto* code = static_cast<std::uint8_t*>(target);
    code[0] = 0xE9;
    std::memcpy(code + 1, &displacement, sizeof displacement);
    isEnabled = true;
    return true;
}

bool FunctionHook::Disable() {
    if (!isEnabled || !target || !detour)
        return false;
    const Memory::UnprotectCode writable(target, JumpLength);
    if (!writable)
        return false;
    std::memcpy(target, savedBytes.data(), JumpLength);
    isEnabled = false;
    return true;
}

void FunctionHook::DisableAll() {
    for (FunctionHook* hook : Registry())
        hook->Disable();
}
