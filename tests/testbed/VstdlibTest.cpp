// Loads the stand-in vstdlib.dll the way the plugin meets it (CreateInterface,
// table slots, records at fixed offsets) and checks the engine behaviour it
// stands in for. The layouts below are written from the engine's side on
// purpose, not taken from the testbed's headers, so that a misplaced offset
// on either side fails here.
#include <gtest/gtest.h>

#include "common/Testbed.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

// Table functions are called with the object pointer in ecx and clean up their own stack
// arguments. Every slot type below carries this attribute, and so does a hook put into a slot; the
// default convention would pass the object on the stack and leave the stack pointer wrong after
// the call.
#define THISCALL __attribute__((thiscall))

// Slot numbers count from zero and mean something only with their table. Register, unregister and
// find index the cvar object's table, the setters index a variable's first table, and destroy and
// create index its second one, so the two nines are different functions.
constexpr int kRegisterSlot = 9;
constexpr int kUnregisterSlot = 10;
constexpr int kFindSlot = 13;
constexpr std::size_t kListNodeOffset = 48;
constexpr int kIsCommandSlot = 1;
constexpr int kSetTextSlot = 12;
constexpr int kSetFloatSlot = 13;
constexpr int kSetIntSlot = 14;
constexpr int kDestroySlot = 9;
constexpr int kCreateSlot = 27;
// Byte offset, inside listdemo's completion code, of the call's four-byte operand. The opcode
// itself sits one byte earlier, at 65.
constexpr std::size_t kFileCompletionCall = 66;

// The size holds only with 4-byte pointers: the completion pointer is at 28, the flag byte at 32,
// and padding brings the total to 36. The fields up to flags match those of Variable, so an entry
// of either kind can be walked and named as a Command.
struct Command {
    void* const* table;
    void* next;
    uint8_t registered;
    const char* name;
    const char* help;
    int32_t flags;
    void* callback;
    void* completion;
    uint8_t callbackFlags;
};
static_assert(sizeof(Command) == 36);
static_assert(offsetof(Command, completion) == 28);

// Twenty bytes at the end of Variable, from 68 to 88. The tests point storage and elements at the
// same array. The number of callbacks run comes from count, not from whether the pointers are
// null.
struct CallbackList {
    void** storage;
    int32_t allocated;
    int32_t growth;
    int32_t count;
    void** elements;
};

// Two tables live in one record. The second, at byte 24, is where the create and destroy slots are
// looked up, and its address, not the record's start, is what change callbacks receive.
struct Variable {
    void* const* table;
    void* next;
    uint8_t registered;
    const char* name;
    const char* help;
    int32_t flags;
    void* const* interfaceTable;
    // A variable that owns its values points at itself. One created under a taken name points at
    // the variable already registered, and a value set through it lands there.
    Variable* parent;
    const char* defaultValue;
    char* text;
    int32_t textSize;
    float floatValue;
    int32_t intValue;
    uint8_t hasMin;
    float min;
    uint8_t hasMax;
    float max;
    CallbackList callbacks;
};
static_assert(sizeof(Variable) == 88);
static_assert(offsetof(Variable, interfaceTable) == 24);
static_assert(offsetof(Variable, callbacks) == 68);

// The two counts and two 512-byte buffers put argv at 8 + 512 + 512 = 1032. Adding commandSize to
// text gives the start of the raw arguments. The 64 argv places include the command's own name,
// leaving 63 for arguments.
struct Args {
    int32_t count;
    int32_t commandSize;
    char text[512];
    char arguments[512];
    const char* argv[64];
};
static_assert(offsetof(Args, argv) == 1032);

struct FileRecord {
    const char* command;
    const char* subdirectory;
    const char* extension;
};

using RegisterFn = void(THISCALL*)(void* cvar, void* entry);
using FindFn = void*(THISCALL*)(void* cvar, const char* name);
using IsCommandFn = bool(THISCALL*)(void* entry);
using SetTextFn = void(THISCALL*)(void* variable, const char* value);
using SetFloatFn = void(THISCALL*)(void* variable, float value);
using SetIntFn = void(THISCALL*)(void* variable, int value);
using DestroyFn = void(THISCALL*)(void* variable, int freeObject);
using CreateFn = void(THISCALL*)(void* variable, const char* name, const char* defaultValue, int flags,
                                 const char* help, bool hasMin, float min, bool hasMax, float max,
                                 void* callback);
using FileListFn = int(THISCALL*)(const FileRecord* record, const char* partial, char (*lines)[64]);
using CompletionFn = int (*)(const char* partial, char (*lines)[64]);
using CommandFn = void (*)(const Args* args);
using ChangeFn = void (*)(void* variable, const char* oldText, float oldFloat);

// The first word of an object is taken as the address of its table, and the slot is read from
// there without a bounds check. The result is a bare function, so the caller has to pass the
// object again as the first argument.
template <typename Function>
Function SlotOf(const void* object, int slot) {
    const auto* table = *static_cast<void* const* const*>(object);
    return reinterpret_cast<Function>(table[slot]);
}

// The stand-in, loaded once per process as the game loads it once.
class Vstdlib {
public:
    // The local static is built on the first call and kept until the process ends. No destructor
    // unloads the modules, so their state carries from test to test unless SetUp resets it.
    static Vstdlib& Get() {
        static Vstdlib library;
        return library;
    }

    template <typename Function>
    Function Symbol(const char* name) const {
        return Find<Function>(handle_, name);
    }

    // The console output of the engine goes through its tier0.dll.
    template <typename Function>
    Function Tier0Symbol(const char* name) const {
        return Find<Function>(tier0_, name);
    }

    bool Loaded() const { return handle_ != nullptr && tier0_ != nullptr; }
    const std::string& Path() const { return path_; }

private:
    // tier0.dll first, as the engine loads it: vstdlib.dll then finds its
    // dependency already loaded instead of searching for it.
    Vstdlib()
        : path_(std::string(TESTBED_MODULES_DIR) + "/vstdlib.dll"),
          tier0_(Open(std::string(TESTBED_MODULES_DIR) + "/tier0.dll")), handle_(Open(path_)) {}

    static void* Open(const std::string& path) {
#if defined(_WIN32)
        return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
        // RTLD_NOW resolves function references during loading, so a missing dependency gives a
        // null handle that Loaded reports, instead of a failure at some later call. RTLD_LOCAL
        // keeps the module's symbols out of global lookup, so they are reached through the handle.
        return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    }

    template <typename Function>
    static Function Find(void* module, const char* name) {
#if defined(_WIN32)
        // The step through void* lets the same template return function pointers and plain
        // addresses, such as the const void* used to compare the completion routine's address.
        return reinterpret_cast<Function>(
            reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name)));
#else
        return reinterpret_cast<Function>(dlsym(module, name));
#endif
    }

    // Members are initialised in this order, whatever the constructor's list says. Moving handle_
    // above tier0_ would load vstdlib.dll before its dependency, and moving path_ below it would
    // open an unbuilt string.
    std::string path_;
    void* tier0_ = nullptr;
    void* handle_ = nullptr;
};

// What plain callbacks saw; they cannot carry state of their own.
std::vector<std::vector<std::string>> gCalls;
std::vector<std::string> gArgumentTexts;
// The old text is copied into a string during the callback, so checks made later do not depend on
// the engine's buffer staying alive.
struct ChangeSeen {
    char which;
    void* variable;
    std::string oldText;
    float oldFloat;
};
std::vector<ChangeSeen> gChanges;

// Copies the words and the raw argument text out of the record, because both are checked after the
// call has returned. The two lists grow together, so equal indexes belong to the same call.
void RecordCall(const Args* args) {
    std::vector<std::string> call;
    for (int i = 0; i < args->count; ++i)
        call.emplace_back(args->argv[i]);
    gCalls.push_back(call);
    gArgumentTexts.emplace_back(args->text + args->commandSize);
}

void ChangeA(void* variable, const char* oldText, float oldFloat) {
    gChanges.push_back({'A', variable, oldText, oldFloat});
}

void ChangeB(void* variable, const char* oldText, float oldFloat) {
    gChanges.push_back({'B', variable, oldText, oldFloat});
}

// Each test starts from a reset library with empty call records. Command and variable records
// usually live on a test's stack while the engine's list points straight at them, so a test has to
// unregister what it linked before the record goes out of scope.
class VstdlibTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Vstdlib::Get().Loaded()) << "cannot load " << Vstdlib::Get().Path();
        // The modules stay loaded for the whole run, so changed flags, values or links would
        // otherwise reach the next test. The reset comes before the interface is fetched and
        // before any entry is looked up.
        Fn<void (*)()>("Testbed_Cvar_Reset")();
        Fn<void (*)(const char*)>("Testbed_Cvar_SetGameDirectory")("");
        // Success gives 0 and refusal 1, so starting at -1 exposes a call that never writes the
        // code.
        int returnCode = -1;
        cvar_ = Fn<void* (*)(const char*, int*)>("CreateInterface")("VEngineCvar007", &returnCode);
        ASSERT_NE(cvar_, nullptr);
        ASSERT_EQ(returnCode, 0);
        gCalls.clear();
        gArgumentTexts.clear();
        gChanges.clear();
    }

    // A missing export is reported by name. EXPECT is used because gtest's ASSERT macros return
    // without a value and so cannot stand in a function that returns one.
    template <typename Function>
    Function Fn(const char* name) {
        auto function = Vstdlib::Get().Symbol<Function>(name);
        EXPECT_NE(function, nullptr) << name;
        return function;
    }

    // The list node begins at byte 48 of the cvar object and its head pointer follows 4 bytes in,
    // so this reads the pointer at byte 52. Null means an empty list.
    void* Head() const {
        return *reinterpret_cast<void* const*>(static_cast<char*>(cvar_) + kListNodeOffset + 4);
    }
    void Register(void* entry) { SlotOf<RegisterFn>(cvar_, kRegisterSlot)(cvar_, entry); }
    void Unregister(void* entry) { SlotOf<RegisterFn>(cvar_, kUnregisterSlot)(cvar_, entry); }
    void* Find(const char* name) { return SlotOf<FindFn>(cvar_, kFindSlot)(cvar_, name); }
    // The cast does not check the kind of entry: the caller has to know that the name belongs to a
    // command, and likewise to a variable in FindVariable. An unknown name gives null.
    Command* FindCommand(const char* name) { return static_cast<Command*>(Find(name)); }
    Variable* FindVariable(const char* name) { return static_cast<Variable*>(Find(name)); }

    void Execute(const char* text, int source = 0) {
        Fn<void (*)(const char*, int)>("Testbed_Cvar_Execute")(text, source);
    }
    int Counter(const char* name) { return Fn<int (*)(const char*)>("Testbed_Cvar_Counter")(name); }
    // The first call, without a buffer, returns the length; the second fills a buffer one longer,
    // for the terminator, which is then dropped. A length of 5 makes 6 characters and returns 5.
    // Nothing may change the entries between the two calls.
    std::string Snapshot() {
        auto snapshot = Fn<int (*)(char*, int)>("Testbed_Cvar_Snapshot");
        std::string text(snapshot(nullptr, 0) + 1, '\0');
        snapshot(text.data(), static_cast<int>(text.size()));
        text.pop_back();
        return text;
    }
    // The lines come back joined by newlines. The buffer has room for 64 lines of 63 characters
    // with their newlines, 4096 bytes, and 64 more. A count of -1 means the entry has no
    // completion, while 0 means it has one that found nothing.
    int Complete(const char* partial, std::string& lines) {
        char out[64 * 64 + 64] = {};
        const int count =
            Fn<int (*)(const char*, char*, int)>("Testbed_Cvar_Complete")(partial, out, sizeof(out));
        lines = out;
        return count;
    }

    // A command record filled the way a plugin fills its own.
    Command MakeCommand(const char* name, CommandFn callback) {
        // The table is borrowed from listdemo so that the engine sees a command. The name pointer
        // is stored as given, so the string has to outlive the record. The record is returned by
        // value and becomes fixed in place only when it is registered.
        Command command{};
        command.table = FindCommand("listdemo")->table;
        command.name = name;
        command.help = "";
        command.callback = reinterpret_cast<void*>(callback);
        command.callbackFlags = 0x2;
        return command;
    }

    // A variable record with the engine's tables, created through slot 27.
    void CreateVariable(Variable& variable, const char* name, const char* defaultValue, bool bounded,
                        ChangeFn callback) {
        const Variable* model = FindVariable("sv_lan");
        // Clearing comes before the tables are set, since it would wipe them. Create links the
        // record unless the name is taken, so after that it must not be moved or cleared until
        // DestroyVariable has run.
        variable = Variable{};
        variable.table = model->table;
        variable.interfaceTable = model->interfaceTable;
        // The slot comes from the second table, yet the object passed is the start of the whole
        // record. A bounded variable gets the range 0 to 1, which the clamping tests rely on.
        SlotOf<CreateFn>(&variable.interfaceTable, kCreateSlot)(&variable, name, defaultValue, 0x1000,
                                                                "test variable", bounded, 0.0f, bounded, 1.0f,
                                                                reinterpret_cast<void*>(callback));
    }

    // Unlinking first means the list never holds a record whose text has been released. The zero
    // tells the engine to leave the record's own memory alone, as it is usually a local of the
    // test.
    void DestroyVariable(Variable& variable) {
        Unregister(&variable);
        SlotOf<DestroyFn>(&variable.interfaceTable, kDestroySlot)(&variable, 0);
    }

    struct Output {
        std::string function;
        std::string text;
        int r, g, b;
    };
    // Tests take this index before an action and read from it afterwards, so earlier output does
    // not mix in. OutputSince stops at the first index the log refuses, which is the end of the
    // log.
    int OutputMark() { return Vstdlib::Get().Tier0Symbol<int (*)()>("Testbed_LogCount")(); }
    std::vector<Output> OutputSince(int mark) {
        auto read = Vstdlib::Get().Tier0Symbol<bool (*)(int, TestbedLogLine*)>("Testbed_LogLine");
        std::vector<Output> lines;
        TestbedLogLine line;
        for (int i = mark; read(i, &line); ++i) {
            lines.push_back({line.function, line.text, line.r, line.g, line.b});
        }
        return lines;
    }
    std::string TextSince(int mark) {
        std::string text;
        for (const Output& output : OutputSince(mark))
            text += output.text;
        return text;
    }

    // Walks from the head, so the newest entry comes first. Variables are read through Command as
    // well, which works because name and next have the same offsets in both records.
    std::vector<std::string> ListNames() {
        std::vector<std::string> names;
        for (auto* entry = static_cast<Command*>(Head()); entry != nullptr;
             entry = static_cast<Command*>(entry->next)) {
            names.emplace_back(entry->name);
        }
        return names;
    }

    void* cvar_ = nullptr;
};

TEST_F(VstdlibTest, OffersOnlyTheCvarInterfaceWhileSwitchedOn) {
    auto createInterface = Fn<void* (*)(const char*, int*)>("CreateInterface");
    struct Case {
        const char* name;
        bool offered;
    };
    // The longer name ending in 0071 catches a comparison that stops after the expected
    // characters, and 006 one that ignores the version.
    for (const Case& c : {Case{"VEngineCvar007", true}, Case{"VEngineCvar006", false},
                          Case{"VEngineCvar0071", false}, Case{"", false}}) {
        int returnCode = -1;
        void* object = createInterface(c.name, &returnCode);
        EXPECT_EQ(object, c.offered ? cvar_ : nullptr) << c.name;
        EXPECT_EQ(returnCode, c.offered ? 0 : 1) << c.name;
    }
    EXPECT_EQ(createInterface("VEngineCvar007", nullptr), cvar_);

    auto setSwitch = Fn<int (*)(const char*, int)>("Testbed_Cvar_Switch");
    ASSERT_EQ(setSwitch("interface", 0), 1);
    int returnCode = -1;
    EXPECT_EQ(createInterface("VEngineCvar007", &returnCode), nullptr);
    EXPECT_EQ(returnCode, 1);
    setSwitch("interface", 1);
    EXPECT_EQ(createInterface("VEngineCvar007", &returnCode), cvar_);
    EXPECT_EQ(setSwitch("no such switch", 0), 0);
}

TEST_F(VstdlibTest, ListWalkedFromTheNodeHoldsTheEngineEntries) {
    const std::vector<std::string> names = ListNames();
    for (const char* name : {"listdemo", "echo", "sv_lan", "name", "sv_cheats", "cl_fov", "host_framerate",
                             "sv_laser_cube_autoaim"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    // The walk and the lookup have to agree: an entry seen in the list but not found by name would
    // mean that one of them reads the wrong place.
    for (const std::string& name : names)
        EXPECT_NE(Find(name.c_str()), nullptr) << name;

    Command* listdemo = FindCommand("listdemo");
    Variable* lan = FindVariable("sv_lan");
    EXPECT_TRUE(SlotOf<IsCommandFn>(listdemo, kIsCommandSlot)(listdemo));
    EXPECT_FALSE(SlotOf<IsCommandFn>(lan, kIsCommandSlot)(lan));
    EXPECT_NE(listdemo->table, lan->table);
    EXPECT_EQ(lan->parent, lan);
    EXPECT_NE(lan->interfaceTable, nullptr);
    EXPECT_EQ(listdemo->registered, 1);
    EXPECT_EQ(FindVariable("sv_laser_cube_autoaim")->flags, 0x12);
    EXPECT_EQ(FindVariable("sv_cheats")->flags & 0x2000, 0x2000);
}

TEST_F(VstdlibTest, RegisterLinksAtTheHeadAndUnregisterUnlinks) {
    void* oldHead = Head();
    Command command = MakeCommand("mox_test", RecordCall);
    Register(&command);
    EXPECT_EQ(Head(), &command);
    EXPECT_EQ(command.next, oldHead);
    EXPECT_EQ(command.registered, 1);
    // The entry was registered in lower case, so this shows that lookup ignores case.
    EXPECT_EQ(Find("MOX_Test"), &command);

    Unregister(&command);
    EXPECT_EQ(Head(), oldHead);
    EXPECT_EQ(command.registered, 0);
    EXPECT_EQ(command.next, nullptr);
    EXPECT_EQ(Find("mox_test"), nullptr);
    EXPECT_EQ(Find(nullptr), nullptr);
}

TEST_F(VstdlibTest, UnregisteringAnInnerEntryKeepsTheOthersLinked) {
    const std::vector<std::string> before = ListNames();
    Command a = MakeCommand("mox_a", RecordCall);
    Command b = MakeCommand("mox_b", RecordCall);
    Command c = MakeCommand("mox_c", RecordCall);
    Register(&a);
    Register(&b);
    Register(&c);
    Unregister(&b);
    // Each registration goes in front, so a, b, c are linked as c, b, a. Taking out b has to join
    // c to a, with the older entries still behind them.
    std::vector<std::string> expected = {"mox_c", "mox_a"};
    expected.insert(expected.end(), before.begin(), before.end());
    EXPECT_EQ(ListNames(), expected);
    Unregister(&a);
    Unregister(&c);
    EXPECT_EQ(ListNames(), before);
}

TEST_F(VstdlibTest, DuplicateNamesAreNotLinked) {
    const std::string before = Snapshot();
    // The name differs from the engine's echo only in case, which is enough to count as a
    // duplicate.
    Command echo = MakeCommand("ECHO", RecordCall);
    const int mark = OutputMark();
    Register(&echo);
    const std::vector<Output> output = OutputSince(mark);
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output[0].function, "Warning");
    EXPECT_NE(output[0].text.find("ECHO"), std::string::npos) << output[0].text;
    EXPECT_NE(Find("echo"), &echo);
    EXPECT_EQ(echo.next, nullptr);
    EXPECT_EQ(echo.registered, 1) << "the engine marks even a refused entry";
    // The entry is marked as registered but was never linked, so removing it has to cope with not
    // finding it and leave the list as it was.
    Unregister(&echo);
    EXPECT_EQ(Snapshot(), before);

    // A second variable of a taken name refers to the first one's values.
    Variable lan;
    CreateVariable(lan, "sv_lan", "0", false, nullptr);
    Variable* engineLan = FindVariable("sv_lan");
    EXPECT_NE(engineLan, &lan);
    EXPECT_EQ(lan.parent, engineLan);
    SlotOf<SetTextFn>(&lan, kSetTextSlot)(&lan, "1");
    EXPECT_STREQ(engineLan->text, "1");
    DestroyVariable(lan);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(VstdlibTest, ConsoleLinesAreSplitAndTokenised) {
    using Calls = std::vector<std::vector<std::string>>;
    struct Case {
        const char* text;
        Calls calls;
    };
    // Semicolons and newlines end a command only outside quotes, and an unclosed quote runs to the
    // end of the text. An empty pair of quotes is an argument, while a quote inside a word is an
    // ordinary character. Pieces with nothing but blanks make no call, and the name is passed on
    // as typed.
    const Case cases[] = {
        {"mox_t a b c", {{"mox_t", "a", "b", "c"}}},
        {"mox_t \"a b\" c", {{"mox_t", "a b", "c"}}},
        {"   mox_t\t  x   ", {{"mox_t", "x"}}},
        {"MOX_T x", {{"MOX_T", "x"}}},
        {"mox_t \"a;b\"", {{"mox_t", "a;b"}}},
        {"mox_t a; mox_t b", {{"mox_t", "a"}, {"mox_t", "b"}}},
        {"mox_t a\nmox_t b", {{"mox_t", "a"}, {"mox_t", "b"}}},
        {"mox_t \"open; mox_t b", {{"mox_t", "open; mox_t b"}}},
        {"mox_t \"\" x", {{"mox_t", "", "x"}}},
        {"mox_t ab\"cd", {{"mox_t", "ab\"cd"}}},
        {";; \n ;", {}},
        {"mox_t", {{"mox_t"}}},
    };
    Command command = MakeCommand("mox_t", RecordCall);
    Register(&command);
    for (const Case& c : cases) {
        gCalls.clear();
        Execute(c.text);
        EXPECT_EQ(gCalls, c.calls) << c.text;
    }
    Unregister(&command);
}

TEST_F(VstdlibTest, ArgumentRecordKeepsTheRawArgumentText) {
    Command command = MakeCommand("mox_t", RecordCall);
    Register(&command);
    // Blanks around the argument text are dropped, while the quotes and the double space inside
    // them stay, unlike in argv.
    Execute("mox_t   one \"two  three\" ");
    Execute("mox_t");
    EXPECT_EQ(gArgumentTexts, (std::vector<std::string>{"one \"two  three\"", ""}));
    Unregister(&command);
}

TEST_F(VstdlibTest, OverlongLinesAndArgumentListsAreBounded) {
    Command command = MakeCommand("mox_t", RecordCall);
    Register(&command);
    // The line is 6 + 600 = 606 characters, more than the 512-byte buffer holds. It is dropped
    // whole, not cut short.
    Execute(("mox_t " + std::string(600, 'x')).c_str());
    EXPECT_TRUE(gCalls.empty()) << "a line longer than the argument buffer is skipped";

    // The line is 5 + 20 + 210 = 235 characters, so it fits the text buffer and only the argument
    // limit acts. The name takes the first of the 64 places and the numbers 0 to 62 the rest; the
    // other 17 are dropped.
    std::string many = "mox_t";
    for (int i = 0; i < 80; ++i)
        many += " " + std::to_string(i);
    Execute(many.c_str());
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].size(), 64u);
    EXPECT_EQ(gCalls[0].back(), "62");
    Unregister(&command);
}

// One call holding two commands makes two entries, each trimmed and carrying the source of the
// whole call. Unknown commands are logged too, and an index outside the log gives -1.
TEST_F(VstdlibTest, ExecutionLogKeepsLinesAndSources) {
    Execute("echo one;  echo two ", 3);
    Execute("nonexistent_command", 1);
    auto logCount = Fn<int (*)()>("Testbed_Cvar_LogCount");
    auto logEntry = Fn<int (*)(int, char*, int)>("Testbed_Cvar_LogEntry");
    ASSERT_EQ(logCount(), 3);
    char line[64];
    EXPECT_EQ(logEntry(0, line, sizeof(line)), 3);
    EXPECT_STREQ(line, "echo one");
    EXPECT_EQ(logEntry(1, line, sizeof(line)), 3);
    EXPECT_STREQ(line, "echo two");
    EXPECT_EQ(logEntry(2, line, sizeof(line)), 1);
    EXPECT_STREQ(line, "nonexistent_command");
    EXPECT_EQ(logEntry(3, line, sizeof(line)), -1);
    EXPECT_EQ(logEntry(-1, line, sizeof(line)), -1);
}

TEST_F(VstdlibTest, ConsolePrintsWhatTheEnginePrints) {
    struct Case {
        const char* line;
        const char* text;
    };
    // The order matters, because mox_number is printed at its default before a later case sets it
    // to 1. At the default it still shows "def.", since the printed 0.500000 is not the same text
    // as 0.5; sv_cheats prints its default text unchanged and shows none. A line that only sets a
    // value prints nothing.
    const Case cases[] = {
        {"nonexistent", "Unknown command \"nonexistent\"\n"},
        {"sv_laser_cube_autoaim", "Unknown command \"sv_laser_cube_autoaim\"\n"},
        {"echo  hello   \"big world\"", "hello   \"big world\"\n"},
        {"sv_cheats", "\"sv_cheats\" = \"0\"\n - Allow cheats on server\n"},
        {"cl_fov 100; cl_fov",
         "\"cl_fov\" = \"100\" ( def. \"90\" ) min. 45.000000 max. 140.000000\n - Client-side fov\n"},
        // Numeric-only variables show the number, not the stored text.
        {"mox_number", "\"mox_number\" = \"0.500000\" ( def. \"0.5\" ) min. 0.000000 max. 1.000000\n"
                       " - test variable\n"},
        {"mox_number 1; mox_number", "\"mox_number\" = \"1\" ( def. \"0.5\" ) min. 0.000000 max. "
                                     "1.000000\n - test variable\n"},
    };
    Variable number;
    CreateVariable(number, "mox_number", "0.5", true, nullptr);
    for (const Case& c : cases) {
        const int mark = OutputMark();
        Execute(c.line);
        EXPECT_EQ(TextSince(mark), c.text) << c.line;
    }
    DestroyVariable(number);

    const int mark = OutputMark();
    Execute("sv_cheats");
    const std::vector<Output> output = OutputSince(mark);
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output[0].function, "ConColorMsg");
    EXPECT_EQ(output[0].r, 255);
    EXPECT_EQ(output[0].g, 100);
    EXPECT_EQ(output[0].b, 100);
    EXPECT_EQ(output.back().function, "Msg");
}

CommandFn gListdemoPrevious = nullptr;
int gListdemoDetourRuns = 0;

// A plain function pointer cannot capture anything, so the previous callback is kept in a global.
// It has to be stored before this function goes into the record, or the hand-over would call null.
void ListdemoDetour(const Args* args) {
    ++gListdemoDetourRuns;
    gListdemoPrevious(args);
}

TEST_F(VstdlibTest, EngineCodeCountsItsRuns) {
    EXPECT_EQ(Counter("echo"), 0);
    Execute("echo a; ECHO b");
    EXPECT_EQ(Counter("echo"), 2);

    // A hook in the command's record runs first and hands on to the engine.
    Command* listdemo = FindCommand("listdemo");
    gListdemoPrevious = reinterpret_cast<CommandFn>(listdemo->callback);
    listdemo->callback = reinterpret_cast<void*>(&ListdemoDetour);
    gListdemoDetourRuns = 0;
    Execute("listdemo x");
    // The record belongs to the library and outlives this test, so the engine's callback goes back
    // before the results are checked.
    listdemo->callback = reinterpret_cast<void*>(gListdemoPrevious);
    EXPECT_EQ(gListdemoDetourRuns, 1);
    EXPECT_EQ(Counter("listdemo"), 1);

    EXPECT_EQ(Counter("sv_cheats"), 0);
    Execute("sv_cheats 1");
    EXPECT_EQ(Counter("sv_cheats"), 1) << "the engine's own change callback";
    // A known entry that has not run counts 0, while an unknown name gives -1.
    EXPECT_EQ(Counter("sv_lan"), 0);
    EXPECT_EQ(Counter("mox_unknown"), -1);
}

TEST_F(VstdlibTest, CreateInitialisesAndDestroyReleasesOnlyEngineParts) {
    Variable variable;
    CreateVariable(variable, "mox_v", "0.5", true, ChangeA);
    EXPECT_STREQ(variable.text, "0.5");
    EXPECT_FLOAT_EQ(variable.floatValue, 0.5f);
    EXPECT_EQ(variable.intValue, 0);
    EXPECT_STREQ(variable.defaultValue, "0.5");
    EXPECT_EQ(variable.parent, &variable);
    EXPECT_EQ(variable.flags, 0x1000);
    EXPECT_EQ(variable.hasMin, 1);
    EXPECT_EQ(variable.hasMax, 1);
    EXPECT_FLOAT_EQ(variable.max, 1.0f);
    EXPECT_EQ(variable.registered, 1);
    EXPECT_EQ(Head(), &variable);
    EXPECT_EQ(Find("mox_v"), &variable);
    ASSERT_EQ(variable.callbacks.count, 1);
    EXPECT_NE(variable.callbacks.storage, nullptr);
    EXPECT_EQ(variable.callbacks.elements[0], reinterpret_cast<void*>(&ChangeA));

    DestroyVariable(variable);
    EXPECT_EQ(Find("mox_v"), nullptr);
    // Destroy releases the value text and the callback storage, and clears their pointers and the
    // count. The name, flags and parent stay readable afterwards.
    EXPECT_EQ(variable.text, nullptr);
    EXPECT_EQ(variable.callbacks.storage, nullptr);
    EXPECT_EQ(variable.callbacks.count, 0);
    EXPECT_EQ(variable.callbacks.elements, nullptr);
    EXPECT_STREQ(variable.name, "mox_v");
    EXPECT_EQ(variable.flags, 0x1000);
    EXPECT_EQ(variable.parent, &variable);

    // Storage the engine did not allocate is the owner's to free.
    Variable other;
    CreateVariable(other, "mox_w", "0", false, nullptr);
    // This array is on the stack, so freeing it would damage the heap. Destroy has to leave both
    // the pointer and the count as they are.
    void* own[1] = {reinterpret_cast<void*>(&ChangeB)};
    other.callbacks = CallbackList{own, 1, 0, 1, own};
    DestroyVariable(other);
    EXPECT_EQ(other.callbacks.storage, own);
    EXPECT_EQ(other.callbacks.count, 1);
}

TEST_F(VstdlibTest, SetValueClampsAndStoresAllThreeForms) {
    struct Case {
        const char* description;
        void (*set)(Variable&);
        const char* text;
        float floatValue;
        int intValue;
    };
    // In-range text is stored as typed, but a clamped text value is rewritten from the limit with
    // six decimals: 5 becomes 1.000000. The integer setter writes a plain 1, and the float setter
    // also uses six decimals. The integer form drops the fraction, so 0.75 is stored as 0.
    const Case cases[] = {
        {"text in range", [](Variable& v) { SlotOf<SetTextFn>(&v, kSetTextSlot)(&v, "0.25"); }, "0.25", 0.25f,
         0},
        {"text above max", [](Variable& v) { SlotOf<SetTextFn>(&v, kSetTextSlot)(&v, "5"); }, "1.000000",
         1.0f, 1},
        {"text below min", [](Variable& v) { SlotOf<SetTextFn>(&v, kSetTextSlot)(&v, "-3"); }, "0.000000",
         0.0f, 0},
        {"int above max", [](Variable& v) { SlotOf<SetIntFn>(&v, kSetIntSlot)(&v, 7); }, "1", 1.0f, 1},
        {"float in range", [](Variable& v) { SlotOf<SetFloatFn>(&v, kSetFloatSlot)(&v, 0.75f); }, "0.750000",
         0.75f, 0},
    };
    for (const Case& c : cases) {
        Variable variable;
        CreateVariable(variable, "mox_clamped", "0.5", true, nullptr);
        c.set(variable);
        EXPECT_STREQ(variable.text, c.text) << c.description;
        EXPECT_FLOAT_EQ(variable.floatValue, c.floatValue) << c.description;
        EXPECT_EQ(variable.intValue, c.intValue) << c.description;
        DestroyVariable(variable);
    }

    Variable unbounded;
    CreateVariable(unbounded, "mox_unbounded", "0", false, nullptr);
    // The number is read from the start of the text, giving 123.5 and 123, while the whole text is
    // kept.
    SlotOf<SetTextFn>(&unbounded, kSetTextSlot)(&unbounded, "123.5 and text");
    EXPECT_STREQ(unbounded.text, "123.5 and text");
    EXPECT_FLOAT_EQ(unbounded.floatValue, 123.5f);
    EXPECT_EQ(unbounded.intValue, 123);
    SlotOf<SetTextFn>(&unbounded, kSetTextSlot)(&unbounded, "1e30");
    EXPECT_EQ(unbounded.intValue, INT32_MIN) << "out of int range, as the game's conversion";
    DestroyVariable(unbounded);
}

TEST_F(VstdlibTest, ChangeCallbacksRunInListOrderWithTheOldValue) {
    Variable variable;
    CreateVariable(variable, "mox_cb", "0", false, ChangeA);
    // A plugin appends a callback with storage of its own.
    const CallbackList engineList = variable.callbacks;
    // The engine's callback is copied into the first place, so A has to run before B.
    void* own[2] = {engineList.elements[0], reinterpret_cast<void*>(&ChangeB)};
    variable.callbacks = CallbackList{own, 2, 0, 2, own};

    SlotOf<SetTextFn>(&variable, kSetTextSlot)(&variable, "2.5");
    ASSERT_EQ(gChanges.size(), 2u);
    EXPECT_EQ(gChanges[0].which, 'A');
    EXPECT_EQ(gChanges[1].which, 'B');
    for (const ChangeSeen& change : gChanges) {
        // Callbacks get the address of the second table pointer, 24 bytes into the record, so one
        // that needs the record has to step back by that much.
        EXPECT_EQ(change.variable, reinterpret_cast<char*>(&variable) + 24);
        EXPECT_EQ(change.oldText, "0");
        EXPECT_FLOAT_EQ(change.oldFloat, 0.0f);
    }

    // Setting the number it already has changes nothing; text always runs.
    gChanges.clear();
    SlotOf<SetFloatFn>(&variable, kSetFloatSlot)(&variable, 2.5f);
    // Each setter compares with its own form. The stored integer is 2, cut down from 2.5, so
    // setting 2 counts as no change and the float stays at 2.5.
    SlotOf<SetIntFn>(&variable, kSetIntSlot)(&variable, 2);
    EXPECT_TRUE(gChanges.empty());
    SlotOf<SetTextFn>(&variable, kSetTextSlot)(&variable, "2.5");
    EXPECT_EQ(gChanges.size(), 2u);

    gChanges.clear();
    variable.callbacks.count = 0;
    SlotOf<SetTextFn>(&variable, kSetTextSlot)(&variable, "3");
    EXPECT_TRUE(gChanges.empty()) << "the engine reads the element count";

    // The engine's list goes back so that Destroy releases the storage it allocated; with the
    // test's array in place, that storage would never be freed.
    variable.callbacks = engineList;
    DestroyVariable(variable);
}

void* gOriginalSetText = nullptr;
std::vector<std::string> gSetTextSeen;

// This stands in a table slot, so it needs the same calling convention as the function it replaces
// and passes both arguments on to it.
void THISCALL SetTextHook(void* variable, const char* value) {
    gSetTextSeen.emplace_back(value);
    reinterpret_cast<SetTextFn>(gOriginalSetText)(variable, value);
}

TEST_F(VstdlibTest, ConsoleSetsVariablesThroughTheirTable) {
    Variable* framerate = FindVariable("host_framerate");
    void* const* engineTable = framerate->table;
    // A private copy of the table limits the hook to this one variable, since the engine's table
    // can serve others too. The 32 entries copied take in every first-table slot used here.
    void* copy[32];
    std::memcpy(copy, engineTable, sizeof(copy));
    gOriginalSetText = copy[kSetTextSlot];
    copy[kSetTextSlot] = reinterpret_cast<void*>(&SetTextHook);
    framerate->table = copy;
    gSetTextSeen.clear();

    Execute("host_framerate 0.5");
    // Without an argument the console only prints the variable, so this line must not reach the
    // hook.
    Execute("host_framerate");
    framerate->table = engineTable;
    EXPECT_EQ(gSetTextSeen, std::vector<std::string>{"0.5"});
    EXPECT_FLOAT_EQ(framerate->floatValue, 0.5f);

    Execute("name \"Chell Johnson\" ");
    EXPECT_STREQ(FindVariable("name")->text, "Chell Johnson");
    Execute("name two words");
    EXPECT_STREQ(FindVariable("name")->text, "two words");
    // The limit of 140 cuts the 200, so a value typed at the console goes through the same
    // clamping as the setters.
    Execute("cl_fov 200");
    EXPECT_EQ(FindVariable("cl_fov")->intValue, 140);
}

TEST_F(VstdlibTest, HiddenAndCheatEntriesNeedUnlockingAndCheats) {
    Variable* autoaim = FindVariable("sv_laser_cube_autoaim");
    Execute("sv_laser_cube_autoaim 1");
    EXPECT_EQ(autoaim->intValue, 0) << "development-only entries are unknown to the console";

    // Clearing 0x12 makes the entry known to the console, and 0x4000 marks it as a cheat. It is
    // still refused until sv_cheats is on, which the first command of the next line sets in time
    // for the second.
    autoaim->flags = (autoaim->flags & ~0x12) | 0x4000;
    Execute("sv_laser_cube_autoaim 1");
    EXPECT_EQ(autoaim->intValue, 0) << "a cheat needs sv_cheats";
    Execute("sv_cheats 1; sv_laser_cube_autoaim 1");
    EXPECT_EQ(autoaim->intValue, 1);
}

// The path joins the test's name and the process number, so test processes running side by side do
// not share a folder. It has to be built inside a running test, and two in the same test would get
// the same path.
class TemporaryFolder {
public:
    TemporaryFolder() {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                (std::string("vstdlib_") + info->name() + "_" + std::to_string(Process()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() {
        // With an error code the removal does not throw, which matters because an exception
        // leaving a destructor ends the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    void AddFile(const std::string& name) const {
        std::filesystem::create_directories((path_ / name).parent_path());
        std::ofstream(path_ / name) << "x";
    }
    std::string Path() const { return path_.string(); }

private:
    static long Process() {
#if defined(_WIN32)
        return static_cast<long>(GetCurrentProcessId());
#else
        return static_cast<long>(getpid());
#endif
    }
    std::filesystem::path path_;
};

TEST_F(VstdlibTest, ListdemoCompletionCallsTheRoutineAtOffset66) {
    Command* listdemo = FindCommand("listdemo");
    ASSERT_NE(listdemo->completion, nullptr);
    EXPECT_EQ(listdemo->callbackFlags & 0x1, 0x1);
    const auto* code = static_cast<const uint8_t*>(listdemo->completion);
    ASSERT_EQ(code[kFileCompletionCall - 1], 0xE8);
    int32_t operand;
    std::memcpy(&operand, code + kFileCompletionCall, sizeof(operand));
    // The operand counts from the end of the call, 66 + 4 = 70 bytes in. An operand of 256 would
    // thus mean byte 326 of the code.
    const void* target = code + kFileCompletionCall + 4 + operand;
    EXPECT_EQ(target, Vstdlib::Get().Symbol<const void*>("Testbed_Cvar_FileListCompletion"));

    TemporaryFolder game;
    // Only files directly in the folder that end in .dem, in either case, may be listed. The
    // others are near misses: another extension, a bare name, a file in a subfolder, and a folder
    // that is itself named like a demo.
    for (const char* file :
         {"b.dem", "a.dem", "A2.DEM", "c.txt", "dem", "sub/d.dem", "folder.dem/inner.dem"}) {
        game.AddFile(file);
    }
    Fn<void (*)(const char*)>("Testbed_Cvar_SetGameDirectory")(game.Path().c_str());

    struct Case {
        const char* partial;
        std::vector<std::string> lines;
    };
    // The typed part is matched without regard to case, but the lines use the record's own command
    // name. Capitals sort first, so A2 stands before a, and a missing space after the command acts
    // like an empty start.
    const Case cases[] = {
        {"listdemo ", {"listdemo A2", "listdemo a", "listdemo b"}},
        {"listdemo", {"listdemo A2", "listdemo a", "listdemo b"}},
        {"listdemo b", {"listdemo b"}},
        {"LISTDEMO a", {"listdemo A2", "listdemo a"}},
        {"listdemo z", {}},
    };
    for (const Case& c : cases) {
        char lines[64][64] = {};
        const int count = reinterpret_cast<CompletionFn>(listdemo->completion)(c.partial, lines);
        ASSERT_EQ(count, static_cast<int>(c.lines.size())) << c.partial;
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(lines[i], c.lines[i]) << c.partial;
    }

    std::string joined;
    EXPECT_EQ(Complete("listdemo ", joined), 3);
    EXPECT_EQ(joined, "listdemo A2\nlistdemo a\nlistdemo b");
    EXPECT_EQ(Complete("echo ", joined), -1);
    EXPECT_EQ(Complete("sv_cheats ", joined), -1);

    // The routine works from the record it is given: the subfolder is searched instead of the game
    // folder, a null one means the game folder itself, and the extension is left off the result.
    const FileRecord inSubfolder = {"mox_x", "sub", "dem"};
    char lines[64][64] = {};
    const auto routine = reinterpret_cast<FileListFn>(target);
    ASSERT_EQ(routine(&inSubfolder, "", lines), 1);
    EXPECT_STREQ(lines[0], "mox_x d");
    const FileRecord text = {"mox_y", nullptr, "txt"};
    ASSERT_EQ(routine(&text, "mox_y", lines), 1);
    EXPECT_STREQ(lines[0], "mox_y c");
}

TEST_F(VstdlibTest, FileCompletionGivesAtMost64LinesOf63Characters) {
    TemporaryFolder game;
    for (int i = 0; i < 70; ++i) {
        char prefix[8];
        // Files are created from 69 down to 00, so the expected order has to come from the
        // routine's sorting. The leading zero makes text order agree with number order.
        std::snprintf(prefix, sizeof(prefix), "%02d", 69 - i);
        game.AddFile(std::string(prefix) + std::string(80, 'x') + ".dem");
    }
    Fn<void (*)(const char*)>("Testbed_Cvar_SetGameDirectory")(game.Path().c_str());
    char lines[64][64];
    // Filling the lines with a visible character shows up a missing terminator, which zeroed
    // memory would hide.
    std::memset(lines, '#', sizeof(lines));
    const int count = reinterpret_cast<CompletionFn>(FindCommand("listdemo")->completion)("listdemo ", lines);
    ASSERT_EQ(count, 64);
    for (int i = 0; i < count; ++i) {
        char prefix[8];
        std::snprintf(prefix, sizeof(prefix), "%02d", i);
        // The command and blank take 9 characters and the number 2, leaving 52 of the 80 x's
        // before the cut at 63; the 64th byte is the terminator.
        const std::string expected = ("listdemo " + std::string(prefix) + std::string(80, 'x')).substr(0, 63);
        EXPECT_EQ(std::string(lines[i]), expected) << i;
    }
}

TEST_F(VstdlibTest, CompletionSwitchRemovesListdemosCallback) {
    auto setSwitch = Fn<int (*)(const char*, int)>("Testbed_Cvar_Switch");
    Command* listdemo = FindCommand("listdemo");
    void* completion = listdemo->completion;
    ASSERT_EQ(setSwitch("listdemo_completion", 0), 1);
    // Switching off clears both the pointer and its flag bit in the live record, and switching on
    // has to bring back the same pointer.
    EXPECT_EQ(listdemo->completion, nullptr);
    EXPECT_EQ(listdemo->callbackFlags & 0x1, 0);
    std::string lines;
    EXPECT_EQ(Complete("listdemo ", lines), -1);
    setSwitch("listdemo_completion", 1);
    EXPECT_EQ(listdemo->completion, completion);
    EXPECT_EQ(listdemo->callbackFlags & 0x1, 0x1);
    EXPECT_EQ(Complete("listdemo ", lines), 0) << "no game directory: no files";
}

TEST_F(VstdlibTest, SnapshotChangesExactlyWhenAPluginChangesSomething) {
    const std::string before = Snapshot();
    EXPECT_EQ(Snapshot(), before);
    EXPECT_NE(before.find("listdemo"), std::string::npos);

    Command* echo = FindCommand("echo");
    void* callback = echo->callback;
    echo->callback = reinterpret_cast<void*>(&RecordCall);
    EXPECT_NE(Snapshot(), before);
    echo->callback = callback;
    EXPECT_EQ(Snapshot(), before);

    Variable* lan = FindVariable("sv_lan");
    const CallbackList saved = lan->callbacks;
    void* own[1] = {reinterpret_cast<void*>(&ChangeA)};
    lan->callbacks = CallbackList{own, 1, 0, 1, own};
    EXPECT_NE(Snapshot(), before);
    lan->callbacks = saved;
    EXPECT_EQ(Snapshot(), before);

    Variable* cheats = FindVariable("sv_cheats");
    ASSERT_EQ(cheats->callbacks.count, 1);
    void* engineCallback = cheats->callbacks.elements[0];
    // This changes the array and not one byte of the variable's own record, so the snapshot has to
    // follow the elements pointer to notice it.
    cheats->callbacks.elements[0] = reinterpret_cast<void*>(&ChangeB);
    EXPECT_NE(Snapshot(), before) << "the callbacks the list points at count too";
    cheats->callbacks.elements[0] = engineCallback;

    cheats->flags |= 0x4000;
    EXPECT_NE(Snapshot(), before);
    cheats->flags &= ~0x4000;

    Command command = MakeCommand("mox_snap", RecordCall);
    Register(&command);
    EXPECT_NE(Snapshot(), before);
    Unregister(&command);
    EXPECT_EQ(Snapshot(), before);

    char small[8];
    auto snapshot = Fn<int (*)(char*, int)>("Testbed_Cvar_Snapshot");
    // The full length is returned even when the buffer is too small. Eight bytes take the first
    // seven characters and a terminator, which is what lets the Snapshot helper ask for the size
    // first.
    EXPECT_EQ(snapshot(small, sizeof(small)), static_cast<int>(before.size()));
    EXPECT_EQ(std::string(small), before.substr(0, 7));
}

} // namespace
