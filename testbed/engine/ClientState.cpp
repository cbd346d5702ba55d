// The client state (sign-on, disconnect, the tick message), the host state and level loads.
//
// A load runs one step per engine frame, so that whatever watches the frame sees each state:
//   step 0: the host state becomes 0 (new game: `map`), 1 (load game: `load`) or 2 (change
//           level: `changelevel`), and the pending-save text is set (empty for `map`);
//   step 1: the server spawns the level: host state 4 and the client's sign-on state 1, which
//           still sees the old level; then the level name, local-game flag (clear for a coop
//           partner) and player count (2 for maps whose name starts with "mp_coop");
//   steps 2 to 6: sign-on states 2 to 6. Every sign-on state goes through the client state's
//           current table.
// A disconnect calls the client state's Disconnect slot (which stops demo playback and
// recording and empties the level name and the pending-save text); when a game was running the
// host state is 5 for one frame, then 4 with the local-game flag clear (the menu).
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "engine/EngineState.hpp"

extern "C" {
engine::LevelNamesRecord Engine_LevelNames{};
}

namespace engine {
namespace {

enum class LoadKind { Map, LoadSave, ChangeLevel, Disconnect };

struct PendingLoad {
    LoadKind kind;
    std::string map;
    std::string save;
    int step = 0;
};

struct LevelState {
    std::optional<PendingLoad> load;
    std::string lastLevel;
    bool coopPartner = false;
    int maxClients = 1;
    int disconnects = 0;
};

LevelState& Get() {
    static LevelState state;
    return state;
}

bool LoadPending() {
    return Get().load.has_value();
}

const ObjectTable<TableId::ClientState, 24> clientStateTable({
    {kSetSignonStateSlot, SlotOf(&Engine_SetSignonStateCode)},
    {kDisconnectSlot, SlotOf(&Engine_DisconnectCode)},
});

const ObjectTable<TableId::NetHandler, 8> netHandlerTable({{kNetTickSlot, SlotOf(&Engine_NetTickCode)}});

ClientStateRecord clientState{clientStateTable.Pointer(), 0, {netHandlerTable.Pointer()}, 0, 0, 0, 0};

const RegisteredObject clientStateObject("client state", &clientState,
                                         decltype(clientStateTable)::kSlotCount);
const RegisteredObject netHandlerObject("client state message handler", &clientState.netHandler,
                                        decltype(netHandlerTable)::kSlotCount);

struct HostStateStart {
    HostStateStart() { Engine_HostState.currentState = kHostStateRun; }
} hostStateStart;

void CopyText(char* destination, std::size_t size, const std::string& text) {
    const std::size_t count = std::min(text.size(), size - 1);
    std::memcpy(destination, text.data(), count);
    destination[count] = '\0';
}

bool IsCoopMap(const std::string& map) {
    return map.rfind("mp_coop", 0) == 0;
}

void SetPlayerCount(int count) {
    Get().maxClients = count;
    SetVariableInt("sv_portal_players", count);
}

void SetSignonState(int state) {
    CallSlot<bool>(&clientState, kSetSignonStateSlot, state, clientState.spawnCount, 0);
}

// The client connects to the new server before it learns the new level: whatever ends the old
// session at sign-on state 1 still sees the old level's name and players.
void SpawnLevel(const PendingLoad& load) {
    Engine_HostState.currentState = kHostStateRun;
    ++clientState.spawnCount;
    SetSignonState(1);
    CopyText(Engine_LevelNames.levelName, sizeof(Engine_LevelNames.levelName), load.map);
    Get().lastLevel = load.map;
    Engine_HostState.activeGame = Get().coopPartner ? 0 : 1;
    SetPlayerCount(IsCoopMap(load.map) ? 2 : 1);
}

void BeginLoad(PendingLoad& load) {
    const int hostStates[] = {kHostStateNewGame, kHostStateLoadGame, kHostStateChangeLevel};
    Engine_HostState.currentState = hostStates[static_cast<int>(load.kind)];
    const char* pending = load.kind == LoadKind::Map           ? ""
                          : load.kind == LoadKind::ChangeLevel ? "transition"
                                                               : load.save.c_str();
    CopyText(Engine_LevelNames.pendingSaveName, sizeof(Engine_LevelNames.pendingSaveName), pending);
    SetPaused(false);
}

// Returns true when the load is finished.
bool StepLevelLoad(PendingLoad& load) {
    if (load.step == 0) {
        BeginLoad(load);
    } else if (load.step == 1) {
        SpawnLevel(load);
    } else {
        SetSignonState(load.step);
    }
    ++load.step;
    return load.step > 6;
}

bool StepDisconnect(PendingLoad& load) {
    if (load.step == 0) {
        const bool gameRunning = Engine_HostState.activeGame != 0 || Engine_LevelNames.levelName[0] != '\0' ||
                                 Engine_HostState.currentState != kHostStateRun;
        CallSlot<void>(&clientState, kDisconnectSlot, true);
        ++load.step;
        if (!gameRunning) {
            return true;
        }
        Engine_HostState.currentState = kHostStateGameShutdown;
        return false;
    }
    Engine_HostState.currentState = kHostStateRun;
    Engine_HostState.activeGame = 0;
    SetPlayerCount(1);
    return true;
}

const EngineQuery queries[] = {
    {"signon", [] { return static_cast<int>(clientState.signonState); }},
    {"spawn_count", [] { return static_cast<int>(clientState.spawnCount); }},
    {"load_pending", [] { return LoadPending() ? 1 : 0; }},
    {"max_clients", [] { return MaxClients(); }},
    {"net_tick_messages", [] { return static_cast<int>(clientState.netTickMessages); }},
    {"last_net_tick", [] { return static_cast<int>(clientState.lastNetTick); }},
    {"disconnects", [] { return Get().disconnects; }},
    {"coop_partner", [] { return Get().coopPartner ? 1 : 0; }},
};

const EngineQuery textQueries[] = {
    {"level_name", [] { return std::string(Engine_LevelNames.levelName); }},
    {"pending_save", [] { return std::string(Engine_LevelNames.pendingSaveName); }},
};

void SetCoopPartner(bool partner) {
    Get().coopPartner = partner;
    if (Engine_LevelNames.levelName[0] != '\0') {
        Engine_HostState.activeGame = partner ? 0 : 1;
    }
}

} // namespace

ClientStateRecord& ClientState() {
    return clientState;
}

void* NetHandler() {
    return &clientState.netHandler;
}

int MaxClients() {
    return Get().maxClients;
}

void StartMap(const std::string& map) {
    Get().load = PendingLoad{LoadKind::Map, map, "", 0};
}

void StartChangeLevel(const std::string& map) {
    Get().load = PendingLoad{LoadKind::ChangeLevel, map, "", 0};
}

bool StartLoadSave(const std::string& save) {
    if (Get().lastLevel.empty()) {
        return false;
    }
    Get().load = PendingLoad{LoadKind::LoadSave, Get().lastLevel, save, 0};
    return true;
}

void StartDisconnect() {
    Get().load = PendingLoad{LoadKind::Disconnect, "", "", 0};
}

void StepLoad() {
    auto& load = Get().load;
    if (!load) {
        return;
    }
    const bool done = load->kind == LoadKind::Disconnect ? StepDisconnect(*load) : StepLevelLoad(*load);
    if (done) {
        load.reset();
    }
}

} // namespace engine

using namespace engine;

TB_CALLED_FROM_CODE ClientStateRecord* Engine_GetClientState() {
    return &clientState;
}

TB_CALLED_FROM_CODE bool Engine_SetSignonState(ClientStateRecord* client, HostStateRecord*, int state, int,
                                               int) {
    client->signonState = state;
    if (state == 3) {
        ForgetPlayerStates();
    }
    if (DemoRecorderRecord* recorder = Engine_DemoRecorderPointer) {
        CallSlot<void>(recorder, kRecorderSetSignonStateSlot, state);
    }
    return true;
}

TB_CALLED_FROM_CODE void Engine_Disconnect(ClientStateRecord* client, int, DemoRecorderRecord* recorder,
                                           DemoPlayerRecord* player) {
    ++Get().disconnects;
    if (player != nullptr && player->playing != 0) {
        CallSlot<void>(player, kStopPlaybackSlot);
    }
    if (recorder != nullptr && recorder->recording != 0) {
        CallSlot<void>(recorder, kStopRecordingSlot);
    }
    client->signonState = 0;
    Engine_LevelNames.levelName[0] = '\0';
    Engine_LevelNames.pendingSaveName[0] = '\0';
    SetPaused(false);
}

// The NET_Tick message: the client notes the server's tick.
TB_CALLED_FROM_CODE bool Engine_ProcessTick(NetHandlerRecord* handler, const NetTickMessage* message, int,
                                            float) {
    if (message == nullptr) {
        return false;
    }
    auto* client =
        reinterpret_cast<ClientStateRecord*>(reinterpret_cast<uint8_t*>(handler) - kNetHandlerOffset);
    client->lastNetTick = message->tick;
    ++client->netTickMessages;
    return true;
}

TB_EXPORT void Testbed_Engine_Map(const char* map) {
    if (map != nullptr && map[0] != '\0') {
        StartMap(map);
    }
}

TB_EXPORT void Testbed_Engine_ChangeLevel(const char* map) {
    if (map != nullptr && map[0] != '\0') {
        StartChangeLevel(map);
    }
}

TB_EXPORT void Testbed_Engine_Disconnect() {
    StartDisconnect();
}

// This machine joins coop games as the partner that does not run the game (local-game flag
// clear), or runs them again itself.
TB_EXPORT void Testbed_Engine_SetCoopPartner(int partner) {
    SetCoopPartner(partner != 0);
}
