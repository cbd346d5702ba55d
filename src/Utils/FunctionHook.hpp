#pragma once

#include <array>
#include <cstdint>

// Hooks an engine function by writing a 5-byte jump to the detour over its first bytes. The
// instructions the jump covers are moved into a trampoline that then goes on in the target, so
// the detour calls the engine's own function through Original without touching the hook.
//
// Function hooks are global objects of many units; each one registers itself, so that
// DisableAll can put every engine function back when the plugin unloads.
class FunctionHook {
public:
    explicit FunctionHook(void* detour);
    FunctionHook(const FunctionHook&) = delete;
    FunctionHook& operator=(const FunctionHook&) = delete;
    ~FunctionHook();

    // A hook moved to another target first leaves the former one as it found it.
    void SetTarget(void* address, bool enable = false);
    bool Enable();
    bool Disable();

    void* Target() const { return target; }
    bool IsEnabled() const { return isEnabled; }
    // The engine's own function while the hook is enabled.
    template <typename Function>
    Function Original() const {
        return reinterpret_cast<Function>(trampoline);
    }

    static void DisableAll();

private:
    static constexpr int JumpLength = 5;

    void* target = nullptr;
    void* detour;
    void* trampoline = nullptr;
    bool isEnabled = false;
    std::array<std::uint8_t, JumpLength> savedBytes{};
};
