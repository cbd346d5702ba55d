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
        recordingTimeLocator = demoRecorder->OriginalSlot(Offsets::RecordingTimeLocator);
        baseName = recorder + Offsets::DemoBaseName;
        demoNumber = reinterpret_cast<int*>(recorder + Offsets::DemoNumber);
        engineRecording = reinterpret_cast<bool*>(recorder + Offsets::IsRecording);
        Memory::Read(recordingTimeLocator + Offsets::RecordingTimeAddress, engine->hostTime);
    }
    hasLoaded = demoRecorder != nullptr;
    return hasLoaded;
}

void EngineDemoRecorder::Shutdown() {
    VtableHook::Delete(demoRecorder);
    demoRecorder = nullptr;
    recordingTimeLocator = 0;
    baseName = nullptr;
    demoNumber = nullptr;
    engineRecording = nullptr;
}
