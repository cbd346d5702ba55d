// VEngineClient015: the engine client, the per-split-screen-slot client records and the object
// that holds the Steam-overlay activation callback.
#include <cstdio>
#include <string>

#include "common/InterfaceRegistry.hpp"
#include "engine/EngineState.hpp"

namespace engine {
namespace {

struct EngineClientRecord {
    TablePointer table;
};

struct ClientSideState {
    SlotClientRecord slots[kMaxSplitScreenPlayers]{};
    int activeSlot = 0;
    bool secondSlotActive = false;
    // 1 while the engine has a local player (the active slot's); -1 or 0, the value the engine
    // reports while it has none.
    int localPlayer = 1;
    int screenWidth = 1280;
    int screenHeight = 720;
    bool captureBlocked = false;
    int overlayCalls = 0;
    int overlayShown = 0;
};

ClientSideState& Get() {
    static ClientSideState state;
    return state;
}

int ActiveSlot() {
    return Get().activeSlot;
}

void TB_THISCALL GetScreenSize(EngineClientRecord*, int* width, int* height) {
    Testbed_NoteEngineCall("GetScreenSize");
    if (width != nullptr) {
        *width = Get().screenWidth;
    }
    if (height != nullptr) {
        *height = Get().screenHeight;
    }
}

bool TB_THISCALL IsCaptureBlocked(EngineClientRecord*) {
    return Get().captureBlocked;
}

int TB_THISCALL GetLocalPlayer(EngineClientRecord*) {
    Testbed_NoteEngineCall("GetLocalPlayer");
    return Get().localPlayer == 1 ? Get().activeSlot + 1 : Get().localPlayer;
}

void TB_THISCALL GetViewAngles(EngineClientRecord*, float* angles) {
    if (angles == nullptr) {
        return;
    }
    const SlotClientRecord& record = Get().slots[Get().activeSlot];
    for (int i = 0; i < 3; ++i) {
        angles[i] = record.viewAngles[i];
    }
}

int GetMaxClientsPlain() {
    return MaxClients();
}

const char* GetGameDirectoryPlain() {
    return Host().gameDirectory != nullptr ? Host().gameDirectory : "";
}

const char* TB_THISCALL GetLevelName(EngineClientRecord*) {
    Testbed_NoteEngineCall("GetLevelName");
    return Engine_LevelNames.levelName;
}

bool TB_THISCALL IsPaused(EngineClientRecord*) {
    Testbed_NoteEngineCall("IsPaused");
    return Paused();
}

void TB_THISCALL ClientCommandUnrestricted(EngineClientRecord*, const char* text) {
    AppendText(ActiveSlot(), text, TestbedSourceClientCommandUnrestricted);
}

const char* TB_THISCALL GetSaveDirectory(EngineClientRecord*) {
    return "SAVE/";
}

int GetCommandSlotPlain() {
    return ActiveSlot();
}

// The engine's own overlay callback: notes whether the Steam overlay is shown.
void OverlayActivated(const void* data) {
    ++Get().overlayCalls;
    Get().overlayShown = data != nullptr ? *static_cast<const uint8_t*>(data) : 0;
}

SteamCallbacksRecord steamCallbacks{{}, &OverlayActivated};

SteamCallbacksRecord* GetSteamCallbacksPlain() {
    return &steamCallbacks;
}

const ObjectTable<TableId::EngineClient, 180> clientTable({
    {5, SlotOf(&GetScreenSize)},
    {7, SlotOf(&Engine_ClientCommandCode)},
    {11, SlotOf(&IsCaptureBlocked)},
    {12, SlotOf(&GetLocalPlayer)},
    {18, SlotOf(&GetViewAngles)},
    {19, SlotOf(&Engine_SetViewAnglesCode)},
    {20, SlotOf(&GetMaxClientsPlain)},
    {35, SlotOf(&GetGameDirectoryPlain)},
    {53, SlotOf(&GetLevelName)},
    {86, SlotOf(&IsPaused)},
    {104, SlotOf(&ClientCommandUnrestricted)},
    {124, SlotOf(&GetSaveDirectory)},
    {127, SlotOf(&GetCommandSlotPlain)},
    {177, SlotOf(&GetSteamCallbacksPlain)},
});

EngineClientRecord engineClient{clientTable.Pointer()};

const TestbedInterface clientInterface("VEngineClient015", [] {
    return Offered("VEngineClient015") ? static_cast<void*>(&engineClient) : nullptr;
});

const RegisteredObject clientObject("VEngineClient015", &engineClient, decltype(clientTable)::kSlotCount);

const EngineQuery queries[] = {
    {"active_slot", [] { return Get().activeSlot; }},
    {"local_player", [] { return GetLocalPlayer(nullptr); }},
    {"second_slot", [] { return Get().secondSlotActive ? 1 : 0; }},
    {"overlay_calls", [] { return Get().overlayCalls; }},
    {"overlay_shown", [] { return Get().overlayShown; }},
};

bool SecondSlotActive() {
    return Get().secondSlotActive;
}

void SetSecondSlotActive(bool active) {
    Get().secondSlotActive = active;
    if (!active) {
        Get().activeSlot = 0;
    }
}

} // namespace

int ServeSlot(int slot) {
    const int before = Get().activeSlot;
    if (slot == 0 || (slot == 1 && SecondSlotActive())) {
        Get().activeSlot = slot;
    }
    return before;
}

int ScreenWidth() {
    return Get().screenWidth;
}

int ScreenHeight() {
    return Get().screenHeight;
}

std::string DescribeSteamCallbacks() {
    char text[64];
    std::snprintf(text, sizeof(text), "steam overlay callback=%p\n",
                  reinterpret_cast<void*>(steamCallbacks.overlayActivated));
    return text;
}

} // namespace engine

using namespace engine;

// The per-slot client record of a split-screen slot, or null for a slot without a player.
TB_CALLED_FROM_CODE SlotClientRecord* Engine_GetSlotState(int slot) {
    if (slot == 0 || (slot == 1 && SecondSlotActive())) {
        return &Get().slots[slot];
    }
    return nullptr;
}

TB_CALLED_FROM_CODE void Engine_StoreViewAngles(SlotClientRecord* record, const float* angles) {
    if (record == nullptr || angles == nullptr) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        record->viewAngles[i] = angles[i];
    }
}

TB_CALLED_FROM_CODE int Engine_ActiveSlot() {
    return ActiveSlot();
}

// The split-screen slot whose player the engine is serving (input, paint, commands).
TB_EXPORT int Testbed_Engine_SetActiveSlot(int slot) {
    if (slot < 0 || slot >= kMaxSplitScreenPlayers || (slot == 1 && !SecondSlotActive())) {
        return 0;
    }
    Get().activeSlot = slot;
    return 1;
}

TB_EXPORT int Testbed_Engine_ActiveSlot() {
    return ActiveSlot();
}

// Whether the engine has a local player: 1, the active slot's (as at the start); -1 or 0, none, and
// GetLocalPlayer reports that value. Returns 0 for any other value, which changes nothing.
TB_EXPORT int Testbed_Engine_SetLocalPlayer(int index) {
    if (index < -1 || index > 1) {
        return 0;
    }
    Get().localPlayer = index;
    return 1;
}

TB_EXPORT void Testbed_Engine_SetSecondSlot(int active) {
    SetSecondSlotActive(active != 0);
}

TB_EXPORT void Testbed_Engine_SetScreenSize(int width, int height) {
    if (width > 0 && height > 0) {
        Get().screenWidth = width;
        Get().screenHeight = height;
    }
}

TB_EXPORT void Testbed_Engine_SetCaptureBlocked(int blocked) {
    Get().captureBlocked = blocked != 0;
}

// What the engine does when Steam reports the overlay: calls the callback it holds now.
TB_EXPORT void Testbed_Engine_SteamOverlay(int shown) {
    const uint8_t data[4] = {static_cast<uint8_t>(shown != 0 ? 1 : 0), 0, 0, 0};
    if (steamCallbacks.overlayActivated != nullptr) {
        steamCallbacks.overlayActivated(data);
    }
}

// View angles of a slot's client record (for tests and the player simulation).
TB_EXPORT int Testbed_Engine_ViewAngles(int slot, float* angles) {
    SlotClientRecord* record = Engine_GetSlotState(slot);
    if (record == nullptr || angles == nullptr) {
        return 0;
    }
    for (int i = 0; i < 3; ++i) {
        angles[i] = record->viewAngles[i];
    }
    return 1;
}

TB_EXPORT int Testbed_Engine_SetViewAngles(int slot, const float* angles) {
    SlotClientRecord* record = Engine_GetSlotState(slot);
    if (record == nullptr || angles == nullptr) {
        return 0;
    }
    Engine_StoreViewAngles(record, angles);
    return 1;
}
