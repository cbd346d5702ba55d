// State and records of the stand-in engine.dll, shared by its source files. Nothing here is seen
// by the plugin: it meets these records only through interface tables, code and fixed offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "common/GameRecords.hpp"
#include "common/Testbed.hpp"
#include "vstdlib/Records.hpp"

// Functions that the hand-placed code calls: bound inside the module (no symbol interposition)
// and free to assume nothing about the caller's stack alignment.
#ifdef _WIN32
#define TB_CALLED_FROM_CODE extern "C" __attribute__((force_align_arg_pointer))
#else
#define TB_CALLED_FROM_CODE extern "C" __attribute__((visibility("hidden"), force_align_arg_pointer))
#endif

// Console output of the stand-in tier0.dll.
extern "C" {
void Msg(const char* format, ...);
void Warning(const char* format, ...);
}

namespace engine {

// ------------------------------------------------------------------ tables

enum class TableId {
    EngineClient,
    ClientState,
    NetHandler,
    EngineTool,
    Launcher,
    EngineApi,
    VideoMode,
    GameEvents,
    GameEvent,
    DebugOverlay,
    EngineTrace,
    EngineServer,
    DemoPlayer,
    DemoRecorder,
    Command,
};

const char* TableName(TableId id);

// A slot the stand-in does not implement: the caller expected an engine function this testbed
// does not have, so the process stops and says which one.
template <TableId Id, int Slot>
void TB_THISCALL TrapSlot(void*) {
    TestbedTrap(TableName(Id), Slot);
}

template <typename Function>
const void* SlotOf(Function function) {
    return reinterpret_cast<const void*>(function);
}

struct SlotEntry {
    int slot;
    const void* function;
};

// A virtual table as the game's images lay one out: a word before the table (the compiler's
// type information), the slots, and a null word after the last one, which is where a reader
// that counts the non-null slots stops.
template <TableId Id, int SlotCount>
struct ObjectTable {
    const void* typeInformation = nullptr;
    const void* slots[SlotCount];
    const void* terminator = nullptr;

    static constexpr int kSlotCount = SlotCount;

    ObjectTable(std::initializer_list<SlotEntry> entries) {
        FillTraps(std::make_index_sequence<SlotCount>());
        for (const auto& entry : entries) {
            slots[entry.slot] = entry.function;
        }
    }

    const void* const* Pointer() const { return slots; }

private:
    template <std::size_t... Slot>
    void FillTraps(std::index_sequence<Slot...>) {
        ((slots[Slot] = SlotOf(&TrapSlot<Id, static_cast<int>(Slot)>)), ...);
    }
};

using TablePointer = const void* const*;

// Calls slot `slot` of the object's CURRENT table, so that a plugin's replacement runs.
template <typename Result, typename... Args>
Result CallSlot(void* object, int slot, Args... args) {
    using Function = Result(TB_THISCALL*)(void*, Args...);
    auto table = *static_cast<TablePointer*>(object);
    return reinterpret_cast<Function>(const_cast<void*>(table[slot]))(object, args...);
}

// ------------------------------------------------------------------ records the plugin reads

// Host states (the engine's HOSTSTATES).
inline constexpr int kHostStateNewGame = 0;
inline constexpr int kHostStateLoadGame = 1;
inline constexpr int kHostStateChangeLevel = 2;
inline constexpr int kHostStateRun = 4;
inline constexpr int kHostStateGameShutdown = 5;

struct HostStateRecord {
    int32_t currentState;
    int32_t nextState;
    uint8_t reserved[796];
    // True while this machine runs the game itself; false in the menu and for a coop partner.
    uint8_t activeGame;
    uint8_t padding[3];
};
inline constexpr std::size_t kActiveGameOffset = 804;
static_assert(offsetof(HostStateRecord, currentState) == 0);
static_assert(offsetof(HostStateRecord, activeGame) == kActiveGameOffset);

// One command buffer; the engine keeps its queued text elsewhere in the record (here: beside it).
struct CommandBufferRecord {
    uint8_t reserved[8265];
    uint8_t waitAllowed;
    uint8_t reserved2[9556 - 8266];
};
inline constexpr std::size_t kWaitAllowedOffset = 8265;
inline constexpr std::size_t kCommandBufferStride = 9556;
// One per split-screen slot, then the server's (target 2).
inline constexpr int kCommandBufferCount = 3;
static_assert(offsetof(CommandBufferRecord, waitAllowed) == kWaitAllowedOffset);
static_assert(sizeof(CommandBufferRecord) == kCommandBufferStride);

// The level name (empty in the menu) and, 448 bytes further, the save being restored by the
// current load (empty after a fresh map start and after a disconnect).
struct LevelNamesRecord {
    char levelName[448];
    char pendingSaveName[260];
};
inline constexpr std::size_t kPendingSaveNameOffset = 448;
static_assert(offsetof(LevelNamesRecord, pendingSaveName) == kPendingSaveNameOffset);

// The per-split-screen-slot client record.
struct SlotClientRecord {
    uint8_t reserved[19040];
    float viewAngles[3];
    int32_t slot;
};
inline constexpr std::size_t kSlotViewAnglesOffset = 19040;
inline constexpr int kMaxSplitScreenPlayers = 2;
static_assert(offsetof(SlotClientRecord, viewAngles) == kSlotViewAnglesOffset);

// The client state; its sub-object 8 bytes in handles network messages (NET_Tick at slot 1).
struct NetHandlerRecord {
    TablePointer table;
};

struct ClientStateRecord {
    TablePointer table;
    int32_t reserved;
    NetHandlerRecord netHandler;
    int32_t signonState;
    int32_t spawnCount;
    int32_t lastNetTick;
    int32_t netTickMessages;
};
inline constexpr std::size_t kNetHandlerOffset = 8;
static_assert(offsetof(ClientStateRecord, netHandler) == kNetHandlerOffset);

// The NET_Tick message; the tick is the int 16 bytes in.
struct NetTickMessage {
    uint8_t header[16];
    int32_t tick;
    float hostFrameTime;
    float hostFrameTimeDeviation;
};
static_assert(offsetof(NetTickMessage, tick) == 16);

// Client-state slots.
inline constexpr int kSetSignonStateSlot = 15;
inline constexpr int kDisconnectSlot = 16;
inline constexpr int kNetTickSlot = 1;

// The engine's demo player and recorder.
struct DemoPlayerRecord {
    TablePointer table;
    char fileName[260];
    uint8_t playing;
    uint8_t skipping;
    uint8_t padding[2];
    int32_t tick;
    int32_t lastTick;
};
inline constexpr std::size_t kDemoFileNameOffset = 4;
static_assert(offsetof(DemoPlayerRecord, fileName) == kDemoFileNameOffset);

struct DemoRecorderRecord {
    TablePointer table;
    int32_t signonState;
    int32_t customDataWrites;
    int32_t lastCustomDataIndex;
    int32_t lastCustomDataSize;
    uint8_t reserved[1344 - 20];
    char baseName[260];
    uint8_t reserved2[2];
    uint8_t recording;
    uint8_t padding;
    int32_t demoNumber;
};
inline constexpr std::size_t kDemoBaseNameOffset = 1344;
inline constexpr std::size_t kIsRecordingOffset = 1606;
inline constexpr std::size_t kDemoNumberOffset = 1608;
static_assert(offsetof(DemoRecorderRecord, baseName) == kDemoBaseNameOffset);
static_assert(offsetof(DemoRecorderRecord, recording) == kIsRecordingOffset);
static_assert(offsetof(DemoRecorderRecord, demoNumber) == kDemoNumberOffset);

inline constexpr int kGetPlaybackTickSlot = 3;
inline constexpr int kStartPlaybackSlot = 5;
inline constexpr int kIsPlayingBackSlot = 6;
inline constexpr int kIsSkippingSlot = 9;
inline constexpr int kStopPlaybackSlot = 16;
inline constexpr int kRecordingTimeSlot = 1;
inline constexpr int kStartRecordingSlot = 2;
inline constexpr int kRecorderSetSignonStateSlot = 3;
inline constexpr int kStopRecordingSlot = 7;
inline constexpr int kRecordCustomDataSlot = 14;

// The object that holds the Steam-overlay activation callback, 144 bytes in.
using OverlayCallback = void (*)(const void* data);
struct SteamCallbacksRecord {
    uint8_t reserved[144];
    OverlayCallback overlayActivated;
};
static_assert(offsetof(SteamCallbacksRecord, overlayActivated) == 144);

// ------------------------------------------------------------------ the engine's own state

// Every engine object with a table registers itself for the snapshot.
struct RegisteredObject {
    const char* name;
    void* object;
    int slotCount;
    RegisteredObject* next;

    RegisteredObject(const char* name, void* object, int slotCount);
    static RegisteredObject*& Head();
};

// A value the host can ask for by name ("Testbed_Engine_Query", "Testbed_Engine_Text"); each
// file registers its own.
struct EngineQuery {
    const char* name;
    int (*value)() = nullptr;
    std::string (*text)() = nullptr;
    EngineQuery* next;

    EngineQuery(const char* name, int (*value)());
    EngineQuery(const char* name, std::string (*text)());
    static EngineQuery*& Head();
};

const TestbedEngineHost& Host();

// Interfaces the host can withhold to exercise a plugin's failure paths.
bool Offered(const char* name);
void SetWithheld(const char* name, bool withheld);

// Frame and time.
inline constexpr float kIntervalPerTick = 1.0f / 60.0f;
int ServerTick();
int ClientTick();
float ClientTime();
bool Paused();
void SetPaused(bool paused);
bool LevelRunning();
int MaxClients();

// The client state and levels.
ClientStateRecord& ClientState();
void* NetHandler();
void StartMap(const std::string& map);
void StartChangeLevel(const std::string& map);
bool StartLoadSave(const std::string& save);
void StartDisconnect();
void StepLoad();

// Command buffers.
void AppendText(int slot, const char* text, int source);
void ExecuteNow(const char* text, int source);
void RunCommandBuffers();

// Work that must wait until control is back with the host (unloading a plugin).
void DeferPluginUnload(int index);
void RunDeferred();
void RequestQuit();

// Engine commands and variables.
void RegisterEngineCommands();
void UnregisterEngineCommands();
vstdlib::EntryRecord* FindConsoleEntry(const char* name);
// The engine's tweak variables, `drawline` and the alias table (CheatEntries.cpp).
void RegisterCheatEntries();
void UnregisterCheatEntries();
int VariableInt(const char* name);
void SetVariableInt(const char* name, int value);

// Demo objects.
bool PlayDemo(const char* name);
void StopDemo();
bool Record(const char* name);
void StopRecording();
void AdvanceDemoPlayback();
// Playback of a demo file (DemoPlayback.cpp): false when the file is no demo; a frame gives
// false once the demo has ended.
bool BeginDemoPlayback(const std::string& path, DemoPlayerRecord& player);
void EndDemoPlayback(DemoPlayerRecord& player);
bool PlayDemoFrame(DemoPlayerRecord& player);
void SkipDemoTo(int tick);
// Plays the demo again from its start (its messages run again).
void RewindDemoPlayback(DemoPlayerRecord& player);
// "demo_gototick": ahead, the demo skips there; back, the level reloads (a new session) and the
// demo plays again from its start, skipping to the tick.
void GoToDemoTick(int tick);
// Movie recording (MovieRecording.cpp).
void StartMovie(const vstdlib::CommandArgs& args);
void EndMovie(const vstdlib::CommandArgs& args);
void MixMovieAudio();
// Demo files of the recorder (DemoRecording.cpp).
void StartDemoRecording(DemoRecorderRecord* recorder);
void DemoSignonState(DemoRecorderRecord* recorder, int state);
void FinishDemoRecording();
void WriteDemoCustomData(int index, const void* data, int size);
void WriteDemoCommand(const char* text);
void AdvanceDemoRecording();
// The players' states the client last received (DemoRecording.cpp), which each packet of a
// recording carries after this tag and a count; a playing demo's packets give them back
// (DemoPlayback.cpp).
inline constexpr char kPlayerStatesTag[4] = {'T', 'B', 'P', 'S'};
void NotePlayerState(const game::PlayerSnapshot& state);
// A new level: nothing received yet.
void ForgetPlayerStates();
void ReplacePlayerStateFromDemo(game::PlayerSnapshot& state);

// Plugin list.
int PluginCount();
const char* PluginName(int index);
int PluginDisabled(int index);

// Game events.
std::string DescribeEventListeners();

// Split-screen slots: the engine serves one slot at a time (input, view, commands). Serves `slot`
// when it has a player and gives the slot served before.
int ServeSlot(int slot);

// Screen.
int ScreenWidth();
int ScreenHeight();
std::string DescribeSteamCallbacks();

// Copies text into a caller's buffer of `size` bytes, always terminated when size > 0; returns
// the full length of the text.
int CopyOut(const std::string& text, char* out, int size);

} // namespace engine

// Data the hand-placed code holds the addresses of.
extern "C" {
extern engine::HostStateRecord Engine_HostState;
extern engine::CommandBufferRecord Engine_CommandBuffers[engine::kCommandBufferCount];
extern engine::LevelNamesRecord Engine_LevelNames;
extern int32_t Engine_HostTickCount;
extern float Engine_IntervalPerTick;
extern double Engine_HostTime;
extern engine::DemoPlayerRecord* Engine_DemoPlayerPointer;
extern engine::DemoRecorderRecord* Engine_DemoRecorderPointer;
extern void* Engine_ApiPointer;
extern void* Engine_VideoModePointer;
extern uint8_t Engine_PrintEvents;

// Hand-placed code (EngineCode.S).
void Engine_ClientCommandCode();
void Engine_AddTextCode();
void Engine_SetViewAnglesCode();
void Engine_SetSignonStateCode();
void Engine_DisconnectCode();
void Engine_HostStateCode();
void Engine_NetTickCode();
void Engine_LevelNameCode();
void Engine_ApiLocatorCode();
void Engine_VideoModeLocatorCode();
void Engine_FireEventCode();
void Engine_RecordingTimeCode();

// Code placed by signatures.S that the plugin patches.
extern uint8_t Testbed_SmootherSwitch[];
extern uint8_t Testbed_DemoCustomDataRead[];
extern uint8_t Testbed_DemoCommandRead[];
extern uint8_t Testbed_HelpFormat[];
}
