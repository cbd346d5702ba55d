/*
 * Takes the engine's input interface and forwards button and cursor calls to its original slots,
 * while a hook on the wait for input can cut that wait to nothing. Init must have acquired the
 * interface before the three forwarding methods are called, because they use it directly; Shutdown
 * gives it up again.
 */
#include "modules/InputSystem.hpp"

#include "games/OffsetTable.hpp"
#include "tools/Cheats.hpp"
#include "Utils/Command.hpp"

InputSystem* inputSystem = nullptr;

namespace {

using SleepFunction = void(MOX_THISCALL*)(void* inputSystem, int milliseconds);

SleepFunction originalSleep;

void MOX_THISCALL SleepHook(void* object, int milliseconds) {
    // The variable is read on every wait, so a change takes effect at the next call.
    originalSleep(object, mox_disable_no_focus_sleep.GetBool() ? 0 : milliseconds);
}

// T is deduced from the member that receives the slot, so that member's declared signature must
// match the engine's function.
template <typename T>
void TakeSlot(const VtableHook* object, int index, T& out) {
    out = reinterpret_cast<T>(object->OriginalSlot(index));
}

} // namespace

InputSystem::~InputSystem() {
    Shutdown();
}

bool InputSystem::Init() {
    inputSystem = VtableHook::Acquire(Name(), "InputSystemVersion001", true, true);
    if (inputSystem == nullptr) {
        return hasLoaded = false;
    }
    TakeSlot(inputSystem, Offsets::IsButtonDown, isButtonDown);
    TakeSlot(inputSystem, Offsets::GetCursorPosition, getCursorPosition);
    TakeSlot(inputSystem, Offsets::SetCursorPosition, setCursorPosition);
    inputSystem->Replace(reinterpret_cast<const void*>(&SleepHook), originalSleep, Offsets::SleepUntilInput);
    // Without the engine's key bindings there is nothing the camera or the stitcher could read keys for.
    const ConsoleCommand unbind("unbind");
    return hasLoaded = !!unbind;
}

void InputSystem::Shutdown() {
    VtableHook::Delete(inputSystem);
    inputSystem = nullptr;
}

bool InputSystem::IsButtonDown(int button) {
    return isButtonDown(inputSystem->ThisPtr(), button);
}

void InputSystem::GetCursorPosition(int* x, int* y) {
    getCursorPosition(inputSystem->ThisPtr(), x, y);
}

void InputSystem::SetCursorPosition(int x, int y) {
    setCursorPosition(inputSystem->ThisPtr(), x, y);
}
