#pragma once
#include <string>

#include "Utils/Module.hpp"
#include "Utils/Platform.hpp"
#include "Utils/VtableHook.hpp"

// The engine's demo recorder: its recording flag, demo name and part number, its recording tick,
// and the engine's time, which the Engine module needs for coop ticks. Found through the client
// state's disconnect code; owned by the Engine module.
class EngineDemoRecorder : public Module {
public:
    VtableHook* demoRecorder = nullptr;
    // The engine's recording-tick query; its code also holds the address of the engine's time.
    int(MOX_THISCALL* recordingTimeLocator)(void* recorder) = nullptr;
    char* baseName = nullptr;
    int* demoNumber = nullptr;
    bool* engineRecording = nullptr;
    // The base name, plus "_" and the part number for parts after the first.
    std::string currentDemoName;

    ~EngineDemoRecorder() override { Shutdown(); }
    bool Init() override;
    void Shutdown() override;
    const char* Name() override { return "engine.dll"; }

    // Without the engine's recorder nothing is ever recorded.
    bool IsEngineRecording();
    // Ticks recorded into the current demo.
    int GetTick();
};
