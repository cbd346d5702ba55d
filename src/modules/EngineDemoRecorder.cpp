#include "modules/EngineDemoRecorder.hpp"

#include "games/OffsetTable.hpp"
#include "modules/Engine.hpp"
#include "Utils/Memory.hpp"

bool EngineDemoRecorder::Init() {
    if (engine != nullptr && engine->clientState != nullptr) {
        auto disconnect = engine->clientState->OriginalSlot(Offsets::Disconnect);
        auto* recorder = Memory::Deref2<char*>(disconnect + Offsets::DemoRecorderAddress);
        demoRecorder = VtableHook::Create(recorder, true, true);
    }
    if (demoRecorder != nullptr) {
        auto* recorder = static_cast<char*>(demoRecorder->ThisPtr());
        auto locator = demoRecorder->OriginalSlot(Offsets::RecordingTimeLocator);
        recordingTimeLocator = reinterpret_cast<decltype(recordingTimeLocator)>(locator);
        baseName = recorder + Offsets::DemoBaseName;
        demoNumber = reinterpret_cast<int*>(recorder + Offsets::DemoNumber);
        engineRecording = reinterpret_cast<bool*>(recorder + Offsets::IsRecording);
        Memory::Read(locator + Offsets::RecordingTimeAddress, engine->hostTime);
    }
    hasLoaded = demoRecorder != nullptr;
    return hasLoaded;
}

void EngineDemoRecorder::Shutdown() {
    VtableHook::Delete(demoRecorder);
    demoRecorder = nullptr;
    recordingTimeLocator = nullptr;
    baseName = nullptr;
    demoNumber = nullptr;
    engineRecording = nullptr;
}

bool EngineDemoRecorder::IsEngineRecording() {
    return engineRecording != nullptr && *engineRecording;
}

int EngineDemoRecorder::GetTick() {
    return recordingTimeLocator != nullptr ? recordingTimeLocator(demoRecorder->ThisPtr()) : 0;
}
