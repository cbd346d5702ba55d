// The engine's start, its frame and its clocks, and what the host asks of it.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "engine/EngineState.hpp"

extern "C" {
void Testbed_AdvanceTime(int milliseconds);
engine::HostStateRecord Engine_HostState{};
int32_t Engine_HostTickCount = 0;
float Engine_IntervalPerTick = engine::kIntervalPerTick;
double Engine_HostTime = 0.0;
void* Engine_ApiPointer = nullptr;
}

namespace engine {
namespace {

struct State {
    TestbedEngineHost host{};
    std::string gameDirectory;
    bool started = false;
    bool quitRequested = false;
    int serverTick = 0;
    int clientTick = 0;
    float clientTime = 0.0f;
    bool paused = false;
    // Each frame moves the clock on by one tick's time, as a game running at its tick rate does;
    // the milliseconds' fractions are carried to the next frame.
    bool realTime = false;
    double clockCarry = 0.0;
    std::set<std::string> withheld;
};

State& Get() {
    static State state;
    return state;
}

const char* const kTableNames[] = {
    "VEngineClient015",
    "client state",
    "client state message handler (byte 8)",
    "VENGINETOOL003",
    "VENGINE_LAUNCHER_API_VERSION004",
    "engine API object",
    "video mode",
    "GAMEEVENTSMANAGER002",
    "game event",
    "VDebugOverlay004",
    "EngineTraceServer004",
    "VEngineServer022",
    "demo player",
    "demo recorder",
    "engine command",
};

// One engine frame is one tick: the engine time moves, and so does the tick count unless the game
// is paused; the command buffers run, a pending level load takes its next step, and while a level
// runs and is not paused the server and client ticks advance and the client receives the server's
// tick message.
void EngineFrame() {
    State& state = Get();
    if (state.realTime) {
        state.clockCarry += static_cast<double>(Engine_IntervalPerTick) * 1000.0;
        const int milliseconds = static_cast<int>(state.clockCarry);
        state.clockCarry -= milliseconds;
        Testbed_AdvanceTime(milliseconds);
    }
    if (!state.paused) {
        ++Engine_HostTickCount;
    }
    Engine_HostTime += static_cast<double>(Engine_IntervalPerTick);
    RunCommandBuffers();
    StepLoad();
    if (LevelRunning() && !state.paused) {
        ++state.serverTick;
        ++state.clientTick;
        state.clientTime += Engine_IntervalPerTick;
        NetTickMessage message{};
        message.tick = state.serverTick;
        message.hostFrameTime = Engine_IntervalPerTick;
        CallSlot<bool>(NetHandler(), kNetTickSlot, static_cast<const NetTickMessage*>(&message));
    }
    AdvanceDemoPlayback();
    AdvanceDemoRecording();
    MixMovieAudio();
}

// The engine API object: the launcher calls its Frame slot once per frame.
struct EngineApiRecord {
    TablePointer table;
};

void TB_THISCALL Frame(EngineApiRecord*) {
    EngineFrame();
}

const ObjectTable<TableId::EngineApi, 24> apiTable({{5, SlotOf(&Frame)}});
EngineApiRecord engineApi{apiTable.Pointer()};

struct ApiPointerSetter {
    ApiPointerSetter() { Engine_ApiPointer = &engineApi; }
} apiPointerSetter;

} // namespace

const char* TableName(TableId id) {
    return kTableNames[static_cast<int>(id)];
}

RegisteredObject::RegisteredObject(const char* name, void* object, int slotCount)
    : name(name), object(object), slotCount(slotCount), next(Head()) {
    Head() = this;
}

RegisteredObject*& RegisteredObject::Head() {
    static RegisteredObject* head = nullptr;
    return head;
}

EngineQuery::EngineQuery(const char* name, int (*value)()) : name(name), value(value), next(Head()) {
    Head() = this;
}

EngineQuery::EngineQuery(const char* name, std::string (*text)()) : name(name), text(text), next(Head()) {
    Head() = this;
}

EngineQuery*& EngineQuery::Head() {
    static EngineQuery* head = nullptr;
    return head;
}

const TestbedEngineHost& Host() {
    return Get().host;
}

bool Offered(const char* name) {
    return Get().withheld.count(name) == 0;
}

void SetWithheld(const char* name, bool withheld) {
    if (name == nullptr) {
        return;
    }
    if (withheld) {
        Get().withheld.insert(name);
    } else {
        Get().withheld.erase(name);
    }
}

int ServerTick() {
    return Get().serverTick;
}

int ClientTick() {
    return Get().clientTick;
}

float ClientTime() {
    return Get().clientTime;
}

bool Paused() {
    return Get().paused;
}

void SetPaused(bool paused) {
    Get().paused = paused;
}

bool LevelRunning() {
    return Engine_HostState.currentState == kHostStateRun && ClientState().signonState == 6;
}

void RequestQuit() {
    Get().quitRequested = true;
}

int CopyOut(const std::string& text, char* out, int size) {
    if (out != nullptr && size > 0) {
        const std::size_t count = std::min(text.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(out, text.data(), count);
        out[count] = '\0';
    }
    return static_cast<int>(text.size());
}

namespace {

const RegisteredObject apiObject("engine API object", &engineApi, decltype(apiTable)::kSlotCount);

const EngineQuery queries[] = {
    {"host_state", [] { return static_cast<int>(Engine_HostState.currentState); }},
    {"active_game", [] { return static_cast<int>(Engine_HostState.activeGame); }},
    {"host_tick", [] { return static_cast<int>(Engine_HostTickCount); }},
    {"server_tick", [] { return ServerTick(); }},
    {"client_tick", [] { return ClientTick(); }},
    {"paused", [] { return Paused() ? 1 : 0; }},
    {"level_running", [] { return LevelRunning() ? 1 : 0; }},
    {"quit_requested", [] { return Get().quitRequested ? 1 : 0; }},
};

} // namespace
} // namespace engine

using namespace engine;

// Starts the engine inside a host: binds the console and registers the engine's commands.
TB_EXPORT void Testbed_Engine_Start(const TestbedEngineHost* host) {
    State& state = Get();
    if (state.started || host == nullptr) {
        return;
    }
    state.host = *host;
    state.gameDirectory = host->gameDirectory != nullptr ? host->gameDirectory : "";
    state.host.gameDirectory = state.gameDirectory.c_str();
    state.started = true;
    RegisterEngineCommands();
    RegisterCheatEntries();
}

// Takes the engine's commands out of the console before the host unloads the modules.
TB_EXPORT void Testbed_Engine_Stop() {
    State& state = Get();
    if (!state.started) {
        return;
    }
    UnregisterCheatEntries();
    UnregisterEngineCommands();
    state.started = false;
}

TB_EXPORT void* Testbed_Engine_Api() {
    return Engine_ApiPointer;
}

// Work that waited for control to come back to the host (unloading a plugin).
TB_EXPORT void Testbed_Engine_AfterFrame() {
    RunDeferred();
}

// Console text typed by the host: runs now, up to a `wait`, whose remainder waits in the
// first command buffer.
TB_EXPORT void Testbed_Engine_Execute(const char* text, int source) {
    if (!Get().started || text == nullptr) {
        return;
    }
    ExecuteNow(text, source);
    RunDeferred();
}

// Frames that move the clock on as a real game's do (on != 0), or leave it to the host (0).
TB_EXPORT void Testbed_Engine_SetRealTime(int on) {
    Get().realTime = on != 0;
    Get().clockCarry = 0.0;
}

TB_EXPORT void Testbed_Engine_Withhold(const char* name, int withheld) {
    SetWithheld(name, withheld != 0);
}

TB_EXPORT int Testbed_Engine_Query(const char* what) {
    for (const auto* query = EngineQuery::Head(); query != nullptr && what != nullptr; query = query->next) {
        if (query->value != nullptr && std::strcmp(query->name, what) == 0) {
            return query->value();
        }
    }
    return -1;
}

TB_EXPORT int Testbed_Engine_Text(const char* what, char* out, int size) {
    for (const auto* query = EngineQuery::Head(); query != nullptr && what != nullptr; query = query->next) {
        if (query->text != nullptr && std::strcmp(query->name, what) == 0) {
            return CopyOut(query->text(), out, size);
        }
    }
    return CopyOut("", out, size);
}
