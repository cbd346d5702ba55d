#pragma once

#include <array>
#include <cstdint>

// Hooks an engine function by writing a 5-byte jump to the detour over its first bytes.
// A detour that needs the engine's own behaviour disables the hook, calls the target and
// enables the hook again, so it must not be entered from two threads at once.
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

    static void DisableAll();

private:
    static constexpr int JumpLength = 5;

    void* target = nullptr;
    void* detour;
    bool isEnabled = false;
    std::array<std::uint8_t, JumpLength> savedBytes{};
};
