// The stand-in engine.dll, loaded through the host and met the way the plugin meets it: through
// CreateInterface, table slots, relative calls and addresses embedded in code at the byte
// offsets of the game's offset table. The numbers below are written from the offset table, not
// taken from the stand-in's headers, so that a misplaced offset on either side fails here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/Host.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// On 32-bit x86 this convention passes the object in ECX and has the callee pop the stack
// arguments. The hooks below are free functions placed in table slots, so they must carry it too:
// without it a hook would take its first stack argument for the object and leave the caller's
// stack unbalanced.
#define THISCALL __attribute__((thiscall))

// The offset table (Portal 2's values; the engine entries are the same in every game).
constexpr int kGetScreenSize = 5;
// The constants mix three kinds of number: table slots such as this 7, byte offsets into the
// machine code of a slot's function such as the 4 on the next line, and byte offsets into an
// object or buffer such as 8265 further down. How a test combines them shows which kind a value
// is.
constexpr int kClientCommand = 7;
// Points at the 4-byte displacement of the call, past its opcode, because RelativeTarget takes the
// address of the operand.
constexpr int kGetClientStateCall = 4;
constexpr int kAddTextCall = 46;
constexpr int kIsCaptureBlocked = 11;
constexpr int kGetLocalPlayer = 12;
constexpr int kGetLevelName = 53;
// Counted from the start of the append routine, which is itself reached through the call at
// kAddTextCall, and not from the code of slot 7.
constexpr int kCommandBufferAddress = 82;
constexpr int kCommandBufferStride = 9556;
// Counted from the address embedded in the append routine. With the stride above, the same byte of
// the second buffer is at 8265 + 9556 = 17821.
constexpr int kWaitEnabled = 8265;
constexpr int kGetViewAngles = 18;
constexpr int kSetViewAngles = 19;
constexpr int kGetSlotStateCall = 128;
constexpr int kSlotViewAngles = 19040;
constexpr int kGetMaxClients = 20;
constexpr int kGetGameDirectory = 35;
constexpr int kIsPaused = 86;
constexpr int kGetSaveDirectory = 124;
constexpr int kClientCommandUnrestricted = 104;
constexpr int kGetCommandSlot = 127;
constexpr int kGetSteamCallbacks = 177;
constexpr int kOverlayCallbackOffset = 144;
constexpr int kRecordingTimeLocator = 1;
constexpr int kRecordingTimeAddress = 19;
constexpr int kStartRecording = 2;
constexpr int kRecorderSetSignonState = 3;
constexpr int kStopRecording = 7;
constexpr int kRecordCustomData = 14;
constexpr int kGetPlaybackTick = 3;
constexpr int kStartPlayback = 5;
constexpr int kIsPlayingBack = 6;
constexpr int kIsSkipping = 9;
constexpr int kStopPlayback = 16;
// These four are byte offsets into objects: this one into the demo player, the next three into the
// demo recorder. In the recorder the text at 1344 has to end before the one-byte flag at 1606, and
// the 4-byte number follows at 1608.
constexpr int kDemoFileName = 4;
constexpr int kDemoBaseName = 1344;
constexpr int kDemoNumber = 1608;
constexpr int kIsRecording = 1606;
constexpr int kNetTickHandler = 1;
constexpr int kHostTickAddress = 95;
constexpr int kIntervalPerTickAddress = 65;
constexpr int kHostStateCall = 684;
constexpr int kHostStateAddress = 1;
// The sign-on function of the client state sits one slot lower, at 15, and is written as
// kDisconnect - 1 throughout.
constexpr int kDisconnect = 16;
constexpr int kDemoPlayerAddress = 74;
constexpr int kDemoRecorderAddress = 87;
constexpr int kLevelNameLocator = 25;
constexpr int kGetHostFrameTime = 39;
constexpr int kGetClientTime = 47;
constexpr int kGetClientTick = 49;
constexpr int kGetServerTick = 45;
constexpr int kGetHostTick = 41;
constexpr int kLevelNameAddress = 36;
constexpr int kEngineToolSlot61 = 61;
constexpr int kAddListener = 3;
constexpr int kRemoveListener = 5;
constexpr int kGameEventLocator = 8;
constexpr int kGameEventCall = 12;
constexpr int kPrintEventCall = 303;
constexpr int kEngineApiLocator = 12;
constexpr int kVideoModeLocator = 3;
constexpr int kEngineApiAddress = 2;
constexpr int kFrame = 5;
// Relative to the level name buffer that LevelName() returns, so both texts are read through one
// pointer.
constexpr int kPendingSaveName = 448;
constexpr int kVideoModeCall = 88;
constexpr int kVideoModeAddress = 35;
constexpr int kGetModeWidth = 14;
constexpr int kGetModeHeight = 15;
constexpr int kReadScreenPixels = 28;
constexpr int kScreenPosition = 12;
constexpr int kAddBoxOverlay = 1;
constexpr int kAddTriangleOverlay = 3;
constexpr int kAddLineOverlay = 4;
constexpr int kOverlaySlot16 = 16;
constexpr int kTraceRay = 5;
constexpr int kEngineServerSlot121 = 121;
constexpr int kIsGameUIVisible = 2;
// Layouts the engine-conventions document fixes.
constexpr int kHostStateLocalGame = 804;
constexpr int kMessageTick = 16;
constexpr int kRegisterSlot = 9;
constexpr int kFindSlot = 13;
constexpr int kCommandCallback = 24;
constexpr int kClientCommandSource = -1;
constexpr int kUnrestrictedSource = -2;

using Table = void* const*;

// Relies on the first word of the object being its table pointer. The object is dereferenced
// unchecked, so callers must pass a non-null one.
Table TableOf(const void* object) {
    return *static_cast<const Table*>(object);
}

// Returns the function's address as a byte pointer so that the offsets into its code can be added
// directly.
uint8_t* SlotCode(const void* object, int slot) {
    return static_cast<uint8_t*>(TableOf(object)[slot]);
}

// The slots a reader counts: consecutive non-null entries from slot 0.
int CountSlots(const void* object) {
    // Depends on a null entry closing the table, since nothing else bounds the loop. PrivateTable
    // copies that null as well, so a hooked object can still be counted.
    int count = 0;
    while (TableOf(object)[count] != nullptr) {
        ++count;
    }
    return count;
}

// A relative call stores the distance from the end of its 4-byte operand. An operand at 0x1000
// holding 0x20 leads to 0x1024, and one holding -0x10 leads to 0xFF4, which is why the value is
// signed. It is copied with memcpy because an operand in code need not be aligned.
uint8_t* RelativeTarget(uint8_t* operand) {
    int32_t displacement;
    std::memcpy(&displacement, operand, 4);
    return operand + 4 + displacement;
}

// Reads an absolute 32-bit address out of an instruction, again through memcpy for the alignment.
// The value is widened without a sign, so an address above 0x7FFFFFFF stays intact.
template <typename T = void*>
T Embedded(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return reinterpret_cast<T>(static_cast<uintptr_t>(value));
}

// The pointer reached by reading a pointer at the address and then a pointer at that.
void* Deref2(const uint8_t* codeAddress) {
    // The code holds the address of a global variable and that variable holds the object. The
    // result is therefore the object at the time of the call, and it is null when the variable is.
    return *Embedded<void**>(codeAddress);
}

// The cast checks nothing: the caller's type has to match the arguments and the calling
// convention. Slots whose function takes no object are cast to plain function pointers, the others
// to THISCALL ones.
template <typename Function>
Function Slot(const void* object, int slot) {
    return reinterpret_cast<Function>(TableOf(object)[slot]);
}

// Makes code bytes patchable and leaves the pages that way; nothing puts the old protection back.
// A failed ASSERT marks the test as failed but returns from this helper alone, not from the test
// that called it.
void MakeWritable(void* address, std::size_t size) {
#if defined(_WIN32)
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(address, size, PAGE_EXECUTE_READWRITE, &old));
#else
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // mprotect needs a page-aligned start, so the start is rounded down and the length grows to
    // match. With 4096-byte pages, 5 bytes at 0x12FFE give start 0x12000, end 0x13003 and length
    // 0x1003, which covers both pages the patch touches.
    const uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(address) + size;
    ASSERT_EQ(mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ | PROT_WRITE | PROT_EXEC), 0);
#endif
}

// A private copy of an object's table installed on the object, as a plugin hooks a slot.
class PrivateTable {
public:
    // The original pointer is saved before the body overwrites it in the object. The body still
    // counts and copies through the engine's own table.
    explicit PrivateTable(void* object) : object(object), original(TableOf(object)) {
        const int count = CountSlots(object);
        // The range takes in one word before slot 0 and the closing null after the last slot, so 3
        // slots give 5 entries. The object is then pointed at the second entry, which keeps the
        // preceding word reachable at index -1 as in the original table.
        copy.assign(original - 1, original + count + 1);
        *static_cast<Table*>(object) = copy.data() + 1;
    }
    // The body runs before the vector is destroyed, so the object never points at freed entries.
    // The object itself must still exist here.
    ~PrivateTable() { *static_cast<Table*>(object) = original; }
    // A copy would own a vector the object does not use, and its destructor would unhook the
    // object while the first instance is still in use.
    PrivateTable(const PrivateTable&) = delete;
    PrivateTable& operator=(const PrivateTable&) = delete;

    // Takes effect at once, because the object already points into this storage. The extra 1 skips
    // the word before slot 0, so slot 16 is entry 17. What comes back is the entry held until now,
    // for the hook to call on to; after a second Replace that would be the first hook.
    template <typename Function>
    Function Replace(int slot, Function hook) {
        auto previous = reinterpret_cast<Function>(copy[static_cast<std::size_t>(slot) + 1]);
        copy[static_cast<std::size_t>(slot) + 1] = reinterpret_cast<void*>(hook);
        return previous;
    }

private:
    void* object;
    Table original;
    // The object holds the address of these entries, so the vector must not grow or shrink after
    // the constructor.
    std::vector<void*> copy;
};

// What the hooks below saw.
std::vector<std::string> gSeen;
// SignonHook and FrameHook read through this without a check, so a test must set it before the
// engine can run either of them.
const int32_t* gHostState = nullptr;

using SignonFn = bool(THISCALL*)(void*, int, int, int);
using DisconnectFn = void(THISCALL*)(void*, bool);
using FrameFn = void(THISCALL*)(void*);
using NetTickFn = bool(THISCALL*)(void*, const void*);
// The functions the hooks forward to, filled from what Replace returns. They have to be set before
// the engine next calls the hooked slot.
SignonFn gSignon = nullptr;
DisconnectFn gDisconnect = nullptr;
FrameFn gFrame = nullptr;

// Records before forwarding, so the host state in the text is the one in force when the call
// arrived and not what the engine's function may turn it into.
bool THISCALL SignonHook(void* client, int state, int count, int message) {
    gSeen.push_back("signon " + std::to_string(state) + " host " + std::to_string(*gHostState));
    return gSignon(client, state, count, message);
}

// The level the engine names while the client's sign-on state changes.
const char* gLevelName = nullptr;

// The level name is read through the pointer at each call, so the record shows what the engine's
// buffer held at that moment.
bool THISCALL SignonLevelHook(void* client, int state, int count, int message) {
    gSeen.push_back("signon " + std::to_string(state) + " in \"" + gLevelName + "\"");
    return gSignon(client, state, count, message);
}

void THISCALL DisconnectHook(void* client, bool flag) {
    gSeen.push_back("disconnect");
    gDisconnect(client, flag);
}

// The record is written before the engine's frame runs and shows the state the previous frame left
// behind. That is how a state lasting a single step, such as 0 or 5, becomes visible in gSeen.
void THISCALL FrameHook(void* api) {
    gSeen.push_back("frame host " + std::to_string(*gHostState));
    gFrame(api);
}

// The test framework builds a new fixture for each test, so every test gets its own host and
// nothing done to one engine is seen by the next. The helpers walk from interface tables through
// code to the engine's data anew at each call and cache nothing.
class EngineStandIn : public testing::Test {
protected:
    // The record is a global and outlives a fixture, unlike the host, so it is emptied before each
    // test.
    void SetUp() override { gSeen.clear(); }

    // Checks that the return code agrees with the result, 0 for an object and 1 for null, but does
    // not fail on null. Tests can therefore also use it to ask for a name that should be missing.
    void* Interface(const char* name) {
        auto factory = host.Function<void* (*)(const char*, int*)>("engine", "CreateInterface");
        int returnCode = -1;
        void* object = factory(name, &returnCode);
        EXPECT_EQ(returnCode, object != nullptr ? 0 : 1) << name;
        return object;
    }

    void* Cvar() {
        auto factory = host.Function<void* (*)(const char*, int*)>("vstdlib", "CreateInterface");
        int returnCode = -1;
        return factory("VEngineCvar007", &returnCode);
    }

    // Looks a command or variable up by name through the console interface of vstdlib, not through
    // the engine.
    void* FindEntry(const char* name) {
        void* cvar = Cvar();
        return Slot<void*(THISCALL*)(void*, const char*)>(cvar, kFindSlot)(cvar, name);
    }

    // ClientCommand's code contains a call to the getter of the client state. The target of that
    // call is worked out and then called itself, as a plain function without arguments.
    void* ClientState() {
        uint8_t* clientCommand = SlotCode(Interface("VEngineClient015"), kClientCommand);
        return reinterpret_cast<void* (*)()>(RelativeTarget(clientCommand + kGetClientStateCall))();
    }

    // Two hops: the second call in ClientCommand leads to the append routine, and that routine's
    // code embeds the address from which the buffer fields are measured.
    uint8_t* CommandBuffer() {
        uint8_t* clientCommand = SlotCode(Interface("VEngineClient015"), kClientCommand);
        return Embedded<uint8_t*>(RelativeTarget(clientCommand + kAddTextCall) + kCommandBufferAddress);
    }

    // Starts from slot 15 of the client state, follows the call at byte 684 and takes the address
    // embedded one byte into the routine found there. The pointer refers to the live state, so its
    // value changes as frames run.
    int32_t* HostState() {
        uint8_t* setSignon = SlotCode(ClientState(), kDisconnect - 1);
        return Embedded<int32_t*>(RelativeTarget(setSignon + kHostStateCall) + kHostStateAddress);
    }

    // Returns the engine's own buffer and not a copy, so a pointer kept across a level load reads
    // the new name.
    const char* LevelName() {
        return Embedded<const char*>(SlotCode(Interface("VENGINETOOL003"), kLevelNameLocator) +
                                     kLevelNameAddress);
    }

    // The slot picks between the plain and the unrestricted variant, which share a signature. The
    // variant shows in the log as source -1 or -2.
    void ClientCommand(const char* text, int slot = kClientCommand) {
        void* client = Interface("VEngineClient015");
        Slot<void(THISCALL*)(void*, const char*)>(client, slot)(client, text);
    }

    // Takes the log size noted before an action and returns what was added since, each entry with
    // its source, as in "echo one @-1". When nothing was added the loop does not run and the
    // result is empty.
    std::vector<std::string> LinesFrom(std::size_t first) {
        std::vector<std::string> lines;
        auto log = host.ExecutionLog();
        for (std::size_t i = first; i < log.size(); ++i) {
            lines.push_back(log[i].line + " @" + std::to_string(log[i].source));
        }
        return lines;
    }

    // A member of the fixture, so it outlives the locals of a test body. The destructor of a
    // PrivateTable can still write to the engine's object because of that.
    testbed::Host host;
};

TEST_F(EngineStandIn, InterfaceTablesReachEverySlotThePluginUses) {
    struct Expected {
        const char* name;
        int highestSlot;
    };
    // Slots count from 0, so reaching slot 177 takes at least 178 entries. That is why the
    // comparison below is strictly greater.
    for (const Expected& expected :
         {Expected{"VEngineClient015", kGetSteamCallbacks}, Expected{"VENGINETOOL003", kEngineToolSlot61},
          Expected{"VENGINE_LAUNCHER_API_VERSION004", kEngineApiLocator},
          Expected{"GAMEEVENTSMANAGER002", kGameEventLocator}, Expected{"VDebugOverlay004", kOverlaySlot16},
          Expected{"EngineTraceServer004", kTraceRay}, Expected{"VEngineServer022", kEngineServerSlot121}}) {
        void* object = Interface(expected.name);
        ASSERT_NE(object, nullptr) << expected.name;
        EXPECT_GT(CountSlots(object), expected.highestSlot) << expected.name;
    }
    EXPECT_NE(Interface("ISERVERPLUGINHELPERS001"), nullptr);
    // A neighbouring version number must not be answered with the interface of another version.
    // Interface() also checks here that the return code is 1.
    EXPECT_EQ(Interface("VEngineClient014"), nullptr);

    // A withheld interface is answered like an unknown one, with null and code 1. It comes last
    // because the tool interface was still needed above.
    host.Function<void (*)(const char*, int)>("engine", "Testbed_Engine_Withhold")("VENGINETOOL003", 1);
    EXPECT_EQ(Interface("VENGINETOOL003"), nullptr);
}

TEST_F(EngineStandIn, ClientStateAndItsRecordsAreWhereTheCodeSays) {
    void* client = ClientState();
    ASSERT_NE(client, nullptr);
    EXPECT_GT(CountSlots(client), kDisconnect);
    // The message handler is a second base 8 bytes into the client state with a table pointer of
    // its own. Calls through that table need this address as their object, not the address of the
    // client state.
    void* handler = static_cast<uint8_t*>(client) + 8;
    EXPECT_GT(CountSlots(handler), kNetTickHandler);

    // The state is the first 32-bit word, while the local-game flag is a single byte at 804. The
    // pointer is recast for the flag because indexing the int32_t pointer with 804 would land at
    // byte 3216.
    int32_t* hostState = HostState();
    EXPECT_EQ(hostState[0], 4) << "the engine starts in the menu, running";
    EXPECT_EQ(reinterpret_cast<uint8_t*>(hostState)[kHostStateLocalGame], 0);

    uint8_t* disconnect = SlotCode(client, kDisconnect);
    // Both objects are found through the code of the disconnect function, which embeds the
    // addresses of the two global pointers, hence two reads for each.
    void* player = Deref2(disconnect + kDemoPlayerAddress);
    void* recorder = Deref2(disconnect + kDemoRecorderAddress);
    ASSERT_NE(player, nullptr);
    ASSERT_NE(recorder, nullptr);
    EXPECT_GT(CountSlots(player), kStopPlayback);
    EXPECT_GT(CountSlots(recorder), kRecordCustomData);
    EXPECT_FALSE(Slot<bool(THISCALL*)(void*)>(player, kIsPlayingBack)(player));
    EXPECT_STREQ(static_cast<const char*>(player) + kDemoFileName, "");
    EXPECT_EQ(static_cast<uint8_t*>(recorder)[kIsRecording], 0);

    uint8_t* netTick = SlotCode(handler, kNetTickHandler);
    auto* tick = Embedded<int32_t*>(netTick + kHostTickAddress);
    auto* interval = Embedded<float*>(netTick + kIntervalPerTickAddress);
    // The tick and the interval come from the handler's code, but the time comes from the code of
    // the recorder's slot 1 and is a double, not a float.
    auto* time = Embedded<double*>(SlotCode(recorder, kRecordingTimeLocator) + kRecordingTimeAddress);
    EXPECT_FLOAT_EQ(*interval, 1.0f / 60.0f);
    // The count is taken first because it need not be 0 by now. It advances in the menu as well,
    // one per frame.
    const int32_t before = *tick;
    host.RunFrames(30);
    EXPECT_EQ(*tick, before + 30);
    // With no pause so far the time is exactly ticks times interval. The pause test below shows
    // the two drifting apart.
    EXPECT_NEAR(*time, (before + 30) * static_cast<double>(*interval), 1e-9);

    void* tool = Interface("VENGINETOOL003");
    EXPECT_EQ(Slot<int(THISCALL*)(void*)>(tool, kGetHostTick)(tool), *tick);
    EXPECT_FLOAT_EQ(Slot<float(THISCALL*)(void*)>(tool, kGetHostFrameTime)(tool), *interval);
}

TEST_F(EngineStandIn, EngineApiAndVideoModeAreFoundThroughTheLauncherCode) {
    void* launcher = Interface("VENGINE_LAUNCHER_API_VERSION004");
    void* api = Deref2(SlotCode(launcher, kEngineApiLocator) + kEngineApiAddress);
    ASSERT_EQ(api, host.Function<void* (*)()>("engine", "Testbed_Engine_Api")());
    EXPECT_GT(CountSlots(api), kFrame);

    // The launcher's code only leads to a getter: its call is followed first, and the global
    // pointer is then read out of the getter's code at byte 35.
    uint8_t* videoModeFunction = RelativeTarget(SlotCode(launcher, kVideoModeLocator) + kVideoModeCall);
    void* videoMode = Deref2(videoModeFunction + kVideoModeAddress);
    ASSERT_NE(videoMode, nullptr);
    const int width = Slot<int(THISCALL*)(void*)>(videoMode, kGetModeWidth)(videoMode);
    const int height = Slot<int(THISCALL*)(void*)>(videoMode, kGetModeHeight)(videoMode);
    void* client = Interface("VEngineClient015");
    int screenWidth = 0;
    int screenHeight = 0;
    Slot<void(THISCALL*)(void*, int*, int*)>(client, kGetScreenSize)(client, &screenWidth, &screenHeight);
    EXPECT_EQ(width, screenWidth);
    EXPECT_EQ(height, screenHeight);
    EXPECT_GT(width * height, 0);

    // Three pixels of row 5 from x 10, in the format 3 (blue, green, red).
    uint8_t pixels[9] = {};
    using ReadPixels = void(THISCALL*)(void*, int, int, int, int, void*, int);
    // The arguments are x, y, width, height, buffer and format. The picture is a pattern in which
    // blue carries x and green carries y, so byte 0 is 10 and byte 1 is 5. At 3 bytes a pixel,
    // byte 3 is the blue of the second pixel, 11.
    Slot<ReadPixels>(videoMode, kReadScreenPixels)(videoMode, 10, 5, 3, 1, pixels, 3);
    EXPECT_EQ(pixels[0], 10);
    EXPECT_EQ(pixels[1], 5);
    EXPECT_EQ(pixels[3], 11);
}

TEST_F(EngineStandIn, CommandBuffersRunAtTheStartOfAFrameAndHonourWait) {
    // Lines are compared from here on, so whatever the host has already run does not matter.
    const std::size_t first = host.ExecutionLog().size();
    ClientCommand("echo one; wait; echo two");
    // Goes into the same buffer as the line before, behind its wait. It therefore runs one frame
    // later than "echo one", although it contains no wait itself.
    ClientCommand("echo three", kClientCommandUnrestricted);
    EXPECT_EQ(LinesFrom(first), std::vector<std::string>{}) << "nothing runs before the next frame";
    host.RunFrames(1);
    EXPECT_EQ(LinesFrom(first), (std::vector<std::string>{"echo one @-1"}))
        << "the buffer takes its wait itself; the console never sees it";
    host.RunFrames(1);
    EXPECT_EQ(LinesFrom(first), (std::vector<std::string>{"echo one @-1", "echo two @-1", "echo three @-2"}));

    // The append routine, called as the plugin's SendToCommandBuffer does, with the slot from
    // the engine client's command-slot function; the value stays with the line.
    void* client = Interface("VEngineClient015");
    const int slot = Slot<int (*)()>(client, kGetCommandSlot)();
    EXPECT_EQ(slot, 0);
    // The append routine takes slot, text and source as a plain function. Calling it directly lets
    // the test choose a source, where ClientCommand fixes it.
    auto addText = reinterpret_cast<void (*)(int, const char*, int)>(
        RelativeTarget(SlotCode(client, kClientCommand) + kAddTextCall));
    const std::size_t second = host.ExecutionLog().size();
    addText(slot, "echo queued", 33);
    // Slot 1 has a buffer and a wait of its own. The buffer of slot 0 runs first within the frame,
    // and the source 300 stays with the part held back by the wait.
    addText(1, "echo other; wait; echo later", 300);
    host.RunFrames(1);
    EXPECT_EQ(LinesFrom(second), (std::vector<std::string>{"echo queued @33", "echo other @300"}));
    host.RunFrames(1);
    EXPECT_EQ(LinesFrom(second).back(), "echo later @300");
}

TEST_F(EngineStandIn, WaitAllowedBytesSwitchWaitOffPerBuffer) {
    uint8_t* first = CommandBuffer() + kWaitEnabled;
    // The two flags are one stride apart, which also proves the distance between the buffers. A
    // stride that is off would make the 1 checked below, and the effect of clearing it, unlikely
    // to appear together.
    uint8_t* second = first + kCommandBufferStride;
    EXPECT_EQ(*first, 1);
    EXPECT_EQ(*second, 1);
    *second = 0;
    void* client = Interface("VEngineClient015");
    auto addText = reinterpret_cast<void (*)(int, const char*, int)>(
        RelativeTarget(SlotCode(client, kClientCommand) + kAddTextCall));
    // With its flag still 1, the first buffer stops at the wait and keeps "echo b0" for the next
    // frame. The second, with its flag cleared, runs to its end within this one.
    addText(0, "echo a0; wait; echo b0", 0);
    addText(1, "echo a1; wait; echo b1", 0);
    const std::size_t start = host.LogSize();
    host.RunFrames(1);
    EXPECT_EQ(host.Transcript(start), "a0\na1\nUnknown command \"wait\"\nb1\n")
        << "the second buffer hands its wait to the console, which has no such command";
    *first = 0;
    // The first buffer still holds "echo b0" here. The typed text runs ahead of it, and with the
    // flag now 0 its WAIT goes to the console, which reports it in the case it was typed. Only the
    // next frame releases "b0".
    host.Execute("echo now; WAIT 3; echo also now");
    EXPECT_EQ(host.Transcript(start),
              "a0\na1\nUnknown command \"wait\"\nb1\nnow\nUnknown command \"WAIT\"\nalso "
              "now\n");
    host.RunFrames(1);
    EXPECT_EQ(host.Transcript(start),
              "a0\na1\nUnknown command \"wait\"\nb1\nnow\nUnknown command \"WAIT\"\nalso now\nb0\n");
    *first = 1;
    *second = 1;
}

TEST_F(EngineStandIn, TypedTextRunsAtOnceUpToAWait) {
    const std::size_t start = host.LogSize();
    host.Execute("echo first; wait 2; echo second");
    // Appended while "echo second" is still held by the wait, so it has to queue behind that text.
    ClientCommand("echo third");
    EXPECT_EQ(host.Transcript(start), "first\n");
    host.RunFrames(1);
    EXPECT_EQ(host.Transcript(start), "first\n") << "wait 2: one frame still to go";
    host.RunFrames(1);
    EXPECT_EQ(host.Transcript(start), "first\nsecond\nthird\n")
        << "the rest of the typed text runs ahead of what was appended meanwhile";
}

TEST_F(EngineStandIn, AnOverflowingBufferRefusesTheText) {
    void* client = Interface("VEngineClient015");
    // Longer than the buffer can take. The text is refused as a whole, with nothing cut off and
    // queued, as the line count of 0 below shows.
    const std::string text(9000, 'x');
    const std::size_t start = host.LogSize();
    ClientCommand(text.c_str());
    EXPECT_EQ(host.Transcript(start), "Cbuf_AddText: buffer overflow\n");
    EXPECT_EQ(host.EngineValue("queued_lines0"), 0);
    auto addText = reinterpret_cast<void (*)(int, const char*, int)>(
        RelativeTarget(SlotCode(client, kClientCommand) + kAddTextCall));
    // A slot without a buffer is reported and the text dropped. The transcript is still read from
    // the same start, so it contains the overflow message too.
    addText(5, "echo nowhere", 0);
    EXPECT_EQ(host.Transcript(start),
              "Cbuf_AddText: buffer overflow\nCbuf_AddText: no command buffer for slot 5\n");
}

TEST_F(EngineStandIn, MapLoadGoesThroughTheClientStateTable) {
    // Must come before the hooks are installed, since they read the host state on their first
    // call.
    gHostState = HostState();
    void* client = ClientState();
    PrivateTable clientTable(client);
    gSignon = clientTable.Replace(kDisconnect - 1, &SignonHook);
    gDisconnect = clientTable.Replace(kDisconnect, &DisconnectHook);
    void* api = host.Function<void* (*)()>("engine", "Testbed_Engine_Api")();
    // Declared after the client table, so the two are undone in reverse order when the test ends,
    // both before the host goes away.
    PrivateTable apiTable(api);
    gFrame = apiTable.Replace(kFrame, &FrameHook);

    // The load takes seven frames. The first sees 4 and leaves 0, the second sees 0 and brings
    // sign-on 1 with the state back at 4, and the five after it bring sign-on 2 to 6, one each.
    host.LoadMap("sp_a1_intro1");
    EXPECT_EQ(gSeen, (std::vector<std::string>{
                         "frame host 4", "frame host 0", "signon 1 host 4", "frame host 4", "signon 2 host 4",
                         "frame host 4", "signon 3 host 4", "frame host 4", "signon 4 host 4", "frame host 4",
                         "signon 5 host 4", "frame host 4", "signon 6 host 4"}))
        << "the frame hook runs before the engine's frame, which takes one load step";
    EXPECT_STREQ(LevelName(), "sp_a1_intro1");
    EXPECT_STREQ(LevelName() + kPendingSaveName, "");
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(gHostState)[kHostStateLocalGame], 1);
    void* engineClient = Interface("VEngineClient015");
    EXPECT_STREQ(Slot<const char*(THISCALL*)(void*)>(engineClient, kGetLevelName)(engineClient),
                 "sp_a1_intro1");
    EXPECT_EQ(Slot<int (*)()>(engineClient, kGetMaxClients)(), 1);

    gSeen.clear();
    host.Disconnect();
    // The disconnect call comes after the first frame hook and leaves state 5. The second frame
    // finds that 5 and returns to 4, which is why the state reads 4 again afterwards.
    EXPECT_EQ(gSeen, (std::vector<std::string>{"frame host 4", "disconnect", "frame host 5"}));
    EXPECT_EQ(*gHostState, 4);
    EXPECT_STREQ(LevelName(), "");
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(gHostState)[kHostStateLocalGame], 0);
    EXPECT_EQ(host.EngineValue("signon"), 0);
}

// What ends a session at a level load still sees the level it ends in: the new level's name comes
// after the client's sign-on state has fallen back.
TEST_F(EngineStandIn, ALevelLoadNamesTheNewLevelOnlyAfterTheSignonFellBack) {
    // Keeps the address of the live buffer, so SignonLevelHook sees the name change in the middle
    // of a load.
    gLevelName = LevelName();
    void* client = ClientState();
    PrivateTable clientTable(client);
    gSignon = clientTable.Replace(kDisconnect - 1, &SignonLevelHook);
    // Builds the expected record: state 1 still carries the old name, states 2 to 6 the new one.
    // From the menu the old name is empty, which gives signon 1 in "".
    const auto load = [](const char* from, const char* to) {
        return std::vector<std::string>{
            "signon 1 in \"" + std::string(from) + "\"", "signon 2 in \"" + std::string(to) + "\"",
            "signon 3 in \"" + std::string(to) + "\"",   "signon 4 in \"" + std::string(to) + "\"",
            "signon 5 in \"" + std::string(to) + "\"",   "signon 6 in \"" + std::string(to) + "\""};
    };

    host.RunLine("@map sp_a1_intro1");
    EXPECT_EQ(gSeen, load("", "sp_a1_intro1")) << "from the menu";
    gSeen.clear();
    host.RunLine("@map sp_a1_intro2");
    EXPECT_EQ(gSeen, load("sp_a1_intro1", "sp_a1_intro2")) << "a map inside a level";
    gSeen.clear();
    host.Execute("map sp_a1_intro3");
    // Execute only issues the command, so the test runs the frames itself: seven, the number a
    // load takes from the command to sign-on 6.
    host.RunFrames(7);
    EXPECT_EQ(gSeen, load("sp_a1_intro2", "sp_a1_intro3")) << "the engine's own map command";
    gSeen.clear();
    host.RunLine("@changelevel sp_a1_intro4");
    EXPECT_EQ(gSeen, load("sp_a1_intro3", "sp_a1_intro4")) << "a transition";
    EXPECT_STREQ(LevelName(), "sp_a1_intro4");
}

TEST_F(EngineStandIn, TransitionsAndLoadsSetThePendingSaveText) {
    host.LoadMap("sp_a2_bts1");
    EXPECT_EQ(host.EngineValue("level_running"), 1);
    host.Execute("changelevel sp_a2_bts2");
    // One frame is enough for the command to set the host state but not for the next step to use
    // it up, so the request can be read here. A transition shows as 2 and a load of a save as 1; a
    // map start was seen as 0 in the trace above.
    host.RunFrames(1);
    EXPECT_EQ(*HostState(), 2);
    EXPECT_STRNE(LevelName() + kPendingSaveName, "");
    // Six more frames complete the seven of a load.
    host.RunFrames(6);
    EXPECT_STREQ(LevelName(), "sp_a2_bts2");
    EXPECT_EQ(host.EngineValue("level_running"), 1);

    host.Execute("load quick");
    host.RunFrames(1);
    EXPECT_EQ(*HostState(), 1);
    // For a save the text is its name as given. For the transition above the test asks only that
    // it is not empty.
    EXPECT_STREQ(LevelName() + kPendingSaveName, "quick");
    host.RunFrames(6);
    EXPECT_STREQ(LevelName(), "sp_a2_bts2");

    host.Execute("map sp_a2_bts3");
    host.RunFrames(7);
    EXPECT_STREQ(LevelName(), "sp_a2_bts3");
    EXPECT_STREQ(LevelName() + kPendingSaveName, "") << "a fresh start has no pending save";
}

TEST_F(EngineStandIn, CoopMapsAndThePartnerSide) {
    void* client = Interface("VEngineClient015");
    host.LoadMap("mp_coop_lobby_3");
    // The client count follows the kind of map: 2 here, against 1 for the single-player map of the
    // earlier test.
    EXPECT_EQ(Slot<int (*)()>(client, kGetMaxClients)(), 2);
    EXPECT_EQ(host.EngineValue("active_game"), 1);
    host.RunLine("@coop_partner");
    // On the partner's side the level counts as run elsewhere, so the local-game flag drops to 0.
    // The next load keeps that side: the flag stays 0 although the level runs.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(HostState())[kHostStateLocalGame], 0);
    host.LoadMap("mp_coop_doors");
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(HostState())[kHostStateLocalGame], 0);
    EXPECT_EQ(host.EngineValue("level_running"), 1);
    host.Execute("sv_portal_players");
    EXPECT_NE(host.Transcript().find("\"sv_portal_players\" = \"2\""), std::string::npos);
}

TEST_F(EngineStandIn, TicksAdvanceWhileALevelRunsAndStopWhilePaused) {
    void* tool = Interface("VENGINETOOL003");
    void* client = Interface("VEngineClient015");
    auto tick = [&](int slot) { return Slot<int(THISCALL*)(void*)>(tool, slot)(tool); };
    void* recorder = Deref2(SlotCode(ClientState(), kDisconnect) + kDemoRecorderAddress);
    const double* time = Embedded<double*>(SlotCode(recorder, kRecordingTimeLocator) + kRecordingTimeAddress);
    host.RunFrames(5);
    EXPECT_EQ(tick(kGetServerTick), 0) << "no server runs in the menu";
    // Pausing in the menu is ignored, so the level loaded next does not start out paused.
    host.Execute("pause");
    EXPECT_FALSE(Slot<bool(THISCALL*)(void*)>(client, kIsPaused)(client));

    host.LoadMap("sp_a1_intro3");
    // Both counts are taken after the load, because the frames of the load move them by amounts
    // this test does not depend on.
    const int server = tick(kGetServerTick);
    const int host0 = tick(kGetHostTick);
    host.RunFrames(10);
    EXPECT_EQ(tick(kGetServerTick), server + 10);
    EXPECT_EQ(tick(kGetClientTick), tick(kGetServerTick));
    EXPECT_NEAR(Slot<float(THISCALL*)(void*)>(tool, kGetClientTime)(tool), tick(kGetClientTick) / 60.0f,
                1e-4);
    EXPECT_EQ(host.EngineValue("last_net_tick"), tick(kGetServerTick))
        << "the client hears every server tick";

    host.Execute("pause");
    EXPECT_TRUE(Slot<bool(THISCALL*)(void*)>(client, kIsPaused)(client));
    // The pointer is read now and again after the paused frames. Ten frames add 10 / 60, about
    // 0.167 seconds, while the server tick and the host tick stay where they were.
    const double pausedAt = *time;
    host.RunFrames(10);
    EXPECT_EQ(tick(kGetServerTick), server + 10);
    EXPECT_EQ(tick(kGetHostTick), host0 + 10) << "the tick count stands while paused";
    EXPECT_NEAR(*time, pausedAt + 10 / 60.0, 1e-6) << "the engine time goes on";
    host.Execute("unpause");
    host.RunFrames(1);
    // One tick on from the value before the pause: the ten paused frames are not made up for.
    EXPECT_EQ(tick(kGetServerTick), server + 11);
    EXPECT_EQ(tick(kGetHostTick), host0 + 11);
}

// The NET_Tick handler replaced by a 5-byte jump; the detour puts the original bytes back, calls
// the handler and jumps in again, as a plugin's function hook does.
uint8_t* gNetTick = nullptr;
// The first bytes of the handler as they were before the jump. They must be saved before WriteJump
// first runs, or the detour would put a jump back in place of the original code.
uint8_t gSavedBytes[5];
int gDetourCalls = 0;
int gDetourTick = -1;

// Encodes a near jump, whose distance counts from the end of its 5 bytes. From 0x1000 to 0x2000
// the displacement is 0x2000 - 0x1000 - 5 = 0xFFB, and 0x1005 + 0xFFB is the target again. A
// target below wraps to a negative distance.
void WriteJump(uint8_t* at, const void* to) {
    const int32_t displacement =
        static_cast<int32_t>(reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(at) - 5);
    at[0] = 0xE9;
    std::memcpy(at + 1, &displacement, 4);
}

// Entered by a jump, so registers and stack are as the engine's caller left them and the signature
// and convention must equal the handler's. The original bytes have to be back before the call, or
// the handler would jump here again without end. The jump is written once more afterwards to catch
// the next message.
bool THISCALL NetTickDetour(void* handler, const void* message) {
    ++gDetourCalls;
    std::memcpy(&gDetourTick, static_cast<const uint8_t*>(message) + kMessageTick, 4);
    std::memcpy(gNetTick, gSavedBytes, 5);
    const bool result = reinterpret_cast<NetTickFn>(gNetTick)(handler, message);
    WriteJump(gNetTick, reinterpret_cast<const void*>(&NetTickDetour));
    return result;
}

TEST_F(EngineStandIn, NetTickHandlerWorksAfterAFiveBytePatchAndRestore) {
    void* handler = static_cast<uint8_t*>(ClientState()) + 8;
    gNetTick = SlotCode(handler, kNetTickHandler);
    // Code pages are normally not writable, and both WriteJump and the detour write to these
    // bytes.
    MakeWritable(gNetTick, 5);
    std::memcpy(gSavedBytes, gNetTick, 5);
    host.LoadMap("sp_a1_intro2");
    // The level is loaded before the patch, so the messages of the load go uncounted by the
    // detour. This number is the base for the comparison below.
    const int messages = host.EngineValue("net_tick_messages");

    WriteJump(gNetTick, reinterpret_cast<const void*>(&NetTickDetour));
    host.RunFrames(3);
    // Taken out before the checks. The later frame then shows the untouched handler still working:
    // its own count goes up while the detour's stays at 3.
    std::memcpy(gNetTick, gSavedBytes, 5);

    EXPECT_EQ(gDetourCalls, 3);
    EXPECT_EQ(gDetourTick, host.EngineValue("server_tick"));
    EXPECT_EQ(host.EngineValue("net_tick_messages"), messages + 3) << "the handler ran under the detour";
    EXPECT_EQ(host.EngineValue("last_net_tick"), gDetourTick);
    host.RunFrames(1);
    EXPECT_EQ(gDetourCalls, 3);
    EXPECT_EQ(host.EngineValue("net_tick_messages"), messages + 4);
}

TEST_F(EngineStandIn, ViewAnglesLiveInThePerSlotClientRecords) {
    void* client = Interface("VEngineClient015");
    // The routine that turns a slot number into a client record is reached through a call in the
    // code of SetViewAngles. It returns null for a slot without a player, so its result needs a
    // check.
    auto getSlotState = reinterpret_cast<uint8_t* (*)(int)>(
        RelativeTarget(SlotCode(client, kSetViewAngles) + kGetSlotStateCall));
    uint8_t* first = getSlotState(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(getSlotState(1), nullptr) << "no second player yet";

    const float angles[3] = {10.0f, -45.5f, 0.0f};
    Slot<void(THISCALL*)(void*, const float*)>(client, kSetViewAngles)(client, angles);
    float stored[3];
    // Read straight from the record at the offset and not through the getter, so it proves where
    // the setter stores the angles.
    std::memcpy(stored, first + kSlotViewAngles, sizeof(stored));
    EXPECT_EQ(stored[1], -45.5f);
    float read[3] = {};
    Slot<void(THISCALL*)(void*, float*)>(client, kGetViewAngles)(client, read);
    EXPECT_EQ(read[0], 10.0f);

    host.RunLine("@splitscreen 2");
    ASSERT_NE(getSlotState(1), nullptr);
    EXPECT_NE(getSlotState(1), first);
    // Makes the second slot the active one. The two queries below number it differently: the local
    // player counts from 1 and gives 2, the command slot counts from 0 and gives 1.
    host.Function<int (*)(int)>("engine", "Testbed_Engine_SetActiveSlot")(1);
    EXPECT_EQ(Slot<int(THISCALL*)(void*)>(client, kGetLocalPlayer)(client), 2);
    EXPECT_EQ(Slot<int (*)()>(client, kGetCommandSlot)(), 1);
}

TEST_F(EngineStandIn, PlainQueriesOfTheEngineClient) {
    void* client = Interface("VEngineClient015");
    // This query takes no object while the save directory one does, so the two casts differ in
    // their calling convention.
    EXPECT_EQ(std::string(Slot<const char* (*)()>(client, kGetGameDirectory)()), host.GameDirectory());
    EXPECT_STREQ(Slot<const char*(THISCALL*)(void*)>(client, kGetSaveDirectory)(client), "SAVE/");
    EXPECT_FALSE(Slot<bool(THISCALL*)(void*)>(client, kIsCaptureBlocked)(client));
    EXPECT_EQ(Slot<int(THISCALL*)(void*)>(client, kGetLocalPlayer)(client), 1);
}

// Starts at -1 so that "never called" can be told from a hidden overlay, which is 0.
int gOverlayShown = -1;
int gOverlayCalls = 0;
void OverlayHook(const void* data) {
    ++gOverlayCalls;
    // The first byte of the callback's data says whether the overlay is shown.
    gOverlayShown = *static_cast<const uint8_t*>(data);
}

// The engine may have no local player, and then says so with -1 or 0; the host sets which.
TEST_F(EngineStandIn, TheLocalPlayerCanBeMissing) {
    void* client = Interface("VEngineClient015");
    auto localPlayer = [&] { return Slot<int(THISCALL*)(void*)>(client, kGetLocalPlayer)(client); };
    // The second slot is made active first, so a present local player reads 2 and cannot be
    // mistaken for the usual 1.
    host.Function<void (*)(int)>("engine", "Testbed_Engine_SetSecondSlot")(1);
    ASSERT_EQ(host.Function<int (*)(int)>("engine", "Testbed_Engine_SetActiveSlot")(1), 1);
    EXPECT_EQ(localPlayer(), 2);
    struct Case {
        const char* line;
        int reported;
    };
    // The order matters, since each case starts from what the one before left. "2" and a missing
    // argument are not accepted and leave the 0 of the line above in force, and "1" then brings
    // the real player, 2, back.
    for (const Case& c : {Case{"@local_player -1", -1}, Case{"@local_player 0", 0},
                          Case{"@local_player 2", 0}, Case{"@local_player", 0}, Case{"@local_player 1", 2}}) {
        host.RunLine(c.line);
        EXPECT_EQ(localPlayer(), c.reported) << c.line;
        EXPECT_EQ(host.EngineValue("local_player"), c.reported) << c.line;
    }
    const std::size_t start = host.LogSize();
    host.RunLine("@local_player none");
    EXPECT_EQ(host.Transcript(start), "testbed: @local_player -1|0|1\n");
    EXPECT_EQ(localPlayer(), 2) << "a bad value changes nothing";
}

TEST_F(EngineStandIn, SteamOverlayCallbackIsCalledThroughThePointerItHolds) {
    void* client = Interface("VEngineClient015");
    auto* callbacks = static_cast<uint8_t*>(Slot<void* (*)()>(client, kGetSteamCallbacks)());
    // The table slot yields an object with a function pointer stored at byte 144. What is kept is
    // the address of that pointer, so it can be both read and replaced.
    auto** callback = reinterpret_cast<void (**)(const void*)>(callbacks + kOverlayCallbackOffset);
    void (*original)(const void*) = *callback;
    host.RunLine("@steam_overlay 1");
    EXPECT_EQ(host.EngineValue("overlay_shown"), 1);
    *callback = &OverlayHook;
    host.RunLine("@steam_overlay 0");
    EXPECT_EQ(gOverlayCalls, 1);
    EXPECT_EQ(gOverlayShown, 0);
    // Still the 1 from the first notice. Had the engine's own callback run for the second one,
    // this would be 0.
    EXPECT_EQ(host.EngineValue("overlay_shown"), 1) << "the engine's callback did not run";
    *callback = original;
}

TEST_F(EngineStandIn, CaptureChangesExactlyWhenSomethingAPluginTouchesChanges) {
    // The reference for the whole test. Each change below is undone before the next begins, and
    // the capture is compared with this text again after most of them.
    const std::string before = host.Capture();
    EXPECT_NE(before.find("[engine]"), std::string::npos);
    EXPECT_NE(before.find("[vstdlib]"), std::string::npos);
    EXPECT_EQ(host.Capture(), before);
    host.RunFrames(3);
    EXPECT_EQ(host.Capture(), before) << "frames change nothing a plugin would restore";

    for (void* object : {ClientState(), Interface("VEngineVGui001")}) {
        {
            // The inner block ends the table's life, so the comparison after it sees the object
            // with its original table pointer.
            PrivateTable table(object);
            EXPECT_NE(host.Capture(), before) << "a private table";
        }
        EXPECT_EQ(host.Capture(), before);
    }

    {
        void* api = host.Function<void* (*)()>("engine", "Testbed_Engine_Api")();
        PrivateTable table(api);
        EXPECT_NE(host.Capture(), before) << "the same table, another address";
        // The slot is hooked but no frame runs while it is, so FrameHook is never entered here.
        gFrame = table.Replace(kFrame, &FrameHook);
        const std::string hooked = host.Capture();
        EXPECT_NE(hooked, before);
        // Puts the engine's function back into the private table, which itself stays installed.
        // The capture must differ from the hooked one because of the slot's content alone.
        table.Replace(kFrame, gFrame);
        EXPECT_NE(host.Capture(), hooked) << "a replaced slot";
    }

    void* handler = static_cast<uint8_t*>(ClientState()) + 8;
    uint8_t* netTick = SlotCode(handler, kNetTickHandler);
    MakeWritable(netTick, 5);
    const uint8_t saved = netTick[0];
    // Only the first byte of a jump is written, which would not be valid to run. No frame runs
    // before it is put back.
    netTick[0] = 0xE9;
    EXPECT_NE(host.Capture(), before) << "a code byte";
    netTick[0] = saved;
    EXPECT_EQ(host.Capture(), before);

    void* pause = FindEntry("pause");
    ASSERT_NE(pause, nullptr);
    // The callback is a field of the command object itself, 24 bytes in, and not a table slot.
    void** callback = reinterpret_cast<void**>(static_cast<uint8_t*>(pause) + kCommandCallback);
    void* original = *callback;
    *callback = reinterpret_cast<void*>(&OverlayHook);
    EXPECT_NE(host.Capture(), before) << "a command callback";
    *callback = original;

    void* client = Interface("VEngineClient015");
    auto* callbacks = static_cast<uint8_t*>(Slot<void* (*)()>(client, kGetSteamCallbacks)());
    auto** overlay = reinterpret_cast<void (**)(const void*)>(callbacks + kOverlayCallbackOffset);
    auto* originalOverlay = *overlay;
    *overlay = &OverlayHook;
    EXPECT_NE(host.Capture(), before) << "the Steam callback pointer";
    *overlay = originalOverlay;
    EXPECT_EQ(host.Capture(), before);
}

// Every engine command counts its runs; each variable's engine callback counts its changes.
TEST_F(EngineStandIn, EngineEntriesCountTheirRuns) {
    for (const char* command :
         {"plugin_load", "plugin_unload", "help", "load", "give", "gameui_activate",
          "playvideo_end_level_transition", "stop_transition_videos_fadeout", "pause", "unpause", "map",
          "changelevel", "disconnect", "playdemo", "stopdemo", "record", "stop", "exit", "quit"}) {
        // The commands are given without arguments, so a command that needs one still has to count
        // the run. "exit" and "quit" come last.
        EXPECT_EQ(host.EngineCounter(command), 0) << command;
        host.Execute(command);
        EXPECT_EQ(host.EngineCounter(command), 1) << command;
    }
    EXPECT_TRUE(host.QuitRequested());
    void* vgui = Interface("VEngineVGui001");
    EXPECT_TRUE(Slot<bool(THISCALL*)(void*)>(vgui, kIsGameUIVisible)(vgui))
        << "gameui_activate shows the menu";
    // Cheats go on first because a cheat-protected variable does not take a new value without
    // them.
    host.Execute("sv_cheats 1");
    for (const char* variable : {"ss_force_primary_fullscreen", "host_framerate", "net_showmsg",
                                 "sv_portal_players", "fps_max", "mat_norendering", "sv_bonus_challenge"}) {
        // Taken as a base and not assumed to be 0, since a variable may have been changed before
        // the loop reaches it.
        const int runs = host.EngineCounter(variable);
        host.Execute(std::string(variable) + " 7");
        EXPECT_EQ(host.EngineCounter(variable), runs + 1) << variable;
    }
    // -1 sets an unknown name apart from a known one that has not run, which gives 0.
    EXPECT_EQ(host.EngineCounter("no_such_command"), -1);
}

TEST_F(EngineStandIn, HelpListsThroughTheEngineHelpFormat) {
    // The export is data, not a function: the format string itself, which the test overwrites in
    // place.
    auto* format = host.Function<char*>("engine", "Testbed_HelpFormat");
    const std::size_t start = host.LogSize();
    host.Execute("help give");
    // The name is padded to 80 columns, so the 4 letters of "give" are followed by 76 spaces.
    EXPECT_EQ(host.Transcript(start),
              std::string("give") + std::string(76, ' ') + " - Give item to player.\n");
    // The widened format of a plugin: no cut at 80 characters and no newline of its own.
    const char widened[] = "%-80s - %s";
    char saved[15];
    // The new format takes 11 bytes with its closing null, fewer than the 15 saved, so copying the
    // saved bytes back undoes the change completely.
    std::memcpy(saved, format, sizeof(saved));
    std::memcpy(format, widened, sizeof(widened));
    const std::size_t after = host.LogSize();
    host.Execute("help give");
    EXPECT_EQ(host.Transcript(after), std::string("give") + std::string(76, ' ') + " - Give item to player.");
    std::memcpy(format, saved, sizeof(saved));
}

TEST_F(EngineStandIn, PluginLoadAndUnloadGoThroughTheHost) {
    // The quotes keep a path with spaces together as one argument.
    host.Execute(std::string("plugin_load \"") + MOX_DLL_PATH + "\"");
    ASSERT_TRUE(host.PluginLoaded());
    EXPECT_EQ(host.PluginIndex(), 0);
    // Adds an entry with a name but no library behind it. It gets index 1, the next after the
    // loaded plugin at 0, and lets the test remove an entry without unloading anything.
    auto addPlugin = host.Function<int (*)(const char*)>("engine", "Testbed_Engine_AddPlugin");
    EXPECT_EQ(addPlugin("another plugin"), 1);

    host.Execute("plugin_unload 1");
    EXPECT_TRUE(host.PluginLoaded());
    EXPECT_EQ(host.EngineValue("plugin_count"), 1) << "an entry without a library is only removed";

    const std::size_t start = host.LogSize();
    host.Execute("plugin_unload 4");
    // An argument that is no number gives the usage line, while a number without an entry gives
    // the "not found" message.
    host.Execute("plugin_unload one");
    EXPECT_EQ(host.Transcript(start), "Unable to unload plugin 4, not found\nplugin_unload <index>\n");

    host.Execute("plugin_unload 0");
    host.RunFrames(2);
    EXPECT_FALSE(host.PluginLoaded());
    EXPECT_EQ(host.EngineValue("plugin_count"), 0);

    const std::size_t failed = host.LogSize();
    host.Execute("plugin_load no_such_plugin.dll");
    EXPECT_FALSE(host.PluginLoaded());
    EXPECT_EQ(host.Transcript(failed), "Unable to load plugin \"no_such_plugin.dll\"\n");
}

// The recording's file opens in a folder of the game directory that the test makes: the engine
// creates no folders, and whether a file opened decides whether the engine wrote its own custom
// data.
TEST_F(EngineStandIn, DemoRecorderFieldsFollowRecordAndStop) {
    void* recorder = Deref2(SlotCode(ClientState(), kDisconnect) + kDemoRecorderAddress);
    auto* bytes = static_cast<uint8_t*>(recorder);
    void* recorderSignon = TableOf(recorder)[kRecorderSetSignonState];
    EXPECT_NE(recorderSignon, nullptr);
    const std::filesystem::path folder = std::filesystem::path(host.GameDirectory()) / "engine_standin_runs";
    // Clears what an interrupted run may have left. create_directory returns false for a folder
    // that already exists, and the assertion would then end the test.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    host.LoadMap("sp_a1_intro4");
    EXPECT_EQ(host.EngineValue("recorder_signon"), 6) << "the client state tells the recorder every state";

    host.Execute("record engine_standin_runs/first");
    EXPECT_EQ(bytes[kIsRecording], 1);
    // The base name keeps the folder part but has no extension; the file on disk gets ".dem"
    // added.
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + kDemoBaseName), "engine_standin_runs/first");
    int32_t number;
    std::memcpy(&number, bytes + kDemoNumber, 4);
    EXPECT_EQ(number, 1);
    EXPECT_TRUE(std::filesystem::exists(folder / "first.dem"));
    EXPECT_EQ(host.EngineValue("custom_data_writes"), 1) << "the engine's own data as the file opens";
    // Calls the recorder's slot as a plugin would, with 8 bytes of data. It comes on top of the
    // engine's own write, so the count goes from 1 to 2.
    Slot<void(THISCALL*)(void*, int, const void*, int)>(recorder, kRecordCustomData)(recorder, 0, "12345678",
                                                                                     8);
    EXPECT_EQ(host.EngineValue("custom_data_writes"), 2);

    // Also closes the demo file, which matters for the removal of the folder at the end: Windows
    // does not delete a file that is still open.
    host.Disconnect();
    EXPECT_EQ(bytes[kIsRecording], 0) << "leaving the level stops the recording";
    EXPECT_NE(host.Transcript().find("Completed demo"), std::string::npos);
    EXPECT_NE(TableOf(recorder)[kStartRecording], nullptr);
    EXPECT_NE(TableOf(recorder)[kStopRecording], nullptr);
    std::filesystem::remove_all(folder);
}

TEST_F(EngineStandIn, ARecordingWhoseFileCannotOpenWritesNoDataOfItsOwn) {
    host.LoadMap("sp_a1_intro4");
    const std::size_t start = host.LogSize();
    host.Execute("record engine_standin_no_such_folder/first");
    // The recorder counts as recording even though no file opened. What tells the two cases apart
    // is the number of custom data writes, 0 here and 1 in the test before.
    EXPECT_EQ(host.EngineValue("recording"), 1);
    EXPECT_EQ(host.Transcript(start).find("CDemoRecorder::StartupDemoFile: couldn't open file "), 0u);
    EXPECT_EQ(host.EngineValue("custom_data_writes"), 0);
    host.Execute("stop");
}

TEST_F(EngineStandIn, DemoPlayerPlaysADemoForItsTicks) {
    void* player = Deref2(SlotCode(ClientState(), kDisconnect) + kDemoPlayerAddress);
    const std::string name = "engine_standin_demo";
    const std::string path = host.GameDirectory() + "/" + name + ".dem";
    {
        // The file is a bare demo header of 1072 bytes with no messages after it, so the length of
        // the playback can come only from the tick count at byte 1060. The 8 bytes of the
        // signature include its closing null.
        std::vector<uint8_t> header(1072, 0);
        std::memcpy(header.data(), "HL2DEMO", 8);
        const int32_t ticks = 3;
        std::memcpy(header.data() + 1060, &ticks, 4);
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(header.data(), 1, header.size(), file);
        std::fclose(file);
    }
    const std::size_t start = host.LogSize();
    host.Execute("playdemo no_such_demo");
    // rfind with position 0 can match only at the start, so this tests how the message begins and
    // leaves the path after it open.
    EXPECT_EQ(host.Transcript(start).rfind("CDemoFile::Open: couldn't open file ", 0), 0u);

    host.Execute("playdemo " + name);
    std::remove(path.c_str());
    auto playing = [&] { return Slot<bool(THISCALL*)(void*)>(player, kIsPlayingBack)(player); };
    EXPECT_TRUE(playing());
    EXPECT_EQ(std::string(static_cast<const char*>(player) + kDemoFileName), name);
    EXPECT_FALSE(Slot<bool(THISCALL*)(void*)>(player, kIsSkipping)(player));
    host.RunFrames(2);
    // Playback moves one tick per frame. Two more frames go past the 3 ticks of the header, and
    // the player stops by itself.
    EXPECT_EQ(Slot<int(THISCALL*)(void*)>(player, kGetPlaybackTick)(player), 2);
    host.RunFrames(2);
    EXPECT_FALSE(playing()) << "the demo ended after its 3 ticks";
    EXPECT_NE(TableOf(player)[kStartPlayback], nullptr);
}

// A listener built by hand: an object that is nothing but a table pointer. The tables in the test
// fill slot 0 with a destructor, slot 1 with the event function and slot 2 with the debug id.
struct Listener {
    void* const* table;
};
std::vector<std::string> gEvents;
void (*gPrintEvent)(void*) = nullptr;
void THISCALL ListenerDestructor(Listener*) {}
// The event is an engine object, and its slot 1 returns the name. The printer is called while the
// event is being delivered, and only when the test has set it.
void THISCALL OnGameEvent(Listener*, void* event) {
    gEvents.push_back(Slot<const char*(THISCALL*)(void*)>(event, 1)(event));
    if (gPrintEvent != nullptr) {
        gPrintEvent(event);
    }
}
// The manager asks a listener for this number and accepts 42. The variant below returns 0 and is
// turned away.
int THISCALL DebugId42(Listener*) {
    return 42;
}
int THISCALL DebugId0(Listener*) {
    return 0;
}

TEST_F(EngineStandIn, GameEventsReachListenersAndTheEnginePrinter) {
    void* manager = Interface("GAMEEVENTSMANAGER002");
    // These tables have no closing null, so CountSlots must not be used on a Listener. They stay
    // in place for as long as the listener is registered.
    void* const goodTable[] = {reinterpret_cast<void*>(&ListenerDestructor),
                               reinterpret_cast<void*>(&OnGameEvent), reinterpret_cast<void*>(&DebugId42)};
    void* const badTable[] = {reinterpret_cast<void*>(&ListenerDestructor),
                              reinterpret_cast<void*>(&OnGameEvent), reinterpret_cast<void*>(&DebugId0)};
    Listener good{goodTable};
    Listener bad{badTable};
    using Add = bool(THISCALL*)(void*, void*, const char*, bool);
    EXPECT_TRUE(Slot<Add>(manager, kAddListener)(manager, &good, "player_spawn_blue", true));
    // Adding fails for an event the engine does not know and, on the next line, for a known event
    // with the wrong debug id. That leaves one registration, which is why the orange event below
    // is not recorded.
    EXPECT_FALSE(Slot<Add>(manager, kAddListener)(manager, &good, "no_such_event", true));
    EXPECT_FALSE(Slot<Add>(manager, kAddListener)(manager, &bad, "player_spawn_blue", true));

    host.RunLine("@event player_spawn_blue userid=2");
    host.RunLine("@event player_spawn_orange userid=3");
    EXPECT_EQ(gEvents, std::vector<std::string>{"player_spawn_blue"});

    // The engine's printer, called by a listener with the event it received.
    gPrintEvent = reinterpret_cast<void (*)(void*)>(RelativeTarget(
        RelativeTarget(SlotCode(manager, kGameEventLocator) + kGameEventCall) + kPrintEventCall));
    const std::size_t start = host.LogSize();
    host.RunLine("@event player_spawn_blue userid=2");
    gPrintEvent = nullptr;
    const std::string printed = host.Transcript(start);
    EXPECT_EQ(printed.rfind("Game event \"player_spawn_blue\", Tick ", 0), 0u) << printed;
    EXPECT_NE(printed.find("- \"userid\" = \"2\"\n"), std::string::npos);

    // The engine prints fired events itself while "net_showevents" is on.
    host.Execute("sv_cheats 1; net_showevents 1");
    // No listener is registered for the orange event and gPrintEvent is null again, so text
    // printed from here on comes from the engine itself.
    const std::size_t shown = host.LogSize();
    host.RunLine("@event player_spawn_orange");
    EXPECT_EQ(host.Transcript(shown).rfind("Game event \"player_spawn_orange\"", 0), 0u);

    // Has to happen before the test returns, as the manager would otherwise keep a pointer to a
    // local. The event fired afterwards shows that the removal took effect.
    Slot<void(THISCALL*)(void*, void*)>(manager, kRemoveListener)(manager, &good);
    gEvents.clear();
    host.RunLine("@event player_spawn_blue");
    EXPECT_TRUE(gEvents.empty());
}

// The alignment and the unused fourth float give each vector 16 bytes, as the engine's ray layout
// needs.
struct alignas(16) AlignedVector {
    float x, y, z, w;
};
// The engine reads this by offset, so the order of members is fixed: four vectors fill bytes 0 to
// 63, the pointer sits at 64 and, with 4-byte pointers, the two flags at 68 and 69.
struct Ray {
    AlignedVector start, delta, startOffset, extents;
    const void* worldAxisTransform;
    bool isRay;
    bool isSwept;
};

TEST_F(EngineStandIn, TraceRayHitsTheWorldFloorAndAddedBoxes) {
    void* trace = Interface("EngineTraceServer004");
    using TraceFn = void(THISCALL*)(void*, const Ray*, unsigned, void*, void*);
    auto traceRay = Slot<TraceFn>(trace, kTraceRay);
    // Runs from z 100 by -200 to z -100, so a floor at z 0 is met halfway, at fraction 0.5. The
    // extents are zero, which makes it a line and not a box.
    Ray ray{{0, 0, 100, 0}, {0, 0, -200, 0}, {}, {}, nullptr, true, true};
    uint8_t result[84] = {};
    traceRay(trace, &ray, 0x2004003, nullptr, result);
    float fraction;
    float normal[3];
    // The result is read by offset: the fraction at 44, the plane's normal at 24 and a pointer to
    // the surface name at 60.
    std::memcpy(&fraction, result + 44, 4);
    std::memcpy(normal, result + 24, 12);
    EXPECT_FLOAT_EQ(fraction, 0.5f);
    EXPECT_EQ(normal[2], 1.0f);
    EXPECT_STREQ(Embedded<const char*>(result + 60), "world");

    traceRay(trace, &ray, 0x6080, nullptr, result);
    std::memcpy(&fraction, result + 44, 4);
    // A fraction of 1 means the ray reached its end without a hit.
    EXPECT_EQ(fraction, 1.0f) << "a mask without solid contents passes the world";

    const float mins[3] = {-10, -10, 40};
    const float maxs[3] = {10, 10, 60};
    host.Function<void (*)(const float*, const float*, const char*, int)>(
        "engine", "Testbed_Engine_AddWorldBox")(mins, maxs, "**studio**", 0);
    // The top of the box is at z 60, so it is met after 40 of 200 units, at 0.2, ahead of the
    // floor at 0.5.
    traceRay(trace, &ray, 0x2004003, nullptr, result);
    std::memcpy(&fraction, result + 44, 4);
    EXPECT_FLOAT_EQ(fraction, 0.2f);
    EXPECT_STREQ(Embedded<const char*>(result + 60), "**studio**");
}

TEST_F(EngineStandIn, DebugOverlayRecordsDrawingAndProjectsPoints) {
    void* overlay = Interface("VDebugOverlay004");
    const float start[3] = {1, 2, 3};
    const float end[3] = {4, 5, 6};
    Slot<void(THISCALL*)(void*, const float*, const float*, int, int, int, bool, float)>(
        overlay, kAddLineOverlay)(overlay, start, end, 255, 0, 0, true, 0.5f);
    char call[256];
    ASSERT_GT(host.Function<int (*)(int, char*, int)>("engine", "Testbed_Engine_OverlayCall")(0, call,
                                                                                              sizeof(call)),
              0);
    // The colour has a fourth value although three were passed: a line is recorded with full
    // opacity, 255.
    EXPECT_STREQ(call, "line (1 2 3) (4 5 6) color=255 0 0 255 nodepth=1 duration=0.5");
    EXPECT_NE(TableOf(overlay)[kAddBoxOverlay], nullptr);
    EXPECT_NE(TableOf(overlay)[kAddTriangleOverlay], nullptr);

    // This slot is called without an object, unlike the line function above.
    auto screenPosition = Slot<int (*)(const float*, float*)>(overlay, kScreenPosition);
    const float ahead[3] = {100, 0, 64};
    const float behind[3] = {-100, 0, 64};
    float screen[3];
    EXPECT_EQ(screenPosition(ahead, screen), 0);
    EXPECT_FLOAT_EQ(screen[0], 640.0f);
    EXPECT_FLOAT_EQ(screen[1], 360.0f);
    // The two points differ only in the sign of x, so the return value alone tells in front, 0,
    // from behind, 1. The coordinates written for a point behind are not checked.
    EXPECT_EQ(screenPosition(behind, screen), 1);
}

} // namespace
