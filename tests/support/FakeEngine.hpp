#pragma once
// An Engine module whose engine is plain data of the test, installed as the globals `engine` and
// `session` (with a fresh Session): queries and session steps read and change that data.
#include <cstdint>
#include <string>

#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/EngineDemoRecorder.hpp"
#include "speedrun/Session.hpp"

namespace support {

class FakeEngine {
public:
    FakeEngine() {
        current = this;
        engine = CreateZeroFilled<Engine>();
        engine->engineClient = VtableHook::Create(&client, false, false);
        engine->getMaxClients = [] { return current->maxClients; };
        engine->getLevelName = LevelName;
        engine->getSlotState = [](int slot) -> void* { return slot == 0 ? current->slotRecord : nullptr; };
        engine->tickCount = &tick;
        engine->intervalPerTick = &intervalPerTick;
        engine->hostState = &hostState;
        engine->demoplayer = CreateZeroFilled<EngineDemoPlayer>();
        engine->demorecorder = CreateZeroFilled<EngineDemoRecorder>();
        hostState.currentState = HostState::LevelRunning;
        hostState.localGame = true;
        session = CreateZeroFilled<Session>();
    }
    ~FakeEngine() {
        delete session;
        session = nullptr;
        delete engine;
        engine = nullptr;
        current = nullptr;
    }
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    void UseHostTime(double seconds) {
        hostTime = seconds;
        engine->hostTime = &hostTime;
    }

    int tick = 0;
    double hostTime = 0.0;
    float intervalPerTick = 1.0f / 60.0f;
    HostState hostState{};
    int maxClients = 1;
    std::string level;
    alignas(4) std::uint8_t slotRecord[32768] = {};

private:
    static inline FakeEngine* current = nullptr;

    static const char* MOX_THISCALL LevelName(void*) { return current->level.c_str(); }

    // An engine-client object: a table with one slot, so that it can be wrapped.
    static void Unused() {}
    const void* const clientTable[2] = {reinterpret_cast<const void*>(&Unused), nullptr};
    struct {
        const void* const* table;
    } client{clientTable};
};

} // namespace support
