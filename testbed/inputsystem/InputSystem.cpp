// Stand-in for the engine's input system (InputSystemVersion001): key and mouse-button states,
// the mouse cursor, and the sleep the engine takes while its window has no focus.
#include <algorithm>
#include <iterator>

#include "common/InterfaceRegistry.hpp"
#include "common/Snapshot.hpp"
#include "common/VirtualTable.hpp"

namespace {

// Slots of InputSystemVersion001.
constexpr int kIsButtonDown = 14;
constexpr int kSleepUntilInput = 33;
constexpr int kSetCursorPosition = 38;
constexpr int kGetCursorPosition = 45;
constexpr int kInputSlotCount = 50;

// The engine's button codes: keys, then mouse buttons from 107, then joystick buttons.
constexpr int kButtonCodeCount = 320;
// How long the engine waits for input each frame while its window has no focus.
constexpr int kUnfocusedSleep = 50;

struct InputTag {
    static constexpr const char* name = "InputSystemVersion001";
};

struct InputState {
    TestbedObject object{nullptr};
    TestbedTable<InputTag, kInputSlotCount> table;
    bool buttons[kButtonCodeCount] = {};
    int cursorX = 0;
    int cursorY = 0;
    int sleepCalls = 0;
    int lastSleep = -1;
    bool focused = true;
    int unfocusedSleep = kUnfocusedSleep;
    bool offered = true;
};

InputState& State();

bool ValidButton(int code) {
    return code >= 0 && code < kButtonCodeCount;
}

bool TB_THISCALL IsButtonDown(void*, int code) {
    return ValidButton(code) && State().buttons[code];
}

// The engine blocks here until input arrives or the time is up; the testbed's time moves only when
// the host moves it, so the stand-in only notes how long it was allowed to wait.
void TB_THISCALL SleepUntilInput(void*, int milliseconds) {
    InputState& state = State();
    ++state.sleepCalls;
    state.lastSleep = milliseconds;
}

void TB_THISCALL SetCursorPosition(void*, int x, int y) {
    State().cursorX = x;
    State().cursorY = y;
}

void TB_THISCALL GetCursorPosition(void*, int* x, int* y) {
    if (x != nullptr) {
        *x = State().cursorX;
    }
    if (y != nullptr) {
        *y = State().cursorY;
    }
}

InputState& State() {
    static InputState state;
    if (state.object.table == nullptr) {
        state.table.Set(kIsButtonDown, &IsButtonDown);
        state.table.Set(kSleepUntilInput, &SleepUntilInput);
        state.table.Set(kSetCursorPosition, &SetCursorPosition);
        state.table.Set(kGetCursorPosition, &GetCursorPosition);
        state.object.table = state.table.slots;
    }
    return state;
}

const TestbedInterface inputInterface("InputSystemVersion001", [] {
    return State().offered ? static_cast<void*>(&State().object) : nullptr;
});

} // namespace

// Host side.

TB_EXPORT void Testbed_Input_Offer(bool offer) {
    State().offered = offer;
}

// For the host's capture: the table the input system uses now.
TB_EXPORT int Testbed_Snapshot_inputsystem(char* out, int size) {
    return snapshot::CopyOut(
        snapshot::DescribeObject("InputSystemVersion001", &State().object, kInputSlotCount), out, size);
}

TB_EXPORT void Testbed_Input_Reset() {
    InputState& state = State();
    std::fill(std::begin(state.buttons), std::end(state.buttons), false);
    state.cursorX = 0;
    state.cursorY = 0;
    state.sleepCalls = 0;
    state.lastSleep = -1;
    state.focused = true;
    state.unfocusedSleep = kUnfocusedSleep;
}

// Whether the game window has the focus, and how long the engine waits for input while it has not.
TB_EXPORT void Testbed_Input_SetFocus(bool focused, int unfocusedSleep) {
    State().focused = focused;
    State().unfocusedSleep = unfocusedSleep;
}

TB_EXPORT void Testbed_Input_SetButton(int code, bool down) {
    if (ValidButton(code)) {
        State().buttons[code] = down;
    }
}

TB_EXPORT void Testbed_Input_SetCursor(int x, int y) {
    State().cursorX = x;
    State().cursorY = y;
}

TB_EXPORT void Testbed_Input_Cursor(int* x, int* y) {
    *x = State().cursorX;
    *y = State().cursorY;
}

// The engine's main loop before each frame: without the focus it waits for input, through the
// object's current table so that a plugin's hook sees the call.
TB_EXPORT void Testbed_Input_FrameSleep() {
    InputState& state = State();
    if (state.focused) {
        return;
    }
    void* object = &state.object;
    TestbedCurrentSlot<void(TB_THISCALL*)(void*, int)>(object, kSleepUntilInput)(object,
                                                                                 state.unfocusedSleep);
}

TB_EXPORT int Testbed_Input_SleepCalls() {
    return State().sleepCalls;
}

// The time the engine's own sleep was last given; -1 before the first.
TB_EXPORT int Testbed_Input_LastSleep() {
    return State().lastSleep;
}
