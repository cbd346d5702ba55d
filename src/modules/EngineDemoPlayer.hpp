#pragma once
#include "Utils/Module.hpp"
#include "Utils/Platform.hpp"
#include "Utils/VtableHook.hpp"

// The engine's demo player: whether a demo plays, at which tick, and whether the engine skips
// ahead in it. Found through the client state's disconnect code; owned by the Engine module.
class EngineDemoPlayer : public Module {
public:
    VtableHook* demoPlayer = nullptr;
    bool(MOX_THISCALL* isPlayingBack)(void* player) = nullptr;
    bool(MOX_THISCALL* isSkipping)(void* player) = nullptr;
    int(MOX_THISCALL* getPlaybackTick)(void* player) = nullptr;
    // The demo being played, as given to the engine.
    char* demoFileName = nullptr;

    ~EngineDemoPlayer() override { Shutdown(); }
    bool Init() override;
    void Shutdown() override;
    const char* Name() override { return "engine.dll"; }

    // Without the engine's demo player no demo ever plays.
    bool IsPlaying();
    bool IsSkipping();
    int GetTick();
};
