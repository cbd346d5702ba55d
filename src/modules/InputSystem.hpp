#pragma once
#include "Utils/Module.hpp"
#include "Utils/Platform.hpp"
#include "Utils/VtableHook.hpp"

// The inputsystem.dll module: keys, buttons and the mouse cursor, and the engine's wait for input
// while the game window has no focus.
class InputSystem : public Module {
public:
    VtableHook* inputSystem;
    bool(MOX_THISCALL* isButtonDown)(void* inputSystem, int button);
    void(MOX_THISCALL* getCursorPosition)(void* inputSystem, int* x, int* y);
    void(MOX_THISCALL* setCursorPosition)(void* inputSystem, int x, int y);

    ~InputSystem() override;
    bool Init() override;
    void Shutdown() override;
    const char* Name() override { return "inputsystem.dll"; }

    bool IsButtonDown(int button);
    void GetCursorPosition(int* x, int* y);
    void SetCursorPosition(int x, int y);
};

extern InputSystem* inputSystem;
