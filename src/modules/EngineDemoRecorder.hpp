#pragma once
#include <cstdint>
#include <string>

#include "Utils/Module.hpp"
#include "Utils/Platform.hpp"
#include "Utils/VtableHook.hpp"

// The engine's demo recorder: its recording flag, demo name and part number, and the engine's
// time, which the Engine module needs for coop ticks. Found through the client
// state's disconnect code; owned by the Engine module.
class EngineDemoRecorder : public Module {
public:
    VtableHook* demoRecorder = nullptr;
    // Engine code that holds the address of the engine's time.
    std::uintptr_t recordingTimeLocator = 0;
    char* baseName = nullptr;
    int* demoNumber = nullptr;
    bool* engineRecording = nullptr;
    // The base name, plus "_" and the part number for parts after the first.
    std::string currentDemoName;

    ~EngineDemoRecorder() override { Shutdown(); }
    bool Init() override;
    void Shutdown() override;
    const char* Name() override { return "engine.dll"; }
};
