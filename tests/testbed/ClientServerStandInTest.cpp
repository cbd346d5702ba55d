// Loads the stand-in client.dll and server.dll through the host, without the plugin, and checks
// them the way a plugin meets them: code read at the offsets the offset table gives, records
// read at its field offsets, property tables searched by name, objects driven through their
// current tables. The numbers below are the offset table's, written here on their own on
// purpose and not taken from the testbed's headers, so that a misplaced offset on either side
// fails here. The simulation is checked against the closed form of its physics.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/Host.hpp"
#include "support/PluginInTestbed.hpp"
#include "support/TestbedProcess.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Table slots hold member functions that take their object in a register on 32-bit x86. A cast
// without this convention would pass the object on the stack, and the callee would read its
// arguments from the wrong places.
#define THISCALL __attribute__((thiscall))

// Movement (GameMovement001).
constexpr int kProcessMovement = 1;
constexpr int kPlayerMove = 17;
constexpr int kAirMove = 25;
constexpr int kFinishGravity = 34;
constexpr int kCheckJumpButton = 36;
// Byte offsets into code, not table slots: where the operand of the call in slot 0's function
// lies, and where the function it calls holds the base table's address.
constexpr int kMovementBaseCall = 7;
constexpr int kMovementBaseVtableAddress = 5;
constexpr int kMovementPlayer = 4;
constexpr int kMovementMoveData = 8;
constexpr int kMoveType = 218;
// Offset of the check within the air move's code. The next constant is the distance from the check
// to the code that continues after it.
constexpr int kAirControlCheck = 679;
constexpr int kAirControlSkip = 142;
// ServerGameDLL005.
constexpr int kGameFrame = 4;
constexpr int kGetServerClassList = 10;
constexpr int kPauseCountGate = 24;
// Three steps to the globals: this is a table slot, the next is a byte offset in that slot's code,
// and the last is a byte offset in the function that code calls.
constexpr int kPlayerByIndexLocator = 31;
constexpr int kPlayerByIndexCall = 39;
constexpr int kGlobalVarsAddress = 14;
// Server entities and players.
constexpr int kClassName = 96;
constexpr int kAbsVelocity = 364;
constexpr int kAbsOrigin = 460;
constexpr int kAbsRotation = 472;
constexpr int kGravity = 772;
// This and the next constant are slots of an entity's table, among byte offsets into the entity
// itself.
constexpr int kIsPlayer = 85;
constexpr int kAcceptInput = 40;
constexpr int kSurfaceData = 3868;
constexpr int kJumpFactor = 68;
constexpr int kShadowStand = 3160;
constexpr int kShadowCrouch = 3164;
// Start of a block inside the player. The tractor beam offsets below count from here, so the
// beam's handle lies at 5060 + 392 = 5452.
constexpr int kPortalLocal = 5060;
constexpr int kSurfaceFriction = 4096;
constexpr int kTractorBeamCount = 396;
constexpr int kTractorBeam = 392;
// A table slot, while the next constant is the byte offset of a row of flags, one byte for each
// player slot.
constexpr int kEndNodeTouch = 102;
constexpr int kEndNodeReached = 1200;
// The list is a plain array of this many entries of kEntityInfoSize bytes, with the entity's
// pointer at byte 0 and its serial number at byte 4.
constexpr int kEntityListSize = 8192;
constexpr int kEntityInfoSize = 24;
// Server tools.
constexpr int kEntityListLocator = 1;
// Position inside the locator function's code at which the list's address is written as an
// operand.
constexpr int kEntityListAddress = 61;
constexpr int kSetKeyValueVector = 11;
constexpr int kSetKeyValueFloat = 12;
constexpr int kSetKeyValueString = 13;
constexpr int kCreateEntityByName = 14;
constexpr int kDispatchSpawn = 15;
// Physics objects.
constexpr int kPhysicsGetPosition = 48;
constexpr int kPhysicsIsCollisionEnabled = 6;
// Client DLL, client mode and HUD.
constexpr int kGetClientClassList = 8;
constexpr int kClientLevelInit = 5;
constexpr int kClientModeLocator = 10;
constexpr int kClientAbsOrigin = 156;
constexpr int kClientAbsAngles = 192;
constexpr int kGetClientEntity = 3;
// Byte offsets into code again: the call's operand in the locator, then the address of the mode
// array in the function it calls.
constexpr int kGetClientModeCall = 4;
constexpr int kClientModeArrayAddress = 19;
constexpr int kCreateMove = 24;
constexpr int kOverrideView = 18;
constexpr int kChallengeStatsSlot = 10;
constexpr int kShouldDraw = 11;
// Operands of two calls within the "+leaderboard" callback, the first to the function that returns
// the HUD, the second to its element search.
constexpr int kGetHudCall = 125;
constexpr int kFindElementCall = 135;
constexpr int kChatPrintf = 22;
constexpr int kChatUserMessage = 26;
constexpr int kActivateMouse = 15;
constexpr int kDeactivateMouse = 16;
// Input object and user commands.
constexpr int kDecodeUserCommand = 7;
// Each user has a block of this size in the input object, and the block holds a pointer to that
// user's ring of commands. The pointer lies at byte 244 or at byte 228, depending on the game.
constexpr int kPerUserInputSize = 376;
constexpr int kUserCommandsPortal2 = 244;
constexpr int kUserCommandsMoved = 228;
constexpr int kUserCommandSize = 96;
constexpr int kUserCommandCount = 150;
constexpr int kInputObjectAddress = 2;
constexpr int kControllerMove = 58;
// Scheme manager (VGUI_Scheme010): the scheme object of a handle; 1 is the default scheme.
constexpr int kGetScheme = 8;
constexpr int kDefaultScheme = 1;
// Console (VEngineCvar007) and command records.
constexpr int kFindCommand = 13;
constexpr int kCommandCallback = 24;
// MoveData.
constexpr int kMoveVelocity = 64;
constexpr int kMoveOrigin = 156;
// The engine's calls into the game modules at a level's start.
constexpr int kServerLevelInit = 2;

constexpr float kTick = 1.0f / 60.0f;

using Factory = void* (*)(const char*, int*);

// An integer address lets offsets be added in bytes, without scaling by the size of a pointed-to
// type.
std::uintptr_t Address(const void* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

// Copies the bytes because operands inside code need not be aligned and the memory holds no object
// of type T as far as the compiler knows. T has to be a plain type that can be copied that way.
template <typename T>
T Read(std::uintptr_t address) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
    return value;
}

template <typename T>
T Field(const void* object, int offset) {
    return Read<T>(Address(object) + static_cast<std::uintptr_t>(offset));
}

// Where a relative call or jump whose 32-bit operand lies at `operand` leads.
std::uintptr_t RelativeTarget(std::uintptr_t operand) {
    // The displacement counts from the end of its own four bytes. It is signed, and a negative one
    // wraps in the unsigned sum as it should: an operand at 0x1000 holding -0x20 leads to 0x1004 -
    // 0x20 = 0xFE4.
    return operand + 4 + static_cast<std::uintptr_t>(Read<std::int32_t>(operand));
}

// Reads the object's first word on each call, so it sees a table that a hook has put in place
// since the last call.
const void* const* TableOf(const void* object) {
    return Read<const void* const*>(Address(object));
}

// The address of the function's first code byte, to which the code offsets above are added. With a
// hook in the slot it would be the hook's code instead.
std::uintptr_t SlotAddress(const void* object, int slot) {
    return Address(TableOf(object)[slot]);
}

// Only a cast: the caller has to name the right parameters and the right calling convention, as
// nothing checks them.
template <typename Function>
Function SlotOf(const void* object, int slot) {
    return reinterpret_cast<Function>(TableOf(object)[slot]);
}

// A null name turns into readable text, so a comparison fails with a message instead of building a
// string from null.
std::string Text(const char* text) {
    return text != nullptr ? text : "(null)";
}

// Writes code bytes, as a plugin patches the engine.
void WriteCode(std::uintptr_t address, const std::vector<std::uint8_t>& bytes) {
#ifdef _WIN32
    // The call has to have a place to store the old protection, which the last line puts back once
    // the bytes are written.
    DWORD old;
    VirtualProtect(reinterpret_cast<void*>(address), bytes.size(), PAGE_EXECUTE_READWRITE, &old);
    std::memcpy(reinterpret_cast<void*>(address), bytes.data(), bytes.size());
    VirtualProtect(reinterpret_cast<void*>(address), bytes.size(), old, &old);
#else
    // Protection changes by whole pages from an aligned start, so the start is rounded down and
    // the length grows by the same amount. With 4096-byte pages, five bytes at 0x1FFE give start
    // 0x1000 and length 0x1003, which covers both pages that the write touches.
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = address & ~(page - 1);
    const std::size_t length = address + bytes.size() - start;
    mprotect(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE | PROT_EXEC);
    std::memcpy(reinterpret_cast<void*>(address), bytes.data(), bytes.size());
    mprotect(reinterpret_cast<void*>(start), length, PROT_READ | PROT_EXEC);
#endif
}

// A five-byte relative jump, whose displacement counts from the byte after it. From 100 to 242
// that is 242 - 105 = 137. The result only works when placed at `from`, as the distance is fixed
// here.
std::vector<std::uint8_t> Jump(std::uintptr_t from, std::uintptr_t to) {
    const auto displacement = static_cast<std::int32_t>(to - (from + 5));
    std::vector<std::uint8_t> bytes = {0xE9, 0, 0, 0, 0};
    std::memcpy(bytes.data() + 1, &displacement, 4);
    return bytes;
}

// Networked class records as the engine conventions describe them, side by side.
struct ClassLayout {
    // All values are in bytes: positions in a class record, then in a table, then the size of one
    // property and the positions inside it. The search is the same for both modules and only this
    // description differs.
    int className, classTable, classNext;
    int tableProps, tableCount;
    int propSize, propName, propType, propOffset, propTable;
};
// The server's class record starts with the name, while the client's has eight bytes before it.
// Their properties differ as well, 84 bytes each against 60, so a layout used on the other
// module's list would read unrelated memory.
constexpr ClassLayout kServerClasses{0, 4, 8, 0, 4, 84, 48, 8, 76, 72};
constexpr ClassLayout kClientClasses{8, 12, 16, 0, 4, 60, 0, 4, 44, 40};
// The type code of a property that stands for a nested table.
constexpr int kDataTable = 6;

// The property search: the name's offset, or a nested table's offset plus the offset found in it.
std::int16_t SearchTable(std::uintptr_t table, const char* name, const ClassLayout& layout) {
    const auto props = Read<std::uintptr_t>(table + layout.tableProps);
    const auto count = Read<std::int32_t>(table + layout.tableCount);
    for (int i = 0; i < count; ++i) {
        const std::uintptr_t prop = props + static_cast<std::uintptr_t>(i * layout.propSize);
        // Offsets are stored as 32-bit values and cut to 16 bits here, the width in which the
        // search returns them.
        const auto offset = static_cast<std::int16_t>(Read<std::int32_t>(prop + layout.propOffset));
        // The name is compared before the type, so a property that holds a nested table can be
        // found by its own name too.
        if (std::strcmp(Read<const char*>(prop + layout.propName), name) == 0) {
            return offset;
        }
        if (Read<std::int32_t>(prop + layout.propType) == kDataTable) {
            const std::int16_t nested =
                SearchTable(Read<std::uintptr_t>(prop + layout.propTable), name, layout);
            // Zero means not found at every level, so the loop moves on to the next property. A
            // nested table at 100 with the name at 24 inside it gives 124.
            if (nested != 0) {
                return static_cast<std::int16_t>(offset + nested);
            }
        }
    }
    return 0;
}

std::int16_t FindProperty(const void* firstClass, const char* className, const char* name,
                          const ClassLayout& layout) {
    for (auto entry = Address(firstClass); entry != 0;
         entry = Read<std::uintptr_t>(entry + layout.classNext)) {
        // The first class of that name decides. If its table lacks the property the answer is 0,
        // the same as for an unknown class.
        if (std::strcmp(Read<const char*>(entry + layout.className), className) == 0) {
            return SearchTable(Read<std::uintptr_t>(entry + layout.classTable), name, layout);
        }
    }
    return 0;
}

// Bits least significant first, in little-endian words, as the engine's bit reader takes them.
class BitWriter {
public:
    void Write(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            // A word is added only when the last one is full, so a value may span two words. After
            // one single bit, a 32-bit value puts its low 31 bits into the first word and its top
            // bit into the second.
            if (bits % 32 == 0) {
                words.push_back(0);
            }
            words.back() |= ((value >> i) & 1u) << (bits % 32);
            ++bits;
        }
    }
    // Sends the float's bit pattern unchanged, so the decoded value can be compared exactly.
    void Float(float value) {
        std::uint32_t raw;
        std::memcpy(&raw, &value, 4);
        Write(raw, 32);
    }
    std::vector<std::uint32_t> Words() const {
        std::vector<std::uint32_t> padded = words;
        // One zero word more than was written, for a reader that loads the next word as soon as it
        // has used up the last. It also makes the result non-empty, which ReaderOver relies on
        // when it takes the first word.
        padded.push_back(0);
        return padded;
    }
    // Rounds up to whole bytes: 157 bits count as 20 bytes.
    int Bytes() const { return (bits + 7) / 8; }

private:
    std::vector<std::uint32_t> words;
    int bits = 0;
};

// The engine's bit reader: current word at 16, bits left in it at 20, next word's address at 24.
struct Reader {
    std::uint8_t bytes[36];
};

// Sets the reader up as if it had just loaded the first word: that word is current, all 32 bits
// are left, and the next address is the second word. It keeps addresses into the vector, so the
// vector must outlive the reader and must not grow. Addresses are stored in four bytes, which fits
// a 32-bit process.
Reader ReaderOver(const std::vector<std::uint32_t>& words, int byteCount) {
    Reader reader{};
    const std::uint32_t first = words[0];
    const std::int32_t left = 32;
    const std::uintptr_t next = Address(words.data() + 1);
    const std::uintptr_t begin = Address(words.data());
    const std::uintptr_t end = Address(words.data() + words.size());
    std::memcpy(reader.bytes + 12, &byteCount, 4);
    std::memcpy(reader.bytes + 16, &first, 4);
    std::memcpy(reader.bytes + 20, &left, 4);
    std::memcpy(reader.bytes + 24, &next, 4);
    std::memcpy(reader.bytes + 28, &end, 4);
    std::memcpy(reader.bytes + 32, &begin, 4);
    return reader;
}

class ClientServerStandIn : public testing::Test {
protected:
    // The game's name can be chosen by a derived fixture, because the host is built with it before
    // any test code runs.
    explicit ClientServerStandIn(const char* game = "portal2") : host(game) {}

    // Asks the module's factory for the object by its versioned name, and gives null if the module
    // has no factory.
    void* Interface(const char* module, const char* name) const {
        auto factory = host.Function<Factory>(module, "CreateInterface");
        return factory != nullptr ? factory(name, nullptr) : nullptr;
    }

    template <typename F>
    F Export(const char* module, const char* name) const {
        auto function = host.Function<F>(module, name);
        // Reports an unknown name but goes on and returns null, since a gtest assertion that stops
        // a test cannot be used in a function with a result.
        EXPECT_NE(function, nullptr) << module << " exports no " << name;
        return function;
    }

    void Run(const std::string& line) { host.RunLine(line); }

    // A level as the engine loads it; the game modules follow the engine's level.
    void StartLevel(const char* map = "sp_a1_intro1") { host.LoadMap(map); }

    // The entity list through the server tools' locator code.
    std::uintptr_t EntityList() const {
        // The operand is the list's address itself, so one read is enough. Places where code
        // refers to a pointer variable need two.
        return Read<std::uintptr_t>(SlotAddress(Interface("server", "VSERVERTOOLS001"), kEntityListLocator) +
                                    kEntityListAddress);
    }

    void* EntityAt(int index) const {
        // Index times 24 bytes from the list's start, with the pointer first in the entry. An
        // empty entry gives null. The index is not checked against the list's size.
        return Read<void*>(EntityList() + static_cast<std::uintptr_t>(index * kEntityInfoSize));
    }

    void* LookupHandle(std::int32_t handle) const {
        if (handle == -1) {
            return nullptr;
        }
        // A handle holds the index in its low 16 bits and the serial number above them, with -1
        // for no entity. Index 5 with serial 3 is 3 * 65536 + 5 = 196613, which leads to byte 120
        // of the list and compares the serial at byte 124. A handle whose serial differs from the
        // entry's gives null.
        const std::uintptr_t info =
            EntityList() + static_cast<std::uintptr_t>((handle & 0xFFFF) * kEntityInfoSize);
        return Read<std::int32_t>(info + 4) == (handle >> 16) ? Read<void*>(info) : nullptr;
    }

    // The player-by-index function through the game DLL's locator code.
    void* ServerPlayer(int index) const {
        const std::uintptr_t locator =
            SlotAddress(Interface("server", "ServerGameDLL005"), kPlayerByIndexLocator);
        // The locator is not run, only its call operand is read. The function it leads to is an
        // ordinary one without an object, so the cast has no THISCALL.
        auto playerByIndex = reinterpret_cast<void* (*)(int)>(RelativeTarget(locator + kPlayerByIndexCall));
        return playerByIndex(index);
    }

    void* ClientPlayer(int index) const {
        void* list = Interface("client", "VClientEntityList003");
        return SlotOf<void*(THISCALL*)(void*, int)>(list, kGetClientEntity)(list, index);
    }

    std::int16_t ServerProperty(const char* className, const char* name) const {
        void* gameDll = Interface("server", "ServerGameDLL005");
        // The class list comes from the game DLL's own slot at each lookup, and it has to be
        // paired with the server's layout. ClientProperty does the same with the client's list and
        // layout.
        void* classes = SlotOf<void*(THISCALL*)(void*)>(gameDll, kGetServerClassList)(gameDll);
        return FindProperty(classes, className, name, kServerClasses);
    }

    std::int16_t ClientProperty(const char* className, const char* name) const {
        void* client = Interface("client", "VClient016");
        void* classes = SlotOf<void*(THISCALL*)(void*)>(client, kGetClientClassList)(client);
        return FindProperty(classes, className, name, kClientClasses);
    }

    // The input object through the client's mouse slot code.
    std::uintptr_t InputObject() const {
        const std::uintptr_t activate = SlotAddress(Interface("client", "VClient016"), kActivateMouse);
        // Two reads: the function's code holds the address of a variable, and that variable holds
        // the pointer to the input object. This works only while the slot still leads to the
        // client's own function.
        return Read<std::uintptr_t>(Read<std::uintptr_t>(activate + kInputObjectAddress));
    }

    std::uintptr_t UserCommand(int user, int sequence, int ringOffset = kUserCommandsPortal2) const {
        // For user 1 the pointer lies at 376 + 244 = 620 in the input object.
        const auto ring = Read<std::uintptr_t>(
            InputObject() + static_cast<std::uintptr_t>(user * kPerUserInputSize + ringOffset));
        // The ring has 150 entries, so command 151 shares an entry with command 1. A caller has to
        // ask for a recent number, or it gets a later command's data.
        return ring + static_cast<std::uintptr_t>((sequence % kUserCommandCount) * kUserCommandSize);
    }

    // A HUD element as a plugin finds it: through the two calls in the "+leaderboard" callback.
    void* Element(const char* name) const {
        void* cvar = host.Function<Factory>("vstdlib", "CreateInterface")("VEngineCvar007", nullptr);
        void* command =
            SlotOf<void*(THISCALL*)(void*, const char*)>(cvar, kFindCommand)(cvar, "+leaderboard");
        // The callback is not run here. Its code is only read for the two call targets, which are
        // then called directly.
        const auto callback = Field<std::uintptr_t>(command, kCommandCallback);
        auto getHud = reinterpret_cast<void* (*)(int)>(RelativeTarget(callback + kGetHudCall));
        auto findElement = reinterpret_cast<void*(THISCALL*)(void*, const char*)>(
            RelativeTarget(callback + kFindElementCall));
        return findElement(getHud(-1), name);
    }

    float HorizontalSpeed(const void* player) const {
        const float vx = Field<float>(player, kAbsVelocity);
        const float vy = Field<float>(player, kAbsVelocity + 4);
        return std::sqrt(vx * vx + vy * vy);
    }

    std::vector<std::string> ChatLines() const { return support::ChatLines(host); }

    // gtest builds a new fixture for each test, so each has a host of its own. Hooks kept in a
    // test's local variables are undone before this host is destroyed.
    testbed::Host host;
};

// ---------------------------------------------------------------- code locations

TEST_F(ClientServerStandIn, MovementSlotZeroLeadsToTheBaseTableWithTheBaseAirMoveAndJump) {
    void* movement = Interface("server", "GameMovement001");
    ASSERT_NE(movement, nullptr);
    // Slot 0's function calls another one, and that one refers to the base class's table by
    // address. Following both steps gives the base table without an object of the base class.
    const std::uintptr_t function = RelativeTarget(SlotAddress(movement, 0) + kMovementBaseCall);
    const auto base = Read<const void* const*>(function + kMovementBaseVtableAddress);
    // The two functions that the game replaces must differ, while the two it inherits must be the
    // same. Together these show that the table found is the base of this very class and not some
    // other table.
    EXPECT_NE(base[kAirMove], TableOf(movement)[kAirMove]);
    EXPECT_NE(base[kCheckJumpButton], TableOf(movement)[kCheckJumpButton]);
    EXPECT_EQ(base[kProcessMovement], TableOf(movement)[kProcessMovement]);
    EXPECT_EQ(base[kFinishGravity], TableOf(movement)[kFinishGravity]);
}

TEST_F(ClientServerStandIn, TheGameAirMoveHoldsTheAirControlCheckAt679) {
    const std::uintptr_t airMove = SlotAddress(Interface("server", "GameMovement001"), kAirMove);
    // The check is exactly as long as the five-byte jump that the air control tests write over it,
    // and one of those tests copies these same bytes to another place.
    const std::uint8_t expected[] = {0xF3, 0x0F, 0x10, 0x50, 0x40};
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(airMove + kAirControlCheck), expected, 5), 0);
}

TEST_F(ClientServerStandIn, PlayerByIndexIsFoundThroughCodeAndLeadsToTheGlobals) {
    StartLevel();
    void* player = ServerPlayer(1);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(Text(Field<const char*>(player, kClassName)), "player");
    EXPECT_TRUE(SlotOf<bool(THISCALL*)(void*)>(player, kIsPlayer)(player));
    // Players count from 1, so index 0 has no player, although entity 0 exists as the world.
    EXPECT_EQ(ServerPlayer(0), nullptr);
    EXPECT_EQ(ServerPlayer(2), nullptr) << "one player in single player";

    const std::uintptr_t locator =
        SlotAddress(Interface("server", "ServerGameDLL005"), kPlayerByIndexLocator);
    const std::uintptr_t playerByIndex = RelativeTarget(locator + kPlayerByIndexCall);
    // The code names a variable that holds a pointer to the globals, hence one read for the
    // variable's address and one for its value.
    const auto globals = Read<std::uintptr_t>(Read<std::uintptr_t>(playerByIndex + kGlobalVarsAddress));
    EXPECT_FLOAT_EQ(Read<float>(globals + 16), kTick) << "frame time";
    EXPECT_EQ(Read<std::int32_t>(globals + 20), 1) << "max clients";
}

TEST_F(ClientServerStandIn, TheEntityListLocatorLeadsToTheWorldAndThePlayers) {
    StartLevel();
    void* world = EntityAt(0);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(Text(Field<const char*>(world, kClassName)), "worldspawn");
    EXPECT_FALSE(SlotOf<bool(THISCALL*)(void*)>(world, kIsPlayer)(world));
    EXPECT_EQ(EntityAt(1), ServerPlayer(1));
    EXPECT_NE(Read<std::int32_t>(EntityList() + 4), 0) << "a used slot has a serial number";
    // The last entry must be readable and empty, so a loop over the whole list stays inside it.
    EXPECT_EQ(EntityAt(kEntityListSize - 1), nullptr);
}

TEST_F(ClientServerStandIn, EveryEntitySharesOneInputFunction) {
    StartLevel();
    Run("@spawn challenge_mode_end_node");
    Run("@spawn logic_relay relay");
    int entities = 0;
    for (int index = 0; index < 64; ++index) {
        if (void* entity = EntityAt(index)) {
            // One function address for entities of different classes means that code placed on
            // that function sees the inputs of them all, where a hooked table slot would cover one
            // object.
            EXPECT_EQ(SlotAddress(entity, kAcceptInput), SlotAddress(EntityAt(0), kAcceptInput))
                << Text(Field<const char*>(entity, kClassName));
            ++entities;
        }
    }
    EXPECT_GE(entities, 6) << "world, player, gun, two portals, the spawned ones";
}

TEST_F(ClientServerStandIn, ClientModeLocatorLeadsToBothClientModes) {
    void* client = Interface("client", "VClient016");
    ASSERT_NE(client, nullptr);
    const std::uintptr_t function =
        RelativeTarget(SlotAddress(client, kClientModeLocator) + kGetClientModeCall);
    // The operand is the address of the array itself, so indexing it gives the two mode objects.
    const auto modes = Read<void* const*>(function + kClientModeArrayAddress);
    ASSERT_NE(modes[0], nullptr);
    ASSERT_NE(modes[1], nullptr);
    EXPECT_NE(modes[0], modes[1]);
    for (int mode = 0; mode < 2; ++mode) {
        // As large as one user command and all zero. The call may write to it, so it cannot be
        // smaller.
        char command[96] = {};
        EXPECT_TRUE(SlotOf<bool(THISCALL*)(void*, float, void*)>(modes[mode], kCreateMove)(modes[mode], kTick,
                                                                                           command));
    }
    // The locator itself runs, as the engine runs it.
    SlotOf<void(THISCALL*)(void*)>(client, kClientModeLocator)(client);
}

TEST_F(ClientServerStandIn, MouseSlotsReachTheInputObjectAsPlainFunctionsToo) {
    void* client = Interface("client", "VClient016");
    auto active = Export<bool (*)()>("client", "Testbed_Client_MouseActive");
    ASSERT_NE(InputObject(), 0u);
    EXPECT_TRUE(active());
    // Passes the input object as an ordinary argument on the stack, while the later call passes
    // the client in the register. The functions therefore cannot depend on how, or with which
    // object, they are called.
    reinterpret_cast<void (*)(std::uintptr_t)>(SlotAddress(client, kDeactivateMouse))(InputObject());
    EXPECT_FALSE(active());
    SlotOf<void(THISCALL*)(void*)>(client, kActivateMouse)(client);
    EXPECT_TRUE(active());
}

TEST_F(ClientServerStandIn, LeaderboardCallbackLeadsToTheFiveHudElements) {
    void* cvar = host.Function<Factory>("vstdlib", "CreateInterface")("VEngineCvar007", nullptr);
    void* command = SlotOf<void*(THISCALL*)(void*, const char*)>(cvar, kFindCommand)(cvar, "+leaderboard");
    ASSERT_NE(command, nullptr);
    const auto callback = Field<std::uintptr_t>(command, kCommandCallback);
    auto getHud = reinterpret_cast<void* (*)(int)>(RelativeTarget(callback + kGetHudCall));
    auto findElement =
        reinterpret_cast<void*(THISCALL*)(void*, const char*)>(RelativeTarget(callback + kFindElementCall));
    void* hud = getHud(-1);
    for (const char* name :
         {"CHUDChallengeStats", "CHUDQuickInfo", "CHudChat", "CHudMultiplayerBasicInfo", "CHudSaveStatus"}) {
        void* element = findElement(hud, name);
        ASSERT_NE(element, nullptr) << name;
        // The result does not matter here. The call shows that each element has a working function
        // in this slot.
        SlotOf<bool(THISCALL*)(void*)>(element, kShouldDraw)(element);
    }
    EXPECT_EQ(findElement(hud, "CHudNoSuchThing"), nullptr);

    void* stats = findElement(hud, "CHUDChallengeStats");
    // The element is hidden until the command's callback shows it, and the opposite command hides
    // it again.
    EXPECT_FALSE(SlotOf<bool(THISCALL*)(void*)>(stats, kShouldDraw)(stats));
    Run("+leaderboard");
    EXPECT_TRUE(SlotOf<bool(THISCALL*)(void*)>(stats, kShouldDraw)(stats))
        << "the callback found and showed it";
    Run("-leaderboard");
    EXPECT_FALSE(SlotOf<bool(THISCALL*)(void*)>(stats, kShouldDraw)(stats));
}

TEST_F(ClientServerStandIn, ChallengeStatsAndQuickInfoAnswerFromTheGame) {
    StartLevel();
    Run("@input forward 1");
    host.RunFrames(10);
    void* stats = Element("CHUDChallengeStats");
    const char* text = SlotOf<const char*(THISCALL*)(void*)>(stats, kChallengeStatsSlot)(stats);
    // Ten frames of walking leave the portals, the steps and the clock in this text at zero.
    EXPECT_EQ(Text(text), "Portals: 0  Steps: 0  Time: 0.00");
    void* quickInfo = Element("CHUDQuickInfo");
    EXPECT_TRUE(SlotOf<bool(THISCALL*)(void*)>(quickInfo, kShouldDraw)(quickInfo));
    // The element's answer follows the variable at once, without a frame in between.
    Run("crosshair 0");
    EXPECT_FALSE(SlotOf<bool(THISCALL*)(void*)>(quickInfo, kShouldDraw)(quickInfo));
}

TEST_F(ClientServerStandIn, ChatPrintfShowsAFormattedLineAndEchoesItWithoutColourCodes) {
    void* chat = Element("CHudChat");
    // A function with variable arguments takes its object on the stack like any other argument, so
    // this cast leaves THISCALL out.
    auto printf = SlotOf<void (*)(void*, int, int, const char*, ...)>(chat, kChatPrintf);
    // Marks the end of the log so far, so the transcript below holds only what the call printed.
    const std::size_t before = host.LogSize();
    printf(chat, 0, 0, "%c%s", 4, "timer: 1:23.45");
    EXPECT_EQ(ChatLines(), std::vector<std::string>{"\x04timer: 1:23.45"});
    EXPECT_EQ(host.Transcript(before), "timer: 1:23.45\n");
}

TEST_F(ClientServerStandIn, TheModulesVariablesHaveTheGamesDefaults) {
    void* cvar = host.Function<Factory>("vstdlib", "CreateInterface")("VEngineCvar007", nullptr);
    auto find = SlotOf<void*(THISCALL*)(void*, const char*)>(cvar, kFindCommand);
    // A variable's values live in its parent (byte 28); the value text is at byte 36.
    auto value = [&](const char* name) {
        // An unknown variable becomes "(none)" and fails the comparison under its own name,
        // instead of being read through null.
        void* variable = find(cvar, name);
        return variable != nullptr ? Text(Field<const char*>(Field<void*>(variable, 28), 36)) : "(none)";
    };
    const std::pair<const char*, const char*> defaults[] = {
        {"sv_gravity", "600"},
        {"sv_friction", "4"},
        {"sv_accelerate", "10"},
        {"sv_airaccelerate", "5"},
        {"sv_paintairacceleration", "5"},
        {"sv_maxspeed", "320"},
        {"sv_stopspeed", "100"},
        {"sv_maxvelocity", "3500"},
        {"sv_footsteps", "1"},
        {"sv_alternateticks", "0"},
        {"cl_forwardspeed", "175"},
        {"cl_sidespeed", "175"},
        {"cl_backspeed", "175"},
        {"cl_showpos", "0"},
        {"prevent_crouch_jump", "1"},
        {"crosshair", "1"},
        {"in_forceuser", "0"},
        {"cl_pitchdown", "89"},
        {"cl_pitchup", "89"},
    };
    for (const auto& [name, expected] : defaults) {
        EXPECT_EQ(value(name), expected) << name;
    }
    // Takes the variable away again, because a plugin also has to cope with games in which the
    // lookup finds nothing.
    Export<void (*)(const char*)>("client", "Testbed_Client_RemoveVariable")("in_forceuser");
    EXPECT_EQ(find(cvar, "in_forceuser"), nullptr) << "as in a game without it";
}

// ---------------------------------------------------------------- user commands

struct RingCase {
    const char* game;
    int ringOffset;
};

// gtest finds this function by its name and the parameter's type, and uses it to print the case in
// messages.
void PrintTo(const RingCase& ring, std::ostream* out) {
    *out << ring.game << " (ring at " << ring.ringOffset << ")";
}

class UserCommandRings : public ClientServerStandIn, public testing::WithParamInterface<RingCase> {
protected:
    // The parameter is already available during construction, so the host starts with the right
    // game.
    UserCommandRings() : ClientServerStandIn(GetParam().game) {}
};

TEST_P(UserCommandRings, EachInputStepFillsTheUsersRingAtItsSequenceNumber) {
    StartLevel();
    Run("@input forward 1 buttons jump");
    host.RunFrames(3);
    const int sequence = Export<int (*)()>("client", "Testbed_Client_LastSequence")();
    ASSERT_GE(sequence, 3);
    const std::uintptr_t command = UserCommand(0, sequence, GetParam().ringOffset);
    // Each entry stores its own number, which tells the wanted command from an older one in the
    // same entry.
    EXPECT_EQ(Read<std::int32_t>(command + 4), sequence);
    EXPECT_FLOAT_EQ(Read<float>(command + 24), 175.0f) << "forward move";
    EXPECT_EQ(Read<std::int32_t>(command + 36), 0x2 | 0x8) << "jump and forward";
    // The step before is still in the ring, so a step must fill only its own entry.
    EXPECT_EQ(Read<std::int32_t>(UserCommand(0, sequence - 1, GetParam().ringOffset) + 4), sequence - 1);
    const int other =
        GetParam().ringOffset == kUserCommandsPortal2 ? kUserCommandsMoved : kUserCommandsPortal2;
    // The position used by the other games has to be zero. A plugin with the wrong offset then
    // finds no ring, instead of one that seems to work.
    EXPECT_EQ(Read<std::uintptr_t>(InputObject() + static_cast<std::uintptr_t>(other)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Games, UserCommandRings,
                         testing::Values(RingCase{"portal2", kUserCommandsPortal2},
                                         RingCase{"aperturetag", kUserCommandsMoved},
                                         RingCase{"twtm", kUserCommandsMoved},
                                         RingCase{"mel", kUserCommandsPortal2},
                                         RingCase{"reloaded", kUserCommandsPortal2}),
                         [](const auto& info) { return std::string(info.param.game); });

TEST_F(ClientServerStandIn, SecondSplitScreenUserHasARingOfItsOwn) {
    // The second slot is assigned before the level is loaded, so both users are there from its
    // first frame.
    Export<void (*)(int)>("engine", "Testbed_Engine_SetSecondSlot")(1);
    StartLevel("mp_coop_lobby_3");
    Run("@input 1 side -1");
    host.RunFrames(2);
    const int sequence = Export<int (*)()>("client", "Testbed_Client_LastSequence")();
    EXPECT_FLOAT_EQ(Read<float>(UserCommand(1, sequence) + 28), -175.0f) << "side move";
    EXPECT_EQ(Read<std::int32_t>(UserCommand(1, sequence) + 36), 0x200) << "move left";
    // The first user's entry with the same number shows no side move, so the input reached one
    // user only.
    EXPECT_FLOAT_EQ(Read<float>(UserCommand(0, sequence) + 28), 0.0f);
    // User 1 controls player 2, as players count from 1. At yaw 0 a side move runs along y, the
    // second float of the velocity.
    EXPECT_GT(std::fabs(Field<float>(ServerPlayer(2), kAbsVelocity + 4)), 0.0f) << "the second player moves";
}

TEST_F(ClientServerStandIn, DecodeUserCommandReadsAChangeFromThePreviousCommand) {
    StartLevel();
    host.RunFrames(1);
    // One past the newest command, so the entry before it is the one that the changes are counted
    // from.
    const int sequence = Export<int (*)()>("client", "Testbed_Client_LastSequence")() + 1;
    const std::uintptr_t previous = UserCommand(0, sequence - 1);
    const std::int32_t previousTick = Read<std::int32_t>(previous + 8);

    // Each field starts with one bit that says whether a value follows. Without a value the field
    // keeps the previous command's, except the tick count, which goes up by one. The fields below
    // add up to 157 bits, so the reader is told of 20 bytes.
    BitWriter bits;
    bits.Write(1, 1), bits.Write(static_cast<std::uint32_t>(sequence), 32);   // command number
    bits.Write(0, 1);                                                         // tick count: previous + 1
    bits.Write(0, 1), bits.Write(1, 1), bits.Float(90.5f), bits.Write(0, 1);  // view: yaw only
    bits.Write(1, 1), bits.Float(175.0f), bits.Write(0, 1), bits.Write(0, 1); // forward only
    bits.Write(1, 1), bits.Write(0x2 | 0x8, 32);                              // buttons
    bits.Write(0, 1), bits.Write(0, 1);                                       // impulse, weapon
    // Negative counts travel as 16-bit two's complement: -5 is sent as 65531 and read back as a
    // signed value below.
    bits.Write(1, 1), bits.Write(static_cast<std::uint16_t>(-5), 16);         // mouse dx
    bits.Write(0, 1);                                                         // mouse dy
    // Kept in a variable of its own because the reader points into it until the decoding is done.
    std::vector<std::uint32_t> words = bits.Words();
    Reader reader = ReaderOver(words, bits.Bytes());

    auto input = reinterpret_cast<void*>(InputObject());
    SlotOf<void(THISCALL*)(void*, int, void*, int)>(input, kDecodeUserCommand)(input, 0, &reader, sequence);
    const std::uintptr_t command = UserCommand(0, sequence);
    EXPECT_EQ(Read<std::int32_t>(command + 4), sequence);
    EXPECT_EQ(Read<std::int32_t>(command + 8), previousTick + 1);
    EXPECT_FLOAT_EQ(Read<float>(command + 16), 90.5f);
    EXPECT_FLOAT_EQ(Read<float>(command + 24), 175.0f);
    EXPECT_EQ(Read<std::int32_t>(command + 36), 0xA);
    EXPECT_EQ(Read<std::int16_t>(command + 56), -5);
    // No value was sent for this field, so it has to equal the previous command's.
    EXPECT_EQ(Read<std::int16_t>(command + 58), Read<std::int16_t>(previous + 58));
}

// ---------------------------------------------------------------- hooks see every step

// Forwarders that count calls and pass them to what the table held before.
struct Counted {
    // The forwarders are free functions with no room for data of their own, so all hooks share
    // these. Only one counted hook can be active at a time. Installing one resets the count and
    // the original, but leaves the last values as they were.
    static inline int calls = 0;
    static inline const void* original = nullptr;
    static inline float lastForward = 0.0f;
    static inline std::int32_t lastCommandNumber = 0;
};

bool THISCALL CountCreateMove(void* self, float frameTime, std::uint8_t* command) {
    ++Counted::calls;
    // Read before the call is passed on, so these are the values with which the client calls the
    // mode.
    Counted::lastCommandNumber = Read<std::int32_t>(Address(command) + 4);
    Counted::lastForward = Read<float>(Address(command) + 24);
    return reinterpret_cast<bool(THISCALL*)(void*, float, std::uint8_t*)>(Counted::original)(self, frameTime,
                                                                                             command);
}

void THISCALL CountProcessMovement(void* self, void* player, std::uint8_t* move) {
    ++Counted::calls;
    // The original runs first, because the velocity read afterwards is meant to be the result of
    // the step. It is kept in the same field that the other forwarder uses for the forward move.
    reinterpret_cast<void(THISCALL*)(void*, void*, std::uint8_t*)>(Counted::original)(self, player, move);
    Counted::lastForward = Read<float>(Address(move) + kMoveVelocity);
}

void THISCALL CountGameFrame(void* self, bool simulating) {
    ++Counted::calls;
    reinterpret_cast<void(THISCALL*)(void*, bool)>(Counted::original)(self, simulating);
}

// Gives an object a private copy of its table with one slot replaced, as a plugin hooks it.
class PrivateTable {
public:
    // `size` entries are read from the original table, so it must not exceed the table's real
    // length, and it must be larger than `slot`.
    PrivateTable(void* object, int slot, const void* replacement, int size = 64)
        : object(object), original(TableOf(object)), copy(original, original + size) {
        Counted::calls = 0;
        Counted::original = copy[static_cast<std::size_t>(slot)];
        copy[static_cast<std::size_t>(slot)] = replacement;
        const void* const* table = copy.data();
        // Only the object's first word changes, so other objects that share the original table are
        // not affected. The copy must not be resized afterwards, or the object would point to
        // freed memory.
        std::memcpy(object, &table, sizeof(table));
    }
    // Puts back the table that was there at construction. Two hooks on one object therefore have
    // to end in the reverse order of their start, as local variables do.
    ~PrivateTable() { std::memcpy(object, &original, sizeof(original)); }

private:
    void* object;
    // Has to stand before `copy`: members are initialised in the order of their declaration, and
    // the copy is made from this pointer.
    const void* const* original;
    std::vector<const void*> copy;
};

// The host's capture, cut into its "[module]" sections.
std::map<std::string, std::string> CaptureSections(const testbed::Host& host) {
    std::map<std::string, std::string> sections;
    std::istringstream lines(host.Capture());
    std::string module;
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            module = line.substr(1, line.size() - 2);
        } else {
            // A section comes into being with its first line, so a header with nothing below it
            // leaves no entry. Lines ahead of the first header are collected under an empty name.
            sections[module] += line + "\n";
        }
    }
    return sections;
}

// A hook a plugin left on any object it hooks in these modules shows in that module's part of the
// capture, and only there.
TEST_F(ClientServerStandIn, TheCaptureSeesATableLeftHookedInEveryOtherModule) {
    const std::uintptr_t modeFunction = RelativeTarget(
        SlotAddress(Interface("client", "VClient016"), kClientModeLocator) + kGetClientModeCall);
    void* const* modes = Read<void* const*>(modeFunction + kClientModeArrayAddress);
    void* schemes = Interface("vgui2", "VGUI_Scheme010");
    void* scheme = SlotOf<void*(THISCALL*)(void*, int)>(schemes, kGetScheme)(schemes, kDefaultScheme);
    struct Case {
        const char* module;
        const char* name;
        void* object;
        // The length of the object's table, which the private copy takes whole.
        int slots;
    } cases[] = {
        {"client", "VClient016", Interface("client", "VClient016"), 64},
        {"client", "VClientEntityList003", Interface("client", "VClientEntityList003"), 16},
        {"client", "GameMovement001", Interface("client", "GameMovement001"), 64},
        {"client", "input object", reinterpret_cast<void*>(InputObject()), 64},
        {"client", "first client mode", modes[0], 40},
        {"client", "second client mode", modes[1], 40},
        {"client", "chat element", Element("CHudChat"), 32},
        {"client", "save status element", Element("CHudSaveStatus"), 32},
        {"inputsystem", "InputSystemVersion001", Interface("inputsystem", "InputSystemVersion001"), 50},
        {"materialsystem", "VMaterialSystem080", Interface("materialsystem", "VMaterialSystem080"), 100},
        {"vgui2", "VGUI_Scheme010", schemes, 30},
        {"vgui2", "default scheme", scheme, 40},
        {"vguimatsurface", "VGUI_Surface031", Interface("vguimatsurface", "VGUI_Surface031"), 170},
    };
    // One capture from before the first hook serves as the reference for all cases, so each hook
    // has to leave no trace behind.
    const auto before = CaptureSections(host);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.object, nullptr);
        ASSERT_TRUE(before.contains(c.module));
        {
            // Replaces the last slot of the full table, so a capture that looked at only part of a
            // table would miss it. For a table of 16 entries that is slot 15.
            PrivateTable hook(c.object, c.slots - 1, reinterpret_cast<const void*>(&CountGameFrame), c.slots);
            auto hooked = CaptureSections(host);
            EXPECT_NE(hooked[c.module], before.at(c.module));
            // Puts the old text in place of the one section that may differ. If the two maps are
            // then equal, no other section has changed.
            hooked[c.module] = before.at(c.module);
            EXPECT_EQ(hooked, before) << "only the module's own part changes";
        }
        // The hook ended with the block above, so the object has its own table again and the
        // capture must match in full.
        EXPECT_EQ(CaptureSections(host), before);
    }
}

TEST_F(ClientServerStandIn, ClientModeCreateMoveSeesEachCommandThroughTheCurrentTable) {
    StartLevel();
    const std::uintptr_t function = RelativeTarget(
        SlotAddress(Interface("client", "VClient016"), kClientModeLocator) + kGetClientModeCall);
    // The first of the two modes, which the client uses for this player's commands.
    void* mode = Read<void* const*>(function + kClientModeArrayAddress)[0];
    PrivateTable hook(mode, kCreateMove, reinterpret_cast<const void*>(&CountCreateMove), 40);
    Run("@input forward 0.5");
    host.RunFrames(4);
    // Exactly one call for each frame: the client looks the function up in the object's current
    // table each time.
    EXPECT_EQ(Counted::calls, 4);
    EXPECT_EQ(Counted::lastCommandNumber, Export<int (*)()>("client", "Testbed_Client_LastSequence")());
    // Half of the forward speed of 175.
    EXPECT_FLOAT_EQ(Counted::lastForward, 87.5f);
}

TEST_F(ClientServerStandIn, ServerMovementAndGameFrameRunThroughTheCurrentTables) {
    StartLevel();
    Run("@input forward 1");
    {
        // The block ends this hook before the next one starts, because both use the shared
        // counters.
        PrivateTable hook(Interface("server", "GameMovement001"), kProcessMovement,
                          reinterpret_cast<const void*>(&CountProcessMovement));
        host.RunFrames(5);
        EXPECT_EQ(Counted::calls, 5);
        // The player starts at rest, so a speed above zero can only have come from the steps the
        // forwarder passed on.
        EXPECT_GT(Counted::lastForward, 0.0f) << "the movement record's velocity after the step";
    }
    {
        PrivateTable hook(Interface("server", "ServerGameDLL005"), kGameFrame,
                          reinterpret_cast<const void*>(&CountGameFrame), 48);
        host.RunFrames(3);
        EXPECT_EQ(Counted::calls, 3);
    }
}

TEST_F(ClientServerStandIn, TheMovementObjectHoldsThePlayerAndTheMoveDuringAStep) {
    StartLevel();
    void* movement = Interface("server", "GameMovement001");
    host.RunFrames(2);
    // Read after the frames have ended, so the object has to keep the last step's player and move
    // instead of clearing them.
    EXPECT_EQ(Field<void*>(movement, kMovementPlayer), ServerPlayer(1));
    EXPECT_NE(Field<void*>(movement, kMovementMoveData), nullptr);
}

// ---------------------------------------------------------------- property tables

struct PropertyCase {
    // Chooses the module whose class list is searched. The same name may lie at different offsets
    // in the two modules, so some appear twice below.
    bool server;
    const char* className;
    const char* name;
};

const PropertyCase kProperties[] = {
    {false, "CBasePlayer", "m_vecVelocity[0]"},
    {false, "CBasePlayer", "m_vecViewOffset[0]"},
    {false, "CBasePlayer", "m_hGroundEntity"},
    {false, "CBasePlayer", "m_iBonusChallenge"},
    {false, "CPortal_Player", "m_StatsThisLevel"},
    {true, "CBasePlayer", "m_nWaterLevel"},
    {true, "CBasePlayer", "m_iName"},
    {true, "CBasePlayer", "m_vecVelocity[0]"},
    {true, "CBasePlayer", "m_fFlags"},
    {true, "CBasePlayer", "m_flMaxspeed"},
    {true, "CBasePlayer", "m_vecViewOffset[0]"},
    {true, "CBasePlayer", "m_hGroundEntity"},
    {true, "CBasePlayer", "m_bDucked"},
    {true, "CBasePlayer", "m_flFriction"},
    {true, "CBasePlayer", "m_nTickBase"},
    {true, "CPortal_Player", "m_InAirState"},
    {true, "CPortal_Player", "m_StatsThisLevel"},
    {true, "CPortal_Player", "iNumPortalsPlaced"},
    {true, "CPortal_Player", "m_hActiveWeapon"},
    {true, "CProp_Portal", "m_bActivated"},
    {true, "CProp_Portal", "m_bIsPortal2"},
    {true, "CWeaponPortalgun", "m_bCanFirePortal1"},
    {true, "CWeaponPortalgun", "m_bCanFirePortal2"},
    {true, "CWeaponPortalgun", "m_hPrimaryPortal"},
    {true, "CWeaponPortalgun", "m_hSecondaryPortal"},
    {true, "CWeaponPortalgun", "m_iPortalLinkageGroupID"},
};

TEST_F(ClientServerStandIn, AllTwentySixPropertiesAreFoundAndDistinctPerClass) {
    for (const PropertyCase& property : kProperties) {
        const std::int16_t offset = property.server ? ServerProperty(property.className, property.name)
                                                    : ClientProperty(property.className, property.name);
        // Zero is the search's answer for not found, so any positive offset means that the name
        // exists.
        EXPECT_GT(offset, 0) << property.className << "::" << property.name;
    }
    EXPECT_EQ(ServerProperty("CBasePlayer", "m_NoSuchThing"), 0);
    EXPECT_EQ(ServerProperty("CNoSuchClass", "m_fFlags"), 0);
    // The derived class reaches the flags through a nested table, so the offsets added on the way
    // must come out at the base class's own value.
    EXPECT_EQ(ServerProperty("CPortal_Player", "m_fFlags"), ServerProperty("CBasePlayer", "m_fFlags"))
        << "found through the base class's table";
}

TEST_F(ClientServerStandIn, ServerPropertiesReadTheStandingPlayer) {
    StartLevel();
    host.RunFrames(5);
    void* player = ServerPlayer(1);
    ASSERT_NE(player, nullptr);
    auto at = [&](const char* className, const char* name) { return ServerProperty(className, name); };
    EXPECT_EQ(Field<std::int32_t>(player, at("CBasePlayer", "m_fFlags")) & 1, 1) << "on the ground";
    EXPECT_EQ(Field<float>(player, at("CBasePlayer", "m_flMaxspeed")), 175.0f);
    // The property names the vector's first float, and 8 bytes on lies the third, the height.
    EXPECT_EQ(Field<float>(player, at("CBasePlayer", "m_vecViewOffset[0]") + 8), 64.0f);
    EXPECT_EQ(Field<float>(player, at("CBasePlayer", "m_flFriction")), 1.0f);
    EXPECT_EQ(Field<std::int32_t>(player, at("CBasePlayer", "m_nTickBase")), 5) << "one command per frame";
    EXPECT_EQ(Field<std::uint8_t>(player, at("CBasePlayer", "m_bDucked")), 0);
    EXPECT_EQ(Field<std::uint8_t>(player, at("CBasePlayer", "m_nWaterLevel")), 0);
    EXPECT_EQ(Field<std::int32_t>(player, at("CPortal_Player", "m_InAirState")), 0);
    EXPECT_EQ(LookupHandle(Field<std::int32_t>(player, at("CBasePlayer", "m_hGroundEntity"))), EntityAt(0))
        << "standing on the world";

    // From here the handles are followed step by step: player to gun, gun to its two portals. Each
    // result is asserted because the next reads go through it.
    void* gun = LookupHandle(Field<std::int32_t>(player, at("CPortal_Player", "m_hActiveWeapon")));
    ASSERT_NE(gun, nullptr);
    EXPECT_EQ(Text(Field<const char*>(gun, kClassName)), "weapon_portalgun");
    EXPECT_EQ(Field<std::uint8_t>(gun, at("CWeaponPortalgun", "m_bCanFirePortal1")), 1);
    EXPECT_EQ(Field<std::uint8_t>(gun, at("CWeaponPortalgun", "m_bCanFirePortal2")), 1);
    EXPECT_EQ(Field<std::uint8_t>(gun, at("CWeaponPortalgun", "m_iPortalLinkageGroupID")), 0);
    void* blue = LookupHandle(Field<std::int32_t>(gun, at("CWeaponPortalgun", "m_hPrimaryPortal")));
    void* orange = LookupHandle(Field<std::int32_t>(gun, at("CWeaponPortalgun", "m_hSecondaryPortal")));
    ASSERT_NE(blue, nullptr);
    ASSERT_NE(orange, nullptr);
    EXPECT_EQ(Field<std::uint8_t>(blue, at("CProp_Portal", "m_bIsPortal2")), 0);
    EXPECT_EQ(Field<std::uint8_t>(orange, at("CProp_Portal", "m_bIsPortal2")), 1);
    // The portal entities exist before a portal is placed, and this flag tells the two states
    // apart.
    EXPECT_EQ(Field<std::uint8_t>(orange, at("CProp_Portal", "m_bActivated")), 0);

    Run("@portal 0 orange 10 20 30");
    EXPECT_EQ(Field<std::uint8_t>(orange, at("CProp_Portal", "m_bActivated")), 1);
    EXPECT_EQ(Field<float>(orange, kAbsOrigin + 8), 30.0f);
    EXPECT_EQ(Field<std::int32_t>(player, at("CPortal_Player", "iNumPortalsPlaced")), 1);
    // The statistics block is read at byte 4 for the portals placed, and it has to agree with the
    // separate counter above.
    EXPECT_EQ(Field<std::int32_t>(player, at("CPortal_Player", "m_StatsThisLevel") + 4), 1)
        << "portals placed";

    Run("@spawn logic_relay relay");
    void* relay = nullptr;
    for (int index = 0; index < 64 && relay == nullptr; ++index) {
        void* entity = EntityAt(index);
        relay = entity != nullptr && Text(Field<const char*>(entity, kClassName)) == "logic_relay" ? entity
                                                                                                   : nullptr;
    }
    ASSERT_NE(relay, nullptr);
    // The name lies in the part that all entities have in common, so the offset found through the
    // player's class is valid for a relay as well.
    EXPECT_EQ(Text(Field<const char*>(relay, at("CBasePlayer", "m_iName"))), "relay")
        << "the base entity's name";
}

TEST_F(ClientServerStandIn, PlayerRecordsHoldTheirFixedFields) {
    StartLevel();
    host.RunFrames(2);
    void* player = ServerPlayer(1);
    // 218 is not a multiple of four, so this is an unaligned read, which Read's copying allows.
    EXPECT_EQ(Field<std::int32_t>(player, kMoveType), 2) << "walking: the word reads the move type";
    // The player holds only a pointer to the surface's record, and the factor lies in that record.
    EXPECT_EQ(Field<float>(Field<void*>(player, kSurfaceData), kJumpFactor), 1.0f);
    EXPECT_EQ(Field<float>(player, kSurfaceFriction), 1.0f);
    EXPECT_EQ(Field<float>(player, kGravity), 0.0f) << "0: the world's gravity";
    EXPECT_EQ(Field<std::int32_t>(player, kPortalLocal + kTractorBeam), -1);
    EXPECT_EQ(Field<std::int32_t>(player, kPortalLocal + kTractorBeamCount), 0);
    Run("@player 0 pos 5 6 7");
    // A frame has to run before the physics shadows are compared with the position that the player
    // was moved to.
    host.RunFrames(1);
    for (int offset : {kShadowStand, kShadowCrouch}) {
        void* shadow = Field<void*>(player, offset);
        ASSERT_NE(shadow, nullptr);
        float position[3];
        float angles[3];
        // Writes three floats through each pointer, so both arrays are needed even though only the
        // position is compared.
        SlotOf<void(THISCALL*)(void*, float*, float*)>(shadow, kPhysicsGetPosition)(shadow, position, angles);
        EXPECT_EQ(position[0], Field<float>(player, kAbsOrigin));
        EXPECT_EQ(position[1], Field<float>(player, kAbsOrigin + 4));
    }
    void* stand = Field<void*>(player, kShadowStand);
    EXPECT_TRUE(SlotOf<bool(THISCALL*)(void*)>(stand, kPhysicsIsCollisionEnabled)(stand));
}

TEST_F(ClientServerStandIn, ClientPropertiesFollowTheServer) {
    StartLevel();
    Run("@input forward 1");
    host.RunFrames(10);
    void* server = ServerPlayer(1);
    void* client = ClientPlayer(1);
    ASSERT_NE(client, nullptr);
    auto at = [&](const char* name) { return ClientProperty("CBasePlayer", name); };
    // Compared exactly and not within a tolerance: the client is to hold the server's value, not
    // one of its own calculation.
    EXPECT_EQ(Field<float>(client, at("m_vecVelocity[0]")), Field<float>(server, kAbsVelocity));
    EXPECT_GT(Field<float>(client, at("m_vecVelocity[0]")), 0.0f);
    EXPECT_EQ(Field<float>(client, at("m_vecViewOffset[0]") + 8), 64.0f);
    EXPECT_NE(Field<std::int32_t>(client, at("m_hGroundEntity")), -1);
    EXPECT_EQ(Field<std::int32_t>(client, at("m_iBonusChallenge")), 0);
    const std::int16_t stats = ClientProperty("CPortal_Player", "m_StatsThisLevel");
    EXPECT_GT(Field<float>(client, stats + 8), 0.0f) << "distance travelled";
    // Each module has its own offset for the same statistics block, so the server's is looked up
    // separately.
    EXPECT_EQ(Field<float>(client, stats + 8),
              Field<float>(server, ServerProperty("CPortal_Player", "m_StatsThisLevel") + 8));
    EXPECT_EQ(Field<float>(client, kClientAbsOrigin), Field<float>(server, kAbsOrigin));
    EXPECT_EQ(Field<float>(client, kClientAbsAngles + 4), Field<float>(server, kAbsRotation + 4));
}

// ---------------------------------------------------------------- simulation

TEST_F(ClientServerStandIn, AJumpReachesTheClosedFormHeightAndAirTime) {
    StartLevel();
    // Lets the player settle on the floor first, because a jump needs ground to start from.
    host.RunFrames(2);
    void* player = ServerPlayer(1);
    const std::int16_t ground = ServerProperty("CBasePlayer", "m_hGroundEntity");
    Run("@input buttons jump");
    float peak = 0.0f;
    int airborne = 0;
    for (int frame = 0; frame < 120; ++frame) {
        host.RunFrames(1);
        peak = std::max(peak, Field<float>(player, kAbsOrigin + 8));
        // The ground handle is -1 in the air. Counting starts when the player leaves the floor,
        // and the loop ends at the first landing, so a landing before the jump cannot end it
        // early.
        if (Field<std::int32_t>(player, ground) == -1) {
            ++airborne;
        } else if (airborne > 0) {
            break;
        }
    }
    // v0 = sqrt(2 g h) with h = 21 and g = 600: the peak is h, the time in the air 2 v0 / g.
    const float v0 = std::sqrt(2.0f * 600.0f * 21.0f);
    // With v0 at about 158.7 the flight lasts about 0.53 s, or 32 ticks. The tolerances leave room
    // for a simulation that moves in whole ticks.
    EXPECT_NEAR(peak, 21.0f, 1.5f);
    EXPECT_NEAR(static_cast<float>(airborne) * kTick, 2.0f * v0 / 600.0f, 3.0f * kTick);
    EXPECT_EQ(Field<float>(player, kAbsOrigin + 8), 0.0f) << "back on the floor";
    // Longer than one flight of 32 ticks: a player who jumped again on landing would be some eight
    // ticks into the next jump at this point.
    host.RunFrames(40);
    EXPECT_EQ(Field<float>(player, kAbsOrigin + 8), 0.0f) << "a held jump button does not jump again";
}

TEST_F(ClientServerStandIn, GroundAccelerationReachesTheMaximumSpeedAndHoldsIt) {
    StartLevel();
    Run("@input forward 1");
    void* player = ServerPlayer(1);
    float previous = 0.0f;
    int reached = -1;
    for (int frame = 1; frame <= 60; ++frame) {
        host.RunFrames(1);
        const float speed = HorizontalSpeed(player);
        // Speed may only rise and may not pass the limit at any frame, which a check of the final
        // value alone would not show.
        EXPECT_GE(speed, previous - 1e-3f) << "frame " << frame;
        EXPECT_LE(speed, 175.0f + 1e-3f) << "frame " << frame;
        // Keeps the first frame at full speed. It stays at -1 if that is not reached, and then
        // fails the lower bound.
        if (reached < 0 && std::fabs(speed - 175.0f) < 1e-3f) {
            reached = frame;
        }
        previous = speed;
    }
    // Each tick adds at most accelerate x wish speed x tick = 10 x 175 / 60 = 29.2 after friction
    // takes its share, so the speed needs at least six ticks.
    EXPECT_GE(reached, 6);
    EXPECT_LE(reached, 15);
    EXPECT_NEAR(HorizontalSpeed(player), 175.0f, 1e-3f);

    Run("@input stop");
    host.RunFrames(60);
    // Exactly zero is expected, not a small remainder that fades without end.
    EXPECT_EQ(HorizontalSpeed(player), 0.0f) << "friction stops the player";
}

TEST_F(ClientServerStandIn, DuckingTakesItsTimeAndSlowsTheWalk) {
    StartLevel();
    void* player = ServerPlayer(1);
    const std::int16_t ducked = ServerProperty("CBasePlayer", "m_bDucked");
    const std::int16_t view = ServerProperty("CBasePlayer", "m_vecViewOffset[0]");
    Run("@input buttons duck");
    host.RunFrames(12);
    EXPECT_EQ(Field<std::uint8_t>(player, ducked), 0) << "still ducking after 0.2 s";
    // Together with the 12 frames above this makes 25, or about 0.42 s, by which time ducking has
    // to be complete.
    host.RunFrames(13);
    EXPECT_EQ(Field<std::uint8_t>(player, ducked), 1);
    EXPECT_EQ(Field<float>(player, view + 8), 28.0f);
    // This line names no buttons, and yet the speed expected below is a third of the walk, 175 / 3
    // = 58.3, so the duck button stays held from before.
    Run("@input forward 1");
    host.RunFrames(60);
    EXPECT_NEAR(HorizontalSpeed(player), 175.0f / 3.0f, 0.01f);
    Run("@input buttons duck,jump");
    host.RunFrames(5);
    EXPECT_EQ(Field<float>(player, kAbsOrigin + 8), 0.0f) << "the game refuses a jump while fully ducked";
}

class AirControl : public ClientServerStandIn {
protected:
    // The horizontal velocity after a few airborne ticks of holding back against a velocity of
    // `speed` along x.
    float AfterHoldingBack(float speed) {
        // The level is loaded here, so a test has to patch the code before it calls this function.
        StartLevel();
        // High enough to stay in the air: five ticks of falling from rest cover about two units.
        // Ground friction would otherwise slow the player and hide what the keys do.
        Run("@player 0 pos 0 0 500");
        Run("@player 0 vel " + std::to_string(speed) + " 0 0");
        // The view is at yaw 0, so holding back pushes against the velocity along x.
        Run("@input forward -1");
        host.RunFrames(5);
        return Field<float>(ServerPlayer(1), kAbsVelocity);
    }
};

TEST_F(AirControl, AboveTheLimitTheKeysCannotPushAgainstTheVelocity) {
    // Exactly the starting speed, as the keys must add nothing at all. With the next test this
    // places the limit between 250 and 400.
    EXPECT_EQ(AfterHoldingBack(400.0f), 400.0f);
}

TEST_F(AirControl, BelowTheLimitTheKeysSlowThePlayer) {
    EXPECT_LT(AfterHoldingBack(250.0f), 250.0f - 10.0f);
}

TEST_F(AirControl, SkippingToTheContinuationDropsTheLimit) {
    const std::uintptr_t airMove = SlotAddress(Interface("server", "GameMovement001"), kAirMove);
    const std::uintptr_t check = airMove + kAirControlCheck;
    // The jump replaces the five bytes of the check and lands 142 bytes further on, a displacement
    // of 142 - 5 = 137. The check no longer runs, and the keys work against 400 as they do against
    // 250.
    WriteCode(check, Jump(check, check + kAirControlSkip));
    EXPECT_LT(AfterHoldingBack(400.0f), 400.0f - 10.0f);
}

TEST_F(AirControl, RunningTheCheckElsewhereAndComingBackKeepsTheLimit) {
    const std::uintptr_t airMove = SlotAddress(Interface("server", "GameMovement001"), kAirMove);
    const std::uintptr_t check = airMove + kAirControlCheck;
    // A trampoline: the five bytes of the check, then back right after them.
    std::vector<std::uint8_t> code = {0xF3, 0x0F, 0x10, 0x50, 0x40};
#ifdef _WIN32
    auto* trampoline = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
#else
    auto* trampoline = static_cast<std::uint8_t*>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
#endif
    // Worked out for its final place five bytes into the trampoline, not for the vector in which
    // the code is put together, since the displacement depends on where the jump lies.
    std::vector<std::uint8_t> back = Jump(Address(trampoline) + 5, check + 5);
    code.insert(code.end(), back.begin(), back.end());
    std::memcpy(trampoline, code.data(), code.size());
    // Comes after the trampoline has been filled, so the air move leads to finished code from the
    // moment it is changed.
    WriteCode(check, Jump(check, Address(trampoline)));
    // The check gives the same answer when run from the other place, so it must not depend on its
    // own address, and the code after it has to work when entered by a jump.
    EXPECT_EQ(AfterHoldingBack(400.0f), 400.0f);
}

TEST_F(ClientServerStandIn, TheBaseAirMoveHasNoLimit) {
    StartLevel();
    void* movement = Interface("server", "GameMovement001");
    const std::uintptr_t function = RelativeTarget(SlotAddress(movement, 0) + kMovementBaseCall);
    const auto base = Read<const void* const*>(function + kMovementBaseVtableAddress);
    // Puts the base class's own function into the game's table, so the base air move runs on the
    // game's object. Nothing is counted here, and the helper only swaps the slot and restores it.
    PrivateTable hook(movement, kAirMove, base[kAirMove]);
    Run("@player 0 pos 0 0 500");
    Run("@player 0 vel 400 0 0");
    Run("@input forward -1");
    host.RunFrames(5);
    EXPECT_LT(Field<float>(ServerPlayer(1), kAbsVelocity), 390.0f);
}

TEST_F(ClientServerStandIn, TheBaseJumpTestAllowsAJumpWhileDucked) {
    StartLevel();
    void* movement = Interface("server", "GameMovement001");
    const std::uintptr_t function = RelativeTarget(SlotAddress(movement, 0) + kMovementBaseCall);
    const auto base = Read<const void* const*>(function + kMovementBaseVtableAddress);
    Run("@input buttons duck");
    // More than the 25 frames after which the player is fully ducked. Before that the refusal of a
    // jump would not be tested.
    host.RunFrames(30);
    // Installed once the player is down, so only the jump test differs from the ducking test
    // above, in which the same keys leave the player on the floor.
    PrivateTable hook(movement, kCheckJumpButton, base[kCheckJumpButton]);
    Run("@input buttons duck,jump");
    host.RunFrames(5);
    EXPECT_GT(Field<float>(ServerPlayer(1), kAbsOrigin + 8), 5.0f);
}

TEST_F(ClientServerStandIn, TheJumpFactorAndEntityGravityShapeTheJump) {
    StartLevel();
    Run("@player 0 jumpfactor 2");
    Run("@player 0 gravity 0.5");
    Run("@input buttons jump");
    float peak = 0.0f;
    // With twice the impulse, about 317, and a gravity of 300 the flight takes some 2.1 s, or 127
    // ticks, well within this loop. It need not stop at the landing, as a held button does not
    // jump again.
    for (int frame = 0; frame < 400; ++frame) {
        host.RunFrames(1);
        peak = std::max(peak, Field<float>(ServerPlayer(1), kAbsOrigin + 8));
    }
    // The impulse doubles and the fall slows by half: h = (2 v0)^2 / (2 g / 2) = 8 x 21.
    EXPECT_NEAR(peak, 8.0f * 21.0f, 8.0f);
}

TEST_F(ClientServerStandIn, ServerVariablesChangeTheMovement) {
    StartLevel();
    // Below the 175 that the forward key asks for, so this variable alone sets the final speed.
    Run("sv_maxspeed 100");
    Run("@input forward 1");
    host.RunFrames(30);
    EXPECT_NEAR(HorizontalSpeed(ServerPlayer(1)), 100.0f, 1e-3f);
}

TEST_F(ClientServerStandIn, TheViewGoesThroughTheFirstClientMode) {
    StartLevel();
    Run("@input view 10 45");
    host.RunFrames(2);
    // Room for the view record that the client copies out. The field of view is read at byte 104,
    // the origin at 112 and the angles at 124.
    std::uint8_t view[256];
    ASSERT_TRUE(Export<bool (*)(int, void*)>("client", "Testbed_Client_LastView")(0, view));
    float origin[3];
    float angles[3];
    std::memcpy(origin, view + 112, sizeof(origin));
    std::memcpy(angles, view + 124, sizeof(angles));
    EXPECT_EQ(origin[2], 64.0f) << "eye height";
    EXPECT_EQ(angles[0], 10.0f);
    EXPECT_EQ(angles[1], 45.0f);
    EXPECT_EQ(Read<float>(Address(view) + 104), 90.0f) << "cl_fov";
}

TEST_F(ClientServerStandIn, TurningMovesTheViewAndReportsMouseCounts) {
    StartLevel();
    Run("@input turn 1.1 0");
    host.RunFrames(10);
    float angles[3];
    Export<int (*)(int, float*)>("engine", "Testbed_Engine_ViewAngles")(0, angles);
    // Ten frames of 1.1 degrees each.
    EXPECT_NEAR(angles[1], 11.0f, 1e-3f);
    const int sequence = Export<int (*)()>("client", "Testbed_Client_LastSequence")();
    // A turn to the left raises the yaw but gives negative counts: 1.1 / 0.022 = 50.
    EXPECT_EQ(Read<std::int16_t>(UserCommand(0, sequence) + 56), -50) << "1.1 degrees at m_yaw 0.022";
    EXPECT_NEAR(Read<float>(UserCommand(0, sequence) + 16), 11.0f, 1e-3f);

    void* client = Interface("client", "VClient016");
    // The turn set above is still active, so only the mouse being off can keep the view where it
    // is.
    SlotOf<void(THISCALL*)(void*)>(client, kDeactivateMouse)(client);
    host.RunFrames(10);
    Export<int (*)(int, float*)>("engine", "Testbed_Engine_ViewAngles")(0, angles);
    EXPECT_NEAR(angles[1], 11.0f, 1e-3f) << "no mouse input while the mouse is off";
}

TEST_F(ClientServerStandIn, KeyCommandsMoveThePlayerLikeTheKeys) {
    StartLevel();
    Run("+forward");
    Run("+jump");
    host.RunFrames(3);
    const int sequence = Export<int (*)()>("client", "Testbed_Client_LastSequence")();
    EXPECT_FLOAT_EQ(Read<float>(UserCommand(0, sequence) + 24), 175.0f);
    EXPECT_EQ(Read<std::int32_t>(UserCommand(0, sequence) + 36), 0x2 | 0x8);
    Run("-forward");
    Run("-jump");
    host.RunFrames(1);
    // One more frame makes one more command, with the next number. All its buttons have to be up
    // after both releases.
    EXPECT_EQ(Read<std::int32_t>(UserCommand(0, sequence + 1) + 36), 0);
}

// ---------------------------------------------------------------- entity inputs

std::vector<std::string> Inputs(const testbed::Host& host) {
    // Reads the server's log of delivered inputs in the order of their arrival, one line for each.
    // The text is copied into a buffer, so the result stays valid when later inputs are added.
    std::vector<std::string> inputs;
    auto count = host.Function<int (*)()>("server", "Testbed_Server_InputCount");
    auto at = host.Function<int (*)(int, char*, int)>("server", "Testbed_Server_InputAt");
    for (int i = 0; i < count(); ++i) {
        char text[512];
        at(i, text, sizeof(text));
        inputs.emplace_back(text);
    }
    return inputs;
}

TEST_F(ClientServerStandIn, FireDeliversInputsThroughTheEntitysTableWithTheirValues) {
    StartLevel();
    Run("@fire relay logic_relay Trigger void - 0");
    Run("@fire - portal_stats_controller OnLevelEnd string done");
    Run("@fire counter math_counter Add int 7");
    Run("@fire flag logic_branch SetValue bool true 0");
    // A dash stands for no name or no value and leaves its column empty. A final 0 on the command
    // picks the first player, who shows as 1 in both last columns, while without it they read -1.
    EXPECT_EQ(Inputs(host), (std::vector<std::string>{"relay|logic_relay|Trigger||1|1",
                                                      "|portal_stats_controller|OnLevelEnd|done|-1|-1",
                                                      "counter|math_counter|Add|7|-1|-1",
                                                      "flag|logic_branch|SetValue|true|1|1"}));
}

// The input's value is a record of five words passed by value: four words of data and a type code.
// Writing them as separate arguments gives the same stack layout, so the forwarder can hand them
// on unchanged.
bool THISCALL CountAcceptInput(void* self, const char* input, void* activator, void* caller, std::uint32_t v0,
                               std::uint32_t v1, std::uint32_t v2, std::uint32_t v3, std::uint32_t type,
                               int outputId) {
    ++Counted::calls;
    // Uses the shared field for the type code, as this forwarder has no command number to store.
    Counted::lastCommandNumber = static_cast<std::int32_t>(type);
    using Original = bool(THISCALL*)(void*, const char*, void*, void*, std::uint32_t, std::uint32_t,
                                     std::uint32_t, std::uint32_t, std::uint32_t, int);
    return reinterpret_cast<Original>(Counted::original)(self, input, activator, caller, v0, v1, v2, v3, type,
                                                         outputId);
}

TEST_F(ClientServerStandIn, FireGoesThroughTheTargetsCurrentTable) {
    StartLevel();
    Run("@spawn logic_relay relay");
    void* relay = nullptr;
    for (int index = 0; index < 64 && relay == nullptr; ++index) {
        void* entity = EntityAt(index);
        relay = entity != nullptr && Text(Field<const char*>(entity, kClassName)) == "logic_relay" ? entity
                                                                                                   : nullptr;
    }
    ASSERT_NE(relay, nullptr);
    // Hooks this one relay only. The copy takes 104 entries, enough to include the input slot at
    // 40 and those above it.
    PrivateTable hook(relay, kAcceptInput, reinterpret_cast<const void*>(&CountAcceptInput), 104);
    Run("@fire relay logic_relay Add int 3");
    EXPECT_EQ(Counted::calls, 1);
    EXPECT_EQ(Counted::lastCommandNumber, 5) << "the value's type code";
    // The log line appears only if the forwarder passed the input on to the entity's own function.
    EXPECT_EQ(Inputs(host).back(), "relay|logic_relay|Add|3|-1|-1");
}

TEST_F(ClientServerStandIn, KillRemovesTheEntityAtTheEndOfTheFrame) {
    StartLevel();
    Run("@spawn prop_dynamic crate");
    int index = -1;
    for (int i = 0; i < 64 && index < 0; ++i) {
        // Stops at the first match, as the loop goes on only while the index is negative.
        index = EntityAt(i) != nullptr && Text(Field<const char*>(EntityAt(i), kClassName)) == "prop_dynamic"
                    ? i
                    : -1;
    }
    ASSERT_GE(index, 0);
    const std::int32_t serial =
        Read<std::int32_t>(EntityList() + static_cast<std::uintptr_t>(index * 24) + 4);
    // Built the way LookupHandle takes it apart, and before the entity is removed, as the serial
    // has to be the living entity's.
    const std::int32_t handle = index | (serial << 16);
    Run("@fire crate prop_dynamic Kill void -");
    EXPECT_NE(EntityAt(index), nullptr) << "removed at the end of the frame";
    host.RunFrames(1);
    EXPECT_EQ(EntityAt(index), nullptr);
    // The old handle must lead nowhere once its entity is gone, so code that kept it does not
    // reach freed memory.
    EXPECT_EQ(LookupHandle(handle), nullptr);
    Run("@fire - player Kill void -");
    host.RunFrames(1);
    EXPECT_NE(ServerPlayer(1), nullptr) << "players are not removed";
}

TEST_F(ClientServerStandIn, EndNodeMarksTheTouchingPlayersSlotThroughItsTable) {
    StartLevel("mp_coop_lobby_3");
    Run("@spawn challenge_mode_end_node");
    void* node = nullptr;
    for (int index = 0; index < 64 && node == nullptr; ++index) {
        void* entity = EntityAt(index);
        node = entity != nullptr && Text(Field<const char*>(entity, kClassName)) == "challenge_mode_end_node"
                   ? entity
                   : nullptr;
    }
    ASSERT_NE(node, nullptr);
    // One byte for each player slot, and slot 1 belongs to the second player.
    EXPECT_EQ(Field<std::uint8_t>(node, kEndNodeReached + 1), 0);
    Run("@endnode 1");
    // The first player's flag has to stay clear, or the touch was credited to both.
    EXPECT_EQ(Field<std::uint8_t>(node, kEndNodeReached + 0), 0);
    EXPECT_EQ(Field<std::uint8_t>(node, kEndNodeReached + 1), 1);
    // A touch by something that is not a player marks nothing.
    SlotOf<void(THISCALL*)(void*, void*)>(node, kEndNodeTouch)(node, EntityAt(0));
    EXPECT_EQ(Field<std::uint8_t>(node, kEndNodeReached + 0), 0);
    // Both touches are counted, the world's as well, although only the player's marked a slot.
    EXPECT_EQ(Export<int (*)()>("server", "Testbed_Server_EndNodeTouches")(), 2);
}

TEST_F(ClientServerStandIn, ServerToolsCreateEntitiesAndSetTheirKeys) {
    StartLevel();
    void* tools = Interface("server", "VSERVERTOOLS001");
    void* prop = SlotOf<void*(THISCALL*)(void*, const char*)>(tools, kCreateEntityByName)(
        tools, "prop_dynamic_override");
    ASSERT_NE(prop, nullptr);
    // An unknown class gives null, so a caller has to test the result before setting keys on it.
    EXPECT_EQ(
        SlotOf<void*(THISCALL*)(void*, const char*)>(tools, kCreateEntityByName)(tools, "no_such_class"),
        nullptr);
    auto setString =
        SlotOf<bool(THISCALL*)(void*, void*, const char*, const char*)>(tools, kSetKeyValueString);
    auto setFloat = SlotOf<bool(THISCALL*)(void*, void*, const char*, float)>(tools, kSetKeyValueFloat);
    auto setVector =
        SlotOf<bool(THISCALL*)(void*, void*, const char*, const float*)>(tools, kSetKeyValueVector);
    // The keys are set between creation and spawning, so they are already in place when the entity
    // comes to life.
    EXPECT_TRUE(setString(tools, prop, "targetname", "_ghost_normal"));
    EXPECT_TRUE(setString(tools, prop, "model", "models/props/metal_box.mdl"));
    EXPECT_TRUE(setFloat(tools, prop, "renderamt", 128.0f));
    const float origin[3] = {1.0f, 2.0f, 3.0f};
    EXPECT_TRUE(setVector(tools, prop, "origin", origin));
    SlotOf<void(THISCALL*)(void*, void*)>(tools, kDispatchSpawn)(tools, prop);

    int index = -1;
    for (int i = 0; i < 64 && index < 0; ++i) {
        // The tools return a pointer while the checks below need an index, so the list is searched
        // for this very entity.
        index = EntityAt(i) == prop ? i : -1;
    }
    ASSERT_GE(index, 0);
    // The key also has to reach the entity's own name field, not just the stored key text.
    EXPECT_EQ(Text(Field<const char*>(prop, ServerProperty("CBasePlayer", "m_iName"))), "_ghost_normal");
    EXPECT_EQ(Field<float>(prop, kAbsOrigin + 8), 3.0f);
    char value[64];
    auto key = Export<int (*)(int, const char*, char*, int)>("server", "Testbed_Server_EntityKey");
    key(index, "model", value, sizeof(value));
    EXPECT_STREQ(value, "models/props/metal_box.mdl");
    key(index, "renderamt", value, sizeof(value));
    // The value is kept as text, and converting it leaves open how the number was written, such as
    // with or without decimals.
    EXPECT_EQ(std::atof(value), 128.0);
    EXPECT_TRUE(Export<bool (*)(int)>("server", "Testbed_Server_EntitySpawned")(index));

    // Makes creation fail for a class that would otherwise be accepted, so callers can be tested
    // against that result.
    Export<void (*)(bool)>("server", "Testbed_Server_RefuseEntityCreation")(true);
    EXPECT_EQ(SlotOf<void*(THISCALL*)(void*, const char*)>(tools, kCreateEntityByName)(tools, "prop_dynamic"),
              nullptr);
}

TEST_F(ClientServerStandIn, PauseGateHoldsWhileTheLevelLoads) {
    void* gameDll = Interface("server", "ServerGameDLL005");
    auto gate = SlotOf<bool(THISCALL*)(void*)>(gameDll, kPauseCountGate);
    // Calls the slot directly instead of loading a level through the host, so no frame can run
    // before the gate is read.
    SlotOf<bool(THISCALL*)(void*, const char*, const char*, const char*, const char*, bool, bool)>(
        gameDll, kServerLevelInit)(gameDll, "sp_a1_intro1", "", "", "", false, false);
    EXPECT_TRUE(gate(gameDll));
    SlotOf<void(THISCALL*)(void*, bool)>(gameDll, kGameFrame)(gameDll, false);
    EXPECT_TRUE(gate(gameDll)) << "a frame that does not simulate is still loading";
    // The first simulating frame opens the gate. This order of level start, waiting frame and
    // simulating frame is what a plugin sees while a level loads.
    SlotOf<void(THISCALL*)(void*, bool)>(gameDll, kGameFrame)(gameDll, true);
    EXPECT_FALSE(gate(gameDll));
}

TEST_F(ClientServerStandIn, LevelInitGoesThroughTheClientsCurrentTable) {
    // Static because the hook is a plain function, which cannot capture a local variable of the
    // test.
    static std::string seen;
    struct Hook {
        static void THISCALL LevelInit(void* self, const char* map) {
            seen = map;
            // The client still has to get the call, or its level would not be active in the last
            // check.
            reinterpret_cast<void(THISCALL*)(void*, const char*)>(Counted::original)(self, map);
        }
    };
    // Installed before the level starts, since the client is told of the map only during loading.
    PrivateTable hook(Interface("client", "VClient016"), kClientLevelInit,
                      reinterpret_cast<const void*>(&Hook::LevelInit));
    StartLevel("sp_a2_laser_intro");
    EXPECT_EQ(seen, "sp_a2_laser_intro");
    EXPECT_TRUE(Export<bool (*)()>("client", "Testbed_Client_LevelActive")());
}

TEST_F(ClientServerStandIn, TheGameLevelFollowsTheEnginesLevelAndPause) {
    auto levelName = [&] {
        char name[64];
        Export<int (*)(char*, int)>("client", "Testbed_Client_LevelName")(name, sizeof(name));
        return std::string(name);
    };
    auto serverActive = Export<bool (*)()>("server", "Testbed_Server_LevelActive");
    StartLevel("sp_a1_intro2");
    EXPECT_TRUE(serverActive());
    EXPECT_EQ(levelName(), "sp_a1_intro2");

    Run("@input forward 1");
    host.RunFrames(3);
    Run("pause");
    const float x = Field<float>(ServerPlayer(1), kAbsOrigin);
    // Taken together with the position: while paused no command may run, so the player's tick
    // count has to stand still as well.
    const std::int32_t ticks =
        Field<std::int32_t>(ServerPlayer(1), ServerProperty("CBasePlayer", "m_nTickBase"));
    host.RunFrames(5);
    EXPECT_EQ(Field<float>(ServerPlayer(1), kAbsOrigin), x) << "paused: no movement";
    EXPECT_EQ(Field<std::int32_t>(ServerPlayer(1), ServerProperty("CBasePlayer", "m_nTickBase")), ticks);
    Run("unpause");
    host.RunFrames(2);
    // The forward input is still set, so movement goes on by itself once the pause ends.
    EXPECT_GT(Field<float>(ServerPlayer(1), kAbsOrigin), x);

    host.ChangeLevel("sp_a1_intro3");
    EXPECT_EQ(levelName(), "sp_a1_intro3");
    // Position 0 shows that the distance walked in the previous level was not carried over.
    EXPECT_EQ(Field<float>(ServerPlayer(1), kAbsOrigin), 0.0f) << "a new level, a new player";
    host.Disconnect();
    EXPECT_FALSE(serverActive());
    EXPECT_FALSE(Export<bool (*)()>("client", "Testbed_Client_LevelActive")());
    // After the disconnect the lookup has to give null and not the player of the level that ended.
    EXPECT_EQ(ServerPlayer(1), nullptr);
}

// ---------------------------------------------------------------- chat and coop

TEST_F(ClientServerStandIn, SayReachesTheChatAsTheEngineDeliversItAndTheFloodGuardDropsRepeats) {
    StartLevel();
    Run("name blue");
    Run("say \"hello there\"");
    // Comes within the same frame as the line before, so the flood guard refuses it. The count of
    // refusals below shows that it was dropped by the guard and not lost on the way.
    Run("say again");
    host.RunFrames(1);
    EXPECT_EQ(ChatLines(), std::vector<std::string>{"blue: hello there\n"});
    EXPECT_EQ(Export<int (*)()>("server", "Testbed_Server_SayRefusals")(), 1);
    // 40 frames are about 0.67 s, enough for the guard to accept a line again.
    host.RunFrames(40);
    Run("say later");
    host.RunFrames(1);
    EXPECT_EQ(ChatLines().back(), "blue: later\n") << "after the flood interval";
}

TEST_F(ClientServerStandIn, ThePatchedSayCallbackLetsEveryLineThrough) {
    StartLevel();
    void* cvar = host.Function<Factory>("vstdlib", "CreateInterface")("VEngineCvar007", nullptr);
    void* say = SlotOf<void*(THISCALL*)(void*, const char*)>(cvar, kFindCommand)(cvar, "say");
    ASSERT_NE(say, nullptr);
    // Changes a single byte within the callback's code. The three lines sent in one frame below
    // would otherwise run into the flood guard, as in the test above.
    WriteCode(Field<std::uintptr_t>(say, kCommandCallback) + 54, {0x5C});
    Run("say one");
    Run("say two");
    Run("say three");
    host.RunFrames(1);
    EXPECT_EQ(ChatLines(),
              (std::vector<std::string>{"unnamed: one\n", "unnamed: two\n", "unnamed: three\n"}));
}

TEST_F(ClientServerStandIn, ChatUserMessageReadsSpeakerTextAndFlagFromTheBitReader) {
    const std::string text = "orange: !MOX:srtimer:#00\n";
    // The message is the speaker's number in one byte, the text with its closing zero, and one
    // more byte for the flag, 28 bytes in all.
    std::vector<std::uint8_t> bytes = {2};
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    bytes.push_back(1);
    // Rounds up to whole words and leaves at least one zero word at the end, so a reader that
    // loads ahead stays inside the vector. 28 bytes give 9 words.
    std::vector<std::uint32_t> words(bytes.size() / 4 + 2, 0);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    Reader reader = ReaderOver(words, static_cast<int>(bytes.size()));
    void* chat = Element("CHudChat");
    EXPECT_TRUE(SlotOf<bool(THISCALL*)(void*, void*)>(chat, kChatUserMessage)(chat, &reader));
    EXPECT_EQ(ChatLines(), std::vector<std::string>{text});
    const auto next = Read<std::uintptr_t>(Address(&reader) + 24);
    const auto left = Read<std::int32_t>(Address(&reader) + 20);
    // Bits loaded so far minus bits not yet used is the reader's position. It comes out the same
    // whether the next word was loaded early or not: 28 * 8 - 0 and 32 * 8 - 32 are both 224.
    EXPECT_EQ((next - Address(words.data())) * 8 - static_cast<std::uintptr_t>(left), bytes.size() * 8)
        << "every bit of the message read, no more";
}

TEST_F(ClientServerStandIn, SayWithoutALevelIsRefusedLikeTheEngine) {
    // No level is loaded in this test, so the line has nobody to go to. The mark limits the
    // transcript to the console's answer.
    const std::size_t before = host.LogSize();
    Run("say nobody hears");
    host.RunFrames(1);
    EXPECT_EQ(host.Transcript(before), "Can't \"say\", not connected\n");
    EXPECT_TRUE(ChatLines().empty());
}

TEST_F(ClientServerStandIn, TwoHostProcessesJoinedForCoopSeeEachOthersChat) {
    // An empty folder through which the two processes find each other, so files from an earlier
    // run cannot take part.
    const std::filesystem::path folder = support::FreshFolder("coop-link");
    const std::filesystem::path script = folder / "partner.txt";
    const std::filesystem::path output = folder / "partner.out";
    // The partner's whole session as a script: it joins, loads the same map, waits some frames,
    // speaks and leaves.
    std::ofstream(script) << "@coop partner " << folder.generic_string() << "\n"
                          << "name orange\n"
                          << "@map mp_coop_lobby_3\n"
                          << "@frames 3\n"
                          << "say hi from orange\n"
                          << "@frames 12\n"
                          << "@coop leave\n";
    const std::string command = support::TestbedCommand({"--no-plugin", script.string()}, output);
    // Written by the other thread, hence atomic. -1 stands until the partner's process has
    // returned.
    std::atomic<int> status{-1};
    // std::system waits for the process to end, and the partner needs this process to run its
    // frames meanwhile, so the call gets a thread of its own.
    std::thread partner([&] { status = std::system(command.c_str()); });

    Run("@coop host " + folder.generic_string());
    Run("name blue");
    StartLevel("mp_coop_lobby_3");
    host.RunFrames(1);
    Run("say hi from blue");
    // Enough frames for the partner's line to arrive, as it speaks only after three frames of its
    // own.
    host.RunFrames(20);
    Run("@coop leave");
    // Waits for the partner's process to end, after which both its status and its output file are
    // complete.
    partner.join();
    ASSERT_EQ(status, 0);

    const std::vector<std::string> expected = {"blue: hi from blue\n", "orange: hi from orange\n"};
    EXPECT_EQ(ChatLines(), expected);
    const std::string partnerOutput = support::FileText(output);
    EXPECT_NE(partnerOutput.find(expected[0]), std::string::npos) << partnerOutput;
    EXPECT_NE(partnerOutput.find(expected[1]), std::string::npos) << partnerOutput;
    // Both sides must show the two lines in the same order, not just contain them.
    EXPECT_LT(partnerOutput.find(expected[0]), partnerOutput.find(expected[1]));
    std::filesystem::remove_all(folder);
}

TEST_F(ClientServerStandIn, ThePartnerPredictsItsOwnPlayerWithoutAServer) {
    const std::filesystem::path folder = support::FreshFolder("coop-partner");
    Run("@coop partner " + folder.generic_string());
    // Nobody hosts: leave at once so that frames do not wait for a host.
    Run("@coop leave");
    // The role as partner stays after leaving the link, and the rest of the test depends on that.
    EXPECT_EQ(host.EngineValue("coop_partner"), 1) << "the partner's engine runs no local game";
    StartLevel("mp_coop_lobby_3");
    Run("@input forward 1");
    host.RunFrames(30);
    EXPECT_FALSE(Export<bool (*)()>("server", "Testbed_Server_LevelActive")())
        << "the partner's server does not run";
    // The partner controls the second player, so its own player is number 2 in the client's list.
    void* own = ClientPlayer(2);
    ASSERT_NE(own, nullptr);
    // The second player starts at x = 64. At 175 units per second, 30 frames cover at most 87.5,
    // and 50 leaves room for the time it takes to reach full speed.
    EXPECT_GT(Field<float>(own, kClientAbsOrigin), 64.0f + 50.0f) << "the second player moved forward";
    EXPECT_EQ(Field<float>(ClientPlayer(1), kClientAbsOrigin), 0.0f) << "the host's player stays put";
    std::filesystem::remove_all(folder);
}

} // namespace
