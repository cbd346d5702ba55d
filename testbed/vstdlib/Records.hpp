// The engine's console records as the game lays them out in memory. Plugins
// fill and read these bytes directly, so every offset is checked here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vstdlib {

// Console entry flags (FCVAR_*) that the stand-in engine acts on or sets.
inline constexpr int32_t kFlagDevelopmentOnly = 0x2;
inline constexpr int32_t kFlagHidden = 0x10;
inline constexpr int32_t kFlagArchive = 0x80;
inline constexpr int32_t kFlagNotify = 0x100;
inline constexpr int32_t kFlagUserInfo = 0x200;
inline constexpr int32_t kFlagNeverAsString = 0x1000;
inline constexpr int32_t kFlagReplicated = 0x2000;
inline constexpr int32_t kFlagCheat = 0x4000;
// Lines of commands and variables with this flag are not recorded into demos.
inline constexpr int32_t kFlagDontRecord = 0x20000;

inline constexpr int kMaxArguments = 64;
inline constexpr int kArgumentBufferSize = 512;

// The argument record a command callback receives (the engine's CCommand).
struct CommandArgs {
    int32_t count;
    // Length of argument 0 and the blanks after it in `text`, so that
    // `text + commandSize` is the raw argument text.
    int32_t commandSize;
    char text[kArgumentBufferSize];
    char arguments[kArgumentBufferSize];
    const char* argv[kMaxArguments];
};
inline constexpr std::size_t kCommandArgsArgvOffset = 1032;
static_assert(offsetof(CommandArgs, count) == 0);
static_assert(offsetof(CommandArgs, commandSize) == 4);
static_assert(offsetof(CommandArgs, text) == 8);
static_assert(offsetof(CommandArgs, arguments) == 520);
static_assert(offsetof(CommandArgs, argv) == kCommandArgsArgvOffset);
static_assert(sizeof(CommandArgs) == 1288);

inline constexpr int kCompletionCount = 64;
inline constexpr int kCompletionLength = 64;
using CompletionLines = char (*)[kCompletionLength];

using CommandCallback = void (*)(const CommandArgs* args);
using LegacyCommandCallback = void (*)();
using CompletionCallback = int (*)(const char* partial, CompletionLines lines);
// `var` is the variable's interface side: the record's address plus 24.
using ChangeCallback = void (*)(void* var, const char* oldText, float oldFloat);

using VirtualTablePointer = const void* const*;

// The part every console entry shares (ConCommandBase).
struct EntryRecord {
    VirtualTablePointer table;
    EntryRecord* next;
    uint8_t registered;
    const char* name;
    const char* help;
    int32_t flags;
};
static_assert(offsetof(EntryRecord, table) == 0);
static_assert(offsetof(EntryRecord, next) == 4);
static_assert(offsetof(EntryRecord, registered) == 8);
static_assert(offsetof(EntryRecord, name) == 12);
static_assert(offsetof(EntryRecord, help) == 16);
static_assert(offsetof(EntryRecord, flags) == 20);
static_assert(sizeof(EntryRecord) == 24);

// Bits of CommandRecord::callbackFlags.
inline constexpr uint8_t kHasCompletion = 0x1;
inline constexpr uint8_t kCallbackTakesArgs = 0x2;
inline constexpr uint8_t kCallbackIsInterface = 0x4;

struct CommandRecord {
    EntryRecord base;
    // A CommandCallback, a LegacyCommandCallback or an interface object,
    // as callbackFlags tells.
    void* callback;
    CompletionCallback completion;
    uint8_t callbackFlags;
};
static_assert(offsetof(CommandRecord, callback) == 24);
static_assert(offsetof(CommandRecord, completion) == 28);
static_assert(offsetof(CommandRecord, callbackFlags) == 32);
static_assert(sizeof(CommandRecord) == 36);

// The engine's growable vector of change callbacks. Callers read the
// callbacks through `elements` and `count`; `storage`, `allocated` and
// `growth` describe the memory block behind them.
struct ChangeCallbackList {
    void** storage;
    int32_t allocated;
    int32_t growth;
    int32_t count;
    void** elements;
};
static_assert(sizeof(ChangeCallbackList) == 20);

struct VariableRecord {
    EntryRecord base;
    VirtualTablePointer interfaceTable;
    // Values live in the parent; a variable that is its own parent is a root.
    VariableRecord* parent;
    const char* defaultValue;
    char* text;
    int32_t textSize;
    float floatValue;
    int32_t intValue;
    uint8_t hasMin;
    float min;
    uint8_t hasMax;
    float max;
    ChangeCallbackList callbacks;
};
inline constexpr std::size_t kVariableInterfaceOffset = 24;
static_assert(offsetof(VariableRecord, interfaceTable) == kVariableInterfaceOffset);
static_assert(offsetof(VariableRecord, parent) == 28);
static_assert(offsetof(VariableRecord, defaultValue) == 32);
static_assert(offsetof(VariableRecord, text) == 36);
static_assert(offsetof(VariableRecord, textSize) == 40);
static_assert(offsetof(VariableRecord, floatValue) == 44);
static_assert(offsetof(VariableRecord, intValue) == 48);
static_assert(offsetof(VariableRecord, hasMin) == 52);
static_assert(offsetof(VariableRecord, min) == 56);
static_assert(offsetof(VariableRecord, hasMax) == 60);
static_assert(offsetof(VariableRecord, max) == 64);
static_assert(offsetof(VariableRecord, callbacks) == 68);
static_assert(sizeof(VariableRecord) == 88);

// The object of the file-list completion routine: which command completes,
// in which folder below the game directory (null: the game directory) and
// files of which extension (without the dot).
struct FileCompletionRecord {
    const char* command;
    const char* subdirectory;
    const char* extension;
};
static_assert(sizeof(FileCompletionRecord) == 12);

// Walking starts at a node that looks like an entry: its second word is the
// first entry of the list.
struct EntryListNode {
    void* unused;
    EntryRecord* head;
};

// The VEngineCvar007 object.
struct CvarObject {
    VirtualTablePointer table;
    uint8_t reserved[44];
    EntryListNode list;
};
inline constexpr std::size_t kCvarListNodeOffset = 48;
static_assert(offsetof(CvarObject, list) == kCvarListNodeOffset);
static_assert(offsetof(CvarObject, list) + offsetof(EntryListNode, head) == 52);

// Slots of the VEngineCvar007 table.
inline constexpr int kRegisterSlot = 9;
inline constexpr int kUnregisterSlot = 10;
inline constexpr int kFindSlot = 13;
// Slot of both entry tables.
inline constexpr int kIsCommandSlot = 1;
// Slots of a variable's table.
inline constexpr int kSetValueTextSlot = 12;
inline constexpr int kSetValueFloatSlot = 13;
inline constexpr int kSetValueIntSlot = 14;
// Slots of the table at byte 24 of a variable; called with the record itself
// (not its interface side) as the object.
inline constexpr int kDestroySlot = 9;
inline constexpr int kCreateSlot = 27;

inline constexpr int kCvarSlotCount = 48;
inline constexpr int kCommandSlotCount = 24;
inline constexpr int kVariableSlotCount = 32;
inline constexpr int kVariableInterfaceSlotCount = 32;

} // namespace vstdlib
